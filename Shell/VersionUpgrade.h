// What the desktop program does once per new version and once per new build at
// start-up (AppDelegate::performVersionUpgrade): the first launch of the major
// version, the clean-up of settings, caches and old files until the version has
// been used, and per build the quarantine check of the bundle and the
// registration of the link installer's URL scheme. Main thread.
#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

class AppInfo;
class QZPersistentCache;

namespace VersionUpgrade {

// The welcome wizard of this program against the settings of earlier builds,
// whose start-up had no wizard and stored "WelcomeAssistantDone" 1 without
// showing one: once per settings domain ("WelcomeAssistantVersion" below 1), a
// "WelcomeAssistantDone" that a run of the program stored (one that recorded a
// launch in "LaunchedVersions") goes back to 0 and "FirstStart" with it, so the
// wizard shows at this start and its choice is applied. A value set before any
// launch (an administrator skipping the wizard) stays. True when it was reset.
// Runs before start-up decides whether to show the wizard.
bool reviewWelcomeAssistant();
inline const QString kWelcomeAssistantVersionKey = QStringLiteral("WelcomeAssistantVersion");
inline constexpr int kWelcomeAssistantVersion = 1;

// The first launch of major version 3 ("FirstStartV3" 0): the own updater's
// stored feed address goes, "ScannedSoftware" 0 becomes 1, "FirstStartV3" 1.
void performFirstLaunchOfMajorVersion();

// What the clean-up keeps, gathered from the listed applications.
struct ListedApps {
    QSet<QString> paths;
    QSet<QDateTime> newestReleaseDates;
    QSet<QString> bundleIdentifiers;
    QSet<QString> reportMarkers;   // "SRT2_<bid>|<version>" and "MVR2_<bid>"
    QSet<QString> signatureKeys;   // "CS|<bid>|<bundle version>"
};
ListedApps collectListedApps(const QList<std::shared_ptr<AppInfo>> &apps);

// The settings of earlier versions: prefixes and keys removed, report markers
// kept only for listed versions, "ErrorEvents" emptied.
void removeObsoleteSettings(const ListedApps &listed);
// Whether the clean of every cached fact is due: "LastCacheCleanTime" missing or
// more than 100 days back (then it becomes now).
bool isFullCacheCleanDue();
// Removes the cache entries the rules name (see the .cpp) and saves the cache.
void cleanPersistentCache(QZPersistentCache &cache, const ListedApps &listed, bool fullCleanDue);
// The scan folders: "~" expanded, "/" appended, sorted by length, illegal and
// nested ones dropped (each logged). *changed is true when the list got shorter.
QStringList normalizedFoldersToScan(const QVariantList &stored, bool *changed = nullptr);

// The whole clean-up (runs while the running version's usage counter is 0).
void performCleanUp(const QList<std::shared_ptr<AppInfo>> &apps);

// The bundle components whose quarantine marks are looked at, relative to the bundle.
QStringList quarantineCheckedComponents();
// "<file name> <0|1> ... <bundle path>", and the sum of the marks.
QString quarantineReport(const QString &bundlePath, int *sum);

// Registers the link installer (inside the bundle) as the handler of its URL
// scheme and opens the test address with it, hidden; when it cannot be opened so,
// starts it with "--quitAfterLaunch". Failures are failed checks only.
void registerInstallHelper(const QString &bundlePath);

// The per-build step (runs while the build's counter is 0; raises the counter).
void performPerBuildStep(const QString &bundlePath, int buildNumber);

// The link installer inside the bundle.
QString installHelperPath(const QString &bundlePath);
// The test address the link installer quits on.
inline const QString kURLTestAddress = QStringLiteral("velkora://ombriskURLtest");

} // namespace VersionUpgrade
