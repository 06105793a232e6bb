/*
 * Checks that one instance at a time holds an application's name on the session bus, and that
 * termination signals reach a handler through the event loop. A second bus connection plays the
 * other process, and both sides claim the same names in turn.
 */
#include "Platform/Application.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <gtest/gtest.h>

#include <csignal>

using Platform::Application;

namespace {

// A second client of the session bus, standing for another process.
struct OtherClient {
    // A connection with its own name is a separate client to the bus. Sharing the default
    // connection would make both sides the same owner, and no claim would be refused.
    OtherClient() : connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"))) {}
    ~OtherClient() { QDBusConnection::disconnectFromBus(QStringLiteral("other")); }
    bool claim(const QString &name)
    {
        // Without queueing, a taken name is refused at once, so the reply alone decides the claim.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = connection.interface()->registerService(
            name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    }
    QDBusConnection connection;
};

} // namespace

TEST(Application, TheFirstInstanceOwnsTheNameAndASecondOneIsRefused)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    OtherClient other;
    ASSERT_TRUE(other.connection.isConnected());
    EXPECT_TRUE(Application::registerInstanceName(QStringLiteral("com.example.First")));
    EXPECT_FALSE(other.claim(QStringLiteral("com.example.First")));
    // Asking again from the owner is no second instance.
    EXPECT_TRUE(Application::registerInstanceName(QStringLiteral("com.example.First")));

    ASSERT_TRUE(other.claim(QStringLiteral("com.example.Second")));
    EXPECT_FALSE(Application::registerInstanceName(QStringLiteral("com.example.Second")));
    // Asking again while the name is still held does not turn waiting into owning.
    EXPECT_FALSE(Application::registerInstanceName(QStringLiteral("com.example.Second")));
    // Once the other instance has ended, the name passes to the one waiting.
    other.connection.interface()->unregisterService(QStringLiteral("com.example.Second"));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([] { return Application::registerInstanceName(QStringLiteral("com.example.Second")); }));
}

TEST(Application, AnIdentifierThatIsNoBusNameCountsAsClaimed)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    // A bus name needs at least one dot, so this one cannot be registered, yet the call reports
    // success.
    EXPECT_TRUE(Application::registerInstanceName(QStringLiteral("no_dots")));
}

TEST(Application, TerminationRequestsReachTheHandlerOnTheMainThread)
{
    int requests = 0;
    Application::setTerminationRequestHandler([&] { ++requests; });
    ::raise(SIGTERM);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return requests == 1; }));
    ::raise(SIGHUP);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return requests == 2; }));
    // Replaces the handler, which refers to the local counter, before that counter goes away.
    Application::setTerminationRequestHandler([] {});
}
