// The installation steps that need administrator rights: the bundle swap through
// the privileged helper tool or, failing that, the administrator tool (Sarnaby),
// and the package run of the system installer. They return nothing on success or
// an error of the product's domain, and keep the engine's "installing" flag set
// while a privileged step runs (AppUpdateHelper::setIsCurrentlyInstalling).
#pragma once

#include "Installation/UpdateProgress.h"
#include "Platform/Error.h"

#include <QString>

#include <functional>

namespace Platform {
class ChildProcess;
class Progress;
}

namespace PrivilegedRoutes {

inline constexpr const char *kInstallErrorDomain = "com.ombrisk.Velkora.ErrorDomain";

// The values of one installation attempt that the steps log and report.
struct Attempt {
    QString bundleIdentifier;
    QString caskNameOrDownloadURL;
    QString downloadURL;
    QString downloadedFilePath;
    QString appPath;          // the installed application (the record's path)
    bool weAreDoingCaskRetry = false;
    Platform::Progress *progress = nullptr;
};

// The percentage, or -1 each time the tool waits for other installations.
using ProgressBlock = std::function<void(double percent)>;

// Sets the progress text on the main thread and waits for it.
void reportStep(Platform::Progress *progress, UpdateStep step, int percent = -1);
// The installing step at the percentage a root tool reports, or the wait for
// other installations where it reports -1.
void reportInstalling(Platform::Progress *progress, double percent);

// The administrator tool: the setting "AdministratorToolPath", else the copy
// installed beside the helper, else the one in the program's resources.
QString administratorToolPath();
// The system installer: the setting "InstallerToolPath", else the copy installed
// beside the helper, else the one in the program's resources.
QString installerToolPath();

// Reads a privileged tool's output until it ends, in pieces of at most 1024 bytes
// appended to *output (pieces that are no UTF-8 are dropped), calling afterPiece
// after each. False when the tool went silent for the time limit.
bool readToolOutput(Platform::ChildProcess &tool, QString *output, const std::function<void()> &afterPiece);

// Reading the administrator tool's output: the text after the last "<" without
// its ">"s (the progress), and the integer between the first "!" and the next "?"
// (0 without both).
QString administratorToolProgress(const QString &output);
qint64 administratorToolErrorCode(const QString &output);
// Reading the installer's output: the whole percentage of its last "installer:%" line.
qint64 installerProgressPercent(const QString &output);

// The swap of a bundle that needs administrator rights: through the privileged
// helper tool when it works, else (and after it failed) with the administrator
// tool. On success the temporary folder is removed.
std::optional<Platform::Error> installWithAdministratorRights(const Attempt &attempt, const QString &destinationPath,
                                                       const QString &extractedAppPath, bool unquarantine,
                                                       const QString &tmpDir);

// The program's own update where its user cannot write its bundle (a.appPath):
// the same two routes, each given the signed archive, whose signature, bundle
// and version the helper tool or the administrator tool checks itself before it
// swaps. The administrator tool is the program's own copy where root controls
// it (it knows this form), else as administratorToolPath() says.
std::optional<Platform::Error> installSignedUpdateWithAdministratorRights(const Attempt &attempt, const QString &archivePath,
                                                                   const QString &edSignature, bool unquarantine,
                                                                   const QString &tmpDir);
QString signedUpdateToolPath();

// The package run of the system installer with administrator rights.
std::optional<Platform::Error> installPKGViaApplesInstaller(const QString &oldPath, const QString &newPath,
                                                     Platform::Progress *progress, bool unquarantine,
                                                     const QString &bundleIdentifier,
                                                     const QString &caskNameOrDownloadURL, const QString &downloadURL,
                                                     const QString &downloadedFilePath,
                                                     const ProgressBlock &progressBlock, const QString &extractedAppPKG);

} // namespace PrivilegedRoutes
