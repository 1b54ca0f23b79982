/*
 * Converts date-times to and from the fixed-position text forms, ISO 8601 and locale text, and
 * between local time and UTC. The two positional parsers share one path: each hands a table of six
 * field offsets to fromParts, which reads digits through digitsAt and builds the value only when
 * date and time are both valid. Failure has three outcomes, so callers must know which parser they
 * use: the positional ones give the zero date-time, ISO8601ToDateTime gives the current time, and
 * StrToDateTimeWithFallback throws. IsEmptyDateTime is the test for the first outcome.
 */
#include "foundation/date_helpers.h"

#include <QLocale>
#include <QRegularExpression>
#include <stdexcept>

#include "foundation/clock.h"

namespace {

// The number at text[pos, pos+len) when it is all ASCII digits and fully present.
bool digitsAt(const QString& text, qsizetype pos, qsizetype len, int& value) {
  // Checked before any character is read, so a short text fails instead of being indexed past its
  // end: for "20240" the month needs 4 + 2 = 6 characters and there are 5.
  if (pos + len > text.size()) return false;
  value = 0;
  for (qsizetype i = pos; i < pos + len; ++i) {
    const QChar c = text[i];
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c.unicode() - u'0');
  }
  return true;
}

// The field widths are fixed here (4, then 2 each) and pos gives only the starts. Characters
// between fields are never looked at. Without withTime the last three offsets go unused and the
// time stays midnight.
QDateTime fromParts(const QString& text, bool withTime, const qsizetype pos[6]) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!digitsAt(text, pos[0], 4, y) || !digitsAt(text, pos[1], 2, mo) ||
      !digitsAt(text, pos[2], 2, d))
    return GF_ZeroDateTime();
  if (withTime && (!digitsAt(text, pos[3], 2, h) || !digitsAt(text, pos[4], 2, mi) ||
                   !digitsAt(text, pos[5], 2, s)))
    return GF_ZeroDateTime();
  const QDate date(y, mo, d);
  const QTime time(h, mi, s);
  // Digits alone do not make a date: 2023-02-30 passes digitsAt and is stopped here.
  if (!date.isValid() || !time.isValid()) return GF_ZeroDateTime();
  return QDateTime(date, time);
}

}  // namespace

QDateTime GF_ZeroDateTime() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0)); }

QString DateTimeToCompactStr(const QDateTime& value) {
  return value.toString(QStringLiteral("yyyyMMddhhmmss"));
}

QDateTime CompactStrToDateTime(const QString& text, bool withTime) {
  static const qsizetype pos[6] = {0, 4, 6, 8, 10, 12};
  return fromParts(text, withTime, pos);
}

QDateTime DashedStrToDateTime(const QString& text, bool withTime) {
  // The offsets step over one separator each, whatever it is, so "2024-03-05T14:30:00" reads the
  // same as the form with a space.
  static const qsizetype pos[6] = {0, 5, 8, 11, 14, 17};
  return fromParts(text, withTime, pos);
}

QString CompactStrToDisplayDateTime(const QString& text) {
  return text.mid(6, 2) + QLatin1Char('/') + text.mid(4, 2) + QLatin1Char('/') + text.mid(0, 4) +
         QLatin1Char(' ') + text.mid(8, 2) + QLatin1Char(':') + text.mid(10, 2);
}

QString CompactStrToDashedStr(const QString& text) {
  static const struct {
    qsizetype pos;
    qsizetype len;
    const char* fallback;
  } kParts[6] = {{0, 4, "2000"}, {4, 2, "01"}, {6, 2, "01"},
                 {8, 2, "00"},   {10, 2, "00"}, {12, 2, "50"}};
  QString parts[6];
  for (int i = 0; i < 6; ++i) {
    // A part cut in half counts as missing: "2024030514301" has 13 characters, seconds need 14,
    // and the result is "2024-03-05 14:30:50".
    if (kParts[i].pos + kParts[i].len > text.size()) {
      parts[i] = QLatin1String(kParts[i].fallback);
      continue;
    }
    int unused = 0;
    // Only the digits are checked, not the calendar, so month "13" passes through unchanged.
    if (!digitsAt(text, kParts[i].pos, kParts[i].len, unused)) return QString();
    parts[i] = text.mid(kParts[i].pos, kParts[i].len);
  }
  return parts[0] + QLatin1Char('-') + parts[1] + QLatin1Char('-') + parts[2] + QLatin1Char(' ') +
         parts[3] + QLatin1Char(':') + parts[4] + QLatin1Char(':') + parts[5];
}

QDateTime ISO8601ToDateTime(const QString& text) {
  QString t = text.trimmed();
  if (!t.contains(u'T')) t += QStringLiteral("T00:00:00.000");
  const qsizetype z = t.indexOf(u'Z');
  if (z >= 0) t = t.left(z);
  // A numeric zone after the time is ignored like "Z", rather than failing the whole text.
  static const QRegularExpression zone(QStringLiteral("[+-]\\d{2}(:?\\d{2})?$"));
  // The zone search starts at the "T", since the "-05" ending a date such as 2024-03-05 has the
  // shape of a zone. Cutting at "Z" may have removed the "T", hence the test.
  const qsizetype tPos = t.indexOf(u'T');
  if (tPos >= 0) {
    const QRegularExpressionMatch m = zone.match(t, tPos);
    if (m.hasMatch()) t = t.left(m.capturedStart());
  }
  static const QRegularExpression layout(QStringLiteral(
      "^(\\d{4})-(\\d{1,2})-(\\d{1,2})T(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:\\.(\\d{1,3})\\d*)?)?$"));
  const QRegularExpressionMatch m = layout.match(t);
  if (m.hasMatch()) {
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The fraction is padded on the right because it is decimal: ".5" becomes "500" milliseconds,
    // not 5. The pattern drops digits after the third.
    QString ms = m.captured(7);
    while (!ms.isEmpty() && ms.size() < 3) ms += u'0';
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                     ms.toInt());
    if (date.isValid() && time.isValid()) return QDateTime(date, time);
  }
  return MorvaneClock::now();
}

QString DateTimeToSystemLocaleStr(const QDateTime& value) {
  return QLocale::system().toString(value, QLocale::ShortFormat);
}

// Tries the default locale before the system one, and in each the short format before the long, so
// an ambiguous day and month order is settled by the first format that accepts it. Text holding
// just a date gives midnight.
QDateTime StrToDateTimeWithFallback(const QString& text) {
  const QString t = text.trimmed();
  for (const QLocale& locale : {QLocale(), QLocale::system()}) {
    for (const QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
      const QDateTime dt = locale.toDateTime(t, type);
      if (dt.isValid()) return dt;
      const QDate date = locale.toDate(t, type);
      if (date.isValid()) return QDateTime(date, QTime(0, 0));
    }
  }
  // The program writes its own dates in the dashed form.
  const QDateTime dashed = DashedStrToDateTime(t, true);
  // The positional parser ignores trailing characters, so the exact length of "yyyy-mm-dd
  // hh:nn:ss", 19, is required here.
  if (t.size() == 19 && !IsEmptyDateTime(dashed)) return dashed;
  throw std::invalid_argument("'" + text.toStdString() + "' is not a valid date and time");
}

QDateTime LocalTimeToUTC(const QDateTime& value) {
  // Rebuilt from the bare date and time, so a time spec already carried by value is dropped and
  // its clock reading is taken as local.
  return QDateTime(value.date(), value.time(), Qt::LocalTime).toUTC();
}

QDateTime NowUTC() {
  const QDateTime now = MorvaneClock::now();
  const QDateTime utc = now.toUTC();
  return utc.isValid() ? utc : now;
}

QDateTime UTCToLocalTime(const QDateTime& value) {
  return QDateTime(value.date(), value.time(), Qt::UTC).toLocalTime();
}

bool IsAM(const QDateTime& value) { return value.time().hour() < 12; }

bool IsPM(const QDateTime& value) { return value.time().hour() >= 12; }

bool IsSameYearDayHour(const QDateTime& a, const QDateTime& b) {
  return a.date() == b.date() && a.time().hour() == b.time().hour();
}

bool IsEmptyDateTime(const QDateTime& value) {
  return !value.isValid() || value == GF_ZeroDateTime();
}
