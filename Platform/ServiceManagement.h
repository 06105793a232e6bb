// Privileged services: the stand-in of launchd's job registry and of job blessing.
//
// A service is installed when its job property list
// "/Library/LaunchDaemons/<label>.plist" (a Mac location, see Paths.h) is a
// root-controlled file; the dictionary in it is the job. Blessing runs the
// program's own copy of the service tool with "--install" under the user's
// authorization; the tool copies itself and its companions to
// "/Library/PrivilegedHelperTools/", writes the job property list and, on a
// desktop with systemd, installs and starts a unit that runs it.
#pragma once

#include "Platform/Authorization.h"
#include "Platform/Error.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace Platform {

inline constexpr const char *kSMErrorDomainLaunchd = "CFErrorDomainLaunchd";

QString SMJobPropertyListPath(const QString &label);
QString SMPrivilegedToolPath(const QString &label);

// The job dictionary of the label ("Label", "ProgramArguments", ...), nothing when
// the service is not installed.
std::optional<QVariantMap> SMJobCopyDictionary(const QString &label);

struct SMJobBlessRequest {
    QString label;
    QString bundledToolPath;            // the program's own copy of the tool
    QStringList installArguments;       // handed to "<tool> --install"
};

// What SMLoadJob did.
enum class SMJobLoad {
    NotNeeded,   // no service manager here runs jobs (a fixture root, a machine without one)
    Started,     // the service manager runs the job now and at every start
    Failed,
};
// Run by the installation of a service, as root: has the system's service manager
// run the job's program now and again at every start of the machine, as launchd
// does with a job that runs at load. With the real root (VELKORA_ROOT unset) on a
// machine run by systemd, a unit named after the label, described by the
// description, runs the program arguments (joined by spaces) and is enabled and
// restarted. *report says what was done or why it failed (empty where the service
// manager could not be asked at all).
SMJobLoad SMLoadJob(const QString &label, const QString &description, const QStringList &programArguments,
                    QString *report);

// Installs the service; nothing on success. The output of the installation comes
// back in *output. An installation silent for the time limit (milliseconds, > 0)
// fails.
std::optional<Error> SMJobBless(const SMJobBlessRequest &request, Authorization *authorization,
                                QString *output = nullptr, int timeLimitMs = 0);

} // namespace Platform
