// The Apple-silicon migration assistant over fixture applications whose
// executables are real Mach-O files: the arm64 / other split, the checks run one
// at a time with their pause against the product website's double, the list
// following the engine, and the window with its context menu.
#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "DataModel/VersionNumber.h"
#include "Engine/Velkora.h"
#include "Inventory/AppInfoReaders.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"
#include "Shell/AppDelegate.h"
#include "Shell/AppleSiliconMigration.h"
#include "Shell/AppleSiliconMigrationAssistantController.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/FakeFileManager.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProgressBar>

using TestSupport::StandInServer;

namespace {

// Builds throwaway application bundles, turns each into an AppInfo record, puts the records into a
// Velkora engine and checks how AppleSiliconMigration sorts and examines them. The base fixture
// redirects the website address to a local server and hooks the checking thread's pause, so a test
// can compare the moment of each page request with the pauses already taken. Results arrive while
// the test runs the event loop, so outcomes are read only after waiting for the completed count to
// reach the total. Website pages, configuration and update flags must be set before the assistant
// is created, because its checks are queued from then on. The window tests reuse the same fixture
// and need a QApplication.
enum class Code { Arm, Universal, Intel, None };

struct Fixture {
    QString name;
    QString bundleIdentifier;
    Code code;
    QString version = QStringLiteral("1.0");
    QString place;   // a sub-folder of the applications folder, else none
};

class AppleSiliconTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppInfoReaders::install();
        // Each test writes its bundles into its own temporary folder, so equal names in different
        // tests do not collide.
        folder = TestSupport::makeTempDir(QStringLiteral("apps"));
        // A fatal failure here keeps the test body from running, but TearDown still runs.
        ASSERT_TRUE(website.start());
        marlo::setDefaultString(QStringLiteral("HiddenOptionWebsiteURL"), website.baseURLText());
        // Every page the website has names no Apple-silicon version unless a test says so.
        website.setFallbackHandler([](const TestSupport::RecordedRequest &) {
            return StandInServer::Answer::withBody("<ul><li>Intel</li></ul>", 200, "text/html");
        });
        // The checking thread's pauses only, not every sleep of a second.
        Platform::Clock::setSleepObserver(AppleSiliconCheck::kPausePoint, [this](double seconds) {
            QMutexLocker lock(&mutex);
            if (seconds == AppleSiliconCheck::kPauseAfterCheck) ++pauses;
        });
        // Notes how many pauses had been taken when a request came in, then returns nullopt to
        // leave the answer to the pages set by the test or to the fallback page.
        website.setHandler([this](const TestSupport::RecordedRequest &request) -> std::optional<StandInServer::Answer> {
            QMutexLocker lock(&mutex);
            pausesAtRequest << pauses;
            Q_UNUSED(request);
            return std::nullopt;
        });
    }
    void TearDown() override
    {
        // The hook and the server go first, as both call lambdas that use this fixture's mutex and
        // counters.
        Platform::Clock::setSleepObserver(AppleSiliconCheck::kPausePoint, {});
        website.stop();
        // The default is not part of the fixture object, so it would otherwise still point later
        // tests at a stopped server.
        marlo::removeDefault(QStringLiteral("HiddenOptionWebsiteURL"));
        AppInfoServices::reset();
    }

    // A record of a fixture application, its facts read from its bundle.
    std::shared_ptr<AppInfo> app(const Fixture &f)
    {
        BundleFixtures::BundleSpec spec;
        // With an empty place, "Native" becomes folder/Native.app; with place "new", "Old Tool"
        // becomes folder/new/Old Tool.app, which lets one name exist twice on disk.
        spec.path = folder + QLatin1Char('/') + (f.place.isEmpty() ? QString() : f.place + QLatin1Char('/')) + f.name + QStringLiteral(".app");
        spec.info = {{QStringLiteral("CFBundleIdentifier"), f.bundleIdentifier},
                     {QStringLiteral("CFBundleName"), f.name},
                     {QStringLiteral("CFBundleExecutable"), QStringLiteral("main")},
                     {QStringLiteral("CFBundleShortVersionString"), f.version}};
        switch (f.code) {
        case Code::Arm: spec.executable = BundleFixtures::thinArm64(); break;
        case Code::Universal: spec.executable = BundleFixtures::fatUniversal(); break;
        case Code::Intel: spec.executable = BundleFixtures::thinX86_64(); break;
        // The Info.plist still names "main" as the executable, but the specification carries no
        // code for it.
        case Code::None: break;
        }
        // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(BundleFixtures::writeBundle(spec));
        auto record = std::make_shared<AppInfo>();
        record->setURL(QUrl::fromLocalFile(spec.path));
        record->setFilesystemName(f.name);
        record->setBundleIdentifier(f.bundleIdentifier);
        record->setInstalledVersion(VersionNumber::newWithSVS(f.version, f.version));
        // Read back from the bundle just written and not taken from the specification, so the
        // architectures come through the same reader as for an installed application.
        const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(spec.path);
        record->ensureCachedDisplayName();
        // Needs the installed version set above: its token is passed along with the architectures
        // to be cached.
        record->ensureCachedExecutableArchitectures(info, record->installedVersion()->versionTokenForCache());
        return record;
    }

    static QStringList names(const QList<std::shared_ptr<AppInfo>> &apps)
    {
        QStringList out;
        for (const auto &a : apps) out << a->displayName();
        return out;
    }
    static QStringList names(const QList<AppleSiliconMigration::CheckPtr> &checks)
    {
        QStringList out;
        for (const auto &c : checks) out << c->appInfo()->displayName();
        return out;
    }
    // Also true when nothing was queued (0 of 0), so waiting on it returns at once for a list
    // without checks. The total keeps counting checks whose record has since left the list.
    static bool allDone(const AppleSiliconMigration &assistant)
    {
        return assistant.completedUnitCount() == assistant.totalUnitCount();
    }

    QString folder;
    StandInServer website;
    // Guards pauses and pausesAtRequest, which are written from callbacks and read by the test.
    QMutex mutex;
    int pauses = 0;
    // One entry for each request to the website, in order of arrival: the number of pauses counted
    // by then.
    QList<int> pausesAtRequest;
};

} // namespace

// The records with arm64 code (thin or universal) in the first list; the others,
// executable missing included, get a check each, by name with numbers in order.
TEST_F(AppleSiliconTest, ArmCodeSplitsTheListsOnRealExecutables)
{
    // Declared before the assistant, so that it is destroyed after it; the assistant holds a
    // pointer to the engine.
    Velkora engine;
    for (const Fixture &f : {Fixture{"Tool 10", "com.example.tool10", Code::Intel}, Fixture{"Native", "com.example.native", Code::Arm},
                             Fixture{"Both", "com.example.both", Code::Universal}, Fixture{"Tool 9", "com.example.tool9", Code::Intel},
                             Fixture{"broken", "com.example.broken", Code::None}, Fixture{"Alpha", "com.example.alpha", Code::Intel}})
        engine.insertObjectInAllAppInfos(app(f));
    AppleSiliconMigration assistant(&engine);
    // In the engine's order, not by name: "Native" was inserted before "Both".
    EXPECT_EQ(names(assistant.siliconApps()), (QStringList{QStringLiteral("Native"), QStringLiteral("Both")}));
    // Plain character order would put "Tool 10" before "Tool 9" and the lower-case "broken" last;
    // the expected order compares numbers by value and ignores case.
    EXPECT_EQ(names(assistant.rosettaChecks()), (QStringList{QStringLiteral("Alpha"), QStringLiteral("broken"),
                                                             QStringLiteral("Tool 9"), QStringLiteral("Tool 10")}));
    EXPECT_EQ(assistant.totalUnitCount(), 4);
    // Looked at before the event loop first runs. An unfinished check has a null text, which keeps
    // it apart from one that found no version.
    for (const auto &check : assistant.rosettaChecks()) {
        EXPECT_FALSE(check->finished());
        EXPECT_TRUE(check->availability().isNull());
    }
    // 20000 ms is only an upper limit: the wait ends as soon as the last check is done. Four
    // checks with a pause of 1 s each fit well within it.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return allDone(assistant); }, 20000));
    // The two arm64 applications are not counted as scanned, as they never get a check.
    EXPECT_EQ(assistant.appsScannedCount(), 4);
}

TEST_F(AppleSiliconTest, AListThatIsAllArmQueuesNothing)
{
    Velkora engine;
    engine.insertObjectInAllAppInfos(app({"Native", "com.example.native", Code::Arm}));
    engine.insertObjectInAllAppInfos(app({"Both", "com.example.both", Code::Universal}));
    AppleSiliconMigration assistant(&engine);
    EXPECT_EQ(assistant.siliconApps().size(), 2);
    EXPECT_TRUE(assistant.rosettaChecks().isEmpty());
    EXPECT_EQ(assistant.totalUnitCount(), 0);
    // There is no completion to wait for with a total of 0, so a short fixed run gives a wrongly
    // queued check the chance to reach the website.
    TestSupport::runEventLoopFor(50);
    EXPECT_TRUE(website.requests().isEmpty());
}

// What each check finds, one check at a time with a 1 s pause after each: the
// website is asked again only after the pause of the check before.
TEST_F(AppleSiliconTest, ChecksRunOneAtATimeWithAPauseAndGiveTheirTexts)
{
    // Both entries hold the same value, so the different texts expected for the two applications
    // come from the update flag alone.
    const QJsonObject entries = QJsonDocument::fromJson(R"({
        "com.example.updating": {"feas": "https://example.com/arm.xml"},
        "com.example.reinstall": {"feas": "https://example.com/arm.xml"}})").object();
    auto config = std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"), entries}});
    // The lambda holds its own reference to the configuration, so it stays alive for as long as
    // the provider is installed.
    AppInfoServices::setConfigFileProvider([config] { return config; });
    website.setResponse(QStringLiteral("/app_updates/appinfo/com.example.web/index.html"),
                        StandInServer::Answer::withBody("<li>AppleSilicon(ARM)</li>", 200, "text/html"));
    // The connection is dropped without an answer; the check must still finish, with the same text
    // as for a page that names no Apple-silicon version.
    website.setResponse(QStringLiteral("/app_updates/appinfo/com.example.gone/index.html"), StandInServer::Answer::dropped());

    Velkora engine;
    auto updating = app({"Updating", "com.example.updating", Code::Intel});
    // Set before the assistant exists, since the check chooses between updating and reinstalling
    // by this flag.
    updating->setHasUpdate(UpdateAvailable);
    // Pairs each record with its expected text. The checks are sorted by name and these rows are
    // not, so the loop below finds a check by its record and not by its position.
    const QList<std::pair<std::shared_ptr<AppInfo>, QString>> rows = {
        {updating, QStringLiteral("Apple Silicon version available by updating app")},
        {app({"Reinstall", "com.example.reinstall", Code::Intel}), QStringLiteral("Apple Silicon version available by reinstalling app")},
        {app({"Web", "com.example.web", Code::Intel}), QStringLiteral("Apple Silicon version available")},
        {app({"Plain", "com.example.plain", Code::Intel}), QStringLiteral("Apple Silicon version not available")},
        {app({"Unreachable", "com.example.gone", Code::Intel}), QStringLiteral("Apple Silicon version not available")},
        {app({"Plain Two", "com.example.plain2", Code::Intel}), QStringLiteral("Apple Silicon version not available")},
    };
    for (const auto &row : rows) engine.insertObjectInAllAppInfos(row.first);
    AppleSiliconMigration assistant(&engine);
    QList<std::pair<qint64, qint64>> progress;
    QObject::connect(&assistant, &AppleSiliconMigration::progressChanged,
                     [&](qint64 done, qint64 total) { progress.append({done, total}); });
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return allDone(assistant); }, 20000));

    for (const auto &[record, text] : rows) {
        // The result is dereferenced without a test for end(), which relies on all six records
        // being Intel only and so having a check.
        const auto check = *std::find_if(assistant.rosettaChecks().begin(), assistant.rosettaChecks().end(),
                                         [&](const auto &c) { return c->appInfo() == record; });
        EXPECT_TRUE(check->finished()) << record->displayName().toStdString();
        EXPECT_EQ(check->availability(), text) << record->displayName().toStdString();
    }
    // Six checks, six pauses; the four that asked the website did so one after
    // another, each after the pauses of the checks before it.
    QMutexLocker lock(&mutex);
    // The last pause must already be counted when the last check is reported as completed;
    // otherwise 5 could be read here. The two checks settled by the configuration pause as well.
    EXPECT_EQ(pauses, 6);
    ASSERT_EQ(pausesAtRequest.size(), 4);
    // Strictly rising, whatever the order of the checks: run in row order, the four requests would
    // see 2, 3, 4 and 5 pauses; in name order, 0, 1, 3 and 5. Two overlapping checks would give
    // equal numbers.
    for (int i = 1; i < pausesAtRequest.size(); ++i) EXPECT_GT(pausesAtRequest.at(i), pausesAtRequest.at(i - 1));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), (std::pair<qint64, qint64>{6, 6}));
    // Equal neighbours are allowed, so a report that repeats the completed count does not fail the
    // test, but the count must not go back.
    for (int i = 1; i < progress.size(); ++i) EXPECT_GE(progress.at(i).first, progress.at(i - 1).first);
}

TEST(AppleSiliconCheckTexts, OnlyTheFourValuesHaveATextEach)
{
    // Tries both ends of the valid range, 0 and 3, and the nearest values outside it, 4 and -1.
    EXPECT_EQ(AppleSiliconCheck::availabilityText(0), QStringLiteral("Apple Silicon version not available"));
    EXPECT_EQ(AppleSiliconCheck::availabilityText(3), QStringLiteral("Apple Silicon version available"));
    EXPECT_TRUE(AppleSiliconCheck::availabilityText(4).isNull());
    EXPECT_TRUE(AppleSiliconCheck::availabilityText(-1).isNull());
}

// A record replaced by a new scan result is a different object: its check goes
// and a new one comes. A removed record drops its check.
TEST_F(AppleSiliconTest, TheListFollowsTheEngine)
{
    Velkora engine;
    const Fixture intel{"Old Tool", "com.example.old", Code::Intel};
    engine.insertObjectInAllAppInfos(app(intel));
    engine.insertObjectInAllAppInfos(app({"Other", "com.example.other", Code::Intel}));
    AppleSiliconMigration assistant(&engine);
    ASSERT_EQ(assistant.rosettaChecks().size(), 2);
    // Kept so that the check made for the replacement can be compared with this one.
    const auto before = assistant.rosettaChecks().first();
    ASSERT_EQ(before->appInfo()->displayName(), QStringLiteral("Old Tool"));

    // The same fixture is written to the same path again, but app() returns a new record. Only the
    // object's identity differs, and that alone must bring a new check.
    engine.replaceObjectInAllAppInfosAtIndex(0, app(intel));
    ASSERT_EQ(assistant.rosettaChecks().size(), 2);
    EXPECT_NE(assistant.rosettaChecks().first(), before);
    EXPECT_EQ(assistant.rosettaChecks().first()->appInfo(), engine.objectInAllAppInfosAtIndex(0));
    // Two checks from the start plus one for the replacement. The check that left the list stays
    // in the total, because it is already queued.
    EXPECT_EQ(assistant.totalUnitCount(), 3);

    // Now with arm64 code: it moves to the first list.
    engine.replaceObjectInAllAppInfosAtIndex(0, app({"Old Tool", "com.example.old", Code::Universal, QStringLiteral("2.0"), QStringLiteral("new")}));
    EXPECT_EQ(names(assistant.rosettaChecks()), QStringList{QStringLiteral("Other")});
    EXPECT_EQ(names(assistant.siliconApps()), QStringList{QStringLiteral("Old Tool")});

    // Index 1 is "Other": the engine keeps the order of insertion, and replacing index 0 did not
    // move it.
    engine.removeObjectFromAllAppInfosAtIndex(1);
    EXPECT_TRUE(assistant.rosettaChecks().isEmpty());
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return allDone(assistant); }, 20000));
    EXPECT_EQ(assistant.completedUnitCount(), 3);   // queued checks still ran
}

// ---- The window ----------------------------------------------------------------------------

namespace {

// Runs the base fixture only where widgets can be shown; elsewhere its tests are skipped.
class AppleSiliconWindow : public AppleSiliconTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from this function, so the base SetUp does not run and the test body
        // is left out.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
        AppleSiliconTest::SetUp();
    }
    void TearDown() override
    {
        // TearDown is called even after a skip, so it repeats the condition and does not undo a
        // set-up that never happened.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
        AppleSiliconTest::TearDown();
    }
};

} // namespace

TEST_F(AppleSiliconWindow, TheContextMenuBelongsToTheRowsAndReinstallsWhatCanBeUpdated)
{
    Velkora engine;
    auto supported = app({"Alpha", "com.example.alpha", Code::Intel});
    supported->setSupportedForUpdating(true);
    engine.insertObjectInAllAppInfos(supported);
    engine.insertObjectInAllAppInfos(app({"Beta", "com.example.beta", Code::Intel}));
    engine.insertObjectInAllAppInfos(app({"Gamma", "com.example.gamma", Code::Intel}));
    engine.insertObjectInAllAppInfos(app({"Native", "com.example.native", Code::Arm}));
    engine.insertObjectInAllAppInfos(app({"Universal", "com.example.universal", Code::Universal}));

    AppDelegate delegate;
    // The engine has to be handed over before the window is opened, because the window's assistant
    // works on its records.
    delegate.setVk(&engine);
    delegate.openSiliconMigrationAssistantWindow();
    AppleSiliconMigrationAssistantController *window = delegate.appleSiliconMigrationAssistantController;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(delegate.siliconMigrationAssistantWindow.data(), window);
    delegate.openSiliconMigrationAssistantWindow();
    EXPECT_EQ(delegate.appleSiliconMigrationAssistantController.data(), window);   // made once

    QList<std::shared_ptr<AppInfo>> reinstalled;
    // Takes the place of a real reinstallation and records what would have been reinstalled.
    window->assistant()->setReinstaller([&](const std::shared_ptr<AppInfo> &a) { reinstalled << a; });
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return allDone(*window->assistant()); }, 20000));
    // Three of the five records have a check; the two with arm64 code appear only in the other
    // table.
    EXPECT_EQ(window->progressIndicator()->value(), 3);
    EXPECT_EQ(window->progressIndicator()->maximum(), 3);
    EXPECT_EQ(window->siliconTable()->model()->rowCount(), 2);
    MigrationAppsTableView *table = window->rosettaTable();
    ASSERT_EQ(table->model()->rowCount(), 3);
    EXPECT_EQ(table->model()->index(0, 1).data().toString(), QStringLiteral("Apple Silicon version not available"));

    const QImage picture = TestSupport::saveScreenshot(window, QStringLiteral("apple-silicon-assistant"));
    EXPECT_FALSE(TestSupport::isBlank(picture));

    // visualRect gives viewport coordinates, the same system as the point near the viewport's
    // bottom edge used below.
    const auto rowPoint = [&](int row) { return table->visualRect(table->model()->index(row, 0)).center(); };
    const auto selectedRows = [&] {
        QList<int> rows;
        for (const QModelIndex &i : table->selectionModel()->selectedRows()) rows << i.row();
        // The selection model does not promise row order, so the rows are sorted before they are
        // compared.
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // No row under the mouse: no menu.
    EXPECT_EQ(window->menuForEvent(QPoint(5, table->viewport()->height() - 2)), nullptr);
    // A right click on an unselected row selects just that row.
    table->selectRow(1);
    // Row 1 was selected first, so that a result of {2} shows the old selection was replaced and
    // not extended.
    QMenu *menu = window->menuForEvent(rowPoint(2));
    ASSERT_EQ(menu, window->contextMenu());
    EXPECT_EQ(selectedRows(), QList<int>{2});
    EXPECT_FALSE(window->reinstallItem()->isEnabled());   // Gamma cannot be updated
    // A right click on a selected row keeps a multiple selection.
    table->selectionModel()->select(table->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window->menuForEvent(rowPoint(2));
    EXPECT_EQ(selectedRows(), (QList<int>{0, 2}));
    // One application that can be updated is enough: Alpha in row 0 enables the item although
    // Gamma in row 2 cannot be updated.
    EXPECT_TRUE(window->reinstallItem()->isEnabled());
    EXPECT_EQ(marlo::tag(window->reinstallItem()), 1);

    // Reinstalling: the one that can be updated goes, the other only beeps.
    window->reinstallItem()->trigger();
    EXPECT_EQ(reinstalled, QList<std::shared_ptr<AppInfo>>{supported});
    reinstalled.clear();
    table->selectRow(1);
    // Row 1 is Beta, which is not marked as supported. The call returns 1 although the reinstaller
    // is not run, so the result is not the number of applications reinstalled.
    EXPECT_EQ(window->assistant()->reinstall(window->selectedChecks()), 1);
    EXPECT_TRUE(reinstalled.isEmpty());
    delegate.closeSecondaryWindows();
    // The window is gone as soon as the call returns, so the local window and table pointers must
    // not be used from here on.
    EXPECT_TRUE(delegate.appleSiliconMigrationAssistantController.isNull());
}

// "Show in Finder" with several rows selected asks the file manager once, with
// every selected application.
TEST_F(AppleSiliconWindow, ShowInFinderRevealsTheSelectionInOneRequest)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    TestSupport::FakeFileManager fileManager;
    ASSERT_TRUE(fileManager.isRunning());
    Velkora engine;
    for (const char *name : {"Alpha", "Beta", "Gamma"})
        engine.insertObjectInAllAppInfos(app({QString::fromLatin1(name), QStringLiteral("com.example.") + QString::fromLatin1(name).toLower(), Code::Intel}));
    AppDelegate delegate;
    delegate.setVk(&engine);
    delegate.openSiliconMigrationAssistantWindow();
    AppleSiliconMigrationAssistantController *window = delegate.appleSiliconMigrationAssistantController;
    ASSERT_NE(window, nullptr);
    MigrationAppsTableView *table = window->rosettaTable();
    ASSERT_EQ(table->model()->rowCount(), 3);
    table->selectRow(0);
    // Adds row 2 to row 0 and leaves row 1 out, so a request covering the whole range between them
    // would be noticed.
    table->selectionModel()->select(table->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(window->selectedChecks().size(), 2);
    QStringList expected;
    // Built from selectedChecks(), so the comparison below covers the order as well as the
    // contents. The addresses are fully encoded file URLs.
    for (const auto &check : window->selectedChecks()) expected << QUrl::fromLocalFile(check->appInfo()->path()).toString(QUrl::FullyEncoded);
    auto *reveal = window->contextMenu()->findChild<QAction *>(QStringLiteral("showInFinderItem"));
    ASSERT_NE(reveal, nullptr);
    reveal->trigger();
    // One request holding two addresses; a request for each application would give a size of 2.
    ASSERT_EQ(fileManager.shownItems().size(), 1);
    EXPECT_EQ(fileManager.shownItems().first(), expected);
    delegate.closeSecondaryWindows();
}
