/*
 * Checks which running applications belong to a record, whether a configuration entry or a folder
 * makes an application a launch updater, and how the facts about the privileged helper combine
 * into one answer. The tables about applications use two small builders for records and running
 * applications, and one test starts a real process to go beyond made-up candidates. The
 * configuration provider and the status probe outlive the test that sets them, so that test puts
 * them back before it ends.
 */
#include "Installation/AppQuitHelper.h"
#include "Installation/LaunchUpdaterHelper.h"
#include "Installation/PrivilegedInstallHelper.h"

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <unistd.h>

using namespace TestSupport;
using Running = Platform::Workspace::RunningApplication;

namespace {

std::shared_ptr<AppInfo> record(const QString &bid, const QString &path, const QString &original = QString())
{
    auto app = std::make_shared<AppInfo>();
    app->setBundleIdentifier(bid);
    app->setOriginalBundleIdentifier(original);
    app->setURL(QUrl::fromLocalFile(path));
    return app;
}

Running running(const QString &bundlePath, const QString &bid)
{
    // The process number and the executable are fixed filler, and no such process needs to exist.
    // The rows vary only path and identifier.
    Running r;
    r.processIdentifier = 100;
    r.bundlePath = bundlePath;
    r.executablePath = bundlePath + QStringLiteral("/Contents/MacOS/x");
    r.bundleIdentifier = bid;
    return r;
}

} // namespace

TEST(AppQuitHelper, WhichRunningApplicationsBelongToARecord)
{
    struct Case {
        const char *name;
        std::shared_ptr<AppInfo> app;
        Running candidate;
        bool belongs;
    };
    const QString lulu = QStringLiteral("/Applications/LuLu.app");
    // Rows with an empty identifier on the running side leave the path alone to decide. The two
    // helper rows share one identifier, which is not the record's, so only the place inside the
    // bundle makes the difference.
    const std::vector<Case> cases = {
        {"same path", record("com.example.a", "/Applications/A.app"), running("/Applications/A.app", "other"), true},
        {"same path, trailing slash", record("com.example.a", "/Applications/A.app/"), running("/Applications/A.app", ""), true},
        {"same identifier elsewhere", record("com.example.a", "/Applications/A.app"), running("/Users/x/A.app", "com.example.a"), true},
        {"identifier without prefix and discriminator", record("|pp|com.example.a|beta", "/P/A.prefPane"),
         running("/Other/A.app", "com.example.a"), true},
        {"original identifier counts", record("com.example.a&beta", "/Applications/A.app", "com.example.real"),
         running("/Elsewhere/R.app", "com.example.real"), true},
        {"other application", record("com.example.a", "/Applications/A.app"), running("/Applications/B.app", "com.example.b"), false},
        {"path prefix is not the path", record("com.example.a", "/Applications/A.app"), running("/Applications/A.app2", ""), false},
        {"helper inside the bundle", record("com.objective-see.lulu.app", lulu),
         running(lulu + "/Contents/Library/Ext.app", "com.objective-see.lulu.extension"), true},
        {"helper outside the bundle", record("com.objective-see.lulu.app", lulu),
         running("/Library/Ext.app", "com.objective-see.lulu.extension"), false},
        {"no identifier: empty never matches", record("||Tool|tool", "/Applications/Tool.app"), running("/X/Y.app", ""), false},
    };
    // Each candidate is asked about alone, so the list has one entry or none and its size stands
    // for the answer.
    for (const Case &c : cases)
        EXPECT_EQ(AppQuitHelper::runningAppsInTarget(*c.app, {c.candidate}).size() == 1, c.belongs) << c.name;
}

TEST(AppQuitHelper, FindsARealRunningBundleProcess)
{
    const QString path = QDir(makeTempDir()).filePath(QStringLiteral("Sleeper.app"));
    QFile sleepBinary(QStringLiteral("/bin/sleep"));
    ASSERT_TRUE(sleepBinary.open(QIODevice::ReadOnly));
    // A copy of a real binary makes the system report an executable path inside the bundle; a
    // script would show up as its interpreter.
    ASSERT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("com.example.sleeper"), QStringLiteral("1.0"), sleepBinary.readAll()));
    const QStringList executables = QDir(path + QStringLiteral("/Contents/MacOS")).entryList(QDir::Files);
    ASSERT_EQ(executables.size(), 1);

    const auto app = record(QStringLiteral("com.example.sleeper"), path);
    const auto elsewhere = record(QStringLiteral("com.example.other"), QStringLiteral("/Applications/Other.app"));
    EXPECT_FALSE(AppQuitHelper::isCurrentlyRunning(*app));

    QProcess process;
    process.start(path + QStringLiteral("/Contents/MacOS/") + executables.first(), {QStringLiteral("30")});
    ASSERT_TRUE(process.waitForStarted());
    // The started process may take a moment to show up, so the check is repeated instead of made
    // once.
    EXPECT_TRUE(runEventLoopUntil([&] { return AppQuitHelper::isCurrentlyRunning(*app); }, 5000));
    EXPECT_FALSE(AppQuitHelper::isCurrentlyRunning(*elsewhere));
    process.kill();
    // Waiting reaps the child; without it the last check could still meet the killed process.
    process.waitForFinished();
    EXPECT_FALSE(AppQuitHelper::isCurrentlyRunning(*app));
}

TEST(LaunchUpdaterHelper, ConfigurationEntryOrSteamFolder)
{
    const QJsonObject config = QJsonDocument::fromJson(R"({"bundleIDMapping": {
        "com.example.launcher": {"lu": 1}, "com.example.zero": {"lu": 0}, "com.example.plain": {"dc": 1}}})").object();
    const auto file = std::make_shared<ConfigFile>(config);
    AppInfoServices::setConfigFileProvider([file] { return file; });
    struct Case {
        QString bid, path;
        bool expected;
    };
    // A `steamapps` folder by itself is not enough, as the last row shows; the row before it has
    // the whole path below Application Support.
    const std::vector<Case> cases = {
        {"com.example.launcher", "/Applications/L.app", true},
        {"com.example.zero", "/Applications/Z.app", true},   // any value counts
        {"com.example.plain", "/Applications/P.app", false},
        {"com.example.none", "/Users/u/Library/Application Support/Steam/steamapps/common/Game/Game.app", true},
        {"com.example.none", "/Applications/steamapps/Game.app", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LaunchUpdaterHelper::isLaunchUpdaterApp(*record(c.bid, c.path)), c.expected) << c.bid.toStdString();
    // The `dc` entry, which does not make this application a launch updater above, has its own
    // effect here, so the entry was read.
    EXPECT_TRUE(record(QStringLiteral("com.example.plain"), QStringLiteral("/A.app"))->isDiscontinued());
    AppInfoServices::reset();
}

TEST(PrivilegedInstallHelper, IsWorkingCombinesTheFacts)
{
    struct Case {
        PrivilegedInstallHelper::Status status;
        bool expected;
    };
    // The first two facts must both hold. The third asks for the fourth as well: true with false
    // fails, while false with false passes.
    const std::vector<Case> cases = {
        {{true, true, false, false}, true},  {{true, true, true, true}, true},   {{true, true, true, false}, false},
        {{false, true, false, false}, false}, {{true, false, false, false}, false},
    };
    for (const Case &c : cases) {
        PrivilegedInstallHelper::setStatusProbe([s = c.status] { return s; });
        EXPECT_EQ(PrivilegedInstallHelper::isWorking(), c.expected);
    }
    // Both the probe and the caches have to go, or the last check could answer from a table row.
    PrivilegedInstallHelper::setStatusProbe(nullptr);
    // Nothing installed on this machine's test root: not working.
    PrivilegedInstallHelper::resetCachesForTesting();
    EXPECT_FALSE(PrivilegedInstallHelper::isWorking());
}
