// Guidance for an outdated application that the program cannot update itself:
// an alert offers to open its homepage or to launch it (its built-in updater may
// help), shows what the team wrote about the update and the user's own notes,
// and the engine then watches the application. Main thread.
#pragma once

#include <QString>

#include <memory>

class AppInfo;

class ManualUpdateHelper {
public:
    static void manualUpdate(const std::shared_ptr<AppInfo> &app);
    // Opens the application at the path; the outcome is not looked at.
    static void openApp(const QString &path);
};
