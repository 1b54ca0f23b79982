/*
 * Reads and edits INI files by loading the whole file into lines, changing only the lines
 * concerned and writing everything back, so comments, blank lines and the order of entries
 * survive. Nothing is cached: each call loads the file afresh under one process-wide lock. Section
 * and key names are compared without regard to case or surrounding spaces, and the first match
 * wins. The by-path functions at the end add escaping where asked and turn exceptions into a
 * logged failure value.
 */
#include "foundation/own_ini_file.h"

#include "foundation/txt_file_log.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <mutex>

#include "foundation/string_helpers.h"

namespace {

// One read-modify-write of a file at a time within this process, so two threads writing keys
// of one file do not lose each other's change.
std::mutex iniFileLock;

enum class TIniEncoding { Utf8, Utf8Bom, Utf16LE, Latin1 };

// Encoding and line ending are remembered from loading so that saving can keep the file's form.
// The lines hold no line ends. The defaults apply to a new file.
struct TIniDocument {
  TIniEncoding encoding = TIniEncoding::Utf8;
  QString eol = QStringLiteral("\r\n");
  QStringList lines;
};

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);
const QByteArray kUtf16LeBom("\xFF\xFE", 2);

// False only when an existing file cannot be read; a missing file is an empty document.
bool loadDocument(const QString& path, TIniDocument& doc) {
  doc = TIniDocument();
  QFile file(path);
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  file.close();

  QString text;
  // The marks are tested before plain UTF-8: the bytes FF FE are not valid UTF-8, so such a file
  // would otherwise end up as Latin-1.
  if (bytes.startsWith(kUtf16LeBom)) {
    doc.encoding = TIniEncoding::Utf16LE;
    text = FromUtf16LeBytes(bytes.mid(2));
  } else if (bytes.startsWith(kUtf8Bom)) {
    doc.encoding = TIniEncoding::Utf8Bom;
    text = QString::fromUtf8(bytes.mid(3));
  } else {
    QStringDecoder decoder(QStringDecoder::Utf8);
    text = decoder.decode(bytes);
    // The bytes are converted when the result is assigned to text, so the error state means
    // something only after that assignment.
    if (decoder.hasError()) {
      // Not UTF-8: an 8-bit file written by some older tool.
      doc.encoding = TIniEncoding::Latin1;
      text = QString::fromLatin1(bytes);
    }
  }
  // LF is kept only when the file has no CRLF at all; a mixed file is written back with CRLF
  // throughout.
  if (!text.isEmpty() && !text.contains(QStringLiteral("\r\n")) && text.contains(u'\n'))
    doc.eol = QStringLiteral("\n");
  doc.lines = text.split(u'\n');
  for (QString& line : doc.lines)
    if (line.endsWith(u'\r')) line.chop(1);
  // A final line break leaves one empty piece after the split: "a=1\n" gives "a=1" and "". If it
  // stayed, each save would add another blank line.
  if (!doc.lines.isEmpty() && doc.lines.last().isEmpty()) doc.lines.removeLast();
  return true;
}

bool saveDocument(const QString& path, const TIniDocument& doc) {
  QString text;
  for (const QString& line : doc.lines) text += line + doc.eol;
  QByteArray bytes;
  switch (doc.encoding) {
    case TIniEncoding::Utf16LE:
      bytes = kUtf16LeBom + Utf16LeBytes(text);
      break;
    case TIniEncoding::Utf8Bom:
      bytes = kUtf8Bom + text.toUtf8();
      break;
    case TIniEncoding::Latin1: {
      // Keep an 8-bit file 8-bit while it can hold the text; otherwise it becomes UTF-8 so no
      // character is lost.
      bool fits = true;
      for (const QChar c : text)
        if (c.unicode() > 0xFF) fits = false;
      bytes = fits ? text.toLatin1() : text.toUtf8();
      break;
    }
    case TIniEncoding::Utf8:
      bytes = text.toUtf8();
      break;
  }
  // QSaveFile writes to a temporary file and replaces the target in commit, so a failed write
  // leaves the old file as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

// "[ Net ] text" gives "Net", and so does "[Net" without its closing bracket. On a line that is no
// header, name keeps its earlier value.
bool sectionName(const QString& line, QString& name) {
  const QString t = line.trimmed();
  if (!t.startsWith(u'[')) return false;
  const qsizetype close = t.indexOf(u']');
  name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
  return true;
}

bool keyLine(const QString& line, QString& key, QString& value) {
  const QString t = line.trimmed();
  if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'[')) return false;
  // Only the first "=" separates, so "url=a=b" gives the key "url" and the value "a=b". Spaces
  // around both parts are dropped, which means a value written with outer spaces is read back
  // without them.
  const qsizetype eq = t.indexOf(u'=');
  if (eq < 0) return false;
  key = t.left(eq).trimmed();
  value = t.mid(eq + 1).trimmed();
  return true;
}

bool sameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the section's header line, -1 when missing.
qsizetype findSection(const TIniDocument& doc, const QString& section) {
  QString name;
  for (qsizetype i = 0; i < doc.lines.size(); ++i)
    if (sectionName(doc.lines[i], name) && sameName(name, section.trimmed())) return i;
  return -1;
}

// One past the last line of the section that starts at header.
qsizetype sectionEnd(const TIniDocument& doc, qsizetype header) {
  // Comments and blank lines before the next header belong to this section. Without a next header
  // the result is the number of lines.
  QString name;
  qsizetype i = header + 1;
  while (i < doc.lines.size() && !sectionName(doc.lines[i], name)) ++i;
  return i;
}

qsizetype findKey(const TIniDocument& doc, qsizetype header, const QString& ident,
                  QString* value = nullptr) {
  const qsizetype end = sectionEnd(doc, header);
  QString key, v;
  for (qsizetype i = header + 1; i < end; ++i) {
    if (keyLine(doc.lines[i], key, v) && sameName(key, ident.trimmed())) {
      if (value) *value = v;
      return i;
    }
  }
  return -1;
}

QString stripQuotes(const QString& value) {
  // The size test keeps a lone quote, which both starts and ends the text, from being taken for a
  // pair. Only one outer pair is removed.
  if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
    return value.mid(1, value.size() - 2);
  return value;
}

bool hasLineBreak(const QString& text) {
  return text.contains(u'\n') || text.contains(u'\r');
}

}  // namespace

TOwnIniFile::TOwnIniFile(const QString& fileName) : FFileName(fileName) {}

// The default stands in for an unreadable file, a missing section or a missing key. A key that is
// there without a value gives an empty string instead.
QString TOwnIniFile::ReadString(const QString& section, const QString& ident,
                                const QString& defaultValue) const {
  // This mutex is not recursive. A method that calls another locking method, as ReadInteger and
  // ReadSection do, must not hold it.
  std::lock_guard<std::mutex> lock(iniFileLock);
  TIniDocument doc;
  if (!loadDocument(FFileName, doc)) return defaultValue;
  const qsizetype header = findSection(doc, section);
  if (header < 0) return defaultValue;
  QString value;
  if (findKey(doc, header, ident, &value) < 0) return defaultValue;
  return stripQuotes(value);
}

bool TOwnIniFile::WriteString(const QString& section, const QString& ident,
                              const QString& value) {
  // A line break would start a new key or section of the caller's choosing; "]" would cut
  // the section name and "=" the key.
  if (section.trimmed().isEmpty() || ident.trimmed().isEmpty()) return false;
  if (hasLineBreak(section) || hasLineBreak(ident) || hasLineBreak(value)) return false;
  // A key that starts with "[" or ";" would be read back as a header or a comment and never be
  // found again.
  if (section.contains(u']') || ident.contains(u'=') || ident.trimmed().startsWith(u'[') ||
      ident.trimmed().startsWith(u';'))
    return false;

  // Held from loading to saving, since a change made in between would be overwritten.
  std::lock_guard<std::mutex> lock(iniFileLock);
  TIniDocument doc;
  if (!loadDocument(FFileName, doc)) return false;
  const qsizetype header = findSection(doc, section);
  if (header < 0) {
    doc.lines.append(QLatin1Char('[') + section.trimmed() + QLatin1Char(']'));
    doc.lines.append(ident.trimmed() + QLatin1Char('=') + value);
  } else {
    const qsizetype at = findKey(doc, header, ident);
    if (at >= 0) {
      QString key, old;
      keyLine(doc.lines[at], key, old);
      // The key keeps the spelling it has in the file, but indentation and the spaces around "="
      // go: "  Port = 80" becomes "Port=81".
      doc.lines[at] = key + QLatin1Char('=') + value;
    } else {
      // After the section's last non-blank line, so blank separators stay between sections.
      qsizetype insertAt = sectionEnd(doc, header);
      while (insertAt > header + 1 && doc.lines[insertAt - 1].trimmed().isEmpty()) --insertAt;
      // With the header at 0, a key at 1, a blank line at 2 and the next header at 3, the section
      // end 3 moves back to 2 and the key goes in above the blank line.
      doc.lines.insert(insertAt, ident.trimmed() + QLatin1Char('=') + value);
    }
  }
  return saveDocument(FFileName, doc);
}

int TOwnIniFile::ReadInteger(const QString& section, const QString& ident,
                             int defaultValue) const {
  // The empty default makes a missing key and an empty value fail the conversion alike, so both
  // give defaultValue.
  const QString text = ReadString(section, ident, QString()).trimmed();
  bool ok = false;
  int value = 0;
  // "0x1F" and "$1F" both give 31. A number beyond the range of int, such as "0xFFFFFFFF", fails
  // to convert and gives the default.
  if (text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
    value = text.mid(2).toInt(&ok, 16);
  else if (text.startsWith(u'$'))
    value = text.mid(1).toInt(&ok, 16);
  else
    value = text.toInt(&ok, 10);
  return ok ? value : defaultValue;
}

bool TOwnIniFile::WriteInteger(const QString& section, const QString& ident, int value) {
  return WriteString(section, ident, QString::number(value));
}

bool TOwnIniFile::ReadBool(const QString& section, const QString& ident,
                           bool defaultValue) const {
  // Any number other than 0 is true. A word such as "true" is not a number and gives the default.
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

bool TOwnIniFile::WriteBool(const QString& section, const QString& ident, bool value) {
  return WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

// A header that occurs twice is listed twice, although lookups by name only use the first one. An
// unreadable file gives an empty list, as a missing one does.
QStringList TOwnIniFile::ReadSections() const {
  std::lock_guard<std::mutex> lock(iniFileLock);
  TIniDocument doc;
  QStringList sections;
  if (!loadDocument(FFileName, doc)) return sections;
  QString name;
  for (const QString& line : doc.lines)
    if (sectionName(line, name)) sections.append(name);
  return sections;
}

QStringList TOwnIniFile::ReadSection(const QString& section) const {
  QStringList keys;
  // A key cannot contain "=", so the part before the first one is the whole key even when the
  // value has more of them.
  for (const QString& pair : ReadSectionValues(section)) keys.append(pair.section(u'=', 0, 0));
  return keys;
}

QStringList TOwnIniFile::ReadSectionValues(const QString& section) const {
  std::lock_guard<std::mutex> lock(iniFileLock);
  TIniDocument doc;
  QStringList pairs;
  if (!loadDocument(FFileName, doc)) return pairs;
  const qsizetype header = findSection(doc, section);
  if (header < 0) return pairs;
  const qsizetype end = sectionEnd(doc, header);
  QString key, value;
  for (qsizetype i = header + 1; i < end; ++i)
    if (keyLine(doc.lines[i], key, value))
      pairs.append(key + QLatin1Char('=') + stripQuotes(value));
  return pairs;
}

bool TOwnIniFile::SectionExists(const QString& section) const {
  std::lock_guard<std::mutex> lock(iniFileLock);
  TIniDocument doc;
  if (!loadDocument(FFileName, doc)) return false;
  return findSection(doc, section) >= 0;
}

bool TOwnIniFile::ValueExists(const QString& section, const QString& ident) const {
  std::lock_guard<std::mutex> lock(iniFileLock);
  TIniDocument doc;
  if (!loadDocument(FFileName, doc)) return false;
  const qsizetype header = findSection(doc, section);
  return header >= 0 && findKey(doc, header, ident) >= 0;
}

bool TOwnIniFile::DeleteKey(const QString& section, const QString& ident) {
  std::lock_guard<std::mutex> lock(iniFileLock);
  TIniDocument doc;
  if (!loadDocument(FFileName, doc)) return false;
  const qsizetype header = findSection(doc, section);
  // Nothing to delete counts as success, and the file is not rewritten.
  if (header < 0) return true;
  const qsizetype at = findKey(doc, header, ident);
  if (at < 0) return true;
  doc.lines.removeAt(at);
  return saveDocument(FFileName, doc);
}

bool TOwnIniFile::EraseSection(const QString& section) {
  std::lock_guard<std::mutex> lock(iniFileLock);
  TIniDocument doc;
  if (!loadDocument(FFileName, doc)) return false;
  const qsizetype header = findSection(doc, section);
  if (header < 0) return true;
  const qsizetype end = sectionEnd(doc, header);
  doc.lines.remove(header, end - header);
  return saveDocument(FFileName, doc);
}

// ---- escaping ----

QString EscapeIniValue(const QString& text) {
  QString result = text;
  // An "&#" of the text itself is marked first, so UnescapeIniValue cannot mistake it for
  // one of the sequences below.
  result.replace(QStringLiteral("&#"), QStringLiteral("&#38;#"));
  // These replacements bring in "&#" themselves, so they must follow the marking above or their
  // own sequences would be marked as well.
  result.replace(QStringLiteral("["), QStringLiteral("&#91;"));
  result.replace(QStringLiteral("]"), QStringLiteral("&#93;"));
  result.replace(QStringLiteral("="), QStringLiteral("&#61;"));
  // ReadString strips a surrounding pair of quotes, so text that has one must hide it to come back
  // whole. Quotes elsewhere do no harm and stay.
  if (text.startsWith(u'"') && text.endsWith(u'"'))
    result.replace(QStringLiteral("\""), QStringLiteral("&#34;"));
  return result;
}

QString UnescapeIniValue(const QString& text) {
  // One pass from the left, so the characters a sequence turns into are never read again.
  static const struct {
    const char* sequence;
    char16_t character;
  } kSequences[] = {{"&#91;", u'['}, {"&#93;", u']'}, {"&#61;", u'='}, {"&#34;", u'"'},
                    {"&#38;", u'&'}};
  QString result;
  result.reserve(text.size());
  qsizetype i = 0;
  // "&#38;#91;" shows why one pass is needed: the first five characters become "&", reading goes
  // on at "#91;", and the result is the original "&#91;" instead of "[".
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == u'&') {
      for (const auto& s : kSequences) {
        const QLatin1String seq(s.sequence);
        if (QStringView(text).mid(i).startsWith(seq)) {
          result.append(QChar(s.character));
          i += seq.size();
          replaced = true;
          break;
        }
      }
    }
    // An "&" that starts no known sequence is copied as it stands.
    if (!replaced) result.append(text[i++]);
  }
  return result;
}

// ---- by-path routines ----

bool CreateUnicodeIniFile(const QString& filePath) {
  try {
    std::lock_guard<std::mutex> lock(iniFileLock);
    TIniDocument doc;
    if (!loadDocument(filePath, doc)) return false;
    // Existing content is kept and re-encoded, and a missing file is created with just the mark.
    // Later writes stay in UTF-16 because loadDocument recognises that mark.
    doc.encoding = TIniEncoding::Utf16LE;
    return saveDocument(filePath, doc);
  } catch (...) {
    GF_LogCurrentException("[CreateUnicodeIniFile]");
    return false;
  }
}

QString ReadIniValue(const QString& filePath, const QString& section, const QString& key,
                     const QString& defaultValue, bool unescape) {
  try {
    // A file that exists but cannot be read is an error, not a missing key.
    const QFileInfo info(filePath);
    // A directory at this path also counts as an error and gives an empty string, not the default.
    if (info.exists() && (!info.isFile() || !info.isReadable())) return QString();
    const QString value = TOwnIniFile(filePath).ReadString(section, key, defaultValue);
    // The default goes through unescaping too, so a sequence inside it is converted like one from
    // the file.
    return unescape ? UnescapeIniValue(value) : value;
  } catch (...) {
    GF_LogCurrentException("[ReadIniValue]");
    return QString();
  }
}

bool WriteIniValue(const QString& filePath, const QString& section, const QString& key,
                   const QString& value, bool escape) {
  try {
    TOwnIniFile ini(filePath);
    // Line breaks are not among the escaped characters, so WriteString still refuses a value that
    // has one and the answer is false.
    return ini.WriteString(section, key, escape ? EscapeIniValue(value) : value);
  } catch (...) {
    GF_LogCurrentException("[WriteIniValue]");
    return false;
  }
}

bool IniSectionExists(const QString& filePath, const QString& section) {
  try {
    // False also covers a file that is missing or cannot be read.
    return TOwnIniFile(filePath).SectionExists(section);
  } catch (...) {
    GF_LogCurrentException("[IniSectionExists]");
    return false;
  }
}
