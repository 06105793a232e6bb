// The main window's menu commands as the desktop program installs them: the
// application delegate builds the window, its menu bar and the per-application
// menu, and the tests choose their items. The branch choice, updating
// everything before shutting down, Finder comments, launching, the homepage,
// the updater a Finder comment names, the Discover view, the scan menu's rescan
// and a record's problem report asked for from outside the window.
#include "Inventory/FinderTags.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Paths.h"
#include "Platform/SystemFacts.h"
#include "Platform/Workspace.h"
#include "Shell/AppDelegate.h"
#include "Shell/MainWindowFrame.h"
#include "Shell/RegisteredSettings.h"
#include "UIHelpers/Blocks/TableCells.h"
#include "UIHelpers/InfoPanels/AppInfoSheetController.h"
#include "UIHelpers/MainWindow/AppContextMenu.h"
#include "UIHelpers/MainWindow/AppTableColumns.h"
#include "UIHelpers/MainWindow/CustomFilterPanel.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "UIHelpers/WebViews/DiscoverWebView.h"
#include "tests/Engine/UpdateTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/FixtureMachine.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/PrivateSessionBus.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace marlo;
using namespace AppContextMenu;

namespace {

// The same identifier that installed() derives for the name "Alpha", so an entry keyed with it
// belongs to that record.
const QString kBranchApp = QStringLiteral("com.example.alpha");

// Searches depth first and returns the first exact match. An item's own text is compared before
// its submenu is entered, so a submenu's title can match too. The text has to be spelled as the
// menu has it, including the single "…" character. Null when nothing matches.
QAction *findAction(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text) return action;
        if (action->menu())
            if (QAction *inner = findAction(action->menu(), text)) return inner;
    }
    return nullptr;
}

// Looks at the menu's own items only, not into submenus, and returns null when none carries the
// tag.
QAction *taggedAction(QMenu *menu, int tag)
{
    // An item without data holds an invalid QVariant, whose toInt() is 0. Without the isValid()
    // check, such an item would match a tag of 0.
    for (QAction *action : menu->actions())
        if (action->data().isValid() && action->data().toInt() == tag) return action;
    return nullptr;
}

// Each test calls openWindow() with its records, then works through select(), rightClick() or
// choose() and reads the results from the engine's log, the settings, the launches file or the
// queued alerts. The engine and the alerts come from the base fixture; the window belongs to a
// real AppDelegate, so the commands run through the menus it installs.
class MenuCommands : public UpdateTests::UpdateQueueTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once, so nothing below exists in a run without a
        // QApplication. TearDown is called even then and has to cope with that.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        // The home folder counts as a supported one, so problem reports may be sent.
        Platform::SystemFacts::setUsersFolder(QFileInfo(TestSupport::homeDir()).absolutePath() + QLatin1Char('/'));
        UpdateQueueTest::SetUp();
        RegisteredSettings::registerDefaults();
        // Stored values are dropped before the test as well as after it, so that a choice or sort
        // order left by an interrupted run cannot change what this test sees.
        for (const QString &key : settingKeys()) removeDefault(key);
        machine = std::make_unique<TestSupport::FixtureMachine>();
        machine->setOnline(true);
        // Only the path is fixed here. The script applications write to the file as they start.
        launches = TestSupport::makeTempDir(QStringLiteral("launches")) + QStringLiteral("/launches.txt");
    }
    void TearDown() override
    {
        // googletest runs TearDown after a skipped SetUp too. Without an engine there is no
        // window, machine or launched application to end.
        if (!engine) return;
        // Every script application started here ends with the test.
        for (const QString &pid : BundleFixtures::launchesIn(launches)) ::kill(pid.toInt(), SIGKILL);
        // The delegate was handed a plain pointer to the engine in openWindow(), so it goes before
        // the base fixture's TearDown.
        delegate.reset();
        machine.reset();
        for (const QString &key : settingKeys()) removeDefault(key);
        UpdateQueueTest::TearDown();
    }
    // The settings cleared around each test. The last key is the branch choice for Alpha's path; a
    // test choosing a branch for another application has to add that application's key.
    // HiddenOptionWebsiteURL and AdvancedFilterHiddenTags are not listed, since the tests using
    // them remove them themselves.
    static QStringList settingKeys()
    {
        return {QStringLiteral("SavedWindowHeight"),  QStringLiteral("SavedWindowWidth"),
                QStringLiteral("marlolib_usages"),    QStringLiteral("SavedTableSortingKey"),
                QStringLiteral("SelectFilter"),       QStringLiteral("NSWindow Frame MainWindow"),
                QStringLiteral("NSTableView Columns TableViewColumnsInfo"),
                QStringLiteral("Usages3"),            QStringLiteral("DisplayNewestReleaseDate"),
                QStringLiteral("DisplayTrackingOptions"),            QStringLiteral("USB_") + Platform::macPath(QStringLiteral("/Applications/Alpha.app"))};
    }

    // The engine with the records, and the window the delegate builds over it,
    // the rows sorted by name.
    MainWindow &openWindow(const QJsonObject &entries, const Velkora::AppInfoList &records)
    {
        Velkora &v = engineWith(entries, records);
        // Stored before the delegate builds the window, so that the table opens in name order.
        setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
        delegate = std::make_unique<AppDelegate>();
        // The engine has to be set before openMainWindow(), because the window shows that engine's
        // records.
        delegate->setVk(&v);
        // The empty string asks for the plain window. The same call given an AppSheetRequest opens
        // a record's problem report, as a later test does.
        delegate->openMainWindow(QString());
        MainWindow *w = delegate->mainWindowController;
        EXPECT_NE(w, nullptr);
        return *w;
    }
    // An application bundle in the Applications folder and its record; a script
    // application noting its starts when `script`.
    Velkora::AppInfoPtr installed(const QString &name, quint8 hasUpdate = 0, bool script = false)
    {
        const QString path = apps + QLatin1Char('/') + name + QStringLiteral(".app");
        // "Alpha" becomes com.example.alpha. Tests key their entries with identifiers of this
        // form, so changing the rule here detaches those entries from the records.
        const QString bid = QStringLiteral("com.example.") + name.toLower();
        // Both kinds put a bundle on disk. Only a script application can be started and counted,
        // since it notes each start in the launches file.
        EXPECT_TRUE(script ? BundleFixtures::makeScriptApp(path, bid, launches) : BundleFixtures::makeApp(path, bid));
        auto app = EngineTests::record(path, bid, hasUpdate);
        // rowOf() and select() find a row by this name, so a record without it cannot be selected
        // by the tests.
        app->setFilesystemName(name);
        // As the scan read the bundle.
        app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("1.0"), QStringLiteral("1.0"), QStringLiteral("1.0")));
        return app;
    }
    // Replaces the selection with the named rows. The flags add one whole row at a time, which is
    // why the old selection is cleared first. A missing name fails the test but ends only this
    // helper, not the calling test.
    void select(MainWindow &w, const QStringList &names)
    {
        w.tableView->clearSelection();
        for (const QString &name : names) {
            const int row = rowOf(w, name);
            ASSERT_GE(row, 0) << name.toStdString();
            w.tableView->selectionModel()->select(w.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // The position in the filtered list serves as the model's row, so it holds only until the next
    // sort, filter or rescan. -1 means the application is not listed or is filtered out.
    int rowOf(MainWindow &w, const QString &name)
    {
        const auto &rows = w.filteredAppInfos();
        for (int row = 0; row < rows.size(); ++row)
            if (rows.at(row)->filesystemName() == name) return row;
        return -1;
    }
    // The per-application menu a right click on the row shows.
    QMenu *rightClick(MainWindow &w, const QString &name)
    {
        // visualRect() answers in viewport coordinates, and the centre of the name cell stands in
        // for the mouse position. The row has to exist: for -1 the index is invalid and the
        // rectangle is empty.
        const QRect cell = w.tableView->visualRect(w.model()->index(rowOf(w, name), AppTableColumns::NameColumn));
        return w.menuForEvent(cell.center());
    }
    // An item of the window's menu bar.
    void choose(const QString &menuTitle, const QString &item)
    {
        // Goes through the delegate's window rather than the MainWindow controller, because the
        // menu bar sits on the frame.
        auto *frame = qobject_cast<MainWindowFrame *>(delegate->mainWindow.data());
        ASSERT_NE(frame, nullptr);
        for (QAction *top : frame->menuBar()->actions()) {
            if (top->text() != menuTitle || !top->menu()) continue;
            QAction *action = findAction(top->menu(), item);
            ASSERT_NE(action, nullptr) << item.toStdString();
            // trigger() runs the connected slots directly, so an answer to a dialog the command
            // shows has to be enqueued before choose() is called.
            action->trigger();
            return;
        }
        FAIL() << "no menu " << menuTitle.toStdString();
    }
    // The count covers the engine's whole log, not the time since the last call: a test's first
    // rescan waits for 1, its second for 2, its third for 3.
    bool rescanStarted(int count)
    {
        return TestSupport::runEventLoopUntil(
            [&] { return engine->eventLog().filter(QStringLiteral("_RESCANSTARTappRescanThisApp")).size() >= count; }, 20000);
    }
    // True at once when no scan is under way, so it means something only after rescanStarted() has
    // seen the rescan begin.
    bool rescansDone()
    {
        return TestSupport::runEventLoopUntil([&] { return !engine->isCurrentlyScanning(); }, 20000);
    }

    // The fixture machine the engine works against, set online in SetUp and released after the
    // delegate.
    std::unique_ptr<TestSupport::FixtureMachine> machine;
    // Null until openWindow() is called.
    std::unique_ptr<AppDelegate> delegate;
    // Path of the file the script applications write to. launchesIn() returns one process
    // identifier per start, so its size counts the starts and its entries let TearDown kill what
    // still runs.
    QString launches;
};

} // namespace

TEST_F(MenuCommands, TheBranchMenuOffersTheConfiguredBranchesAndAChoiceRescansTheApplication)
{
    // In "ab" the part before the semicolon is the menu title and the part after it the identifier
    // to store: "Beta;com.example.alpha.beta" shows Beta and stores com.example.alpha.beta. An
    // entry without a semicolon, such as com.example.alpha.lts, serves as both. "mn" names the
    // main branch.
    const QJsonObject entries{
        {kBranchApp, QJsonObject{{QStringLiteral("ab"), QJsonArray{QStringLiteral("Beta;com.example.alpha.beta"),
                                                                   QStringLiteral("com.example.alpha.lts")}},
                                 {QStringLiteral("mn"), QStringLiteral("Stable")}}}};
    MainWindow &w = openWindow(entries, {installed(QStringLiteral("Alpha")), installed(QStringLiteral("Bravo"))});
    const QString alphaPath = apps + QStringLiteral("/Alpha.app");
    // The key holds the full path, not the bundle identifier, so the choice belongs to this one
    // copy of the application.
    const QString setting = QStringLiteral("USB_") + alphaPath;

    // Writes a menu as a list with "*" before checked items, so one comparison covers titles,
    // order and check marks.
    const auto itemsOf = [](QMenu *menu) {
        QStringList items;
        for (QAction *item : menu->actions()) items << (item->isChecked() ? QStringLiteral("*") : QString()) + item->text();
        return items;
    };
    // An absent parent item, a hidden one and one without a submenu all give an empty list, so the
    // checks for "no branches" accept each of these.
    const auto branchItems = [&](QMenu *menu) {
        QAction *parent = taggedAction(menu, TagBranchSelector);
        if (!parent || !parent->isVisible() || !parent->menu()) return QStringList();
        return itemsOf(parent->menu());
    };
    // Looks the row up on every call, because a rescan may have replaced the rows an earlier index
    // pointed to.
    const auto newestCell = [&](const QString &name) {
        return w.model()->index(rowOf(w, name), AppTableColumns::NewestColumn);
    };

    // One application with branches: the main branch first, checked while none is chosen.
    QMenu *menu = rightClick(w, QStringLiteral("Alpha"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(branchItems(menu), (QStringList{"*Stable", "Beta", "com.example.alpha.lts"}));
    // None for an application without branches, nor for several rows.
    EXPECT_TRUE(branchItems(rightClick(w, QStringLiteral("Bravo"))).isEmpty());
    select(w, {QStringLiteral("Alpha"), QStringLiteral("Bravo")});
    // The menu obtained for Alpha is refreshed for the two selected rows, which has to take the
    // branch choice away again.
    w.updateContextMenuItems(menu);
    EXPECT_TRUE(branchItems(menu).isEmpty());

    // Choosing "Beta" stores it for the application's path and rescans it alone.
    select(w, {QStringLiteral("Alpha")});
    QAction *beta = findAction(rightClick(w, QStringLiteral("Alpha")), QStringLiteral("Beta"));
    ASSERT_NE(beta, nullptr);
    beta->trigger();
    EXPECT_EQ(defaultString(setting), QStringLiteral("com.example.alpha.beta"));
    ASSERT_TRUE(rescanStarted(1));
    EXPECT_TRUE(engine->eventLog().filter(QStringLiteral("_RESCANSTARTappRescanThisApp_Alpha_")).size() == 1)
        << engine->getEventLog().toStdString();
    ASSERT_TRUE(rescansDone());
    EXPECT_EQ(branchItems(rightClick(w, QStringLiteral("Alpha"))), (QStringList{"Stable", "*Beta", "com.example.alpha.lts"}));

    // The main branch removes the choice and rescans again.
    QAction *stable = findAction(rightClick(w, QStringLiteral("Alpha")), QStringLiteral("Stable"));
    ASSERT_NE(stable, nullptr);
    stable->trigger();
    // An invalid value shows that the setting was removed. An empty string stored in its place
    // would fail here.
    EXPECT_FALSE(defaultObject(setting).isValid());
    ASSERT_TRUE(rescanStarted(2));
    ASSERT_TRUE(rescansDone());
    EXPECT_EQ(branchItems(rightClick(w, QStringLiteral("Alpha"))), (QStringList{"*Stable", "Beta", "com.example.alpha.lts"}));

    // The newest-version cell of an application with branches has the same
    // choice in a pull-down at its right end.
    EXPECT_FALSE(newestCell(QStringLiteral("Bravo")).data(BranchSelectorRole).toBool());
    ASSERT_TRUE(newestCell(QStringLiteral("Alpha")).data(BranchSelectorRole).toBool());
    const QRect cell = w.tableView->visualRect(newestCell(QStringLiteral("Alpha")));
    // The click goes to the viewport, whose coordinates visualRect() uses, and to the centre of
    // the pull-down's own area rather than the middle of the cell.
    QTest::mouseClick(w.tableView->viewport(), Qt::LeftButton, {}, CellViewDelegate::branchSelectorArea(cell).center());
    // The popup is found by its object name below the table, so that name and parent have to stay
    // as they are.
    auto *popup = w.tableView->findChild<QMenu *>(QStringLiteral("branchSelectorPopup"));
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([popup] { return popup->isVisible(); }));
    EXPECT_EQ(itemsOf(popup), (QStringList{"*Stable", "Beta", "com.example.alpha.lts"}));
    // Triggering an item from code does not close a menu as a click would, hence the hide() on the
    // next line.
    findAction(popup, QStringLiteral("com.example.alpha.lts"))->trigger();
    popup->hide();
    EXPECT_EQ(defaultString(setting), QStringLiteral("com.example.alpha.lts"));
    ASSERT_TRUE(rescanStarted(3));
    ASSERT_TRUE(rescansDone());

    // The column shows release dates instead: no pull-down.
    setDefaultInt(QStringLiteral("DisplayNewestReleaseDate"), 1);
    setDefaultInt(QStringLiteral("DisplayTrackingOptions"), 0);
    // The window is told of the changed settings before the cell is asked again, so the role
    // reflects the new column content.
    w.displayColumnOptionsChanged(true);
    EXPECT_FALSE(newestCell(QStringLiteral("Alpha")).data(BranchSelectorRole).toBool());
}

TEST_F(MenuCommands, UpdatingEverythingBeforeShuttingDownQuitsTheOtherApplicationsAndPowersOffAfterTheBatch)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    TestSupport::FakeLogind logind;
    ASSERT_TRUE(logind.isRunning());
    const auto outdated = brokenApp(QStringLiteral("Outdated"), QStringLiteral("com.example.outdated"));
    openWindow({}, {outdated});
    EngineTests::NotificationRecorder notifications(engine.get());

    // Two running applications: another one, and one that counts as the program itself.
    Platform::Workspace *workspace = Platform::Workspace::sharedWorkspace();
    const QString other = apps + QStringLiteral("/Other.app"), own = apps + QStringLiteral("/Own.app");
    ASSERT_TRUE(BundleFixtures::makeScriptApp(other, QStringLiteral("com.example.other"), launches));
    // The bundle identifier alone makes this copy count as the program. Its path and the script it
    // runs are like those of the other application.
    ASSERT_TRUE(BundleFixtures::makeScriptApp(own, QStringLiteral("com.ombrisk.Velkora"), launches));
    const auto otherRunning = workspace->launchApplicationReturningRunning(other);
    const auto ownRunning = workspace->launchApplicationReturningRunning(own);
    ASSERT_TRUE(otherRunning && ownRunning);
    // Waits until both scripts have noted their start. From then on a termination is a real one,
    // and TearDown knows both processes.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return BundleFixtures::launchesIn(launches).size() == 2; }));

    // Cancelled: nothing quits, nothing is updated.
    alerts->enqueue(1001);
    choose(QStringLiteral("App"), QStringLiteral("Update All and Shut Down…"));
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Are you sure you want to proceed?"));
    // Gives a quit request or a batch started by mistake the time to show up, since both would
    // arrive through the event loop.
    TestSupport::runEventLoopFor(50);
    EXPECT_FALSE(otherRunning->isTerminated());
    EXPECT_EQ(notifications.count(VelkoraUpdateDidBeginNotification), 0);

    // Continued: the other application is asked to quit, the program's own
    // bundle is not, and the computer is shut down once the batch is over.
    alerts->enqueue(1000);
    choose(QStringLiteral("App"), QStringLiteral("Update All and Shut Down…"));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return otherRunning->isTerminated(); }));
    // Checked only after the other application has ended, when the quit requests have already gone
    // out.
    EXPECT_FALSE(ownRunning->isTerminated());
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return logind.powerOffs().size() == 1; }));
}

TEST_F(MenuCommands, FinderCommentsAreSetForEverySelectedApplication)
{
    MainWindow &w = openWindow({}, {installed(QStringLiteral("Alpha")), installed(QStringLiteral("Bravo")),
                                    installed(QStringLiteral("Charlie"))});
    select(w, {QStringLiteral("Alpha"), QStringLiteral("Charlie")});
    // Reads the comment back from the bundle on disk, so the checks do not depend on what the
    // records hold in memory.
    const auto commentOf = [&](const QString &name) {
        return finderComments(QUrl::fromLocalFile(apps + QLatin1Char('/') + name + QStringLiteral(".app")));
    };

    alerts->enqueue(Platform::AlertResponse{1001, false, QStringLiteral("Not this")});
    choose(QStringLiteral("App"), QStringLiteral("Set Finder Comments…"));
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().title,
              QStringLiteral("Please enter the Finder Comments to be set for all selected Apps:"));

    // Two lines on purpose: the whole text has to be stored as it is, while the homepage command
    // below may use only the first line.
    const QString text = QStringLiteral("https://vendor.example/download\nask the vendor first");
    alerts->enqueue(Platform::AlertResponse{1000, false, text});
    choose(QStringLiteral("App"), QStringLiteral("Set Finder Comments…"));
    // Polls for both applications, as the comments need not be written by the time the command
    // returns.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return commentOf(QStringLiteral("Alpha")) == text && commentOf(QStringLiteral("Charlie")) == text; }));
    EXPECT_TRUE(commentOf(QStringLiteral("Bravo")).isEmpty());

    // The comment's first line is the download page the homepage command opens.
    TestSupport::OpenedURLs opened;
    select(w, {QStringLiteral("Alpha")});
    choose(QStringLiteral("App"), QStringLiteral("Update by Opening the Homepage"));
    // Exactly one address: the second line of the comment neither becomes part of it nor opens
    // anything.
    EXPECT_EQ(opened.urls(), QStringList{"https://vendor.example/download"});
}

TEST_F(MenuCommands, LaunchingAndTheHomepageGoThroughTheWorkspace)
{
    // Only Kilo has an entry with a homepage under "dp". Juliet has none, which sets up the mixed
    // selection tested further down.
    const QJsonObject entries{{QStringLiteral("com.example.kilo"),
                               QJsonObject{{QStringLiteral("dp"), QStringLiteral("https://kilo.example/")}}}};
    // Names no other test gives an application: while they run, every test of this
    // user sees them among the running applications.
    MainWindow &w = openWindow(entries, {installed(QStringLiteral("Juliet"), 0, true), installed(QStringLiteral("Kilo"), 0, true)});
    TestSupport::OpenedURLs opened;

    // Both selected applications start, each once.
    select(w, {QStringLiteral("Juliet"), QStringLiteral("Kilo")});
    QMenu *menu = rightClick(w, QStringLiteral("Juliet"));
    ASSERT_NE(menu, nullptr);
    // The menu is never popped up here, so the signal is sent by hand to bring its items up to
    // date with the two selected rows.
    menu->aboutToShow();
    taggedAction(menu, TagLaunch)->trigger();
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return BundleFixtures::launchesIn(launches).size() == 2; }));
    // The wait above ends as soon as two starts are noted. This pause lets a surplus third one
    // appear before the count is checked again.
    TestSupport::runEventLoopFor(50);
    EXPECT_EQ(BundleFixtures::launchesIn(launches).size(), 2);

    // The homepage of the one that has one opens in the browser; the other has none.
    menu->aboutToShow();
    // One selected application with a homepage is enough to enable the item.
    EXPECT_TRUE(taggedAction(menu, TagOpenHomepage)->isEnabled());
    taggedAction(menu, TagOpenHomepage)->trigger();
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !opened.urls().isEmpty(); }));
    // The first address ends the wait above. Letting background work and the event loop run on
    // makes sure that a second address would be recorded before the comparison.
    Platform::waitForBackgroundIdle();
    TestSupport::runEventLoopFor(50);
    EXPECT_EQ(opened.urls(), QStringList{"https://kilo.example/"});
}

TEST_F(MenuCommands, TheUpdaterAFinderCommentNamesIsLaunchedAndTheRowWaitsForIt)
{
    const auto alpha = installed(QStringLiteral("Alpha"), 1);
    const auto bravo = installed(QStringLiteral("Bravo"), 1);
    alpha->setSupportedForUpdating(true);
    MainWindow &w = openWindow({}, {alpha, bravo});
    // macPath() places the setup application inside the fixture tree, while the Finder comment
    // below names it by its Mac path.
    const QString setup = Platform::macPath(QStringLiteral("/Volumes/Alpha/Alpha Setup.app"));
    ASSERT_TRUE(BundleFixtures::makeScriptApp(setup, QStringLiteral("com.example.alphasetup"), launches));
    // Full encoding turns the space in "Alpha Setup.app" into %20, so the address ends at the
    // first real space and " then restart" is left as ordinary text after it.
    setFinderComments(alpha->URL(), QUrl::fromLocalFile(Platform::unmappedMacPath(setup)).toString(QUrl::FullyEncoded) + QStringLiteral(" then restart"));

    select(w, {QStringLiteral("Alpha")});
    choose(QStringLiteral("App"), QStringLiteral("Update by Launching the Updater"));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return BundleFixtures::launchesIn(launches).size() == 1; }));
    EXPECT_TRUE(alpha->appIsWaitingForInstaller());
    // The path watched is Alpha's own, not that of the setup application: it is the bundle the
    // installer is expected to replace.
    EXPECT_TRUE(engine->watchedPaths().contains(alpha->path())) << engine->watchedPaths().join(QLatin1Char(',')).toStdString();
    const QModelIndex button = w.model()->index(rowOf(w, QStringLiteral("Alpha")), AppTableColumns::UpdateColumn);
    EXPECT_EQ(button.data(AppTableModel::UpdateButtonTitleRole).toString(), QStringLiteral("Waiting…"));

    // Without such a comment and without a vendor's updater nothing starts.
    select(w, {QStringLiteral("Bravo")});
    choose(QStringLiteral("App"), QStringLiteral("Update by Launching the Updater"));
    TestSupport::runEventLoopFor(100);
    EXPECT_EQ(BundleFixtures::launchesIn(launches).size(), 1);
    // Bravo also has an update, so the missing updater is what keeps it from waiting, not the lack
    // of anything to install.
    EXPECT_FALSE(bravo->appIsWaitingForInstaller());
    EXPECT_FALSE(engine->watchedPaths().contains(bravo->path()));
}

TEST_F(MenuCommands, TheDiscoverCommandsShowTheDiscoverView)
{
    // The Discover addresses are built on this base, as the comparison for the most popular
    // applications shows.
    setDefaultString(QStringLiteral("HiddenOptionWebsiteURL"), QStringLiteral("https://website.example/"));
    openWindow({}, {installed(QStringLiteral("Alpha"))});
    // Returns the view the frame shows at the moment of the call, or null without a frame, so it
    // can be compared before and after each command.
    const auto shown = [&] {
        auto *frame = qobject_cast<MainWindowFrame *>(delegate->mainWindow.data());
        return frame ? frame->contentView() : nullptr;
    };

    // The search asks for a name first; cancelled, the Apps view stays.
    alerts->enqueue(Platform::AlertResponse{1001, false, QStringLiteral("Photo Editor")});
    choose(QStringLiteral("Help"), QStringLiteral("Search for App…"));
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Search for App named:"));
    EXPECT_EQ(shown(), delegate->appsView.data());

    alerts->enqueue(Platform::AlertResponse{1000, false, QStringLiteral("Photo Editor")});
    choose(QStringLiteral("Help"), QStringLiteral("Search for App…"));
    DiscoverWebView *discover = DiscoverWebView::from(delegate->discoverView.get());
    ASSERT_NE(discover, nullptr);
    EXPECT_EQ(shown(), static_cast<QWidget *>(discover));
    // Compared with the program's own address builder, so the test checks that the typed name is
    // passed on, not how the address is spelled.
    EXPECT_EQ(discover->requestedURL(), AppDelegate::discoverSearchURL(QStringLiteral("Photo Editor")));

    // The list of the most popular applications; then the view as it is.
    choose(QStringLiteral("Help"), QStringLiteral("Most Popular Apps"));
    EXPECT_EQ(discover->requestedURL().toString(), QStringLiteral("https://website.example/app_updates/top-250-mac-apps.html"));
    // Remembered so that "Discover Apps" can be shown to bring the view forward without loading
    // the page again.
    const int loads = discover->loadCount();
    choose(QStringLiteral("Help"), QStringLiteral("Discover Apps"));
    EXPECT_EQ(shown(), static_cast<QWidget *>(discover));
    EXPECT_EQ(discover->loadCount(), loads);
    removeDefault(QStringLiteral("HiddenOptionWebsiteURL"));
}

TEST_F(MenuCommands, TheScanMenusRescanDropsAVanishedApplication)
{
    // Built with record() instead of installed(), so no bundle is put on disk: this is the
    // vanished application.
    const auto gone = EngineTests::record(apps + QStringLiteral("/Gone.app"), QStringLiteral("com.example.gone"));
    gone->setFilesystemName(QStringLiteral("Gone"));
    MainWindow &w = openWindow({}, {installed(QStringLiteral("Alpha")), gone});
    select(w, {QStringLiteral("Gone")});
    w.scanMenuClicked(4);
    EXPECT_EQ(engine->indexOfObjectInAllAppInfos(gone), -1);
    // The record is dropped without a rescan being started, so the log has to stay free of any
    // start entry.
    EXPECT_TRUE(engine->eventLog().filter(QStringLiteral("_RESCANSTART")).isEmpty());
}

TEST_F(MenuCommands, ARecordSentToTheWindowOpensItsProblemReport)
{
    const auto alpha = installed(QStringLiteral("Alpha"), 1);
    MainWindow &w = openWindow({}, {alpha});
    // Attached before the request is sent, so that a sheet opened during the call is counted too.
    QSignalSpy reports(w.infoSheets(), &AppInfoSheetController::feedbackSheetOpened);
    // The window is already open. This second call hands the record to it.
    delegate->openMainWindow(QVariant::fromValue(AppSheetRequest{alpha, false}));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return reports.size() == 1; }));
    // Compares shared pointers: the sheet has to carry this very record, not an equal one.
    EXPECT_EQ(reports.first().first().value<std::shared_ptr<AppInfo>>(), alpha);
    w.infoSheets()->closeSheets();
}

// Needs no window or engine, since the choice is made by a static function over a list. It
// therefore stands outside the fixture and runs without a GUI.
TEST(MenuCommandsShutdown, OnlyTheComputersOwnOtherApplicationsAreAskedToQuit)
{
    using Running = Platform::Workspace::RunningApplication;
    // Fills in only the bundle path and identifier, which are enough for the choice tested here.
    const auto running = [](const QString &path, const QString &bid) {
        Running app;
        app.bundlePath = path;
        app.bundleIdentifier = bid;
        return app;
    };
    const QString home = Platform::homeDirectory();
    // Editor and Notes, one in the shared and one in the user's Applications folder, are to be
    // asked to quit. The program itself, the Finder, a system application and one outside the
    // fixture tree are not.
    const QList<Running> all{
        running(Platform::macPath(QStringLiteral("/Applications/Editor.app")), QStringLiteral("com.example.editor")),
        running(home + QStringLiteral("/Applications/Notes.app"), QStringLiteral("com.example.notes")),
        running(Platform::macPath(QStringLiteral("/Applications/Velkora.app")), QStringLiteral("com.ombrisk.Velkora")),
        running(Platform::macPath(QStringLiteral("/System/Library/CoreServices/Finder.app")), QStringLiteral("com.apple.finder")),
        running(Platform::macPath(QStringLiteral("/System/Applications/Mail.app")), QStringLiteral("com.apple.mail")),
        // Outside the fixture tree this process works against: not its computer's.
        running(QStringLiteral("/opt/elsewhere/Other.app"), QStringLiteral("com.example.other")),
    };
    QStringList quit;
    for (const Running &app : MainWindow::applicationsToQuitBeforeShutdown(all)) quit << app.bundleIdentifier;
    // The comparison includes the order, which follows that of the list passed in.
    EXPECT_EQ(quit, (QStringList{"com.example.editor", "com.example.notes"}));
}

TEST_F(MenuCommands, TheCustomFiltersTagFieldsCompleteTheTagBeingTyped)
{
    const auto alpha = installed(QStringLiteral("Alpha")), bravo = installed(QStringLiteral("Bravo")),
               charlie = installed(QStringLiteral("Charlie"));
    // Alpha and Bravo share the tag "Work", which makes it possible to see that a tag found on two
    // applications is offered once.
    setTags(alpha->URL(), {{QStringLiteral("Work"), TagColor(2)}, {QStringLiteral("Games"), TagColor()}});
    setTags(bravo->URL(), {{QStringLiteral("Work"), TagColor(2)}});
    setTags(charlie->URL(), {{QStringLiteral("Writing"), TagColor()}});
    MainWindow &w = openWindow({}, {alpha, bravo, charlie});
    removeDefault(QStringLiteral("AdvancedFilterHiddenTags"));

    // Any case, each tag once, spelled as the tag is.
    struct Case {
        const char *typed;
        QStringList offered;
    };
    // "wo" gives Work, "W" gives Work and Writing, and "GAM" gives Games in its own spelling. "x"
    // matches no tag and gives an empty list.
    for (const Case &c : {Case{"wo", {"Work"}}, Case{"W", {"Work", "Writing"}}, Case{"GAM", {"Games"}}, Case{"x", {}}}) {
        QStringList offered = w.tagCompletions(QString::fromLatin1(c.typed));
        // Sorted because the test does not rely on the order of the completions.
        offered.sort();
        EXPECT_EQ(offered, c.offered) << c.typed;
    }

    // Typed into the sheet's field after a first tag: the choice replaces what was typed.
    w.menuFilterCustom();
    QLineEdit *field = w.customFilterPanel->hiddenTagsField();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([field] { return field->isVisible(); }));
    // Only the part after the comma is to be completed. "wo" leaves Work as the single choice,
    // although "Games" already stands in the field.
    QTest::keyClicks(field, QStringLiteral("Games, wo"));
    auto *completer = field->findChild<QCompleter *>(QStringLiteral("tagCompleter"));
    ASSERT_NE(completer, nullptr);
    // The keys below are sent to the popup itself, so it has to be showing first.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([completer] { return completer->popup()->isVisible(); }));
    EXPECT_EQ(completer->completionCount(), 1);
    // Down moves to the first completion and Return accepts it, which replaces "wo" and leaves
    // "Games, " untouched.
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("Games, Work"));
    // The setting holds the tags as separate entries, without the comma and space of the field's
    // text.
    EXPECT_EQ(defaultArray(QStringLiteral("AdvancedFilterHiddenTags")), (QVariantList{"Games", "Work"}));
    w.customFilterPanel->hide();
    removeDefault(QStringLiteral("AdvancedFilterHiddenTags"));
}
