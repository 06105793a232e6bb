/*
 * Scans single app bundles on a background thread and checks what comes back: a record, or an
 * error code with optional details. Most tests build a bundle on disk, hand it with a
 * configuration to scanOnBackground(), and then look at the result and at recorders for reports,
 * alerts, events and failed checks. Those side effects can arrive later than the result, so the
 * tests run the event loop before they look. The last two tests leave the scan aside and exercise
 * LaterCachingBatch, which hands delayed caching blocks to background threads and lets a scan wait
 * for the immediate ones.
 */
#include "Engine/AppScanHelper.h"

#include "DataModel/UserConfigurableBranchTracking.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Dispatch.h"
#include "Platform/Paths.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/Engine/EngineTestSupport.h"
#include "tests/Engine/ScanTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QThread>

#include <map>
#include <vector>

using namespace marlo;
using namespace EngineTests;
using namespace ScanTests;
using BundleFixtures::BundleSpec;

namespace {

// Builds one app's configuration entry from short key and value pairs. A key given twice keeps its
// last value, since the insert replaces.
QJsonObject entry(std::initializer_list<std::pair<const char *, QJsonValue>> keys)
{
    QJsonObject o;
    for (const auto &k : keys) o.insert(QString::fromLatin1(k.first), k.second);
    return o;
}

} // namespace

// Gives these tests their own suite name; the class adds no state or set-up to ScanTest.
class AppScan : public ScanTest {};

// --- Bundles that cannot be scanned ---------------------------------------------------------

TEST_F(AppScan, BrokenBundlesGiveTheirCodes)
{
    // The folder structure exists but the Info.plist does not. This shares its code with the
    // damaged Info.plist below: one that is absent and one that cannot be parsed are not told
    // apart.
    const QString noPlist = apps + QStringLiteral("/NoPlist.app");
    QDir().mkpath(noPlist + QStringLiteral("/Contents/MacOS"));
    const QString damaged = app(QStringLiteral("Damaged"), QStringLiteral("com.example.damaged"));
    TestSupport::writeFile(damaged + QStringLiteral("/Contents/Info.plist"), QByteArray("\x01\x02\x03 not a plist \xff", 18));
    const QString noIdentifier = bundle(QStringLiteral("NoIdentifier"), {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")}});
    const QString noVersion = bundle(QStringLiteral("NoVersion"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.noversion")}});
    const QString dangling = apps + QStringLiteral("/Dangling.app");
    // The link is made although its target does not exist. It must be reported as a link and not
    // as a vanished app, which is the code for a path with nothing at it.
    QFile::link(apps + QStringLiteral("/Nowhere.app"), dangling);
    const QString loopA = apps + QStringLiteral("/LoopA.app");
    const QString loopB = apps + QStringLiteral("/LoopB.app");
    // Each link leads to the other, so following them would not end at a bundle. The first is
    // created while its target does not exist yet.
    QFile::link(loopB, loopA);
    QFile::link(loopA, loopB);
    const QString plainFile = apps + QStringLiteral("/PlainFile.app");
    TestSupport::writeFile(plainFile, "just bytes");
    const QString aliasFile = apps + QStringLiteral("/Alias.app");
    // The length is given because the data holds zero bytes; without it QByteArray would stop at
    // the first one and keep just "book". A regular file with this content is refused like a link,
    // while the plain file above is refused as no bundle.
    TestSupport::writeFile(aliasFile, QByteArray("book\0\0\0\0mark\0\0\0\0 alias data", 28));
    const QString truncated = app(QStringLiteral("Truncated"), QStringLiteral("com.example.truncated"));
    // The executable is cut down to five bytes, yet the expected code is 0: a program file that
    // cannot be read properly does not cost the bundle its record.
    TestSupport::writeFile(truncated + QStringLiteral("/Contents/MacOS/Truncated"), QByteArray("\xcf\xfa\xed\xfe\x07", 5));

    struct Case {
        QString path;
        int code;   // 0: a record
    };
    const Case cases[] = {
        {noPlist, kErrorScanEmptyInfoPlist},
        {damaged, kErrorScanEmptyInfoPlist},
        {noIdentifier, kErrorScanMissingBundleID},
        {noVersion, kErrorScanNoVersionInformation},
        {dangling, kErrorScanSymlink},
        {loopA, kErrorScanSymlink},
        {apps + QStringLiteral("/Gone.app"), kErrorScanAppVanished},
        {plainFile, kErrorScanNoBundle},
        {aliasFile, kErrorScanSymlink},
        {truncated, 0},
    };
    const auto config = configWith({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ScanResult r = scanOnBackground(c.path, 0, config);
        EXPECT_EQ(r.error.code, c.code);
        // Record and error exclude each other: a record comes exactly when the code is 0.
        EXPECT_EQ(bool(r.record), c.code == 0);
        if (c.code != 0) {
            EXPECT_TRUE(r.error.userInfo.isEmpty());
        }
    }
}

TEST_F(AppScan, OfflineRefusesEverythingButAnEarlyConfigurationIgnore)
{
    const QString plain = app(QStringLiteral("Plain"), QStringLiteral("com.example.plain"));
    const QString ignored = app(QStringLiteral("Ignored"), QStringLiteral("com.example.ignored"));
    const auto config = configWith({{QStringLiteral("com.example.ignored"), entry({{"ig", 1}})}});
    // Both scans run offline and differ only in the configuration. The ignored app still gets
    // kErrorScanIgnored, so the "ig" check has to stay ahead of the online check.
    CGIInfoHelper::setOnlineTest([] { return false; });
    EXPECT_EQ(scanOnBackground(plain, 0, config).error.code, kErrorScanOffline);
    EXPECT_EQ(scanOnBackground(ignored, 0, config).error.code, kErrorScanIgnored);
}

TEST_F(AppScan, TheInfoPlistIsReadOnceForAllTheSteps)
{
    const QString plain = app(QStringLiteral("Plain"), QStringLiteral("com.example.plain"));
    const QString ignored = app(QStringLiteral("Ignored"), QStringLiteral("com.example.ignored"));
    const auto config = configWith({{QStringLiteral("com.example.ignored"), entry({{"ig", 1}})}});
    struct Case {
        QString path;
        int code;
    };
    // One scan runs through to a record and one stops early at the ignore. Both must open the
    // Info.plist once, so a step that reads the file again for itself shows up as a second open.
    for (const Case &c : {Case{plain, 0}, Case{ignored, kErrorScanIgnored}}) {
        SCOPED_TRACE(c.path.toStdString());
        TestSupport::FileOpenCounter counter(c.path + QStringLiteral("/Contents/Info.plist"));
        // Without a working watch the count would say nothing about the scan, so the test stops
        // here instead.
        ASSERT_TRUE(counter.watching());
        const ScanResult r = scanOnBackground(c.path, 0, config);
        EXPECT_EQ(r.error.code, c.code);
        EXPECT_EQ(counter.opens(), 1);
    }
}

// --- The record ------------------------------------------------------------------------------

TEST_F(AppScan, TheRecordCarriesWhatTheBundleAndTheEntryGive)
{
    // The get-info text differs from both version fields, so each expected value below shows which
    // field it was taken from.
    const QString path = bundle(QStringLiteral("Rich App"), {
        {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.rich")},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.5")},
        {QStringLiteral("CFBundleVersion"), QStringLiteral("2500")},
        {QStringLiteral("CFBundleGetInfoString"), QStringLiteral("2.5.1 build 7")},
        {QStringLiteral("CFBundleExecutable"), QStringLiteral("Rich App")},
    });
    struct Case {
        const char *name;
        QJsonObject entry;
        const char *svs, *bv, *dv, *token;
    };
    // The shown version follows the short version and the cache token follows the bundle version.
    // With "gs" the get-info text therefore lands in svs and dv, with "gb" in bv and token, and
    // the other pair keeps its values.
    const Case cases[] = {
        {"plain", {}, "2.5", "2500", "2.5", "2500"},
        {"get-info string as short version", entry({{"gs", 1}}), "2.5.1 build 7", "2500", "2.5.1 build 7", "2500"},
        {"get-info string as bundle version", entry({{"gb", 1}}), "2.5", "2.5.1 build 7", "2.5", "2.5.1 build 7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScanResult r = scanOnBackground(path, 0, configWith({{QStringLiteral("com.example.rich"), c.entry}}));
        ASSERT_TRUE(r.record);
        const AppInfo &a = *r.record;
        EXPECT_EQ(a.bundleIdentifier(), QStringLiteral("com.example.rich"));
        EXPECT_EQ(a.filesystemName(), QStringLiteral("Rich App"));
        EXPECT_EQ(a.path(), path);
        EXPECT_EQ(a.installedVersion()->svs(), QString::fromUtf8(c.svs));
        EXPECT_EQ(a.installedVersion()->bv(), QString::fromUtf8(c.bv));
        EXPECT_EQ(a.installedVersion()->distinguishableVersion(), QString::fromUtf8(c.dv));
        EXPECT_EQ(a.installedVersion()->versionTokenForCache(), QString::fromUtf8(c.token));
        // Right after a scan no newer version is known: the newest version and its release date
        // repeat the installed ones, and hasUpdate() is 0.
        EXPECT_EQ(a.newestVersion()->distinguishableVersion(), QString::fromUtf8(c.dv));
        EXPECT_EQ(a.hasUpdate(), 0);
        EXPECT_FALSE(a.supportedForUpdating());
        EXPECT_EQ(a.softwareType(), 1);
        // These two are filled when the scan replaces the bundle's identifier, by a redirection or
        // a branch. Here the identifier stays, so both are null.
        EXPECT_TRUE(a.originalBundleIdentifier().isNull());
        EXPECT_TRUE(a.baseBid().isNull());
        EXPECT_TRUE(a.installedReleaseDate().isValid());
        EXPECT_EQ(a.newestReleaseDate(), a.installedReleaseDate());
        EXPECT_TRUE(a.scanDate().isValid());
        EXPECT_FALSE(a.didFixupBundleID());
    }
}

TEST_F(AppScan, OnlyABundleVersionBecomesTheShownVersion)
{
    const QString path = bundle(QStringLiteral("BuildOnly"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.build")},
                                                             {QStringLiteral("CFBundleVersion"), QStringLiteral("812")}});
    const ScanResult r = scanOnBackground(path, 0, configWith({}));
    ASSERT_TRUE(r.record);
    EXPECT_EQ(r.record->installedVersion()->svs(), QStringLiteral(""));
    // With no short version to show, the bundle version takes its place in the shown text, while
    // the short version itself is not filled in from it.
    EXPECT_EQ(r.record->installedVersion()->distinguishableVersion(), QStringLiteral("812"));
}

TEST_F(AppScan, OtherSoftwareKeepsItsTypeAndAnUnnamedBundleItsMadeUpIdentifier)
{
    const QString pane = Platform::expandTilde(QStringLiteral("~/Library/PreferencePanes/Pane.prefPane"));
    ASSERT_TRUE(BundleFixtures::makeOtherSoftware(pane, QStringLiteral("com.example.pane"), QStringLiteral("3.1")));
    const ScanResult p = scanOnBackground(pane, 0, configWith({}));
    ASSERT_TRUE(p.record);
    // A preference pane gets the prefix "|pp|" before its identifier and the software type 4,
    // where an app has type 1, so an app with the same identifier would not clash with it.
    EXPECT_EQ(p.record->bundleIdentifier(), QStringLiteral("|pp|com.example.pane"));
    EXPECT_EQ(p.record->softwareType(), 4);
    EXPECT_EQ(p.record->filesystemName(), QStringLiteral("Pane"));

    // This bundle has no identifier but does have a CFBundleName, from which one is made up. The
    // bundle with neither, in the first test, is refused with kErrorScanMissingBundleID.
    const QString unnamed = bundle(QStringLiteral("Unnamed"), {{QStringLiteral("CFBundleName"), QStringLiteral("Unnamed")},
                                                               {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")}});
    const ScanResult u = scanOnBackground(unnamed, 0, configWith({}));
    ASSERT_TRUE(u.record);
    EXPECT_EQ(u.record->bundleIdentifier(), QStringLiteral("||Unnamed|(null)"));
    EXPECT_TRUE(u.record->didFixupBundleID());
}

// --- Ignores, malware and reports ---------------------------------------------------------------

TEST_F(AppScan, ConfigurationIgnoresRefuseWithOrWithoutReportAndAlert)
{
    // Declared before the loop, so this recorder collects the events of all rows; each row
    // therefore remembers where its own events begin.
    TestSupport::ErrorEventRecorder events;
    ReportRecorder reports;
    struct Case {
        const char *name;
        const char *bid;
        QJsonObject entries;
        QJsonObject topLevel;
        int reportStatus;        // 0: no report
        const char *alertPart;   // nullptr: no alert
        bool pseudoAppEvent;
        bool explanation;
    };
    // An "ig" entry alone is reported with status 1. The reason "pri", the reason "hos" and the
    // identifier "com.internal.tool" suppress the report without an alert; "hon" replaces it with
    // an alert and an event. The last two rows have no entry and are caught by the lists at the
    // top level of the configuration; of these, the "-setapp" match also brings an alert and an
    // explanation for the user.
    const Case cases[] = {
        {"direct", "com.example.direct", {{QStringLiteral("com.example.direct"), entry({{"ig", 1}})}}, {}, 1, nullptr, false, false},
        {"private", "com.example.private", {{QStringLiteral("com.example.private"), entry({{"ig", 1}, {"ie", "pri"}})}}, {}, 0, nullptr, false, false},
        {"internal", "com.internal.tool", {{QStringLiteral("com.internal.tool"), entry({{"ig", 1}})}}, {}, 0, nullptr, false, false},
        {"hidden pseudo-app", "com.example.hos", {{QStringLiteral("com.example.hos"), entry({{"ig", 1}, {"ie", "hos"}})}}, {}, 0, nullptr, false, false},
        {"pseudo-app", "com.example.hon", {{QStringLiteral("com.example.hon"), entry({{"ig", 1}, {"ie", "hon"}})}}, {}, 0, "pseudo-app", true, false},
        {"indirect", "com.example.uninstaller", {}, {{QStringLiteral("ignoredBundleIDSuffixes"), QJsonArray{QStringLiteral(".uninstaller")}}}, 0, nullptr, false, false},
        {"Setapp", "com.example.tool-setapp", {}, {{QStringLiteral("ignoredBundleIDSubstrings"), QJsonArray{QStringLiteral("-setapp")}}}, 0, "Setapp", false, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        alerts->clear();
        const int eventsBefore = int(events.events.size());
        const QString path = app(QStringLiteral("Ignored%1").arg(n++), QString::fromUtf8(c.bid));
        // The delay of 1 matters: a positive delay is what lets a facts report go out, so its
        // absence further down shows that the ignore held it back.
        const ScanResult r = scanOnBackground(path, 1, configWith(c.entries, c.topLevel));
        EXPECT_FALSE(r.record);
        EXPECT_EQ(r.error.code, kErrorScanIgnored);
        EXPECT_EQ(r.error.userInfo.value(kUserInfoIgnoreBundleID).toString(), QString::fromUtf8(c.bid));
        EXPECT_EQ(r.error.userInfo.contains(kUserInfoIgnoreExplanation), c.explanation);
        // An expected alert may come after the scan has returned, so wait up to two seconds for
        // it. The condition holds at once when none is expected.
        TestSupport::runEventLoopUntil([&] { return c.alertPart == nullptr || !alerts->requests().isEmpty(); }, 2000);
        // Gives an unwanted or second alert a short time to arrive; without it the checks below
        // could pass simply by looking too early.
        TestSupport::runEventLoopFor(20);
        const auto ignored = reports.reportsOfKind(QStringLiteral("ignored"));
        if (c.reportStatus) {
            ASSERT_EQ(ignored.size(), 1);
            EXPECT_EQ(ignored.first().ignoreStatus, c.reportStatus);
            EXPECT_EQ(ignored.first().bundleIdentifier, QString::fromUtf8(c.bid));
        } else {
            EXPECT_TRUE(ignored.isEmpty());
        }
        EXPECT_TRUE(reports.reportsOfKind(QStringLiteral("facts")).isEmpty());
        EXPECT_TRUE(reports.reportsOfKind(QStringLiteral("sparkle")).isEmpty());
        if (c.alertPart) {
            const auto requests = alerts->requests();   // a copy: the element must outlive the line
            ASSERT_EQ(requests.size(), 1);
            const auto &a = requests.first();
            EXPECT_TRUE((a.title + a.message).contains(QString::fromUtf8(c.alertPart)));
        } else {
            EXPECT_TRUE(alerts->requests().isEmpty());
        }
        // Also waits for the event where one is due, then looks at the events added since this row
        // began.
        TestSupport::runEventLoopUntil([&] { return !c.pseudoAppEvent || int(events.events.size()) > eventsBefore; }, 2000);
        bool sawPseudoAppEvent = false;
        for (int i = eventsBefore; i < events.events.size(); ++i) {
            // Other events may be recorded during a scan; just code 126 belongs to the pseudo-app
            // case and is examined here.
            if (events.events.at(i).code != 126) continue;
            sawPseudoAppEvent = true;
            const QVariantMap &info = events.events.at(i).info;
            EXPECT_EQ(info.value(QStringLiteral("appPath")).toString(), path);
            EXPECT_EQ(info.value(QStringLiteral("bundleIdentifier")).toString(), QString::fromUtf8(c.bid));
            EXPECT_TRUE(info.contains(QStringLiteral("folders")));
            EXPECT_TRUE(info.contains(QStringLiteral("infoPlist[kBundleNameKey]")));
            EXPECT_TRUE(info.contains(QStringLiteral("infoPlist[kBundleExecutableKey]")));
        }
        EXPECT_EQ(sawPseudoAppEvent, c.pseudoAppEvent);
    }
}

TEST_F(AppScan, AnIndirectIgnoreDoesNotApplyWithAnEntryOrToAppStoreEditions)
{
    // No signature is set, so the receipt folder has to be enough to make the second bundle an App
    // Store edition.
    SignatureTable signatures;
    const QJsonObject topLevel{{QStringLiteral("ignoredBundleIDPrefixes"), QJsonArray{QStringLiteral("com.example.helper")}}};
    const QString withEntry = app(QStringLiteral("HelperOne"), QStringLiteral("com.example.helper.one"));
    // The entry holds nothing but "fn" and says nothing about ignoring. Its mere presence keeps
    // the prefix list from applying.
    EXPECT_TRUE(scanOnBackground(withEntry, 0, configWith({{QStringLiteral("com.example.helper.one"), entry({{"fn", "One"}})}}, topLevel)).record);

    const QString store = app(QStringLiteral("HelperStore"), QStringLiteral("com.example.helper.store"));
    QDir().mkpath(store + QStringLiteral("/Contents/_MASReceipt"));
    EXPECT_TRUE(scanOnBackground(store, 0, configWith({}, topLevel)).record);

    // The counter-check: the same prefix without an entry or a receipt is ignored. Without it, the
    // two records above could also come from a prefix list that does not work.
    const QString vendor = app(QStringLiteral("HelperVendor"), QStringLiteral("com.example.helper.vendor"));
    EXPECT_EQ(scanOnBackground(vendor, 0, configWith({}, topLevel)).error.code, kErrorScanIgnored);
}

TEST_F(AppScan, SelfmadeBundlesGameCopiesAndBetaBuildsAreIgnored)
{
    // Signatures are set per path, so the one for the beta build does not affect the other two
    // bundles.
    SignatureTable signatures;
    ReportRecorder reports;
    const QString wine = app(QStringLiteral("Wine"), QStringLiteral("com.wine.game_20240101123456"));
    const QString game = bundle(QStringLiteral("Game"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.game")},
                                                        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")},
                                                        {QStringLiteral("CFBundleExecutable"), QStringLiteral("load")}});
    const QString beta = app(QStringLiteral("Beta"), QStringLiteral("com.example.beta"));
    signatures.set(beta, QStringLiteral("TestFlight Beta Distribution"));
    struct Case {
        QString path;
        const char *explanationPart;
        int reportStatus;
    };
    // The configuration is empty, so these ignores come from the scan's own rules: the form of the
    // identifier, the executable named "load", and the signature text. Of the three, the first is
    // the one that is reported, with status 3.
    const Case cases[] = {
        {wine, "website shortcut", 3},
        {game, "unofficial game version", 0},
        {beta, "TestFlight", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        reports.clear();
        const ScanResult r = scanOnBackground(c.path, 0, configWith({}));
        EXPECT_EQ(r.error.code, kErrorScanIgnored);
        EXPECT_TRUE(r.error.userInfo.value(kUserInfoIgnoreExplanation).toString().contains(QString::fromUtf8(c.explanationPart)));
        const auto ignored = reports.reportsOfKind(QStringLiteral("ignored"));
        if (c.reportStatus) {
            ASSERT_EQ(ignored.size(), 1);
            EXPECT_EQ(ignored.first().ignoreStatus, c.reportStatus);
        } else {
            EXPECT_TRUE(ignored.isEmpty());
        }
    }
}

TEST_F(AppScan, AMissingVersionIsFilledReportedOrRefused)
{
    // Collects two kinds of report that this test keeps apart: "missingVersion", which depends on
    // the row, and "ignored", which follows each refusal.
    ReportRecorder reports;
    struct Case {
        const char *name;
        const char *bid;
        QJsonObject entry;
        int code;
        bool missingVersionReport;
    };
    // Without "va" the scan refuses and reports the missing version. With "va" 0 it refuses
    // without that report, as it does for the script applet's identifier. With "va" 1 it fills in
    // "?" and returns a record.
    const Case cases[] = {
        {"no rule", "com.example.nov1", {}, kErrorScanNoVersionInformation, true},
        {"fill-in off", "com.example.nov2", entry({{"va", 0}}), kErrorScanNoVersionInformation, false},
        {"script applet", "com.apple.ScriptEditor.id.mine", {}, kErrorScanNoVersionInformation, false},
        // Filled in, and the malware flag is then not looked at.
        {"fill-in on", "com.example.nov3", entry({{"va", 1}, {"mw", 1}}), 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // The last piece of the identifier, such as "nov1", names the bundle, so each row gets a
        // folder of its own.
        const QString path = bundle(QString::fromUtf8(c.bid).section(QLatin1Char('.'), -1),
                                    {{QStringLiteral("CFBundleIdentifier"), QString::fromUtf8(c.bid)}});
        const ScanResult r = scanOnBackground(path, 0, configWith({{QString::fromUtf8(c.bid), c.entry}}));
        EXPECT_EQ(r.error.code, c.code);
        EXPECT_EQ(reports.reportsOfKind(QStringLiteral("missingVersion")).size(), c.missingVersionReport ? 1 : 0);
        if (c.code == 0) {
            ASSERT_TRUE(r.record);
            EXPECT_EQ(r.record->installedVersion()->svs(), QStringLiteral("?"));
            EXPECT_TRUE(alerts->requests().isEmpty());
        } else {
            // Refused for want of a version: reported as ignored with status 4.
            const auto ignored = reports.reportsOfKind(QStringLiteral("ignored"));
            ASSERT_EQ(ignored.size(), 1);
            EXPECT_EQ(ignored.first().ignoreStatus, 4);
        }
    }
}

TEST_F(AppScan, TheMalwareAlertShowsOnceAndTheRefusalRepeats)
{
    ReportRecorder reports;
    const QString path = app(QStringLiteral("Sneaky"), QStringLiteral("com.example.sneaky"));
    // The value 2 of "mw" leads to the 'spyware' wording checked below, and the text under "me" is
    // appended as additional details.
    const auto config = configWith({{QStringLiteral("com.example.sneaky"), entry({{"mw", 2}, {"me", "phones home"}})}});
    // The second round uses the same path and configuration, so what differs between the rounds
    // can only come from what the first one left behind.
    for (int round = 0; round < 2; ++round) {
        const ScanResult r = scanOnBackground(path, 0, config);
        EXPECT_EQ(r.error.code, kErrorScanMalware);
        EXPECT_TRUE(r.error.userInfo.isEmpty());
        // Lets the alert of the first round be handled before the second scan starts, so that its
        // stored mark is in place by then.
        TestSupport::runEventLoopFor(30);
    }
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests().first().title, QStringLiteral("App 'Sneaky' Ignored"));
    EXPECT_TRUE(alerts->requests().first().message.contains(QStringLiteral("could be 'spyware'")));
    EXPECT_TRUE(alerts->requests().first().message.contains(QStringLiteral("Additional Details: phones home")));
    // This stored value is what marks the alert as shown. It holds back the alert but neither the
    // refusal nor the report, so two reports are expected below.
    EXPECT_EQ(defaultInt(QStringLiteral("MWW|com.example.sneaky_asked")), 1);
    EXPECT_EQ(reports.reportsOfKind(QStringLiteral("ignored")).size(), 2);
}

// --- App Store editions, redirections and branches ------------------------------------------------

TEST_F(AppScan, TheReceiptAndTheSignatureDecideTheAppStoreEdition)
{
    SignatureTable signatures;
    // The redirection that applies shows which edition the scan decided on.
    const QJsonObject editions = entry({{"ora", "com.example.edition.store"}, {"oro", "com.example.edition.direct"}});
    struct Case {
        const char *name;
        bool receipt;
        QString signature;
        const char *expected;
    };
    // A receipt makes a store edition unless the bundle is signed with a Developer ID, and then
    // one team suffix is excepted. Without a receipt, the iOS signing text still counts as a store
    // edition. The redirection under "ora" applies to store editions, the one under "oro" to the
    // others.
    const Case cases[] = {
        {"receipt, unsigned", true, QString(), "com.example.edition.store"},
        {"receipt, store signature", true, QStringLiteral("Apple Mac OS Application Signing"), "com.example.edition.store"},
        {"receipt, another team's Developer ID", true, QStringLiteral("Developer ID Application: Someone (AB12CD34EF)"),
         "com.example.edition.direct"},
        {"receipt, the excepted team's Developer ID", true,
         QStringLiteral("Developer ID Application: Vendor ") + AppScanHelper::kAppStoreDeveloperTeamSuffix,
         "com.example.edition.store"},
        {"no receipt, wrapped iOS signature", false, QStringLiteral("Apple iPhone OS Application Signing"),
         "com.example.edition.store"},
        {"no receipt, Developer ID", false, QStringLiteral("Developer ID Application: Someone (AB12CD34EF)"),
         "com.example.edition.direct"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a new path although the identifier stays the same, because receipt and
        // signature both belong to the bundle's path.
        const QString path = app(QStringLiteral("Edition%1").arg(n++), QStringLiteral("com.example.edition"));
        if (c.receipt) QDir().mkpath(path + QStringLiteral("/Contents/_MASReceipt"));
        if (!c.signature.isNull()) signatures.set(path, c.signature);
        const ScanResult r = scanOnBackground(path, 0, configWith({{QStringLiteral("com.example.edition"), editions}}));
        ASSERT_TRUE(r.record);
        EXPECT_EQ(r.record->bundleIdentifier(), QString::fromUtf8(c.expected));
        // The identifier found in the bundle must survive the redirection, whichever of the two
        // was applied.
        EXPECT_EQ(r.record->originalBundleIdentifier(), QStringLiteral("com.example.edition"));
    }
}

TEST_F(AppScan, TheUsersReleaseBranchReplacesTheIdentifier)
{
    // An "ab" item holds the branch's name and its identifier, split by a semicolon. The branch
    // has an entry of its own as well.
    const auto config = configWith({
        {QStringLiteral("com.example.main"), entry({{"ab", QJsonArray{QStringLiteral("Beta;com.example.main.beta")}}})},
        {QStringLiteral("com.example.main.beta"), entry({{"fn", "Beta"}})},
    });
    // The provider gets the same configuration that is passed to the scan, so the two cannot
    // disagree on the branches offered. The lambda holds its own copy and does not depend on the
    // local variable living on.
    AppInfoServices::setConfigFileProvider([config] { return config; });
    const QString path = app(QStringLiteral("Branchy"), QStringLiteral("com.example.main"));
    // The choice is stored for the app's path and must be in place before the scan, which looks it
    // up.
    UserConfigurableBranchTracking::setUserSelectedBranchBIDForAppAtPath(QStringLiteral("com.example.main.beta"), path);
    ScanResult r = scanOnBackground(path, 0, config);
    ASSERT_TRUE(r.record);
    EXPECT_EQ(r.record->bundleIdentifier(), QStringLiteral("com.example.main.beta"));
    // After following a branch, the base identifier names the app the branch belongs to. In the
    // second half it is null again, because the scan stayed with the app's own identifier.
    EXPECT_EQ(r.record->baseBid(), QStringLiteral("com.example.main"));
    EXPECT_EQ(r.record->originalBundleIdentifier(), QStringLiteral("com.example.main"));

    // A branch the entry no longer offers is not followed.
    UserConfigurableBranchTracking::setUserSelectedBranchBIDForAppAtPath(QStringLiteral("com.example.main.nightly"), path);
    r = scanOnBackground(path, 0, config);
    ASSERT_TRUE(r.record);
    EXPECT_EQ(r.record->bundleIdentifier(), QStringLiteral("com.example.main"));
    EXPECT_TRUE(r.record->baseBid().isNull());
}

// --- Links --------------------------------------------------------------------------------------

TEST_F(AppScan, LinksAreRefusedAndWhereTheyLeadIsReportedUntilAFullScanEnded)
{
    TestSupport::FailedCheckRecorder checks;
    const QString target = app(QStringLiteral("Target"), QStringLiteral("com.example.target"));
    // This target is outside the scanned folder. That is the difference between the two links: one
    // leads to an app the scan can find anyway, the other to a place it would not reach.
    const QString elsewhere = TestSupport::makeTempDir(QStringLiteral("elsewhere")) + QStringLiteral("/Far.app");
    ASSERT_TRUE(BundleFixtures::makeApp(elsewhere, QStringLiteral("com.example.far")));
    const QString inside = apps + QStringLiteral("/Inside.app");
    const QString outside = apps + QStringLiteral("/Outside.app");
    QFile::link(target, inside);
    QFile::link(elsewhere, outside);
    const auto config = configWith({});

    // Both links are refused with the same code. The one that stays within the folder adds no
    // failed check, the one that leaves it adds exactly one.
    EXPECT_EQ(scanOnBackground(inside, 0, config).error.code, kErrorScanSymlink);
    EXPECT_TRUE(checks.texts().isEmpty());
    EXPECT_EQ(scanOnBackground(outside, 0, config).error.code, kErrorScanSymlink);
    ASSERT_EQ(checks.texts().size(), 1);
    // path, no-break space, "=> ", the alias target (none for a link), "|", the resolved path
    EXPECT_TRUE(checks.texts().first().contains(outside + QStringLiteral("\u00A0=> (null)|") + QFileInfo(elsewhere).canonicalFilePath()));

    // Once this default is set, scanning the same link again is still refused but must not add a
    // second failed check.
    setDefaultInt(QStringLiteral("debugDidSendAliasTargets"), 1);
    EXPECT_EQ(scanOnBackground(outside, 0, config).error.code, kErrorScanSymlink);
    EXPECT_EQ(checks.texts().size(), 1);
}

// --- Reports and background caching -----------------------------------------------------------------

TEST_F(AppScan, ReportsFollowTheEntryAndTheFactsReportNeedsAPositiveDelay)
{
    ReportRecorder reports;
    const QString electron = app(QStringLiteral("Electron"), QStringLiteral("com.example.electron"));
    // This file is what marks the bundle as an Electron app. There is no entry for it in the
    // configuration, so the scan has something to report.
    TestSupport::writeFile(electron + QStringLiteral("/Contents/Resources/app-update.yml"), "provider: generic\n");
    const QString feedApp = app(QStringLiteral("Fed"), QStringLiteral("com.example.fed"));
    // The entry below points "fe" at this feed, so the second app already has a known update
    // source, in contrast to the first.
    fixtures.file(QStringLiteral("feeds/fed.xml"), appcastWithRelease(QStringLiteral("100"), QStringLiteral("1.0")));
    const auto config = configWith(
        {{QStringLiteral("com.example.fed"), entry({{"fe", product.baseURLText() + QStringLiteral("/feeds/fed.xml")}})}});

    // With a delay of 0 no facts report is due from either app, so what is recorded stems from the
    // content of the bundles and the entries alone.
    ASSERT_TRUE(scanOnBackground(electron, 0, config).record);
    ASSERT_TRUE(scanOnBackground(feedApp, 0, config).record);
    TestSupport::runEventLoopFor(30);
    QStringList kinds;
    for (const auto &r : reports.reports()) kinds << r.kind + QLatin1Char(':') + QFileInfo(r.path).completeBaseName();
    // The exact list also proves what is missing: nothing at all for "Fed", and no "facts" for
    // either app. The order within the scan counts too, "sparkle" before "electron".
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("sparkle:Electron"), QStringLiteral("electron:Electron")}));

    reports.clear();
    // The same app and configuration as before, now with a delay of 1; the facts report that
    // follows can be due to the delay alone.
    const ScanResult r = scanOnBackground(feedApp, 1, config);
    ASSERT_TRUE(r.record);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !reports.reportsOfKind(QStringLiteral("facts")).isEmpty(); }));
    EXPECT_EQ(reports.reportsOfKind(QStringLiteral("facts")).first().bundleIdentifier, QStringLiteral("com.example.fed"));
    EXPECT_FALSE(reports.reportsOfKind(QStringLiteral("facts")).first().isMASApp);
    // The background caching filled the record's cached facts.
    const QString nameKey = r.record->cacheKey(AppInfo::CacheKey::DisplayName);
    // The cache is filled by a background block some time after the record is returned, so the
    // test polls until the name appears instead of reading it once.
    EXPECT_TRUE(TestSupport::runEventLoopUntil(
        [&] { return QZPersistentCache::sharedCache()->objectForKeyedSubscript(nameKey).toString() == QStringLiteral("Fed"); }));
}

// A scan of many bundles hands its delayed blocks over in runs: none is lost, none
// runs twice, and the blocks of a run go in the order they came.
TEST(LaterCachingBatchTest, EveryBlockRunsOnceAndEachRunKeepsItsOrder)
{
    constexpr int kRun = LaterCachingBatch::kRunLength;
    // The counts sit around the length of a run: a single block, one short of a full run, exactly
    // one run, and two full runs with five blocks left over. A block left behind at a boundary
    // would show in one of them.
    for (const int count : {1, kRun - 1, kRun, 2 * kRun + 5}) {
        SCOPED_TRACE(count);
        // Blocks of different runs may execute at the same time on several threads, so the shared
        // list needs a lock.
        QMutex mutex;
        std::vector<std::pair<QThread *, int>> ran;
        {
            LaterCachingBatch batch;
            for (int i = 0; i < count; ++i)
                batch.add(
                    [&, i] {
                        QMutexLocker lock(&mutex);
                        ran.emplace_back(QThread::currentThread(), i);
                    },
                    0);
            // What is left goes when the batch ends.
        }
        // Must come after the batch's scope has ended, since the blocks that do not fill a run are
        // handed over just then. The blocks refer to the local variables here, so they also have
        // to be finished before those go away.
        Platform::waitForBackgroundIdle();
        QMutexLocker lock(&mutex);
        std::vector<int> seen(count, 0);
        // Runs on different threads may mix in the list, so the order is compared per thread: each
        // index must be greater than the last one seen on the same thread.
        std::map<QThread *, int> lastOnThread;
        for (const auto &[thread, index] : ran) {
            ++seen.at(index);
            const auto last = lastOnThread.find(thread);
            if (last != lastOnThread.end()) EXPECT_LT(last->second, index);
            lastOnThread[thread] = index;
        }
        // A lost block would leave a 0 here and a repeated one a 2.
        EXPECT_EQ(seen, std::vector<int>(count, 1));
    }
}

// The end of a scan waits for its immediate caching blocks: until every token is
// given back (also by a block dropped unrun, which only drops its copy), at most
// the limit, and not past an abort.
TEST(LaterCachingBatchTest, TheScanWaitsForItsImmediateBlocksWithinALimit)
{
    using namespace std::chrono_literals;
    LaterCachingBatch batch;
    // With no token given out, even a limit of zero milliseconds counts as success.
    EXPECT_TRUE(batch.waitForImmediateBlocks(0ms, {}));   // none: no wait at all

    // The token is counted through its shared_ptr copies: the wait ends when the last copy is
    // gone, whether or not the block was run.
    std::shared_ptr<void> token = batch.immediateBlockToken();
    std::function<void()> block = [copy = token] {};
    token.reset();   // the queued block still holds its copy
    // The block still exists, so the wait uses up its 50 milliseconds and reports failure.
    EXPECT_FALSE(batch.waitForImmediateBlocks(50ms, {}));
    int asked = 0;
    // The callback asks for an abort the second time it is called. The wait must then return false
    // long before its ten seconds are over, and must not ask again, which the count of 2 confirms.
    EXPECT_FALSE(batch.waitForImmediateBlocks(10s, [&asked] { return ++asked >= 2; }));
    EXPECT_EQ(asked, 2);

    // Given back on another thread while the scan waits.
    std::thread ends([&block] {
        std::this_thread::sleep_for(20ms);
        // Destroys the block without calling it, and with it the last copy of the token. The main
        // thread does not touch the block in the meantime.
        block = nullptr;
    });
    EXPECT_TRUE(batch.waitForImmediateBlocks(10s, {}));
    // The thread refers to the local block, so it has to be finished before the test returns;
    // destroying a std::thread that was not joined would end the program.
    ends.join();
}
