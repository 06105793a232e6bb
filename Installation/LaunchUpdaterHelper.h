// Applications that only their vendor's own updater may update, and the
// guidance for applications the program cannot update itself
// (ManualUpdateHelper.h). Both explain the situation in an alert, start the
// updater, the application or its homepage, and then have the engine watch the
// application so that its update is noticed. Main thread; the alerts are modal.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AppInfo;

class LaunchUpdaterHelper {
public:
    // YES when the record's configuration entry has a value for "lu" or its path
    // contains "/steamapps/common/".
    static bool isLaunchUpdaterApp(const AppInfo &app);
    // Explains (once per application, "DSE_<bundle id>") and launches the vendor's
    // updater, then watches the application and those of the same vendor.
    static void launchUpdater(const std::shared_ptr<AppInfo> &app);
    // Opens the application at the path; a launch the system refuses is shown in
    // the "Updater Launch Error" alert. False when it could not be launched.
    static bool _launchUpdaterAtURL(const QString &applicationPath);
    // Asks the program's user interaction, with the application's Finder comment
    // shown as the user's notes; `answered` (may be empty) receives 1000, 1001 or
    // 1002 on the main thread, now or later.
    static void showAlertForApp(const AppInfo &app, const QString &messageText, const QString &informativeText,
                                const QStringList &buttons, std::function<void(int answer)> answered = {});

    // What the helpers ask of the engine: watch the application for an update made
    // outside the program (rescanSimilar: 0 only it, 1 the App Store applications,
    // 2 those of the same vendor). Installed by the engine; without it nothing is watched.
    using ExternalUpdateWatch = std::function<void(const std::shared_ptr<AppInfo> &app, int rescanSimilar)>;
    static void setExternalUpdateWatch(ExternalUpdateWatch watch);
    static bool hasExternalUpdateWatch();
    static void watchForExternalUpdate(const std::shared_ptr<AppInfo> &app, int rescanSimilar);

    // The fixed places of the vendors' updaters (mapped Mac locations).
    static QString microsoftAutoUpdatePath();
    static QString adobeManagerPath();   // the first that exists, else null
    static QString steamPath();          // the registered application, else the fixed place when it exists
};
