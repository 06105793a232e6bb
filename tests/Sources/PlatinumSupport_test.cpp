/*
 * Checks the decision whether an installed version is reported, withheld or put off until later.
 * One group of tests covers the generic test, where the configuration names a page and a search
 * pattern; the others call the vendor-specific tests by bundle identifier. The vendor hosts are
 * read from user defaults, which the fixture points at a local server, so a test sets up the
 * vendor's answer and then compares the verdict. The configuration provider and the store lookup
 * are global as well and are reset after each test.
 */
#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "Sources/PlatinumSupportHelper.h"
#include "Sources/ServiceSettings.h"
#include "tests/Sources/SourcesTestSupport.h"
#include "tests/support/Recorders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace marlo;

using SourcesTest::FixtureFolder;
using TestSupport::ProductServer;
using TestSupport::StandInServer;
using Verdict = PlatinumSupportHelper::Verdict;

namespace {

// Verdicts are compared as text so that a failure shows a word and not a number. An empty optional
// gets a text of its own: an application without a vendor test is not the same as a withheld one.
const char *verdictName(std::optional<Verdict> v)
{
    if (!v) return "no test";
    switch (*v) {
    case Verdict::Report: return "report";
    case Verdict::Withhold: return "withhold";
    case Verdict::RetryLater: return "retry later";
    }
    return "?";
}

const QStringList kVendorHostKeys{kReleaseTestOfficeURLKey,  kReleaseTestFirefoxURLKey, kReleaseTestPerfectlyClearURLKey,
                                  kReleaseTestCraxURLKey,    kReleaseTestVersionTrackerURLKey, kReleaseTestSilhouetteURLKey,
                                  kReleaseTestCiscoURLKey,   kReleaseTestReasonURLKey,  kReleaseTestBlackmagicURLKey};

// Every vendor host is the stand-in server.
class ReleaseTests : public testing::Test {
protected:
    FixtureFolder fixtures;
    // Takes its folder from the member above, so the order of the two declarations matters.
    ProductServer server{fixtures.path};

    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // The hosts are stored with a trailing slash, as the request paths are appended to them.
        for (const QString &key : kVendorHostKeys) setDefaultString(key, server.baseURLText() + QLatin1Char('/'));
    }
    void TearDown() override
    {
        // Defaults outlive the fixture. A key left behind would point later tests at a server that
        // is gone.
        for (const QString &key : kVendorHostKeys) removeDefault(key);
        // Drops the configuration provider and the store lookup. One test installs a lookup that
        // refers to a local variable, which must not be called after that test.
        AppInfoServices::reset();
    }
    static std::optional<Verdict> vendor(const char *bid, const char *svs, const char *bv, const QString &path = QString())
    {
        // The path is needed only where a test reads a file from the installed bundle. Most cases
        // leave it empty.
        return PlatinumSupportHelper::vendorTest(QString::fromLatin1(bid), QString::fromLatin1(svs), QString::fromLatin1(bv), path);
    }
};

struct VendorCase {
    const char *bid;
    const char *svs;
    const char *bv;
    std::optional<Verdict> verdict;
};

// Runs the cases in the order given and without a bundle path. The text after each comparison
// identifies the row that failed.
void expectVendorCases(const std::vector<VendorCase> &cases)
{
    for (const VendorCase &c : cases)
        EXPECT_EQ(verdictName(PlatinumSupportHelper::vendorTest(QString::fromLatin1(c.bid), QString::fromLatin1(c.svs),
                                                                QString::fromLatin1(c.bv), QString())),
                  verdictName(c.verdict))
            << c.bid << " " << c.svs << " " << c.bv;
}

} // namespace

TEST(GenericReleaseTest, SearchTexts)
{
    struct Case {
        const char *pattern;
        const char *svs;
        const char *bv;
        bool removeZeroes;
        QStringList texts;
    };
    // With zero removal on, the text is tried as it is and then with one trailing ".0" less at a
    // time: 1.0.0 gives v1.0.0, v1.0 and v1. With it off, a single text has both placeholders
    // filled.
    const Case cases[] = {
        {"Version #{bv}", "2.1", "2.1.0", true, {"Version 2.1.0", "Version 2.1"}},
        {"Version #{bv}", "2.1", "2.1.0", false, {"Version 2.1.0"}},
        {"v#{svs}", "1.0.0", "9", true, {"v1.0.0", "v1.0", "v1"}},
        {"#{svs} (#{bv})", "3.0", "300", false, {"3.0 (300)"}},
        // Both placeholders: each text fills only one of them.
        {"#{svs} (#{bv})", "3.0", "300", true, {"#{svs} (300)", "3.0 (#{bv})", "3 (#{bv})"}},
        // Neither placeholder: nothing to look for.
        {"Released", "1.0", "1", true, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlatinumSupportHelper::genericSearchTexts(QString::fromLatin1(c.pattern), QString::fromLatin1(c.svs),
                                                            QString::fromLatin1(c.bv), c.removeZeroes),
                  c.texts)
            << c.pattern << " " << c.removeZeroes;
}

TEST_F(ReleaseTests, OnlyMarkedApplicationsAreTested)
{
    const auto config = std::make_shared<ConfigFile>(QJsonDocument::fromJson(R"({"bundleIDMapping": {
        "com.getdropbox.dropbox": {"at": 1},
        "com.example.nopattern": {"pl": 1, "pu": "http://127.0.0.1:9/x", "pp": "Released", "pprz": 1}}})").object());
    AppInfoServices::setConfigFileProvider([config] { return config; });
    // No "pl": reported, whatever vendor test would match.
    const InfoDictionary dropbox{{"CFBundleIdentifier", "com.getdropbox.dropbox"}, {"CFBundleVersion", "190.3.6383"}};
    // The version scheme test withholds 190.3.6383 for this identifier. That it is not skipped
    // here shows that the missing "pl" is decisive before a vendor test is tried.
    EXPECT_FALSE(PlatinumSupportHelper::shouldSkipSending(dropbox, QString()));
    // A pattern without placeholders withholds, without asking the page.
    bool retryLater = true;
    const InfoDictionary nopattern{{"CFBundleIdentifier", "com.example.nopattern"}, {"CFBundleVersion", "1"}};
    // The flag goes in as true, so the call itself must have cleared it: the version is withheld
    // for good and not just put off.
    EXPECT_TRUE(PlatinumSupportHelper::shouldSkipSending(nopattern, QString(), &retryLater));
    EXPECT_FALSE(retryLater);
}

TEST_F(ReleaseTests, GenericTestReadsThePage)
{
    fixtures.file(QStringLiteral("news.html"), "<li>Version 2.1 released</li>");
    const QString page = server.baseURLText() + QStringLiteral("/news.html");
    // Three entries share one page and differ in the placeholder and in what is done to the
    // version before the search.
    const auto config = std::make_shared<ConfigFile>(QJsonObject{{"bundleIDMapping", QJsonObject{
        {"com.example.generic", QJsonObject{{"pl", 1}, {"pu", page}, {"pp", "Version #{bv}"}, {"pprz", 1}}},
        {"com.example.transformed", QJsonObject{{"pl", 1}, {"pu", page}, {"pp", "Version #{svs}"}, {"ppst", 57}}},
        {"com.example.badcode", QJsonObject{{"pl", 1}, {"pu", page}, {"pp", "Version #{svs}"}, {"ppst", 250}}}}}});
    AppInfoServices::setConfigFileProvider([config] { return config; });
    struct Case {
        const char *bid;
        const char *svs;
        const char *bv;
        Verdict verdict;
    };
    // The page says "Version 2.1". 2.1.0 is found after its ".0" is dropped, 2.2.0 in neither
    // form. In the last row 2.1 would be found as it stands, so the verdict there can only come
    // from the failing transformation.
    const Case cases[] = {
        {"com.example.generic", "2.1", "2.1.0", Verdict::Report},
        {"com.example.generic", "2.2", "2.2.0", Verdict::Withhold},
        {"com.example.transformed", "2.1.0", "5", Verdict::Report},   // 57 removes one trailing ".0"
        {"com.example.badcode", "2.1", "5", Verdict::Withhold},       // a failing transformation withholds
    };
    for (const Case &c : cases) {
        const InfoDictionary info{{"CFBundleIdentifier", c.bid}, {"CFBundleShortVersionString", c.svs}, {"CFBundleVersion", c.bv}};
        EXPECT_EQ(verdictName(PlatinumSupportHelper::releaseTest(info, QString())), verdictName(c.verdict)) << c.bid << " " << c.bv;
    }
    // An unreachable page decides nothing.
    server.server().enqueueRouteRule(QStringLiteral("/news.html"), StandInServer::RouteRule::failing(503));
    // The same version was reported a moment ago, so the 503 alone changes the verdict to a later
    // retry.
    const InfoDictionary info{{"CFBundleIdentifier", "com.example.generic"}, {"CFBundleVersion", "2.1.0"}};
    EXPECT_EQ(verdictName(PlatinumSupportHelper::releaseTest(info, QString())), verdictName(Verdict::RetryLater));
}

TEST_F(ReleaseTests, VersionSchemes)
{
    // Here the form of the version decides. Dropbox needs three parts, and 4 in the middle passes
    // where 3 does not. NeoOffice turns down both a very short and a very long number. A beta
    // suffix, a build in brackets, "R2" or "Testing" withholds. An identifier without a vendor
    // test gives no verdict at all.
    expectVendorCases({
        {"com.getdropbox.dropbox", "", "190.4.6383", Verdict::Report},
        {"com.getdropbox.dropbox", "", "190.3.6383", Verdict::Withhold},
        {"com.getdropbox.dropbox", "", "190.4", Verdict::Withhold},
        {"org.neooffice.NeoOffice", "", "1", Verdict::Withhold},
        {"org.neooffice.NeoOffice", "", "2023.1", Verdict::Report},
        {"org.neooffice.NeoOffice", "", "12345678901", Verdict::Withhold},
        {"org.gpgtools.gpgkeychain", "2.0", "", Verdict::Report},
        {"org.gpgtools.gpgkeychain", "2.0b3", "", Verdict::Withhold},
        {"org.gpgtools.gpgkeychain", "2.0 (1234)", "", Verdict::Withhold},
        {"com.4D.4DServer", "19.5", "", Verdict::Report},
        {"com.4D.4D", "20 R2", "", Verdict::Withhold},
        {"se.propellerheads.reason", "12.5 Testing", "12.5d3", Verdict::Withhold},
        {"com.example.untested", "1.0", "1", std::nullopt},
    });
    // None of them asked a server.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ReleaseTests, VendorPages)
{
    fixtures.file(QStringLiteral("c/en/us/support/unified-communications/jabber-mac/products-release-notes-list.html"),
                  "<a>Release Notes for Cisco Jabber 14.1</a>");
    fixtures.file(QStringLiteral("en/reason/updates/release-notes"), "<h2>Reason 12.5.2</h2>");
    server.server().setResponse(QStringLiteral("/view/agent"),
                                StandInServer::Answer::withBody("<td>2.5.0</td> <th>Europe</th> <td>2.6.0</td>"));
    // The "x" field is a decoy: 5.0.1 would pass if the whole answer were searched, but only
    // "current_version" counts. 4.5.812 is reported against "4.5.8", so the two need not be equal.
    server.server().setResponse(QStringLiteral("/ajax/"), StandInServer::Answer::withBody("{\"x\":\"5.0\",\"current_version\":\"4.5.8\"}"));
    expectVendorCases({
        {"com.cisco.Jabber", "14.1.2", "", Verdict::Report},   // found as 14.1 after 14.1.2
        {"com.cisco.Jabber", "15.0.1", "", Verdict::Withhold},
        {"se.propellerheads.reason", "12.5.2", "12.5.2d7", Verdict::Report},
        {"se.propellerheads.reason", "12.6", "12.6d1", Verdict::Withhold},
        {"net.battle.app", "2.5.0", "", Verdict::Report},
        {"net.battle.app", "2.6.0", "", Verdict::Withhold},   // only before "Europe" counts
        {"net.battle.app", "", "", Verdict::Withhold},        // an empty version is never found
        {"com.silhouettesoftware.Silhouette-Studio", "4.5.812", "", Verdict::Report},
        {"com.silhouettesoftware.Silhouette-Studio", "5.0.1", "", Verdict::Withhold},
    });
    // Jabber looked for 14.1.2 and then 14.1 on one page download.
    EXPECT_EQ(server.requestsFor(QStringLiteral("/c/en/us/support/unified-communications/jabber-mac/products-release-notes-list.html"))
                  .size(),
              2);
    // The server matches its prepared answers by path alone, so the query has to be checked
    // separately.
    EXPECT_EQ(server.requestsFor(QStringLiteral("/view/agent")).first().query, QStringLiteral("type=versions"));

    // A page that cannot be reached postpones the decision.
    server.server().enqueueRouteRule(QStringLiteral("/view/agent"), StandInServer::RouteRule::dropped());
    // Version 2.5.0 was reported above while the page could be read. A dropped connection must not
    // turn that into a refusal.
    EXPECT_STREQ(verdictName(vendor("net.battle.app", "2.5.0", "")), verdictName(Verdict::RetryLater));
}

TEST_F(ReleaseTests, OfficeChannelAndUpdateHistory)
{
    // The update channel is read from the preferences file of Microsoft's updater, so the test
    // writes that file where the platform code looks for it.
    const QString file = Platform::UserDefaults::defaultPathForDomain(QStringLiteral("com.microsoft.autoupdate2"));
    QDir().mkpath(QFileInfo(file).path());
    ASSERT_TRUE(Platform::plistToFile(QVariantMap{{"ChannelName", "InsiderFast"}}, file, Platform::PlistFormat::Binary));
    EXPECT_STREQ(verdictName(vendor("com.microsoft.Word", "16.80", "16.80.23121017")), verdictName(Verdict::Withhold));
    // On the Insider channel the verdict is reached without opening the history page.
    EXPECT_TRUE(server.requests().isEmpty());

    ASSERT_TRUE(Platform::plistToFile(QVariantMap{{"ChannelName", "Production"}}, file, Platform::PlistFormat::Binary));
    fixtures.file(QStringLiteral("en-us/officeupdates/update-history-office-for-mac"),
                  "Old: 16.70.0 (23121017). The table lists the most current packages: Version 16.80 (23121017) "
                  "and 16.79.1 (23111614). Most current packages for other versions: 16.78.0 (1)");
    // The searched text is the version with the last part of the build in brackets, and only the
    // section on the most current packages counts. For Outlook, 16.78.0 (1) stands on the page,
    // but after the heading for other versions.
    expectVendorCases({
        {"com.microsoft.Word", "16.80", "16.80.23121017", Verdict::Report},    // "16.80 (23121017)" without ".0"
        {"com.microsoft.Excel", "16.79.1", "16.79.23111614", Verdict::Report}, // padded already
        {"com.microsoft.Outlook", "16.78", "16.78.1", Verdict::Withhold},      // only in the other section
        {"com.microsoft.word", "16.80", "16.80.23121017", std::nullopt},       // identifiers match exactly
    });
    // The file lies outside the fixture folder, and the channel in it would carry over to later
    // tests.
    QFile::remove(file);
}

TEST_F(ReleaseTests, VendorServicesAnsweringJSON)
{
    TestSupport::FailedCheckRecorder checks;
    server.server().enqueueResponse(QStringLiteral("/api/support/latest-stable-version/davinci-resolve/mac"),
                                    StandInServer::Answer::withBody(R"({"mac":{"major":18,"minor":6,"releaseNum":4,"build":6}})"));
    // The answer has to fit both versions: 18.6.4 comes from major, minor and releaseNum, and the
    // 40006 in the build version stands for release 4 with build 6. With a build version of 18.6.4
    // the next case is withheld.
    EXPECT_STREQ(verdictName(vendor("com.blackmagic-design.DaVinciResolve", "18.6.4", "18.6.40006")), verdictName(Verdict::Report));
    server.server().enqueueResponse(QStringLiteral("/api/support/latest-stable-version/davinci-resolve/mac"),
                                    StandInServer::Answer::withBody(R"({"mac":{"major":18,"minor":6,"releaseNum":4,"build":6}})"));
    EXPECT_STREQ(verdictName(vendor("com.blackmagic-design.DaVinciResolve", "18.6.4", "18.6.4")), verdictName(Verdict::Withhold));
    // Withholding an older or unknown version is a normal result and must not count as a failed
    // check.
    EXPECT_TRUE(checks.texts().isEmpty());
    // An answer of another shape withholds and is a failed check.
    server.server().enqueueResponse(QStringLiteral("/api/support/latest-stable-version/davinci-resolve/mac"),
                                    StandInServer::Answer::withBody(R"({"mac":["18"]})"));
    EXPECT_STREQ(verdictName(vendor("com.blackmagic-design.Fusion", "18", "18")), verdictName(Verdict::Withhold));
    ASSERT_EQ(checks.texts().size(), 1);
    EXPECT_TRUE(checks.texts().first().contains(QLatin1String(" !e INFO: ")));

    // The version parts come as numbers for one product and as strings for the other, and both
    // have to be understood.
    server.server().setResponse(QStringLiteral("/products/1.4.1.1580/macosx/uid"), StandInServer::Answer::withBody(R"({
        "ProductCatalog": {"Products": [
            {"Product": "Perfectly Clear Complete", "Version": [4, 1, 2, 2210]},
            {"Product": "Perfectly Clear Workbench", "Version": ["4", "5", "0", "2500"]}]}})"));
    // The first three parts are compared with the short version and the fourth with the build. The
    // last row has the right numbers of the other product, so the product name has to be matched
    // as well.
    expectVendorCases({
        {"com.eyeq.PerfectlyClearComplete", "4.1.2", "2210", Verdict::Report},
        {"com.eyeq.PerfectlyClearWorkbench", "4.5.0", "2500", Verdict::Report},
        {"com.eyeq.PerfectlyClearWorkbench", "4.1.2", "2210", Verdict::Withhold},
    });
}

TEST_F(ReleaseTests, UpdateServiceStoreAndAppcast)
{
    // Firefox Developer Edition: the installed build against the update service's answer.
    const QString app = TestSupport::makeTempDir() + QStringLiteral("/Firefox Developer Edition.app");
    QDir().mkpath(app + QStringLiteral("/Contents/Resources"));
    // The build that is compared comes from this file in the bundle, not from the versions passed
    // to the test.
    TestSupport::writeFile(app + QStringLiteral("/Contents/Resources/application.ini"), "[App]\nBuildID=20240102030405\nName=Firefox\n");
    // The address contains a fixed version and build. The installed 122.0b5 is asked about under
    // 66.0 all the same.
    server.server().setResponse(QStringLiteral("/update/6/Firefox/66.0/20190218131312/Darwin_x86_64-gcc3/en-US/aurora/Darwin%2018.2.0/"
                                               "ISET:SSE4_2,MEM:16384/default/default/update.xml"),
                                StandInServer::Answer::withBody("<updates><update buildID=\"20240102030405\"/></updates>"));
    EXPECT_STREQ(verdictName(vendor("org.mozilla.firefoxdeveloperedition", "122.0b5", "12224.1.2", app)), verdictName(Verdict::Report));
    EXPECT_EQ(server.requests().last().query, QStringLiteral("force=1"));
    // The server's answer stays as it was, so the changed BuildID alone turns the verdict.
    TestSupport::writeFile(app + QStringLiteral("/Contents/Resources/application.ini"), "[App]\nBuildID=20231201000000\n");
    EXPECT_STREQ(verdictName(vendor("org.mozilla.firefoxdeveloperedition", "121.0b1", "1", app)), verdictName(Verdict::Withhold));

    // Xcode: the App Store's version.
    QVariantList lookup;
    // The lookup returns whatever the local variable holds at the time of the call, so an
    // assignment below changes the store's next answer.
    AppInfoServices::setAppStoreLookup([&lookup](const QString &bid, const QString &country, bool arcade) {
        EXPECT_EQ(bid, QStringLiteral("com.apple.dt.Xcode"));
        EXPECT_EQ(country, QStringLiteral("us"));
        EXPECT_FALSE(arcade);
        return lookup;
    });
    lookup = {QVariantMap{{"bundleId", "com.apple.dt.Xcode"}, {"version", "15.2"}}};
    expectVendorCases({{"com.apple.dt.Xcode", "15.2", "22503", Verdict::Report}, {"com.apple.dt.Xcode", "15.3", "1", Verdict::Withhold}});
    lookup = {};   // a failed lookup
    // 15.2 was just reported. An empty answer says nothing about the version, so it is put off and
    // not withheld.
    expectVendorCases({{"com.apple.dt.Xcode", "15.2", "22503", Verdict::RetryLater}});

    // Crax: the newest release of the vendor's appcast.
    fixtures.file(QStringLiteral("php/profileInfo"), R"(<?xml version="1.0"?>
<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle" version="2.0"><channel>
<item><title>1.4</title><enclosure url="https://x.test/c14.zip" sparkle:version="140" sparkle:shortVersionString="1.4"/></item>
<item><title>1.3</title><enclosure url="https://x.test/c13.zip" sparkle:version="130" sparkle:shortVersionString="1.3"/></item>
</channel></rss>)");
    // 1.4 with build 140 is the top item of the feed. 1.5 with build 150 is in neither item and is
    // withheld.
    expectVendorCases({{"pl.ewas.Crax", "1.4", "140", Verdict::Report}, {"pl.ewas.Crax", "1.5", "150", Verdict::Withhold}});
}
