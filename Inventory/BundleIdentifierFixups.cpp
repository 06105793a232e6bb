#include "Inventory/BundleIdentifierFixups.h"

#include "DataModel/VersionComparators.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Inventory/CodeSignature.h"
#include "Inventory/InfoPlistHelper.h"
#include "Inventory/InventoryInternal.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/OldStylePlist.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Sources/CGIInfoHelper.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

using namespace marlo;

namespace {

using namespace InventoryInternal;

const QString kName = QStringLiteral("CFBundleName");
const QString kExecutable = QStringLiteral("CFBundleExecutable");

// Only the letters a-z and A-Z of a text value; null for nothing.
QString lettersOf(const QVariant &v)
{
    if (!v.isValid()) return {};
    const QString text = textOf(v).isNull() ? Platform::describe(v) : textOf(v);
    QString out;
    for (QChar c : text)
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) out += c;
    return out;
}

// The signer's name without "Developer ID Application: " and the team in parentheses.
QString teamName(const QVariantMap &d, const QString &path)
{
    QString signer = CodeSignatureHelper::getCodesignSignature(path, d);
    if (signer.isNull()) return {};
    const QString start = QStringLiteral("Developer ID Application: ");
    if (signer.contains(start)) signer = signer.mid(signer.indexOf(start) + start.size());
    const qsizetype stop = signer.indexOf(QLatin1String(" ("));
    if (stop >= 0) signer = signer.left(stop);
    return signer.trimmed();
}

QString audioComponents(const QVariantMap &d)
{
    QString text;
    for (const QVariant &element : d.value(QStringLiteral("AudioComponents")).toList()) {
        if (element.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap c = element.toMap();
        text += makeString("%@.%@", c.value(QStringLiteral("manufacturer")), c.value(QStringLiteral("name")));
    }
    return text.isEmpty() ? QStringLiteral("default") : cleaned(text);
}

// Up to 63 bytes of a file, starting `skip` bytes after the first occurrence of
// `marker`, up to the first zero byte, as UTF-8. `found` tells whether the marker
// occurs; `readable` whether the file could be read.
QString textAfterMarkerInFile(const QString &file, const QByteArray &marker, qsizetype skip, bool *found, bool *readable)
{
    *found = false;
    const QByteArray bytes = contents(file);
    *readable = !bytes.isNull();
    const qsizetype at = bytes.indexOf(marker);
    if (at < 0) return {};
    *found = true;
    QByteArray piece = bytes.mid(at + marker.size() + skip, 63);
    const qsizetype zero = piece.indexOf('\0');
    if (zero >= 0) piece = piece.left(zero);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(piece);
    return decoder.hasError() ? QString() : text;
}

const QByteArray &distillerMarker()
{
    static const QByteArray marker = QByteArrayLiteral("/Library/Application Support/Adobe/Acrobat");
    return marker;
}

const QByteArray &chromiumMarker()
{
    static const QByteArray marker = QByteArrayLiteral("ungoogled-");
    return marker;
}

QStringList nonEmptyLines(const QString &text)
{
    QStringList out;
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))))
        if (!line.isEmpty()) out << line;
    return out;
}

bool isOlder(const QString &a, const QString &b)
{
    return QZSUStandardVersionComparator::defaultComparator()->compareVersion(a, b) < 0;
}

// Row 33 and 37 name products whose identifiers, fork markers and team are kept
// here; an empty marker is never looked for.
const QString kProxyClientIdentifier = QStringLiteral("com.qiuyuzhou.ShadowsocksX-NG");
const QString kProxyForkMarkerPD;      // not known: the fork is not told apart
const QString kProxyForkMarkerWZ;      // not known: the fork is not told apart
const QString kProxyForkTeam;          // not known: the fork is not told apart
const QStringList kBackupCloudDomains = {QStringLiteral("crashplan.com"), QStringLiteral("code42.com")};

QString crashPlanDiscriminator(const QVariantMap &d, const QString &bid)
{
    const QString name = textOf(d.value(kName));
    const QString candidate = makeString("%@|%@", bid, d.value(kName));
    if (!name.startsWith(QLatin1String("Code42 CrashPlan"))) return candidate;

    const QString systemService = mac(QStringLiteral("/Library/Application Support/CrashPlan/conf/my.service.xml"));
    const QString userService = home(QStringLiteral("~/Library/Application Support/CrashPlan/conf/my.service.xml"));
    QString orgType = textBetween(readText(systemService), QStringLiteral("<orgType>"), QStringLiteral("</orgType>"));
    const QString userOrgType = textBetween(readText(userService), QStringLiteral("<orgType>"), QStringLiteral("</orgType>"));
    if (!userOrgType.isEmpty()) orgType = userOrgType;

    auto productClassIn = [](const QString &file) -> QString {
        const QString text = readText(file);
        const qsizetype at = text.indexOf(QLatin1String("SET PRODUCT_CLASS="));
        if (at < 0) return {};
        QString rest = text.mid(at + 18);
        const qsizetype nl = rest.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
        return nl >= 0 ? rest.left(nl) : rest;
    };
    QString productClass = productClassIn(mac(QStringLiteral("/Library/Application Support/CrashPlan/vars.sh")));
    const QString userProductClass = productClassIn(home(QStringLiteral("~/Library/Application Support/CrashPlan/vars.sh")));
    if (!userProductClass.isEmpty()) productClass = userProductClass;

    if (orgType.toLower() != QLatin1String("enterprise") && productClass.toLower() != QLatin1String("enterprise"))
        return candidate + makeString(".%@.%@", orgType, productClass);

    const QString serviceFile = QFileInfo::exists(userService) ? userService : systemService;
    const QString peers = textBetween(readText(serviceFile), QStringLiteral("<servicePeerConfig>"), QStringLiteral("</servicePeerConfig>"));
    for (const QString &domain : kBackupCloudDomains)
        if (peers.contains(domain)) return candidate + QStringLiteral(".enterprise");
    return candidate + QStringLiteral(".enterprise-selfhosted");
}

// The discriminator of a type-1 row; `handled` is false for an identifier without row.
// A null result leaves the identifier unchanged.
QString perApplication(const QVariantMap &d, const QString &path, bool *handled, bool *wholeIdentifier)
{
    *handled = true;
    *wholeIdentifier = false;
    const QString bid = textOf(d.value(QStringLiteral("CFBundleIdentifier")));
    const QString B = textOf(d.value(kBV));
    const QString S = textOf(d.value(kSVS));
    const QString name = textOf(d.value(kName));
    const QString executable = textOf(d.value(kExecutable));
    const QVariant nameOverride = d.value(QStringLiteral("CFBundleName.override"));
    auto is = [&](const QString &text) { return bid == text; };
    auto starts = [&](const char *text) { return bid.startsWith(QLatin1String(text)); };
    auto inBundle = [&](const char *rel) { return path + QLatin1String(rel); };
    auto exists = [](const QString &p) { return QFileInfo::exists(p); };
    auto valueOr = [](const QString &v, const char *fallback) { return v.isEmpty() ? QString::fromLatin1(fallback) : v; };

    if (is(QStringLiteral("com.valvesoftware.steam"))) {
        const QString folder = home(QStringLiteral("~/Library/Application Support/Steam/Steam.AppBundle/Steam/Contents/MacOS/package/"));
        if (exists(folder + QStringLiteral("beta")) && readText(folder + QStringLiteral("beta")).contains(QLatin1String("publicbeta")))
            return QStringLiteral("synthesized-publicbeta");
        if (exists(folder + QStringLiteral("steam_client_signed_osx.manifest")) || exists(folder + QStringLiteral("steam_client_signed_osx")))
            return QStringLiteral("synthesized");
        return QStringLiteral("original");
    }
    if (is(QStringLiteral("com.google.Chrome"))) return valueOr(textOf(d.value(QStringLiteral("KSChannelID"))), "original");
    if (is(QStringLiteral("org.mozilla.firefox"))) {
        if (!name.isEmpty() && name.toLower() != QLatin1String("firefox")) return name;
        const QString settings = readText(inBundle("/Contents/Resources/update-settings.ini"));
        if (!settings.isEmpty()) {
            if (settings.contains(QLatin1String("firefox-mozilla-beta"))) return QStringLiteral("beta");
            if (settings.contains(QLatin1String("-esr"))) return QStringLiteral("esr");
            return QStringLiteral("original");
        }
        const QString platform = readText(inBundle("/Contents/Resources/platform.ini"));
        const qsizetype at = platform.indexOf(QLatin1String("SourceRepository"));
        if (at >= 0) {
            QString rest = platform.mid(at + 16);
            const qsizetype nl = rest.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
            if (nl >= 0) rest = rest.left(nl);
            return rest.split(QLatin1Char('/')).last();
        }
        return {};
    }
    if (is(QStringLiteral("us.zoom.xos"))) {
        const bool itAdmin = d.contains(QStringLiteral("ZITPackage"))
            || Platform::plistFromFile(mac(QStringLiteral("/Applications/zoom.us.app/Contents/Info.plist"))).toMap().contains(QStringLiteral("ZITPackage"));
        return itAdmin ? QStringLiteral("itadmin") : QStringLiteral("original");
    }
    if (is(QStringLiteral("com.adobe.Acrobat.Pro"))) return valueOr(textOf(d.value(QStringLiteral("TrackName"))), "unknown");
    if (is(QStringLiteral("com.adobe.distiller"))) {
        bool found = false, readable = false;
        return valueOr(textAfterMarkerInFile(inBundle("/Contents/MacOS/Distiller"), distillerMarker(), 2, &found, &readable), "unknown");
    }
    if (is(QStringLiteral("com.wondershare.mac-drfoneframe"))) {
        const QString strings = inBundle("/Contents/Resources/en.lproj/InfoPlist.strings");
        if (!exists(strings)) return QStringLiteral("unknown");
        return makeString("%@", Platform::plistFromFileAnyFormat(strings).toMap().value(QStringLiteral("PID")));
    }
    if (is(QStringLiteral("com.mac.fujisoft.DiskCatalogMaker")))
        return B.contains(QLatin1String("RE")) || S.contains(QLatin1String("RE")) ? QStringLiteral("RE") : QStringLiteral("vanilla");
    if (is(QStringLiteral("org.chromium.Chromium"))) {
        if (contents(inBundle("/Contents/Frameworks/Chromium Framework.framework/Chromium Framework")).contains(chromiumMarker()))
            return QStringLiteral("ungoogled");
        if (textOf(d.value(QStringLiteral("CFBundleGetInfoString"))).contains(QLatin1String("Chromium GOST"))) return QStringLiteral("GOST");
        const QString localised = textOf(nameOverride);
        return nameOverride.typeId() == QMetaType::QString && !localised.isEmpty() ? localised : makeString("%@", d.value(kName));
    }
    if (starts("com.wondershare.recoverit")) {
        const QString file = inBundle("/Contents/Resources/Customization.xml");
        if (!exists(file)) return QStringLiteral("original");
        const QString text = readUTF8(file);
        const QString marker = QStringLiteral("PID' type='string'>");
        if (!text.contains(marker)) return QStringLiteral("unknown");
        return text.mid(text.indexOf(marker) + marker.size()).section(QLatin1Char('<'), 0, 0);
    }
    if (is(QStringLiteral("com.corel.AfterShot3_64")))
        return QFileInfo(inBundle("/Contents/Corel AfterShot HDR/")).isDir() ? QStringLiteral("pro") : QStringLiteral("std");
    if (starts("com.lemon.lvpro")) {
        const QString file = inBundle("/Contents/Resources/PackageConfig.plist");
        if (!exists(file)) return QStringLiteral("unknown");
        const QString text = readUTF8(file);
        if (!text.contains(QLatin1String("<string>"))) return QStringLiteral("unknown");
        return text.mid(text.indexOf(QLatin1String("<string>")) + 8).section(QLatin1Char('<'), 0, 0);
    }
    if (is(QStringLiteral("org.eclipse.platform.ide"))) {
        const QStringList lines = nonEmptyLines(readText(inBundle("/Contents/Eclipse/eclipse.ini")));
        const qsizetype at = lines.lastIndexOf(QStringLiteral("-product"));
        if (at <= 0 || at == lines.size() - 1) return QStringLiteral("unknown");
        return lines.at(at + 1);
    }
    if (starts("com.screenconnect.client")) {
        // The title of the branded client; the folder name when there is no title.
        const QString text = readText(inBundle("/Contents/Resources/Client.properties.lproj/locversion.plist"));
        for (const char *marker : {"ApplicationTitle=", "ApplicationDirectoryName="}) {
            const qsizetype at = text.indexOf(QLatin1String(marker));
            if (at < 0) continue;
            QString value = text.mid(at + qsizetype(qstrlen(marker)));
            const qsizetype end = value.indexOf(QRegularExpression(QStringLiteral("[\r\n<\"]")));
            if (end >= 0) value = value.left(end);
            value = cleaned(value.trimmed());
            if (!value.isEmpty()) return value;
        }
        return QStringLiteral("unknown");
    }
    if (starts("com.edrawsoft.")) {
        const QString text = readText(inBundle("/Contents/config/settings.xml")).toLower();
        const QString marker = QStringLiteral("<language v=\"");
        if (!text.contains(marker)) return QStringLiteral("unknown");
        return text.mid(text.indexOf(marker) + marker.size()).section(QLatin1Char('"'), 0, 0);
    }
    if (is(QStringLiteral("com.nomachine.nxdock"))) {
        if (!exists(inBundle("/Contents/Frameworks/bin/nxserver"))) return QStringLiteral("enterpriseclient");
        return exists(inBundle("/Contents/Frameworks/bin/nxhtd")) ? QStringLiteral("enterprisedesktop") : QStringLiteral("original");
    }
    if (is(QStringLiteral("com.f-secure.fsmac.gui"))) {
        const QStringList candidates = {
            readText(mac(QStringLiteral("/Library/F-Secure/fsmac/config/operator_name"))),
            textBetween(readText(mac(QStringLiteral("/Library/F-Secure/fsmac/gui/available_languages.xml"))), QStringLiteral("<bundlename>"), QStringLiteral("</bundlename>")),
            textOf(nameOverride),
        };
        for (const QString &c : candidates)
            if (!c.trimmed().isEmpty()) return c.trimmed();
        return QStringLiteral("unknown");
    }
    if (is(QStringLiteral("jwrapper.osx.BMWDownloadManager")))
        return fileSize(inBundle("/Contents/Resources/Tail")) < 20971521 ? QStringLiteral("online") : QStringLiteral("offline");
    if (is(QStringLiteral("com.postgresapp.Postgres2")))
        return directoryContents(inBundle("/Contents/Versions/")).size() < 4 ? QStringLiteral("small") : QStringLiteral("large");
    if (is(QStringLiteral("com.paragon-software.ntfs.fsapp"))) {
        bool found = false, readable = false;
        const QString text = textAfterMarkerInFile(inBundle("/Contents/MacOS/FSApp"), QByteArrayLiteral("Launched - "), 0, &found, &readable);
        if (!readable) return QStringLiteral("unknown");
        if (!found) return QStringLiteral("original");
        return valueOr(text, "unknown");
    }
    if (starts("com.ACDSystems.ACDSeePhotoStudio")) return valueOr(textOf(d.value(QStringLiteral("ProductID"))), "unknown");
    if (is(QStringLiteral("com.vmware.fusion"))) return S.contains(QLatin1String("e.x.p")) ? QStringLiteral("techpreview") : QStringLiteral("original");
    if (is(QStringLiteral("libretro.RetroArch")))
        return exists(inBundle("/Contents/Resources/en.lproj/MainMenu_Metal.nib")) || exists(inBundle("/Contents/Resources/default.metallib"))
            ? QStringLiteral("metal") : QStringLiteral("original");
    if (is(QStringLiteral("com.hexrays.ida64")))
        return readText(inBundle("/Contents/MacOS/license.txt")).toLower().contains(QLatin1String("free")) ? QStringLiteral("free") : QStringLiteral("full");
    if (starts("com.cryptic-apps.hopper-web-")) return S.endsWith(QLatin1String("-demo")) ? QStringLiteral("demo") : QStringLiteral("full");
    if (is(QStringLiteral("com.ableton.live"))) {
        QString file = inBundle("/Contents/MacOS/Installation.cfg");
        if (!exists(file)) file = inBundle("/Contents/Resources/Installation.cfg");
        const QByteArray bytes = contents(file);
        return makeString("%@", bytes.isNull() ? QVariant() : JSONDictionary(bytes).value(QStringLiteral("variant")));
    }
    if (is(QStringLiteral("net.maxon.cinema4d"))) {
        if (executable == QLatin1String("CINEMA 4D Demo") && QFileInfo(path).fileName().contains(QLatin1String("CINEBENCH")))
            return makeString("%@%@%@", executable, ".", "CINEBENCH");
        return makeString("%@", d.value(kExecutable));
    }
    if (is(QStringLiteral("com.blizzard.worldofwarcraft"))) {
        if (!executable.toLower().contains(QLatin1String("classic"))) return QStringLiteral("original");
        const QString v = S.section(QLatin1Char(' '), 0, 0);
        if (isOlder(v, QStringLiteral("2.0.0"))) return QStringLiteral("classic");
        if (isOlder(v, QStringLiteral("3.0.0"))) return QStringLiteral("classictbc");
        if (isOlder(v, QStringLiteral("4.0.0"))) return QStringLiteral("classicwlc");
        if (isOlder(v, QStringLiteral("5.0.0"))) return QStringLiteral("classiccat");
        return QStringLiteral("classicUNK");
    }
    if (is(QStringLiteral("org.mozilla.thunderbird"))) {
        if (!name.isEmpty() && name.toLower() != QLatin1String("thunderbird")) return name;
        const QString settings = readText(inBundle("/Contents/Resources/update-settings.ini"));
        if (settings.contains(QLatin1String("thunderbird-comm-beta"))) return QStringLiteral("beta");
        if (settings.contains(QLatin1String("-esr"))) return QStringLiteral("esr");
        return QStringLiteral("original");
    }
    if (starts("com.jetbrains.pycharm")) return B.isNull() ? makeString("%@", nullptr) : B.section(QLatin1Char('-'), 0, 0);
    if (starts("org.neooffice."))
        return textOf(d.value(QStringLiteral("CFBundleGetInfoString"))).contains(QLatin1String("Viewer")) ? QStringLiteral("Viewer") : QStringLiteral("original");
    if (is(QStringLiteral("com.install4j.1106-5897-7327-6550.5")))
        return exists(inBundle("/Contents/Resources/app/resources/community.txt")) ? QStringLiteral("ce") : QStringLiteral("full");
    if (is(kProxyClientIdentifier)) {
        if (exists(inBundle("/Contents/Resources/Base.lproj/TenonMainWindowsController.nib "))) return QStringLiteral("te");
        const QString copyright = textOf(d.value(QStringLiteral("NSHumanReadableCopyright"))).toLower();
        if (!kProxyForkMarkerPD.isEmpty() && copyright.contains(kProxyForkMarkerPD)) return QStringLiteral("pd");
        if (!kProxyForkMarkerWZ.isEmpty() && copyright.contains(kProxyForkMarkerWZ)) return QStringLiteral("wz");
        if (S.toLower().contains(QLatin1Char('r'))) return QStringLiteral("r");
        if (!kProxyForkTeam.isEmpty() && CodeSignatureHelper::getCodesignSignature(path, d).contains(kProxyForkTeam))
            return QStringLiteral("tenonvpn");
        return QStringLiteral("original");
    }
    if (bid.endsWith(QLatin1String("com.acusticaaudio.NUW"))) {
        const QFileInfo info(path);
        const QString base = info.suffix().isEmpty() ? path : path.left(path.size() - info.suffix().size() - 1);
        QString aqu = base;
        aqu.remove(QStringLiteral(" x64"));
        const QByteArray json = contents(aqu + QStringLiteral(".aqu"));
        QString value = json.isNull() ? QString() : textOf(JSONDictionary(json).value(QStringLiteral("itemId")));
        if (value.isEmpty())
            value = textBetween(readText(base + QStringLiteral(".XML")), QStringLiteral("<DATAPATH>"), QStringLiteral("</DATAPATH>")).trimmed();
        return valueOr(value, "default");
    }
    if (bid.toLower().startsWith(QLatin1String("com.graphisoft."))) {
        const QString head = S.section(QStringLiteral(" ("), 0, 0);
        return head.split(QLatin1Char(' ')).last();
    }
    if (starts("com.adobe.director"))
        return makeString("%@.%@.%@", d.value(kName), d.value(kExecutable), d.value(QStringLiteral("ProjectorINIFile")));
    if (is(QStringLiteral("com.couchbase.couchbase-server"))) {
        const QString text = readText(inBundle("/Contents/Resources/couchbase-core/etc/runtime.ini"));
        if (text.contains(QLatin1String("community"))) return QStringLiteral("community");
        if (text.contains(QLatin1String("enterprise"))) return QStringLiteral("enterprise");
        return QStringLiteral("unknown");
    }
    if (is(QStringLiteral("com.install4j.5889-6375-8446-2021.22")) || is(QStringLiteral("com.install4j.5556-0001-2700-0000.22"))) {
        if (S.contains(QLatin1String("beta"))) return QStringLiteral("beta");
        if (S.contains(QLatin1String("latest"))) return QStringLiteral("latest");
        if (S.contains(QLatin1String("stable"))) return QStringLiteral("stable");
        return QStringLiteral("unknown");
    }
    if (is(QStringLiteral("com.backup42.desktop"))) {
        *wholeIdentifier = true;
        return crashPlanDiscriminator(d, bid);
    }
    if (is(QStringLiteral("org.kivy.osxlauncher"))) return makeString("%@", d.value(QStringLiteral("Bundle identifier")));
    if (bid.contains(QLatin1String("com.fkfx."))) {
        const QByteArray bytes = contents(path + QStringLiteral("/Contents/MacOS/") + executable);
        return bytes.contains("- FREE version - v") || bytes.contains("- DEMO mode") ? QStringLiteral("free") : QStringLiteral("full");
    }
    *handled = false;
    return {};
}

QString languageOfProgram()
{
    const QStringList languages = QLocale::system().uiLanguages();
    const QString first = languages.isEmpty() ? QStringLiteral("en") : languages.first();
    return first.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
}

} // namespace

QString BundleIdentifierFixups::genericDiscriminator(const QVariantMap &d, const QString &path, int fixupType)
{
    const QVariant name = d.value(kName);
    const QVariant executable = d.value(kExecutable);
    const QVariant nameOverride = d.value(QStringLiteral("CFBundleName.override"));
    switch (fixupType) {
    case 2: return makeString("%@", cleaned(executable));
    case 3: return makeString("%@", cleaned(name));
    case 4: return makeString("%@.%@", cleaned(name), cleaned(executable));
    case 5: return makeString("%@.%@.%@", cleaned(name), cleaned(executable), cleaned(teamName(d, path)));
    case 6: return makeString("%@", cleaned(teamName(d, path)));
    case 7: return makeString("%@", cleaned(d.value(QStringLiteral("CFBundleDevelopmentRegion"))));
    case 8: return makeString("%@", cleaned(d.value(QStringLiteral("CFBundleIconFile"))));
    case 9: return makeString("%@", nameOverride);
    case 10: return makeString("%@", cleaned(d.value(QStringLiteral("CFBundleSignature"))));
    case 11: {
        QString feed = textOf(d.value(QStringLiteral("SUFeedURL")));
        feed.remove(QLatin1Char('"'));
        if (!feed.contains(QLatin1String("http"))) return QStringLiteral("none");
        QString last = feed;
        while (last.size() > 1 && last.endsWith(QLatin1Char('/'))) last.chop(1);
        last = last.mid(last.lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
        if (dot > 0) last = last.left(dot);
        return makeString("%@", cleaned(last));
    }
    case 12:
    case 26: return makeString("%@", lettersOf(d.value(QStringLiteral("NSHumanReadableCopyright"))));
    case 13: return makeString("%@", cleaned(d.value(QStringLiteral("CFBundleDisplayName"))));
    case 14: {
        QStringList names;
        for (const QString &entry : directoryContents(path + QStringLiteral("/Contents/Resources/"))) {
            if (!entry.endsWith(QLatin1String(".lproj"))) continue;
            if (entry == QLatin1String("Base.lproj") || entry == QLatin1String("en.lproj") || entry == QLatin1String("English.lproj")) continue;
            names << entry.left(entry.size() - 6);
        }
        if (names.isEmpty()) return QStringLiteral("default");
        std::sort(names.begin(), names.end());
        return names.join(QLatin1Char('.'));
    }
    case 15: return InfoPlistHelper::_sortedArchitectureNames(path);
    case 16: return makeString("%@.%@", executable, InfoPlistHelper::_sortedArchitectureNames(path));
    case 17: {
        const QString text = readText(path + QStringLiteral("/Contents/Resources/Localizable.strings"));
        const QString marker = QStringLiteral("\"DIALOG_TILE\" = \"");
        const qsizetype at = text.indexOf(marker);
        if (at < 0) return QStringLiteral("(null)");
        const QString rest = text.mid(at + marker.size());
        const qsizetype end = rest.indexOf(QLatin1String("\";"));
        return end < 0 ? QStringLiteral("(null)") : rest.left(end);
    }
    case 18: {
        if (nameOverride.typeId() == QMetaType::QString && !nameOverride.toString().isEmpty()) return nameOverride.toString();
        return makeString("%@", name);
    }
    case 19: return audioComponents(d);
    case 20: return QStringLiteral("cpu_x86");
    case 21: {
        const QString extension = QFileInfo(path).suffix();
        return extension.isEmpty() ? QStringLiteral("default") : extension;
    }
    case 22: {
        const QString S = textOf(d.value(kSVS));
        return S.isNull() ? makeString("%@", d.value(kSVS)) : S.section(QLatin1Char('.'), 0, 0);
    }
    case 23: {
        const QString B = textOf(d.value(kBV));
        return B.isNull() ? makeString("%@", d.value(kBV)) : B.section(QLatin1Char('.'), 0, 0);
    }
    case 24: return makeString("%@", lettersOf(d.value(QStringLiteral("CFBundleGetInfoString"))));
    case 25: return QString::number(ourOSVersionWithout11.section(QLatin1Char('.'), 1, 1).toLongLong());
    case 27: return languageOfProgram();
    case 28: return makeString("%@.%@.%@", cleaned(name), cleaned(executable), cleaned(audioComponents(d)));
    default: return {};
    }
}

QString BundleIdentifierFixups::_fixedBundleIdentifier(const QVariantMap &d, const QString &path, int fixupType)
{
    const QString bundleIdentifier = textOf(d.value(QStringLiteral("CFBundleIdentifier")));
    QString result = bundleIdentifier;
    if (fixupType == 1) {
        bool handled = false, whole = false;
        const QString discriminator = perApplication(d, path, &handled, &whole);
        if (!handled) return bundleIdentifier;
        if (whole) result = discriminator;
        else if (!discriminator.isNull()) result = bundleIdentifier + QLatin1Char('|') + discriminator;
    } else if (fixupType >= 2 && fixupType <= 28) {
        result = bundleIdentifier + QLatin1Char('|') + genericDiscriminator(d, path, fixupType);
    }

    if (result.endsWith(QLatin1Char('|'))) INVENTORY_CHECK_FAILED("bundleIdentifier.lastChar != '|'", result);
    if (result.contains(QLatin1Char('&'))) INVENTORY_CHECK_FAILED("![bundleIdentifier contains:@\"&\"]", result);
    if (result.contains(QLatin1Char(';'))) INVENTORY_CHECK_FAILED("![bundleIdentifier contains:@\";\"]", result);
    return result;
}
