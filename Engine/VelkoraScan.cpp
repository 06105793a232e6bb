// The full scan: one block on the default background queue lists the scan
// folders and scans every application in turn; each result is handed to the main
// thread in order, where the list changes and the notifications are posted; a
// finish step removes what vanished, sorts and saves the list and announces the end.
#include "Engine/Velkora.h"

#include "Engine/AppScanHelper.h"
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Clock.h"
#include "Platform/MemoryPressure.h"
#include "Platform/Paths.h"
#include "Platform/Progress.h"
#include "Platform/Shutdown.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/NetworkCacheManager.h"

#include <QCollator>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

using namespace marlo;

namespace {

constexpr qint64 kMovedExecutableDateSeconds = 86400;
constexpr int kPrefetchMinimumOldRecords = 36;      // more than 35 records
constexpr int kPrefetchMinimumFirstScanPaths = 151;
constexpr qsizetype kLastFullScansKept = 10;
// How long the end of a scan waits for its icons and names being cached.
constexpr std::chrono::milliseconds kCachingWaitLimit{10000};

QVariant recordValue(const Velkora::AppInfoPtr &app) { return QVariant::fromValue(app); }

QString withTrailingSlash(QString folder)
{
    while (folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder + QLatin1Char('/');
}

bool isConnectionFailure(int code)
{
    return code == kErrorScanOffline || code == kErrorScanMASConnectionFailed || code == kErrorScanDatabaseConnectionFailed
        || code == kErrorScanCaskfileDownloadFailed || code == kErrorScanFeedConnectionFailed;
}

// Codes of applications that the user sees as ignored when they leave the list.
bool countsAsIgnored(int code)
{
    switch (code) {
    case kErrorScanIgnored:
    case kErrorScanMalware:
    case kErrorScanNoVersionInformation:
    case kErrorScanSymlink:
    case kErrorScanMissingBundleID:
    case kErrorScanAppVanished:
    case kErrorScanNoBundle:
    case kErrorScanEmptyInfoPlist:
        return true;
    default:
        return false;
    }
}

bool isInsideLibrary(const QString &path)
{
    return Platform::unmappedMacPath(path).startsWith(QLatin1String("/Library"))
        || path.startsWith(Platform::expandTilde(QStringLiteral("~/Library")));
}

// The new record of an application keeps the archives its old record keeps of the
// same update information, so that the list's save need not make them again.
void adoptKeptArchives(const AppInfo &newRecord, const AppInfo &oldRecord)
{
    const auto adopt = [](const auto &now, const auto &before) {
        if (now && before && now != before) now->fields().adoptArchiveOf(before->fields());
    };
    adopt(newRecord.updateInfoMAS(), oldRecord.updateInfoMAS());
    adopt(newRecord.updateInfoSparkle(), oldRecord.updateInfoSparkle());
    adopt(newRecord.updateInfoCask(), oldRecord.updateInfoCask());
    adopt(newRecord.updateInfoDB(), oldRecord.updateInfoDB());
}

bool isPluginPrefixed(const QString &bundleIdentifier)
{
    static const QStringList prefixes{QStringLiteral("|aa|"), QStringLiteral("|ac|"), QStringLiteral("|av|"),
                                      QStringLiteral("|al|")};
    for (const QString &prefix : prefixes)
        if (bundleIdentifier.startsWith(prefix)) return true;
    return false;
}

} // namespace

bool Velkora::scanFailureCountsAsIgnored(int code, const QString &path) { return countsAsIgnored(code) && !isInsideLibrary(path); }

bool Velkora::isInFullScanFolders(const QString &path)
{
    QStringList folders = DirectoryScanHelper::normalizedScanFolders();
    const qint64 scannedSoftware = defaultInt(QStringLiteral("ScannedSoftware"));
    if (scannedSoftware != 0) folders << DirectoryScanHelper::normalizedOtherScanFolders(scannedSoftware == 2);
    return std::any_of(folders.cbegin(), folders.cend(),
                       [&path](const QString &folder) { return path.startsWith(withTrailingSlash(Platform::macPath(folder))); });
}

QStringList Velkora::excludedFolders()
{
    QStringList folders;
    for (const QString &folder : IgnoreHelper::allIgnoredFoldersFromUserAndVK()) folders << withTrailingSlash(folder);
    return folders;
}

bool Velkora::isInFolders(const QString &path, const QStringList &folders)
{
    return std::any_of(folders.cbegin(), folders.cend(), [&path](const QString &folder) { return path.startsWith(folder); });
}

void Velkora::changeIgnoredAppsCount(qint64 difference)
{
    XQ_ASSERT_MAIN_THREAD();
    const qint64 count = std::max<qint64>(0, ignoredAppsCount() + difference);
    setIgnoredAppsCount(count);
    setDefaultInt(QStringLiteral("IgnoredAppsCount"), count);
}

// One full scan: what its block and its main-thread steps share. Only the block
// touches the counters and the seen-identifier table; only the main thread
// touches the accounted records and the listed paths.
struct FullScan {
    int kind = 0;
    int selection = 0;
    QDateTime startDate;
    QString startEvent;
    Velkora::AppInfoList oldList;
    QHash<QString, Velkora::AppInfoPtr> oldByPath;   // the first old record of each path
    // Old records that were accounted for; the others have vanished.
    QSet<const AppInfo *> accounted;
    // How many records of the list have each path; made at the first result. While
    // the scan runs only its own steps change the list.
    std::optional<QHash<QString, int>> listedPaths;
    std::shared_ptr<ConfigFile> configFile;
    std::shared_ptr<Velkora::WatchLink> link;
    Velkora::PrefetchHandler prefetch;

    // The block's own state.
    QHash<QString, QString> seenIdentifiers;
    Velkora::SourceCounters counters;
    bool online = true;   // looked up once, when the bundles are about to be scanned
    // A scan of everything counts every ignored item; a scan of a selection counts
    // only the records it finds ignored now, which leave the list and join the
    // count of the last scan of everything.
    qint64 ignoredAppsCount = 0;
    QStringList paths;
    // The delayed caching and report blocks of the scanned bundles.
    LaterCachingBatch laterBatch;

    // Steps for the main thread that wait for the next hand-off (the block's own).
    std::vector<std::function<void(Velkora &)>> heldSteps;

    // Runs the step, after the held ones, on the main thread while the engine lives.
    void onMain(std::function<void(Velkora &)> step)
    {
        heldSteps.push_back(std::move(step));
        handOverHeldSteps();
    }
    // Holds the step back until the next one goes, so that the result of one
    // application and the start of the next reach the main thread together.
    // The next one goes before the block waits for anything.
    void onMainWithNext(std::function<void(Velkora &)> step) { heldSteps.push_back(std::move(step)); }
    void handOverHeldSteps()
    {
        if (heldSteps.empty()) return;
        const std::shared_ptr<Velkora::WatchLink> engineLink = link;
        dispatch_async_main([engineLink, steps = std::exchange(heldSteps, {})] {
            Velkora *engine = nullptr;
            {
                QMutexLocker lock(&engineLink->mutex);
                engine = engineLink->engine;
            }
            // The engine goes away on the main thread only, so it stays valid here.
            if (!engine) return;
            for (const std::function<void(Velkora &)> &step : steps) step(*engine);
        });
    }

    // Read off the main thread; a gone engine or the program's end counts as an abort.
    bool shouldAbort() const
    {
        if (Platform::isShuttingDown()) return true;
        QMutexLocker lock(&link->mutex);
        return !link->engine || link->engine->currentScanShouldBeAborted();
    }

    bool mainWindowIsShowing() const
    {
        QMutexLocker lock(&link->mutex);
        return link->engine && link->engine->isMainWindowShowing();
    }

    void run(const std::shared_ptr<FullScan> &self);
    void listPaths(const std::shared_ptr<FullScan> &self);
    void scanPath(const std::shared_ptr<FullScan> &self, const QString &path, int throttling);
    void fail(const std::shared_ptr<FullScan> &self, const Velkora::AppInfoPtr &oldRecord, bool aborted,
              const QString &path, int code);
    bool isSelected(const Velkora::AppInfoPtr &oldRecord, const QString &path) const;

    // Main thread.
    void takeFromRemaining(const Velkora::AppInfoPtr &record)
    {
        if (record) accounted.insert(record.get());
    }
    void resultStep(Velkora &engine, const QString &path, const Velkora::AppInfoPtr &oldRecord,
                    const Velkora::AppInfoPtr &newRecord);
    void finishStep(Velkora &engine);
};

CommandResult Velkora::scanAllInstalledApps(int kind, int selection, const Interaction &interaction)
{
    XQ_ASSERT_MAIN_THREAD();
    const QString startEvent = makeString("SCANALLSTART%i%i", kind, selection);
    addEvent(startEvent);
    if (isCurrentlyScanning() || isCurrentlyUpdating()) {
        const bool scanning = isCurrentlyScanning();
        const QString text = makeString("Warning: skipping scanAllInstalledApps (%i|%i) because a %@ is currently in progress",
                                        kind, selection, scanning ? QStringLiteral("SCAN") : QStringLiteral("UPDATE"));
        if (kind == kScanManual) {
            UserNotice notice;
            notice.identifier = QStringLiteral("ManualScanSkipped");
            notice.title = localized(QStringLiteral("Manual Scan Skipped"));
            notice.body = scanning
                ? localized(QStringLiteral("Starting the scan has been skipped because a scan is already in progress."))
                : localized(QStringLiteral("Starting the scan has been skipped because Velkora is currently updating an app"));
            (interaction ? interaction : userInteraction())->notify(notice);
        }
        xq_log_level(5, "%@", text);
        addEvent(makeString("SCANALLINTERRUPT_%@", text));
        resetTimer(false);
        return scanning ? CommandResult::Scanning : CommandResult::Updating;
    }

    auto scan = std::make_shared<FullScan>();
    scan->kind = kind;
    scan->selection = selection;
    scan->startDate = Platform::Clock::now();
    scan->startEvent = startEvent;
    setCurrentScanShouldBeAborted(false);
    addEvent(makeString("SCANALLSTART%i", kind));
    setIsCurrentlyScanning(true);
    scanDidBegin(true, kind == kScanScheduled);
    if (kind == kScanScheduled) {
        IgnoreHelper::purgeExpiredIgnores();
        IgnoreHelper::purgeDefunctIgnores();
    }
    setDefaultInt(QStringLiteral("SuspiciousFailuresSinceLastScan"), 0);

    scan->oldList = allAppInfos();
    for (const AppInfoPtr &app : std::as_const(scan->oldList)) {
        const QString path = app->path();
        if (!scan->oldByPath.contains(path)) scan->oldByPath.insert(path, app);
    }
    scan->configFile = configFile();
    scan->link = m_watchLink;
    scan->prefetch = m_prefetchHandler;
    dispatch_async_back([scan] { scan->run(scan); });
    return CommandResult::Started;
}

void FullScan::listPaths(const std::shared_ptr<FullScan> &self)
{
    Q_UNUSED(self);
    const QStringList ignoredFolders = Velkora::excludedFolders();
    QStringList ignoredApps;
    for (const QVariant &v : defaultArray(QStringLiteral("IgnoreApps"))) ignoredApps << v.toString();
    const qint64 scannedSoftware = defaultInt(QStringLiteral("ScannedSoftware"));

    // The folders in their order, then (empty name) the other software.
    QStringList entries = DirectoryScanHelper::normalizedScanFolders();
    if (scannedSoftware != 0) entries << QString();
    for (const QString &entry : entries) {
        const QStringList listed = entry.isNull() ? DirectoryScanHelper::listInstalledOtherSoftware(scannedSoftware == 2)
                                                  : DirectoryScanHelper::listInstalledAppsInDirectory(entry);
        for (const QString &path : listed) {
            if (!Velkora::isInFolders(path, ignoredFolders) && !ignoredApps.contains(path)) paths << path;
            else if (selection == Velkora::kSelectAll) ++ignoredAppsCount;
        }
    }
}

void FullScan::run(const std::shared_ptr<FullScan> &self)
{
    const int throttling = int(defaultInt(QStringLiteral("ScanSpeedThrottling")));
    listPaths(self);

    const qint64 total = paths.size();
    dispatch_sync_main([this, total] {
        QMutexLocker lock(&link->mutex);
        if (link->engine) link->engine->setScanProgress(new Platform::Progress(total));
    });

    const bool prefetchDue = selection == Velkora::kSelectAll
        && (oldList.size() >= kPrefetchMinimumOldRecords
            || (oldList.isEmpty() && paths.size() >= kPrefetchMinimumFirstScanPaths));
    if (prefetchDue) {
        onMain([](Velkora &engine) {
            if (engine.scanProgress())
                engine.scanProgress()->setLocalizedDescription(localized(QStringLiteral("Pre-fetching info…")));
        });
        if (prefetch) prefetch(oldList, paths);
        else NetworkCacheManager::sharedInstance()->cacheInfoForApps(oldList, paths, configFile);
    }

    // Whether the Mac is online is looked up once for all the bundles; a connection
    // lost during the scan shows as failed requests, which keep the records too.
    online = CGIInfoHelper::isOnline();
    for (const QString &path : paths) scanPath(self, path, throttling);
    handOverHeldSteps();
    laterBatch.flush();
    // The icons and names the scan's caching blocks are still finding go into
    // the scan's save (within reason: a stuck block does not hold the scan).
    laterBatch.waitForImmediateBlocks(kCachingWaitLimit, [this] { return shouldAbort(); });

    xq_log_level(5, "----------------------------------------------------------------- FINISH-SCAN "
                    "-----------------------------------------------------------------");
    onMain([self](Velkora &engine) { self->finishStep(engine); });
}

bool FullScan::isSelected(const Velkora::AppInfoPtr &oldRecord, const QString &path) const
{
    if (!oldRecord) return false;
    if ((selection & Velkora::kSelectWithUpdate) && oldRecord->hasUpdate() != 0) return true;
    if (!(selection & Velkora::kSelectMovedDate)) return false;
    const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(
        path, {.fixupBundleIdentifier = false, .fixupVersionNumbers = false, .blockUnwantedApps = true, .applyTypePrefix = false});
    const QDateTime executableDate = InfoPlistHelper::getExecutableCreationDate(path, info);
    const QDateTime known = oldRecord->installedReleaseDate();
    if (!known.isValid() || !executableDate.isValid()) return true;
    return std::llabs(known.secsTo(executableDate)) > kMovedExecutableDateSeconds;
}

void FullScan::scanPath(const std::shared_ptr<FullScan> &self, const QString &path, int throttling)
{
    const Velkora::AppInfoPtr oldRecord = oldByPath.value(path);
    const QString name = QFileInfo(path).completeBaseName();

    if ((selection & Velkora::kSelectEither) != 0 && !isSelected(oldRecord, path)) {
        onMain([self, oldRecord](Velkora &engine) {
            self->takeFromRemaining(oldRecord);
            if (Platform::Progress *progress = engine.scanProgress())
                progress->setCompletedUnitCount(progress->completedUnitCount() + 1);
        });
        return;
    }

    {
        QMutexLocker lock(&link->mutex);
        if (link->engine) link->engine->addEvent(makeString("SCANSTART%@", path));
    }
    onMain([name](Velkora &engine) {
        if (Platform::Progress *progress = engine.scanProgress()) {
            progress->setLocalizedDescription(makeLocalizedString("Scanning: %@", name));
            progress->setUserInfoObject(name, QStringLiteral("appName"));
            progress->setCompletedUnitCount(progress->completedUnitCount() + 1);
        }
        engine.postNotification(VelkoraScanDidStartScanningAppNotification, {{QStringLiteral("appName"), name}});
    });

    if (shouldAbort()) {
        fail(self, oldRecord, true, path, 0);
        return;
    }

    ScanError error;
    const Velkora::AppInfoPtr newRecord = AppScanHelper::scanAppAtPath(path, 1, configFile, &error, online, &laterBatch);
    if (!newRecord) {
        fail(self, oldRecord, false, path, error.code);
        return;
    }

    const std::shared_ptr<VersionNumber> installed = newRecord->installedVersion();
    if (!installed || installed->distinguishableVersion().isNull())
        XQ_CHECK_FAILED("newAppInfo.installedVersion.distinguishableVersion",
                        base64String(contents(path + QStringLiteral("/Contents/Info.plist"))));

    counters.countSuccess(newRecord->updateInfoSource());

    // An audio plug-in installed in several formats is listed once.
    const QString bid = newRecord->bundleIdentifier();
    if (newRecord->hasUpdate() == 0 && isPluginPrefixed(bid)) {
        const QString shortened = bid.mid(4);
        const auto seen = seenIdentifiers.constFind(shortened);
        if (seen != seenIdentifiers.constEnd()) {
            xq_log_level(5, "Info: we skip scanning '%@' because we did already scan '%@'", bid, seen.value());
            return;
        }
        seenIdentifiers.insert(shortened, bid);
    } else if (newRecord->softwareType() == SoftwareTypeApplication) {
        seenIdentifiers.insert(bid, bid);
    }

    if (throttling == 2 || (throttling == 1 && !mainWindowIsShowing())) Platform::Clock::sleepFor(1.0, Velkora::kScanPausePoint);

    {
        QMutexLocker lock(&link->mutex);
        if (link->engine)
            link->engine->addEvent(makeString("SCANSTOP%@_%p_%p", path, (const void *)oldRecord.get(),
                                              (const void *)newRecord.get()));
    }
    onMainWithNext([self, path, oldRecord, newRecord](Velkora &engine) { self->resultStep(engine, path, oldRecord, newRecord); });
}

void FullScan::fail(const std::shared_ptr<FullScan> &self, const Velkora::AppInfoPtr &oldRecord, bool aborted,
                    const QString &path, int code)
{
    if (!aborted && !isConnectionFailure(code)) {
        // The old record stays in the remaining list: the finish step removes it.
        if (Velkora::scanFailureCountsAsIgnored(code, path)) ++ignoredAppsCount;
    } else {
        // Unreachable sources and aborted scans keep the record unchanged.
        onMain([self, oldRecord](Velkora &) { self->takeFromRemaining(oldRecord); });
    }
    counters.countFailure(code);
}

void FullScan::resultStep(Velkora &engine, const QString &path, const Velkora::AppInfoPtr &oldRecord,
                          const Velkora::AppInfoPtr &newRecord)
{
    if (!listedPaths) {
        listedPaths.emplace();
        for (const Velkora::AppInfoPtr &app : engine.allAppInfos()) ++(*listedPaths)[app->path()];
    }
    if (oldRecord) {
        adoptKeptArchives(*newRecord, *oldRecord);
        const int index = engine.indexOfObjectInAllAppInfos(oldRecord);
        if (index >= 0) {
            engine.replaceObjectInAllAppInfosAtIndex(index, newRecord);
        } else {
            xq_log_level(3, "Error: scanned app cannot be replaced in the app list. this is a fatal error: %@",
                         oldRecord->bundleIdentifier());
        }
        takeFromRemaining(oldRecord);
    } else {
        const int appsWithThisPath = listedPaths->value(path);
        XQ_ASSERT_INFO(appsWithThisPath == 0, startEvent);
        if (appsWithThisPath == 0) {
            engine.insertObjectInAllAppInfos(newRecord);
            ++(*listedPaths)[path];
        }
    }
    QVariantMap userInfo{{QStringLiteral("newAppInfo"), recordValue(newRecord)}, {QStringLiteral("path"), path}};
    if (oldRecord) userInfo.insert(QStringLiteral("oldAppInfo"), recordValue(oldRecord));
    engine.postNotification(VelkoraScanDidStopScanningAppNotification, userInfo);
}

void FullScan::finishStep(Velkora &engine)
{
    // The threads that fetched and cached for the scan leave free pages behind in
    // their pools; they go back before the list and the cache are saved, which is
    // where a scan's memory peaks.
    Platform::relieveMemoryPressure();
    if (selection == Velkora::kSelectAll) {
        engine.setIgnoredAppsCount(ignoredAppsCount);
        setDefaultInt(QStringLiteral("IgnoredAppsCount"), ignoredAppsCount);
    } else {
        engine.changeIgnoredAppsCount(ignoredAppsCount);
    }

    const Velkora::SourceCounters &c = counters;
    if (c.showsConnectionErrorPattern()) {
        engine.setDidDetectConnectionError(true);
        xq_log_level(3, "Error: we've detected a connection error - MAS %i/%i  SHOT: %i/%i  CGI: %i/%i  FEED: %i/%i  (fail/succ)",
                     c.masFailure, c.masSuccess, c.caskFailure, c.caskSuccess, c.dbFailure, c.dbSuccess, c.feedFailure,
                     c.feedSuccess);
    } else {
        engine.setDidDetectConnectionError(false);
    }

    if (!engine.currentScanShouldBeAborted()) {
        for (const Velkora::AppInfoPtr &vanished : std::as_const(oldList)) {
            if (accounted.contains(vanished.get())) continue;
            engine.addEvent(makeString("SCANREMOVEINFO%@", vanished->bundleIdentifier()));
            if (engine.indexOfObjectInAllAppInfos(vanished) >= 0) engine.removeObjectFromAllAppInfos(vanished);
            engine.postNotification(VelkoraScanDidStopScanningAppNotification,
                                    {{QStringLiteral("oldAppInfo"), recordValue(vanished)}});
        }
        if (selection == Velkora::kSelectAll)
            xq_defaults_addtoarray(QStringLiteral("LastFullScans"), Platform::Clock::now(), kLastFullScansKept);
    }

    engine.sortAllAppInfosByDisplayName();
    engine.saveAppInfo();
    engine.setIsCurrentlyScanning(false);
    engine.scanDidFinish(true, false);
    engine.addEvent(QStringLiteral("SCANALLSTOP"));
    NetworkCacheManager::sharedInstance()->clearCache();
    // So do the saving and the prefetched answers just dropped: the idle program
    // need not keep them.
    Platform::relieveMemoryPressure();
    engine.resetTimer(false);
    if (selection == Velkora::kSelectAll)
        xq_log_level(3, "Info: finished scanning %lu apps in %i seconds", (unsigned long)paths.size(),
                     int(startDate.secsTo(Platform::Clock::now())));
    setDefaultInt(QStringLiteral("debugDidSendAliasTargets"), 1);

    const bool autoUpdate = defaultInt(QStringLiteral("AutoUpdateEnabled")) != 0;
    const bool afterManual = defaultInt(QStringLiteral("HiddenOptionAutoUpdateAfterManualScan")) != 0;
    if ((kind == Velkora::kScanScheduled && autoUpdate) || (kind == Velkora::kScanManual && autoUpdate && afterManual)) {
        const std::shared_ptr<Velkora::WatchLink> engineLink = link;
        dispatch_after_main(
            [engineLink] {
                QMutexLocker lock(&engineLink->mutex);
                Velkora *e = engineLink->engine;
                lock.unlock();
                if (e) e->autoUpdateAppsIfNeededWithAction(0);
            },
            1.0f);
    }
}

void Velkora::SourceCounters::countSuccess(quint8 source)
{
    if (source == UpdateInfoSourceMacAppStore) ++masSuccess;
    if (source == UpdateInfoSourceVersionedCask || source == UpdateInfoSourceCaskDB) ++caskSuccess;
    if (source == UpdateInfoSourceDB || source == UpdateInfoSourceCaskDB) ++dbSuccess;
    if (source == UpdateInfoSourceSparkleFeed) ++feedSuccess;
}

void Velkora::SourceCounters::countFailure(int code)
{
    if (code == kErrorScanMASConnectionFailed) ++masFailure;
    if (code == kErrorScanCaskfileDownloadFailed) ++caskFailure;
    if (code == kErrorScanDatabaseConnectionFailed) ++dbFailure;
    if (code == kErrorScanFeedConnectionFailed) ++feedFailure;
}

bool Velkora::SourceCounters::showsConnectionErrorPattern() const
{
    constexpr qint32 kFailureMinimum = 6;
    constexpr qint32 kFeedFailureMinimum = 16;
    constexpr float kFeedSuccessRatioMinimum = 0.2f;
    if (masFailure >= kFailureMinimum && masSuccess == 0) return true;
    if (caskFailure >= kFailureMinimum && caskSuccess == 0) return true;
    if (dbFailure >= kFailureMinimum && dbSuccess == 0) return true;
    return feedFailure >= kFeedFailureMinimum && float(feedSuccess) / float(feedFailure) < kFeedSuccessRatioMinimum;
}

void Velkora::sortAllAppInfosByDisplayName()
{
    XQ_ASSERT_MAIN_THREAD();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    AppInfoList order = allAppInfos();
    {
        QList<std::pair<QString, AppInfoPtr>> keyed;
        keyed.reserve(order.size());
        for (const AppInfoPtr &app : std::as_const(order)) keyed.append({app->displayName(), app});
        std::stable_sort(keyed.begin(), keyed.end(), [&collator](const auto &a, const auto &b) {
            return collator.compare(a.first, b.first) < 0;
        });
        for (qsizetype i = 0; i < keyed.size(); ++i) order[i] = keyed.at(i).second;
    }
    // One move per record out of place, each announced, so that views keep
    // their rows (and selections) through the new order.
    for (int target = 0; target < order.size(); ++target) {
        int from = -1;
        {
            QMutexLocker lock(&m_listMutex);
            if (m_allAppInfos.value(target) == order.at(target)) continue;
            from = int(m_allAppInfos.indexOf(order.at(target), target));
            if (from < 0) continue;
            m_allAppInfos.move(from, target);
        }
        emit allAppInfosMoved(from, target);
    }
}
