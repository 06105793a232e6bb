/*
 * Decides which folders are searched for installed software and walks them on disk. Paths have two
 * forms: the rules about what is allowed compare Mac locations made by macLocation, while the
 * listings work on real paths from Platform::macPath or Platform::expandTilde. Configured folders
 * are expanded, sorted and filtered by normalizeScanFolders; applications are found by descending
 * a folder with collectApps, and other software comes from a built-in table, a list of fixed paths
 * and glob patterns. The tables are built on first use and then shared, so the fixed paths keep
 * the mapping in force at that moment.
 */
#include "Inventory/DirectoryScanHelper.h"

#include "Inventory/BundleFileFacts.h"
#include "Inventory/InventoryConfigLookup.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Platform/FileManager.h"
#include "Platform/Paths.h"

#include <QFileInfo>

#include <algorithm>

using namespace marlo;

namespace {

const QString kFoldersToScan = QStringLiteral("FoldersToScan");

QStringList defaultScanFolders() { return {QStringLiteral("/Applications/"), QStringLiteral("~/Applications/")}; }

QStringList configuredScanFolders()
{
    // A missing setting means the defaults, but a setting that is present and empty, or holds no
    // usable text, gives an empty list and so no scan folders.
    if (!defaultHasArray(kFoldersToScan)) return defaultScanFolders();
    QStringList folders;
    for (const QVariant &v : defaultArray(kFoldersToScan))
        if (v.typeId() == QMetaType::QString && !v.toString().isEmpty()) folders << v.toString();
    return folders;
}

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

QString join(const QString &folder, const QString &name) { return withoutTrailingSlash(folder) + QLatin1Char('/') + name; }

// The last component of the home path: "/home/me" gives "me". A home of "/" has an empty one, and
// "user" then keeps "/Users/<name>" well formed.
QString homeName()
{
    const QString home = Platform::homeDirectory();
    const QString name = home.section(QLatin1Char('/'), -1);
    return name.isEmpty() ? QStringLiteral("user") : name;
}

// The Mac location a path stands for: below the Mac root it is the location it is
// mapped from, below the home folder "/Users/<name>/...".
QString macLocation(const QString &input)
{
    const QString path = Platform::expandTilde(input);
    const QString home = Platform::homeDirectory();
    // With a home of "/home/me", "/home/me/Applications/" becomes "/Users/me/Applications/". The
    // slash added to the home keeps "/home/me2" from counting as inside it, and a home of "/" is
    // left out so that the root folder is not turned into a user folder.
    if (!home.isEmpty() && home != QLatin1String("/") && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QStringLiteral("/Users/") + homeName() + path.mid(home.size());
    return Platform::unmappedMacPath(path);
}

QString lowerExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    // The dot must have at least one character before it within the last component: "Foo.APP"
    // gives "app", while ".app" (dot 0, slash -1) and a name without a dot give an empty text.
    if (dot <= slash + 1) return {};
    return name.mid(dot + 1).toLower();
}

QStringList candidateFolders(const DirectoryScanHelper::OtherSoftwareFolder &entry)
{
    // An absolute entry names one place. A relative one is tried in the user's Library and then in
    // the system-wide one, and that order carries through to the listings.
    if (entry.folder.startsWith(QLatin1Char('/'))) return {Platform::macPath(entry.folder)};
    return {Platform::expandTilde(QStringLiteral("~/Library/")) + entry.folder,
            Platform::macPath(QStringLiteral("/Library/")) + entry.folder};
}

bool usableFolder(const QString &folder)
{
    bool isDirectory = false;
    return Platform::FileManager::defaultManager()->fileExists(folder, &isDirectory) && isDirectory
           && !BundleFileFacts::hasSymbolicLinkInPath(folder);
}

// Depth-first walk that appends to `out`, parents before their contents. With `levelsLeft` 0 it
// looks at the folder's own entries and goes no deeper; with 1 it also looks inside the
// directories found there. A match does not stop the descent, so with levels left a matching
// bundle's contents are examined too.
void collectOtherSoftware(const QString &folder, int levelsLeft, const QStringList &extensions, QStringList *out)
{
    const QStringList names = Platform::FileManager::defaultManager()->contentsOfDirectory(folder);
    for (const QString &name : names) {
        const QString path = join(folder, name);
        if (!BundleFileFacts::isRealDirectory(path)) continue;
        if (extensions.contains(lowerExtension(name))) out->append(path);
        if (levelsLeft > 0) collectOtherSoftware(path, levelsLeft - 1, extensions, out);
    }
}

// Recursive search without a depth limit; what bounds it is that aliases, packages and anything
// that is not a real directory are not entered.
void collectApps(const QString &folder, QStringList *out)
{
    const QStringList names = Platform::FileManager::defaultManager()->contentsOfDirectory(folder);
    for (const QString &name : names) {
        const QString path = join(folder, name);
        if (name.endsWith(QLatin1String(".app"))) {
            if (BundleFileFacts::isApplication(path) && !DirectoryScanHelper::isIllegalAppFolder(path)) out->append(path);
            // A name ending in ".app" is not entered even when it was turned down, so an
            // application nested in another one is not found this way.
            continue;
        }
        if (BundleFileFacts::isRealDirectory(path) && !BundleFileFacts::isAlias(path) && !BundleFileFacts::isPackage(path))
            collectApps(path, out);
    }
}

void collectMatching(const QString &base, const QString &folder, const QString &suffix, int depth, QStringList *out)
{
    if (depth > 64) return;
    for (const QString &name : Platform::FileManager::defaultManager()->contentsOfDirectory(folder)) {
        const QString path = join(folder, name);
        // The suffix is compared with the part after the prefix, so the prefix cannot help to
        // satisfy it. For "/L/Foo/" and "/X.app", the path "/L/Foo/1.2/X.app" leaves "1.2/X.app"
        // and matches, while "/L/Foo/X.app" leaves "X.app" and does not.
        if (path.mid(base.size()).endsWith(suffix)) out->append(path);
        if (BundleFileFacts::isRealDirectory(path)) collectMatching(base, path, suffix, depth + 1, out);
    }
}

DirectoryScanHelper::OtherSoftwareFolder row(const char *folder, int depth, QStringList extensions, bool basic)
{
    return {QString::fromUtf8(folder), depth, std::move(extensions), basic};
}

const char *const kFixedLocations[] = {
    "/usr/local/hidden/HiddenApp.app",
    "/Library/Application Support/WDDesktop.app",
    "/Library/Application Support/Dortania/OpenCore-Patcher.app",
    "/Library/Application Support/WLAN/StatusBarApp.app",
    "/Library/Application Support/Logitech.localized/Logitech Presentation.localized/Logitech Presentation.app",
    "/Library/Application Support/Xerox/Utilities/Xerox Configuration Utility.app",
    "/Library/DesktopCentral_Agent/bin/ManageEngine Desktop Central.app",
    "/Library/Epson PowerENGAGE/Epson PowerENGAGE.app",
    "/Library/Printers/Canon/CUPS_MF_Printer/Utilities/Canon MF Printer Utility.app",
    "/Library/Application Support/Alien Skin/Eye Candy 7/Eye Candy 7.app",
    "/Library/Application Support/Alien Skin/Eye Candy 8/Eye Candy 8.app",
    "/Library/Application Support/Alien Skin/Blow Up 3/Blow Up 3.app",
    "/Library/Application Support/Alien Skin/Blow Up 4/Blow Up 4.app",
    "~/Library/Application Support/Box/Box Edit/Box Tools Custom Apps.app",
    "~/Library/Application Support/Paste Helper/Paste Helper.app",
    "~/Library/Application Support/Things Sandbox Helper/Things Helper.app",
    "~/Library/Application Support/Cultured Code/Things Helper.app",
    "~/Library/Application Support/Things Sandbox Helper/ThingsMacSandboxHelper.app",
    "~/Library/AutoMounterHelper/AutoMounterHelper.app",
};

// Patterns with one "**" each; none in this version.
const char *const *kDynamicFixedLocations = nullptr;
// Must equal the number of patterns in the array above; at 0 the loop that reads it does not run
// and the null pointer is not touched.
constexpr int kDynamicFixedLocationCount = 0;

struct FixedLocations {
    QStringList paths;
    QList<QPair<QString, QString>> dynamicPatterns;   // prefix, suffix

    FixedLocations()
    {
        for (const char *path : kFixedLocations) paths.append(Platform::macPath(QString::fromUtf8(path)));
        for (int i = 0; i < kDynamicFixedLocationCount; ++i) {
            const QString pattern = Platform::macPath(QString::fromUtf8(kDynamicFixedLocations[i]));
            const qsizetype star = pattern.indexOf(QLatin1String("**"));
            if (star < 0) continue;
            dynamicPatterns.append({pattern.left(star), pattern.mid(star + 2)});
        }
    }
};

const FixedLocations &fixedLocations()
{
    // A function-local static is initialised once even when several threads arrive together, which
    // the class needs because its members may be called from any thread.
    static const FixedLocations locations;
    return locations;
}

} // namespace

QStringList DirectoryScanHelper::fixedLocationPaths() { return fixedLocations().paths; }

QList<QPair<QString, QString>> DirectoryScanHelper::fixedDynamicPathPatterns() { return fixedLocations().dynamicPatterns; }

QVariantMap DirectoryScanHelper::registeredDefaults()
{
    // These folders repeat defaultScanFolders(), so a change to one belongs in the other as well.
    return {{kFoldersToScan, QVariantList{QStringLiteral("/Applications/"), QStringLiteral("~/Applications/")}},
            {QStringLiteral("ScannedSoftware"), qint64(1)}};
}

const QList<DirectoryScanHelper::OtherSoftwareFolder> &DirectoryScanHelper::otherSoftwareFolders()
{
    static const QList<OtherSoftwareFolder> folders = [] {
        const QStringList scripts = {QStringLiteral("app"), QStringLiteral("scptd")};
        QList<OtherSoftwareFolder> f = {
            row("PreferencePanes", 0, {QStringLiteral("prefpane")}, true),
            row("QuickLook", 0, {QStringLiteral("qlgenerator")}, true),
            row("Spotlight", 0, {QStringLiteral("mdimporter")}, true),
            row("Dictionaries", 0, {QStringLiteral("dictionary")}, true),
            row("ColorPickers", 0, {QStringLiteral("colorpicker")}, true),
            row("Services", 0, {QStringLiteral("service"), QStringLiteral("app"), QStringLiteral("workflow")}, true),
            row("Input Methods", 0, {QStringLiteral("app")}, true),
            row("Internet Plug-Ins", 0, {QStringLiteral("plugin"), QStringLiteral("webplugin"), QStringLiteral("bundle")}, true),
            row("Audio/Plug-Ins/Components", 1, {QStringLiteral("component"), QStringLiteral("appex")}, false),
            row("Audio/Plug-Ins/VST", 1, {QStringLiteral("vst")}, false),
            row("Audio/Plug-Ins/VST3", 1, {QStringLiteral("vst3")}, false),
            row("Audio/Plug-Ins/CLAP", 1, {QStringLiteral("clap")}, false),
            row("Screen Savers", 0, {QStringLiteral("saver")}, true),
            row("Extensions", 0, {QStringLiteral("kext"), QStringLiteral("plugin"), QStringLiteral("bundle")}, true),
            row("Application Support/Avid/Audio/Plug-Ins", 1, {QStringLiteral("aaxplugin")}, false),
            row("Audio/Plug-Ins/HAL", 1, {QStringLiteral("driver")}, false),
            row("Filesystems", 0, {QStringLiteral("fs")}, true),
            row("Mail/Bundles", 0, {QStringLiteral("mailbundle")}, true),
            row("Keyboard Layouts", 0, {QStringLiteral("bundle")}, true),
            row("Application Support/Aperture/Plug-Ins", 2, {QStringLiteral("apertureedit"), QStringLiteral("apertureexport")}, false),
            row("CoreMediaIO/Plug-Ins", 1, {QStringLiteral("plugin")}, false),
            row("Java/JavaVirtualMachines", 0, {QStringLiteral("jdk")}, true),
            row("Plug-ins/FxPlug", 0, {QStringLiteral("fxplug")}, false),
            row("Audio/MIDI Drivers", 0, {QStringLiteral("plugin")}, false),
            row("iTunes/Scripts", 0, scripts, true),
            row("Music/Scripts", 1, scripts, true),
            row("Apple TV/Music Only Scripts", 0, scripts, true),
            row("Apple TV/Scripts", 0, scripts, true),
            row("Scripts", 2, scripts, true),
            row("Application Support/Adobe/Plug-Ins/CC", 2, {QStringLiteral("plugin")}, false),
        };
        // Absolute entries, so they are taken as they stand instead of being looked for in both
        // Library folders. Both end years are included, which gives four folders for each product.
        for (int year = 2022; year <= 2025; ++year)
            f.append({QStringLiteral("/Applications/Adobe InDesign %1/Plug-Ins").arg(year), 2, {QStringLiteral("indesignplugin")}, false});
        for (int year = 2022; year <= 2025; ++year)
            f.append({QStringLiteral("/Applications/Adobe Photoshop %1/Plug-ins").arg(year), 2, {QStringLiteral("plugin")}, false});
        for (int year = 2022; year <= 2025; ++year)
            f.append({QStringLiteral("/Applications/Adobe Illustrator %1/Plug-ins.localized").arg(year), 2, {QStringLiteral("aip")}, false});
        return f;
    }();
    return folders;
}

QStringList DirectoryScanHelper::normalizedScanFolders() { return normalizeScanFolders(configuredScanFolders()); }

QStringList DirectoryScanHelper::normalizeScanFolders(const QStringList &input)
{
    QStringList folders;
    for (QString folder : input) {
        if (folder.startsWith(QLatin1Char('~'))) folder = Platform::expandTilde(folder);
        // The closing slash makes the prefix test below respect folder boundaries: "/Apps/" is not
        // a prefix of "/Apps2/", though "/Apps" would be one of "/Apps2".
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        folders << folder;
    }
    // A parent is shorter than whatever lies in it, so after sorting by length a folder needs
    // comparing with the earlier ones alone. The stable sort keeps equally long folders in the
    // order given.
    std::stable_sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() < b.size(); });
    QStringList kept;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        bool nested = false;
        // A duplicate starts with its first copy and is dropped here as well. "/Apps/" and
        // "/Apps/Tools/" leave "/Apps/".
        for (qsizetype j = 0; j < i && !nested; ++j) nested = folders.at(i).startsWith(folders.at(j));
        if (nested || isIllegalScanFolder(folders.at(i)) != 0) continue;
        kept << folders.at(i);
    }
    return kept;
}

QString DirectoryScanHelper::homeFolderWithSlash(const QString &expandedHome)
{
    if (expandedHome.endsWith(QLatin1Char('/'))) XQ_CHECK_FAILED("![homeDir hasSuffix:@\"/\"]", expandedHome);
    return expandedHome + QLatin1Char('/');
}

int DirectoryScanHelper::isIllegalScanFolder(const QString &input)
{
    QString s = macLocation(input);
    // The prefix has 21 characters and 20 are cut, which keeps its last slash:
    // "/System/Volumes/Data/Applications/" becomes "/Applications/". This has to come before the
    // list of system prefixes, where "/System/" would refuse the path.
    if (s.startsWith(QLatin1String("/System/Volumes/Data/"))) s = s.mid(20);
    // Both built once: the home folder does not move while the program runs.
    static const QString homeDir = homeFolderWithSlash(macLocation(QStringLiteral("~")));
    static const QString homeLibraryDir = withoutTrailingSlash(macLocation(QStringLiteral("~/Library/")));
    static const char *const systemPrefixes[] = {"/System/", "/Library/", "/usr/", "/tmp/", "/var/", "/private/", "/opt/"};
    for (const char *prefix : systemPrefixes)
        if (s.startsWith(QLatin1String(prefix))) return 1;
    // The home folder itself is refused, but a folder in it such as "~/Applications/" is not. The
    // equality tests expect the closing slash that normalizeScanFolders adds.
    if (s.startsWith(homeLibraryDir) || s == homeDir || s == QLatin1String("/Users/Shared/") || s == QLatin1String("/Users/"))
        return 1;
    if (s.startsWith(QLatin1String("/Volumes/")) && s.endsWith(QLatin1String("/Users/Shared/"))) return 1;
    if (s == QLatin1String("/")) return 2;
    // Three slashes mean the top of a mounted disk: "/Volumes/Backup/" is refused with 2, while
    // "/Volumes/Backup/Apps/" has four and passes.
    if (s.startsWith(QLatin1String("/Volumes/")) && s.count(QLatin1Char('/')) == 3 && s != QLatin1String("/Volumes/Applications/"))
        return 2;
    return 0;
}

bool DirectoryScanHelper::isIllegalAppFolder(const QString &input)
{
    static const char *const illegalSubstrings[] = {
        "/System/Library/", "/Library/Application Support/", "/Library/LoginItems/", "/__MACOSX/", "/.", "/node_modules/",
        "/DerivedData/", "/Applications/Setapp/", "/steamapps/downloading/", ".framework/Versions/", ".framework/Resources/",
    };
    static const char *const badContents[] = {
        "/Contents/Resources/", "/Contents/Frameworks/", "/Contents/MacOS/", "/Contents/Helpers/",
        "/Contents/OtherBinaries/", "/Contents/SharedSupport/", "/Contents/Applications/", "/Contents/Library/",
    };
    // The tests work on the Mac location, so a real path below the Mac root is mapped back first.
    // They match anywhere in the path: "/Library/Application Support/" covers the system-wide
    // folder and the one in a user's Library, and "/." covers a hidden component at any level.
    const QString a = macLocation(input);
    for (const char *s : illegalSubstrings)
        if (a.contains(QLatin1String(s))) return true;
    if (a.contains(QLatin1String("/Contents/"))) {
        for (const char *s : badContents)
            if (a.contains(QLatin1String(s))) return true;
    }
    return false;
}

QStringList DirectoryScanHelper::listInstalledAppsInDirectory(const QString &folder)
{
    QStringList apps;
    if (folder.isEmpty()) return apps;
    // The folder is mapped here, so callers pass a Mac location; the paths returned lie below the
    // mapped folder.
    collectApps(Platform::macPath(folder), &apps);
    return apps;
}

QStringList DirectoryScanHelper::listInstalledOtherSoftware(bool full)
{
    QStringList found;
    for (const OtherSoftwareFolder &entry : otherSoftwareFolders()) {
        if (!full && !entry.basic) continue;
        for (const QString &candidate : candidateFolders(entry)) {
            if (!usableFolder(candidate)) continue;
            collectOtherSoftware(candidate, entry.depth, entry.extensions, &found);
        }
    }
    // The fixed applications and the patterns are listed whatever `full` is. They do not go
    // through isIllegalAppFolder, which would refuse those below "/Library/Application Support/".
    for (const QString &path : fixedLocationPaths())
        if (BundleFileFacts::isApplication(path)) found << path;
    for (const auto &pattern : fixedDynamicPathPatterns()) {
        const QString best = highestApplicationMatchingPattern(pattern.first, pattern.second);
        if (!best.isNull()) found << best;
    }
    return found;
}

QStringList DirectoryScanHelper::normalizedOtherScanFolders(bool full)
{
    QStringList folders;
    for (const OtherSoftwareFolder &entry : otherSoftwareFolders()) {
        if (!full && !entry.basic) continue;
        for (const QString &candidate : candidateFolders(entry))
            if (usableFolder(candidate)) folders << candidate + QLatin1Char('/');
    }
    for (const auto &pattern : fixedDynamicPathPatterns()) {
        const QString whole = pattern.first + QStringLiteral("**") + pattern.second;
        const QString parent = whole.section(QLatin1Char('/'), 0, -2);
        if (usableFolder(parent)) folders << parent + QLatin1Char('/');
    }
    return folders;
}

QStringList DirectoryScanHelper::pathsMatchingPattern(const QString &prefix, const QString &suffix)
{
    QStringList out;
    if (!usableFolder(withoutTrailingSlash(prefix))) return out;
    collectMatching(prefix, withoutTrailingSlash(prefix), suffix, 0, &out);
    return out;
}

QString DirectoryScanHelper::highestApplicationMatchingPattern(const QString &prefix, const QString &suffix)
{
    QStringList candidates;
    for (const QString &path : pathsMatchingPattern(prefix, suffix))
        if (!path.contains(QLatin1String("/Contents/")) && BundleFileFacts::isApplication(path)) candidates << path;
    if (candidates.isEmpty()) return {};
    // The version is read from the folder that holds the application: "/L/Foo/1.2/X.app" gives
    // "1.2".
    auto parentName = [](const QString &path) { return path.section(QLatin1Char('/'), -2, -2); };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const QString &a, const QString &b) {
        return inventoryCompareVersions(parentName(a), parentName(b)) < 0;
    });
    // Ascending order puts the highest version last; among equal versions the stable sort keeps
    // the listing order, so the one listed last is returned.
    return candidates.last();
}

QStringList DirectoryScanHelper::scanFoldersDiagnosticDescription()
{
    QStringList out;
    for (const QString &folder : configuredScanFolders()) {
        // The closing slash goes because a path ending in one names the target of a link and not
        // the link itself, which is what the link tests ask about.
        const QString real = withoutTrailingSlash(Platform::macPath(folder));
        out << makeString("%@ %i%i%i", folder, BundleFileFacts::isAlias(real) ? 1 : 0,
                          BundleFileFacts::isSymbolicLink(real) ? 1 : 0, BundleFileFacts::hasSymbolicLinkInPath(real) ? 1 : 0);
    }
    return out;
}
