/*
 * Checks the parsing, shifting and formatting of dates, including relative phrases and dates
 * buried in free text. Expected values are mostly moments in UTC or calendar days in local time,
 * so the outcome does not depend on the machine's time zone. The test of the relative wording pins
 * the clock and changes a setting and the default locale. These are shared by the whole process,
 * so it sets them again before it ends.
 */
#include "Marlolib/Marlolib/DateHelpers.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>

using namespace marlo;

namespace {
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}
} // namespace

TEST(DateHelpers, EachParserAcceptsExactlyOnePattern)
{
    // An expected value of {} is an invalid date, which means the parser must refuse the text.
    struct Case { QString text; QDateTime expected; };
    const std::vector<Case> iso = {
        {"2024-03-01T12:00:00Z", utc(2024, 3, 1, 12, 0, 0)},
        {"2024-03-01T12:00:00.5Z", {}},
        {"2024-03-01T12:00:00+01:00", {}},
        {"2024-03-01 12:00:00Z", {}},
        {"2024-02-30T12:00:00Z", {}},
        {"", {}},
    };
    for (const Case &c : iso) EXPECT_EQ(dateWithISO8601Date(c.text), c.expected) << c.text.toStdString();

    // Dates are compared as moments, so 14:00 at +0200 equals 12:00 UTC.
    const std::vector<Case> rfc = {
        {"Fri, 01 Mar 2024 14:00:00 +0200", utc(2024, 3, 1, 12, 0, 0)},
        {"Fri, 01 Mar 2024 12:00:00 +0000", utc(2024, 3, 1, 12, 0, 0)},
        {"01 Mar 2024 12:00:00 +0000", {}},
        {"Fri, 01 Mar 2024 12:00 +0000", {}},
    };
    for (const Case &c : rfc) EXPECT_EQ(dateWithRFC822Date(c.text), c.expected) << c.text.toStdString();

    // The text names no time zone, so the day is compared in local time.
    EXPECT_EQ(dateWithString("2024-12-01", "yyyy-MM-dd").toLocalTime().date(), QDate(2024, 12, 1));
    EXPECT_FALSE(dateWithString("2024-13-01", "yyyy-MM-dd").isValid());
    EXPECT_FALSE(dateWithString("2024-12-01 junk", "yyyy-MM-dd").isValid());
    // The month name can be read only with the German locale given as the third argument.
    EXPECT_EQ(dateWithString("1. März 2024", "d. MMMM yyyy", "de_DE").toLocalTime().date(), QDate(2024, 3, 1));

    EXPECT_EQ(dateWithPreprocessorDate("Mar 14 2026").toLocalTime().date(), QDate(2026, 3, 14));
    EXPECT_FALSE(dateWithPreprocessorDate(nullptr).isValid());
    // The compiler pads a day below 10 with a space instead of a zero, so what this line covers
    // depends on the day of the build.
    EXPECT_TRUE(dateWithPreprocessorDate(__DATE__).isValid());
}

TEST(DateHelpers, DayArithmeticFollowsTheCalendar)
{
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const QDateTime beforeSpring(QDate(2024, 3, 30), QTime(12, 0), berlin);
    // Clocks in Berlin go forward on 31 March 2024, so noon to noon is 23 hours. A fixed step of
    // 86400 seconds would land on 13:00.
    EXPECT_EQ(beforeSpring.secsTo(nextDay(beforeSpring, berlin)), 23 * 3600);
    const QDateTime beforeAutumn(QDate(2024, 10, 26), QTime(12, 0), berlin);
    // On 27 October 2024 the clocks go back, which makes the step 25 hours.
    EXPECT_EQ(beforeAutumn.secsTo(nextDay(beforeAutumn, berlin)), 25 * 3600);
    EXPECT_EQ(previousDay(nextDay(beforeAutumn, berlin), berlin), beforeAutumn);

    // Taken before the calls below, which read the time themselves.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(isLaterThan(tomorrow(), now));
    EXPECT_TRUE(isEarlierThan(yesterday(), now));
    // Both comparisons are strict: a date is neither later nor earlier than itself.
    EXPECT_FALSE(isLaterThan(now, now));
    EXPECT_FALSE(isEarlierThan(now, now));
    // An invalid date does not count as later than a real one.
    EXPECT_FALSE(isLaterThan(QDateTime(), now));
}

TEST(DateHelpers, Formatting)
{
    const QDateTime date = utc(2024, 3, 1, 12, 5, 9);
    // Letters in single quotes are copied as they are, so T and Z are not read as pattern fields.
    EXPECT_EQ(stringUsingFormat(date, "yyyy-MM-dd'T'HH:mm:ss'Z'", QTimeZone::utc()), "2024-03-01T12:05:09Z");
    EXPECT_EQ(stringUsingFormat(date, "EEE, dd MMM yyyy HH:mm:ss ZZZ", QTimeZone("Europe/Berlin")),
              "Fri, 01 Mar 2024 13:05:09 +0100");
    // A fixed offset is honoured too ("GMT+1", as the configuration's dates use).
    EXPECT_EQ(stringUsingFormat(date, "dd.MM.yyyy HH:mm:ss", QTimeZone(3600)), "01.03.2024 13:05:09");
    // The offset is minus 5 hours 30 minutes, so 12:05 becomes 06:35.
    EXPECT_EQ(stringUsingFormat(date, "HH:mm", QTimeZone(-5 * 3600 - 1800)), "06:35");
    // The short styles of "en_US_POSIX", in local time (ICU may put a narrow
    // no-break space before the day period).
    const QDateTime localNoon(QDate(2024, 3, 1), QTime(12, 5, 9));
    const QString periodSpace = QStringLiteral("[ \\x{202F}]");
    EXPECT_EQ(shortDateStringPosix(localNoon), QStringLiteral("3/1/24"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^12:05") + periodSpace + QStringLiteral("PM$")).match(shortTimeStringPosix(localNoon)).hasMatch())
        << shortTimeStringPosix(localNoon).toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^3/1/24, 12:05") + periodSpace + QStringLiteral("PM$"))
                    .match(shortDateAndTimeStringPosix(localNoon)).hasMatch())
        << shortDateAndTimeStringPosix(localNoon).toStdString();
    EXPECT_TRUE(stringUsingFormat(QDateTime(), "yyyy").isNull());

    struct Case { double seconds; QString text; };
    // Fractions are cut off and not rounded, so 90.7 gives 1m 30s. Minutes do not roll over into
    // hours: 3725 is 62 * 60 + 5.
    const std::vector<Case> cases = {{90.7, "1m 30s"}, {59.9, "59s"}, {60, "1m 0s"}, {0.5, "0s"}, {3725, "62m 5s"}};
    for (const Case &c : cases) EXPECT_EQ(formattedTimeFromTimeInterval(c.seconds), c.text) << c.seconds;
}

TEST(DateHelpers, RelativeWording)
{
    const QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
    // Pins the present, so that the limits can be tested to the millisecond.
    Platform::Clock::setNow(now);
    setDefaultInt("HiddenOptionDisplayAbsoluteScanDates", 0);
    // "Just now" for a date less than a minute past; past it, the phrase in the
    // user's language (English here).
    const QLocale userLocale;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    struct Moment { qint64 msAgo; QString text; };
    // The present moment itself is not past, so 0 gives "in 0 seconds" while 1 ms ago is already
    // "Just now". At 60000 ms the wording changes to minutes.
    const std::vector<Moment> moments = {
        {30000, "Just now"}, {59999, "Just now"}, {1, "Just now"}, {60000, "1 minute ago"}, {0, "in 0 seconds"},
        {90000, "1 minute ago"}, {(3 * 86400 + 60) * 1000LL, "3 days ago"},
    };
    for (const Moment &m : moments) EXPECT_EQ(relativeDateAndTimeString(now.addMSecs(-m.msAgo)), m.text) << m.msAgo;
    QLocale::setDefault(userLocale);

    // Each unit starts at its limit: a minute, an hour, a day, a week, 30 days, 365 days.
    struct Case { qint64 seconds; QString phrase; };
    const qint64 day = 86400;
    // Amounts are cut off to whole units: one second short of 30 days is 29 whole days and gives 4
    // weeks. Months are not simply days divided by 30, since one second short of 365 days would
    // then give 12 and not 11.
    const std::vector<Case> cases = {
        {-59, "59 seconds ago"}, {-60, "1 minute ago"}, {-90, "1 minute ago"}, {-3599, "59 minutes ago"},
        {-3600, "1 hour ago"}, {-2 * 3600 - 5, "2 hours ago"}, {-day + 1, "23 hours ago"}, {-day, "1 day ago"},
        {3 * day + 10, "in 3 days"}, {-7 * day + 1, "6 days ago"}, {-7 * day, "1 week ago"}, {-30 * day + 1, "4 weeks ago"},
        {-30 * day, "1 month ago"}, {-365 * day + 1, "11 months ago"}, {-365 * day, "1 year ago"}, {-400 * day, "1 year ago"},
    };
    for (const Case &c : cases) EXPECT_EQ(relativeDateTimePhrase(now.addSecs(c.seconds), now, "en_US"), c.phrase) << c.seconds;

    // With this option on, even a date 30 seconds past is written out in full instead of "Just
    // now".
    setDefaultInt("HiddenOptionDisplayAbsoluteScanDates", 1);
    EXPECT_EQ(relativeDateAndTimeString(now.addSecs(-30)), shortDateAndTimeString(now.addSecs(-30)));
    setDefaultInt("HiddenOptionDisplayAbsoluteScanDates", 0);
    Platform::Clock::setNow(QDateTime());
}

TEST(DateHelpers, UnformattedDatesTakeTheLastItemFound)
{
    struct Case { QString text; QDate date; };
    // A link or mail address counts as an item too. If a link comes last, the result is nothing
    // even though a date stands before it, while a date after a mail address is found. A date
    // inside a link does not count, nor does a day that the calendar lacks.
    const std::vector<Case> cases = {
        {"Released on March 5, 2024 with fixes", QDate(2024, 3, 5)},
        {"Build of 2023-11-30, see notes", QDate(2023, 11, 30)},
        {"From 1 Feb 2020 to 12/24/2021", QDate(2021, 12, 24)},
        {"Released 2024-03-01, details at https://example.com/notes", {}},
        {"See https://example.com/2024-03-01/notes", {}},
        {"Mail someone@example.com on 2022-02-02", QDate(2022, 2, 2)},
        {"no date here", {}},
        {"2024-02-30", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        const QDateTime found = dateWithUnformattedDate(c.text);
        EXPECT_EQ(found.isValid() ? found.toLocalTime().date() : QDate(), c.date) << c.text.toStdString();
    }
}
