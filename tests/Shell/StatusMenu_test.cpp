// The menu-bar icon with its count, the window-list badge and the status menu's
// header and rows, from the rules to the menu the delegate builds.
#include "DataModel/VersionNumber.h"
#include "Engine/Velkora.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/VisibilityManager.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Clock.h"
#include "Platform/DistributedNotificationCenter.h"
#include "Platform/DockTile.h"
#include "Shell/AppDelegate.h"
#include "Shell/RegisteredSettings.h"
#include "Shell/StatusMenuRules.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <QAction>
#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScreen>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

// Checks the status menu and its menu-bar icon in two layers. The first tests call the
// StatusMenuRules functions directly with tables of inputs and expected results. The later ones
// run on a fixture that joins a real engine to an app delegate, fill the engine with made-up
// records, call updateStatusMenu() or updateAppIconBadging(), and then read back the menu, the
// icon and the Dock badge. The fixture tests change the engine or a setting first and call the
// update method afterwards, since they check what that call produces. Tests that draw or open
// windows are skipped without a GUI application.
std::shared_ptr<AppInfo> record(const QString &name, quint8 hasUpdate, const QString &installed = QStringLiteral("1.0"),
                                const QString &newest = QStringLiteral("1.1"))
{
    auto app = std::make_shared<AppInfo>();
    // Only the file system name is set; the tests expect displayName() to give this same name back
    // in names and row titles.
    app->setFilesystemName(name);
    app->setBundleIdentifier(QStringLiteral("com.example.") + name.toLower());
    app->setInstalledVersion(VersionNumber::newWithSVS(installed, QString(), installed));
    app->setNewestVersion(VersionNumber::newWithSVS(newest, QString(), newest));
    // A number rather than a flag: 0 means no update, and the tests below use 1, 2 and 3 as
    // pending updates.
    app->setHasUpdate(hasUpdate);
    return app;
}

// The items as a screen reader reads them ("-" for a separator).
QStringList titles(QMenu *menu)
{
    // Reading through the accessibility interface gives the text without Qt's mnemonic marking,
    // which QAction::text() would still contain. Children stand in the same order as the menu's
    // actions, separators included, so an index here is also an index into actions(). A menu
    // without an interface gives an empty list.
    QStringList out;
    QAccessibleInterface *items = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; items && i < items->childCount(); ++i) {
        QAccessibleInterface *item = items->child(i);
        out << (item->role() == QAccessible::Separator ? QStringLiteral("-") : item->text(QAccessible::Name));
    }
    return out;
}

// The program's menu-bar images under their names, as the bundle's resources give them.
const QStringList kMenubarImages = {QStringLiteral("icon_menubar_noupdates"), QStringLiteral("icon_menubar_nobadge"),
                                    QStringLiteral("icon_menubar_withupdates_1"), QStringLiteral("icon_menubar_withupdates_2"),
                                    QStringLiteral("icon_menubar_withupdates_3"), QStringLiteral("icon_menubar_withupdates_4")};
QImage resourceImage(const QString &name)
{
    return QImage(QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/") + name + QStringLiteral(".png"));
}
// Registers each image and its "_wip" twin under its name, so that imageNamed() and the delegate's
// icon code can find them by name in a test program. With on false a null image is handed over for
// the same names, which is how TearDown undoes it.
void nameMenubarImages(bool on)
{
    for (const QString &name : kMenubarImages)
        for (const QString &suffix : {QString(), QStringLiteral("_wip")})
            setImageName(on ? resourceImage(name + suffix) : QImage(), name + suffix);
}

// The dark pixels of a column range of the image: where something is drawn.
int inkInColumns(const QImage &image, int from, int to)
{
    // Counts by opacity alone: a pixel counts when its alpha is above 100 of 255, whatever its
    // colour, so faint antialiased edges are left out. The range takes in "from" but not "to", and
    // is cut at the image's width.
    int ink = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int x = from; x < std::min(to, argb.width()); ++x)
        for (int y = 0; y < argb.height(); ++y) ink += qAlpha(argb.pixel(x, y)) > 100 ? 1 : 0;
    return ink;
}

} // namespace

// ---- The rules

TEST(StatusMenuRules, TheMenuBarImageFollowsCountBadgesAndScan)
{
    struct Case {
        qsizetype pending;
        bool badges, scanning;
        QString image;
        int x;
    };
    // With badges off the count plays no part in the name. Otherwise zero gives "noupdates" and a
    // pending count is named by its number of digits: 7 gives _1, 12 gives _2, 100 gives _3. A
    // running scan adds "_wip" to either kind. The number's x position depends on the count alone:
    // 25 for one digit and 23 for more, even where no badge is shown.
    const QList<Case> cases = {
        {0, true, false, QStringLiteral("icon_menubar_noupdates"), 25},
        {0, true, true, QStringLiteral("icon_menubar_noupdates_wip"), 25},
        {7, true, false, QStringLiteral("icon_menubar_withupdates_1"), 25},
        {9, true, true, QStringLiteral("icon_menubar_withupdates_1_wip"), 25},
        {12, true, false, QStringLiteral("icon_menubar_withupdates_2"), 23},
        {12, true, true, QStringLiteral("icon_menubar_withupdates_2_wip"), 23},
        {100, true, false, QStringLiteral("icon_menubar_withupdates_3"), 23},
        {7, false, false, QStringLiteral("icon_menubar_nobadge"), 25},
        {0, false, true, QStringLiteral("icon_menubar_nobadge_wip"), 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pending << " badges " << c.badges << " scanning " << c.scanning);
        EXPECT_EQ(StatusMenuRules::menubarImageName(c.pending, c.badges, c.scanning), c.image);
        EXPECT_EQ(StatusMenuRules::badgeNumberX(c.pending), c.x);
    }
    // Every image the rules name is among the program's resources.
    for (const QString &name : kMenubarImages)
        for (const QString &suffix : {QString(), QStringLiteral("_wip")})
            EXPECT_FALSE(resourceImage(name + suffix).isNull()) << (name + suffix).toStdString();
}

TEST(StatusMenuRules, TheNumberIsDrawnAtItsPlaceOnTheBaseImage)
{
    // Drawing text needs the fonts that a QGuiApplication sets up. The cast gives null when the
    // test program runs with a plain core application.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    // A wide empty base: whatever is drawn is the number.
    QImage base(44, 22, QImage::Format_ARGB32);
    // A QImage made from a size starts with undefined pixels, so without this fill the ink counts
    // would be meaningless.
    base.fill(Qt::transparent);
    for (const qsizetype pending : {qsizetype(7), qsizetype(12)}) {
        SCOPED_TRACE(pending);
        const QImage badged = StatusMenuRules::badgedImage(base, pending);
        EXPECT_EQ(badged.size(), base.size());
        const int x = StatusMenuRules::badgeNumberX(pending);
        // Nothing may be drawn left of the number's place, and something must appear in the eight
        // columns from there: 25 to 32 for 7, and 23 to 30 for 12.
        EXPECT_EQ(inkInColumns(badged, 0, x), 0);
        EXPECT_GT(inkInColumns(badged, x, x + 8), 0);
    }
    // The base image stays under the number.
    QImage glyph(36, 22, QImage::Format_ARGB32);
    glyph.fill(Qt::transparent);
    // One opaque column of 22 pixels stands in for the base picture, far to the left of x 25 where
    // the 3 is drawn. All 22 must still be counted afterwards.
    for (int y = 0; y < 22; ++y) glyph.setPixel(3, y, qRgba(0, 0, 0, 255));
    EXPECT_EQ(inkInColumns(StatusMenuRules::badgedImage(glyph, 3), 3, 4), 22);
}

TEST(StatusMenuRules, HeaderLines)
{
    const QDateTime scan(QDate(2026, 3, 4), QTime(10, 30), Qt::UTC);
    // The expected text comes from the same helper the header is expected to use, so the test does
    // not depend on the machine's date format or time zone.
    const QString date = shortDateAndTimeString(scan);
    struct Case {
        bool scanning, updating;
        QDateTime last;
        qsizetype pending;
        QString header;
        bool rows;
    };
    // The order of precedence is scanning, then updating, then the count: with both flags set the
    // header speaks of scanning. Rows are shown only when neither is running and at least one
    // update is pending. A null date is replaced by "No scan yet".
    const QList<Case> cases = {
        {true, false, scan, 3, QStringLiteral("Velkora is currently scanning…"), false},
        {true, true, scan, 3, QStringLiteral("Velkora is currently scanning…"), false},
        {false, true, scan, 3, QStringLiteral("Velkora is currently updating…"), false},
        {false, false, scan, 0, QStringLiteral("All apps up-to-date (%1)").arg(date), false},
        {false, false, QDateTime(), 0, QStringLiteral("All apps up-to-date (No scan yet)"), false},
        {false, false, scan, 2, QStringLiteral("2 updates available (%1):").arg(date), true},
        {false, false, QDateTime(), 1, QStringLiteral("1 updates available (No scan yet):"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        EXPECT_EQ(StatusMenuRules::headerTitle(c.scanning, c.updating, c.last, c.pending), c.header);
        EXPECT_EQ(StatusMenuRules::showsRows(c.scanning, c.updating, c.pending), c.rows);
    }
}

TEST(StatusMenuRules, RowsGoIntoSubmenusWhenTheyDoNotFit)
{
    EXPECT_EQ(StatusMenuRules::rowsThatFit(900), 41);
    struct Case {
        qsizetype pending;
        std::optional<double> height;
        bool submenus;
    };
    // Submenus start as soon as the count reaches the number that fits, not when it goes past it:
    // at height 900, where 41 fit, 40 rows stay in the menu and 41 are split. With no height given
    // there is no limit, so even 500 rows stay together.
    const QList<Case> cases = {
        {40, 900.0, false}, {41, 900.0, true}, {42, 900.0, true}, {1, 100.0, true}, {500, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pending << " rows, height " << c.height.value_or(-1));
        EXPECT_EQ(StatusMenuRules::usesSubmenus(c.pending, c.height), c.submenus);
    }
}

TEST(StatusMenuRules, EachNameHasItsSubmenu)
{
    struct Case {
        QString name;
        int group;
    };
    // The names sit on the edges of the ranges: F and G, M and N, S and T, with lower-case names
    // treated like upper-case ones. Digits, brackets and the empty name fall into the first group,
    // and letters beyond Z such as Ä and Ö into the last, so that each name has a submenu.
    const QList<Case> cases = {
        {QStringLiteral("Alpha"), 0}, {QStringLiteral("1Note"), 0}, {QStringLiteral("(Beta)"), 0},
        {QStringLiteral("fuse"), 0},  {QStringLiteral("Gamma"), 1},     {QStringLiteral("Meadow"), 1},
        {QStringLiteral("Nimbus"), 2},  {QStringLiteral("sorrel"), 2},    {QStringLiteral("Tamarack"), 3},
        {QStringLiteral("Zinnia"), 3},   {QStringLiteral("Ärger"), 3},     {QStringLiteral("Ölfarbe"), 3},
        {QString(), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(StatusMenuRules::submenuIndex(c.name), c.group) << c.name.toStdString();
    EXPECT_EQ(StatusMenuRules::submenuTitles(),
              (QStringList{QStringLiteral("App Updates #A-F"), QStringLiteral("App Updates #G-M"),
                           QStringLiteral("App Updates #N-S"), QStringLiteral("App Updates #T-Z")}));
}

TEST(StatusMenuRules, PendingUpdatesAreThoseWithAnyUpdateInListOrder)
{
    // Any value other than 0 counts as pending, so 1, 3 and 2 all pass while A is left out. The
    // null entry at the end must be skipped without being read.
    const QList<std::shared_ptr<AppInfo>> list = {record(QStringLiteral("A"), 0), record(QStringLiteral("B"), 1),
                                                  record(QStringLiteral("C"), 3), record(QStringLiteral("D"), 2), nullptr};
    QStringList names;
    for (const auto &app : StatusMenuRules::pendingUpdates(list)) names << app->displayName();
    EXPECT_EQ(names, (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}));
    EXPECT_EQ(StatusMenuRules::pendingUpdateCount(list), 3);
    EXPECT_EQ(StatusMenuRules::pendingUpdateCount({}), 0);
    EXPECT_EQ(StatusMenuRules::rowTitle(*list.at(1)), QStringLiteral("B 1.0 => 1.1"));
}

// ---- The delegate's menu and icons

namespace {

// Joins an engine and a delegate for each test. GoogleTest builds the members before SetUp() runs
// and calls TearDown() even after a skip, so the cleanup there cannot count on SetUp() having got
// to its end.
class StatusMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        ASSERT_TRUE(TestSupport::usePrivateSessionBus());
        RegisteredSettings::registerDefaults();
        Platform::AlertPresenter::setCurrent(std::make_shared<Platform::ScriptedAlertPresenter>());
        setDefaultInt(kUnsupportedHandlingKey, 0);
        // The engine was constructed before the defaults above were written, so its cached
        // settings are read again here.
        engine.recacheNSDefaultsCache();
        // The images need their names before setupStatusItem() and the later icon updates look for
        // them, and the delegate needs its engine before it builds the menu.
        nameMenubarImages(true);
        delegate.setVk(&engine);
        delegate.buildStatusMenu();
        delegate.setupStatusItem();
    }
    void TearDown() override
    {
        // Settings and the shared Dock tile outlive the fixture, so whatever a test wrote is taken
        // back here; otherwise it would leak into the next test.
        for (const QString &key : {kUnsupportedHandlingKey, kLastFullScansKey, kBadgeMenuAndDockIconsKey,
                                   VisibilityManager::kSettingKey})
            removeDefault(key);
        Platform::DockTile::shared()->setBadgeLabel(QString());
        nameMenubarImages(false);
    }
    void add(const QStringList &names, quint8 hasUpdate = 1)
    {
        for (const QString &name : names) engine.insertObjectInAllAppInfos(record(name, hasUpdate));
    }
    QMenu *menu() const { return delegate.statusItemMenu(); }
    // The titles between the header and the separator after the rows.
    QStringList rows() const { return titles(menu()).mid(4, titles(menu()).indexOf(QStringLiteral("-"), 4) - 4); }

    // Declared before the delegate, and so destroyed after it, because the delegate is given a
    // pointer to this engine.
    Velkora engine;
    AppDelegate delegate;
};

} // namespace

TEST_F(StatusMenuTest, RowsFollowTheHeaderInListOrderAndAreRebuiltEachTime)
{
    setDefaultArray(kLastFullScansKey, {QDateTime(QDate(2026, 3, 4), QTime(10, 30), Qt::UTC)});
    add({QStringLiteral("Beta & Sons"), QStringLiteral("Alpha")});
    add({QStringLiteral("Current")}, 0);
    delegate.updateStatusMenu();
    EXPECT_TRUE(menu()->actions().at(3)->text().startsWith(QStringLiteral("2 updates available (")));
    // A name's "&" shows as written.
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("Beta & Sons 1.0 => 1.1"), QStringLiteral("Alpha 1.0 => 1.1")}));
    // Items 4 and 5 are the two rows. They only inform, so they must not be selectable.
    for (int i = 4; i < 6; ++i) EXPECT_FALSE(menu()->actions().at(i)->isEnabled());
    // The static items stay where they are.
    EXPECT_EQ(titles(menu()).mid(0, 3), (QStringList{QStringLiteral("Open Velkora…"), QStringLiteral("Scan for Updates"), QStringLiteral("-")}));
    EXPECT_EQ(titles(menu()).mid(6), (QStringList{QStringLiteral("-"), QStringLiteral("Settings…"), QStringLiteral("Check for Updates…"),
                                                  QStringLiteral("Quit Velkora")}));

    // A scan: the header says so and the rows go.
    engine.setIsCurrentlyScanning(true);
    delegate.updateStatusMenu();
    EXPECT_EQ(menu()->actions().at(3)->text(), QStringLiteral("Velkora is currently scanning…"));
    EXPECT_TRUE(rows().isEmpty());
    // Has to be cleared before the next step, because the scanning header would win over the
    // updating one.
    engine.setIsCurrentlyScanning(false);

    // An update batch, then all done.
    delegate.updateRunning = true;
    delegate.updateStatusMenu();
    EXPECT_EQ(menu()->actions().at(3)->text(), QStringLiteral("Velkora is currently updating…"));
    EXPECT_TRUE(rows().isEmpty());
    delegate.updateRunning = false;
    // The records are changed in place and the list itself stays the same, so the next update must
    // read their state afresh.
    for (const auto &app : engine.allAppInfos()) app->setHasUpdate(0);
    delegate.updateStatusMenu();
    EXPECT_TRUE(menu()->actions().at(3)->text().startsWith(QStringLiteral("All apps up-to-date (")));
    EXPECT_TRUE(rows().isEmpty());
    // Three items above, the header, one separator and three items below make eight. A larger
    // number would mean that rows from an earlier build were left behind.
    EXPECT_EQ(menu()->actions().size(), 8);
}

TEST_F(StatusMenuTest, RowsThatDoNotFitTheScreenGoIntoFourSubmenus)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The limit depends on the screen the test runs on, so the number of records is worked out
    // from it instead of being fixed.
    const int fit = StatusMenuRules::rowsThatFit(screen->availableGeometry().height());
    ASSERT_GT(fit, 3);

    // One row fewer than fit: all in the menu itself.
    QStringList names{QStringLiteral("Ärger"), QStringLiteral("3D Viewer"), QStringLiteral("Nimbus"), QStringLiteral("Gossamer")};
    // Fills the list up to one below the limit. If 41 fit, this adds App004 to App039, 36 names,
    // which with the four above makes 40.
    for (int i = names.size(); i < fit - 1; ++i) names << QStringLiteral("App%1").arg(i, 3, 10, QLatin1Char('0'));
    add(names);
    delegate.updateStatusMenu();
    EXPECT_EQ(rows().size(), fit - 1);

    // As many as fit: the four submenus, each with its names in list order.
    add({QStringLiteral("Tamarack")});
    delegate.updateStatusMenu();
    EXPECT_EQ(rows(), StatusMenuRules::submenuTitles());
    // Collects each submenu's titles. If 41 fit, the groups hold 37, 1, 1 and 2 rows, and the sum
    // further down shows that no row was lost or listed twice. Ärger comes before Tamarack because
    // list order is kept within a group.
    QList<QStringList> groups;
    for (int i = 4; i < 8; ++i) {
        QMenu *submenu = menu()->actions().at(i)->menu();
        ASSERT_NE(submenu, nullptr);
        groups << titles(submenu);
    }
    EXPECT_EQ(groups.at(0).first(), QStringLiteral("3D Viewer 1.0 => 1.1"));
    EXPECT_EQ(groups.at(0).at(1), QStringLiteral("App004 1.0 => 1.1"));
    EXPECT_EQ(groups.at(1).first(), QStringLiteral("Gossamer 1.0 => 1.1"));
    EXPECT_EQ(groups.at(2), QStringList{QStringLiteral("Nimbus 1.0 => 1.1")});
    EXPECT_EQ(groups.at(3), (QStringList{QStringLiteral("Ärger 1.0 => 1.1"), QStringLiteral("Tamarack 1.0 => 1.1")}));
    int total = 0;
    for (const QStringList &group : groups) total += group.size();
    EXPECT_EQ(total, fit);

    // Rebuilt after the list shrank: the submenus go again.
    engine.removeObjectFromAllAppInfosAtIndex(engine.countOfAllAppInfos() - 1);
    delegate.updateStatusMenu();
    EXPECT_EQ(rows().size(), fit - 1);
}

TEST_F(StatusMenuTest, TheMenuBarIconCarriesTheCountAndTheTileItsBadge)
{
    // Dock and menu bar: both follow.
    delegate.visibilityManager()->setVisibilitySetting(3);
    // Menu-bar organisers hear of every change.
    int organiserNotices = 0;
    // The callback holds a reference to the local counter, so the observer has to be removed
    // before this test returns.
    const auto token = Platform::DistributedNotificationCenter::defaultCenter()->addObserver(
        QStringLiteral("Bartender.MenuBarItemStateUpdated"), QString(), [&](const Platform::DistributedNotification &) { ++organiserNotices; });

    add({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E"),
         QStringLiteral("F"), QStringLiteral("G")});
    delegate.updateAppIconBadging();
    VisibilityManager *manager = delegate.visibilityManager();
    const QImage counted = manager->menubarIcon();
    EXPECT_EQ(counted.size(), QSize(36, 22));
    // A one-digit number starts at column 25, so columns 22 to 24 must stay empty as the gap
    // between picture and number.
    EXPECT_EQ(inkInColumns(counted, 22, 25), 0);
    // The base picture may have ink of its own in these columns, so the icon is compared with it:
    // only the drawn number can make the difference.
    EXPECT_GT(inkInColumns(counted, 25, 36), inkInColumns(resourceImage(QStringLiteral("icon_menubar_withupdates_1")), 25, 36));
    EXPECT_EQ(manager->accessibilityValue(), QStringLiteral("7"));
    EXPECT_EQ(Platform::DockTile::shared()->badgeLabel(), QStringLiteral("7"));
    // The notice arrives through the event loop, not during the call, so the test has to wait for
    // it.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return organiserNotices == 1; }));

    // Badges off: the plain image, the count is still told, no tile badge.
    setDefaultInt(kBadgeMenuAndDockIconsKey, 0);
    delegate.updateAppIconBadging();
    EXPECT_EQ(manager->menubarIcon(), imageNamed(QStringLiteral("icon_menubar_nobadge")));
    EXPECT_EQ(manager->accessibilityValue(), QStringLiteral("7"));
    EXPECT_EQ(Platform::DockTile::shared()->badgeLabel(), QString());

    // While scanning, with nothing pending.
    setDefaultInt(kBadgeMenuAndDockIconsKey, 1);
    for (const auto &app : engine.allAppInfos()) app->setHasUpdate(0);
    engine.setIsCurrentlyScanning(true);
    delegate.updateAppIconBadging();
    // The icon is worked out during updateAppIconBadging(), so it keeps its scanning look after
    // the flag is cleared, until the next update.
    engine.setIsCurrentlyScanning(false);
    EXPECT_EQ(manager->menubarIcon(), imageNamed(QStringLiteral("icon_menubar_noupdates_wip")));
    // With nothing pending the spoken value is empty, not "0".
    EXPECT_EQ(manager->accessibilityValue(), QString());

    // Only in the menu bar: the tile is not touched.
    Platform::DockTile::shared()->setBadgeLabel(QStringLiteral("untouched"));
    manager->setVisibilitySetting(2);
    engine.allAppInfos().first()->setHasUpdate(1);
    delegate.updateAppIconBadging();
    EXPECT_EQ(Platform::DockTile::shared()->badgeLabel(), QStringLiteral("untouched"));
    EXPECT_EQ(manager->accessibilityValue(), QStringLiteral("1"));
    Platform::DistributedNotificationCenter::defaultCenter()->removeObserver(token);
}

TEST_F(StatusMenuTest, PicturesOfTheCountedIconAndTheMenu)
{
    delegate.visibilityManager()->setVisibilitySetting(2);
    setDefaultArray(kLastFullScansKey, {QDateTime(QDate(2026, 3, 4), QTime(10, 30), Qt::UTC)});
    QStringList names;
    for (int i = 0; i < 12; ++i)
        names << QStringList{QStringLiteral("Aurora"), QStringLiteral("Bramble"), QStringLiteral("Cobalt"),
                             QStringLiteral("Dovetail"), QStringLiteral("Ember"), QStringLiteral("Gossamer"),
                             QStringLiteral("Ironwood"), QStringLiteral("Kestrel"), QStringLiteral("Lantern"),
                             QStringLiteral("Orchard"), QStringLiteral("Solace"), QStringLiteral("Tundra")}
                     .at(i);
    // One count with a single digit and one with two, so both number positions appear in the
    // pictures.
    for (const int count : {7, 12}) {
        SCOPED_TRACE(count);
        for (const auto &app : engine.allAppInfos()) engine.removeObjectFromAllAppInfos(app);
        // The list was emptied just before; otherwise the second round would show 19 instead of
        // 12.
        add(names.mid(0, count));
        delegate.updateAppIconBadging();
        // The icon as a menu bar shows it, twice its size so that the number reads.
        QWidget bar;
        bar.setAutoFillBackground(true);
        QPalette palette = bar.palette();
        palette.setColor(QPalette::Window, QColor(236, 236, 236));
        bar.setPalette(palette);
        // The layout belongs to the bar, and addWidget() makes the label its child, so both go
        // when the bar leaves scope at the end of the round.
        auto *layout = new QHBoxLayout(&bar);
        auto *icon = new QLabel;
        const QImage image = delegate.visibilityManager()->menubarIcon();
        icon->setPixmap(QPixmap::fromImage(image.scaled(image.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        layout->addWidget(icon);
        layout->addStretch();
        bar.resize(160, 60);
        const QImage picture = TestSupport::saveScreenshot(&bar, QStringLiteral("menubar_icon_%1").arg(count));
        // A screenshot is measured in device pixels and a widget in logical ones, hence the
        // factor.
        EXPECT_EQ(picture.size(), bar.size() * picture.devicePixelRatio());
        EXPECT_FALSE(TestSupport::isBlank(picture));
    }

    delegate.updateStatusMenu();
    // popup() returns at once, where exec() would block until the menu was closed, so the open
    // menu can be photographed.
    menu()->popup(QPoint(40, 40));
    const QImage picture = TestSupport::saveScreenshot(menu(), QStringLiteral("status_menu"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
    // A rough lower bound of ten pixels an item. With all 12 rows in the menu itself there are 20
    // items, so at least 200 pixels.
    EXPECT_GE(picture.height(), menu()->actions().size() * 10);
    EXPECT_EQ(picture.size(), menu()->size() * picture.devicePixelRatio());
    menu()->hide();
}
