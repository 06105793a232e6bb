/*
 * Decides what the updater leaves alone: single updates, whole applications, folders, version
 * patterns and bundles that only look like real applications. The user's choices live in the user
 * defaults, while the shared rules come from the ConfigFile entry of a bundle identifier. Ignored
 * updates are text lines of pieces joined by '|', and an ignored application is spread over three
 * settings that must change together. The purge functions drop expired or defunct ignores and then
 * call the engine's recache function, so that its cached copy follows the settings. The reminders
 * and the defunct purge keep their last time in the settings and share one interval scheme. The
 * engine's functions are handed in through setEngineServices; without them the settings are read
 * directly.
 */
#include "Inventory/IgnoreHelper.h"

#include "DataModel/ConfigFile.h"
#include "DataModel/VersionComparators.h"
#include "DataModel/VersionTransformationHelper.h"
#include "Inventory/InventoryInternal.h"
#include "Marlolib/Marlolib/BoundedRegularExpression.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>

using namespace marlo;

namespace {

// Paths of the ignored applications. kIgnoreAppsExpiryEntries maps such a path to its end date,
// and kIgnoreAppsUI holds one display row for each path.
const QString kIgnoreApps = QStringLiteral("IgnoreApps");
const QString kIgnoreAppsExpiryEntries = QStringLiteral("IgnoreAppsExpiryEntries");
const QString kIgnoreAppsUI = QStringLiteral("IgnoreAppsUI");
// Lines in the form that parseIgnoreLine reads. kIgnoreExpiryEntries uses the complete line as its
// key, so a changed line loses its time limit.
const QString kIgnoreUpdates = QStringLiteral("IgnoreUpdates");
const QString kIgnoreExpiryEntries = QStringLiteral("IgnoreExpiryEntries");
const QString kIgnoreFolders = QStringLiteral("IgnoreFolders");
const QString kUpdatesReminderEnabled = QStringLiteral("IgnoredUpdatesReminderEnabled");
// Like the other two week settings, this stores an index into a week table and not a number of
// weeks.
const QString kUpdatesReminderWeeks = QStringLiteral("IgnoredUpdatesReminderWeeks");
const QString kUpdatesReminderThreshold = QStringLiteral("IgnoredUpdatesReminderThreshold");
const QString kAppsReminderEnabled = QStringLiteral("IgnoredAppsReminderEnabled");
const QString kAppsReminderWeeks = QStringLiteral("IgnoredAppsReminderWeeks");
const QString kAppsReminderThreshold = QStringLiteral("IgnoredAppsReminderThreshold");
const QString kPurgingEnabled = QStringLiteral("IgnoredUpdatesPurgingEnabled");
const QString kPurgingWeeks = QStringLiteral("IgnoredUpdatesPurgingWeeks");
// The three last times are written by the checks themselves and are not among the registered
// defaults; a missing one marks the first run.
const QString kLastUpdateReminder = QStringLiteral("LastIgnoreUpdateReminderTime");
const QString kLastAppReminder = QStringLiteral("LastIgnoreAppReminderTime");
const QString kLastPurging = QStringLiteral("LastIgnoreUpdatePurgingTime");
const QString kAppName = QStringLiteral("appName");
const QString kExpiryDate = QStringLiteral("expiryDate");

constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kSecondsPerWeek = 604800;

// The week tables of the interval settings and their default indexes.
const QList<int> kUpdateReminderWeeks = {4, 8, 12, 16, 24};
// With the default index 2 this gives 16 weeks, while the same index in the table above gives 12.
const QList<int> kAppReminderWeeks = {8, 12, 16, 24, 52};
// The default index 1 gives 2 weeks.
const QList<int> kPurgeWeeks = {1, 2, 4};
constexpr int kUpdateReminderDefaultIndex = 2;
constexpr int kAppReminderDefaultIndex = 2;
constexpr int kPurgeDefaultIndex = 1;

// The one website-wrapper maker the detector knows: the phrase in its wrapped
// sites' copyright text and the identifier prefix of its wrapped sites.
const QString kSiteWrapperCopyrightPhrase = QStringLiteral("Created with Fluid");
const QString kSiteWrapperIdentifierPrefix = QStringLiteral("com.fluidapp.FluidInstance.");

// Functions that the engine lends to this code. The mutex guards both of them, and readers copy a
// function out under the lock before they call it.
struct EngineServices {
    QMutex mutex;
    // Returns the ignore lines from the engine's cache. May be empty, in which case the setting is
    // read.
    std::function<QStringList()> cachedUpdatesToIgnore;
    // Tells the engine to renew its cached settings. May be empty, in which case nothing is
    // called.
    std::function<void()> recache;
};

// A function-local static is built on first use, and C++ makes that thread-safe, so callers do not
// depend on the start-up order of other globals.
EngineServices &engine()
{
    static EngineServices e;
    return e;
}

// The user's ignore lines, from the engine's cache when there is one and otherwise straight from
// the setting.
QStringList cachedUpdatesToIgnore()
{
    std::function<QStringList()> f;
    {
        QMutexLocker lock(&engine().mutex);
        f = engine().cachedUpdatesToIgnore;
    }
    // Called after the lock is released: QMutex is not recursive, so a callback that came back to
    // hasEngineServices or setEngineServices would otherwise deadlock.
    if (f) return f();
    QStringList lines;
    for (const QVariant &v : defaultArray(kIgnoreUpdates)) lines << v.toString();
    return lines;
}

// Called once after a purge has changed the settings. Copies the function under the lock and runs
// it outside, for the same reason as cachedUpdatesToIgnore.
void recacheEngineSettings()
{
    std::function<void()> f;
    {
        QMutexLocker lock(&engine().mutex);
        f = engine().recache;
    }
    if (f) f();
}

// Keeps the length and order of the list; a value that has no text form becomes an empty string
// rather than being dropped.
QStringList stringList(const QVariantList &list)
{
    QStringList out;
    for (const QVariant &v : list) out << v.toString();
    return out;
}

QVariantList variantList(const QStringList &list)
{
    QVariantList out;
    for (const QString &s : list) out << s;
    return out;
}

// A setting holding a date; anything else counts as missing.
QDateTime dateSetting(const QString &key)
{
    const QVariant v = defaultObject(key);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

// The same rule as dateSetting for a value already taken from a dictionary. The type is tested
// first because QVariant would otherwise also turn a suitable text into a date.
QDateTime dateValue(const QVariant &v) { return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime(); }

// Turns an index setting into weeks. An index outside the table falls back to the registered
// default, and if that is outside too, to builtInIndex, which must be valid for the table. For
// example, index 9 in a table of five with the registered default 2 reads the third entry.
int weeksFromIndex(const QString &key, const QList<int> &table, int builtInIndex)
{
    qint64 index = defaultInt(key);
    if (index < 0 || index >= table.size()) {
        const QVariant registered = userDefaults ? userDefaults->registeredDefaults().value(key) : QVariant();
        index = registered.isValid() ? registered.toLongLong() : builtInIndex;
        if (index < 0 || index >= table.size()) index = builtInIndex;
    }
    return table.at(int(index));
}

void saveSettings()
{
    if (userDefaults) userDefaults->synchronize();
}

// Only a real string counts. A number or a missing key gives a null string, so comparisons with a
// fixed text fail instead of matching a converted value.
QString textOfInfo(const InfoDictionary &info, const QString &key)
{
    const QVariant v = info.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// Without a ConfigFile no identifier has an entry, so the bundle tests below then judge by the
// bundle alone.
bool hasEntry(const ConfigFile *configFile, const QString &bundleIdentifier)
{
    return configFile && configFile->hasEntryForBundleIdentifier(bundleIdentifier);
}

std::shared_ptr<ConfigFile> currentConfigFile() { return AppInfoServices::configFile(); }

// The local shared pointer keeps the ConfigFile alive during the lookup. Without a file the result
// is a default-constructed entry.
ConfigFileEntry entryFor(const QString &bundleIdentifier)
{
    const auto file = currentConfigFile();
    return file ? file->entryForBundleIdentifier(bundleIdentifier) : ConfigFileEntry();
}

// Texts of the explanation codes; the pseudo-application codes are not translated.
QString explanationForCode(const QString &code)
{
    static const QHash<QString, const char *> kTexts = {
        {QStringLiteral("ins"), "This is an installer"},
        {QStringLiteral("uni"), "This is an uninstaller"},
        {QStringLiteral("aux"), "This is an auxiliary app"},
        {QStringLiteral("sys"), "This is a macOS system app"},
        {QStringLiteral("har"), "Specific versions of this app are tied to specific hardware, so obtaining the newest "
                                "version may not be possible and comparing version numbers does not make sense"},
        {QStringLiteral("pri"), "This is a private internal app, not intended for public distribution"},
        {QStringLiteral("tem"), "This app misses essential information to distinguish it from others"},
        {QStringLiteral("sma"), "This is not an app but a website shortcut or a self-made 'wine' app"},
        {QStringLiteral("nap"), "The newest version of this software is not an app anymore"},
        {QStringLiteral("inc"), "This has been installed incorrectly - it should not be put into your Applications folder"},
        {QStringLiteral("ina"), "This has been installed incorrectly - it should be put into your Applications folder"},
    };
    // Tested before the table because this text bypasses localized().
    if (code == QLatin1String("hon") || code == QLatin1String("hos"))
        return QStringLiteral("This is a pseudo-app that should NEVER be scanned by Velkora");
    // Null means that the code is unknown; getIgnoreExplanationForApp relies on this to try the
    // vendor prefixes next.
    const auto it = kTexts.constFind(code);
    return it == kTexts.constEnd() ? QString() : localized(QString::fromUtf8(*it));
}

// Explains a value that is no known code. The vendor is everything after the first underscore, so
// "adw_Foo_Bar" names "Foo_Bar". A value without one of the three prefixes is taken as a finished
// explanation and returned as it is.
QString vendorExplanation(const QString &value)
{
    const QString vendor = value.section(QLatin1Char('_'), 1);
    if (value.startsWith(QLatin1String("mal_")))
        return makeLocalizedString("Because '%@' is a known malware vendor, we refuse to support any of their 'products'", vendor);
    if (value.startsWith(QLatin1String("adw_")))
        return makeLocalizedString("Because '%@' is a known adware vendor, we refuse to support any of their apps", vendor);
    if (value.startsWith(QLatin1String("spw_")))
        return makeLocalizedString("Because '%@' is a known spyware vendor, we refuse to support any of their apps", vendor);
    return value;
}

// The single test of one version piece against the lower-cased version.
bool pieceMatches(QChar kind, const QString &piece, const QString &version, const QString &pattern)
{
    // Each text contains the empty string and starts and ends with it, so an empty piece would
    // match every version. Here it means that this half of the pattern is unused.
    if (piece.isEmpty() || version.isNull()) return false;
    switch (kind.unicode()) {
    case 'c': return version.contains(piece.toLower());
    case 'p': return version.startsWith(piece.toLower());
    case 's': return version.endsWith(piece.toLower());
    case 'r': {
        // The expression is not lower-cased as the plain pieces are, since that would change its
        // meaning: \D would become \d. It still runs against lower-cased text.
        const BoundedRegularExpression regex(piece);
        if (!regex.isValid()) {
            xq_log_level(3, "Error: skipping ignore pattern %@ whose regular expression %@ cannot be used: %@", pattern,
                         piece, regex.errorText());
            return false;
        }
        const auto result = regex.search(version);
        // An aborted search counts as no match, so a slow pattern can let an update through but
        // does not hide one.
        if (result == BoundedRegularExpression::Result::Aborted)
            xq_log_level(3, "Error: ignore pattern %@ took too long on version %@ and counts as not matching", pattern,
                         version);
        return result == BoundedRegularExpression::Result::Found;
    }
    default: return false;
    }
}

} // namespace

// --- Settings and services -----------------------------------------------------------------

QVariantMap IgnoreHelper::registeredDefaults()
{
    // The week values are indexes into the tables above; weeksFromIndex looks at the registered
    // defaults again when the stored index is out of range.
    return {
        {kIgnoreApps, QVariantList()},
        {kIgnoreAppsExpiryEntries, QVariantMap()},
        {kIgnoreAppsUI, QVariantList()},
        {kIgnoreUpdates, QVariantList()},
        {kIgnoreExpiryEntries, QVariantMap()},
        {kIgnoreFolders, QVariantList()},
        {kUpdatesReminderEnabled, true},
        {kUpdatesReminderWeeks, qint64(kUpdateReminderDefaultIndex)},
        {kUpdatesReminderThreshold, qint64(50)},
        {kAppsReminderEnabled, true},
        {kAppsReminderWeeks, qint64(kAppReminderDefaultIndex)},
        {kAppsReminderThreshold, qint64(30)},
        {kPurgingEnabled, true},
        {kPurgingWeeks, qint64(kPurgeDefaultIndex)},
    };
}

// True only when both functions are set; with just one of them the other still uses its fallback.
bool IgnoreHelper::hasEngineServices()
{
    QMutexLocker lock(&engine().mutex);
    return engine().cachedUpdatesToIgnore && engine().recache;
}

// Replaces both functions under one lock, so no reader sees a new one beside an old one. Passing
// empty functions brings back the fallbacks.
void IgnoreHelper::setEngineServices(std::function<QStringList()> cachedUpdates, std::function<void()> recacheSettings)
{
    QMutexLocker lock(&engine().mutex);
    engine().cachedUpdatesToIgnore = std::move(cachedUpdates);
    engine().recache = std::move(recacheSettings);
}

int IgnoreHelper::updateReminderWeeks()
{
    return weeksFromIndex(kUpdatesReminderWeeks, kUpdateReminderWeeks, kUpdateReminderDefaultIndex);
}

int IgnoreHelper::appReminderWeeks()
{
    return weeksFromIndex(kAppsReminderWeeks, kAppReminderWeeks, kAppReminderDefaultIndex);
}

int IgnoreHelper::purgeWeeks() { return weeksFromIndex(kPurgingWeeks, kPurgeWeeks, kPurgeDefaultIndex); }

// --- Ignored updates ----------------------------------------------------------------------------

QStringList IgnoreHelper::allConfigIgnoredUpdatesForApp(const AppInfo &app)
{
    // Both inputs come from the record itself, so the ConfigFile is not searched again.
    return allConfigIgnoredUpdates(app.bundleIdentifier(), app.configFileEntry());
}

// Builds lines in the user's format from the entry's versions, ignored ones first and mislabeled
// ones after them. A version "1.2|34" for com.a.b gives "com.a.b|1.2|34".
QStringList IgnoreHelper::allConfigIgnoredUpdates(const QString &bid, const ConfigFileEntry &entry)
{
    QStringList lines;
    for (const QVariantList &list : {entry.ignoredUpdates(), entry.mislabeledUpdates()})
        for (const QVariant &version : list) lines << bid + QLatin1Char('|') + version.toString();
    return lines;
}

QStringList IgnoreHelper::allUserIgnoredUpdatesForApp(const AppInfo &app)
{
    // The separator belongs to the prefix; without it com.a.b would also collect the lines of
    // com.a.bc.
    const QString prefix = app.bundleIdentifier() + QLatin1Char('|');
    QStringList lines;
    for (const QString &line : cachedUpdatesToIgnore())
        if (line.startsWith(prefix)) lines << line;
    return lines;
}

// Splits a line from its end, so that an identifier which itself contains '|' is put together
// again from the pieces left over. "com.a|1.2|34" gives short version 1.2 and bundle version 34;
// with "|CASK" appended it gives the same versions and another kind; "com.a|34|MAS" gives the
// single version 34.
IgnoreHelper::IgnoreLine IgnoreHelper::parseIgnoreLine(const QString &line)
{
    // A version that was missing when the line was written stands there as the text "(null)" and
    // is turned back into a null string.
    const auto version = [](const QString &piece) { return piece == QLatin1String("(null)") ? QString() : piece; };
    const QStringList pieces = line.split(QLatin1Char('|'));
    IgnoreLine parsed;
    const qsizetype n = pieces.size();
    // Tested before the general form, because there the marker would be taken for the bundle
    // version and the identifier would swallow a version.
    if (n >= 4 && pieces.last() == QLatin1String("CASK")) {
        parsed.kind = IgnoreLineKind::Cask;
        parsed.bundleIdentifier = pieces.mid(0, n - 3).join(QLatin1Char('|'));
        parsed.shortVersion = version(pieces.at(n - 3));
        parsed.bundleVersion = version(pieces.at(n - 2));
        return parsed;
    }
    // Too few pieces for any version: the whole line becomes the identifier, and the versions stay
    // unset.
    if (n < 3) {
        parsed.bundleIdentifier = line;
        return parsed;
    }
    parsed.bundleIdentifier = pieces.mid(0, n - 2).join(QLatin1Char('|'));
    const QString &last = pieces.last();
    if (last == QLatin1String("MAS") || last == QLatin1String("SPARKLE")) {
        parsed.kind = last == QLatin1String("MAS") ? IgnoreLineKind::AppStore : IgnoreLineKind::Appcast;
        parsed.version = version(pieces.at(n - 2));
    } else {
        parsed.shortVersion = version(pieces.at(n - 2));
        parsed.bundleVersion = version(last);
    }
    return parsed;
}

// Judges each ignore line against the installed applications. The result maps the line to its
// "bid", the application's "name" when one is installed, and "defunct": 0 for in use, 1 for no
// application with this identifier, 2 for an application that no longer needs the line.
// purgeDefunctIgnores keeps only the lines with 0.
QVariantMap IgnoreHelper::getInfoForUserIgnores()
{
    // Grouped once, so that each line needs only a lookup; a list is needed because several copies
    // of one application can share an identifier.
    QHash<QString, QList<std::shared_ptr<AppInfo>>> byIdentifier;
    for (const auto &app : AppInfoServices::allAppInfos())
        if (app) byIdentifier[app->bundleIdentifier()].append(app);

    QVariantMap result;
    for (const QVariant &value : defaultArray(kIgnoreUpdates)) {
        const QString line = value.toString();
        const IgnoreLine parsed = parseIgnoreLine(line);
        QVariantMap details{{QStringLiteral("bid"), parsed.bundleIdentifier}};
        const auto records = byIdentifier.value(parsed.bundleIdentifier);
        int defunct = 1;
        if (!records.isEmpty()) {
            // Assumed until one of the copies proves that the line is still in use.
            defunct = 2;
            const VersionNumber ignored(parsed.shortVersion, parsed.bundleVersion);
            for (const auto &app : records) {
                // With several copies the name of the last one remains, since insert replaces the
                // earlier value.
                details.insert(QStringLiteral("name"), app->displayName());
                bool inUse = false;
                if (parsed.kind == IgnoreLineKind::Database || parsed.kind == IgnoreLineKind::Cask) {
                    // The line is still needed while the installed version compares as -1 against
                    // the ignored one. With 1.0 installed and 1.2 ignored it is in use; once 1.2
                    // is installed it is not.
                    const auto installed = app->installedVersion();
                    inUse = installed && installed->compareToVersion(ignored) == -1;
                } else {
                    // Lines for the App Store and appcasts hold a single version, so the record is
                    // asked instead: it must report no update or an ignored one, and name exactly
                    // this line as the reason.
                    inUse = app->hasUpdate() == NoUpdateOrIgnored && app->ignoreLine() == line;
                }
                // One copy is enough, and a later copy cannot set the value back.
                if (inUse) defunct = 0;
            }
        }
        details.insert(QStringLiteral("defunct"), qint64(defunct));
        result.insert(line, details);
    }
    return result;
}

// Stores only the end date; the line itself must be put into the ignored updates elsewhere.
// purgeExpiredIgnores removes both once the date has passed. A second call for the same line
// replaces the date.
void IgnoreHelper::addTimeLimitForUpdateIgnore(int days, const QString &ignoreLine)
{
    // A limit of no days (or fewer) would end the ignore before it began.
    if (days <= 0) {
        xq_log_level(3, "Error: no time limit of %i days for the ignored update %@", days, ignoreLine);
        return;
    }
    QVariantMap entries = defaultDict(kIgnoreExpiryEntries);
    // The product is formed in 64 bits: as a 32-bit int it would overflow from 24856 days on.
    // Seven days give 604800 seconds.
    entries.insert(ignoreLine, Platform::Clock::now().addSecs(qint64(days) * kSecondsPerDay));
    setDefaultDict(kIgnoreExpiryEntries, entries);
}

void IgnoreHelper::removeTimeLimitForUpdateIgnore(const QString &ignoreLine)
{
    QVariantMap entries = defaultDict(kIgnoreExpiryEntries);
    // The setting is written only when there was an entry to remove.
    if (entries.remove(ignoreLine) > 0) setDefaultDict(kIgnoreExpiryEntries, entries);
}

// An invalid date means that the line has no time limit.
QDateTime IgnoreHelper::getTimeLimitForUpdateIgnore(const QString &ignoreLine)
{
    return dateValue(defaultDict(kIgnoreExpiryEntries).value(ignoreLine));
}

// --- Ignored applications ----------------------------------------------------------------------------

namespace {
// Takes the path out of all three application settings, so that none keeps a trace the others
// lack. A path that is not there does no harm. It does not synchronize; addAppIgnore and
// removeAppIgnore do so afterwards.
void removeAppPathFromSettings(const QString &path)
{
    QStringList apps = stringList(defaultArray(kIgnoreApps));
    apps.removeAll(path);
    setDefaultArray(kIgnoreApps, variantList(apps));
    QVariantMap expiries = defaultDict(kIgnoreAppsExpiryEntries);
    expiries.remove(path);
    setDefaultDict(kIgnoreAppsExpiryEntries, expiries);
    QVariantList rows;
    for (const QVariant &row : defaultArray(kIgnoreAppsUI))
        if (row.toMap().value(kAppName).toString() != path) rows << row;
    setDefaultArray(kIgnoreAppsUI, rows);
}
} // namespace

// Ignores an application for a number of days or for good. The path is the key in all three
// settings, so a bundle that is moved is no longer covered.
void IgnoreHelper::addAppIgnore(const QUrl &bundleURL, int days)
{
    // 0 is for good; a negative count is no ignore at all.
    if (days < 0) {
        xq_log_level(3, "Error: no ignore of %i days for the app %@", days, bundleURL.toLocalFile());
        return;
    }
    const QString path = bundleURL.toLocalFile();
    // An application ignored again keeps one entry, for the new time.
    removeAppPathFromSettings(path);
    // Read only after the removal above; a list fetched earlier would bring the old entry back
    // when it is stored.
    QVariantList apps = defaultArray(kIgnoreApps);
    apps << path;
    setDefaultArray(kIgnoreApps, apps);

    QVariantMap expiries = defaultDict(kIgnoreAppsExpiryEntries);
    QString expiryText;
    // An ignore for good gets no expiry entry at all, which is why purgeExpiredIgnores never comes
    // across it.
    if (days > 0) {
        const QDateTime expiry = Platform::Clock::now().addSecs(qint64(days) * kSecondsPerDay);
        expiries.insert(path, expiry);
        expiryText = shortDateString(expiry);
    } else {
        expiryText = localized(QStringLiteral("N/A"));
    }
    setDefaultDict(kIgnoreAppsExpiryEntries, expiries);

    QVariantList rows = defaultArray(kIgnoreAppsUI);
    // The row keeps the date as formatted text for display; the date that decides about the expiry
    // is the one in the map.
    rows << QVariantMap{{kAppName, path}, {kExpiryDate, expiryText}};
    setDefaultArray(kIgnoreAppsUI, rows);
    saveSettings();
}

void IgnoreHelper::removeAppIgnore(const QUrl &bundleURL)
{
    removeAppPathFromSettings(bundleURL.toLocalFile());
    saveSettings();
}

void IgnoreHelper::resetIgnoredApps()
{
    setDefaultArray(kIgnoreApps, {});
    setDefaultArray(kIgnoreAppsUI, {});
    setDefaultDict(kIgnoreAppsExpiryEntries, {});
    saveSettings();
}

// Builds the display rows anew from the paths and the expiry map, which are the authority. Rows
// without a listed path vanish, missing ones appear, and a path without a valid date shows "N/A".
void IgnoreHelper::synchronizeIgnoredAppsDataStructures()
{
    const QVariantMap expiries = defaultDict(kIgnoreAppsExpiryEntries);
    QVariantList rows;
    for (const QString &path : stringList(defaultArray(kIgnoreApps))) {
        const QDateTime expiry = dateValue(expiries.value(path));
        rows << QVariantMap{{kAppName, path},
                            {kExpiryDate, expiry.isValid() ? shortDateString(expiry) : localized(QStringLiteral("N/A"))}};
    }
    setDefaultArray(kIgnoreAppsUI, rows);
    saveSettings();
}

// --- Ignored folders -------------------------------------------------------------------------------------

QStringList IgnoreHelper::allIgnoredFoldersFromVK()
{
    return {QStringLiteral("/Applications/Setapp"), Platform::expandTilde(QStringLiteral("~/Applications/Setapp")),
            QStringLiteral("/Applications/MacPorts"), QStringLiteral("/Applications/Native Instruments/Traktor Pro 3/Backup"),
            QStringLiteral("/Applications/Native Instruments/Traktor 2/Backup")};
}

// Each folder goes through Platform::macPath, as do the built-in ones in
// allIgnoredFoldersFromUserAndVK, so both have the same form.
QStringList IgnoreHelper::allIgnoredFoldersFromUser()
{
    QStringList folders;
    for (const QVariant &folder : defaultArray(kIgnoreFolders)) folders << Platform::macPath(folder.toString());
    return folders;
}

// The user's folders come first and are kept even when they do not exist; a built-in folder is
// added only when it is on disk.
QStringList IgnoreHelper::allIgnoredFoldersFromUserAndVK()
{
    QStringList folders = allIgnoredFoldersFromUser();
    for (const QString &folder : allIgnoredFoldersFromVK()) {
        const QString onDisk = Platform::macPath(folder);
        if (fileExists(onDisk)) folders << onDisk;
    }
    return folders;
}

// --- Version patterns ---------------------------------------------------------------------------------------

bool IgnoreHelper::isIgnoredByPattern(const QVariantList &patterns, const QString &svs, const QString &bv)
{
    const QString shortVersion = svs.isNull() ? QString() : svs.toLower();
    const QString bundleVersion = bv.isNull() ? QString() : bv.toLower();
    for (const QVariant &value : patterns) {
        const QString pattern = value.toString();
        const QStringList pieces = pattern.split(QLatin1Char('|'));
        // A regular expression with its own '|' yields more pieces, so such a pattern is passed
        // over without a log entry.
        if (pieces.size() != 3) continue;
        // Three pieces need two separators, so the pattern is not empty here and has a first
        // character.
        const QChar kind = pattern.at(0);
        if (kind != u'c' && kind != u'p' && kind != u's' && kind != u'r') {
            xq_log_level(3, "Error: got invalid ignore pattern %@", pattern);
            continue;
        }
        if (pieceMatches(kind, pieces.at(1), shortVersion, pattern) || pieceMatches(kind, pieces.at(2), bundleVersion, pattern))
            return true;
    }
    return false;
}

// --- Bundles that are not real applications ---------------------------------------------------------------------

bool IgnoreHelper::isIgnoredSetappApp(const QString &bid)
{
    // The marker counts at the end or before a dot, as in com.a.b-setapp and com.a-setapp.helper,
    // but not inside a longer word such as com.a-setapple.
    return bid.startsWith(QLatin1String("com.setapp.teaser.")) || bid.endsWith(QLatin1String("-setapp"))
        || bid.contains(QLatin1String("-setapp."));
}

bool IgnoreHelper::isIgnoredSelfmadeApp(const QString &bid, const ConfigFile *configFile, const InfoDictionary &info,
                                        const QString &appPath)
{
    // An entry in the ConfigFile exempts a bundle from the first three tests, but not from the
    // last, which looks only at the executable's name.
    return isIgnoredSiteWrapperOrPlatypusApp(bid, configFile, info, appPath)
        || isIgnoredNativefierApp(bid, configFile, info) || isIgnoredWineApp(bid, configFile)
        || isIgnoredWebapprtApp(info);
}

bool IgnoreHelper::isIgnoredCrackedGameApp(const QString &, const ConfigFile *, const InfoDictionary &info,
                                           const QString &appPath)
{
    // Matches an executable called "load" in a bundle without a bundle version key. The identifier
    // and the ConfigFile play no part, so an entry there gives no exemption.
    return !appPath.isEmpty() && textOfInfo(info, QStringLiteral("CFBundleExecutable")) == QLatin1String("load")
        && !info.contains(InventoryInternal::kBV);
}

bool IgnoreHelper::isIgnoredSiteWrapperOrPlatypusApp(const QString &bid, const ConfigFile *configFile,
                                                     const InfoDictionary &info, const QString &appPath)
{
    if (hasEntry(configFile, bid)) return false;
    if (bid.startsWith(QLatin1String("com."))
        && textOfInfo(info, QStringLiteral("NSHumanReadableCopyright")).contains(kSiteWrapperCopyrightPhrase))
        return true;
    // The remaining tests look into the bundle. With an empty path they would look for /Contents
    // at the root of the disk.
    if (appPath.isEmpty()) return false;
    if (bid.startsWith(kSiteWrapperIdentifierPrefix) && fileExists(appPath + QStringLiteral("/Contents/Profile")))
        return true;
    const QString settings = appPath + QStringLiteral("/Contents/Resources/AppSettings.plist");
    // The file is read only if it exists, and in lower case, so the spelling of the word does not
    // matter. The excluded identifier prefix applies to this test alone.
    return fileExists(settings) && InventoryInternal::readText(settings).toLower().contains(QLatin1String("platypus"))
        && !bid.startsWith(QLatin1String("org.gamesnostalgia."));
}

bool IgnoreHelper::isIgnoredNativefierApp(const QString &bid, const ConfigFile *configFile, const InfoDictionary &info)
{
    if (hasEntry(configFile, bid) || !bid.startsWith(QLatin1String("com.electron."))) return false;
    const QString copyright = QStringLiteral("NSHumanReadableCopyright");
    // QStringLiteral is needed for the accented letter: QLatin1String would take its two UTF-8
    // bytes for two characters and never match.
    if (textOfInfo(info, copyright).startsWith(QStringLiteral("Crée via OSXNativefier"))) return true;
    const QString minimum = textOfInfo(info, QStringLiteral("LSMinimumSystemVersion"));
    return textOfInfo(info, InventoryInternal::kSVS) == QLatin1String("1.0.0")
        && textOfInfo(info, InventoryInternal::kBV) == QLatin1String("1.0.0")
        && (minimum == QLatin1String("10.10.0") || minimum == QLatin1String("10.9.0")) && !info.contains(copyright)
        && !info.contains(QStringLiteral("CFBundleGetInfoString"));
}

bool IgnoreHelper::isIgnoredWineApp(const QString &bid, const ConfigFile *configFile)
{
    if (hasEntry(configFile, bid)) return false;
    static const QRegularExpression kWineSuffix(QStringLiteral("_[0-9]{14,15}$"));
    // The suffix is an underscore with 14 or 15 digits, 15 or 16 characters in all, so the length
    // test asks for some name in front of it. It also spares short identifiers the regular
    // expression. "game_12345678901234" has 19 characters and matches.
    return bid.size() >= 17 && kWineSuffix.match(bid).hasMatch();
}

bool IgnoreHelper::isIgnoredWebapprtApp(const InfoDictionary &info)
{
    return textOfInfo(info, QStringLiteral("CFBundleExecutable")) == QLatin1String("webapprt");
}

// Looks for a reason in a fixed order: the Setapp test, the ConfigFile's explanation, then a guess
// from the identifier. A null string means that no reason is known.
QString IgnoreHelper::getIgnoreExplanationForApp(const QString &appName, const QString &bid)
{
    if (isIgnoredSetappApp(bid))
        return makeLocalizedString("The app '%@' has been ignored because it has been installed by 'Setapp' and all "
                                   "Setapp-apps should be updated through the Setapp app.",
                                   appName);
    QString value = entryFor(bid).ignoreExplanation().toString();
    if (value.isEmpty()) {
        // Must come before the next test, because "uninstaller" contains "installer".
        if (bid.contains(QLatin1String("uninstaller"), Qt::CaseInsensitive)) value = QStringLiteral("uni");
        else if (bid.contains(QLatin1String("installer"), Qt::CaseInsensitive)) value = QStringLiteral("ins");
        else return QString();
    }
    const QString known = explanationForCode(value);
    return known.isNull() ? vendorExplanation(value) : known;
}

// Finds the newest database row that the ConfigFile entry does not rule out. Versions are
// transformed first, so the ignored versions and patterns must be written in transformed form. The
// result carries the transformed versions beside the untouched row; both versions are empty and
// the row is blank when nothing is acceptable.
IgnoreHelper::NewestDatabaseVersion IgnoreHelper::newestAcceptableDatabaseVersion(const QVariantList &databaseEntries,
                                                                                 const ConfigFileEntry &entry,
                                                                                 const QString &bundleIdentifier,
                                                                                 bool bothChainsWhenEither)
{
    const QVariant tb = entry.transformationNeededForBV();
    const QVariant ts = entry.transformationNeededForSVS();
    // Compared below as "short version|bundle version", the same order that ignore lines use after
    // the identifier.
    QStringList ruledOut;
    for (const QVariantList &list : {entry.ignoredUpdates(), entry.mislabeledUpdates()})
        for (const QVariant &v : list) ruledOut << v.toString();
    const QVariantList patterns = entry.ignoredPatterns();
    const auto *comparator = QZSUStandardVersionComparator::defaultComparator();

    NewestDatabaseVersion newest{QStringLiteral(""), QStringLiteral(""), {}};
    for (const QVariant &value : databaseEntries) {
        const QVariantMap row = value.toMap();
        QString bv = row.value(InventoryInternal::kBV).toString();
        QString svs = row.value(InventoryInternal::kSVS).toString();
        // With bothChainsWhenEither one configured transformation makes both run; the one that is
        // not configured is then called with 0, the number an invalid QVariant converts to.
        const bool either = bothChainsWhenEither && (tb.isValid() || ts.isValid());
        try {
            if (either || tb.isValid()) bv = VersionTransformationHelper::transformVersionNumber(bv, tb.toLongLong());
            if (either || ts.isValid()) svs = VersionTransformationHelper::transformVersionNumber(svs, ts.toLongLong());
        } catch (const VersionTransformationException &e) {
            xq_log_level(3, "CASKERROR: caught exception while transforming version numbers from DB %@ %@ %@ %@",
                         bundleIdentifier, bv, svs, e.description());
        }
        if (ruledOut.contains(svs + QLatin1Char('|') + bv) || isIgnoredByPattern(patterns, svs, bv)) continue;
        // The bundle version decides first, and the short version counts only if the bundle
        // version is not lower. Against 100 with 1.0, a row of 100 with 1.1 wins, and a row of 90
        // with 2.0 loses.
        const int byBV = comparator->compareVersion(newest.bundleVersion, bv);
        const bool newer = byBV == -1 || (byBV != 1 && comparator->compareVersion(newest.shortVersion, svs) == -1);
        // The first acceptable row is taken whatever the comparator makes of empty versions.
        if (newer || (newest.bundleVersion.isEmpty() && newest.shortVersion.isEmpty())) newest = {svs, bv, row};
    }
    return newest;
}

// A number outside 1 to 3 gives a null string.
QString IgnoreHelper::malwareKindName(qint64 kind)
{
    switch (kind) {
    case 1: return localized(QStringLiteral("malware"));
    case 2: return localized(QStringLiteral("spyware"));
    case 3: return localized(QStringLiteral("adware"));
    default: return QString();
    }
}

// --- Time limits, purges and reminders ----------------------------------------------------------------------------

void IgnoreHelper::purgeExpiredIgnores()
{
    const QDateTime now = Platform::Clock::now();
    bool removedAny = false;

    QVariantMap updateExpiries = defaultDict(kIgnoreExpiryEntries);
    QStringList updates = stringList(defaultArray(kIgnoreUpdates));
    bool updatesChanged = false;
    // The loop has no increment of its own: erase already returns the next entry, and stepping
    // again would skip one.
    for (auto it = updateExpiries.begin(); it != updateExpiries.end();) {
        const QDateTime expiry = dateValue(it.value());
        if (expiry.isValid() && expiry < now) {
            xq_log_level(5, "Info: we are going to remove an expired update ignore: %@", it.key());
            updates.removeAll(it.key());
            it = updateExpiries.erase(it);
            updatesChanged = true;
        } else {
            ++it;
        }
    }
    // Both settings are written together, so that a line does not outlive its time limit and
    // become an ignore for good.
    if (updatesChanged) {
        setDefaultDict(kIgnoreExpiryEntries, updateExpiries);
        setDefaultArray(kIgnoreUpdates, variantList(updates));
        removedAny = true;
    }

    // A copy of the setting, so removeAppPathFromSettings can change the stored one while this
    // loop runs.
    const QVariantMap appExpiries = defaultDict(kIgnoreAppsExpiryEntries);
    for (auto it = appExpiries.constBegin(); it != appExpiries.constEnd(); ++it) {
        const QDateTime expiry = dateValue(it.value());
        if (!expiry.isValid() || !(expiry < now)) continue;
        xq_log_level(5, "Info: we are going to remove an expired app ignore: %@", it.key());
        removeAppPathFromSettings(it.key());
        removedAny = true;
    }
    if (removedAny) recacheEngineSettings();
}

// Removes, at most once per interval, the ignore lines that getInfoForUserIgnores finds defunct.
// The new time is stored even when nothing is removed.
void IgnoreHelper::purgeDefunctIgnores()
{
    if (defaultInt(kPurgingEnabled) == 0) return;
    const int weeks = purgeWeeks();
    const QDateTime now = Platform::Clock::now();
    QDateTime last = dateSetting(kLastPurging);
    // Captures by reference, so on the first run it logs the time that has just been set.
    const auto notYet = [&] {
        xq_log_level(5,
                     "Info: we are not purging defunct ignored updates. last check has not been longer ago than minimum "
                     "check interval. last check: %@ weekinterval: %lu",
                     last, (unsigned long)weeks);
    };
    if (!last.isValid()) {
        // The first run removes nothing and pretends an earlier check. With 2 weeks the time is
        // set one week back, so the purge is due after a little more than one further week.
        last = now.addSecs(-qint64(weeks - 1) * kSecondsPerWeek);
        setDefaultObject(kLastPurging, last);
        notYet();
        return;
    }
    // Exactly the full interval is not yet enough; it must have been exceeded.
    if (last.secsTo(now) <= qint64(weeks) * kSecondsPerWeek) {
        notYet();
        return;
    }
    setDefaultObject(kLastPurging, now);
    const QVariantMap info = getInfoForUserIgnores();
    // The same setting that getInfoForUserIgnores has just read, so the lines can serve as keys
    // into its result.
    const QStringList lines = stringList(defaultArray(kIgnoreUpdates));
    QStringList kept;
    for (const QString &line : lines)
        if (info.value(line).toMap().value(QStringLiteral("defunct")).toLongLong() == 0) kept << line;
    if (kept.size() < lines.size()) {
        setDefaultArray(kIgnoreUpdates, variantList(kept));
        xq_log_level(5, "Info: the periodic cleaning of defunct ignored updates has removed %i defunct ignores",
                     int(lines.size() - kept.size()));
        recacheEngineSettings();
    } else {
        xq_log_level(5,
                     "Info: the periodic cleaning of defunct has not found any defunct ignores to delete - all %lu "
                     "ignores are in-use",
                     (unsigned long)lines.size());
    }
}

namespace {

// One reminder: whether its interval has passed since its last time (setting the
// first time so that the first reminder comes one week later).
bool reminderIsDue(const QString &timeKey, int weeks, const QDateTime &now, const char *notDueLog)
{
    QDateTime last = dateSetting(timeKey);
    bool due = true;
    if (!last.isValid()) {
        last = now.addSecs(-qint64(weeks - 1) * kSecondsPerWeek);
        setDefaultObject(timeKey, last);
        due = false;
    } else if (last.secsTo(now) <= qint64(weeks) * kSecondsPerWeek) {
        due = false;
    }
    if (!due) xq_log_level(5, QString::fromUtf8(notDueLog), last, (unsigned long)weeks);
    return due;
}

void showReminder(const QString &title, const QString &message)
{
    showUserMessage(QStringLiteral("IgnoreReminder"), title, message);
}

} // namespace

void IgnoreHelper::checkReminders()
{
    const QDateTime now = Platform::Clock::now();
    // The order matters: reminderIsDue stores a first time, so a reminder that is switched off
    // must not reach it. Its first interval then starts when it is switched on.
    if (defaultInt(kUpdatesReminderEnabled) != 0
        && reminderIsDue(kLastUpdateReminder, updateReminderWeeks(), now,
                         "Info: we are not checking for too many ignored updates. last reminder has not been longer "
                         "ago than minimum check interval. last check: %@ weekinterval: %lu")) {
        // A negative setting becomes 0 before the cast; as an unsigned number it would turn huge,
        // and the reminder would never appear.
        const unsigned long threshold = (unsigned long)qMax<qint64>(0, defaultInt(kUpdatesReminderThreshold));
        const unsigned long count = (unsigned long)defaultArray(kIgnoreUpdates).size();
        // The threshold itself is still accepted: with 50, the reminder needs 51 ignored updates.
        if (count > threshold) {
            setDefaultObject(kLastUpdateReminder, now);
            showReminder(localized(QStringLiteral("Many Ignored Updates Found")),
                         makeLocalizedString("Velkora has detected that you have %lu 'Ignored Updates'. According to "
                                             "your settings, you want to be reminded if there are more than %lu "
                                             "ignored updates.",
                                             count, threshold));
        } else {
            xq_log_level(5, "Info: we checked for ignored updates but there are not enough to complain_ %lu <= %lu",
                         count, threshold);
        }
    }
    // Independent of the updates reminder: it has its own switch, interval, threshold and last
    // time, so both messages can appear in one call.
    if (defaultInt(kAppsReminderEnabled) != 0
        && reminderIsDue(kLastAppReminder, appReminderWeeks(), now,
                         "Info: we are not checking for too many ignored apps. last reminder has not been longer ago "
                         "than minimum check interval. last check: %@ weekinterval: %lu")) {
        setDefaultObject(kLastAppReminder, now);
        const unsigned long threshold = (unsigned long)qMax<qint64>(0, defaultInt(kAppsReminderThreshold));
        const unsigned long count = (unsigned long)defaultArray(kIgnoreApps).size();
        if (count > threshold) {
            showReminder(localized(QStringLiteral("Many Ignored Apps Found")),
                         makeLocalizedString("Velkora has detected that you have %li 'Ignored Apps'. Clearing ignored "
                                             "apps once in a while can be a good idea in case you want to periodically "
                                             "revisit your decisions whether you want to upgrade to the latest version "
                                             "of an app. This reminder can be configured or turned off at 'Settings => "
                                             "Scanning & Updating => Ignored Updates'.",
                                             long(count)));
        } else {
            xq_log_level(5, "Info: we checked for ignored apps but there are not enough to complain %lu <= %lu", count,
                         threshold);
        }
    }
}
