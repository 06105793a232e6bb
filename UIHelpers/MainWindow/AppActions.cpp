/*
 * Carries out the commands that windows offer on application records, handing the work to the
 * engine, the workspace and the Trash and ignore helpers. The list actions check each record on
 * its own, so a mixed selection can be partly handled. The two rescans share one sorting step, and
 * both ignore commands turn their menu index into a day count through ignoreDays before touching a
 * record. Nothing is kept here between calls: lasting changes go to the user defaults, the helpers
 * or the engine.
 */
#include "UIHelpers/MainWindow/AppActions.h"

#include "Installation/TrashHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Application.h"
#include "Platform/Workspace.h"
#include "UIHelpers/MainWindow/AppContextMenu.h"

#include <QFileInfo>
#include <QUrl>

using namespace marlo;

namespace AppActions {

// Anything that exists at the path counts, file or folder; a symbolic link whose target is gone
// does not.
bool bundleExists(const QString &path) { return !path.isEmpty() && QFileInfo::exists(path); }

namespace {

const QString kIgnoreUpdatesKey = QStringLiteral("IgnoreUpdates");


bool isRunning(const QString &bundlePath)
{
    // Both sides are resolved to canonical paths, so an application started through a symbolic
    // link is still recognised.
    const QString wanted = QFileInfo(bundlePath).canonicalFilePath();
    for (const auto &running : Platform::Workspace::sharedWorkspace()->runningApplications()) {
        const QString path = QFileInfo(running.bundlePath).canonicalFilePath();
        // canonicalFilePath is empty for a path that does not exist. Without the empty test, two
        // vanished bundles would count as the same application.
        if (!path.isEmpty() && path == wanted) return true;
    }
    return false;
}

// The day count of an ignore index (0: for good). An index outside the table, or
// a temporary one without a positive day count, is refused with a beep.
std::optional<int> ignoreDays(int index)
{
    const std::optional<int> days = AppContextMenu::ignoreDaysForIndex(index);
    // Index 0 passes whatever its table value, since it stands for the permanent ignore. Other
    // indexes need a positive count: -1 has no table entry, so it beeps and gives no value, and
    // the caller stops before changing anything.
    if (days && (index == 0 || *days > 0)) return days;
    XQ_CHECK_FAILED("temporarily < TemporaryIgnoreDays.count", QString::number(index));
    Platform::Application::beep();
    return std::nullopt;
}

// Takes the missing and the busy records out of a rescan: missing ones are
// collected for removal, busy ones refused with an alert.
AppInfoList rescannable(Velkora *engine, const AppInfoList &apps, AppInfoList *missing)
{
    // Records that pass keep their order, and null ones are dropped silently. Each busy record
    // raises its own alert, and the loop then goes on with the rest.
    AppInfoList kept;
    for (const auto &app : apps) {
        if (!app) continue;
        if (!bundleExists(app->path())) {
            *missing << app;
            continue;
        }
        if (engine && engine->isAppUpdatingOrQueued(app)) {
            alert(localized(QStringLiteral("App Not Rescanned")),
                  localized(QStringLiteral("You can not rescan an app that is currently updating or queued to be updated.")),
                  localized(QStringLiteral("OK")), QString(), QString());
            continue;
        }
        kept << app;
    }
    return kept;
}

} // namespace

void revealInFinder(const AppInfoList &apps)
{
    QStringList paths;
    for (const AppInfoPtr &app : apps)
        if (app) paths << app->path();
    // An empty list beeps without asking the workspace, which is called once with all paths so
    // that they end up in one selection.
    if (paths.isEmpty() || !Platform::Workspace::sharedWorkspace()->activateFileViewerSelectingPaths(paths))
        Platform::Application::beep();
}

void launch(const AppInfoPtr &app)
{
    if (!app) return;
    QString error;
    if (!Platform::Workspace::sharedWorkspace()->launchApplication(app->path(), &error)) {
        xq_log_level(3, "Error: could not launch %@: %@", app->path(), error);
        Platform::Application::beep();
    }
}

void openHomepage(const AppInfoPtr &app)
{
    if (!app) return;
    // The homepage may ask the App Store lookup: never on the main thread.
    dispatch_async_back([app] {
        const QUrl homepage = app->homepageURL();
        // Opening the address and beeping go back to the main thread; just the finished address
        // crosses over.
        dispatch_async_main([homepage] {
            if (!homepage.isValid() || homepage.isEmpty() || !Platform::Workspace::sharedWorkspace()->openURL(homepage))
                Platform::Application::beep();
        });
    });
}

// The checks run from the engine's own state to the disk and then to the running applications, and
// the first that fails decides the result. A null record is answered without a beep or an alert.
CommandResult moveToTrash(Velkora *engine, const AppInfoPtr &app)
{
    if (!app) return CommandResult::AppNotFound;
    const QString title = localized(QStringLiteral("App Not Moved to Trash"));
    if (engine && engine->isAppUpdatingOrQueued(app)) {
        alert(title, localized(QStringLiteral("You can not move an app to the Trash that is currently updating or queued to be updated.")),
              localized(QStringLiteral("OK")), QString(), QString());
        return CommandResult::AlreadyUpdating;
    }
    if (!bundleExists(app->path())) {
        Platform::Application::beep();
        return CommandResult::AppNotFound;
    }
    if (isRunning(app->path())) {
        alert(title, makeLocalizedString("You can not move '%@' to the Trash while it is running. Please quit it first.", app->displayName()),
              localized(QStringLiteral("OK")), QString(), QString());
        return CommandResult::AppRunning;
    }
    xq_log_level(3, "Info: moving app to the Trash: %@", app->path());
    TrashHelper::trashApp(app);
    // Started means that the request was handed to the helper; no result of the move itself is
    // read here.
    return CommandResult::Started;
}

// The bundle need not exist any more: unlike ignoreUpdates, this makes no check on disk, so a
// vanished application can still be ignored.
void ignoreApps(Velkora *engine, const AppInfoList &apps, int temporarily)
{
    const std::optional<int> days = ignoreDays(temporarily);
    if (!days) return;
    AppInfoList ignored;
    for (const AppInfoPtr &app : apps) {
        if (!app) continue;
        if (engine && engine->isAppUpdatingOrQueued(app)) {
            alert(localized(QStringLiteral("App Not Ignored")),
                  localized(QStringLiteral("You can not ignore an app that is currently updating or queued to be updated.")),
                  localized(QStringLiteral("OK")), QString(), QString());
            return;
        }
        xq_log_level(3, "Info: ignoring app: %@", app->path());
        xq_log_level(3, "Info: ignoring app: %@ for %i days", app->path(), *days);
        IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(app->path()), *days);
        ignored << app;
    }
    // The records leave the list in one call after the loop, so the engine is not asked to change
    // it for every record.
    if (!ignored.isEmpty() && engine) engine->removeIgnoredApps(ignored);
}

void ignoreUpdates(Velkora *engine, const AppInfoList &apps, int temporarily, const QString &callerInfo)
{
    const std::optional<int> days = ignoreDays(temporarily);
    if (!days) return;
    AppInfoList toRescan;
    for (const AppInfoPtr &app : apps) {
        if (!app) continue;
        const QString line = app->ignoreLine();
        // The ignore line is what gets stored, so a record without one has nothing to ignore. It
        // beeps and the loop goes on to the next.
        if (line.isEmpty() || !bundleExists(app->path())) {
            Platform::Application::beep();
            continue;
        }
        // A busy record loses just its own turn here, whereas in ignoreApps it ends the whole
        // command.
        if (engine && engine->isAppUpdatingOrQueued(app)) {
            alert(localized(QStringLiteral("Update Not Ignored")),
                  localized(QStringLiteral("You can not ignore an update for an app that is currently updating or queued to be updated.")),
                  localized(QStringLiteral("OK")), QString(), QString());
            continue;
        }
        if (engine && engine->isCurrentlyScanning()) {
            Platform::Application::beep();
            XQ_CHECK_FAILED("0", QStringLiteral("ignoring an update while scanning"));
            return;
        }
        // One counter per menu index, raised once for each record: ignoring two updates with index
        // 3 adds 2 to "PrefsCountIgnoreThisUpdate3".
        const QString countKey = makeString("PrefsCountIgnoreThisUpdate%lu", qulonglong(temporarily));
        setDefaultInt(countKey, defaultInt(countKey) + 1);
        xq_log_level(3, "Info: ignoring update for app: %@", line);
        // The stored array is read, extended and written back whole, so lines from earlier records
        // and earlier calls are kept.
        QVariantList lines = defaultArray(kIgnoreUpdatesKey);
        lines << line;
        setDefaultArray(kIgnoreUpdatesKey, lines);
        // Has to follow the write above and come before the rescan, so that the engine works with
        // a list that holds the new line.
        if (engine) engine->recacheNSDefaultsCache();
        // A permanent ignore (0 days) also clears a limit left by an earlier temporary one;
        // otherwise that limit would still apply to the same line.
        if (*days != 0) IgnoreHelper::addTimeLimitForUpdateIgnore(*days, line);
        else IgnoreHelper::removeTimeLimitForUpdateIgnore(line);
        toRescan << app;
    }
    if (!toRescan.isEmpty() && engine) engine->rescanApps(toRescan, callerInfo);
}

void rescan(Velkora *engine, const AppInfoList &apps, const QString &callerInfo)
{
    if (apps.isEmpty() || !engine || engine->isCurrentlyScanning()) return;
    AppInfoList missing;
    const AppInfoList kept = rescannable(engine, apps, &missing);
    // Vanished records leave the list first, so the rescan that follows deals with bundles found
    // on disk. If every record was missing or busy, no rescan is started.
    if (!missing.isEmpty()) engine->removeApps(missing);
    if (!kept.isEmpty()) engine->rescanApps(kept, callerInfo);
}

void rescanAfterUpdatingConfigFile(Velkora *engine, const AppInfoList &apps, const QString &callerInfo)
{
    if (apps.isEmpty() || !engine || engine->isCurrentlyScanning()) return;
    AppInfoList missing;
    const AppInfoList kept = rescannable(engine, apps, &missing);
    if (!missing.isEmpty()) engine->removeApps(missing);
    // The sorting and removal are the same as in rescan; this engine call is the one difference,
    // so a change to the rules there belongs here as well.
    if (!kept.isEmpty()) engine->rescanAppsAfterUpdatingConfigFile(kept, callerInfo);
}

std::optional<CommandResult> stopUpdate(Velkora *engine, const AppInfoPtr &app)
{
    if (!engine || !app) return std::nullopt;
    // The running update is tested before the queue, because the two are stopped by different
    // engine calls. No value means there was nothing to stop, which differs from a result that
    // reports a failure.
    if (engine->currentlyUpdatingApp() == app) {
        XQ_ASSERT_INFO(engine->isCurrentlyUpdating(), app->displayName());
        return engine->abortRunningUpdate(app);
    }
    if (engine->isUpdateQueuedForApp(app)) return engine->cancelQueuedUpdate(app);
    return std::nullopt;
}

bool refuseScanWhileUpdating(Velkora *engine, const QString &message)
{
    // True tells the caller not to start its scan. Without an engine nothing can be updating, so
    // the answer is false and no alert appears.
    if (!engine || !engine->isCurrentlyUpdating()) return false;
    alert(localized(QStringLiteral("Scan Not Started")), message, localized(QStringLiteral("OK")), QString(), QString());
    return true;
}

bool rescanForScanMenuTag(Velkora *engine, int tag)
{
    int selection = 0;
    switch (tag) {
    case 1: selection = Velkora::kSelectWithUpdate; break;
    case 2: selection = Velkora::kSelectMovedDate; break;
    case 3: selection = Velkora::kSelectEither; break;
    case 5: selection = Velkora::kSelectAll; break;
    // Tag 4 ends up here too: it is not a rescan by selection, and false leaves it to the caller.
    default: return false;
    }
    if (engine) engine->forceManualRescanWithSelection(selection);
    // True says that the tag was recognised, even when there is no engine to start the scan.
    return true;
}

} // namespace AppActions
