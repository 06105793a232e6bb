// Get-URL events: the addresses a program is asked to open.
//
// A program that handles a URL scheme is started with the address as its
// argument (the desktop entry of Platform/LaunchServices.h). The first instance
// claims its name on the session bus and serves the method "OpenURL" there; a
// later start of the same program hands its addresses to that instance and ends,
// so that every address reaches the one running instance, as the Mac delivers
// get-URL Apple events to a running application. Only callers of the same user are
// heard.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace Platform {

class URLEvents {
public:
    using Handler = std::function<void(const QString &address)>;

    // Claims the instance name and serves the addresses that other starts hand
    // over; the handler runs on the main thread (call this on it). False when
    // another instance holds the name (hand the addresses over to it). True, and
    // only this process's own addresses then arrive, when there is no session bus.
    static bool listen(const QString &instanceName, Handler handler);
    // Stops serving (tests).
    static void stopListening();
    // Hands the addresses to the running instance; false when none took them.
    static bool forwardToRunningInstance(const QString &instanceName, const QStringList &addresses);
    // The addresses among a program's arguments (those with a scheme "name:").
    static QStringList addressesInArguments(const QStringList &arguments);
};

} // namespace Platform
