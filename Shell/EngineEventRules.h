// What the desktop program tells the user about the engine's scans and updates,
// worked out apart from showing it: the texts and settings of the user
// notifications, which scan results count as new updates, and how each failed
// update is reported (by alert or notification, with its status broadcast).
// The application delegate's observers (AppDelegateReactions.cpp) show what
// these answer.
#pragma once

#include "DataModel/AppInfo.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace EngineEventRules {

// A user notification: its texts, the image named as its icon (empty: none) and
// the setting whose value is its display mode (empty: always shown, mode 0).
struct Notice {
    QString title;
    QString body;
    QString subtitle;
    QString iconName;
    QString settingKey;
};

// ---- Scans

// The notification of a full scan that began.
Notice scanStartedNotice(bool scheduledScan);
// The notification of a full scan that ended without failing; nothing when no
// new update was found and "NotificationSettingShowForScanWithoutUpdates" (the
// value given) is below 1.
std::optional<Notice> scanFinishedNotice(int newUpdates, qint64 showForScanWithoutUpdates);

// What one scanned application means for the user.
enum class ScanResult {
    Nothing,          // no change worth telling
    BadgesOnly,       // an update went away: the badges follow
    NewAppUpdate,     // a newly found application with an update: notified as new, counted
    UpdateFound,      // a new or newer update of a listed application: notified, counted
};
// `visible`: the new record is itself in the engine's filtered list;
// `showForHiddenApps`: "NotificationSettingShowForHiddenApps" is not 0.
ScanResult scanResult(const AppInfo *oldRecord, const AppInfo *newRecord, bool visible, bool showForHiddenApps);

// ---- Successful updates

// The text of the notice that an update moved or renamed the application; empty
// when its path stayed.
QString renamedText(const QString &oldPath, const QString &newPath);
// The notification of a successful update.
Notice updateSuccessNotice(const AppInfo &oldRecord, const AppInfo &newRecord);

// ---- Failed updates

// How a failed update is reported. Every failure gets one status broadcast and
// exactly one alert or notification.
struct FailureReport {
    enum class Form {
        Notification,        // a user notification (notice)
        Alert,               // a non-modal alert with "OK"
        SaveDownloadAlert,   // a non-modal alert with the save-download checkbox
    };
    QString broadcast;            // the status broadcast's name
    Form form = Form::Alert;
    Notice notice;                // Form::Notification
    QString title;                // the alerts'
    QString message;
    QString iconName;             // the alert's image; empty: the program's icon
    QString checkboxTitle;        // Form::SaveDownloadAlert
    // An installer was handed to the user: its bundle identifier. It is brought
    // to the front when it is the only one running, after the notification or when
    // the alert closes.
    QString installerBundleID;
    bool refreshBadges = false;
    // A failed internal check to report: its condition (the details go with it).
    QString failedCheck;
    QString failedCheckDetails;
};

// The report of a failed update with the error's code and details ("error" of
// "VelkoraUpdateDidStopUpdatingApp") for the application's record before the
// update, with the install-error and scan-error texts by code and the settings.
FailureReport failureReport(qint64 code, const QVariantMap &errorInfo, const QString &errorDescription,
                            const AppInfo &oldRecord, const QMap<int, QString> &installErrorTexts,
                            const QMap<int, QString> &scanErrorTexts);

// The broadcasts of the program's state (distributed notifications).
inline const QString kScanFinishedBroadcast = QStringLiteral("VelkoraScanFinishedNotification");
inline const QString kUpdateSucceededBroadcast = QStringLiteral("VelkoraUpdateSucceededNotification");
inline const QString kUpdateFailedBroadcast = QStringLiteral("VelkoraUpdateFailedNotification");
inline const QString kUpdateCancelledBroadcast = QStringLiteral("VelkoraUpdateCancelledNotification");
inline const QString kUpdateInstallerBroadcast = QStringLiteral("VelkoraUpdateInstallerNotification");

} // namespace EngineEventRules
