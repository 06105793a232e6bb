/*
 * Finishes an update whose download unpacked to an installer application or a package. An
 * installer application has its signature checked and is launched; a package is either opened for
 * the user or installed here, by the privileged helper or by PrivilegedRoutes. Handing over to the
 * user arms a watcher and returns code 17, since the update is still pending. After an
 * installation of its own, the code compares what stood at the cask's path and at the record's
 * path before and after, and derives from that the new path, the user message and the error
 * events.
 */
#include "Installation/InstallerRoad.h"

#include "DataModel/AppInfo.h"
#include "Installation/AppUpdateHelper.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Inventory/CodeSignature.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/FileManager.h"
#include "Platform/Paths.h"
#include "Platform/Progress.h"
#include "Platform/PropertyList.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>

using namespace marlo;
using Platform::Error;

namespace InstallerRoad {

namespace {

// The bare codes passed here are InstallErrorCode values: 45 is kErrorInstallInvalidCodeSignature,
// 17 is kErrorInstallWaitingForInstaller.
Error installError(qint64 code, const QVariantMap &details)
{
    return Error(QString::fromLatin1(PrivilegedRoutes::kInstallErrorDomain), code, details);
}

// Uses lstat, so a symbolic link counts as present even when its target is gone. An empty path,
// and one that cannot be examined, count as absent.
bool existsAt(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Refreshes the access times below the folder; false when one could not be set.
bool updateAccessTimes(const QString &root)
{
    bool ok = true;
    // The whole tree is listed before the first time stamp is touched, with the root itself as the
    // first item.
    QStringList items{root};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) items << it.next();
    // The first element sets the access time to now, the second leaves the modification time as it
    // is.
    const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    // A failure is remembered but does not stop the loop, so the remaining items are still
    // refreshed. Links are touched themselves and not followed, which keeps the change inside the
    // folder.
    for (const QString &item : items)
        if (::utimensat(AT_FDCWD, QFile::encodeName(item).constData(), times, AT_SYMLINK_NOFOLLOW) != 0) ok = false;
    return ok;
}

// Marks the application as waiting at once, then starts the watch on the main thread a tenth of a
// second later. The closure holds the shared pointer, so the record lives until then. The
// installer may be empty when no running process was found.
void armWatcher(const std::shared_ptr<AppInfo> &appInfo, const std::optional<Platform::Workspace::RunningApplication> &installer)
{
    appInfo->setAppIsWaitingForInstaller(true);
    dispatch_after_main(
        [appInfo, installer] {
            // The hooks are copied out of the slot when the closure runs, and an unset hook leaves
            // the application marked without a watch.
            if (const EngineHooks hooks = engineHooks().get(); hooks.watchForExternalUpdateOfApp)
                hooks.watchForExternalUpdateOfApp(appInfo, installer, 1);
        },
        0.1f);
}

} // namespace

// The slot is a function-local static, built at first use, so it can be filled without regard to
// the order in which global objects are constructed.
Platform::HookSlot<EngineHooks> &engineHooks()
{
    static Platform::HookSlot<EngineHooks> slot;
    return slot;
}

// Sets outcome.error both for failures and for a hand-over to the user. Without an error,
// didInstallPKG tells that the application at the record's path counts as installed, and
// didChangePath that newPath is to replace that path. An outcome with none of these is possible
// too: the package ran, but the record's copy was not updated and no new path was found.
Outcome installFromInstaller(const Request &r)
{
    Outcome outcome;
    const std::shared_ptr<AppInfo> &appInfo = r.appInfo;
    const PrivilegedRoutes::Attempt &a = r.attempt;
    const QString caskNameOrDownloadURL = a.caskNameOrDownloadURL;
    const QString bundleIdentifier = a.bundleIdentifier;
    const QString downloadURL = a.downloadURL;
    const QString downloadedFilePath = a.downloadedFilePath;
    const QString tmpDir = r.tmpDir;
    const QString extractedAppPKG = r.extractedAppPKG;
    const ConfigFileEntry appEntry = appInfo->configFileEntry();

    // The cask's values, as the attempt read them.
    const QString pathStanza = r.pathStanza;
    const bool willRemovePrevious = r.packageWillRemovePreviousInstallations;
    const QString willRemoveSome = r.packageWillRemoveSomeInstallations;
    // A cask was read when the record has one or the attempt took the cask road.
    if (appInfo->updateInfoCask() || !r.useSparkleURL) {
        // This branch and the next check that the record and the road taken agree; neither sets an
        // error or leaves the method.
        if (r.caskDownloadType != QLatin1String("pkg") && r.caskDownloadType != QLatin1String("installer"))
            XQ_CHECK_FAILED(QStringLiteral("typeStanzaSpecifiesInstallerOrPKG"), r.caskDownloadType);
    } else if (!appEntry.feedContainsInstallerOrPKG().isValid()) {
        XQ_CHECK_FAILED(QStringLiteral("appEntry.feedContainsInstallerOrPKG"), bundleIdentifier);
    }
    // Names and values stand in the same order, so a change to one list needs the same change in
    // the other. The last value stays empty for a package; the branch for installer applications
    // fills it in after the launch.
    const QVariantMap handedOverDetails = _makeDictionaryOfVariables(
        "caskNameOrDownloadURL, bundleIdentifier, downloadURL, tmpDir, extractedAppPKG, installerBundleID",
        caskNameOrDownloadURL, bundleIdentifier, downloadURL, tmpDir, extractedAppPKG, QString());

    // An installer application.
    if (QFileInfo(extractedAppPKG).suffix() == QLatin1String("app")) {
        // With the setting at 0 the installer is launched without any look at its signature.
        if (defaultInt(QStringLiteral("SecurityCheckSignatureValidity")) != 0) {
            QString resultString;
            const int resultCode = CodeSignatureHelper::getCodesignValidity(extractedAppPKG, &resultString);
            // The higher the kind, the more is refused: a revoked signature (3) at every kind, an
            // invalid one (2) from kind 1, a missing one (0) from kind 2. With kind 1, for
            // example, an unsigned installer is logged and launched, while an invalid one ends in
            // code 45.
            const qint64 kind = defaultInt(QStringLiteral("SecurityCheckSignatureValidityKind"));
            if (resultCode == 1) {
                xq_log_level(5, "Info: code-signature of downloaded installer is: valid");
            } else if (resultCode == 3 || (resultCode == 2 && kind >= 1) || (resultCode == 0 && kind >= 2)) {
                const char *what = resultCode == 3 ? "revoked" : resultCode == 2 ? "invalid" : "missing";
                const QString additionalInfo = makeLocalizedString(
                    resultCode == 3   ? "The code-signature of the downloaded installer is revoked!\nDownload URL: %@\n\nFull Signature Report: %@"
                    : resultCode == 2 ? "The code-signature of the downloaded installer is invalid.\nDownload URL: %@\n\nFull Signature Report: %@"
                                      : "The code-signature of the downloaded installer is missing.\nDownload URL: %@\n\nFull Signature Report: %@",
                    downloadURL, resultString);
                // The %1 is filled here, the %@ by the log call. The log gets the first 300
                // characters of the report, the error below gets it whole.
                xq_log_level(3, QStringLiteral("Error: code-signature of downloaded installer is %1! %@}").arg(QLatin1String(what)),
                             resultString.left(300));
                // The event is narrower than the refusal: a missing signature, or a report with
                // one of the benign phrases, sends no event but still returns the error.
                if (resultCode != 0 && !containsAny(resultString, AppUpdateHelper::benignSignatureReportPhrases()))
                    reportErrorEvent(45, _makeDictionaryOfVariables(
                                             "caskNameOrDownloadURL, bundleIdentifier, downloadURL, @(resultCode), resultString, additionalInfo",
                                             caskNameOrDownloadURL, bundleIdentifier, downloadURL, resultCode, resultString, additionalInfo));
                outcome.error = installError(45, _makeDictionaryOfVariables(
                                                     "caskNameOrDownloadURL, bundleIdentifier, downloadURL, resultString, additionalInfo",
                                                     caskNameOrDownloadURL, bundleIdentifier, downloadURL, resultString, additionalInfo));
                return outcome;
            } else {
                // Reached by results that the chosen kind tolerates; the installer is launched all
                // the same.
                xq_log_level(5, "Info: code-signature of downloaded installer is: %@",
                             resultCode == 0 ? QStringLiteral("unsigned") : QStringLiteral("invalid"));
            }
        }
        const std::optional<Platform::Workspace::RunningApplication> installer =
            Platform::Workspace::sharedWorkspace()->launchApplicationReturningRunning(extractedAppPKG);
        const QString installerBundleID = installer ? installer->bundleIdentifier : QString();
        if (!installer) {
            const QString appInfoBundleIdentifier = appInfo->bundleIdentifier();
            // The launch call gives back no error object, just an empty result, so the event
            // carries this fixed text.
            const QString errorDescription = QStringLiteral("The application could not be launched.");
            reportErrorEvent(35, _makeDictionaryOfVariables("appInfo.bundleIdentifier, installerBundleID, caskNameOrDownloadURL, error.description",
                                                            appInfoBundleIdentifier, installerBundleID, caskNameOrDownloadURL, errorDescription));
            outcome.error = Error(Error::kCocoaErrorDomain, 35,
                                  _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath",
                                                             caskNameOrDownloadURL, bundleIdentifier, downloadURL, downloadedFilePath));
            return outcome;
        }
        xq_log_level(3, "Info: extraction of downloaded package yielded only a installer %@ %@ %@", bundleIdentifier,
                     caskNameOrDownloadURL, installerBundleID);
        armWatcher(appInfo, installer);
        QVariantMap details = handedOverDetails;
        // Replaces the empty identifier in a copy of the shared details, now that the running
        // installer is known.
        details.insert(QStringLiteral("installerBundleID"), installerBundleID);
        outcome.error = installError(17, details);
        return outcome;
    }

    // A package handed to the user.
    if (r.useSparkleURL || defaultInt(QStringLiteral("PKGHandling")) == 0 || r.packageUnreliablePreferGUIInstaller) {
        Platform::Workspace::sharedWorkspace()->openURL(QUrl::fromLocalFile(extractedAppPKG));
        xq_log_level(5, "Info: extraction of downloaded package yielded only a pkg %@ %@", bundleIdentifier, caskNameOrDownloadURL);
        std::optional<Platform::Workspace::RunningApplication> installer;
        // Opening the file does not tell which process took it, so Apple's Installer is looked up
        // by its identifier. If it is not running yet, the watcher starts without a process.
        for (const auto &running : Platform::Workspace::sharedWorkspace()->runningApplications())
            if (running.bundleIdentifier == QLatin1String("com.apple.installer")) {
                installer = running;
                break;
            }
        armWatcher(appInfo, installer);
        outcome.error = installError(17, handedOverDetails);
        return outcome;
    }

    // A package the program installs.
    const QString recordPath = appInfo->path();
    // Must be taken before the package runs: afterwards a fresh copy can no longer be told from
    // one that was overwritten.
    const bool targetPathLocationOccupiedBeforeInstall = existsAt(pathStanza);
    if (!updateAccessTimes(tmpDir))
        xq_log_level(3, "Failed to recursively update new download package folder access time before installing package");
    // A cask that names no path leaves the record's own path as the place where the application is
    // expected.
    const QString expectedPath = pathStanza.isEmpty() ? recordPath : pathStanza;
    // Quarantine is lifted for every value of the setting except 1.
    const bool unquarantine = defaultInt(QStringLiteral("SecurityQuarantineApps")) != 1;
    const PrivilegedRoutes::ProgressBlock progressBlock = [progress = a.progress](double value) {
        PrivilegedRoutes::reportInstalling(progress, value);
    };
    // Both roads leave their result here; empty means success.
    std::optional<Error> installErr;
    if (PrivilegedInstallHelper::isWorking()) {
        // Set for the helper's request and cleared below on the one way out, after success and
        // failure alike. An early return added in between would leave it set.
        AppUpdateHelper::setIsCurrentlyInstalling(true);
        PrivilegedInstallHelper helper;
        const bool succ = helper.installPKGViaApplesInstaller(expectedPath, extractedAppPKG, unquarantine, downloadedFilePath,
                                                             progressBlock, &installErr);
        if (succ && installErr) XQ_CHECK_FAILED(QStringLiteral("!installError"), installErr->description());
        // A failed request without an error object is still a failure.
        if (!succ && !installErr) {
            XQ_CHECK_FAILED(QStringLiteral("installError"), bundleIdentifier);
            // The tests further down look at the error object alone, so a failure without one
            // would pass for a success.
            installErr = Error(Error::kCocoaErrorDomain, 101,
                               {{QStringLiteral("errorname"), QStringLiteral("noerror")}});
        }
        // This also runs for a request that succeeded and still left an error, which is why the
        // event carries succ.
        if (installErr) {
            const QString installErrorDescription = installErr->description();
            reportErrorEvent(12, _makeDictionaryOfVariables("caskNameOrDownloadURL, bundleIdentifier, downloadURL, installError.description, @(succ)",
                                                            caskNameOrDownloadURL, bundleIdentifier, downloadURL, installErrorDescription, succ));
        }
        PrivilegedRoutes::reportStep(a.progress, UpdateStep::Finished);
        AppUpdateHelper::setIsCurrentlyInstalling(false);
        // The return value outranks the error object: after a success the error has been reported
        // and is dropped.
        if (succ) installErr.reset();
        // What the helper places for no user (a bundle inside another one, in the
        // place of one of another's that carries no signer, ...) is the
        // administrator's to allow, as for an update the helper may not swap.
        const QString installerOutput = installErr ? installErr->userInfo().value(QStringLiteral("pkgInstallerOutput")).toString() : QString();
        // Both signs are needed: code 12 and the helper's refusal phrase in the installer's
        // output. Another failure with code 12 stays a failure and asks nobody.
        if (installErr && installErr->code() == 12 && installerOutput.contains(HelperNames::packagePlacementRefused())) {
            xq_log_level(3, "Info: the privileged helper tool places this package for no user; the administrator is asked %@ %@",
                         bundleIdentifier, caskNameOrDownloadURL);
            // The result of this second attempt replaces the refusal, so a success here goes on to
            // the path checks like any other.
            installErr = PrivilegedRoutes::installPKGViaApplesInstaller(recordPath, expectedPath, a.progress, unquarantine,
                                                                       bundleIdentifier, caskNameOrDownloadURL, downloadURL,
                                                                       downloadedFilePath, progressBlock, extractedAppPKG);
        }
    } else {
        installErr = PrivilegedRoutes::installPKGViaApplesInstaller(recordPath, expectedPath, a.progress, unquarantine,
                                                                   bundleIdentifier, caskNameOrDownloadURL, downloadURL,
                                                                   downloadedFilePath, progressBlock, extractedAppPKG);
    }
    if (installErr) {
        outcome.error = installErr;
        return outcome;
    }

    // Where the package put the application.
    if (pathStanza.isEmpty()) {
        // Without a path from the cask there is nothing to compare, so the installer's success
        // alone counts.
        outcome.didInstallPKG = true;
        return outcome;
    }
    // A plain text comparison: two spellings of the same place, such as one with a slash at the
    // end, count as different paths.
    const bool userHasInstalledAppAtCorrectCurrentPath = pathStanza == recordPath;
    const bool targetPathLocationOccupiedAfterInstall = existsAt(pathStanza);
    const bool oldPathLocationOccupiedAfterInstall = existsAt(recordPath);
    const QString report = makeString(
        "pkginstall %@ %@ %@ targetPathLocationOccupiedBeforeInstall %i targetPathLocationOccupiedAfterInstall %i oldPathLocationOccupiedAfterInstall %i",
        bundleIdentifier, pathStanza, recordPath, targetPathLocationOccupiedBeforeInstall,
        targetPathLocationOccupiedAfterInstall, oldPathLocationOccupiedAfterInstall);
    // Used when nothing stands at the cask's path after an installation that reported success. It
    // sends an event and leaves outcome.error empty.
    auto queueMissingEvent = [&] {
        const QString appInfoPath = recordPath;
        reportErrorEvent(kErrorInstallPKGKeptOldCopy, _makeDictionaryOfVariables(
                                 "caskNameOrDownloadURL, bundleIdentifier, appInfo.path, pathStanza, @(targetPathLocationOccupiedAfterInstall), @(oldPathLocationOccupiedAfterInstall)",
                                 caskNameOrDownloadURL, bundleIdentifier, appInfoPath, pathStanza,
                                 targetPathLocationOccupiedAfterInstall, oldPathLocationOccupiedAfterInstall));
    };
    // Offers an old copy that outlived the package to addApps, so that it gets a record of its
    // own. The inner closure takes its values by copy because it runs two seconds later, when this
    // method has returned.
    auto leftBehindCheck = [&] {
        if (!existsAt(recordPath)) return;
        xq_log_level(5, "Info: we've installed a package but it didn't delete the old copy, trying to add it newcopy %@ oldcopy %@",
                     pathStanza, recordPath);
        dispatch_after_main(
            [appInfo, recordPath] {
                const EngineHooks hooks = engineHooks().get();
                // A scan or update in progress drops the offer for good; there is no second try.
                if (hooks.isScanningOrUpdating && hooks.isScanningOrUpdating()) return;
                // Checked again because the old copy may have been deleted during the delay.
                if (appInfo->softwareType() != 1 || !existsAt(recordPath)) return;
                // A folder without a readable, non-empty Info.plist is not offered, which leaves
                // out the remains of a half-deleted application.
                const QVariant info = Platform::plistFromFile(recordPath + QStringLiteral("/Contents/Info.plist"));
                if (info.typeId() != QMetaType::QVariantMap || info.toMap().isEmpty()) return;
                if (hooks.addApps) hooks.addApps({recordPath});
            },
            2.0f);
    };

    if (userHasInstalledAppAtCorrectCurrentPath) {
        // The package reported success but the application is not there, so didInstallPKG stays
        // false.
        if (!targetPathLocationOccupiedAfterInstall) {
            queueMissingEvent();
            return outcome;
        }
        outcome.didInstallPKG = true;
        // Nothing stood at the record's path before, so the package created the application anew;
        // the path is handed back as new although its text is the same.
        if (!targetPathLocationOccupiedBeforeInstall) {
            outcome.newPath = pathStanza;
            outcome.didChangePath = true;
            XQ_CHECK_FAILED(QStringLiteral("!userHasInstalledAppAtCorrectCurrentPath"), report);
            leftBehindCheck();
        }
        return outcome;
    }

    // From here on the cask's path differs from the record's, and didInstallPKG stays false. This
    // sentence opens the messages below, except the one about an overwritten second installation.
    const QString lead = appInfo->softwareType() == 1
                             ? localized(QStringLiteral("Unfortunately the vendor is delivering this update as a package (.pkg)."))
                             : localized(QStringLiteral("This update is only available as a package (.pkg)."));
    // The cask's list is separated by "|" and may use "~", which is expanded to match the record's
    // absolute path. For example, "~/Applications/A.app||/Applications/B.app" gives two paths, as
    // the empty part is dropped.
    QStringList removedPaths;
    for (const QString &p : split(willRemoveSome, QStringLiteral("|")))
        if (!p.isEmpty()) removedPaths << Platform::expandTilde(p);
    QString title;
    QString text;
    // The message depends first on whether the package declares that it removes the old copy, then
    // on whether its target was already occupied. Otherwise the user now has an additional copy.
    if (willRemovePrevious || removedPaths.contains(recordPath)) {
        title = QStringLiteral("Package Installation Info");
        if (!oldPathLocationOccupiedAfterInstall) {
            text = makeLocalizedString("%@ You do not have the app stored in the default install location. The package did install to a different location and did delete your old app version.\n\nDeleted old path: %@\nNew path: %@",
                                       lead, recordPath, pathStanza);
        } else {
            text = makeLocalizedString("%@ You do not have the app stored in the default install location. The package did install to a different location but failed to delete your old version.\n\nDuplicate old path: %@\nNew path: %@",
                                       lead, recordPath, pathStanza);
            // The package declared the removal, yet the old copy is still there.
            XQ_CHECK_FAILED(QStringLiteral("!packageShouldHaveRemovedPreviousInstallationButDidNot"), report);
        }
    } else if (targetPathLocationOccupiedBeforeInstall) {
        // The application existed twice: the package replaced the other copy, and the one the user
        // chose to update stays outdated.
        title = QStringLiteral("Package Installation Error");
        text = makeLocalizedString("You are about to update an app that you have installed more than once and which comes with a package (.pkg). The package will most likely overwrite your other installation while the installation you intended to update will remain outdated. If you want to keep the old copy around, you will need to select 'Ignore this App' in Velkora. If you do not want to keep the old copy around, you'll need to uninstall it instead of clicking 'Update App' again.\n Old installation that will not be updated:\n%@\nOther installation that will be overwritten:\n%@",
                                   recordPath, pathStanza);
    } else {
        title = QStringLiteral("Package Installation Warning");
        text = makeLocalizedString("%@ Since you do not have the app stored in the default install location, the package will not update your existing copy, but install an additional copy. If you want to keep the old copy around, you will need to select 'Ignore this App' in Velkora. If you do not want to keep the old copy around, you'll need to uninstall it.\n\nCurrent path: %@\nNew path: %@",
                                   lead, recordPath, pathStanza);
        // No removal was declared, so an old copy that has vanished contradicts the message just
        // built.
        if (!oldPathLocationOccupiedAfterInstall) XQ_CHECK_FAILED(QStringLiteral("oldPathLocationOccupiedAfterInstall"), report);
    }
    // Shown from the main thread a second later; the method returns without waiting for the user.
    dispatch_after_main([title, text] { showUserMessage(QStringLiteral("PackageInstallation"), localized(title), text); }, 1.0f);
    // Only a target that was free before and is occupied now yields a new path. If it was occupied
    // both times, the outcome stays empty, because another installation was overwritten and the
    // record still points to its old copy.
    if (!targetPathLocationOccupiedBeforeInstall && targetPathLocationOccupiedAfterInstall) {
        outcome.newPath = pathStanza;
        outcome.didChangePath = true;
        leftBehindCheck();
    } else if (!targetPathLocationOccupiedAfterInstall) {
        queueMissingEvent();
    }
    return outcome;
}

} // namespace InstallerRoad
