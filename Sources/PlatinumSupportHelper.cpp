/*
 * Decides whether an installed application's version data may be reported, by asking a vendor's
 * service or judging the version text to see if the build counts as released. shouldSkipSending
 * turns the verdict of releaseTest into yes or no; releaseTest chooses between no test, the
 * page-and-pattern test set in the configuration entry, and a function from the vendorTests table.
 * The tests share one convention: Report for a confirmed build, Withhold for one that is not
 * confirmed or whose answer has the wrong shape, RetryLater when no usable answer came. The code
 * here keeps no state between calls except the constant table.
 */
#include "Sources/PlatinumSupportHelper.h"

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "DataModel/ConfigFileEntry.h"
#include "DataModel/VersionTransformationHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Description.h"
#include "Platform/HttpTransfer.h"
#include "Sources/ServiceSettings.h"
#include "Sources/SparkleFeedParser.h"

#include <QFile>
#include <QRegularExpression>

#include <functional>
#include <stdexcept>

using namespace marlo;

namespace {

using Verdict = PlatinumSupportHelper::Verdict;

// Version transformations the tests use: padding to three components, and
// removing one trailing ".0".
constexpr qint64 kPadToThreeComponents = 110;
constexpr qint64 kRemoveOneTrailingZero = 57;

// A vendor's answer whose shape is not the expected one.
struct UnexpectedAnswer : std::runtime_error {
    using std::runtime_error::runtime_error;
};

QString infoText(const InfoDictionary &info, const char *key)
{
    const QVariant v = info.value(QString::fromLatin1(key));
    return v.isValid() && !v.isNull() ? v.toString() : QStringLiteral("");
}

// Presence alone counts, so a stored false or 0 is marked as well; isTrue looks at the value.
bool isMarked(const QVariant &value) { return value.isValid() && !value.isNull(); }

bool isTrue(const QVariant &value)
{
    if (!isMarked(value)) return false;
    // A text has to read as a non-zero integer: "1" is true, while "0", "yes" and "true" are false
    // because toLongLong() gives 0 for them. QVariant::toBool() would accept the last two.
    if (value.typeId() == QMetaType::QString) return value.toString().toLongLong() != 0;
    return value.toBool();
}

// The address of a path on a vendor's host (the path is already percent-encoded).
QUrl vendorURL(const QString &hostKey, const QString &encodedPath)
{
    // Slashes at the end of the setting are dropped because the paths start with one: "host//" and
    // "/view" make "host/view".
    QString base = serviceSetting(hostKey);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl::fromEncoded((base + encodedPath).toUtf8());
}

// The page's bytes; nothing when no answer came (no connection, a time-out, a
// refused certificate) or the server reported passing trouble (408, 429, 5xx).
// A URL the transfer layer never fetches answers empty bytes.
std::optional<QByteArray> fetch(const QUrl &url)
{
    const Platform::HttpResponse response = Platform::performHttpRequest(Platform::HttpRequest(url));
    // Present but empty bytes make the tests withhold; nullopt would make them ask again later for
    // a URL that is never fetched.
    if (response.error == Platform::HttpError::UnsupportedURL) return QByteArray("");
    if (!response.succeeded()) return std::nullopt;
    if (response.status >= 500 || response.status == 408 || response.status == 429) return std::nullopt;
    return response.body.isNull() ? QByteArray("") : response.body;
}

std::optional<QString> fetchText(const QUrl &url)
{
    const std::optional<QByteArray> bytes = fetch(url);
    if (!bytes) return std::nullopt;
    const QString text = string(*bytes);
    return text.isNull() ? QStringLiteral("") : text;
}

// A version text is found only when it is not empty.
bool containsVersion(const QString &text, const QString &version)
{
    // QString::contains() is true for an empty text, so without the first test a missing version
    // would be confirmed by any page.
    return !version.isEmpty() && text.contains(version);
}

Verdict reportWhen(bool confirmed) { return confirmed ? Verdict::Report : Verdict::Withhold; }

// The leading decimal number of a text (0 when none), as a number reading of a
// version component takes it.
qint64 leadingNumber(const QString &text)
{
    // "40b2" gives 40 and "b4" gives 0. A run of digits too long for 64 bits also gives 0, as
    // toLongLong() does on overflow.
    qsizetype end = 0;
    while (end < text.size() && text.at(end).isDigit()) ++end;
    return text.left(end).toLongLong();
}

// A JSON scalar as text; a whole number without a fraction.
QString scalarText(const QVariant &value)
{
    if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        // 18.0 becomes "18" and 1.5 stays "1.5", so that joined components can equal a version
        // text.
        if (d == double(qint64(d))) return QString::number(qint64(d));
    }
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantList)
        throw UnexpectedAnswer("not a scalar");
    return value.toString();
}

// A missing or null member reads as empty, so the lookups that follow just find nothing; a value
// of another type throws, which jsonTest turns into Withhold.
QVariantMap expectMap(const QVariant &value)
{
    if (!value.isValid() || value.isNull()) return {};
    if (value.typeId() != QMetaType::QVariantMap) throw UnexpectedAnswer("not an object");
    return value.toMap();
}

QVariantList expectList(const QVariant &value)
{
    if (!value.isValid() || value.isNull()) return {};
    if (value.typeId() != QMetaType::QVariantList) throw UnexpectedAnswer("not an array");
    return value.toList();
}

// A JSON answer read by `read`; an unexpected shape is a failed check and withholds.
Verdict jsonTest(const QUrl &url, const std::function<bool(const QVariantMap &)> &read)
{
    // Only a missing answer leads to a retry. An empty body, a root that is not an object, and a
    // standard exception from parsing or from `read` all withhold.
    const std::optional<QByteArray> bytes = fetch(url);
    if (!bytes) return Verdict::RetryLater;
    if (bytes->trimmed().isEmpty()) return Verdict::Withhold;
    try {
        const QVariant json = JSONObject(*bytes);
        if (json.typeId() != QMetaType::QVariantMap) return Verdict::Withhold;
        // `read` is called before jsonTest returns, so callers may pass lambdas that capture their
        // arguments by reference.
        return reportWhen(read(json.toMap()));
    } catch (const std::exception &e) {
        XQ_CHECK_FAILED(QStringLiteral("!e"), makeString("%@ %@", url.toString(), QString::fromUtf8(e.what())));
        return Verdict::Withhold;
    }
}

// ---- The vendors' tests

struct Build {
    // vendorTest fills this struct by position and all four members are texts, so a changed order
    // would still compile and silently swap the values.
    QString bundleIdentifier;
    QString shortVersion;
    QString bundleVersion;
    QString appPath;
};

Verdict officeTest(const Build &b)
{
    // The channel is checked first, so External and InsiderFast builds are withheld without a
    // request.
    const QString channel = stringForKeyOfForeignApp(QStringLiteral("ChannelName"), QStringLiteral("com.microsoft.autoupdate2"));
    if (channel.contains(QLatin1String("External")) || channel.contains(QLatin1String("InsiderFast"))) return Verdict::Withhold;
    const std::optional<QString> page =
        fetchText(vendorURL(kReleaseTestOfficeURLKey, QStringLiteral("/en-us/officeupdates/update-history-office-for-mac")));
    if (!page) return Verdict::RetryLater;
    const QString current = splitBeforeFull(splitAfterFull(*page, QStringLiteral("lists the most current packages")),
                                            QStringLiteral("Most current packages for other "));
    try {
        const QString padded = VersionTransformationHelper::transformVersionNumber(b.shortVersion, kPadToThreeComponents);
        // split() returns at least one part even for an empty text, so last() has an element; an
        // empty build is turned down below.
        const QString build = b.bundleVersion.split(QLatin1Char('.')).last();
        // Both spellings are searched: 16.23 with bundle version 16.23.19030902 is looked for as
        // "16.23.0 (19030902)" and as "16.23 (19030902)".
        const QString shorter = VersionTransformationHelper::transformVersionNumber(padded, kRemoveOneTrailingZero);
        return reportWhen(!build.isEmpty()
                          && (current.contains(makeString("%@ (%@)", padded, build))
                              || current.contains(makeString("%@ (%@)", shorter, build))));
    } catch (...) {
        return Verdict::Withhold;
    }
}

Verdict dropboxTest(const Build &b)
{
    // Needs no request: exactly three parts with a middle one of 4 are reported, such as 68.4.102,
    // while 68.3.10 and 68.4 are withheld.
    const QStringList parts = b.bundleVersion.split(QLatin1Char('.'));
    return reportWhen(parts.size() == 3 && leadingNumber(parts[1]) == 4);
}

// Compares the build ID in the installed application.ini with the one the update server names in
// answer to a fixed request. Only an equal ID is reported, so both older and newer builds are
// withheld.
Verdict firefoxDeveloperTest(const Build &b)
{
    QFile ini(b.appPath + QStringLiteral("/Contents/Resources/application.ini"));
    const QString settings = ini.open(QIODevice::ReadOnly) ? QString::fromUtf8(ini.readAll()) : QString();
    const qsizetype at = settings.indexOf(QLatin1String("BuildID="));
    if (at < 0) return Verdict::Withhold;
    QString installed = settings.mid(at + 8);
    // Cuts at the line end. If no line end follows, indexOf() gives -1 and left(-1) returns the
    // whole rest.
    installed = installed.left(installed.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]"))));
    const QString path = QStringLiteral("/update/6/Firefox/66.0/20190218131312/Darwin_x86_64-gcc3/en-US/")
                         + QStringLiteral("aurora")
                         + QStringLiteral("/Darwin%2018.2.0/ISET:SSE4_2,MEM:16384/default/default/update.xml?force=1");
    const std::optional<QByteArray> answer = fetch(vendorURL(kReleaseTestFirefoxURLKey, path));
    if (!answer) return Verdict::RetryLater;
    const QString text = QString::fromUtf8(*answer);
    const qsizetype attribute = text.indexOf(QLatin1String("buildID=\""));
    if (attribute < 0) return Verdict::Withhold;
    const qsizetype start = attribute + 9;
    const qsizetype end = text.indexOf(QLatin1Char('"'), start);
    if (end < 0) return Verdict::Withhold;
    return reportWhen(!installed.isEmpty() && text.mid(start, end - start) == installed);
}

Verdict gpgKeychainTest(const Build &b)
{
    // Judges the text alone: "1.5" is reported, while "1.5 (1234)" and "1.5b2" are withheld.
    return reportWhen(!b.shortVersion.contains(QLatin1String(" (")) && !b.shortVersion.contains(QLatin1Char('b')));
}

Verdict perfectlyClearTest(const Build &b)
{
    const QString product = b.bundleIdentifier.contains(QLatin1String("Workbench")) ? QStringLiteral("Perfectly Clear Workbench")
                                                                                     : QStringLiteral("Perfectly Clear Complete");
    return jsonTest(vendorURL(kReleaseTestPerfectlyClearURLKey, QStringLiteral("/products/1.4.1.1580/macosx/uid")),
                    [&](const QVariantMap &answer) {
                        const QVariantMap catalog = expectMap(answer.value(QStringLiteral("ProductCatalog")));
                        for (const QVariant &item : expectList(catalog.value(QStringLiteral("Products")))) {
                            const QVariantMap entry = expectMap(item);
                            if (entry.value(QStringLiteral("Product")).toString() != product) continue;
                            const QVariantList version = expectList(entry.value(QStringLiteral("Version")));
                            // Skipped because version.last() below needs at least one element.
                            if (version.isEmpty()) continue;
                            // All parts but the last form the short version and the last is the
                            // bundle version: [3, 7, 0, 1580] matches 3.7.0 with bundle version
                            // 1580.
                            QStringList leading;
                            for (qsizetype i = 0; i + 1 < version.size(); ++i) leading << scalarText(version[i]);
                            if (leading.join(QLatin1Char('.')) == b.shortVersion && scalarText(version.last()) == b.bundleVersion)
                                return true;
                        }
                        return false;
                    });
}

Verdict xcodeTest(const Build &b)
{
    const QString xcode = QStringLiteral("com.apple.dt.Xcode");
    const QVariantList results = AppInfoServices::appStoreLookup(xcode, QStringLiteral("us"), false);
    // The store always lists it: no result means the lookup failed.
    if (results.isEmpty()) return Verdict::RetryLater;
    for (const QVariant &result : results) {
        const QVariantMap r = result.toMap();
        // The empty check matters because a result without a version reads as an empty text and
        // would equal a missing short version.
        if (r.value(QStringLiteral("bundleId")).toString() == xcode && !b.shortVersion.isEmpty()
            && r.value(QStringLiteral("version")).toString() == b.shortVersion)
            return Verdict::Report;
    }
    return Verdict::Withhold;
}

Verdict neoOfficeTest(const Build &b)
{
    // Only the number of ASCII digits counts, not where they stand: "2017.15" has six and is
    // reported, "5" has one and is withheld.
    qsizetype digits = 0;
    for (const QChar c : b.bundleVersion)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ++digits;
    return reportWhen(digits >= 2 && digits <= 10);
}

Verdict craxTest(const Build &b)
{
    const QString feed = vendorURL(kReleaseTestCraxURLKey, QStringLiteral("/php/profileInfo")).toString();
    const QByteArray data = SparkleFeedParser::downloadFeedURL(feed);
    // Null bytes mean a retry. Empty but non-null bytes go on to the parser, and without a parser
    // or a newest item the build is withheld.
    if (data.isNull()) return Verdict::RetryLater;
    const std::unique_ptr<SparkleFeedParser> parser = SparkleFeedParser::initWithFeedData(data, feed);
    return reportWhen(parser && parser->newestItemForAnyOS && !b.bundleVersion.isEmpty()
                      && parser->newestItemForAnyOS->bundleVersion == b.bundleVersion);
}

// The version tracker's page of a game, up to its first "Europe", must name the version.
std::function<Verdict(const Build &)> trackerTest(const QString &path, bool bundleVersion)
{
    // The captures are copies because the returned function outlives this call: vendorTests keeps
    // it in its static table.
    return [path, bundleVersion](const Build &b) {
        const std::optional<QString> page = fetchText(vendorURL(kReleaseTestVersionTrackerURLKey, path));
        if (!page) return Verdict::RetryLater;
        return reportWhen(containsVersion(splitBeforeFull(*page, QStringLiteral("Europe")),
                                          bundleVersion ? b.bundleVersion : b.shortVersion));
    };
}

Verdict silhouetteTest(const Build &b)
{
    const std::optional<QString> page =
        fetchText(vendorURL(kReleaseTestSilhouetteURLKey, QStringLiteral("/ajax/?action=software/get_download_data&software=ss")));
    if (!page) return Verdict::RetryLater;
    const qsizetype at = page->indexOf(QLatin1String("current_version"));
    if (at < 0) return Verdict::Withhold;
    const qsizetype lastDot = b.shortVersion.lastIndexOf(QLatin1Char('.'));
    const QString withoutLast = lastDot < 0 ? QString() : b.shortVersion.left(lastDot);
    return reportWhen(containsVersion(page->mid(at), withoutLast));
}

Verdict jabberTest(const Build &b)
{
    const std::optional<QString> page = fetchText(vendorURL(
        kReleaseTestCiscoURLKey, QStringLiteral("/c/en/us/support/unified-communications/jabber-mac/products-release-notes-list.html")));
    if (!page) return Verdict::RetryLater;
    QString tried = b.shortVersion + QStringLiteral(".0");
    do {
        tried = tried.left(tried.lastIndexOf(QLatin1Char('.')));
        // An empty short version starts as ".0" and is cut to nothing; searching it would let the
        // bare prefix confirm the build.
        if (!tried.isEmpty()
            && (page->contains(QStringLiteral("Jabber for Mac ") + tried)
                || page->contains(QStringLiteral("Release Notes for Cisco Jabber ") + tried)))
            return Verdict::Report;
    } while (tried.count(QLatin1Char('.')) > 1);
    return Verdict::Withhold;
}

// Case matters: "17R4" is withheld and "17.3" is reported, with no request.
Verdict fourDTest(const Build &b) { return reportWhen(!b.shortVersion.contains(QLatin1Char('R'))); }

Verdict reasonTest(const Build &b)
{
    if (b.shortVersion.toLower().contains(QLatin1String("testing"))) return Verdict::Withhold;
    const std::optional<QString> page = fetchText(vendorURL(kReleaseTestReasonURLKey, QStringLiteral("/en/reason/updates/release-notes")));
    if (!page) return Verdict::RetryLater;
    // Takes the part before the "d", so 10.2.2d7 is looked for as "Reason 10.2.2".
    const QString version = splitBeforeFull(b.bundleVersion, QStringLiteral("d"));
    return reportWhen(!version.isEmpty() && page->contains(QStringLiteral("Reason ") + version));
}

Verdict blackmagicTest(const Build &b)
{
    return jsonTest(vendorURL(kReleaseTestBlackmagicURLKey, QStringLiteral("/api/support/latest-stable-version/davinci-resolve/mac")),
                    [&](const QVariantMap &answer) {
                        const QVariantMap mac = expectMap(answer.value(QStringLiteral("mac")));
                        const QStringList keys{QStringLiteral("major"), QStringLiteral("minor"), QStringLiteral("releaseNum"),
                                               QStringLiteral("build")};
                        // All four parts must be present; a missing one would read as an empty
                        // text and yield a malformed version to compare.
                        for (const QString &key : keys)
                            if (!mac.contains(key)) return false;
                        const QVariant build = mac.value(QStringLiteral("build"));
                        // The build number is padded to four digits and follows without a dot: 15,
                        // 2, 3 and build 15 give "15.2.30015". leadingNumber drops whatever
                        // follows the digits.
                        const QString latest = scalarText(mac.value(keys[0])) + QLatin1Char('.') + scalarText(mac.value(keys[1]))
                                               + QLatin1Char('.') + scalarText(mac.value(keys[2]))
                                               + QStringLiteral("%1").arg(leadingNumber(scalarText(build)), 4, 10, QLatin1Char('0'));
                        return latest == b.bundleVersion;
                    });
}

struct VendorTest {
    std::function<bool(const QString &bundleIdentifier)> matches;
    std::function<Verdict(const Build &)> run;
};

std::function<bool(const QString &)> exactly(const QStringList &identifiers)
{
    return [identifiers](const QString &bid) { return identifiers.contains(bid); };
}

const QList<VendorTest> &vendorTests()
{
    // Built on the first call and then shared. vendorTest stops at the first match, so a broad
    // matcher such as a prefix has to stand after any narrower one it would cover. The comparisons
    // are case-sensitive, and the Warcraft entries need the suffix after the bar: the bare
    // identifier matches no entry, and releaseTest then reports the build.
    static const QList<VendorTest> tests{
        {exactly({QStringLiteral("com.microsoft.Word"), QStringLiteral("com.microsoft.Excel"), QStringLiteral("com.microsoft.Outlook"),
                  QStringLiteral("com.microsoft.Powerpoint"), QStringLiteral("com.microsoft.onenote.mac")}),
         officeTest},
        {exactly({QStringLiteral("com.getdropbox.dropbox")}), dropboxTest},
        {exactly({QStringLiteral("org.mozilla.firefoxdeveloperedition")}), firefoxDeveloperTest},
        {exactly({QStringLiteral("org.gpgtools.gpgkeychain")}), gpgKeychainTest},
        {[](const QString &bid) { return bid.contains(QLatin1String("PerfectlyClear")); }, perfectlyClearTest},
        {exactly({QStringLiteral("com.apple.dt.Xcode")}), xcodeTest},
        {[](const QString &bid) { return bid.startsWith(QLatin1String("org.neooffice")); }, neoOfficeTest},
        {exactly({QStringLiteral("pl.ewas.Crax")}), craxTest},
        {exactly({QStringLiteral("net.battle.app")}), trackerTest(QStringLiteral("/view/agent?type=versions"), false)},
        {exactly({QStringLiteral("com.blizzard.worldofwarcraft|original")}), trackerTest(QStringLiteral("/view/wow?type=versions"), true)},
        {exactly({QStringLiteral("com.blizzard.worldofwarcraft|classic")}),
         trackerTest(QStringLiteral("/view/wow_classic_era?type=versions"), true)},
        {exactly({QStringLiteral("com.blizzard.worldofwarcraft|classicwlc")}),
         trackerTest(QStringLiteral("/view/wow_classic?type=versions"), true)},
        {exactly({QStringLiteral("com.blizzard.diablo3")}), trackerTest(QStringLiteral("/view/d3?type=versions"), false)},
        {exactly({QStringLiteral("unity.Blizzard Entertainment.Hearthstone")}), trackerTest(QStringLiteral("/view/hsb?type=versions"), true)},
        {exactly({QStringLiteral("com.silhouettesoftware.Silhouette-Studio")}), silhouetteTest},
        {exactly({QStringLiteral("com.cisco.Jabber")}), jabberTest},
        {exactly({QStringLiteral("com.4D.4D"), QStringLiteral("com.4D.4DServer")}), fourDTest},
        {exactly({QStringLiteral("se.propellerheads.reason")}), reasonTest},
        {[](const QString &bid) { return bid.startsWith(QLatin1String("com.blackmagic-design.")); }, blackmagicTest},
    };
    return tests;
}

} // namespace

QStringList PlatinumSupportHelper::genericSearchTexts(const QString &pattern, const QString &shortVersion,
                                                      const QString &bundleVersion, bool removeZeroes)
{
    if (!removeZeroes) {
        QString text = pattern;
        text.replace(QLatin1String("#{bv}"), bundleVersion);
        text.replace(QLatin1String("#{svs}"), shortVersion);
        return {text};
    }
    QStringList texts;
    const auto addShortenings = [&](const QString &placeholder, const QString &version) {
        // In this mode a pattern without either placeholder yields no text at all, and genericTest
        // withholds on the empty list.
        if (!pattern.contains(placeholder)) return;
        // The added ".0" lets the loop cut before each use and still begin with the full version:
        // "v#{svs}" with 2.0.0 gives "v2.0.0", "v2.0" and "v2".
        QString v = version + QStringLiteral(".0");
        do {
            v.chop(2);
            texts.append(QString(pattern).replace(placeholder, v));
        } while (v.endsWith(QLatin1String(".0")));
    };
    addShortenings(QStringLiteral("#{bv}"), bundleVersion);
    addShortenings(QStringLiteral("#{svs}"), shortVersion);
    return texts;
}

PlatinumSupportHelper::Verdict PlatinumSupportHelper::genericTest(const ConfigFileEntry &entry, const QString &shortVersion,
                                                                  const QString &bundleVersion)
{
    // The texts are prepared before the page is fetched, so a failing transformation withholds
    // without a request.
    QStringList texts;
    try {
        QString svs = shortVersion;
        QString bv = bundleVersion;
        // A transformation of 0, which is also what a missing value reads as, leaves the version
        // unchanged.
        if (const qint64 t = entry.platinumPatternSVSTransformation().toLongLong(); t != 0)
            svs = VersionTransformationHelper::transformVersionNumber(svs, t);
        if (const qint64 t = entry.platinumPatternBVTransformation().toLongLong(); t != 0)
            bv = VersionTransformationHelper::transformVersionNumber(bv, t);
        texts = genericSearchTexts(entry.platinumPattern().toString(), svs, bv, isTrue(entry.platinumPatternRemoveZeroes()));
    } catch (...) {
        return Verdict::Withhold;
    }
    if (texts.isEmpty()) return Verdict::Withhold;
    const std::optional<QString> page = fetchText(QUrl(entry.platinumURL().toString()));
    if (!page) return Verdict::RetryLater;
    for (const QString &text : texts)
        if (!text.isEmpty() && page->contains(text)) return Verdict::Report;
    return Verdict::Withhold;
}

std::optional<PlatinumSupportHelper::Verdict> PlatinumSupportHelper::vendorTest(const QString &bundleIdentifier,
                                                                                const QString &shortVersion,
                                                                                const QString &bundleVersion,
                                                                                const QString &appPath)
{
    // An empty result means that no test exists for the identifier, which differs from a test that
    // withholds; releaseTest turns it into Report.
    for (const VendorTest &test : vendorTests())
        if (test.matches(bundleIdentifier)) return test.run({bundleIdentifier, shortVersion, bundleVersion, appPath});
    return std::nullopt;
}

PlatinumSupportHelper::Verdict PlatinumSupportHelper::releaseTest(const InfoDictionary &infoPlist, const QString &appPath)
{
    const QString bundleIdentifier = infoText(infoPlist, "CFBundleIdentifier");
    const QString shortVersion = infoText(infoPlist, "CFBundleShortVersionString");
    const QString bundleVersion = infoText(infoPlist, "CFBundleVersion");
    const std::shared_ptr<ConfigFile> configFile = AppInfoServices::configFile();
    if (!configFile) return Verdict::Report;
    const ConfigFileEntry entry = configFile->entryForBundleIdentifier(bundleIdentifier);
    if (!isMarked(entry.isPlatinumSupportApp())) return Verdict::Report;
    // A configured page and pattern win over a built-in test for the same identifier. With only
    // one of the two present, the vendor table is used.
    if (isMarked(entry.platinumURL()) && isMarked(entry.platinumPattern()))
        return genericTest(entry, shortVersion, bundleVersion);
    return vendorTest(bundleIdentifier, shortVersion, bundleVersion, appPath).value_or(Verdict::Report);
}

bool PlatinumSupportHelper::shouldSkipSending(const InfoDictionary &infoPlist, const QString &appPath, bool *retryLater)
{
    const Verdict verdict = releaseTest(infoPlist, appPath);
    // Written on each call that passes a pointer, with false as well as true, so the caller need
    // not initialise it. The function returns true for both RetryLater and Withhold, and only this
    // flag tells them apart.
    if (retryLater) *retryLater = verdict == Verdict::RetryLater;
    return verdict != Verdict::Report;
}
