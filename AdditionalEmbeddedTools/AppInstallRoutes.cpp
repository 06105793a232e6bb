// The signature checks of the candidate, and the ways it is installed: the plain
// installer into a writable folder, the administrator tool (link installer) or
// the hint to use "sudo" (command line) elsewhere; installers handed to the user
// or refused, and packages installed by the system installer (command line).
#include "AdditionalEmbeddedTools/AppInstallAttempt.h"
#include "AdditionalEmbeddedTools/InstallerSettings.h"

#include "Installation/AppUpdateHelper.h"
#include "Installation/InstallErrorCodes.h"
#include "Installation/InstallToolLimits.h"
#include "Installation/PrivilegedRoutes.h"
#include "Installation/Unarchiving/QZSUFileManager.h"
#include "Installation/Unarchiving/QZSUPlainInstaller.h"
#include "Inventory/CodeSignature.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/SmallHelpers.h"
#include "Marlolib/Marlolib/TaskHelpers.h"
#include "Platform/Authorization.h"
#include "Platform/Paths.h"
#include "Platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>

#include <csignal>

using namespace marlo;

// ---- Pieces

QString AppInstallHelper::typePrefix(const QString &bundleIdentifier)
{
    // The accepted form is a bar, two letters, a bar and at least one more character: "|ab|tool"
    // gives "|ab|", while "|ab|" alone has four characters and is refused. A refusal is a null
    // string, and `installBundle` tests for null to tell a plain bundle from a typed one.
    if (bundleIdentifier.size() < 5 || bundleIdentifier.at(0) != QLatin1Char('|') || bundleIdentifier.at(1) == QLatin1Char('|')
        || bundleIdentifier.at(3) != QLatin1Char('|') || !bundleIdentifier.at(1).isLetter() || !bundleIdentifier.at(2).isLetter())
        return QString();
    return bundleIdentifier.left(4);
}

// Two sources are asked in turn: the fixed folder of the prefix, then the install path of the
// entry, expanded and turned into a macOS path. A null or empty result means that neither knows a
// folder, and `installBundle` stops there with an error.
QString AppInstallHelper::folderForTypePrefix(const QString &prefix, const ConfigFileEntry &entry)
{
    const QString folder = AppUpdateHelper::destinationFolderForTypePrefix(prefix);
    if (!folder.isEmpty()) return folder;
    const QString installPath = entry.installPath().toString();
    return installPath.isEmpty() ? QString() : Platform::macPath(expanded(installPath));
}

// The answer is found in two steps: first whether a path inside the folder counts as writable,
// then whether a file can really be created below the temporary folder. A failure in either step
// answers true, so false is given only after a probe file has been opened for writing.
bool AppInstallHelper::needsAdministratorRights(const QString &folder)
{
    // The odd name is meant to match no existing item, so the question is about creating something
    // new in the folder and not about the rights of a file that is already there.
    if (!isWriteablePath(QDir(folder).filePath(QStringLiteral("nonexistantfileforesure_jz20d2mdhtgq_")))) return true;
    // The scratch folder is made new (the shared temporary folder may already
    // hold one of that name, and what it holds is not ours to write through),
    // and it goes again afterwards.
    QZSUFileManager files;
    const QString scratch =
        files.makeTemporaryDirectoryWithPreferredName(QStringLiteral("permission_test"), Platform::temporaryDirectory(), nullptr);
    if (scratch.isEmpty()) return true;
    QFile probe(scratch + QStringLiteral("/permission_test"));
    // `NewOnly` makes the opening fail if the file exists already, so success means that the file
    // was created here.
    const bool written = probe.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    probe.close();
    // The result is kept in `written` before this, so removing the scratch folder cannot change
    // the answer. A failed removal is not reported.
    files.removeItemAtURL(scratch, nullptr);
    return !written;
}

// Cuts the certificate kind off an authority line, so that "Developer ID Application: Example
// (AB12)" becomes "Example (AB12)". Text without the marker comes back whole. `checkSignatures`
// compares the result with the expectation of the entry, which therefore has to be written without
// the marker.
QString AppInstallHelper::signingIdentity(const QString &authority)
{
    const QString marker = QStringLiteral("Developer ID Application: ");
    const qsizetype at = authority.indexOf(marker);
    return at >= 0 ? authority.mid(at + marker.length()) : authority;
}

namespace AppInstallSteps {

namespace {

// The message of a root tool's progress: the percentage it says, or where it says
// -1, that it waits for other installations.
QString installingMessage(const QString &percent)
{
    // Only the leading minus counts, after trimming, so "-1" and " -1.0" both mean waiting. Other
    // text is put into the message as it stands: "42" gives "Installing app update 42%…".
    if (percent.trimmed().startsWith(QLatin1Char('-'))) return localized(QStringLiteral("Waiting for other installations…"));
    return makeLocalizedString("Installing app update %@%%…", percent);
}

// The validity check of a candidate or an installer: nothing, or the error 45.
std::optional<Platform::Error> checkValidity(const InstallAttempt &a, const QString &path, bool installer)
{
    // A setting of 0 turns the check off, and the file then passes without being looked at. The
    // `installer` flag changes only the wording of the log and of the error, not what is checked.
    if (InstallerSettings::desktopSetting(InstallerSettings::kSecurityCheckSignatureValidity) == 0) return std::nullopt;
    const QString what = installer ? QStringLiteral("installer") : QStringLiteral("file");
    QString resultString;
    const int result = CodeSignatureHelper::getCodesignValidity(path, &resultString);
    // The comparison lets through the valid result and the values below it, which the log calls
    // unsigned. An unsigned file is therefore no error here; results above the valid one are,
    // whether revoked or otherwise invalid.
    if (result <= CodesignValidityValid) {
        // Two kinds of placeholder are filled one after the other: `arg` puts the noun in for %1
        // first, then the log function fills %@.
        xq_log_level(5, QStringLiteral("Info: code-signature of downloaded %1 is: %@").arg(what),
                     result == CodesignValidityValid ? QStringLiteral("valid") : QStringLiteral("unsigned"));
        return std::nullopt;
    }
    // The log gets at most the first 300 characters of the report, while the error below carries
    // all of it.
    xq_log_level(3, QStringLiteral("Error: code-signature of downloaded %1 is invalid or revoked! %@}").arg(what), resultString.left(300));
    const QString subject = installer ? QStringLiteral("installer") : QStringLiteral("update");
    const QString additionalInfo =
        result == CodesignValidityRevoked
            ? makeLocalizedString(QStringLiteral("The code-signature of the downloaded %1 is revoked!\nDownload URL: %@\n\nFull Signature Report: %@").arg(subject),
                                  a.downloadURL, resultString)
            : makeLocalizedString(QStringLiteral("The code-signature of the downloaded %1 is invalid.\nDownload URL: %@\n\nFull Signature Report: %@").arg(subject),
                                  a.downloadURL, resultString);
    // The names in the text and the values after it are matched by position, so a name added to
    // the list needs its value at the same place.
    return installError(kErrorInstallInvalidCodeSignature,
                        _makeDictionaryOfVariables("downloadURL, bundleIdentifier, resultString, additionalInfo", a.downloadURL,
                                                   a.bundleIdentifier, resultString, additionalInfo));
}

// The details of the failures of the installation step.
QVariantMap installationDetails(const InstallAttempt &a)
{
    // The path of the downloaded file goes under the key "downloadedFileData", so a reader of the
    // details must look for that key and expect a path, not contents.
    return _makeDictionaryOfVariables("caskName, bundleIdentifier, downloadURL, downloadedFileData", a.caskName, a.bundleIdentifier,
                                      a.downloadURL, a.downloadedFilePath);
}

std::optional<Platform::Error> finish(InstallAttempt &a)
{
    postMessage(QStringLiteral("Finished!"));
    removeTemporaryFolder(a);
    return std::nullopt;
}

// The administrator tool, with administrator rights (link installer).
std::optional<Platform::Error> installWithAdministratorTool(InstallAttempt &a, const QString &placeholder)
{
    // The steps are create, copy rights, execute and read the output, and each can fail with an
    // error code of its own. Once the authorization exists, each way out calls `free(true)` and
    // removes the temporary folder, so a new early return has to do both.
    QVariantMap details = installationDetails(a);
    std::unique_ptr<Platform::Authorization> authorization;
    Platform::OSStatus status = Platform::Authorization::create(&authorization);
    if (status != Platform::errAuthorizationSuccess) {
        xq_log_level(3, "Error: could not AuthorizationCreate(), possibly user entered wrong password or canceled %@ %@ %i",
                     a.bundleIdentifier, a.downloadURL, status);
        // `free` is not called on this way out, because `create` has reported failure and there
        // may be no object behind the pointer.
        removeTemporaryFolder(a);
        details.insert(QStringLiteral("@(status)"), status);
        return installError(kErrorInstallAuthorizationCreateFailed, details);
    }
    // The request may wait for the user, so it is given the silence limit in milliseconds as its
    // bound.
    status = authorization->copyRights(QString::fromLatin1(Platform::kAuthorizationRightExecute), true,
                                       InstallToolLimits::silenceLimitMilliseconds());
    if (status != Platform::errAuthorizationSuccess) {
        xq_log_level(3, "Error: could not AuthorizationCopyRights()  %@ %@ %i", a.bundleIdentifier, a.downloadURL, status);
        authorization->free(true);
        removeTemporaryFolder(a);
        // Denied and canceled are answers of the user and have their own codes without details.
        // Other statuses share one code, and the number is added to the details to tell them
        // apart.
        if (status == Platform::errAuthorizationDenied) return installError(kErrorInstallAuthorizationDenied);
        if (status == Platform::errAuthorizationCanceled) return installError(kErrorInstallAuthorizationCanceled);
        details.insert(QStringLiteral("@(status)"), status);
        return installError(kErrorInstallAuthorizationCopyRightsFailed, details);
    }
    const QString tool = PrivilegedRoutes::administratorToolPath();
    std::unique_ptr<Platform::ChildProcess> process;
    // An empty tool path is turned into the status of a failed execution, so it takes the same
    // cleanup and error as a tool that could not be started. The tool gets its arguments by
    // position: placeholder, destination, candidate and "0".
    status = tool.isEmpty() ? Platform::errAuthorizationToolExecuteFailure
                            : authorization->executeWithPrivileges(tool, {placeholder, a.destinationPath, a.appCandidate, QStringLiteral("0")},
                                                                   &process);
    if (status != Platform::errAuthorizationSuccess) {
        xq_log_level(3, "Error: could not AuthorizationExecuteWithPrivileges()  %@ %@ %i", a.bundleIdentifier, a.downloadURL, status);
        authorization->free(true);
        removeTemporaryFolder(a);
        details.insert(QStringLiteral("@(status)"), status);
        return installError(kErrorInstallAuthorizationExecuteWithPrivilegesFailed, details);
    }
    QString SarnabyOutput = QStringLiteral("");
    // The reader fills `SarnabyOutput` and the callback looks at the same string through its
    // reference, so each progress message is worked out from the text gathered so far.
    const bool ended = PrivilegedRoutes::readToolOutput(*process, &SarnabyOutput, [&] {
        AppInstallHelper::postProgress(
            {{QStringLiteral("message"), installingMessage(PrivilegedRoutes::administratorToolProgress(SarnabyOutput))}});
    });
    // A reader that gave up leaves the tool running. It is killed and waited for, for at most five
    // seconds, before its handle is released and the files it works on are removed.
    if (!ended) {
        process->sendSignal(SIGKILL);
        process->waitForExit(5000);
    }
    process.reset();
    // Both conditions are needed: a tool that had to be killed counts as failed even if "SUCCESS"
    // is already in its output, since it did not come to its own end.
    if (ended && SarnabyOutput.contains(QLatin1String("SUCCESS"))) {
        authorization->free(true);
        return finish(a);
    }
    // The error code is read out of the text of the tool, not from an exit status. The whole
    // output also goes into the details.
    const qint64 errorCode = PrivilegedRoutes::administratorToolErrorCode(SarnabyOutput);
    xq_log_level(3, "Error: the install tool mysteriously failed  %@ %@ %li", a.bundleIdentifier, a.downloadURL, long(errorCode));
    authorization->free(true);
    removeTemporaryFolder(a);
    details.insert(QStringLiteral("SarnabyOutput"), SarnabyOutput);
    details.insert(QStringLiteral("@(errorCode)"), errorCode);
    details.insert(QStringLiteral("destinationPath"), a.destinationPath);
    return installError(kErrorInstallPrivilegedToolFailed, details);
}

} // namespace

// Two checks run in order and the first failure is returned: who signed the candidate, then
// whether the signature holds. The identity check is skipped if its setting is 0 or the entry
// names no signature; the validity check is reached in both cases and has its own setting.
std::optional<Platform::Error> checkSignatures(InstallAttempt &a)
{
    const QString expected = a.appEntry.expectedCodeSignature().toString();
    if (InstallerSettings::desktopSetting(InstallerSettings::kSecurityCheckSignatureTeamID) != 0 && !expected.isEmpty()) {
        // The adjustments of the property list are all switched off, so the signature lookup gets
        // the dictionary without a changed identifier, changed versions or a type prefix.
        const InfoDictionary plist = InfoPlistHelper::dictionaryWithInfoPlistOfApp(
            a.appCandidate, {.fixupBundleIdentifier = false, .fixupVersionNumbers = false, .blockUnwantedApps = false,
                             .applyTypePrefix = false});
        const QString newSignature = AppInstallHelper::signingIdentity(CodeSignatureHelper::getCodesignSignature(a.appCandidate, plist));
        // The comparison is exact, including case and spaces. With "Example (AB12)" expected,
        // "Example (CD34)" fails, and so does an empty identity, as the expectation is not empty
        // here.
        if (newSignature != expected) {
            xq_log_level(3, "Error: code-signature of downloaded file does NOT match: expected: {%@} got: {%@}", expected, newSignature);
            const QString additionalInfo = makeLocalizedString("Expected Codesignature: %@\nActual Codesignature: %@", expected, newSignature);
            QVariantMap details = _makeDictionaryOfVariables("downloadURL, bundleIdentifier, newSignature, additionalInfo",
                                                             a.downloadURL, a.bundleIdentifier, newSignature, additionalInfo);
            details.insert(QStringLiteral("appEntry.expectedCodeSignature"), expected);
            return installError(kErrorInstallUnexpectedCodeSignature, details);
        }
        xq_log_level(5, "Info: code-signature of downloaded file matches expectation! [%@]", newSignature);
    }
    return checkValidity(a, a.appCandidate, false);
}

// The kind of installer and the variant of the program choose the way. Outside the command line
// the installer is opened for the user; on the command line an application is refused and a
// package is installed at once. `kErrorInstallWaitingForInstaller` is therefore also the regular
// result of a successful handover, and callers must not read it as a plain failure.
std::optional<Platform::Error> handOverInstaller(InstallAttempt &a)
{
    // The suffix is lowered first, so "Setup.APP" counts as an application. Whatever has another
    // suffix is handled as a package below.
    const bool isApplication = QFileInfo(a.installerCandidate).suffix().toLower() == QLatin1String("app");
    QVariantMap details = _makeDictionaryOfVariables("downloadURL, bundleIdentifier, tmpDir, extractedAppPKG, installerBundleID",
                                                     a.downloadURL, a.bundleIdentifier, a.tmpDir, a.installerCandidate, QString());
    const bool commandLine = AppInstallHelper::variant() == AppInstallHelper::Variant::CommandLine;
    if (isApplication) {
        // The check comes before the launch, so an installer application that fails it is not
        // started.
        if (auto error = checkValidity(a, a.installerCandidate, true)) return error;
        if (commandLine) {
            xq_log_level(5, "Info: extraction of downloaded package yielded only a installer APP - this is unsupported for CLI installation - please contact the vendor for proper app shipping %@ %@",
                         a.bundleIdentifier, a.downloadURL);
            // The temporary folder is not removed on this way out, and its path is in the details
            // under "tmpDir".
            return installError(kErrorInstallWaitingForInstaller, details);
        }
        const auto launched = Platform::Workspace::sharedWorkspace()->launchApplicationReturningRunning(a.installerCandidate);
        xq_log_level(5, "Info: extraction of downloaded package yielded only a installer APP %@ %@", a.bundleIdentifier, a.downloadURL);
        // The identifier is known only after the launch and replaces the empty value put in above.
        // It stays empty if the launch gave back no application.
        details.insert(QStringLiteral("installerBundleID"), launched ? launched->bundleIdentifier : QString());
        return installError(kErrorInstallWaitingForInstaller, details);
    }
    if (!commandLine) {
        // The system's installer opens the package for the user; the folder stays for it.
        Platform::Workspace::sharedWorkspace()->openURL(QUrl::fromLocalFile(a.installerCandidate));
        xq_log_level(5, "Info: extraction of downloaded package yielded only a installer PKG %@ %@", a.bundleIdentifier, a.downloadURL);
        return installError(kErrorInstallWaitingForInstaller, details);
    }
    xq_log_level(5, "Info: this download contains a PKG - we are trying to install this package now, which will only succeed with root rights: %@",
                 a.bundleIdentifier);
    // Only the value 1 keeps the quarantine; with other values, `installPKGViaApplesInstaller`
    // tries to lift it from `pathStanza` after a successful installation.
    const bool unquarantine = defaultInt(QStringLiteral("SecurityQuarantineApps")) != 1;
    // The cask name, or the download address if there is none, serves to name the package in the
    // log. The result is passed on unchanged, so success here is a finished installation and not a
    // handover.
    return AppInstallHelper::installPKGViaApplesInstaller(
        a.pathStanza, unquarantine, a.bundleIdentifier, a.caskName.isEmpty() ? a.downloadURL : a.caskName, a.downloadURL,
        [](int percent) {
            AppInstallHelper::postProgress({{QStringLiteral("message"), installingMessage(QString::number(percent))}});
            xq_log_level(5, "Installing app pkg %i%%…", percent);
        },
        a.installerCandidate);
}

// The order is rights, destination, placeholder, swap. The rights are settled first because they
// decide whether to go on at all on the command line, and later which installer makes the swap.
std::optional<Platform::Error> installBundle(InstallAttempt &a)
{
    postMessage(QStringLiteral("Installing app update…"));
    a.needsAdministratorRights = AppInstallHelper::needsAdministratorRights(a.directory);
    const bool commandLine = AppInstallHelper::variant() == AppInstallHelper::Variant::CommandLine;
    if (a.needsAdministratorRights && commandLine) {
        xq_log_level(3, "Error: installing this app requires elevated permissions. please re-run with 'sudo'");
        // This error has no details. `CommandLineInstaller::run` meets the code again and looks
        // whether the folder exists, because a missing folder also ends up here.
        return installError(kErrorInstallAuthorizationCopyRightsFailed);
    }

    const QString forceName = a.appEntry.forceName().toString();
    // A forced name replaces the file name of the candidate completely, so it has to bring its own
    // suffix: "Tool.app" is used as it is, and nothing is appended.
    const QString name = !forceName.isEmpty() ? forceName : QFileInfo(a.appCandidate).fileName();
    QString folder = a.directory;
    const QString prefix = AppInstallHelper::typePrefix(a.bundleIdentifier);
    if (!prefix.isNull()) {
        // For a typed bundle the folder of its type replaces `a.directory`, so the directory asked
        // for by the caller does not decide where it goes.
        folder = AppInstallHelper::folderForTypePrefix(prefix, a.appEntry);
        const QString installPath = folder;
        const QString softwareType = prefix;
        if (folder.isEmpty())
            return installError(kErrorInstallDestinationDirectoryMissing,
                                _makeDictionaryOfVariables("caskName, bundleIdentifier, installPath, softwareType", a.caskName,
                                                           a.bundleIdentifier, installPath, softwareType));
        // A missing folder is created together with its parents. A plain file of that name is no
        // directory either, and the creation then fails and leads to the error.
        if (!QFileInfo(folder).isDir()) {
            const bool succ = QDir().mkpath(folder);
            if (!succ)
                return installError(kErrorInstallDestinationDirectoryMissing,
                                    _makeDictionaryOfVariables("caskName, bundleIdentifier, installPath, softwareType, @(succ)",
                                                               a.caskName, a.bundleIdentifier, installPath, softwareType, succ));
        }
    }
    a.destinationPath = QDir(folder).filePath(name);
    // The path is handed out before anything is installed, so the caller may hold it after a
    // failure too; only the returned error tells whether something is there.
    if (a.finalPath) *a.finalPath = a.destinationPath;

    // An empty bundle stands in for the installed copy in the swap.
    const QString placeholderFolder = makeTempDirectory(false);
    const QString fakeAppPath = QDir(placeholderFolder).filePath(QStringLiteral("App.app"));
    // It goes once the installation is over, whatever its outcome.
    const auto placeholderGone = qScopeGuard([placeholderFolder] {
        // An empty path given to `QDir` means the current directory, so without this test a failed
        // creation of the temporary folder would end in deleting the working directory.
        if (!placeholderFolder.isEmpty()) QDir(placeholderFolder).removeRecursively();
    });
    // The empty folder is tested first for the same reason: `fakeAppPath` would be relative, and
    // `mkpath` would create "App.app" in the working directory.
    if (placeholderFolder.isEmpty() || !QDir().mkpath(fakeAppPath))
        return installError(kErrorInstallMissingBundleID, _makeDictionaryOfVariables("fakeAppPath", fakeAppPath));

    // The tool has ended, or has been killed, before this call returns, and only then does the
    // guard remove the placeholder that was passed to it.
    if (a.needsAdministratorRights) return installWithAdministratorTool(a, fakeAppPath);

    // This variable hides the function of the same name, which is why the failure branch below
    // calls it as `AppInstallSteps::installError`.
    Platform::Error installError;
    const bool installed = QZSUPlainInstaller::updateAppAtURL(
        fakeAppPath, a.destinationPath, a.appCandidate, false,
        [](double fraction) {
            // The conversion cuts off and does not round: 0.999 shows as 99, and 100 appears only
            // once the fraction reaches 1.
            const int percent = int(fraction * 100);
            AppInstallHelper::postProgress({{QStringLiteral("message"), makeLocalizedString("Installing app %i%%…", percent)}});
            xq_log_level(5, "Installing app %i%%…", percent);
        },
        &installError);
    if (!installed) {
        xq_log_level(3, "Error: installation of downloaded package failed %@ %@ %@", a.bundleIdentifier, a.downloadURL,
                     installError.description());
        removeTemporaryFolder(a);
        QVariantMap details = installationDetails(a);
        // `CommandLineInstaller::run` reads this key to see whether an item already lies at the
        // target, and words its message accordingly.
        details.insert(QStringLiteral("destinationPath"), a.destinationPath);
        return AppInstallSteps::installError(kErrorInstallInstallationFailed, details);
    }
    return finish(a);
}

} // namespace AppInstallSteps

// ---- Packages (command line)

std::optional<Platform::Error> AppInstallHelper::installPKGViaApplesInstaller(const QString &installLocation, bool unquarantine,
                                                                              const QString &bundleIdentifier,
                                                                              const QString &caskNameOrDownloadURL,
                                                                              const QString &downloadURL,
                                                                              const std::function<void(int percent)> &progressBlock,
                                                                              const QString &extractedAppPKG)
{
    // The log lines use `caskNameOrDownloadURL`, so the separate address is not needed here.
    Q_UNUSED(downloadURL);
    QString output;
    // The status starts as unknown, so a run that sets none is not taken for an exit status by
    // accident.
    qint64 terminationStatus = kTaskStatusUnknown;
    runAsTaskWithProgressBlock(
        {PrivilegedRoutes::installerToolPath(), QStringLiteral("-verboseR"), QStringLiteral("-pkg"), extractedAppPKG,
         QStringLiteral("-target"), QStringLiteral("/")},
        [&](const QString &piece) {
            if (piece.isNull()) return;
            output += piece;
            const qsizetype marker = output.lastIndexOf(QLatin1String("installer:%"));
            // Output comes in pieces that may end in the middle of a number. After "installer:%4"
            // there is no dot yet and nothing is reported; once "2.5" has followed, the text reads
            // "installer:%42.5" and is complete enough to be parsed. Without the wait, 4 would be
            // shown.
            if (marker < 0 || !output.mid(marker).contains(QLatin1Char('.'))) return;
            if (progressBlock) progressBlock(int(PrivilegedRoutes::installerProgressPercent(output)));
        },
        &terminationStatus);
    // The result text and the exit status must both say success.
    if ((output.contains(QLatin1String("successfully installed")) || output.contains(QLatin1String("was successful")))
        && terminationStatus == 0) {
        if (unquarantine) {
            Platform::Error quarantineError;
            // An empty location skips the release, because there is no path to work on. Either way
            // a failure is only logged: the package is installed by now, and the result stays a
            // success.
            if (installLocation.isEmpty() || !QZSUFileManager().releaseItemFromQuarantineAtRootURL(installLocation, &quarantineError))
                xq_log_level(3, "Failed to release quarantine at %@ with error %@", installLocation, quarantineError.description());
        }
        return std::nullopt;
    }
    const qint64 errorCode = PrivilegedRoutes::administratorToolErrorCode(output);
    xq_log_level(3, "Error: /usr/sbin/installer failed installing pkg %@ to %@ %li", caskNameOrDownloadURL, bundleIdentifier,
                 long(errorCode));
    xq_log_level(3, "Error: error message from installer: %@", output);
    // The error keeps the whole output, the code read from it and the exit status, so a failure by
    // text and one by status can be told apart. `CommandLineInstaller::run` recognises it by its
    // code.
    return Platform::Error(VelkoraErrorDomain, kErrorPackageInstallationFailed,
                           {{QStringLiteral("pkgInstallerOutput"), output},
                            {QStringLiteral("@(errorCode)"), errorCode},
                            {QStringLiteral("@(terminationStatus)"), terminationStatus}});
}
