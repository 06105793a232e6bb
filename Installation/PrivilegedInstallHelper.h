// The privileged helper tool, as far as the data model asks about it, and the test
// whether replacing a bundle needs administrator rights.
#pragma once

#include <QString>

#include <functional>

class PrivilegedInstallHelper {
public:
    // The facts isWorking combines, as the helper's client finds them.
    struct Status {
        bool isInstalled = false;
        bool isResponding = false;
        bool isNeedingFDA = false;
        bool isHavingFDA = false;
    };
    using StatusProbe = std::function<Status()>;

    // YES when the tool is installed and answers, and either does not need Full
    // Disk Access or has it (evaluated in that order, stopping at the first NO).
    static bool isWorking();

    // The client of the helper tool installs its probe here. Without one the tool
    // counts as installed when its socket (socketPath) exists and is owned by root,
    // and as responding when a connection to it can be made.
    static void setStatusProbe(StatusProbe probe);
    static Status defaultStatus();
    // The helper's socket: the setting "PrivilegedHelperSocketPath", else
    // "/run/velkora/privileged-helper.sock".
    static QString socketPath();
};

// YES when replacing the bundle needs administrator rights: the path or its parent
// folder is not writable by the user, or a test file made in a fresh temporary
// folder cannot be given the owner and group of the bundle.
bool QZSPUNeedsSystemAuthorizationAccess(const QString &bundlePath);
