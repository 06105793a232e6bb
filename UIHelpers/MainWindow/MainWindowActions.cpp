// The main window's per-application actions (reveal, launch, ignore, rescan,
// homepage, Trash, reinstall), the links of its explanatory texts, and the
// folder and ignore lists of the settings.
#include "UIHelpers/MainWindow/MainWindow.h"

#include "UIHelpers/MainWindow/AppActions.h"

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
#include "UIHelpers/MainWindow/AppContextMenu.h"
#include "UIHelpers/MainWindow/AppListFilter.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

using namespace marlo;

namespace {

// The scan-folder and exclude-folder arrays are read and written here. IgnoreApps, IgnoreAppsUI
// and ScannedSoftware are only read, and changes to the ignored apps go through IgnoreHelper.
const QString kFoldersToScanKey = QStringLiteral("FoldersToScan");
const QString kIgnoreFoldersKey = QStringLiteral("IgnoreFolders");
const QString kIgnoreAppsKey = QStringLiteral("IgnoreApps");
const QString kIgnoreAppsUIKey = QStringLiteral("IgnoreAppsUI");
const QString kScannedSoftwareKey = QStringLiteral("ScannedSoftware");

// Where a chosen folder stands among the scan folders: a folder inside the home
// folder as it lies on disk (as "~" is expanded), any other as the Mac location
// it stands for.
QString scanLocation(const QString &diskPath)
{
    const QString home = Platform::homeDirectory();
    // The slash keeps the test to whole path components: with home "/home/user", "/home/user/Apps"
    // is kept as it is, while "/home/user2/Apps" goes on to the Mac mapping. Without the check for
    // an empty home, the prefix would be "/" and match every absolute path.
    if (!home.isEmpty() && (diskPath == home || diskPath.startsWith(home + QLatin1Char('/')))) return diskPath;
    return Platform::unmappedMacPath(diskPath);
}

// A stored entry ("~/...", a Mac location) as a path on disk.
QString diskPathOfEntry(const QString &entry) { return Platform::macPath(Platform::expandTilde(entry)); }

// Both sides of a prefix test get the slash so that "/Applications/Foo" does not count as the
// parent of "/Applications/Foobar". An empty path becomes "/".
QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

// Strips repeated slashes too, but leaves the root "/" as it is, since a path of one character is
// never cut.
QString withoutSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// Values that are not strings are dropped without notice, so a list read here and stored again
// through variantsOf loses them for good.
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
    // The loop does not stop at the first hit, so a later match replaces an earlier one: for
    // "/Applications/Tools/X/" and the folders "/Applications/", "/Applications/Tools/" the result
    // is the second. An empty result means that no folder contains the path.
    QString found;
    for (const QString &folder : folders)
        if (path.startsWith(withSlash(folder))) found = folder;
    return found;
}

// Takes the records at or below the path (on disk) out of the engine's list at
// once (as ignored ones when the ignore rules now leave them out); false, and
// nothing changes, while a scan or an update runs.
bool removeRecordsAt(Velkora *engine, const QString &diskPath, bool nowIgnored)
{
    // Callers take false as the cue to emit settingsNeedRescan, so that the changed settings reach
    // the list through a scan instead.
    if (!engine || engine->isCurrentlyScanning() || engine->isCurrentlyUpdating()) return false;
    // App paths get a slash as well, so an app matches its own path: "/Applications/Foo.app"
    // becomes "/Applications/Foo.app/" and is found, while "/Applications/Foo.app2" is not.
    const QString folder = withSlash(withoutSlash(diskPath));
    Velkora::AppInfoList inside;
    for (const auto &app : engine->allAppInfos())
        if (withSlash(app->path()).startsWith(folder)) inside << app;
    // Having nothing to take out counts as success, as the list already agrees with the settings
    // and no rescan is needed.
    if (inside.isEmpty()) return true;
    if (nowIgnored) engine->removeIgnoredApps(inside);
    else engine->removeApps(inside);
    return true;
}

} // namespace

// ---- Reveal, launch, homepage, Trash, ignores, rescans (shared: AppActions.cpp)

void MainWindow::appShowInFinder(const AppInfoPtr &given)
{
    // A null argument stands for the current selection; the other single-app actions use the same
    // fallback.
    const AppInfoPtr app = given ? given : selectedAppInfo();
    if (!given && !app) return;
    revealAppsInFinder({app});
}

void MainWindow::revealAppsInFinder(const AppInfoList &apps) { AppActions::revealInFinder(apps); }

void MainWindow::appLaunchThisApp(const AppInfoPtr &given)
{
    if (const AppInfoPtr app = given ? given : selectedAppInfo()) AppActions::launch(app);
}

void MainWindow::appOpenHomepage(const AppInfoPtr &given)
{
    if (const AppInfoPtr app = given ? given : selectedAppInfo()) AppActions::openHomepage(app);
}

CommandResult MainWindow::moveToTrash(const AppInfoPtr &given)
{
    const AppInfoPtr app = given ? given : selectedAppInfo();
    // Commands report a missing app to their caller, whereas the void actions just do nothing.
    if (!app) return CommandResult::AppNotFound;
    return AppActions::moveToTrash(m_engine, app);
}

CommandResult MainWindow::menuReinstallApp()
{
    const AppInfoPtr app = selectedAppInfo();
    if (!app || !m_engine) return CommandResult::AppNotFound;
    return m_engine->reinstallApp(app, userInteraction());
}

void MainWindow::appIgnoreTheseApps(const AppInfoList &apps, int temporarily) { AppActions::ignoreApps(m_engine, apps, temporarily); }

void MainWindow::appIgnoreTheseUpdates(const AppInfoList &apps, int temporarily)
{
    closeInfoSheet();
    AppActions::ignoreUpdates(m_engine, apps, temporarily, QStringLiteral("appIgnoreThisUpdate"));
}

void MainWindow::appRescanThisApp(const std::optional<AppInfoList> &given)
{
    // No list at all means the selected app. A given list is used as it is, even when empty, and
    // does not fall back to the selection.
    AppInfoList apps;
    if (given) apps = *given;
    else if (const AppInfoPtr app = selectedAppInfo()) apps << app;
    AppActions::rescan(m_engine, apps, QStringLiteral("appRescanThisApp"));
}

void MainWindow::appRescanThisAppAfterUpdatingConfigFile(const AppInfoList &apps)
{
    AppActions::rescanAfterUpdatingConfigFile(m_engine, apps, QStringLiteral("appRescanThisAppAfterUpdatingConfigFile"));
}

// ---- Links

bool MainWindow::textViewClickedOnLink(const QVariant &link)
{
    // False tells the caller that the link was not handled here; that also covers string tokens
    // not known below.
    if (link.typeId() != QMetaType::QString) return false;
    const QString token = link.toString();
    const QUrl site = AppInfo::productWebsiteURL();
    if (token == QLatin1String(AppListFilter::kShowIgnoredAppsToken)) {
        emit linkClicked(token);
        return true;
    }
    if (token == QLatin1String(AppListFilter::kShowHiddenAppsToken)) {
        // The filter menu may be absent, so only opening it depends on the pointer; the signal
        // goes out either way.
        if (filterPopupButton) filterPopupButton->showPopup();
        emit linkClicked(token);
        return true;
    }
    // The page paths start with "/", so resolving them replaces the whole path of the product
    // website's address and keeps only its scheme and host.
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
        // The two factory folders stand in only while no array is stored. Adding a first folder
        // therefore stores three entries: both factory folders and the new one.
        return defaultHasArray(kFoldersToScanKey) ? stringsOf(defaultArray(kFoldersToScanKey))
                                                  : QStringList{QStringLiteral("/Applications/"), QStringLiteral("~/Applications/")};
    case ExcludedFoldersList: return stringsOf(defaultArray(kIgnoreFoldersKey));
    case IgnoredAppsList: {
        QStringList paths;
        // The value under "appName" is what removeIgnoreApp later turns into a path on disk. A row
        // without it yields an empty string, which removeFolderClicked ignores.
        for (const QVariant &row : defaultArray(kIgnoreAppsUIKey)) paths << row.toMap().value(QStringLiteral("appName")).toString();
        return paths;
    }
    default: return {};
    }
}

void MainWindow::addFolderClicked(int tag)
{
    XQ_ASSERT_MAIN_THREAD();
    Platform::OpenPanelRequest request;
    request.directory = Platform::macPath(QStringLiteral("/Applications"));
    // The two folder lists take directories, the ignored-apps list takes application files; the
    // tag also decides which add method gets the choice.
    request.canChooseDirectories = tag != IgnoredAppsList;
    request.canChooseFiles = tag == IgnoredAppsList;
    request.applicationsOnly = tag == IgnoredAppsList;
    xq_log_level(3, "Info: AddFolderClicked: modal started");
    const QString chosen = Platform::OpenPanel::runModal(request);
    xq_log_level(3, "Info: AddFolderClicked: modal ended");
    // An empty result means nothing was chosen, so the settings stay untouched.
    if (chosen.isEmpty()) return;
    if (tag == FoldersToScanList) addScanFolder(chosen);
    else if (tag == ExcludedFoldersList) addIgnoreFolder(chosen);
    else if (tag == IgnoredAppsList) addIgnoreApp(chosen);
}

// Returns the text to show the user, or an empty string when the folder may be added. The order of
// the tests decides which reason is given when several apply.
QString MainWindow::scanFolderRefusal(const QString &chosen)
{
    const QFileInfo info(chosen);
    // The trailing slash matters for the container test below: choosing "/Applications" gives
    // "/Applications/", which starts with the scanned "/Applications/", so a folder already in the
    // list is refused as well.
    const QString location = withSlash(scanLocation(withoutSlash(chosen)));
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
    const QString container = containingFolder(location, DirectoryScanHelper::normalizedScanFolders());
    if (!container.isEmpty()) {
        // Inside a scanned folder, a place that is illegal for apps gets the general refusal, as
        // saying that it is already scanned would mislead.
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
    // The folder is reduced to one spelling before it is stored: "/home/user/Apps/" loses its
    // slash, stays a disk path because it lies in the home folder, becomes "~/Apps" and is stored
    // as "~/Apps/".
    const QString entry = withSlash(Platform::abbreviateWithTilde(scanLocation(withoutSlash(chosen))));
    QStringList folders = folderListEntries(FoldersToScanList);
    folders << entry;
    // The list is stored before the signal, so a directly connected slot that reads the settings
    // already sees the new folder.
    setDefaultArray(kFoldersToScanKey, variantsOf(folders));
    emit settingsNeedRescan();
    return true;
}

bool MainWindow::addIgnoreFolder(const QString &chosen)
{
    xq_log_level(3, "Info: add ignore folder: %@", chosen);
    if (chosen.endsWith(QLatin1Char('/'))) XQ_CHECK_FAILED("![path hasSuffix:@\"/\"]", chosen);
    const QString path = withoutSlash(chosen);
    const QString location = scanLocation(path);
    // The location has no trailing slash here, so only true subfolders pass: "/Applications/Tools"
    // lies in "/Applications/", but "/Applications" itself does not.
    bool inScanned = !containingFolder(location, DirectoryScanHelper::normalizedScanFolders()).isEmpty();
    const qint64 scannedSoftware = defaultInt(kScannedSoftwareKey);
    // The further scan folders count only when ScannedSoftware is not 0; the value 2 asks for them
    // with the flag set to true.
    if (!inScanned && scannedSoftware != 0) {
        for (const QString &folder : DirectoryScanHelper::normalizedOtherScanFolders(scannedSoftware == 2)) {
            // Unlike the test above, this one also accepts the folder itself. cleanPath evens out
            // trailing slashes, and the path is compared both as a Mac location and as chosen on
            // disk, since the two can differ.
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
    // Stored without a trailing slash, unlike the scan folders. removeFolderClicked compares exact
    // strings, so it needs the entry in just this form.
    folders << Platform::abbreviateWithTilde(location);
    setDefaultArray(kIgnoreFoldersKey, variantsOf(folders));
    // The location is mapped back to disk because the engine's records are compared by their disk
    // paths.
    if (!removeRecordsAt(m_engine, Platform::macPath(location), true)) emit settingsNeedRescan();
    return true;
}

void MainWindow::addIgnoreApp(const QString &chosen)
{
    const QString path = withoutSlash(chosen);
    // The ignore rule is added before the records are taken out, so a rescan requested when the
    // engine is busy also finds the rule in place.
    IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(path), 0);
    if (!removeRecordsAt(m_engine, path, true)) emit settingsNeedRescan();
}

void MainWindow::removeFolderClicked(int tag, const QString &entry)
{
    XQ_ASSERT_MAIN_THREAD();
    if (entry.isEmpty()) return;
    if (tag == FoldersToScanList || tag == ExcludedFoldersList) {
        QStringList entries = folderListEntries(tag);
        // Removes the first equal entry only. An entry that is not in the list ends the call with
        // nothing stored and no rescan.
        if (!entries.removeOne(entry)) return;
        setDefaultArray(tag == FoldersToScanList ? kFoldersToScanKey : kIgnoreFoldersKey, variantsOf(entries));
        if (tag == FoldersToScanList) removeScanFolder(entry);
        else removeIgnoreFolder(entry);
    } else if (tag == IgnoredAppsList) {
        // The ignored apps are not written back here, as IgnoreHelper changes them.
        removeIgnoreApp(entry);
    }
}

void MainWindow::removeScanFolder(const QString &entry)
{
    // While the engine is idle, dropping a scan folder needs no scan: its records are just taken
    // out, as removed ones and not as ignored ones.
    if (!removeRecordsAt(m_engine, diskPathOfEntry(entry), false)) emit settingsNeedRescan();
}

// Always needs a scan: the folder's apps were left out while it was excluded, so there are no
// records here to bring back.
void MainWindow::removeIgnoreFolder(const QString &) { emit settingsNeedRescan(); }

void MainWindow::removeIgnoreApp(const QString &entry)
{
    const QString path = diskPathOfEntry(entry);
    // The app can return without a full scan only when neither the window nor the engine is busy,
    // its bundle still exists and its place is legal for scanning. In every other case a rescan
    // settles it.
    const bool addable = !m_isScanning && m_engine && !m_engine->isCurrentlyScanning() && !m_engine->isCurrentlyUpdating()
                         && AppActions::bundleExists(path) && DirectoryScanHelper::isIllegalScanFolder(path) == 0
                         && !DirectoryScanHelper::isIllegalAppFolder(path);
    // The rule is removed before the app is handed back to the engine or a rescan is requested, so
    // that neither meets the old rule.
    IgnoreHelper::removeAppIgnore(QUrl::fromLocalFile(path));
    if (addable) m_engine->addUnignoredApps({path});
    else emit settingsNeedRescan();
}

void MainWindow::resetFolderClicked(int tag)
{
    XQ_ASSERT_MAIN_THREAD();
    struct Question {
        const char *title;
        const char *message;
    };
    // Indexed directly by the tag, so the order of the rows must follow the values of the list
    // constants.
    static const Question questions[] = {
        {"Reset Scan Folders?", "Are you sure you want to reset the 'Scan Folders' to the factory-defaults?"},
        {"Reset Excluded Folders?", "Are you sure you want to reset the 'Excluded Folders' to the factory-defaults?"},
        {"Reset Ignored Apps?", "Are you sure you want to reset the 'Ignored Apps' to empty factory-defaults?"},
    };
    // Keeps the index within the three questions; any other tag does nothing.
    if (tag < 0 || tag > 2) return;
    const int answer = alert(localized(QString::fromLatin1(questions[tag].title)), localized(QString::fromLatin1(questions[tag].message)),
                             localized(QStringLiteral("Reset")), localized(QStringLiteral("Cancel")), QString());
    // Only the answer 1000 goes on; every other one leaves the settings as they are.
    if (answer != 1000) return;
    if (tag == FoldersToScanList) {
        const QStringList factory{QStringLiteral("/Applications/"), QStringLiteral("~/Applications/")};
        // A stored list equal to the factory one, in the same order, needs no rescan. When nothing
        // is stored yet, the factory list is still written out.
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
        if (!m_isScanning && m_engine && !m_engine->isCurrentlyScanning() && !m_engine->isCurrentlyUpdating()) {
            // Collects only the apps that can be listed again at once; bundles that are gone or
            // lie in illegal places are left out.
            QStringList back;
            for (const QString &path : ignored)
                if (AppActions::bundleExists(path) && DirectoryScanHelper::isIllegalScanFolder(path) == 0 && !DirectoryScanHelper::isIllegalAppFolder(path))
                    back << path;
            if (!back.isEmpty()) m_engine->addUnignoredApps(back);
        } else {
            emit settingsNeedRescan();
        }
        IgnoreHelper::resetIgnoredApps();
    }
}
