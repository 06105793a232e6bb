// Distributed notifications over a session bus of the test's own: what arrives,
// in which form, and that a stranger's notifications do not.
#include "Platform/DistributedNotificationCenter.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QRegularExpression>

#include <optional>

#include <gtest/gtest.h>

#include <unistd.h>

using Platform::DistributedNotification;
using Platform::DistributedNotificationCenter;

namespace {

const QString kName = QStringLiteral("ACAB1D5E-TEST-NOTIFICATION");

// The probe program sending one notification, as this user or as "nobody"; it
// stays connected to the bus until it is destroyed.
class SenderProbe {
public:
    SenderProbe(const QStringList &args, bool asNobody)
    {
        const QString probe = TestSupport::probePath(QStringLiteral("distributed_notification_probe"));
        if (asNobody)
            m_process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                                    QStringLiteral("--clear-groups"), probe} + args);
        else m_process.start(probe, args);
        while (m_process.waitForReadyRead(10000))
            if (m_process.readAllStandardOutput().contains("sent")) {
                m_sent = true;
                break;
            }
    }
    ~SenderProbe()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) m_process.kill();
    }
    bool sent() const { return m_sent; }

private:
    QProcess m_process;
    bool m_sent = false;
};

// What the bus routes to one connection of the notifications' interface: per
// match rule, the name it matches, or "*" for every name; sorted (from the bus
// daemon's statistics; none when it tells none).
std::optional<QStringList> notificationRoutesOf(const QDBusConnection &connection)
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetAllMatchRules")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    QMap<QString, QStringList> all;
    reply.arguments().first().value<QDBusArgument>() >> all;
    static const QRegularExpression arg0(QStringLiteral("(?:^|,)arg0='([^']*)'"));
    QStringList routes;
    for (const QString &rule : all.value(connection.baseService())) {
        if (!rule.contains(QStringLiteral("interface='%1'").arg(DistributedNotificationCenter::kInterface))) continue;
        const QRegularExpressionMatch match = arg0.match(rule);
        routes << (match.hasMatch() ? match.captured(1) : QStringLiteral("*"));
    }
    routes.sort();
    return routes;
}

class DistributedNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TestSupport::usePrivateSessionBusOpenToAllUsers()); }
};

} // namespace

TEST_F(DistributedNotificationCenterTest, UserInfoArrivesWithItsTypesAndTheSendersProcess)
{
    DistributedNotificationCenter center(QDBusConnection::sessionBus());
    QList<DistributedNotification> received;
    center.addObserver(kName, QString(), [&](const DistributedNotification &n) { received << n; });
    const QVariantMap info{{QStringLiteral("text"), QStringLiteral("Foo Bar")},
                           {QStringLiteral("yes"), true},
                           {QStringLiteral("count"), qint64(1)},
                           {QStringLiteral("percent"), 42.5}};
    ASSERT_TRUE(center.post(kName, QStringLiteral("sender-object"), info, true));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !received.isEmpty(); }));
    const DistributedNotification &n = received.first();
    EXPECT_EQ(n.name, kName);
    EXPECT_EQ(n.object, QStringLiteral("sender-object"));
    EXPECT_EQ(n.userInfo, info);
    EXPECT_EQ(n.userInfo.value(QStringLiteral("yes")).typeId(), QMetaType::Bool);
    EXPECT_EQ(n.userInfo.value(QStringLiteral("count")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(n.userInfo.value(QStringLiteral("percent")).typeId(), QMetaType::Double);
    EXPECT_EQ(n.senderProcessIdentifier, qint64(::getpid()));
}

TEST_F(DistributedNotificationCenterTest, ObserversSeeOnlyTheirNameAndObject)
{
    DistributedNotificationCenter center(QDBusConnection::sessionBus());
    QStringList byName, byObject, all;
    center.addObserver(kName, QString(), [&](const DistributedNotification &n) { byName << n.object; });
    center.addObserver(QString(), QStringLiteral("b"), [&](const DistributedNotification &n) { byObject << n.name; });
    const auto token = center.addObserver(QString(), QString(), [&](const DistributedNotification &n) { all << n.name; });
    center.post(kName, QStringLiteral("a"));
    center.post(QStringLiteral("OTHER"), QStringLiteral("b"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return all.size() == 2; }));
    EXPECT_EQ(byName, QStringList{QStringLiteral("a")});
    EXPECT_EQ(byObject, QStringList{QStringLiteral("OTHER")});
    center.removeObserver(token);
    center.post(kName, QStringLiteral("c"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return byName.size() == 2; }));
    EXPECT_EQ(all.size(), 2);
}

TEST_F(DistributedNotificationCenterTest, NotificationsOfAnotherUserAreDropped)
{
    // Seen from a receiver that belongs to another user, this process is the stranger.
    DistributedNotificationCenter receiver(QDBusConnection::sessionBus());
    DistributedNotificationCenter sender(QDBusConnection::sessionBus());
    int strangers = 0;
    receiver.setAcceptedUserIdentifier(::getuid() + 1);
    receiver.addObserver(kName, QString(), [&](const DistributedNotification &) { ++strangers; });
    int own = 0;
    sender.addObserver(kName, QString(), [&](const DistributedNotification &) { ++own; });
    sender.post(kName);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return own == 1; }));
    TestSupport::runEventLoopFor(50);
    EXPECT_EQ(strangers, 0);

    // The same user again: delivered.
    receiver.setAcceptedUserIdentifier(::getuid());
    sender.post(kName);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return strangers == 1; }));
}

TEST_F(DistributedNotificationCenterTest, AProcessOfAnotherUserIsNotHeard)
{
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    DistributedNotificationCenter center(QDBusConnection::sessionBus());
    QStringList from;
    center.addObserver(kName, QString(), [&](const DistributedNotification &n) {
        from << n.userInfo.value(QStringLiteral("from")).toString();
    });
    // The same sender run as this user first: it does reach observers.
    {
        SenderProbe own({QStringLiteral("post"), kName, QStringLiteral("from"), QStringLiteral("own")}, false);
        ASSERT_TRUE(own.sent());
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return from.size() == 1; }));
    }
    SenderProbe stranger({QStringLiteral("post"), kName, QStringLiteral("from"), QStringLiteral("stranger")}, true);
    ASSERT_TRUE(stranger.sent());
    // A later notification of our own arrives after the stranger's would have.
    center.post(kName, QString(), {{QStringLiteral("from"), QStringLiteral("marker")}});
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return from.contains(QStringLiteral("marker")); }));
    EXPECT_EQ(from, (QStringList{QStringLiteral("own"), QStringLiteral("marker")}));
}

TEST_F(DistributedNotificationCenterTest, UnreadableUserInfoIsDropped)
{
    DistributedNotificationCenter center(QDBusConnection::sessionBus());
    QStringList from;
    center.addObserver(kName, QString(), [&](const DistributedNotification &n) {
        from << n.userInfo.value(QStringLiteral("from")).toString();
    });
    SenderProbe garbage({QStringLiteral("garbage"), kName}, false);
    ASSERT_TRUE(garbage.sent());
    center.post(kName, QString(), {{QStringLiteral("from"), QStringLiteral("marker")}});
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !from.isEmpty(); }));
    EXPECT_EQ(from, QStringList{QStringLiteral("marker")});
}

// The bus sends a process only the names it observes: none of its own broadcasts
// it does not observe, nothing of names no observer asks for. The rule of every
// name is there only while an observer of every name is.
TEST_F(DistributedNotificationCenterTest, TheBusRoutesToAProcessOnlyTheNamesItObserves)
{
    const QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("routes-test"));
    ASSERT_TRUE(connection.isConnected());
    if (!notificationRoutesOf(connection)) GTEST_SKIP() << "the bus daemon tells no match rules";
    const auto routes = [&] { return notificationRoutesOf(connection).value_or(QStringList{QStringLiteral("?")}); };
    const auto shown = [&] { return routes().join(QLatin1Char(' ')).toStdString(); };
    const QStringList byName{kName};
    {
        DistributedNotificationCenter center(connection);
        EXPECT_EQ(routes(), QStringList());
        const auto first = center.addObserver(kName, QString(), [](const DistributedNotification &) {});
        const auto second = center.addObserver(kName, QStringLiteral("b"), [](const DistributedNotification &) {});
        EXPECT_EQ(routes(), byName);

        // With the rule of every name and a name's rule both in place, each
        // observer still gets what it observes once.
        QStringList byFirst, byAll, byOdd;
        const auto every = center.addObserver(QString(), QString(), [&](const DistributedNotification &n) { byAll << n.object; });
        const auto odd = center.addObserver(QStringLiteral("it's"), QString(), [&](const DistributedNotification &n) { byOdd << n.object; });
        const auto third = center.addObserver(kName, QString(), [&](const DistributedNotification &n) { byFirst << n.object; });
        EXPECT_EQ(routes(), (QStringList{QStringLiteral("*"), kName}));
        center.post(kName, QStringLiteral("1"));
        center.post(QStringLiteral("it's"), QStringLiteral("2"));
        center.post(kName, QStringLiteral("3"));
        // Only the rule of every name carries the last one: once it is here, all
        // the others' deliveries are too (they reach the main thread in order).
        center.post(QStringLiteral("OTHER"), QStringLiteral("4"));
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return byAll.contains(QStringLiteral("4")); }));
        EXPECT_EQ(byAll, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}));
        EXPECT_EQ(byFirst, (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
        EXPECT_EQ(byOdd, QStringList{QStringLiteral("2")});
        center.removeObserver(third);
        center.removeObserver(odd);
        center.removeObserver(every);
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return routes() == byName; })) << shown();

        center.removeObserver(first);
        EXPECT_EQ(routes(), byName);
        center.removeObserver(second);
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return routes().isEmpty(); })) << shown();

        // A name the rule cannot quote is served by the rule of every name.
        center.addObserver(QStringLiteral("it's"), QString(), [](const DistributedNotification &) {});
        EXPECT_EQ(routes(), QStringList{QStringLiteral("*")});
    }
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return routes().isEmpty(); })) << shown();
}
