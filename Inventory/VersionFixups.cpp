#include "Inventory/VersionFixups.h"

#include "DataModel/VersionComparators.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Inventory/CodeSignature.h"
#include "Inventory/InventoryInternal.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Sources/CGIInfoHelper.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

using namespace marlo;

namespace {

using namespace InventoryInternal;

const QString kGIS = QStringLiteral("CFBundleGetInfoString");

int compareVersions(const QString &a, const QString &b)
{
    return QZSUStandardVersionComparator::defaultComparator()->compareVersion(a, b);
}
bool isOlder(const QString &a, const QString &b) { return compareVersions(a, b) < 0; }

QString newestOf(QStringList list)
{
    if (list.isEmpty()) return {};
    std::stable_sort(list.begin(), list.end(), [](const QString &a, const QString &b) { return compareVersions(a, b) < 0; });
    return list.last();
}

QVariantMap readJSON(const QString &path)
{
    const QByteArray d = contents(path);
    return d.isNull() ? QVariantMap() : JSONDictionary(d);
}
QVariantMap readPlist(const QString &path) { return Platform::plistFromFile(path).toMap(); }

// The text after the first occurrence of `marker` up to `end` (the rest when `end`
// is empty or missing); null when the marker is missing.
QString afterUpTo(const QString &text, const QString &marker, const QString &end)
{
    const qsizetype at = text.indexOf(marker);
    if (at < 0) return {};
    const QString rest = text.mid(at + marker.size());
    if (end.isEmpty()) return rest;
    const qsizetype stop = rest.indexOf(end);
    return stop < 0 ? rest : rest.left(stop);
}

QString withoutWhitespace(const QString &text)
{
    if (text.isNull()) return {};
    return stringByDeletingCharactersInSet(text, Platform::CharacterSet::whitespaceAndNewlines());
}

QStringList textLines(const QString &text) { return text.isNull() ? QStringList() : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))); }

// Lower case, after the first "version" up to the next line break, digits and points only.
QString versionAfterVersionWord(const QString &text)
{
    if (text.isNull()) return {};
    const QString lower = text.toLower();
    const qsizetype at = lower.indexOf(QLatin1String("version"));
    if (at < 0) return {};
    QString rest = lower.mid(at + 7);
    const qsizetype nl = rest.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (nl >= 0) rest = rest.left(nl);
    return stringByDeletingCharactersInSet(rest, nonNumericOrPointCharacterSet);
}

struct Out {
    std::optional<QString> *bv;
    std::optional<QString> *sv;
    std::optional<QString> *gis;
    void both(const QString &v) const { *bv = v; *sv = v; }
};

void steamRow(const QString &baseName, const QVariantMap &d, const Out &out)
{
    const QString folder = home(QStringLiteral("~/Library/Application Support/Steam/Steam.AppBundle/Steam/Contents/MacOS/package/"));
    QString file = folder + baseName + QStringLiteral(".manifest");
    if (!fileExists(file)) file = folder + baseName;
    for (const QString &line : textLines(readText(file))) {
        if (!line.contains(QLatin1String("\"version\""))) continue;
        QString value = line;
        value.remove(QStringLiteral("version"));
        value.remove(QLatin1Char('"'));
        *out.bv = trimmedOfWhitespaceAndNewlines(value);
        const QString b = textOf(d.value(kBV));
        if (!b.isNull()) *out.sv = b;
        return;
    }
}

void perApplication(const QVariantMap &d, const QString &path, const Out &out)
{
    const QString bid = textOf(d.value(QStringLiteral("CFBundleIdentifier")));
    const QString B = textOf(d.value(kBV));
    const QString S = textOf(d.value(kSVS));
    auto is = [&](const char *text) { return bid == QLatin1String(text); };
    auto starts = [&](const char *text) { return bid.startsWith(QLatin1String(text)); };
    auto inBundle = [&](const char *rel) { return path + QLatin1String(rel); };

    if (is("com.valvesoftware.steam|synthesized")) {
        steamRow(QStringLiteral("steam_client_signed_osx"), d, out);
    } else if (is("com.valvesoftware.steam|synthesized-publicbeta")) {
        steamRow(QStringLiteral("steam_client_publicbeta_signed_osx"), d, out);
    } else if (is("com.microsoft.teams")) {
        if (B.size() < 2) {
            out.both(QStringLiteral("?"));
        } else {
            *out.bv = QStringLiteral("");
            *out.sv = makeString("1.%@.00.%@", B.left(1), B.mid(1).toLongLong());
        }
    } else if (starts("com.adobe.")) {
        const QString version = textOf(d.value(QStringLiteral("Adobe Product Version")));
        if (!version.isEmpty()) {
            out.both(version);
            *out.gis = makeString("Synth: B: %@ S: %@ P: %@", d.value(kBV), d.value(kSVS), d.value(QStringLiteral("Adobe Product Build")));
        } else {
            INVENTORY_CHECK_FAILED("0", d);
        }
    } else if (starts("com.sophos.home.ui")) {
        const QVariantMap info = readPlist(mac(QStringLiteral("/Library/Sophos Anti-Virus/product-info.plist")));
        const QString version = textOf(info.value(QStringLiteral("HomeVersion")));
        if (!version.isEmpty()) {
            out.both(version);
            *out.gis = makeString("Synth: B: %@ S: %@ OGI: %@", d.value(kBV), d.value(kSVS), d.value(kGIS));
        } else {
            INVENTORY_CHECK_FAILED("0", info);
        }
    } else if (is("com.synology.CloudStation")) {
        const QString text = readText(home(QStringLiteral("~/.SynologyDrive/SynologyDrive.app/Contents/Resources/INFO")));
        if (!text.contains(QLatin1String("[Version]"))) return;
        QString build;
        long minor = 999, mini = 999;
        auto valueAfter = [](const QString &line, const QString &marker) {
            return trimmedOfWhitespaceAndNewlines(line.split(marker).value(1));
        };
        for (const QString &line : textLines(text)) {
            if (line.contains(QLatin1String("build_version = "))) build = valueAfter(line, QStringLiteral("build_version = "));
            else if (line.contains(QLatin1String("minor_version = "))) minor = valueAfter(line, QStringLiteral("minor_version = ")).toLong();
            else if (line.contains(QLatin1String("mini_version = "))) mini = valueAfter(line, QStringLiteral("mini_version = ")).toLong();
        }
        if (build.isNull() || minor == 999 || mini == 999) return;
        const QString candidate = makeString("%i.%i.%i", 5, minor, mini);
        if (isOlder(S, candidate)) {
            *out.bv = build;
            *out.sv = candidate;
        }
    } else if (is("io.brackets.appshell")) {
        const QString v = textOf(readJSON(inBundle("/Contents/www/config.json")).value(QStringLiteral("apiVersion")));
        if (!v.isEmpty() && isOlder(S, v)) out.both(v);
    } else if (is("com.duplicati.app")) {
        const QString v = withoutWhitespace(readText(home(QStringLiteral("~/Library/Application Support/Duplicati/updates/current"))));
        if (!v.isEmpty() && isOlder(S, v)) out.both(v);
    } else if (is("com.synology.SSLVPNClient")) {
        QString last;
        for (const QString &line : textLines(readUTF8(inBundle("/Contents/launcher"))))
            if (line.startsWith(QLatin1String("VERSION="))) last = line;
        if (last.isNull()) return;
        QString v = last.mid(last.indexOf(QLatin1Char('=')) + 1);
        v.remove(QLatin1Char('"'));
        v = trimmedOfWhitespaceAndNewlines(v);
        if (!v.isEmpty()) out.both(v);
    } else if (starts("com.blackmagic-design.")) {
        QString last;
        for (const QString &line : textLines(readUTF8(inBundle("/Contents/Resources/settings.ini"))))
            if (line.startsWith(QLatin1String("release_version"))) last = line;
        if (last.isNull() || !last.contains(QLatin1Char('='))) return;
        const QString v = trimmedOfWhitespaceAndNewlines(last.mid(last.indexOf(QLatin1Char('=')) + 1));
        if (!v.isEmpty()) out.both(v);
    } else if (is("org.jdownloader.launcher")) {
        const QVariant n = readJSON(path + QStringLiteral("/../build.json")).value(QStringLiteral("JDownloaderRevision"));
        const long revision = n.canConvert<qlonglong>() ? long(n.toLongLong()) : 0;
        if (revision > 0) {
            *out.sv = makeString("2.0.%li", revision);
            *out.bv = makeString("JDownloaderRevision:%li", revision);
        }
    } else if (is("com.teamspeak.TeamSpeak3")) {
        const QString text = readText(inBundle("/Contents/SharedSupport/changelog.txt"));
        const QString marker = QStringLiteral("=== Client Release ");
        if (text.contains(marker)) out.both(afterUpTo(text, marker, QStringLiteral(" ")));
        else out.both(QStringLiteral("?"));
    } else if (is("com.tastytrade.desktop")) {
        const QVariantMap runtime = readPlist(inBundle("/Contents/runtime/Contents/Info.plist"));
        const QVariantMap manifest = readJSON(home(QStringLiteral("~/Library/Application Support/tastytrade/desktop/latest-manifest.json")));
        auto orEmpty = [](const QString &s) { return s.isNull() ? QStringLiteral("") : s; };
        const QString newest = newestOf({orEmpty(S), orEmpty(textOf(runtime.value(kSVS))), orEmpty(textOf(runtime.value(kBV))),
                                         orEmpty(textOf(manifest.value(QStringLiteral("appVersion"))))});
        if (!newest.isEmpty()) out.both(newest);
    } else if (is("com.actualtechnologies.odbcmanager")) {
        QString best = S;
        for (const char *driver : {"Actual Access", "Actual Open Source Databases", "Actual Oracle", "Actual SQL Server"}) {
            const QString v = textOf(readPlist(mac(QStringLiteral("/Library/ODBC/%1.bundle/Contents/Info.plist").arg(QLatin1String(driver)))).value(kBV));
            if (!v.isNull() && compareVersions(v, best) > 0) best = v;
        }
        if (!best.isEmpty()) out.both(best);
    } else if (starts("Cisco-Systems.Spark")) {
        const QString v = withoutWhitespace(readText(home(QStringLiteral("~/Library/Application Support/Cisco Spark/version.txt"))));
        if (!v.isEmpty() && isOlder(S, v)) {
            *out.sv = v;
            *out.bv = v.split(QLatin1Char('.')).last();
        }
    } else if (is("Starleaf.breeze2")) {
        const QString folder = home(QStringLiteral("~/Library/Application Support/StarLeaf/StarLeaf/"));
        QStringList versions;
        for (const QString &entry : directoryContents(folder)) {
            if (!entry.contains(QLatin1String("FirmwareChunk"))) continue;
            const QString v = textOf(readPlist(folder + entry + QStringLiteral("/StarLeaf.app/Contents/Info.plist")).value(kBV));
            if (!v.isNull()) versions << v;
        }
        versions << (B.isNull() ? QStringLiteral("") : B);
        const QString newest = newestOf(versions);
        if (!newest.isEmpty()) out.both(newest);
    } else if (is("com.install4j.2162-2381-2232-0473.56")) {
        QStringList versions;
        for (const QString &entry : directoryContents(home(QStringLiteral("~/Library/Degoo/")))) {
            if (!entry.startsWith(QLatin1String("DegooComputingEngine-"))) continue;
            QString v = entry;
            v.remove(QStringLiteral("DegooComputingEngine-"));
            v.remove(QStringLiteral(".jar"));
            versions << v;
        }
        const QString newest = newestOf(versions);
        if (!newest.isNull()) out.both(newest);
    } else if (is("com.google.musicmanager.launcher")) {
        const QString pref = stringForKeyOfForeignApp(QStringLiteral("AppVersion"), QStringLiteral("com.google.musicmanager"));
        if (!pref.isEmpty()) out.both(!B.isNull() && !isOlder(B, pref) ? B : pref);
    } else if (is("md.obsidian")) {
        QStringList versions;
        for (const QString &entry : directoryContents(home(QStringLiteral("~/Library/Application Support/obsidian/"))))
            if (entry.startsWith(QLatin1String("obsidian-")) && entry.endsWith(QLatin1String(".asar")))
                versions << entry.mid(9, entry.size() - 9 - 5);
        const QString newest = newestOf(versions);
        if (!newest.isNull() && isOlder(S, newest)) out.both(newest);
    } else if (is("___ev3.lego.com")) {
        const QString v = textBetween(readText(inBundle("/Contents/MonoBundle/Resources/Engine/version.rsc")), QStringLiteral("Version=\""), QStringLiteral("\""));
        if (!v.isNull()) out.both(v);
    } else if (is("com.Syncrosoft.LCC")) {
        const QString text = readText(mac(QStringLiteral("/Library/Application Support/eLicenser/Installer.ini")));
        if (!text.isNull() && !text.contains(QLatin1String("STR:"))) xq_log_level(3, "Error: eLicenser/Installer.ini has wrong contents %@", text);
        for (const QString &line : textLines(text))
            if (line.startsWith(QLatin1String("STR:"))) out.both(line.split(QStringLiteral("STR:")).value(1));
    } else if (starts("de.janrufmonitor.core")) {
        const QString text = readText(inBundle("/Contents/Java/changes.txt"));
        const QString marker = QStringLiteral("jAnrufmonitor ");
        if (!text.contains(marker)) return;
        const QString v = afterUpTo(text, marker, marker).section(QStringLiteral(" ("), 0, 0);
        if (isOlder(S, v)) out.both(v);
    } else if (is("com.roxio.Toast")) {
        const QString build = textOf(d.value(QStringLiteral("BuildNumber")));
        if (build.isNull() || build.toLongLong() < 101) return;
        *out.bv = build;
        if (!S.isNull()) {
            QString s = S.section(QLatin1Char(' '), 0, 0);
            if (!s.contains(QLatin1Char('.'))) s += QStringLiteral(".0");
            *out.sv = s;
        }
    } else if (starts("com.easeus.datarecoveryloaderapp")) {
        const QVariantMap inner = readPlist(inBundle("/Contents/MacOS/EaseUS Data Recovery Wizard.app/Contents/Info.plist"));
        const QString b = textOf(inner.value(kBV)), s = textOf(inner.value(kSVS));
        if (!b.isEmpty()) *out.bv = b;
        if (!s.isEmpty()) *out.sv = s;
    } else if (starts("com.dxo-labs.") || starts("com.dxo.")) {
        const QString v = textOf(d.value(QStringLiteral("CFBundleLongVersionString")));
        if (!v.isEmpty()) *out.bv = v;
    } else if (starts("com.install4j.1106-5897-7327-6550.5")) {
        const QString v = textBetween(readText(inBundle("/Contents/Resources/app/resources/vpproductinstallation.xml")), QStringLiteral("build=\""), QStringLiteral("\""));
        if (!v.isEmpty()) *out.bv = v;
    } else if (is("com.osx.sonarr.tv")) {
        const QString text = readUTF8(inBundle("/Contents/MacOS/bin/release_info"));
        if (!text.contains(QLatin1String("Version="))) return;
        const QString v = stringByDeletingCharactersInSet(afterUpTo(text, QStringLiteral("Version="), QStringLiteral("=")), nonNumericOrPointCharacterSet);
        if (!v.isEmpty()) out.both(v);
    } else if (is("com.elstensoftware.bliss")) {
        const QString text = readText(home(QStringLiteral("~/Library/Application Support/bliss/code/current-version")));
        if (text.isNull()) {
            if (!S.isNull()) out.both(S);
            return;
        }
        const QString v = text.left(8);
        if (!S.isNull() && !isOlder(S, v)) out.both(S);
        else out.both(v);
    } else if (starts("de.orwonet")) {
        const QString text = readText(inBundle("/components.xml"));
        const QString part = afterUpTo(text, QStringLiteral("de.orwonet.rossmann.base.macbase"), QString());
        const QString v = textBetween(part, QStringLiteral("<Version>"), QStringLiteral("</Version>"));
        if (!v.isEmpty()) out.both(v);
    } else if (starts("IMS.InteleViewer")) {
        QString v = readText(inBundle("/Contents/Resources/branch"));
        v.replace(QLatin1Char('-'), QLatin1Char('.'));
        if (!v.isEmpty()) out.both(v);
    } else if (starts("net.rptools.maptool.client")) {
        const QString rest = afterUpTo(readText(inBundle("/Contents/app/MapTool.cfg")), QStringLiteral("arguments=-v="), QString());
        const QString v = trimmedOfWhitespaceAndNewlines(rest);
        if (!v.isEmpty()) out.both(v);
    } else if (starts("com.dahuatech.Amcrest Surveillance Pro")) {
        const QString v = versionAfterVersionWord(readText(inBundle("/Contents/MacOS/Release Note.txt")));
        if (!v.isEmpty()) out.both(v);
    } else if (is("qupath")) {
        const QString v = versionAfterVersionWord(readText(inBundle("/Contents/app/CHANGELOG.md")));
        if (!v.isEmpty()) out.both(v);
    } else if (is("com.freesurfer.freeview")) {
        const QByteArray bytes = contents(inBundle("/Contents/MacOS/freeview"));
        if (bytes.isNull()) return;
        const QString text = QString::fromLatin1(bytes);
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("[0-9]\\.[0-9](\\.[0-9])?/[a-z]*/[a-z]*\\.cpp")).match(text);
        if (!m.hasMatch()) return;
        const QString v = m.captured(0).section(QLatin1Char('/'), 0, 0);
        if (!v.isEmpty()) out.both(v);
    } else if (is("com.alienmelon.ezm")) {
        const QString text = readText(inBundle("/Contents/Resources/META-INF/signatures.xml"));
        const QString encoded = trimmedOfWhitespaceAndNewlines(textBetween(text, QStringLiteral("EncapsulatedTimeStamp>"), QStringLiteral("</xades:EncapsulatedTimeStamp>")));
        if (encoded.isEmpty()) return;
        const QString decoded = string(QByteArray::fromBase64(encoded.toLatin1()));
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("[0-9]{14}Z[0-9]")).match(decoded);
        if (m.hasMatch() && m.captured(0).size() == 16) out.both(m.captured(0).left(8));
    } else {
        INVENTORY_CHECK_FAILED("0", bid);
    }
}

} // namespace

bool VersionFixups::signaturesMatch(const QString &expected, const QString &found)
{
    if (expected == found) return true;
    const qsizetype e = expected.indexOf(QLatin1Char('('));
    const qsizetype f = found.indexOf(QLatin1Char('('));
    if (e < 0 || f < 0) return false;
    return expected.mid(e + 1) == found.mid(f + 1);
}

void VersionFixups::_fixedVersionInformation(const QVariantMap &d, const QString &path, std::optional<QString> *bundleVersion,
                                             std::optional<QString> *shortVersionString,
                                             std::optional<QString> *getInfoString, int fixupType, const ConfigFileEntry &entry)
{
    std::optional<QString> ignoredB, ignoredS, ignoredG;
    const Out out{bundleVersion ? bundleVersion : &ignoredB, shortVersionString ? shortVersionString : &ignoredS,
                  getInfoString ? getInfoString : &ignoredG};
    const QVariant bundleIdentifier = d.value(QStringLiteral("CFBundleIdentifier"));

    switch (fixupType) {
    case VersionFixupPerApplication:
        perApplication(d, path, out);
        return;
    case VersionFixupCodesignDate:
    case VersionFixupBundleVersionAndCodesignDate: {
        QString exeSig = CodeSignatureHelper::getCodesignSignature(path, d);
        exeSig.remove(QStringLiteral("Developer ID Application: "));
        const QString expectedSig = textOf(entry.expectedCodeSignature());
        if (expectedSig.isEmpty())
            CGIInfoHelper::collectErrorEvent(205, _makeDictionaryOfVariables("expectedSig, bundleIdentifier", expectedSig, bundleIdentifier));
        // Without a signature, or with one of another team, the date says nothing
        // about this application's version: the version stays as read.
        if (exeSig.isEmpty()) {
            xq_log_level(3, "Error: app has damaged version numbers but we cannot get version number from code-signature date because the signature seems empty - keeping the version as read: %@", path);
            return;
        }
        if (!signaturesMatch(expectedSig, exeSig)) {
            xq_log_level(3, "Error: app has damaged version numbers but we cannot get version number from code-signature date because the team does not match - keeping the version as read: %@ (expected: %@ found: %@)", path, expectedSig, exeSig);
            return;
        }
        const QDateTime exeDate = CodeSignatureHelper::getCodesignDate(path, d);
        // The day in the fixed zone one hour east of GMT (digits only, so the
        // locale does not matter).
        const QString exeString = exeDate.isValid() ? exeDate.toTimeZone(QTimeZone(3600)).toString(QStringLiteral("yyyy.MM.dd")) : QString();
        if (!exeDate.isValid() || exeString.isEmpty()) {
            const QVariant dateDescription = exeDate.isValid() ? QVariant(Platform::describeDate(exeDate)) : QVariant();
            CGIInfoHelper::collectErrorEvent(205, _makeDictionaryOfVariables("expectedSig, exeSig, bundleIdentifier, exeDate.description, exeString",
                                                                               expectedSig, exeSig, bundleIdentifier, dateDescription, exeString));
            return;
        }
        if (fixupType == VersionFixupCodesignDate) {
            *out.bv = exeString;
        } else {
            const QVariant b = d.value(kBV);
            const QString base = b.typeId() == QMetaType::QString && !b.toString().isEmpty() ? b.toString() : QStringLiteral("0");
            *out.bv = base + QStringLiteral(".") + exeString;
        }
        return;
    }
    case VersionFixupShortAndBundleVersion: {
        // A missing half would put "(null)" into the version: keep the version as read.
        if (!d.value(kSVS).isValid() || !d.value(kBV).isValid()) return;
        *out.bv = makeString("%@.%@", d.value(kSVS), d.value(kBV));
        return;
    }
    case VersionFixupGetInfoString:
        if (d.value(kGIS).isValid()) *out.bv = makeString("%@", d.value(kGIS));
        return;
    case VersionFixupLongVersionString:
        if (d.value(QStringLiteral("CFBundleLongVersionString")).isValid())
            *out.bv = makeString("%@", d.value(QStringLiteral("CFBundleLongVersionString")));
        return;
    case VersionFixupSignatureFileTimestamp: {
        QString text = readText(path + QStringLiteral("/Contents/_CodeSignature/CodeSignature"));
        if (text.isNull()) return;
        const qsizetype at = text.indexOf(QLatin1String("PropertyList"));
        if (at >= 0) text = text.mid(at + 12);
        const QRegularExpression re(QStringLiteral("20[0-9]{12}Z0"));
        QString last;
        for (auto it = re.globalMatch(text); it.hasNext();) last = it.next().captured(0);
        if (last.size() >= 11) *out.bv = makeString("%@.%@.%@", last.mid(0, 4), last.mid(4, 2), last.mid(6, 2));
        return;
    }
    default:
        return;
    }
}
