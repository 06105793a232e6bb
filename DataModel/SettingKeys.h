// The keys of the desktop program's settings that have a registered default (the
// table of defaults is Shell/RegisteredSettings.h), defined once below every
// layer that reads them, so that the shell and the windows share them.
#pragma once

#include <QString>

// The text is what the settings are stored under. Changing one makes a value saved under the old
// text unreachable, while renaming the constant does no harm. Being inline, each constant is one
// object shared by all the sources that include this header.
inline const QString kFoldersToScanKey = QStringLiteral("FoldersToScan");
// Begins with the whole text of the key before it, so the two must be compared in full and never
// by prefix.
inline const QString kFoldersToScanBookmarksKey = QStringLiteral("FoldersToScanBookmarks");
inline const QString kIgnoreFoldersKey = QStringLiteral("IgnoreFolders");
inline const QString kScannedSoftwareKey = QStringLiteral("ScannedSoftware");
// The text is also the beginning of the next two keys, so a search by prefix would find all three.
inline const QString kIgnoreAppsKey = QStringLiteral("IgnoreApps");
inline const QString kIgnoreAppsExpiryEntriesKey = QStringLiteral("IgnoreAppsExpiryEntries");
inline const QString kIgnoreAppsUIKey = QStringLiteral("IgnoreAppsUI");
inline const QString kIgnoreUpdatesKey = QStringLiteral("IgnoreUpdates");
// The stored text lacks the word "Updates" that the constant's name has. The key for applications,
// in contrast, is spelled out in full as "IgnoreAppsExpiryEntries". Use the constant, since a text
// guessed from its name would miss the saved value.
inline const QString kIgnoreUpdatesExpiryEntriesKey = QStringLiteral("IgnoreExpiryEntries");
inline const QString kIgnoreDurationKey = QStringLiteral("IgnoreDuration");
// The reminder keys come as an enabled, weeks and threshold set for updates, and again further
// down for applications, where "IgnoredUpdates" becomes "IgnoredApps". A change to one set usually
// concerns the other.
inline const QString kIgnoredUpdatesReminderEnabledKey = QStringLiteral("IgnoredUpdatesReminderEnabled");
inline const QString kIgnoredUpdatesReminderWeeksKey = QStringLiteral("IgnoredUpdatesReminderWeeks");
inline const QString kIgnoredUpdatesReminderThresholdKey = QStringLiteral("IgnoredUpdatesReminderThreshold");
// The purging pair exists for updates alone; applications have no counterpart in this list.
inline const QString kIgnoredUpdatesPurgingEnabledKey = QStringLiteral("IgnoredUpdatesPurgingEnabled");
inline const QString kIgnoredUpdatesPurgingWeeksKey = QStringLiteral("IgnoredUpdatesPurgingWeeks");
inline const QString kIgnoredAppsReminderEnabledKey = QStringLiteral("IgnoredAppsReminderEnabled");
inline const QString kIgnoredAppsReminderWeeksKey = QStringLiteral("IgnoredAppsReminderWeeks");
inline const QString kIgnoredAppsReminderThresholdKey = QStringLiteral("IgnoredAppsReminderThreshold");
inline const QString kScanSpeedThrottlingKey = QStringLiteral("ScanSpeedThrottling");
inline const QString kScanImmediatelyThresholdKey = QStringLiteral("ScanImmediatelyThreshold");
inline const QString kSkipScheduledScanKey = QStringLiteral("SkipScheduledScan");
// Extends the text of the key above and is a setting of its own, so writing one does not change
// the other.
inline const QString kSkipScheduledScanWhenOnBatteryKey = QStringLiteral("SkipScheduledScanWhenOnBattery");
inline const QString kLastFullScansKey = QStringLiteral("LastFullScans");
// Named without "Timing", unlike the five keys that follow, so a search for "AdvancedScanTiming"
// does not find it.
inline const QString kAdvancedScanStartTimeKey = QStringLiteral("AdvancedScanStartTime");
inline const QString kAdvancedScanTimingDaysKey = QStringLiteral("AdvancedScanTimingDays");
inline const QString kAdvancedScanTimingRetryKey = QStringLiteral("AdvancedScanTimingRetry");
// Extends the text of the retry key, as the minimum gap below extends the catch-up key. Each is
// stored separately from the setting it refines.
inline const QString kAdvancedScanTimingRetryMaxRetriesKey = QStringLiteral("AdvancedScanTimingRetryMaxRetries");
inline const QString kAdvancedScanTimingCatchupKey = QStringLiteral("AdvancedScanTimingCatchup");
inline const QString kAdvancedScanTimingCatchupMinimumGapKey = QStringLiteral("AdvancedScanTimingCatchupMinimumGap");
inline const QString kHideMinorMASUpdatesKey = QStringLiteral("HideMinorMASUpdates");
inline const QString kUnsupportedHandlingKey = QStringLiteral("UnsupportedHandling");
inline const QString kDisplayAppBadgesKey = QStringLiteral("DisplayAppBadges");
inline const QString kBadgeDiscontinuedAppsKey = QStringLiteral("BadgeDiscontinuedApps");
inline const QString kFilterPresetsKey = QStringLiteral("FilterPresets");
inline const QString kRenameAppsKey = QStringLiteral("RenameApps");
inline const QString kRelaunchQuittedAppsAfterUpdateKey = QStringLiteral("RelaunchQuittedAppsAfterUpdate");
inline const QString kPKGHandlingKey = QStringLiteral("PKGHandling");
inline const QString kSecurityCheckSignatureTeamIDKey = QStringLiteral("SecurityCheckSignatureTeamID");
inline const QString kSecurityCheckSignatureValidityKindKey = QStringLiteral("SecurityCheckSignatureValidityKind");
inline const QString kSecurityQuarantineAppsKey = QStringLiteral("SecurityQuarantineApps");
// The backup keys come in old and new pairs. The counts and entries put the word before "Backup"
// (KeepOldBackupCount), the locations after it (BackupOldLocation), so a key cannot be derived
// from its neighbour by swapping one word.
inline const QString kKeepOldBackupCountKey = QStringLiteral("KeepOldBackupCount");
inline const QString kKeepNewBackupCountKey = QStringLiteral("KeepNewBackupCount");
inline const QString kKeepOldBackupEntriesKey = QStringLiteral("KeepOldBackupEntries");
inline const QString kKeepNewBackupEntriesKey = QStringLiteral("KeepNewBackupEntries");
inline const QString kBackupOldLocationKey = QStringLiteral("BackupOldLocation");
inline const QString kBackupNewLocationKey = QStringLiteral("BackupNewLocation");
inline const QString kInstallerFoldersToClearKey = QStringLiteral("InstallerFoldersToClear");
inline const QString kNotificationSettingManualScanStartedKey = QStringLiteral("NotificationSettingManualScanStarted");
inline const QString kNotificationSettingShowForHiddenAppsKey = QStringLiteral("NotificationSettingShowForHiddenApps");
inline const QString kNotificationSettingShowForScanWithoutUpdatesKey = QStringLiteral("NotificationSettingShowForScanWithoutUpdates");
inline const QString kBadgeMenuAndDockIconsKey = QStringLiteral("BadgeMenuAndDockIcons");
inline const QString kDockIconStyleKey = QStringLiteral("DockIconStyle");
inline const QString kAnimatedScanArrowKey = QStringLiteral("AnimatedScanArrow");
inline const QString kScanArrowSizeKey = QStringLiteral("ScanArrowSize");
// The column number is part of the text and counts from 1, so code that works with columns counted
// from 0 has to add one.
inline const QString kColumn1FontNameKey = QStringLiteral("Column1FontName");
inline const QString kColumn2FontNameKey = QStringLiteral("Column2FontName");
inline const QString kColumn3FontNameKey = QStringLiteral("Column3FontName");
inline const QString kRedColorKey = QStringLiteral("RedColor");
inline const QString kGreenColorKey = QStringLiteral("GreenColor");
inline const QString kGrayColorKey = QStringLiteral("GrayColor");
inline const QString kOrangeColorKey = QStringLiteral("OrangeColor");
inline const QString kDisplayTrackingOptionsKey = QStringLiteral("DisplayTrackingOptions");
// The doubled ending is right: the setting's own text ends in "Key", and the constant adds the
// usual suffix.
inline const QString kSavedTableSortingKeyKey = QStringLiteral("SavedTableSortingKey");
inline const QString kSavedTableSortingAscendingKey = QStringLiteral("SavedTableSortingAscending");
// Written with a small "m" in "Menuindex", as "AllowErrorreports" below has a small "r". Keys have
// to match letter for letter, so the spelling must stay as it is.
inline const QString kUpdatecheckMenuindexKey = QStringLiteral("UpdatecheckMenuindex");
inline const QString kLaunchedVersionsKey = QStringLiteral("LaunchedVersions");
inline const QString kErrorEventsKey = QStringLiteral("ErrorEvents");
inline const QString kAllowErrorreportsKey = QStringLiteral("AllowErrorreports");
inline const QString kCollectedStatsWeeksKey = QStringLiteral("CollectedStatsWeeks");
inline const QString kCollectedStatsDaysKey = QStringLiteral("CollectedStatsDays");

// Keys the table of defaults reads to work out a default (they are not
// registered themselves).
inline const QString kDisplayNewestReleaseDateKey = QStringLiteral("DisplayNewestReleaseDate");
