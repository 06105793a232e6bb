// The engine: the one object per process that owns the application list, the
// loaded configuration file and the scan and update state, keeps the saved list
// "savedAppInfo3.plist", tells the rest of the program what happens (local
// notifications, an event log attached to error reports) and watches
// applications that are being updated outside the program.
//
// Everything public runs on the main thread unless its comment says otherwise;
// the flags marked "any thread" are atomic. Changes of the list are announced
// by the signals below (the views observe them) and go through the indexed
// accessors only: insertions, removals and replacements by index, moves from
// one index to another, and changes of one record in place. A window reads
// docs/architecture.md, "Writing a window", first.
#pragma once

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Engine/AppScanHelper.h"
#include "Engine/CommandResult.h"
#include "Installation/AppQuitHelper.h"
#include "Installation/UpdateProgress.h"
#include "Marlolib/Marlolib/FolderObservation.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Error.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Progress.h"
#include "Platform/Workspace.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Notifications the engine posts on the local notification centre, on the main
// thread, with the engine as object.
extern const QString VelkoraScanDidPrepareNotification;          // "VelkoraScanDidPrepare"
extern const QString VelkoraScanDidBeginNotification;            // "VelkoraScanDidBegin": "fullScan", "scheduledScan"
extern const QString VelkoraScanDidStartScanningAppNotification; // "VelkoraScanDidStartScanningApp": "appName"
extern const QString VelkoraScanDidStopScanningAppNotification;  // "VelkoraScanDidStopScanningApp"
extern const QString VelkoraScanDidFinishNotification;           // "VelkoraScanDidFinish": "fullScan", "failedScan"
extern const QString VelkoraScanFailedToStartNotification;       // "VelkoraScanFailedToStart"
extern const QString VelkoraUpdateDidBeginNotification;          // "VelkoraUpdateDidBegin"
extern const QString VelkoraUpdateDidStartUpdatingAppNotification; // "VelkoraUpdateDidStartUpdatingApp"
extern const QString VelkoraUpdateDidStopUpdatingAppNotification;  // "VelkoraUpdateDidStopUpdatingApp"
extern const QString VelkoraUpdateDidFinishNotification;         // "VelkoraUpdateDidFinish"
extern const QString VelkoraUpdateDidModifyQueueNotification;    // "VelkoraUpdateDidModifyQueue"
// Posted with no object whenever the scan timer is armed again.
extern const QString TimerScheduleChangedNotification;           // "TimerScheduleChanged"
// Posted by the settings windows; the engine re-arms its timer.
extern const QString TimerSettingsChangedNotification;           // "TimerSettingsChanged"

class AppUpdateOperation;
struct UpdateQueue;
class QZCorrectTimer;

class Velkora : public QObject {
    Q_OBJECT
public:
    using AppInfoPtr = std::shared_ptr<AppInfo>;
    using AppInfoList = QList<AppInfoPtr>;
    // Who made a request: the interaction that answers its questions and hears of
    // its problems (docs/architecture.md, "Writing a window").
    using Interaction = std::shared_ptr<marlo::UserInteraction>;

    // The engine of the process, created on the first call.
    static Velkora *sharedInstance();
    // A separate engine (tests). The process's engine comes from sharedInstance().
    Velkora();
    ~Velkora() override;

    // Fills the process-wide globals that depend on the running system (its
    // version in both numberings, the character sets). Called once at launch,
    // before the engine is created.
    static void setupGlobals();

    // One-time set-up: makes this the engine the services below reach, loads the
    // configuration file (a "Fatal Error" message when none can be loaded; the
    // engine then runs without one) and the saved list, and reads
    // "IgnoredAppsCount".
    void setupInstance();
    // The services the lower layers ask of the engine (the list and the
    // configuration file for the records, the installing flag and abort list for
    // the installation, the external-update watch, the installer road's hooks,
    // the ignore rules' cached settings, the removal of trashed records, the
    // "Update" action of notifications). Each reaches the engine whose set-up ran
    // last, and answers harmlessly without one. A program installs them once at
    // start (Programs/ProgramHooks.cpp).
    static void installServices();

    // --- The configuration file -------------------------------------------------

    // The loaded file, or nothing. Any thread.
    std::shared_ptr<ConfigFile> configFile() const;
    // Downloads, checks and stores a fresh file; exactly one of the blocks then
    // runs on the main thread. The caller reloads with loadConfigFile.
    void updateConfigFileWithCompletion(std::function<void()> completion, std::function<void()> errorBlock);
    // Loads the stored file into configFile. False (and the previous file stays)
    // when it cannot be loaded.
    bool loadConfigFile();
    // Whether a batch of updates must refresh the configuration file first: the
    // last download ("LastConfigFileUpdate") is missing or more than 14400 s old,
    // or the installation noted suspicious failures since the last scan
    // ("SuspiciousFailuresSinceLastScan" 1 or more). Any thread.
    static bool configFileNeedsRefreshBeforeUpdates();
    static constexpr qint64 kConfigFileMaximumAgeForUpdates = 14400;

    // --- The saved list -----------------------------------------------------------

    // <support folder>/savedAppInfo3.plist
    static QString savedAppInfoPath();
    // Writes the list and the persistent cache. A failed write keeps the previous
    // file, is logged and goes to handleWriteError.
    void saveAppInfo();
    // Replaces the list by the saved file's records. What cannot be loaded is left
    // out, and the file is then kept aside (see AppInfoListFile).
    void loadAppInfo();

    // --- The list -------------------------------------------------------------------

    enum class ListChange { Insertion, Removal, Replacement };
    Q_ENUM(ListChange)
    // What of one record changed in place (appInfoChanged).
    enum AppInfoChange : int {
        IconChanged = 0x01,          // the icon was cached
        DisplayNameChanged = 0x02,   // the display name was cached
        FactsChanged = 0x04,         // signature, architectures, minimum system were cached
        UpdateStateChanged = 0x08,   // queued, waiting, updating or no longer so
        SettingsChanged = 0x10,      // a per-application switch (automatic or quick update)
    };
    Q_DECLARE_FLAGS(AppInfoChanges, AppInfoChange)
    Q_FLAG(AppInfoChanges)

    // A copy of the list. Any thread.
    AppInfoList allAppInfos() const;
    int countOfAllAppInfos() const;
    AppInfoPtr objectInAllAppInfosAtIndex(int index) const;
    void insertObjectInAllAppInfosAtIndex(AppInfoPtr appInfo, int index);
    // Appends at the end.
    void insertObjectInAllAppInfos(AppInfoPtr appInfo);
    void removeObjectFromAllAppInfosAtIndex(int index);
    // Removes that very record (looked up by identity; it must be in the list).
    void removeObjectFromAllAppInfos(const AppInfoPtr &appInfo);
    void replaceObjectInAllAppInfosAtIndex(int index, AppInfoPtr appInfo);
    // The index of that very record; -1 when it is not in the list. Any thread.
    int indexOfObjectInAllAppInfos(const AppInfoPtr &appInfo) const;
    // The first record with this path, else the first with this bundle identifier.
    AppInfoPtr appInfoByPath(const QString &path, const QString &bundleIdentifier) const;
    // Announces that a record of the list changed in place (appInfoChanged on the
    // main thread, while the record is still listed). Whoever changes a listed
    // record without replacing it calls this (a per-application switch, say).
    // Any thread.
    void appInfoDidChange(const AppInfoPtr &appInfo, AppInfoChanges changes);
    // The same for the engine the services reach (code without an engine of its
    // own, such as the scan's background caching). Any thread.
    static void announceAppInfoChange(const AppInfoPtr &appInfo, AppInfoChanges changes);

    // --- Lists for the views (VelkoraFilters.cpp) -----------------------------------

    // Copies of settings read very often (while table rows are drawn, while
    // filtering, for every error event), refreshed by recacheNSDefaultsCache: at
    // creation and by every code that changes one of them. Any thread.
    struct CachedDefaults {
        bool allowErrorreports = false;                        // "AllowErrorreports"
        quint8 unsupportedHandling = 0;                        // "UnsupportedHandling" (low byte)
        bool displayAppBadges = false;                         // "DisplayAppBadges"
        bool badge32Apps = false;                              // "Badge32Apps"
        bool badge64Apps = false;                              // "Badge64Apps"
        bool badgeARMApps = false;                             // "BadgeARMApps"
        bool badgeIntelApps = false;                           // "BadgeIntelApps"
        bool badgeMASApps = false;                             // "BadgeMASApps"
        bool badgeDiscontinuedApps = false;                    // "BadgeDiscontinuedApps"
        QStringList updatesToIgnore;                           // "IgnoreUpdates"
        bool hiddenOptionDisplayNotificationsForErrorEvents = false;   // "HiddenOptionDisplayNotificationsForErrorEvents"
    };
    void recacheNSDefaultsCache();
    CachedDefaults cachedDefaults() const;
    bool cachedDefaultsAllowErrorreports() const { return cachedDefaults().allowErrorreports; }
    quint8 cachedDefaultsUnsupportedHandling() const { return cachedDefaults().unsupportedHandling; }
    QStringList cachedDefaultsUpdatesToIgnore() const { return cachedDefaults().updatesToIgnore; }

    // The records the filter mode ("UnsupportedHandling", cached) lets through, in
    // list order: 0 all, 1 all but App Store applications (those whose update is in
    // the App Store while the installed copy is not stay), 2 the updatable ones, 3
    // the advanced filter (the "AdvancedFilter..." settings, read at every call),
    // any other value none. Computed at every call; it changes with the list (the
    // list's signals) and with "FilterSettingsChanged".
    AppInfoList filteredAppInfos() const;
    // Of filteredAppInfos, those a one-click update takes: an update of kind 1 or
    // 3, supported, quick update on, still on disk, no possible paid upgrade, no
    // note or confirmation needed, not updating or queued, and not running unless
    // "AutoQuitMultiUpdates" is above 0.
    AppInfoList suggestedQuickUpdateAppInfos() const;
    // The same rule for one record, whichever list holds it; a pass over many
    // records hands in one snapshot of the running applications for all of them.
    bool isQuickUpdateSuggestion(const AppInfoPtr &app, AppQuitHelper::RunningSnapshot *running = nullptr) const;
    // What filteredAppInfos depends on: {"allAppInfos"}.
    static QStringList keyPathsForValuesAffectingFilteredAppInfos();

    // One key of a sort: a column of the main window ("displayName",
    // "installedReleaseDate", "newestReleaseDate", "updateType",
    // "realBundleIdentifier"), or `compare` when it is given. Texts compare in the
    // user's locale ignoring case; a missing date is the oldest.
    struct SortDescriptor {
        QString key;
        bool ascending = true;
        std::function<int(const AppInfo &a, const AppInfo &b)> compare;
    };
    // A sorted copy of the records (stable; later descriptors break ties of
    // earlier ones). The engine's list keeps its own order: a view sorts the rows
    // it shows. Any thread.
    static AppInfoList sortWithSortDescriptors(const AppInfoList &list, const QList<SortDescriptor> &descriptors);

    // --- State ----------------------------------------------------------------------

    // Any thread.
    bool isMainWindowShowing() const { return m_isMainWindowShowing.load(); }
    void setIsMainWindowShowing(bool value) { m_isMainWindowShowing = value; }
    // Any thread.
    bool isCurrentlyPreparing() const { return m_isCurrentlyPreparing.load(); }
    // YES from the moment an update request is handed to the queue until the
    // worker found the queue empty (or the batch could not start).
    bool isCurrentlyUpdating() const;
    void setIsCurrentlyUpdating(bool value);
    bool isCurrentlyScanning() const { return m_isCurrentlyScanning.load(); }
    void setIsCurrentlyScanning(bool value) { m_isCurrentlyScanning.store(value); }
    bool isCurrentlyInstalling() const { return m_isCurrentlyInstalling.load(); }
    void setIsCurrentlyInstalling(bool value) { m_isCurrentlyInstalling.store(value); }
    bool currentScanShouldBeAborted() const { return m_currentScanShouldBeAborted.load(); }
    void setCurrentScanShouldBeAborted(bool value) { m_currentScanShouldBeAborted.store(value); }
    bool didDetectConnectionError() const { return m_didDetectConnectionError; }
    void setDidDetectConnectionError(bool value);
    qint64 ignoredAppsCount() const { return m_ignoredAppsCount.load(); }
    void setIgnoredAppsCount(qint64 value) { m_ignoredAppsCount.store(value); }
    // Adds to the count (a negative number takes away; never below 0) and stores
    // it in "IgnoredAppsCount".
    void changeIgnoredAppsCount(qint64 difference);
    bool haveStartedImmediateScanInThisSession() const { return m_haveStartedImmediateScanInThisSession; }
    void setHaveStartedImmediateScanInThisSession(bool value) { m_haveStartedImmediateScanInThisSession = value; }

    // Progress of the running scan step (a new object per step); nothing before the first.
    Platform::Progress *scanProgress() const { return m_scanProgress.data(); }
    void setScanProgress(Platform::Progress *progress);

    // Temporary folders of installers handed to the user, by application path.
    QHash<QString, QString> installerTmpDirectories() const { return m_installerTmpDirectories; }
    void setInstallerTmpDirectory(const QString &appPath, const QString &folder);

    // --- Scan notifications -------------------------------------------------------

    // Sets isCurrentlyPreparing and posts "VelkoraScanDidPrepare".
    void scanDidPrepare();
    // Clears isCurrentlyPreparing and posts "VelkoraScanDidBegin".
    void scanDidBegin(bool fullScan, bool scheduledScan);
    // Clears isCurrentlyPreparing and posts "VelkoraScanDidFinish".
    void scanDidFinish(bool fullScan, bool failedScan);
    // Posts "VelkoraScanFailedToStart".
    void scanFailedToStart();

    // --- Event log ------------------------------------------------------------------

    static constexpr int kEventLogCapacity = 200;
    // Appends "<short time>_<event>", dropping the oldest entry beyond 200. Any thread.
    void addEvent(const QString &event);
    // The entries joined by "|", oldest first. Any thread.
    QString getEventLog() const;
    QStringList eventLog() const;

    // --- Applications updated outside the program -------------------------------------

    // Watches the record's application and, by rescanSimilar, others: 1 every
    // outdated App Store application, 2 every outdated application of the same
    // vendor (at most 25 more). `installer`: an installer handed to the user, which
    // must have quit before the application is rescanned.
    void watchForExternalUpdateOfApp(const AppInfoPtr &appInfo,
                                     const std::optional<Platform::Workspace::RunningApplication> &installer,
                                     int rescanSimilar);
    // One watcher: on the first change below the application, waits 30 s, then
    // until the installer quit, no scan runs and the Info.plist reads, and rescans it.
    void _watchForExternalUpdateOfApp(const AppInfoPtr &appInfo,
                                      const std::optional<Platform::Workspace::RunningApplication> &installer);
    // The application paths that have a watcher. Any thread.
    QStringList watchedPaths() const;
    // The vendor part of a bundle identifier, lower case ("com.vendor.app" gives "vendor").
    static QString companyIdentifierFromBID(const QString &bundleIdentifier);

    // --- Full scans -----------------------------------------------------------------

    // Scan kinds.
    enum ScanKind : int { kScanScheduled = 0, kScanManual = 1, kScanDirty = 2 };
    // Selection bits: 0 every application; 1 those with an update; 2 those whose
    // executable's date moved by more than a day; 3 either.
    enum ScanSelection : int { kSelectAll = 0, kSelectWithUpdate = 1, kSelectMovedDate = 2, kSelectEither = 3 };

    // Scans every application of the scan folders (and, by "ScannedSoftware", the
    // other software) on a background queue and brings the list up to date: every
    // result reaches the main thread in order, vanished records are removed at the
    // end, the list is sorted and saved. Refused (Scanning, Updating; with a
    // notification through `interaction`, else the program's, for a manual scan)
    // while a scan or an update runs. Returns at once.
    CommandResult scanAllInstalledApps(int kind, int selection, const Interaction &interaction = {});
    CommandResult scanAllInstalledApps(int kind) { return scanAllInstalledApps(kind, kSelectAll); }
    // The named point (Platform::Clock::sleepFor) of a full scan's pause after an
    // application ("ScanSpeedThrottling"): passed by the thread that scans.
    static constexpr const char *kScanPausePoint = "full scan: pause after an application";

    // --- Scans on request ------------------------------------------------------------

    // A manual scan of all applications (the limit applies) or of a selection
    // (no limit). Refused while a scan or an update runs (Scanning, Updating: a
    // notification), while offline (Offline: a message) and beyond the limit
    // (RateLimited: a message, and the scan's failure notifications); otherwise
    // the configuration file is refreshed first (Started). What the user is told
    // goes to `interaction` (the requester's), else to the program's.
    CommandResult forceManualRescan(const Interaction &interaction = {});
    CommandResult forceManualRescanWithSelection(int selection, const Interaction &interaction = {});
    // A full scan without limit, refresh or preparation; never starts automatic updating.
    CommandResult forceDirtyRescan();
    // Manual scans of all applications allowed within 82800 s.
    static constexpr int kManualScansPerDay = 8;
    // How many dates of "LastFullScans" lie less than 82800 s before now (later ones count too).
    static int recentFullScanCount();

    // Rescans the records on the user-initiated background queue and replaces
    // each in the list. `callerInfo` names the caller ("appRescanThisApp",
    // "watchForExternalUpdateOfApp", ...). Dropped (Scanning), with error event
    // 203, while a scan runs.
    CommandResult rescanApps(const AppInfoList &appInfos, const QString &callerInfo);
    // The same after refreshing the configuration file.
    void rescanAppsAfterUpdatingConfigFile(const AppInfoList &appInfos, const QString &callerInfo);
    // The delay a rescan hands to the per-application scan: 60, 180 for the
    // external-update watch, 60 more for a caller containing "escan".
    static int rescanDelayForCaller(const QString &callerInfo);
    // A record whose application lives in a folder that changes with every update
    // (the JetBrains toolbox) is rescanned at the listed path most like its own.
    static QString fixupRescanPathForFixedAppDynamicApps(const QString &path);
    // Scans bundles that are not in the list yet and appends their records.
    void addApps(const QStringList &appPaths);
    // Removes these records from the list.
    void removeApps(const AppInfoList &appInfosToRemove);
    // Records that the ignore rules now leave out (the application or its folder
    // was just ignored): they leave the list as removeApps takes them, and each
    // that a full scan lists counts as ignored from then on, so the total of the
    // summary stays what it was.
    void removeIgnoredApps(const AppInfoList &appInfosToRemove);
    // Applications just taken off the ignore list: added as addApps does, each
    // once, except one that an excluded folder still leaves out of a full scan.
    // Each that a full scan lists and that is not listed yet no longer counts as
    // ignored, unless its scan finds it ignored for another reason.
    void addUnignoredApps(const QStringList &appPaths);
    // Whether a full scan lists the path: it lies in a scan folder or, when other
    // software is scanned, in one of its folders.
    static bool isInFullScanFolders(const QString &path);
    // The excluded folders a full scan leaves out (the user's and the built-in
    // ones), each with its trailing "/", and whether the path lies in one.
    static QStringList excludedFolders();
    static bool isInFolders(const QString &path, const QStringList &folders);
    // Whether an application whose scan failed with the code counts as ignored
    // (neither a connection failure nor a bundle inside a Library folder).
    static bool scanFailureCountsAsIgnored(int code, const QString &path);

    // Successes and failures of the update sources during one full scan. Many
    // failures of one source with (almost) no success point at the connection
    // rather than at the applications.
    struct SourceCounters {
        qint32 masSuccess = 0, masFailure = 0;
        qint32 caskSuccess = 0, caskFailure = 0;
        qint32 dbSuccess = 0, dbFailure = 0;
        qint32 feedSuccess = 0, feedFailure = 0;

        // By the new record's update source (a cask with database counts for both).
        void countSuccess(quint8 updateInfoSource);
        // By the scan error code.
        void countFailure(int scanErrorCode);
        // 6 or more App Store, cask or database failures without a success of that
        // source, or 16 or more feed failures with successes below a fifth of them.
        bool showsConnectionErrorPattern() const;
    };

    // A test may replace the network prefetch (the scan waits for it on its own
    // thread); without a handler the scan asks NetworkCacheManager.
    using PrefetchHandler = std::function<void(const AppInfoList &oldList, const QStringList &paths)>;
    void setPrefetchHandler(PrefetchHandler handler) { m_prefetchHandler = std::move(handler); }

    // --- Updates (VelkoraUpdates.cpp) ------------------------------------------------
    //
    // Every update runs through one queue and one worker: a request is checked on
    // the main thread, waits for a running scan, joins the queue on a background
    // queue, and the worker runs the queued requests one after another, handing
    // each start and completion to the main thread. "VelkoraUpdateDidBegin" opens
    // a batch, "VelkoraUpdateDidStartUpdatingApp" and
    // "VelkoraUpdateDidStopUpdatingApp" ("oldAppInfo" and "newAppInfo" or
    // "error") frame each request, "VelkoraUpdateDidFinish" ("successfulUpdates")
    // ends the batch.

    using UpdateOperationPtr = std::shared_ptr<AppUpdateOperation>;

    // The first queued request for that very record; nothing when none.
    UpdateOperationPtr updateOperationForAppInfo(const AppInfoPtr &appInfo) const;
    bool isUpdateQueuedForApp(const AppInfoPtr &appInfo) const;
    // The record of the running request; nothing when idle.
    AppInfoPtr currentlyUpdatingApp() const;
    bool isAppUpdatingOrQueued(const AppInfoPtr &appInfo) const;
    // The running request (main thread); currentUpdateChanged() tells when it
    // changes, currentUpdateProgressed() how far it has come.
    UpdateOperationPtr currentUpdate() const { return m_currentUpdate; }
    // Copies. Any thread.
    QList<UpdateOperationPtr> queuedUpdates() const;
    QList<UpdateOperationPtr> updatesToQueue() const;
    AppInfoList abortAppInfos() const;

    // How an update was asked for.
    struct UpdateRequestOptions {
        // Asked by the user for this one application (the confirmations are asked
        // and problems shown), or quietly.
        bool interactively = true;
        // Who answers the questions and hears of problems; none: nobody (see
        // AppUpdateOperation::setInteraction).
        Interaction interaction;
        // Application paths to start again after the update.
        QStringList appsToRelaunch;
        // Asked from outside the desktop (the command line): refused while a scan
        // runs (instead of waiting for it) and while the application runs, and an
        // application the program cannot update is only refused; every refusal is
        // only returned, nothing is shown on the desktop for it.
        bool remote = false;
    };
    // Updates one application. The first check that fails decides, in this order:
    // a scan runs (remote only: Scanning), the application is being updated or is
    // queued (AlreadyUpdating, AlreadyQueued), offline (Offline), a damaged
    // User-Agent (DamagedUserAgent), no update (NoUpdate), a vanished bundle
    // (AppNotFound), an application the program cannot update (HandedOver: its
    // App Store page, its vendor's updater or the manual-update guidance opens;
    // remote: NotSupported), the application runs (remote only: AppRunning).
    // Then the request is checked (questions through the interaction): Declined,
    // AwaitingAnswer while a question is open (the request goes on or stops with
    // the answer), else Queued, or WaitingForScan while a scan runs.
    CommandResult updateApp(const AppInfoPtr &appInfo, const UpdateRequestOptions &options);
    CommandResult updateApp(const AppInfoPtr &appInfo, bool interactively, const Interaction &interaction,
                            const QStringList &appsToRelaunch = {});
    // Quiet updates of several applications; with "AutoQuitMultiUpdates" the
    // running ones are quit first and started again afterwards.
    void updateApps(const AppInfoList &appInfos, const Interaction &interaction);
    // Installs the installed version again: NotSupported for an application the
    // program cannot update, otherwise as updateApp after its checks.
    CommandResult reinstallApp(const AppInfoPtr &appInfo, const Interaction &interaction);
    // Automatic updating: action 0 after a scan (when "AutoUpdateEnabled"), 1 the
    // command that updates everything and then shuts the computer down, other
    // values the same without the shut-down.
    void autoUpdateAppsIfNeededWithAction(int action);
    // Takes the record's queued request out of the queue: Started, or NotQueued
    // when no batch runs or the record has no queued request.
    CommandResult cancelQueuedUpdate(const AppInfoPtr &appInfo);
    // Asks the installation of the record to stop (it ends with code 31): Started
    // when the record's update runs, is queued or waits for the scan; NotRunning
    // when none is underway (the mark then drops its next request, once).
    CommandResult abortRunningUpdate(const AppInfoPtr &appInfo);
    // Hands the requests that waited for the scan to the queue (end of every scan).
    void flushUpdatesToQueue();
    // Shuts the computer down (the end of action 1).
    static void shutdown();

    // --- The scan schedule ------------------------------------------------------------

    // Arms the scan timer for the first time and re-arms it on every
    // "TimerSettingsChanged"; set-up calls it. Before it, resetTimer only records
    // the date.
    void startScanSchedule();
    // Re-arms the one scan timer: with `retry` 600 s from now; otherwise for the
    // next scan of the fixed interval ("ScanInterval" 0-3) or of the advanced
    // schedule (4) after the last full scan, or 1 s from now for the first scan of
    // a new version or run or an overdue one, else 600 s from now. Stores the date
    // in "NextFullScan" and posts "TimerScheduleChanged" (no object).
    void resetTimer(bool retry);
    // Seconds from the last full scan (invalid: none) to the next slot of the
    // advanced schedule; 0 asks for a retry 600 s from now (a missed slot, at most
    // "AdvancedScanTimingRetryMaxRetries" times in a row). Slots are in local time.
    double advancedScanTimingCalculation(const QDateTime &lastFullScan);
    // The timer's action: defers the scan (offline, a scan or update running, the
    // window open, on battery; the last two not for an immediate scan) with a
    // notification, or refreshes the configuration file and starts a scheduled scan.
    void scanTimerFired(bool immediate);
    // Whether a scan of the advanced schedule that was missed while the computer
    // was off or asleep is caught up: "AdvancedScanTimingCatchup" is 1 and the next
    // scheduled scan lies more than "AdvancedScanTimingCatchupMinimumGap" hours
    // ahead. Otherwise the missed scan is skipped: the schedule goes on with the
    // next slot, without retries for the missed one. Caught up at set-up 1 s
    // later, after sleep a minute after wake.
    static bool rescheduleForMissedScans(const QDateTime &nextScheduledScan);
    // The armed timer; nothing before the schedule started.
    std::shared_ptr<QZCorrectTimer> timer() const { return m_timer; }
    static constexpr double kRetryDelay = 600;
    static constexpr double kImmediateScanDelay = 1;
    static constexpr double kFireAfterWakeDelay = 60;

    // --- Failures -------------------------------------------------------------------

    // A write of the saved list or of the persistent cache failed: `code` is the
    // file error code (640 disk full, 513 no permission, 4 no such file, 512 other
    // write error, anything else), `posixCode` the system error behind a 512. The
    // known codes show an alert and end the program; others queue error event 202.
    void handleWriteError(qint64 code, qint64 posixCode, const QString &errorDescription, const QString &debugInfo);
    // The alert text of a write failure; empty when the program goes on.
    static QString writeErrorMessage(qint64 code, qint64 posixCode);

    // Whether the home folder lies outside the users folder, where the program is
    // not supported; and the text the program then shows. Each is computed once per
    // process. Any thread.
    static bool checkUnsupportedUserFolderLocation();
    static QString checkUnsupportedReason();
    // The uncached test behind them: "~/Library/" expanded against the users folder.
    static bool isUnsupportedUserFolderLocation(const QString &libraryFolder, const QString &usersFolder);

signals:
    // One record was inserted at, removed from or replaced at `index` (the list
    // has changed already).
    void allAppInfosChanged(Velkora::ListChange change, int index);
    // The record at `from` now stands at `to`; those in between shifted by one
    // (QList::move). The list has changed already.
    void allAppInfosMoved(int from, int to);
    // The record at `index` changed in place.
    void appInfoChanged(int index, Velkora::AppInfoChanges changes);
    // The whole list was replaced (load).
    void allAppInfosReset();
    void scanProgressChanged();
    void didDetectConnectionErrorChanged();
    void currentUpdateChanged();
    // The running update's progress: every report of the worker, in order,
    // queued to the main thread (the worker never waits for it). A view makes
    // its text with report.text().
    void currentUpdateProgressed(const Velkora::AppInfoPtr &appInfo, const UpdateProgressReport &report);

private:
    friend struct ExternalUpdateWatcher;
    friend struct FullScan;
    friend struct UpdateWorker;

    // What outlives the engine in blocks that may run after it is gone (other
    // threads, later main-queue turns, the record services): a pointer cleared
    // under the lock when the engine goes away.
    struct WatchLink {
        QMutex mutex;
        Velkora *engine = nullptr;
    };

    // "IgnoreUpdates" as read now (what the cache copies).
    static QStringList updatesToIgnoreSetting();
    // The engine the services reach.
    void serveServices();
    static std::shared_ptr<WatchLink> servedLink();
    static Velkora *servedEngine();
    // Removes a record whose bundle went to the Trash, after a running scan.
    static void removeTrashedApp(const std::shared_ptr<WatchLink> &link, const AppInfoPtr &app);
    // removeApps and addApps, with the ignored count following the records that
    // the ignore rules moved between the list and the ignored applications.
    void removeRecords(const AppInfoList &appInfosToRemove, bool nowIgnored);
    void addRecordsAt(const QStringList &appPaths, bool unignored);
    void postNotification(const QString &name, const QVariantMap &userInfo = {});
    void rescanStepOfWatcher(const QString &path, std::atomic<bool> *done);
    void rescanResultStep(const AppInfoPtr &record, const AppInfoPtr &newRecord, const ScanError &error,
                          const QString &pathToRescan, const QString &callerInfo);
    void stopWatchingPath(const QString &path);
    // Sorts the list by display name (localised, ignoring case), announcing each
    // move.
    void sortAllAppInfosByDisplayName();
    // Updates.
    CommandResult requestUpdate(const UpdateOperationPtr &operation);
    // The checks of a request on the main thread; the request goes on when they pass.
    CommandResult checkAndRequestUpdate(const UpdateOperationPtr &operation);
    void queueAppUpdate(const UpdateOperationPtr &operation);
    void setCurrentUpdate(const UpdateOperationPtr &operation);
    void completeUpdate(const UpdateOperationPtr &operation, const AppInfoPtr &newAppInfo, const Platform::Error &error);

    mutable QMutex m_listMutex;   // guards m_allAppInfos for readers off the main thread
    AppInfoList m_allAppInfos;

    mutable QMutex m_configMutex;
    std::shared_ptr<ConfigFile> m_configFile;

    std::atomic<bool> m_isMainWindowShowing{false};
    std::atomic<bool> m_isCurrentlyPreparing{false};
    std::atomic<bool> m_isCurrentlyScanning{false};
    std::atomic<bool> m_isCurrentlyInstalling{false};
    std::atomic<bool> m_currentScanShouldBeAborted{false};
    bool m_didDetectConnectionError = false;
    std::atomic<qint64> m_ignoredAppsCount{0};
    bool m_haveStartedImmediateScanInThisSession = false;
    QPointer<Platform::Progress> m_scanProgress;

    QHash<QString, QString> m_installerTmpDirectories;

    mutable QMutex m_eventLogMutex;
    QStringList m_eventLog;
    qint64 m_eventLogMinute = 0;   // the minute m_eventLogTime shows (seconds since 1970 / 60)
    QString m_eventLogTime;

    mutable QMutex m_watchedPathsMutex;
    QStringList m_watchedPaths;
    // The observations of the watched paths (main thread): the engine stops those
    // still waiting for their first change when it goes away, so that their
    // streams and watchers do not live on without it.
    QHash<QString, marlo::FolderObservationHandle> m_watchObservations;
    std::shared_ptr<WatchLink> m_watchLink;

    PrefetchHandler m_prefetchHandler;

    std::shared_ptr<QZCorrectTimer> m_timer;
    bool m_scanScheduleStarted = false;
    Platform::NotificationCenter::Token m_timerSettingsObserver = 0;
    // Missed slots of the advanced schedule retried in a row.
    int m_advancedScanRetries = 0;
    // A slot missed while the computer was off or asleep: caught up by the next
    // re-arming, or skipped (the latest slot skipped no longer counts as missed).
    enum class MissedScan { None, CatchUp, Skip };
    MissedScan handleMissedScan();
    bool m_catchUpMissedScan = false;
    QDateTime m_skippedMissedSlot;
    // The timer's date passed during sleep.
    void timerDateMissedDuringSleep(bool immediate);
    // What the timer runs: scanTimerFired on the engine while it exists.
    std::function<void()> timerFiring(bool immediate) const;

    std::shared_ptr<UpdateQueue> m_updates;
    UpdateOperationPtr m_currentUpdate;
    QMetaObject::Connection m_currentProgressConnection;
    unsigned long long m_shutdownObserver = 0;   // the notification centre's token, 0: none

    mutable QMutex m_cachedDefaultsMutex;
    CachedDefaults m_cachedDefaults;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Velkora::AppInfoChanges)
