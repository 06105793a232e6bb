// Scanning and updating from the Apps view, end to end: the real engine, queue
// and installation against the product server's double on a fixture Mac, the
// window's buttons, the update-progress sheet and drops of applications.
#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Paths.h"
#include "Shell/RegisteredSettings.h"
#include "UIHelpers/Blocks/TableCells.h"
#include "UIHelpers/Blocks/UpdateProgressHelpView.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "UIHelpers/MainWindow/UpdateProgressPanel.h"
#include "tests/Engine/UpdateRoadSupport.h"
#include "tests/UIHelpers/MainWindow/MainWindowTestSupport.h"
#include "tests/support/ScriptedUserInteraction.h"
#include "tests/support/WindowTesting.h"

#include <QAccessible>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace EngineTests;
using namespace UpdateTests;
using namespace marlo;

namespace {

const QStringList kSheetKeys{QStringLiteral("UpdateSheetVisible"), QStringLiteral("ShowUpdateProgressPanelHelp"),
                             QStringLiteral("AutoQuitMultiUpdates")};

class WindowUpdates : public UpdateRoad {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        UpdateRoad::SetUp();
        RegisteredSettings::registerDefaults();
        for (const QString &key : MainWindowTests::windowSettingKeys() + kSheetKeys) removeDefault(key);
        interaction = std::make_shared<ScriptedUserInteraction>();
    }
    void TearDown() override
    {
        if (!engine) return;
        harness.reset();
        for (const QString &key : MainWindowTests::windowSettingKeys() + kSheetKeys) removeDefault(key);
        ConfigFile::setDownloader({});
        UpdateRoad::TearDown();
    }

    MainWindow &open(Velkora &v)
    {
        harness = std::make_unique<MainWindowTests::WindowHarness>(&v);
        MainWindow &w = harness->open();
        w.setUpdateInteraction(interaction);
        return w;
    }
    struct CountedWindow {
        Velkora &engine;
        MainWindow &window;
        Velkora::AppInfoList apps;
    };
    // The window open and settled on Alpha, Bravo and Charlie; `filterings`
    // counts its filterings of the list from then on.
    CountedWindow openOnThreeCountingFilterings(int &filterings)
    {
        Velkora &v = scannedEngine({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")});
        MainWindow &w = open(v);
        TestSupport::runEventLoopFor(50);
        QObject::connect(&w, &MainWindow::statesChanged, &w, [&filterings] { ++filterings; });
        return {v, w, v.allAppInfos()};
    }
    // The engine's word that it has scanned the application.
    static void postScanned(Velkora &v, const std::shared_ptr<AppInfo> &app)
    {
        Platform::NotificationCenter::defaultCenter()->post(
            VelkoraScanDidStopScanningAppNotification, &v,
            {{QStringLiteral("oldAppInfo"), QVariant::fromValue(app)}, {QStringLiteral("newAppInfo"), QVariant::fromValue(app)}});
    }
    int rowOf(MainWindow &w, const QString &name) const
    {
        return int(MainWindowTests::namesOf(w.filteredAppInfos()).indexOf(name));
    }
    // The row's update button, as the table's cell delegate reports its click.
    void pressRowButton(MainWindow &w, const QString &name)
    {
        auto *cells = qobject_cast<CellViewDelegate *>(w.tableView->itemDelegate());
        ASSERT_TRUE(cells);
        const int row = rowOf(w, name);
        ASSERT_GE(row, 0) << name.toStdString();
        emit cells->updateButtonClicked(w.model()->index(row, AppTableColumns::UpdateColumn));
    }
    bool drop(MainWindow &w, const QStringList &paths)
    {
        QList<QUrl> urls;
        for (const QString &path : paths) urls << QUrl::fromLocalFile(path);
        QMimeData data;
        data.setUrls(urls);
        const QPoint inside = w.tableView->viewport()->rect().center();
        QDragEnterEvent enter(inside, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(w.tableView->viewport(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(inside), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(w.tableView->viewport(), &dropped);
        return dropped.isAccepted();
    }
    // What the process's temporary folder holds.
    static std::string temporaryItems()
    {
        return QDir(Platform::temporaryDirectory())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
            .join(QLatin1Char('\n'))
            .toStdString();
    }
    QStringList alertTitles() const
    {
        QStringList titles;
        for (const auto &request : alerts->requests()) titles << request.title + QStringLiteral(": ") + request.message;
        return titles;
    }

    std::shared_ptr<ScriptedUserInteraction> interaction;
    std::unique_ptr<MainWindowTests::WindowHarness> harness;
};

} // namespace

// The row's button updates the application (1.0 becomes 1.1 on disk) and the row
// turns up to date; the sheet stays closed while "UpdateSheetVisible" is 0.
TEST_F(WindowUpdates, ARowsButtonUpdatesItsApplication)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha")});
    MainWindow &w = open(v);
    const QString path = recordNamed(v, QStringLiteral("Alpha"))->path();
    NotificationRecorder notifications(&v);
    bool sheetOpened = false;
    QObject::connect(&v, &Velkora::currentUpdateProgressed, w.updateProgressPanel,
                     [&] { sheetOpened = sheetOpened || w.updateProgressPanel->isVisible(); });

    pressRowButton(w, QStringLiteral("Alpha"));
    EXPECT_EQ(w.lastUpdateResult(), CommandResult::Queued);
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(sequence(notifications), (QStringList{QStringLiteral("Begin"), QStringLiteral("Start Alpha"),
                                                    QStringLiteral("Stop Alpha ok"), QStringLiteral("Finish 1")}));
    EXPECT_EQ(installedVersionOf(path), QStringLiteral("1.1"));
    const int row = rowOf(w, QStringLiteral("Alpha"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(w.filteredAppInfos().at(row)->hasUpdate(), 0);
    EXPECT_TRUE(w.model()->index(row, AppTableColumns::UpdateColumn).data(AppTableModel::UpdateButtonTitleRole).toString().isEmpty());
    EXPECT_FALSE(sheetOpened);
    EXPECT_FALSE(w.updateProgressPanel->isVisible());
}

// The App menu's update of the row chosen with a click: its start lets the
// selection go, as the start of every update does, and leaves no click behind:
// once the application is updated (and its row made again), one click on the
// row chooses it.
TEST_F(WindowUpdates, AfterAnUpdateOfTheChosenRowOneClickChoosesItAgain)
{
    // One application: its row stays where the click found it.
    Velkora &v = scannedEngine({QStringLiteral("Alpha")});
    MainWindow &w = open(v);
    const QString path = recordNamed(v, QStringLiteral("Alpha"))->path();
    NotificationRecorder notifications(&v);
    const QStringList alpha{QStringLiteral("Alpha")};
    harness->clickRow(rowOf(w, QStringLiteral("Alpha")));
    ASSERT_EQ(MainWindowTests::namesOf(w.allSelectedAppInfo()), alpha);

    w.menuUpdateApp();
    ASSERT_TRUE(waitForBatchEnd(notifications));
    ASSERT_EQ(installedVersionOf(path), QStringLiteral("1.1"));
    ASSERT_TRUE(w.allSelectedAppInfo().isEmpty());
    ASSERT_FALSE(w.hasSelectedApps());

    harness->clickRow(rowOf(w, QStringLiteral("Alpha")));
    EXPECT_EQ(MainWindowTests::namesOf(w.allSelectedAppInfo()), alpha);
    EXPECT_TRUE(w.hasSelectedApps());
}

// With nothing for Quick Update, the information button says why an outdated
// application is left out, also when the search hides its row.
TEST_F(WindowUpdates, TheQuickUpdateInformationCountsHiddenRows)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha")});
    recordNamed(v, QStringLiteral("Alpha"))->setQuickUpdateEnabled(false);
    MainWindow &w = open(v);
    ASSERT_TRUE(v.suggestedQuickUpdateAppInfos().isEmpty());
    w.updateLowerRightButtons();
    EXPECT_TRUE(w.quickUpdateInfoButton->isVisible());
    w.searchField->setText(QStringLiteral("nothing by this name"));
    ASSERT_TRUE(w.filteredAppInfos().isEmpty());
    w.updateLowerRightButtons();
    EXPECT_TRUE(w.quickUpdateInfoButton->isVisible());
    recordNamed(v, QStringLiteral("Alpha"))->setQuickUpdateEnabled(true);
}

// Quick Update empties the search and selects the suggested rows; with exactly
// those selected only the big Update Selected shows, and pressing it twice
// updates each application once.
TEST_F(WindowUpdates, QuickUpdateSelectsAndUpdateSelectedTwiceQueuesOnce)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    MainWindow &w = open(v);
    EXPECT_TRUE(w.quickUpdateButtonBig->isVisible());
    EXPECT_FALSE(w.updateSelectedButtonBig->isVisible());
    EXPECT_TRUE(w.box->isVisible());
    EXPECT_FALSE(w.increased());

    w.searchField->setText(QStringLiteral("Alp"));
    ASSERT_EQ(w.filteredAppInfos().size(), 1);
    w.quickUpdateButtonBig->click();
    EXPECT_TRUE(w.searchField->text().isEmpty());
    EXPECT_EQ(MainWindowTests::namesOf(w.allSelectedAppInfo()), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    EXPECT_TRUE(w.updateSelectedButtonBig->isVisible());
    EXPECT_FALSE(w.quickUpdateButtonBig->isVisible());
    EXPECT_FALSE(w.updateSelectedButtonSmall->isVisible());

    // One of the two selected: the small buttons.
    w.tableView->selectRow(rowOf(w, QStringLiteral("Beta")));
    EXPECT_TRUE(w.updateSelectedButtonSmall->isVisible());
    EXPECT_TRUE(w.quickUpdateButtonSmall->isVisible());
    EXPECT_FALSE(w.updateSelectedButtonBig->isVisible());
    w.quickUpdateButtonSmall->click();

    NotificationRecorder notifications(&v);
    w.updateSelectedButtonBig->click();
    w.buttonUpdateAllSelectedPressed();
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(sequence(notifications), (QStringList{QStringLiteral("Begin"), QStringLiteral("Start Alpha"),
                                                    QStringLiteral("Stop Alpha ok"), QStringLiteral("Start Beta"),
                                                    QStringLiteral("Stop Beta ok"), QStringLiteral("Finish 2")}));
    // Nothing left to update: the box makes way for the table.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return w.increased(); }));
    EXPECT_FALSE(w.box->isVisible());
}

// With "UpdateSheetVisible" 1 the sheet opens when the batch begins and follows
// the download the server holds back (its address, the checklist); a scan is
// refused meanwhile; the second row's queued update is cancelled by its button;
// the sheet's abort stops the download, leaving the installed bundle as it was
// and no folder in the temporary folder.
TEST_F(WindowUpdates, TheSheetFollowsTheDownloadCancelsAndAborts)
{
    Velkora &v = scannedEngine({QStringLiteral("Slow"), QStringLiteral("Beta")});
    product.server().setRouteRule(QStringLiteral("/downloads/Slow-1.1.zip"), TestSupport::StandInServer::RouteRule::delayed(60000));
    setDefaultInt(QStringLiteral("UpdateSheetVisible"), 1);
    MainWindow &w = open(v);
    const auto beta = recordNamed(v, QStringLiteral("Beta"));
    NotificationRecorder notifications(&v);
    const std::string temporaryBefore = temporaryItems();

    pressRowButton(w, QStringLiteral("Slow"));
    pressRowButton(w, QStringLiteral("Beta"));
    EXPECT_EQ(w.lastUpdateResult(), CommandResult::Queued);
    UpdateProgressPanel *sheet = w.updateProgressPanel;
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] {
        return sheet->isVisible() && sheet->targetURL().toString().endsWith(QStringLiteral("/downloads/Slow-1.1.zip"))
            && v.isUpdateQueuedForApp(beta);
    }, 30000));
    EXPECT_EQ(sheet->appNameLabel()->text(), QStringLiteral("Slow"));
    EXPECT_EQ(sheet->stepLabel()->text(), QStringLiteral("Downloading app update…"));
    // Loopback over http: no encryption line.
    EXPECT_EQ(sheet->checklist().value(0), QStringLiteral("✅ Download from official location"));
    EXPECT_FALSE(sheet->checklist().contains(QStringLiteral("✅ Encrypted network connection")));
    EXPECT_EQ(sheet->checklistFields().value(0)->toolTip(), sheet->checklist().value(0));
    EXPECT_TRUE(sheet->updateProgressHelpPopUp()->isVisible());
    const QImage picture = TestSupport::saveScreenshot(sheet, QStringLiteral("update_progress_sheet"));
    EXPECT_GE(picture.width(), 400);
    EXPECT_FALSE(TestSupport::isBlank(picture));

    // No scan while updating.
    alerts->clear();
    const int scans = notifications.count(VelkoraScanDidBeginNotification);
    w.refreshAllClicked();
    w.scanMenuClicked(1);
    EXPECT_EQ(alertTitles(), (QStringList{
                                 QStringLiteral("Scan Not Started: Please wait until all the updates are finished before starting a full-rescan"),
                                 QStringLiteral("Scan Not Started: Please wait until all the updates are finished before starting a scan")}));
    EXPECT_EQ(notifications.count(VelkoraScanDidBeginNotification), scans);

    // Hidden by the user: the settings remember it; shown again without the help.
    sheet->minimizeButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(defaultInt(QStringLiteral("UpdateSheetVisible")), 0);
    EXPECT_EQ(defaultInt(QStringLiteral("ShowUpdateProgressPanelHelp")), 1);
    w.openUpdateSheetButton->click();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->updateProgressHelpPopUp()->isVisible());
    EXPECT_EQ(defaultInt(QStringLiteral("UpdateSheetVisible")), 1);

    // The queued row's button takes only its request back.
    pressRowButton(w, QStringLiteral("Beta"));
    EXPECT_EQ(w.lastUpdateResult(), CommandResult::Started);
    EXPECT_FALSE(v.isUpdateQueuedForApp(beta));
    EXPECT_TRUE(v.isCurrentlyUpdating());

    sheet->abortButton()->click();
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(sequence(notifications), (QStringList{QStringLiteral("Begin"), QStringLiteral("Start Slow"),
                                                    QStringLiteral("Stop Slow 31"), QStringLiteral("Finish 0")}));
    EXPECT_EQ(installedVersionOf(apps + QStringLiteral("/Slow.app")), QStringLiteral("1.0"));
    EXPECT_EQ(installedVersionOf(beta->path()), QStringLiteral("1.0"));
    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("Beta.app"), QStringLiteral("Slow.app")}));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(defaultInt(QStringLiteral("UpdateSheetVisible")), 1);
    // The stopped download left no folder in the temporary folder.
    EXPECT_EQ(temporaryItems(), temporaryBefore);
    product.server().setRouteRule(QStringLiteral("/downloads/Slow-1.1.zip"), {});
}

// The running update's row shows its bar and a stop button ("✕"), which a screen
// reader reads with the bar; a click on it stops the download, and the attempt
// leaves no folder in the temporary folder.
TEST_F(WindowUpdates, TheRowsStopButtonIsReadAndStopsTheUpdateWithoutLeavingAFolder)
{
    Velkora &v = scannedEngine({QStringLiteral("Slow")});
    product.server().setRouteRule(QStringLiteral("/downloads/Slow-1.1.zip"), TestSupport::StandInServer::RouteRule::delayed(60000));
    MainWindow &w = open(v);
    NotificationRecorder notifications(&v);
    const std::string temporaryBefore = temporaryItems();

    pressRowButton(w, QStringLiteral("Slow"));
    const auto updateCell = [&] { return w.model()->index(rowOf(w, QStringLiteral("Slow")), AppTableColumns::UpdateColumn); };
    // The download runs: its folder is there, the row shows the bar.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] {
        return temporaryItems().size() > temporaryBefore.size()
            && updateCell().data(AppTableModel::UpdateButtonModeRole).toInt() == int(AppTableColumns::UpdateButton::Mode::Progress);
    }, 30000));
    const QStringList read = TestSupport::readAloud(w.tableView);
    const qsizetype line = read.indexOf(updateCell().data(Qt::AccessibleTextRole).toString());
    ASSERT_GE(line, 0) << read.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(read.at(line).startsWith(QStringLiteral("Updating"))) << read.at(line).toStdString();
    EXPECT_TRUE(read.at(line).endsWith(QStringLiteral(", Stop the update"))) << read.at(line).toStdString();

    // The stop button's tooltip is the name it is read by; a click on it stops the update.
    w.tableView->scrollTo(updateCell());
    const QVariant cellValue = updateCell().data(CellViewRole);
    const QRect cellRect = w.tableView->visualRect(updateCell());
    const QRect stop = cellValue.value<UpdateButtonCellView>().layout(cellRect).stopButton;
    ASSERT_FALSE(stop.isEmpty());
    EXPECT_EQ(CellViewDelegate::toolTipAt(cellValue, cellRect, stop.center()).first, QStringLiteral("Stop the update"));
    QTest::mouseClick(w.tableView->viewport(), Qt::LeftButton, {}, stop.center());
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(sequence(notifications), (QStringList{QStringLiteral("Begin"), QStringLiteral("Start Slow"),
                                                    QStringLiteral("Stop Slow 31"), QStringLiteral("Finish 0")}));
    EXPECT_EQ(installedVersionOf(recordNamed(v, QStringLiteral("Slow"))->path()), QStringLiteral("1.0"));
    EXPECT_EQ(temporaryItems(), temporaryBefore);
    product.server().setRouteRule(QStringLiteral("/downloads/Slow-1.1.zip"), {});
}

// The keyboard reaches the row's painted button: Space on the selected row
// updates it as a click on "Update App" does, Return on the running row (chosen
// again: the update's start deselects every row) stops it as its stop button
// does. A screen reader is told the key each time.
TEST_F(WindowUpdates, SpaceAndReturnOnTheSelectedRowPressItsButton)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha"), QStringLiteral("Bravo")});
    product.server().setRouteRule(QStringLiteral("/downloads/Alpha-1.1.zip"), TestSupport::StandInServer::RouteRule::delayed(60000));
    MainWindow &w = open(v);
    NotificationRecorder notifications(&v);
    const auto updateCell = [&] { return w.model()->index(rowOf(w, QStringLiteral("Alpha")), AppTableColumns::UpdateColumn); };
    const auto told = [&] {
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(w.tableView);
        QAccessibleInterface *cell = table->tableInterface()->cellAt(updateCell().row(), updateCell().column());
        return cell ? cell->text(QAccessible::Name) + QStringLiteral(" / ") + cell->text(QAccessible::Description) : QString();
    };

    // To Alpha with the arrow keys.
    QTest::keyClick(w.tableView, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(w.tableView, Qt::Key_Down);
    QTest::keyClick(w.tableView, Qt::Key_Up);
    for (int row = 0; row < rowOf(w, QStringLiteral("Alpha")); ++row) QTest::keyClick(w.tableView, Qt::Key_Down);
    ASSERT_EQ(w.allSelectedAppInfo(), Velkora::AppInfoList{recordNamed(v, QStringLiteral("Alpha"))});
    EXPECT_EQ(told(), QStringLiteral("Update App / Press Space to update"));

    QTest::keyClick(w.tableView, Qt::Key_Space);
    EXPECT_EQ(w.lastUpdateResult(), CommandResult::Queued);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] {
        return updateCell().data(AppTableModel::UpdateButtonModeRole).toInt() == int(AppTableColumns::UpdateButton::Mode::Progress);
    }, 30000));
    EXPECT_TRUE(told().endsWith(QStringLiteral(", Stop the update / Press Space to stop the update"))) << told().toStdString();
    // The filter step of the update's start deselected every row; the keyboard
    // stayed on Alpha, and Space (with nothing selected, the list's own) selects it.
    EXPECT_TRUE(w.allSelectedAppInfo().isEmpty());
    EXPECT_EQ(w.tableView->currentIndex().row(), rowOf(w, QStringLiteral("Alpha")));
    QTest::keyClick(w.tableView, Qt::Key_Space);
    ASSERT_EQ(w.allSelectedAppInfo(), Velkora::AppInfoList{recordNamed(v, QStringLiteral("Alpha"))});

    QTest::keyClick(w.tableView, Qt::Key_Return);
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(sequence(notifications), (QStringList{QStringLiteral("Begin"), QStringLiteral("Start Alpha"),
                                                    QStringLiteral("Stop Alpha 31"), QStringLiteral("Finish 0")}));
    EXPECT_EQ(installedVersionOf(recordNamed(v, QStringLiteral("Alpha"))->path()), QStringLiteral("1.0"));
    product.server().setRouteRule(QStringLiteral("/downloads/Alpha-1.1.zip"), {});
}

// Applications scanned one after another, each taken in by its own turn of the
// event loop, are shown a few at a time: a scan of thousands of applications
// does not sort and filter the whole list once per application.
TEST_F(WindowUpdates, ApplicationsScannedOneByOneAreShownAFewAtATime)
{
    int filterings = 0;
    const CountedWindow counted = openOnThreeCountingFilterings(filterings);
    MainWindow &w = counted.window;
    const Velkora::AppInfoList &apps = counted.apps;
    ASSERT_EQ(apps.size(), 3u);
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        for (const auto &app : apps) {
            postScanned(counted.engine, app);
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return filterings > 0; }));
    TestSupport::runEventLoopFor(500);
    EXPECT_GE(filterings, 1);
    EXPECT_LE(filterings, kRounds);   // one per application would be 30
    EXPECT_EQ(MainWindowTests::namesOf(w.filteredAppInfos()),
              (QStringList{QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}));
}

// The scan button scans everything: the view shows the overlay while it runs,
// then the rows and the last scan's date.
TEST_F(WindowUpdates, TheScanButtonScansUnderTheOverlay)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha")});
    // The configuration file the product server hands out before a manual scan.
    const QByteArray config = ConfigFixtures::signedFileWithMapping(
        501, {{QStringLiteral("com.example.alpha"), QJsonObject{{QStringLiteral("fe"), feedURL(QStringLiteral("Alpha"))}}}});
    ConfigFile::setDownloader([config] { return config; });
    removeDefault(QStringLiteral("LastFullScans"));
    MainWindow &w = open(v);
    EXPECT_TRUE(w.lastScanTextField->text().isEmpty());
    EXPECT_FALSE(w.didScanRecently());
    bool overlaySeen = false;
    QObject::connect(&w, &MainWindow::statesChanged, &w, [&] {
        if (w.isScanning() && w.scanArrowContainer->isVisible() && w.box->isHidden()) overlaySeen = true;
    });
    NotificationRecorder notifications(&v);
    w.scanButton->click();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return notifications.count(VelkoraScanDidFinishNotification) == 1; }, 60000));
    EXPECT_TRUE(overlaySeen);
    EXPECT_FALSE(w.isScanning());
    EXPECT_FALSE(w.scanArrowContainer->isVisible());
    EXPECT_EQ(MainWindowTests::namesOf(w.filteredAppInfos()), QStringList{QStringLiteral("Alpha")});
    EXPECT_FALSE(w.lastScanTextField->text().isEmpty());
    EXPECT_TRUE(w.didScanRecently());
}

// Dropped applications: a new bundle is added, scanned and selected, wherever
// it lies outside the illegal places; a link counts as the bundle it leads to.
// One already listed, a folder that is no application and bundles in illegal
// places (directly or through a link) are refused and never listed; one that
// vanished before its scan is reported with the scan's error.
TEST_F(WindowUpdates, DroppedApplicationsAreAddedOrRefused)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha")});
    MainWindow &w = open(v);
    const QString zeta = apps + QStringLiteral("/Zeta.app");
    ASSERT_TRUE(BundleFixtures::makeApp(zeta, QStringLiteral("com.example.zeta"), QStringLiteral("2.0")));
    const QString folder = apps + QStringLiteral("/Stuff");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Legal places outside the scan folders, directly and through a link.
    const QString desktop = TestSupport::homeDir() + QStringLiteral("/Desktop");
    const QString outside = desktop + QStringLiteral("/Outside.app");
    ASSERT_TRUE(BundleFixtures::makeApp(outside, QStringLiteral("com.example.outside"), QStringLiteral("1.0")));
    const QString linked = desktop + QStringLiteral("/Linked.app");
    ASSERT_TRUE(BundleFixtures::makeApp(linked, QStringLiteral("com.example.linked"), QStringLiteral("1.0")));
    const QString linkToLinked = apps + QStringLiteral("/Shortcut.app");
    ASSERT_TRUE(QFile::link(linked, linkToLinked));
    // Illegal places: a library folder, inside another bundle, and a link to the first.
    const QString library = TestSupport::rootDir() + QStringLiteral("/Library/Tools/Library Tool.app");
    ASSERT_TRUE(BundleFixtures::makeApp(library, QStringLiteral("com.example.librarytool"), QStringLiteral("1.0")));
    const QString nested = apps + QStringLiteral("/Alpha.app/Contents/Resources/Helper.app");
    ASSERT_TRUE(BundleFixtures::makeApp(nested, QStringLiteral("com.example.helper"), QStringLiteral("1.0")));
    const QString linkToLibrary = apps + QStringLiteral("/Library Link.app");
    ASSERT_TRUE(QFile::link(library, linkToLibrary));
    const QString illegal = QStringLiteral("App Not Added: this app has an illegal path and will not be scanned by Velkora");

    struct Case {
        const char *name;
        QString dropped;
        bool accepted;
        QString alert;   // empty: none
        QString listed;  // the path that joins the list; empty: none
    };
    const Case cases[] = {
        {"already listed", apps + QStringLiteral("/Alpha.app"), false, QString(), QString()},
        {"not an application", folder, false, QString(), QString()},
        {"in a library folder", library, false, illegal, QString()},
        {"inside another bundle", nested, false, illegal, QString()},
        {"a link to a bundle in a library folder", linkToLibrary, false, illegal, QString()},
        {"outside the scan folders", outside, true, QString(), outside},
        {"a link to a bundle outside the scan folders", linkToLinked, true, QString(), linked},
    };
    qsizetype count = v.countOfAllAppInfos();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts->clear();
        EXPECT_EQ(drop(w, {c.dropped}), c.accepted);
        if (c.accepted) {
            ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !v.isCurrentlyScanning() && w.appsAddedViaDragAndDrop().isEmpty(); }, 30000));
            ++count;
        }
        EXPECT_EQ(alerts->requests().size(), c.alert.isEmpty() ? 0 : 1);
        if (!c.alert.isEmpty()) {
            EXPECT_EQ(alerts->requests().value(0).message, c.alert);
            EXPECT_EQ(alerts->requests().value(0).buttons.value(0), QStringLiteral("D'Oh"));
        }
        EXPECT_FALSE(v.isCurrentlyScanning());
        EXPECT_EQ(v.countOfAllAppInfos(), count);
        if (!c.listed.isEmpty()) {
            QStringList paths;
            for (const auto &app : v.allAppInfos()) paths << app->path();
            EXPECT_TRUE(paths.contains(c.listed)) << paths.join(QStringLiteral(", ")).toStdString();
            EXPECT_FALSE(paths.contains(c.dropped) && c.dropped != c.listed);
        }
    }

    // A good one: scanned, listed, then its row alone is selected.
    alerts->clear();
    NotificationRecorder notifications(&v);
    ASSERT_TRUE(drop(w, {zeta}));
    EXPECT_EQ(w.appsAddedViaDragAndDrop(), QStringList{zeta});
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] {
        return MainWindowTests::namesOf(w.allSelectedAppInfo()) == QStringList{QStringLiteral("Zeta")};
    }, 30000));
    EXPECT_TRUE(w.appsAddedViaDragAndDrop().isEmpty());
    EXPECT_TRUE(alerts->requests().isEmpty());
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !v.isCurrentlyScanning(); }));

    // Gone before its scan: reported with the scan's error, not listed.
    const QString gone = apps + QStringLiteral("/Gone.app");
    ASSERT_TRUE(drop(w, {gone}));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !alerts->requests().isEmpty(); }, 30000));
    EXPECT_EQ(alerts->requests().value(0).title, QStringLiteral("App Not Added"));
    EXPECT_TRUE(alerts->requests().value(0).message.startsWith(
        QStringLiteral("This app has not been added to Velkora because scanning it failed:\n")))
        << alerts->requests().value(0).message.toStdString();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !v.isCurrentlyScanning(); }));
    QStringList names = MainWindowTests::namesOf(v.allAppInfos());
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("Linked"), QStringLiteral("Outside"), QStringLiteral("Zeta")}));
    EXPECT_TRUE(w.appsAddedViaDragAndDrop().isEmpty());
}

// A dropped application whose scan failed is explained with the scan-error text
// and, for an ignored application or one that is no real application, why.
TEST_F(WindowUpdates, AFailedDropSaysWhyTheApplicationWasNotAdded)
{
    Velkora &v = scannedEngine({});
    MainWindow &w = open(v);
    w.setScanErrorMessages({{101, QStringLiteral("This app is ignored.")}, {125, QStringLiteral("This is not a valid app.")},
                            {4, QStringLiteral("The app could not be found.")}});
    const QString internal = bundle(QStringLiteral("Internal"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.internal")},
                                                                 {QStringLiteral("SensitiveCompanyInternalApp"), 1}});
    const QString shortcut = bundle(QStringLiteral("Shortcut"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.shortcut")},
                                                                 {QStringLiteral("CrAppModeProfileDir"), QStringLiteral("Default")}});
    const QString plain = bundle(QStringLiteral("Plain"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.plain")}});
    const QString start = QStringLiteral("This app has not been added to Velkora because scanning it failed:\n");
    struct Case {
        const char *name;
        QString path;
        ScanError error;
        QString text;
    };
    const Case cases[] = {
        {"vanished", apps + QStringLiteral("/Gone.app"), {4, {}}, start + QStringLiteral("The app could not be found.")},
        {"ignored with its explanation", plain, {101, {{QStringLiteral("UserInfoIgnoreExplanation"), QStringLiteral("On your list.")}}},
         start + QStringLiteral("This app is ignored.\n\nIgnore-explanation: On your list.")},
        {"internal application", internal, {125, {}},
         start + QStringLiteral("This is not a valid app.\n\nIgnore-explanation: This is a private internal app, not intended for public distribution")},
        {"browser shortcut", shortcut, {125, {}},
         start + QStringLiteral("This is not a valid app.\n\nIgnore-explanation: Ignored because this is not a real Mac app")},
        {"other", plain, {125, {}},
         start + QStringLiteral("This is not a valid app.\n\nIgnore-explanation: Ignored because this is not a supportable app")},
    };
    for (const Case &c : cases) EXPECT_EQ(w.dropScanFailureText(c.path, c.error), c.text) << c.name;
}

// Applications scanned while the main thread was busy are shown with one
// filtering of the list, not one per application (thousands of sorts in a first
// scan of a large Mac); each row then shows its new record.
TEST_F(WindowUpdates, ABurstOfScannedApplicationsIsFilteredOnce)
{
    int filterings = 0;
    const CountedWindow counted = openOnThreeCountingFilterings(filterings);
    MainWindow &w = counted.window;
    const Velkora::AppInfoList &apps = counted.apps;
    ASSERT_EQ(apps.size(), 3u);
    for (const auto &app : apps)
        postScanned(counted.engine, app);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return filterings > 0; }));
    TestSupport::runEventLoopFor(50);
    EXPECT_EQ(filterings, 1);
    EXPECT_EQ(MainWindowTests::namesOf(w.filteredAppInfos()),
              (QStringList{QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}));
}
