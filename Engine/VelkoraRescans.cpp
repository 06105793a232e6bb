// Scans on request: manual full scans with their limit, dirty rescans, rescans
// of chosen records, additions by path and removals. Each announces itself with
// the scan notifications and ends by saving the list.
#include "Engine/Velkora.h"

#include "Engine/AppScanHelper.h"
#include "Inventory/DirectoryScanHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/TaskHelpers.h"
#include "Platform/Clock.h"
#include "Platform/Progress.h"
#include "Sources/CGIInfoHelper.h"

#include <QFileInfo>
#include <QSet>

using namespace marlo;

namespace {

// 82800 seconds are 23 hours, so a scan drops out of the count one hour before the 24 hours named
// in the message to the user.
constexpr qint64 kRecentFullScanSeconds = 82800;

QString namesOf(const Velkora::AppInfoList &records)
{
    QStringList names;
    for (const auto &app : records) names << app->displayName();
    return names.join(QLatin1Char('_'));
}

QString descriptionOf(const Velkora::AppInfoList &records)
{
    QStringList parts;
    for (const auto &app : records) parts << app->description();
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// What a manual scan tells the user goes to whoever asked for it.
std::shared_ptr<marlo::UserInteraction> teller(const Velkora::Interaction &interaction)
{
    // An empty interaction falls back to the shared one, which is why callers without a particular
    // asker may pass {}.
    return interaction ? interaction : marlo::userInteraction();
}

// Expects title and text already localized, unlike notify, which localizes what it is given;
// passing a raw text here would show it untranslated.
void showMessage(const Velkora::Interaction &interaction, const QString &identifier, const QString &title,
                 const QString &text)
{
    UserMessage message;
    message.identifier = identifier;
    message.title = title;
    message.text = text;
    teller(interaction)->showMessage(message);
}

void notify(const Velkora::Interaction &interaction, const QString &identifier, const QString &title, const QString &body)
{
    UserNotice notice;
    notice.identifier = identifier;
    notice.title = localized(title);
    notice.body = localized(body);
    teller(interaction)->notify(notice);
}

// The address of the FAQ entry on manual scans.
QString manualScanFAQAddress()
{
    QString site = CGIInfoHelper::websiteURL().toString();
    if (!site.endsWith(QLatin1Char('/'))) site += QLatin1Char('/');
    return site + QStringLiteral("velkora/faq.html#MANUALSCANS");
}

// Error codes of a rescan that are expected and not worth a report.
bool isExpectedRescanFailure(int code)
{
    // Covers missing connections, ignored applications and malware findings. Whatever is not
    // listed, code 0 included, counts as unexpected and makes rescanResultStep log it.
    switch (code) {
    case kErrorScanOffline:
    case kErrorScanIgnored:
    case kErrorScanMASConnectionFailed:
    case kErrorScanMalware:
    case kErrorScanDatabaseConnectionFailed:
    case kErrorScanCaskfileDownloadFailed:
    case kErrorScanFeedConnectionFailed:
        return true;
    default:
        return false;
    }
}

} // namespace

// --- Manual scans ------------------------------------------------------------------------------

int Velkora::recentFullScanCount()
{
    const QDateTime now = Platform::Clock::now();
    int count = 0;
    // The finish step of a full scan adds a date here after an unaborted scan of everything,
    // whatever its kind, so scheduled scans use up the manual allowance too.
    for (const QVariant &v : defaultArray(QStringLiteral("LastFullScans"))) {
        // A scan 22 hours ago gives 79200 and counts; one exactly 23 hours ago gives 82800 and
        // does not. A future date gives a negative number, which is below the limit, and entries
        // that are no dates are skipped.
        const QDateTime date = v.toDateTime();
        // Dates in the future count as well.
        if (date.isValid() && date.secsTo(now) < kRecentFullScanSeconds) ++count;
    }
    return count;
}

CommandResult Velkora::forceManualRescan(const Interaction &interaction)
{
    return forceManualRescanWithSelection(kSelectAll, interaction);
}

// Passes the checks for a busy engine, the connection and the limit, then fetches the config file
// and, in the completion, loads it and starts the full scan. Started therefore means just that the
// fetch was set off; later failures reach the caller through the interaction and the scan
// notifications, not through the result.
CommandResult Velkora::forceManualRescanWithSelection(int selection, const Interaction &interaction)
{
    XQ_ASSERT_MAIN_THREAD();
    addEvent(makeString("FORCEMANUALENTER%i", selection));
    xq_log_level(5, "Info: forceManualRescanWithSelection: %i", selection);
    const int recentScans = recentFullScanCount();
    // No scan notification is sent on this way out: work is under way, and scanDidFinish would
    // announce the end of a scan that still runs and flush the waiting updates.
    if (isCurrentlyUpdating() || isCurrentlyScanning()) {
        // If both are going on, the scan is the one named in the notice and in the result.
        const bool scanning = isCurrentlyScanning();
        notify(interaction, QStringLiteral("ManualScanSkipped"), QStringLiteral("Manual Scan Skipped"),
               scanning ? QStringLiteral("Starting the scan has been skipped because a scan is already in progress.")
                        : QStringLiteral("Starting the scan has been skipped because Velkora is currently updating an app"));
        return scanning ? CommandResult::Scanning : CommandResult::Updating;
    }
    // Nothing has been announced yet at this point, so there is no preparation to close either.
    if (!CGIInfoHelper::isOnline()) {
        showMessage(interaction, QStringLiteral("ScanOffline"), localized(QStringLiteral("Scan Not Started")),
                    localized(QStringLiteral("Velkora cannot scan for app updates because the computer appears to be offline.")));
        return CommandResult::Offline;
    }
    // The limit applies to scans of everything; a scan of a selection passes however many dates
    // are stored.
    if (selection == kSelectAll && recentScans >= kManualScansPerDay) {
        scanFailedToStart();
        showMessage(interaction, QStringLiteral("ScanRateLimited"), localized(QStringLiteral("App Scan Error")),
                    makeLocalizedString("Sorry but too frequent scanning overloads our servers. This version of Velkora restricts "
                                        "manually started scans to no more than %i in 24 hours. Please have a look here for "
                                        "alternatives to performing manual scans: ",
                                        kManualScansPerDay)
                        + manualScanFAQAddress());
        // The refusal is closed like a scan that ran and failed, so observers waiting for an end
        // get one, and waiting updates are flushed.
        scanDidFinish(true, true);
        return CommandResult::RateLimited;
    }
    addEvent(makeString("FORCEMANUALCONTINUE%i", selection));
    // From here on the preparing flag is set, so a way out that does not reach scanDidBegin has to
    // call scanDidFinish, as the failure branches below do.
    scanDidPrepare();
    // The engine may be destroyed while the fetch is running; both callbacks then return without
    // doing anything.
    const QPointer<Velkora> self(this);
    updateConfigFileWithCompletion(
        [self, selection, interaction] {
            if (!self) return;
            self->addEvent(makeString("FORCEMANUALCONFIGDONE%i", selection));
            // A successful fetch does not prove that the file can be used, so loading has its own
            // failure branch with its own message.
            const bool success = self->loadConfigFile();
            if (!success) {
                XQ_ASSERT(success);
                self->scanFailedToStart();
                showMessage(interaction, QStringLiteral("ScanConfigFileUnloadable"), localized(QStringLiteral("Scan Not Started")),
                            localized(QStringLiteral("Velkora cannot scan for app updates because loading the configuration file failed. "
                                                     "Please check your connection before trying again.")));
                self->scanDidFinish(true, true);
                return;
            }
            // The busy check is made again inside this call, because a scan or an update may have
            // begun while the config file was on its way.
            self->scanAllInstalledApps(kScanManual, selection, interaction);
        },
        [self, interaction] {
            if (!self) return;
            self->scanFailedToStart();
            showMessage(interaction, QStringLiteral("ScanConfigFileUnavailable"), localized(QStringLiteral("Scan Not Started")),
                        localized(QStringLiteral("Velkora cannot scan for app updates because updating the configuration file from our "
                                                 "server failed. Please check your connection before trying again.")));
            self->scanDidFinish(true, true);
        });
    return CommandResult::Started;
}

CommandResult Velkora::forceDirtyRescan()
{
    XQ_ASSERT_MAIN_THREAD();
    // Goes straight to the full scan, without the manual limit, the check of the connection or a
    // fresh config file. If the engine is busy the refusal is logged but the user gets no notice,
    // as that is kept for manual scans.
    return scanAllInstalledApps(kScanDirty);
}

// --- Rescans of chosen records -----------------------------------------------------------------

int Velkora::rescanDelayForCaller(const QString &callerInfo)
{
    // The two tests add up: "watchRescan" gives 180 + 60 = 240, "rescan" 60 + 60 = 120 and
    // "update" 60. Leaving out the first letter of "escan" lets both "Rescan" and "rescan" match,
    // while "watch" must be in lower case.
    int delay = callerInfo.contains(QLatin1String("watch")) ? 180 : 60;
    if (callerInfo.contains(QLatin1String("escan"))) delay += 60;
    return delay;
}

// Marks the engine as scanning, then scans the records one after another off the main thread and
// sends each result back as a main-thread step. An empty list still goes through the whole cycle
// of begin, save and finish.
CommandResult Velkora::rescanApps(const AppInfoList &appInfos, const QString &callerInfo)
{
    XQ_ASSERT_MAIN_THREAD();
    // Only a running scan is refused here; a running update is not looked at.
    if (isCurrentlyScanning()) {
        xq_log_level(3, "Error: skipping rescanApp because a scan is currently in progress: caller %@", callerInfo);
        reportErrorEvent(203, {{QStringLiteral("appInfos.description"), descriptionOf(appInfos)},
                               {QStringLiteral("eventLog"), getEventLog()},
                               {QStringLiteral("info"), QStringLiteral("rescanApp during scan")}});
        return CommandResult::Scanning;
    }
    // Set before anything is queued, so that a second call on the main thread is refused even
    // though the begin notification has not gone out yet.
    setIsCurrentlyScanning(true);
    // The background block holds this shared link instead of the engine, so it can outlive the
    // engine and still find out that it is gone.
    const std::shared_ptr<WatchLink> link = m_watchLink;
    const auto onMain = [link](std::function<void(Velkora &)> step) {
        dispatch_async_main([link, step] {
            Velkora *engine = nullptr;
            {
                // The mutex guards just the reading of the pointer. It is released before the step
                // runs, so a step that takes it again does not deadlock.
                QMutexLocker lock(&link->mutex);
                engine = link->engine;
            }
            // The engine goes away on the main thread only, so it stays valid here.
            if (engine) step(*engine);
        });
    };
    // Queued although this is the main thread already, so observers hear of the beginning after
    // rescanApps has returned and before the steps queued below.
    onMain([](Velkora &engine) { engine.scanDidBegin(false, false); });
    const QString names = namesOf(appInfos);
    // The pointer identifies the first record, to be matched with RESCANREPLACE entries; an empty
    // list logs null, since first() needs an element.
    addEvent(makeString("RESCANSTART%@_%@_%p", callerInfo, names,
                        (const void *)(appInfos.isEmpty() ? nullptr : appInfos.first().get())));

    const int delay = rescanDelayForCaller(callerInfo);
    // Held for the whole batch, so a config file loaded meanwhile does not make records of one
    // rescan follow different rules.
    const std::shared_ptr<ConfigFile> config = configFile();
    dispatch_async_back_hp([appInfos, callerInfo, names, delay, config, onMain] {
        const qint64 total = appInfos.size();
        for (const AppInfoPtr &record : appInfos) {
            // Looked up in the background because it may have to list the installed software. From
            // here on the path can differ from the one in the record.
            const QString path = fixupRescanPathForFixedAppDynamicApps(record->path());
            // Cuts at the last dot only: "/Applications/Tool 2.1.app" gives "Tool 2.1".
            const QString name = QFileInfo(path).completeBaseName();
            onMain([total, name](Velkora &engine) {
                auto *progress = new Platform::Progress(total);
                progress->setLocalizedDescription(makeLocalizedString("Scanning: %@", name));
                engine.setScanProgress(progress);
                engine.postNotification(VelkoraScanDidStartScanningAppNotification, {{QStringLiteral("appName"), name}});
            });
            ScanError error;
            // Runs synchronously in this block, so the next application waits for it; a null
            // record means failure, with the reason in error.
            const AppInfoPtr newRecord = AppScanHelper::scanAppAtPath(path, delay, config, &error);
            onMain([record, newRecord, error, path, callerInfo](Velkora &engine) {
                engine.rescanResultStep(record, newRecord, error, path, callerInfo);
            });
        }
        // Queued after the results, so the list is saved once with the replacements in it. The
        // scanning flag is cleared before scanDidFinish, otherwise an observer that starts another
        // scan from the notification would be turned away.
        onMain([names](Velkora &engine) {
            engine.saveAppInfo();
            engine.setIsCurrentlyScanning(false);
            engine.scanDidFinish(false, false);
            engine.addEvent(makeString("RESCANSTOP_%@", names));
        });
    });
    return CommandResult::Started;
}

// Puts the new record in the old one's place. If the scan failed the old record stays; if the old
// record has left the list meanwhile, the new one is not inserted but the mismatch is reported.
// The stop notification goes out in each case.
void Velkora::rescanResultStep(const AppInfoPtr &record, const AppInfoPtr &newRecord, const ScanError &error,
                               const QString &pathToRescan, const QString &callerInfo)
{
    XQ_ASSERT_MAIN_THREAD();
    // Searched now rather than at the start of the rescan, because the list may have changed while
    // the application was scanned.
    const int index = indexOfObjectInAllAppInfos(record);
    if (index >= 0 && newRecord) {
        replaceObjectInAllAppInfosAtIndex(index, newRecord);
        addEvent(makeString("RESCANREPLACE_%@_%p_%p", record->path(), (const void *)record.get(), (const void *)newRecord.get()));
    } else if (index < 0) {
        xq_log_level(3, "Error: rescanApp can not replace scanned app: %@", record->bundleIdentifier());
        reportErrorEvent(203, {{QStringLiteral("appInfo.description"), record->description()},
                               {QStringLiteral("newAppInfo.description"), newRecord ? newRecord->description() : QStringLiteral("(null)")},
                               {QStringLiteral("eventLog"), getEventLog()},
                               {QStringLiteral("info"), QStringLiteral("rescanReplace")},
                               {QStringLiteral("callerInfo"), callerInfo}});
    }
    // Expected failures pass silently here and still reach observers through the error entry of
    // the notification below.
    if (!newRecord && !isExpectedRescanFailure(error.code)) {
        xq_log_level(3, "Error: could not re-scan updated app %@ because of error %@. Please refrain from re-scanning apps or "
                        "ignoring updates while the app is being updated externally and scheduled for automatic re-scan anyway.",
                     pathToRescan, error.description());
        // An empty property list and the one application named here are logged but not reported.
        if (error.code != kErrorScanEmptyInfoPlist && record->filesystemName() != QLatin1String("OpenCore-Patcher")) {
            const QString name = record->filesystemName();
            const QString description = error.description();
            // Reading the property list and listing the bundle recursively can take long, so it
            // happens off the main thread, with strings copied beforehand instead of the record.
            dispatch_async_back([name, description, callerInfo, pathToRescan] {
                reportErrorEvent(kErrorScanRescanFailedEvent,
                                 {{QStringLiteral("appInfo.filesystemName"), name},
                                  {QStringLiteral("error.description"), description},
                                  {QStringLiteral("callerInfo"), callerInfo},
                                  {QStringLiteral("pathToRescan"), pathToRescan},
                                  {QStringLiteral("plistContents"), base64String(contents(pathToRescan + QStringLiteral("/Contents/Info.plist")))},
                                  {QStringLiteral("dirContents"), runAsTask({QStringLiteral("/bin/ls"), QStringLiteral("-laR"), pathToRescan})}});
            });
        }
    }
    // The path is the old record's, even if the scan looked in another toolbox folder. Observers
    // have to test for newAppInfo and error, which are present only when there is something to
    // pass on.
    QVariantMap userInfo{{QStringLiteral("oldAppInfo"), QVariant::fromValue(record)}, {QStringLiteral("path"), record->path()}};
    if (newRecord) userInfo.insert(QStringLiteral("newAppInfo"), QVariant::fromValue(newRecord));
    if (error.isSet()) userInfo.insert(QStringLiteral("error"), QVariant::fromValue(error));
    postNotification(VelkoraScanDidStopScanningAppNotification, userInfo);
}

// Fetches and loads the config file first, then leaves the rest to rescanApps. Unlike a manual
// scan it makes no check of its own for a busy engine, a connection or the limit.
void Velkora::rescanAppsAfterUpdatingConfigFile(const AppInfoList &appInfos, const QString &callerInfo)
{
    XQ_ASSERT_MAIN_THREAD();
    scanDidPrepare();
    const QPointer<Velkora> self(this);
    updateConfigFileWithCompletion(
        [self, appInfos, callerInfo] {
            if (!self) return;
            // Loading is tried before rescanApps because that method takes the engine's current
            // config file for its whole batch.
            const bool success = self->loadConfigFile();
            if (!success) {
                XQ_ASSERT(success);
                notify({}, QStringLiteral("RescanConfigFileUnloadable"), QStringLiteral("App Scan Failed"),
                       QStringLiteral("Velkora was unable to load any valid config files. This is a fatal error."));
                // The preparation is closed as a failed partial scan, which clears the preparing
                // flag that scanDidPrepare set.
                self->scanDidFinish(false, true);
                return;
            }
            self->rescanApps(appInfos, callerInfo);
        },
        [self] {
            if (!self) return;
            notify({}, QStringLiteral("RescanConfigFileUnavailable"), QStringLiteral("App Scan Failed"),
                   QStringLiteral("Velkora was unable to fetch valid config files from the server, please check your connection."));
            self->scanDidFinish(false, true);
        });
}

// Finds where an application managed by the toolbox has gone when its folder changed. Other paths,
// and paths that are still listed, come back unchanged.
QString Velkora::fixupRescanPathForFixedAppDynamicApps(const QString &path)
{
    static const QString kToolbox = QStringLiteral("/Application Support/JetBrains/Toolbox/");
    if (!path.contains(kToolbox)) return path;
    const QStringList listed = DirectoryScanHelper::listInstalledOtherSoftware(false);
    if (listed.contains(path)) return path;
    // Only another folder of the toolbox can hold the application now; any other
    // listed bundle is a different application.
    QString best = path;
    // Starting at -1 lets the first toolbox candidate win even with nothing in common; without a
    // candidate the old path is returned.
    qsizetype bestLength = -1;
    for (const QString &candidate : listed) {
        if (!candidate.contains(kToolbox)) continue;
        // The measure is the length of the common beginning, ignoring case. Below the toolbox
        // folder, "A/1.0/A.app" shares "A/1." with "A/1.1/A.app" but nothing with "B/1.0/B.app",
        // so the former is taken.
        qsizetype common = 0;
        const qsizetype limit = std::min(candidate.size(), path.size());
        while (common < limit && candidate.at(common).toCaseFolded() == path.at(common).toCaseFolded()) ++common;
        // On equal lengths the candidate listed first stays.
        if (common > bestLength) {
            bestLength = common;
            best = candidate;
        }
    }
    return best;
}

// --- Additions and removals ------------------------------------------------------------------------

void Velkora::addApps(const QStringList &appPaths) { addRecordsAt(appPaths, false); }

// Filters the paths and hands them on marked as unignored, so that the count of ignored
// applications is corrected as they return.
void Velkora::addUnignoredApps(const QStringList &appPaths)
{
    // A path the ignore list held twice is one application; one in an excluded
    // folder stays ignored, out of the list as a full scan leaves it.
    const QStringList excluded = excludedFolders();
    // The excluded folders end in a slash, so "/Applications/Old/" does not catch
    // "/Applications/Older/Tool.app".
    QStringList paths;
    for (const QString &path : appPaths)
        if (!paths.contains(path) && !isInFolders(path, excluded)) paths << path;
    addRecordsAt(paths, true);
}

// Scans the paths in the background and inserts each record found before turning to the next path.
// The engine must be idle: this is asserted, not answered with a refusal as in rescanApps.
void Velkora::addRecordsAt(const QStringList &appPaths, bool unignored)
{
    XQ_ASSERT_MAIN_THREAD();
    XQ_ASSERT(!isCurrentlyScanning());
    XQ_ASSERT(!isCurrentlyUpdating());
    setIsCurrentlyScanning(true);
    scanDidBegin(false, false);
    addEvent(makeString("ADDSCANSTART%@", appPaths.join(QLatin1Char('_'))));
    // The applications taken off the ignore list that were counted as ignored.
    QSet<QString> countedAsIgnored;
    if (unignored) {
        // Decided on the main thread before the first insertion, as it reads the list. A path
        // outside the full-scan folders, or one already listed, was not part of the count, so
        // taking it off later would make the number too small.
        for (const QString &path : appPaths)
            if (isInFullScanFolders(path) && !appInfoByPath(path, QString())) countedAsIgnored.insert(path);
    }
    const std::shared_ptr<WatchLink> link = m_watchLink;
    const std::shared_ptr<ConfigFile> config = configFile();
    dispatch_async_back([link, appPaths, config, countedAsIgnored] {
        // Must be called from main-thread blocks, as below: the pointer is used after the mutex is
        // released and stays valid because the engine is destroyed on that thread.
        const auto withEngine = [link](const std::function<void(Velkora &)> &step) {
            Velkora *engine = nullptr;
            {
                QMutexLocker lock(&link->mutex);
                engine = link->engine;
            }
            if (engine) step(*engine);
        };
        for (const QString &path : appPaths) {
            ScanError error;
            const AppInfoPtr newRecord = AppScanHelper::scanAppAtPath(path, 1, config, &error);
            // Waits for the main thread, which is what allows the captures by reference; queued
            // without waiting, the step would read locals of an iteration that is over.
            dispatch_sync_main([&] {
                withEngine([&](Velkora &engine) {
                    if (newRecord) engine.insertObjectInAllAppInfos(newRecord);
                    // The count drops if the application is now listed, or if its failure is of a
                    // kind not counted as ignored. A symlink outside the Library folders, for
                    // instance, still counts, so the number stays.
                    if (countedAsIgnored.contains(path) && (newRecord || !scanFailureCountsAsIgnored(error.code, path)))
                        engine.changeIgnoredAppsCount(-1);
                    QVariantMap userInfo{{QStringLiteral("path"), path}};
                    if (newRecord) userInfo.insert(QStringLiteral("newAppInfo"), QVariant::fromValue(newRecord));
                    if (error.isSet()) userInfo.insert(QStringLiteral("error"), QVariant::fromValue(error));
                    engine.postNotification(VelkoraScanDidStopScanningAppNotification, userInfo);
                });
            });
        }
        // The last step need not be waited for; withEngine is captured by value, so the link lives
        // on after the background block has ended.
        dispatch_async_main([withEngine] {
            withEngine([](Velkora &engine) {
                engine.saveAppInfo();
                engine.setIsCurrentlyScanning(false);
                engine.scanDidFinish(false, false);
                engine.addEvent(QStringLiteral("ADDSCANSTOP"));
            });
        });
    });
}

void Velkora::removeApps(const AppInfoList &appInfosToRemove) { removeRecords(appInfosToRemove, false); }

void Velkora::removeIgnoredApps(const AppInfoList &appInfosToRemove) { removeRecords(appInfosToRemove, true); }

// Works entirely on the main thread: unlike the additions, the removal is complete, saved and
// announced when the call returns.
void Velkora::removeRecords(const AppInfoList &appInfosToRemove, bool nowIgnored)
{
    XQ_ASSERT_MAIN_THREAD();
    if (isCurrentlyScanning()) XQ_CHECK_FAILED("!self.isCurrentlyScanning", xq_call_stack_symbols());
    setIsCurrentlyScanning(true);
    scanDidBegin(false, false);
    QStringList identifiers;
    for (const auto &app : appInfosToRemove) identifiers << app->bundleIdentifier();
    addEvent(makeString("REMOVESCANSTART%@", identifiers.join(QLatin1Char('_'))));
    for (const AppInfoPtr &app : appInfosToRemove) {
        // A record that is no longer listed, or that appears twice in the request, is skipped
        // without a notification and without touching the count.
        if (indexOfObjectInAllAppInfos(app) < 0) continue;
        removeObjectFromAllAppInfos(app);
        // Raised just for applications in folders that a full scan visits, because that scan would
        // not count the others and the number would jump back.
        if (nowIgnored && isInFullScanFolders(app->path())) changeIgnoredAppsCount(1);
        // With oldAppInfo and no newAppInfo this has the same form as the notice the full scan
        // sends for a vanished application.
        postNotification(VelkoraScanDidStopScanningAppNotification, {{QStringLiteral("oldAppInfo"), QVariant::fromValue(app)}});
    }
    saveAppInfo();
    // Saving comes first and the flag is cleared before the finish, so observers of the end find
    // the list stored and the engine ready for another scan.
    setIsCurrentlyScanning(false);
    scanDidFinish(false, false);
    addEvent(QStringLiteral("REMOVESCANSTOP"));
}
