// The per-version and per-build steps of start-up (VersionUpgrade.h).
#include "Shell/AppDelegate.h"
#include "Shell/VersionUpgrade.h"

#include "DataModel/AppInfo.h"
#include "Engine/Velkora.h"
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/LaunchServices.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"
#include "Sources/CGIInfoHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace marlo;

namespace VersionUpgrade {

namespace {

// The stored feed address of the program's own update framework.
const QString kOwnUpdaterFeedKey = QStringLiteral("SUFeedURL");
const QString kLastCacheCleanTimeKey = QStringLiteral("LastCacheCleanTime");
constexpr qint64 kFullCacheCleanInterval = 8640000;   // 100 days

// Matches from the start of the text only and respects case; an empty prefix list matches nothing.
bool startsWithAny(const QString &text, const QStringList &prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const QString &p) { return text.startsWith(p); });
}

} // namespace

// Runs its check once per kWelcomeAssistantVersion: the version is stored before the other
// conditions are looked at, so a false result uses up the check as well. True means that the marks
// were reset and the wizard has to be shown at this start.
bool reviewWelcomeAssistant()
{
    if (defaultInt(kWelcomeAssistantVersionKey) >= kWelcomeAssistantVersion) return false;
    setDefaultInt(kWelcomeAssistantVersionKey, kWelcomeAssistantVersion);
    const QString doneKey = QStringLiteral("WelcomeAssistantDone");
    // A done mark of 0 leaves nothing to reset, and without an entry in LaunchedVersions the marks
    // stay as they are.
    if (defaultInt(doneKey) == 0 || defaultArray(QStringLiteral("LaunchedVersions")).isEmpty()) return false;
    xq_log_level(3, "Info: the welcome wizard was never shown, showing it at this start");
    setDefaultInt(doneKey, 0);
    setDefaultInt(QStringLiteral("FirstStart"), 0);
    return true;
}

// FirstStartV3 is set as the last step, so a run that is cut short is repeated at the next start;
// each step therefore has to bear repetition.
void performFirstLaunchOfMajorVersion()
{
    if (defaultInt(QStringLiteral("FirstStartV3")) != 0) return;
    xq_log_level(3, "Info: this is the first launch with Velkora 3.x, performing upgrades");
    removeDefault(kOwnUpdaterFeedKey);
    // Only a missing or zero value becomes 1; any other stored value is kept.
    if (defaultInt(QStringLiteral("ScannedSoftware")) == 0) setDefaultInt(QStringLiteral("ScannedSoftware"), 1);
    setDefaultInt(QStringLiteral("FirstStartV3"), 1);
}

// Collects in one pass what the clean-up steps compare stored keys against. The strings are
// complete keys, matched exactly, so a change of their form here makes existing entries look like
// those of apps that are gone.
ListedApps collectListedApps(const QList<std::shared_ptr<AppInfo>> &apps)
{
    ListedApps listed;
    for (const auto &app : apps) {
        if (!app) continue;
        listed.paths.insert(app->path());
        if (app->newestReleaseDate().isValid()) listed.newestReleaseDates.insert(app->newestReleaseDate());
        listed.bundleIdentifiers.insert(app->bundleIdentifier());
        const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(
            app->path(), {.fixupBundleIdentifier = app->updateInfoSource() != UpdateInfoSourceMacAppStore,
                          .fixupVersionNumbers = true,
                          .blockUnwantedApps = false,
                          .applyTypePrefix = true});
        // An app without a readable dictionary still protects entries by its path, identifier and
        // release date, but adds no report markers and no signature key.
        if (info.isEmpty()) continue;
        const QString bid = info.value(QStringLiteral("CFBundleIdentifier")).toString();
        const QString bv = info.value(QStringLiteral("CFBundleVersion")).toString();
        // The report marker falls back to the short version, the signature key does not. Bundle
        // version 412 of com.example.app gives "SRT2_com.example.app|412" and
        // "CS|com.example.app|412"; with no bundle version and short version 2.1 they become
        // "SRT2_com.example.app|2.1" and "CS|com.example.app|".
        const QString version = bv.isEmpty() ? info.value(QStringLiteral("CFBundleShortVersionString")).toString() : bv;
        listed.reportMarkers.insert(QStringLiteral("SRT2_") + bid + QLatin1Char('|') + version);
        listed.reportMarkers.insert(QStringLiteral("MVR2_") + bid);
        listed.signatureKeys.insert(QStringLiteral("CS|") + bid + QLatin1Char('|') + bv);
    }
    return listed;
}

void removeObsoleteSettings(const ListedApps &listed)
{
    static const QStringList obsoletePrefixes = {"SFPE_", "AIT_", "URT_", "CIT_", "CLI_", "CLT_",
                                                 "MVR_",  "ERT_", "WLS_", "MAR_", "SRT2_H_", "SRT_"};
    static const QStringList markerPrefixes = {"SRT2_", "MVR2_"};
    // The keys are taken as a list beforehand, so removing settings in the loop does not disturb
    // the iteration.
    const QStringList keys = userDefaults ? userDefaults->persistentDomain().keys() : QStringList();
    for (const QString &key : keys) {
        // The obsolete prefixes have to be tested first: "SRT2_H_" also begins with "SRT2_" and
        // would otherwise be judged as a marker. "SRT_" does not catch "SRT2_" keys, because the
        // fourth character differs.
        if (startsWithAny(key, obsoletePrefixes)) removeDefault(key);
        else if (startsWithAny(key, markerPrefixes) && !listed.reportMarkers.contains(key)) removeDefault(key);
    }
    for (const char *key : {"debugCurrentScanApp", "debugExtractionApp", "worstETA", "PR_SENT", "XQ_SPARKLE_EVENTS"})
        removeDefault(QString::fromLatin1(key));
    setDefaultArray(QStringLiteral("ErrorEvents"), {});
}

// Asking has a side effect: a positive answer stores the present time at once, so a second call
// right after it returns false. Ask once per clean-up and pass the result on.
bool isFullCacheCleanDue()
{
    const QVariant last = defaultObject(kLastCacheCleanTimeKey);
    const QDateTime now = Platform::Clock::now();
    // No stored value means due. The comparison is strict, so exactly 8640000 seconds are not yet
    // enough, and a date in the future gives a negative distance and is not due.
    const bool due = !last.isValid()
                     || (last.typeId() == QMetaType::QDateTime && last.toDateTime().secsTo(now) > kFullCacheCleanInterval);
    if (due) setDefaultObject(kLastCacheCleanTimeKey, now);
    return due;
}

// Decides by key prefix; keys with a prefix not named here stay, even in a full clean. The cache
// is saved once, after all removals.
void cleanPersistentCache(QZPersistentCache &cache, const ListedApps &listed, bool fullCleanDue)
{
    static const QStringList alwaysRemoved = {"SD|", "SI|", "MI|", "EA|", "ICON|"};
    for (const QString &key : cache.allKeys()) {
        bool remove = false;
        if (key.startsWith(QLatin1String("ID|")) || key.startsWith(QLatin1String("DN|"))) {
            // Both prefixes are three characters long, so mid(3) leaves the bare path:
            // "ID|/Applications/Foo.app" is looked up as "/Applications/Foo.app".
            remove = fullCleanDue || !listed.paths.contains(key.mid(3));
        } else if (key.startsWith(QLatin1String("CS|"))) {
            // Looked up whole, since the collected signature keys include the "CS|" prefix.
            remove = fullCleanDue || !listed.signatureKeys.contains(key);
        } else if (startsWithAny(key, alwaysRemoved)) {
            remove = true;
        } else if (key.startsWith(QLatin1String("RDT|"))) {
            // "RDT|<bundle identifier>|<bundle version>|<short version>"; the identifier may hold "|".
            const QStringList parts = key.split(QLatin1Char('|'));
            // The last two parts are the versions and the first is the prefix; what lies between
            // is the identifier. "RDT|a|b|412|2.1" has five parts, so mid(1, 2) yields "a|b".
            // Fewer than four parts give an empty identifier, and the entry goes.
            const QString bid = parts.size() >= 4 ? parts.mid(1, parts.size() - 3).join(QLatin1Char('|')) : QString();
            const QVariant date = cache.objectForKeyedSubscript(key);
            // The dates form one pool for all listed apps: an entry stays if its identifier is
            // listed and its date is the newest release date of some listed app.
            remove = bid.isEmpty() || !listed.bundleIdentifiers.contains(bid) || date.typeId() != QMetaType::QDateTime
                     || !listed.newestReleaseDates.contains(date.toDateTime());
        }
        if (remove) cache.setObjectForKeyedSubscript(QVariant(), key);
    }
    cache.save();
}

// Returns absolute-style folder names with a closing slash, shortest first, without refused
// folders, duplicates or subfolders of a kept folder.
QStringList normalizedFoldersToScan(const QVariantList &stored, bool *changed)
{
    QStringList folders;
    for (const QVariant &value : stored) {
        QString folder = value.toString();
        if (folder.startsWith(QLatin1Char('~'))) folder = Platform::expandTilde(folder);
        // The closing slash makes the prefix test below respect folder borders: "/Apps/" covers
        // "/Apps/Tools/" but not "/Apps2/".
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        folders << folder;
    }
    // A parent is always shorter than its subfolders, so sorting by length puts it into the kept
    // list before they are tested. Folders of equal length keep their stored order.
    std::stable_sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.length() < b.length(); });
    QStringList kept;
    for (const QString &folder : std::as_const(folders)) {
        // Tested before the parent check, so a refused folder never enters the kept list and
        // cannot push out its subfolders.
        if (DirectoryScanHelper::isIllegalScanFolder(folder) >= 1) {
            xq_log_level(3, "Error: an unsupported scan folder was removed from the list of folders to scan: %@", folder);
            continue;
        }
        if (std::any_of(kept.begin(), kept.end(), [&](const QString &k) { return folder.startsWith(k); })) {
            xq_log_level(3, "Error: a scan folder was removed because its parent folder is scanned anyway: %@", folder);
            continue;
        }
        kept << folder;
    }
    // Only dropped entries count as a change; an expanded tilde, an added slash or a new order
    // alone does not.
    if (changed) *changed = kept.size() < stored.size();
    return kept;
}

// Needs the complete app list: whatever is missing from it counts as gone, so an empty list clears
// all markers and cache entries that are tied to an app.
void performCleanUp(const QList<std::shared_ptr<AppInfo>> &apps)
{
    const ListedApps listed = collectListedApps(apps);
    removeObsoleteSettings(listed);
    const bool due = isFullCacheCleanDue();
    if (QZPersistentCache *cache = QZPersistentCache::sharedCache()) cleanPersistentCache(*cache, listed, due);
    dispatch_after_main([] { CGIInfoHelper::verifyUserAgent(); }, 10.0f);
    if (xq) {
        for (const char *name : {"config.json.zlib", "savedAppInfo.plist"})
            QFile::remove(QDir(xq->suppDir()).filePath(QString::fromLatin1(name)));
    }
    bool changed = false;
    const QStringList folders = normalizedFoldersToScan(defaultArray(QStringLiteral("FoldersToScan")), &changed);
    if (changed) {
        QVariantList list;
        for (const QString &folder : folders) list << folder;
        setDefaultArray(QStringLiteral("FoldersToScan"), list);
    }
    removeDefault(kOwnUpdaterFeedKey);
}

QStringList quarantineCheckedComponents()
{
    // The empty first entry stands for the bundle itself, as each entry is appended to the bundle
    // path.
    return {QString(),
            QStringLiteral("/Contents/MacOS/Velkora"),
            QStringLiteral("/Contents/Resources/VelkoraInstallHelper.app"),
            QStringLiteral("/Contents/Resources/VelkoraInstallHelper.app/Contents/MacOS/VelkoraInstallHelper"),
            QStringLiteral("/Contents/Resources/Sarnaby"),
            QStringLiteral("/Contents/Resources/velkora_client"),
            QStringLiteral("/Contents/Resources/velkora_install")};
}

// Builds pairs of file name and 0 or 1, then the bundle path, such as "Velkora.app 0 Velkora 1 ...
// /Applications/Velkora.app". The number of marked components goes to sum, which may be null.
QString quarantineReport(const QString &bundlePath, int *sum)
{
    QStringList parts;
    int marks = 0;
    for (const QString &component : quarantineCheckedComponents()) {
        const QString path = bundlePath + component;
        // An attribute of size 0 counts as present; only a negative size means there is none.
        const int mark = Platform::ExtendedAttributes::size(path, QStringLiteral("com.apple.quarantine")) >= 0 ? 1 : 0;
        marks += mark;
        parts << QFileInfo(path).fileName() + QLatin1Char(' ') + QString::number(mark);
    }
    if (sum) *sum = marks;
    return parts.join(QLatin1Char(' ')) + QLatin1Char(' ') + bundlePath;
}

QString installHelperPath(const QString &bundlePath)
{
    return bundlePath + QStringLiteral("/Contents/Resources/VelkoraInstallHelper.app");
}

// A failed registration is only logged, and the helper is started all the same. The check fails
// only if both launches fail, and then carries both error texts.
void registerInstallHelper(const QString &bundlePath)
{
    const QString helper = installHelperPath(bundlePath);
    QString registrationError;
    if (!Platform::LaunchServices::registerApplication(helper, &registrationError))
        xq_log_level(3, "Error: the URL scheme of the link installer could not be registered: %@", registrationError);
    Platform::Workspace *workspace = Platform::Workspace::sharedWorkspace();
    if (workspace->launchApplicationReturningRunning(helper, {kURLTestAddress})) return;
    const QString error1 = QStringLiteral("%1 could not be opened with %2").arg(kURLTestAddress, helper);
    if (workspace->launchApplicationReturningRunning(helper, {QStringLiteral("--quitAfterLaunch")})) return;
    const QString error2 = QStringLiteral("%1 could not be launched").arg(helper);
    XQ_CHECK_FAILED("app2", makeString("err1 %@ err2 %@", error1, error2));
}

// Done once per build number, under a key such as "marlolib_2150_usages" for build 2150. The
// counter is raised at the end, so an interrupted run starts over at the next launch.
void performPerBuildStep(const QString &bundlePath, int buildNumber)
{
    const QString counterKey = makeString("marlolib_%i_usages", buildNumber);
    if (defaultInt(counterKey) != 0) return;
    int sum = 0;
    const QString report = quarantineReport(bundlePath, &sum);
    if (sum >= 1) XQ_CHECK_FAILED("sum < 1", report);
    IgnoreHelper::synchronizeIgnoredAppsDataStructures();
    registerInstallHelper(bundlePath);
    setDefaultInt(counterKey, defaultInt(counterKey) + 1);
}

} // namespace VersionUpgrade

// The major-version step comes first, then the clean-up per version, then the step per build.
void AppDelegate::performVersionUpgrade()
{
    VersionUpgrade::performFirstLaunchOfMajorVersion();
    const QString version = xq ? xq->appVersionString() : QString();
    // This counter is only read here, unlike the per-build one: the clean-up is skipped if the
    // version's counter was raised before this call.
    if (defaultInt(makeString("marlolib_%@_usages", version)) == 0)
        VersionUpgrade::performCleanUp(m_vk ? m_vk->allAppInfos() : QList<std::shared_ptr<AppInfo>>());
    const Platform::Bundle *main = Platform::Bundle::main();
    VersionUpgrade::performPerBuildStep(main ? main->bundlePath() : QString(), xq ? xq->appBuildNumber() : 0);
}
