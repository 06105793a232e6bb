// The per-application actions from the window: the menu a right click shows,
// the fingerprint and scan guards of a chosen command, the ignores, the folder
// and ignore lists with their refusals, the event log, printing, and end to end
// on scanned fixture bundles: a 7-day ignore of an update, the Trash, and the
// ignored count on every route that ignores an application or takes one back.
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"
#include "Platform/Paths.h"
#include "Platform/Trash.h"
#include "Shell/IgnoredAppsWindow.h"
#include "UIHelpers/MainWindow/AppContextMenu.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "UIHelpers/Popover/Popover.h"
#include "tests/Engine/UpdateRoadSupport.h"
#include "tests/UIHelpers/AppRecords.h"
#include "tests/UIHelpers/MainWindow/MainWindowTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/WindowTesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace marlo;
using namespace MainWindowTests;
using namespace AppContextMenu;

namespace {

QStringList listKeys()
{
    return {QStringLiteral("IgnoreApps"),          QStringLiteral("IgnoreAppsExpiryEntries"), QStringLiteral("IgnoreAppsUI"),
            QStringLiteral("IgnoreUpdates"),       QStringLiteral("IgnoreExpiryEntries"),     QStringLiteral("IgnoreFolders"),
            QStringLiteral("FoldersToScan"),       QStringLiteral("DoubleClickAppAction"),    QStringLiteral("ScannedSoftware"),
            QStringLiteral("PrefsCountIgnoreThisUpdate0"), QStringLiteral("PrefsCountIgnoreThisUpdate4")};
}

QString titleOf(QMenu *menu, int tag)
{
    for (QAction *action : menu->actions())
        if (action->data().isValid() && action->data().toInt() == tag) return action->text();
    return QString();
}

// The window over records that need no bundle on disk, with the menu the
// delegate would give it.
class AppActions : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (IsSkipped()) return;
        for (const QString &key : listKeys()) removeDefault(key);
    }
    void TearDown() override
    {
        if (!IsSkipped())
            for (const QString &key : listKeys()) removeDefault(key);
        MainWindowTest::TearDown();
    }
    MainWindow &openWithMenu()
    {
        harness = std::make_unique<WindowHarness>(engine.get());
        MainWindow *w = harness->controller;
        w->contextMenu = new QMenu(harness->window.get());
        w->contextMenuButton->setMenu(w->contextMenu);
        return harness->open();
    }
    void select(MainWindow &w, const QList<int> &rows)
    {
        w.tableView->clearSelection();
        for (int row : rows)
            w.tableView->selectionModel()->select(w.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QPoint rowPoint(MainWindow &w, int row)
    {
        return w.tableView->visualRect(w.model()->index(row, AppTableColumns::NameColumn)).center();
    }
    void addFive()
    {
        for (const char *name : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}) add(AppRecords::named(QString::fromLatin1(name), 1));
        setDefaultString(QStringLiteral("SavedTableSortingKey"), QStringLiteral("displayName"));
    }
};

} // namespace

TEST_F(AppActions, ARightClickSelectsTheRowUnlessItIsPartOfTheSelection)
{
    addFive();
    MainWindow &w = openWithMenu();
    ASSERT_EQ(harness->rows(), (QStringList{"Alpha", "Bravo", "Charlie", "Delta", "Echo"}));

    // An unselected row while three others are selected: it alone.
    select(w, {0, 1, 2});
    QMenu *menu = w.menuForEvent(rowPoint(w, 4));
    ASSERT_EQ(menu, w.contextMenu.data());
    EXPECT_EQ(namesOf(w.allSelectedAppInfo()), QStringList{"Echo"});
    EXPECT_EQ(titleOf(menu, TagIgnoreApp), QStringLiteral("Ignore this App"));

    // One of three selected rows: the three stay.
    select(w, {0, 1, 2});
    menu = w.menuForEvent(rowPoint(w, 1));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(namesOf(w.allSelectedAppInfo()), (QStringList{"Alpha", "Bravo", "Charlie"}));
    EXPECT_EQ(titleOf(menu, TagIgnoreApp), QStringLiteral("Ignore these Apps"));
    EXPECT_EQ(titleOf(menu, TagLaunch), QStringLiteral("Launch these Apps"));

    // Below the last row, and during a scan: no menu.
    const QRect last = w.tableView->visualRect(w.model()->index(4, 0));
    if (last.bottom() + 10 < w.tableView->viewport()->height()) {
        EXPECT_EQ(w.menuForEvent(QPoint(last.center().x(), last.bottom() + 10)), nullptr);
    }
    w.scanDidBegin();
    EXPECT_EQ(w.menuForEvent(rowPoint(w, 0)), nullptr);
    EXPECT_FALSE(w.contextMenuButton->isEnabled());
}

TEST_F(AppActions, ACommandChosenForAnotherSelectionDoesNothing)
{
    addFive();
    MainWindow &w = openWithMenu();
    QMenu *menu = w.contextMenu;

    // Opened for Alpha and Bravo, then the selection moves to Charlie.
    select(w, {0, 1});
    EXPECT_TRUE(w.contextMenuButton->isEnabled());
    w.menuWillOpen(menu);
    EXPECT_EQ(titleOf(menu, TagTitle), QStringLiteral("2 apps selected"));
    select(w, {2});
    w.menuClicked(TagIgnoreApp, menu);
    EXPECT_TRUE(defaultArray(QStringLiteral("IgnoreApps")).isEmpty());
    EXPECT_EQ(engine->countOfAllAppInfos(), 5);

    // Opened again for this selection: Charlie alone is ignored for good.
    w.menuDidClose(menu);
    w.menuWillOpen(menu);
    EXPECT_EQ(titleOf(menu, TagTitle), QStringLiteral("App 'Charlie'"));
    w.menuClicked(TagIgnoreApp, menu);
    const QVariantList ignored = defaultArray(QStringLiteral("IgnoreApps"));
    ASSERT_EQ(ignored.size(), 1);
    EXPECT_TRUE(ignored.first().toString().endsWith(QStringLiteral("/Charlie.app")));
    EXPECT_TRUE(defaultDict(QStringLiteral("IgnoreAppsExpiryEntries")).isEmpty());
    EXPECT_EQ(namesOf(engine->allAppInfos()), (QStringList{"Alpha", "Bravo", "Delta", "Echo"}));
}

TEST_F(AppActions, EveryCommandIsRefusedWithABeepWhileTheEngineScans)
{
    addFive();
    MainWindow &w = openWithMenu();
    TestSupport::OpenedURLs opened;
    select(w, {0});
    engine->setIsCurrentlyScanning(true);
    {
        TestSupport::LogCapture log;
        for (int tag : {int(TagShowInFinder), int(TagIgnoreApp), int(TagIgnoreUpdate), 25, 35})
            w.menuClicked(tag, nullptr);
        EXPECT_TRUE(log.contains(QStringLiteral("Error: skipping menuClicked because a SCAN is currently in progress")));
    }
    engine->setIsCurrentlyScanning(false);
    EXPECT_TRUE(opened.urls().isEmpty());
    EXPECT_TRUE(defaultArray(QStringLiteral("IgnoreApps")).isEmpty());
    EXPECT_TRUE(defaultArray(QStringLiteral("IgnoreUpdates")).isEmpty());
    EXPECT_EQ(engine->countOfAllAppInfos(), 5);
}

TEST_F(AppActions, TemporaryIgnoresStoreTheirDaysAndBadDurationsAreRefused)
{
    addFive();
    MainWindow &w = openWithMenu();
    TestSupport::FailedCheckRecorder checks;
    // No ignore for an index outside the table (no day count, or a negative one).
    for (int index : {-1, 10, 100}) w.appIgnoreTheseApps({engine->objectInAllAppInfosAtIndex(0)}, index);
    EXPECT_TRUE(defaultArray(QStringLiteral("IgnoreApps")).isEmpty());
    EXPECT_EQ(engine->countOfAllAppInfos(), 5);
    // The lower layer refuses them too.
    IgnoreHelper::addTimeLimitForUpdateIgnore(0, QStringLiteral("com.example.x|1|1"));
    IgnoreHelper::addTimeLimitForUpdateIgnore(-3, QStringLiteral("com.example.x|1|1"));
    IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(QStringLiteral("/Applications/X.app")), -7);
    EXPECT_TRUE(defaultDict(QStringLiteral("IgnoreExpiryEntries")).isEmpty());
    EXPECT_TRUE(defaultArray(QStringLiteral("IgnoreApps")).isEmpty());

    // Tag 35 ignores the application for 31 days.
    const QDateTime before = Platform::Clock::now();
    select(w, {1});
    w.menuClicked(35, nullptr);
    const QVariantMap expiries = defaultDict(QStringLiteral("IgnoreAppsExpiryEntries"));
    ASSERT_EQ(expiries.size(), 1);
    const qint64 seconds = before.secsTo(expiries.first().toDateTime());
    EXPECT_GE(seconds, 31 * 86400 - 5);
    EXPECT_LE(seconds, 31 * 86400 + 5);
    EXPECT_EQ(namesOf(engine->allAppInfos()), (QStringList{"Alpha", "Charlie", "Delta", "Echo"}));
}

TEST_F(AppActions, ScanFoldersAreRefusedWithThePartsTexts)
{
    const QString root = Platform::macPath(QStringLiteral("/"));
    QDir().mkpath(Platform::macPath(QStringLiteral("/Applications/Games")));
    QDir().mkpath(Platform::macRoot() + QStringLiteral("/Tools"));
    QDir().mkpath(Platform::macPath(QStringLiteral("/Library/Stuff")));
    TestSupport::writeFile(Platform::macRoot() + QStringLiteral("/notes.txt"), "text");
    MainWindow &w = open();
    QSignalSpy dirty(&w, &MainWindow::settingsNeedRescan);

    const QString notValid = QStringLiteral("This is not a valid scan folder for Velkora and will not be added or scanned");
    struct Case {
        QString path;
        QString message;   // empty: added
    };
    const Case cases[] = {
        {Platform::macRoot() + QStringLiteral("/notes.txt"), notValid},
        {Platform::macRoot() + QStringLiteral("/Missing"), notValid},
        {Platform::macPath(QStringLiteral("/Applications/Games")),
         QStringLiteral("You cannot add this folder as all subfolders of\n'/Applications/'\nare already scanned - no need to scan it twice.")},
        {Platform::homeDirectory(),
         QStringLiteral("You cannot add this folder for scanning. You should only add folders that contain only apps and nothing else as "
                        "scanning other files can cause problems.")},
        {Platform::macPath(QStringLiteral("/Library/Stuff")),
         QStringLiteral("You cannot add this folder for scanning. You should only add folders that contain only apps and nothing else as "
                        "scanning other files can cause problems.")},
        {root,
         QStringLiteral("You cannot add a whole disk for scanning. You should only add folders that contain only apps and nothing else as "
                        "scanning other files can cause problems.")},
        {Platform::macPath(QStringLiteral("/Volumes/Backup")),
         QStringLiteral("You cannot add a whole disk for scanning. You should only add folders that contain only apps and nothing else as "
                        "scanning other files can cause problems.")},
        {Platform::macRoot() + QStringLiteral("/Tools"), QString()},
    };
    for (const Case &c : cases) {
        alerts->clear();
        const bool added = w.addScanFolder(c.path);
        EXPECT_EQ(added, c.message.isEmpty()) << c.path.toStdString();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(alerts->requests().isEmpty()) << c.path.toStdString();
            continue;
        }
        ASSERT_EQ(alerts->requests().size(), 1) << c.path.toStdString();
        EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Can't add scan-folder"));
        EXPECT_EQ(alerts->requests().first().message, c.message) << c.path.toStdString();
        EXPECT_EQ(alerts->requests().first().buttons.value(0), QStringLiteral("D'Oh"));
    }
    EXPECT_EQ(MainWindow::folderListEntries(MainWindow::FoldersToScanList),
              (QStringList{"/Applications/", "~/Applications/", "/Tools/"}));
    EXPECT_EQ(dirty.count(), 1);
    // A second time it lies in a scanned folder.
    EXPECT_FALSE(w.addScanFolder(Platform::macRoot() + QStringLiteral("/Tools")));
}

TEST_F(AppActions, ExcludedFoldersAndIgnoredAppsKeepTheListRight)
{
    QDir().mkpath(Platform::macRoot() + QStringLiteral("/Elsewhere"));
    QDir().mkpath(Platform::macPath(QStringLiteral("/Applications/Games")));
    AppRecords::Spec game;
    game.name = QStringLiteral("Games/Chess");
    add(AppRecords::make(game));
    add(AppRecords::named(QStringLiteral("Mail")));
    MainWindow &w = open();
    QSignalSpy dirty(&w, &MainWindow::settingsNeedRescan);

    // Outside every scan folder: refused.
    EXPECT_FALSE(w.addIgnoreFolder(Platform::macRoot() + QStringLiteral("/Elsewhere")));
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Can't add exclude-folder"));
    EXPECT_TRUE(defaultArray(QStringLiteral("IgnoreFolders")).isEmpty());

    // Inside one: stored without its "/", and the records below it leave at once.
    EXPECT_TRUE(w.addIgnoreFolder(Platform::macPath(QStringLiteral("/Applications/Games"))));
    EXPECT_EQ(MainWindow::folderListEntries(MainWindow::ExcludedFoldersList), QStringList{"/Applications/Games"});
    EXPECT_EQ(namesOf(engine->allAppInfos()), QStringList{"Mail"});
    EXPECT_EQ(dirty.count(), 0);

    // Removing the exclusion leaves it to the next scan.
    w.removeFolderClicked(MainWindow::ExcludedFoldersList, QStringLiteral("/Applications/Games"));
    EXPECT_TRUE(defaultArray(QStringLiteral("IgnoreFolders")).isEmpty());
    EXPECT_EQ(dirty.count(), 1);

    // An ignored application that is no longer on disk: the ignore goes, the scan applies it.
    IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(Platform::macPath(QStringLiteral("/Applications/Gone.app"))), 0);
    w.removeFolderClicked(MainWindow::IgnoredAppsList, Platform::macPath(QStringLiteral("/Applications/Gone.app")));
    EXPECT_TRUE(defaultArray(QStringLiteral("IgnoreApps")).isEmpty());
    EXPECT_EQ(dirty.count(), 2);

    // Resetting scan folders that are already the factory ones changes nothing.
    setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications/"), QStringLiteral("~/Applications/")});
    alerts->clear();
    alerts->enqueue(1000);
    w.resetFolderClicked(MainWindow::FoldersToScanList);
    EXPECT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().title, QStringLiteral("Reset Scan Folders?"));
    EXPECT_EQ(dirty.count(), 2);
    // Other folders are reset after the question.
    setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Tools/")});
    alerts->enqueue(1001);
    w.resetFolderClicked(MainWindow::FoldersToScanList);
    EXPECT_EQ(MainWindow::folderListEntries(MainWindow::FoldersToScanList), QStringList{"/Tools/"});
    alerts->enqueue(1000);
    w.resetFolderClicked(MainWindow::FoldersToScanList);
    EXPECT_EQ(MainWindow::folderListEntries(MainWindow::FoldersToScanList), (QStringList{"/Applications/", "~/Applications/"}));
    EXPECT_EQ(dirty.count(), 3);
}

TEST_F(AppActions, TheDoubleClickRunsTheChosenAction)
{
    addFive();
    setDefaultInt(QStringLiteral("DoubleClickAppAction"), 2);
    MainWindow &w = openWithMenu();
    w.defaultDoubleClickActionChanged();
    TestSupport::OpenedURLs opened;
    QSignalSpy info(&w, &MainWindow::infoButtonClicked);
    const QRect cell = w.tableView->visualRect(w.model()->index(2, AppTableColumns::NameColumn));
    TestSupport::doubleClick(w.tableView->viewport(), cell.center());
    const QString folder = QUrl::fromLocalFile(Platform::macPath(QStringLiteral("/Applications"))).toString(QUrl::FullyEncoded);
    EXPECT_EQ(opened.urls(), QStringList{folder});
    // The menu's command does the same a moment later; action 0 asks for the information sheet.
    select(w, {1});
    w.menuDoubleclickApp();
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return opened.urls().size() == 2; }));
    setDefaultInt(QStringLiteral("DoubleClickAppAction"), 0);
    w.defaultDoubleClickActionChanged();
    w.menuDoubleclickApp();
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return info.count() == 1; }));
    EXPECT_EQ(info.first().first().value<Velkora::AppInfoPtr>()->filesystemName(), QStringLiteral("Bravo"));
}

// The toolkit makes a double click of two quick clicks at one place in any of
// the program's windows: a first click on a button over the row (the popover's
// Open Velkora, a sheet's Close, both closing their window) or one that only
// closed the popover leaves the table a click, never the double-click action.
TEST_F(AppActions, ADoubleClickWhoseFirstClickWentElsewhereIsAClick)
{
    addFive();
    setDefaultInt(QStringLiteral("DoubleClickAppAction"), 2);
    MainWindow &w = openWithMenu();
    w.defaultDoubleClickActionChanged();
    TestSupport::OpenedURLs opened;
    QSignalSpy doubleClicks(&w, &MainWindow::rowDoubleClicked);
    QWidget button;
    button.resize(80, 24);
    const QPoint row = w.tableView->visualRect(w.model()->index(2, AppTableColumns::NameColumn)).center();

    TestSupport::click(&button, QPoint(40, 12));
    TestSupport::secondHalfOfDoubleClick(w.tableView->viewport(), row);
    EXPECT_EQ(doubleClicks.count(), 0);
    EXPECT_TRUE(opened.urls().isEmpty());
    // The second click chose the row, as a click does.
    ASSERT_EQ(w.tableView->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(w.tableView->selectionModel()->selectedRows().first().row(), 2);

    // Both clicks on the row: the double click runs the action, on that row.
    TestSupport::doubleClick(w.tableView->viewport(), row);
    ASSERT_EQ(doubleClicks.count(), 1);
    EXPECT_EQ(doubleClicks.first().first().value<Velkora::AppInfoPtr>(), w.model()->appInfoAt(2));
    EXPECT_EQ(doubleClicks.first().at(1).toInt(), 2);
    EXPECT_EQ(opened.urls().size(), 1);

    // The row double-clicked is the one selected afterwards, whether it was
    // selected before (row 2, whose first click let it go) or not (row 3).
    for (const int r : {2, 3}) {
        SCOPED_TRACE(r);
        TestSupport::doubleClick(w.tableView->viewport(), w.tableView->visualRect(w.model()->index(r, AppTableColumns::NameColumn)).center());
        EXPECT_EQ(doubleClicks.last().first().value<Velkora::AppInfoPtr>(), w.model()->appInfoAt(r));
        const QModelIndexList selected = w.tableView->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.first().row(), r);
    }
}

TEST_F(AppActions, TheEventLogKeepsTheLast200EventsWithTheirTimes)
{
    MainWindow &w = open();
    for (int i = 1; i <= 201; ++i) w.addEvent(QStringLiteral("event%1").arg(i));
    const QStringList log = w.eventLog();
    ASSERT_EQ(log.size(), 200);
    EXPECT_TRUE(log.first().endsWith(QStringLiteral("_event2"))) << log.first().toStdString();
    EXPECT_TRUE(log.last().endsWith(QStringLiteral("_event201")));
    EXPECT_EQ(w.getEventLog().count(QLatin1Char('|')), 199);
}

TEST_F(AppActions, TheTablePrintsToAPDFFile)
{
    for (int i = 0; i < 60; ++i) add(AppRecords::named(QStringLiteral("App %1").arg(i, 2, 10, QLatin1Char('0')), i % 2));
    MainWindow &w = open();
    const QString file = TestSupport::makeTempDir(QStringLiteral("print")) + QStringLiteral("/apps.pdf");
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    const QSize shown = w.tableView->size();
    ASSERT_TRUE(w.menuPrint(&printer));
    EXPECT_EQ(w.tableView->size(), shown);
    QFile pdf(file);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    EXPECT_GT(bytes.size(), 2000);
    // Sixty rows do not fit on one page.
    EXPECT_GE(bytes.count("/Type /Page\n") + bytes.count("/Type /Page "), 2) << bytes.size();
}

TEST_F(AppActions, PictureOfTheContextMenu)
{
    addFive();
    engine->objectInAllAppInfosAtIndex(0)->setUpdateInfoSource(UpdateInfoSourceMacAppStore);
    MainWindow &w = openWithMenu();
    select(w, {0});
    QMenu *menu = w.menuForEvent(rowPoint(w, 0));
    ASSERT_NE(menu, nullptr);
    menu->popup(w.tableView->viewport()->mapToGlobal(rowPoint(w, 0)));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([menu] { return menu->isVisible(); }));
    EXPECT_EQ(titleOf(menu, TagTitle), QStringLiteral("App 'Alpha'"));
    const QImage picture = TestSupport::saveScreenshot(menu, QStringLiteral("main_window_context_menu"));
    menu->hide();
    ASSERT_FALSE(picture.isNull());
    EXPECT_GE(picture.height(), 200);
    EXPECT_FALSE(TestSupport::isBlank(picture));
}

// ---- End to end on scanned bundles

namespace {

class AppActionsOnScannedApps : public UpdateTests::UpdateRoad {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        UpdateRoad::SetUp();
        RegisteredSettings::registerDefaults();
        for (const QString &key : windowSettingKeys() + listKeys()) removeDefault(key);
    }
    void TearDown() override
    {
        if (!engine) return;
        harness.reset();
        for (const QString &key : windowSettingKeys() + listKeys()) removeDefault(key);
        UpdateRoad::TearDown();
    }
    MainWindow &open(Velkora &v)
    {
        harness = std::make_unique<WindowHarness>(&v);
        return harness->open();
    }
    bool rescanned(Velkora &v, const QString &name, const std::function<bool(const Velkora::AppInfoPtr &)> &done)
    {
        return TestSupport::runEventLoopUntil(
            [&] {
                const auto record = recordNamed(v, name);
                return record && !v.isCurrentlyScanning() && done(record);
            },
            30000);
    }
    std::unique_ptr<WindowHarness> harness;
};

} // namespace

TEST_F(AppActionsOnScannedApps, ASevenDayIgnoreStoresItsExpiryAndTheRowLeavesTheOutdatedView)
{
    Velkora &v = scannedEngine({QStringLiteral("Writer"), QStringLiteral("Painter")});
    MainWindow &w = open(v);
    w.menuShowOutdatedApps();
    ASSERT_EQ(harness->rows(), (QStringList{"Painter", "Writer"}));
    const auto writer = recordNamed(v, QStringLiteral("Writer"));
    const QString line = writer->ignoreLine();
    ASSERT_FALSE(line.isEmpty());

    const QDateTime before = Platform::Clock::now();
    w.appIgnoreTheseUpdates({writer}, 4);
    EXPECT_EQ(defaultArray(QStringLiteral("IgnoreUpdates")), QVariantList{line});
    const qint64 seconds = before.secsTo(IgnoreHelper::getTimeLimitForUpdateIgnore(line));
    EXPECT_GE(seconds, 604800 - 5);
    EXPECT_LE(seconds, 604800 + 5);
    EXPECT_EQ(defaultInt(QStringLiteral("PrefsCountIgnoreThisUpdate4")), 1);

    // The rescan brings the record back without its update.
    ASSERT_TRUE(rescanned(v, QStringLiteral("Writer"), [](const auto &record) { return record->hasUpdate() == 0; }));
    w.filterSettingsChanged();
    EXPECT_EQ(harness->rows(), QStringList{"Painter"});
}

TEST_F(AppActionsOnScannedApps, TheTrashTakesTheBundleAndTheRecordButNeverARunningOne)
{
    Velkora &v = scannedEngine({QStringLiteral("Writer"), QStringLiteral("Painter")});
    MainWindow &w = open(v);
    const auto writer = recordNamed(v, QStringLiteral("Writer"));
    const auto painter = recordNamed(v, QStringLiteral("Painter"));
    const QString writerPath = writer->path(), painterPath = painter->path();

    // A running application stays where it is, and in the list.
    const QString executable = painterPath + QStringLiteral("/Contents/MacOS/Painter");
    QFile::remove(executable);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), executable));
    QFile::setPermissions(executable, QFile::permissions(executable) | QFileDevice::ExeOwner);
    QProcess running;
    running.start(executable, {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted());
    EXPECT_EQ(w.moveToTrash(painter), CommandResult::AppRunning);
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().title, QStringLiteral("App Not Moved to Trash"));
    running.kill();
    running.waitForFinished();
    EXPECT_TRUE(QFileInfo::exists(painterPath));
    EXPECT_GE(v.indexOfObjectInAllAppInfos(painter), 0);

    // The other goes to the desktop's Trash and out of the list.
    EXPECT_EQ(w.moveToTrash(writer), CommandResult::Started);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return v.indexOfObjectInAllAppInfos(writer) < 0; }, 20000));
    EXPECT_FALSE(QFileInfo::exists(writerPath));
    EXPECT_TRUE(QFileInfo::exists(Platform::Trash::homeTrashFolder() + QStringLiteral("/files/Writer.app")));
    EXPECT_EQ(harness->rows(), QStringList{"Painter"});
    // A later full scan does not bring it back.
    scanToTheEnd(v);
    EXPECT_EQ(recordNamed(v, QStringLiteral("Writer")), nullptr);
    EXPECT_NE(recordNamed(v, QStringLiteral("Painter")), nullptr);
}

// ---- The ignored count on every route

namespace {

// Applications in the Applications folder (two of them in a subfolder that an
// excluded folder can take), one the configuration marks as malware (a full
// scan counts it as ignored whatever the user does), one outside every scan
// folder, and the window and the popover over them.
class IgnoredCount : public AppActionsOnScannedApps {
protected:
    void SetUp() override
    {
        AppActionsOnScannedApps::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        removeDefault(kCountKey);
        outside = Platform::macRoot() + QStringLiteral("/Elsewhere/Outside.app");
        games = apps + QStringLiteral("/Games");
    }
    void TearDown() override
    {
        if (!engine) return;
        removeDefault(kCountKey);
        AppActionsOnScannedApps::TearDown();
    }

    // The Mac as each case finds it: the applications (the malware too unless
    // told otherwise), no ignores, a full scan.
    Velkora &fresh(bool withMalware)
    {
        for (const QString &key : listKeys()) removeDefault(key);
        QDir(apps).removeRecursively();
        QDir(QFileInfo(outside).path()).removeRecursively();
        for (const char *name : {"Alpha", "Bravo", "Games/Chess", "Games/Go"})
            app(QString::fromLatin1(name), QStringLiteral("com.example.") + QFileInfo(QString::fromLatin1(name)).fileName().toLower());
        if (withMalware) app(QStringLiteral("Malware"), QStringLiteral("com.example.malware"));
        EXPECT_TRUE(BundleFixtures::makeApp(outside, QStringLiteral("com.example.outside")));
        Velkora &v = engineWith({{QStringLiteral("com.example.malware"), QJsonObject{{QStringLiteral("mw"), 1}}}});
        scanToTheEnd(v);
        return v;
    }
    QString path(const QString &name) const
    {
        if (name == QLatin1String("Outside")) return outside;
        return apps + QLatin1Char('/') + name + QStringLiteral(".app");
    }
    // The names the engine lists, without a record from outside the scan
    // folders (a drop or a take-back lists one until the next full scan,
    // which lists none: not the ignored count's matter).
    std::string listedNames(Velkora &v) const
    {
        QStringList names;
        for (const auto &record : v.allAppInfos())
            if (record->path() != outside) names << record->filesystemName();
        names.sort();
        return names.join(QStringLiteral(", ")).toStdString();
    }
    bool idle(Velkora &v) const
    {
        return TestSupport::runEventLoopUntil([&] { return !v.isCurrentlyScanning() && !v.isCurrentlyUpdating(); }, 30000);
    }
    // The ignored-applications window's "Remove from Ignore List" on the row of the path.
    void takeBackInTheIgnoredAppsWindow(Velkora &v, const QString &appPath)
    {
        IgnoredAppsWindowHelper window(&v);
        window.scanAllIgnoredApps();
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !window.isScanning(); }, 20000));
        int row = -1;
        for (int i = 0; i < window.model()->rowCount(); ++i)
            if (window.model()->apps().at(i).appPath == appPath) row = i;
        ASSERT_GE(row, 0) << appPath.toStdString();
        window.tableView()->selectRow(row);
        window.removeAppFromIgnoreList();
    }

    static inline const QString kCountKey = QStringLiteral("IgnoredAppsCount");
    QString outside, games;
};

} // namespace

// Each route that ignores an application or takes one back changes the
// summary's ignored count at once to what the next full scan counts, and the
// list to what it lists: the table's and the popover's menu, the settings'
// list of ignored applications (an addition, a removal, the reset), an excluded
// folder, and the ignored-applications window. An application outside the
// scan folders, or still ignored for another reason (the configuration, an
// excluded folder), leaves the count as it is.
TEST_F(IgnoredCount, EveryRouteLeavesTheCountWhatTheNextScanCounts)
{
    struct Case {
        const char *what;
        QStringList ignoredBefore;   // "IgnoreApps" as the settings hold it
        QStringList excludedBefore;  // in "IgnoreFolders"
        std::function<void(Velkora &, MainWindow &)> act;
        int change;                  // of the ignored count
        bool alone = false;          // the only application ignored (no malware on the Mac)
    };
    const auto record = [this](Velkora &v, const QString &name) {
        const auto found = v.appInfoByPath(path(name), QString());
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    };
    const auto takeBackInSettings = [this](const QString &name) {
        return [this, name](Velkora &, MainWindow &w) { w.removeFolderClicked(MainWindow::IgnoredAppsList, path(name)); };
    };
    const auto reset = [this](Velkora &, MainWindow &w) {
        alerts->enqueue(1000);
        w.resetFolderClicked(MainWindow::IgnoredAppsList);
    };
    const auto takeBackInWindow = [this](const QString &name) {
        return [this, name](Velkora &v, MainWindow &) { takeBackInTheIgnoredAppsWindow(v, path(name)); };
    };
    const QString gamesEntry = Platform::unmappedMacPath(games);
    const Case cases[] = {
        {"the table's menu ignores one for good", {}, {},
         [&](Velkora &v, MainWindow &w) { w.appIgnoreTheseApps({record(v, QStringLiteral("Alpha"))}, 0); }, 1},
        {"the table's menu ignores two for a while", {}, {},
         [&](Velkora &v, MainWindow &w) {
             w.appIgnoreTheseApps({record(v, QStringLiteral("Alpha")), record(v, QStringLiteral("Bravo"))}, 1);
         },
         2},
        {"the popover's menu ignores one", {}, {},
         [&](Velkora &v, MainWindow &) {
             Popover popover(&v);
             popover.appIgnoreTheseApps({record(v, QStringLiteral("Bravo"))}, 0);
         },
         1},
        {"the table's menu ignores one dropped from outside the scan folders", {}, {},
         [&](Velkora &v, MainWindow &w) {
             v.addApps({outside});
             ASSERT_TRUE(idle(v));
             w.appIgnoreTheseApps({record(v, QStringLiteral("Outside"))}, 0);
         },
         0},
        {"the settings' list adds one", {}, {},
         [&](Velkora &, MainWindow &w) { w.addIgnoreApp(path(QStringLiteral("Games/Go"))); }, 1},
        {"the settings' list adds one already ignored", {QStringLiteral("Alpha")}, {},
         [&](Velkora &, MainWindow &w) {
             w.addIgnoreApp(path(QStringLiteral("Alpha")));
             EXPECT_EQ(defaultArray(QStringLiteral("IgnoreApps")), QVariantList{path(QStringLiteral("Alpha"))});
         },
         0},
        {"an excluded folder", {}, {},
         [&](Velkora &, MainWindow &w) { EXPECT_TRUE(w.addIgnoreFolder(games)); }, 2},
        {"an excluded folder around an ignored application", {QStringLiteral("Games/Chess")}, {},
         [&](Velkora &, MainWindow &w) { EXPECT_TRUE(w.addIgnoreFolder(games)); }, 1},
        {"the settings' list takes one back", {QStringLiteral("Alpha"), QStringLiteral("Bravo")}, {},
         takeBackInSettings(QStringLiteral("Alpha")), -1},
        {"the settings' list takes back the last one", {QStringLiteral("Alpha")}, {},
         takeBackInSettings(QStringLiteral("Alpha")), -1, true},
        {"the settings' list takes back one the configuration ignores", {QStringLiteral("Malware")}, {},
         takeBackInSettings(QStringLiteral("Malware")), 0},
        {"the settings' list takes back one in an excluded folder", {QStringLiteral("Games/Chess")}, {gamesEntry},
         takeBackInSettings(QStringLiteral("Games/Chess")), 0},
        {"the settings' list takes back one outside the scan folders", {QStringLiteral("Outside")}, {},
         takeBackInSettings(QStringLiteral("Outside")), 0},
        {"the reset takes back every one", {QStringLiteral("Alpha"), QStringLiteral("Games/Go")}, {}, reset, -2},
        {"the reset takes back one listed twice", {QStringLiteral("Alpha"), QStringLiteral("Alpha"), QStringLiteral("Bravo")}, {},
         reset, -2},
        {"the reset takes back one in an excluded folder and one not", {QStringLiteral("Alpha"), QStringLiteral("Games/Chess")},
         {gamesEntry}, reset, -1},
        {"the reset takes back one the configuration ignores and one outside", {QStringLiteral("Malware"), QStringLiteral("Outside")},
         {}, reset, 0},
        {"the ignored-applications window takes one back", {QStringLiteral("Alpha"), QStringLiteral("Bravo")}, {},
         takeBackInWindow(QStringLiteral("Bravo")), -1},
        {"the ignored-applications window takes back the last one", {QStringLiteral("Games/Go")}, {},
         takeBackInWindow(QStringLiteral("Games/Go")), -1, true},
        {"the reset takes back the last one", {QStringLiteral("Bravo")}, {}, reset, -1, true},
        {"the ignored-applications window takes back one the configuration ignores", {QStringLiteral("Malware")}, {},
         takeBackInWindow(QStringLiteral("Malware")), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Velkora &v = fresh(!c.alone);
        QVariantList ignored;
        for (const QString &name : c.ignoredBefore) ignored << path(name);
        setDefaultArray(QStringLiteral("IgnoreApps"), ignored);
        setDefaultArray(QStringLiteral("IgnoreFolders"), QVariantList(c.excludedBefore.cbegin(), c.excludedBefore.cend()));
        scanToTheEnd(v);
        const qint64 before = v.ignoredAppsCount();
        if (c.alone) ASSERT_EQ(before, 1);
        MainWindow &w = open(v);

        c.act(v, w);
        ASSERT_TRUE(idle(v));
        const qint64 now = v.ignoredAppsCount();
        const std::string listed = listedNames(v);
        EXPECT_EQ(now - before, c.change) << "from " << before;
        EXPECT_EQ(defaultInt(kCountKey), now);

        harness.reset();
        scanToTheEnd(v);
        EXPECT_EQ(v.ignoredAppsCount(), now) << "counted by the next full scan";
        EXPECT_EQ(listedNames(v), listed) << "listed by the next full scan";
    }
}
