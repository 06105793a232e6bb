// The main window's per-application actions (reveal, launch, ignore, rescan,
// homepage, Trash, reinstall), the links of its explanatory texts, and the
// folder and ignore lists of the settings.
#include "UIHelpers/MainWindow.h"

#include "Installation/TrashHelper.h"
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Application.h"
#include "Platform/OpenPanel.h"
#include "Platform/Paths.h"
#include "Platform/Workspace.h"
#include "UIHelpers/AppContextMenu.h"
#include "UIHelpers/AppListFilter.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

using namespace marlo;

namespace {

const QString kIgnoreUpdatesKey = QStringLiteral("IgnoreUpdates");
const QString kFoldersToScanKey = QStringLiteral("FoldersToScan");
const QString kIgnoreFoldersKey = QStringLiteral("IgnoreFolders");
const QString kIgnoreAppsKey = QStringLiteral("IgnoreApps");
// Holds rows, maps whose "appName" is what the settings list shows, whereas "IgnoreApps" is read
// as plain strings.
const QString kIgnoreAppsUIKey = QStringLiteral("IgnoreAppsUI");
const QString kScannedSoftwareKey = QStringLiteral("ScannedSoftware");

// A file counts as well as a directory; a symbolic link whose target is gone does not.
bool bundleExists(const QString &path) { return !path.isEmpty() && QFileInfo::exists(path); }

// Where a chosen folder stands among the scan folders: a folder inside the home
// folder as it lies on disk (as "~" is expanded), any other as the Mac location
// it stands for.
QString scanLocation(const QString &diskPath)
{
    const QString home = Platform::homeDirectory();
    // The slash added to the home folder makes the test compare whole names: with home "/home/me",
    // "/home/me/Apps" is inside and "/home/me2/Apps" is not.
    if (!home.isEmpty() && (diskPath == home || diskPath.startsWith(home + QLatin1Char('/')))) return diskPath;
    return Platform::unmappedMacPath(diskPath);
}

// A stored entry ("~/...", a Mac location) as a path on disk.
QString diskPathOfEntry(const QString &entry) { return Platform::macPath(Platform::expandTilde(entry)); }

// Prefix tests on paths need the closing slash, or "/Tools" would also match "/Tools2/A.app". An
// empty path becomes "/".
QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

// Takes off repeated slashes too, so "/Tools//" becomes "/Tools", but leaves the root "/" as it
// is.
QString withoutSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// Elements that are not strings are skipped, so a list read through here and written back keeps
// its strings alone, in their order.
QStringList stringsOf(const QVariantList &list)
{
    QStringList strings;
    for (const QVariant &value : list)
        if (value.typeId() == QMetaType::QString) strings << value.toString();
    return strings;
}

QVariantList variantsOf(const QStringList &strings)
{
    QVariantList list;
    for (const QString &s : strings) list << s;
    return list;
}

// The last entry of `folders` (in their order) that the path lies in.
QString containingFolder(const QString &path, const QStringList &folders)
{
    // The folder itself counts as inside when the path ends with a slash: "/Applications/" lies in
    // "/Applications", while "/Applications" without the slash does not. scanFolderRefusal passes
    // the first form, addIgnoreFolder the second.
    QString found;
    for (const QString &folder : folders)
        if (path.startsWith(withSlash(folder))) found = folder;
    return found;
}

bool isRunning(const QString &bundlePath)
{
    // Canonical paths make a bundle reached through a symbolic link match its real location. They
    // are empty for a path that does not exist, so the test for empty below stops two vanished
    // bundles from matching each other.
    const QString wanted = QFileInfo(bundlePath).canonicalFilePath();
    for (const auto &running : Platform::Workspace::sharedWorkspace()->runningApplications()) {
        const QString path = QFileInfo(running.bundlePath).canonicalFilePath();
        if (!path.isEmpty() && path == wanted) return true;
    }
    return false;
}

// The day count of an ignore index (0: for good). An index outside the table, or
// a temporary one without a positive day count, is refused with a beep.
std::optional<int> ignoreDays(int index)
{
    const std::optional<int> days = AppContextMenu::ignoreDaysForIndex(index);
    // Index 0 passes whatever its day count, other indexes need a positive one. Callers ask before
    // their loop, so a refused index leaves records and settings untouched.
    if (days && (index == 0 || *days > 0)) return days;
    XQ_CHECK_FAILED("temporarily < TemporaryIgnoreDays.count", QString::number(index));
    Platform::Application::beep();
    return std::nullopt;
}

// Takes the records at or below the path (on disk) out of the engine's list at
// once; false, and nothing changes, while a scan or an update runs.
bool removeRecordsAt(Velkora *engine, const QString &diskPath)
{
    // On false the callers emit settingsNeedRescan, which leaves it to a rescan to bring the list
    // in line.
    if (!engine || engine->isCurrentlyScanning() || engine->isCurrentlyUpdating()) return false;
    // An empty path would turn into "/" here and take in each record with an absolute path, so
    // addFolderClicked and removeFolderClicked return early on empty input.
    const QString folder = withSlash(withoutSlash(diskPath));
    Velkora::AppInfoList inside;
    // The record's path gets a slash as well, so a bundle matches its own path; addIgnoreApp
    // relies on that to remove a single app. "/Applications/Tools" takes
    // "/Applications/Tools/A.app" but not "/Applications/Tools2/B.app".
    for (const auto &app : engine->allAppInfos())
        if (withSlash(app->path()).startsWith(folder)) inside << app;
    if (!inside.isEmpty()) engine->removeApps(inside);
    // True means the list is up to date, even when no record lay below the path.
    return true;
}

} // namespace

// ---- Reveal, launch, homepage, Trash

void MainWindow::appShowInFinder(const AppInfoPtr &given)
{
    // A null argument stands for the selected record, as in the launch, homepage and Trash actions
    // below.
    const AppInfoPtr app = given ? given : selectedAppInfo();
    if (!given && !app) return;
    revealAppsInFinder({app});
}

void MainWindow::revealAppsInFinder(const AppInfoList &apps)
{
    // The paths are gathered first and revealed with one request. Null records are skipped, and a
    // list with nothing left ends in a beep.
    QStringList paths;
    for (const AppInfoPtr &app : apps)
        if (app) paths << app->path();
    if (paths.isEmpty() || !Platform::Workspace::sharedWorkspace()->activateFileViewerSelectingPaths(paths))
        Platform::Application::beep();
}

void MainWindow::appLaunchThisApp(const AppInfoPtr &given)
{
    const AppInfoPtr app = given ? given : selectedAppInfo();
    if (!app) return;
    // A failed launch is logged with the workspace's error text, while the user just hears a beep.
    QString error;
    if (!Platform::Workspace::sharedWorkspace()->launchApplication(app->path(), &error)) {
        xq_log_level(3, "Error: could not launch %@: %@", app->path(), error);
        Platform::Application::beep();
    }
}

void MainWindow::appOpenHomepage(const AppInfoPtr &given)
{
    const AppInfoPtr app = given ? given : selectedAppInfo();
    if (!app) return;
    // The homepage may ask the App Store lookup: never on the main thread.
    QPointer<MainWindow> self(this);
    // The record is picked before the work is queued, so a later change of selection does not
    // alter which homepage opens. The window may be gone when the lookup returns; the QPointer is
    // therefore tested back on the main thread, before the result is used.
    dispatch_async_back([self, app] {
        const QUrl homepage = app->homepageURL();
        dispatch_async_main([self, homepage] {
            if (!self) return;
            // A lookup without a usable address and a workspace that refuses to open it end the
            // same way, in a beep.
            if (!homepage.isValid() || homepage.isEmpty() || !Platform::Workspace::sharedWorkspace()->openURL(homepage))
                Platform::Application::beep();
        });
    });
}

// Runs through the refusals in order (no record, busy, missing, running) and hands the record to
// TrashHelper when none applies. Started tells that the move was requested; the outcome of
// trashApp is not part of the result.
CommandResult MainWindow::moveToTrash(const AppInfoPtr &given)
{
    const AppInfoPtr app = given ? given : selectedAppInfo();
    if (!app) return CommandResult::AppNotFound;
    const QString title = localized(QStringLiteral("App Not Moved to Trash"));
    // Asked before the disk is looked at, so a busy app gets its explanation even if its bundle is
    // absent at that moment. Without an engine this test is skipped.
    if (m_engine && m_engine->isAppUpdatingOrQueued(app)) {
        alert(title, localized(QStringLiteral("You can not move an app to the Trash that is currently updating or queued to be updated.")),
              localized(QStringLiteral("OK")), QString(), QString());
        return CommandResult::AlreadyUpdating;
    }
    // Has to precede the running test: isRunning cannot match a bundle that is not on disk, so a
    // missing one would pass it.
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
    return CommandResult::Started;
}

CommandResult MainWindow::menuReinstallApp()
{
    // Works on the selection alone and passes the engine's own result on to the caller.
    const AppInfoPtr app = selectedAppInfo();
    if (!app || !m_engine) return CommandResult::AppNotFound;
    return m_engine->reinstallApp(app, userInteraction());
}

// ---- Ignores

void MainWindow::appIgnoreTheseApps(const AppInfoList &apps, int temporarily)
{
    // One day count, looked up once, applies to the whole list.
    const std::optional<int> days = ignoreDays(temporarily);
    if (!days) return;
    AppInfoList ignored;
    for (const AppInfoPtr &app : apps) {
        if (!app) continue;
        if (m_engine && m_engine->isAppUpdatingOrQueued(app)) {
            alert(localized(QStringLiteral("App Not Ignored")),
                  localized(QStringLiteral("You can not ignore an app that is currently updating or queued to be updated.")),
                  localized(QStringLiteral("OK")), QString(), QString());
            return;
        }
        xq_log_level(3, "Info: ignoring app: %@", app->path());
        xq_log_level(3, "Info: ignoring app: %@ for %i days", app->path(), *days);
        // The ignore is stored through IgnoreHelper even when there is no engine; the engine is
        // needed just to take the records out of the current list.
        IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(app->path()), *days);
        ignored << app;
    }
    // The records leave the list in a single call after the loop, so no rescan is needed to make
    // them disappear.
    if (!ignored.isEmpty() && m_engine) m_engine->removeApps(ignored);
}

// Ignores one update per app rather than the app itself: the text from ignoreLine is added to the
// "IgnoreUpdates" setting, and the record is rescanned instead of dropped. Problems with a single
// record, such as a missing bundle, skip that record and the loop goes on, while a running scan
// ends the whole request.
void MainWindow::appIgnoreTheseUpdates(const AppInfoList &apps, int temporarily)
{
    const std::optional<int> days = ignoreDays(temporarily);
    if (!days) return;
    AppInfoList toRemove, toRescan;
    for (const AppInfoPtr &app : apps) {
        if (!app) continue;
        const QString line = app->ignoreLine();
        // An empty line would give the setting nothing to recognise the update by, so it is
        // refused like a missing bundle.
        if (line.isEmpty() || !bundleExists(app->path())) {
            Platform::Application::beep();
            continue;
        }
        if (m_engine && m_engine->isAppUpdatingOrQueued(app)) {
            alert(localized(QStringLiteral("Update Not Ignored")),
                  localized(QStringLiteral("You can not ignore an update for an app that is currently updating or queued to be updated.")),
                  localized(QStringLiteral("OK")), QString(), QString());
            continue;
        }
        if (m_engine && m_engine->isCurrentlyScanning()) {
            Platform::Application::beep();
            XQ_CHECK_FAILED("0", QStringLiteral("ignoring an update while scanning"));
            return;
        }
        // Each ignore index has its own counter: index 2 adds one to
        // "PrefsCountIgnoreThisUpdate2".
        const QString countKey = makeString("PrefsCountIgnoreThisUpdate%lu", qulonglong(temporarily));
        setDefaultInt(countKey, defaultInt(countKey) + 1);
        xq_log_level(3, "Info: ignoring update for app: %@", line);
        if (bundleExists(app->path())) {
            // The list is read afresh for each record, so lines added earlier in this loop are
            // kept when it is written back.
            QVariantList lines = defaultArray(kIgnoreUpdatesKey);
            lines << line;
            setDefaultArray(kIgnoreUpdatesKey, lines);
            // Comes after the write and before the rescan at the end, so that what the engine has
            // cached of the settings includes the new line by then.
            if (m_engine) m_engine->recacheNSDefaultsCache();
            // Zero days means for good, and then a limit left from an earlier temporary ignore has
            // to go. An update ignored for some days and later for good would otherwise still
            // carry the old time limit.
            if (*days != 0) IgnoreHelper::addTimeLimitForUpdateIgnore(*days, line);
            else IgnoreHelper::removeTimeLimitForUpdateIgnore(line);
            toRescan << app;
        } else {
            toRemove << app;
        }
    }
    if (!toRemove.isEmpty()) {
        Platform::Application::beep();
        if (m_engine) m_engine->removeApps(toRemove);
    }
    // One rescan covers the records gathered above; the text names the action that asked for it.
    if (!toRescan.isEmpty() && m_engine) m_engine->rescanApps(toRescan, QStringLiteral("appIgnoreThisUpdate"));
}

// ---- Rescans

namespace {

// Takes the missing and the busy records out of a rescan: missing ones are
// collected for removal, busy ones refused with an alert.
MainWindow::AppInfoList rescannable(Velkora *engine, const MainWindow::AppInfoList &apps, MainWindow::AppInfoList *missing)
{
    // Existence is tested first, so a record that is both missing and busy goes to the missing
    // list without an alert. Null records are dropped, and the kept ones stay in their order.
    MainWindow::AppInfoList kept;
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

void MainWindow::appRescanThisApp(const std::optional<AppInfoList> &given)
{
    AppInfoList apps;
    // No list at all means the selected record, whereas a list that is given but empty means
    // nothing to do and does not fall back to the selection.
    if (given) apps = *given;
    else if (const AppInfoPtr app = selectedAppInfo()) apps << app;
    if (apps.isEmpty() || !m_engine || m_engine->isCurrentlyScanning()) return;
    AppInfoList missing;
    const AppInfoList kept = rescannable(m_engine, apps, &missing);
    // Records whose bundle is gone leave the list before the others are rescanned. Either call is
    // left out when its list is empty.
    if (!missing.isEmpty()) m_engine->removeApps(missing);
    if (!kept.isEmpty()) m_engine->rescanApps(kept, QStringLiteral("appRescanThisApp"));
}

void MainWindow::appRescanThisAppAfterUpdatingConfigFile(const AppInfoList &apps)
{
    // Follows the steps of appRescanThisApp, but without the fallback to the selection and with
    // the engine call meant for a changed config file.
    if (apps.isEmpty() || !m_engine || m_engine->isCurrentlyScanning()) return;
    AppInfoList missing;
    const AppInfoList kept = rescannable(m_engine, apps, &missing);
    if (!missing.isEmpty()) m_engine->removeApps(missing);
    if (!kept.isEmpty()) m_engine->rescanAppsAfterUpdatingConfigFile(kept, QStringLiteral("appRescanThisAppAfterUpdatingConfigFile"));
}

// ---- Links

bool MainWindow::textViewClickedOnLink(const QVariant &link)
{
    // The result tells the text view whether the link was dealt with here: false for a link that
    // is not a string or whose token is unknown.
    if (link.typeId() != QMetaType::QString) return false;
    const QString token = link.toString();
    const QUrl site = AppInfo::productWebsiteURL();
    if (token == QLatin1String(AppListFilter::kShowIgnoredAppsToken)) {
        emit linkClicked(token);
        return true;
    }
    if (token == QLatin1String(AppListFilter::kShowHiddenAppsToken)) {
        // The popup is opened before the signal goes out; without a filter button the signal is
        // still sent.
        if (filterPopupButton) filterPopupButton->showPopup();
        emit linkClicked(token);
        return true;
    }
    // The paths start with a slash, so resolving them replaces whatever path the website address
    // has and keeps its host. What follows "#" becomes the fragment that selects a place on the
    // page.
    const QMap<QString, QString> pages{
        {QStringLiteral("LinkTokenPrivacyPolicy"), QStringLiteral("/privacy_policy.html")},
        {QStringLiteral("LinkTokenFAQInternal"), QStringLiteral("/velkora/faq.html#COMPANYINTERNAL")},
        {QStringLiteral("LinkTokenAlternativeBranchApps"), QStringLiteral("/velkora/list_of_apps_with_multiple_supported_branches.html")},
    };
    if (!pages.contains(token)) return false;
    Platform::Workspace::sharedWorkspace()->openURL(site.resolved(QUrl(pages.value(token))));
    return true;
}

// ---- The folder and ignore lists

QStringList MainWindow::folderListEntries(int tag)
{
    switch (tag) {
    case FoldersToScanList:
        // The two standard folders stand in as long as no array is stored. Code that adds or
        // removes an entry starts from this result, so its first change writes the standard
        // folders into the settings as well.
        return defaultHasArray(kFoldersToScanKey) ? stringsOf(defaultArray(kFoldersToScanKey))
                                                  : QStringList{QStringLiteral("/Applications/"), QStringLiteral("~/Applications/")};
    case ExcludedFoldersList: return stringsOf(defaultArray(kIgnoreFoldersKey));
    case IgnoredAppsList: {
        QStringList paths;
        // A row without "appName" still yields an entry, an empty string, so the positions match
        // those of the stored rows. removeIgnoreApp reads an entry as a path.
        for (const QVariant &row : defaultArray(kIgnoreAppsUIKey)) paths << row.toMap().value(QStringLiteral("appName")).toString();
        return paths;
    }
    default: return {};
    }
}

void MainWindow::addFolderClicked(int tag)
{
    // The panel runs modally, which is user interface work and belongs on the main thread.
    XQ_ASSERT_MAIN_THREAD();
    Platform::OpenPanelRequest request;
    request.directory = Platform::macPath(QStringLiteral("/Applications"));
    // The two folder lists take directories and the ignored apps take files, so exactly one of the
    // two flags is set.
    request.canChooseDirectories = tag != IgnoredAppsList;
    request.canChooseFiles = tag == IgnoredAppsList;
    xq_log_level(3, "Info: AddFolderClicked: modal started");
    const QString chosen = Platform::OpenPanel::runModal(request);
    xq_log_level(3, "Info: AddFolderClicked: modal ended");
    // An empty path means that nothing was chosen, and the settings stay as they are.
    if (chosen.isEmpty()) return;
    if (tag == FoldersToScanList) addScanFolder(chosen);
    else if (tag == ExcludedFoldersList) addIgnoreFolder(chosen);
    else if (tag == IgnoredAppsList) addIgnoreApp(chosen);
}

QString MainWindow::scanFolderRefusal(const QString &chosen)
{
    // Existence is checked on the chosen path as it lies on disk, while the rules about places use
    // the location form, which can differ from it. The answer is the message to show, and an empty
    // one accepts the folder.
    const QFileInfo info(chosen);
    const QString location = withSlash(scanLocation(withoutSlash(chosen)));
    // Asked before the existence test, so an illegal place gets its own explanation: 1 and 2 have
    // separate messages.
    const int kind = DirectoryScanHelper::isIllegalScanFolder(location);
    if (kind == 1)
        return localized(QStringLiteral("You cannot add this folder for scanning. You should only add folders that contain only apps "
                                        "and nothing else as scanning other files can cause problems."));
    if (kind == 2)
        return localized(QStringLiteral("You cannot add a whole disk for scanning. You should only add folders that contain only apps "
                                        "and nothing else as scanning other files can cause problems."));
    // What is not a folder (a file, or nothing at all) is never scanned.
    if (!info.exists() || !info.isDir())
        return QStringLiteral("This is not a valid scan folder for Velkora and will not be added or scanned");
    // The location ends with a slash here, so a folder that is already scanned counts as inside
    // itself. Choosing "/Applications" while it is scanned is refused with the message about
    // scanning twice.
    const QString container = containingFolder(location, DirectoryScanHelper::normalizedScanFolders());
    if (!container.isEmpty()) {
        if (DirectoryScanHelper::isIllegalAppFolder(location))
            return QStringLiteral("This is not a valid scan folder for Velkora and will not be added or scanned");
        return makeLocalizedString("You cannot add this folder as all subfolders of\n'%@'\nare already scanned - no need to scan it twice.",
                                   Platform::abbreviateWithTilde(container));
    }
    return QString();
}

bool MainWindow::addScanFolder(const QString &chosen)
{
    const QString refusal = scanFolderRefusal(chosen);
    if (!refusal.isEmpty()) {
        alert(localized(QStringLiteral("Can't add scan-folder")), refusal, localized(QStringLiteral("D'Oh")), QString(), QString());
        return false;
    }
    // Stored in the form of the standard entries: closing slash, and the home folder abbreviated,
    // as in "~/Applications/".
    const QString entry = withSlash(Platform::abbreviateWithTilde(scanLocation(withoutSlash(chosen))));
    // With nothing stored yet this starts from the two standard folders, so the first added folder
    // makes a list of three.
    QStringList folders = folderListEntries(FoldersToScanList);
    folders << entry;
    setDefaultArray(kFoldersToScanKey, variantsOf(folders));
    // The engine has no records of a new folder to work with, so its apps have to be found by a
    // rescan.
    emit settingsNeedRescan();
    return true;
}

bool MainWindow::addIgnoreFolder(const QString &chosen)
{
    xq_log_level(3, "Info: add ignore folder: %@", chosen);
    // A closing slash is reported but does not stop the call; the next line takes it off.
    if (chosen.endsWith(QLatin1Char('/'))) XQ_CHECK_FAILED("![path hasSuffix:@\"/\"]", chosen);
    const QString path = withoutSlash(chosen);
    const QString location = scanLocation(path);
    // The location has no closing slash, so this test holds for folders below a scanned one and
    // not for the scanned folder itself.
    bool inScanned = !containingFolder(location, DirectoryScanHelper::normalizedScanFolders()).isEmpty();
    const qint64 scannedSoftware = defaultInt(kScannedSoftwareKey);
    if (!inScanned && scannedSoftware != 0) {
        // With a non-zero "ScannedSoftware" setting further folders are scanned, and the value 2
        // passes true to ask for them. Unlike the test above, this one also accepts such a folder
        // itself, compared with both the location and the path on disk because the two forms can
        // differ.
        for (const QString &folder : DirectoryScanHelper::normalizedOtherScanFolders(scannedSoftware == 2)) {
            if (location.startsWith(withSlash(folder)) || QDir::cleanPath(folder) == QDir::cleanPath(location)
                || QDir::cleanPath(folder) == QDir::cleanPath(path))
                inScanned = true;
        }
    }
    if (!inScanned) {
        alert(localized(QStringLiteral("Can't add exclude-folder")),
              QStringLiteral("The exclude folder you've selected is not actually a subfolder of any scanned folder. There is no need to "
                             "add this folder to the exclude folder list because it will not be scanned anyway."),
              localized(QStringLiteral("D'Oh")), QString(), QString());
        return false;
    }
    QStringList folders = folderListEntries(ExcludedFoldersList);
    // Kept without a closing slash, unlike the scan folders.
    folders << Platform::abbreviateWithTilde(location);
    setDefaultArray(kIgnoreFoldersKey, variantsOf(folders));
    // Records inside the folder can be dropped at once, because excluding adds nothing new; the
    // rescan is the way out when the engine is absent or busy.
    if (!removeRecordsAt(m_engine, Platform::macPath(location))) emit settingsNeedRescan();
    return true;
}

void MainWindow::addIgnoreApp(const QString &chosen)
{
    const QString path = withoutSlash(chosen);
    // Zero days ignores the app for good. The chosen path is already one on disk, so it is used
    // without the conversion that stored entries need.
    IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(path), 0);
    if (!removeRecordsAt(m_engine, path)) emit settingsNeedRescan();
}

void MainWindow::removeFolderClicked(int tag, const QString &entry)
{
    XQ_ASSERT_MAIN_THREAD();
    if (entry.isEmpty()) return;
    if (tag == FoldersToScanList || tag == ExcludedFoldersList) {
        QStringList entries = folderListEntries(tag);
        // An entry that is not in the list ends the call before anything is written. Of
        // duplicates, one goes and the others stay.
        if (!entries.removeOne(entry)) return;
        // Written before the handlers below run, so a rescan they ask for finds the shortened
        // list. Removing "~/Applications/" while nothing is stored leaves "/Applications/" as the
        // stored list.
        setDefaultArray(tag == FoldersToScanList ? kFoldersToScanKey : kIgnoreFoldersKey, variantsOf(entries));
        if (tag == FoldersToScanList) removeScanFolder(entry);
        else removeIgnoreFolder(entry);
    } else if (tag == IgnoredAppsList) {
        // The ignored apps are not rewritten here, since IgnoreHelper does that for
        // removeIgnoreApp.
        removeIgnoreApp(entry);
    }
}

void MainWindow::removeScanFolder(const QString &entry)
{
    // The records below the folder are taken out directly, and a rescan is asked for just when
    // that is not possible at the moment.
    if (!removeRecordsAt(m_engine, diskPathOfEntry(entry))) emit settingsNeedRescan();
}

// Apps in the folder were left out while it was excluded, so there are no records to bring back
// and a rescan has to find them.
void MainWindow::removeIgnoreFolder(const QString &) { emit settingsNeedRescan(); }

void MainWindow::removeIgnoreApp(const QString &entry)
{
    const QString path = diskPathOfEntry(entry);
    // A single app can be added without a full rescan if the engine is idle, the bundle exists and
    // its place is legal. Otherwise the rescan decides what becomes of it.
    const bool addable = !m_isScanning && m_engine && !m_engine->isCurrentlyScanning() && !m_engine->isCurrentlyUpdating()
                         && bundleExists(path) && DirectoryScanHelper::isIllegalScanFolder(path) == 0
                         && !DirectoryScanHelper::isIllegalAppFolder(path);
    IgnoreHelper::removeAppIgnore(QUrl::fromLocalFile(path));
    if (addable) m_engine->addApps({path});
    else emit settingsNeedRescan();
}

void MainWindow::resetFolderClicked(int tag)
{
    XQ_ASSERT_MAIN_THREAD();
    struct Question {
        const char *title;
        const char *message;
    };
    // Indexed by the list's tag, so the order of the rows has to follow the tag values; the range
    // check below keeps the index inside the three rows.
    static const Question questions[] = {
        {"Reset Scan Folders?", "Are you sure you want to reset the 'Scan Folders' to the factory-defaults?"},
        {"Reset Excluded Folders?", "Are you sure you want to reset the 'Excluded Folders' to the factory-defaults?"},
        {"Reset Ignored Apps?", "Are you sure you want to reset the 'Ignored Apps' to empty factory-defaults?"},
    };
    if (tag < 0 || tag > 2) return;
    const int answer = alert(localized(QString::fromLatin1(questions[tag].title)), localized(QString::fromLatin1(questions[tag].message)),
                             localized(QStringLiteral("Reset")), localized(QStringLiteral("Cancel")), QString());
    // Just the answer 1000 carries out the reset; with another one the list stays as it is.
    if (answer != 1000) return;
    if (tag == FoldersToScanList) {
        const QStringList factory{QStringLiteral("/Applications/"), QStringLiteral("~/Applications/")};
        // A stored list equal to the standard one, order included, needs neither a write nor a
        // rescan.
        if (defaultHasArray(kFoldersToScanKey) && stringsOf(defaultArray(kFoldersToScanKey)) == factory) return;
        emit settingsNeedRescan();
        setDefaultArray(kFoldersToScanKey, variantsOf(factory));
    } else if (tag == ExcludedFoldersList) {
        if (defaultArray(kIgnoreFoldersKey).isEmpty()) return;
        emit settingsNeedRescan();
        setDefaultArray(kIgnoreFoldersKey, QVariantList());
    } else {
        const QStringList ignored = stringsOf(defaultArray(kIgnoreAppsKey));
        if (ignored.isEmpty()) return;
        // With an idle engine the formerly ignored apps are added directly, which spares a full
        // rescan. Paths that no longer exist or lie in an illegal place are passed over, and with
        // none left the engine is not called.
        if (!m_isScanning && m_engine && !m_engine->isCurrentlyScanning() && !m_engine->isCurrentlyUpdating()) {
            QStringList back;
            for (const QString &path : ignored)
                if (bundleExists(path) && DirectoryScanHelper::isIllegalScanFolder(path) == 0 && !DirectoryScanHelper::isIllegalAppFolder(path))
                    back << path;
            if (!back.isEmpty()) m_engine->addApps(back);
        } else {
            emit settingsNeedRescan();
        }
        // Runs in both cases, whether apps were added back directly or a rescan was requested.
        IgnoreHelper::resetIgnoredApps();
    }
}
