// The ignored-applications window in the desktop program: opened by the
// delegate, it lists a fixture Mac's ignored applications with the newest
// versions the product server's stand-in knows, and takes an application off the
// ignore list.
#include "Shell/IgnoredAppsWindow.h"

#include "Engine/CommandResult.h"
#include "Engine/Velkora.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Programs/ProgramHooks.h"
#include "Shell/AppDelegate.h"
#include "Shell/RegisteredSettings.h"
#include "Sources/ServiceSettings.h"
#include "UIHelpers/Blocks/ScanArrowContainer.h"
#include "tests/Engine/EngineTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/FakeFileManager.h"
#include "tests/support/FixtureMachine.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProductServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTableView>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace marlo;

namespace {

QString apps() { return TestSupport::rootDir() + QStringLiteral("/Applications"); }

class IgnoredAppsWindowTest : public EngineTests::EngineTest {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        EngineTest::SetUp();
        RegisteredSettings::registerDefaults();
        machine = std::make_unique<TestSupport::FixtureMachine>();
        machine->setOnline(true);

        fixtures = TestSupport::makeTempDir(QStringLiteral("server"));
        QDir().mkpath(fixtures + QStringLiteral("/db"));
        TestSupport::writeFile(fixtures + QStringLiteral("/db/com.example.mine.json"),
                               R"([{"CFBundleIdentifier":"com.example.mine","CFBundleShortVersionString":"2.5","CFBundleVersion":"250"},
                                   {"CFBundleIdentifier":"com.example.mine","CFBundleShortVersionString":"2.4","CFBundleVersion":"240"}])");
        TestSupport::writeFile(fixtures + QStringLiteral("/db/com.example.ex.json"),
                               R"([{"CFBundleIdentifier":"com.example.ex","CFBundleShortVersionString":"1.1","CFBundleVersion":"110"}])");
        product = std::make_unique<TestSupport::ProductServer>(fixtures);
        ASSERT_TRUE(product->start());
        for (const QString &key : {kBackendURLKey, kWebsiteURLKey, kAppStoreLookupURLKey})
            setDefaultString(key, product->baseURLText() + QLatin1Char('/'));

        QDir(apps()).removeRecursively();
        ASSERT_TRUE(BundleFixtures::makeApp(apps() + QStringLiteral("/Normal.app"), QStringLiteral("com.example.normal"), QStringLiteral("1.0")));
        ASSERT_TRUE(BundleFixtures::makeApp(apps() + QStringLiteral("/Mine.app"), QStringLiteral("com.example.mine"), QStringLiteral("2.0")));
        ASSERT_TRUE(BundleFixtures::makeApp(apps() + QStringLiteral("/Excluded/Ex.app"), QStringLiteral("com.example.ex"), QStringLiteral("0.9")));
        BundleFixtures::BundleSpec nameless;
        nameless.path = apps() + QStringLiteral("/Nameless.app");
        nameless.info = {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")}};
        ASSERT_TRUE(BundleFixtures::writeBundle(nameless));
        setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications/")});
        setDefaultArray(QStringLiteral("IgnoreFolders"), {QStringLiteral("/Applications/Excluded")});
        setDefaultArray(QStringLiteral("IgnoreApps"), {apps() + QStringLiteral("/Mine.app")});
        IgnoreHelper::synchronizeIgnoredAppsDataStructures();

        delegate = std::make_unique<AppDelegate>();
        delegate->setVk(&makeEngine());
        // The desktop program's own hooks: its database query reaches the server.
        installDesktopProgramHooks();
    }
    void TearDown() override
    {
        if (!engine) return;
        delegate.reset();
        for (const QString &key : {kBackendURLKey, kWebsiteURLKey, kAppStoreLookupURLKey}) removeDefault(key);
        for (const char *key : {"FoldersToScan", "IgnoreFolders", "IgnoreApps"}) removeDefault(QString::fromLatin1(key));
        product.reset();
        machine.reset();
        EngineTest::TearDown();
    }

    IgnoredAppsWindowHelper *openedWindow()
    {
        delegate->openIgnoredAppsWindow();
        auto *window = qobject_cast<IgnoredAppsWindowHelper *>(delegate->ignoredAppWindow.data());
        if (!window) return nullptr;
        if (window->isScanning()) {
            QSignalSpy finished(window, &IgnoredAppsWindowHelper::scanFinished);
            if (!finished.wait(20000)) return nullptr;
        }
        return window;
    }

    static QMap<QString, QStringList> rowsOf(IgnoredAppsWindowHelper *window)
    {
        QMap<QString, QStringList> rows;
        for (const IgnoredAppInfo &app : window->model()->apps()) {
            QStringList texts;
            for (int column = IgnoredAppsTableModel::Version; column < IgnoredAppsTableModel::ColumnCount; ++column)
                texts << IgnoredAppsTableModel::text(app, column);
            rows.insert(IgnoredAppsTableModel::text(app, IgnoredAppsTableModel::Application), texts);
        }
        return rows;
    }

    std::unique_ptr<TestSupport::FixtureMachine> machine;
    std::unique_ptr<TestSupport::ProductServer> product;
    std::unique_ptr<AppDelegate> delegate;
    QString fixtures;
};

} // namespace

TEST_F(IgnoredAppsWindowTest, ListsTheIgnoredAppsWithTheirNewestVersions)
{
    IgnoredAppsWindowHelper *window = openedWindow();
    ASSERT_TRUE(window);
    const QMap<QString, QStringList> rows = rowsOf(window);
    EXPECT_EQ(rows.keys(), (QStringList{"Ex", "Mine", "Nameless"}));
    EXPECT_EQ(rows.value(QStringLiteral("Mine")),
              (QStringList{"2.0", "2.5", "Ignored because you have selected 'Ignore this App'"}));
    EXPECT_EQ(rows.value(QStringLiteral("Ex")).mid(0, 2), (QStringList{"0.9", "1.1"}));
    // No identifier: nothing to ask the server, so no newest version.
    EXPECT_EQ(rows.value(QStringLiteral("Nameless")).value(1), QStringLiteral("N/A"));
    EXPECT_FALSE(product->requestsFor(QStringLiteral("/receive.cgi")).isEmpty());
    EXPECT_FALSE(window->scanArrowContainer()->isVisible());
    // Each row shows its application's icon (these bundles have none of their
    // own: the generic application picture).
    for (int row = 0; row < window->model()->rowCount(); ++row) {
        const QVariant icon = window->model()->data(window->model()->index(row, IgnoredAppsTableModel::Icon), Qt::DecorationRole);
        EXPECT_FALSE(icon.value<QImage>().isNull()) << row;
    }

    const QImage picture = TestSupport::saveScreenshot(window, QStringLiteral("ignored_apps_window"));
    EXPECT_GE(picture.width(), 700);
    EXPECT_FALSE(TestSupport::isBlank(picture));
    // A screen reader names the list, as it names the main window's and the
    // migration assistant's.
    auto *table = window->findChild<QTableView *>(QStringLiteral("ignoredAppsTableView"));
    ASSERT_TRUE(table);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(table);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Ignored Apps"));

    // Opening again while nothing changed lists the same entries once each.
    ASSERT_EQ(openedWindow(), window);
    EXPECT_EQ(window->model()->rowCount(), 3);
}

TEST_F(IgnoredAppsWindowTest, AnAppTakenOffTheListIsScannedAgain)
{
    IgnoredAppsWindowHelper *window = openedWindow();
    ASSERT_TRUE(window);
    const auto rowOf = [window](const QString &name) {
        for (int row = 0; row < window->model()->rowCount(); ++row)
            if (IgnoredAppsTableModel::text(window->model()->apps().at(row), IgnoredAppsTableModel::Application) == name) return row;
        return -1;
    };

    // An entry ignored for another reason: the menu item is usable (another entry
    // can be removed), choosing it changes nothing.
    QMenu *menu = window->menuForRow(rowOf(QStringLiteral("Ex")));
    ASSERT_TRUE(menu);
    QAction *remove = menu->findChild<QAction *>(QStringLiteral("removeFromIgnoreListItem"));
    ASSERT_TRUE(remove);
    EXPECT_TRUE(remove->isEnabled());
    remove->trigger();
    EXPECT_EQ(window->model()->rowCount(), 3);
    EXPECT_FALSE(window->menuForRow(7));

    ASSERT_TRUE(window->menuForRow(rowOf(QStringLiteral("Mine"))));
    remove->trigger();
    EXPECT_EQ(rowOf(QStringLiteral("Mine")), -1);
    EXPECT_TRUE(defaultArray(QStringLiteral("IgnoreApps")).isEmpty());
    // The engine adds it to its list.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([this] {
        for (const auto &app : engine->allAppInfos())
            if (app->filesystemName() == QLatin1String("Mine")) return true;
        return false;
    }, 20000));
}

// An application taken off the list while a full scan runs is left to the next
// scan, as the settings' ignore list does: the scan goes on as the only one (a
// second is refused), and no application is listed twice, before or after the
// rescan that takes it in.
TEST_F(IgnoredAppsWindowTest, AnAppTakenOffTheListDuringAFullScanIsLeftToTheNextScan)
{
    IgnoredAppsWindowHelper *window = openedWindow();
    ASSERT_TRUE(window);
    int mine = -1;
    for (int row = 0; row < window->model()->rowCount(); ++row)
        if (window->model()->apps().at(row).appPath.endsWith(QLatin1String("/Mine.app"))) mine = row;
    ASSERT_GE(mine, 0);

    // The full scan pauses after its first application (the folders are listed
    // by then) until the test lets it go on; other threads sleep as they will.
    std::atomic<bool> paused{false}, released{false};
    setDefaultInt(QStringLiteral("ScanSpeedThrottling"), 2);
    Platform::Clock::setSleepObserver(Velkora::kScanPausePoint, [&](double) {
        if (paused.exchange(true)) return;
        while (!released.load()) QThread::yieldCurrentThread();
    });
    // Another thread sleeps first, as an error report's sender may: it is not
    // held, and the pause still waits for the scan.
    std::atomic<bool> otherSlept{false};
    const std::jthread other([&] {
        Platform::Clock::sleepFor(1.0);
        otherSlept = true;
    });
    struct Release {
        std::atomic<bool> &released;
        ~Release()
        {
            released = true;
            Platform::Clock::setSleepObserver(Velkora::kScanPausePoint, {});
        }
    } release{released};
    std::atomic<int> fullScansFinished{0};
    const auto token = Platform::NotificationCenter::defaultCenter()->addObserver(
        VelkoraScanDidFinishNotification, engine.get(), [&](const Platform::Notification &n) {
            if (n.userInfo.value(QStringLiteral("fullScan")).toBool()) ++fullScansFinished;
        });
    const auto listedTwice = [this] {
        QStringList paths;
        for (const auto &app : engine->allAppInfos()) paths << app->path();
        return paths.removeDuplicates() > 0;
    };
    const auto listings = [this](const QString &name) {
        int count = 0;
        for (const auto &app : engine->allAppInfos()) count += app->filesystemName() == name;
        return count;
    };

    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return otherSlept.load(); }, 20000));
    ASSERT_FALSE(paused.load());
    ASSERT_EQ(engine->scanAllInstalledApps(Velkora::kScanManual, Velkora::kSelectAll), CommandResult::Started);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return paused.load(); }, 20000));
    QMenu *menu = window->menuForRow(mine);
    ASSERT_TRUE(menu);
    menu->findChild<QAction *>(QStringLiteral("removeFromIgnoreListItem"))->trigger();
    EXPECT_TRUE(defaultArray(QStringLiteral("IgnoreApps")).isEmpty());
    EXPECT_EQ(window->model()->rowCount(), 2);
    // Whatever the removal started has run its course.
    TestSupport::runEventLoopUntil([&] { return delegate->settingsDirty || !engine->isCurrentlyScanning(); }, 20000);
    EXPECT_TRUE(engine->isCurrentlyScanning());
    EXPECT_EQ(engine->scanAllInstalledApps(Velkora::kScanManual, Velkora::kSelectAll), CommandResult::Scanning);
    EXPECT_TRUE(delegate->settingsDirty);

    released = true;
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return fullScansFinished.load() > 0 && !engine->isCurrentlyScanning(); }, 20000));
    EXPECT_FALSE(listedTwice());
    EXPECT_LE(listings(QStringLiteral("Mine")), 1);

    // The rescan the changed settings ask for takes it in, once.
    const int before = fullScansFinished.load();
    ASSERT_EQ(engine->scanAllInstalledApps(Velkora::kScanManual, Velkora::kSelectAll), CommandResult::Started);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return fullScansFinished.load() > before && !engine->isCurrentlyScanning(); }, 20000));
    Platform::NotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_FALSE(listedTwice());
    EXPECT_EQ(listings(QStringLiteral("Mine")), 1);
}

namespace {

// The same window on a session bus of the test's own, where a stand-in file
// manager can run.
class IgnoredAppsWindowOnOwnBusTest : public IgnoredAppsWindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestSupport::usePrivateSessionBus());
        IgnoredAppsWindowTest::SetUp();
    }
};

} // namespace

// "Show in Finder" asks the file manager to show the application itself selected.
TEST_F(IgnoredAppsWindowOnOwnBusTest, ShowInFinderSelectsTheAppInTheFileManager)
{
    TestSupport::FakeFileManager fileManager;
    ASSERT_TRUE(fileManager.isRunning());
    IgnoredAppsWindowHelper *window = openedWindow();
    ASSERT_TRUE(window);
    int row = 0;
    while (row < window->model()->rowCount() && !window->model()->apps().at(row).appPath.endsWith(QLatin1String("/Mine.app"))) ++row;
    QMenu *menu = window->menuForRow(row);
    ASSERT_TRUE(menu);
    QAction *reveal = menu->findChild<QAction *>(QStringLiteral("showInFinderItem"));
    ASSERT_TRUE(reveal);
    reveal->trigger();
    EXPECT_EQ(fileManager.shownItems(), QList<QStringList>{{QUrl::fromLocalFile(apps() + QStringLiteral("/Mine.app")).toString()}});
    EXPECT_TRUE(fileManager.shownFolders().isEmpty());
}
