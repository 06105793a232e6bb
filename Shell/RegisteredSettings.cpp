/*
 * Builds a map of fallback values and hands it to the settings store. Fixed entries stand beside
 * ones worked out from the App Store's preference file, the system font and another setting; the
 * tables of the folder listing and the ignore rules are merged over them last. Nothing is kept
 * between calls, so each call of defaults() works the computed values out afresh.
 */
#include "Shell/RegisteredSettings.h"

#include "Installation/InstallToolLimits.h"
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Mac/ValueTransformers.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Application.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"

using namespace marlo;

namespace RegisteredSettings {

// A file that yields no map ends in false: toMap() is then empty, the lookup gives an invalid
// variant, and its type matches none of the listed cases.
bool appStoreUpdatesAutomatically()
{
    const QVariant settings = Platform::plistFromFile(Platform::macPath(QStringLiteral("/Library/Preferences/com.apple.commerce.plist")));
    const QVariant autoUpdate = settings.toMap().value(QStringLiteral("AutoUpdate"));
    // The type is tested before the conversion because toBool() also accepts text: the string "NO"
    // would become true. Here text counts as off, while a LongLong 1 counts as on.
    switch (autoUpdate.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double: return autoUpdate.toBool();
    default: return false;
    }
}

QString systemFontName(bool semibold) { return Platform::Application::systemFontFamily(semibold); }

// Runs while defaults() builds the table, so it sees the store as it was before that table is
// registered. The result is a snapshot: a later change of the other setting leaves the registered
// value alone.
qint64 displayTrackingOptionsDefault() { return defaultInt(kDisplayNewestReleaseDateKey) != 0 ? 0 : 1; }

QVariantMap defaults()
{
    // Empty values still carry a type. The two CollectedStats entries need the dictionary, since
    // UsageStatistics reads them with defaultDict().
    const QVariantList empty;
    const QVariantMap emptyDictionary;
    // Whole numbers are wrapped in qint64 so that the variant holds a LongLong; a bare 2 would
    // make it an Int, which a check of typeId() tells apart.
    QVariantMap table{
        // Scan folders and kinds of software ("FoldersToScan", "ScannedSoftware"
        // come from the folder listing below).
        {kFoldersToScanBookmarksKey, emptyDictionary},
        // Ignore rules (the rest come from the ignore rules below).
        {kIgnoreDurationKey, qint64(2)},
        // Scanning and scheduling.
        {kScanSpeedThrottlingKey, qint64(1)},
        {kScanImmediatelyThresholdKey, qint64(7)},
        {kSkipScheduledScanKey, true},
        {kSkipScheduledScanWhenOnBatteryKey, false},
        {kLastFullScansKey, empty},
        {kAdvancedScanStartTimeKey, dateWithString(QStringLiteral("12:00"), QStringLiteral("HH:mm"))},
        {kAdvancedScanTimingDaysKey, qint64(0)},
        {kAdvancedScanTimingRetryKey, qint64(1)},
        {kAdvancedScanTimingRetryMaxRetriesKey, qint64(3)},
        {kAdvancedScanTimingCatchupKey, qint64(1)},
        {kAdvancedScanTimingCatchupMinimumGapKey, qint64(6)},
        {kHideMinorMASUpdatesKey, appStoreUpdatesAutomatically()},
        {kUnsupportedHandlingKey, qint64(0)},
        {kDisplayAppBadgesKey, true},
        {kBadgeDiscontinuedAppsKey, true},
        {kFilterPresetsKey, empty},
        // Updating and backups.
        {kRenameAppsKey, qint64(1)},
        {kRelaunchQuittedAppsAfterUpdateKey, true},
        {kPKGHandlingKey, qint64(0)},
        {kSecurityCheckSignatureTeamIDKey, qint64(1)},
        {kSecurityCheckSignatureValidityKindKey, qint64(1)},
        {kSecurityQuarantineAppsKey, qint64(0)},
        {kKeepOldBackupCountKey, qint64(5)},
        {kKeepNewBackupCountKey, qint64(5)},
        {kKeepOldBackupEntriesKey, empty},
        {kKeepNewBackupEntriesKey, empty},
        {kBackupOldLocationKey, QStringLiteral("~/Library/Application Support/Velkora/OldAppBackups/")},
        {kBackupNewLocationKey, QStringLiteral("~/Library/Application Support/Velkora/NewDownloadBackups/")},
        {kInstallerFoldersToClearKey, empty},
        // Limits of the downloads and the unpacking tools.
        {InstallToolLimits::kDownloadTimeLimitKey, qint64(InstallToolLimits::kDefaultDownloadTimeLimit)},
        {InstallToolLimits::kDownloadStallLimitKey, qint64(InstallToolLimits::kDefaultDownloadStallLimit)},
        {InstallToolLimits::kExtractionRatioLimitKey, qint64(InstallToolLimits::kDefaultExtractionRatioLimit)},
        {InstallToolLimits::kExtractionSizeFloorKey, InstallToolLimits::kDefaultExtractionSizeFloor},
        // Notifications, badges, appearance.
        {kNotificationSettingManualScanStartedKey, qint64(1)},
        {kNotificationSettingShowForHiddenAppsKey, true},
        {kNotificationSettingShowForScanWithoutUpdatesKey, true},
        {kBadgeMenuAndDockIconsKey, true},
        {kDockIconStyleKey, qint64(1)},
        {kAnimatedScanArrowKey, true},
        {kScanArrowSizeKey, qint64(1)},
        {kColumn1FontNameKey, systemFontName(true)},
        {kColumn2FontNameKey, systemFontName(false)},
        {kColumn3FontNameKey, systemFontName(false)},
        {kRedColorKey, KeyedColorUnarchiveFromData::archivedColor(0.75, 0.2, 0.1, 1.0)},
        {kGreenColorKey, KeyedColorUnarchiveFromData::archivedColor(0.0, 0.6, 0.3, 1.0)},
        {kGrayColorKey, KeyedColorUnarchiveFromData::archivedColor(0.6, 0.6, 0.6, 1.0)},
        {kOrangeColorKey, KeyedColorUnarchiveFromData::archivedColor(0.9, 0.7, 0.3, 1.0)},
        {kDisplayTrackingOptionsKey, displayTrackingOptionsDefault()},
        {kSavedTableSortingKeyKey, QStringLiteral("updateType")},
        {kSavedTableSortingAscendingKey, true},
        // Housekeeping.
        {kUpdatecheckMenuindexKey, qint64(2)},
        {kLaunchedVersionsKey, empty},
        {kErrorEventsKey, empty},
        {kAllowErrorreportsKey, true},
        {kCollectedStatsWeeksKey, emptyDictionary},
        {kCollectedStatsDaysKey, emptyDictionary},
    };
    // The folder listing and the ignore rules keep the defaults of their own settings.
    table.insert(DirectoryScanHelper::registeredDefaults());
    // Inserting a whole map replaces the values of keys already present. Coming last, the ignore
    // rules win over the folder listing, and both win over the entries written above.
    table.insert(IgnoreHelper::registeredDefaults());
    return table;
}

void registerDefaults()
{
    // Without a settings store the table is not built either, so the preference file is not read.
    if (userDefaults) userDefaults->registerDefaults(defaults());
}

} // namespace RegisteredSettings
