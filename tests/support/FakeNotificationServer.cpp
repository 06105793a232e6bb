/*
 * Takes Notify calls on the service's thread, answers each as the test has chosen and keeps a copy
 * for the test to read. The mutex covers the records, the next id and the chosen answer, as the
 * test thread touches them too. Clicks go the other way: the test sends the signals itself, either
 * over the server's connection or over a short-lived one that belongs to another client.
 */
#include "tests/support/FakeNotificationServer.h"

#include "tests/support/BusServiceDouble.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QMutex>
#include <QObject>

#include <atomic>

namespace TestSupport {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

std::atomic<int> g_connectionCounter{0};

} // namespace

// QDBusContext gives Notify the message and connection it is serving, which it needs to send its
// own reply; they are valid only during a call from the bus.
class FakeNotificationObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    mutable QMutex mutex;
    QList<FakeNotificationServer::Notification> received;
    uint nextId = 1;
    FakeNotificationServer::Answer answer = FakeNotificationServer::Answer::Show;

public slots:
    // The lock is held through the answer and the append, so notifications() can't return the new
    // entry before the reply has been sent. replacesId is ignored: an update gets a record and an
    // id of its own.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        Q_UNUSED(replacesId);
        QMutexLocker lock(&mutex);
        // Ids start at 1 and are used up by refused and held calls too: after one refusal, the
        // next notification shown has id 2.
        FakeNotificationServer::Notification n{nextId++, appName, appIcon, summary, body, actions, hints, expireTimeout};
        // Answered before it counts as received: a test that sees it may click
        // it at once, and the click must not reach the caller before the answer.
        setDelayedReply(true);
        if (answer == FakeNotificationServer::Answer::Show)
            connection().send(message().createReply(QVariant::fromValue(n.id)));
        else if (answer == FakeNotificationServer::Answer::Refuse)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("notifications are turned off"));
        // Held: never answered.
        received.append(n);
        // Not sent to the caller, since the delayed reply turns off the automatic one.
        return n.id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Velkora tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }
};

struct FakeNotificationServer::Private {
    // Owned by service, which is initialised after it and takes the pointer over.
    FakeNotificationObject *object = new FakeNotificationObject;
    BusServiceDouble service{kService, kPath, std::unique_ptr<QObject>(object)};
};

FakeNotificationServer::FakeNotificationServer() : d(std::make_unique<Private>()) {}

FakeNotificationServer::~FakeNotificationServer() = default;

bool FakeNotificationServer::isRunning() const { return d->service.isRunning(); }

void FakeNotificationServer::setAnswer(Answer answer)
{
    QMutexLocker lock(&d->object->mutex);
    d->object->answer = answer;
}

QList<FakeNotificationServer::Notification> FakeNotificationServer::notifications() const
{
    QMutexLocker lock(&d->object->mutex);
    return d->object->received;
}

// Counts everything received since construction, not since this call: with two already there,
// waiting for the next one means asking for 3. The event loop keeps running meanwhile, so the code
// under test can go on sending and receiving.
bool FakeNotificationServer::waitForNotifications(int count, int timeoutMs) const
{
    return runEventLoopUntil([&] { return notifications().size() >= count; }, timeoutMs);
}

// The id isn't checked against the records, so a test can also click a notification that was never
// sent.
void FakeNotificationServer::invokeAction(uint id, const QString &actionKey)
{
    QDBusConnection bus = d->service.connection();
    QDBusMessage action = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
    action << id << actionKey;
    bus.send(action);
    QDBusMessage closed = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
    // The cast keeps the argument an unsigned D-Bus integer, like the id; a plain int would change
    // the signal's signature.
    closed << id << uint(2);
    bus.send(closed);
}

void FakeNotificationServer::sendActionInvokedAsStranger(uint id, const QString &actionKey)
{
    // A new name for each call ("stranger-1", "stranger-2"), because connectToBus hands back an
    // existing connection when the name is already in use. A separate connection has its own
    // unique bus name, so the receiver sees a sender other than the server.
    const QString name = QStringLiteral("stranger-%1").arg(++g_connectionCounter);
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        QDBusMessage action = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
        action << id << actionKey;
        bus.send(action);
        // Also sent straight to this process, past any match rule of the bus.
        QDBusMessage direct = QDBusMessage::createTargetedSignal(QDBusConnection::sessionBus().baseService(), kPath,
                                                                 kInterface, QStringLiteral("ActionInvoked"));
        direct << id << actionKey;
        bus.send(direct);
        // A round trip: the bus has routed the signal before this returns.
        bus.interface()->isServiceRegistered(kService);
    }
    // Comes after the block, because the connection closes only once no QDBusConnection object
    // refers to it.
    QDBusConnection::disconnectFromBus(name);
}

} // namespace TestSupport

#include "FakeNotificationServer.moc"
