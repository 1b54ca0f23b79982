/*
 * Cuts, joins and reshapes text, keeping nothing between calls except one compiled pattern. Most
 * functions return a new string or byte array; the two splitters fill a list the caller passes in.
 * Some build on others: grouping an id strips its blanks first, and picking one item runs the
 * string splitter on a fresh list. The long-path and the UTF-16 byte functions come in pairs, one
 * for each direction.
 */
#include "foundation/string_helpers.h"

#include <QByteArray>
#include <QRegularExpression>
#include <cstring>

// Stripping blanks first lets an already grouped id pass through unchanged; "1234567" becomes "123
// 456 7", the short group last.
QString FormatRemoteIdInThrees(const QString& text) {
  const QString compact = RemoveSpaces(text);
  QString result;
  for (qsizetype i = 0; i < compact.size(); i += 3) {
    if (!result.isEmpty()) result += QLatin1Char(' ');
    result += compact.mid(i, 3);
  }
  return result;
}

QString RemoveSpaces(const QString& text) {
  QString result = text;
  result.remove(QLatin1Char(' '));
  return result;
}

QString ReplaceAllText(const QString& text, const QString& oldText, const QString& newText,
                       bool ignoreCase) {
  // QString::replace would insert newText around every character if the search text were empty.
  if (oldText.isEmpty()) return text;
  QString result = text;
  result.replace(oldText, newText, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
  return result;
}

QString RightChars(const QString& text, int n) {
  // right() returns the whole text for a negative n, so that case must be caught here.
  if (n <= 0) return QString();
  return text.right(n);
}

QString DigitsOnly(const QString& text) {
  QString result;
  for (const QChar c : text)
    if (c >= u'0' && c <= u'9') result += c;
  return result;
}

QString GF_ReverseText(const QString& text) {
  // Works on the UTF-16 bytes: each round moves an odd number of bytes, so for characters
  // above U+00FF bytes of neighbouring characters mix. That is the derivation as it stands.
  const qsizetype units = text.size();
  QByteArray bytes(units * 2, '\0');
  for (qsizetype i = 0; i < units; ++i) {
    bytes[2 * i] = char(text[i].unicode() & 0xFF);
    bytes[2 * i + 1] = char(text[i].unicode() >> 8);
  }
  char* b = bytes.data();
  const qsizetype half = units / 2;
  // p is the number of bytes moved in a round and also the unit where the saved first unit lands.
  // For "abcd" it is 3, then 1: the first round gives "bcca", the second "cbca". With an odd
  // length the last unit is never touched.
  qsizetype p = 2 * half - 1;
  for (qsizetype round = 0; round < half; ++round) {
    const char lo = b[0];
    const char hi = b[1];
    std::memmove(b, b + 2, size_t(p));
    b[2 * p] = lo;
    b[2 * p + 1] = hi;
    p -= 2;
  }
  QString result;
  result.reserve(units);
  for (qsizetype i = 0; i < units; ++i)
    result += QChar(char16_t(uchar(b[2 * i]) | (uchar(b[2 * i + 1]) << 8)));
  return result;
}

bool IsValidMacAddress(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^([0-9A-Fa-f]{2}[:-]){5}([0-9A-Fa-f]{2})$"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re.match(text).hasMatch();
}

// A quote is special only at the start of a part; elsewhere it is an ordinary character. Text
// right after a closing quote begins a new part, so "x"y gives x and y. An unclosed quote takes
// the rest of the text.
void SplitByDelimiter(const QString& text, QStringList& list, QChar delimiter) {
  list.clear();
  const QChar quote = u'"';
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n) {
    QString part;
    if (text[i] == quote) {
      // Quoted part: up to the closing quote, a doubled quote standing for one.
      ++i;
      while (i < n) {
        if (text[i] == quote) {
          if (i + 1 < n && text[i + 1] == quote) {
            part += quote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        part += text[i++];
      }
    } else {
      const qsizetype start = i;
      while (i < n && text[i] != delimiter) ++i;
      part = text.mid(start, i - start);
    }
    list.append(part);
    if (i < n && text[i] == delimiter) {
      ++i;
      // The loop stops at the end of the text, so the empty part after a trailing delimiter has to
      // be added here.
      if (i == n) list.append(QString());
    }
  }
}

void SplitByString(const QString& text, const QString& separator, QStringList& list) {
  if (text.isEmpty()) return;
  list.clear();
  if (separator.isEmpty()) {
    list.append(text);
    return;
  }
  QStringList parts = text.split(separator, Qt::KeepEmptyParts);
  // Drops one empty part at most: "a;;" split at ";" gives "a" and an empty part.
  if (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
  list.append(parts);
}

QString GetDelimitedItem(const QString& text, const QString& delimiter, int index) {
  QStringList parts;
  SplitByString(text, delimiter, parts);
  if (index == -1) return parts.isEmpty() ? QString() : parts.last();
  if (index < 0 || index >= parts.size()) return QString();
  return parts[index];
}

// A leading delimiter counts as an empty first element: "/a/b" gives "a/b", while "a/b" gives "b".
QString RemoveFirstPathElement(const QString& path, QChar delimiter) {
  if (path.isEmpty()) return QString();
  QStringList parts = path.split(delimiter, Qt::KeepEmptyParts);
  parts.removeFirst();
  return parts.join(delimiter);
}

// The prefixed form also starts with two backslashes, so it is tested before the network form;
// otherwise it would be prefixed twice.
QString AddLongPathPrefix(const QString& path) {
  if (path.startsWith(QLatin1String("\\\\?\\"))) return path;
  if (path.startsWith(QLatin1String("\\\\"))) return QStringLiteral("\\\\?\\UNC\\") + path.mid(2);
  return QStringLiteral("\\\\?\\") + path;
}

// The UNC form is tested first, because cutting only the shorter prefix would leave "UNC\" in
// front of the server name.
QString RemoveLongPathPrefix(const QString& path) {
  if (path.startsWith(QLatin1String("\\\\?\\UNC\\")))
    return QStringLiteral("\\\\") + path.mid(8);
  if (path.startsWith(QLatin1String("\\\\?\\"))) return path.mid(4);
  return path;
}

// An empty list gives a single U+0000. An empty item puts two in a row, which a reader of this
// form takes as the end of the list.
QString GF_JoinWithNulls(const QStringList& items) {
  QString result;
  for (const QString& item : items) {
    result += item;
    result += QChar(u'\0');
  }
  result += QChar(u'\0');
  return result;
}

QByteArray Utf16LeBytes(const QString& text) {
  QByteArray bytes;
  bytes.reserve(text.size() * 2);
  for (const QChar c : text) {
    bytes.append(char(c.unicode() & 0xFF));
    bytes.append(char(c.unicode() >> 8));
  }
  return bytes;
}

QString FromUtf16LeBytes(const QByteArray& bytes) {
  QString text;
  text.reserve(bytes.size() / 2);
  // The uchar casts keep bytes from 0x80 up from being sign-extended into the other half of the
  // unit.
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
    text.append(QChar(char16_t(uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8))));
  return text;
}
