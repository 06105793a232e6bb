// A sender of distributed notifications that tests run as this or another user:
//
//   distributed_notification_probe post <name> <key> <text>    user info {key: text}
//   distributed_notification_probe garbage <name>              user info bytes that are no property list
//
// After sending it prints "sent" and keeps its bus connection until its standard
// input closes, so that receivers can still ask the bus who sent it.
#include "Platform/DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    using Platform::DistributedNotificationCenter;
    bool sent = false;
    if (args.value(0) == QLatin1String("post") && args.size() == 4) {
        DistributedNotificationCenter center(QDBusConnection::sessionBus());
        sent = center.post(args[1], QString(), {{args[2], args[3]}});
    } else if (args.value(0) == QLatin1String("garbage") && args.size() == 2) {
        QDBusMessage signal = QDBusMessage::createSignal(DistributedNotificationCenter::kPath, DistributedNotificationCenter::kInterface,
                                                         DistributedNotificationCenter::kMember);
        signal << args[1] << QString() << QByteArray("\x01\x02\x03", 3);
        sent = QDBusConnection::sessionBus().send(signal);
    }
    if (!sent) return 2;
    // A call after the signal returns only once the bus has routed the signal.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    std::printf("sent\n");
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
}
