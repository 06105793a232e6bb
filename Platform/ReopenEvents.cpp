/*
 * Serves one argument-less method on the session bus that brings this process's windows to the
 * front and runs a handler, and makes the matching call to another process. listen keeps a single
 * receiver object in a function-local static; the receiver checks the caller's user, and its reply
 * goes out before the handler runs from the event loop. The asking side blocks for that reply, so
 * true means the request was accepted, not that the handler has finished.
 */
#include "Platform/ReopenEvents.h"

#include "Platform/Application.h"
#include "Platform/PlatformLog.h"
#include "Platform/SessionBusCaller.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMetaObject>
#include <QObject>

#include <memory>

namespace Platform {

namespace {

const QString kObjectPath = QStringLiteral("/ReopenEvents");
// Must equal the literal in Q_CLASSINFO below, or calls would name an interface that is not
// served.
const QString kInterface = QStringLiteral("com.ombrisk.Velkora.ReopenEvents");

class ReopenReceiver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.ombrisk.Velkora.ReopenEvents")
public:
    explicit ReopenReceiver(std::function<void()> handler) : m_handler(std::move(handler)) {}

public slots:
    // The caller check stays outside the queued call, as the D-Bus context is valid only while the
    // slot runs. Q_SCRIPTABLE is what lets ExportScriptableSlots export it.
    Q_SCRIPTABLE void Reopen()
    {
        if (!acceptCallerOfThisUser(*this, QStringLiteral("a request to reopen"))) return;
        // The caller's reply goes out at once; the handler may show modal windows.
        QMetaObject::invokeMethod(this, [this] {
            Application::activateIgnoringOtherApps();
            if (m_handler) m_handler();
        }, Qt::QueuedConnection);
    }

private:
    std::function<void()> m_handler;
};

std::unique_ptr<ReopenReceiver> &receiver()
{
    static std::unique_ptr<ReopenReceiver> r;
    return r;
}

} // namespace

void ReopenEvents::listen(std::function<void()> handler)
{
    // Frees the object path first; registering a second object on it would fail.
    stopListening();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    receiver() = std::make_unique<ReopenReceiver>(std::move(handler));
    if (!bus.registerObject(kObjectPath, receiver().get(), QDBusConnection::ExportScriptableSlots)) {
        platformLog(4, QStringLiteral("Warning: could not serve %1 on the session bus").arg(kObjectPath));
        receiver().reset();
    }
}

void ReopenEvents::stopListening()
{
    if (!receiver()) return;
    QDBusConnection::sessionBus().unregisterObject(kObjectPath);
    receiver().reset();
}

bool ReopenEvents::reopenRunningInstance(const QString &instanceName)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(instanceName, kObjectPath, kInterface, QStringLiteral("Reopen"));
    // A running instance answers at once; a program that is not running is not started for it.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    // An error reply, such as a refused caller, and a timeout after 10 seconds both count as
    // failure.
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    platformLog(4, QStringLiteral("Warning: the running instance did not reopen: %1").arg(reply.errorMessage()));
    return false;
}

} // namespace Platform

#include "ReopenEvents.moc"
