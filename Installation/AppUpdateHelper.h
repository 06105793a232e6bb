// Installing the newest version of one installed application.
//
// AppUpdateHelper is stateless: the update request calls updateApp on the
// engine's update worker once the application has been quit, and the call
// returns when the download, the checks and the installation are over: nothing
// on success, else an error whose code is an InstallErrorCode.
//
// One update is a backup of the installed bundle, then one attempt with the
// appcast's download, and, when that fails for a reason a second source may
// cure, a second attempt through the cask definition; which error the caller
// sees is decided in updateApp. One attempt runs these steps in order and stops
// at the first failure:
//
//   find the download (cask or appcast)      AppUpdateDownload.cpp
//   refuse insecure URLs, check free space,
//   download, guess a missing extension,
//   checksum, EdDSA signature, backup
//   unpack, search the candidates, identical  AppUpdateCandidates.cpp,
//   download, minimum system, choice,         AppUpdateIdenticalCheck.cpp
//   code-signature checks
//   name, destination and the bundle swap     AppUpdateInstallRoutes.cpp
//   or the installer road                     AppUpdateInstallerRoad.cpp
//
// Progress texts go to the request's progress object on the main thread (the
// worker waits); alerts and notifications are queued to the main thread after
// fixed delays (Platform::Clock). What the installation asks of the engine and
// of the backups arrives through the hooks below; without them nothing is
// aborted, no flag is kept and no backup is made.
#pragma once

#include "Installation/InstallErrorCodes.h"
#include "Installation/PrivilegedRoutes.h"
#include "Installation/UpdateAttempt.h"
#include "Platform/Error.h"
#include "Platform/Progress.h"
#include "Sources/HTTPTransfers.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class AppInfo;

class AppUpdateHelper {
public:
    // The update of one application (the entry point of the update request).
    static std::optional<Platform::Error> updateApp(const std::shared_ptr<AppInfo> &app, UpdateOutParameters &out,
                                                    bool shouldReinstall, Platform::Progress *progress);
    // One attempt: with useSparkleURL the appcast's URL is downloaded, otherwise
    // the cask definition's (a cask retry when sparkleDownloadURL is given).
    static std::optional<Platform::Error> updateApp(const std::shared_ptr<AppInfo> &app, const QString &sparkleDownloadURL,
                                                    bool useSparkleURL, UpdateOutParameters &out, bool shouldReinstall,
                                                    Platform::Progress *progress);

    // Whether a candidate is the very version that is installed (code 28), from
    // the two Info.plists and the sizes of the two executables.
    static std::optional<Platform::Error> checkIfPlist(const InfoDictionary &plist, const InfoDictionary &oldPlist,
                                                       const AppInfo &app, const QString &fullPath,
                                                       bool weAreDoingCaskRetry, bool useSparkleURL,
                                                       const QString &caskNameOrDownloadURL, const QString &downloadURL);

    // The SHA-256 of the file as 64 lower-case hexadecimal digits (read in pieces of 1 MiB).
    static QString SHA256ChecksumForFileAtPath(const QString &path);

    // The extension to append to a download that came without a known one, from
    // its first four bytes (and a disk image's trailer); *recognised is false for
    // the "unknown, taken for a disk image" answer.
    static QString guessedExtensionForDownload(const QString &path, qint32 *magic = nullptr, bool *recognised = nullptr);
    // The download's file name: the URL's last path component (its last 30
    // characters when it has 256 or more), made one safe name.
    static QString downloadFileNameForURL(const QString &downloadURL);
    // The headers the configuration entry asks for on the download: a browser's
    // or its own User-Agent, its Referer.
    static HTTPHeaderDictionary downloadHeadersForEntry(const ConfigFileEntry &entry);
    // The limits of a download: the settings' overall and stall limits, a reserve
    // of free space on its volume (InstallToolLimits::kFreeSpaceReserve), at most
    // maxBytes (0: no limit of its own) and never more than
    // InstallToolLimits::kLargestDownload, and, when httpsOnly, https for the
    // address and every redirect.
    static HTTPDownloadLimits downloadLimits(bool httpsOnly, qint64 maxBytes);
    // The most bytes a download whose feed declares that length may bring (a
    // margin added, at most the largest number); 0, no limit, when it declares none.
    static qint64 declaredLengthLimit(qint64 declared);

    // ---- Hooks

    // Whether the user aborted the update of that very record (the engine's abort
    // list, looked up by identity under its lock). Any thread.
    using AbortTest = std::function<bool(const AppInfo *app)>;
    static void setAbortTest(AbortTest test);
    // Sets and clears the engine's isCurrentlyInstalling around each install step.
    using InstallingFlag = std::function<void(bool installing)>;
    static void setInstallingFlag(InstallingFlag flag);
    // The backups of the installed bundle (before the first attempt) and of the
    // download (after its checks); neither outcome stops the update.
    using AppBackup = std::function<void(const std::shared_ptr<AppInfo> &app, Platform::Progress *progress)>;
    using DownloadBackup = std::function<void(const std::shared_ptr<AppInfo> &app, const QString &path,
                                              Platform::Progress *progress)>;
    static void setBackupHooks(AppBackup appBackup, DownloadBackup downloadBackup);
    // The cask definitions (CaskHelper unless set).
    static void setCaskReaders(const CaskReaders &readers);
    static CaskReaders caskReaders();
    // Restores every hook (tests).
    static void resetHooks();
    // The hooks left unset, by name: "abortTest", "installingFlag", "backupHooks"
    // (the cask readers have a default).
    static QStringList unsetHooks();

    // ---- The steps (internal; exposed to the install routes and to tests)

    // The attempt's starting values.
    static UpdateAttempt makeAttempt(const std::shared_ptr<AppInfo> &app, const QString &sparkleDownloadURL,
                                     bool useSparkleURL, UpdateOutParameters &out, bool shouldReinstall,
                                     Platform::Progress *progress);
    // The steps up to the candidate search: the download with its checks, the
    // unpacking and the search (a package download is its own installer candidate).
    static std::optional<Platform::Error> downloadAndExtract(UpdateAttempt &attempt);

    static bool isAborted(const UpdateAttempt &attempt);
    static void setIsCurrentlyInstalling(bool installing);
    // Changes the progress object (any thread; the views hear of it queued, the
    // worker never waits for them).
    static void changeProgress(const UpdateAttempt &attempt, const std::function<void(Platform::Progress &)> &change);
    // Reports the step the update has reached (Installation/UpdateProgress.h).
    static void reportStep(const UpdateAttempt &attempt, UpdateStep step, int percent = -1);
    // A non-modal alert with one button, on the main thread after the delay.
    static void showNonModalAlertAfter(double seconds, const QString &title, const QString &message, const QString &button);

    static std::optional<Platform::Error> findCaskDownload(UpdateAttempt &attempt, const QString &sparkleDownloadURL);
    static void findAppcastDownload(UpdateAttempt &attempt, const QString &sparkleDownloadURL);
    static std::optional<Platform::Error> download(UpdateAttempt &attempt);
    static void guessMissingExtension(UpdateAttempt &attempt);
    static std::optional<Platform::Error> verifyChecksum(UpdateAttempt &attempt);
    static std::optional<Platform::Error> verifyDownloadSignature(UpdateAttempt &attempt);
    static std::optional<Platform::Error> unpack(UpdateAttempt &attempt);
    static std::optional<Platform::Error> searchCandidates(UpdateAttempt &attempt);
    static std::optional<Platform::Error> chooseCandidate(UpdateAttempt &attempt);
    static std::optional<Platform::Error> checkSignatures(UpdateAttempt &attempt);
    static void reportIgnoredVersion(const UpdateAttempt &attempt);
    // The name and the place of the new bundle, then the route that swaps it in.
    static std::optional<Platform::Error> installBundle(UpdateAttempt &attempt);
    // After a successful swap: "Finished!", the temporary folder removed, not installing any more.
    static void finishInstallation(UpdateAttempt &attempt);
    // The folder of the software with the type prefix ("" ordinary applications:
    // "/Applications/"), mapped as a Mac location; null when the table has none.
    static QString destinationFolderForTypePrefix(const QString &prefix);
    // Whether the routes remove the quarantine mark ("SecurityQuarantineApps" is not 1).
    static bool shouldUnquarantine();
    // The routes that need administrator rights: the privileged helper tool, then
    // the administrator tool.
    static std::optional<Platform::Error> installWithAuthorization(UpdateAttempt &attempt);
    static std::optional<Platform::Error> takeInstallerRoad(UpdateAttempt &attempt);
    // The package run of the system installer with administrator rights.
    static std::optional<Platform::Error> installPKGViaApplesInstaller(
        const QString &oldPath, const QString &newPath, Platform::Progress *progress, bool unquarantine,
        const QString &bundleIdentifier, const QString &caskNameOrDownloadURL, const QString &downloadURL,
        const QString &downloadedFilePath, const std::function<void(double percent)> &progressBlock,
        const QString &extractedAppPKG);
    // The values of the attempt that the privileged steps log and report.
    static PrivilegedRoutes::Attempt privilegedAttempt(const UpdateAttempt &attempt);
    // The phrases that make a bad signature report queue no error event.
    static const QStringList &benignSignatureReportPhrases();
};
