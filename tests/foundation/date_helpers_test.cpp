/*
 * Checks the date parsers, formatters and predicates with the clock fixed at 2 January 2030,
 * 03:04:05. The parsers differ in how they answer bad input, and callers depend on it: the compact
 * and dashed ones return the zero date, the ISO 8601 one returns the current time, the compact to
 * dashed conversion gives an empty text, and StrToDateTimeWithFallback throws.
 */
#include "foundation/date_helpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/clock.h"

namespace {
// Builds a value in local time, at midnight when no time is given.
QDateTime dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// The clock is shared by the whole process, so TearDown must release it even for tests that never
// ask for the time.
class DateHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { MorvaneClock::setForTesting([] { return dt(2030, 1, 2, 3, 4, 5); }); }
  void TearDown() override { MorvaneClock::resetForTesting(); }
};
}  // namespace

TEST_F(DateHelpersTest, CompactForm) {
  EXPECT_EQ(DateTimeToCompactStr(dt(2026, 12, 16, 9, 30, 15)), QStringLiteral("20261216093015"));
  // Without the time flag only the date counts: the 14-digit text then gives midnight of its day.
  // Values out of range are refused and not carried over, so 30 February does not become 2 March.
  struct Case {
    const char* text;
    bool withTime;
    QDateTime expected;
  } cases[] = {
      {"20261216093015", true, dt(2026, 12, 16, 9, 30, 15)},
      {"20261216", false, dt(2026, 12, 16)},
      {"20261216093015", false, dt(2026, 12, 16)},
      {"20261316093015", true, GF_ZeroDateTime()},  // month 13
      {"20260230000000", true, GF_ZeroDateTime()},  // 30 February
      {"20261216256000", true, GF_ZeroDateTime()},  // hour 25
      {"2026121609", true, GF_ZeroDateTime()},      // too short
      {"2026x216093015", true, GF_ZeroDateTime()},
      {"", false, GF_ZeroDateTime()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompactStrToDateTime(QString::fromLatin1(c.text), c.withTime), c.expected) << c.text;
  EXPECT_TRUE(IsEmptyDateTime(CompactStrToDateTime(QStringLiteral("bad"), true)));
}

TEST_F(DateHelpersTest, DashedAndDisplayForms) {
  EXPECT_EQ(DashedStrToDateTime(QStringLiteral("2026-12-16 09:30:15"), true), dt(2026, 12, 16, 9, 30, 15));
  EXPECT_EQ(DashedStrToDateTime(QStringLiteral("2026-12-16"), false), dt(2026, 12, 16));
  EXPECT_EQ(DashedStrToDateTime(QStringLiteral("2026-13-16 09:30:15"), true), GF_ZeroDateTime());
  EXPECT_EQ(CompactStrToDisplayDateTime(QStringLiteral("20261216093015")), QStringLiteral("16/12/2026 09:30"));

  // Fields missing at the end are filled in, so "2026" becomes the first of January at 00:00, but
  // a wrong character gives an empty text instead of a default.
  struct Case {
    const char* compact;
    const char* dashed;
  } cases[] = {
      {"20261216093015", "2026-12-16 09:30:15"},
      {"202612160930", "2026-12-16 09:30:50"},  // missing seconds are 50
      {"20261216", "2026-12-16 00:00:50"},
      {"2026", "2026-01-01 00:00:50"},
      {"2026x2160930", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompactStrToDashedStr(QString::fromLatin1(c.compact)), QString::fromLatin1(c.dashed)) << c.compact;
}

TEST_F(DateHelpersTest, Iso8601) {
  // An offset is dropped without shifting the time: 09:30:15+02:00 stays 09:30:15 and does not
  // become 07:30:15. The last two rows can be compared exactly only because the clock is fixed.
  struct Case {
    const char* text;
    QDateTime expected;
  } cases[] = {
      {"2026-12-16", dt(2026, 12, 16)},
      {"2026-12-16T09:30:15Z", dt(2026, 12, 16, 9, 30, 15)},
      {"2026-12-16T09:30:15", dt(2026, 12, 16, 9, 30, 15)},
      {"2026-12-16T09:30:15.250Z", QDateTime(QDate(2026, 12, 16), QTime(9, 30, 15, 250))},
      {"2026-12-16T09:30:15+02:00", dt(2026, 12, 16, 9, 30, 15)},  // zone ignored like "Z"
      {"2026-12-16T09:30", dt(2026, 12, 16, 9, 30)},
      {"not a date", dt(2030, 1, 2, 3, 4, 5)},  // now
      {"2026-13-16", dt(2030, 1, 2, 3, 4, 5)},
  };
  for (const Case& c : cases) EXPECT_EQ(ISO8601ToDateTime(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST_F(DateHelpersTest, UtcConversionsAndNow) {
  const QDateTime local = dt(2026, 7, 1, 12, 0, 0);
  const QDateTime utc = LocalTimeToUTC(local);
  EXPECT_EQ(utc.timeSpec(), Qt::UTC);
  // Comparing instants keeps the check independent of the time zone the tests run in.
  EXPECT_EQ(utc.toMSecsSinceEpoch(), local.toMSecsSinceEpoch());
  const QDateTime back = UTCToLocalTime(utc);
  EXPECT_EQ(back.date(), local.date());
  EXPECT_EQ(back.time(), local.time());
  EXPECT_EQ(NowUTC().toMSecsSinceEpoch(), dt(2030, 1, 2, 3, 4, 5).toMSecsSinceEpoch());
}

TEST_F(DateHelpersTest, SmallPredicates) {
  EXPECT_TRUE(IsAM(dt(2026, 1, 5, 11, 59)));
  EXPECT_FALSE(IsAM(dt(2026, 1, 5, 12, 0)));
  EXPECT_TRUE(IsPM(dt(2026, 1, 5, 12, 0)));
  EXPECT_TRUE(IsPM(dt(2026, 1, 5, 23, 59)));
  EXPECT_FALSE(IsPM(dt(2026, 1, 5, 0, 0)));
  // The day and hour agree and only the month differs, so the month has to count although the name
  // does not mention it.
  EXPECT_FALSE(IsSameYearDayHour(dt(2026, 1, 5, 10, 15), dt(2026, 2, 5, 10, 40)));
  EXPECT_TRUE(IsSameYearDayHour(dt(2026, 1, 5, 10, 15), dt(2026, 1, 5, 10, 59)));
  // Clock hours are compared, not elapsed time: 10:15 and 11:00 are 45 minutes apart and still
  // differ.
  EXPECT_FALSE(IsSameYearDayHour(dt(2026, 1, 5, 10, 15), dt(2026, 1, 5, 11, 0)));
  EXPECT_TRUE(IsEmptyDateTime(GF_ZeroDateTime()));
  EXPECT_TRUE(IsEmptyDateTime(QDateTime()));
  EXPECT_FALSE(IsEmptyDateTime(dt(2026, 1, 5)));
}

TEST_F(DateHelpersTest, LocaleTexts) {
  const QDateTime value = dt(2026, 12, 16, 9, 30);
  const QString text = DateTimeToSystemLocaleStr(value);
  EXPECT_FALSE(text.isEmpty());
  const QDateTime read = StrToDateTimeWithFallback(text);
  // Only the date is compared. Day 16 cannot be a month, so a reader that swaps day and month
  // would not get through.
  EXPECT_EQ(read.date(), value.date());
  EXPECT_EQ(StrToDateTimeWithFallback(QStringLiteral("2026-12-16 09:30:15")), dt(2026, 12, 16, 9, 30, 15));
  EXPECT_THROW(StrToDateTimeWithFallback(QStringLiteral("not a date")), std::invalid_argument);
}
