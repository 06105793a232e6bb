/*
 * Lets one instance of a program receive the addresses given to later starts, over the session
 * bus. The first instance calls listen, which exports a receiver object and then claims the
 * instance name. If the name is taken, listen gives false and the caller can pass its addresses on
 * with forwardToRunningInstance, whose calls arrive in the receiver's OpenURL. The receiver is a
 * single shared object, replaced by each listen that reaches the bus.
 */
#include "Platform/URLEvents.h"

#include "Platform/Application.h"
#include "Platform/PlatformLog.h"
#include "Platform/SessionBusCaller.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaObject>
#include <QObject>
#include <QRegularExpression>

#include <memory>

namespace Platform {

namespace {

const QString kObjectPath = QStringLiteral("/URLEvents");
const QString kInterface = QStringLiteral("com.ombrisk.Velkora.URLEvents");

class Receiver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.ombrisk.Velkora.URLEvents")
public:
    explicit Receiver(URLEvents::Handler handler) : m_handler(std::move(handler)) {}

public slots:
    // Exported because it is marked scriptable; registerObject below publishes only such slots.
    // The handler runs later, from the event loop of the thread that called listen, and a queued
    // call is dropped if the receiver is destroyed first.
    Q_SCRIPTABLE void OpenURL(const QString &address)
    {
        // Only processes of this user may hand addresses over.
        if (!acceptCallerOfThisUser(*this, QStringLiteral("an address"))) return;
        // The caller's reply goes out at once; the handler may show modal windows.
        QMetaObject::invokeMethod(this, [this, address] { if (m_handler) m_handler(address); }, Qt::QueuedConnection);
    }

private:
    URLEvents::Handler m_handler;
};

std::unique_ptr<Receiver> &receiver()
{
    static std::unique_ptr<Receiver> r;
    return r;
}

} // namespace

bool URLEvents::listen(const QString &instanceName, Handler handler)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        platformLog(4, QStringLiteral("Warning: no session bus, so later addresses cannot reach this instance"));
        return true;
    }
    // An earlier receiver has to leave the object path first, since a path that is in use cannot
    // be registered again.
    stopListening();
    receiver() = std::make_unique<Receiver>(std::move(handler));
    if (!bus.registerObject(kObjectPath, receiver().get(), QDBusConnection::ExportScriptableSlots)) {
        platformLog(4, QStringLiteral("Warning: could not serve %1 on the session bus").arg(kObjectPath));
        receiver().reset();
    }
    // The name is claimed after the object is exported, so a later start that finds the name taken
    // does not call an object that is not there yet.
    if (Application::registerInstanceName(instanceName)) return true;
    stopListening();
    return false;
}

void URLEvents::stopListening()
{
    if (!receiver()) return;
    // Unregistered before the receiver is deleted, while the object is still valid.
    QDBusConnection::sessionBus().unregisterObject(kObjectPath);
    receiver().reset();
}

bool URLEvents::forwardToRunningInstance(const QString &instanceName, const QStringList &addresses)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // Addresses go out in order, each waiting up to 10 seconds for its reply. The first failure
    // ends the loop, so earlier addresses may already have been delivered when the result is
    // false.
    for (const QString &address : addresses) {
        QDBusMessage call = QDBusMessage::createMethodCall(instanceName, kObjectPath, kInterface, QStringLiteral("OpenURL"));
        call << address;
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            platformLog(4, QStringLiteral("Warning: the running instance did not take %1: %2").arg(address, reply.errorMessage()));
            return false;
        }
    }
    return true;
}

QStringList URLEvents::addressesInArguments(const QStringList &arguments)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    QStringList addresses;
    for (const QString &argument : arguments)
        if (scheme.match(argument).hasMatch()) addresses << argument;
    return addresses;
}

} // namespace Platform

#include "URLEvents.moc"
