/*
 * Plays logind on a private session bus and checks that its PrepareForSleep signal reaches
 * observers of the workspace notification centre as sleep and wake. Two extra bus connections send
 * the same message, and only the one that owns the login1 name may get through. The observers
 * append each name they receive to one list, so its final content shows both what arrived and in
 * which order. The name is claimed and the observers are added before the monitor starts, and
 * everything is undone at the end.
 */
#include "Platform/WorkspaceNotifications.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {

QDBusMessage prepareForSleep(bool start)
{
    // logind sends this signal with true just before the system sleeps and with false after it has
    // woken, so one argument selects between the two notifications.
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << start;
    return signal;
}

} // namespace

// logind's signal arrives as the workspace's sleep and wake notifications; the
// same signal from any other sender on the bus is ignored.
TEST(SleepWakeMonitorTest, PrepareForSleepFromLogindOnlyBecomesSleepAndWake)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    // A stand-in logind owning its service name, and a stranger without it.
    QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-logind"));
    // Each connection name gives a connection of its own with its own unique bus address, which is
    // what lets the bus tell the two senders apart.
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));
    ASSERT_TRUE(logind.interface()->registerService(QStringLiteral("org.freedesktop.login1")).isValid());

    QStringList seen;
    Platform::NotificationCenter *center = Platform::workspaceNotificationCenter();
    const auto t1 = center->addObserver(Platform::NSWorkspaceWillSleepNotification, nullptr,
                                        [&](const Platform::Notification &n) { seen << n.name; });
    const auto t2 = center->addObserver(Platform::NSWorkspaceDidWakeNotification, nullptr,
                                        [&](const Platform::Notification &n) { seen << n.name; });
    ASSERT_TRUE(Platform::SleepWakeMonitor::startOnConnection(QDBusConnection::sessionBus()));

    ASSERT_TRUE(logind.send(prepareForSleep(true)));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen.value(0), Platform::NSWorkspaceWillSleepNotification);

    // If this were let through, the list would end as sleep, wake, wake instead of sleep, wake.
    ASSERT_TRUE(stranger.send(prepareForSleep(false)));
    // The bus handles the messages of one connection in order, so the reply to this blocking call
    // means the stranger's signal went out before logind's next one.
    stranger.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));   // the bus has routed it
    ASSERT_TRUE(logind.send(prepareForSleep(false)));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return seen.size() >= 2; }));
    // Reaching two entries is not enough, as a wrongly accepted signal could make up the second;
    // the pause lets a third one arrive and fail the comparison.
    TestSupport::runEventLoopFor(50);
    EXPECT_EQ(seen, QStringList({Platform::NSWorkspaceWillSleepNotification, Platform::NSWorkspaceDidWakeNotification}));

    // The observers write to a local list, so they are removed before the test returns.
    Platform::SleepWakeMonitor::stop();
    center->removeObserver(t1);
    center->removeObserver(t2);
    logind.interface()->unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
}
