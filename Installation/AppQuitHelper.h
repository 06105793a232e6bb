// Whether an application is running (the part of quitting applications that the
// data model and the notifications need).
#pragma once

#include "Platform/Workspace.h"

#include <QList>
#include <QString>

class AppInfo;

class AppQuitHelper {
public:
    // YES when at least one running application belongs to the record.
    static bool isCurrentlyRunning(const AppInfo &app);
    // The running applications that belong to the record: same bundle path, same
    // bundle identifier as the record's realOriginalBundleIdentifier, or the known
    // helper application of the record inside its bundle.
    static QList<Platform::Workspace::RunningApplication> _runningAppsInTarget(const AppInfo &app);
    // Same, over a given list of running applications.
    static QList<Platform::Workspace::RunningApplication> runningAppsInTarget(
        const AppInfo &app, const QList<Platform::Workspace::RunningApplication> &running);
    // The helper application's identifier that counts as the application running; null for most.
    static QString helperIdentifierForApp(const QString &realOriginalBundleIdentifier);
};
