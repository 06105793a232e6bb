/*
 * Asks logind over D-Bus for an idle inhibitor and keeps the file descriptor it answers with, as
 * the lock lasts while that descriptor is open. begin() returns before the answer arrives; the
 * reply handler stores the descriptor in the shared State, and the destructor clears it. The
 * State's mutex orders these two.
 */
#include "Platform/ProcessActivity.h"

#include "Platform/BusTarget.h"
#include "Platform/PlatformLog.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QMutex>

#include <atomic>

namespace Platform {

// Held through a shared pointer so that a reply handler still at work can finish with it after the
// activity is gone.
struct ProcessActivity::State {
    QMutex mutex;
    QString reason;
    bool ended = false;
    QDBusUnixFileDescriptor lock;   // valid while held
};

namespace {

BusTarget &target()
{
    static BusTarget t;
    return t;
}

std::atomic<bool> g_failureLogged{false};

void logFailureOnce(const QString &why)
{
    // Reads and sets the flag in one step, so of two failures at once only one is logged.
    if (g_failureLogged.exchange(true)) return;
    platformLog(3, QStringLiteral("Info: the computer may fall asleep during scans and updates: %1").arg(why));
}

} // namespace

void ProcessActivity::setConnection(const QDBusConnection &connection, const QString &service)
{
    target().set(connection, service);
    g_failureLogged = false;
}

std::unique_ptr<ProcessActivity> ProcessActivity::begin(const QString &reason)
{
    std::unique_ptr<ProcessActivity> activity(new ProcessActivity);
    activity->m_state = std::make_shared<State>();
    activity->m_state->reason = reason;

    auto [bus, service] = target().get();
    if (!bus.isConnected()) {
        logFailureOnce(QStringLiteral("the system bus cannot be reached"));
        // Callers get a usable object here too, never null; it just holds no lock.
        return activity;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    const QString who = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Velkora") : QCoreApplication::applicationName();
    call << QStringLiteral("idle") << who << reason << QStringLiteral("block");
    // The watcher has no parent, so the handler has to delete it. Without an answer the call fails
    // after 10 seconds.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    // Weak, so that a pending call does not keep the state alive once the activity has ended.
    std::weak_ptr<State> weak = activity->m_state;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [weak](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            logFailureOnce(reply.error().name() + QStringLiteral(": ") + reply.error().message());
            return;
        }
        const std::shared_ptr<State> state = weak.lock();
        if (!state) return;   // ended meanwhile: the descriptor's copy closes here
        QMutexLocker lock(&state->mutex);
        // The destructor may have run since weak.lock() succeeded; the flag prevents storing a
        // descriptor after it cleared the field.
        if (!state->ended) state->lock = reply.value();
    });
    return activity;
}

ProcessActivity::~ProcessActivity()
{
    if (!m_state) return;
    // m_state is released only after this body, so the mutex outlives its locker.
    QMutexLocker lock(&m_state->mutex);
    m_state->ended = true;
    // Closing the descriptor lets logind's lock go.
    m_state->lock = QDBusUnixFileDescriptor();
}

QString ProcessActivity::reason() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->reason;
}

// False while the answer is pending as well as after a refusal.
bool ProcessActivity::holdsInhibitor() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->lock.isValid();
}

} // namespace Platform
