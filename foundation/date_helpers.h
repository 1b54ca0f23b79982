#pragma once
// Date and time helpers: the compact "yyyymmddhhnnss" form of the local database, connection
// codes and command URLs, the dashed and ISO 8601 forms of the cloud API, the display form of
// the history list, and local/UTC conversion. All date-times are local unless the name says
// otherwise; "now" comes from MorvaneClock. Any thread may call them.

#include <QDateTime>
#include <QString>

// The zero date-time (30 December 1899, midnight): what a failed parse gives.
QDateTime GF_ZeroDateTime();

QString DateTimeToCompactStr(const QDateTime& value);
// Characters 1-4 year, 5-6 month, 7-8 day and, with withTime, 9-14 hour, minute, second; the
// zero date-time when a part is not a number or not a valid date or time.
QDateTime CompactStrToDateTime(const QString& text, bool withTime);
// "yyyy-mm-dd hh:nn:ss" by position; the zero date-time on error.
QDateTime DashedStrToDateTime(const QString& text, bool withTime);
// "dd/mm/yyyy hh:nn" taken from the compact text by position, without any check.
QString CompactStrToDisplayDateTime(const QString& text);
// The dashed form of a compact text; a missing part takes year 2000, month 01, day 01,
// hour 00, minute 00, second 50; empty when a part present is not a number.
QString CompactStrToDashedStr(const QString& text);
// "yyyy-MM-dd" with an optional "Thh:mm:ss[.zzz]"; a "Z" or a "+hh:mm"/"-hh:mm" zone after
// the time is ignored (the time is taken as written). Now when the text cannot be read.
QDateTime ISO8601ToDateTime(const QString& text);
// The date-time in the system locale's short format.
QString DateTimeToSystemLocaleStr(const QDateTime& value);
// Read with the program's format settings, else with the system locale's; throws
// std::invalid_argument when both fail.
QDateTime StrToDateTimeWithFallback(const QString& text);
QDateTime LocalTimeToUTC(const QDateTime& value);
QDateTime NowUTC();
QDateTime UTCToLocalTime(const QDateTime& value);
bool IsAM(const QDateTime& value);
bool IsPM(const QDateTime& value);
// Same year, month, day of the month and hour.
bool IsSameYearDayHour(const QDateTime& a, const QDateTime& b);
// The zero date-time (or no date-time at all).
bool IsEmptyDateTime(const QDateTime& value);
