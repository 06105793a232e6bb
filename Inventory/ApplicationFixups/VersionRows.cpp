/*
 * Looks up a bundle's identifier in a table and runs the one function found there, which takes the
 * product's version from an Info.plist key, a file in or near the bundle, a file in the home or
 * library folders, or a preference. Results leave through the pointers of FixedVersions, and a
 * member left unset keeps the caller's value. Many rows return early when their source is missing,
 * while a few write "?" instead. Some rows replace the versions outright; others compare first and
 * act only when the found version is newer.
 */
#include "Inventory/ApplicationFixups/VersionRows.h"

#include "Inventory/ApplicationFixups/FixupSupport.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/PropertyList.h"

#include <QRegularExpression>

using namespace marlo;

namespace ApplicationFixups {

namespace {

const QString kGIS = QStringLiteral("CFBundleGetInfoString");

QVariantMap readJSON(const QString &path)
{
    // A null array means the file gave no data; callers then get an empty map, and every lookup in
    // it yields an invalid value.
    const QByteArray d = contents(path);
    return d.isNull() ? QVariantMap() : JSONDictionary(d);
}

QVariantMap readPlist(const QString &path) { return Platform::plistFromFile(path).toMap(); }

// The text after the first `marker` up to `end` (the rest when `end` is empty or
// missing); null without the marker.
QString afterUpTo(const QString &text, const QString &marker, const QString &end)
{
    // The two helpers differ when the separator is missing: the inner one gives null, the outer
    // one the whole text. That is how a missing marker stays distinguishable from a missing end.
    return splitBeforeFull(splitAfterNull(text, marker), end);
}

// The last line that starts with `prefix`; null when none does.
QString lastLineStartingWith(const QString &text, const char *prefix)
{
    QString last;
    for (const QString &line : lines(text))
        if (line.startsWith(QLatin1String(prefix))) last = line;
    return last;
}

// Lower case, after the first "version" up to the next line break, digits and points only.
QString versionAfterVersionWord(const QString &text)
{
    // With "Release Version: 5.01.2" on one line, the rest is ": 5.01.2" and the result is
    // "5.01.2". Whatever stands on later lines is cut off before the characters are filtered, so
    // its digits cannot leak in.
    const QString rest = splitAfterNull(text.toLower(), QStringLiteral("version"));
    if (rest.isNull()) return {};
    return stringByDeletingCharactersInSet(lines(rest).value(0, rest), nonNumericOrPointCharacterSet);
}

// A version found in a file replaces both versions when the bundle's short
// version is older.
void bothWhenNewer(const Bundle &b, const QString &version, const FixedVersions &out)
{
    // The comparison is strict: with a short version of 2.1, a found 2.1 changes nothing and a
    // found 2.2 replaces both.
    if (!version.isEmpty() && isOlder(b.S, version)) out.both(version);
}

// The manifest's number becomes the bundle version and the bundle's own CFBundleVersion moves to
// the short version. Without a CFBundleVersion the short version is left alone.
void steamManifest(const QString &baseName, const Bundle &b, const FixedVersions &out)
{
    const QString folder = home(QStringLiteral("~/Library/Application Support/Steam/Steam.AppBundle/Steam/Contents/MacOS/package/"));
    QString file = folder + baseName + QStringLiteral(".manifest");
    // The same manifest may lie there without its extension, so the bare name is tried second.
    if (!fileExists(file)) file = folder + baseName;
    for (const QString &line : lines(readText(file))) {
        // The first line with the quoted key ends the search. A line such as "version" "1234",
        // both parts quoted, loses the word, then all quotes, then the outer blanks, leaving 1234.
        if (!line.contains(QLatin1String("\"version\""))) continue;
        *out.bundleVersion = trimmedOfWhitespaceAndNewlines(removed(removed(line, QStringLiteral("version")), QStringLiteral("\"")));
        if (!b.B.isNull()) *out.shortVersionString = b.B;
        return;
    }
}

// --- one function per product --------------------------------------------------

void steam(const Bundle &b, const FixedVersions &out) { steamManifest(QStringLiteral("steam_client_signed_osx"), b, out); }

void steamBeta(const Bundle &b, const FixedVersions &out)
{
    steamManifest(QStringLiteral("steam_client_publicbeta_signed_osx"), b, out);
}

// The first character of CFBundleVersion becomes the second component and the rest, read as a
// number, the last: "611156" gives "1.6.00.11156". The bundle version is set to an empty string,
// which differs from leaving it unset. Fewer than two characters cannot be divided this way and
// give "?" for both.
void teams(const Bundle &b, const FixedVersions &out)
{
    if (b.B.size() < 2) {
        out.both(QStringLiteral("?"));
        return;
    }
    *out.bundleVersion = QStringLiteral("");
    *out.shortVersionString = makeString("1.%@.00.%@", b.B.left(1), b.B.mid(1).toLongLong());
}

// Runs for every identifier that begins with com.adobe., so a bundle without the product version
// key is reported and keeps its versions. The original values are recorded in the info string,
// because both version fields are overwritten.
void adobe(const Bundle &b, const FixedVersions &out)
{
    const QString version = b.text(QStringLiteral("Adobe Product Version"));
    if (version.isEmpty()) {
        XQ_CHECK_FAILED("0", b.d);
        return;
    }
    out.both(version);
    *out.getInfoString = makeString("Synth: B: %@ S: %@ P: %@", b.d.value(kBV), b.d.value(kSVS), b.d.value(QStringLiteral("Adobe Product Build")));
}

// The version comes from the installed product's own plist, not from this bundle. The replaced
// values and the original info string are kept together in the new info string.
void sophosHome(const Bundle &b, const FixedVersions &out)
{
    const QVariantMap info = readPlist(mac(QStringLiteral("/Library/Sophos Anti-Virus/product-info.plist")));
    const QString version = textOf(info.value(QStringLiteral("HomeVersion")));
    if (version.isEmpty()) {
        XQ_CHECK_FAILED("0", info);
        return;
    }
    out.both(version);
    *out.getInfoString = makeString("Synth: B: %@ S: %@ OGI: %@", b.d.value(kBV), b.d.value(kSVS), b.d.value(kGIS));
}

void synologyDrive(const Bundle &b, const FixedVersions &out)
{
    const QString text = readText(home(QStringLiteral("~/.SynologyDrive/SynologyDrive.app/Contents/Resources/INFO")));
    if (!text.contains(QLatin1String("[Version]"))) return;
    QString build;
    // 999 stands for "not seen yet"; if either number still has it after the loop, or no build was
    // found, nothing is changed.
    long minor = 999, mini = 999;
    // Splitting at the marker makes element 1 the text behind it, or a null string if the marker
    // is absent.
    auto valueAfter = [](const QString &line, const QString &marker) { return trimmedOfWhitespaceAndNewlines(line.split(marker).value(1)); };
    for (const QString &line : lines(text)) {
        if (line.contains(QLatin1String("build_version = "))) build = valueAfter(line, QStringLiteral("build_version = "));
        else if (line.contains(QLatin1String("minor_version = "))) minor = valueAfter(line, QStringLiteral("minor_version = ")).toLong();
        else if (line.contains(QLatin1String("mini_version = "))) mini = valueAfter(line, QStringLiteral("mini_version = ")).toLong();
    }
    if (build.isNull() || minor == 999 || mini == 999) return;
    // The major number is fixed at 5, so minor 2 and mini 1 give "5.2.1". Only this candidate is
    // compared with the bundle's short version; the build follows its outcome.
    const QString candidate = makeString("%i.%i.%i", 5, minor, mini);
    if (isOlder(b.S, candidate)) {
        *out.bundleVersion = build;
        *out.shortVersionString = candidate;
    }
}

void brackets(const Bundle &b, const FixedVersions &out)
{
    bothWhenNewer(b, textOf(readJSON(b.inBundle("/Contents/www/config.json")).value(QStringLiteral("apiVersion"))), out);
}

void duplicati(const Bundle &b, const FixedVersions &out)
{
    bothWhenNewer(b, strippedOfWhitespaceAndNewlines(readText(home(QStringLiteral("~/Library/Application Support/Duplicati/updates/current")))),
                  out);
}

void synologyVPN(const Bundle &b, const FixedVersions &out)
{
    // The launcher is scanned as text for its assignment, and a later one overrides an earlier
    // one. VERSION="1.4.7" is cut after the equals sign and stripped of its quotes, giving 1.4.7.
    const QString last = lastLineStartingWith(readUTF8(b.inBundle("/Contents/launcher")), "VERSION=");
    if (last.isNull()) return;
    const QString v = trimmedOfWhitespaceAndNewlines(removed(splitAfterFull(last, QStringLiteral("=")), QStringLiteral("\"")));
    if (!v.isEmpty()) out.both(v);
}

void blackmagic(const Bundle &b, const FixedVersions &out)
{
    const QString last = lastLineStartingWith(readUTF8(b.inBundle("/Contents/Resources/settings.ini")), "release_version");
    // The prefix test does not include the equals sign, so a line without one gives null here and
    // leaves the versions alone.
    const QString value = splitAfterNull(last, QStringLiteral("="));
    if (value.isNull()) return;
    const QString v = trimmedOfWhitespaceAndNewlines(value);
    if (!v.isEmpty()) out.both(v);
}

void jDownloader(const Bundle &b, const FixedVersions &out)
{
    // The file lies beside the bundle, not inside it. A missing key or a value that is not a
    // number ends as 0 and changes nothing; revision 48000 gives the short version "2.0.48000" and
    // a labelled bundle version.
    const QVariant n = readJSON(b.path + QStringLiteral("/../build.json")).value(QStringLiteral("JDownloaderRevision"));
    const long revision = n.canConvert<qlonglong>() ? long(n.toLongLong()) : 0;
    if (revision <= 0) return;
    *out.shortVersionString = makeString("2.0.%li", revision);
    *out.bundleVersion = makeString("JDownloaderRevision:%li", revision);
}

void teamSpeak(const Bundle &b, const FixedVersions &out)
{
    // The first release heading in the changelog counts: "=== Client Release 3.5.6 " followed by a
    // date gives "3.5.6". If there is no such heading, both versions become "?", even where the
    // bundle had its own.
    const QString release = afterUpTo(readText(b.inBundle("/Contents/SharedSupport/changelog.txt")), QStringLiteral("=== Client Release "),
                                      QStringLiteral(" "));
    out.both(release.isNull() ? QStringLiteral("?") : release);
}

void tastytrade(const Bundle &b, const FixedVersions &out)
{
    const QVariantMap runtime = readPlist(b.inBundle("/Contents/runtime/Contents/Info.plist"));
    const QVariantMap manifest = readJSON(home(QStringLiteral("~/Library/Application Support/tastytrade/desktop/latest-manifest.json")));
    // Turns missing versions into empty strings, so all four candidates go into the comparison as
    // non-null values.
    auto orEmpty = [](const QString &s) { return s.isNull() ? QStringLiteral("") : s; };
    const QString newest = newestOf({orEmpty(b.S), orEmpty(textOf(runtime.value(kSVS))), orEmpty(textOf(runtime.value(kBV))),
                                     orEmpty(textOf(manifest.value(QStringLiteral("appVersion"))))});
    if (!newest.isEmpty()) out.both(newest);
}

void odbcManager(const Bundle &b, const FixedVersions &out)
{
    // Starts from the application's short version and lets each installed driver raise it. A
    // driver that is missing yields null and is skipped, and an equal one does not replace the
    // current best.
    QString best = b.S;
    for (const char *driver : {"Actual Access", "Actual Open Source Databases", "Actual Oracle", "Actual SQL Server"}) {
        const QString v = textOf(readPlist(mac(QStringLiteral("/Library/ODBC/%1.bundle/Contents/Info.plist").arg(QLatin1String(driver)))).value(kBV));
        if (!v.isNull() && compareVersions(v, best) > 0) best = v;
    }
    if (!best.isEmpty()) out.both(best);
}

void webex(const Bundle &b, const FixedVersions &out)
{
    const QString v = strippedOfWhitespaceAndNewlines(readText(home(QStringLiteral("~/Library/Application Support/Cisco Spark/version.txt"))));
    // An older or equal file version leaves both fields as they are. Otherwise "42.10.0.24000"
    // becomes the short version and its last component, "24000", the bundle version.
    if (v.isEmpty() || !isOlder(b.S, v)) return;
    *out.shortVersionString = v;
    *out.bundleVersion = v.split(QLatin1Char('.')).last();
}

void starLeaf(const Bundle &b, const FixedVersions &out)
{
    const QString folder = home(QStringLiteral("~/Library/Application Support/StarLeaf/StarLeaf/"));
    QStringList versions;
    for (const QString &entry : directoryContents(folder)) {
        // Each downloaded chunk folder can hold a complete copy of the application, so the
        // versions of all those copies are collected.
        if (!entry.contains(QLatin1String("FirmwareChunk"))) continue;
        const QString v = textOf(readPlist(folder + entry + QStringLiteral("/StarLeaf.app/Contents/Info.plist")).value(kBV));
        if (!v.isNull()) versions << v;
    }
    // The bundle's own version goes in last and therefore wins a tie; it also keeps the list from
    // being empty.
    versions << (b.B.isNull() ? QStringLiteral("") : b.B);
    const QString newest = newestOf(versions);
    if (!newest.isEmpty()) out.both(newest);
}

void degoo(const Bundle &, const FixedVersions &out)
{
    QStringList versions;
    // The version is read from the file name alone: DegooComputingEngine-1.2.3.jar gives 1.2.3.
    // The newest one replaces both versions without a look at the bundle's own.
    for (const QString &entry : directoryContents(home(QStringLiteral("~/Library/Degoo/"))))
        if (entry.startsWith(QLatin1String("DegooComputingEngine-")))
            versions << removed(removed(entry, QStringLiteral("DegooComputingEngine-")), QStringLiteral(".jar"));
    const QString newest = newestOf(versions);
    if (!newest.isNull()) out.both(newest);
}

void musicManager(const Bundle &b, const FixedVersions &out)
{
    const QString pref = stringForKeyOfForeignApp(QStringLiteral("AppVersion"), QStringLiteral("com.google.musicmanager"));
    // Without the preference nothing changes. Otherwise the newer of the two fills both fields,
    // with CFBundleVersion preferred when they are equal: 1.0.9 against a preference of 1.0.8
    // stays 1.0.9.
    if (!pref.isEmpty()) out.both(!b.B.isNull() && !isOlder(b.B, pref) ? b.B : pref);
}

void obsidian(const Bundle &b, const FixedVersions &out)
{
    QStringList versions;
    // The 9 is the length of "obsidian-" and the 5 that of ".asar", so "obsidian-1.5.3.asar", 19
    // characters long, leaves the 5 characters "1.5.3". Both numbers must change with the strings
    // tested here.
    for (const QString &entry : directoryContents(home(QStringLiteral("~/Library/Application Support/obsidian/"))))
        if (entry.startsWith(QLatin1String("obsidian-")) && entry.endsWith(QLatin1String(".asar")))
            versions << entry.mid(9, entry.size() - 9 - 5);
    const QString newest = newestOf(versions);
    if (!newest.isNull() && isOlder(b.S, newest)) out.both(newest);
}

void ev3(const Bundle &b, const FixedVersions &out)
{
    const QString v = between(readText(b.inBundle("/Contents/MonoBundle/Resources/Engine/version.rsc")), QStringLiteral("Version=\""),
                              QStringLiteral("\""));
    if (!v.isNull()) out.both(v);
}

void eLicenser(const Bundle &, const FixedVersions &out)
{
    const QString text = readText(mac(QStringLiteral("/Library/Application Support/eLicenser/Installer.ini")));
    // Logs only when the file has text but no entry; a file that could not be read is passed over
    // silently.
    if (!text.isNull() && !text.contains(QLatin1String("STR:"))) xq_log_level(3, "Error: eLicenser/Installer.ini has wrong contents %@", text);
    // The loop does not stop at a match, so the last line beginning with STR: decides.
    for (const QString &line : lines(text))
        if (line.startsWith(QLatin1String("STR:"))) out.both(line.split(QStringLiteral("STR:")).value(1));
}

void jAnrufmonitor(const Bundle &b, const FixedVersions &out)
{
    const QString marker = QStringLiteral("jAnrufmonitor ");
    // The marker serves as both start and end, which limits the text to the first entry of the
    // change list. From "5.0.52 (build 7)" the part before " (" is kept, giving 5.0.52.
    const QString release = afterUpTo(readText(b.inBundle("/Contents/Java/changes.txt")), marker, marker);
    if (release.isNull()) return;
    const QString v = release.section(QStringLiteral(" ("), 0, 0);
    if (isOlder(b.S, v)) out.both(v);
}

void toast(const Bundle &b, const FixedVersions &out)
{
    const QString build = b.text(QStringLiteral("BuildNumber"));
    // A build that is missing, not a number or below 101 leaves both versions untouched.
    if (build.isNull() || build.toLongLong() < 101) return;
    *out.bundleVersion = build;
    if (b.S.isNull()) return;
    // Keeps the part before the first space and makes sure it has a point: "17 Titanium" becomes
    // "17.0", while "11.2 (x)" becomes "11.2".
    QString s = b.S.section(QLatin1Char(' '), 0, 0);
    if (!s.contains(QLatin1Char('.'))) s += QStringLiteral(".0");
    *out.shortVersionString = s;
}

void easeUS(const Bundle &b, const FixedVersions &out)
{
    // The bundle wraps the real application, whose plist is read here. Its two versions are taken
    // independently, so one can be replaced while the other stays.
    const QVariantMap inner = readPlist(b.inBundle("/Contents/MacOS/EaseUS Data Recovery Wizard.app/Contents/Info.plist"));
    const QString bundleVersion = textOf(inner.value(kBV)), shortVersion = textOf(inner.value(kSVS));
    if (!bundleVersion.isEmpty()) *out.bundleVersion = bundleVersion;
    if (!shortVersion.isEmpty()) *out.shortVersionString = shortVersion;
}

void dxo(const Bundle &b, const FixedVersions &out)
{
    const QString v = b.text(QStringLiteral("CFBundleLongVersionString"));
    if (!v.isEmpty()) *out.bundleVersion = v;
}

void visualParadigm(const Bundle &b, const FixedVersions &out)
{
    const QString v = between(readText(b.inBundle("/Contents/Resources/app/resources/vpproductinstallation.xml")), QStringLiteral("build=\""),
                              QStringLiteral("\""));
    if (!v.isEmpty()) *out.bundleVersion = v;
}

void sonarr(const Bundle &b, const FixedVersions &out)
{
    // The text runs to the next equals sign and so takes in the following key: "Version=3.0.9"
    // with "Branch=main" below it yields "3.0.9", a line break and "Branch". Deleting all but
    // digits and points then leaves 3.0.9, which works as long as that key has neither.
    const QString release = afterUpTo(readUTF8(b.inBundle("/Contents/MacOS/bin/release_info")), QStringLiteral("Version="), QStringLiteral("="));
    if (release.isNull()) return;
    const QString v = stringByDeletingCharactersInSet(release, nonNumericOrPointCharacterSet);
    if (!v.isEmpty()) out.both(v);
}

void bliss(const Bundle &b, const FixedVersions &out)
{
    const QString text = readText(home(QStringLiteral("~/Library/Application Support/bliss/code/current-version")));
    // Without the file, the short version is copied to both fields. With it, the first 8
    // characters are taken as the version and the bundle's own short version wins if it is equal
    // or newer.
    if (text.isNull()) {
        if (!b.S.isNull()) out.both(b.S);
        return;
    }
    const QString v = text.left(8);
    out.both(!b.S.isNull() && !isOlder(b.S, v) ? b.S : v);
}

void orwonet(const Bundle &b, const FixedVersions &out)
{
    // Moves to the component's identifier first, because the file can list several components and
    // the first <Version> after that point is the one wanted.
    const QString part = splitAfterNull(readText(b.inBundle("/components.xml")), QStringLiteral("de.orwonet.rossmann.base.macbase"));
    const QString v = between(part, QStringLiteral("<Version>"), QStringLiteral("</Version>"));
    if (!v.isEmpty()) out.both(v);
}

void inteleViewer(const Bundle &b, const FixedVersions &out)
{
    const QString v = replaced(readText(b.inBundle("/Contents/Resources/branch")), QStringLiteral("-"), QStringLiteral("."));
    if (!v.isEmpty()) out.both(v);
}

void mapTool(const Bundle &b, const FixedVersions &out)
{
    const QString v = trimmedOfWhitespaceAndNewlines(splitAfterNull(readText(b.inBundle("/Contents/app/MapTool.cfg")), QStringLiteral("arguments=-v=")));
    if (!v.isEmpty()) out.both(v);
}

void amcrest(const Bundle &b, const FixedVersions &out)
{
    const QString v = versionAfterVersionWord(readText(b.inBundle("/Contents/MacOS/Release Note.txt")));
    if (!v.isEmpty()) out.both(v);
}

void quPath(const Bundle &b, const FixedVersions &out)
{
    const QString v = versionAfterVersionWord(readText(b.inBundle("/Contents/app/CHANGELOG.md")));
    if (!v.isEmpty()) out.both(v);
}

void freeview(const Bundle &b, const FixedVersions &out)
{
    // The version is searched for in the executable itself, within an embedded source path.
    // Latin-1 maps each byte to one character, so binary data reaches the pattern without decoding
    // errors.
    const QByteArray bytes = contents(b.inBundle("/Contents/MacOS/freeview"));
    if (bytes.isNull()) return;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("[0-9]\\.[0-9](\\.[0-9])?/[a-z]*/[a-z]*\\.cpp")).match(QString::fromLatin1(bytes));
    if (!m.hasMatch()) return;
    // A path such as "7.4.1/freeview/main.cpp" is cut at the first slash, giving "7.4.1". The
    // pattern allows one digit per component, and its third component is optional.
    const QString v = m.captured(0).section(QLatin1Char('/'), 0, 0);
    if (!v.isEmpty()) out.both(v);
}

void ezm(const Bundle &b, const FixedVersions &out)
{
    const QString text = readText(b.inBundle("/Contents/Resources/META-INF/signatures.xml"));
    const QString encoded = trimmedOfWhitespaceAndNewlines(
        between(text, QStringLiteral("EncapsulatedTimeStamp>"), QStringLiteral("</xades:EncapsulatedTimeStamp>")));
    if (encoded.isEmpty()) return;
    // The signature's timestamp is Base64 around binary data, in which the time appears as plain
    // digits.
    const QString decoded = string(QByteArray::fromBase64(encoded.toLatin1()));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("[0-9]{14}Z[0-9]")).match(decoded);
    // Fourteen digits, a Z and one more digit make 16 characters. From "20210315120000Z0" the
    // first 8 are kept, so the date 20210315 serves as the version.
    if (m.hasMatch() && m.captured(0).size() == 16) out.both(m.captured(0).left(8));
}

// --- the table ----------------------------------------------------------------------

struct Row {
    // findRow reads this member and the next by name, so renaming either breaks the lookup.
    Match match;
    const char *identifier;
    void (*apply)(const Bundle &, const FixedVersions &);
};

// The order matters, as the search stops at the first match: a row for one particular com.adobe.
// product would have to stand above the general prefix row to be reached.
const Row kRows[] = {
    {Match::Is, "com.valvesoftware.steam|synthesized", steam},
    {Match::Is, "com.valvesoftware.steam|synthesized-publicbeta", steamBeta},
    {Match::Is, "com.microsoft.teams", teams},
    {Match::StartsWith, "com.adobe.", adobe},
    {Match::StartsWith, "com.sophos.home.ui", sophosHome},
    {Match::Is, "com.synology.CloudStation", synologyDrive},
    {Match::Is, "io.brackets.appshell", brackets},
    {Match::Is, "com.duplicati.app", duplicati},
    {Match::Is, "com.synology.SSLVPNClient", synologyVPN},
    {Match::StartsWith, "com.blackmagic-design.", blackmagic},
    {Match::Is, "org.jdownloader.launcher", jDownloader},
    {Match::Is, "com.teamspeak.TeamSpeak3", teamSpeak},
    {Match::Is, "com.tastytrade.desktop", tastytrade},
    {Match::Is, "com.actualtechnologies.odbcmanager", odbcManager},
    {Match::StartsWith, "Cisco-Systems.Spark", webex},
    {Match::Is, "Starleaf.breeze2", starLeaf},
    {Match::Is, "com.install4j.2162-2381-2232-0473.56", degoo},
    {Match::Is, "com.google.musicmanager.launcher", musicManager},
    {Match::Is, "md.obsidian", obsidian},
    {Match::Is, "___ev3.lego.com", ev3},
    {Match::Is, "com.Syncrosoft.LCC", eLicenser},
    {Match::StartsWith, "de.janrufmonitor.core", jAnrufmonitor},
    {Match::Is, "com.roxio.Toast", toast},
    {Match::StartsWith, "com.easeus.datarecoveryloaderapp", easeUS},
    {Match::StartsWith, "com.dxo-labs.", dxo},
    {Match::StartsWith, "com.dxo.", dxo},
    {Match::StartsWith, "com.install4j.1106-5897-7327-6550.5", visualParadigm},
    {Match::Is, "com.osx.sonarr.tv", sonarr},
    {Match::Is, "com.elstensoftware.bliss", bliss},
    {Match::StartsWith, "de.orwonet", orwonet},
    {Match::StartsWith, "IMS.InteleViewer", inteleViewer},
    {Match::StartsWith, "net.rptools.maptool.client", mapTool},
    {Match::StartsWith, "com.dahuatech.Amcrest Surveillance Pro", amcrest},
    {Match::Is, "qupath", quPath},
    {Match::Is, "com.freesurfer.freeview", freeview},
    {Match::Is, "com.alienmelon.ezm", ezm},
};

} // namespace

bool applyVersionRow(const QVariantMap &info, const QString &bundlePath, const FixedVersions &out)
{
    // Refers to the caller's map and path, so a row must not keep it beyond the call.
    const Bundle bundle(info, bundlePath);
    const Row *row = findRow(kRows, bundle.bid);
    if (!row) return false;
    row->apply(bundle, out);
    // True means that a row exists, not that it changed something; a row may have returned early.
    return true;
}

} // namespace ApplicationFixups
