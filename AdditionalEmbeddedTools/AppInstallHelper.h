// Installing the newest version of one application, named by its bundle
// identifier, fresh into a folder: the installation road of both installer
// programs (VelkoraInstallHelper for "velkora://" links, velkora_install on the
// command line).
//
// The download comes from the application's appcast first and its cask definition
// second. It is checked against the desktop program's security settings
// (InstallerSettings.h), unpacked with the installation's unarchivers, searched
// for the application bundle (or an installer), and the bundle is put into the
// folder with the plain installer, swapping it against an empty placeholder
// bundle; where the folder needs administrator rights the link installer runs the
// administrator tool, while the command-line installer asks for "sudo". A package
// is handed to the system by the link installer and installed by the
// command-line installer itself.
//
// Everything runs on the calling background thread; calling it on the main
// thread stops the process. Progress is posted as the local notification
// "ProgressUpdateNotification" on the posting thread, its payload a dictionary
// carried as the notification's object (progressPayload() reads it) with exactly
// one of the shapes {"message"}, {"message", "percent"}, {"url"},
// {"abortstop": true}. Failures are returned, never shown: an error whose code is
// an InstallErrorCode (or 123456 for a package the system installer refused).
#pragma once

#include "DataModel/ConfigFile.h"
#include "Platform/Error.h"
#include "Platform/NotificationCenter.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class AppInstallHelper {
public:
    // The two programs compile the same road with three differences:
    // administrator rights, installer applications and packages.
    enum class Variant {
        LinkInstaller,   // administrator tool; installers and packages handed to the user
        CommandLine,     // "sudo" asked for; installer applications refused; packages installed
    };
    static void setVariant(Variant variant);
    static Variant variant();

    // The code of a package the system installer did not install (command line).
    static constexpr int kErrorPackageInstallationFailed = 123456;

    // The whole installation: the appcast's download, and when that fails for a
    // reason a second source may cure, the cask's. *finalPath receives the
    // installed path once the name is known (also when the installation then fails).
    static std::optional<Platform::Error> installApp(const QString &bundleIdentifier, const ConfigFile &configFile,
                                                     const QString &directory, QString *finalPath);
    // One attempt: with useSparkleURL the given appcast download, otherwise the
    // cask's (the given address then only tells that the cask offers the same file).
    static std::optional<Platform::Error> installApp(const QString &bundleIdentifier, const ConfigFile &configFile,
                                                     const QString &sparkleDownloadURL, bool useSparkleURL,
                                                     const QString &directory, QString *finalPath);
    // Runs the system installer ("InstallerToolPath", else the stand-in among the
    // resources) on the package with target "/"; the progress block receives whole
    // percentages. Releases the quarantine mark of the install location when asked.
    static std::optional<Platform::Error> installPKGViaApplesInstaller(const QString &installLocation, bool unquarantine,
                                                                       const QString &bundleIdentifier,
                                                                       const QString &caskNameOrDownloadURL,
                                                                       const QString &downloadURL,
                                                                       const std::function<void(int percent)> &progressBlock,
                                                                       const QString &extractedAppPKG);

    // ---- Progress

    static const QString kProgressUpdateNotification;   // "ProgressUpdateNotification"
    static void postProgress(const QVariantMap &payload);
    // The payload of a progress notification (empty for any other notification).
    static QVariantMap progressPayload(const Platform::Notification &notification);

    // ---- Abort

    // Whether the user asked to stop the installation of the bundle identifier;
    // without a test (both programs) nothing is ever aborted. Any thread.
    using AbortTest = std::function<bool(const QString &bundleIdentifier)>;
    static void setAbortTest(AbortTest test);

    // ---- Pieces (exposed for tests)

    // The software-type prefix of a bundle identifier ("|pp|"), or null.
    static QString typePrefix(const QString &bundleIdentifier);
    // The folder of software with that prefix: the fixed table, else the entry's
    // install path (tilde expanded); empty when neither names one.
    static QString folderForTypePrefix(const QString &prefix, const ConfigFileEntry &entry);
    // Whether putting a bundle into the folder needs administrator rights.
    static bool needsAdministratorRights(const QString &folder);
    // The extensions a download keeps as they are (no sniffing).
    static bool hasKnownDownloadExtension(const QString &path);
    // The names of the nested archives of an unpacked download to unpack in place:
    // "zip" and "dmg" entries, not the download itself, not inside a bundle, with
    // fewer than three "/".
    static QStringList nestedArchives(const QStringList &relativeListing, const QString &downloadName);
    // Whether an entry is an installer (by name or content), or a remover.
    static bool isRemoverName(const QString &name);
    static bool isInstallerEntry(const QString &path);
    // The signing identity compared with the entry's expectation: the part after
    // "Developer ID Application: ", else the whole authority.
    static QString signingIdentity(const QString &authority);
};
