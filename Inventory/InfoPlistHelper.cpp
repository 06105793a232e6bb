#include "Inventory/InfoPlistHelper.h"

#include "DataModel/ValueHelpers.h"
#include "Inventory/BundleFileFacts.h"
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/InventoryConfigLookup.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Platform/Description.h"
#include "Platform/FileManager.h"
#include "Platform/OldStylePlist.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/SystemFacts.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>

#include <limits>

#include <vector>

using namespace marlo;

namespace {

const QString kCFBundleIdentifier = QStringLiteral("CFBundleIdentifier");
const QString kCFBundleName = QStringLiteral("CFBundleName");
const QString kCFBundleExecutable = QStringLiteral("CFBundleExecutable");
const QString kLSMinimumSystemVersion = QStringLiteral("LSMinimumSystemVersion");

struct TypeFolder {
    const char *folder;
    const char *letters;
};

// Folders relative to each Library folder, and their letters.
const TypeFolder kRelativeTypeFolders[] = {
    {"Screen Savers", "ss"},
    {"Spotlight", "md"},
    {"PreferencePanes", "pp"},
    {"ColorPickers", "cp"},
    {"Audio/Plug-Ins/Components", "ac"},
    {"Audio/Plug-Ins/VST", "av"},
    {"Audio/Plug-Ins/VST3", "av"},
    {"QuickLook", "ql"},
    {"Input Methods", "im"},
    {"Services", "se"},
    {"Internet Plug-Ins", "ip"},
    {"Dictionaries", "di"},
    {"Extensions", "ke"},
    {"Application Support/Avid/Audio/Plug-Ins", "aa"},
    {"Audio/Plug-Ins/HAL", "ah"},
    {"Filesystems", "fs"},
    {"Mail/Bundles", "mb"},
    {"Keyboard Layouts", "kl"},
    {"Scripts", "sc"},
    {"Music/Scripts", "sc"},
    {"iTunes/Scripts", "sc"},
    {"Apple TV/Scripts", "sc"},
    {"Apple TV/Music Only Scripts", "sc"},
    {"Audio/MIDI Drivers", "mi"},
    {"Plug-ins/FxPlug", "fx"},
    {"Java/JavaVirtualMachines", "jv"},
    {"CoreMediaIO/Plug-Ins", "cm"},
    {"Application Support/Aperture/Plug-Ins", "ap"},
    {"Application Support/Adobe/Plug-Ins/CC", "ad"},
    {"Audio/Plug-Ins/CLAP", "al"},
};

const char *const kAbsoluteAdobeFolders[] = {
    "/Applications/Adobe Illustrator 2022/Plug-ins.localized",
    "/Applications/Adobe Illustrator 2023/Plug-ins.localized",
    "/Applications/Adobe Illustrator 2024/Plug-ins.localized",
    "/Applications/Adobe Illustrator 2025/Plug-ins.localized",
    "/Applications/Adobe InDesign 2022/Plug-Ins",
    "/Applications/Adobe InDesign 2023/Plug-Ins",
    "/Applications/Adobe InDesign 2024/Plug-Ins",
    "/Applications/Adobe InDesign 2025/Plug-Ins",
    "/Applications/Adobe Photoshop 2022/Plug-ins",
    "/Applications/Adobe Photoshop 2023/Plug-ins",
    "/Applications/Adobe Photoshop 2024/Plug-ins",
    "/Applications/Adobe Photoshop 2025/Plug-ins",
};

struct PrefixTables {
    QString homeLibraryDir;                            // the user's Library folder, no trailing "/"
    QString libraryDir;                                // "/Library" mapped, no trailing "/"
    std::vector<std::pair<QString, QString>> lib;      // lower-cased folder -> letters
    std::vector<std::pair<QString, QString>> abs;      // lower-cased folder -> letters
    QSet<QString> fixedPaths;
    QStringList fixedPathList;
    QList<QPair<QString, QString>> dynamicPatterns;    // prefix, suffix

    PrefixTables()
    {
        homeLibraryDir = Platform::expandTilde(QStringLiteral("~/Library"));
        libraryDir = Platform::macPath(QStringLiteral("/Library"));
        for (const QString &libDir : {homeLibraryDir, libraryDir}) {
            for (const TypeFolder &row : kRelativeTypeFolders)
                lib.emplace_back((libDir + QLatin1Char('/') + QString::fromUtf8(row.folder)).toLower(),
                                 QString::fromLatin1(row.letters));
        }
        for (const char *folder : kAbsoluteAdobeFolders)
            abs.emplace_back(Platform::macPath(QString::fromUtf8(folder)).toLower(), QStringLiteral("ad"));
        fixedPathList = DirectoryScanHelper::fixedLocationPaths();
        fixedPaths = QSet<QString>(fixedPathList.cbegin(), fixedPathList.cend());
        dynamicPatterns = DirectoryScanHelper::fixedDynamicPathPatterns();
    }

    QVariantMap describeTable(const std::vector<std::pair<QString, QString>> &table) const
    {
        QVariantMap m;
        for (const auto &entry : table) m.insert(entry.first, entry.second);
        return m;
    }
};

const PrefixTables &tables()
{
    static const PrefixTables t;
    return t;
}

QString nullCharacterText()
{
    static const QString text(QChar(0));
    return text;
}

bool isTextValue(const QVariant &v) { return v.typeId() == QMetaType::QString; }

QString pathExtension(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1) return {};
    return path.mid(dot + 1);
}

// The merge of the library: a later value replaces an earlier one, except that an
// empty text never replaces an existing value.
void mergeInto(QVariantMap &target, const QVariantMap &source)
{
    if (target.isEmpty()) {
        // Nothing to keep: the source as it is (shared, not copied key by key).
        target = source;
        return;
    }
    for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
        if (isTextValue(it.value()) && it.value().toString().isEmpty() && target.contains(it.key())) continue;
        target.insert(it.key(), it.value());
    }
}

QVariantMap dictionaryOf(const QVariant &v) { return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap(); }

QVariantMap readDictionary(const QString &path) { return dictionaryOf(Platform::plistFromFileAnyFormat(path)); }

QString callStackJoined(const QString &separator)
{
    QString stack = xq_call_stack_symbols();
    if (separator != QLatin1String("|")) stack.replace(QLatin1Char('|'), separator);
    return stack;
}

void reportMissingTypePrefix(bool flag, const QString &path)
{
    const PrefixTables &t = tables();
    const QString text = makeString("missingTypePrefix: %i %@ %@ %@ %@ %@ %@ %@", flag ? 1 : 0, path, t.homeLibraryDir,
                                    t.describeTable(t.lib), t.describeTable(t.abs), QStringList(t.fixedPathList),
                                    DirectoryScanHelper::scanFoldersDiagnosticDescription(),
                                    callStackJoined(QStringLiteral(".")));
    if (text.contains(QLatin1String("performVersionUpgrade"))) return;
    XQ_CHECK_FAILED("0", text);
}

// The country code of the user's locale, lower-cased ("de" for Germany).
QString currentCountryCode() { return Platform::SystemFacts::countryCode().toLower(); }

// Bytes of an Info.plist that the reader refused, decoded with text detection and
// read again as UTF-8 (an XML declaration's encoding is rewritten to match).
QVariantMap rescueUnreadablePlist(const QByteArray &bytes)
{
    const QByteArray utf8 = Platform::propertyListTextAsUtf8(bytes);
    if (utf8.isEmpty()) return {};
    const QVariant v = Platform::plistFromDataAnyFormat(utf8);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

} // namespace

namespace InfoValues {

QVariant stringValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return {};
    case QMetaType::QString:
        return value;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QVariant &item : value.toList()) parts << Platform::describe(stringValue(item));
        return parts.join(QLatin1Char(' '));
    }
    default:
        return Platform::describe(value);
    }
}

qint64 integerValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return Platform::integerFromReal(value.toDouble());
    case QMetaType::QString: {
        const QString s = value.toString().trimmed();
        qsizetype i = 0;
        bool negative = false;
        if (i < s.size() && (s.at(i) == QLatin1Char('-') || s.at(i) == QLatin1Char('+'))) negative = s.at(i++) == QLatin1Char('-');
        qint64 n = 0;
        for (; i < s.size() && s.at(i) >= QLatin1Char('0') && s.at(i) <= QLatin1Char('9'); ++i) {
            if (n > (std::numeric_limits<qint64>::max() - 9) / 10) return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
            n = n * 10 + (s.at(i).unicode() - '0');
        }
        return negative ? -n : n;
    }
    default:
        return 0;
    }
}

} // namespace InfoValues

using namespace InfoValues;

bool InfoPlistHelper::_checkIsIOS(const InfoDictionary &info)
{
    if (integerValue(info.value(QStringLiteral("LSRequiresIPhoneOS"))) != 0) return true;
    const QVariant platforms = info.value(QStringLiteral("CFBundleSupportedPlatforms"));
    if (platforms.typeId() != QMetaType::QVariantList) return false;
    const QVariantList list = platforms.toList();
    return list.contains(QStringLiteral("iPhoneOS")) && !list.contains(QStringLiteral("MacOSX"));
}

std::optional<QString> InfoPlistHelper::_typePrefixForPath(const QString &path, bool returnNilIfInsideLibraryButInvalid)
{
    const PrefixTables &t = tables();
    if (t.fixedPaths.contains(path)) return QStringLiteral("|fa|");
    for (const auto &pattern : t.dynamicPatterns)
        if (path.startsWith(pattern.first) && path.endsWith(pattern.second)) return QStringLiteral("|fa|");

    const QString lower = path.toLower();
    const bool isApp = pathExtension(path) == QLatin1String("app");
    const bool inInputMethods = path.contains(QLatin1String("/Library/Input Methods/"));

    if (path.startsWith(t.libraryDir + QLatin1Char('/')) || path.startsWith(t.homeLibraryDir)) {
        for (const auto &entry : t.lib)
            if (lower.startsWith(entry.first)) return QStringLiteral("|%1|").arg(entry.second);
        if (returnNilIfInsideLibraryButInvalid) return std::nullopt;
        if (!isApp || inInputMethods) reportMissingTypePrefix(returnNilIfInsideLibraryButInvalid, path);
        return QString(QLatin1String(""));
    }
    if (!isApp) {
        for (const auto &entry : t.abs)
            if (lower.startsWith(entry.first)) return QStringLiteral("|%1|").arg(entry.second);
        reportMissingTypePrefix(returnNilIfInsideLibraryButInvalid, path);
        return QString(QLatin1String(""));
    }
    if (inInputMethods) reportMissingTypePrefix(returnNilIfInsideLibraryButInvalid, path);
    return QString(QLatin1String(""));
}

std::optional<QString> InfoPlistHelper::provisionalBundleIdentifierOfApp(const QString &bundlePath)
{
    return BundleInfoPlist(bundlePath).provisionalBundleIdentifier();
}

namespace {

// Phase 1: Contents/Info.plist merged over the localisations and the root property
// list (each of those also kept under "<key>.override"), or its rescue; empty when
// nothing is readable.
InfoDictionary mergedInfoPlist(const QString &path, bool appleSilicon, const std::optional<QByteArray> &infoPlistBytes)
{
    InfoDictionary d;
    QStringList overlays;
    bool hasResources = false;
    if (Platform::FileManager::defaultManager()->fileExists(path + QStringLiteral("/Contents/Resources"), &hasResources) && hasResources) {
        overlays << QStringLiteral("/Contents/Resources/InfoPlist.strings");
        const QString country = currentCountryCode();
        if (!country.isEmpty()) overlays << QStringLiteral("/Contents/Resources/%1.lproj/InfoPlist.strings").arg(country);
        overlays << QStringLiteral("/Contents/Resources/en.lproj/InfoPlist.strings")
                 << QStringLiteral("/Contents/Resources/English.lproj/InfoPlist.strings");
    }
    if (appleSilicon) overlays << QStringLiteral("/WrappedBundle/Info.plist");
    overlays << QStringLiteral("/Info.plist");
    for (const QString &relative : overlays) {
        // A file that does not exist cannot be opened: no separate test needed.
        const QVariantMap values = readDictionary(path + relative);
        if (values.isEmpty()) continue;
        mergeInto(d, values);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            d.insert(it.key() + QStringLiteral(".override"), it.value());
    }

    // The Info.plist itself wins over the localisations (except with empty texts).
    const QString infoPlistPath = path + QStringLiteral("/Contents/Info.plist");
    if (infoPlistBytes) mergeInto(d, dictionaryOf(Platform::plistFromDataAnyFormat(*infoPlistBytes)));

    // Rescue of an Info.plist that the reader refused.
    bool isFolder = false;
    if (d.isEmpty() && fileExists(infoPlistPath) && Platform::FileManager::defaultManager()->fileExists(path, &isFolder)
        && isFolder) {
        QFile file(infoPlistPath);
        const bool readable = file.open(QIODevice::ReadOnly);
        const QVariantMap rescued = readable ? rescueUnreadablePlist(file.readAll()) : QVariantMap();
        if (!rescued.isEmpty()) {
            mergeInto(d, rescued);
        } else if (!readable) {
            xq_log_level(5, "Info: can not scan the app because the current user has insufficient permissions to read the app: %@", path);
        } else {
            xq_log_level(5, "Info: can not scan the app because it does not have a valid info.plist file %@", path);
        }
    }
    return d;
}

// Phase 2: a bundle without identifier gets one made of its name and executable;
// an identifier that is no text becomes text.
void ensureBundleIdentifier(InfoDictionary &d, const QString &path)
{
    if (!d.contains(kCFBundleIdentifier) || stringValue(d.value(kCFBundleIdentifier)).toString().isEmpty()) {
        d.insert(kCFBundleIdentifier, makeString("||%@|%@", cleaned(d.value(kCFBundleName)), cleaned(d.value(kCFBundleExecutable))));
        d.insert(kXQDidFixupBIDKey, true);
        xq_log_level(5, "ScanApp: app is broken and does not have a bundle-identifier - trying to fix it %@", path);
    } else if (!isTextValue(d.value(kCFBundleIdentifier))) {
        d.insert(kCFBundleIdentifier, stringValue(d.value(kCFBundleIdentifier)));
    }
}

// Phase 3: the type prefix in front of the identifier; false when the bundle is
// refused (inside a Library folder that matches no type folder).
bool applyTypePrefix(InfoDictionary &d, const QString &path, bool isIOS, bool appleSilicon)
{
    const std::optional<QString> prefix = InfoPlistHelper::_typePrefixForPath(path, true);
    if (!prefix) {
        XQ_CHECK_FAILED("0", path);
        return false;
    }
    if (!prefix->isEmpty()) {
        d.insert(kCFBundleIdentifier, *prefix + d.value(kCFBundleIdentifier).toString());
        d.insert(kXQAppTypeKey, qint64(softwareTypeForTypePrefix(*prefix)));
        return true;
    }
    if (appleSilicon && isIOS) {
        d.insert(kCFBundleIdentifier, QStringLiteral("|io|") + d.value(kCFBundleIdentifier).toString());
        d.insert(kXQAppTypeKey, qint64(SoftwareTypeIOSApp));
    }
    if (pathExtension(path) != QLatin1String("app") && !path.contains(QLatin1String("/Adobe"))) {
        XQ_CHECK_FAILED("apptypeBidPrefix.length",
                        makeString("%@ %@ %@ %@ %@", path, DirectoryScanHelper::scanFoldersDiagnosticDescription(),
                                   d.value(kCFBundleName), d.value(kCFBundleExecutable), callStackJoined(QStringLiteral("|"))));
    }
    return true;
}

// Phase 4: the configuration entry's bundle-identifier fix-up, then the version
// fix-up of the (new) entry.
void applyConfigurationFixups(InfoDictionary &d, const QString &path, const InfoPlistOptions &options)
{
    const std::shared_ptr<const InventoryConfigLookup> config = currentInventoryConfigLookup();
    QString bundleIdentifier = d.value(kCFBundleIdentifier).toString();
    if (options.fixupBundleIdentifier) {
        if (const std::optional<int> type = config->bundleIdentifierFixupType(bundleIdentifier)) {
            const QString fixed = config->fixedBundleIdentifier(d, path, *type);
            if (fixed.contains(QLatin1Char('\r')) || fixed.contains(QLatin1Char('\n')))
                XQ_CHECK_FAILED("!containsNewlines", fixed);
            if (!fixed.isNull()) {
                if (fixed != bundleIdentifier) d.insert(kXQDidFixupBIDKey, true);
                d.insert(kCFBundleIdentifier, fixed);
                bundleIdentifier = fixed;
            }
        }
    }
    if (options.fixupVersionNumbers) {
        if (const std::optional<int> type = config->versionFixupType(bundleIdentifier)) {
            const InventoryVersionFixup fixup = config->fixedVersionInformation(d, path, *type, bundleIdentifier);
            if (fixup.bundleVersion) d.insert(QStringLiteral("CFBundleVersion"), *fixup.bundleVersion);
            if (fixup.shortVersionString) d.insert(QStringLiteral("CFBundleShortVersionString"), *fixup.shortVersionString);
            if (fixup.getInfoString) d.insert(QStringLiteral("CFBundleGetInfoString"), *fixup.getInfoString);
            if (fixup.bundleVersion || fixup.shortVersionString || fixup.getInfoString) d.insert(kXQDidFixupVersionKey, true);
            else xq_log_level(5, "Warning: app is marked as fixup-version but nothing applied: %@", path);
        }
    }
}

// Phase 5: company-internal applications, and with blockUnwantedApps web-app
// shims and installer launchers, are never listed.
bool isRefused(const InfoDictionary &d, const InfoPlistOptions &options)
{
    if (integerValue(d.value(QStringLiteral("SensitiveCompanyInternalApp"))) != 0) return true;
    if (!options.blockUnwantedApps) return false;
    if (d.contains(QStringLiteral("CrAppModeProfileDir"))) return true;
    const QString executable = stringValue(d.value(kCFBundleExecutable)).toString();
    return executable == QLatin1String("app_mode_loader") || executable == QLatin1String("installbuilder.sh");
}

// Phase 6: the keys later code compares are text, the minimum system is the one
// of the processor the program runs on, and the texts shown to users carry no NUL.
void normaliseValues(InfoDictionary &d, const QString &path, bool appleSilicon)
{
    // Literals: no allocation, and nothing to destroy at exit while a scan still runs.
    const QString textKeys[] = {
        QStringLiteral("CFBundleVersion"), QStringLiteral("CFBundleShortVersionString"),
        QStringLiteral("CFBundleLongVersionString"), QStringLiteral("LSMinimumSystemVersion"),
        QStringLiteral("CFBundleIdentifier"), QStringLiteral("CFBundleGetInfoString"),
        QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("CFBundleDisplayName"), QStringLiteral("CFBundleName"),
        QStringLiteral("CFBundleExecutable"), QStringLiteral("LSApplicationCategoryType"),
    };
    for (const QString &key : textKeys) {
        // Looked up without copying the dictionary; changed only where needed.
        const auto found = d.constFind(key);
        if (found != d.constEnd() && !isTextValue(found.value())) d.insert(key, stringValue(found.value()));
    }

    const QVariant byArchitecture = d.value(QStringLiteral("LSMinimumSystemVersionByArchitecture"));
    if (byArchitecture.typeId() == QMetaType::QVariantMap) {
        const QVariant entry = byArchitecture.toMap().value(appleSilicon ? QStringLiteral("arm64") : QStringLiteral("x86_64"));
        if (entry.isValid()) {
            const QString oldMinimum = d.value(kLSMinimumSystemVersion).toString();
            const QString newMinimum = stringValue(entry).toString();
            if (inventoryCompareVersions(oldMinimum, newMinimum) < 0) {
                xq_log_level(5, "Info: this app uses LSMinimumSystemVersionByArchitecture %@: %@ => %@", path,
                             d.value(kLSMinimumSystemVersion), newMinimum);
                d.insert(kLSMinimumSystemVersion, newMinimum);
            }
        }
    }

    for (const QString &key : {QStringLiteral("CFBundleGetInfoString"), QStringLiteral("NSHumanReadableCopyright")}) {
        const auto found = d.constFind(key);
        if (found != d.constEnd() && isTextValue(found.value()) && found.value().toString().contains(nullCharacterText()))
            d.insert(key, found.value().toString().remove(nullCharacterText()));
    }
}

} // namespace

InfoDictionary InfoPlistHelper::dictionaryWithInfoPlistOfApp(const QString &bundlePath, const InfoPlistOptions &options)
{
    return BundleInfoPlist(bundlePath).dictionary(options);
}

// --- One bundle's Info.plist ---------------------------------------------------------------

BundleInfoPlist::BundleInfoPlist(const QString &bundlePath) : m_bundlePath(bundlePath) {}

const std::optional<QByteArray> &BundleInfoPlist::contentsInfoPlist()
{
    if (!m_bytesRead) {
        m_bytesRead = true;
        if (!m_bundlePath.isEmpty())
            m_bytes = Platform::plistFileBytes(m_bundlePath + QStringLiteral("/Contents/Info.plist"));
    }
    return m_bytes;
}

std::optional<QString> BundleInfoPlist::provisionalBundleIdentifier()
{
    if (m_bundlePath.isEmpty()) return std::nullopt;
    const std::optional<QByteArray> &bytes = contentsInfoPlist();
    if (!bytes || bytes->size() < 4 || bytes->startsWith("bpli")) return std::nullopt;
    // The markers are ASCII, so they are found in the UTF-8 bytes where they are in
    // the text; only the identifier is converted.
    const QByteArrayView text(*bytes);
    constexpr QByteArrayView keyMarker("<key>CFBundleIdentifier</key>");
    const qsizetype keyAt = text.indexOf(keyMarker);
    if (keyAt < 0) return std::nullopt;
    QByteArrayView rest = text.sliced(keyAt + keyMarker.size());
    const qsizetype nextKey = rest.indexOf(QByteArrayView("<key>"));
    if (nextKey < 0) return std::nullopt;
    rest.truncate(nextKey);
    const qsizetype open = rest.indexOf(QByteArrayView("<string>"));
    if (open < 0) return std::nullopt;
    rest = rest.sliced(open + 8);
    const qsizetype close = rest.indexOf(QByteArrayView("</string>"));
    if (close < 0) return std::nullopt;
    const std::optional<QString> prefix = InfoPlistHelper::_typePrefixForPath(m_bundlePath, false);
    return prefix.value_or(QString()) + QString::fromUtf8(rest.first(close));
}

InfoDictionary BundleInfoPlist::dictionary(const InfoPlistOptions &options)
{
    QString path = m_bundlePath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    if (path.isEmpty()) return {};
    const bool appleSilicon = Platform::SystemFacts::isAppleSilicon();

    if (!m_merged) m_merged = mergedInfoPlist(path, appleSilicon, contentsInfoPlist());
    InfoDictionary d = *m_merged;
    if (d.isEmpty()) return {};

    // iOS applications: only wrapped ones on Apple silicon. (Judged after the
    // rescue, so that a rescued Info.plist is judged too.)
    const bool isIOS = InfoPlistHelper::_checkIsIOS(d);
    if (isIOS && (!appleSilicon || !fileExists(path + QStringLiteral("/Wrapper/iTunesMetadata.plist")))) return {};

    ensureBundleIdentifier(d, path);
    if (options.applyTypePrefix && !applyTypePrefix(d, path, isIOS, appleSilicon)) return {};
    applyConfigurationFixups(d, path, options);
    if (isRefused(d, options)) return {};
    normaliseValues(d, path, appleSilicon);
    return d;
}
