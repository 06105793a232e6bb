// Starting the application at login, and restarting it.
//
// The login item (Platform/LoginItems.h) is named after the bundle identifier (a
// program without a bundle uses its executable's name) and starts the
// application's executable.
#pragma once

#include <QString>

class LoginItemManager {
public:
    // The states of the login item, as the platform's service reports them.
    enum ServiceStatus { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

    // NO before macOS 13; otherwise YES exactly when the login item is enabled.
    bool launchesAtLogin() const;
    // Does nothing before macOS 13. Turning it on twice, or off when it was never
    // on, is no error; other failures are reported as failed checks.
    void setLaunchesAtLogin(bool launchesAtLogin);

    static ServiceStatus serviceStatus();

    // Opens the application's own bundle again as a new instance; once that was
    // launched, this instance quits.
    static void restartApp();
};
