// Methods a program serves on the session bus for other processes of its user.
#pragma once

#include <QDBusContext>
#include <QString>

namespace Platform {

// Whether the caller of the method being served (from within the method) is a
// process of this user. When it is not, the call is answered with an access
// error and `what` is logged as refused.
bool acceptCallerOfThisUser(const QDBusContext &context, const QString &what);

} // namespace Platform
