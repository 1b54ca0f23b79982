/*
 * Turns the bytes of an INI file into text and the text into nested hashes of sections and keys.
 * SetText stores names trimmed and in lower case, and the lookups treat their arguments the same
 * way, which is what makes the two meet.
 */
#include "foundation/language_ini.h"

#include <QStringDecoder>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);
const QByteArray kUtf16LeBom("\xFF\xFE", 2);

// Takes off one pair of quotes and needs both ends; a lone '"' is kept.
QString stripQuotes(const QString& value) {
  if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) return value.mid(1, value.size() - 2);
  return value;
}

}  // namespace

QString TMemIniFile::DecodeText(const QByteArray& bytes) {
  if (bytes.startsWith(kUtf16LeBom)) {
    QString text;
    text.reserve(bytes.size() / 2);
    // Starts behind the mark and puts the low byte first: 0x41 0x00 gives 'A'. An odd last byte is
    // dropped.
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
      text.append(QChar(char16_t(uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8))));
    return text;
  }
  if (bytes.startsWith(kUtf8Bom)) return QString::fromUtf8(bytes.mid(3));
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(bytes);
  // One invalid sequence is enough to have the whole text read again as Latin-1, one character per
  // byte.
  return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}

void TMemIniFile::LoadFromBytes(const QByteArray& bytes) { SetText(DecodeText(bytes)); }

void TMemIniFile::Clear() {
  _order.clear();
  _sections.clear();
}

void TMemIniFile::SetText(const QString& text) {
  Clear();
  QHash<QString, QString>* current = nullptr;
  const QStringList lines = text.split(u'\n');
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(u';')) continue;
    if (line.startsWith(u'[')) {
      const qsizetype close = line.indexOf(u']');
      const QString name = (close < 0 ? line.mid(1) : line.mid(1, close - 1)).trimmed();
      const QString lower = name.toLower();
      if (!_sections.contains(lower)) {
        _sections.insert(lower, {});
        _order.append(name);
      }
      // Fetched anew at each header, since an insert into _sections can move its values. A
      // repeated section goes on filling the first one.
      current = &_sections[lower];
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    // Lines before the first section header belong nowhere and are ignored.
    if (eq < 0 || !current) continue;
    const QString key = line.left(eq).trimmed().toLower();
    if (key.isEmpty() || current->contains(key)) continue;
    // The first '=' divides the line, so a value may contain more of them. Trimming comes before
    // the quotes are removed, so quoted outer spaces survive.
    current->insert(key, stripQuotes(line.mid(eq + 1).trimmed()));
  }
}

QString TMemIniFile::ReadString(const QString& section, const QString& ident, const QString& defaultValue) const {
  const auto s = _sections.constFind(section.trimmed().toLower());
  if (s == _sections.constEnd()) return defaultValue;
  const auto v = s->constFind(ident.trimmed().toLower());
  return v == s->constEnd() ? defaultValue : v.value();
}

bool TMemIniFile::SectionExists(const QString& section) const {
  return _sections.contains(section.trimmed().toLower());
}

bool TMemIniFile::ValueExists(const QString& section, const QString& ident) const {
  const auto s = _sections.constFind(section.trimmed().toLower());
  return s != _sections.constEnd() && s->contains(ident.trimmed().toLower());
}

QStringList TMemIniFile::ReadSections() const { return _order; }
