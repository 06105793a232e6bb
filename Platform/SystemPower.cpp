/*
 * Asks the login service over D-Bus to power the computer off and turns the reply into a success
 * flag and an error text. The destination is one shared target, which setConnection can redirect
 * before shutDown reads it.
 */
#include "Platform/SystemPower.h"

#include "Platform/BusTarget.h"

#include <QDBusMessage>

namespace Platform {

namespace {

BusTarget &target()
{
    static BusTarget t;
    return t;
}

} // namespace

void SystemPower::setConnection(const QDBusConnection &connection, const QString &service)
{
    target().set(connection, service);
}

bool SystemPower::shutDown(QString *error)
{
    auto [bus, service] = target().get();
    if (!bus.isConnected()) {
        if (error) *error = QStringLiteral("The system bus cannot be reached.");
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("PowerOff"));
    call << true;   // interactive: the session may ask the user
    // Blocks the calling thread for up to 30 seconds. A timeout also arrives as an error message,
    // so it is reported like a refusal.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error) *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return false;
    }
    return true;
}

} // namespace Platform
