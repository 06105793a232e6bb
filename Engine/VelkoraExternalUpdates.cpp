// Applications that are being updated outside the program (by their vendor's
// updater, an installer handed to the user, the App Store or themselves): a
// file-system event stream waits for the first change below the application; 30 s
// later a background loop waits until the installer quit, no scan runs and the
// Info.plist reads, and then the application is rescanned on the main thread.
#include "Engine/Velkora.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/FolderObservation.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Clock.h"
#include "Platform/FileManager.h"
#include "Platform/PropertyList.h"

using namespace marlo;

namespace {

constexpr double kWaitAfterFirstChange = 30;
// Rounds measure waiting, not passes. Waiting for the installer or a scan costs 1, so 100 such
// waits last 2000 s; the other two waits cost 5, so after 20 passes an application that stays
// unreadable is given up, 200 s in all.
constexpr int kMaximumRounds = 100;
constexpr double kInstallerOrScanWait = 20;   // one round
constexpr double kAfterRescanWait = 2;        // five rounds
constexpr double kNotReadyWait = 10;          // five rounds
constexpr double kInstallerFolderLifetime = 600;
constexpr int kMaximumSimilarApps = 25;

int watcherLogLevel() { return defaultInt(QStringLiteral("HiddenOptionLogAutomaticRescanning")) != 0 ? 3 : 7; }

bool infoPlistIsReadable(const QString &appPath)
{
    const QVariant info = Platform::plistFromFile(appPath + QStringLiteral("/Contents/Info.plist"));
    // A plist with another root type, or an empty dictionary, counts as not ready, and the waiting
    // loop asks again 10 s later.
    return info.typeId() == QMetaType::QVariantMap && !info.toMap().isEmpty();
}

// The vendor of a record, the same way on both sides of a comparison.
QString vendorOf(const AppInfo &app)
{
    static const QVariantMap replacements{
        {QStringLiteral("blizzard"), QStringLiteral("blizzard entertainment")},
        {QStringLiteral("con"), QStringLiteral("ikmultimedia")},
        {QStringLiteral("supercharger gt"), QStringLiteral("native-instruments")},
    };
    return stringByReplacingMultipleStrings(Velkora::companyIdentifierFromBID(app.realOriginalBundleIdentifier()),
                                            replacements);
}

} // namespace

// One watcher, shared by its event block, its waiting loop and its main-thread steps.
struct ExternalUpdateWatcher {
    QString path;
    std::optional<Platform::Workspace::RunningApplication> installer;
    // Reaches the engine without owning it; its engine pointer is null once the engine is gone and
    // is read under the link's mutex.
    std::shared_ptr<Velkora::WatchLink> link;
    FolderObservationHandle observation;
    bool sawFirstChange = false;
    std::atomic<bool> done{false};
    int logLevel = 7;

    // The engine's flags, read off the main thread; NO for an engine that is gone.
    bool engineFlag(bool (Velkora::*flag)() const) const
    {
        // Held through the call, so that the engine cannot be cleared under this mutex between the
        // test and the call.
        QMutexLocker lock(&link->mutex);
        return link->engine && (link->engine->*flag)();
    }

    bool engineIsGone() const
    {
        QMutexLocker lock(&link->mutex);
        return !link->engine;
    }

    // self is the shared pointer to this same watcher; the delayed block holds a copy, so the
    // watcher lives until waitAndRescan returns.
    void firstChange(const std::shared_ptr<ExternalUpdateWatcher> &self)
    {
        if (sawFirstChange) return;
        sawFirstChange = true;
        xq_log_level(logLevel, "Info: watchForExternalUpdateOfApp got directory event, launching BACKTHREAD in 30 - stopping observation: %@", path);
        stopObserving(path, observation);
        observation.reset();   // lets go of the event block, which holds this watcher
        dispatch_after_back([self] { self->waitAndRescan(); }, float(kWaitAfterFirstChange));
    }

    // Runs in the background and checks the obstacles in a fixed order on each pass. It ends when
    // the main-thread step sets done, the rounds run out, the engine is gone or a scan is being
    // prepared.
    void waitAndRescan()
    {
        xq_log_level(logLevel, "Info: watchForExternalUpdateOfApp BACKTHREAD starting: %@", path);
        int rounds = 0;
        while (!done.load() && rounds < kMaximumRounds) {
            if (engineIsGone()) break;   // nobody is left to rescan for
            // Comes first because a running installer may still be writing the bundle, even if the
            // Info.plist already reads.
            if (installer && !installer->isTerminated()) {
                xq_log_level(logLevel, "Info: watchForExternalUpdateOfApp delaying rescanApp because the installer is not terminated yet (external): %@", path);
                Platform::Clock::sleepFor(kInstallerOrScanWait);
                rounds += 1;
            } else if (engineFlag(&Velkora::isCurrentlyPreparing)) {
                xq_log_level(logLevel, "Info: watchForExternalUpdateOfApp cancelling because a scan will be launched soon anyway (external): %@", path);
                break;
            } else if (engineFlag(&Velkora::isCurrentlyScanning)) {
                xq_log_level(logLevel, "Info: watchForExternalUpdateOfApp delaying rescanApp because a scan is in progress (external): %@", path);
                Platform::Clock::sleepFor(kInstallerOrScanWait);
                rounds += 1;
            } else if (fileExists(path) && infoPlistIsReadable(path)) {
                xq_log_level(logLevel, "Info: watchForExternalUpdateOfApp thngs are looking good, deferring to main thread: %@", path);
                dispatch_sync_main([this] {
                    Velkora *engine = nullptr;
                    {
                        // Released before the rescan step; watchers share the link, and the flag
                        // checks of the others would have to wait otherwise.
                        QMutexLocker lock(&link->mutex);
                        engine = link->engine;
                    }
                    // The engine goes away on the main thread only, so it stays valid here.
                    if (engine && !done.load()) engine->rescanStepOfWatcher(path, &done);
                });
                // If the step set done, the loop condition ends the loop after this sleep; if a
                // scan had started in between, done is still false and another pass follows.
                Platform::Clock::sleepFor(kAfterRescanWait);
                rounds += 5;
            } else {
                xq_log_level(logLevel, "Info: watchForExternalUpdateOfApp delaying rescanApp because the app isn't there or its Info.plist isnt valid: %@", path);
                Platform::Clock::sleepFor(kNotReadyWait);
                rounds += 5;
            }
        }
        // True also when the record had left the list and nothing was rescanned: done means that
        // the watch is settled.
        const bool succeeded = done.load();
        if (!succeeded) xq_log_level(3, "Error: failed to rescan app at path: %@", path);
        xq_log_level(logLevel, "Info: watchForExternalUpdateOfApp BACKTHREAD stopping with success=%i for path: %@",
                     succeeded ? 1 : 0, path);
        // Last: once the path is no longer watched, the watch has said all it says.
        const std::shared_ptr<Velkora::WatchLink> engineLink = link;
        const QString watchedPath = path;
        // Captures copies instead of this, because the watcher may be destroyed before the block
        // runs.
        dispatch_async_main([engineLink, watchedPath] {
            // stopWatchingPath takes m_watchedPathsMutex while this mutex is held; code that needs
            // both must lock in the same order, or two threads can deadlock.
            QMutexLocker lock(&engineLink->mutex);
            if (engineLink->engine) engineLink->engine->stopWatchingPath(watchedPath);
        });
    }
};

// Starts one watch for one application. The path enters m_watchedPaths before the stream starts,
// and until stopWatchingPath removes it a second request for the same path returns early.
void Velkora::_watchForExternalUpdateOfApp(const AppInfoPtr &appInfo,
                                           const std::optional<Platform::Workspace::RunningApplication> &installer)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!appInfo) return;
    const QString path = appInfo->path();
    const int level = watcherLogLevel();
    if (!fileExists(path)) {
        xq_log_level(level, "Info: watchForExternalUpdateOfApp returning since app doesn't seem to exist anymore: %@", path);
        return;
    }
    QString watched;
    {
        QMutexLocker lock(&m_watchedPathsMutex);
        if (m_watchedPaths.contains(path)) {
            lock.unlock();
            xq_log_level(level, "Info: watchForExternalUpdateOfApp returning since path is already watched: %@", path);
            return;
        }
        m_watchedPaths.append(path);
        watched = m_watchedPaths.join(QLatin1Char(' '));
    }
    xq_log_level(level, "Info: watchForExternalUpdateOfApp enter - watchedPaths now: %@ ", watched);

    auto watcher = std::make_shared<ExternalUpdateWatcher>();
    watcher->path = path;
    watcher->installer = installer;
    watcher->link = m_watchLink;
    watcher->logLevel = level;
    // The event block keeps the watcher until the first change stops the stream.
    watcher->observation = startObserving(
        path, [watcher](const QVariantList &) { watcher->firstChange(watcher); }, true);
    if (!watcher->observation) {
        xq_log_level(3, "Error: watchForExternalUpdateOfApp cannot observe %@", path);
        // Takes back the entry made above; otherwise later requests for this path would be turned
        // away as already watched.
        stopWatchingPath(path);
        return;
    }
    m_watchObservations.insert(path, watcher->observation);
}

void Velkora::stopWatchingPath(const QString &path)
{
    XQ_ASSERT_MAIN_THREAD();
    // Changed without a lock, under the main-thread rule; m_watchedPaths needs its mutex because
    // watchedPaths() makes no such demand on its caller.
    m_watchObservations.remove(path);
    QMutexLocker lock(&m_watchedPathsMutex);
    m_watchedPaths.removeAll(path);
}

QStringList Velkora::watchedPaths() const
{
    QMutexLocker lock(&m_watchedPathsMutex);
    return m_watchedPaths;
}

// Main-thread half of the loop, run while the background thread waits. Leaving done false asks for
// another pass; once it is true the watch ends, whatever the checks below decide.
void Velkora::rescanStepOfWatcher(const QString &path, std::atomic<bool> *done)
{
    XQ_ASSERT_MAIN_THREAD();
    const int level = watcherLogLevel();
    // The loop tested this too, but a scan can start before the main thread reaches this step.
    if (isCurrentlyScanning()) {
        xq_log_level(level, "Info: watchForExternalUpdateOfApp delaying rescanApp because a scan or update is in progress (internal): %@", path);
        return;
    }
    done->store(true);
    AppInfoList appsWithThisPath;
    for (const AppInfoPtr &app : allAppInfos())
        if (app->path() == path) appsWithThisPath.append(app);
    if (appsWithThisPath.isEmpty()) {
        xq_log_level(level, "Info: watchForExternalUpdateOfApp can not re-scan app because it has been removed from the list already: %@", path);
        return;
    }
    const qsizetype recordsWithThisPath = appsWithThisPath.size();
    if (recordsWithThisPath > 1) {
        XQ_ASSERT_INFO(recordsWithThisPath == 1, path);
        return;
    }
    const AppInfoPtr app = appsWithThisPath.first();
    // A record whose hasUpdate() is 0 is not rescanned. The disk is asked again because the bundle
    // can vanish after the loop's check.
    if (app->hasUpdate() != 0 && fileExists(path) && fileExists(path + QStringLiteral("/Contents/Info.plist"))) {
        xq_log_level(3, "Info: automatically rescanning app: %@", app->displayName());
        rescanApps({app}, QStringLiteral("watchForExternalUpdateOfApp"));
    }
    const QString folder = m_installerTmpDirectories.value(path);
    if (folder.isEmpty()) return;
    const std::shared_ptr<WatchLink> link = m_watchLink;
    // Captures the link, not this, since the engine may be gone after 600 s; the folder and its
    // settings entry are cleared even then.
    dispatch_after_main(
        [link, path, folder] {
            Platform::FileManager::defaultManager()->removeItem(folder);
            QVariantList pending = defaultArray(QStringLiteral("InstallerFoldersToClear"));
            pending.removeAll(QVariant(folder));
            setDefaultArray(QStringLiteral("InstallerFoldersToClear"), pending);
            QMutexLocker lock(&link->mutex);
            // A newer update of the same path may have entered another folder meanwhile; that
            // entry must stay.
            if (link->engine && link->engine->m_installerTmpDirectories.value(path) == folder)
                link->engine->m_installerTmpDirectories.remove(path);
        },
        float(kInstallerFolderLifetime));
}

// Watches the application and, depending on rescanSimilar, others with a pending update: for 1
// those whose updateInfoSource() is 1, for 2 those of the same vendor, for other values none. They
// get the same installer, so their loops wait for the same process.
void Velkora::watchForExternalUpdateOfApp(const AppInfoPtr &appInfo,
                                          const std::optional<Platform::Workspace::RunningApplication> &installer,
                                          int rescanSimilar)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!appInfo) return;
    _watchForExternalUpdateOfApp(appInfo, installer);
    AppInfoList similar;
    if (rescanSimilar == 1) {
        for (const AppInfoPtr &app : allAppInfos())
            if (app->hasUpdate() != 0 && app->updateInfoSource() == 1) similar.append(app);
    } else if (rescanSimilar == 2) {
        const QString vendor = vendorOf(*appInfo);
        // Identifiers without a vendor would equal one another, so an empty vendor must not be
        // searched for.
        if (!vendor.isEmpty()) {
            for (const AppInfoPtr &app : allAppInfos())
                if (app->hasUpdate() != 0 && vendorOf(*app) == vendor) similar.append(app);
        }
    }
    // The cut comes before the test for appInfo, which can thus use up one of the 25 places and
    // leave 24 for others.
    for (const AppInfoPtr &app : similar.mid(0, kMaximumSimilarApps))
        if (app != appInfo) _watchForExternalUpdateOfApp(app, installer);
}

// Reduces a bundle identifier to its vendor: uk.co.example.Player loses uk., then co., which
// stands later in the list, and the first part of example.Player is example. An empty identifier
// gives an empty string.
QString Velkora::companyIdentifierFromBID(const QString &bundleIdentifier)
{
    static const QStringList prefixes{
        QStringLiteral("com."), QStringLiteral("org."), QStringLiteral("net."), QStringLiteral("de."),
        QStringLiteral("jp."), QStringLiteral("unity."), QStringLiteral("io."), QStringLiteral("uk."),
        QStringLiteral("se."), QStringLiteral("ch."), QStringLiteral("co."), QStringLiteral("at."),
        QStringLiteral("nl."), QStringLiteral("fr."), QStringLiteral("cn."), QStringLiteral("eu."),
        QStringLiteral("it."), QStringLiteral("me."), QStringLiteral("ru."), QStringLiteral("info."),
        QStringLiteral("edu."), QStringLiteral("ca."), QStringLiteral("app."), QStringLiteral("audio."),
        QStringLiteral("us."), QStringLiteral("au."),
    };
    QString rest = bundleIdentifier;
    for (const QString &prefix : prefixes)
        if (rest.startsWith(prefix)) rest.remove(0, prefix.size());
    // Needed for prefixes listed after co.: au.co.example.app is co.example.app after the loop,
    // because co. had its turn before au. was removed.
    if (rest.startsWith(QLatin1String("co."))) rest.remove(0, 3);
    return rest.section(QLatin1Char('.'), 0, 0).toLower();
}
