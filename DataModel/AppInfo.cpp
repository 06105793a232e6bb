/*
 * Answers questions about one installed app from its stored fields and from functions that the
 * rest of the program plugs in. The first half keeps those functions in one mutex-guarded table:
 * setters fill it, and each accessor copies its function out, calls it without the lock, or
 * returns a fixed fallback when none is set. The second half holds the AppInfo methods, which take
 * bundle identifiers apart, look up config, cask and ignore data through those accessors, and
 * build texts. Services should be installed before records are queried, because a missing one
 * yields its fallback without an error. The two update switches live in the shared persistent
 * cache instead.
 */
#include "DataModel/AppInfo.h"

#include "DataModel/ConfigFile.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Platform/Paths.h"

#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QTimeZone>

using namespace marlo;

// --- Services ---------------------------------------------------------------

namespace {

// One slot per pluggable function, with the mutex that guards them all. An empty slot means not
// installed. A new slot also needs a line in reset() and in unsetServices().
struct Services {
    QMutex mutex;
    AppInfoServices::ConfigFileProvider configFile;
    AppInfoServices::AppInfoListProvider allAppInfos;
    AppInfoServices::IgnoredUpdatesProvider ignoredUpdates;
    AppInfoServices::CaskTextReader caskURL, caskSize, caskType;
    AppInfoServices::CodesignReader csKind, csDate, csSignature, csSignatureSearch;
    AppInfoServices::AppTest isLaunchUpdaterApp;
    AppInfoServices::PathTest needsAuthorization;
    AppInfoServices::StateProbe helperIsWorking;
    AppInfoServices::CaskStanzaReader caskStanza;
    AppInfoServices::AppStoreLookup appStoreLookup;
    AppInfoServices::BundleFactReader architectures, minimumOS;
};

// The function-local static is built on first use, so a setter may run during another file's
// static initialization.
Services &services()
{
    static Services s;
    return s;
}

// Copies the function under the lock and releases the lock on return, so the caller runs its copy
// unlocked. Calling it with the lock held would deadlock as soon as a service used another
// AppInfoServices function, since QMutex is not recursive by default.
template <typename F>
F serviceCopy(F Services::*member)
{
    QMutexLocker locker(&services().mutex);
    return services().*member;
}

} // namespace

// Replacing a provider affects later calls only; a call already under way finishes with the copy
// it took.
void AppInfoServices::setConfigFileProvider(ConfigFileProvider provider)
{
    QMutexLocker locker(&services().mutex);
    services().configFile = std::move(provider);
}

void AppInfoServices::setAllAppInfosProvider(AppInfoListProvider provider)
{
    QMutexLocker locker(&services().mutex);
    services().allAppInfos = std::move(provider);
}

void AppInfoServices::setIgnoredUpdatesProvider(IgnoredUpdatesProvider provider)
{
    QMutexLocker locker(&services().mutex);
    services().ignoredUpdates = std::move(provider);
}

// The three readers change under one lock, so no thread can copy a reader while the set is half
// replaced. unsetServices() reports them as one group too.
void AppInfoServices::setCaskReaders(CaskTextReader downloadURL, CaskTextReader downloadSize, CaskTextReader downloadType)
{
    QMutexLocker locker(&services().mutex);
    services().caskURL = std::move(downloadURL);
    services().caskSize = std::move(downloadSize);
    services().caskType = std::move(downloadType);
}

// Empties the slots, which brings the accessors back to their fallback answers. Functions already
// copied by a running call still complete.
void AppInfoServices::reset()
{
    QMutexLocker locker(&services().mutex);
    services().configFile = nullptr;
    services().allAppInfos = nullptr;
    services().ignoredUpdates = nullptr;
    services().caskURL = services().caskSize = services().caskType = nullptr;
    services().csKind = services().csDate = services().csSignature = services().csSignatureSearch = nullptr;
    services().isLaunchUpdaterApp = nullptr;
    services().needsAuthorization = nullptr;
    services().helperIsWorking = nullptr;
    services().caskStanza = nullptr;
    services().appStoreLookup = nullptr;
    services().architectures = services().minimumOS = nullptr;
}

// Lists the groups that are not fully installed; an empty list means all slots are filled.
// Functions set together share one name, so a missing helperIsWorking alone yields
// "installationServices".
QStringList AppInfoServices::unsetServices()
{
    QMutexLocker locker(&services().mutex);
    const Services &s = services();
    QStringList unset;
    if (!s.configFile) unset << QStringLiteral("configFile");
    if (!s.allAppInfos) unset << QStringLiteral("allAppInfos");
    if (!s.ignoredUpdates) unset << QStringLiteral("ignoredUpdates");
    if (!s.caskURL || !s.caskSize || !s.caskType) unset << QStringLiteral("caskReaders");
    if (!s.csKind || !s.csDate || !s.csSignature || !s.csSignatureSearch) unset << QStringLiteral("codesignReaders");
    if (!s.isLaunchUpdaterApp || !s.needsAuthorization || !s.helperIsWorking) unset << QStringLiteral("installationServices");
    if (!s.caskStanza) unset << QStringLiteral("caskStanzaReader");
    if (!s.appStoreLookup) unset << QStringLiteral("appStoreLookup");
    if (!s.architectures || !s.minimumOS) unset << QStringLiteral("executableReaders");
    return unset;
}

void AppInfoServices::setInstallationServices(AppTest isLaunchUpdaterApp, PathTest needsSystemAuthorizationAccess,
                                              StateProbe privilegedHelperIsWorking)
{
    QMutexLocker locker(&services().mutex);
    services().isLaunchUpdaterApp = std::move(isLaunchUpdaterApp);
    services().needsAuthorization = std::move(needsSystemAuthorizationAccess);
    services().helperIsWorking = std::move(privilegedHelperIsWorking);
}

void AppInfoServices::setCaskStanzaReader(CaskStanzaReader reader)
{
    QMutexLocker locker(&services().mutex);
    services().caskStanza = std::move(reader);
}

void AppInfoServices::setAppStoreLookup(AppStoreLookup lookup)
{
    QMutexLocker locker(&services().mutex);
    services().appStoreLookup = std::move(lookup);
}

bool AppInfoServices::isLaunchUpdaterApp(const AppInfo &app)
{
    const auto f = serviceCopy(&Services::isLaunchUpdaterApp);
    return f ? f(app) : false;
}

// Unlike the other yes/no services, this one falls back to true: with no test installed, a path
// counts as needing authorization.
bool AppInfoServices::needsSystemAuthorizationAccess(const QString &path)
{
    const auto f = serviceCopy(&Services::needsAuthorization);
    return f ? f(path) : true;
}

bool AppInfoServices::privilegedHelperIsWorking()
{
    const auto f = serviceCopy(&Services::helperIsWorking);
    return f ? f() : false;
}

QVariant AppInfoServices::caskStanza(const QString &stanza, const QString &caskText)
{
    const auto f = serviceCopy(&Services::caskStanza);
    return f ? f(stanza, caskText) : QVariant();
}

QVariantList AppInfoServices::appStoreLookup(const QString &bundleIdentifier, const QString &countryCode,
                                             bool appleArcade)
{
    const auto f = serviceCopy(&Services::appStoreLookup);
    return f ? f(bundleIdentifier, countryCode, appleArcade) : QVariantList();
}

// The kind, date and two signature readers have the same type, so the compiler won't notice
// swapped arguments; the order here is the only guide.
void AppInfoServices::setCodesignReaders(CodesignReader kind, CodesignReader date, CodesignReader signature,
                                         CodesignReader signatureViaBinarySearch)
{
    QMutexLocker locker(&services().mutex);
    services().csKind = std::move(kind);
    services().csDate = std::move(date);
    services().csSignature = std::move(signature);
    services().csSignatureSearch = std::move(signatureViaBinarySearch);
}

void AppInfoServices::setExecutableReaders(BundleFactReader architectures, BundleFactReader minimumOS)
{
    QMutexLocker locker(&services().mutex);
    services().architectures = std::move(architectures);
    services().minimumOS = std::move(minimumOS);
}

namespace {
// Shared path of the codesign and executable readers. nullopt from the missing-function branch
// says that no reader is installed, which callers can tell apart from a reader that ran and
// returned an invalid QVariant.
std::optional<QVariant> callReader(AppInfoServices::BundleFactReader Services::*member, const QString &path,
                                   const InfoDictionary &info)
{
    const auto f = serviceCopy(member);
    if (!f) return std::nullopt;
    return f(path, info);
}
} // namespace

std::optional<QVariant> AppInfoServices::codesignKind(const QString &path, const InfoDictionary &info)
{
    return callReader(&Services::csKind, path, info);
}

std::optional<QVariant> AppInfoServices::codesignDate(const QString &path, const InfoDictionary &info)
{
    return callReader(&Services::csDate, path, info);
}

std::optional<QVariant> AppInfoServices::codesignSignature(const QString &path, const InfoDictionary &info)
{
    return callReader(&Services::csSignature, path, info);
}

std::optional<QVariant> AppInfoServices::codesignSignatureViaBinarySearch(const QString &path, const InfoDictionary &info)
{
    return callReader(&Services::csSignatureSearch, path, info);
}

std::optional<QVariant> AppInfoServices::executableArchitectures(const QString &path, const InfoDictionary &info)
{
    return callReader(&Services::architectures, path, info);
}

std::optional<QVariant> AppInfoServices::minimumOS(const QString &path, const InfoDictionary &info)
{
    return callReader(&Services::minimumOS, path, info);
}

// Returns a null pointer when no provider is set; configFileEntry() and originalConfigFileEntry()
// test for that and use an empty entry.
std::shared_ptr<ConfigFile> AppInfoServices::configFile()
{
    const auto f = serviceCopy(&Services::configFile);
    return f ? f() : nullptr;
}

QList<std::shared_ptr<AppInfo>> AppInfoServices::allAppInfos()
{
    const auto f = serviceCopy(&Services::allAppInfos);
    return f ? f() : QList<std::shared_ptr<AppInfo>>();
}

// With no provider the list is empty, so hasIgnoredUpdate() finds no match and answers false.
QStringList AppInfoServices::allUserIgnoredUpdatesForApp(const AppInfo &app)
{
    const auto f = serviceCopy(&Services::ignoredUpdates);
    return f ? f(app) : QStringList();
}

// The invalid QVariant of a missing reader matches neither type that downloadURL() accepts, so the
// result there is an empty URL.
QVariant AppInfoServices::downloadURLFromCaskfile(const QString &caskText)
{
    const auto f = serviceCopy(&Services::caskURL);
    return f ? f(caskText) : QVariant();
}

QVariant AppInfoServices::downloadSizeFromCaskfile(const QString &caskText)
{
    const auto f = serviceCopy(&Services::caskSize);
    return f ? f(caskText) : QVariant();
}

QVariant AppInfoServices::downloadTypeFromCaskfile(const QString &caskText)
{
    const auto f = serviceCopy(&Services::caskType);
    return f ? f(caskText) : QVariant();
}

// --- Record -------------------------------------------------------------------

AppInfo::AppInfo() = default;

// A file URL gives its local path; for another scheme only the path component is returned, without
// scheme or host. An empty URL gives a null string.
QString AppInfo::path() const
{
    const QUrl url = URL();
    if (url.isEmpty()) return QString();
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

// --- Identity -------------------------------------------------------------------

QString AppInfo::reducedBundleIdentifier(const QString &identifier)
{
    // Strips the type prefix and whatever follows the next bar. An identifier without a bar is
    // returned unchanged; "|av|com.a.b|x" loses its first four characters to become "com.a.b|x"
    // and ends as "com.a.b".
    if (!identifier.contains(u'|')) return identifier;
    QString bid = identifier;
    // The prefix is a bar, two letters and a bar. The length test of 5 keeps at(3) in range and
    // leaves at least one character after the prefix is cut.
    if (bid.startsWith(u'|') && !bid.startsWith(QLatin1String("||")) && bid.size() >= 5) {
        if (bid.at(3) != u'|') XQ_CHECK_FAILED("[bid characterAtIndex:3] == '|'", identifier);
        bid = bid.mid(4);
    }
    // Covers both an identifier that began with "||" and one where "||" appears after the prefix
    // was removed. Neither has a usable identifier, so the answer is an empty text, not a null
    // one.
    if (bid.startsWith(QLatin1String("||"))) return QStringLiteral("");
    if (bid.startsWith(u'|')) XQ_CHECK_FAILED("![bid hasPrefix:@\"|\"]", identifier);
    // Keeps the part before the first remaining bar, and turns a null section into an empty text
    // so this branch doesn't return null.
    const QString head = bid.section(u'|', 0, 0);
    return head.isNull() ? QStringLiteral("") : head;
}

QString AppInfo::realBundleIdentifier() const { return reducedBundleIdentifier(bundleIdentifier()); }

QString AppInfo::realOriginalBundleIdentifier() const
{
    // An empty original means none was recorded, so the current identifier stands in for it before
    // reduction.
    const QString original = originalBundleIdentifier();
    return reducedBundleIdentifier(original.isEmpty() ? bundleIdentifier() : original);
}

QString AppInfo::baseBidOrCurrentBid() const
{
    const QString base = baseBid();
    return base.isEmpty() ? bundleIdentifier() : base;
}

// Without an original there is no change. With '&' in the current identifier, only the part before
// it is compared: "com.a&2" against the original "com.a" gives false, against "com.b" true.
// Without '&', a recorded original by itself counts as a change.
bool AppInfo::didChangeBundleID() const
{
    const QString original = originalBundleIdentifier();
    if (original.isEmpty()) return false;
    const QString bid = bundleIdentifier();
    if (bid.contains(u'&')) return bid.section(u'&', 0, 0) != original;
    return true;
}

namespace {
// Gives the two letters between the bars, "av" for "|av|com.x", and a null string for a plain
// identifier or one that starts with "||".
QString typeLetters(const QString &bid)
{
    if (bid.startsWith(u'|') && !bid.startsWith(QLatin1String("||"))) return bid.mid(1, 2);
    return QString();
}
} // namespace

// Requires a changed identifier first, then compares type letters. Moving from "com.x.y" to
// "|av|com.x.y" compares an empty text with "av" and gives true; two plain identifiers give false.
bool AppInfo::didChangeSoftwareType() const
{
    if (!didChangeBundleID()) return false;
    const QString bid = bundleIdentifier();
    const QString original = originalBundleIdentifier();
    // Anything shorter than 5 characters can't hold a four-character prefix and an identifier, so
    // no type is read from it.
    if (bid.size() < 5 || original.size() < 5) return false;
    const QString a = typeLetters(bid);
    const QString b = typeLetters(original);
    if (a.isEmpty() && b.isEmpty()) return false;
    return a != b;
}

QString AppInfo::softwareTypeName() const
{
    const int type = softwareType();
    const QString name = softwareTypeTableName(type);
    // A null table entry means the type number is unknown. It is reported, and callers still get a
    // displayable word, which is not localized.
    if (name.isNull()) {
        XQ_CHECK_FAILED("0", type);
        return QStringLiteral("app");
    }
    return localized(name);
}

// Returns all four prefix characters with both bars, such as "|av|", under the same length and
// "||" conditions that reducedBundleIdentifier() uses for cutting them off. Other identifiers give
// a null string.
QString AppInfo::softwareTypePrefix() const
{
    const QString bid = bundleIdentifier();
    if (bid.size() >= 5 && bid.startsWith(u'|') && !bid.startsWith(QLatin1String("||"))) return bid.left(4);
    return QString();
}

// --- Source states ------------------------------------------------------------------

ConfigFileEntry AppInfo::configFileEntry() const
{
    // The file is asked for on each call, so a newly provided config file takes effect at once.
    // Holding the shared pointer keeps the file alive during the lookup.
    const auto file = AppInfoServices::configFile();
    return file ? file->entryForBundleIdentifier(bundleIdentifier()) : ConfigFileEntry();
}

ConfigFileEntry AppInfo::originalConfigFileEntry() const
{
    const auto file = AppInfoServices::configFile();
    return file ? file->entryForBundleIdentifier(originalBundleIdentifier()) : ConfigFileEntry();
}

// Tests whether either value is present in the entry, not what it says: a stored false is still a
// valid QVariant and counts.
bool AppInfo::isDiscontinued() const
{
    const ConfigFileEntry entry = configFileEntry();
    return entry.isDiscontinued().isValid() || entry.hadLatestVersionAvailableInAppstore().isValid();
}

// True only when no update is being offered, since a nonzero hasUpdate() means it isn't ignored,
// and the app's ignore line appears exactly in the user's list. An empty ignore line is never
// looked up.
bool AppInfo::hasIgnoredUpdate() const
{
    if (hasUpdate() != 0) return false;
    const QString line = ignoreLine();
    if (line.isEmpty()) return false;
    return AppInfoServices::allUserIgnoredUpdatesForApp(*this).contains(line);
}

// Collects apps with the same full bundle identifier, type prefix included, in the provider's
// order. This record isn't filtered out, so if the provider lists it, it is in the result as well;
// a list of one then means no other copy.
QList<std::shared_ptr<AppInfo>> AppInfo::duplicateInstallations() const
{
    const QString bid = bundleIdentifier();
    const bool ownIsVST3 = QFileInfo(path()).suffix().toLower() == QLatin1String("vst3");
    QList<std::shared_ptr<AppInfo>> result;
    for (const auto &candidate : AppInfoServices::allAppInfos()) {
        if (!candidate || candidate->bundleIdentifier() != bid) continue;
        // Type 7 items may share an identifier across plug-in formats. They match only if both or
        // neither have the vst3 suffix, in any letter case, so "X.vst3" is not paired with
        // "X.vst".
        if (candidate->softwareType() == 7) {
            const bool isVST3 = QFileInfo(candidate->path()).suffix().toLower() == QLatin1String("vst3");
            if (isVST3 != ownIsVST3) continue;
        }
        result.append(candidate);
    }
    return result;
}

namespace {
// Strict mode rejects malformed text instead of repairing it. Empty and rejected texts both come
// back as an empty QUrl, so callers need only one test.
QUrl urlFromText(const QString &text)
{
    if (text.isEmpty()) return QUrl();
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}
} // namespace

// Sparkle information takes precedence outright: if it exists but its URL is empty or malformed,
// the result is an empty URL and the cask is not consulted.
QUrl AppInfo::downloadURL() const
{
    if (const auto sparkle = updateInfoSparkle()) return urlFromText(sparkle->downloadURL());
    if (const auto cask = updateInfoCask()) {
        // The cask reader may answer with a text or a ready QUrl. Only the text goes through the
        // strict check; another type falls through to the empty URL.
        const QVariant text = AppInfoServices::downloadURLFromCaskfile(cask->caskfileContents());
        if (text.typeId() == QMetaType::QString) return urlFromText(text.toString());
        if (text.typeId() == QMetaType::QUrl) return text.toUrl();
    }
    return QUrl();
}

// Here the cask does step in when Sparkle information exists without a size, unlike in
// downloadURL(). So the size and the URL can come from different sources.
QVariant AppInfo::downloadSize() const
{
    const auto sparkle = updateInfoSparkle();
    if (sparkle && sparkle->downloadSize().isValid()) return sparkle->downloadSize();
    if (const auto cask = updateInfoCask()) return AppInfoServices::downloadSizeFromCaskfile(cask->caskfileContents());
    return QVariant();
}

// Either source is enough. The cask decides by its declared type, Sparkle by the end of its URL;
// the suffix is tested without a dot, so "a.mpkg" matches as well as "a.pkg". A cask without
// contents is skipped.
bool AppInfo::hasInstallerOrPKG() const
{
    const auto cask = updateInfoCask();
    if (cask && !cask->caskfileContents().isNull()) {
        const QString type = AppInfoServices::downloadTypeFromCaskfile(cask->caskfileContents()).toString();
        if (type == QLatin1String("pkg") || type == QLatin1String("installer")) return true;
    }
    const auto sparkle = updateInfoSparkle();
    return sparkle && sparkle->downloadURL().endsWith(QLatin1String("pkg"));
}

// --- Vendor updaters -------------------------------------------------------------------

bool AppInfo::isAdobeAutoupdaterApp() const
{
    // The Acrobat products share the "com.adobe." prefix but have their own test, so they are
    // taken out here and an app never satisfies both.
    const QString bid = bundleIdentifier();
    return (bid.startsWith(QLatin1String("com.adobe.")) || bid.startsWith(QLatin1String("adobe.")))
        && !isAcrobatReaderAutoupdaterApp();
}

bool AppInfo::isAcrobatReaderAutoupdaterApp() const
{
    const QString bid = bundleIdentifier();
    // Reader must match in full, while Acrobat Pro matches by prefix, which allows for identifiers
    // with further characters after "Pro".
    return bid == QLatin1String("com.adobe.Reader") || bid.startsWith(QLatin1String("com.adobe.Acrobat.Pro"));
}

bool AppInfo::isMicrosoftOfficeApp() const
{
    // Built once on first call. The match is exact and case-sensitive, so an identifier with
    // anything added, such as a type prefix, is not found.
    static const QStringList kOffice = {
        QStringLiteral("com.microsoft.Word"), QStringLiteral("com.microsoft.Excel"),
        QStringLiteral("com.microsoft.Outlook"), QStringLiteral("com.microsoft.Powerpoint"),
        QStringLiteral("com.microsoft.onenote.mac"),
    };
    return kOffice.contains(bundleIdentifier());
}

namespace {
// The two license marker names (49 letters and digits each) that the subscription
// edition of the office suite writes into its group container, as file names of
// their own and inside "com.microsoft.<name>.plist".
const QString kOfficeSubscriptionMarkerName1 = QStringLiteral("e0E2OUQxNUY1LTAxOUQtNDQwNS04QkJELTAxQTI5M0JBOTk4O");
const QString kOfficeSubscriptionMarkerName2 = QStringLiteral("O4kTOBJ0M5ITQxATLEJkQ40SNwQDNtQUOxATL1YUNxQUO2E0e");

// The seven entries that mark a subscription, in the order they are tested.
QStringList officeSubscriptionMarkerEntries()
{
    return {
        QStringLiteral("com.microsoft.Office365.plist"),
        QStringLiteral("com.microsoft.%1.plist").arg(kOfficeSubscriptionMarkerName1),
        kOfficeSubscriptionMarkerName1,
        QStringLiteral("com.microsoft.Office365V2.plist"),
        QStringLiteral("com.microsoft.%1.plist").arg(kOfficeSubscriptionMarkerName2),
        kOfficeSubscriptionMarkerName2,
        QStringLiteral("Licenses"),
    };
}

} // namespace

// Looks at the disk on each call and stops at the first marker that exists; only existence counts,
// the contents are not read.
bool AppInfo::isMicrosoftOffice365()
{
    // The entries are appended directly to this text, so it must keep its final slash.
    const QString folder = Platform::expandTilde(QStringLiteral("~/Library/Group Containers/UBF8T346G9.Office/"));
    for (const QString &entry : officeSubscriptionMarkerEntries())
        if (QFileInfo::exists(folder + entry)) return true;
    return false;
}

bool AppInfo::isWavesaudioAutoupdaterApp() const
{
    const QString bid = bundleIdentifier();
    // The second test is needed because a typed identifier begins with its prefix, and
    // "|av|com.WavesAudio.X" would fail the plain one.
    return bid.startsWith(QLatin1String("com.WavesAudio.")) || bid.startsWith(QLatin1String("|av|com.WavesAudio."));
}

// Searches anywhere in the identifier, so one with a type prefix in front, such as
// "|av|com.xlnaudio.X", matches too.
bool AppInfo::isXLNAudioAutoupdaterApp() const { return bundleIdentifier().contains(QLatin1String("com.xlnaudio.")); }

namespace {
// The reverse-domain prefix of the outside vendor of system utilities (a vendor
// named after its founder) whose products are updated only by the vendor's own
// update tool.
const QString kUtilityVendorIdentifierPrefix = QStringLiteral("com.bresink.");
} // namespace

bool AppInfo::isUtilityVendorAutoupdaterApp() const { return bundleIdentifier().startsWith(kUtilityVendorIdentifierPrefix); }

bool AppInfo::isToontrackAutoupdaterApp() const { return bundleIdentifier().contains(QLatin1String("com.toontrack.")); }

bool AppInfo::isSteinbergAutoupdaterApp() const
{
    const QString bid = bundleIdentifier();
    // The "com." form is compared in lower case and accepts any capitalization; the "net." form
    // must match exactly.
    return bid.toLower().startsWith(QLatin1String("com.steinberg.")) || bid.startsWith(QLatin1String("net.steinberg."));
}

bool AppInfo::isBattleNetAutoupdaterApp() const
{
    const QString bid = bundleIdentifier();
    return bid.startsWith(QLatin1String("com.blizzard.")) || bid.startsWith(QLatin1String("unity.Blizzard Entertainment."));
}

bool AppInfo::isEpsonAutoupdaterApp() const { return bundleIdentifier().toLower().startsWith(QLatin1String("com.epson.")); }

// --- Texts ------------------------------------------------------------------------------

namespace {

// Keeps a version text on one line for the descriptions. The pair "\r\n" must be replaced first:
// "1.0\r\nb" then becomes "1.0 b", whereas replacing the single characters first would leave two
// spaces. Null stays null.
QString withoutLineBreaks(const QString &text)
{
    if (text.isNull()) return text;
    QString s = text;
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(u'\n', u' ');
    s.replace(u'\r', u' ');
    return s;
}

// Indexed by the value of hasUpdate(), so the order must follow those values; 0 is the first name.
const char *const kHasUpdateNames[] = {"NoUpdateOrIgnored", "UpdateAvailable", "SpecialUpdateFromMAS2OOM",
                                       "SpecialUpdateFromOOM2MAS"};
// Indexed by updateInfoSource(). If a name is added, the count that descriptionLong() passes to
// nameOf() must grow with it.
const char *const kSourceNames[] = {"NOINFO", "MacAppStore", "SparkleFeed", "VersionedCask", "CaskDB", "DB"};

// The count must equal the array's length, because the pointer carries no size. A value outside 0
// to count - 1 gives a null string instead of reading past the array.
QString nameOf(const char *const *names, int count, int value)
{
    return value >= 0 && value < count ? QString::fromLatin1(names[value]) : QString();
}

} // namespace

// Puts twelve fields on one line, separated by bars, with the source, update state and support
// flag as numbers. The arguments must stay in step with the placeholders: %i takes the values cast
// to int, %@ the others. Missing version or store records contribute a null string.
QString AppInfo::description() const
{
    const auto installed = installedVersion();
    const auto newest = newestVersion();
    const auto mas = updateInfoMAS();
    return makeString("%@|%@|%i|%@|%@|%@|%@|%i|%i|%@|%@|%@", filesystemName(),
                      withoutLineBreaks(installed ? installed->distinguishableVersion() : QString()),
                      int(updateInfoSource()), newest ? newest->distinguishableVersion() : QString(), path(),
                      bundleIdentifier(), originalBundleIdentifier(), int(hasUpdate()), int(supportedForUpdating()),
                      mas ? mas->macAppStoreURL() : QString(), scanDate(), ignoreLine());
}

// The multi-line form of description(), with state and source as names and each version split into
// its two parts. An unknown number prints no name.
QString AppInfo::descriptionLong() const
{
    const auto installed = installedVersion();
    const auto newest = newestVersion();
    const auto mas = updateInfoMAS();
    const QDateTime released = installedReleaseDate();
    QString releasedText;
    // The date is shown at a fixed offset of 3600 seconds east of UTC, whatever the machine's
    // zone: 23:30 UTC on 1 May prints as 2 May, 00:30. The C locale keeps the output independent
    // of the user's settings. An invalid date leaves the text null.
    if (released.isValid())
        releasedText = QLocale::c().toString(released.toTimeZone(QTimeZone(3600)), QStringLiteral("yyyy-MM-dd'T'HH:mm"));
    return makeString(
        "Name: %@\nInstalled Version: %@|%@\nInstalled Version Date: %@\nType: %@\nNewest Version: %@|%@\nPath: %@\n"
        "Bundle Identifier: %@\nOriginal Bundle Identifier: %@\nUpdate: %@\nSupported: %i\nMac App Store URL: %@\n"
        "Scan Date: %@\nIgnoreLine: %@",
        filesystemName(), withoutLineBreaks(installed ? installed->svs() : QString()),
        withoutLineBreaks(installed ? installed->bv() : QString()), releasedText,
        nameOf(kSourceNames, 6, updateInfoSource()), withoutLineBreaks(newest ? newest->svs() : QString()),
        withoutLineBreaks(newest ? newest->bv() : QString()), path(), bundleIdentifier(), originalBundleIdentifier(),
        nameOf(kHasUpdateNames, 4, hasUpdate()), int(supportedForUpdating()), mas ? mas->macAppStoreURL() : QString(),
        scanDate(), ignoreLine());
}

// --- Switches -------------------------------------------------------------------------------

namespace {
// A switch that was never stored reads as on; only a stored value that converts to false turns it
// off.
bool switchValue(const QString &key)
{
    const QVariant v = QZPersistentCache::sharedCache()->objectForKeyedSubscript(key);
    return v.isValid() ? v.toBool() : true;
}
} // namespace

bool AppInfo::autoUpdateEnabled() const { return switchValue(cacheKey(CacheKey::AutoUpdate)); }

// Stores the choice explicitly, true as well as false, under the same key the getter reads. Once
// written, the default of switchValue() no longer applies.
void AppInfo::setAutoUpdateEnabled(bool enabled)
{
    QZPersistentCache::sharedCache()->setObjectForKeyedSubscript(QVariant(enabled), cacheKey(CacheKey::AutoUpdate));
}

bool AppInfo::quickUpdateEnabled() const { return switchValue(cacheKey(CacheKey::QuickUpdate)); }

// Uses its own cache key, so changing quick updates leaves the automatic update switch as it was.
void AppInfo::setQuickUpdateEnabled(bool enabled)
{
    QZPersistentCache::sharedCache()->setObjectForKeyedSubscript(QVariant(enabled), cacheKey(CacheKey::QuickUpdate));
}
