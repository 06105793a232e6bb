/*
 * Keeps the application list and the loaded configuration behind one mutex each, and lets lower
 * layers reach the engine without owning it. setupInstance puts the engine's link and update queue
 * into a process-wide slot; the installed callbacks look there when they are called, so they can
 * be installed before an engine exists. The list is changed on the main thread: an accessor edits
 * it under the lock, releases the lock and then emits the signal with the index. Blocks that may
 * outlast the engine hold the link, whose pointer the destructor clears.
 */
#include "Engine/Velkora.h"

#include "DataModel/AppInfoPersistence.h"
#include "Engine/UpdateQueue.h"
#include "Installation/AppUpdateHelper.h"
#include "Installation/InstallerRoad.h"
#include "Installation/LaunchUpdaterHelper.h"
#include "Installation/TrashHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Inventory/ConfigFileInventoryLookup.h"
#include "Marlolib/Mac/QZCorrectTimer.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Progress.h"
#include "Platform/SystemFacts.h"

#include <QHash>
#include <QMutex>

using namespace marlo;

const QString VelkoraScanDidPrepareNotification = QStringLiteral("VelkoraScanDidPrepare");
const QString VelkoraScanDidBeginNotification = QStringLiteral("VelkoraScanDidBegin");
const QString VelkoraScanDidStartScanningAppNotification = QStringLiteral("VelkoraScanDidStartScanningApp");
const QString VelkoraScanDidStopScanningAppNotification = QStringLiteral("VelkoraScanDidStopScanningApp");
const QString VelkoraScanDidFinishNotification = QStringLiteral("VelkoraScanDidFinish");
const QString VelkoraScanFailedToStartNotification = QStringLiteral("VelkoraScanFailedToStart");
const QString VelkoraUpdateDidBeginNotification = QStringLiteral("VelkoraUpdateDidBegin");
const QString VelkoraUpdateDidStartUpdatingAppNotification = QStringLiteral("VelkoraUpdateDidStartUpdatingApp");
const QString VelkoraUpdateDidStopUpdatingAppNotification = QStringLiteral("VelkoraUpdateDidStopUpdatingApp");
const QString VelkoraUpdateDidFinishNotification = QStringLiteral("VelkoraUpdateDidFinish");
const QString VelkoraUpdateDidModifyQueueNotification = QStringLiteral("VelkoraUpdateDidModifyQueue");
const QString TimerScheduleChangedNotification = QStringLiteral("TimerScheduleChanged");
const QString TimerSettingsChangedNotification = QStringLiteral("TimerSettingsChanged");

Velkora *Velkora::sharedInstance()
{
    // Created once, under the lock of the static's initialisation; never released.
    static Velkora *instance = new Velkora();
    return instance;
}

Velkora::Velkora() : m_watchLink(std::make_shared<WatchLink>()), m_updates(std::make_shared<UpdateQueue>())
{
    m_watchLink->engine = this;
    recacheNSDefaultsCache();
}

Velkora::~Velkora()
{
    if (m_shutdownObserver) {
        Platform::NotificationCenter *center = notificationCenter ? notificationCenter : Platform::NotificationCenter::defaultCenter();
        center->removeObserver(m_shutdownObserver);
    }
    if (m_timerSettingsObserver) {
        Platform::NotificationCenter *center = notificationCenter ? notificationCenter : Platform::NotificationCenter::defaultCenter();
        center->removeObserver(m_timerSettingsObserver);
    }
    if (m_timer) m_timer->invalidate();
    for (auto it = m_watchObservations.constBegin(); it != m_watchObservations.constEnd(); ++it)
        marlo::stopObserving(it.key(), it.value());
    // A service running through withEngine holds this mutex for its whole call, so destruction
    // waits here until it is done. Whoever takes the mutex later reads null. The members are still
    // intact at this point, because they are destroyed after the body.
    QMutexLocker lock(&m_watchLink->mutex);
    m_watchLink->engine = nullptr;
}

void Velkora::setupGlobals()
{
    const Platform::OSVersion reported = Platform::SystemFacts::osVersion();
    // A system from 11 on that still answers in the 10.x numbering (10.16 is 11.0).
    const bool reportedInOldNumbering = reported.major == 10 && reported.minor >= 16;
    XQ_ASSERT(!reportedInOldNumbering);
    setupStartupGlobals();
}

// --- The services the lower layers ask of the engine -------------------------------------

namespace {

// The engine the services reach: the one whose set-up ran last. Its link and
// update queue outlive it, so a service called late finds nothing instead of a
// dangling engine.
struct ServedEngine {
    QMutex mutex;
    // WatchLink is a private type of the engine and cannot be named here. A shared_ptr to void
    // still destroys the object correctly, and servedLink casts it back.
    std::shared_ptr<void> link;       // the engine's WatchLink
    std::shared_ptr<UpdateQueue> updates;
};

ServedEngine &served()
{
    static ServedEngine engine;
    return engine;
}

} // namespace

void Velkora::serveServices()
{
    QMutexLocker lock(&served().mutex);
    served().link = m_watchLink;
    served().updates = m_updates;
}

std::shared_ptr<Velkora::WatchLink> Velkora::servedLink()
{
    QMutexLocker lock(&served().mutex);
    return std::static_pointer_cast<WatchLink>(served().link);
}

// The pointer is returned after the lock is released, so it stays valid only for a caller on the
// main thread, and only within the current turn. Other threads need withEngine, which keeps the
// lock while the engine is used.
Velkora *Velkora::servedEngine()
{
    const std::shared_ptr<WatchLink> link = servedLink();
    if (!link) return nullptr;
    QMutexLocker lock(&link->mutex);
    return link->engine;
}

void Velkora::installServices()
{
    // Each service looks the engine up when it is called, under the link's lock
    // where it runs on other threads.
    const auto withEngine = [](auto &&use, auto fallback) {
        // Both returns must deduce the same type, so callers pass a typed fallback such as an
        // empty shared_ptr<ConfigFile> and not nullptr.
        const std::shared_ptr<WatchLink> link = servedLink();
        if (!link) return fallback;
        // This mutex is not recursive: what runs inside `use` must not call a service that takes
        // the same link again, or the thread blocks itself.
        QMutexLocker lock(&link->mutex);
        return link->engine ? use(*link->engine) : fallback;
    };
    AppInfoServices::setConfigFileProvider([withEngine]() -> std::shared_ptr<ConfigFile> {
        return withEngine([](Velkora &engine) { return engine.configFile(); }, std::shared_ptr<ConfigFile>());
    });
    AppInfoServices::setAllAppInfosProvider([withEngine]() -> AppInfoList {
        return withEngine([](Velkora &engine) { return engine.allAppInfos(); }, AppInfoList());
    });
    AppInfoServices::setAppStoreLookup([](const QString &bundleIdentifier, const QString &countryCode, bool appleArcade) {
        // This lookup needs no engine. A missing answer becomes an empty list, so the record
        // cannot tell it from an answer without entries.
        return AppScanHelper::getMASUpdateinfo(bundleIdentifier, countryCode, appleArcade).value_or(QVariantList());
    });
    AppUpdateHelper::setInstallingFlag([withEngine](bool installing) {
        withEngine(
            [installing](Velkora &engine) {
                engine.setIsCurrentlyInstalling(installing);
                // The value means nothing; withEngine has to return something of the fallback's
                // type.
                return true;
            },
            false);
    });
    // The installation asks the queue's abort list, which outlives the engine.
    AppUpdateHelper::setAbortTest([](const AppInfo *app) {
        std::shared_ptr<UpdateQueue> updates;
        {
            // Only the pointer is copied under this lock. The search then runs under the queue's
            // own abort lock, so the installation does not wait for the link's mutex, and before
            // any set-up the answer is false.
            QMutexLocker lock(&served().mutex);
            updates = served().updates;
        }
        return updates && updates->isAborted(app);
    });
    // The engine goes away on the main thread only, so on the main thread it stays
    // valid outside the lock.
    LaunchUpdaterHelper::setExternalUpdateWatch([](const std::shared_ptr<AppInfo> &app, int rescanSimilar) {
        // The calling thread waits for the main thread here, so it must not hold a lock the main
        // thread could need. No installer is passed, so the watcher has none to wait for before it
        // rescans.
        dispatch_sync_main([app, rescanSimilar] {
            if (Velkora *engine = servedEngine()) engine->watchForExternalUpdateOfApp(app, std::nullopt, rescanSimilar);
        });
    });
    // The installer road hands applications to installers for the engine to watch.
    InstallerRoad::EngineHooks road;
    road.watchForExternalUpdateOfApp = [](const AppInfoPtr &app,
                                          const std::optional<Platform::Workspace::RunningApplication> &installer,
                                          int rescanSimilar) {
        if (Velkora *engine = servedEngine()) engine->watchForExternalUpdateOfApp(app, installer, rescanSimilar);
    };
    // A copy a package left at the old place is added to the list.
    road.addApps = [](const QStringList &paths) {
        Velkora *engine = servedEngine();
        // While a scan or an update runs the paths are dropped here, not kept for later.
        if (engine && !engine->isCurrentlyScanning() && !engine->isCurrentlyUpdating()) engine->addApps(paths);
    };
    road.isScanningOrUpdating = [withEngine] {
        return withEngine([](Velkora &engine) { return engine.isCurrentlyScanning() || engine.isCurrentlyUpdating(); }, false);
    };
    InstallerRoad::engineHooks().set(road);
    // The ignore rules read the cached ignored updates and re-read them after a purge.
    IgnoreHelper::setEngineServices(
        []() -> QStringList {
            // Written out instead of using withEngine, whose fallback argument is evaluated before
            // the call: the setting would then be read every time, even with an engine present.
            if (const std::shared_ptr<WatchLink> link = servedLink()) {
                QMutexLocker lock(&link->mutex);
                if (link->engine) return link->engine->cachedDefaultsUpdatesToIgnore();
            }
            // Without an engine, the setting itself (what the engine's copy holds).
            return updatesToIgnoreSetting();
        },
        [withEngine] {
            withEngine(
                [](Velkora &engine) {
                    engine.recacheNSDefaultsCache();
                    return true;
                },
                false);
        });
    // A record whose bundle went to the Trash leaves the list (main thread), once
    // no scan runs: a removal marks itself as a scan.
    TrashHelper::setListRemoval([](const AppInfoPtr &app) {
        if (const std::shared_ptr<WatchLink> link = servedLink()) removeTrashedApp(link, app);
    });
    // The "Update" button of an update-found notification: the program's
    // interaction answers the update's questions.
    UserNotificationHelper::setUpdateActionHandler([](const QString &bundleIdentifier, const QString &path) {
        Velkora *engine = servedEngine();
        if (!engine) return;
        // The path is tried first and the bundle identifier second, so an application listed under
        // another path since the notification appeared can still be found.
        const AppInfoPtr app = engine->appInfoByPath(path, bundleIdentifier);
        if (!app) {
            xq_log_level(3, "Error: the update action of a notification names no listed app: %@ (%@)", path, bundleIdentifier);
            return;
        }
        const CommandResult result = engine->updateApp(app, true, userInteraction());
        xq_log_level(5, "Info: update action of a notification for %@: %@", path, commandResultName(result));
    });
}

void Velkora::removeTrashedApp(const std::shared_ptr<WatchLink> &link, const AppInfoPtr &app)
{
    Velkora *engine = nullptr;
    {
        QMutexLocker lock(&link->mutex);
        engine = link->engine;
    }
    // This also ends the retries. A scan that ran in the meantime may have removed the record or
    // put a new one in its place, and since the search goes by identity, the old record is then no
    // longer found.
    if (!engine || engine->indexOfObjectInAllAppInfos(app) < 0) return;
    if (engine->isCurrentlyScanning()) {
        // The block keeps the link and not the engine, because the engine may be gone when it
        // runs. Each retry looks up the engine, the record and the scan flag afresh.
        dispatch_after_main([link, app] { removeTrashedApp(link, app); }, 1.0f);
        return;
    }
    engine->removeApps({app});
}

void Velkora::setupInstance()
{
    XQ_ASSERT_MAIN_THREAD();
    // This comes first so that services called while the configuration and the records load
    // already reach this engine. The configuration is loaded before the records for the same
    // reason: a request for it during loadAppInfo then finds it.
    serveServices();
    const bool success = loadConfigFile();
    if (!success) {
        XQ_ASSERT(success);
        showUserMessage(QStringLiteral("ConfigFileMissing"), localized(QStringLiteral("Fatal Error")),
                        localized(QStringLiteral("The config files could not be loaded. Please start a manual scan to fetch valid config files from our server.")));
    }
    loadAppInfo();
    setIgnoredAppsCount(defaultInt(QStringLiteral("IgnoredAppsCount")));
    setIsMainWindowShowing(false);
    // The schedule starts last because a scan can be due 1 s after arming, and it works on the
    // list and configuration loaded above.
    startScanSchedule();
}

// --- The configuration file ------------------------------------------------------------

std::shared_ptr<ConfigFile> Velkora::configFile() const
{
    // The caller gets a share of the file, so a file replaced by loadConfigFile lives on until its
    // last reader lets go.
    QMutexLocker lock(&m_configMutex);
    return m_configFile;
}

void Velkora::updateConfigFileWithCompletion(std::function<void()> completion, std::function<void()> errorBlock)
{
    XQ_ASSERT_MAIN_THREAD();
    // A QPointer turns null when the engine is destroyed, so a block that runs later creates no
    // progress object that nobody would own.
    const QPointer<Velkora> self(this);
    dispatch_async_main([self] {
        if (!self) return;
        auto *progress = new Platform::Progress(-1);
        progress->setLocalizedDescription(localized(QStringLiteral("Updating config-file…")));
        self->setScanProgress(progress);
    });
    ConfigFile::updateConfigFileWithCompletion(std::move(completion), std::move(errorBlock));
}

bool Velkora::loadConfigFile()
{
    XQ_ASSERT_MAIN_THREAD();
    // Loading happens outside the lock and only the pointer is exchanged inside it, so readers on
    // other threads never wait for the disk.
    const std::shared_ptr<ConfigFile> loaded = ConfigFile::load();
    if (!loaded) return false;
    {
        QMutexLocker lock(&m_configMutex);
        m_configFile = loaded;
    }
    // The inventory's fix-ups follow the loaded file.
    installConfigFileInventoryLookup(loaded);
    return true;
}

bool Velkora::configFileNeedsRefreshBeforeUpdates()
{
    if (defaultInt(QStringLiteral("SuspiciousFailuresSinceLastScan")) >= 1) return true;
    const QVariant last = defaultObject(QStringLiteral("LastConfigFileUpdate"));
    // A missing date, a value of another type and an invalid date all count as too old.
    if (last.typeId() != QMetaType::QDateTime || !last.toDateTime().isValid()) return true;
    const qint64 age = last.toDateTime().secsTo(Platform::Clock::now());
    // An age of exactly 14400 s still passes and 14401 s asks for a refresh. A stored date later
    // than now gives a negative age, which counts as fresh.
    return age > kConfigFileMaximumAgeForUpdates;
}

// --- The saved list ------------------------------------------------------------------------

QString Velkora::savedAppInfoPath() { return AppInfoListFile::defaultPath(); }

void Velkora::saveAppInfo()
{
    XQ_ASSERT_MAIN_THREAD();
    const AppInfoList list = allAppInfos();
    QHash<QString, int> recordsPerPath;
    // A path not seen before starts at 0, so the paths A, B, A give A 2 and B 1. The loop below
    // then reports both records of A.
    for (const AppInfoPtr &app : list) ++recordsPerPath[app->path()];
    for (const AppInfoPtr &app : list) {
        const int c = recordsPerPath.value(app->path());
        if (c != 1) {
            QStringList descriptions;
            // The whole list is described only when a path occurs more than once, as this is too
            // much work for every save. Line breaks are removed so that the report stays on one
            // line.
            for (const AppInfoPtr &other : list) descriptions << other->description();
            QString listDescription = QStringLiteral("(") + descriptions.join(QStringLiteral(", ")) + QStringLiteral(")");
            listDescription.remove(QLatin1Char('\n'));
            XQ_ASSERT_INFO(c == 1, makeString("%@ %@ %@", app->path(), getEventLog(), listDescription));
        }
    }
    // The cast matches the %lu of the messages below; Qt's size type is signed.
    const unsigned long count = (unsigned long)list.size();

    AppInfoListFile::SaveError listError;
    // A list file that cannot be read stays as it is (said once); the list lives on in memory.
    if (!AppInfoListFile::save(list, savedAppInfoPath(), &listError) && !listError.heldBack) {
        // Logged before handleWriteError, which ends the program for the codes it knows.
        xq_log_level(3, "Error: the application list could not be saved to %@, the previous file stays: %@",
                     savedAppInfoPath(), listError.description);
        handleWriteError(listError.code, listError.errorNumber, listError.description,
                         makeString("type: config saveableAppinfo.count %lu", count));
    }
    QZPersistentCacheError cacheError;
    // The cache is saved even when the list could not be written, unless handleWriteError ended
    // the program above.
    if (!QZPersistentCache::sharedCache()->save(&cacheError)) {
        handleWriteError(cacheError.code, cacheError.underlyingCode, cacheError.description,
                         makeString("type: cache saveableAppinfo.count %lu", count));
    }
    // Marks that a save ran, not that both files were written.
    addEvent(QStringLiteral("SAVEAI"));
}

void Velkora::loadAppInfo()
{
    XQ_ASSERT_MAIN_THREAD();
    // The file's own reader never loses what it held: records it has to leave out
    // (no identifier, a second record of one path, a damaged file) are reported
    // and the file is kept aside before the next save can replace it; a file it
    // cannot read at all is not replaced while it stays so.
    const AppInfoListFile::LoadResult result = AppInfoListFile::load(savedAppInfoPath());
    {
        QMutexLocker lock(&m_listMutex);
        m_allAppInfos = result.records;
    }
    // Emitted after the lock is released: a connected view usually reads the list at once, and
    // allAppInfos takes the same non-recursive mutex. The other accessors keep this order for the
    // same reason.
    emit allAppInfosReset();
    addEvent(QStringLiteral("LOADAI"));
}

// --- The list ----------------------------------------------------------------------------

Velkora::AppInfoList Velkora::allAppInfos() const
{
    QMutexLocker lock(&m_listMutex);
    // Copying a QList shares its storage until one side changes, so this is cheap and the caller
    // can walk its copy while the main thread edits the list. The records themselves are shared,
    // not copied.
    return m_allAppInfos;
}

int Velkora::countOfAllAppInfos() const
{
    QMutexLocker lock(&m_listMutex);
    return int(m_allAppInfos.size());
}

Velkora::AppInfoPtr Velkora::objectInAllAppInfosAtIndex(int index) const
{
    QMutexLocker lock(&m_listMutex);
    const bool inRange = index >= 0 && index < m_allAppInfos.size();
    XQ_ASSERT(inRange);
    return inRange ? m_allAppInfos.at(index) : nullptr;
}

void Velkora::insertObjectInAllAppInfosAtIndex(AppInfoPtr appInfo, int index)
{
    XQ_ASSERT_MAIN_THREAD();
    {
        QMutexLocker lock(&m_listMutex);
        // An index equal to the size is allowed and appends: a list of 3 takes 0 to 3 here, while
        // removal and replacement take 0 to 2.
        const bool valid = appInfo && index >= 0 && index <= m_allAppInfos.size();
        XQ_ASSERT(valid);
        if (!valid) return;
        m_allAppInfos.insert(index, std::move(appInfo));
    }
    emit allAppInfosChanged(ListChange::Insertion, index);
}

void Velkora::insertObjectInAllAppInfos(AppInfoPtr appInfo)
{
    // Counting and inserting take the lock separately. The index still fits, because the list
    // changes only on the main thread and this runs there; removeObjectFromAllAppInfos relies on
    // the same rule.
    insertObjectInAllAppInfosAtIndex(std::move(appInfo), countOfAllAppInfos());
}

void Velkora::removeObjectFromAllAppInfosAtIndex(int index)
{
    XQ_ASSERT_MAIN_THREAD();
    {
        QMutexLocker lock(&m_listMutex);
        const bool inRange = index >= 0 && index < m_allAppInfos.size();
        XQ_ASSERT(inRange);
        if (!inRange) return;
        m_allAppInfos.removeAt(index);
    }
    // The index is the record's former place. After removing 1 from A, B, C, a slot that reads
    // index 1 finds C.
    emit allAppInfosChanged(ListChange::Removal, index);
}

int Velkora::indexOfObjectInAllAppInfos(const AppInfoPtr &appInfo) const
{
    QMutexLocker lock(&m_listMutex);
    return int(m_allAppInfos.indexOf(appInfo));
}

void Velkora::removeObjectFromAllAppInfos(const AppInfoPtr &appInfo)
{
    const int index = indexOfObjectInAllAppInfos(appInfo);
    XQ_ASSERT(index >= 0);
    if (index >= 0) removeObjectFromAllAppInfosAtIndex(index);
}

void Velkora::replaceObjectInAllAppInfosAtIndex(int index, AppInfoPtr appInfo)
{
    XQ_ASSERT_MAIN_THREAD();
    {
        QMutexLocker lock(&m_listMutex);
        const bool valid = appInfo && index >= 0 && index < m_allAppInfos.size();
        XQ_ASSERT(valid);
        if (!valid) return;
        m_allAppInfos[index] = std::move(appInfo);
    }
    emit allAppInfosChanged(ListChange::Replacement, index);
}

Velkora::AppInfoPtr Velkora::appInfoByPath(const QString &path, const QString &bundleIdentifier) const
{
    const AppInfoList list = allAppInfos();
    // Two passes, so that a path match anywhere beats an identifier match further up. With /A and
    // /B both of identifier x, asking for /B and x gives the second record, and asking for /C and
    // x gives the first.
    for (const AppInfoPtr &app : list)
        if (app->path() == path) return app;
    // An empty identifier would otherwise match the first record that has none.
    if (bundleIdentifier.isEmpty()) return nullptr;
    for (const AppInfoPtr &app : list)
        if (app->bundleIdentifier() == bundleIdentifier) return app;
    return nullptr;
}

void Velkora::appInfoDidChange(const AppInfoPtr &appInfo, AppInfoChanges changes)
{
    if (!appInfo || !changes) return;
    const std::shared_ptr<WatchLink> link = m_watchLink;
    const auto announce = [link, appInfo, changes] {
        // On the main thread, where engines end: valid outside the lock.
        Velkora *engine = nullptr;
        {
            QMutexLocker lock(&link->mutex);
            engine = link->engine;
        }
        if (!engine) return;
        // The index is looked up when the announcement runs, not when it was requested: the list
        // may have shifted in between, and a record that has left it is passed over.
        const int index = engine->indexOfObjectInAllAppInfos(appInfo);
        if (index >= 0) emit engine->appInfoChanged(index, changes);
    };
    // On the main thread the slots connected directly have run when this returns. From other
    // threads the signal follows in a later turn.
    if (Platform::isMainThread()) announce();
    else dispatch_async_main(announce);
}

void Velkora::announceAppInfoChange(const AppInfoPtr &appInfo, AppInfoChanges changes)
{
    const std::shared_ptr<WatchLink> link = servedLink();
    if (!link) return;
    // Queued even when called on the main thread, so no slot runs inside the caller. Once there,
    // appInfoDidChange announces directly.
    dispatch_async_main([link, appInfo, changes] {
        Velkora *engine = nullptr;
        {
            QMutexLocker lock(&link->mutex);
            engine = link->engine;
        }
        if (engine) engine->appInfoDidChange(appInfo, changes);
    });
}

// --- State -------------------------------------------------------------------------------

void Velkora::setDidDetectConnectionError(bool value)
{
    // Setting the same value again emits nothing, so observers hear of real changes only.
    if (m_didDetectConnectionError == value) return;
    m_didDetectConnectionError = value;
    emit didDetectConnectionErrorChanged();
}

void Velkora::setScanProgress(Platform::Progress *progress)
{
    XQ_ASSERT_MAIN_THREAD();
    // Needed for more than saving a signal: passing the current object again would schedule its
    // deletion below and then keep it as the current one.
    if (m_scanProgress == progress) return;
    // Deleted in a later turn of the event loop, so code further up the stack that still uses the
    // old step's object can finish. The new object becomes a child of the engine, which deletes it
    // at the latest when it ends itself.
    if (m_scanProgress) m_scanProgress->deleteLater();
    if (progress) progress->setParent(this);
    m_scanProgress = progress;
    emit scanProgressChanged();
}

void Velkora::setInstallerTmpDirectory(const QString &appPath, const QString &folder)
{
    XQ_ASSERT_MAIN_THREAD();
    // An empty folder removes the entry, so every stored path has a folder that is not empty. A
    // second folder for the same path replaces the first.
    if (folder.isEmpty()) m_installerTmpDirectories.remove(appPath);
    else m_installerTmpDirectories.insert(appPath, folder);
}
