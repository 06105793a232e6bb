/*
 * Tells apart applications that share one bundle identifier, by finding a short word for the
 * edition, channel or variant of a given bundle. perApplicationDiscriminator wraps the Info.plist
 * dictionary and the path in a Bundle, looks its identifier up in kRows and calls the function of
 * the row it gets. Those functions share no changing state: they look at plist values, at files
 * inside or beside the bundle, at files elsewhere on the disk or at the signature, and fall back
 * to words such as "original" or "unknown". One row returns a whole identifier instead of a
 * discriminator, and its flag says so.
 */
#include "Inventory/ApplicationFixups/BundleIdentifierRows.h"

#include "DataModel/ValueHelpers.h"
#include "Inventory/ApplicationFixups/FixupSupport.h"
#include "Inventory/CodeSignature.h"
#include "Marlolib/Marlolib/ArrayHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/OldStylePlist.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

using namespace marlo;

namespace ApplicationFixups {

namespace {

const QString kName = QStringLiteral("CFBundleName");
const QString kExecutable = QStringLiteral("CFBundleExecutable");
const QString kNameOverride = QStringLiteral("CFBundleName.override");

bool exists(const QString &path) { return QFileInfo::exists(path); }

// The first line of a text (up to CR or LF); the whole text without one.
QString firstLine(const QString &text) { return lines(text).value(0, text); }

// Up to 63 bytes of a file, starting `skip` bytes after the first occurrence of
// `marker`, up to the first zero byte, as UTF-8. `found` tells whether the marker
// occurs; `readable` whether the file could be read.
QString textAfterMarkerInFile(const QString &file, const QByteArray &marker, qsizetype skip, bool *found, bool *readable)
{
    *found = false;
    const QByteArray bytes = contents(file);
    *readable = !bytes.isNull();
    // In the null bytes of an unreadable file the search finds nothing, so such a file ends with
    // both flags false.
    const qsizetype at = bytes.indexOf(marker);
    if (at < 0) return {};
    *found = true;
    // With the 11 bytes of "Launched - " found at offset 100 and skip 0, the piece covers offsets
    // 111 to 173. Near the end of the file mid() simply returns fewer bytes, or none.
    QByteArray piece = bytes.mid(at + marker.size() + skip, 63);
    const qsizetype zero = piece.indexOf('\0');
    if (zero >= 0) piece = piece.left(zero);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(piece);
    // Bytes that are not valid UTF-8 give a null string while *found stays true, so a caller can
    // tell a damaged text from an absent marker.
    return decoder.hasError() ? QString() : text;
}

// Release channels named in a Mozilla bundle's update settings.
QString mozillaChannel(const Bundle &b, const char *defaultName, const char *betaMarker)
{
    const QString name = b.text(kName);
    // Only the bundle's name is lowered, so defaultName must be given in lower case. "Firefox"
    // equals "firefox" and goes on to the settings file, while "Firefox Nightly" is itself
    // returned as the channel.
    if (!name.isEmpty() && name.toLower() != QLatin1String(defaultName)) return name;
    const QString settings = readText(b.inBundle("/Contents/Resources/update-settings.ini"));
    // The beta marker is tested before "-esr", so settings that contain both count as beta.
    if (settings.contains(QLatin1String(betaMarker))) return QStringLiteral("beta");
    if (settings.contains(QLatin1String("-esr"))) return QStringLiteral("esr");
    // Null means that there were no settings to judge by. firefox() then tries platform.ini, and
    // thunderbird() settles for "original".
    return settings.isEmpty() ? QString() : QStringLiteral("original");
}

// --- one function per product --------------------------------------------------

QString steam(const Bundle &)
{
    // The answer comes from the user's Library folder and not from the bundle passed in, so all
    // copies with this identifier get the same word.
    const QString folder = home(QStringLiteral("~/Library/Application Support/Steam/Steam.AppBundle/Steam/Contents/MacOS/package/"));
    // A beta file naming "publicbeta" wins over the manifest test below; a beta file with other
    // content falls through to it.
    if (exists(folder + QStringLiteral("beta")) && readText(folder + QStringLiteral("beta")).contains(QLatin1String("publicbeta")))
        return QStringLiteral("synthesized-publicbeta");
    if (exists(folder + QStringLiteral("steam_client_signed_osx.manifest")) || exists(folder + QStringLiteral("steam_client_signed_osx")))
        return QStringLiteral("synthesized");
    return QStringLiteral("original");
}

QString chrome(const Bundle &b) { return orFallback(b.text(QStringLiteral("KSChannelID")), "original"); }

QString firefox(const Bundle &b)
{
    const QString channel = mozillaChannel(b, "firefox", "firefox-mozilla-beta");
    if (!channel.isNull()) return channel;
    const QString repository = splitAfterNull(readText(b.inBundle("/Contents/Resources/platform.ini")), QStringLiteral("SourceRepository"));
    if (repository.isNull()) return {};
    // Keeps the part after the last slash of that line: a line ending in
    // "releases/mozilla-release" gives "mozilla-release".
    return firstLine(repository).split(QLatin1Char('/')).last();
}

QString thunderbird(const Bundle &b)
{
    const QString channel = mozillaChannel(b, "thunderbird", "thunderbird-comm-beta");
    return channel.isNull() ? QStringLiteral("original") : channel;
}

QString zoom(const Bundle &b)
{
    const QString key = QStringLiteral("ZITPackage");
    // The presence of the key decides, whatever its value. The copy in /Applications is consulted
    // too, so a bundle lying elsewhere also counts as "itadmin" when that installed copy has the
    // key.
    const bool itAdmin = b.d.contains(key)
        || Platform::plistFromFile(mac(QStringLiteral("/Applications/zoom.us.app/Contents/Info.plist"))).toMap().contains(key);
    return itAdmin ? QStringLiteral("itadmin") : QStringLiteral("original");
}

QString acrobat(const Bundle &b) { return orFallback(b.text(QStringLiteral("TrackName")), "unknown"); }

QString distiller(const Bundle &b)
{
    bool found = false, readable = false;
    // The text wanted starts two bytes past the end of the marker, hence the skip of 2. Both flags
    // are ignored here, because an unreadable file, a missing marker and undecodable bytes all
    // arrive as a null text with the one fallback "unknown".
    return orFallback(textAfterMarkerInFile(b.inBundle("/Contents/MacOS/Distiller"),
                                            QByteArrayLiteral("/Library/Application Support/Adobe/Acrobat"), 2, &found, &readable),
                      "unknown");
}

QString drFone(const Bundle &b)
{
    const QString strings = b.inBundle("/Contents/Resources/en.lproj/InfoPlist.strings");
    if (!exists(strings)) return QStringLiteral("unknown");
    return makeString("%@", Platform::plistFromFileAnyFormat(strings).toMap().value(QStringLiteral("PID")));
}

QString diskCatalogMaker(const Bundle &b)
{
    return b.B.contains(QLatin1String("RE")) || b.S.contains(QLatin1String("RE")) ? QStringLiteral("RE") : QStringLiteral("vanilla");
}

QString chromium(const Bundle &b)
{
    // The framework binary is searched first, so an "ungoogled-" build is recognised before the
    // plist texts are looked at.
    if (contents(b.inBundle("/Contents/Frameworks/Chromium Framework.framework/Chromium Framework")).contains(QByteArrayLiteral("ungoogled-")))
        return QStringLiteral("ungoogled");
    if (b.text(QStringLiteral("CFBundleGetInfoString")).contains(QLatin1String("Chromium GOST"))) return QStringLiteral("GOST");
    const QVariant nameOverride = b.d.value(kNameOverride);
    const QString localised = textOf(nameOverride);
    // The override is taken only when it is a non-empty string; a value of another type, or none,
    // leaves the plain CFBundleName.
    return nameOverride.typeId() == QMetaType::QString && !localised.isEmpty() ? localised : makeString("%@", b.d.value(kName));
}

// The text after `marker` up to the next "<" in a UTF-8 file; "unknown" without
// the marker.
QString valueInXMLFile(const QString &file, const QString &marker, const char *missingFile)
{
    // A missing file and a missing marker are different answers: the first gives the caller's own
    // word, such as "original" for recoverit(), the second gives "unknown".
    if (!exists(file)) return QString::fromLatin1(missingFile);
    const QString rest = splitAfterNull(readUTF8(file), marker);
    // For the marker "<string>" and the text "<string>abc</string>" the rest is "abc</string>",
    // cut at the next "<" to "abc". An empty element gives an empty string, not "unknown".
    return rest.isNull() ? QStringLiteral("unknown") : rest.section(QLatin1Char('<'), 0, 0);
}

QString recoverit(const Bundle &b)
{
    return valueInXMLFile(b.inBundle("/Contents/Resources/Customization.xml"), QStringLiteral("PID' type='string'>"), "original");
}

QString afterShot(const Bundle &b)
{
    return QFileInfo(b.inBundle("/Contents/Corel AfterShot HDR/")).isDir() ? QStringLiteral("pro") : QStringLiteral("std");
}

QString lvPro(const Bundle &b)
{
    // The marker names no key, so what comes back is the text after a matching tag and not a value
    // looked up in the property list.
    return valueInXMLFile(b.inBundle("/Contents/Resources/PackageConfig.plist"), QStringLiteral("<string>"), "unknown");
}

QString eclipse(const Bundle &b)
{
    // Empty lines are dropped first so that the row after "-product" is its value even when blank
    // lines stand between them.
    const QStringList rows = filtered(lines(readText(b.inBundle("/Contents/Eclipse/eclipse.ini"))),
                                      [](const QString &line) { return !line.isEmpty(); });
    const qsizetype at = rows.lastIndexOf(QStringLiteral("-product"));
    // Covers an absent option (-1), an option on the very first row (0) and an option on the last
    // row, which has no value after it. With "-product" at row 2 of four rows, row 3 is returned.
    if (at <= 0 || at == rows.size() - 1) return QStringLiteral("unknown");
    return rows.at(at + 1);
}

// The title of the branded client; the folder name when there is no title.
QString screenConnect(const Bundle &b)
{
    const QString text = readText(b.inBundle("/Contents/Resources/Client.properties.lproj/locversion.plist"));
    for (const char *marker : {"ApplicationTitle=", "ApplicationDirectoryName="}) {
        QString value = splitAfterNull(text, QLatin1String(marker));
        if (value.isNull()) continue;
        // The value may end at a line break, at a tag or at a quote, whichever comes first:
        // "ApplicationTitle=Acme Help</string>" gives "Acme Help".
        const qsizetype end = value.indexOf(QRegularExpression(QStringLiteral("[\r\n<\"]")));
        if (end >= 0) value = value.left(end);
        value = cleaned(value.trimmed());
        // A title that is blank after trimming does not end the search; the loop goes on to the
        // directory name.
        if (!value.isEmpty()) return value;
    }
    return QStringLiteral("unknown");
}

QString edraw(const Bundle &b)
{
    // The whole text is lowered before the search, so the marker must be written in lower case and
    // the language comes back in lower case: V="EN" gives "en".
    const QString rest = splitAfterNull(readText(b.inBundle("/Contents/config/settings.xml")).toLower(), QStringLiteral("<language v=\""));
    return rest.isNull() ? QStringLiteral("unknown") : rest.section(QLatin1Char('"'), 0, 0);
}

QString noMachine(const Bundle &b)
{
    // Without nxserver the answer is settled, whether or not nxhtd exists; nxhtd matters only when
    // nxserver is present.
    if (!exists(b.inBundle("/Contents/Frameworks/bin/nxserver"))) return QStringLiteral("enterpriseclient");
    return exists(b.inBundle("/Contents/Frameworks/bin/nxhtd")) ? QStringLiteral("enterprisedesktop") : QStringLiteral("original");
}

QString fSecure(const Bundle &b)
{
    const QStringList candidates = {
        readText(mac(QStringLiteral("/Library/F-Secure/fsmac/config/operator_name"))),
        between(readText(mac(QStringLiteral("/Library/F-Secure/fsmac/gui/available_languages.xml"))), QStringLiteral("<bundlename>"),
                QStringLiteral("</bundlename>")),
        b.text(kNameOverride),
    };
    // The order of the list is the order of preference: the operator file, then the bundle name
    // from the language list, then the plist's name override. Text of white space only is passed
    // over.
    for (const QString &c : candidates)
        if (!c.trimmed().isEmpty()) return c.trimmed();
    return QStringLiteral("unknown");
}

QString bmwDownloadManager(const Bundle &b)
{
    // The limit is 20 x 1024 x 1024 plus 1, so a file of exactly 20971520 bytes is still "online"
    // and one byte more makes it "offline".
    return fileSize(b.inBundle("/Contents/Resources/Tail")) < 20971521 ? QStringLiteral("online") : QStringLiteral("offline");
}

QString postgres(const Bundle &b)
{
    // Only the number of entries counts, not their names: three give "small", four give "large".
    return directoryContents(b.inBundle("/Contents/Versions/")).size() < 4 ? QStringLiteral("small") : QStringLiteral("large");
}

QString paragonNTFS(const Bundle &b)
{
    bool found = false, readable = false;
    const QString text = textAfterMarkerInFile(b.inBundle("/Contents/MacOS/FSApp"), QByteArrayLiteral("Launched - "), 0, &found, &readable);
    // Readability must be tested before found, since an unreadable file also reports the marker as
    // not found and would otherwise be called "original".
    if (!readable) return QStringLiteral("unknown");
    if (!found) return QStringLiteral("original");
    return orFallback(text, "unknown");
}

QString acdSee(const Bundle &b) { return orFallback(b.text(QStringLiteral("ProductID")), "unknown"); }

QString vmwareFusion(const Bundle &b)
{
    return b.S.contains(QLatin1String("e.x.p")) ? QStringLiteral("techpreview") : QStringLiteral("original");
}

QString retroArch(const Bundle &b)
{
    return exists(b.inBundle("/Contents/Resources/en.lproj/MainMenu_Metal.nib")) || exists(b.inBundle("/Contents/Resources/default.metallib"))
        ? QStringLiteral("metal") : QStringLiteral("original");
}

QString ida(const Bundle &b)
{
    return readText(b.inBundle("/Contents/MacOS/license.txt")).toLower().contains(QLatin1String("free")) ? QStringLiteral("free")
                                                                                                      : QStringLiteral("full");
}

QString hopper(const Bundle &b) { return b.S.endsWith(QLatin1String("-demo")) ? QStringLiteral("demo") : QStringLiteral("full"); }

QString abletonLive(const Bundle &b)
{
    QString file = b.inBundle("/Contents/MacOS/Installation.cfg");
    // The second place is tried only when the first file does not exist; a file that exists but
    // cannot be read is not replaced by it.
    if (!exists(file)) file = b.inBundle("/Contents/Resources/Installation.cfg");
    const QByteArray bytes = contents(file);
    return makeString("%@", bytes.isNull() ? QVariant() : JSONDictionary(bytes).value(QStringLiteral("variant")));
}

QString cinema4D(const Bundle &b)
{
    const QString executable = b.text(kExecutable);
    // The demo executable alone does not identify the benchmark, so the bundle's folder name must
    // contain "CINEBENCH" too. The result is then "CINEMA 4D Demo.CINEBENCH".
    if (executable == QLatin1String("CINEMA 4D Demo") && QFileInfo(b.path).fileName().contains(QLatin1String("CINEBENCH")))
        return makeString("%@%@%@", executable, ".", "CINEBENCH");
    return makeString("%@", b.d.value(kExecutable));
}

QString worldOfWarcraft(const Bundle &b)
{
    if (!b.text(kExecutable).toLower().contains(QLatin1String("classic"))) return QStringLiteral("original");
    // Keeps what stands before the first space, so that text following the version does not enter
    // the comparisons.
    const QString v = b.S.section(QLatin1Char(' '), 0, 0);
    // The limits must stay in rising order, because each test relies on the earlier ones having
    // failed. Version 2.5.4 is not older than 2.0.0 but is older than 3.0.0, so it gives
    // "classictbc"; 5.0.0 and later reach "classicUNK".
    if (isOlder(v, QStringLiteral("2.0.0"))) return QStringLiteral("classic");
    if (isOlder(v, QStringLiteral("3.0.0"))) return QStringLiteral("classictbc");
    if (isOlder(v, QStringLiteral("4.0.0"))) return QStringLiteral("classicwlc");
    if (isOlder(v, QStringLiteral("5.0.0"))) return QStringLiteral("classiccat");
    return QStringLiteral("classicUNK");
}

// Keeps the part before the first hyphen, so "PY-241.1" gives "PY"; text without a hyphen is
// returned whole.
QString pyCharm(const Bundle &b) { return b.B.isNull() ? makeString("%@", nullptr) : b.B.section(QLatin1Char('-'), 0, 0); }

QString neoOffice(const Bundle &b)
{
    return b.text(QStringLiteral("CFBundleGetInfoString")).contains(QLatin1String("Viewer")) ? QStringLiteral("Viewer")
                                                                                              : QStringLiteral("original");
}

QString visualParadigm(const Bundle &b)
{
    return exists(b.inBundle("/Contents/Resources/app/resources/community.txt")) ? QStringLiteral("ce") : QStringLiteral("full");
}

// A proxy client whose forks keep the original identifier. The forks are told
// apart by the user names of their authors in the copyright line ("paradiseduo"
// and "wzdnzd", the names under which the two forks are published) and by the
// developer team that signs the VPN fork. The team identifier is our choice of
// marker for that fork's signer; a signer without it simply falls through to
// "original".
const QString kProxyForkMarkerPD = QStringLiteral("paradiseduo");
const QString kProxyForkMarkerWZ = QStringLiteral("wzdnzd");
const QString kProxyForkTeam = QStringLiteral("TENONVPN01");

QString proxyClient(const Bundle &b)
{
    if (exists(b.inBundle("/Contents/Resources/Base.lproj/TenonMainWindowsController.nib "))) return QStringLiteral("te");
    const QString copyright = b.text(QStringLiteral("NSHumanReadableCopyright")).toLower();
    if (copyright.contains(kProxyForkMarkerPD)) return QStringLiteral("pd");
    if (copyright.contains(kProxyForkMarkerWZ)) return QStringLiteral("wz");
    if (b.S.toLower().contains(QLatin1Char('r'))) return QStringLiteral("r");
    // The first match wins in this chain, and the signature is looked up only when none of the
    // tests before it has decided.
    if (CodeSignatureHelper::getCodesignSignature(b.path, b.d).contains(kProxyForkTeam)) return QStringLiteral("tenonvpn");
    return QStringLiteral("original");
}

// A builder of web applications whose copies all carry the builder's identifier
// ("com.mortenjust.flotato", the identifier its author publishes it under; our
// choice where the builder's identifier is needed). A copy made into a web
// application gets a custom icon, the file "Icon\r" inside the bundle folder;
// such copies are not the builder itself.
QString webAppBuilder(const Bundle &b)
{
    // The Hidden filter makes the listing include hidden entries. contains() accepts the name with
    // its trailing carriage return, and also any other top-level entry with "Icon" in its name.
    for (const QString &name : QDir(b.path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (name.contains(QLatin1String("Icon"))) return QStringLiteral("ignored");
    return QStringLiteral("original");
}

QString acusticaNebula(const Bundle &b)
{
    const QFileInfo info(b.path);
    // Cuts the extension together with its dot. "/Plugins/Foo x64.app" becomes "/Plugins/Foo x64";
    // the JSON is then read from "/Plugins/Foo.aqu", while the XML fallback below keeps the " x64"
    // and reads "/Plugins/Foo x64.XML".
    const QString base = info.suffix().isEmpty() ? b.path : b.path.left(b.path.size() - info.suffix().size() - 1);
    const QByteArray json = contents(removed(base, QStringLiteral(" x64")) + QStringLiteral(".aqu"));
    QString value = json.isNull() ? QString() : textOf(JSONDictionary(json).value(QStringLiteral("itemId")));
    // Reached when the JSON file cannot be read as well as when it holds no usable itemId.
    if (value.isEmpty())
        value = between(readText(base + QStringLiteral(".XML")), QStringLiteral("<DATAPATH>"), QStringLiteral("</DATAPATH>")).trimmed();
    return orFallback(value, "default");
}

// Takes the last word before the bracketed part: "25.0.0 INT (3002)" is cut to "25.0.0 INT" and
// gives "INT".
QString graphisoft(const Bundle &b) { return b.S.section(QStringLiteral(" ("), 0, 0).split(QLatin1Char(' ')).last(); }

QString director(const Bundle &b)
{
    return makeString("%@.%@.%@", b.d.value(kName), b.d.value(kExecutable), b.d.value(QStringLiteral("ProjectorINIFile")));
}

QString couchbase(const Bundle &b)
{
    const QString text = readText(b.inBundle("/Contents/Resources/couchbase-core/etc/runtime.ini"));
    // "community" is tested first and wins when the text contains both words.
    if (text.contains(QLatin1String("community"))) return QStringLiteral("community");
    if (text.contains(QLatin1String("enterprise"))) return QStringLiteral("enterprise");
    return QStringLiteral("unknown");
}

QString releaseChannelInShortVersion(const Bundle &b)
{
    // The order of the list decides when several words occur: a text with both "stable" and "beta"
    // gives "beta". The comparison is case-sensitive.
    for (const char *channel : {"beta", "latest", "stable"})
        if (b.S.contains(QLatin1String(channel))) return QString::fromLatin1(channel);
    return QStringLiteral("unknown");
}

// The product class of a backup client's installation ("SET PRODUCT_CLASS=").
QString backupProductClass(const QString &file)
{
    const QString rest = splitAfterNull(readText(file), QStringLiteral("SET PRODUCT_CLASS="));
    return rest.isNull() ? QString() : firstLine(rest);
}

// The whole identifier: the name, then the organisation type and product class,
// or whether an enterprise installation backs up to the vendor's cloud.
QString crashPlan(const Bundle &b)
{
    const QString name = b.text(kName);
    // The identifier has to be part of this text because the table marks this row as giving the
    // whole identifier; all results below extend this prefix.
    const QString candidate = makeString("%@|%@", b.bid, b.d.value(kName));
    if (!name.startsWith(QLatin1String("Code42 CrashPlan"))) return candidate;

    const QString systemService = mac(QStringLiteral("/Library/Application Support/CrashPlan/conf/my.service.xml"));
    const QString userService = home(QStringLiteral("~/Library/Application Support/CrashPlan/conf/my.service.xml"));
    const QString orgTag = QStringLiteral("<orgType>"), orgEnd = QStringLiteral("</orgType>");
    QString orgType = between(readText(systemService), orgTag, orgEnd);
    const QString userOrgType = between(readText(userService), orgTag, orgEnd);
    // A non-empty value from the user's own installation replaces the system-wide one; an empty
    // one leaves it in place. The product class below follows the same rule, independently of this
    // choice.
    if (!userOrgType.isEmpty()) orgType = userOrgType;

    QString productClass = backupProductClass(mac(QStringLiteral("/Library/Application Support/CrashPlan/vars.sh")));
    const QString userProductClass = backupProductClass(home(QStringLiteral("~/Library/Application Support/CrashPlan/vars.sh")));
    if (!userProductClass.isEmpty()) productClass = userProductClass;

    // Lower case is used for the comparison only, so the appended words keep their spelling:
    // "BUSINESS" and "SMB" add ".BUSINESS.SMB". One of the two being "enterprise" is enough to go
    // on to the peer test.
    if (orgType.toLower() != QLatin1String("enterprise") && productClass.toLower() != QLatin1String("enterprise"))
        return candidate + makeString(".%@.%@", orgType, productClass);

    // Here the existence of the user's file decides, not its content: when it is there but lists
    // no peers, the system file is not consulted.
    const QString serviceFile = exists(userService) ? userService : systemService;
    const QString peers = between(readText(serviceFile), QStringLiteral("<servicePeerConfig>"), QStringLiteral("</servicePeerConfig>"));
    for (const char *domain : {"crashplan.com", "code42.com"})
        if (peers.contains(QLatin1String(domain))) return candidate + QStringLiteral(".enterprise");
    // Also the result when no peer configuration was found, since an empty text contains neither
    // domain.
    return candidate + QStringLiteral(".enterprise-selfhosted");
}

QString kivyLauncher(const Bundle &b) { return makeString("%@", b.d.value(QStringLiteral("Bundle identifier"))); }

QString fkfx(const Bundle &b)
{
    const QByteArray bytes = contents(b.path + QStringLiteral("/Contents/MacOS/") + b.text(kExecutable));
    // Either phrase in the executable's bytes is enough for "free"; a file without them counts as
    // "full".
    return bytes.contains("- FREE version - v") || bytes.contains("- DEMO mode") ? QStringLiteral("free") : QStringLiteral("full");
}

// --- the table ----------------------------------------------------------------------

struct Row {
    Match match;
    const char *identifier;
    // Called without a null check, so each row needs a function here.
    QString (*discriminator)(const Bundle &);
    // True when the function's text replaces the identifier altogether. Rows that leave it out get
    // false.
    bool wholeIdentifier = false;
};

// The text of a row is a whole identifier for Match::Is and a fragment for the other kinds, as in
// "com.edrawsoft.", where the final dot keeps the prefix from matching a longer vendor name. A
// function may serve several rows, as releaseChannelInShortVersion does.
const Row kRows[] = {
    {Match::Is, "com.valvesoftware.steam", steam},
    {Match::Is, "com.google.Chrome", chrome},
    {Match::Is, "org.mozilla.firefox", firefox},
    {Match::Is, "us.zoom.xos", zoom},
    {Match::Is, "com.adobe.Acrobat.Pro", acrobat},
    {Match::Is, "com.adobe.distiller", distiller},
    {Match::Is, "com.wondershare.mac-drfoneframe", drFone},
    {Match::Is, "com.mac.fujisoft.DiskCatalogMaker", diskCatalogMaker},
    {Match::Is, "org.chromium.Chromium", chromium},
    {Match::StartsWith, "com.wondershare.recoverit", recoverit},
    {Match::Is, "com.corel.AfterShot3_64", afterShot},
    {Match::StartsWith, "com.lemon.lvpro", lvPro},
    {Match::Is, "org.eclipse.platform.ide", eclipse},
    {Match::StartsWith, "com.screenconnect.client", screenConnect},
    {Match::StartsWith, "com.edrawsoft.", edraw},
    {Match::Is, "com.nomachine.nxdock", noMachine},
    {Match::Is, "com.f-secure.fsmac.gui", fSecure},
    {Match::Is, "jwrapper.osx.BMWDownloadManager", bmwDownloadManager},
    {Match::Is, "com.postgresapp.Postgres2", postgres},
    {Match::Is, "com.paragon-software.ntfs.fsapp", paragonNTFS},
    {Match::StartsWith, "com.ACDSystems.ACDSeePhotoStudio", acdSee},
    {Match::Is, "com.vmware.fusion", vmwareFusion},
    {Match::Is, "libretro.RetroArch", retroArch},
    {Match::Is, "com.hexrays.ida64", ida},
    {Match::StartsWith, "com.cryptic-apps.hopper-web-", hopper},
    {Match::Is, "com.ableton.live", abletonLive},
    {Match::Is, "net.maxon.cinema4d", cinema4D},
    {Match::Is, "com.blizzard.worldofwarcraft", worldOfWarcraft},
    {Match::Is, "org.mozilla.thunderbird", thunderbird},
    {Match::StartsWith, "com.jetbrains.pycharm", pyCharm},
    {Match::StartsWith, "org.neooffice.", neoOffice},
    {Match::Is, "com.install4j.1106-5897-7327-6550.5", visualParadigm},
    {Match::Is, "com.qiuyuzhou.ShadowsocksX-NG", proxyClient},
    {Match::EndsWith, "com.acusticaaudio.NUW", acusticaNebula},
    {Match::StartsWithIgnoringCase, "com.graphisoft.", graphisoft},
    {Match::StartsWith, "com.adobe.director", director},
    {Match::Is, "com.mortenjust.flotato", webAppBuilder},
    {Match::Is, "com.couchbase.couchbase-server", couchbase},
    {Match::Is, "com.install4j.5889-6375-8446-2021.22", releaseChannelInShortVersion},
    {Match::Is, "com.install4j.5556-0001-2700-0000.22", releaseChannelInShortVersion},
    {Match::Is, "com.backup42.desktop", crashPlan, true},
    {Match::Is, "org.kivy.osxlauncher", kivyLauncher},
    {Match::Contains, "com.fkfx.", fkfx},
};

} // namespace

// The first field of the result tells the caller that a row was found. That is separate from the
// text, which can be null even for a known product, for instance when firefox() finds neither
// settings nor a repository.
BundleIdentifierRowResult perApplicationDiscriminator(const QVariantMap &info, const QString &bundlePath)
{
    const Bundle bundle(info, bundlePath);
    const Row *row = findRow(kRows, bundle.bid);
    if (!row) return {};
    // The function runs on each call and reads its files afresh; nothing is remembered here
    // between calls.
    return {true, row->wholeIdentifier, row->discriminator(bundle)};
}

} // namespace ApplicationFixups
