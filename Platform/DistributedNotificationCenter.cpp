#include "Platform/DistributedNotificationCenter.h"

#include "Platform/Dispatch.h"
#include "Platform/PlatformLog.h"
#include "Platform/PropertyList.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QHash>
#include <QObject>

#include <mutex>
#include <unistd.h>
#include <vector>

namespace Platform {

const QString DistributedNotificationCenter::kInterface = QStringLiteral("com.ombrisk.DistributedNotificationCenter");
const QString DistributedNotificationCenter::kPath = QStringLiteral("/com/ombrisk/DistributedNotificationCenter");
const QString DistributedNotificationCenter::kMember = QStringLiteral("Notification");

class DistributedNotificationReceiver : public QObject {
    Q_OBJECT
public:
    explicit DistributedNotificationReceiver(DistributedNotificationCenter::Private *d) : m_d(d) {}
public slots:
    void received(const QString &name, const QString &object, const QByteArray &userInfo, const QDBusMessage &message);

private:
    DistributedNotificationCenter::Private *m_d;
};

struct DistributedNotificationCenter::Private {
    struct Entry {
        Token token;
        QString name;
        QString object;
        std::shared_ptr<Handler> handler;
    };
    struct SenderFacts {
        bool known = false;   // the bus daemon answered
        uint uid = 0;
        qint64 pid = 0;
    };

    QDBusConnection connection;
    DistributedNotificationReceiver *receiver = nullptr;   // main thread
    bool listening = false;                                // main thread
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    Token next = 1;
    uint acceptedUid = ::getuid();
    QHash<QString, SenderFacts> senders;                   // main thread; unique names are never reused

    explicit Private(const QDBusConnection &c) : connection(c) {}

    // Main thread.
    void startListening()
    {
        if (listening || !connection.isConnected()) return;
        if (!receiver) {
            receiver = new DistributedNotificationReceiver(this);
            if (QCoreApplication *app = QCoreApplication::instance()) receiver->moveToThread(app->thread());
        }
        listening = connection.connect(QString(), kPath, kInterface, kMember, receiver,
                                       SLOT(received(QString, QString, QByteArray, QDBusMessage)));
        if (!listening) {
            platformLog(3, QStringLiteral("Error: cannot observe distributed notifications: %1")
                               .arg(connection.lastError().message()));
            return;
        }
        // Match rules are added asynchronously: one blocking call to the bus makes
        // sure the rule is in place before the caller relies on it.
        if (QDBusConnectionInterface *bus = connection.interface()) bus->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }

    // Main thread. What the bus daemon knows of the sender; unknown when it has gone.
    SenderFacts factsOf(const QString &sender)
    {
        auto it = senders.constFind(sender);
        if (it != senders.cend()) return *it;
        SenderFacts facts;
        if (QDBusConnectionInterface *bus = connection.interface()) {
            const QDBusReply<uint> uid = bus->serviceUid(sender);
            const QDBusReply<uint> pid = bus->servicePid(sender);
            if (uid.isValid() && pid.isValid()) {
                facts.known = true;
                facts.uid = uid.value();
                facts.pid = pid.value();
            }
        }
        // Only answers are kept: a sender that could not be asked is asked again.
        if (facts.known) senders.insert(sender, facts);
        return facts;
    }
};

void DistributedNotificationReceiver::received(const QString &name, const QString &object, const QByteArray &userInfo,
                                               const QDBusMessage &message)
{
    const QString sender = message.service();
    if (sender.isEmpty()) return;
    const DistributedNotificationCenter::Private::SenderFacts facts = m_d->factsOf(sender);
    uint accepted;
    {
        std::lock_guard lock(m_d->mutex);
        accepted = m_d->acceptedUid;
    }
    // Only the user's own processes may talk to this one.
    if (!facts.known || facts.uid != accepted) return;

    DistributedNotification n;
    n.name = name;
    n.object = object;
    n.sender = sender;
    n.senderProcessIdentifier = facts.pid;
    if (!userInfo.isEmpty()) {
        const QVariant value = plistFromData(userInfo);
        if (value.typeId() != QMetaType::QVariantMap) {
            platformLog(4, QStringLiteral("Warning: dropped the distributed notification %1: its user info is unreadable").arg(name));
            return;
        }
        n.userInfo = value.toMap();
    }

    using Entry = DistributedNotificationCenter::Private::Entry;
    std::vector<Entry> targets;
    {
        std::lock_guard lock(m_d->mutex);
        for (const Entry &e : m_d->entries) {
            if (!e.name.isEmpty() && e.name != n.name) continue;
            if (!e.object.isNull() && e.object != n.object) continue;
            targets.push_back(e);
        }
    }
    for (const Entry &e : targets) {
        {
            // An observer removed by an earlier one is not called any more.
            std::lock_guard lock(m_d->mutex);
            bool stillThere = false;
            for (const Entry &x : m_d->entries) stillThere = stillThere || x.token == e.token;
            if (!stillThere) continue;
        }
        (*e.handler)(n);
    }
}

DistributedNotificationCenter *DistributedNotificationCenter::defaultCenter()
{
    // A connection of its own: the shared session-bus connection holds back what
    // arrives until the main loop first runs and then can hand on later
    // notifications before the held ones. This one delivers in order from the start.
    static DistributedNotificationCenter *center = new DistributedNotificationCenter(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("velkora_distributed_notifications")));
    return center;
}

DistributedNotificationCenter::DistributedNotificationCenter(const QDBusConnection &connection)
    : d(std::make_unique<Private>(connection))
{
}

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    Private *p = d.get();
    runOnMainAndWait([p] {
        if (p->listening)
            p->connection.disconnect(QString(), kPath, kInterface, kMember, p->receiver,
                                     SLOT(received(QString, QString, QByteArray, QDBusMessage)));
        delete p->receiver;
        p->receiver = nullptr;
    });
}

DistributedNotificationCenter::Token DistributedNotificationCenter::addObserver(const QString &name, const QString &object,
                                                                               Handler handler)
{
    Token token;
    {
        std::lock_guard lock(d->mutex);
        token = d->next++;
        d->entries.push_back(Private::Entry{token, name, object, std::make_shared<Handler>(std::move(handler))});
    }
    Private *p = d.get();
    runOnMainAndWait([p] { p->startListening(); });
    return token;
}

void DistributedNotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(d->mutex);
    std::erase_if(d->entries, [token](const Private::Entry &e) { return e.token == token; });
}

bool DistributedNotificationCenter::post(const QString &name, const QString &object, const QVariantMap &userInfo, bool)
{
    if (!d->connection.isConnected()) return false;
    QByteArray bytes;
    if (!userInfo.isEmpty()) {
        QString error;
        bytes = plistToData(normalizedPlistValue(userInfo), PlistFormat::Binary, &error);
        if (bytes.isEmpty()) {
            platformLog(3, QStringLiteral("Error: cannot post the distributed notification %1: %2").arg(name, error));
            return false;
        }
    }
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kMember);
    signal << name << (object.isNull() ? QString() : object) << bytes;
    return d->connection.send(signal);
}

void DistributedNotificationCenter::setAcceptedUserIdentifier(uint uid)
{
    std::lock_guard lock(d->mutex);
    d->acceptedUid = uid;
}

uint DistributedNotificationCenter::acceptedUserIdentifier() const
{
    std::lock_guard lock(d->mutex);
    return d->acceptedUid;
}

bool DistributedNotificationCenter::isConnected() const { return d->connection.isConnected(); }

} // namespace Platform

#include "DistributedNotificationCenter.moc"
