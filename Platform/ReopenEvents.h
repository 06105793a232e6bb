// Reopen events: the program is opened again while it runs.
//
// On a Mac, opening an application that already runs starts no second copy: the
// running one comes to the front and is asked to reopen (its delegate then shows
// its main window). Here every start is a new process, so the running instance
// serves the method "Reopen" on the session bus under the instance name it holds
// (Application::registerInstanceName), and a later start asks it and ends. Only
// callers of the same user are heard.
#pragma once

#include <QString>

#include <functional>

namespace Platform {

class ReopenEvents {
public:
    // Serves reopen requests from now on (call on the main thread). At each, the
    // application's windows come to the front, then the handler runs on the main
    // thread. Nothing is served without a session bus.
    static void listen(std::function<void()> handler);
    // Stops serving.
    static void stopListening();
    // Asks the process that holds the instance name to reopen. False when none
    // took the request (nobody holds the name, or it does not serve reopening).
    static bool reopenRunningInstance(const QString &instanceName);
};

} // namespace Platform
