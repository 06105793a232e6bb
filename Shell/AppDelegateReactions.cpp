// The delegate's reactions to the engine's scans and updates: notifications,
// failure alerts, the badges and the status menu, the activities that keep the
// computer awake, the usage counts and the status broadcasts to other programs
// (EngineEventRules says what each of them tells). Main thread.
#include "Shell/AppDelegate.h"

#include "Engine/Velkora.h"
#include "Installation/BackupHelper.h"
#include "Installation/InstallErrorCodes.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Notifications/UpdateFoundNotification.h"
#include "Platform/DistributedNotificationCenter.h"
#include "Platform/Error.h"
#include "Platform/OpenPanel.h"
#include "Platform/Workspace.h"
#include "Shell/EngineEventRules.h"
#include "Shell/StatusMenuRules.h"
#include "Sources/CGIInfoHelper.h"

#include <QFile>
#include <QFileInfo>

using namespace marlo;
using EngineEventRules::FailureReport;

namespace {

const QString kInstalledAppLocationOnDiskChangedKey = QStringLiteral("InstalledAppLocationOnDiskChanged");
// The setting that remembers the checkbox. The question's identifier is spelled the same but
// written out separately, so changing one leaves the other as it was.
const QString kSaveDownloadedFileKey = QStringLiteral("SaveDownloadedFile");

// Reads one record from the notification's user info. A missing key or a value of another type
// gives a null pointer, so callers test the result before using it.
Velkora::AppInfoPtr recordOf(const Platform::Notification &notification, const char *key)
{
    return notification.userInfo.value(QString::fromLatin1(key)).value<Velkora::AppInfoPtr>();
}

// Shows the notice; its setting's value is its display mode.
void notify(const QString &identifier, const EngineEventRules::Notice &notice)
{
    UserNotice userNotice;
    userNotice.identifier = identifier;
    userNotice.title = notice.title;
    userNotice.body = notice.body;
    userNotice.subtitle = notice.subtitle;
    if (!notice.iconName.isEmpty()) userNotice.icon = imageNamed(notice.iconName);
    // The setting is narrowed to eight bits. A notice without a setting key gets mode 0.
    userNotice.mode = notice.settingKey.isEmpty() ? 0 : quint8(defaultInt(notice.settingKey));
    userInteraction()->notify(userNotice);
}

// A status broadcast for the user's other programs (the distributed
// notification centre of the session), named as its own object.
void broadcast(const QString &name, const QVariantMap &userInfo)
{
    Platform::DistributedNotificationCenter::defaultCenter()->post(name, name, userInfo, false);
}

// Brings the installer to the front when exactly one copy of it runs.
void activateInstaller(const QString &bundleIdentifier)
{
    QList<Platform::Workspace::RunningApplication> running;
    for (const auto &application : Platform::Workspace::sharedWorkspace()->runningApplications())
        if (application.bundleIdentifier == bundleIdentifier) running << application;
    if (running.size() == 1) Platform::Workspace::sharedWorkspace()->activate(running.first(), true);
}

// An error without a "downloadedFilePath" entry arrives here as empty text and is skipped. The
// result of the removal is not looked at, so a file that is already gone does no harm.
void deleteDownload(const QString &path)
{
    if (!path.isEmpty()) QFile::remove(path);
}

// The save panel for a kept download after the save-download alert.
void offerToSaveDownload(const QString &download)
{
    Platform::SavePanelRequest request;
    request.fileName = QFileInfo(download).fileName();
    // A path that ends in a slash has no file name, and the panel still needs one to propose.
    if (request.fileName.isEmpty()) request.fileName = QStringLiteral("update.zip");
    request.extensionHidden = false;
    xq_log_level(3, "SaveDownloadedFile: modal started");
    const QString target = Platform::SavePanel::runModal(request);
    xq_log_level(3, "SaveDownloadedFile: modal ended");
    // Empty means that no place was chosen. The download goes here because handleFailedUpdate
    // leaves this form's file to the answer and will not delete it.
    if (target.isEmpty()) {
        deleteDownload(download);
        return;
    }
    // The user confirmed replacing a file of that name in the panel.
    if (QFileInfo::exists(target) && QFileInfo(target) != QFileInfo(download)) QFile::remove(target);
    // Neither Qt call overwrites an existing file, hence the removal above. Where renaming fails,
    // copying and then deleting the source does the move, which counts as done only when both
    // succeed. A failure is reported and logged, and the download is not deleted.
    const bool moveSucc = QFile::rename(download, target) || (QFile::copy(download, target) && QFile::remove(download));
    if (!moveSucc) {
        XQ_CHECK_FAILED("moveSucc", target);
        xq_log_level(3, "Failed to move downloaded file: %@", download);
    }
}

} // namespace

// ---- Scans

void AppDelegate::scanDidBegin(const Platform::Notification &notification)
{
    // The count belongs to one scan: scanDidStopScanningApp raises it and scanDidFinish reads it.
    // Without the reset, the finds of the last scan would be reported again.
    newUpdates = 0;
    updateStatusMenu();
    updateAppIconBadging();
    if (notification.userInfo.value(QStringLiteral("fullScan")).toBool())
        notify(QStringLiteral("ScanStarted"),
               EngineEventRules::scanStartedNotice(notification.userInfo.value(QStringLiteral("scheduledScan")).toBool()));
    // Kept in a member so that it outlasts this call; scanDidFinish releases it.
    m_scanActivity = Platform::ProcessActivity::begin(QStringLiteral("Velkora Scan"));
    // A second begin without a finish in between is reported but not refused: the new activity has
    // already replaced the old one, and the scan goes on.
    if (scanRunning) XQ_CHECK_FAILED("!self.scanRunning", QString());
    scanRunning = true;
}

// Lets EngineEventRules::scanResult decide what one scanned application leads to: a notification
// and a higher count, fresh badges only, or nothing. Either record may be missing, which is why
// both are passed as plain pointers.
void AppDelegate::scanDidStopScanningApp(const Platform::Notification &notification)
{
    XQ_ASSERT_MAIN_THREAD();
    const Velkora::AppInfoPtr oldRecord = recordOf(notification, "oldAppInfo");
    const Velkora::AppInfoPtr newRecord = recordOf(notification, "newAppInfo");
    // Whether the list shows the record, and the setting for records it hides,
    // are asked only when they matter.
    const bool newOrNewer = newRecord && newRecord->hasUpdate() != 0 && oldRecord;
    // Without an old record, a pending update or an engine the list is not searched and the answer
    // is false. Shared pointers compare by address, so the list must hold this very record, not an
    // equal one.
    const bool visible = newOrNewer && m_vk && m_vk->filteredAppInfos().contains(newRecord);
    const bool showHidden = newOrNewer && !visible && defaultInt(QStringLiteral("NotificationSettingShowForHiddenApps")) != 0;
    switch (EngineEventRules::scanResult(oldRecord.get(), newRecord.get(), visible, showHidden)) {
    case EngineEventRules::ScanResult::NewAppUpdate:
    case EngineEventRules::ScanResult::UpdateFound:
        // Both outcomes must come with a new record, since it is dereferenced here; the last
        // argument is true when there was no old one. Only these cases raise newUpdates: two finds
        // and three BadgesOnly results make 2.
        displayUpdateFoundNotification(*userInteraction(), *newRecord, !oldRecord);
        updateAppIconBadging();
        ++newUpdates;
        break;
    case EngineEventRules::ScanResult::BadgesOnly:
        updateAppIconBadging();
        break;
    case EngineEventRules::ScanResult::Nothing:
        break;
    }
}

// Closes what scanDidBegin opened. The notice and the broadcast are for full scans that succeeded,
// while badges, menu, activity and flag are settled after every scan, so that a failed or partial
// one leaves neither the activity nor the flag behind.
void AppDelegate::scanDidFinish(const Platform::Notification &notification)
{
    XQ_ASSERT_MAIN_THREAD();
    const bool fullScan = notification.userInfo.value(QStringLiteral("fullScan")).toBool();
    const bool failedScan = notification.userInfo.value(QStringLiteral("failedScan")).toBool();
    if (fullScan && !failedScan) {
        if (const auto notice = EngineEventRules::scanFinishedNotice(
                newUpdates, defaultInt(QStringLiteral("NotificationSettingShowForScanWithoutUpdates"))))
            notify(QStringLiteral("ScanFinished"), *notice);
        // Counted over the whole filtered list, not just this scan's finds; without an engine the
        // list is empty.
        const qsizetype total = StatusMenuRules::pendingUpdateCount(m_vk ? m_vk->filteredAppInfos() : Velkora::AppInfoList());
        broadcast(EngineEventRules::kScanFinishedBroadcast,
                  {{QStringLiteral("newUpdates"), qint32(newUpdates)}, {QStringLiteral("totalUpdates"), qint64(total)}});
    }
    updateAppIconBadging();
    updateStatusMenu();
    m_scanActivity.reset();
    scanRunning = false;
    // Asks only for a full scan, so a failed one gets here too. It passes all records, including
    // those that the filtered list above leaves out.
    if (fullScan && m_vk) CGIInfoHelper::sendIconReport(m_vk->allAppInfos(), false);
    if (defaultInt(QStringLiteral("OpenWindowAfterScanEnabled")) == 1) {
        // Type 0 opens the window only after finds, type 1 regardless, and other values not at
        // all. With newUpdates at 0, type 0 does nothing and type 1 still opens it. Partial and
        // failed scans reach this as well.
        const qint64 type = defaultInt(QStringLiteral("OpenWindowAfterScanType"));
        if ((type == 0 && newUpdates > 0) || type == 1) openMainWindow();
    }
}

// ---- Updates

void AppDelegate::updateDidBegin()
{
    // The flag first, so that the header says that updates run.
    updateRunning = true;
    updateStatusMenu();
    // Covers the whole batch, not a single application; updateDidFinish releases it.
    m_updateActivity = Platform::ProcessActivity::begin(QStringLiteral("Velkora Update"));
}

// Handles the end of one update within a batch. A valid "error" entry selects the failure path,
// which needs only the old record; success needs both. When a needed record is missing, that is
// reported and the update is neither counted nor announced.
void AppDelegate::updateDidStopUpdatingApp(const Platform::Notification &notification)
{
    const Velkora::AppInfoPtr oldRecord = recordOf(notification, "oldAppInfo");
    const Velkora::AppInfoPtr newRecord = recordOf(notification, "newAppInfo");
    const QVariant errorValue = notification.userInfo.value(QStringLiteral("error"));
    if (errorValue.isValid()) {
        const Platform::Error error = errorValue.value<Platform::Error>();
        // A new record beside an error is expected with this one code only. Other combinations are
        // reported, yet the failure is still handled.
        if (error.code() != kErrorInstallPKGDidNotRemoveUpdate && newRecord)
            XQ_CHECK_FAILED("err.code == kErrorInstallPKGDidNotRemoveUpdate || !newAppInfo", error.description());
        if (!oldRecord) {
            XQ_CHECK_FAILED("oldAppInfo", error.description());
            return;
        }
        // The report waits 0.1 s, so this handler returns before an alert appears. Error and
        // record are captured by value to last until then. The delegate is only watched, and the
        // report lapses if it has been destroyed meanwhile.
        QPointer<AppDelegate> self(this);
        dispatch_after_main([self, error, oldRecord] {
            if (self) self->handleFailedUpdate(error, oldRecord);
        }, 0.1f);
        return;
    }
    if (!newRecord || !oldRecord) {
        XQ_CHECK_FAILED("newAppInfo", QString());
        return;
    }

    const QString oldPath = oldRecord->path();
    const QString newPath = newRecord->path();
    // An update can leave the application under another path. The user is told 3 s later,
    // observers inside the program at once. The delayed call captures just the text, so it needs
    // no check that the delegate still exists.
    if (oldPath != newPath) {
        const QString text = EngineEventRules::renamedText(oldPath, newPath);
        dispatch_after_main([text] { notify(QStringLiteral("AppRenamed"), {localized(QStringLiteral("App Renamed")), text, {}, {}, {}}); },
                            3.0f);
        Platform::NotificationCenter::defaultCenter()->post(
            kInstalledAppLocationOnDiskChangedKey, nullptr,
            {{QStringLiteral("oldPath"), oldPath}, {QStringLiteral("newPath"), newPath},
             {QStringLiteral("newAppInfo"), QVariant::fromValue(newRecord)}});
    }
    updateAppIconBadging();
    // Goes up by one for each success; updateDidFinish quotes this running total in its message.
    setDefaultInt(QStringLiteral("Usages3"), defaultInt(QStringLiteral("Usages3")) + 1);
    updateUsageStats();
    broadcast(EngineEventRules::kUpdateSucceededBroadcast, {{QStringLiteral("path"), newPath}});
    notify(QStringLiteral("UpdateSucceeded"), EngineEventRules::updateSuccessNotice(*oldRecord, *newRecord));
}

// Carries out what EngineEventRules::failureReport works out from the error and the record: the
// broadcast, a failed check if there is one, then one of three forms. The downloaded file is
// disposed of in one place per form: by the answer to the save-download question, or else by the
// last line here.
void AppDelegate::handleFailedUpdate(const Platform::Error &error, const std::shared_ptr<AppInfo> &oldRecord)
{
    const QVariantMap &info = error.userInfo();
    const FailureReport report = EngineEventRules::failureReport(error.code(), info, error.description(), *oldRecord,
                                                                 m_readableInstallErrorMessageDictionary,
                                                                 m_readableScanErrorMessageDictionary);
    broadcast(report.broadcast, {{QStringLiteral("path"), oldRecord->path()}});
    if (!report.failedCheck.isEmpty()) XQ_CHECK_FAILED(report.failedCheck, report.failedCheckDetails);
    const QString download = info.value(QStringLiteral("downloadedFilePath")).toString();
    const QString installer = report.installerBundleID;

    switch (report.form) {
    case FailureReport::Form::Notification: {
        notify(QStringLiteral("UpdateFailed"), report.notice);
        // A notification has no answer to wait for, so the installer comes forward at once, unlike
        // in the alert form below.
        if (!installer.isEmpty()) activateInstaller(installer);
        break;
    }
    case FailureReport::Form::Alert: {
        // With no installer to bring forward, nothing depends on the answer and a plain message is
        // enough.
        if (installer.isEmpty()) {
            UserMessage message;
            message.identifier = QStringLiteral("UpdateFailed");
            message.title = report.title;
            message.text = report.message;
            if (!report.iconName.isEmpty()) message.icon = imageNamed(report.iconName);
            message.details = {{QStringLiteral("errorCode"), error.code()}};
            userInteraction()->showMessage(message);
            break;
        }
        // The installer comes to the front once the user has read why.
        UserQuestion question;
        question.identifier = QStringLiteral("UpdateHandedToInstaller");
        question.nonModal = true;
        question.title = report.title;
        question.text = report.message;
        question.buttons = {localized(QStringLiteral("OK"))};
        question.icon = imageNamed(report.iconName);
        question.details = {{QStringLiteral("errorCode"), error.code()}};
        // Whatever the answer is, the installer is activated. Its identifier is captured by value
        // because a non-modal question can be answered after this method has returned.
        userInteraction()->ask(question, [installer](const UserAnswer &) { activateInstaller(installer); });
        break;
    }
    case FailureReport::Form::SaveDownloadAlert: {
        UserQuestion question;
        question.identifier = QStringLiteral("SaveDownloadedFile");
        question.nonModal = true;
        question.title = report.title;
        question.text = report.message;
        question.buttons = {localized(QStringLiteral("OK"))};
        question.checkboxTitle = report.checkboxTitle;
        // The box starts as the user left it the last time, from the setting that the reply below
        // writes.
        question.checkboxInitiallyChecked = defaultInt(kSaveDownloadedFileKey) != 0;
        question.subject = QVariant::fromValue(oldRecord);
        question.details = {{QStringLiteral("errorCode"), error.code()}, {QStringLiteral("downloadedFilePath"), download}};
        userInteraction()->ask(question, [download](const UserAnswer &answer) {
            // The choice is stored before the file is dealt with, even when the question was
            // withdrawn. A ticked box on a withdrawn question, for example, leaves the setting at
            // 1 but deletes the file without showing the save panel.
            setDefaultInt(kSaveDownloadedFileKey, answer.checkboxChecked ? 1 : 0);
            if (answer.checkboxChecked && answer.button != UserAnswer::kWithdrawn) offerToSaveDownload(download);
            else deleteDownload(download);
        });
        break;
    }
    }
    if (report.refreshBadges) updateAppIconBadging();
    // The save-download question may still be open at this point and needs the file, so only its
    // reply may move or delete it.
    if (report.form != FailureReport::Form::SaveDownloadAlert) deleteDownload(download);
}

void AppDelegate::updateDidFinish(const Platform::Notification &notification)
{
    // Cleared before the menu is rebuilt, as the counterpart of updateDidBegin; the other way
    // round the menu would be built while updates still count as running.
    updateRunning = false;
    updateStatusMenu();
    // After every batch of updates, the backups beyond their counts go.
    BackupHelper::eraseOldBackups();
    // A missing value reads as 0, the same as a batch without a success.
    const qint64 successful = notification.userInfo.value(QStringLiteral("successfulUpdates")).toLongLong();
    // The message names the running total, not the size of this batch: with "Usages3" at 40 before
    // and three successes counted since, it says 43.
    if (successful != 0)
        increaseUsagesBy(successful, 10, 20,
                         makeLocalizedString("You have now used Velkora more than 20 times, successfully updating %li apps.",
                                             long(defaultInt(QStringLiteral("Usages3")))),
                         true, false);
    // Released last, so that the steps above still run under the activity.
    m_updateActivity.reset();
}
