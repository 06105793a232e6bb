/*
 * Turns the outcomes of scans and updates into plain values: notices, a ScanResult or a
 * FailureReport, which the caller then shows. The functions keep no state between calls, but
 * failureReport() also reads user settings, so the same error can yield a notification or an
 * alert. It first deals with a launched installer and a cancelled update, which return early with
 * their own broadcasts. The rest counts as a failure and goes through one chain of conditions in
 * which the first match decides, so the order of the branches is part of the behaviour.
 */
#include "Shell/EngineEventRules.h"

#include "DataModel/VersionNumber.h"
#include "Installation/InstallErrorCodes.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Error.h"

#include <QFileInfo>

using namespace marlo;

namespace EngineEventRules {

namespace {

// A missing version becomes an empty string, so the texts show '' in its place.
QString shownVersion(const std::shared_ptr<VersionNumber> &version)
{
    return version ? version->distinguishableVersion() : QString();
}

// With one version missing the pointers are compared: both null means no difference, exactly one
// null means a difference. compareToVersion() is reached only when both exist.
bool newestVersionsDiffer(const AppInfo &oldRecord, const AppInfo &newRecord)
{
    const auto before = oldRecord.newestVersion();
    const auto now = newRecord.newestVersion();
    if (!before || !now) return before != now;
    return before->compareToVersion(now.get()) != 0;
}

// The folder a bundle lies in, and its name without the extension.
QString parentFolder(const QString &path) { return QFileInfo(path).absolutePath(); }
// Only the last extension is dropped: "/Applications/Foo 2.1.app" gives "Foo 2.1".
QString baseName(const QString &path) { return QFileInfo(path).completeBaseName(); }

// Limits for the installer output quoted in an alert, which could otherwise grow too tall to read.
constexpr qsizetype kInstallerOutputLines = 29;
constexpr qsizetype kInstallerOutputCharacters = 2000;

} // namespace

// ---- Scans

Notice scanStartedNotice(bool scheduledScan)
{
    // The two kinds of scan carry different setting keys, so the user can choose a display mode
    // for each.
    if (scheduledScan)
        return {localized(QStringLiteral("Scan Started")),
                localized(QStringLiteral("Velkora has launched its scheduled scan and is searching for updates")), QString(),
                QString(), QStringLiteral("NotificationSettingScheduledScanStarted")};
    return {localized(QStringLiteral("Manual Scan Started")), localized(QStringLiteral("A manual scan of your apps has been started")),
            QString(), QString(), QStringLiteral("NotificationSettingManualScanStarted")};
}

std::optional<Notice> scanFinishedNotice(int newUpdates, qint64 showForScanWithoutUpdates)
{
    // With 0 updates and a setting of 0 there is no notice; with 0 updates and a setting of 1 the
    // notice reports 0 new updates. Found updates are reported whatever the setting says.
    if (newUpdates <= 0 && showForScanWithoutUpdates < 1) return std::nullopt;
    const QString body = newUpdates == 1
                             ? localized(QStringLiteral("Velkora has finished its scan and has found 1 new update."))
                             : makeLocalizedString("Velkora has finished its scan and has found %li new updates.", long(newUpdates));
    return Notice{localized(QStringLiteral("Scan Finished")), body, QString(), QStringLiteral("finished"),
                  QStringLiteral("NotificationSettingScanFinished")};
}

// Either record may be null: no old record means the application was not listed before, no new
// record counts as having no update. The hidden state matters only for listed applications; a new
// one with an update is NewAppUpdate even when it is not visible.
ScanResult scanResult(const AppInfo *oldRecord, const AppInfo *newRecord, bool visible, bool showForHiddenApps)
{
    const bool newHasUpdate = newRecord && newRecord->hasUpdate() != 0;
    if (!oldRecord) return newHasUpdate ? ScanResult::NewAppUpdate : ScanResult::Nothing;
    const bool oldHasUpdate = oldRecord->hasUpdate() != 0;
    if (!newHasUpdate) return oldHasUpdate ? ScanResult::BadgesOnly : ScanResult::Nothing;
    // An update already known is not told again: if the newest version was 2.0 and still is, the
    // result is Nothing, while a step from 2.0 to 2.1 is UpdateFound.
    const bool newOrNewer = !oldHasUpdate || newestVersionsDiffer(*oldRecord, *newRecord);
    if (newOrNewer && (visible || showForHiddenApps)) return ScanResult::UpdateFound;
    return ScanResult::Nothing;
}

// ---- Successful updates

QString renamedText(const QString &oldPath, const QString &newPath)
{
    if (oldPath == newPath) return QString();
    // The same file name in another folder is a move and shows the folders: '/Applications' =>
    // '/Applications/Utilities'. When the name changed, the text shows only the names, even if the
    // folder changed too.
    if (QFileInfo(oldPath).fileName() == QFileInfo(newPath).fileName())
        return makeLocalizedString("Info: the path of the app changed during its update.\n'%@' => '%@'", parentFolder(oldPath),
                                   parentFolder(newPath));
    return makeLocalizedString("Info: the app was renamed during its update.\n'%@' => '%@'", baseName(oldPath), baseName(newPath));
}

Notice updateSuccessNotice(const AppInfo &oldRecord, const AppInfo &newRecord)
{
    const auto before = oldRecord.installedVersion();
    const auto now = newRecord.installedVersion();
    // The new version's text is made with the old one at hand, so that the two can be told apart
    // in the message. The old version may be null here.
    const QString newText = now ? now->versionStringDistinguishableFrom(before.get()) : QString();
    return {localized(QStringLiteral("App Update Success")),
            makeLocalizedString("Updated from '%@' to '%@'", shownVersion(before), newText),
            makeLocalizedString("Application: %@", oldRecord.displayName()), QStringLiteral("success"),
            QStringLiteral("NotificationSettingUpdateSuccess")};
}

// ---- Failed updates

FailureReport failureReport(qint64 code, const QVariantMap &errorInfo, const QString &errorDescription,
                            const AppInfo &oldRecord, const QMap<int, QString> &installErrorTexts,
                            const QMap<int, QString> &scanErrorTexts)
{
    const QString name = oldRecord.displayName();
    // A code without an entry gives an empty text, which the last branch replaces with the error's
    // description.
    const QString message = installErrorTexts.value(int(code));
    const QString title = makeLocalizedString("'%@' Update Failed", name);
    FailureReport report;
    // The default title; the save-download branch relies on it, while alert() sets its own.
    report.title = title;
    // The two helpers set the form together with the fields that belong to it. An empty settingKey
    // means that no setting governs the notice.
    auto notification = [&](const QString &noticeTitle, const QString &body, const QString &settingKey) {
        report.form = FailureReport::Form::Notification;
        report.notice = Notice{noticeTitle, body, QString(), QString(), settingKey};
    };
    auto alert = [&](const QString &alertTitle, const QString &text) {
        report.form = FailureReport::Form::Alert;
        report.title = alertTitle;
        report.message = text;
    };

    if (code == kErrorInstallWaitingForInstaller) {
        report.broadcast = kUpdateInstallerBroadcast;
        const QList<std::shared_ptr<AppInfo>> copies = oldRecord.duplicateInstallations();
        QString text = makeLocalizedString("The update for the app %@ could not be completed automatically because it contains an installer. The installer has been launched for you.", name);
        // With two or more copies the installer may update a different one than the user expects,
        // so the text lists each path with its version.
        if (copies.size() >= 2) {
            QStringList lines;
            for (const auto &copy : copies)
                lines << makeString("%@ (Version: '%@')", copy->path(), shownVersion(copy->installedVersion()));
            text = makeLocalizedString("The update for the app %@ could not be completed automatically because it contains an installer. The installer has been launched for you.\n\nPLEASE NOTE: that you have multiple copies of this app installed and the Installer will surely only update one of these copies. If you are unsure why the app remains listed as 'Outdated' in Velkora even after running the installer, this is most likely caused by the second installed copy. Switch Velkora to view 'All Apps' instead of 'Outdated Apps' to be able to easily spot apps that are installed multiple times.\nInstalled Versions: %@",
                                       name, lines.join(QLatin1Char('\n')));
        }
        const QString installer = errorInfo.value(QStringLiteral("installerBundleID")).toString();
        // The identifier can also arrive as the literal text "(null)"; like an empty one it falls
        // back to the system's Installer.
        report.installerBundleID =
            installer.isEmpty() || installer == QLatin1String("(null)") ? QStringLiteral("com.apple.installer") : installer;
        // The setting allows the short notification only for a single copy. With two copies the
        // alert appears regardless, since only it carries the list of paths.
        if (defaultInt(QStringLiteral("AlertSettingInstaller")) != 0 && copies.size() < 2) {
            notification(localized(QStringLiteral("Update Result")),
                         makeLocalizedString("The installer for the update of '%@' has been launched", name), QString());
        } else {
            alert(localized(QStringLiteral("Update Result")), text);
            report.iconName = QStringLiteral("warning");
        }
        return report;
    }
    if (code == kErrorInstallAborted) {
        report.broadcast = kUpdateCancelledBroadcast;
        notification(localized(QStringLiteral("App Update Cancelled")), makeLocalizedString("Update of '%@' was canceled.", name),
                     QStringLiteral("NotificationSettingUpdateCancelled"));
        return report;
    }

    report.broadcast = kUpdateFailedBroadcast;
    // In these two cases the listed update is out of date itself, so the badges are refreshed
    // whichever form the report takes below.
    const bool outside = code == kErrorInstallUpdatedExternally || code == kErrorInstallUpdateNoLongerAvailable;
    report.refreshBadges = outside;
    // Tested before the codes: as soon as a downloaded file exists, the user is offered to keep
    // it, whatever the error was. The installer output is cut by lines first and by characters
    // second, because a few very long lines could pass the first limit.
    if (!errorInfo.value(QStringLiteral("downloadedFilePath")).toString().isEmpty()) {
        const QString output = errorInfo.value(QStringLiteral("pkgInstallerOutput")).toString();
        report.form = FailureReport::Form::SaveDownloadAlert;
        report.message =
            output.isEmpty()
                ? message + localized(QStringLiteral("\n\nYou have the option to save the already-downloaded update file so you can try to update the app yourself."))
                : makeLocalizedString("%@\n\nAdditional Info:\n%@", message,
                                      shortened(shortenedLinewise(output, kInstallerOutputLines), kInstallerOutputCharacters));
        report.checkboxTitle = localized(QStringLiteral("Save the downloaded file after clicking OK"));
    } else if (code == kErrorInstallRenamedDestinationInUse) {
        alert(localized(QStringLiteral("Update Failed")),
              makeLocalizedString("%@\nCurrent app path: %@\nBlocked destination app path: %@", message, oldRecord.path(),
                                  errorInfo.value(QStringLiteral("installationPathWithRenaming")).toString()));
    } else if (code >= 8 && code <= 28) {
        // This range stands before the named codes below, so a constant with a value from 8 to 28
        // ends here and not in its own branch. The setting picks the hint: double-clicking is
        // suggested only when its value is 4.
        alert(title, defaultInt(QStringLiteral("DoubleClickAppAction")) == 4
                         ? makeLocalizedString("%@\nYou can double-click the app in the list to open its homepage to update manually.", message)
                         : makeLocalizedString("%@\nYou can open the homepage of the app with the app-menu to update manually.", message));
    } else if (code == kErrorInstallPostUpdateScanFailed || code == kErrorInstallPreUpdateScanFailed) {
        // A missing or foreign value gives a default-constructed error, and a scan code without a
        // text leaves the part after "Scan Error:" empty.
        const Platform::Error scanError = errorInfo.value(QStringLiteral("scanError")).value<Platform::Error>();
        const QString text = makeLocalizedString("%@\n\nScan Error: %@", message, scanErrorTexts.value(int(scanError.code())));
        // The joined text is searched, so a placeholder in either message is noticed. The failed
        // check is reported in addition to the alert, not instead of it.
        if (text.contains(QLatin1String("XXX"))) {
            report.failedCheck = QStringLiteral("![newMessage contains:@\"XXX\"]");
            report.failedCheckDetails = scanError.description();
        }
        alert(title, text);
    } else if (code == kErrorInstallUnexpectedCodeSignature || code == kErrorInstallInvalidCodeSignature ||
               code == kErrorInstallChecksumMismatch || code == kErrorInstallChangedCodeSignature) {
        alert(title, makeLocalizedString("%@\n\nAdditional Info:\n%@", message, errorInfo.value(QStringLiteral("additionalInfo")).toString()));
    } else if (outside && defaultInt(QStringLiteral("AlertSettingOutside")) != 0) {
        // With the setting at 0 this condition fails and the error reaches the last branch, which
        // shows an alert with the table's text. The newer-version case below works the same way.
        notification(localized(QStringLiteral("Update Failed")),
                     makeLocalizedString("'%@' has already been updated outside of Velkora", name), QString());
    } else if (code == kErrorInstallNewerVersionAvailable && defaultInt(QStringLiteral("AlertSettingNewer")) != 0) {
        notification(localized(QStringLiteral("Update Failed")),
                     makeLocalizedString("An even newer update for '%@' became available", name), QString());
    } else if (code == kErrorInstallAppIsBusy) {
        alert(title, makeLocalizedString("%@\n%@", message, errorInfo.value(QStringLiteral("resultString")).toString()));
    } else {
        // Takes the codes that matched nothing above; the description keeps an unknown code from
        // producing an empty alert.
        alert(title, message.isEmpty() ? makeLocalizedString("Unknown error %@", errorDescription) : message);
    }
    return report;
}

} // namespace EngineEventRules
