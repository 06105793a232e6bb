/*
 * Checks the reason given for leaving an application out of the inventory, the newest version
 * shown beside it, and the way a complete scan reaches its delegate. The bundle tree is built on
 * disk once for the suite, while configuration, folder settings and a stubbed database query are
 * installed anew before each test and taken down after it. A table of expected rows serves twice:
 * one test asks for its paths directly, another compares its keys with what a scan delivers. Since
 * the tree is shared, a test that adds files to it has to remove them again.
 */
#include "Inventory/IgnoredAppScanHelper.h"

#include "Inventory/AppIconImage.h"
#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>

using namespace marlo;

using BundleFixtures::BundleSpec;

namespace {

// The tree lives below the test root, but FoldersToScan and IgnoreFolders are set to bare
// /Applications paths. The expected rows come out only if those settings are resolved against the
// same root.
QString apps() { return TestSupport::rootDir() + QStringLiteral("/Applications"); }

// A null latest text means that no newest version was looked up, which differs from a lookup that
// found nothing and gives an empty text.
struct Row {
    QString reason;
    bool removable;
    QString latest;   // "-" for a null text
};

// Delegate that records what reaches it, in order.
class Recorder : public IgnoredAppScanDelegate {
public:
    QStringList calls;
    QList<IgnoredAppInfo> rows;
    void scanDidBegin() override { calls << QStringLiteral("begin"); }
    void scanDidFoundApp(const IgnoredAppInfo &app) override
    {
        calls << QStringLiteral("found");
        rows << app;
    }
    void scanDidFinish() override { calls << QStringLiteral("finish"); }
};

// The fixture tree: one application for every reason, and one that is not ignored.
class IgnoredAppsScan : public ::testing::Test {
protected:
    // Clears the folder before building, because the scan test compares the whole listing and a
    // leftover bundle would appear there as an extra row.
    static void SetUpTestSuite()
    {
        QDir(apps()).removeRecursively();
        // An ASSERT inside a lambda leaves only the lambda: a bundle that can't be written is
        // recorded as a failure, and the rest of the tree is still built.
        const auto app = [](const QString &name, const QString &bid, const QString &version = QStringLiteral("1.0")) {
            ASSERT_TRUE(BundleFixtures::makeApp(apps() + QLatin1Char('/') + name, bid, version));
        };
        // Writes just the keys it is given, so a bundle can lack a version or an identifier; app()
        // passes both for each bundle.
        const auto bundle = [](const QString &name, const QVariantMap &info) {
            BundleSpec spec;
            spec.path = apps() + QLatin1Char('/') + name;
            spec.info = info;
            ASSERT_TRUE(BundleFixtures::writeBundle(spec));
        };
        app("Normal.app", "com.example.normal");
        app("Excluded/Ex.app", "com.example.ex", "0.9");
        app("Setapp/Teaser.app", "com.example.teaser");
        bundle("Mine.app", {{"CFBundleIdentifier", "com.example.mine"}, {"CFBundleShortVersionString", "2.0"},
                            {"CFBundleIconFile", "AppIcon"}});
        bundle("Internal.app", {{"CFBundleIdentifier", "com.example.internal"}, {"CFBundleShortVersionString", "1"},
                                {"SensitiveCompanyInternalApp", qint64(1)}});
        bundle("Shortcut.app", {{"CFBundleIdentifier", "com.example.shortcut"}, {"CFBundleShortVersionString", "1"},
                                {"CrAppModeProfileDir", "Profile 1"}});
        app("Velkora.app", "com.ombrisk.Velkora");
        // The file name plays no part here: the reason comes from the configuration entry for
        // com.example.aux.
        app("Helper Tool.app", "com.example.aux");
        app("Mystery.app", "com.example.mystery");
        app("SomeInstaller.app", "com.example.SomeInstaller");
        // The identifier ends in Uninstall while the file name does not, so this row shows that
        // the suffix rule looks at the identifier.
        app("Remover.app", "com.example.RemoverUninstall");
        app("Zed.app", "zz.example.zed");
        bundle("NoVersion.app", {{"CFBundleIdentifier", "com.example.noversion"}, {"CFBundleExecutable", "NoVersion"}});
        bundle("NoIdentifier.app", {{"CFBundleShortVersionString", "1.0"}});
        app("Spy.app", "com.example.spy");
        app("Odd.app", "com.example.odd");
        bundle("Site.app", {{"CFBundleIdentifier", "com.example.site"}, {"CFBundleShortVersionString", "1.0"},
                            {"NSHumanReadableCopyright", "Created with Fluid"}});
        // Mine.app gets a picture of its own so that the icon test can tell it from the generic
        // one.
        ASSERT_TRUE(TestSupport::writeFile(apps() + QStringLiteral("/Mine.app/Contents/Resources/AppIcon.icns"),
                                           BundleFixtures::icnsWithPNGs({{"ic07", 128}})));
    }

    void SetUp() override
    {
        // The entries differ in one detail each: mystery has its flag as text and no explanation,
        // which gives "unknown reason"; normal has the flag at 0 and must not be ignored; odd has
        // a kind without a name, which shows as "(null)". The prefix zz. catches Zed.app, whose
        // reason is then marked as indirect.
        const QJsonObject root = QJsonDocument::fromJson(R"({
            "bundleIDMapping": {
                "com.example.aux": {"ig": 1, "ie": "aux"},
                "com.example.mystery": {"ig": "1"},
                "com.example.normal": {"ig": 0},
                "com.example.spy": {"mw": 2, "me": "It reads your mail"},
                "com.example.odd": {"mw": 7, "me": "Odd"},
                "com.example.ex": {"iu": ["1.2|120"]}
            },
            "ignoredBundleIDSuffixes": ["Installer", "Uninstall"],
            "ignoredBundleIDPrefixes": ["zz."]
        })").object();
        // The provider captures the shared pointer by value, so the configuration stays alive for
        // as long as the provider is installed.
        auto file = std::make_shared<ConfigFile>(root);
        AppInfoServices::setConfigFileProvider([file] { return file; });
        setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications/")});
        setDefaultArray(QStringLiteral("IgnoreFolders"), {QStringLiteral("/Applications/Excluded")});
        // Ex.app is chosen by the user and also lies in an excluded folder. The expected row names
        // the folder and is not removable, so the folder rule has to be tested before the single
        // choice.
        setDefaultArray(QStringLiteral("IgnoreApps"),
                        {apps() + QStringLiteral("/Mine.app"), apps() + QStringLiteral("/Excluded/Ex.app")});
        // Logs each question as identifier and settings number, and has rows for two identifiers
        // only. The lambda captures the fixture object, which exists for one test, so TearDown has
        // to unset it.
        IgnoredAppScanHelper::setDatabaseQuery([this](const QString &bid, int storeSettings) {
            queries << QStringLiteral("%1 %2").arg(bid).arg(storeSettings);
            if (bid != QLatin1String("com.example.ex") && bid != QLatin1String("com.example.mine")) return QVariantList();
            QVariantList rows;
            // The newest row stands in the middle, so taking the first or last one would fail.
            // Mine.app gets 1.2; for Ex.app the configuration rules out 1.2 with build 120, which
            // leaves 1.1.
            for (const auto &[svs, bv] : {std::pair{"1.0", "100"}, {"1.2", "120"}, {"1.1", "110"}})
                rows << QVariantMap{{"CFBundleShortVersionString", svs}, {"CFBundleVersion", bv}};
            return rows;
        });
    }

    // These settings are not members of the fixture and would reach the next test. The assert hook
    // is cleared for every test, although only the last one here installs it.
    void TearDown() override
    {
        AppInfoServices::reset();
        IgnoredAppScanHelper::setDatabaseQuery(nullptr);
        for (const char *key : {"FoldersToScan", "IgnoreFolders", "IgnoreApps"}) removeDefault(QString::fromLatin1(key));
        xq_set_assert_hook(nullptr);
    }

    QStringList queries;
};

// QMap keeps its keys sorted, so a walk over the table has a fixed order whatever the order of the
// lines below.
const QMap<QString, Row> &expectedRows()
{
    static const QMap<QString, Row> rows = {
        {"Excluded/Ex.app", {"Ignored because it is contained in a manually 'Excluded Folder'", false, "1.1"}},
        {"Setapp/Teaser.app", {"Ignored because it is in a folder that should never be scanned by Velkora", false, "-"}},
        {"Mine.app", {"Ignored because you have selected 'Ignore this App'", true, "1.2"}},
        {"Internal.app", {"This is a private internal app, not intended for public distribution", false, "-"}},
        {"Shortcut.app", {"Ignored because this is not a real Mac app", false, "-"}},
        {"Velkora.app", {"Velkora checks for updates to itself separately", false, "-"}},
        {"Helper Tool.app", {"Ignored by Velkora on purpose: This is an auxiliary app", false, "-"}},
        {"Mystery.app", {"Ignored by Velkora on purpose: unknown reason", false, "-"}},
        {"SomeInstaller.app", {"Ignored by Velkora on purpose: This is an installer", false, "-"}},
        {"Remover.app", {"Ignored by Velkora on purpose: This is an uninstaller", false, "-"}},
        {"Zed.app", {"Ignored by Velkora on purpose: unknown reason (indirectly ignored)", false, "-"}},
        {"NoVersion.app", {"Ignored because it does not have any version-information", false, "-"}},
        {"NoIdentifier.app", {"Ignored because it does not have a bundle-identifier", false, "-"}},
        {"Spy.app", {"Ignored because it is 'spyware': It reads your mail", false, "-"}},
        {"Odd.app", {"Ignored because it is '(null)': Odd", false, "-"}},
        {"Site.app", {"Ignored because this is not a real Mac app", false, "-"}},
    };
    return rows;
}

} // namespace

TEST_F(IgnoredAppsScan, EveryReasonOfTheFixtureTree)
{
    // The walk reaches Excluded/Ex.app before Mine.app, and that fixes the order of the two logged
    // queries compared at the end.
    for (auto it = expectedRows().constBegin(); it != expectedRows().constEnd(); ++it) {
        const QString path = apps() + QLatin1Char('/') + it.key();
        const auto row = IgnoredAppScanHelper::getAppInfoAtPathIfIgnored(path);
        ASSERT_TRUE(row.has_value()) << it.key().toStdString();
        EXPECT_EQ(row->reasonForIgnoring, it->reason) << it.key().toStdString();
        EXPECT_EQ(row->canBeRemovedFromIgnoreList, it->removable) << it.key().toStdString();
        // Qt's comparison treats a null and an empty string as equal. Mapping null to "-" first
        // makes the difference visible.
        EXPECT_EQ(row->latestVersion.isNull() ? QStringLiteral("-") : row->latestVersion, it->latest) << it.key().toStdString();
        EXPECT_EQ(row->appPath, path);
        // The display name is the last path part with its extension: Excluded/Ex.app is shown as
        // Ex.app.
        EXPECT_EQ(row->displayName, it.key().section(QLatin1Char('/'), -1));
    }
    EXPECT_FALSE(IgnoredAppScanHelper::getAppInfoAtPathIfIgnored(apps() + QStringLiteral("/Normal.app")).has_value());
    // Newest versions are asked for the two user choices only, from the run's cache where it can.
    EXPECT_EQ(queries, (QStringList{"com.example.ex 2", "com.example.mine 2"}));
}

TEST_F(IgnoredAppsScan, VersionsAndIcons)
{
    const auto mine = IgnoredAppScanHelper::getAppInfoAtPathIfIgnored(apps() + QStringLiteral("/Mine.app"));
    ASSERT_TRUE(mine);
    // This is the version of the installed bundle, not the 1.2 that the database stub offers for
    // it.
    EXPECT_EQ(mine->version, QStringLiteral("2.0"));
    const QImage icon = AppIconImage::imageFromJpeg2000Data(mine->iconData);
    EXPECT_EQ(icon.size(), QSize(40, 40));
    const auto ex = IgnoredAppScanHelper::getAppInfoAtPathIfIgnored(apps() + QStringLiteral("/Excluded/Ex.app"));
    ASSERT_TRUE(ex);
    EXPECT_EQ(ex->version, QStringLiteral("0.9"));
    // A bundle without an icon of its own shows the generic application picture.
    EXPECT_EQ(AppIconImage::imageFromJpeg2000Data(ex->iconData).size(), QSize(40, 40));
    // Both pictures are 40 by 40, so the size alone can't show that Mine.app's own icon was used;
    // the differing bytes do.
    EXPECT_NE(ex->iconData, mine->iconData);
}

// The configuration may take the shown version from the "get info" text.
TEST_F(IgnoredAppsScan, TheGetInfoTextCanStandForTheVersion)
{
    BundleSpec spec;
    // The bundle lies in a temporary folder outside the fixture tree, so it never shows up in the
    // scan test's listing.
    spec.path = TestSupport::makeTempDir() + QStringLiteral("/Info.app");
    spec.info = {{"CFBundleIdentifier", "com.example.info"}, {"CFBundleShortVersionString", "1.0"},
                 {"CFBundleVersion", "100"}, {"CFBundleGetInfoString", "4.5 (450)"}};
    ASSERT_TRUE(BundleFixtures::writeBundle(spec));
    struct Case {
        const char *entry;
        const char *version;
    };
    for (const Case &c : {Case{R"({"ig": 1})", "1.0"}, Case{R"({"ig": 1, "gs": 1})", "4.5 (450)"}}) {
        // Replaces the whole configuration from SetUp, so "ig" in the case's entry is what makes
        // this bundle ignored, and "gs" is the only difference between the two cases.
        const QJsonObject root{{QStringLiteral("bundleIDMapping"),
                                QJsonObject{{QStringLiteral("com.example.info"), QJsonDocument::fromJson(c.entry).object()}}}};
        auto file = std::make_shared<ConfigFile>(root);
        AppInfoServices::setConfigFileProvider([file] { return file; });
        const auto row = IgnoredAppScanHelper::getAppInfoAtPathIfIgnored(spec.path);
        ASSERT_TRUE(row) << c.entry;
        EXPECT_EQ(row->version, QString::fromUtf8(c.version)) << c.entry;
    }
}

TEST_F(IgnoredAppsScan, LinksMissingPathsAndFiles)
{
    // The target is the one application that is not ignored, so the reason can come only from the
    // link.
    const QString link = apps() + QStringLiteral("/Link.app");
    ASSERT_TRUE(QFile::link(apps() + QStringLiteral("/Normal.app"), link));
    const QString file = apps() + QStringLiteral("/File.app");
    ASSERT_TRUE(TestSupport::writeFile(file, "not a bundle"));
    EXPECT_EQ(IgnoredAppScanHelper::getAppInfoAtPathIfIgnored(link)->reasonForIgnoring,
              QStringLiteral("Ignored because of Alias or Symlink"));
    // A path with nothing behind it still yields a row, with question marks as its reason, and not
    // an empty optional.
    EXPECT_EQ(IgnoredAppScanHelper::getAppInfoAtPathIfIgnored(apps() + QStringLiteral("/Gone.app"))->reasonForIgnoring,
              QStringLiteral("???"));
    EXPECT_EQ(IgnoredAppScanHelper::getAppInfoAtPathIfIgnored(file)->reasonForIgnoring,
              QStringLiteral("Ignored because this is not a supportable app"));
    // Both entries would otherwise raise the count and the listing in the scan test. Removing the
    // link leaves Normal.app itself in place.
    QFile::remove(link);
    QFile::remove(file);
}

TEST_F(IgnoredAppsScan, NewestVersionOfTheDatabase)
{
    struct Case {
        const char *entry;
        QVariantList rows;
        QString expected;
        bool logsTransformFailure;
    };
    const auto rows = [](std::initializer_list<std::pair<const char *, const char *>> list) {
        QVariantList out;
        for (const auto &[svs, bv] : list) out << QVariantMap{{"CFBundleShortVersionString", svs}, {"CFBundleVersion", bv}};
        return out;
    };
    // The "iu" and "mu" entries strike out 1.2 with build 120, so 1.1 wins; the "ip" entry drops
    // the row containing beta. Builds are compared before short versions: in the case with
    // v1.5/b150 and v1.4/b160, 160 beats 150, and the result is 1.4 without its v.
    const std::vector<Case> cases = {
        {R"({"iu":["1.2|120"]})", rows({{"1.0", "100"}, {"1.1", "110"}, {"1.2", "120"}}), "1.1", false},
        {R"({"mu":["1.2|120"]})", rows({{"1.2", "120"}, {"1.1", "110"}}), "1.1", false},
        {R"({"ip":["c|beta|"]})", rows({{"2.0 beta", "200"}, {"1.9", "190"}}), "1.9", false},
        {R"({})", rows({{"1.0", "100"}, {"1.1", "100"}, {"1.0.5", "100"}}), "1.1", false},   // equal builds: the short version decides
        {R"({})", rows({{"", "300"}, {"1.1", "110"}}), "300", false},                       // no short version: the build
        {R"({})", QVariantList(), "", false},
        {R"({"tb":40,"ts":41})", rows({{"v1.5", "b150"}, {"v1.4", "b160"}}), "1.4", false},
        {R"({"tb":40})", rows({{"1.5", "b150"}}), "1.5", true},   // the short version's chain 0 fails: versions as they stand
    };
    for (const Case &c : cases) {
        const QJsonObject root{{"bundleIDMapping", QJsonObject{{"com.example.db", QJsonDocument::fromJson(c.entry).object()}}}};
        auto file = std::make_shared<ConfigFile>(root);
        AppInfoServices::setConfigFileProvider([file] { return file; });
        IgnoredAppScanHelper::setDatabaseQuery([&c](const QString &, int) { return c.rows; });
        // A new capture for each case keeps a message logged by one case from counting for the
        // next.
        TestSupport::LogCapture log;
        const QString newest = IgnoredAppScanHelper::getNewestVersionOfIgnoredApp(QStringLiteral("com.example.db"));
        EXPECT_EQ(newest, c.expected) << c.entry;
        // Needed besides the comparison above, which would also accept a null string for the case
        // with no rows.
        EXPECT_FALSE(newest.isNull()) << c.entry;
        EXPECT_EQ(log.contains(QStringLiteral("CASKERROR: caught exception while transforming version numbers from DB")),
                  c.logsTransformFailure)
            << c.entry;
    }
}

TEST_F(IgnoredAppsScan, ScanReportsToTheDelegateOnTheMainThread)
{
    auto recorder = std::make_shared<Recorder>();
    IgnoredAppScanHelper helper;
    helper.setIgnAppScanDelegate(recorder);
    // The scan runs on a worker while this thread waits in join() without an event loop, so calls
    // queued for the main thread are still pending afterwards.
    std::thread worker([&helper] { helper.scanIgnoredApps(); });
    worker.join();
    EXPECT_TRUE(recorder->calls.isEmpty());   // nothing arrives off the main thread
    // Finish is the last call to be delivered, so once it has arrived all rows are there too.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return recorder->calls.contains(QStringLiteral("finish")); }));

    EXPECT_EQ(recorder->calls.first(), QStringLiteral("begin"));
    EXPECT_EQ(recorder->calls.last(), QStringLiteral("finish"));
    QStringList found;
    // Cuts off the folder and its slash, which leaves the form of the table's keys, such as
    // Excluded/Ex.app.
    for (const IgnoredAppInfo &row : recorder->rows) found << row.appPath.mid(apps().size() + 1);
    // The order of the listing is not part of what is checked, so both sides are sorted before
    // they are joined.
    found.sort();
    QStringList expected = expectedRows().keys();
    expected.removeAll(QStringLiteral("Setapp/Teaser.app"));   // the listing itself leaves that folder out
    expected.sort();
    // Every listed ignored application once, the normal one not at all.
    EXPECT_EQ(found.join(u','), expected.join(u','));
    // The total counts examined applications, not reported ones: 16 table rows without the Setapp
    // one are 15, and Normal.app makes 16.
    EXPECT_EQ(helper.allAppsNamberForScan(), quint64(expected.size() + 1));
    EXPECT_EQ(helper.currentScanAppNumber(), helper.allAppsNamberForScan());
}

TEST_F(IgnoredAppsScan, AGoneDelegateReceivesNothingAndTheMainThreadIsReported)
{
    QStringList checks;
    xq_set_assert_hook([&checks](const QString &t) { checks << t; });
    auto recorder = std::make_shared<Recorder>();
    std::weak_ptr<Recorder> weak = recorder;
    IgnoredAppScanHelper helper;
    helper.setIgnAppScanDelegate(recorder);
    // Drops the only strong reference outside the helper. The weak pointer checked below expires
    // only if the helper does not own its delegate.
    recorder.reset();
    helper.scanIgnoredApps();   // on the main thread: reported, and it goes on
    // Gives calls queued by the scan a chance to run, so that one aimed at the destroyed delegate
    // would show up here.
    TestSupport::runEventLoopFor(50);
    EXPECT_TRUE(weak.expired());
    ASSERT_EQ(checks.size(), 1);
    EXPECT_TRUE(checks.first().contains(QStringLiteral("back thread violation: "))) << checks.first().toStdString();
    // The progress counter advances although nobody is listening.
    EXPECT_GT(helper.currentScanAppNumber(), 0u);
}
