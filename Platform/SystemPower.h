// Shutting the computer down, as the scripting command "tell application
// \"System Events\" to shut down" does on a Mac: here logind's PowerOff on the
// system bus, which lets the desktop session ask its questions first.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace Platform {

class SystemPower {
public:
    // Asks for the shut-down. False (with *error, when given) when the request
    // was refused or could not be made.
    static bool shutDown(QString *error = nullptr);
    // Sends the request to the service on the given connection instead of logind
    // on the system bus (tests); a disconnected connection restores the default.
    static void setConnection(const QDBusConnection &connection,
                              const QString &service = QStringLiteral("org.freedesktop.login1"));
};

} // namespace Platform
