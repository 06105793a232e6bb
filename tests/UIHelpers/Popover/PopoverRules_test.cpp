// The menu-bar popover's rules without a window: the height rule of the
// pending-updates face, the message texts, the settings-options button, where
// a row's release notes come from and how they are shown, the status line and
// the counts of the past week and month.
#include "DataModel/UpdateInfo.h"
#include "UIHelpers/Popover/PopoverRules.h"
#include "tests/UIHelpers/AppRecords.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace PopoverRules;

namespace {

QDateTime at(qint64 secondsSince2001) { return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addSecs(secondsSince2001); }

} // namespace

// Heights by rows and screen: the least height, rows beyond four, and the limit
// of 0.67 of the screen under the pointer; no screen under it means no limit.
TEST(PopoverRules, FaceHeightsFollowRowsAndTheScreenUnderThePointer)
{
    struct Case {
        int rows;
        std::optional<double> screen;
        int height;
    };
    const Case cases[] = {
        {0, 1080, 229},  {2, 1080, 229},  {3, 1080, 229},   {4, 1080, 229},   {5, 1080, 265},
        {10, 1080, 445}, {17, 1080, 697}, {18, 1080, 697},  {25, 1080, 697},
        // The pointer on no screen: every row shows.
        {25, std::nullopt, 985}, {100, std::nullopt, 3685},
        // A small screen: (400 x 0.67 - 85) / 36 = 5.08 rows.
        {9, 400, 265},
        // (120 x 0.67 - 85) / 36 = -0.13 truncates to 0 rows: only the toolbars.
        {3, 120, 85},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows on " << (c.screen ? *c.screen : -1));
        EXPECT_EQ(pendingUpdatesHeight(c.rows, rowLimit(c.screen)), c.height);
    }
    EXPECT_EQ(rowLimit(1080.0), 17);
    EXPECT_EQ(rowLimit(std::nullopt), std::nullopt);
    EXPECT_EQ(rowLimit(0.0), std::nullopt);
}

TEST(PopoverRules, MessagesOfTheFacesAndTheScannedNameCutTo35Units)
{
    EXPECT_EQ(noUpdatesMessage(), (Message{QStringLiteral("Every app "), QStringLiteral("✓"), QStringLiteral(" up to date")}));
    EXPECT_EQ(scanningMessage(QString()).text(), QStringLiteral("Scanning..."));
    const QString fifty = QStringLiteral("Fifty Characters Long Application Name 01234567890");
    ASSERT_EQ(fifty.size(), 50);
    const Message scanning = scanningMessage(fifty);
    EXPECT_EQ(scanning.prefix, QStringLiteral("Scanning: "));
    EXPECT_EQ(scanning.suffix, fifty.left(35));
    EXPECT_EQ(scanning.text(), QStringLiteral("Scanning: Fifty Characters Long Application N"));
    // Units, not characters: an emoji counts two.
    EXPECT_EQ(scanningMessage(QString(34, QLatin1Char('a')) + QStringLiteral("😀")).suffix.size(), 35);
}

TEST(PopoverRules, SettingsOptionsButtonShowsOnlyWithinTwelveHoursOfTheLastScan)
{
    const QDateTime now = at(800000000);
    struct Case {
        QDateTime last;
        bool shown;
    };
    const Case cases[] = {{QDateTime(), false}, {now.addSecs(-10), true}, {now.addSecs(-43199), true},
                          {now.addSecs(-43200), false}, {now.addSecs(-90000), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.last.isValid() ? c.last.secsTo(now) : -1);
        EXPECT_EQ(showsSettingsOptionsButton(c.last, now), c.shown);
    }
}

TEST(PopoverRules, ReleaseNotesRoutes)
{
    using Kind = ReleaseNotesRoute::Kind;
    struct Case {
        QString link, text;
        std::optional<int> embeddable;
        Kind kind;
        QString shown;
        bool readability = false;
    };
    const Case cases[] = {
        {QStringLiteral("https://example.com/notes.html"), QString(), std::nullopt, Kind::LoadURL, QStringLiteral("https://example.com/notes.html")},
        {QStringLiteral("https://example.com/notes.html"), QStringLiteral("<ul>x</ul>"), 2, Kind::LoadURL, QStringLiteral("https://example.com/notes.html"), true},
        // Nothing but an address: loaded as that address.
        {QString(), QStringLiteral("https://example.com/changes"), std::nullopt, Kind::LoadURL, QStringLiteral("https://example.com/changes")},
        // An address among other words: text.
        {QString(), QStringLiteral("See https://example.com/changes"), std::nullopt, Kind::PlainText, QStringLiteral("See https://example.com/changes")},
        {QString(), QStringLiteral("<h2>New</h2>fixed"), std::nullopt, Kind::LoadHTML, QStringLiteral("<h2>New</h2>fixed")},
        // Inline tags other than the markers stay plain text.
        {QString(), QStringLiteral("<b>bold</b> fixes"), std::nullopt, Kind::PlainText, QStringLiteral("<b>bold</b> fixes")},
        {QString(), QString(), std::nullopt, Kind::Close, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.link + QStringLiteral(" | ") + c.text).toStdString());
        const ReleaseNotesRoute route = releaseNotesRoute(c.link, c.text, c.embeddable);
        EXPECT_EQ(route.kind, c.kind);
        EXPECT_EQ(c.kind == Kind::LoadURL ? route.url : route.text, c.shown);
        EXPECT_EQ(route.readability, c.readability);
    }
    EXPECT_TRUE(releaseNotesRoute(QStringLiteral("https://github.com/o/r/releases"), QString(), std::nullopt).githubReleases);
    EXPECT_EQ(githubLatestReleasePage(QStringLiteral("https://github.com/o/r/releases")), QStringLiteral("https://github.com/o/r/releases/latest"));
    EXPECT_FALSE(isGithubReleasesPage(QStringLiteral("https://example.com/o/r/releases")));
}

TEST(PopoverRules, InformationButtonOffersReleaseNotesOnlyForAPlainUpdate)
{
    auto plain = AppRecords::named(QStringLiteral("Plain"), 1);
    EXPECT_EQ(infoButtonFor(*plain, QStringLiteral("www.example.com")).kind, InfoButton::Kind::None);

    auto withNotes = AppRecords::named(QStringLiteral("Notes"), 1);
    auto feed = std::make_shared<UpdateInfoSparkle>();
    feed->setReleaseNotes(QStringLiteral("<ul><li>fixed</li></ul>"));
    withNotes->setUpdateInfoSparkle(feed);
    const InfoButton notes = infoButtonFor(*withNotes, QStringLiteral("www.example.com"));
    EXPECT_EQ(notes.kind, InfoButton::Kind::ReleaseNotes);
    EXPECT_EQ(notes.imageName, QStringLiteral("icon_mainwindow_info_2"));
    EXPECT_EQ(notes.toolTip, QStringLiteral("Show Release-Notes"));
    EXPECT_EQ(notes.releaseNotesText, QStringLiteral("<ul><li>fixed</li></ul>"));

    // An update in the App Store for a vendor download: the information sheet.
    auto store = AppRecords::named(QStringLiteral("Store"), 3);
    store->setUpdateInfoSparkle(feed);
    const InfoButton info = infoButtonFor(*store, QStringLiteral("www.example.com"));
    EXPECT_EQ(info.kind, InfoButton::Kind::AppInfo);
    EXPECT_EQ(info.imageName, QStringLiteral("icon_mainwindow_info_3"));
    EXPECT_EQ(info.toolTip, QStringLiteral("Show App Info"));
}

TEST(PopoverRules, StatusLineTexts)
{
    EXPECT_EQ(neverScannedLine1(), QStringLiteral("Last Scan: Never scanned"));
    EXPECT_EQ(neverScannedLine2(), QStringLiteral("Please click 'Start Scan' to perform a scan."));
    EXPECT_EQ(countsLine(120, 3), QStringLiteral("120 installed apps, 3 apps with updates"));
    EXPECT_EQ(countsLine(120, 0), QStringLiteral("120 installed apps"));
}

// Today and seven days before count for the week, eight days before does not;
// this week and four before count for the month, five before does not.
TEST(PopoverRules, CountsOfThePastWeekAndMonth)
{
    const QDateTime now = at(86400 * 9000 + 3600);
    const qint64 day = periodNumber(now, 86400);
    const qint64 week = periodNumber(now, 604800);
    EXPECT_EQ(day, 9000);
    EXPECT_EQ(week, 9000 / 7);
    const QVariantMap days{{QString::number(day), 2}, {QString::number(day - 7), 3}, {QString::number(day - 8), 100},
                           {QStringLiteral("junk"), 1000}};
    EXPECT_EQ(usageStatsWeek(days, now), 5);
    const QVariantMap weeks{{QString::number(week), 1}, {QString::number(week - 4), 4}, {QString::number(week - 5), 100}};
    EXPECT_EQ(usageStatsMonth(weeks, now), 5);
    EXPECT_EQ(usageStatsWeek({}, now), 0);
}
