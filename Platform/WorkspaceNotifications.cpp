/*
 * Turns logind's sleep signal on D-Bus into notifications on the workspace's own notification
 * centre. SleepWakeMonitor's static methods manage a single receiver object, which is created,
 * connected and deleted on the main thread through runOnMainAndWait. The receiver's slot then
 * posts on the centre. A mutex guards the receiver pointer and the flag that limits the system bus
 * to one attempt.
 */
#include "Platform/WorkspaceNotifications.h"

#include "Platform/Dispatch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>

#include <memory>
#include <mutex>

namespace Platform {

// These strings are built during static initialisation, so initialisers in other source files must
// not rely on them.
const QString NSWorkspaceWillSleepNotification = QStringLiteral("NSWorkspaceWillSleepNotification");
const QString NSWorkspaceDidWakeNotification = QStringLiteral("NSWorkspaceDidWakeNotification");
const QString NSWorkspaceActiveSpaceDidChangeNotification = QStringLiteral("NSWorkspaceActiveSpaceDidChangeNotification");
const QString NSWorkspaceDidRenameVolumeNotification = QStringLiteral("NSWorkspaceDidRenameVolumeNotification");
const QString NSWorkspaceVolumeOldURLKey = QStringLiteral("NSWorkspaceVolumeOldURLKey");
const QString NSWorkspaceVolumeURLKey = QStringLiteral("NSWorkspaceVolumeURLKey");

NotificationCenter *workspaceNotificationCenter()
{
    // Created on the first call and shared by the whole process; callers must not delete it.
    static NotificationCenter center;
    return &center;
}

namespace {

const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPrepareForSleep = QStringLiteral("PrepareForSleep");

class SleepSignalReceiver : public QObject {
    Q_OBJECT
public:
    // Connecting is left to connectSignal, so that install can move the object to the
    // application's thread first.
    SleepSignalReceiver(const QDBusConnection &connection, const QString &service)
        : m_connection(connection), m_service(service)
    {
    }
    ~SleepSignalReceiver() override
    {
        // The arguments must match those in connectSignal, or the connection would not be found.
        m_connection.disconnect(m_service, kLogindPath, kLogindInterface, kPrepareForSleep, this,
                                SLOT(prepareForSleep(bool)));
    }

    bool connectSignal()
    {
        if (!m_connection.isConnected()) return false;
        // Naming the service makes the bus library deliver only signals whose
        // sender owns that name.
        if (!m_connection.connect(m_service, kLogindPath, kLogindInterface, kPrepareForSleep, this,
                                  SLOT(prepareForSleep(bool))))
            return false;
        // The match rule is added asynchronously; one blocking call makes sure
        // the bus has it before we rely on it.
        if (QDBusConnectionInterface *bus = m_connection.interface()) bus->isServiceRegistered(m_service);
        // The blocking call's answer is ignored: a service that is not running yet still counts as
        // listened to.
        return true;
    }

public slots:
    void prepareForSleep(bool start)
    {
        const QString name = start ? NSWorkspaceWillSleepNotification : NSWorkspaceDidWakeNotification;
        workspaceNotificationCenter()->post(name);
    }

private:
    QDBusConnection m_connection;
    QString m_service;
};

// Guards the two variables below. It stays held while work runs on the main thread, so that work
// must not call back into SleepWakeMonitor.
std::mutex g_mutex;
SleepSignalReceiver *g_receiver = nullptr;   // lives on the main thread
// Stays set after a failure and after stop.
bool g_systemTried = false;

// The caller holds g_mutex. The old receiver goes first, so two never post the same signal;
// capturing by reference works because the call waits for the block to finish.
bool install(const QDBusConnection &connection, const QString &service)
{
    bool ok = false;
    runOnMainAndWait([&] {
        delete g_receiver;
        g_receiver = new SleepSignalReceiver(connection, service);
        if (QCoreApplication *app = QCoreApplication::instance()) g_receiver->moveToThread(app->thread());
        ok = g_receiver->connectSignal();
    });
    return ok;
}

} // namespace

bool SleepWakeMonitor::ensureStarted()
{
    std::lock_guard lock(g_mutex);
    // Later calls just report whether a receiver exists; they do not try the bus again.
    if (g_systemTried) return g_receiver != nullptr;
    // Set before the checks below, so the first call decides: make it once a QCoreApplication
    // exists.
    g_systemTried = true;
    if (!QCoreApplication::instance()) return false;
    if (!install(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.login1"))) {
        // install leaves its receiver in place when connecting fails; removing it makes later
        // calls answer false too.
        runOnMainAndWait([] {
            delete g_receiver;
            g_receiver = nullptr;
        });
        return false;
    }
    return true;
}

bool SleepWakeMonitor::startOnConnection(const QDBusConnection &connection, const QString &service)
{
    std::lock_guard lock(g_mutex);
    // Keeps a later ensureStarted from replacing this listener with one on the system bus.
    g_systemTried = true;
    return install(connection, service);
}

void SleepWakeMonitor::stop()
{
    std::lock_guard lock(g_mutex);
    // Deleting a null receiver does nothing, so stop may be called repeatedly. Afterwards
    // startOnConnection can listen again, while ensureStarted answers false if an attempt was
    // already made.
    runOnMainAndWait([] {
        delete g_receiver;
        g_receiver = nullptr;
    });
}

} // namespace Platform

#include "WorkspaceNotifications.moc"
