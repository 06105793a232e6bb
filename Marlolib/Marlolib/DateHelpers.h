// Date helpers: one parser per fixed text form (each applies exactly one pattern,
// in the locale "en_US_POSIX"), day arithmetic in the Gregorian calendar, and
// absolute and relative display texts.
//
// Patterns are Unicode date-field patterns ("yyyy-MM-dd'T'HH:mm:ss'Z'", "EEE, dd MMM
// yyyy HH:mm:ss ZZZ"). Parsers answer an invalid QDateTime when the text does not
// match; parsed dates are in UTC.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace marlo {

// Styles of the display texts.
enum DateStyle : int { DateStyleNone = 0, DateStyleShort = 1, DateStyleMedium = 2, DateStyleLong = 3, DateStyleFull = 4 };

// ---- parsing

// The pattern in the given locale and the current time zone.
QDateTime dateWithString(const QString &text, const QString &pattern, const QString &localeIdentifier);
QDateTime dateWithString(const QString &text, const QString &pattern);   // "en_US_POSIX"
QDateTime dateWithRFC822Date(const QString &text);       // "EEE, dd MMM yyyy HH:mm:ss ZZZ"
QDateTime dateWithISO8601Date(const QString &text);      // "yyyy-MM-dd'T'HH:mm:ss'Z'", UTC
QDateTime dateWithPreprocessorDate(const char *text);    // "MMM d yyyy", the compiler's __DATE__
// Free text searched for dates, links, e-mail addresses and telephone numbers; the
// date of the last item found, invalid when that item is no date or nothing is found.
// Dates are found in the forms 2024-03-01, March 1, 2024, 1 March 2024 (full or
// three-letter English month names) and 03/01/2024 (month first), at noon local time.
QDateTime dateWithUnformattedDate(const QString &text);

// ---- day arithmetic (calendar days: the same wall-clock time on the next day)

QDateTime tomorrow();
QDateTime yesterday();
QDateTime nextDay(const QDateTime &date, const QTimeZone &zone = QTimeZone::systemTimeZone());
QDateTime previousDay(const QDateTime &date, const QTimeZone &zone = QTimeZone::systemTimeZone());
bool isLaterThan(const QDateTime &date, const QDateTime &other);     // false for equal dates
bool isEarlierThan(const QDateTime &date, const QDateTime &other);   // false for equal dates

// ---- formatting

// The pattern in "en_US_POSIX", in the given time zone (the current one when invalid).
QString stringUsingFormat(const QDateTime &date, const QString &pattern, const QTimeZone &zone = QTimeZone());
QString stringUsingDateStyle(const QDateTime &date, int dateStyle, int timeStyle, const QString &localeIdentifier);
QString stringUsingDateStyle(const QDateTime &date, int dateStyle, int timeStyle);   // user's locale
QString shortDateString(const QDateTime &date);
QString shortTimeString(const QDateTime &date);
QString shortDateAndTimeString(const QDateTime &date);
QString shortDateStringPosix(const QDateTime &date);
QString shortTimeStringPosix(const QDateTime &date);
QString shortDateAndTimeStringPosix(const QDateTime &date);

// "1m 30s" for 90.7 seconds, "59s" for 59.9.
QString formattedTimeFromTimeInterval(double seconds);

// "Just now" (translated) for a date less than 60 s in the past, else a phrase such
// as "2 hours ago" or "in 3 days"; the short date and time when the setting
// "HiddenOptionDisplayAbsoluteScanDates" is 1 or more.
QString relativeDateAndTimeString(const QDateTime &date);
// The relative phrase for `date` seen from `now`, in the given locale.
QString relativeDateTimePhrase(const QDateTime &date, const QDateTime &now, const QString &localeIdentifier);

} // namespace marlo
