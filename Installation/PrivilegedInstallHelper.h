// The privileged helper tool, as far as the data model asks about it.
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
    // The helper's state for error reports: the four facts of its status.
    static QString descriptionForErrorReports();
    // The helper's socket: the setting "PrivilegedHelperSocketPath", else
    // "/run/velkora/privileged-helper.sock".
    static QString socketPath();
};
