// The menu-bar popover on the virtual display: its three faces with their sizes
// and pictures, the scanned name, the status line, the settings-options button,
// the scan menu's refusal while updating, and end to end against the product
// server's double: a row's update button and the per-application menu.
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"
#include "Shell/RegisteredSettings.h"
#include "UIHelpers/Blocks/Colors.h"
#include "UIHelpers/Blocks/SmallViews.h"
#include "UIHelpers/Blocks/TableCells.h"
#include "UIHelpers/Popover/Popover.h"
#include "tests/Engine/UpdateRoadSupport.h"
#include "tests/UIHelpers/AppRecords.h"
#include "tests/UIHelpers/MainWindow/MainWindowTestSupport.h"
#include "tests/support/WindowTesting.h"

#include <QAccessible>
#include <QTest>
#include <QRegularExpression>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

const QStringList kPopoverKeys{QStringLiteral("LastFullScans"), QStringLiteral("NextFullScan"),
                               QStringLiteral("CollectedStatsDays"), QStringLiteral("CollectedStatsWeeks"),
                               QStringLiteral("IgnoreUpdates"), QStringLiteral("IgnoreExpiryEntries"),
                               QStringLiteral("PrefsCountIgnoreThisUpdate5")};

// The popover as the application delegate hosts it: the host's size is the
// content size asked for; the screen under the pointer is given.
struct PopoverHarness {
    PopoverHarness(Velkora *engine, std::optional<double> screenHeight)
    {
        popover = std::make_unique<Popover>(engine);
        popover->screenHeightUnderPointer = [screenHeight] { return screenHeight; };
        Popover *p = popover.get();
        popover->setResizePopoverCallback([p](int width, int height) { p->setFixedSize(width, height); });
        // The size is applied as soon as the host can resize.
        EXPECT_TRUE(TestSupport::runEventLoopUntil([p] { return p->height() != 0 && p->minimumHeight() == p->maximumHeight(); }, 5000));
    }
    QStringList rows() const { return MainWindowTests::namesOf(popover->filteredAppInfos()); }
    std::unique_ptr<Popover> popover;
};

// The row chosen with the keyboard, as a user does it: to the first row, then down.
void arrowTo(Popover &p, int row)
{
    QTableView *table = p.pendingUpdatesTableView;
    QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Up);
    for (int i = 0; i < row; ++i) QTest::keyClick(table, Qt::Key_Down);
}

// What a screen reader is told of a row's update cell: its name and description.
// A running screen reader has the tree told of every reload of the list (its
// cells made anew); without one the reading does that first.
std::pair<QString, QString> updateCellRead(Popover &p, int row)
{
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(p.pendingUpdatesTableView);
    if (!table || !table->tableInterface()) return {};
    QAccessibleTableModelChangeEvent reload(p.pendingUpdatesTableView, QAccessibleTableModelChangeEvent::ModelReset);
    table->tableInterface()->modelChange(&reload);
    QAccessibleInterface *cell = table->tableInterface()->cellAt(row, 4);
    if (!cell) return {};
    return {cell->text(QAccessible::Name), cell->text(QAccessible::Description)};
}

class PopoverFaces : public MainWindowTests::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (IsSkipped()) return;
        for (const QString &key : kPopoverKeys) removeDefault(key);
    }
    void TearDown() override
    {
        harness.reset();
        Platform::Clock::setNow(QDateTime());
        for (const QString &key : kPopoverKeys) removeDefault(key);
        MainWindowTest::TearDown();
    }
    Popover &make(std::optional<double> screenHeight = 1080.0)
    {
        harness = std::make_unique<PopoverHarness>(engine.get(), screenHeight);
        return *harness->popover;
    }
    void addUpdates(int count)
    {
        for (int i = 0; i < count; ++i) add(AppRecords::named(QStringLiteral("App %1").arg(i, 2, 10, QLatin1Char('0')), 1));
    }

    std::unique_ptr<PopoverHarness> harness;
};

} // namespace

// Nothing to update: 585 x 229 and the three parts of the message.
TEST_F(PopoverFaces, UpToDateIs585By229WithItsMessage)
{
    add(AppRecords::named(QStringLiteral("Current")));
    Popover &p = make();
    EXPECT_EQ(p.face(), Popover::Face::NoUpdates);
    EXPECT_EQ(p.size(), QSize(585, 229));
    EXPECT_EQ(p.message().text(), QStringLiteral("Every app ✓ up to date"));
    EXPECT_EQ(p.message().highlight, QStringLiteral("✓"));
    EXPECT_TRUE(p.updateStatusView->isVisibleTo(&p));
    EXPECT_FALSE(p.pendingUpdatesView->isVisibleTo(&p));
    const QImage picture = TestSupport::saveScreenshot(&p, QStringLiteral("popover-up-to-date"));
    EXPECT_EQ(picture.size() / picture.devicePixelRatio(), QSize(585, 229));
    EXPECT_FALSE(TestSupport::isBlank(picture));
    // The message stands on the resources' background colour, to the face's corners.
    auto *ground = qobject_cast<CustomBackgroundView *>(p.updateStatusView.data());
    ASSERT_NE(ground, nullptr);
    EXPECT_EQ(ground->backgroundColor(), Colors::namedColor(QStringLiteral("BackgroundColor")));
    const QPoint corner = ground->mapTo(&p, QPoint(1, 1)) * picture.devicePixelRatio();
    EXPECT_EQ(picture.pixelColor(corner).rgb(), ground->backgroundColor().rgb());
}

// 3, 4 and 5 rows on a screen 1080 points high, 25 rows (17 fit), and the
// pointer on no screen (no limit). The face keeps the width it has.
TEST_F(PopoverFaces, PendingUpdatesHeightsAndWidth)
{
    struct Case {
        int rows;
        std::optional<double> screen;
        int height;
    };
    const Case cases[] = {{3, 1080.0, 229}, {4, 1080.0, 229}, {5, 1080.0, 265}, {25, 1080.0, 697}, {25, std::nullopt, 985}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows");
        engine->removeApps(engine->allAppInfos());
        addUpdates(c.rows);
        Popover &p = make(c.screen);
        EXPECT_EQ(p.face(), Popover::Face::PendingUpdates);
        EXPECT_EQ(p.filteredAppInfos().size(), c.rows);
        EXPECT_EQ(p.size(), QSize(585, c.height));
        EXPECT_EQ(p.pendingUpdatesTableView->model()->rowCount(), c.rows);
    }
    // A host that gave the popover another width: the pending face keeps it.
    Popover &p = *harness->popover;
    p.setFixedSize(640, 300);
    p.refreshPopoverDispay(true);
    EXPECT_EQ(p.size(), QSize(640, 985));
    // A message face sets the width again.
    engine->removeApps(engine->allAppInfos());
    p.refreshPopoverDispay(true);
    EXPECT_EQ(p.face(), Popover::Face::NoUpdates);
    EXPECT_EQ(p.size(), QSize(585, 229));
}

TEST_F(PopoverFaces, PendingUpdatesFacePicture)
{
    for (const auto &[name, installed, newest] : {std::tuple{"Appcast Update", "1.0", "1.1"}, std::tuple{"Mail Tool", "4.2.1", "4.3"},
                                                 std::tuple{"Photo Editor", "2.0", "2.1 (512)"}, std::tuple{"Notes", "9", "10"},
                                                 std::tuple{"Terminal Plus", "0.9", "1.0"}}) {
        AppRecords::Spec spec;
        spec.name = QString::fromUtf8(name);
        spec.installed = QString::fromUtf8(installed);
        spec.newest = QString::fromUtf8(newest);
        spec.hasUpdate = 1;
        add(AppRecords::make(spec));
    }
    setDefaultArray(QStringLiteral("LastFullScans"), {Platform::Clock::now().addSecs(-600)});
    Popover &p = make();
    p.updateStatsLabels();
    ASSERT_EQ(p.size(), QSize(585, 265));
    EXPECT_EQ(p.appStatusTextField2->text(), QStringLiteral("5 installed apps, 5 apps with updates"));
    const QModelIndex versions = p.pendingUpdatesTableView->model()->index(1, 2);
    EXPECT_EQ(versions.data().toString(), QStringLiteral("4.2.1 → 4.3"));
    EXPECT_EQ(p.pendingUpdatesTableView->model()->index(0, 4).data().toString(), QStringLiteral("Update App"));
    const QImage picture = TestSupport::saveScreenshot(&p, QStringLiteral("popover-pending-updates"));
    EXPECT_EQ(picture.size() / picture.devicePixelRatio(), QSize(585, 265));
    EXPECT_FALSE(TestSupport::isBlank(picture));

    // A screen reader reads each row's picture as its name, then the name, the
    // versions and the button; and the status lines under the rows.
    const QStringList read = TestSupport::readAloud(&p);
    const qsizetype row = read.indexOf(QStringLiteral("Mail Tool"));
    ASSERT_GE(row, 0) << read.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(read.mid(row, 4), (QStringList{QStringLiteral("Mail Tool"), QStringLiteral("Mail Tool"), QStringLiteral("4.2.1 → 4.3"),
                                             QStringLiteral("Update App")}))
        << read.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("5 installed apps, 5 apps with updates")));
    // The status lines are read as one group.
    auto *group = p.findChild<QWidget *>(QStringLiteral("statusGroup"));
    ASSERT_NE(group, nullptr);
    QAccessibleInterface *status = QAccessible::queryAccessibleInterface(group);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role(), QAccessible::Grouping);
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Status"));
    EXPECT_TRUE(TestSupport::readAloud(group).contains(QStringLiteral("5 installed apps, 5 apps with updates")));
}

// A screen reader names the popover, its list and every button in words: the
// options button shows only "…", which says nothing read aloud.
TEST_F(PopoverFaces, TheWindowItsListAndEveryButtonAreNamedInWords)
{
    addUpdates(2);
    setDefaultArray(QStringLiteral("LastFullScans"), {Platform::Clock::now().addSecs(-60)});
    Popover &p = make();
    p.popoverDidShow();
    ASSERT_FALSE(p.settingsOptionsButton->isHidden());
    const QRegularExpression word(QStringLiteral("\\w"));
    const auto nameOf = [](QWidget *widget) { return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name); };
    EXPECT_TRUE(nameOf(&p).contains(word)) << nameOf(&p).toStdString();
    EXPECT_TRUE(nameOf(p.pendingUpdatesTableView).contains(word)) << nameOf(p.pendingUpdatesTableView).toStdString();
    int buttons = 0;
    for (QAbstractButton *button : p.findChildren<QAbstractButton *>()) {
        if (button->isHidden() || button->inherits("QTableCornerButton")) continue;
        ++buttons;
        EXPECT_TRUE(nameOf(button).contains(word)) << button->objectName().toStdString() << ": " << nameOf(button).toStdString();
    }
    EXPECT_GE(buttons, 5);
    EXPECT_EQ(nameOf(p.settingsOptionsButton), QStringLiteral("Scan options"));
}

// Tab leaves the list of updates for the next control, as in the main window.
TEST_F(PopoverFaces, TabLeavesTheListOfUpdates)
{
    addUpdates(3);
    Popover &p = make();
    p.pendingUpdatesTableView->setCurrentIndex(p.pendingUpdatesTableView->model()->index(1, 1));
    const QModelIndex current = p.pendingUpdatesTableView->currentIndex();
    QTest::keyClick(p.pendingUpdatesTableView, Qt::Key_Tab);
    EXPECT_EQ(p.pendingUpdatesTableView->currentIndex(), current);
}

// A double click on a row opens its information sheet (the popover closes
// first); a double click whose first click went to another window is a click.
TEST_F(PopoverFaces, ADoubleClickOnARowOpensItsInformationOnlyWithBothClicksOnTheList)
{
    addUpdates(3);
    Popover &p = make();
    p.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
    QStringList opened;
    Popover::Host host;
    host.openAppSheet = [&](const Popover::AppInfoPtr &app, bool info) {
        if (info) opened << app->filesystemName();
    };
    p.setHost(host);
    p.setHidePopoverCallback([] {});
    QWidget button;
    button.resize(80, 24);
    QWidget *list = p.pendingUpdatesTableView->viewport();
    const auto row = [&](int row) { return p.pendingUpdatesTableView->visualRect(p.pendingUpdatesTableView->model()->index(row, 1)).center(); };

    TestSupport::click(&button, QPoint(40, 12));
    TestSupport::secondHalfOfDoubleClick(list, row(1));
    EXPECT_TRUE(opened.isEmpty());
    // The second click chose the row, as a click does.
    ASSERT_EQ(p.allSelectedAppInfo().size(), 1);
    EXPECT_EQ(p.allSelectedAppInfo().first()->filesystemName(), harness->rows().at(1));
    TestSupport::doubleClick(list, row(2));
    EXPECT_EQ(opened, QStringList{harness->rows().at(2)});

    // On the row already selected too: its first click lets the row go, the
    // second chooses it again.
    opened.clear();
    ASSERT_EQ(p.allSelectedAppInfo().size(), 1);
    TestSupport::doubleClick(list, row(2));
    EXPECT_EQ(opened, QStringList{harness->rows().at(2)});
    ASSERT_EQ(p.allSelectedAppInfo().size(), 1);
    EXPECT_EQ(p.allSelectedAppInfo().first()->filesystemName(), harness->rows().at(2));
}

// Ctrl+I on the selected row opens its information sheet as a double click does
// (the popover closes first); with no row or two rows selected nothing opens.
TEST_F(PopoverFaces, CtrlIOpensTheSelectedRowsInformation)
{
    addUpdates(3);
    Popover &p = make();
    p.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
    QList<std::pair<QString, bool>> opened;
    int hidden = 0;
    Popover::Host host;
    host.openAppSheet = [&](const Popover::AppInfoPtr &app, bool info) { opened << std::make_pair(app->filesystemName(), info); };
    p.setHost(host);
    p.setHidePopoverCallback([&] { ++hidden; });
    struct Case {
        const char *what;
        QList<int> selected;
        int opens;   // -1: nothing
    };
    const Case cases[] = {{"one row", {1}, 1}, {"no row", {}, -1}, {"two rows", {0, 2}, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        opened.clear();
        hidden = 0;
        if (c.selected.size() == 1) arrowTo(p, c.selected.first());
        else {
            p.pendingUpdatesTableView->clearSelection();
            p.selectRows(c.selected);
        }
        QTest::keyClick(p.pendingUpdatesTableView, Qt::Key_I, Qt::ControlModifier);
        if (c.opens < 0) {
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_EQ(hidden, 0);
            continue;
        }
        EXPECT_EQ(opened, (QList<std::pair<QString, bool>>{{harness->rows().at(c.opens), true}}));
        EXPECT_EQ(hidden, 1);
    }
}

// A screen reader reads each row's update cell as its button and is told the
// key that presses it; a disabled button gets no such word.
TEST_F(PopoverFaces, TheUpdateCellTellsAScreenReaderItsKey)
{
    AppRecords::Spec store;
    store.name = QStringLiteral("Store App");
    store.hasUpdate = 1;
    store.source = 1;
    store.supported = false;
    add(AppRecords::named(QStringLiteral("Plain"), 1));
    add(AppRecords::make(store));
    const auto waiting = AppRecords::named(QStringLiteral("Waiting"), 1);
    waiting->setAppIsWaitingForInstaller(true);
    add(waiting);
    Popover &p = make();
    p.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
    const QStringList read = TestSupport::readAloud(&p);
    struct Case {
        QString name;
        QString button;
        QString description;
    };
    const Case cases[] = {
        {QStringLiteral("Plain"), QStringLiteral("Update App"), QStringLiteral("Press Space to update")},
        {QStringLiteral("Store App"), QStringLiteral("Open AppStore"), QStringLiteral("Press Space to update")},
        {QStringLiteral("Waiting"), QStringLiteral("Waiting…"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const int row = int(harness->rows().indexOf(c.name));
        ASSERT_GE(row, 0);
        // The row read aloud: picture, name, versions, then the button.
        const qsizetype line = read.indexOf(c.name);
        ASSERT_GE(line, 0) << read.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(read.value(line + 3), c.button) << read.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(updateCellRead(p, row), std::make_pair(c.button, c.description));
    }
}

// A hidden popover follows the scan in its message alone; its text is set
// from the newest message when it is shown.
TEST_F(PopoverFaces, AHiddenPopoverSetsItsScanningTextWhenShown)
{
    Popover &p = make();
    ASSERT_FALSE(p.isVisible());
    engine->setIsCurrentlyScanning(true);
    engine->scanDidPrepare();
    const QString before = p.updateStatusTextField->text();
    auto *progress = new Platform::Progress(10, engine.get());
    engine->setScanProgress(progress);
    for (const QString name : {QStringLiteral("First App"), QStringLiteral("Second App")}) {
        progress->setUserInfoObject(name, QStringLiteral("appName"));
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return p.message().suffix == name; }, 5000));
        EXPECT_EQ(p.updateStatusTextField->text(), before);
    }
    p.show();
    EXPECT_TRUE(p.updateStatusTextField->text().contains(QStringLiteral("Second App")));
    // Shown, it follows at once.
    progress->setUserInfoObject(QStringLiteral("Third App"), QStringLiteral("appName"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return p.message().suffix == QStringLiteral("Third App"); }, 5000));
    EXPECT_TRUE(p.updateStatusTextField->text().contains(QStringLiteral("Third App")));
}

// The scan's progress names the application: the face shows its first 35
// UTF-16 units; the end of the scan chooses the face again.
TEST_F(PopoverFaces, ScanningFaceFollowsTheScanAndCutsTheName)
{
    add(AppRecords::named(QStringLiteral("Outdated"), 1));
    Popover &p = make();
    ASSERT_EQ(p.face(), Popover::Face::PendingUpdates);
    engine->setIsCurrentlyScanning(true);
    engine->scanDidPrepare();
    EXPECT_TRUE(p.isCurrentlyScanning());
    EXPECT_EQ(p.face(), Popover::Face::Scanning);
    EXPECT_EQ(p.message().text(), QStringLiteral("Scanning..."));
    EXPECT_EQ(p.size(), QSize(585, 229));

    const QString fifty = QStringLiteral("A Rather Long Application Name That Goes On 123456");
    ASSERT_EQ(fifty.size(), 50);
    auto *progress = new Platform::Progress(10, engine.get());
    engine->setScanProgress(progress);
    progress->setUserInfoObject(fifty, QStringLiteral("appName"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !p.message().suffix.isEmpty(); }, 5000));
    EXPECT_EQ(p.message().text(), QStringLiteral("Scanning: ") + fifty.left(35));
    const QImage picture = TestSupport::saveScreenshot(&p, QStringLiteral("popover-scanning"));
    EXPECT_FALSE(TestSupport::isBlank(picture));

    engine->setIsCurrentlyScanning(false);
    engine->scanDidFinish(true, false);
    EXPECT_FALSE(p.isCurrentlyScanning());
    EXPECT_EQ(p.face(), Popover::Face::PendingUpdates);
}

// Shown less than 43200 s after the last full scan: the button shows; at
// exactly 43200 s, or without a scan, it is hidden.
TEST_F(PopoverFaces, SettingsOptionsButtonFollowsTheLastScan)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Platform::Clock::setNow(now);
    Popover &p = make();
    struct Case {
        std::optional<qint64> age;
        bool shown;
    };
    for (const Case &c : {Case{std::nullopt, false}, Case{43199, true}, Case{43200, false}, Case{60, true}}) {
        SCOPED_TRACE(c.age.value_or(-1));
        if (c.age) setDefaultArray(QStringLiteral("LastFullScans"), {now.addSecs(-*c.age)});
        else removeDefault(QStringLiteral("LastFullScans"));
        p.popoverDidShow();
        EXPECT_EQ(!p.settingsOptionsButton->isHidden(), c.shown);
    }
}

TEST_F(PopoverFaces, StatusLineAndStatistics)
{
    add(AppRecords::named(QStringLiteral("Current")));
    add(AppRecords::named(QStringLiteral("Outdated"), 1));
    Popover &p = make();
    EXPECT_EQ(p.appStatusTextField1->text(), QStringLiteral("Last Scan: Never scanned"));
    EXPECT_EQ(p.appStatusTextField2->text(), QStringLiteral("Please click 'Start Scan' to perform a scan."));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    Platform::Clock::setNow(now);
    setDefaultArray(QStringLiteral("LastFullScans"), {now.addSecs(-30)});
    const qint64 day = PopoverRules::periodNumber(now, 86400);
    setDefaultDict(QStringLiteral("CollectedStatsDays"), {{QString::number(day), 2}, {QString::number(day - 8), 9}});
    setDefaultDict(QStringLiteral("CollectedStatsWeeks"), {{QString::number(PopoverRules::periodNumber(now, 604800)), 4}});
    p.refreshPopoverDispay(true);
    p.popoverDidShow();
    EXPECT_EQ(p.appStatusTextField1->text(), QStringLiteral("Last Scan: Just now"));
    EXPECT_EQ(p.appStatusTextField2->text(), QStringLiteral("2 installed apps, 1 apps with updates"));
    EXPECT_EQ(p.statsTextField1->text(), QStringLiteral("Updates Past Week: 2"));
    EXPECT_EQ(p.statsTextField2->text(), QStringLiteral("Updates Past Month: 4"));
}

// While updates run, every scan-menu command is refused and starts nothing.
TEST_F(PopoverFaces, ScanMenuIsRefusedWhileUpdating)
{
    add(AppRecords::named(QStringLiteral("Outdated"), 1));
    Popover &p = make();
    EngineTests::NotificationRecorder notifications(engine.get());
    engine->setIsCurrentlyUpdating(true);
    p.selectRows({0});
    for (int tag = 1; tag <= 5; ++tag) p.startScanMenuItemClicked(tag);
    engine->setIsCurrentlyUpdating(false);
    ASSERT_EQ(alerts->requests().size(), 5);
    for (const auto &request : alerts->requests()) {
        EXPECT_EQ(request.title, QStringLiteral("Scan Not Started"));
        EXPECT_EQ(request.message, QStringLiteral("Please wait until all the updates are finished before starting a full-rescan"));
    }
    EXPECT_FALSE(engine->isCurrentlyScanning());
    EXPECT_EQ(notifications.count(VelkoraScanDidPrepareNotification), 0);
}

// ---- End to end against the product server's double

namespace {

class PopoverRoad : public UpdateTests::UpdateRoad {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        UpdateRoad::SetUp();
        RegisteredSettings::registerDefaults();
        for (const QString &key : kPopoverKeys) removeDefault(key);
    }
    void TearDown() override
    {
        if (!engine) return;
        harness.reset();
        for (const QString &key : kPopoverKeys) removeDefault(key);
        UpdateRoad::TearDown();
    }
    Popover &make(Velkora &v)
    {
        harness = std::make_unique<PopoverHarness>(&v, 1080.0);
        return *harness->popover;
    }
    int rowOf(const QString &name) const { return int(harness->rows().indexOf(name)); }

    std::unique_ptr<PopoverHarness> harness;
};

} // namespace

// The row's update button installs the newer version; the row leaves the popover.
TEST_F(PopoverRoad, ARowsUpdateButtonUpdatesItsApplication)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    Popover &p = make(v);
    ASSERT_EQ(harness->rows(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    const QString path = recordNamed(v, QStringLiteral("Alpha"))->path();
    EngineTests::NotificationRecorder notifications(&v);

    // The download takes a moment: meanwhile a screen reader reads the row's bar.
    product.server().enqueueRouteRule(QStringLiteral("/downloads/Alpha-1.1.zip"), TestSupport::StandInServer::RouteRule::delayed(1500));
    auto *cells = qobject_cast<CellViewDelegate *>(p.pendingUpdatesTableView->itemDelegate());
    ASSERT_TRUE(cells);
    emit cells->updateButtonClicked(p.pendingUpdatesTableView->model()->index(rowOf(QStringLiteral("Alpha")), 4));
    EXPECT_EQ(p.lastUpdateResult(), CommandResult::Queued);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] {
        const int row = rowOf(QStringLiteral("Alpha"));
        return row >= 0 && p.pendingUpdatesTableView->model()->index(row, 4).data(Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("Updating"));
    }, 10000));
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(installedVersionOf(path), QStringLiteral("1.1"));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return harness->rows() == QStringList{QStringLiteral("Beta")}; }, 10000));
    EXPECT_EQ(p.size(), QSize(585, 229));
    EXPECT_EQ(p.face(), Popover::Face::PendingUpdates);
}

// The rows' update buttons are the popover's own: every title in white at 0.6 on
// the button's ground, the queued row's "Cancel Update" too (not the main table's
// grey look). The row being updated shows its bar with the stop button, the
// popover's abort button. Pictures of both faces.
TEST_F(PopoverRoad, UpdateButtonsHaveTheirOwnColourAndCancelFace)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")});
    Popover &p = make(v);
    QAbstractItemModel *model = p.pendingUpdatesTableView->model();
    ASSERT_EQ(PopoverRules::PopoverCellIdentifiers.size(), model->columnCount());
    for (int column = 0; column < model->columnCount(); ++column)
        EXPECT_EQ(model->headerData(column, Qt::Horizontal, Qt::UserRole).toString(), PopoverRules::PopoverCellIdentifiers.at(column));
    EXPECT_EQ(model->headerData(4, Qt::Horizontal, Qt::UserRole).toString(), QStringLiteral("PopOverButtonCellView"));
    const auto cellOf = [&](const QString &name) {
        return model->index(rowOf(name), 4).data(CellViewRole).value<UpdateButtonCellView>();
    };
    for (const QString &name : {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")}) {
        const UpdateButtonCellView cell = cellOf(name);
        EXPECT_EQ(cell.mode, UpdateButtonCellView::Mode::Button) << name.toStdString();
        EXPECT_EQ(cell.title, QStringLiteral("Update App"));
        EXPECT_EQ(cell.titleColor, QColor::fromRgbF(1, 1, 1, 0.6f));
    }
    EXPECT_FALSE(p.updateAbortButton().isValid());
    p.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
    EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(&p, QStringLiteral("popover-update-buttons"))));

    // Alpha's download is held while Beta waits in the queue.
    product.server().enqueueRouteRule(QStringLiteral("/downloads/Alpha-1.1.zip"), TestSupport::StandInServer::RouteRule::delayed(4000));
    EngineTests::NotificationRecorder notifications(&v);
    auto *cells = qobject_cast<CellViewDelegate *>(p.pendingUpdatesTableView->itemDelegate());
    ASSERT_TRUE(cells);
    emit cells->updateButtonClicked(model->index(rowOf(QStringLiteral("Alpha")), 4));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return cellOf(QStringLiteral("Alpha")).mode == UpdateButtonCellView::Mode::Progress; }, 10000));
    emit cells->updateButtonClicked(model->index(rowOf(QStringLiteral("Beta")), 4));
    EXPECT_EQ(p.lastUpdateResult(), CommandResult::Queued);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return cellOf(QStringLiteral("Beta")).title == QStringLiteral("Cancel Update"); }, 10000));
    const UpdateButtonCellView cancel = cellOf(QStringLiteral("Beta"));
    EXPECT_FALSE(cancel.isGrey);
    EXPECT_FALSE(cancel.bold);
    EXPECT_TRUE(cancel.enabled);
    EXPECT_EQ(cancel.titleColor, QColor::fromRgbF(1, 1, 1, 0.6f));
    // The running row's cell was made: its stop button is the abort button.
    cellOf(QStringLiteral("Alpha"));
    EXPECT_EQ(p.updateAbortButton(), model->index(rowOf(QStringLiteral("Alpha")), 4));
    EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(&p, QStringLiteral("popover-update-buttons-cancel"))));

    // "Cancel Update" takes Beta out of the queue; its button reads "Update App" again.
    emit cells->updateButtonClicked(model->index(rowOf(QStringLiteral("Beta")), 4));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return cellOf(QStringLiteral("Beta")).title == QStringLiteral("Update App"); }, 10000));
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return rowOf(QStringLiteral("Alpha")) < 0; }, 10000));
    EXPECT_EQ(harness->rows(), (QStringList{QStringLiteral("Beta"), QStringLiteral("Gamma")}));
    EXPECT_FALSE(p.updateAbortButton().isValid());
}

// Space, Return or Ctrl+U on the selected row does what a click on its button
// does: a suggestion is updated at once; a possible paid upgrade and a manual
// upgrade ask first (the scripted alerts answer "Cancel"); a disabled button and
// no selection do nothing (Space then only selects the row, as the list does).
TEST_F(PopoverRoad, KeysOnTheSelectedRowPressItsButton)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma"), QStringLiteral("Delta"),
                                QStringLiteral("Epsilon")});
    const auto major = [] { return VersionNumber::newWithSVS(QStringLiteral("2.0"), QStringLiteral("2.0"), QStringLiteral("2.0")); };
    recordNamed(v, QStringLiteral("Beta"))->setNewestVersion(major());
    const auto gamma = recordNamed(v, QStringLiteral("Gamma"));
    gamma->setNewestVersion(major());
    gamma->setSupportedForUpdating(false);
    recordNamed(v, QStringLiteral("Delta"))->setAppIsWaitingForInstaller(true);
    Popover &p = make(v);
    p.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
    QAbstractItemModel *model = p.pendingUpdatesTableView->model();

    struct Case {
        const char *what;
        QString name;
        bool selected;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString button;
        std::optional<CommandResult> result;   // none: nothing is asked of the engine
        QString question;                      // the alert's title; empty: none
        QString installedAfter;
    };
    const Case cases[] = {
        {"a suggestion", QStringLiteral("Alpha"), true, Qt::Key_Space, Qt::NoModifier, QStringLiteral("Update App"), CommandResult::Queued,
         QString(), QStringLiteral("1.1")},
        {"a possible paid upgrade", QStringLiteral("Beta"), true, Qt::Key_Return, Qt::NoModifier, QStringLiteral("Upgrade App"),
         CommandResult::Declined, QStringLiteral("Major App Update"), QStringLiteral("1.0")},
        {"a manual upgrade", QStringLiteral("Gamma"), true, Qt::Key_U, Qt::ControlModifier, QStringLiteral("Manual Upgrade"),
         CommandResult::HandedOver, QStringLiteral("Manual Update Info"), QStringLiteral("1.0")},
        {"a disabled button", QStringLiteral("Delta"), true, Qt::Key_Space, Qt::NoModifier, QStringLiteral("Waiting…"), std::nullopt,
         QString(), QStringLiteral("1.0")},
        {"no selection", QStringLiteral("Epsilon"), false, Qt::Key_Space, Qt::NoModifier, QStringLiteral("Update App"), std::nullopt,
         QString(), QStringLiteral("1.0")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int row = rowOf(c.name);
        ASSERT_GE(row, 0);
        EXPECT_EQ(model->index(row, 4).data().toString(), c.button);
        arrowTo(p, row);
        // Ctrl+Space takes the row out of the selection, the keyboard staying on it.
        if (!c.selected) QTest::keyClick(p.pendingUpdatesTableView, Qt::Key_Space, Qt::ControlModifier);
        ASSERT_EQ(p.allSelectedAppInfo().size(), c.selected ? 1 : 0);
        const auto app = recordNamed(v, c.name);
        const qsizetype alertsBefore = alerts->requests().size();
        if (!c.question.isEmpty()) alerts->enqueue(1001);
        EngineTests::NotificationRecorder notifications(&v);

        QTest::keyClick(p.pendingUpdatesTableView, c.key, c.modifiers);
        if (c.result) ASSERT_EQ(p.lastUpdateResult(), *c.result);
        if (!c.question.isEmpty()) {
            ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return alerts->requests().size() == alertsBefore + 1; }, 10000));
            const Platform::AlertRequest asked = alerts->requests().last();
            EXPECT_EQ(asked.title, c.question);
            EXPECT_EQ(asked.buttons.value(1), QStringLiteral("Cancel"));
        }
        if (c.result == CommandResult::Queued) ASSERT_TRUE(waitForBatchEnd(notifications));
        else {
            // Nothing was queued, nothing else asked.
            EXPECT_FALSE(v.isAppUpdatingOrQueued(app));
            EXPECT_EQ(alerts->requests().size(), alertsBefore + (c.question.isEmpty() ? 0 : 1));
        }
        EXPECT_EQ(installedVersionOf(app->path()), c.installedAfter);
        // Without a selection Space is the list's own: it selects the row.
        if (!c.selected) EXPECT_EQ(p.allSelectedAppInfo(), Popover::AppInfoList{app});
    }
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return rowOf(QStringLiteral("Alpha")) < 0; }, 10000));
}

// While one update runs and another waits: Space on the waiting row ("Cancel
// Update") takes it out of the queue, Space on the running row (its bar and
// stop button) stops it. A screen reader hears what Space does on each.
TEST_F(PopoverRoad, SpaceCancelsTheQueuedUpdateAndStopsTheRunningOne)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    product.server().setRouteRule(QStringLiteral("/downloads/Alpha-1.1.zip"), TestSupport::StandInServer::RouteRule::delayed(60000));
    Popover &p = make(v);
    p.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
    QAbstractItemModel *model = p.pendingUpdatesTableView->model();
    const auto cellOf = [&](const QString &name) { return model->index(rowOf(name), 4).data(CellViewRole).value<UpdateButtonCellView>(); };
    EngineTests::NotificationRecorder notifications(&v);

    arrowTo(p, rowOf(QStringLiteral("Alpha")));
    QTest::keyClick(p.pendingUpdatesTableView, Qt::Key_Space);
    EXPECT_EQ(p.lastUpdateResult(), CommandResult::Queued);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return cellOf(QStringLiteral("Alpha")).mode == UpdateButtonCellView::Mode::Progress; }, 10000));
    const auto [running, runningKey] = updateCellRead(p, rowOf(QStringLiteral("Alpha")));
    EXPECT_TRUE(running.startsWith(QStringLiteral("Updating"))) << running.toStdString();
    EXPECT_TRUE(running.endsWith(QStringLiteral(", Stop the update"))) << running.toStdString();
    EXPECT_TRUE(TestSupport::readAloud(&p).contains(running));
    EXPECT_EQ(runningKey, QStringLiteral("Press Space to stop the update"));

    arrowTo(p, rowOf(QStringLiteral("Beta")));
    QTest::keyClick(p.pendingUpdatesTableView, Qt::Key_Space);
    EXPECT_EQ(p.lastUpdateResult(), CommandResult::Queued);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return cellOf(QStringLiteral("Beta")).title == QStringLiteral("Cancel Update"); }, 10000));
    EXPECT_EQ(updateCellRead(p, rowOf(QStringLiteral("Beta"))),
              std::make_pair(QStringLiteral("Cancel Update"), QStringLiteral("Press Space to cancel the update")));
    // The list was reloaded meanwhile: the keyboard is still on Beta.
    EXPECT_EQ(p.pendingUpdatesTableView->currentIndex().row(), rowOf(QStringLiteral("Beta")));
    QTest::keyClick(p.pendingUpdatesTableView, Qt::Key_Space);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return cellOf(QStringLiteral("Beta")).title == QStringLiteral("Update App"); }, 10000));
    EXPECT_FALSE(v.isAppUpdatingOrQueued(recordNamed(v, QStringLiteral("Beta"))));

    arrowTo(p, rowOf(QStringLiteral("Alpha")));
    QTest::keyClick(p.pendingUpdatesTableView, Qt::Key_Space);
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_EQ(installedVersionOf(recordNamed(v, QStringLiteral("Alpha"))->path()), QStringLiteral("1.0"));
    EXPECT_EQ(installedVersionOf(recordNamed(v, QStringLiteral("Beta"))->path()), QStringLiteral("1.0"));
    EXPECT_EQ(notifications.count(VelkoraUpdateDidStartUpdatingAppNotification), 1);
    product.server().setRouteRule(QStringLiteral("/downloads/Alpha-1.1.zip"), {});
}

// The menu's "ignore this update for 14 days" (tag 24) on a row that is not
// selected: that row alone is ignored and rescanned, and leaves the popover.
TEST_F(PopoverRoad, IgnoringAnUpdateFromTheMenuRescansAndDropsTheRow)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    Popover &p = make(v);
    p.selectRows({rowOf(QStringLiteral("Alpha"))});
    const QString line = recordNamed(v, QStringLiteral("Beta"))->ignoreLine();
    ASSERT_FALSE(line.isEmpty());
    EngineTests::NotificationRecorder notifications(&v);

    p.menuClicked(24, rowOf(QStringLiteral("Beta")));
    EXPECT_EQ(p.allSelectedAppInfo().size(), 1);
    EXPECT_EQ(defaultArray(QStringLiteral("IgnoreUpdates")), QVariantList{line});
    EXPECT_EQ(defaultInt(QStringLiteral("PrefsCountIgnoreThisUpdate5")), 1);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return notifications.count(VelkoraScanDidFinishNotification) == 1; }, 60000));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return harness->rows() == QStringList{QStringLiteral("Alpha")}; }, 10000));
    EXPECT_EQ(p.face(), Popover::Face::PendingUpdates);
}

// A click on a row always chooses it, also where the list was made anew under
// the pointer: the chosen row left (its update ignored) and the next one took its
// place. A click on the one chosen row still lets it go.
TEST_F(PopoverRoad, AClickChoosesTheRowThatTookTheChosenRowsPlace)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    Popover &p = make(v);
    p.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
    ASSERT_EQ(harness->rows(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));
    QTableView *table = p.pendingUpdatesTableView;
    const auto firstRow = [&] { return table->visualRect(table->model()->index(0, 1)).center(); };
    const auto chosen = [&] {
        QStringList names;
        for (const auto &app : p.allSelectedAppInfo()) names << app->filesystemName();
        return names;
    };
    TestSupport::click(table->viewport(), firstRow());
    ASSERT_EQ(chosen(), QStringList{QStringLiteral("Alpha")});
    EngineTests::NotificationRecorder notifications(&v);

    p.menuClicked(24, rowOf(QStringLiteral("Alpha")));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return notifications.count(VelkoraScanDidFinishNotification) == 1; }, 60000));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return harness->rows() == QStringList{QStringLiteral("Beta")}; }, 10000));
    EXPECT_TRUE(chosen().isEmpty());

    TestSupport::click(table->viewport(), firstRow());
    EXPECT_EQ(chosen(), QStringList{QStringLiteral("Beta")});
    TestSupport::click(table->viewport(), firstRow());
    EXPECT_TRUE(chosen().isEmpty());
    TestSupport::click(table->viewport(), firstRow());
    EXPECT_EQ(chosen(), QStringList{QStringLiteral("Beta")});
}

// The quick-select button selects the suggested rows and then updates them.
TEST_F(PopoverRoad, QuickSelectThenUpdateSelected)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    Popover &p = make(v);
    p.updateQuickUpdateVisibility();
    ASSERT_FALSE(p.autoSelectButton->isHidden());
    EXPECT_TRUE(p.statsTextField1->isHidden());
    EXPECT_EQ(p.autoSelectButton->text(), QStringLiteral("Quick Select"));
    p.autoSelectButton->click();
    EXPECT_EQ(p.allSelectedAppInfo().size(), 2);
    EXPECT_EQ(p.autoSelectButton->text(), QStringLiteral("Update Selected"));
    EngineTests::NotificationRecorder notifications(&v);
    p.autoSelectButton->click();
    ASSERT_TRUE(waitForBatchEnd(notifications));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return p.face() == Popover::Face::NoUpdates; }, 10000));
    EXPECT_EQ(installedVersionOf(recordNamed(v, QStringLiteral("Beta"))->path()), QStringLiteral("1.1"));
}

// An update handed to its installer waits there: quick select leaves it out.
TEST_F(PopoverRoad, QuickSelectLeavesOutAnUpdateWaitingForItsInstaller)
{
    Velkora &v = scannedEngine({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    Popover &p = make(v);
    const auto alpha = recordNamed(v, QStringLiteral("Alpha"));
    alpha->setAppIsWaitingForInstaller(true);
    p.filter();
    EXPECT_EQ(p.suggestedQuickUpdateAppInfos(), Popover::AppInfoList{recordNamed(v, QStringLiteral("Beta"))});
    alpha->setAppIsWaitingForInstaller(false);
    EXPECT_EQ(p.suggestedQuickUpdateAppInfos().size(), 2);
}
