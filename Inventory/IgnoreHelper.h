// What the program skips: applications, single updates and folders the user
// chose to ignore (with optional time limits, purges and reminders), versions the
// configuration file names or describes by pattern, and bundles that are not real,
// updatable Mac applications. All members are static and keep no state of their
// own: the rules live in the user settings listed below.
//
// Settings (registered defaults in registeredDefaults()):
//   "IgnoreApps"                    bundle paths the user ignores
//   "IgnoreAppsExpiryEntries"       path -> date a time-limited application ignore ends
//   "IgnoreAppsUI"                  rows {"appName": path, "expiryDate": text} for the settings table
//   "IgnoreUpdates"                 ignore lines of ignored updates
//   "IgnoreExpiryEntries"           ignore line -> date a time-limited update ignore ends
//   "IgnoreFolders"                 folders the user excluded from scanning
//   "IgnoredUpdatesReminder..."     Enabled, Weeks (index into 4, 8, 12, 16, 24), Threshold
//   "IgnoredAppsReminder..."        Enabled, Weeks (index into 8, 12, 16, 24, 52), Threshold
//   "IgnoredUpdatesPurging..."      Enabled, Weeks (index into 1, 2, 4)
//   "LastIgnoreUpdateReminderTime", "LastIgnoreAppReminderTime", "LastIgnoreUpdatePurgingTime"
//
// An ignore line names one update: for database versions "bid|svs|bv", for cask
// versions "bid|svs|bv|CASK", for App Store and appcast versions "bid|version|MAS"
// and "bid|version|SPARKLE". A bundle identifier may itself contain "|".
#pragma once

#include "DataModel/AppInfo.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class ConfigFile;

class IgnoreHelper {
public:
    static QVariantMap registeredDefaults();

    // What the rules ask of the engine: its cached copy of "IgnoreUpdates", and
    // re-reading its cached settings after a purge changed them. Without an
    // engine: the setting itself, and nothing to re-read.
    static void setEngineServices(std::function<QStringList()> cachedUpdatesToIgnore,
                                  std::function<void()> recacheSettings);
    static bool hasEngineServices();

    // --- Ignored updates ---------------------------------------------------------

    // "bid|version" for every text of the entry's "iu", then of its "mu".
    static QStringList allConfigIgnoredUpdatesForApp(const AppInfo &app);
    static QStringList allConfigIgnoredUpdates(const QString &bundleIdentifier, const ConfigFileEntry &entry);
    // The user's ignore lines (the engine's cached copy) that begin with "bid|".
    static QStringList allUserIgnoredUpdatesForApp(const AppInfo &app);

    enum class IgnoreLineKind { Database, Cask, AppStore, Appcast };
    struct IgnoreLine {
        QString bundleIdentifier;
        IgnoreLineKind kind = IgnoreLineKind::Database;
        QString shortVersion;   // database and cask lines; null for "(null)"
        QString bundleVersion;  // database and cask lines; null for "(null)"
        QString version;        // App Store and appcast lines; null for "(null)"
    };
    // A line too short to hold an identifier gives the whole line as identifier.
    static IgnoreLine parseIgnoreLine(const QString &line);

    // line -> {"bid", "name" (when an application has the identifier), "defunct"}:
    // defunct 1 no application has the identifier, 2 the ignored update is no
    // longer pending for any of them, 0 the ignore is in use.
    static QVariantMap getInfoForUserIgnores();

    // Days must be 1 or more; anything else is refused (logged, nothing stored).
    static void addTimeLimitForUpdateIgnore(int days, const QString &ignoreLine);
    static void removeTimeLimitForUpdateIgnore(const QString &ignoreLine);
    // Invalid for a permanent ignore.
    static QDateTime getTimeLimitForUpdateIgnore(const QString &ignoreLine);

    // --- Ignored applications -------------------------------------------------------

    // days 0: permanent; a negative count is refused (logged, nothing stored).
    // Saves the settings to disk.
    static void addAppIgnore(const QUrl &bundleURL, int days);
    static void removeAppIgnore(const QUrl &bundleURL);
    static void resetIgnoredApps();
    static void synchronizeIgnoredAppsDataStructures();

    // --- Ignored folders ---------------------------------------------------------------

    // The folders never scanned, as Mac locations ("~" expanded).
    static QStringList allIgnoredFoldersFromVK();
    // "IgnoreFolders" as paths on disk.
    static QStringList allIgnoredFoldersFromUser();
    // "IgnoreFolders" followed by those of the folders above that exist, all as paths on disk.
    static QStringList allIgnoredFoldersFromUserAndVK();

    // --- Version patterns ----------------------------------------------------------------

    // Patterns "k|svsPattern|bvPattern" with kind c (contains), p (prefix), s
    // (suffix) or r (regular expression, bounded; see BoundedRegularExpression),
    // compared with the lower-cased versions. YES at the first match.
    static bool isIgnoredByPattern(const QVariantList &patterns, const QString &svs, const QString &bv);

    // The newest of the product database's entries of an application that its
    // configuration entry does not rule out: each entry's versions are transformed
    // as the entry asks (with bothChainsWhenEither, both versions as soon as one
    // chain is set, a missing chain failing; a failed transformation is logged
    // and keeps what was reached), entries
    // listed in its ignored or mislabelled updates or matched by its ignored
    // patterns are skipped, and of the rest the one with the newest bundle
    // version wins, then the newest short version (standard comparator; the first
    // entry counts while nothing was found).
    struct NewestDatabaseVersion {
        QString shortVersion;   // "" when none
        QString bundleVersion;  // "" when none
        QVariantMap entry;      // the winning database entry; empty when none
    };
    static NewestDatabaseVersion newestAcceptableDatabaseVersion(const QVariantList &databaseEntries,
                                                                 const ConfigFileEntry &entry,
                                                                 const QString &bundleIdentifier,
                                                                 bool bothChainsWhenEither = false);

    // --- Bundles that are not real applications ----------------------------------------------

    static bool isIgnoredSetappApp(const QString &bundleIdentifier);
    static bool isIgnoredSelfmadeApp(const QString &bundleIdentifier, const ConfigFile *configFile,
                                     const InfoDictionary &info, const QString &appPath);
    static bool isIgnoredCrackedGameApp(const QString &bundleIdentifier, const ConfigFile *configFile,
                                        const InfoDictionary &info, const QString &appPath);
    static bool isIgnoredSiteWrapperOrPlatypusApp(const QString &bundleIdentifier, const ConfigFile *configFile,
                                                  const InfoDictionary &info, const QString &appPath);
    static bool isIgnoredNativefierApp(const QString &bundleIdentifier, const ConfigFile *configFile,
                                       const InfoDictionary &info);
    static bool isIgnoredWineApp(const QString &bundleIdentifier, const ConfigFile *configFile);
    static bool isIgnoredWebapprtApp(const InfoDictionary &info);

    // Why the configuration ignores an application (appName: its file name
    // without extension); null when nothing says.
    static QString getIgnoreExplanationForApp(const QString &appName, const QString &bundleIdentifier);
    // The localised kind a configuration entry's malware flag names (1 malware,
    // 2 spyware, 3 adware); null for any other value.
    static QString malwareKindName(qint64 kind);

    // --- Time limits, purges and reminders ------------------------------------------------------

    // Drops every time-limited ignore whose date has passed.
    static void purgeExpiredIgnores();
    // Drops the update ignores that are no longer in use, at most once per purge interval.
    static void purgeDefunctIgnores();
    // Shows an alert (on the main thread) when too many updates or applications are ignored.
    static void checkReminders();

    // The intervals in weeks the settings' indexes choose; an index outside its
    // table counts as the registered default.
    static int updateReminderWeeks();
    static int appReminderWeeks();
    static int purgeWeeks();
};
