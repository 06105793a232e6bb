// The update queue and its worker: requests are checked on the main thread,
// wait for a running scan, join the queue in a step on the background queue (in
// the order they were made),
// and one worker per batch runs them first in, first out, handing every start
// and completion to the main thread and waiting for it (never while it holds the
// engine's lock). Progress goes to the main thread queued; nothing waits for it.
//
// The flag isCurrentlyUpdating follows the worker: it is set by the queueing
// step that starts a batch and cleared by the worker in the same locked section
// in which it finds the queue empty (a request queued after that starts a new
// batch), or when the batch cannot start because the configuration file could
// not be refreshed. While a request is on its way to the queue the engine counts
// as updating too, so that no scan starts in between.
#include "Engine/Velkora.h"

#include "Engine/AppUpdateOperation.h"
#include "Engine/UpdateQueue.h"
#include "Installation/AppQuitHelper.h"
#include "Installation/InstallErrorCodes.h"
#include "Installation/LaunchUpdaterHelper.h"
#include "Installation/ManualUpdateHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Application.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SystemPower.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"
#include "Sources/CGIInfoHelper.h"

#include <QDir>
#include <QFile>

using namespace marlo;

namespace {

// Seconds before the scheduled run's notice is posted; autoUpdateAppsIfNeededWithAction passes it
// to dispatch_after_main after its requests have been made.
constexpr float kAutoUpdateNotificationDelay = 2.0f;
// Seconds that updateApps leaves a group of applications to quit when it has nothing else to
// update meanwhile.
constexpr float kQuitGroupDelay = 1.0f;
// Extra seconds for an application still running after kQuitGroupDelay, so its request is made
// about 1.1 seconds after the quit events. There is no third look: the request is then made
// whether or not it has quit.
constexpr float kStillRunningDelay = 0.1f;

QVariant recordValue(const Velkora::AppInfoPtr &app) { return QVariant::fromValue(app); }

// Picks out the errors by which an operation reports that the record itself was out of date.
// completeUpdate then looks in the error's userInfo for a fresh record to put in the list.
bool isPreCheckCode(const Platform::Error &error)
{
    // The domain is compared first because an error code has a meaning only within its domain; the
    // same number from another domain must not match.
    if (error.domain() != VelkoraErrorDomain) return false;
    return error.code() == kErrorInstallNewerVersionAvailable || error.code() == kErrorInstallUpdateNoLongerAvailable
        || error.code() == kErrorInstallUpdatedExternally;
}

// The App Store receipt of an application that the vendor's download will replace.
void keepAppStoreReceipt(const AppInfo &app)
{
    if (!xq) return;
    const QString receipt = app.path() + QStringLiteral("/Contents/_MASReceipt/receipt");
    const QString folder = xq->suppDir() + QStringLiteral("/MASReceipts");
    // mkpath also returns true when the folder already exists, so this returns only when the
    // folder cannot be had.
    if (!QDir().mkpath(folder)) return;
    // Characters outside this set are dropped, not replaced: "com.foo-bar.App" becomes
    // "com.foobar.App". A slash cannot get through, so the name stays a single path component. Two
    // identifiers that differ only in dropped characters share one file, and the first copy is the
    // one kept.
    static const QString kAllowed = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.");
    QString name;
    for (const QChar c : app.realOriginalBundleIdentifier())
        if (kAllowed.contains(c)) name += c;
    // With no name left, the target would be the folder itself, so nothing is copied.
    if (name.isEmpty()) return;
    QFile::copy(receipt, folder + QLatin1Char('/') + name);   // an earlier copy stays
}

} // namespace

// The background half of the queue. It holds shared ownership of the queue and of the link but no
// pointer to the engine, so a block that carries a copy can still run after the engine is gone.
// Its methods are const because they change only what the two pointers lead to. Where locks nest,
// the order is engineLock, then queueLock, then the link's mutex; taking them in another order
// could deadlock.
struct UpdateWorker {
    std::shared_ptr<UpdateQueue> queue;
    std::shared_ptr<Velkora::WatchLink> link;

    // The engine behind a link, for the main thread (where it goes away); null when gone.
    static Velkora *engineOf(const std::shared_ptr<Velkora::WatchLink> &engineLink)
    {
        QMutexLocker lock(&engineLink->mutex);
        return engineLink->engine;
    }

    bool engineIsGone() const
    {
        QMutexLocker lock(&link->mutex);
        return !link->engine;
    }
    // Looks the record up under the link's mutex, so the engine cannot be detached in the middle
    // of the search. It answers false when the engine is gone, which makes callers drop the
    // request. run calls this with engineLock and queueLock held, so nothing reached from here may
    // take either of them.
    bool recordIsListed(const Velkora::AppInfoPtr &app) const
    {
        QMutexLocker lock(&link->mutex);
        return link->engine && link->engine->indexOfObjectInAllAppInfos(app) >= 0;
    }
    void addEvent(const QString &event) const
    {
        QMutexLocker lock(&link->mutex);
        if (link->engine) link->engine->addEvent(event);
    }
    // Returns shared ownership, so the configuration outlives the lock and even the engine. It is
    // null once the engine is gone, and run passes that on to the operation as it is.
    std::shared_ptr<ConfigFile> configFile() const
    {
        QMutexLocker lock(&link->mutex);
        return link->engine ? link->engine->configFile() : nullptr;
    }
    // Runs the step on the main thread and waits for it; nothing when the engine is gone.
    void onMainAndWait(const std::function<void(Velkora &)> &step) const
    {
        const std::shared_ptr<Velkora::WatchLink> engineLink = link;
        dispatch_sync_main([engineLink, &step] {
            if (Velkora *engine = engineOf(engineLink)) step(*engine);
        });
    }
    // The step is captured by value because it runs after this call has returned. What the step
    // itself captures must therefore be held by value or by shared pointer too. If the engine is
    // gone by then, the step is skipped without a trace.
    void onMain(std::function<void(Velkora &)> step) const
    {
        const std::shared_ptr<Velkora::WatchLink> engineLink = link;
        dispatch_async_main([engineLink, step] {
            if (Velkora *engine = engineOf(engineLink)) step(*engine);
        });
    }

    void drainPending() const;
    void queueBackThread(const Velkora::UpdateOperationPtr &operation) const;
    void startBatch() const;
    void startWorker() const;
    void abandonBatch(const QString &reason) const;
    void run() const;
};

// --- State --------------------------------------------------------------------------------

bool Velkora::isCurrentlyUpdating() const
{
    // A request on its way to the queue counts; its step sets the flag before it
    // stops counting, so reading in this order never misses both.
    return m_updates->queueingSteps.load() > 0 || m_updates->isCurrentlyUpdating.load();
}

void Velkora::setIsCurrentlyUpdating(bool value) { m_updates->isCurrentlyUpdating.store(value); }

// Finds a queued operation by the identity of the record, not by its path, so a record renewed by
// a scan does not match. The worker takes an operation out of the list when it starts it, so the
// running one is not found here. The shared pointer keeps the result alive after the lock is
// released, though it may have left the queue by then.
Velkora::UpdateOperationPtr Velkora::updateOperationForAppInfo(const AppInfoPtr &appInfo) const
{
    QMutexLocker lock(&m_updates->queueLock);
    for (const UpdateOperationPtr &operation : std::as_const(m_updates->queued))
        if (operation->appInfo() == appInfo) return operation;
    return nullptr;
}

bool Velkora::isUpdateQueuedForApp(const AppInfoPtr &appInfo) const { return updateOperationForAppInfo(appInfo) != nullptr; }

// Reads m_currentUpdate without a lock. setCurrentUpdate writes it on the main thread, so this
// belongs on the main thread as well.
Velkora::AppInfoPtr Velkora::currentlyUpdatingApp() const { return m_currentUpdate ? m_currentUpdate->appInfo() : nullptr; }

bool Velkora::isAppUpdatingOrQueued(const AppInfoPtr &appInfo) const
{
    // The null test matters: with no update running currentlyUpdatingApp is null, and a null
    // record would otherwise compare equal and count as updating.
    if (appInfo && appInfo == currentlyUpdatingApp()) return true;
    return isUpdateQueuedForApp(appInfo);
}

// Returns a snapshot copied under the lock. The worker may take operations from the real queue as
// soon as this returns, so the list must not be used to index into it.
QList<Velkora::UpdateOperationPtr> Velkora::queuedUpdates() const
{
    QMutexLocker lock(&m_updates->queueLock);
    return m_updates->queued;
}

// Snapshot of the requests that requestUpdate has parked during a scan. They are not in the queue
// yet, so isUpdateQueuedForApp does not see them.
QList<Velkora::UpdateOperationPtr> Velkora::updatesToQueue() const
{
    QMutexLocker lock(&m_updates->waitingLock);
    return m_updates->waiting;
}

Velkora::AppInfoList Velkora::abortAppInfos() const
{
    QMutexLocker lock(&m_updates->abortLock);
    return m_updates->aborted;
}

// Changes which operation the engine shows as running; the worker hands over null at the end of a
// batch. The new value is stored before the signal and both record changes go out, so a listener
// that asks for the state of either record gets the new answer.
void Velkora::setCurrentUpdate(const UpdateOperationPtr &operation)
{
    XQ_ASSERT_MAIN_THREAD();
    if (m_currentUpdate == operation) return;
    const UpdateOperationPtr previous = m_currentUpdate;
    m_currentUpdate = operation;
    // The old connection goes first, so a finished operation's progress is not followed any
    // longer. Before the first update the connection is empty, and disconnecting an empty one does
    // nothing.
    disconnect(m_currentProgressConnection);
    if (operation && operation->progress()) {
        // The worker reports on its own thread; each report arrives here queued.
        const AppInfoPtr app = operation->appInfo();
        m_currentProgressConnection = connect(operation->progress(), &Platform::Progress::changedTo, this,
                                              [this, app](const Platform::ProgressValues &values) {
                                                  // A report queued by one operation may be delivered
                                                  // after the next has become current. Comparing the
                                                  // record drops it, so that one application's
                                                  // progress is not shown against another.
                                                  if (currentlyUpdatingApp() != app) return;
                                                  emit currentUpdateProgressed(app, UpdateProgressReport::from(values));
                                              });
    }
    emit currentUpdateChanged();
    if (previous) appInfoDidChange(previous->appInfo(), UpdateStateChanged);
    if (operation) appInfoDidChange(operation->appInfo(), UpdateStateChanged);
}

// --- Requests -------------------------------------------------------------------------------

CommandResult Velkora::updateApp(const AppInfoPtr &appInfo, bool interactively, const Interaction &interaction,
                                 const QStringList &appsToRelaunch)
{
    UpdateRequestOptions options;
    options.interactively = interactively;
    options.interaction = interaction;
    options.appsToRelaunch = appsToRelaunch;
    return updateApp(appInfo, options);
}

// Runs its checks from the cheapest refusal to the real request, and the first that applies
// decides the result. Queued and WaitingForScan mean the request was taken on, AwaitingAnswer that
// it still depends on a reply, and HandedOver that the update takes place outside this queue.
CommandResult Velkora::updateApp(const AppInfoPtr &appInfo, const UpdateRequestOptions &options)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!appInfo) return CommandResult::AppNotFound;
    const bool interactively = options.interactively;
    // What the user is told here goes to the requester; a remote requester tells
    // its user itself, from the result.
    const Interaction tell = options.remote ? Interaction() : options.interaction;
    const auto showMessage = [&tell](const QString &identifier, const QString &title, const QString &text) {
        if (!tell) return;
        UserMessage message;
        message.identifier = identifier;
        message.title = title;
        message.text = text;
        tell->showMessage(message);
    };

    // A remote request is refused during a scan, while a local one goes on and is parked by
    // requestUpdate until the scan has ended.
    if (options.remote && isCurrentlyScanning()) return CommandResult::Scanning;
    if (currentlyUpdatingApp() == appInfo) return CommandResult::AlreadyUpdating;
    // This sees only what has already joined the queue. Two quick calls for one application can
    // both pass while the first is still on its way; queueBackThread finds the second one and
    // drops it.
    if (isUpdateQueuedForApp(appInfo)) return CommandResult::AlreadyQueued;
    if (!CGIInfoHelper::isOnline()) {
        if (interactively)
            showMessage(QStringLiteral("UpdateOffline"), localized(QStringLiteral("App Update Error")),
                        localized(QStringLiteral("Velkora cannot update the app because your Mac appears to be offline.")));
        xq_log_level(3, "Error: updateApp: Can't update because offline");
        return CommandResult::Offline;
    }
    if (defaultInt(QStringLiteral("HaveDamagedUserAgent")) != 0) {
        const ConfigFileEntry entry = appInfo->configFileEntry();
        // Only applications whose configuration entry asks for a special user agent or referer are
        // stopped here; the others go on even with HaveDamagedUserAgent set.
        if (entry.shouldUseFakeUserAgentForDownload().isValid() || entry.shouldUseCustomRefererForDownload().isValid()) {
            // Shown whether interactive or not.
            showMessage(QStringLiteral("UpdateDamagedUserAgent"), localized(QStringLiteral("App Update Impossible")),
                        localized(QStringLiteral("Since something on your Mac or in your network is damaging Velkora's 'User-Agent' you will be unable to update this app.")));
            xq_log_level(3, "Error: updateApp: damaged user-agent");
            return CommandResult::DamagedUserAgent;
        }
    }
    if (appInfo->hasUpdate() == 0) {
        if (interactively) {
            xq_log_level(3, "Error: trying to update app that doesn't have an update: %@", appInfo->displayName());
            if (!options.remote) Platform::Application::beep();
        }
        return CommandResult::NoUpdate;
    }
    const QString path = appInfo->path();
    if (!fileExists(path)) {
        if (interactively) {
            xq_log_level(3, "Error: updateApp: app to update does not exist %@", path);
            showMessage(QStringLiteral("UpdateAppNotFound"), localized(QStringLiteral("App to update not found")),
                        makeLocalizedString("The app you've select to update does not seem to exist anymore at the path:\n%@\n\nIf you've moved the app, Velkora will know the new location after the next full re-scan. If you've deleted the app, it will disappear after the next full re-scan or you can remove it now by selecting 'Re-scan this app'.", path));
        } else if (tell) {
            UserNotice notice;
            notice.identifier = kUpdateSkippedNotice;
            notice.title = localized(QStringLiteral("Selected Update Skipped"));
            notice.body = makeLocalizedString("The app '%@' can't be updated because it doesn't exist anymore", appInfo->displayName());
            tell->notify(notice);
        }
        return CommandResult::AppNotFound;
    }
    // An unsupported application leaves this path for good: the user is sent to the App Store
    // page, the application's own updater or the manual way. A remote requester is refused before
    // that, since each of these would open something on this Mac.
    if (!appInfo->supportedForUpdating()) {
        if (options.remote) return CommandResult::NotSupported;
        if (appInfo->updateInfoSource() == UpdateInfoSourceMacAppStore) {
            const auto mas = appInfo->updateInfoMAS();
            if (mas) Platform::Workspace::sharedWorkspace()->openURL(QUrl(mas->macAppStoreURL()));
            // The App Store does its work outside the engine, so the engine has to watch for the
            // result; no operation and no completion exists for this update.
            watchForExternalUpdateOfApp(appInfo, std::nullopt, 1);
        } else if (LaunchUpdaterHelper::isLaunchUpdaterApp(*appInfo)) {
            LaunchUpdaterHelper::launchUpdater(appInfo);
        } else {
            ManualUpdateHelper::manualUpdate(appInfo);
        }
        return CommandResult::HandedOver;
    }
    // Only remote requests are turned away because the application runs. For a local request the
    // matter is left to the operation and its checks.
    if (options.remote && AppQuitHelper::isCurrentlyRunning(*appInfo)) return CommandResult::AppRunning;
    auto operation = std::make_shared<AppUpdateOperation>(appInfo, false, interactively, options.appsToRelaunch);
    operation->setInteraction(options.interaction);
    return checkAndRequestUpdate(operation);
}

// Runs the operation's checks and copes with an answer that comes either during the call or after
// it. If it comes at once, the callback only stores it and the code below acts on it, so the
// caller gets the real result. If it comes later, the caller has already received AwaitingAnswer,
// and the callback makes the request itself. The "returned" mark decides between the two, so the
// request is made in one place or the other, not in both.
CommandResult Velkora::checkAndRequestUpdate(const UpdateOperationPtr &operation)
{
    // The answers may come at once (within this call) or later; a later pass
    // still finds the engine through its link.
    struct Checks {
        bool returned = false;
        std::optional<bool> passed;
    };
    // Shared, because a late callback still reads it after this function's locals are gone.
    const auto checks = std::make_shared<Checks>();
    const std::shared_ptr<WatchLink> link = m_watchLink;
    operation->runPreUpdateChecks([checks, link, operation](bool passed) {
        if (!checks->returned) {
            checks->passed = passed;
            return;
        }
        if (!passed) {
            xq_log_level(3, "Info: skipping app update due to pre-update checks: %@", operation->appInfo()->displayName());
            return;
        }
        // Leads to queueAppUpdate, which asserts the main thread, so a late answer has to arrive
        // there. The result is dropped because the original caller has already returned.
        if (Velkora *engine = UpdateWorker::engineOf(link)) engine->requestUpdate(operation);
    });
    // Must be set after runPreUpdateChecks returns and before the answer is read. Set any earlier,
    // an immediate answer would make the request inside the callback and the caller would be told
    // AwaitingAnswer.
    checks->returned = true;
    if (!checks->passed) return CommandResult::AwaitingAnswer;
    if (!*checks->passed) {
        xq_log_level(3, "Info: skipping app update due to pre-update checks: %@", operation->appInfo()->displayName());
        return CommandResult::Declined;
    }
    return requestUpdate(operation);
}

// Unlike updateApp, this does not ask for an available update, being online or the application
// being on disk. It shares the path from checkAndRequestUpdate on, so a reinstall waits for scans
// and takes its turn in the queue like an update.
CommandResult Velkora::reinstallApp(const AppInfoPtr &appInfo, const Interaction &interaction)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!appInfo || !appInfo->supportedForUpdating()) return CommandResult::NotSupported;
    auto operation = std::make_shared<AppUpdateOperation>(appInfo, true, true, QStringList());
    operation->setInteraction(interaction);
    return checkAndRequestUpdate(operation);
}

CommandResult Velkora::requestUpdate(const UpdateOperationPtr &operation)
{
    if (isCurrentlyScanning()) {
        {
            QMutexLocker lock(&m_updates->waitingLock);
            // contains compares the shared pointers, so this stops only the same operation from
            // being parked twice. Two operations for one application can both wait;
            // queueBackThread drops the second if the first is still queued when it gets there.
            if (!m_updates->waiting.contains(operation)) m_updates->waiting.append(operation);
        }
        appInfoDidChange(operation->appInfo(), UpdateStateChanged);
        return CommandResult::WaitingForScan;
    }
    queueAppUpdate(operation);
    return CommandResult::Queued;
}

// Splits the applications into those to update as they are and those that were first asked to quit
// and must be reopened afterwards. The paths that sendQuitEvent collects travel with the request
// as the applications to relaunch. Single results are not reported back.
void Velkora::updateApps(const AppInfoList &appInfos, const Interaction &interaction)
{
    XQ_ASSERT_MAIN_THREAD();
    AppInfoList plain;
    QList<std::pair<AppInfoPtr, QStringList>> quit;
    const bool autoQuit = defaultInt(QStringLiteral("AutoQuitMultiUpdates")) != 0;
    for (const AppInfoPtr &app : appInfos) {
        if (app->hasUpdate() != 0 && app->supportedForUpdating() && autoQuit && !app->hasInstallerOrPKG()
            && AppQuitHelper::isCurrentlyRunning(*app)) {
            QStringList paths;
            AppQuitHelper::sendQuitEvent(*app, paths);
            // No paths means that there is nothing to reopen, so the application is treated like
            // the rest.
            if (!paths.isEmpty()) {
                quit.append({app, paths});
                continue;
            }
        }
        plain.append(app);
    }
    if (plain.isEmpty() && quit.isEmpty()) return;
    // The plain ones are requested first, so the applications that are quitting stand behind them
    // in the queue. That gives them time to close, and no timer is needed.
    if (!plain.isEmpty()) {
        for (const AppInfoPtr &app : std::as_const(plain)) updateApp(app, false, interaction);
        for (const auto &[app, paths] : std::as_const(quit)) updateApp(app, false, interaction, paths);
        return;
    }
    // Only applications that were asked to quit: give them a moment.
    const std::shared_ptr<WatchLink> link = m_watchLink;
    dispatch_after_main(
        [link, quit, interaction] {
            for (const auto &[app, paths] : quit) {
                Velkora *engine = UpdateWorker::engineOf(link);
                // The engine is looked up again for every application because updateApp may lead
                // to code that ends it; once gone, the rest of the group is given up.
                if (!engine) return;
                if (!AppQuitHelper::isCurrentlyRunning(*app)) {
                    engine->updateApp(app, false, interaction, paths);
                    continue;
                }
                // Each application that is still running gets its own short timer, so a slow one
                // does not hold up the others. The names are captured as new variables because
                // C++17 lambdas cannot capture structured bindings directly.
                dispatch_after_main(
                    [link, app = app, paths = paths, interaction] {
                        if (Velkora *e = UpdateWorker::engineOf(link)) e->updateApp(app, false, interaction, paths);
                    },
                    kStillRunningDelay);
            }
        },
        kQuitGroupDelay);
}

// Releases the requests parked during a scan. It must run after the scan has put its new records
// in the list, since the lookup below relies on them.
void Velkora::flushUpdatesToQueue()
{
    XQ_ASSERT_MAIN_THREAD();
    QList<UpdateOperationPtr> waiting;
    {
        QMutexLocker lock(&m_updates->waitingLock);
        // The swap empties the shared list in one step and releases the lock before any operation
        // is queued. A request parked while the loop runs lands in the fresh list and is not lost.
        waiting.swap(m_updates->waiting);
    }
    // Taken by value, because the loop may replace the operation with a copy made for the new
    // record.
    for (UpdateOperationPtr operation : std::as_const(waiting)) {
        // A full scan replaces every record it scanned: the request follows the
        // application to its new record, as long as that still has an update.
        const AppInfoPtr app = operation->appInfo();
        if (indexOfObjectInAllAppInfos(app) < 0) {
            AppInfoPtr current;
            for (const AppInfoPtr &listed : allAppInfos()) {
                if (listed->path() != app->path()) continue;
                current = listed;
                break;
            }
            // If the application has no new record, or its new record has no update to install,
            // the operation keeps its old record. It is queued all the same, and queueBackThread
            // then drops it because that record is not listed.
            if (current && current->hasUpdate() != 0 && current->supportedForUpdating()) {
                xq_log_level(5, "Info: the scan renewed the record of a waiting update, which now updates the new record: %@",
                             current->displayName());
                operation = operation->copyForAppInfo(current);
            }
        }
        queueAppUpdate(operation);
    }
}

// Hands a request to the background queue in three steps whose order matters: count it, append it,
// dispatch. Counting first makes isCurrentlyUpdating true before this returns, and appending
// before the dispatch guarantees that a block finds the request.
void Velkora::queueAppUpdate(const UpdateOperationPtr &operation)
{
    XQ_ASSERT_MAIN_THREAD();
    const UpdateWorker worker{m_updates, m_watchLink};
    ++m_updates->queueingSteps;
    {
        QMutexLocker lock(&m_updates->pendingLock);
        m_updates->pending.append(operation);
    }
    dispatch_async_back([worker] { worker.drainPending(); });
}

void UpdateWorker::drainPending() const
{
    // Whichever block comes first takes every request waiting, in call order.
    QMutexLocker drain(&queue->drainLock);
    while (true) {
        Velkora::UpdateOperationPtr operation;
        {
            // pendingLock covers only the removal, so the main thread can append more requests
            // while this one is being queued; the loop picks those up as well.
            QMutexLocker lock(&queue->pendingLock);
            if (queue->pending.isEmpty()) return;
            operation = queue->pending.takeFirst();
        }
        queueBackThread(operation);
    }
}

// --- The queueing step --------------------------------------------------------------------

void UpdateWorker::queueBackThread(const Velkora::UpdateOperationPtr &operation) const
{
    XQ_ASSERT_BACK_THREAD();
    const Velkora::AppInfoPtr app = operation->appInfo();
    // Stops counting as on its way once the flag is set or the request dropped.
    struct StepCount {
        std::atomic<int> &count;
        bool done = false;
        void finish()
        {
            if (!done) --count;
            done = true;
        }
        ~StepCount() { finish(); }
    } step{queue->queueingSteps};

    if (queue->isAborted(app.get())) {
        QString eventLog;
        {
            // The link's mutex is held only to fetch the log, so the report below is made without
            // it.
            QMutexLocker lock(&link->mutex);
            if (link->engine) eventLog = link->engine->getEventLog();
        }
        reportErrorEvent(203, {{QStringLiteral("updateOperation.appInfo.description"), app->description()},
                               {QStringLiteral("eventLog"), eventLog},
                               {QStringLiteral("info"), QStringLiteral("updateOfAbortedApp")}});
        // The request ends here, so its mark goes too: a later request runs.
        queue->removeFromAborted(app);
        return;
    }
    // The list may have changed since the request was made, for instance by a scan or a removal.
    // run tests this again, because the record can also vanish while it waits in the queue.
    if (!recordIsListed(app)) return;

    bool alreadyQueued = false;
    bool wasUpdating = false;
    Velkora::UpdateOperationPtr running;
    {
        // engineLock makes appending the request and reading the running state one step against
        // run. If this section comes first, the worker still finds the request in its queue. If
        // the worker's last look comes first, the state reads false here and a new batch starts.
        // Without the lock a request could be left in the queue with no worker.
        QMutexLocker engineLock(&queue->engineLock);
        {
            QMutexLocker queueLock(&queue->queueLock);
            for (const auto &queued : std::as_const(queue->queued))
                if (queued->appInfo() == app) alreadyQueued = true;
            if (!alreadyQueued) queue->queued.append(operation);
        }
        running = queue->running;
        wasUpdating = queue->isCurrentlyUpdating.load();
        if (alreadyQueued || running == operation) {
            // Both the lock and the count are let go before the check and the log, so that
            // reporting holds up neither the worker nor the answer of isCurrentlyUpdating.
            engineLock.unlock();
            step.finish();
            if (running == operation) XQ_CHECK_FAILED("0", app->description());
            xq_log_level(3, "Error: aborting update because it is already in-progress %@", app->displayName());
            return;
        }
        // Set even if it was set before; wasUpdating keeps the earlier value and decides below who
        // starts the batch.
        queue->isCurrentlyUpdating.store(true);
    }
    // May come only after the store above. The other way round there would be a moment when both
    // read as idle and a scan could start.
    step.finish();

    // An update value of 2 stands for a vendor's download replacing an App Store copy. The copying
    // is done here, outside the locks, because it touches the disk.
    if (app->hasUpdate() == 2) keepAppStoreReceipt(*app);
    onMain([app](Velkora &engine) { engine.appInfoDidChange(app, Velkora::UpdateStateChanged); });
    xq_log_level(3, "Info: queuing update app of app: %@ isCurrentlyUpdating: %i", app->displayName(), wasUpdating ? 1 : 0);
    addEvent(makeString("UPDATEBGADD%@", app->bundleIdentifier()));
    // A batch is already under way, either with its worker running or still waiting for the
    // configuration file. It will reach this request by itself; starting another would put two
    // workers on one queue.
    if (wasUpdating) {
        addEvent(QStringLiteral("UPDATEBGMODIFY"));
        onMain([](Velkora &engine) { engine.postNotification(VelkoraUpdateDidModifyQueueNotification); });
        return;
    }
    addEvent(QStringLiteral("UPDATEBGSTART"));
    startBatch();
}

// Starts the worker at once, or only after a new configuration file has been fetched and loaded.
// On both ways the begin notification is posted before startWorker, so it comes ahead of whatever
// the worker reports. The state was already set by the caller, so requests made during the fetch
// join this batch, and abandonBatch has to clear it if no worker follows.
void UpdateWorker::startBatch() const
{
    const UpdateWorker worker = *this;
    if (!Velkora::configFileNeedsRefreshBeforeUpdates()) {
        onMain([worker](Velkora &engine) {
            engine.postNotification(VelkoraUpdateDidBeginNotification);
            worker.startWorker();
        });
        return;
    }
    addEvent(QStringLiteral("UPDATEBGFORCECONFIG"));
    const std::shared_ptr<Velkora::WatchLink> engineLink = link;
    dispatch_async_main([worker, engineLink] {
        Velkora *engine = engineOf(engineLink);
        if (!engine) {
            worker.abandonBatch(QStringLiteral("the engine is gone"));
            return;
        }
        engine->updateConfigFileWithCompletion(
            [worker, engineLink] {
                Velkora *e = engineOf(engineLink);
                // A successful fetch is not enough: the file must also load. A failure there is
                // handled like a failed fetch, with its own message.
                if (e && e->loadConfigFile()) {
                    e->postNotification(VelkoraUpdateDidBeginNotification);
                    worker.startWorker();
                    return;
                }
                XQ_CHECK_FAILED("0", QStringLiteral("the refreshed config file cannot be loaded before updating"));
                postUserNotice(QStringLiteral("UpdateConfigFileUnloadable"), localized(QStringLiteral("App Update Failed")),
                               localized(QStringLiteral("Velkora was unable to load any valid config files. This is a fatal error.")));
                worker.abandonBatch(QStringLiteral("the config file cannot be loaded"));
            },
            [worker] {
                postUserNotice(QStringLiteral("UpdateConfigFileUnavailable"), localized(QStringLiteral("App Update Failed")),
                               localized(QStringLiteral("Velkora was unable to fetch valid config files from the server, please check your connection.")));
                worker.abandonBatch(QStringLiteral("the config file cannot be fetched"));
            });
    });
}

// Ends a batch whose worker never started. Requests that joined during the fetch are dropped with
// the first one. Emptying the queue and clearing the state happen under both locks, so a request
// arriving just after finds an idle queue and starts a batch of its own, which tries the refresh
// again.
void UpdateWorker::abandonBatch(const QString &reason) const
{
    // No worker runs for this batch, so nobody else holds the engine's lock for long.
    QList<Velkora::UpdateOperationPtr> dropped;
    {
        QMutexLocker engineLock(&queue->engineLock);
        QMutexLocker queueLock(&queue->queueLock);
        dropped = queue->queued;
        queue->queued.clear();
        queue->isCurrentlyUpdating.store(false);
    }
    QStringList names;
    for (const auto &operation : std::as_const(dropped)) names << operation->appInfo()->displayName();
    xq_log_level(3, "Error: the updates cannot start because %@; dropping the queued updates of %@", reason,
                 names.join(QStringLiteral(", ")));
    addEvent(QStringLiteral("UPDATEBGABANDON"));
    // The dropped records are told after the queue has been emptied, so that a listener asking for
    // their state no longer finds them queued. The list is captured by value because this function
    // returns before the step runs.
    onMain([dropped](Velkora &engine) {
        for (const auto &operation : dropped) engine.appInfoDidChange(operation->appInfo(), Velkora::UpdateStateChanged);
        engine.postNotification(VelkoraUpdateDidModifyQueueNotification);
    });
}

void UpdateWorker::startWorker() const
{
    const UpdateWorker worker = *this;
    dispatch_async_back([worker] { worker.run(); });
}

// --- The worker -------------------------------------------------------------------------------

void UpdateWorker::run() const
{
    XQ_ASSERT_BACK_THREAD();
    qint64 successfulUpdates = 0;
    while (true) {
        QMutexLocker engineLock(&queue->engineLock);
        Velkora::UpdateOperationPtr operation;
        const bool gone = engineIsGone();
        {
            QMutexLocker queueLock(&queue->queueLock);
            // Without an engine there is no list to check against and nobody to report to, so the
            // remaining requests are discarded and the loop ends by the normal way out below.
            if (gone) queue->queued.clear();
            while (!queue->queued.isEmpty()) {
                Velkora::UpdateOperationPtr next = queue->queued.takeFirst();
                // Skips requests whose record has left the list. With A, B and C queued and A
                // gone, A is logged and dropped and B is run in this same turn.
                if (recordIsListed(next->appInfo())) {
                    operation = next;
                    break;
                }
                xq_log_level(3, "Error: update of app cannot be be performed because it is not in the app list %@",
                             next->appInfo()->bundleIdentifier());
            }
        }
        // Written under engineLock, where queueBackThread reads it. It becomes null when nothing
        // is left, which also lets go of the last operation.
        queue->running = operation;
        // Handed over without waiting: the engine's lock is held here.
        onMain([operation](Velkora &engine) { engine.setCurrentUpdate(operation); });

        if (!operation) {
            // The flag follows the worker: cleared together with its last look at the queue.
            queue->isCurrentlyUpdating.store(false);
            // The count is captured by value because this function returns before the step runs.
            // It holds only the operations that returned a new record: three run with one failure
            // reports 2.
            onMain([successfulUpdates](Velkora &engine) {
                engine.postNotification(VelkoraUpdateDidFinishNotification,
                                        {{QStringLiteral("successfulUpdates"), successfulUpdates}});
                engine.addEvent(QStringLiteral("UPDATEBGSTOP"));
            });
            engineLock.unlock();
            addEvent(QStringLiteral("UPDATEBGEXIT"));
            return;
        }
        // Has to be released before the first onMainAndWait, since a main thread that was itself
        // waiting for this lock would never get to the step.
        engineLock.unlock();

        const Velkora::AppInfoPtr app = operation->appInfo();
        // Kept while the update runs and emptied after its completion. Synchronizing writes it out
        // first, so the entry still names the application if the process ends in the middle of an
        // update.
        setDefaultString(QStringLiteral("debugCurrentUpdateApp"), app->bundleIdentifier());
        if (userDefaults) userDefaults->synchronize();
        onMainAndWait([&app](Velkora &engine) {
            engine.postNotification(VelkoraUpdateDidStartUpdatingAppNotification, {{QStringLiteral("appInfo"), recordValue(app)}});
        });

        Platform::Error error;
        // A null result is what counts as failure; the error is then handed to completeUpdate,
        // which tells the kinds apart.
        const Velkora::AppInfoPtr newAppInfo = operation->updateWithConfigFile(configFile(), &error);
        if (newAppInfo) ++successfulUpdates;
        // Waiting here means that the list already holds the new record when the next turn checks
        // its own request. It also keeps the locals captured by reference alive.
        onMainAndWait([&](Velkora &engine) { engine.completeUpdate(operation, newAppInfo, error); });
        // completeUpdate normally removes the mark, but its step is skipped when the engine is
        // gone, so the mark is removed here instead.
        if (engineIsGone()) queue->removeFromAborted(app);
        setDefaultString(QStringLiteral("debugCurrentUpdateApp"), QString());
    }
}

// --- Completion (main thread) ----------------------------------------------------------------

void Velkora::completeUpdate(const UpdateOperationPtr &operation, const AppInfoPtr &newAppInfo, const Platform::Error &error)
{
    XQ_ASSERT_MAIN_THREAD();
    const AppInfoPtr app = operation->appInfo();
    if (newAppInfo) {
        addEvent(makeString("UPDATEBGFINISH%@", newAppInfo->bundleIdentifier()));
        // If an update moves an application from /Applications/Foo.app to /Applications/Foo 2.app
        // and a scan had already listed the second path, the list would show it twice. The other
        // record is removed before the index is looked up, because the removal may shift it.
        if (operation->didChangePath()) {
            // A record that an earlier scan made for the new place gives way.
            int removed = 0;
            for (const AppInfoPtr &other : allAppInfos()) {
                if (other->path() != newAppInfo->path()) continue;
                XQ_ASSERT(other != app);
                if (other == app) continue;
                removeObjectFromAllAppInfos(other);
                ++removed;
            }
            XQ_ASSERT(removed <= 1);
        }
        const int index = indexOfObjectInAllAppInfos(app);
        // The user may have removed the record while the update ran. The new one is then not
        // added, but saving, the notification and the removal of the mark still take place.
        if (index >= 0) replaceObjectInAllAppInfosAtIndex(index, newAppInfo);
        else
            xq_log_level(3, "Error: post-scan app annot be saved because the app has vanished from the list %@",
                         app->bundleIdentifier());
        saveAppInfo();
        postNotification(VelkoraUpdateDidStopUpdatingAppNotification,
                         {{QStringLiteral("oldAppInfo"), recordValue(app)}, {QStringLiteral("newAppInfo"), recordValue(newAppInfo)}});
        m_updates->removeFromAborted(app);
        return;
    }

    addEvent(makeString("UPDATEBGERROR%@_%li", app->bundleIdentifier(), long(error.code())));
    // The mark applies to this run only; left in place, it would make queueBackThread drop the
    // next request for the same record.
    m_updates->removeFromAborted(app);
    if (isPreCheckCode(error)) {
        const int index = indexOfObjectInAllAppInfos(app);
        addEvent(makeString("UPDATEBGPRESCANREPLACE_%lu_%@", (unsigned long)index, app->displayName()));
        // value returns a null pointer when the key is missing or holds another type, so the test
        // below covers that case together with a vanished record.
        const AppInfoPtr fresh = error.userInfo().value(kPreCheckUpdatedAppInfoKey).value<AppInfoPtr>();
        if (index >= 0 && fresh) {
            replaceObjectInAllAppInfosAtIndex(index, fresh);
            // Saved after the replacement, so that the file holds the fresh record.
            saveAppInfo();
        } else {
            xq_log_level(3, "Error: pre-scan app of app cannot be saved because the app has vanished from the list %@",
                         app->bundleIdentifier());
        }
    } else if (error.is(VelkoraErrorDomain, kErrorInstallWaitingForInstaller)) {
        const QString folder = error.userInfo().value(QStringLiteral("tmpDir")).toString();
        if (!folder.isEmpty()) {
            setInstallerTmpDirectory(app->path(), folder);
            QVariantList pending = defaultArray(QStringLiteral("InstallerFoldersToClear"));
            pending.append(folder);
            setDefaultArray(QStringLiteral("InstallerFoldersToClear"), pending);
        }
    }
    postNotification(VelkoraUpdateDidStopUpdatingAppNotification,
                     {{QStringLiteral("oldAppInfo"), recordValue(app)}, {QStringLiteral("error"), QVariant::fromValue(error)}});
}

// --- Cancel and abort --------------------------------------------------------------------------

CommandResult Velkora::cancelQueuedUpdate(const AppInfoPtr &appInfo)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!appInfo) return CommandResult::NotQueued;
    addEvent(makeString("CANCEL%@%i%i", appInfo->bundleIdentifier(), isCurrentlyScanning() ? 1 : 0,
                        isCurrentlyUpdating() ? 1 : 0));
    if (!isCurrentlyUpdating()) {
        xq_log_level(3, "Error: update of app cannot be cancelled because no updates are running %@", appInfo->bundleIdentifier());
        return CommandResult::NotQueued;
    }
    bool removed = false;
    {
        // Search and removal share one lock; otherwise the worker could take an operation in
        // between and the index would point at another one.
        QMutexLocker lock(&m_updates->queueLock);
        qsizetype found = -1;
        for (qsizetype i = 0; i < m_updates->queued.size() && found < 0; ++i)
            if (m_updates->queued.at(i)->appInfo() == appInfo) found = i;
        XQ_ASSERT_INFO(found >= 0, appInfo->description());
        if (found >= 0) {
            m_updates->queued.removeAt(found);
            removed = true;
        }
    }
    // Sent after queueLock has been released, because listeners may ask isUpdateQueuedForApp,
    // which takes the same lock.
    if (removed) appInfoDidChange(appInfo, UpdateStateChanged);
    postNotification(VelkoraUpdateDidModifyQueueNotification);
    return removed ? CommandResult::Started : CommandResult::NotQueued;
}

// Only places a mark; it does not stop anything itself. The mark is removed by queueBackThread
// when it drops the marked request, or by completeUpdate at the end of a run. The result tells
// whether the record was parked, queued or running at the time of the call.
CommandResult Velkora::abortRunningUpdate(const AppInfoPtr &appInfo)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!appInfo) return CommandResult::NotRunning;
    addEvent(makeString("ABORT%@", appInfo->bundleIdentifier()));
    bool waiting = false;
    {
        QMutexLocker lock(&m_updates->waitingLock);
        for (const UpdateOperationPtr &operation : std::as_const(m_updates->waiting))
            if (operation->appInfo() == appInfo) waiting = true;
    }
    // Worked out before abortLock is taken, because isAppUpdatingOrQueued takes queueLock; this
    // way the two are not nested.
    const bool underway = waiting || isAppUpdatingOrQueued(appInfo);
    QMutexLocker lock(&m_updates->abortLock);
    if (!m_updates->aborted.contains(appInfo)) m_updates->aborted.append(appInfo);
    return underway ? CommandResult::Started : CommandResult::NotRunning;
}

// --- Automatic updating -------------------------------------------------------------------------

void Velkora::autoUpdateAppsIfNeededWithAction(int action)
{
    XQ_ASSERT_MAIN_THREAD();
    const bool scheduled = action == 0;
    if (scheduled && defaultInt(QStringLiteral("AutoUpdateEnabled")) == 0) return;

    Platform::NotificationCenter *center = notificationCenter ? notificationCenter : Platform::NotificationCenter::defaultCenter();
    // Registered before the requests are made, so that even a short batch cannot finish
    // unobserved. The test keeps a second call from adding another observer.
    if (action == 1 && !m_shutdownObserver) {
        // Once: a later batch must never shut the computer down.
        const std::shared_ptr<WatchLink> link = m_watchLink;
        m_shutdownObserver = center->addObserver(VelkoraUpdateDidFinishNotification, this,
                                                 [center, link](const Platform::Notification &) {
                                                     if (Velkora *engine = UpdateWorker::engineOf(link)) {
                                                         // The identifier is set to zero along with the
                                                         // removal, so that a later call with action 1 can
                                                         // register again.
                                                         center->removeObserver(engine->m_shutdownObserver);
                                                         engine->m_shutdownObserver = 0;
                                                     }
                                                     shutdown();
                                                 });
    }

    const bool quitRunning = defaultInt(QStringLiteral("HiddenOptionQuitAppsForAutoUpdate")) != 0;
    AppInfoList included;
    // QHash has no fixed order, so this list keeps the order for the log.
    QStringList reasons;                    // in the order they first occur
    QHash<QString, QStringList> excluded;   // reason -> display names
    bool requested = false;
    for (const AppInfoPtr &app : allAppInfos()) {
        if (app->hasUpdate() == 0) continue;
        QString reason;
        // The first reason that applies wins, so an application is logged under one reason only
        // and the counts add up. The checks that follow rely on earlier ones; for example, an
        // update value of 2 has been excluded by the time the path is tested.
        if (!app->isEligibleForAutoUpdate()) reason = QStringLiteral("Not eligible for AutoUpdate");
        else if (!app->autoUpdateEnabled()) reason = QStringLiteral("Manually excluded from AutoUpdate");
        else if (app->hasUpdate() != 1) reason = QStringLiteral("Update replaces a MAS app with a Vendor-download");
        else if (!fileExists(app->path())) reason = QStringLiteral("App seems to have been deleted since the scan");
        else if (app->couldBePaidUpgrade()) reason = QStringLiteral("This could be a paid or major upgrade");
        else if (!app->updateExplanation().isEmpty()) reason = QStringLiteral("Update should only be done after reading our explanation");
        else if (app->needsConfirmationAboutMultilingualUpdates() || app->needsConfirmationAboutLibreofficeUpdates()
                 || isAppUpdatingOrQueued(app))
            reason = QStringLiteral("Update requires manual confirmation when done for the first time");
        else if (scheduled && AppQuitHelper::isCurrentlyRunning(*app)) {
            if (!quitRunning) reason = QStringLiteral("The app is currently running");
            else xq_log_level(5, "Info: going to auto-update app although it is running because of the hidden option: %@", app->displayName());
        }
        if (!reason.isEmpty()) {
            if (!excluded.contains(reason)) reasons << reason;
            excluded[reason] << app->displayName();
            continue;
        }
        included << app;
        // Not interactive and with an empty interaction, so updateApp itself shows no message or
        // notice if it refuses.
        const CommandResult result = updateApp(app, false, Interaction());
        // Other results do not count, AwaitingAnswer among them, because none of them has put
        // anything into a queue at this point.
        if (result == CommandResult::Queued || result == CommandResult::WaitingForScan) requested = true;
    }
    // With nothing requested there is no batch of this run to wait for. Left in place, the
    // observer would shut the Mac down after some later update that the user started.
    if (action == 1 && !requested && m_shutdownObserver) {
        center->removeObserver(m_shutdownObserver);
        m_shutdownObserver = 0;
        xq_log_level(3, "Info: nothing was queued for updating, so the Mac is not shut down");
    }
    if (!scheduled) return;

    // Applications without an update were passed over before any reason was given, so the total
    // counts only outdated ones: with 2 included, 2 running and 1 excluded by hand the notice says
    // 2 out of 5.
    qint64 excludedCount = 0;
    for (const QString &reason : std::as_const(reasons)) excludedCount += excluded.value(reason).size();
    xq_log_level(3, "Info: performing post-scheduled-scan AutoUpdate: %lu apps are going to be auto-updated and %li apps are excluded",
                 (unsigned long)included.size(), long(excludedCount));
    if (!included.isEmpty()) {
        QStringList names;
        for (const AppInfoPtr &app : std::as_const(included)) names << app->displayName();
        xq_log_level(3, "Info: included in AutoUpdate: %@", names.join(QStringLiteral(", ")));
    }
    if (excludedCount > 0) {
        QString text;
        for (const QString &reason : std::as_const(reasons))
            text += makeString(" %@ (%@)", excluded.value(reason).join(QStringLiteral(", ")), reason);
        xq_log_level(3, "Info: excluded from AutoUpdate:%@", text);
    }
    const unsigned long includedCount = (unsigned long)included.size();
    const unsigned long total = includedCount + (unsigned long)excludedCount;
    // The two numbers are fixed now, but NotificationSettingScanFinished is read when the notice
    // is posted, so a change made during the delay still counts.
    dispatch_after_main(
        [includedCount, total] {
            postUserNotice(QStringLiteral("AutoUpdateStarting"), localized(QStringLiteral("Performing Scheduled Auto Update")),
                           makeLocalizedString("Going to update %lu out of %lu outdated apps", includedCount, total),
                           quint8(defaultInt(QStringLiteral("NotificationSettingScanFinished"))));
        },
        kAutoUpdateNotificationDelay);
}

// Called from the observer's block, which captures no engine, so it must not depend on one. A
// refusal by the system is only logged.
void Velkora::shutdown()
{
    QString problem;
    if (!Platform::SystemPower::shutDown(&problem)) xq_log_level(5, "Error with automatic shut down: %@", problem);
}
