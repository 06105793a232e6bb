// What the desktop program does once per version and once per build.
#include "DataModel/AppInfo.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/LaunchServices.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "Shell/VersionUpgrade.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

// Settings store arrays as QVariantList, so building the input in that form lets a test compare it
// directly with what defaultArray returns.
QVariantList listOf(const QStringList &texts)
{
    QVariantList list;
    for (const QString &t : texts) list << t;
    return list;
}

// Writes a real bundle of version 1.0 to disk and describes it in an AppInfo with the same path
// and identifier. The check inside is an EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::shared_ptr<AppInfo> listedApp(const QString &path, const QString &bid, const QDateTime &newest)
{
    EXPECT_TRUE(BundleFixtures::makeApp(path, bid, QStringLiteral("1.0")));
    auto app = std::make_shared<AppInfo>();
    app->setURL(QUrl::fromLocalFile(path));
    app->setBundleIdentifier(bid);
    app->setNewestReleaseDate(newest);
    return app;
}

// A bundle whose link installer records the arguments it is started with.
QString bundleWithRecordingHelper(const QString &log)
{
    const QString bundle = TestSupport::makeTempDir(QStringLiteral("bundle")) + QStringLiteral("/Velkora.app");
    // The path comes from the code under test, so the fake helper lies exactly where the upgrade
    // step will look for it.
    const QString helper = VersionUpgrade::installHelperPath(bundle);
    BundleFixtures::BundleSpec spec;
    spec.path = helper;
    // The identifier reappears as the name of the desktop entry and the scheme as its MimeType
    // line, so the tests below depend on both values.
    spec.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.RecordingHelper")},
                 {QStringLiteral("CFBundleExecutable"), QStringLiteral("Helper")},
                 {QStringLiteral("CFBundleURLTypes"),
                  QVariantList{QVariantMap{{QStringLiteral("CFBundleURLSchemes"), QVariantList{QStringLiteral("velkora")}}}}}};
    // Each start appends one line to the log. A log that exists therefore proves that the helper
    // ran, and its text shows with which arguments.
    spec.executable = QByteArray("#!/bin/sh\necho \"$@\" >> '") + log.toUtf8() + "'\n";
    EXPECT_TRUE(BundleFixtures::writeBundle(spec));
    // The script can only be started with its execute bit set. This has to follow writeBundle,
    // because the file must exist, and it replaces the whole permission set with owner rights.
    QFile::setPermissions(helper + QStringLiteral("/Contents/MacOS/Helper"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return bundle;
}

// Collects the texts of failed checks, so that a test can demand none or a particular one, and
// moves the XDG folders beneath the Platform home directory.
class VersionUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        xq_set_assert_hook([this](const QString &text) { failedChecks << text; });
        // Child processes inherit the environment, so xdg-mime looks in the same folders as the
        // code under test. Both variables must be set before anything is registered.
        qputenv("XDG_DATA_HOME", (Platform::homeDirectory() + QStringLiteral("/xdg-data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (Platform::homeDirectory() + QStringLiteral("/xdg-config")).toLocal8Bit());
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it has to go before the fixture is destroyed; a later
        // failed check would otherwise write into a dead object.
        xq_set_assert_hook(nullptr);
        // Hands back a null time, so that the moment fixed by the cache test does not carry over
        // into another test.
        Platform::Clock::setNow(QDateTime());
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CONFIG_HOME");
    }
    QStringList failedChecks;
};

} // namespace

TEST_F(VersionUpgradeTest, ScanFoldersAreNormalisedAndNestedOnesDropped)
{
    TestSupport::LogCapture log;
    bool changed = false;
    // Three folders become two: /Applications gains its trailing slash, /Applications/Utilities/
    // is dropped because it lies below that folder, and the tilde is expanded to the home
    // directory.
    const QStringList folders = VersionUpgrade::normalizedFoldersToScan(
        listOf({QStringLiteral("/Applications"), QStringLiteral("/Applications/Utilities/"), QStringLiteral("~/Applications")}), &changed);
    EXPECT_EQ(folders, (QStringList{QStringLiteral("/Applications/"), Platform::homeDirectory() + QStringLiteral("/Applications/")}));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: a scan folder was removed because its parent folder is scanned anyway: /Applications/Utilities/")));

    // Illegal folders go; a list that does not get shorter is left as it was.
    EXPECT_EQ(VersionUpgrade::normalizedFoldersToScan(listOf({QStringLiteral("/Library/"), QStringLiteral("/Applications/")}), &changed),
              QStringList{QStringLiteral("/Applications/")});
    EXPECT_TRUE(changed);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: an unsupported scan folder was removed from the list of folders to scan: /Library/")));
    // The flag is still true from the call above, so reading false afterwards proves that the
    // function writes it in both directions. Two folders go in and none is nested or illegal, so
    // the list does not get shorter.
    VersionUpgrade::normalizedFoldersToScan(listOf({QStringLiteral("~/Applications"), QStringLiteral("/Applications")}), &changed);
    EXPECT_FALSE(changed);

    // Neither entry has a trailing slash and one has a tilde. Finding the same spelling after the
    // clean-up shows that a list with nothing to drop is not rewritten in its normalised form.
    setDefaultArray(QStringLiteral("FoldersToScan"), listOf({QStringLiteral("~/Applications"), QStringLiteral("/Applications")}));
    VersionUpgrade::performCleanUp({});
    EXPECT_EQ(defaultArray(QStringLiteral("FoldersToScan")), listOf({QStringLiteral("~/Applications"), QStringLiteral("/Applications")}));
}

TEST_F(VersionUpgradeTest, CacheEntriesOfListedAppsStayUntilTheFullCleanIsDue)
{
    const QDateTime released(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    const QString path = Platform::macPath(QStringLiteral("/Applications/Kept.app"));
    const auto app = listedApp(path, QStringLiteral("com.example.kept"), released);
    const QString cacheFile = TestSupport::makeTempDir(QStringLiteral("cache")) + QStringLiteral("/persistentCache.dict");
    // One row sets the time of the last full clean and names the keys that must survive. All rows
    // start from the same cache content.
    struct Case {
        const char *what;
        QVariant lastClean;   // invalid: never cleaned
        QStringList kept;
    };
    const QDateTime now(QDate(2025, 1, 10), QTime(9, 0), Qt::UTC);
    Platform::Clock::setNow(now);
    // This release date entry survives in every row, whether or not the full clean is due, because
    // it belongs to the listed app and holds its newest release date.
    const QStringList always = {QStringLiteral("RDT|com.example.kept|1.0|1.0")};
    // These belong to the listed app too, but a full clean removes them.
    const QStringList whenNotDue = {QStringLiteral("ID|") + path, QStringLiteral("DN|") + path, QStringLiteral("CS|com.example.kept|1.0")};
    // With now at 10 January 2025, a clean 10 days ago is not due again and one 101 days ago is;
    // the rows leave the exact limit between them open. A missing time counts as due, while a
    // stored value that is no date counts as not due.
    const std::vector<Case> cases = {
        {"cleaned 10 days ago", now.addDays(-10), always + whenNotDue},
        {"cleaned 101 days ago", now.addDays(-101), always},
        {"never cleaned", QVariant(), always},
        {"not a date", QStringLiteral("yesterday"), always + whenNotDue},
    };
    for (const Case &c : cases) {
        // The row before may have left a time behind, so the invalid value of the "never cleaned"
        // row has to clear the setting.
        setDefaultObject(QStringLiteral("LastCacheCleanTime"), c.lastClean);
        QZPersistentCache cache(cacheFile);
        cache.clear();
        for (const QString &key : always + whenNotDue) cache.setObjectForKeyedSubscript(QStringLiteral("x"), key);
        // Replaces the placeholder "x" written by the loop above, since this entry needs a real
        // date that matches the app's newest release.
        cache.setObjectForKeyedSubscript(released, QStringLiteral("RDT|com.example.kept|1.0|1.0"));
        cache.setObjectForKeyedSubscript(released, QStringLiteral("RDT|com.example.gone|1.0|1.0"));
        // One day older than the newest release and for version 0.9, this entry is in no row's
        // expected list, so it must go even when no full clean is due.
        cache.setObjectForKeyedSubscript(released.addDays(-1), QStringLiteral("RDT|com.example.kept|0.9|0.9"));
        // None of these keys names the listed app, and they have to disappear in every row, due or
        // not.
        for (const char *key : {"ID|/Applications/Gone.app", "CS|com.example.gone|1", "SD|a", "SI|b", "MI|c|d", "EA|e|f", "ICON|g"})
            cache.setObjectForKeyedSubscript(QStringLiteral("x"), QString::fromLatin1(key));
        // Asked once and kept, because after a due clean the stored time equals now and a second
        // question would get a different answer.
        const bool due = VersionUpgrade::isFullCacheCleanDue();
        VersionUpgrade::cleanPersistentCache(cache, VersionUpgrade::collectListedApps({app}), due);
        QStringList keys = cache.allKeys();
        // Both lists are sorted so that the comparison does not depend on the order in which the
        // cache returns its keys.
        keys.sort();
        QStringList expected = c.kept;
        expected.sort();
        EXPECT_EQ(keys, expected) << c.what;
        if (due) { EXPECT_EQ(defaultObject(QStringLiteral("LastCacheCleanTime")).toDateTime(), now) << c.what; }
    }
}

TEST_F(VersionUpgradeTest, SettingsOfEarlierVersionsGo)
{
    const auto app = listedApp(Platform::macPath(QStringLiteral("/Applications/Marked.app")), QStringLiteral("com.example.marked"), QDateTime());
    // The SRT2_ and MVR2_ entries here name an app that is not listed, and SRT2_H_x goes although
    // it shares a prefix with entries that may stay. The remaining keys go whatever apps are
    // listed.
    const QStringList gone = {"SFPE_x", "AIT_x", "SRT_x", "SRT2_H_x", "MVR_x", "SRT2_com.example.other|1.0", "MVR2_com.example.other",
                              "debugCurrentScanApp", "worstETA", "PR_SENT"};
    // The same two prefixes followed by the listed app's identifier must stay, with or without a
    // version after the bar. ScanInterval stands for a setting the clean-up has no business with.
    const QStringList kept = {"SRT2_com.example.marked|1.0", "MVR2_com.example.marked", "ScanInterval"};
    for (const QString &key : gone + kept) setDefaultInt(key, 1);
    setDefaultArray(QStringLiteral("ErrorEvents"), {QStringLiteral("old")});
    VersionUpgrade::removeObsoleteSettings(VersionUpgrade::collectListedApps({app}));
    for (const QString &key : gone) EXPECT_FALSE(defaultObject(key).isValid()) << key.toStdString();
    for (const QString &key : kept) EXPECT_EQ(defaultInt(key), 1) << key.toStdString();
    EXPECT_TRUE(defaultArray(QStringLiteral("ErrorEvents")).isEmpty());
}

TEST_F(VersionUpgradeTest, TheFirstLaunchOfTheMajorVersionRunsOnce)
{
    setDefaultString(QStringLiteral("SUFeedURL"), QStringLiteral("https://example.com/old.xml"));
    // Starts at 0 so that the 1 expected below can only come from the call.
    setDefaultInt(QStringLiteral("ScannedSoftware"), 0);
    VersionUpgrade::performFirstLaunchOfMajorVersion();
    EXPECT_FALSE(defaultObject(QStringLiteral("SUFeedURL")).isValid());
    EXPECT_EQ(defaultInt(QStringLiteral("ScannedSoftware")), 1);
    EXPECT_EQ(defaultInt(QStringLiteral("FirstStartV3")), 1);
    // Put back to 0 as a probe: if the second call did its work again, the value would return to
    // 1.
    setDefaultInt(QStringLiteral("ScannedSoftware"), 0);
    VersionUpgrade::performFirstLaunchOfMajorVersion();
    EXPECT_EQ(defaultInt(QStringLiteral("ScannedSoftware")), 0);
}

TEST_F(VersionUpgradeTest, EachBuildOpensTheTestAddressWithTheHelperOnce)
{
    const QString log = TestSupport::makeTempDir(QStringLiteral("helper")) + QStringLiteral("/arguments.txt");
    const QString bundle = bundleWithRecordingHelper(log);
    VersionUpgrade::performPerBuildStep(bundle, 4711);
    EXPECT_EQ(defaultInt(QStringLiteral("marlolib_4711_usages")), 1);
    // The helper is a separate process, so the test runs the event loop for up to ten seconds
    // until its log appears. Going on without it would make the removal of the log below
    // meaningless.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return TestSupport::readFile(log).contains("velkora://ombriskURLtest"); }, 10000));
    const QString entry = Platform::LaunchServices::desktopEntryFolder() + QStringLiteral("/com.example.RecordingHelper.desktop");
    ASSERT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(TestSupport::readFile(entry).contains("MimeType=x-scheme-handler/velkora;"));
    EXPECT_TRUE(failedChecks.isEmpty()) << failedChecks.join(QLatin1Char('\n')).toStdString();

    // The same build again: nothing is opened or registered.
    QFile::remove(log);
    // With the log and the entry deleted, either one existing after the second call would show
    // that the step had run again.
    QFile::remove(entry);
    VersionUpgrade::performPerBuildStep(bundle, 4711);
    EXPECT_EQ(defaultInt(QStringLiteral("marlolib_4711_usages")), 1);
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(QFileInfo::exists(log));
}

TEST_F(VersionUpgradeTest, AQuarantinedComponentIsAFailedCheck)
{
    const QString log = TestSupport::makeTempDir(QStringLiteral("helper")) + QStringLiteral("/arguments.txt");
    const QString bundle = bundleWithRecordingHelper(log);
    // Starts at -1 so that the 0 checked below must have been written by the report.
    int sum = -1;
    // The report pairs each component's name with 0 or 1 and ends with the bundle path. This
    // fixture creates only the helper, so components that do not exist are also reported as 0.
    EXPECT_EQ(VersionUpgrade::quarantineReport(bundle, &sum),
              QStringLiteral("Velkora.app 0 Velkora 0 VelkoraInstallHelper.app 0 VelkoraInstallHelper 0 Sarnaby 0 velkora_client 0 velkora_install 0 ") + bundle);
    EXPECT_EQ(sum, 0);
    // Some file systems refuse extended attributes, and without the mark there is nothing to
    // detect, so the rest is skipped.
    if (!Platform::ExtendedAttributes::write(VersionUpgrade::installHelperPath(bundle), QStringLiteral("com.apple.quarantine"), "0081;")) GTEST_SKIP() << "no extended attributes here";
    VersionUpgrade::quarantineReport(bundle, &sum);
    EXPECT_EQ(sum, 1);
    // Uses a build number different from the other test's, so the usage counter of build 4711
    // cannot make this step count as done. One marked component gives a sum of 1, which fails the
    // check sum < 1.
    VersionUpgrade::performPerBuildStep(bundle, 4712);
    ASSERT_FALSE(failedChecks.isEmpty());
    EXPECT_TRUE(failedChecks.first().contains(QStringLiteral("sum < 1")));
    EXPECT_TRUE(failedChecks.first().contains(QStringLiteral("VelkoraInstallHelper.app 1")));
}

TEST_F(VersionUpgradeTest, RegistrationMakesTheHelperTheSchemesDefault)
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
    // Takes the application folder compiled in as VELKORA_APP_DIR instead of a fixture, so the
    // expected desktop entry carries the real helper's identifier.
    VersionUpgrade::registerInstallHelper(QStringLiteral(VELKORA_APP_DIR));
    EXPECT_TRUE(failedChecks.isEmpty()) << failedChecks.join(QLatin1Char('\n')).toStdString();
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/velkora")});
    ASSERT_TRUE(query.waitForFinished(10000));
    // xdg-mime ends its answer with a line break, which trimmed removes before the comparison.
    EXPECT_EQ(QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed(), QStringLiteral("com.ombrisk.Velkora.VelkoraInstallHelper.desktop"));
    const QByteArray entry = TestSupport::readFile(Platform::LaunchServices::desktopEntryFolder()
                                                   + QStringLiteral("/com.ombrisk.Velkora.VelkoraInstallHelper.desktop"));
    // The macro is a string literal that the compiler joins with its neighbours. In a desktop
    // entry, %u is the place where the opened URL is passed to the program.
    EXPECT_TRUE(entry.contains("Exec=" VELKORA_APP_DIR "/Contents/Resources/VelkoraInstallHelper.app/Contents/MacOS/VelkoraInstallHelper %u\n"))
        << entry.constData();
}
