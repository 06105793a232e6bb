// What the quitting of applications (AppQuitHelper.cpp) and its question to the
// user (AppQuitQuestion.cpp) share.
#pragma once

#include <QStringList>

class AppInfo;

namespace AppQuitPolling {

// The time between two looks at whether an application still runs (s).
constexpr double kPollInterval = 0.1;

// Waits for one poll: the main thread keeps its event loop running, other
// threads sleep.
void pollOnce();

// Asks every running instance of the record's application to quit and adds the
// place each would be relaunched from.
void quitAllInstances(const AppInfo &app, QStringList &paths, bool log);

} // namespace AppQuitPolling
