// A main window's Apps view over an engine of its own, as the application
// delegate builds it, for the window tests.
#pragma once

#include "Marlolib/Marlolib/Defaults.h"
#include "Shell/RegisteredSettings.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "tests/Engine/EngineTestSupport.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace MainWindowTests {

// Every setting the Apps view reads or writes, removed around each test.
inline QStringList windowSettingKeys()
{
    // The fixed names come first; the loops below build the per-filter and numbered ones. A key
    // missing from this list keeps its value from one test to the next, since both SetUp and
    // TearDown work from it.
    QStringList keys{QStringLiteral("SelectFilter"),
                     QStringLiteral("UnsupportedHandling"),
                     QStringLiteral("SavedTableSortingKey"),
                     QStringLiteral("SavedTableSortingAscending"),
                     QStringLiteral("InfoWindowOpenCount"),
                     QStringLiteral("marlolib_usages"),
                     QStringLiteral("HiddenOptionDisplayVersionOrangeIfNewer"),
                     QStringLiteral("HiddenOptionDisplayAbsoluteScanDates"),
                     QStringLiteral("DisplayCurrentReleaseDate"),
                     QStringLiteral("DisplayNewestReleaseDate"),
                     QStringLiteral("DisplayTrackingOptions"),
                     QStringLiteral("DisplayAppBadges"),
                     QStringLiteral("BadgeIntelApps"),
                     QStringLiteral("BadgeARMApps"),
                     QStringLiteral("FilterPresets"),
                     QStringLiteral("LastFullScans"),
                     QStringLiteral("NextFullScan"),
                     QStringLiteral("NSWindow Frame MainWindow"),
                     QStringLiteral("NSTableView Columns TableViewColumnsInfo"),
                     QStringLiteral("IgnoreUpdates")};
    // Each name yields two keys: "Source" gives AdvancedFilterSourceEnabled and
    // AdvancedFilterSourceType.
    for (const char *name : {"Source", "Updatability", "Discontinuation", "Signing", "Upgrade", "Bit", "PPC", "X86", "ARM"}) {
        keys << QStringLiteral("AdvancedFilter%1Enabled").arg(QLatin1String(name));
        keys << QStringLiteral("AdvancedFilter%1Type").arg(QLatin1String(name));
    }
    keys << QStringLiteral("AdvancedFilterHiddenTags") << QStringLiteral("AdvancedFilterFilteredTags");
    // Both ends count: AdvancedFilterHideType1 to AdvancedFilterHideType28.
    for (int i = 1; i <= 28; ++i) keys << QStringLiteral("AdvancedFilterHideType%1").arg(i);
    return keys;
}

// Keeps the list's order, so a test can compare the order of rows and use an index in the result
// as a row number.
inline QStringList namesOf(const Velkora::AppInfoList &list)
{
    QStringList names;
    for (const auto &app : list) names << app->filesystemName();
    return names;
}

// The window (a plain widget holding the Apps view) and its controller.
class WindowHarness {
public:
    // Builds the view without setting it up or showing it; open() does both. The engine is only
    // passed on, so it has to outlive the harness.
    explicit WindowHarness(Velkora *engine)
    {
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("MainWindow"));
        controller = new MainWindow(engine, window.get());
        QWidget *view = controller->loadAppsView(window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->resize(1000, 640);
    }
    // Closes the controller only if open() got as far as its setup and close() has not done so
    // already. The members still exist while this body runs, so the window is there for the
    // closing.
    ~WindowHarness()
    {
        if (controller && controller->didSetup() && !closed) controller->windowWillClose();
    }

    MainWindow &open()
    {
        // Setup comes before the window is shown. The wait after it lets the window reach the
        // screen, and its result is dropped, so a timeout alone fails no test.
        controller->awakeFromNib();
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
        return *controller;
    }
    void close()
    {
        controller->windowWillClose();
        closed = true;
    }

    QStringList rows() const { return namesOf(controller->filteredAppInfos()); }

    // A click on the header of the column, as the user makes it.
    void clickHeader(int column) const
    {
        QHeaderView *header = controller->tableView->horizontalHeader();
        // The middle of the section in viewport coordinates, which is why the click goes to the
        // viewport: a section at 100 with a width of 80 is clicked at x = 140.
        const QPoint point(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, point);
    }
    // A click on the name cell of the row.
    void clickRow(int row) const
    {
        MyTableView *table = controller->tableView;
        // The rectangle is relative to the viewport and nothing scrolls here, so the row must
        // already be in view for the click to land on it.
        const QRect cell = table->visualRect(controller->model()->index(row, AppTableColumns::NameColumn));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }

    std::unique_ptr<QWidget> window;
    MainWindow *controller = nullptr;
    bool closed = false;
};

// An engine of its own, the registered settings, and none of the window's settings.
class MainWindowTest : public EngineTests::EngineTest {
protected:
    void SetUp() override
    {
        // The skip returns before an engine exists, yet GoogleTest still runs TearDown, which
        // therefore checks the engine.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        EngineTest::SetUp();
        RegisteredSettings::registerDefaults();
        // Cleared before the engine is made, so that it starts without values left by an earlier
        // test.
        for (const QString &key : windowSettingKeys()) marlo::removeDefault(key);
        makeEngine();
        engine->recacheNSDefaultsCache();
    }
    void TearDown() override
    {
        // The harness goes first: its destructor may still close the controller, which needs the
        // engine, and any listed setting written on closing is then removed below.
        harness.reset();
        for (const QString &key : windowSettingKeys()) marlo::removeDefault(key);
        if (engine) EngineTest::TearDown();
    }

    MainWindow &open()
    {
        // On a second call the new harness is built before the old one is destroyed, so both
        // briefly share the engine.
        harness = std::make_unique<WindowHarness>(engine.get());
        return harness->open();
    }
    void add(const std::shared_ptr<AppInfo> &app) { engine->insertObjectInAllAppInfos(app); }

    std::unique_ptr<WindowHarness> harness;
};

} // namespace MainWindowTests
