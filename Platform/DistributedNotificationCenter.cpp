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
#include <QSet>

#include <algorithm>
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
    // What the bus routed here for one observed name, and for observers of every name.
    void receivedNamed(const QString &name, const QString &object, const QByteArray &userInfo, const QDBusMessage &message)
    {
        deliver(true, name, object, userInfo, message);
    }
    void receivedAny(const QString &name, const QString &object, const QByteArray &userInfo, const QDBusMessage &message)
    {
        deliver(false, name, object, userInfo, message);
    }

private:
    void deliver(bool named, const QString &name, const QString &object, const QByteArray &userInfo, const QDBusMessage &message);
    DistributedNotificationCenter::Private *m_d;
};

struct DistributedNotificationCenter::Private {
    struct Entry {
        Token token;
        QString name;
        QString object;
        std::shared_ptr<Handler> handler;
        // Served by a match rule on its name; otherwise by the rule of every name.
        bool named;
    };
    struct SenderFacts {
        bool known = false;   // the bus daemon answered
        uint uid = 0;
        qint64 pid = 0;
    };

    QDBusConnection connection;
    DistributedNotificationReceiver *receiver = nullptr;   // main thread
    // The routes the bus holds for this process (main thread): a rule on the first
    // argument per observed name, and the rule of every name while an observer of
    // every name exists. Each observer is served by exactly one of them, so
    // nothing is delivered twice.
    QSet<QString> namedRoutes;
    bool anyRoute = false;
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    Token next = 1;
    uint acceptedUid = ::getuid();
    QHash<QString, SenderFacts> senders;                   // main thread; unique names are never reused

    explicit Private(const QDBusConnection &c) : connection(c) {}

    // A name the bus can match on: the rule quotes it, so it may not hold a quote.
    static bool routable(const QString &name) { return !name.isEmpty() && !name.contains(QLatin1Char('\'')); }

    bool route(bool connect, const QString &name)
    {
        const QStringList match = name.isEmpty() ? QStringList() : QStringList{name};
        const char *slot = name.isEmpty() ? SLOT(receivedAny(QString, QString, QByteArray, QDBusMessage))
                                          : SLOT(receivedNamed(QString, QString, QByteArray, QDBusMessage));
        return connect ? connection.connect(QString(), kPath, kInterface, kMember, match, QString(), receiver, slot)
                       : connection.disconnect(QString(), kPath, kInterface, kMember, match, QString(), receiver, slot);
    }

    // Main thread. Makes the bus route what the observers ask for, no more; when
    // it returns, every new route is in place.
    void updateRoutes()
    {
        if (!connection.isConnected()) return;
        if (!receiver) {
            receiver = new DistributedNotificationReceiver(this);
            if (QCoreApplication *app = QCoreApplication::instance()) receiver->moveToThread(app->thread());
        }
        QSet<QString> names;
        bool any = false;
        {
            std::lock_guard lock(mutex);
            for (const Entry &e : entries) {
                if (e.named) names.insert(e.name);
                else any = true;
            }
        }
        bool added = false;
        const auto failed = [this] {
            platformLog(3, QStringLiteral("Error: cannot observe distributed notifications: %1").arg(connection.lastError().message()));
        };
        if (any && !anyRoute) {
            if (route(true, QString())) anyRoute = added = true;
            else failed();
        }
        for (const QString &name : std::as_const(names)) {
            if (namedRoutes.contains(name)) continue;
            if (route(true, name)) {
                namedRoutes.insert(name);
                added = true;
            } else {
                failed();
            }
        }
        if (!any && anyRoute) {
            route(false, QString());
            anyRoute = false;
        }
        for (auto it = namedRoutes.begin(); it != namedRoutes.end();) {
            if (names.contains(*it)) {
                ++it;
                continue;
            }
            route(false, *it);
            it = namedRoutes.erase(it);
        }
        // Match rules are added asynchronously: one blocking call to the bus makes
        // sure the new ones are in place before the caller relies on them.
        if (added)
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

void DistributedNotificationReceiver::deliver(bool named, const QString &name, const QString &object,
                                              const QByteArray &userInfo, const QDBusMessage &message)
{
    using Entry = DistributedNotificationCenter::Private::Entry;
    // The observers this route serves.
    const auto wanted = [&](const Entry &e) {
        if (e.named != named) return false;
        if (!e.name.isEmpty() && e.name != name) return false;
        return e.object.isNull() || e.object == object;
    };
    {
        std::lock_guard lock(m_d->mutex);
        if (std::none_of(m_d->entries.cbegin(), m_d->entries.cend(), wanted)) return;
    }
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

    std::vector<Entry> targets;
    {
        std::lock_guard lock(m_d->mutex);
        for (const Entry &e : m_d->entries)
            if (wanted(e)) targets.push_back(e);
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
        if (p->anyRoute) p->route(false, QString());
        for (const QString &name : std::as_const(p->namedRoutes)) p->route(false, name);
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
        d->entries.push_back(Private::Entry{token, name, object, std::make_shared<Handler>(std::move(handler)),
                                            Private::routable(name)});
    }
    Private *p = d.get();
    runOnMainAndWait([p] { p->updateRoutes(); });
    return token;
}

void DistributedNotificationCenter::removeObserver(Token token)
{
    {
        std::lock_guard lock(d->mutex);
        std::erase_if(d->entries, [token](const Private::Entry &e) { return e.token == token; });
    }
    Private *p = d.get();
    runOnMainAndWait([p] { p->updateRoutes(); });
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
