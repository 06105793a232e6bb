/*
 * Parses, shifts and formats dates, mostly through ICU formatters. makeFormatter opens one,
 * keptFormatter reuses it from a small cache per thread, and parseWith and formatWith run it; the
 * ISO 8601 parser instead shares one formatter behind a mutex. Fixed patterns go with the POSIX
 * locale by default, while the styles for display follow the user's locale unless the caller names
 * one. Parsed and shifted dates come back in UTC, and bad input gives an invalid date or a null
 * text in place of an error.
 */
#include "Marlolib/Marlolib/DateHelpers.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Platform/Clock.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <unicode/udat.h>
#include <unicode/ureldatefmt.h>

#include <cmath>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace marlo {

namespace {

const char *const kPosixLocale = "en_US_POSIX";

struct FormatCloser {
    void operator()(UDateFormat *f) const { udat_close(f); }
};
using DateFormat = std::unique_ptr<UDateFormat, FormatCloser>;

const UChar *u16(const QString &s) { return reinterpret_cast<const UChar *>(s.utf16()); }

QString currentZoneId()
{
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

QString zoneIdOf(const QTimeZone &zone)
{
    if (!zone.isValid()) return currentZoneId();
    const QString id = QString::fromUtf8(zone.id());
    // Fixed offsets are named "UTC+01:00" by Qt, which the formatter does not know;
    // it reads "GMT+01:00".
    if (id.startsWith(QLatin1String("UTC+")) || id.startsWith(QLatin1String("UTC-"))) {
        // A fixed offset is the same at any moment, so the present one serves. For UTC-03:30 it is
        // -12600 seconds, which makes 210 minutes and GMT-03:30; qAbs keeps the sign out of the
        // division.
        const int offset = zone.offsetFromUtc(QDateTime::currentDateTimeUtc());
        const int minutes = qAbs(offset) / 60;
        return QStringLiteral("GMT%1%2:%3").arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            .arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return id;
}

// A formatter for the pattern (non-lenient, as fixed-format parsing needs), or for
// two styles when the pattern is null.
DateFormat makeFormatter(const QString &pattern, const QString &locale, const QString &zoneId,
                         UDateFormatStyle timeStyle = UDAT_PATTERN, UDateFormatStyle dateStyle = UDAT_PATTERN)
{
    // ICU calls do nothing when the status passed in is already a failure, so it has to start at
    // zero. An empty zoneId selects ICU's default zone.
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray loc = locale.toUtf8();
    UDateFormat *f = udat_open(timeStyle, dateStyle, loc.constData(), zoneId.isEmpty() ? nullptr : u16(zoneId),
                               zoneId.isEmpty() ? 0 : int32_t(zoneId.size()), pattern.isNull() ? nullptr : u16(pattern),
                               pattern.isNull() ? 0 : int32_t(pattern.size()), &status);
    if (U_FAILURE(status)) {
        if (f) udat_close(f);
        return nullptr;
    }
    // Otherwise 30 February would roll over into March in place of failing.
    udat_setLenient(f, false);
    return DateFormat(f);
}

QDateTime parseWith(UDateFormat *f, const QString &text)
{
    if (!f || text.isEmpty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t position = 0;
    const UDate ms = udat_parse(f, u16(text), int32_t(text.size()), &position, &status);
    // The whole text must be used up: the pattern yyyy-MM-dd does not accept 2024-05-01 with words
    // after it.
    if (U_FAILURE(status) || position != int32_t(text.size())) return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ms)), Qt::UTC);
}

QString formatWith(UDateFormat *f, const QDateTime &date)
{
    if (!f || !date.isValid()) return {};
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = udat_format(f, UDate(date.toMSecsSinceEpoch()), buffer, 256, nullptr, &status);
    // A text that fills the buffer exactly brings a warning, not a failure, and is refused as
    // well, so 255 units is the longest result.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), n);
}

QString userLocaleIdentifier()
{
    const QString name = QLocale().name();
    if (name.isEmpty() || name == QLatin1String("C")) return QString::fromLatin1(kPosixLocale);
    return name;
}

UDateFormatStyle icuStyle(int style)
{
    switch (style) {
    case DateStyleShort: return UDAT_SHORT;
    case DateStyleMedium: return UDAT_MEDIUM;
    case DateStyleLong: return UDAT_LONG;
    case DateStyleFull: return UDAT_FULL;
    default: return UDAT_NONE;
    }
}

// Opening a formatter costs far more than formatting or parsing: each thread
// keeps the few it opened last (ICU's formatters are not safe across threads)
// and reuses one while its pattern or styles, locale and zone stay the same.
UDateFormat *keptFormatter(const QString &pattern, const QString &locale, const QString &zoneId,
                           UDateFormatStyle timeStyle = UDAT_PATTERN, UDateFormatStyle dateStyle = UDAT_PATTERN)
{
    struct Kept {
        QString pattern, locale, zone;
        UDateFormatStyle timeStyle, dateStyle;
        DateFormat formatter;
    };
    constexpr size_t kKept = 8;
    thread_local std::vector<Kept> kept;   // the most recently used first
    for (size_t i = 0; i < kept.size(); ++i) {
        Kept &k = kept[i];
        // A null and an empty QString compare equal, so isNull is compared on its own: null asks
        // for styles, not for a pattern.
        if (k.timeStyle != timeStyle || k.dateStyle != dateStyle || k.pattern.isNull() != pattern.isNull()
            || k.pattern != pattern || k.locale != locale || k.zone != zoneId)
            continue;
        // Moves entry i to the front and shifts the ones before it back by one: with i = 2, A B C
        // becomes C A B. After that k can refer to another entry, hence front() for the result.
        std::rotate(kept.begin(), kept.begin() + qsizetype(i), kept.begin() + qsizetype(i) + 1);
        return kept.front().formatter.get();
    }
    DateFormat made = makeFormatter(pattern, locale, zoneId, timeStyle, dateStyle);
    if (!made) return nullptr;
    // A full list gives up its last entry, the one unused the longest. That closes its formatter,
    // so callers use the pointer at once and do not store it.
    if (kept.size() == kKept) kept.pop_back();
    kept.insert(kept.begin(), Kept{pattern, locale, zoneId, timeStyle, dateStyle, std::move(made)});
    return kept.front().formatter.get();
}

// Counts calendar days in the zone, not spans of 24 hours, so the local time of day survives a
// clock change. In Berlin, 30 March 2024 12:00 is 11:00 UTC, and one day later 12:00 is 10:00 UTC,
// 23 hours on.
QDateTime addDays(const QDateTime &date, int days, const QTimeZone &zone)
{
    if (!date.isValid()) return {};
    return date.toTimeZone(zone).addDays(days).toUTC();
}

} // namespace

// ---- parsing

QDateTime dateWithString(const QString &text, const QString &pattern, const QString &localeIdentifier)
{
    if (text.isEmpty() || pattern.isEmpty()) return {};
    return parseWith(keptFormatter(pattern, localeIdentifier, currentZoneId()), text);
}

QDateTime dateWithString(const QString &text, const QString &pattern)
{
    return dateWithString(text, pattern, QString::fromLatin1(kPosixLocale));
}

// The offset in the text decides the moment: Wed, 01 May 2024 12:00:00 +0200 gives 10:00 UTC.
QDateTime dateWithRFC822Date(const QString &text)
{
    return dateWithString(text, QStringLiteral("EEE, dd MMM yyyy HH:mm:ss ZZZ"));
}

QDateTime dateWithISO8601Date(const QString &text)
{
    if (text.isEmpty()) return {};
    static std::mutex mutex;
    // The Z is quoted and thus a plain letter to the formatter, so UTC must be set as its zone.
    // Fractions of a second or an offset such as +02:00 do not fit the pattern and give an invalid
    // date.
    static const DateFormat shared =
        makeFormatter(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"), QString::fromLatin1(kPosixLocale), QStringLiteral("UTC"));
    // An ICU formatter is not safe for concurrent use; parsing is serialised.
    std::lock_guard<std::mutex> lock(mutex);
    return parseWith(shared.get(), text);
}

// Takes the form of the __DATE__ macro, such as May 12 2024. With no time in the pattern, the
// result is midnight of that day in the system zone.
QDateTime dateWithPreprocessorDate(const char *text)
{
    if (!text) return {};
    return dateWithString(QString::fromUtf8(text), QStringLiteral("MMM d yyyy"));
}

// Looks for dates, links, mail addresses and phone numbers, and answers with a date only when it
// is the last item found. A date followed by a link therefore gives an invalid result.
QDateTime dateWithUnformattedDate(const QString &text)
{
    if (text.isEmpty()) return {};
    // The month is one capturing group and its endings are not captured, so the group numbers are
    // fixed in the patterns that embed it: month, day, year for kind 2 and day, month, year for
    // kind 3.
    static const QString month = QStringLiteral(
        "(Jan(?:uary)?|Feb(?:ruary)?|Mar(?:ch)?|Apr(?:il)?|May|June?|July?|Aug(?:ust)?|Sep(?:t|tember)?|Oct(?:ober)?|"
        "Nov(?:ember)?|Dec(?:ember)?)\\.?");
    struct Detector {
        QRegularExpression re;
        int kind;   // 0: other item; 1: y-m-d; 2: month d, y; 3: d month y; 4: m/d/y
    };
    static const std::vector<Detector> detectors = [] {
        const auto ci = QRegularExpression::CaseInsensitiveOption;
        return std::vector<Detector>{
            {QRegularExpression(QStringLiteral("\\b(?:https?://|www\\.)\\S+"), ci), 0},
            {QRegularExpression(QStringLiteral("\\b[\\w.+-]+@[\\w-]+(?:\\.[\\w-]+)+\\b")), 0},
            {QRegularExpression(QStringLiteral("(?<![\\w/-])\\+?\\(?\\d{2,4}\\)?[ .-]\\d{3,4}[ .-]\\d{3,5}\\b")), 0},
            {QRegularExpression(QStringLiteral("\\b(\\d{4})-(\\d{1,2})-(\\d{1,2})\\b")), 1},
            {QRegularExpression(QStringLiteral("\\b") + month + QStringLiteral("\\s+(\\d{1,2})(?:st|nd|rd|th)?,?\\s+(\\d{4})\\b"), ci), 2},
            {QRegularExpression(QStringLiteral("\\b(\\d{1,2})\\.?\\s+") + month + QStringLiteral(",?\\s+(\\d{4})\\b"), ci), 3},
            {QRegularExpression(QStringLiteral("\\b(\\d{1,2})/(\\d{1,2})/(\\d{4})\\b")), 4},
        };
    }();
    struct Item {
        qsizetype start, length;
        QDate date;
    };
    std::vector<Item> items;
    for (const Detector &d : detectors) {
        QRegularExpressionMatchIterator it = d.re.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            QDate date;
            if (d.kind == 1) {
                date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            } else if (d.kind == 2 || d.kind == 3) {
                static const QStringList names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
                // Three letters are enough to tell the months apart: Sept gives sep, at index 8,
                // so month 9.
                const QString name = m.captured(d.kind == 2 ? 1 : 2).left(3).toLower();
                const int day = m.captured(d.kind == 2 ? 2 : 1).toInt();
                date = QDate(m.captured(3).toInt(), int(names.indexOf(name)) + 1, day);
            } else if (d.kind == 4) {
                // Month first: 3/4/2024 is 4 March, while 13/4/2024 is no valid date and is
                // dropped.
                date = QDate(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
            }
            if (d.kind != 0 && !date.isValid()) continue;   // not a date after all: no item
            items.push_back({m.capturedStart(), m.capturedLength(), date});
        }
    }
    // In text order, longer items first; an item inside an earlier one is part of it.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.start != b.start ? a.start < b.start : a.length > b.length;
    });
    const Item *last = nullptr;
    // After an item at 0 with length 20, one at 5 lies inside it and is skipped, and one at 20 is
    // taken.
    for (const Item &item : items)
        if (!last || item.start >= last->start + last->length) last = &item;
    if (!last || !last->date.isValid()) return {};
    // Noon, so that a shift of a few hours between zones leaves the calendar day as it was.
    return QDateTime(last->date, QTime(12, 0), QTimeZone::systemTimeZone()).toUTC();
}

// ---- day arithmetic

QDateTime tomorrow() { return nextDay(QDateTime::currentDateTimeUtc()); }
QDateTime yesterday() { return previousDay(QDateTime::currentDateTimeUtc()); }
QDateTime nextDay(const QDateTime &date, const QTimeZone &zone) { return addDays(date, 1, zone); }
QDateTime previousDay(const QDateTime &date, const QTimeZone &zone) { return addDays(date, -1, zone); }

// False if either date is invalid, so a false answer does not prove that date is the earlier or
// equal one.
bool isLaterThan(const QDateTime &date, const QDateTime &other)
{
    return date.isValid() && other.isValid() && date > other;
}

bool isEarlierThan(const QDateTime &date, const QDateTime &other)
{
    return date.isValid() && other.isValid() && date < other;
}

// ---- formatting

QString stringUsingFormat(const QDateTime &date, const QString &pattern, const QTimeZone &zone)
{
    if (!date.isValid() || pattern.isEmpty()) return {};
    return formatWith(keptFormatter(pattern, QString::fromLatin1(kPosixLocale), zoneIdOf(zone)), date);
}

QString stringUsingDateStyle(const QDateTime &date, int dateStyle, int timeStyle, const QString &localeIdentifier)
{
    if (!date.isValid()) return {};
    if (dateStyle == DateStyleNone && timeStyle == DateStyleNone) return QStringLiteral("");
    // The null pattern selects the styles, and the time style goes before the date style, the
    // reverse of this function's own order.
    return formatWith(keptFormatter(QString(), localeIdentifier, currentZoneId(), icuStyle(timeStyle), icuStyle(dateStyle)),
                      date);
}

QString stringUsingDateStyle(const QDateTime &date, int dateStyle, int timeStyle)
{
    return stringUsingDateStyle(date, dateStyle, timeStyle, userLocaleIdentifier());
}

QString shortDateString(const QDateTime &date) { return stringUsingDateStyle(date, DateStyleShort, DateStyleNone); }
QString shortTimeString(const QDateTime &date) { return stringUsingDateStyle(date, DateStyleNone, DateStyleShort); }
QString shortDateAndTimeString(const QDateTime &date) { return stringUsingDateStyle(date, DateStyleShort, DateStyleShort); }
QString shortDateStringPosix(const QDateTime &date)
{
    return stringUsingDateStyle(date, DateStyleShort, DateStyleNone, QString::fromLatin1(kPosixLocale));
}
QString shortTimeStringPosix(const QDateTime &date)
{
    return stringUsingDateStyle(date, DateStyleNone, DateStyleShort, QString::fromLatin1(kPosixLocale));
}
QString shortDateAndTimeStringPosix(const QDateTime &date)
{
    return stringUsingDateStyle(date, DateStyleShort, DateStyleShort, QString::fromLatin1(kPosixLocale));
}

// Truncates towards zero and has no hours: 125.9 gives 2m 5s, 3725 gives 62m 5s, and -75 gives -1m
// -15s.
QString formattedTimeFromTimeInterval(double seconds)
{
    const long long minutes = (long long)std::trunc(seconds / 60.0);
    if (minutes != 0) return makeString("%im %is", minutes, (long long)std::trunc(seconds - double(minutes) * 60.0));
    return makeString("%is", (long long)std::trunc(seconds));
}

QString relativeDateTimePhrase(const QDateTime &date, const QDateTime &now, const QString &localeIdentifier)
{
    if (!date.isValid() || !now.isValid()) return {};
    const double diff = double(now.msecsTo(date)) / 1000.0;
    const double a = std::fabs(diff);
    constexpr double minute = 60, hour = 3600, day = 86400;
    double amount;
    URelativeDateTimeUnit unit;
    // The unit is chosen by fixed limits and the amount is rounded down: 29 days are 4 weeks, and
    // 45 days are 45 / 30.436875 = 1.48, so 1 month.
    if (a < minute) { amount = a; unit = UDAT_REL_UNIT_SECOND; }
    else if (a < hour) { amount = a / minute; unit = UDAT_REL_UNIT_MINUTE; }
    else if (a < day) { amount = a / hour; unit = UDAT_REL_UNIT_HOUR; }
    else if (a < 7 * day) { amount = a / day; unit = UDAT_REL_UNIT_DAY; }
    else if (a < 30 * day) { amount = a / (7 * day); unit = UDAT_REL_UNIT_WEEK; }
    else if (a < 365 * day) { amount = a / (30.436875 * day); unit = UDAT_REL_UNIT_MONTH; }
    else { amount = a / (365.2425 * day); unit = UDAT_REL_UNIT_YEAR; }
    // The limits and the mean lengths differ slightly: 30 days are 0.99 months and 365 days 0.999
    // years, which would round down to 0 without this minimum.
    amount = std::max(1.0, std::floor(amount));
    // Seconds are exempt from the minimum, so less than one second gives 0.
    if (unit == UDAT_REL_UNIT_SECOND) amount = std::floor(a);
    const double offset = diff < 0 ? -amount : amount;

    UErrorCode status = U_ZERO_ERROR;
    const QByteArray loc = localeIdentifier.toUtf8();
    URelativeDateTimeFormatter *f =
        ureldatefmt_open(loc.constData(), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, &status);
    if (U_FAILURE(status)) return {};
    UChar buffer[256];
    // The numeric form writes 1 day ago where ICU's other formatting call may write yesterday.
    const int32_t n = ureldatefmt_formatNumeric(f, offset, unit, buffer, 256, &status);
    ureldatefmt_close(f);
    if (U_FAILURE(status)) return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), n);
}

QString relativeDateAndTimeString(const QDateTime &date)
{
    if (!date.isValid()) return {};
    if (defaultInt(QStringLiteral("HiddenOptionDisplayAbsoluteScanDates")) >= 1) return shortDateAndTimeString(date);
    const QDateTime now = Platform::Clock::now();
    const qint64 ago = date.msecsTo(now);
    // Covers 1 to 59999 ms in the past. The present moment and dates in the future go to the
    // phrase below.
    if (ago > 0 && ago < 60000) return localized(QStringLiteral("Just now"));
    return relativeDateTimePhrase(date, now, userLocaleIdentifier());
}

} // namespace marlo
