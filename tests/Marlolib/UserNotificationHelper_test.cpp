/*
 * Drives the shared notification helper against a fake notification server on a private session
 * bus, and checks what is posted, what the server shows and what a clicked action starts. The
 * fixture switches the helper on, collects update calls and failed checks in two string lists, and
 * undoes this after each test, because the helper outlives the fixture. Most tests start the
 * server before anything else, since the helper asks for permission during setup and a refusal
 * switches it off. Answers come over the bus, so a test has to run the event loop before it judges
 * a result.
 */
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/Paths.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

using namespace marlo;

namespace {

// The same two values come back through the update handler, joined as "com.example.Editor @
// /Applications/Editor.app", so the keys here have to be the ones the helper reads when the button
// is pressed.
QVariantMap updateInfo()
{
    return {{QStringLiteral("bundleIdentifier"), QStringLiteral("com.example.Editor")},
            {QStringLiteral("path"), QStringLiteral("/Applications/Editor.app")}};
}

class UserNotificationHelperTest : public ::testing::Test {
protected:
    // Runs once ahead of the first SetUp, so the private bus is in place before the helper or a
    // fake server connects to one.
    static void SetUpTestSuite() { ASSERT_TRUE(TestSupport::usePrivateSessionBus()); }

    void SetUp() override
    {
        helper = UserNotificationHelper::sharedInstance();
        // The shared helper keeps its flag between tests, and a refused permission clears it; each
        // test therefore begins from the enabled state.
        helper->setEnabled(true);
        // The lambda holds the address of this fixture, which lives for one test only. TearDown
        // has to replace it before the fixture is destroyed.
        UserNotificationHelper::setUpdateActionHandler([this](const QString &bid, const QString &path) {
            updates << bid + QStringLiteral(" @ ") + path;
        });
        // Failed checks are collected as text, so a test can demand that none failed, or that
        // exactly one did.
        xq_set_assert_hook([this](const QString &text) { failedChecks << text; });
    }
    void TearDown() override
    {
        // Drops the forced active or background state, which would otherwise carry over into the
        // next test.
        Platform::Application::setActiveOverride(std::nullopt);
        // An empty handler releases the pointer to this fixture; the assert hook is cleared for
        // the same reason.
        UserNotificationHelper::setUpdateActionHandler({});
        xq_set_assert_hook({});
        helper->setEnabled(true);
    }

    // Nothing in the fixture empties the center's list, so callers compare with a count taken
    // beforehand and not with a fixed number.
    static int delivered() { return int(Platform::UserNotificationCenter::current()->deliveredNotifications().size()); }

    // Starts the server and registers the category, as the program does at start,
    // and waits for the answer to the permission request: one still on its way when
    // the test's server goes would come as a refusal, silencing a later test.
    std::unique_ptr<TestSupport::FakeNotificationServer> startServer()
    {
        // The server has to run before the helper is set up: with no server on the bus the
        // permission request ends in a refusal.
        auto server = std::make_unique<TestSupport::FakeNotificationServer>();
        EXPECT_TRUE(server->isRunning());
        helper->setupUserNotifications();
        Platform::waitForBackgroundIdle();
        EXPECT_TRUE(helper->enabled());
        return server;
    }

    // The notification of a found update, with its "Update" button.
    void showUpdateFound()
    {
        // Mode 0 shows the notice whatever the active state. The category is what brings the
        // button: a notification with an empty category reaches the server without actions.
        helper->displayUserNotification(QStringLiteral("New App Update Found"), QStringLiteral("Version: 1 => 2"),
                                        QStringLiteral("Application: Editor"), QImage(), QStringLiteral("APP_UPDATE"), 0,
                                        updateInfo());
    }

    UserNotificationHelper *helper = nullptr;
    // One entry for each call of the update handler, in the form "identifier @ path".
    QStringList updates;
    // Texts caught by the assert hook since SetUp; an empty list means no check has failed.
    QStringList failedChecks;
};

} // namespace

TEST_F(UserNotificationHelperTest, TheUpdateCategoryHasExactlyOneAction)
{
    auto server = startServer();
    const auto categories = Platform::UserNotificationCenter::current()->notificationCategories();
    // The sizes are asserted and not merely expected, because the lines that follow index element
    // 0.
    ASSERT_EQ(categories.size(), 1);
    EXPECT_EQ(categories[0].identifier, QStringLiteral("APP_UPDATE"));
    ASSERT_EQ(categories[0].actions.size(), 1);
    EXPECT_EQ(categories[0].actions[0].identifier, QStringLiteral("UPDATE_ACTION"));
    EXPECT_EQ(categories[0].actions[0].title, QStringLiteral("Update"));
}

// Mode 0 always shows, 1 only while the program is in the background, 2 never
// posts anything; each is logged.
TEST_F(UserNotificationHelperTest, EachModeIsHonoured)
{
    auto server = startServer();
    struct Case {
        quint8 mode;
        bool active;
        // Shown means the server received it, delivered means the center lists it. Mode 1 with the
        // program active gives the second without the first.
        bool shown;
        bool delivered;
    };
    const Case cases[] = {
        {0, true, true, true}, {0, false, true, true}, {1, true, false, true},
        {1, false, true, true}, {2, true, false, false}, {2, false, false, false},
    };
    for (const Case &c : cases) {
        Platform::Application::setActiveOverride(c.active);
        // One server serves all six rows, so a row is judged by how much the two counts grow.
        const int shownBefore = int(server->notifications().size());
        const int deliveredBefore = delivered();
        TestSupport::LogCapture log;
        // The line break tests the logging: it is dropped without a blank in its place, so mode 1
        // while active is logged as "Mode 1active 1 - Body".
        const QString title = QStringLiteral("Mode %1\nactive %2").arg(c.mode).arg(c.active);
        helper->displayUserNotification(title, QStringLiteral("Body"), c.mode);
        EXPECT_TRUE(log.contains(QStringLiteral("Notification: Mode %1active %2 - Body").arg(c.mode).arg(c.active)))
            << log.text().toStdString();
        if (c.delivered) {
            EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return delivered() == deliveredBefore + 1; }));
        }
        // Gives an unwanted notification time to arrive. Without this pause the rows that expect
        // nothing would pass before it could be counted.
        TestSupport::runEventLoopFor(50);
        if (c.shown) {
            EXPECT_TRUE(server->waitForNotifications(shownBefore + 1));
        }
        // Exact equality also catches a notification that was shown twice, which the wait for at
        // least one more would let through.
        EXPECT_EQ(int(server->notifications().size()), shownBefore + (c.shown ? 1 : 0)) << int(c.mode) << c.active;
        EXPECT_EQ(delivered(), deliveredBefore + (c.delivered ? 1 : 0)) << int(c.mode) << c.active;
    }
    EXPECT_TRUE(failedChecks.isEmpty());
}

TEST_F(UserNotificationHelperTest, WhileDisabledNothingIsPostedOrPresented)
{
    auto server = startServer();
    // Comes after startServer, which itself expects the helper to be enabled once permission is
    // answered.
    helper->setEnabled(false);
    const int before = delivered();
    TestSupport::LogCapture log;
    helper->displayUserNotification(QStringLiteral("Hidden"), QStringLiteral("Body"), 0);
    TestSupport::runEventLoopFor(50);
    EXPECT_TRUE(log.contains(QStringLiteral("Notification: Hidden - Body")));
    EXPECT_EQ(delivered(), before);
    EXPECT_TRUE(server->notifications().isEmpty());
    // One that was posted earlier is not presented either.
    Platform::UserNotificationRequest request;
    // The mode travels in the request under "settings". With 0, which always shows, only the
    // enabled flag can decide the two answers below.
    request.content.userInfo = {{QStringLiteral("settings"), 0}};
    EXPECT_EQ(helper->willPresentNotification(request), 0);
    helper->setEnabled(true);
    // The answer is a set of flags, and only the banner bit is examined; other bits may be set
    // beside it.
    EXPECT_NE(helper->willPresentNotification(request) & Platform::UserNotificationPresentationBanner, 0);
}

TEST_F(UserNotificationHelperTest, APresentedModeTwoIsAFailedCheckThenShown)
{
    // displayUserNotification posts nothing in mode 2, so the request is built by hand to reach
    // the presenting step. One check fails there, yet the banner is still granted, even with the
    // program active.
    Platform::UserNotificationRequest request;
    request.content.userInfo = {{QStringLiteral("settings"), 2}};
    Platform::Application::setActiveOverride(true);
    EXPECT_NE(helper->willPresentNotification(request) & Platform::UserNotificationPresentationBanner, 0);
    EXPECT_EQ(failedChecks.size(), 1);
}

TEST_F(UserNotificationHelperTest, TheUpdateButtonStartsAnUpdateOfThatApplication)
{
    auto server = startServer();
    showUpdateFound();
    ASSERT_TRUE(server->waitForNotifications(1));
    const auto shown = server->notifications().constFirst();
    // The actions arrive as a flat list in which each key is followed by its label, so one button
    // makes two strings.
    EXPECT_EQ(shown.actions, QStringList({QStringLiteral("UPDATE_ACTION"), QStringLiteral("Update")}));
    EXPECT_EQ(shown.summary, QStringLiteral("New App Update Found"));
    EXPECT_TRUE(shown.body.contains(QStringLiteral("Application: Editor")));
    EXPECT_TRUE(shown.body.contains(QStringLiteral("Version: 1 => 2")));

    // Not from the server, another action, an id of nobody: nothing happens.
    TestSupport::FakeNotificationServer::sendActionInvokedAsStranger(shown.id, QStringLiteral("UPDATE_ACTION"));
    server->invokeAction(shown.id + 100, QStringLiteral("UPDATE_ACTION"));
    // The stray signals get time to arrive, and the list must still be empty before the genuine
    // click; otherwise the entry found at the end could have come from one of them.
    TestSupport::runEventLoopFor(100);
    EXPECT_TRUE(updates.isEmpty());

    server->invokeAction(shown.id, QStringLiteral("UPDATE_ACTION"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !updates.isEmpty(); }));
    EXPECT_EQ(updates, QStringList({QStringLiteral("com.example.Editor @ /Applications/Editor.app")}));
}

// A server that takes the name later cannot answer for notifications another one showed.
TEST_F(UserNotificationHelperTest, OnlyTheServerThatShowedANotificationMayAnswerForIt)
{
    auto first = startServer();
    showUpdateFound();
    ASSERT_TRUE(first->waitForNotifications(1));
    // Copied out now, because the server's list goes with the server on the next line.
    const uint id = first->notifications().constFirst().id;
    first.reset();
    TestSupport::FakeNotificationServer second;
    ASSERT_TRUE(second.isRunning());
    TestSupport::runEventLoopFor(200);   // the bus tells this process of the new owner
    // The id is the one the first server gave out, so only the change of sender can explain why
    // nothing starts.
    second.invokeAction(id, QStringLiteral("UPDATE_ACTION"));
    TestSupport::runEventLoopFor(200);
    EXPECT_TRUE(updates.isEmpty());
}

TEST_F(UserNotificationHelperTest, OtherActionsAndCategoriesStartNothing)
{
    auto server = startServer();
    // Carries the same application data as a real update notice but no category, so an action sent
    // for it has everything except the category that offers the button.
    helper->displayUserNotification(QStringLiteral("Plain"), QStringLiteral("Body"), QString(), QImage(), QString(), 0,
                                    updateInfo());
    ASSERT_TRUE(server->waitForNotifications(1));
    const auto shown = server->notifications().constFirst();
    EXPECT_TRUE(shown.actions.isEmpty());
    server->invokeAction(shown.id, QStringLiteral("UPDATE_ACTION"));
    TestSupport::runEventLoopFor(100);
    EXPECT_TRUE(updates.isEmpty());
}

TEST_F(UserNotificationHelperTest, AnIconTravelsAsATemporaryPNG)
{
    auto server = startServer();
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    helper->displayUserNotification(QStringLiteral("With icon"), QStringLiteral("Body"), QStringLiteral("Sub"), icon, 0);
    helper->displayUserNotification(QStringLiteral("Without icon"), QStringLiteral("Body"), QStringLiteral("Sub"), QImage(), 0);
    ASSERT_TRUE(server->waitForNotifications(2));
    const auto list = server->notifications();
    // The hint holds a file URL, which has to be turned back into a local path before the file can
    // be opened.
    const QString path = QUrl(list[0].hints.value(QStringLiteral("image-path")).toString()).toLocalFile();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^velkoraAppIcon-[0-9A-F-]{36}\\.png$")).match(QFileInfo(path).fileName()).hasMatch())
        << path.toStdString();
    // Read while the notification is still open, since closing it removes the file.
    const QImage written(path);
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_FALSE(list[1].hints.contains(QStringLiteral("image-path")));
    EXPECT_TRUE(failedChecks.isEmpty());
    // Once the server has closed the notification, its icon file goes.
    server->invokeAction(list[0].id, QStringLiteral("default"));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !QFileInfo::exists(path); }));
}

// A notice's picture is made only when the notice is shown: not in mode 2 and not
// while the helper is silenced (a scan that finds hundreds of updates would
// otherwise decode every icon for nothing).
TEST_F(UserNotificationHelperTest, ANoticesPictureIsMadeOnlyWhenItIsShown)
{
    auto server = startServer();
    // The first row is stopped by the mode and the second by the disabled helper. The third is the
    // counterpart that proves the counter works.
    const struct {
        quint8 mode;
        bool enabled;
        int pictures;
    } cases[] = {{2, true, 0}, {0, false, 0}, {0, true, 1}};
    AlertUserInteraction interaction;
    for (const auto &c : cases) {
        int made = 0;
        UserNotice notice;
        notice.title = QStringLiteral("New App Update Found");
        notice.body = QStringLiteral("Version: 1 => 2");
        notice.mode = c.mode;
        // The counter belongs to this turn of the loop and is read right after notify returns, so
        // makeIcon has to run within that call or not at all.
        notice.makeIcon = [&made] {
            ++made;
            QImage icon(16, 16, QImage::Format_ARGB32);
            icon.fill(Qt::blue);
            return QVariant(icon);
        };
        helper->setEnabled(c.enabled);
        interaction.notify(notice);
        EXPECT_EQ(made, c.pictures) << int(c.mode) << c.enabled;
    }
    // Only the third row shows anything, so one notification is the total, and its hint proves
    // that the picture was sent as well as made.
    ASSERT_TRUE(server->waitForNotifications(1));
    EXPECT_TRUE(server->notifications().constLast().hints.contains(QStringLiteral("image-path")));
}

// An icon that cannot be written whole is left out, and no part of it stays behind.
TEST_F(UserNotificationHelperTest, AnIconWrittenOnlyInPartIsLeftOut)
{
    auto server = startServer();
    QImage icon(64, 64, QImage::Format_ARGB32);
    // A varied pattern keeps the PNG well above the limit set below, where a single colour might
    // compress to almost nothing. The products stay within a byte: 63 * 4 = 252.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) icon.setPixel(x, y, qRgba(x * 4, y * 4, (x * y) & 0xFF, 255));
    // A folder of its own: other test programs running beside this one put
    // their icons into the shared temporary folder.
    QTemporaryDir ownTemp;
    ASSERT_TRUE(ownTemp.isValid());
    // qgetenv gives a null array for a variable that is not set, which differs from an empty one;
    // the restoring step relies on this.
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(ownTemp.path()));
    // Confirms that the new value is already in use. Otherwise the listing at the end would look
    // into a folder where no icon was ever written.
    ASSERT_EQ(Platform::temporaryDirectory(), ownTemp.path());
    {
        // The limit ends with this block, so only the files written while the notification is
        // posted are cut off at 256 bytes.
        TestSupport::FileSizeLimit limit(256);
        ASSERT_TRUE(limit.active());
        helper->displayUserNotification(QStringLiteral("With icon"), QStringLiteral("Body"), QStringLiteral("Sub"), icon, 0);
    }
    if (savedTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTemp);
    ASSERT_TRUE(server->waitForNotifications(1));
    EXPECT_FALSE(server->notifications().constFirst().hints.contains(QStringLiteral("image-path")));
    // The short write is reported as one failed check, while the notification itself still goes
    // out without its picture.
    EXPECT_EQ(failedChecks.size(), 1);
    // Hidden and system entries are listed too, so a remnant under a dotted name would also be
    // found.
    EXPECT_EQ(QDir(ownTemp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(UserNotificationHelperTest, WithoutANotificationServerPermissionIsRefused)
{
    // Called directly, because startServer would bring up a server and expect the permission to be
    // granted.
    helper->setupUserNotifications();
    // SetUp left the helper enabled, so the flag turning false shows that the refusal has arrived.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !helper->enabled(); }));
    TestSupport::LogCapture log;
    helper->displayUserNotification(QStringLiteral("Refused"), QStringLiteral("Body"), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Notification: Refused - Body")));
}
