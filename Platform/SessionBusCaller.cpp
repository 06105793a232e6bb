/*
 * Compares the user id that the bus reports for a caller with this process's own, and answers a
 * mismatch with an error reply.
 */
#include "Platform/SessionBusCaller.h"

#include "Platform/PlatformLog.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <unistd.h>

namespace Platform {

bool acceptCallerOfThisUser(const QDBusContext &context, const QString &what)
{
    QDBusConnectionInterface *bus = context.connection().interface();
    const QDBusReply<uint> uid = bus ? bus->serviceUid(context.message().service()) : QDBusReply<uint>();
    // A lookup that ends in an error gives an invalid reply, and the caller is refused.
    if (uid.isValid() && uid.value() == uint(::getuid())) return true;
    platformLog(3, QStringLiteral("Error: %1 from another user was refused").arg(what));
    context.sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not permitted"));
    return false;
}

} // namespace Platform
