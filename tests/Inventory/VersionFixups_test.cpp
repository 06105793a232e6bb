/*
 * Drives VersionFixups::_fixedVersionInformation with tables of cases and checks the three
 * optional outputs it may write: bv, sv and gis. The type number picks the source: 1 a rule for
 * the bundle identifier, 2 the signing date, 3 the bundle version joined with that date, 4 to 6
 * strings of the Info.plist, 7 a time stamp inside the signature file; 0, 8 and -1 write nothing.
 * A case pairs an Info.plist dictionary with a bundle on disk, goes through run() and has its
 * outputs compared. Types 1 and 2 can also raise reports or error events, so the recorder that
 * counts them has to exist before the first call.
 */
#include "Inventory/VersionFixups.h"

#include "Marlolib/Marlolib/StartupGlobals.h"
#include "tests/Inventory/FixupFixtures.h"
#include "tests/Inventory/SignatureFixtures.h"
#include "tests/support/Recorders.h"

#include <gtest/gtest.h>

#include <QJsonObject>

using namespace marlo;

using namespace FixupFixtures;
using SignatureFixtures::SigningOptions;

namespace {

// An empty optional means that the function left this output alone, which differs from writing an
// empty string: some type 1 cases expect bv to be "" and others expect it to be unset.
struct Result {
    std::optional<QString> bv, sv, gis;
};

// Hands over the addresses of three fresh optionals, so an output that the function doesn't write
// is still unset on return and nothing carries over from an earlier call. The entry matters to the
// signing date cases, which pass the expected signer in it; the other tests rely on the default
// one.
Result run(const QVariantMap &d, const QString &path, int type, const ConfigFileEntry &entry = ConfigFileEntry())
{
    Result r;
    VersionFixups::_fixedVersionInformation(d, path, &r.bv, &r.sv, &r.gis, type, entry);
    return r;
}

// The quotes keep an empty string ("") apart from a missing value (unset) in a failure message.
std::string show(const std::optional<QString> &v) { return v ? ("\"" + v->toStdString() + "\"") : std::string("unset"); }

QDateTime utc(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()); }

// The identifier is inserted after the copy, so bid replaces any CFBundleIdentifier that is
// already in more.
QVariantMap info(const QString &bid, const QVariantMap &more = {})
{
    QVariantMap d = more;
    d.insert(QStringLiteral("CFBundleIdentifier"), bid);
    return d;
}

// Stands for "the output was not written" in the expected columns and comparisons below.
const std::optional<QString> unset;

} // namespace

// Types 4 to 6 take the version from the dictionary alone and write only bv.
TEST(VersionFixups, InfoPlistRules)
{
    // One bundle without extra files serves all the cases, because nothing but the type and the
    // dictionary changes between them.
    const QString path = makeCase(QStringLiteral("A.app"), {});
    struct Case { const char *name; int type; QVariantMap d; std::optional<QString> bv; };
    // Type 4 joins the short version and the bundle version with a dot: "2.1" and "345" give
    // "2.1.345". A number is accepted there too, so 7 gives "2.1.7", while type 3 treats a numeric
    // bundle version as missing. If a string that the type needs is absent, bv must stay unset; a
    // half-built version or the text "(null)" would be wrong.
    const std::vector<Case> cases = {
        {"type 0 sets nothing", 0, {{"CFBundleVersion", "1"}}, unset},
        {"type 8 sets nothing", 8, {{"CFBundleVersion", "1"}}, unset},
        {"negative type sets nothing", -1, {{"CFBundleVersion", "1"}}, unset},
        {"short and bundle version", 4, {{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "345"}}, QStringLiteral("2.1.345")},
        {"a number as bundle version", 4, {{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", qint64(7)}}, QStringLiteral("2.1.7")},
        {"missing bundle version: kept as read", 4, {{"CFBundleShortVersionString", "2.1"}}, unset},
        {"get-info string", 5, {{"CFBundleGetInfoString", "Tool 3.2, (c) 2020"}}, QStringLiteral("Tool 3.2, (c) 2020")},
        {"missing get-info string: no (null)", 5, {}, unset},
        {"long version string", 6, {{"CFBundleLongVersionString", "5.0.1 (r12)"}}, QStringLiteral("5.0.1 (r12)")},
        {"missing long version string: no (null)", 6, {}, unset},
    };
    for (const Case &c : cases) {
        const Result r = run(c.d, path, c.type);
        EXPECT_EQ(r.bv, c.bv) << c.name << " got " << show(r.bv);
        // These types must leave sv and gis untouched, even when bv is written.
        EXPECT_EQ(r.sv, unset) << c.name;
        EXPECT_EQ(r.gis, unset) << c.name;
    }
}

// Type 7 searches the raw bytes of the signature file for a time stamp of fourteen digits followed
// by Z, and turns its date part into a dotted version.
TEST(VersionFixups, SignatureFileTimeStamp)
{
    // The file is a QByteArray because the searched content may hold bytes that are not text, such
    // as the \x01\x02 at the end of the first case.
    struct Case { const char *name; QByteArray file; std::optional<QString> bv; };
    // Once the word PropertyList occurs, only stamps after it count, and the last of them wins:
    // the first case skips the stamp before the word, passes over the one from 2023 and gives
    // "2024.02.03". Without the word the whole content is searched. The last case has just
    // thirteen digits before the Z, so it is no stamp and bv stays unset.
    const std::vector<Case> cases = {
        {"last of several", QByteArray("xx20220101000000Z0 PropertyList 20230517143000Z0 yy 20240203040506Z0 zz\x01\x02"), QStringLiteral("2024.02.03")},
        {"only after PropertyList", QByteArray("20230517143000Z0 PropertyList nothing"), unset},
        {"without PropertyList: the whole text", QByteArray("a 20230517143000Z0 b"), QStringLiteral("2023.05.17")},
        {"no stamp", QByteArray("PropertyList 2023051714300Z0"), unset},
    };
    for (const Case &c : cases) {
        const QString path = makeCase(QStringLiteral("T.app"), {{"@/Contents/_CodeSignature/CodeSignature", c.file}});
        EXPECT_EQ(run({}, path, 7).bv, c.bv) << c.name;
    }
    // A bundle without a signature file leaves bv unset. This differs from type 2, where an
    // unsigned program gets the version "0".
    EXPECT_EQ(run({}, makeCase(QStringLiteral("T.app"), {}), 7).bv, unset);
}

// Types 2 and 3 use the signing date as a version, but only if the signer's team matches the one
// in the entry's "cs". A mismatch or a missing signature gives "0" instead, and a matching
// signature without a date leaves bv unset and queues an event.
TEST(VersionFixups, SigningDateRules)
{
    // Collects events over the whole test and is not cleared between cases, so the loop compares
    // the count before and after each call.
    TestSupport::ErrorEventRecorder recorder;
    const QString folder = TestSupport::makeTempDir(QStringLiteral("signed"));
    // A null pointer leaves the "cs" key out altogether, which is a case of its own: it queues an
    // event before the version falls back to "0". An empty string would still insert the key.
    auto entry = [](const char *cs) {
        QJsonObject o;
        if (cs) o.insert(QStringLiteral("cs"), QString::fromUtf8(cs));
        return ConfigFileEntry(o);
    };
    struct Case {
        const char *name;
        int type;
        QDateTime signingTime;     // invalid: no signing time
        bool sign;
        const char *expected;      // the entry's "cs"; nullptr: none
        QVariantMap d;
        std::optional<QString> bv;
        int events;                // error events 205 queued
    };
    // Half past two in UTC is the same day in GMT+1, so the cases that use it don't depend on the
    // time zone shift.
    const QDateTime afternoon = utc(2023, 5, 17, 14, 30);
    // The date is taken in GMT+1: 23:30 UTC on the 17th is 00:30 on the 18th, hence "2023.05.18".
    // Signers are compared by the team in parentheses, so a different spelling of the name still
    // matches, but two texts can't match through a team that is absent. Type 3 puts the bundle
    // version in front, "45" giving "45.2023.05.17", and uses "0" there if it is missing or a
    // number. When the signature is rejected, type 3 drops the bundle version too and gives a
    // plain "0".
    const std::vector<Case> cases = {
        {"date as version", 2, afternoon, true, "Quill Harbor Ltd (QH7K2M9X4P)", {}, QStringLiteral("2023.05.17"), 0},
        {"date in GMT+1", 2, utc(2023, 5, 17, 23, 30), true, "Quill Harbor Ltd (QH7K2M9X4P)", {}, QStringLiteral("2023.05.18"), 0},
        {"other name, same team", 2, afternoon, true, "Quill Harbour Limited (QH7K2M9X4P)", {}, QStringLiteral("2023.05.17"), 0},
        {"other team: faked 0", 2, afternoon, true, "Quill Harbor Ltd (ZZZZZZZZZZ)", {}, QStringLiteral("0"), 0},
        {"no team in either: no match, faked 0", 2, afternoon, true, "Someone Else", {}, QStringLiteral("0"), 0},
        {"entry without cs: event, then faked 0", 2, afternoon, true, nullptr, {{"CFBundleIdentifier", "com.a.nocs"}}, QStringLiteral("0"), 1},
        {"unsigned: faked 0", 2, afternoon, false, "Quill Harbor Ltd (QH7K2M9X4P)", {}, QStringLiteral("0"), 0},
        {"type 3 unsigned: faked 0 without the bundle version", 3, afternoon, false, "Quill Harbor Ltd (QH7K2M9X4P)", {{"CFBundleVersion", "45"}}, QStringLiteral("0"), 0},
        {"type 3 other team: faked 0", 3, afternoon, true, "Quill Harbor Ltd (ZZZZZZZZZZ)", {{"CFBundleVersion", "45"}}, QStringLiteral("0"), 0},
        {"signed without date: event", 2, QDateTime(), true, "Quill Harbor Ltd (QH7K2M9X4P)", {{"CFBundleIdentifier", "com.a.nodate"}}, unset, 1},
        {"bundle version and date", 3, afternoon, true, "Quill Harbor Ltd (QH7K2M9X4P)", {{"CFBundleVersion", "45"}}, QStringLiteral("45.2023.05.17"), 0},
        {"missing bundle version and date", 3, afternoon, true, "Quill Harbor Ltd (QH7K2M9X4P)", {}, QStringLiteral("0.2023.05.17"), 0},
        {"number bundle version and date", 3, afternoon, true, "Quill Harbor Ltd (QH7K2M9X4P)", {{"CFBundleVersion", qint64(45)}}, QStringLiteral("0.2023.05.17"), 0},
    };
    // Gives each bundle its own name (S0, S1 and so on), since all of them are made in the same
    // folder.
    int n = 0;
    for (const Case &c : cases) {
        // The events of this case alone are the difference to this count.
        const qsizetype before = recorder.events.size();
        SigningOptions o;
        // The signing time is one of the signed attributes of a signature. Leaving those
        // attributes out therefore gives a program that is signed but carries no date, which is
        // not the same as an unsigned one.
        if (c.signingTime.isValid()) o.signingTime = c.signingTime;
        else o.withSignedAttributes = false;
        const QString name = QStringLiteral("S%1").arg(n++);
        const QString app = SignatureFixtures::makeBundle(folder, name, o, c.sign);
        QVariantMap d = c.d;
        // The executable's name is only known here, because it is generated along with the bundle,
        // so it can't stand in the table.
        d.insert(QStringLiteral("CFBundleExecutable"), name);
        // Fills in an identifier only where the case has none. The two cases that expect an event
        // bring their own, and overwriting it would make them share one identifier.
        if (!d.contains(QStringLiteral("CFBundleIdentifier"))) d.insert(QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.quillharbor.notes"));
        const Result r = run(d, app, c.type, entry(c.expected));
        EXPECT_EQ(r.bv, c.bv) << c.name << " got " << show(r.bv);
        EXPECT_EQ(r.sv, unset) << c.name;
        // This has to be an assertion that ends the test: the next line calls last(), which must
        // not be reached with an empty list. Once the counts agree and c.events is not zero, there
        // is at least one event.
        ASSERT_EQ(recorder.events.size() - before, c.events) << c.name;
        if (c.events) { EXPECT_EQ(recorder.events.last().code, 205) << c.name; }
    }
    // The cases after "signed without date" queue nothing, so the last event belongs to that one,
    // and its details are what the keys below are checked against.
    const QVariantMap last = recorder.events.last().info;
    // "exeDate.description" is one flat key with a dot in its name, not a path into a nested map.
    for (const char *key : {"expectedSig", "exeSig", "bundleIdentifier", "exeDate.description", "exeString"})
        EXPECT_TRUE(last.contains(QLatin1String(key))) << key;

    // Each faked version says why in the log.
    const QString unsigned_ = SignatureFixtures::makeBundle(folder, QStringLiteral("U"), SigningOptions{}, false);
    // The version "0" is the same for an unsigned program and for a foreign team, so the log text
    // is what tells the two reasons apart. This run covers the unsigned program; its result is
    // ignored.
    QString log = TestSupport::capturedOutput([&] {
        run({{"CFBundleExecutable", "U"}}, unsigned_, 2, entry("Quill Harbor Ltd (QH7K2M9X4P)"));
    });
    // Looks for the message anywhere in the output, so other text around it doesn't matter. The
    // bundle path at its end ties the message to this bundle.
    EXPECT_TRUE(log.contains("the signature seems empty - faking version '0': " + unsigned_)) << log.toStdString();
    // Signed this time, so that the check gets past the empty signature and reaches the comparison
    // of the teams.
    const QString other = SignatureFixtures::makeBundle(folder, QStringLiteral("O"), SigningOptions{});
    log = TestSupport::capturedOutput([&] { run({{"CFBundleExecutable", "O"}}, other, 2, entry("X (ZZZZZZZZZZ)")); });
    EXPECT_TRUE(log.contains("the team does not match - faking version '0': " + other
                             + " (expected: X (ZZZZZZZZZZ) found: Quill Harbor Ltd (QH7K2M9X4P))"))
        << log.toStdString();
}

// Type 1 looks for a rule that belongs to the bundle identifier. Such a rule may read further
// files, and it may replace bv and sv and, in two of the cases, gis.
TEST(VersionFixups, PerApplicationRows)
{
    setupStartupGlobals();
    // Records the texts of reports. Unlike the event counter of the signing test, it is emptied
    // before each case.
    TestSupport::ErrorEventRecorder checks;
    using F = Files;
    // Holds the dictionary and the files that a rule reads, followed by what it must write.
    struct Case {
        // The last two parameters have defaults, so a case that expects no gis and no report can
        // stop after sv. The parameters follow the order of the table: name, identifier,
        // dictionary, files, then the expected bv, sv, gis and the number of reports.
        Case(const char *n, const char *b, QVariantMap dict, F f, std::optional<QString> v1, std::optional<QString> v2,
             std::optional<QString> v3 = std::nullopt, int r = 0)
            : name(n), bid(QString::fromUtf8(b)), d(std::move(dict)), files(std::move(f)), bv(std::move(v1)), sv(std::move(v2)),
              gis(std::move(v3)), reports(r)
        {
        }
        const char *name;
        // Has to match as it stands: the same identifier with "|ss|" in front finds no rule, so
        // its outputs stay unset and one report is made.
        QString bid;
        QVariantMap d;
        // Where a settings file or script repeats a key, the expected value is the later line,
        // which here is also the higher one: release_version 17 and then 18.6.4 gives "18.6.4". In
        // the list of changes the top line counts, 5.0.90 before 5.0.80.
        F files;
        // Some rules write "?" when they can't work out a version, while others leave the outputs
        // unset, so the two can't be swapped in the table. When gis is written, it keeps the
        // values that were replaced: bundle version 1, short version 2 and build B7 become "Synth:
        // B: 1 S: 2 P: B7". Missing ones show as "(null)" there, which types 5 and 6 must never
        // write.
        std::optional<QString> bv, sv, gis;
        // An unset result doesn't imply a report. One is expected if no rule fits the identifier
        // and for two rules whose source is missing; several other rules give up silently.
        int reports = 0;
        // The constructor has no parameter for this, so all the cases use the same bundle name.
        QString bundleName = QStringLiteral("App.app");
    };
    // Ends with a slash, so that the cases can append the file name directly.
    const QString steam = QStringLiteral("~/Library/Application Support/Steam/Steam.AppBundle/Steam/Contents/MacOS/package/");
    // The version sits inside braces, is separated from its key by tabs and has a second key after
    // it, so the reader has to pick out the right value and strip the quotes.
    const QByteArray manifest = "\"manifest\"\n{\n\t\"version\"\t\t\"1716234567\"\n\t\"other\" \"x\"\n}\n";
    // The bundle version comes first and the short version second. Both are strings, so swapped
    // arguments would compile without a warning.
    auto ver = [](const char *b, const char *s) {
        return QVariantMap{{"CFBundleVersion", QString::fromUtf8(b)}, {"CFBundleShortVersionString", QString::fromUtf8(s)}};
    };
    // Makes the content of a property list with a single string key, for rules that read one value
    // from another bundle or a preferences file.
    auto plistWith = [](const char *key, const char *value) { return plist({{QString::fromUtf8(key), QString::fromUtf8(value)}}); };
    const std::vector<Case> cases = {
        {"steam manifest", "com.valvesoftware.steam|synthesized", ver("1.0", "1.0"), {{steam + "steam_client_signed_osx.manifest", manifest}}, QStringLiteral("1716234567"), QStringLiteral("1.0")},
        {"steam file without .manifest", "com.valvesoftware.steam|synthesized", ver("1.0", "1.0"), {{steam + "steam_client_signed_osx", manifest}}, QStringLiteral("1716234567"), QStringLiteral("1.0")},
        {"steam beta", "com.valvesoftware.steam|synthesized-publicbeta", ver("2", "2"), {{steam + "steam_client_publicbeta_signed_osx.manifest", manifest}}, QStringLiteral("1716234567"), QStringLiteral("2")},
        {"steam missing", "com.valvesoftware.steam|synthesized", ver("1.0", "1.0"), {}, unset, unset},
        {"teams 417", "com.microsoft.teams", ver("417", "1"), {}, QStringLiteral(""), QStringLiteral("1.4.00.17")},
        {"teams 4", "com.microsoft.teams", ver("4", "1"), {}, QStringLiteral("?"), QStringLiteral("?")},
        {"teams 41", "com.microsoft.teams", ver("41", "1"), {}, QStringLiteral(""), QStringLiteral("1.4.00.1")},
        {"adobe", "com.adobe.Photoshop", QVariantMap{{"Adobe Product Version", "25.1"}, {"Adobe Product Build", "B7"}, {"CFBundleVersion", "1"}, {"CFBundleShortVersionString", "2"}}, {},
         QStringLiteral("25.1"), QStringLiteral("25.1"), QStringLiteral("Synth: B: 1 S: 2 P: B7")},
        {"adobe without version", "com.adobe.Photoshop", ver("1", "2"), {}, unset, unset, unset, 1},
        {"sophos", "com.sophos.home.ui", QVariantMap{{"CFBundleGetInfoString", "old"}}, {{"/Library/Sophos Anti-Virus/product-info.plist", plistWith("HomeVersion", "3.2.1")}},
         QStringLiteral("3.2.1"), QStringLiteral("3.2.1"), QStringLiteral("Synth: B: (null) S: (null) OGI: old")},
        {"sophos without file", "com.sophos.home.ui", {}, {}, unset, unset, unset, 1},
        {"synology drive", "com.synology.CloudStation", ver("1", "4.0"),
         {{"~/.SynologyDrive/SynologyDrive.app/Contents/Resources/INFO", "[Version]\nbuild_version = 12345\nminor_version = 1\nmini_version = 2\n"}},
         QStringLiteral("12345"), QStringLiteral("5.1.2")},
        {"synology drive without mini", "com.synology.CloudStation", ver("1", "4.0"),
         {{"~/.SynologyDrive/SynologyDrive.app/Contents/Resources/INFO", "[Version]\nbuild_version = 12345\nminor_version = 1\n"}}, unset, unset},
        {"brackets", "io.brackets.appshell", ver("1", "1.0"), {{"@/Contents/www/config.json", "{\"apiVersion\": \"1.14.2\"}"}}, QStringLiteral("1.14.2"), QStringLiteral("1.14.2")},
        {"brackets same", "io.brackets.appshell", ver("1", "1.14.2"), {{"@/Contents/www/config.json", "{\"apiVersion\": \"1.14.2\"}"}}, unset, unset},
        {"brackets not newer", "io.brackets.appshell", ver("1", "2.0"), {{"@/Contents/www/config.json", "{\"apiVersion\": \"1.14.2\"}"}}, unset, unset},
        {"duplicati", "com.duplicati.app", ver("1", "2.0"), {{"~/Library/Application Support/Duplicati/updates/current", " 2.0.7.1 \n"}}, QStringLiteral("2.0.7.1"), QStringLiteral("2.0.7.1")},
        {"ssl vpn", "com.synology.SSLVPNClient", {}, {{"@/Contents/launcher", "#!/bin/sh\nVERSION=\"1.0\"\nVERSION=\" 1.4.2 \"\n"}}, QStringLiteral("1.4.2"), QStringLiteral("1.4.2")},
        {"blackmagic", "com.blackmagic-design.DaVinciResolve", {}, {{"@/Contents/Resources/settings.ini", "release_version = 17\nrelease_version= 18.6.4 \n"}}, QStringLiteral("18.6.4"), QStringLiteral("18.6.4")},
        {"jdownloader", "org.jdownloader.launcher", {}, {{"@/../build.json", "{\"JDownloaderRevision\": 48123}"}}, QStringLiteral("JDownloaderRevision:48123"), QStringLiteral("2.0.48123")},
        {"jdownloader zero", "org.jdownloader.launcher", {}, {{"@/../build.json", "{\"JDownloaderRevision\": 0}"}}, unset, unset},
        {"jdownloader one", "org.jdownloader.launcher", {}, {{"@/../build.json", "{\"JDownloaderRevision\": 1}"}}, QStringLiteral("JDownloaderRevision:1"), QStringLiteral("2.0.1")},
        {"teamspeak", "com.teamspeak.TeamSpeak3", {}, {{"@/Contents/SharedSupport/changelog.txt", "=== Client Release 3.6.2 deployed on 2023\n"}}, QStringLiteral("3.6.2"), QStringLiteral("3.6.2")},
        {"teamspeak without log", "com.teamspeak.TeamSpeak3", {}, {}, QStringLiteral("?"), QStringLiteral("?")},
        {"tastytrade", "com.tastytrade.desktop", ver("1", "2.1"),
         {{"@/Contents/runtime/Contents/Info.plist", plist({{"CFBundleShortVersionString", "2.3"}, {"CFBundleVersion", "2.2"}})},
          {"~/Library/Application Support/tastytrade/desktop/latest-manifest.json", "{\"appVersion\": \"2.10\"}"}},
         QStringLiteral("2.10"), QStringLiteral("2.10")},
        {"odbc manager", "com.actualtechnologies.odbcmanager", ver("1", "1.5"),
         {{"/Library/ODBC/Actual Access.bundle/Contents/Info.plist", plistWith("CFBundleVersion", "1.7")},
          {"/Library/ODBC/Actual Oracle.bundle/Contents/Info.plist", plistWith("CFBundleVersion", "1.6")}},
         QStringLiteral("1.7"), QStringLiteral("1.7")},
        {"webex", "Cisco-Systems.Spark", ver("1", "43.1"), {{"~/Library/Application Support/Cisco Spark/version.txt", "43.2.0.25211\n"}}, QStringLiteral("25211"), QStringLiteral("43.2.0.25211")},
        {"starleaf", "Starleaf.breeze2", ver("4.1", "x"),
         {{"~/Library/Application Support/StarLeaf/StarLeaf/FirmwareChunk7/StarLeaf.app/Contents/Info.plist", plistWith("CFBundleVersion", "4.6")},
          {"~/Library/Application Support/StarLeaf/StarLeaf/Other/StarLeaf.app/Contents/Info.plist", plistWith("CFBundleVersion", "9.9")}},
         QStringLiteral("4.6"), QStringLiteral("4.6")},
        {"degoo", "com.install4j.2162-2381-2232-0473.56", {},
         {{"~/Library/Degoo/DegooComputingEngine-1.9.jar", "x"}, {"~/Library/Degoo/DegooComputingEngine-1.10.jar", "x"}}, QStringLiteral("1.10"), QStringLiteral("1.10")},
        {"degoo none", "com.install4j.2162-2381-2232-0473.56", {}, {}, unset, unset},
        {"music manager preference newer", "com.google.musicmanager.launcher", ver("1.0.200", "x"),
         {{"~/Library/Preferences/com.google.musicmanager.plist", plistWith("AppVersion", "1.0.300")}}, QStringLiteral("1.0.300"), QStringLiteral("1.0.300")},
        {"music manager bundle newer", "com.google.musicmanager.launcher", ver("1.0.400", "x"),
         {{"~/Library/Preferences/com.google.musicmanager.plist", plistWith("AppVersion", "1.0.300")}}, QStringLiteral("1.0.400"), QStringLiteral("1.0.400")},
        {"obsidian", "md.obsidian", ver("1", "1.4.0"),
         {{"~/Library/Application Support/obsidian/obsidian-1.4.16.asar", "x"}, {"~/Library/Application Support/obsidian/obsidian-1.4.5.asar", "x"}},
         QStringLiteral("1.4.16"), QStringLiteral("1.4.16")},
        {"ev3", "___ev3.lego.com", {}, {{"@/Contents/MonoBundle/Resources/Engine/version.rsc", "<x Version=\"1.4.3\" />"}}, QStringLiteral("1.4.3"), QStringLiteral("1.4.3")},
        {"elicenser", "com.Syncrosoft.LCC", {}, {{"/Library/Application Support/eLicenser/Installer.ini", "[x]\nSTR:6.11.10\nSTR:6.12.7\n"}}, QStringLiteral("6.12.7"), QStringLiteral("6.12.7")},
        {"janrufmonitor", "de.janrufmonitor.core.x", ver("1", "5.0"), {{"@/Contents/Java/changes.txt", "jAnrufmonitor 5.0.90 (2023)\nold jAnrufmonitor 5.0.80 (2022)"}}, QStringLiteral("5.0.90"), QStringLiteral("5.0.90")},
        {"toast 100", "com.roxio.Toast", QVariantMap{{"BuildNumber", "100"}, {"CFBundleShortVersionString", "19 Pro"}}, {}, unset, unset},
        {"toast 101", "com.roxio.Toast", QVariantMap{{"BuildNumber", "101"}, {"CFBundleShortVersionString", "19.1 Pro"}}, {}, QStringLiteral("101"), QStringLiteral("19.1")},
        {"toast 2345", "com.roxio.Toast", QVariantMap{{"BuildNumber", "2345"}, {"CFBundleShortVersionString", "19 Pro"}}, {}, QStringLiteral("2345"), QStringLiteral("19.0")},
        {"easeus", "com.easeus.datarecoveryloaderapp", {}, {{"@/Contents/MacOS/EaseUS Data Recovery Wizard.app/Contents/Info.plist", plist({{"CFBundleVersion", "16.2"}, {"CFBundleShortVersionString", ""}})}}, QStringLiteral("16.2"), unset},
        {"dxo", "com.dxo.PhotoLab7", QVariantMap{{"CFBundleLongVersionString", "7.1.0 build 94"}}, {}, QStringLiteral("7.1.0 build 94"), unset},
        {"install4j build", "com.install4j.1106-5897-7327-6550.5x", {}, {{"@/Contents/Resources/app/resources/vpproductinstallation.xml", "<p build=\"20231201\"/>"}}, QStringLiteral("20231201"), unset},
        {"sonarr", "com.osx.sonarr.tv", {}, {{"@/Contents/MacOS/bin/release_info", "ReleaseVersion=4.0.1.929\nBranch=main"}}, QStringLiteral("4.0.1.929"), QStringLiteral("4.0.1.929")},
        {"bliss newer file", "com.elstensoftware.bliss", ver("1", "1.2.3"), {{"~/Library/Application Support/bliss/code/current-version", "1.2.3.4567890"}}, QStringLiteral("1.2.3.45"), QStringLiteral("1.2.3.45")},
        {"bliss missing file", "com.elstensoftware.bliss", ver("1", "1.2.3"), {}, QStringLiteral("1.2.3"), QStringLiteral("1.2.3")},
        {"orwonet", "de.orwonet.foto", {}, {{"@/components.xml", "<Version>0</Version><c>de.orwonet.rossmann.base.macbase</c><Version>7.1.3</Version>"}}, QStringLiteral("7.1.3"), QStringLiteral("7.1.3")},
        {"inteleviewer", "IMS.InteleViewer", {}, {{"@/Contents/Resources/branch", "5-6-1"}}, QStringLiteral("5.6.1"), QStringLiteral("5.6.1")},
        {"maptool", "net.rptools.maptool.client", {}, {{"@/Contents/app/MapTool.cfg", "[x]\narguments=-v=1.13.2\n"}}, QStringLiteral("1.13.2"), QStringLiteral("1.13.2")},
        {"amcrest", "com.dahuatech.Amcrest Surveillance Pro", {}, {{"@/Contents/MacOS/Release Note.txt", "Release\nVERSION: V2.003.0000001.0.R\nother 9"}}, QStringLiteral("2.003.0000001.0."), QStringLiteral("2.003.0000001.0.")},
        {"qupath", "qupath", {}, {{"@/Contents/app/CHANGELOG.md", "## Version 0.5.1\n"}}, QStringLiteral("0.5.1"), QStringLiteral("0.5.1")},
        {"freeview", "com.freesurfer.freeview", {}, {{"@/Contents/MacOS/freeview", QByteArray("\x01\x02 7.4.1/freeview/main.cpp\0", 28)}}, QStringLiteral("7.4.1"), QStringLiteral("7.4.1")},
        {"ezm", "com.alienmelon.ezm", {}, {{"@/Contents/Resources/META-INF/signatures.xml", "<xades:EncapsulatedTimeStamp> " + QByteArray("\x30\x11" "20230517143000Z0").toBase64() + " </xades:EncapsulatedTimeStamp>"}}, QStringLiteral("20230517"), QStringLiteral("20230517")},
        {"no row", "com.example.unknown", {}, {}, unset, unset, unset, 1},
        {"prefixed identifier has no row", "|ss|com.microsoft.teams", ver("417", "1"), {}, unset, unset, unset, 1},
    };
    for (const Case &c : cases) {
        // Without this, reports of earlier cases would be counted again, because c.reports is the
        // number for one case and not a running total.
        checks.texts.clear();
        // The files have to be in place before run(), since the rules read them during the call.
        const QString path = makeCase(c.bundleName, c.files);
        // info() adds the case's identifier to its dictionary, and type 1 selects the rules by
        // identifier.
        const Result r = run(info(c.bid, c.d), path, 1);
        EXPECT_EQ(r.bv, c.bv) << c.name << " bv " << show(r.bv);
        EXPECT_EQ(r.sv, c.sv) << c.name << " sv " << show(r.sv);
        EXPECT_EQ(r.gis, c.gis) << c.name << " gis " << show(r.gis);
        // Checked for the cases that expect zero as well, so a rule that starts to report without
        // need fails here even if its versions are right.
        EXPECT_EQ(checks.texts.size(), c.reports) << c.name;
    }
}
