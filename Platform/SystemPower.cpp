#include "Platform/SystemPower.h"

#include <QDBusMessage>
#include <QMutex>

#include <optional>

namespace Platform {

namespace {

struct Target {
    std::optional<QDBusConnection> connection;
    QString service = QStringLiteral("org.freedesktop.login1");
};

QMutex &targetMutex()
{
    static QMutex mutex;
    return mutex;
}

Target &target()
{
    static Target t;
    return t;
}

} // namespace

void SystemPower::setConnection(const QDBusConnection &connection, const QString &service)
{
    QMutexLocker lock(&targetMutex());
    if (connection.isConnected()) target().connection = connection;
    else target().connection.reset();
    target().service = service;
}

bool SystemPower::shutDown(QString *error)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    QString service;
    {
        QMutexLocker lock(&targetMutex());
        if (target().connection) bus = *target().connection;
        service = target().service;
    }
    if (!bus.isConnected()) {
        if (error) *error = QStringLiteral("The system bus cannot be reached.");
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("PowerOff"));
    call << true;   // interactive: the session may ask the user
    const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error) *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return false;
    }
    return true;
}

} // namespace Platform
