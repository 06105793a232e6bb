/*
 * Calls the identifier fix-up with an info dictionary, a bundle path and a fix-up type, and
 * compares what comes back: mostly the identifier followed by "|" and a discriminator. The table
 * tests hand their rows to one runner, which lays out the files, completes the dictionary, makes
 * the call and counts the error events. Signed and universal bundles are built separately, and one
 * test goes the whole way from a configuration file through the info dictionary reader. The system
 * version and the installed configuration lookup are shared by the whole process, so the tests
 * that change them set them again at their end.
 */
#include "Inventory/BundleIdentifierFixups.h"
#include "Inventory/ConfigFileInventoryLookup.h"
#include "Inventory/InfoPlistHelper.h"

#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/SystemFacts.h"
#include "tests/Inventory/FixupFixtures.h"
#include "tests/Inventory/SignatureFixtures.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/Recorders.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace marlo;

using namespace FixupFixtures;

namespace {

// One row of a table. The constructor takes name, type, identifier, dictionary, files and expected
// result in that order and lets a row leave out the report count and the bundle name. In the
// files, a path starting with "@" lies in the row's bundle, so "@/../Plug.aqu" is beside it; "~"
// is the home folder, and a path ending in "/" is a folder.
struct Case {
    Case(const char *n, int t, const char *b, QVariantMap dict, Files f, const char *e, int r = 0, const char *bundle = "App.app")
        : name(n), type(t), bid(QString::fromUtf8(b)), d(std::move(dict)), files(std::move(f)), expected(QString::fromUtf8(e)),
          reports(r), bundleName(QString::fromUtf8(bundle))
    {
    }
    // Kept as a pointer, not copied, so a row needs text that outlives the table, such as a
    // literal.
    const char *name;
    int type;
    QString bid;
    // Holds no identifier: runCases adds it from bid.
    QVariantMap d;
    Files files;
    QString expected;
    // The exact number of error events the call has to raise. The default of 0 makes a row assert
    // that nothing is reported.
    int reports;
    // Matters where a rule reads the name or extension: type 21 makes vst3 of Plug.vst3, and
    // default of Plug, which has no extension.
    QString bundleName;
};

// Uses EXPECT for both checks, so a failing row prints its name and the remaining rows still run.
void runCases(const std::vector<Case> &cases)
{
    // One recorder serves the whole table, so its list is emptied at the start of each row;
    // otherwise the report of one row would be counted for the rows after it.
    TestSupport::ErrorEventRecorder checks;
    for (const Case &c : cases) {
        checks.texts.clear();
        // Each row needs a fresh start. The rows "steam original" and "zoom" expect files in the
        // home and Applications folders to be absent, although rows before them put such files
        // there.
        const QString path = makeCase(c.bundleName, c.files);
        // A copy, since the row is const and the fix-up takes the identifier from the dictionary
        // rather than as an argument of its own.
        QVariantMap d = c.d;
        d.insert(QStringLiteral("CFBundleIdentifier"), c.bid);
        EXPECT_EQ(BundleIdentifierFixups::_fixedBundleIdentifier(d, path, c.type), c.expected) << c.name;
        EXPECT_EQ(checks.texts.size(), c.reports) << c.name << ": " << checks.texts.join(QLatin1Char('\n')).toStdString();
    }
}

// Builds a dictionary with the two entries many rules read. An invalid QVariant leaves its key
// out, while an empty string is inserted: nameExe({}, "") is a bundle whose executable is declared
// but empty, a case the table below expects to be reported.
QVariantMap nameExe(const QVariant &name, const QVariant &exe)
{
    QVariantMap d;
    if (name.isValid()) d.insert(QStringLiteral("CFBundleName"), name);
    if (exe.isValid()) d.insert(QStringLiteral("CFBundleExecutable"), exe);
    return d;
}

} // namespace

// These types apply one rule to whatever identifier they are given, unlike type 1, which chooses
// its rule by the identifier. What stands in for a missing fact depends on the type: "none" for
// the feed, "default" for localisations, audio components and extension, and "(null)" for the
// dialog title.
TEST(BundleIdentifierFixups, GenericDiscriminators)
{
    // The type 25 row below depends on this version: 10.15 gives 15. The startup globals are set
    // up again after each change of version, before any row runs.
    Platform::SystemFacts::setOSVersion({10, 15, 7});
    setupStartupGlobals();
    // The entry in the middle is a string, not a map, and has to be skipped. The other two give
    // manufacturer, point and name, joined without a separator, and "Bo;b" loses its semicolon:
    // Acme.VerbBob.Delay.
    const QVariantMap components{{"AudioComponents", QVariantList{QVariantMap{{"manufacturer", "Acme"}, {"name", "Verb"}}, QString("skip"),
                                                                  QVariantMap{{"manufacturer", "Bo;b"}, {"name", "Delay"}}}}};
    const std::vector<Case> cases = {
        {"unknown type 0", 0, "com.a.x", {}, {}, "com.a.x"},
        {"unknown type 29", 29, "com.a.x", {}, {}, "com.a.x"},
        {"unknown type -1", -1, "com.a.x;", {}, {}, "com.a.x;", 1},
        {"executable cleaned", 2, "com.a.x", nameExe({}, "a;b&c"), {}, "com.a.x|abc"},
        {"empty executable is reported", 2, "com.a.x", nameExe({}, ""), {}, "com.a.x|", 1},
        {"list as executable", 2, "com.a.x", nameExe({}, QVariantList{"a"}), {}, "com.a.x|BrokenAppValue"},
        {"name", 3, "com.a.x", nameExe("Pro & Co", {}), {}, "com.a.x|Pro  Co"},
        {"name and executable", 4, "|ss|com.a.x", nameExe("N", "E"), {}, "|ss|com.a.x|N.E"},
        {"region", 7, "com.a.x", {{"CFBundleDevelopmentRegion", "de"}}, {}, "com.a.x|de"},
        {"name override uncleaned", 9, "com.a.x", {{"CFBundleName.override", "A&B"}}, {}, "com.a.x|A&B", 1},
        {"feed", 11, "com.a.x", {{"SUFeedURL", "\"https://example.com/appcast/pro.xml\""}}, {}, "com.a.x|pro"},
        {"no feed", 11, "com.a.x", {}, {}, "com.a.x|none"},
        {"copyright letters", 12, "com.a.x", {{"NSHumanReadableCopyright", "2024 Some Vendor, Inc."}}, {}, "com.a.x|SomeVendorInc"},
        {"copyright letters again", 26, "com.a.x", {{"NSHumanReadableCopyright", "2024 Some Vendor, Inc."}}, {}, "com.a.x|SomeVendorInc"},
        {"localisations", 14, "com.a.x", {},
         {{"@/Contents/Resources/de.lproj/", {}}, {"@/Contents/Resources/Base.lproj/", {}}, {"@/Contents/Resources/fr.lproj/", {}},
          {"@/Contents/Resources/en.lproj/", {}}, {"@/Contents/Resources/English.lproj/", {}}},
         "com.a.x|de.fr"},
        {"no localisations", 14, "com.a.x", {}, {}, "com.a.x|default"},
        {"dialog title", 17, "com.a.x", {}, {{"@/Contents/Resources/Localizable.strings", "\"OTHER\" = \"x\";\n\"DIALOG_TILE\" = \"Studio \"One\"\";\n"}}, "com.a.x|Studio \"One\""},
        {"dialog title missing", 17, "com.a.x", {}, {}, "com.a.x|(null)"},
        {"name override first", 18, "com.a.x", {{"CFBundleName", "N"}, {"CFBundleName.override", "Localised"}}, {}, "com.a.x|Localised"},
        {"name when override empty", 18, "com.a.x", {{"CFBundleName", "N"}, {"CFBundleName.override", ""}}, {}, "com.a.x|N"},
        {"audio components", 19, "com.a.x", components, {}, "com.a.x|Acme.VerbBob.Delay"},
        {"no audio components", 19, "com.a.x", {}, {}, "com.a.x|default"},
        {"cpu", 20, "com.a.x", {}, {}, "com.a.x|cpu_x86"},
        {"extension", 21, "com.a.x", {}, {}, "com.a.x|vst3", 0, "Plug.vst3"},
        {"no extension", 21, "com.a.x", {}, {}, "com.a.x|default", 0, "Plug"},
        {"short version major", 22, "com.a.x", {{"CFBundleShortVersionString", "12.4.1"}}, {}, "com.a.x|12"},
        {"bundle version major", 23, "com.a.x", {{"CFBundleVersion", "7"}}, {}, "com.a.x|7"},
        {"get-info letters", 24, "com.a.x", {{"CFBundleGetInfoString", "Edition 3 Pro"}}, {}, "com.a.x|EditionPro"},
        {"system on 10.15", 25, "com.a.x", {}, {}, "com.a.x|15"},
        {"name, executable, components", 28, "com.a.x", nameExe("N", "E"), {}, "com.a.x|N.E.default"},
    };
    runCases(cases);
    // Version 11 counts on from 10.15: the minor number 15 is followed by 16, not by 11.
    Platform::SystemFacts::setOSVersion({11, 2, 0});
    setupStartupGlobals();
    runCases({{"system on 11", 25, "com.a.x", {}, {}, "com.a.x|16"}});
    // The version and the globals outlast this test, so it ends with 14.5 set up and not with the
    // 11.2 of the last row.
    Platform::SystemFacts::setOSVersion({14, 5, 0});
    setupStartupGlobals();
}

// These types read the executable itself, its signature or its architectures, so they need real
// bundles in place of the small files of the tables. The identifier is put into the dictionary by
// hand, as runCases is not involved.
TEST(BundleIdentifierFixups, SignerAndArchitectures)
{
    const QString folder = TestSupport::makeTempDir(QStringLiteral("bidsig"));
    SignatureFixtures::SigningOptions o;
    // Only the part between the certificate type and the team in brackets is used, and it is
    // cleaned like other values: "Quill & Harbor" ends as "Quill  Harbor" with two spaces. Type 6
    // appends it alone, type 5 puts name and executable before it.
    o.commonName = QStringLiteral("Developer ID Application: Quill & Harbor (QH7K2M9X4P)");
    const QString app = SignatureFixtures::makeBundle(folder, QStringLiteral("Notes"), o);
    QVariantMap d = nameExe("Notes", "Notes");
    d.insert(QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.q.notes"));
    EXPECT_EQ(BundleIdentifierFixups::_fixedBundleIdentifier(d, app, 6), QStringLiteral("com.q.notes|Quill  Harbor"));
    EXPECT_EQ(BundleIdentifierFixups::_fixedBundleIdentifier(d, app, 5), QStringLiteral("com.q.notes|Notes.Notes.Quill  Harbor"));

    const QString universal = folder + QStringLiteral("/Uni.app");
    ASSERT_TRUE(BundleFixtures::makeApp(universal, QStringLiteral("com.q.uni"), QStringLiteral("1.0"), BundleFixtures::fatUniversal()));
    // Read back from the written bundle, because makeApp picks the executable's name; the type 16
    // check below takes its expected text from the same entry.
    QVariantMap u = Platform::plistFromFile(universal + QStringLiteral("/Contents/Info.plist")).toMap();
    EXPECT_EQ(BundleIdentifierFixups::_fixedBundleIdentifier(u, universal, 15), QStringLiteral("com.q.uni|ARM_64.X86_64"));
    // Type 16 is type 15 with the executable in front. Both name the ARM architecture before the
    // Intel one.
    EXPECT_EQ(BundleIdentifierFixups::_fixedBundleIdentifier(u, universal, 16),
              makeString("com.q.uni|%@.ARM_64.X86_64", u.value(QStringLiteral("CFBundleExecutable"))));
}

// The VPN fork of the proxy client is known by its signer's team.
TEST(BundleIdentifierFixups, ProxyClientForkBySigner)
{
    const QString folder = TestSupport::makeTempDir(QStringLiteral("proxy"));
    // The two runs differ in the team alone, first one that marks the fork and then an unrelated
    // one, so the signer has to be what decides between them.
    for (const auto &[team, expected] : {std::pair{"TENONVPN01", "tenonvpn"}, std::pair{"QH7K2M9X4P", "original"}}) {
        SignatureFixtures::SigningOptions o;
        o.commonName = QStringLiteral("Developer ID Application: Some Developer (%1)").arg(QLatin1String(team));
        // The team is part of the bundle's name too, which keeps the two bundles apart in their
        // shared folder. The executable entry below repeats that name.
        const QString app = SignatureFixtures::makeBundle(folder, QStringLiteral("Proxy%1").arg(QLatin1String(team)), o);
        QVariantMap d = nameExe(QVariant(), QStringLiteral("Proxy%1").arg(QLatin1String(team)));
        d.insert(QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.qiuyuzhou.ShadowsocksX-NG"));
        // A plain version without "-R": the row "proxy client r" in the table below shows that
        // 1.4.4-R8 would already give "r".
        d.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.10.2"));
        EXPECT_EQ(BundleIdentifierFixups::_fixedBundleIdentifier(d, app, 1),
                  QStringLiteral("com.qiuyuzhou.ShadowsocksX-NG|") + QLatin1String(expected)) << team;
    }
}

// With type 1 the identifier selects the rule, and each rule looks for its own evidence: a value
// of the dictionary, a file in the bundle or beside it, or one in the home or system folders.
// Without evidence the outcome depends on the application. Many rules append "original", Acrobat
// and Distiller append "unknown", and a plain Firefox keeps its identifier as it is. A new row
// should state the outcome without evidence as well as the one with it.
TEST(BundleIdentifierFixups, PerApplicationRows)
{
    // The rows append file names to this folder. A client file in it means "synthesized", and only
    // the beta name "publicbeta" is added to that; another name, such as "nightly", is not.
    const QString steam = QStringLiteral("~/Library/Application Support/Steam/Steam.AppBundle/Steam/Contents/MacOS/package/");
    // A dictionary with nothing but a short version, for rules that find their mark there: "9.0RE"
    // gives RE, "5.0-demo" gives demo and "3.0 latest" gives latest.
    auto S = [](const char *s) { return QVariantMap{{"CFBundleShortVersionString", QString::fromUtf8(s)}}; };
    // Several rows sit on a limit. A tail of 20971520 bytes (20 * 1024 * 1024) is still "online",
    // one byte more is "offline"; three Postgres versions are "small", four are "large". The
    // game's eras change at 2.0.0, 3.0.0 and 4.0.0, so 3.4.0 still gives classicwlc, and from
    // 5.0.0 on the result is classicUNK. Byte arrays with an explicit length keep their zero byte,
    // at which the text searched for ends: DC, not DC and what follows. A prefix such as "|ss|"
    // stops the Chrome row from matching, while the plug-in rows accept theirs.
    const std::vector<Case> cases = {
        {"steam public beta", 1, "com.valvesoftware.steam", {}, {{steam + "beta", "publicbeta"}, {steam + "steam_client_signed_osx", "x"}}, "com.valvesoftware.steam|synthesized-publicbeta"},
        {"steam other beta", 1, "com.valvesoftware.steam", {}, {{steam + "beta", "nightly"}, {steam + "steam_client_signed_osx.manifest", "x"}}, "com.valvesoftware.steam|synthesized"},
        {"steam original", 1, "com.valvesoftware.steam", {}, {}, "com.valvesoftware.steam|original"},
        {"chrome channel", 1, "com.google.Chrome", {{"KSChannelID", "beta"}}, {}, "com.google.Chrome|beta"},
        {"chrome stable", 1, "com.google.Chrome", {}, {}, "com.google.Chrome|original"},
        {"firefox nightly", 1, "org.mozilla.firefox", {{"CFBundleName", "Firefox Nightly"}}, {}, "org.mozilla.firefox|Firefox Nightly"},
        {"firefox esr", 1, "org.mozilla.firefox", {{"CFBundleName", "Firefox"}}, {{"@/Contents/Resources/update-settings.ini", "ACCEPTED_MAR_CHANNEL_IDS=firefox-mozilla-esr"}}, "org.mozilla.firefox|esr"},
        {"firefox repository", 1, "org.mozilla.firefox", {{"CFBundleName", "Firefox"}}, {{"@/Contents/Resources/platform.ini", "[Build]\nSourceRepository=https://hg.example.org/releases/mozilla-release\n"}}, "org.mozilla.firefox|mozilla-release"},
        {"firefox unchanged", 1, "org.mozilla.firefox", {{"CFBundleName", "Firefox"}}, {}, "org.mozilla.firefox"},
        {"zoom it admin", 1, "us.zoom.xos", {}, {{"/Applications/zoom.us.app/Contents/Info.plist", plist({{"ZITPackage", true}})}}, "us.zoom.xos|itadmin"},
        {"zoom", 1, "us.zoom.xos", {}, {}, "us.zoom.xos|original"},
        {"acrobat", 1, "com.adobe.Acrobat.Pro", {}, {}, "com.adobe.Acrobat.Pro|unknown"},
        {"distiller", 1, "com.adobe.distiller", {}, {{"@/Contents/MacOS/Distiller", QByteArray("xx/Library/Application Support/Adobe/Acrobat/ DC\0more", 54)}}, "com.adobe.distiller|DC"},
        {"distiller unreadable", 1, "com.adobe.distiller", {}, {}, "com.adobe.distiller|unknown"},
        {"dr.fone", 1, "com.wondershare.mac-drfoneframe", {}, {{"@/Contents/Resources/en.lproj/InfoPlist.strings", "\"PID\" = \"5121\";\n"}}, "com.wondershare.mac-drfoneframe|5121"},
        {"disk catalog", 1, "com.mac.fujisoft.DiskCatalogMaker", S("9.0RE"), {}, "com.mac.fujisoft.DiskCatalogMaker|RE"},
        {"chromium ungoogled", 1, "org.chromium.Chromium", {}, {{"@/Contents/Frameworks/Chromium Framework.framework/Chromium Framework", "..ungoogled-chromium.."}}, "org.chromium.Chromium|ungoogled"},
        {"chromium name", 1, "org.chromium.Chromium", {{"CFBundleName", "Chromium"}}, {}, "org.chromium.Chromium|Chromium"},
        {"recoverit", 1, "com.wondershare.recoverit.x", {}, {{"@/Contents/Resources/Customization.xml", "<k name='PID' type='string'>778</k>"}}, "com.wondershare.recoverit.x|778"},
        {"aftershot pro", 1, "com.corel.AfterShot3_64", {}, {{"@/Contents/Corel AfterShot HDR/", {}}}, "com.corel.AfterShot3_64|pro"},
        {"eclipse", 1, "org.eclipse.platform.ide", {}, {{"@/Contents/Eclipse/eclipse.ini", "-startup\n-product\n\norg.eclipse.epp.package.java.product\n-vm\n"}}, "org.eclipse.platform.ide|org.eclipse.epp.package.java.product"},
        {"eclipse last line", 1, "org.eclipse.platform.ide", {}, {{"@/Contents/Eclipse/eclipse.ini", "-startup\n-product\n"}}, "org.eclipse.platform.ide|unknown"},
        {"eclipse first line", 1, "org.eclipse.platform.ide", {}, {{"@/Contents/Eclipse/eclipse.ini", "-product\nx\n"}}, "org.eclipse.platform.ide|unknown"},
        {"screenconnect", 1, "com.screenconnect.client.abc", {}, {{"@/Contents/Resources/Client.properties.lproj/locversion.plist", "ApplicationDirectoryName=x\nApplicationTitle=Acme Support & Co\n"}}, "com.screenconnect.client.abc|Acme Support  Co"},
        {"edraw", 1, "com.edrawsoft.edrawmax", {}, {{"@/Contents/config/settings.xml", "<Language V=\"JP\"/>"}}, "com.edrawsoft.edrawmax|jp"},
        {"nomachine", 1, "com.nomachine.nxdock", {}, {{"@/Contents/Frameworks/bin/nxserver", "x"}}, "com.nomachine.nxdock|original"},
        {"f-secure", 1, "com.f-secure.fsmac.gui", {}, {{"/Library/F-Secure/fsmac/gui/available_languages.xml", "<bundlename> Partner </bundlename>"}}, "com.f-secure.fsmac.gui|Partner"},
        {"bmw online at 20 MiB", 1, "jwrapper.osx.BMWDownloadManager", {}, {{"@/Contents/Resources/Tail", QByteArray(20971520, 'x')}}, "jwrapper.osx.BMWDownloadManager|online"},
        {"bmw offline above", 1, "jwrapper.osx.BMWDownloadManager", {}, {{"@/Contents/Resources/Tail", QByteArray(20971521, 'x')}}, "jwrapper.osx.BMWDownloadManager|offline"},
        {"postgres", 1, "com.postgresapp.Postgres2", {}, {{"@/Contents/Versions/12/", {}}, {"@/Contents/Versions/13/", {}}, {"@/Contents/Versions/14/", {}}, {"@/Contents/Versions/15/", {}}}, "com.postgresapp.Postgres2|large"},
        {"postgres three versions", 1, "com.postgresapp.Postgres2", {}, {{"@/Contents/Versions/13/", {}}, {"@/Contents/Versions/14/", {}}, {"@/Contents/Versions/15/", {}}}, "com.postgresapp.Postgres2|small"},
        {"paragon", 1, "com.paragon-software.ntfs.fsapp", {}, {{"@/Contents/MacOS/FSApp", QByteArray("..Launched - Seagate\0", 21)}}, "com.paragon-software.ntfs.fsapp|Seagate"},
        {"paragon original", 1, "com.paragon-software.ntfs.fsapp", {}, {{"@/Contents/MacOS/FSApp", "nothing"}}, "com.paragon-software.ntfs.fsapp|original"},
        {"vmware", 1, "com.vmware.fusion", S("e.x.p"), {}, "com.vmware.fusion|techpreview"},
        {"retroarch", 1, "libretro.RetroArch", {}, {{"@/Contents/Resources/default.metallib", "x"}}, "libretro.RetroArch|metal"},
        {"ida", 1, "com.hexrays.ida64", {}, {{"@/Contents/MacOS/license.txt", "IDA FREE licence"}}, "com.hexrays.ida64|free"},
        {"hopper demo", 1, "com.cryptic-apps.hopper-web-4", S("5.0-demo"), {}, "com.cryptic-apps.hopper-web-4|demo"},
        {"ableton", 1, "com.ableton.live", {}, {{"@/Contents/Resources/Installation.cfg", "{\"variant\": \"Suite\"}"}}, "com.ableton.live|Suite"},
        {"cinebench", 1, "net.maxon.cinema4d", {{"CFBundleExecutable", "CINEMA 4D Demo"}}, {}, "net.maxon.cinema4d|CINEMA 4D Demo.CINEBENCH", 0, "CINEBENCH R23.app"},
        {"wow classic", 1, "com.blizzard.worldofwarcraft", QVariantMap{{"CFBundleExecutable", "World of Warcraft Classic"}, {"CFBundleShortVersionString", "1.14.3 (x)"}}, {}, "com.blizzard.worldofwarcraft|classic"},
        {"wow wotlk", 1, "com.blizzard.worldofwarcraft", QVariantMap{{"CFBundleExecutable", "WoW Classic"}, {"CFBundleShortVersionString", "3.4.0"}}, {}, "com.blizzard.worldofwarcraft|classicwlc"},
        {"wow era from 2.0.0", 1, "com.blizzard.worldofwarcraft", QVariantMap{{"CFBundleExecutable", "WoW Classic"}, {"CFBundleShortVersionString", "2.0.0"}}, {}, "com.blizzard.worldofwarcraft|classictbc"},
        {"wow era from 3.0.0", 1, "com.blizzard.worldofwarcraft", QVariantMap{{"CFBundleExecutable", "WoW Classic"}, {"CFBundleShortVersionString", "3.0.0"}}, {}, "com.blizzard.worldofwarcraft|classicwlc"},
        {"wow era from 4.0.0", 1, "com.blizzard.worldofwarcraft", QVariantMap{{"CFBundleExecutable", "WoW Classic"}, {"CFBundleShortVersionString", "4.0.0"}}, {}, "com.blizzard.worldofwarcraft|classiccat"},
        {"wow era from 5.0.0", 1, "com.blizzard.worldofwarcraft", QVariantMap{{"CFBundleExecutable", "WoW Classic"}, {"CFBundleShortVersionString", "5.0.0"}}, {}, "com.blizzard.worldofwarcraft|classicUNK"},
        {"wow unknown era", 1, "com.blizzard.worldofwarcraft", QVariantMap{{"CFBundleExecutable", "WoW Classic"}, {"CFBundleShortVersionString", "5.0.1"}}, {}, "com.blizzard.worldofwarcraft|classicUNK"},
        {"wow retail", 1, "com.blizzard.worldofwarcraft", QVariantMap{{"CFBundleExecutable", "World of Warcraft"}}, {}, "com.blizzard.worldofwarcraft|original"},
        {"thunderbird beta", 1, "org.mozilla.thunderbird", {}, {{"@/Contents/Resources/update-settings.ini", "thunderbird-comm-beta"}}, "org.mozilla.thunderbird|beta"},
        {"pycharm", 1, "com.jetbrains.pycharm.ce", {{"CFBundleVersion", "PC-233.1"}}, {}, "com.jetbrains.pycharm.ce|PC"},
        {"install4j community", 1, "com.install4j.1106-5897-7327-6550.5", {}, {{"@/Contents/Resources/app/resources/community.txt", "x"}}, "com.install4j.1106-5897-7327-6550.5|ce"},
        {"acustica", 1, "|au|com.acusticaaudio.NUW", {}, {{"@/../Plug.aqu", "{\"itemId\": \"Ultra\"}"}}, "|au|com.acusticaaudio.NUW|Ultra", 0, "Plug x64.component"},
        {"acustica xml", 1, "com.acusticaaudio.NUW", {}, {{"@/../Plug.XML", "<DATAPATH> Path1 </DATAPATH>"}}, "com.acusticaaudio.NUW|Path1", 0, "Plug.component"},
        {"graphisoft", 1, "COM.Graphisoft.Archicad", S("27.0.0 INT FULL (3001)"), {}, "COM.Graphisoft.Archicad|FULL"},
        {"director", 1, "com.adobe.director.projector", QVariantMap{{"CFBundleName", "Game"}, {"CFBundleExecutable", "Run"}}, {}, "com.adobe.director.projector|Game.Run.(null)"},
        {"proxy client te", 1, "com.qiuyuzhou.ShadowsocksX-NG", {}, {{"@/Contents/Resources/Base.lproj/TenonMainWindowsController.nib ", "x"}}, "com.qiuyuzhou.ShadowsocksX-NG|te"},
        {"proxy client pd", 1, "com.qiuyuzhou.ShadowsocksX-NG", {{"NSHumanReadableCopyright", "Copyright (c) 2019 ParadiseDuo"}}, {}, "com.qiuyuzhou.ShadowsocksX-NG|pd"},
        {"proxy client wz", 1, "com.qiuyuzhou.ShadowsocksX-NG", {{"NSHumanReadableCopyright", "(c) wzdnzd"}}, {}, "com.qiuyuzhou.ShadowsocksX-NG|wz"},
        {"proxy client r", 1, "com.qiuyuzhou.ShadowsocksX-NG", S("1.4.4-R8"), {}, "com.qiuyuzhou.ShadowsocksX-NG|r"},
        {"proxy client original", 1, "com.qiuyuzhou.ShadowsocksX-NG", QVariantMap{{"CFBundleShortVersionString", "1.10.2"}, {"NSHumanReadableCopyright", "(c) qiuyuzhou"}, {"CFBundleExecutable", "App"}}, {{"@/Contents/MacOS/App", "unsigned"}}, "com.qiuyuzhou.ShadowsocksX-NG|original"},
        {"web app made by the builder", 1, "com.mortenjust.flotato", {}, {{"@/Icon\r", ""}}, "com.mortenjust.flotato|ignored"},
        {"the builder itself", 1, "com.mortenjust.flotato", {}, {{"@/Contents/Resources/Icons.icns", "x"}}, "com.mortenjust.flotato|original"},
        {"couchbase", 1, "com.couchbase.couchbase-server", {}, {{"@/Contents/Resources/couchbase-core/etc/runtime.ini", "edition=enterprise"}}, "com.couchbase.couchbase-server|enterprise"},
        {"install4j channel", 1, "com.install4j.5889-6375-8446-2021.22", S("3.0 latest"), {}, "com.install4j.5889-6375-8446-2021.22|latest"},
        {"backup client", 1, "com.backup42.desktop", {{"CFBundleName", "Other Backup"}}, {}, "com.backup42.desktop|Other Backup"},
        {"backup client small business", 1, "com.backup42.desktop", {{"CFBundleName", "Code42 CrashPlan"}},
         {{"/Library/Application Support/CrashPlan/conf/my.service.xml", "<orgType>BUSINESS</orgType>"},
          {"~/Library/Application Support/CrashPlan/vars.sh", "SET PRODUCT_CLASS=smb\nX=1"}},
         "com.backup42.desktop|Code42 CrashPlan.BUSINESS.smb"},
        {"backup client self-hosted", 1, "com.backup42.desktop", {{"CFBundleName", "Code42 CrashPlan"}},
         {{"/Library/Application Support/CrashPlan/conf/my.service.xml", "<orgType>ENTERPRISE</orgType><servicePeerConfig>host.corp.example</servicePeerConfig>"}},
         "com.backup42.desktop|Code42 CrashPlan.enterprise-selfhosted"},
        {"kivy", 1, "org.kivy.osxlauncher", {{"Bundle identifier", "org.test.game"}}, {}, "org.kivy.osxlauncher|org.test.game"},
        {"fkfx free", 1, "|pp|com.fkfx.plugin", {{"CFBundleExecutable", "Plug"}}, {{"@/Contents/MacOS/Plug", "....- DEMO mode...."}}, "|pp|com.fkfx.plugin|free"},
        {"prefixed identifiers reach only suffix and containment rows", 1, "|ss|com.google.Chrome", {{"KSChannelID", "beta"}}, {}, "|ss|com.google.Chrome"},
        {"no row: unchanged, no checks", 1, "com.example.none;", {}, {}, "com.example.none;"},
    };
    // No row above sets a report count, so the whole table also asserts silence. That includes
    // "com.example.none;": without a rule for it, type 1 returns it unreported, whereas the
    // unknown type -1 in the generic table reports a semicolon.
    runCases(cases);
}

// Follows both steps through the real reader. The plain Steam identifier has "fu" 1, which makes
// it "com.valvesoftware.steam|synthesized"; the entry under that new identifier has "fv" 1, which
// then replaces the version. The order matters, since the second entry can only be found once the
// first step is done.
TEST(BundleIdentifierFixups, ThroughTheInfoPlistHooks)
{
    // The configuration file asks for the identifier fix-up of the plain
    // identifier and for the version fix-up of the channel it leads to.
    QJsonObject mapping;
    mapping.insert(QStringLiteral("com.valvesoftware.steam"), QJsonObject{{QStringLiteral("fu"), 1}});
    // Given as text here and as a number elsewhere in the mapping; both forms have to work.
    mapping.insert(QStringLiteral("com.valvesoftware.steam|synthesized"), QJsonObject{{QStringLiteral("fv"), QStringLiteral("1")}});
    // The version fix-up is listed under the plain identifier, but "fu" 3 appends the name first.
    // The lookup is then for "com.example.editor|Editor", which has no entry.
    mapping.insert(QStringLiteral("com.example.editor"), QJsonObject{{QStringLiteral("fu"), 3}, {QStringLiteral("fv"), 5}});
    installConfigFileInventoryLookup(std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"), mapping}}));

    const QString apps = TestSupport::makeTempDir(QStringLiteral("hooks"));
    // Called only for the manifest it puts in the home folder; the returned bundle path is not
    // used. No beta file goes with it, so the discriminator is plain "synthesized".
    makeCase(QStringLiteral("unused"), {{QStringLiteral("~/Library/Application Support/Steam/Steam.AppBundle/Steam/Contents/MacOS/package/steam_client_signed_osx.manifest"),
                                         "\"version\" \"1716234567\"\n"}});
    BundleFixtures::BundleSpec steam;
    steam.path = apps + QStringLiteral("/Steam.app");
    steam.info = {{"CFBundleIdentifier", "com.valvesoftware.steam"}, {"CFBundleVersion", "1.0"}, {"CFBundleShortVersionString", "4.0"},
                  {"CFBundleExecutable", "steam_osx"}};
    ASSERT_TRUE(BundleFixtures::writeBundle(steam));
    // Type prefixes are turned off so that none can get into the identifiers compared below.
    const InfoDictionary d = InfoPlistHelper::dictionaryWithInfoPlistOfApp(steam.path, {.applyTypePrefix = false});
    EXPECT_EQ(d.value(QStringLiteral("CFBundleIdentifier")).toString(), QStringLiteral("com.valvesoftware.steam|synthesized"));
    // The number from the manifest becomes the bundle version, and the old bundle version, 1.0,
    // moves to the short version in place of 4.0.
    EXPECT_EQ(d.value(QStringLiteral("CFBundleVersion")).toString(), QStringLiteral("1716234567"));
    EXPECT_EQ(d.value(QStringLiteral("CFBundleShortVersionString")).toString(), QStringLiteral("1.0"));
    EXPECT_TRUE(d.value(QStringLiteral("XQDidFixupBID")).toBool());
    EXPECT_TRUE(d.value(QStringLiteral("XQDidFixupVersion")).toBool());

    // Version fix-up 5 without a get-info string: nothing applied, the version stays.
    BundleFixtures::BundleSpec editor;
    editor.path = apps + QStringLiteral("/Editor.app");
    // The name is what fix-up 3 appends, and version 77 has to come through unchanged.
    editor.info = {{"CFBundleIdentifier", "com.example.editor"}, {"CFBundleName", "Editor"}, {"CFBundleVersion", "77"}};
    ASSERT_TRUE(BundleFixtures::writeBundle(editor));
    // The entry of the fixed identifier decides the version step: it has none.
    const InfoDictionary e = InfoPlistHelper::dictionaryWithInfoPlistOfApp(editor.path, {.applyTypePrefix = false});
    EXPECT_EQ(e.value(QStringLiteral("CFBundleIdentifier")).toString(), QStringLiteral("com.example.editor|Editor"));
    EXPECT_EQ(e.value(QStringLiteral("CFBundleVersion")).toString(), QStringLiteral("77"));
    // A missing flag reads as false too, so this holds whether the reader leaves the key out or
    // stores false.
    EXPECT_FALSE(e.value(QStringLiteral("XQDidFixupVersion")).toBool());

    // The lookup is global: left installed, this mapping would also change the identifiers read by
    // later tests in the same process.
    installConfigFileInventoryLookup(nullptr);
}

// Tells an entry that is not there from one that is merely unreadable: an invalid or null value
// gives no integer at all, while text without leading digits gives 0.
TEST(ConfigFileInventoryLookup, EntryValuesAsIntegers)
{
    // Text counts up to its first character that is not a digit, so "12abc" gives 12. The double
    // 2.0 gives 2 and true gives 1.
    const std::vector<std::pair<QVariant, std::optional<int>>> cases = {
        {QVariant(), std::nullopt}, {QVariant::fromValue(nullptr), std::nullopt}, {QVariant(qint64(3)), 3},
        {QVariant(2.0), 2}, {QVariant(QStringLiteral("12abc")), 12}, {QVariant(QStringLiteral("x")), 0}, {QVariant(true), 1},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(ConfigFileInventoryLookup::integerOfEntryValue(value), expected) << Platform::describe(value).toStdString();
}
