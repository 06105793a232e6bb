// Applications that are updated by starting their vendor's own updater.
#pragma once

class AppInfo;

class LaunchUpdaterHelper {
public:
    // YES when the record's configuration entry has a value for "lu" or its path
    // contains "/steamapps/common/".
    static bool isLaunchUpdaterApp(const AppInfo &app);
};
