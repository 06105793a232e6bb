// The reports of CGIInfoHelper: the application report that feeds the product
// database ("submit2.cgi") and the side reports (icons, Electron updaters,
// appcast addresses, missing versions) with the User-Agent check.
#include "Sources/CGIInfoHelper.h"

#include "DataModel/AppInfo.h"
#include "DataModel/VersionComparators.h"
#include "DataModel/VersionNumber.h"
#include "DataModel/XZDecoding.h"
#include "Inventory/IconHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/SmallHelpers.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Clock.h"
#include "Platform/Description.h"
#include "Platform/Dispatch.h"
#include "Platform/HookSlot.h"
#include "Platform/Paths.h"
#include "Platform/SystemFacts.h"
#include "Sources/PlatinumSupportHelper.h"
#include "Sources/ServiceSettings.h"
#include "Sources/SparkleFeedDetectionHelper.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTimeZone>

using namespace marlo;

namespace {

// Handed to post() by the application report, the side reports and the User-Agent check alike.
constexpr int kReportTimeout = 40;
// How many application reports are sent at the same time.
constexpr int kConcurrentReports = 4;
// The largest icon list the program accepts once decompressed.
constexpr qint64 kMaximumIconListSize = 16 << 20;

// The side reports read this setting through reportsAllowed() before they start any work; 0 keeps
// them from being sent.
const QString kAllowErrorreports = QStringLiteral("AllowErrorreports");

// A scan makes a report for each application it has not reported yet; they go
// out a few at a time instead of each on a thread of the pool that waits for
// the server.
Platform::LimitedBackgroundQueue &reportQueue()
{
    // Made at the first call and shared by all reports from then on, so the limit of four holds
    // across scans and not just within one.
    static Platform::LimitedBackgroundQueue queue(kConcurrentReports);
    return queue;
}

// Signing authorities of modified copies of other vendors' applications: their
// code-signing facts say nothing about the vendor's build.
const QSet<QString> &signaturesToRemoveCodePartOfSubmission()
{
    // The lookup compares whole strings and minds upper and lower case, which is why several
    // spellings of the same name are listed. A new spelling needs its own entry.
    static const QSet<QString> signatures{
        QStringLiteral("self-signed"),     QStringLiteral("Self-Signed"),      QStringLiteral("Self Signed"),
        QStringLiteral("selfsigned"),      QStringLiteral("Fake"),             QStringLiteral("fake"),
        QStringLiteral("Fake Developer"),  QStringLiteral("Fake Signature"),   QStringLiteral("Unknown Developer"),
        QStringLiteral("Anonymous"),       QStringLiteral("adhoc"),            QStringLiteral("Ad Hoc"),
        QStringLiteral("Unsigned"),        QStringLiteral("Test"),             QStringLiteral("Test Certificate"),
        QStringLiteral("TestCert"),        QStringLiteral("Code Signing"),     QStringLiteral("Local Code Signing"),
        QStringLiteral("My Certificate"),  QStringLiteral("localhost"),        QStringLiteral("codesign"),
    };
    return signatures;
}

// The two developers whose names others borrow: the maker of this program (its
// personal name, company name and team identifier must only sign its own bundle
// identifiers) and a developer whose name in a copyright must only come with his
// own bundle identifiers.
const QStringList kOwnSigningNames{QStringLiteral("Lorin Vasquell"), QStringLiteral("Ombrisk"), QStringLiteral("Q7XK2M9PLA")};
// The dot at the end matters: without it, an identifier whose second part merely begins with the
// same letters would pass as an own one.
const QString kOwnBundleIdentifierPrefix = QStringLiteral("com.ombrisk.");
const QString kBorrowedCopyrightName = QStringLiteral("Tamsin Okoro");
const QStringList kBorrowedCopyrightPrefixes{QStringLiteral("com.okorosoft."), QStringLiteral("net.okoro.")};

// Holds the replacement path for the icon list that setIconListFile() sets and
// knownIconBundleIdentifiers() reads from a background task.
struct ReportState {
    Platform::HookSlot<QString> iconListFile;
};

ReportState &state()
{
    // Allocated once and never deleted, so background tasks that still run while the program ends
    // can go on using it.
    static ReportState *s = new ReportState;
    return *s;
}

bool reportsAllowed() { return defaultInt(kAllowErrorreports) != 0; }

// Sets a once-only marker setting; false when it was set already. Check and set
// are one step, so two reports started together do not both go out.
bool claimMarker(const QString &marker)
{
    // The lock covers only callers of this function. Of two simultaneous calls with the same
    // marker, the first sees 0, stores 1 and gets true, and the second sees 1 and gets false.
    // sendSparkleReport() and sendIconReport() read and set their markers without it.
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    if (defaultInt(marker) != 0) return false;
    setDefaultInt(marker, 1);
    return true;
}

// Gives the value cleaned for the database. Use it for what goes into the report as it stands;
// infoText() gives the raw text for comparisons and further handling.
QString infoValue(const InfoDictionary &info, const char *key) { return CGIInfoHelper::reportValue(info.value(QString::fromLatin1(key))); }

QString infoText(const InfoDictionary &info, const char *key)
{
    // A missing key or a value of another type, such as a number or a list, gives an empty string
    // instead of a converted one.
    const QVariant v = info.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// distantPast() stands for an unknown date, so it is refused along with invalid ones.
bool isKnownDate(const QDateTime &date) { return date.isValid() && date > distantPast(); }

QString dayText(const QDateTime &date)
{
    // The day is taken in UTC, so the same moment gives the same text in every time zone. This
    // text also goes into reportDigest(), where a different day would change the check values.
    return isKnownDate(date) ? stringUsingFormat(date, QStringLiteral("yyyy-MM-dd"), QTimeZone::utc()) : QStringLiteral("");
}

// Gives "0" while there is no xq object.
QString buildNumber() { return QString::number(xq ? xq->appBuildNumber() : 0); }

// The markers "AIT_" and "IAS|" of the application report live in this cache, while the side
// reports keep theirs in the settings.
QZPersistentCache *cache() { return QZPersistentCache::sharedCache(); }

// The report's check values, which the backend derives the same way: "i" the
// HMAC-SHA1 (key kRequestSignatureKeyKey) of identifier, versions and release
// date joined by "|", and "j" its first four bytes as a number modulo 3000.
QByteArray reportDigest(const QString &bid, const QString &svs, const QString &bv, const QString &date)
{
    // The parts must be the very texts that the report sends, in this order, for example
    // "com.example.app|1.2|120|" followed by the day. An empty part keeps its separator, so the
    // remaining parts hold their places.
    return QMessageAuthenticationCode::hash(QStringList{bid, svs, bv, date}.join(QLatin1Char('|')).toUtf8(),
                                            serviceSetting(kRequestSignatureKeyKey).toUtf8(), QCryptographicHash::Sha1);
}

QString reportCheckNumber(const QByteArray &digest)
{
    // The cast to quint8 comes before the widening, since a plain char may be signed and a byte
    // such as 0xFF would otherwise fill the upper bits.
    const auto byte = [&digest](int i) { return quint32(quint8(digest.at(i))); };
    // The first byte is the highest. The bytes 00 00 0F A0 make 4000, and 4000 % 3000 gives
    // "1000". The arithmetic is unsigned, so the result lies between 0 and 2999. The digest needs
    // at least four bytes; SHA-1 gives twenty.
    return QString::number((byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3)) % 3000);
}

bool isImpersonation(const QString &bid, const QString &signature, const QString &copyright)
{
    // The name may stand anywhere in the signature, as a signing authority can hold a company name
    // and a team identifier side by side. One hit with a foreign bundle identifier decides.
    for (const QString &name : kOwnSigningNames)
        if (signature.contains(name) && !bid.startsWith(kOwnBundleIdentifierPrefix)) return true;
    return copyright.contains(kBorrowedCopyrightName) && !hasAnyPrefix(bid, kBorrowedCopyrightPrefixes);
}

// The home folder outside the users' folder ("/Users/" on a Mac, "/home/" here).
bool unsupportedUserFolderLocation()
{
    // The path is expanded from "~", so it is the real home folder that is compared. The result is
    // true when that folder lies elsewhere.
    return !Platform::expandTilde(QStringLiteral("~/Library/")).startsWith(Platform::SystemFacts::usersFolder());
}

// The answer of the application report decides its marker.
void settleApplicationReport(const QString &marker, const QString &answer, const QString &appPath,
                             const QString &pathForSending)
{
    // Only the comparison with the one-word answers uses the trimmed text; the other checks and
    // the error event work on the full answer.
    const QString result = answer.trimmed();
    if (answer.isEmpty()) return;   // no answer: the next scan reports again
    if (equalsAny(result, {QStringLiteral("insert"), QStringLiteral("update"), QStringLiteral("upgrade")})
        || result.contains(QLatin1String("blockuser error"))) {
        // The value 1 marks a version as reported, 2 marks one that was deliberately not sent.
        // _sendInfoForApp() only asks whether a value is there, so both stop later reports. An
        // answer with "blockuser error" counts as settled too, so it is not asked for again.
        cache()->setObjectForKeyedSubscript(1, marker);
        return;
    }
    xq_log_level(3, "sendInfoForApp: ERROR %@ got server result: %@", appPath, answer);
    // These answers are known failures of the server or refusals. They leave the marker unset, so
    // a later scan reports again, and they raise no error event. The first two texts are matched
    // in any case, the listed ones only as written.
    const QString lower = answer.toLower();
    if (lower.contains(QLatin1String("error error")) || lower.contains(QLatin1String("bad gateway"))
        || containsAny(answer, {QStringLiteral("pymysql.err.OperationalError"), QStringLiteral("pymysql.err.InternalError"),
                                QStringLiteral("version error"), QStringLiteral("platinum rejection")}))
        return;
    // What is left is an answer nobody expected. The event takes the application's property list
    // along; if that cannot be read, it goes out with empty contents. The marker stays unset here
    // as well.
    QFile plist(appPath + QStringLiteral("/Contents/Info.plist"));
    const QByteArray plistBytes = plist.open(QIODevice::ReadOnly) ? plist.readAll() : QByteArray();
    reportErrorEvent(115, {{QStringLiteral("AppIdentifierToken"), marker},
                                           {QStringLiteral("plistContents"), base64String(plistBytes)},
                                           {QStringLiteral("resultString"), answer},
                                           {QStringLiteral("appPathForSendingToDB"), pathForSending}});
}

// Posts one report value to an endpoint and ignores the answer.
void postReport(const QUrl &base, const QString &endpoint, const QString &name, const QString &value)
{
    // Nothing is returned, so the callers cannot tell whether the report arrived, and their
    // markers do not depend on it.
    CGIInfoHelper::post(CGIInfoHelper::requestURL(base, endpoint, {{name, CGIInfoHelper::encodedReportValue(value)}}), kReportTimeout);
}

QSet<QString> knownIconBundleIdentifiers()
{
    // A path from setIconListFile() comes first, and the bundled list is used when there is none.
    QString path = state().iconListFile.get();
    if (path.isEmpty()) path = resourcePath(QStringLiteral("bidswithicon.txt.encr"));
    QFile file(path);
    // On failure the set is empty, so sendIconReport() treats every application as one whose icon
    // is not known yet.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        xq_log_level(3, "Error: the list of known icons cannot be read: %@", path);
        return {};
    }
    const QStringList list = CGIInfoHelper::iconListFromData(file.readAll());
    return QSet<QString>(list.begin(), list.end());
}

// Builds the record of one application for the icon report. made is false when there is no icon
// data, and the caller then drops the record.
QVariantMap iconEntry(const AppInfo &app, bool *made)
{
    const QString bid = app.bundleIdentifier();
    QString fileName = bid;
    static const QRegularExpression disallowed(QStringLiteral("[^A-Za-z0-9\\-_.]"));
    // The bundle identifier comes from the application itself and may hold any character, so only
    // letters, digits, "-", "_" and "." stay in the file name. Leading dots go too: "../com.foo"
    // first becomes "..com.foo" and then "com.foo".
    fileName.remove(disallowed);
    while (fileName.startsWith(QLatin1Char('.'))) fileName.remove(0, 1);
    const QByteArray png = IconHelper::pngIconDataForApp(app.path());
    *made = !png.isEmpty();
    const std::shared_ptr<VersionNumber> installed = app.installedVersion();
    // An application without an installed version is still reported, with an empty version.
    return {{QStringLiteral("version"), installed ? installed->distinguishableVersion() : QString()},
            {QStringLiteral("bundleIdentifier"), bid},
            {QStringLiteral("fileName"), fileName + QStringLiteral(".png")},
            {QStringLiteral("pngData"), base64String(png)}};
}

} // namespace

// ---- Values ----

QString CGIInfoHelper::reportValue(const QVariant &value)
{
    // Trimming comes last, so that white space left at the ends by the two cleaning steps goes as
    // well.
    return trimmedOfWhitespaceAndNewlines(cleanedForSendingToDB(cleaned(value)));
}

QString CGIInfoHelper::installPathForSendingToDB(const QString &appPath)
{
    // A path in the home folder begins with "~" after this, which leaves the user's name out of
    // the report. Other paths are sent as unmappedMacPath() gives them.
    QString path = Platform::abbreviateWithTilde(appPath);
    if (!path.startsWith(QLatin1Char('~'))) path = Platform::unmappedMacPath(appPath);
    // The prefix is 14 characters long, so "/Applications/Utilities/Foo.app" becomes
    // "Utilities/Foo.app".
    if (path.startsWith(QLatin1String("/Applications/"))) path = path.mid(14);
    // Up to 250 characters go out whole; from 251 on only the last part is kept, as cutting the
    // path would lose the application's name.
    if (path.size() >= 251) path = QFileInfo(path).fileName();
    return reportValue(path);
}

bool CGIInfoHelper::shouldRemoveCodePartOfSubmission(const QString &signingAuthority, const QDateTime &signingDate,
                                                     const QDateTime &releaseDate)
{
    // A listed authority decides by itself, whatever the dates say.
    if (signaturesToRemoveCodePartOfSubmission().contains(signingAuthority)) return true;
    // Without both dates there is nothing to compare, and the signing facts stay in the report.
    if (!isKnownDate(signingDate) || !isKnownDate(releaseDate)) return false;
    const QDateTime earliest(QDate(2007, 1, 1), QTime(0, 0), QTimeZone::utc());
    // A release date up to the start of 2007, or a day or more in the future, is not plausible. It
    // says nothing about the signature, so the facts are kept.
    if (releaseDate <= earliest || releaseDate >= Platform::Clock::now().addSecs(86400)) return false;
    const double days = double(signingDate.msecsTo(releaseDate)) / 86400000.0;
    // The difference is positive when the release follows the signing. For a signature made on the
    // 10th, releases from the 8th to the 14th are accepted, both ends included. One on the 7th
    // gives -3 and one on the 15th gives 5, and both remove the signing facts.
    return days < -2.0 || days > 4.0;
}

// ---- The application report ----

void CGIInfoHelper::sendInfoForApp(const QString &appPath, const InfoDictionary &infoPlist, bool isMASApp, bool debugForceSend,
                                   const ConfigFileEntry &appEntry, const std::shared_ptr<AppInfo> &appInfo)
{
    // Status 0 stands for an application that is not ignored. sendInfoForIgnoredApp() calls the
    // inner method itself with its own status.
    _sendInfoForApp(appPath, infoPlist, isMASApp, debugForceSend, appEntry, appInfo, 0);
}

void CGIInfoHelper::_sendInfoForApp(const QString &appPath, const InfoDictionary &infoPlist, bool isMASApp, bool debugForceSend,
                                    const ConfigFileEntry &appEntry, const std::shared_ptr<AppInfo> &appInfo, int ignoreStatus)
{
    // The identifier and versions are cleaned first, because the marker, the check values and the
    // report's fields must all use the same texts.
    const QString bid = infoValue(infoPlist, "CFBundleIdentifier");
    if (bid.isEmpty()) {
        xq_log_level(5, "Error: ignoring sendInfo for app without bundle identifier %@ %@", appPath, Platform::describe(QVariant(infoPlist)));
        return;
    }
    const QString svs = infoValue(infoPlist, "CFBundleShortVersionString");
    const QString bv = infoValue(infoPlist, "CFBundleVersion");
    // Both versions are part of the marker, so an updated application is reported anew. Identifier
    // com.example.app with build 120 and version 1.2 gives "AIT_com.example.app1201.2".
    const QString marker = QStringLiteral("AIT_") + bid + bv + svs;
    // Any stored value ends the matter, 1 as well as 2. debugForceSend passes over this check and
    // the next one, but not over those further down.
    if (!debugForceSend && cache()->objectForKeyedSubscript(marker).isValid()) return;

    // Applications from the App Store are not put to this check.
    if (!debugForceSend && !isMASApp) {
        bool retryLater = false;
        if (PlatinumSupportHelper::shouldSkipSending(infoPlist, appPath, &retryLater)) {
            // A vendor source that could not be reached decides at a later scan.
            if (!retryLater) cache()->setObjectForKeyedSubscript(2, marker);
            return;
        }
    }

    // The installed version's own release date is preferred, and the executable's creation date
    // stands in for it. If neither is known nothing is sent, and since no marker is set, a later
    // scan tries again.
    QDateTime releaseDate = appInfo ? appInfo->installedReleaseDate() : QDateTime();
    if (!isKnownDate(releaseDate)) releaseDate = InfoPlistHelper::getExecutableCreationDate(appPath, infoPlist);
    if (!isKnownDate(releaseDate)) {
        xq_log_level(3, "Error: ignoring sendInfo for app we can't determine a creation date - most likely the app installation is damaged: %@", appPath);
        return;
    }

    const QString installPath = installPathForSendingToDB(appPath);
    // Both conditions must hold: an application under /Applications is reported even when the home
    // folder lies in an unusual place. No marker is set here, so the outcome can change once the
    // folder does.
    if (!Platform::unmappedMacPath(appPath).startsWith(QLatin1String("/Applications/")) && unsupportedUserFolderLocation()) {
        xq_log_level(5, "Error: ignoring sendInfo for app due to invalid user folder location %@", appPath);
        return;
    }

    QString minimumOS;
    const QVariant fixedMinimum = appEntry.minimumOSForSendingToDB();
    // A minimum system fixed in the application's configuration entry takes precedence over the
    // one the application states.
    if (fixedMinimum.isValid() && !fixedMinimum.isNull()) {
        const QString fixedSystemRequirements = fixedMinimum.toString();
        // The two are compared only while the application has no update pending. The fixed value
        // is expected to be higher than the stated one; if it is not, the check failure is raised,
        // and the fixed value is used all the same.
        if (appInfo && appInfo->hasUpdate() == 0) {
            const QString minimumSystemRequirements = appInfo->minimumOS();
            if (QZSUStandardVersionComparator::defaultComparator()->compareVersion(minimumSystemRequirements, fixedSystemRequirements) != -1)
                XQ_CHECK_FAILED(QStringLiteral("([vc compareVersion:minimumSystemRequirements toVersion:fixedSystemRequirements] == NSOrderedAscending)"),
                                makeString("%@ %@ %@ %@", Platform::describe(QVariant(infoPlist)), minimumSystemRequirements,
                                           fixedSystemRequirements, QZHostInformation::machineType()));
        }
        minimumOS = fixedSystemRequirements;
    } else if (appInfo) {
        // Without a fixed value and without appInfo the field stays empty.
        minimumOS = appInfo->minimumOS();
    }

    // appInfo is null for ignored applications. The signature is then empty and the signing date
    // unknown, which the checks below take as nothing to object to.
    const QString signature = appInfo ? appInfo->codesignSignature() : QString();
    const QDateTime signingDate = appInfo ? appInfo->codesignDate() : QDateTime();
    // The length is limited before the cleaning, so the cleaning works on at most 250 characters
    // of what may be a very long text.
    const QString copyright = reportValue(clamp(infoText(infoPlist, "NSHumanReadableCopyright"), 250));
    // Kept in a variable because the day goes both into the check values and into field "h", and
    // the two must agree.
    const QString releaseDay = dayText(releaseDate);
    const QVariant appType = infoPlist.value(kXQAppTypeKey);
    const QString category = infoText(infoPlist, "LSApplicationCategoryType");

    // A test application is turned away without a marker, so the message returns at each attempt.
    if (infoText(infoPlist, "CFBundleExecutable") == QLatin1String("fake_executable")) {
        xq_log_level(3, "Error: ignoring sendInfo for app because this is a Ombrisk INTERNAL FAKE APP - whatever you are doing, stop it!!!!!!!!!!!!!!!!!!!: %@", appPath);
        return;
    }
    // Beta builds and borrowed names are ruled out for good: marker 2 means this version is not
    // looked at again.
    if (signature == QLatin1String("TestFlight Beta Distribution") || isImpersonation(bid, signature, copyright)) {
        cache()->setObjectForKeyedSubscript(2, marker);
        return;
    }
    // Such a signature is expected only with identifiers that carry the prefix "|io|". Without it
    // the application was classified wrongly, so this raises a check failure and marks the version
    // instead of sending it.
    if (signature == QLatin1String("Apple iPhone OS Application Signing") && !bid.startsWith(QLatin1String("|io|"))) {
        XQ_CHECK_FAILED(QStringLiteral("![codeSignatureAuthority isEqualToString:@\"Apple iPhone OS Application Signing\"]"),
                        Platform::describe(QVariant(infoPlist)));
        cache()->setObjectForKeyedSubscript(2, marker);
        return;
    }
    const bool removeCodePart = shouldRemoveCodePartOfSubmission(signature, signingDate, releaseDate);

    // Uses the same strings as the fields "a", "c", "d" and "h" below. Changing one of these
    // fields without the digest would make "i" and "j" disagree with the report.
    const QByteArray digest = reportDigest(bid, svs, bv, releaseDay);
    // The flags in "p" add up: 1 for a repaired bundle identifier, 2 for repaired versions, 3 for
    // both. "o" falls back to 1 when the dictionary has no type. "q" and "r" are blank when the
    // signing facts are to be left out, but "m" still looks at the signature. "w" holds the
    // category only if it has the standard prefix, and otherwise the long version string.
    const FormFields fields{
        {QStringLiteral("a"), bid},
        {QStringLiteral("b"), infoValue(infoPlist, "CFBundleGetInfoString")},
        {QStringLiteral("c"), svs},
        {QStringLiteral("d"), bv},
        {QStringLiteral("e"), reportValue(minimumOS)},
        {QStringLiteral("f"), copyright},
        {QStringLiteral("g"), installPath},
        {QStringLiteral("h"), releaseDay},
        {QStringLiteral("i"), QString::fromLatin1(digest.toHex())},
        {QStringLiteral("j"), reportCheckNumber(digest)},
        {QStringLiteral("y"), buildNumber()},
        {QStringLiteral("u"), uniqueIdentifierForDB()},
        {QStringLiteral("m"), isMASApp || signature.endsWith(QLatin1String(" Application Signing")) ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("k"), QString::number(appInfo ? appInfo->executableArchitectures() : 0)},
        {QStringLiteral("n"), QString::number(ignoreStatus)},
        {QStringLiteral("o"), QString::number(appType.isValid() ? appType.toInt() : 1)},
        {QStringLiteral("p"), QString::number((infoPlist.contains(kXQDidFixupBIDKey) ? 1 : 0) + (infoPlist.contains(kXQDidFixupVersionKey) ? 2 : 0))},
        {QStringLiteral("q"), removeCodePart ? QStringLiteral("") : dayText(signingDate)},
        {QStringLiteral("r"), removeCodePart ? QStringLiteral("") : reportValue(signature)},
        {QStringLiteral("s"), infoValue(infoPlist, "CFBundleName")},
        {QStringLiteral("t"), infoValue(infoPlist, "CFBundleExecutable")},
        {QStringLiteral("v"), infoValue(infoPlist, "CFBundleDisplayName")},
        {QStringLiteral("w"), category.startsWith(QLatin1String("public.app-category.")) ? reportValue(category)
                                                                                         : infoValue(infoPlist, "CFBundleLongVersionString")},
    };
    // The finished address is built here and captured by value with the other texts, so the queued
    // task needs nothing from the caller when its turn comes.
    const QUrl url = requestURL(backendURL(), QStringLiteral("submit2.cgi"), fields);
    reportQueue().post([url, marker, appPath, installPath] {
        // post() waits for the server on the queue's thread. The marker is set only after an
        // answer, so a report that got none is not taken for sent.
        const QByteArray answer = post(url, kReportTimeout);
        settleApplicationReport(marker, QString::fromUtf8(answer), appPath, installPath);
    });
}

void CGIInfoHelper::sendInfoForIgnoredApp(const QString &appPath, const QString &provisionalBid, const InfoDictionary &infoPlist,
                                          bool isMASApp, const std::optional<ConfigFileEntry> &appEntry, int ignoreStatus)
{
    // A quick way out before the property list is read from disk. The provisional identifier can
    // be empty or differ from the final one, so the check is repeated below with the final one.
    if (!provisionalBid.isEmpty() && cache()->objectForKeyedSubscript(QStringLiteral("IAS|") + provisionalBid).isValid()) return;
    // An implicitly ignored application is not expected here. The check failure is raised, but the
    // code goes on.
    if (ignoreStatus == 2) XQ_CHECK_FAILED(QStringLiteral("ignoreStatus != kIgnoreReasonIgnoredImplicitely"), appPath);
    if (provisionalBid.startsWith(QLatin1String("com.apple.ist."))) {
        XQ_CHECK_FAILED(QStringLiteral("0"), appPath);
        return;
    }
    InfoDictionary info = infoPlist;
    bool storeEdition = isMASApp;
    // A dictionary from the caller is used as it is. Only an empty one is read from disk, and then
    // the receipt in the bundle decides whether this is a store edition, in place of isMASApp.
    if (info.isEmpty()) {
        const bool hasReceipt = QFileInfo::exists(appPath + QStringLiteral("/Contents/_MASReceipt/receipt"));
        InfoPlistOptions options;
        // With a store receipt the identifier is taken as it stands and not repaired.
        options.fixupBundleIdentifier = !hasReceipt;
        options.fixupVersionNumbers = true;
        options.blockUnwantedApps = false;
        options.applyTypePrefix = true;
        info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(appPath, options);
        storeEdition = hasReceipt;
    }
    // Built from the dictionary's identifier, which can differ from the provisional one, for
    // example by a type prefix. No version is part of it, so an ignored application is reported
    // once and not for each update.
    const QString marker = QStringLiteral("IAS|") + reportValue(info.value(QStringLiteral("CFBundleIdentifier")));
    if (cache()->objectForKeyedSubscript(marker).isValid()) return;
    // Set before the task starts, so a further call returns early while the first is still at
    // work. It stays set however the report ends.
    cache()->setObjectForKeyedSubscript(1, marker);
    const ConfigFileEntry entry = appEntry.value_or(ConfigFileEntry());
    dispatch_async_back([appPath, info, storeEdition, entry, ignoreStatus] {
        // The version marker is still checked in there, as debugForceSend is false. Without
        // appInfo the release date comes from the executable, and the architectures are sent as 0.
        _sendInfoForApp(appPath, info, storeEdition, false, entry, nullptr, ignoreStatus);
    });
}

// ---- Side reports ----

QByteArray CGIInfoHelper::iconListKey() { return QByteArray::fromHex(serviceSetting(kIconListKeyKey).toLatin1()); }

QStringList CGIInfoHelper::iconListFromData(const QByteArray &scrambled)
{
    // The order matters: the key is taken off first, since only then are the bytes a valid XZ
    // stream. The limit of 16 << 20, or 16777216 bytes, keeps a damaged list from filling the
    // memory.
    const QByteArray text = decodeXZ(xorWith(scrambled, iconListKey()), kMaximumIconListSize);
    if (text.isNull()) return {};
    // Not every Qt build can decode this character set. Latin-1 stands in then, which gives the
    // same result for plain ASCII identifiers.
    QStringDecoder macRoman("macintosh");
    const QString decoded = macRoman.isValid() ? QString(macRoman(text)) : QString::fromLatin1(text);
    QStringList identifiers;
    // A run of line ends counts as one separator, so lists with CR, LF or both are read alike.
    for (const QString &line : decoded.split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts))
        identifiers.append(line.trimmed());
    // Lines that held only white space are empty after the trimming and are dropped here.
    identifiers.removeAll(QString());
    return identifiers;
}

// Takes effect with the next icon report that reads the list. An empty path brings back the
// bundled list.
void CGIInfoHelper::setIconListFile(const QString &path) { state().iconListFile.set(path); }

void CGIInfoHelper::sendIconReport(const QList<std::shared_ptr<AppInfo>> &apps, bool force)
{
    if (!force) {
        // Only every twentieth call goes on: those that find the counter at 0, 20, 40 and so on.
        // The counter is raised before the checks below, so a call made offline uses up its turn.
        const qint64 calls = defaultInt(QStringLiteral("sendIconReportCount"));
        setDefaultInt(QStringLiteral("sendIconReportCount"), calls + 1);
        if (calls % 20 != 0) return;
    }
    if (!reportsAllowed() || !isOnline()) return;
    dispatch_async_back([apps, force] {
        // Read inside the task, so that the file access and decoding do not hold up the caller.
        const QSet<QString> known = knownIconBundleIdentifiers();
        const auto iconSent = [](const AppInfo &app) { return defaultInt(QStringLiteral("IST_") + app.bundleIdentifier()) != 0; };
        // The first pass only counts the applications that need a report. The number decides
        // whether anything is sent at all and limits the repeats in the second pass.
        int pending = 0;
        for (const std::shared_ptr<AppInfo> &app : apps) {
            if (!force && known.contains(app->bundleIdentifier())) continue;
            if (!force && app->hasUpdate() && app->originalBundleIdentifier().isEmpty()) continue;
            if (!force && iconSent(*app)) continue;
            ++pending;
        }
        // Without a new icon nothing goes out, not even a repeat of a known one.
        if (pending < 1) return;
        QVariantList entries;
        for (const std::shared_ptr<AppInfo> &app : apps) {
            if (app->hasUpdate() || app->hasIgnoredUpdate() || !app->originalBundleIdentifier().isEmpty()) continue;
            if (!force && known.contains(app->bundleIdentifier())) {
                // Now and then an icon the website has is sent again, to replace old ones.
                if (pending > 29 || generateRandomIntBetween(0, 10) != 5) continue;
                // Counting each repeat makes the limit work: with 12 pending icons at most 18
                // known ones can join before the count reaches 30.
                ++pending;
            }
            if (!force && iconSent(*app)) continue;
            // Set before the icon is made, so an application without a usable icon is not tried
            // again each time. With force the marker is ignored but still set.
            setDefaultInt(QStringLiteral("IST_") + app->bundleIdentifier(), 1);
            bool made = false;
            const QVariantMap entry = iconEntry(*app, &made);
            if (made) entries.append(entry);
        }
        if (entries.isEmpty()) return;
        // All records travel as one JSON array in a single request.
        postReport(websiteURL(), QStringLiteral("cgi-bin/iconreport.cgi"), QStringLiteral("iconreport3"),
                   QString::fromUtf8(writeJSON(QVariant(entries))));
    });
}

void CGIInfoHelper::sendElectronReport(const InfoDictionary &infoPlist, const QString &appPath)
{
    if (!reportsAllowed() || !isOnline()) return;
    // Read before the task starts, so only the identifier is copied into it and not the whole
    // dictionary.
    const QString bid = infoText(infoPlist, "CFBundleIdentifier");
    dispatch_async_back([bid, appPath] {
        const QString marker = QStringLiteral("BRT_") + bid + QLatin1Char('|');
        // The marker holds no version, so each identifier is reported once. It is claimed before
        // the file is read.
        if (!claimMarker(marker)) return;
        QFile file(appPath + QStringLiteral("/Contents/Resources/app-update.yml"));
        // A file that is absent or unreadable gives an empty text. The report is sent even so and
        // consists of the identifier and "|".
        const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        // The lines are joined into one, so "provider: generic" followed by "channel: latest" is
        // sent as "provider: generic|channel: latest" after the identifier.
        const QString joined = lines(text).join(QLatin1Char('|')).trimmed();
        postReport(backendURL(), QStringLiteral("electronreport.cgi"), QStringLiteral("electronreport"), bid + QLatin1Char('|') + joined);
    });
}

void CGIInfoHelper::sendSparkleReport(const InfoDictionary &infoPlist, const QString &appPath, const QString &feedToIgnore)
{
    if (!reportsAllowed() || !isOnline()) return;
    dispatch_async_back([infoPlist, appPath, feedToIgnore] {
        const QString bid = infoText(infoPlist, "CFBundleIdentifier");
        const QVariant bundleVersion = infoPlist.value(QStringLiteral("CFBundleVersion"));
        // The build number is preferred, and the short version is used only when the dictionary
        // has no build number at all. As part of the marker it makes each new version report its
        // feeds again.
        const QString version = bundleVersion.isValid() ? bundleVersion.toString()
                                                        : infoPlist.value(QStringLiteral("CFBundleShortVersionString")).toString();
        const QString marker = QStringLiteral("SRT2_") + bid + QLatin1Char('|') + version;
        // Only read here and set at the end. If the program quits between two feeds, the whole
        // report is repeated next time.
        if (defaultInt(marker) != 0) return;
        for (const QString &line : SparkleFeedDetectionHelper::getSparkleFeedsForApp(appPath, infoPlist, feedToIgnore)) {
            postReport(backendURL(), QStringLiteral("sparklereport.cgi"), QStringLiteral("sparklereport"), cleanedForSendingToDB(line));
            // Each feed is a request of its own, and the pause spreads them out. It holds up only
            // this background task.
            Platform::Clock::sleepFor(1.0);
        }
        // Set as well when no feed was found, so the search is not repeated for this version.
        setDefaultInt(marker, 1);
    });
}

void CGIInfoHelper::sendMissingVersionReport(const QString &appPath, const InfoDictionary &infoPlist)
{
    if (!reportsAllowed() || !isOnline()) return;
    dispatch_async_back([appPath, infoPlist] {
        const QString bid = infoText(infoPlist, "CFBundleIdentifier");
        const QString marker = QStringLiteral("MVR2_") + bid;
        // Claimed before the backend is asked, so the question is put once per identifier, even if
        // the checks below end without a report.
        if (!claimMarker(marker)) return;
        const std::optional<QVariantList> entries = receiveInfoForApp(bid, 0);
        if (!entries || entries->isEmpty()) return;
        const QVariantMap first = entries->first().toMap();
        // The report makes sense only if the backend knows this very identifier. The first entry
        // decides, and it must have at least one of the two versions.
        if (first.value(QStringLiteral("CFBundleIdentifier")).toString() != bid) return;
        if (first.value(QStringLiteral("CFBundleVersion")).toString().isEmpty()
            && first.value(QStringLiteral("CFBundleShortVersionString")).toString().isEmpty())
            return;
        const QString executable = InfoPlistHelper::getRealExecutablePath(appPath, infoPlist);
        // Without an executable the date stays invalid and the report is given up on the next
        // line.
        const QDateTime created = executable.isEmpty() ? QDateTime() : fileCreationDate(QUrl::fromLocalFile(executable));
        if (!isKnownDate(created)) return;
        reportErrorEvent(123, {{QStringLiteral("bid"), bid},
                                {QStringLiteral("infoPlist"), Platform::describe(QVariant(infoPlist))},
                                {QStringLiteral("fileDate"), dayText(created)}});
    });
}

void CGIInfoHelper::verifyUserAgent()
{
    if (!isOnline()) return;
    dispatch_async_back([] {
        // The request carries no fields; what counts is the text that comes back, which is judged
        // as the User-Agent that reached the server.
        const QString answer = QString::fromUtf8(post(requestURL(websiteURL(), QStringLiteral("cgi-bin/useragent.cgi"), {}), kReportTimeout));
        // No answer proves nothing, so the stored setting keeps its value.
        if (answer.isEmpty()) return;
        if (answer.startsWith(QLatin1String("Velkora/"))) {
            // Clears an earlier finding, so the setting recovers once the network passes the
            // User-Agent on unchanged.
            setDefaultInt(QStringLiteral("HaveDamagedUserAgent"), 0);
            return;
        }
        // An answer that looks like an ordinary browser raises no event, but it still counts as
        // damaged: the setting and the message below follow in both cases.
        if (!answer.startsWith(QLatin1String("Mozilla/"))) reportErrorEvent(208, {{QStringLiteral("userAgent"), answer}});
        setDefaultInt(QStringLiteral("HaveDamagedUserAgent"), 1);
        showUserMessage(QStringLiteral("FaultyUserAgent"), localized(QStringLiteral("Faulty User-Agent Detected")),
                        localized(QStringLiteral("Note that Velkora can not work flawlessly on your Mac, because something in "
                                                 "your network is damaging Velkora's 'User-Agent'. You will be unable to "
                                                 "update many apps including e.g. 'VLC' until you fix this problem.")));
    });
}
