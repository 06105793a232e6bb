/*
 * Plays logind on a private bus connection served by its own thread, and points the program's
 * power and activity code at the session bus meanwhile. The bus thread records requests and hands
 * out pipe ends; the test thread reads the records and polls the pipes, with one mutex between
 * them. Construction and teardown run their bus work inside that thread and wait for it, so the
 * thread's event loop has to be running for both.
 */
#include "tests/support/FakeLogind.h"

#include "Platform/ProcessActivity.h"
#include "Platform/SystemPower.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QThread>

#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace TestSupport {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kConnectionName = QStringLiteral("fake-logind");
} // namespace

struct FakeLogind::Private {
    // Gets the raw bus messages of its path instead of mapped slots, so it sends each reply
    // itself. Returning false leaves a message unhandled, and Qt then answers the caller with an
    // error.
    class Manager : public QDBusVirtualObject {
    public:
        explicit Manager(Private *owner) : m_owner(owner) {}
        QString introspect(const QString &) const override
        {
            return QStringLiteral("<interface name=\"org.freedesktop.login1.Manager\"><method name=\"Inhibit\">"
                                  "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                                  "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                                  "<arg type=\"h\" direction=\"out\"/></method><method name=\"PowerOff\">"
                                  "<arg type=\"b\" direction=\"in\"/></method></interface>");
        }
        bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
        {
            if (message.interface() != QLatin1String("org.freedesktop.login1.Manager")) return false;
            const QList<QVariant> args = message.arguments();
            // Held until the reply is sent, so a test woken by the reply finds the request already
            // recorded.
            std::lock_guard lock(m_owner->mutex);
            if (message.member() == QLatin1String("PowerOff")) {
                m_owner->powerOffs << args.value(0).toBool();
                connection.send(message.createReply());
                return true;
            }
            if (message.member() != QLatin1String("Inhibit")) return false;
            // Recorded before the refusal is looked at: a refused request shows up in requests()
            // but adds no pipe, so heldLocks() doesn't count it.
            m_owner->requests.append({args.value(0).toString(), args.value(1).toString(), args.value(2).toString(),
                                      args.value(3).toString()});
            if (m_owner->refusing) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                         QStringLiteral("Permission denied")));
                return true;
            }
            int fds[2];
            // Close-on-exec matters for the count: a child process that inherited the write end
            // would keep the lock looking held after the caller let go.
            if (::pipe2(fds, O_CLOEXEC) != 0) return false;
            m_owner->readEnds.push_back(fds[0]);
            // The reply carries its own copy of the write end; ours closes at once.
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
            ::close(fds[1]);
            return true;
        }

    private:
        Private *m_owner;
    };

    QThread thread;
    // Lives in the thread and serves only as the target for running lambdas there.
    QObject *context = nullptr;
    Manager *object = nullptr;
    bool running = false;
    mutable std::mutex mutex;
    QList<Lock> requests;
    // One per granted lock, kept open after the caller releases it and closed in the destructor.
    std::vector<int> readEnds;
    bool refusing = false;
    QList<bool> powerOffs;
};

FakeLogind::FakeLogind() : d(std::make_unique<Private>())
{
    d->thread.start();
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    // Blocks until the lambda has run, so running and object are set before the constructor goes
    // on and need no lock afterwards.
    QMetaObject::invokeMethod(
        d->context,
        [this] {
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
            d->object = new Private::Manager(d.get());
            d->running = bus.isConnected() && bus.interface()->registerService(kService).isValid() &&
                         bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), d->object);
        },
        Qt::BlockingQueuedConnection);
    Platform::ProcessActivity::setConnection(QDBusConnection::sessionBus());
    Platform::SystemPower::setConnection(QDBusConnection::sessionBus());
}

FakeLogind::~FakeLogind()
{
    // The clients are pointed elsewhere first, while the name and object they were using still
    // exist.
    Platform::ProcessActivity::setConnection(QDBusConnection(QString()));
    Platform::SystemPower::setConnection(QDBusConnection(QString()));
    // Runs where the object was created, before quit(): with the event loop gone this blocking
    // call would never return. The object is unregistered before it is deleted, so no message can
    // reach a dead handler.
    QMetaObject::invokeMethod(
        d->context,
        [this] {
            QDBusConnection bus(kConnectionName);
            bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
            bus.interface()->unregisterService(kService);
            QDBusConnection::disconnectFromBus(kConnectionName);
            delete d->object;
        },
        Qt::BlockingQueuedConnection);
    d->thread.quit();
    d->thread.wait();
    // Waits for the thread's end, as do the descriptors below: no handler can be running or adding
    // another read end by then.
    delete d->context;
    for (int fd : d->readEnds) ::close(fd);
}

bool FakeLogind::isRunning() const { return d->running; }

QList<FakeLogind::Lock> FakeLogind::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

// Polls each read end without waiting. An open, silent pipe gives 0 and counts as held; a closed
// one gives 1, because poll reports a hang-up even when only POLLIN was asked for. With three
// locks granted and one released the results are 0, 0 and 1, so the answer is 2. A caller that
// duplicated its descriptor holds the lock until the last copy is closed.
int FakeLogind::heldLocks() const
{
    std::lock_guard lock(d->mutex);
    int held = 0;
    for (int fd : d->readEnds) {
        pollfd p{fd, POLLIN, 0};
        // A lock whose every write end is closed reads as hung up.
        if (::poll(&p, 1, 0) == 0) ++held;
    }
    return held;
}

QList<bool> FakeLogind::powerOffs() const
{
    std::lock_guard lock(d->mutex);
    return d->powerOffs;
}

// Changes only Inhibit calls handled from now on; locks already granted stay held, and PowerOff is
// still answered.
void FakeLogind::refuse(bool refuse)
{
    std::lock_guard lock(d->mutex);
    d->refusing = refuse;
}

} // namespace TestSupport
