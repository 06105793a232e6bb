// The pictures handed to the user-notification centre with a notification: kept
// while the notification may still be shown, removed once it cannot be and when
// the program quits.
#include "Platform/Paths.h"
#include "Platform/UserNotificationCenter.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QUuid>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

using Platform::UserNotificationCenter;
using Platform::UserNotificationRequest;
using TestSupport::FakeNotificationServer;

namespace {

class UserNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TestSupport::usePrivateSessionBus()); }

    // A notification with a picture in the temporary folder, as the program writes them.
    static UserNotificationRequest requestWithPicture()
    {
        UserNotificationRequest request;
        request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
        request.content.title = QStringLiteral("New App Update Found");
        request.content.body = QStringLiteral("Version: 1 => 2");
        request.content.attachmentPath =
            Platform::temporaryDirectory() + QStringLiteral("/velkoraAppIcon-%1.png").arg(request.identifier);
        EXPECT_TRUE(TestSupport::writeFile(request.content.attachmentPath, QByteArray("\x89PNG\r\n\x1a\n", 8)));
        return request;
    }

    // Hands the request over and waits for the centre's answer: the error text.
    static std::optional<QString> deliver(UserNotificationCenter &center, const UserNotificationRequest &request)
    {
        auto answer = std::make_shared<std::optional<QString>>();
        center.addRequest(request, [answer](const QString &error) { *answer = error; });
        TestSupport::runEventLoopUntil([&] { return answer->has_value(); }, 10000);
        return *answer;
    }

    // Runs the program's event loop and quits it, as the program ends.
    static void quitTheProgram() { EXPECT_EQ(TestSupport::execAndQuitApplication(), 0); }
};

} // namespace

// Without a bus, without a server, or refused by the server: the notification is
// not shown, and its picture goes at once. A shown one keeps it.
TEST_F(UserNotificationCenterTest, APictureGoesWhenItsNotificationCannotBeShown)
{
    enum class Server { None, Shows, Refuses };
    const struct {
        const char *name;
        bool connected;
        Server server;
        bool shown;
    } cases[] = {
        {"no session bus", false, Server::Shows, false},
        {"no notification server", true, Server::None, false},
        {"the server refuses", true, Server::Refuses, false},
        {"the server shows it", true, Server::Shows, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeNotificationServer> server;
        if (c.server != Server::None) {
            server = std::make_unique<FakeNotificationServer>();
            ASSERT_TRUE(server->isRunning());
            if (c.server == Server::Refuses) server->setAnswer(FakeNotificationServer::Answer::Refuse);
        }
        UserNotificationCenter center(c.connected ? QDBusConnection::sessionBus()
                                                  : QDBusConnection(QStringLiteral("not-connected")));
        const UserNotificationRequest request = requestWithPicture();
        const std::optional<QString> error = deliver(center, request);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->isEmpty(), c.shown) << error->toStdString();
        EXPECT_EQ(QFileInfo::exists(request.content.attachmentPath), c.shown);
    }
}

// When the program quits, no notification can be answered any more: the pictures
// of those on screen and of those the server has not answered yet go; so do they
// when the centre itself ends.
TEST_F(UserNotificationCenterTest, ThePicturesOfNotificationsStillOnScreenGoWhenTheProgramQuits)
{
    const struct {
        const char *name;
        FakeNotificationServer::Answer answer;
        bool quit;   // else the centre ends
    } cases[] = {
        {"on screen, the program quits", FakeNotificationServer::Answer::Show, true},
        {"unanswered, the program quits", FakeNotificationServer::Answer::Hold, true},
        {"on screen, the centre ends", FakeNotificationServer::Answer::Show, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeNotificationServer server;
        ASSERT_TRUE(server.isRunning());
        server.setAnswer(c.answer);
        auto center = std::make_unique<UserNotificationCenter>(QDBusConnection::sessionBus());
        const UserNotificationRequest request = requestWithPicture();
        center->addRequest(request);
        ASSERT_TRUE(server.waitForNotifications(1));
        if (c.answer == FakeNotificationServer::Answer::Show)
            ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !center->deliveredNotifications().isEmpty(); }));
        ASSERT_TRUE(QFileInfo::exists(request.content.attachmentPath));
        if (c.quit) quitTheProgram();
        else center.reset();
        EXPECT_FALSE(QFileInfo::exists(request.content.attachmentPath));
    }
}
