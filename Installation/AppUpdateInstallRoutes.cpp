// Naming and placing the new bundle and swapping it in: the plain installer
// where the user may write, the routes with administrator rights elsewhere.
#include "Installation/AppUpdateHelper.h"

#include "Installation/PrivilegedRoutes.h"
#include "Installation/AuthorizationTest.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Installation/Unarchiving/QZSUFileManager.h"
#include "Installation/Unarchiving/QZSUPlainInstaller.h"

#include "DataModel/AppInfo.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

using namespace marlo;

namespace {

// exists() follows a symbolic link, so a link with a missing target would look like a free place;
// isSymLink() makes it count as occupied.
bool exists(const QString &path) { return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); }

// Cuts at the last point only: Editor 4.2.app gives Editor 4.2.
QString withoutExtension(const QString &name) { return QFileInfo(name).completeBaseName(); }

// A name with its trailing digits, points and blanks cut off.
QString withoutTrailingVersion(const QString &name)
{
    static const QString trailing = QStringLiteral("0123456789. ");
    // The extension goes first, otherwise the last letter of app would stop the loop at once.
    // Editor 4.2.app becomes Editor 4.2 and then Editor, the same as Editor 5.app. A name made of
    // digits alone ends as an empty string.
    QString base = withoutExtension(name);
    while (!base.isEmpty() && trailing.contains(base.back())) base.chop(1);
    return base;
}

} // namespace

bool AppUpdateHelper::shouldUnquarantine() { return defaultInt(QStringLiteral("SecurityQuarantineApps")) != 1; }

QString AppUpdateHelper::destinationFolderForTypePrefix(const QString &prefix)
{
    // Keys are compared whole, bars included. The tilde paths lie in the user's own Library and
    // the others are shared by the whole system, which bears on whether installBundle needs
    // administrator rights.
    static const QList<QPair<const char *, const char *>> table = {
        {"", "/Applications/"},
        {"|di|", "~/Library/Dictionaries/"},
        {"|cp|", "~/Library/ColorPickers/"},
        {"|se|", "~/Library/Services/"},
        {"|pp|", "/Library/PreferencePanes/"},
        {"|ql|", "/Library/QuickLook/"},
        {"|md|", "/Library/Spotlight/"},
        {"|im|", "/Library/Input Methods/"},
        {"|ip|", "/Library/Internet Plug-Ins/"},
        {"|ac|", "/Library/Audio/Plug-Ins/Components/"},
        {"|ah|", "/Library/Audio/Plug-Ins/HAL/"},
        {"|mi|", "/Library/Audio/MIDI Drivers/"},
        {"|mb|", "/Library/Mail/Bundles/"},
        {"|kl|", "/Library/Keyboard Layouts/"},
        {"|ss|", "/Library/Screen Savers/"},
        {"|ap|", "/Library/Application Support/Aperture/Plug-Ins/"},
        {"|aa|", "/Library/Application Support/Avid/Audio/Plug-Ins/"},
        {"|ke|", "/Library/Extensions/"},
        {"|fs|", "/Library/Filesystems/"},
        {"|cm|", "/Library/CoreMediaIO/Plug-Ins/"},
        {"|jv|", "/Library/Java/JavaVirtualMachines/"},
        {"|fx|", "/Library/Plug-ins/FxPlug/"},
        {"|al|", "/Library/Audio/Plug-Ins/CLAP/"},
    };
    for (const auto &[key, folder] : table)
        if (prefix == QLatin1String(key)) return Platform::macPath(QString::fromUtf8(folder));
    // A prefix without a row gives null, which sends installBundle to the entry's own installPath.
    return QString();
}

// Settles the destination in two steps, first the name and then the folder, and only after that
// picks the route. The destination starts as the installed path, so an update that changes neither
// replaces the bundle where it is and leaves newPath and didChangePath alone. The early returns
// for a bad destination come before the installed bundle is touched.
std::optional<Platform::Error> AppUpdateHelper::installBundle(UpdateAttempt &a)
{
    XQ_ASSERT_INFO(!a.extractedAppPath.isEmpty(), a.bundleIdentifier);
    reportStep(a, UpdateStep::Installing);

    const QString installedPath = a.app->path();
    const QString installedName = QFileInfo(installedPath).fileName();
    const QString forceName = a.appEntry.forceName().toString();
    const QString newName = !forceName.isEmpty() ? forceName : QFileInfo(a.extractedAppPath).fileName();

    // A destination under a new name or in a new folder must be free.
    auto occupied = [&](const char *names, const QString &path) {
        // The names argument labels the values in the error's dictionary. The two callers differ
        // just in its last name, which must fit the path they pass.
        xq_log_level(3, "Error: we can't install the update for the app %@ which is installed at path %@ at the new path %@ because that one seems in use",
                     a.bundleIdentifier, installedPath, path);
        return makeInstallError(kErrorInstallRenamedDestinationInUse,
                                _makeDictionaryOfVariables(names, a.caskNameOrDownloadURL, a.bundleIdentifier, installedPath, path));
    };

    // ---- The name
    QString destination = installedPath;
    // Case does not count: editor.app against Editor.app is no rename, and the installed spelling
    // stays.
    if (newName.compare(installedName, Qt::CaseInsensitive) != 0) {
        const qint64 renameApps = defaultInt(QStringLiteral("RenameApps"));
        bool rename = false;
        // RenameApps 2 takes the new name, 1 takes it only if one of the signs below holds, and
        // any other value keeps the old name unless the bundle identifier changed and the entry
        // has an overrideExplanation.
        if (renameApps == 2) {
            rename = true;
        } else if (renameApps == 1) {
            const auto installed = a.app->installedVersion();
            const auto newest = a.app->newestVersion();
            // One sign is enough: a changed bundle identifier, a new major version, or names that
            // differ just in a trailing version, such as Editor 4.app and Editor 5.app, which both
            // shorten to Editor. When either version record is missing, the second sign counts as
            // false.
            rename = a.app->didChangeBundleID() || (installed && newest && installed->didChangeMajorVersion(newest.get()))
                     || withoutTrailingVersion(installedName) == withoutTrailingVersion(newName);
        } else if (a.app->didChangeBundleID() && !a.appEntry.overrideExplanation().toString().isEmpty()) {
            xq_log_level(3, "Important: the update will be installed under the new name despite your settings ('never rename apps') because this a new app generation with a different name: %@ => %@",
                         installedName, newName);
            rename = true;
        }
        if (!rename) {
            const QString oldShown = withoutExtension(installedName);
            const QString newShown = withoutExtension(newName);
            dispatch_after_main(
                [oldShown, newShown] {
                    postUserNotice(QStringLiteral("AppNotRenamed"), localized(QStringLiteral("App Not Renamed")),
                                   makeLocalizedString("Update installed under current name:\n'%@' instead of: '%@'", oldShown, newShown));
                },
                3.0f);
            xq_log_level(5, "Info: the update has a different app name than is currently used, but we continue to use the old name  %@ %@",
                         installedName, newName);
        } else {
            const QString installationPathWithRenaming = QDir(QFileInfo(installedPath).path()).filePath(newName);
            // Tested before the out parameters are written, so a refused rename does not announce
            // a new path.
            if (exists(installationPathWithRenaming))
                return occupied("caskNameOrDownloadURL, bundleIdentifier, appInfo.path, installationPathWithRenaming",
                                installationPathWithRenaming);
            destination = installationPathWithRenaming;
            a.out->newPath = destination;
            a.out->didChangePath = true;
        }
    }

    // ---- The folder of a changed software type
    if (a.app->didChangeSoftwareType() || (a.app->didChangeBundleID() && a.app->softwareType() == SoftwareTypeHiddenApp)) {
        // Reached when the software type changed, or when a hidden app changed its bundle
        // identifier. A null prefix is looked up as the empty key, the row for ordinary
        // applications.
        const QString ourSoftwareTypePrefix = a.app->softwareTypePrefix().isNull() ? QString(QLatin1String("")) : a.app->softwareTypePrefix();
        QString installPath = destinationFolderForTypePrefix(ourSoftwareTypePrefix);
        // The entry's installPath is the fallback for a prefix the table lacks. If that is empty
        // as well there is nowhere to install, and the update ends here.
        if (installPath.isEmpty()) installPath = expanded(a.appEntry.installPath().toString());
        if (installPath.isEmpty()) {
            XQ_CHECK_FAILED("installPath.length", a.bundleIdentifier);
            return makeInstallError(kErrorInstallDestinationDirectoryMissing,
                                    _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, appInfo.path, installPath, ourSoftwareTypePrefix",
                                                               a.caskNameOrDownloadURL, a.bundleIdentifier, installedPath, installPath,
                                                               ourSoftwareTypePrefix));
        }
        // mkpath creates missing parents too, with the rights of this process. If a plain file
        // bears the folder's name, isDir is false and mkpath fails, which leads to the error.
        if (!QFileInfo(installPath).isDir()) {
            const bool succ = QDir().mkpath(installPath);
            if (!succ) {
                XQ_CHECK_FAILED("succ", installPath);
                return makeInstallError(kErrorInstallDestinationDirectoryMissing,
                                        _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, appInfo.path, installPath, ourSoftwareTypePrefix, @(succ)",
                                                                   a.caskNameOrDownloadURL, a.bundleIdentifier, installedPath,
                                                                   installPath, ourSoftwareTypePrefix, succ));
            }
        }
        // Built from newName, and it replaces a destination and newPath set in the name step.
        // Example: Old.app that turned into a preference pane named New.prefPane goes to
        // New.prefPane in /Library/PreferencePanes/.
        const QString installationPathAtNewLocation = QDir(installPath).filePath(newName);
        if (exists(installationPathAtNewLocation))
            return occupied("caskNameOrDownloadURL, bundleIdentifier, appInfo.path, installationPathAtNewLocation",
                            installationPathAtNewLocation);
        destination = installationPathAtNewLocation;
        a.out->newPath = destination;
        a.out->didChangePath = true;
    }
    a.destinationAppPath = destination;

    // ---- The route. A destination that does not exist yet is judged by the
    // installed bundle and by the folder it goes into.
    a.willNeedAuth = exists(destination)
                         ? QZSPUNeedsSystemAuthorizationAccess(destination)
                         : (QZSPUNeedsSystemAuthorizationAccess(installedPath)
                            || ::access(QFile::encodeName(QFileInfo(destination).path()).constData(), W_OK) != 0);
    // Records the chosen route, not its success; it is set before the installation, so the caller
    // finds it after a failure too.
    a.out->didUseAdminTool = a.willNeedAuth;
    if (a.willNeedAuth) return installWithAuthorization(a);

    // From here each way out must clear the flag: the failure branch does so itself, and success
    // goes through finishInstallation. The route with administrator rights has already returned
    // and is not covered by this pair of calls.
    setIsCurrentlyInstalling(true);
    Platform::Error installError;
    const bool installed = QZSUPlainInstaller::updateAppAtURL(
        installedPath, destination, a.extractedAppPath, shouldUnquarantine(),
        [&a](double value) {
            // Turns a fraction into whole percent and cuts off the rest: 0.257 gives 25. The
            // attempt is captured by reference, so the callback must not be kept beyond the call.
            reportStep(a, UpdateStep::Installing, int(value * 100));
        },
        &installError);
    if (!installed) {
        xq_log_level(3, "Error: unpriviledged installation of downloaded package failed %@ %@ %@", a.bundleIdentifier,
                     a.caskNameOrDownloadURL, installError.description());
        // An entry whose explanation contains this phrase queues no error event; the log line and
        // the returned error stay the same.
        if (!a.appEntry.updateExplanation().toString().contains(QLatin1String(" Virus Scanners ")))
            reportErrorEvent(19, _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, installError.description, @(weAreDoingCaskRetry), fdaDebugInfo",
                                                            a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL,
                                                            installError.description(), a.weAreDoingCaskRetry,
                                                            PrivilegedInstallHelper::descriptionForErrorReports()));
        setIsCurrentlyInstalling(false);
        return makeInstallError(kErrorInstallInstallationFailed,
                                _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath",
                                                           a.caskNameOrDownloadURL, a.bundleIdentifier, a.downloadURL,
                                                           a.downloadedFilePath));
    }
    finishInstallation(a);
    return std::nullopt;
}

void AppUpdateHelper::finishInstallation(UpdateAttempt &a)
{
    reportStep(a, UpdateStep::Finished);
    // With a null error pointer a failed removal goes unnoticed; the new bundle is in place by
    // then, so it does not turn the success into an error. The flag is cleared only afterwards,
    // which keeps the cleanup inside the installing phase.
    QZSUFileManager().removeItemAtURL(a.tmpDir, nullptr);
    setIsCurrentlyInstalling(false);
}

// The privileged helper tool when it works, else (and after it failed) the
// administrator tool.
std::optional<Platform::Error> AppUpdateHelper::installWithAuthorization(UpdateAttempt &a)
{
    // privilegedAttempt carries the values for logs and progress, so the destination, the new
    // bundle and the temporary folder are passed beside it. destinationAppPath must have been set
    // by installBundle before this call.
    return PrivilegedRoutes::installWithAdministratorRights(privilegedAttempt(a), a.destinationAppPath, a.extractedAppPath,
                                                           shouldUnquarantine(), a.tmpDir);
}

std::optional<Platform::Error> AppUpdateHelper::installPKGViaApplesInstaller(
    const QString &oldPath, const QString &newPath, Platform::Progress *progress, bool unquarantine,
    const QString &bundleIdentifier, const QString &caskNameOrDownloadURL, const QString &downloadURL,
    const QString &downloadedFilePath, const std::function<void(double percent)> &progressBlock,
    const QString &extractedAppPKG)
{
    // Passes its arguments on unchanged and in the same order. Several neighbours are plain
    // QStrings, so the compiler would not notice two of them swapped.
    return PrivilegedRoutes::installPKGViaApplesInstaller(oldPath, newPath, progress, unquarantine, bundleIdentifier,
                                                         caskNameOrDownloadURL, downloadURL, downloadedFilePath,
                                                         progressBlock, extractedAppPKG);
}
