#include "DataModel/AppInfo.h"
#include "DataModel/SparkleFeedItem.h"
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Notifications/UpdateFoundNotification.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

using namespace marlo;

namespace {

class UpdateFoundNotificationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(TestSupport::usePrivateSessionBus()); }

    void SetUp() override
    {
        AppInfoServices::reset();
        // The program may replace bundles itself.
        AppInfoServices::setInstallationServices(nullptr, [](const QString &) { return false; }, [] { return true; });
        // The helper is shared by the whole process, so it is switched on for each test whatever
        // state it was left in.
        helper = UserNotificationHelper::sharedInstance();
        helper->setEnabled(true);
        // Fixes the active state, so results do not depend on which program has the focus.
        Platform::Application::setActiveOverride(false);
        // The handler captures this fixture, so TearDown has to replace it before the fixture is
        // destroyed.
        UserNotificationHelper::setUpdateActionHandler([this](const QString &bid, const QString &path) { updates << bid + " @ " + path; });
    }
    void TearDown() override
    {
        AppInfoServices::reset();
        Platform::Application::setActiveOverride(std::nullopt);
        UserNotificationHelper::setUpdateActionHandler({});
        setDefaultObject(QStringLiteral("AutoUpdateEnabled"), QVariant());
        setDefaultObject(QStringLiteral("NotificationSettingUpdateFound"), QVariant());
    }

    // A supported application at a real path with an update from 1.0 to 1.1.
    static std::shared_ptr<AppInfo> record(const QString &name)
    {
        const QString path = QDir(TestSupport::makeTempDir()).filePath(name + QStringLiteral(".app"));
        EXPECT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("com.example.") + name));
        auto app = std::make_shared<AppInfo>();
        app->setBundleIdentifier(QStringLiteral("com.example.") + name);
        app->setURL(QUrl::fromLocalFile(path));
        app->setInstalledVersion(std::make_shared<VersionNumber>(QStringLiteral("1.0"), QStringLiteral("100"), QStringLiteral("1.0")));
        app->setNewestVersion(std::make_shared<VersionNumber>(QStringLiteral("1.1"), QStringLiteral("110"), QStringLiteral("1.1")));
        app->setHasUpdate(UpdateAvailable);
        app->setSupportedForUpdating(true);
        app->setUpdateInfoSparkle(UpdateInfoSparkle::initWithSparkleFeedItem(SparkleFeedItem()));
        app->ensureCachedDisplayName();   // as the scan does
        return app;
    }

    UserNotificationHelper *helper = nullptr;
    marlo::AlertUserInteraction interaction;
    QStringList updates;
};

} // namespace

TEST_F(UpdateFoundNotificationTest, TheUpdateButtonOnlyWhenTheProgramCanUpdateNow)
{
    // change alters a record that would otherwise get the button, and autoUpdate is the global
    // setting during the case.
    struct Case {
        const char *name;
        std::function<void(AppInfo &)> change;
        qint64 autoUpdate;
        bool button;
    };
    // With automatic updates on, the button goes away because the application is updated without
    // it. Switching them off for that one application brings the button back, although the global
    // setting is still 1.
    const Case cases[] = {
        {"supported", [](AppInfo &) {}, 0, true},
        {"not supported", [](AppInfo &a) { a.setSupportedForUpdating(false); }, 0, false},
        {"quick update off", [](AppInfo &a) { a.setQuickUpdateEnabled(false); }, 0, false},
        {"updated automatically", [](AppInfo &) {}, 1, false},
        {"automatic updates off for it", [](AppInfo &a) { a.setAutoUpdateEnabled(false); }, 1, true},
        {"store app with a vendor update", [](AppInfo &a) { a.setHasUpdate(SpecialUpdateFromMAS2OOM); }, 0, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        setDefaultInt(QStringLiteral("AutoUpdateEnabled"), c.autoUpdate);
        // The running number gives each case its own bundle and identifier, from App1 to App6.
        const auto app = record(QStringLiteral("App%1").arg(++n));
        c.change(*app);
        EXPECT_EQ(updateFoundNotificationOffersUpdate(*app), c.button) << c.name;
    }
}

TEST_F(UpdateFoundNotificationTest, ARunningApplicationGetsNoButton)
{
    const QString path = QDir(TestSupport::makeTempDir()).filePath(QStringLiteral("Sleeper.app"));
    QFile sleepBinary(QStringLiteral("/bin/sleep"));
    ASSERT_TRUE(sleepBinary.open(QIODevice::ReadOnly));
    // The bundle gets the bytes of a real program, so that a process can be started from inside
    // it.
    ASSERT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("com.example.sleeper"), QStringLiteral("1.0"), sleepBinary.readAll()));
    auto app = record(QStringLiteral("Unused"));
    app->setBundleIdentifier(QStringLiteral("com.example.sleeper"));
    app->setURL(QUrl::fromLocalFile(path));
    // Checked before the start, so the change seen later can only come from the running process.
    EXPECT_TRUE(updateFoundNotificationOffersUpdate(*app));
    // makeApp picks the name of the executable, so it is read from the folder.
    const QString executable = QDir(path + QStringLiteral("/Contents/MacOS")).entryList(QDir::Files).value(0);
    QProcess process;
    process.start(path + QStringLiteral("/Contents/MacOS/") + executable, {QStringLiteral("30")});
    ASSERT_TRUE(process.waitForStarted());
    // Polled, because the new process may not be noticed at once.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !updateFoundNotificationOffersUpdate(*app); }));
    process.kill();
    process.waitForFinished();
}

TEST_F(UpdateFoundNotificationTest, PostedWithTextsAndStartsTheUpdateOfItsApplication)
{
    TestSupport::FakeNotificationServer server;
    ASSERT_TRUE(server.isRunning());
    // The server has to be running by now, as the setup asks for permission to post.
    helper->setupUserNotifications();
    // Permission granted before anything is posted; no answer is left for a later test.
    Platform::waitForBackgroundIdle();
    ASSERT_TRUE(helper->enabled());
    const auto app = record(QStringLiteral("Editor"));
    const auto other = record(QStringLiteral("Viewer"));
    other->setSupportedForUpdating(false);
    // The last argument selects the title: false gives "New App Update Found", true gives "Update
    // for New App".
    displayUpdateFoundNotification(interaction, *app, false);
    displayUpdateFoundNotification(interaction, *other, true);
    ASSERT_TRUE(server.waitForNotifications(2));
    const auto list = server.notifications();
    EXPECT_EQ(list[0].summary, QStringLiteral("New App Update Found"));
    EXPECT_EQ(list[0].body, QStringLiteral("Application: Editor\nVersion: 1.0 => 1.1"));
    // Actions travel as a flat list in which each key is followed by its label, so two strings
    // make one button.
    EXPECT_EQ(list[0].actions, QStringList({QStringLiteral("UPDATE_ACTION"), QStringLiteral("Update")}));
    EXPECT_EQ(list[1].summary, QStringLiteral("Update for New App"));
    EXPECT_TRUE(list[1].actions.isEmpty());

    // The press carries only the notification's id and the action key. The handler must still
    // receive Editor's identifier and path, not those of Viewer, which was posted later.
    server.invokeAction(list[0].id, QStringLiteral("UPDATE_ACTION"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !updates.isEmpty(); }));
    EXPECT_EQ(updates, QStringList({QStringLiteral("com.example.Editor @ ") + app->path()}));

    // The setting "never" posts nothing.
    setDefaultInt(QStringLiteral("NotificationSettingUpdateFound"), 2);
    displayUpdateFoundNotification(interaction, *app, false);
    TestSupport::runEventLoopFor(100);
    // Still the two notifications from before the setting changed.
    EXPECT_EQ(server.notifications().size(), 2);
}
