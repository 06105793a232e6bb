/*
 * Exercises the engine object that owns the list of application records, its saved property list
 * and the loaded configuration file. Most tests take an engine from makeEngine(), put files into
 * the support folder, drive the engine and compare the list, the bytes on disk, the alerts and the
 * event log. Defaults, clock, system version and downloader are shared by the whole process, so a
 * test that sets one clears it again before it ends. Work that finishes in the background or on
 * the main queue is awaited by running the event loop until a condition holds, so a signal must be
 * connected before the action that raises it.
 */
#include "Engine/Velkora.h"

#include "Engine/AppScanHelper.h"

#include "DataModel/ConfigFileEntry.h"
#include "DataModel/VersionComparators.h"
#include "DataModel/VersionNumber.h"
#include "Inventory/AppIcons.h"
#include "Marlolib/Mac/QZCorrectTimer.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/SystemFacts.h"
#include "Platform/Workspace.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/Engine/EngineTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StandInServer.h"
#include "tests/support/WithoutRootRights.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <csignal>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace marlo;
using namespace EngineTests;

namespace {

QVariantList savedArray(const QString &path)
{
    // Reads the file without the engine, so a test sees the stored form itself. A root that is not
    // an array comes back as an empty list.
    return Platform::plistFromFile(path).toList();
}

QStringList pathsOf(const Velkora::AppInfoList &list)
{
    // List order and duplicates are kept, so comparing the result checks the order as well as the
    // contents.
    QStringList out;
    for (const auto &app : list) out << app->path();
    return out;
}

QStringList keptCopies(const QString &folder)
{
    // Returns bare file names; a caller that opens a copy has to put the folder in front.
    return QDir(folder).entryList({QStringLiteral("savedAppInfo3-kept-*")}, QDir::Files);
}

} // namespace

// --- The system-version globals --------------------------------------------------------------

TEST(VelkoraGlobals, TheEmulatedSystemVersionFeedsEveryMinimumSystemRule)
{
    struct Case {
        Platform::OSVersion reported;
        // The same system in two numberings. From 11 on, the old form is 10.(major + 5).(minor)
        // and the patch level is dropped: 14.2.1 gives 10.19.2, and 13.0.0 gives 10.18.0. 10.15.7
        // reads the same in both.
        const char *with11;
        const char *without11;
        long systemNumber;        // what the configuration entries' per-system keys use
        const char *newerSystem;  // a minimum system the running one does not meet
        const char *sameSystem;   // one it meets
    };
    // Each newerSystem lies just above the reported version, so a comparison that ignored the last
    // component would fail. The shortened "10.15" and "13" have to count as met by 10.15.7 and
    // 13.0.0.
    const Case cases[] = {
        {{14, 2, 1}, "14.2.1", "10.19.2", 19, "14.3", "14.2.1"},
        {{10, 15, 7}, "10.15.7", "10.15.7", 15, "10.15.8", "10.15"},
        {{13, 0, 0}, "13.0.0", "10.18.0", 18, "13.0.1", "13"},
    };
    for (const Case &c : cases) {
        Platform::SystemFacts::setOSVersion(c.reported);
        // The globals are derived from the reported version at this call, so the version has to be
        // set first.
        Velkora::setupGlobals();
        EXPECT_EQ(ourOSVersionWith11String, QString::fromLatin1(c.with11));
        EXPECT_EQ(ourOSVersionWithout11, QString::fromLatin1(c.without11));
        EXPECT_EQ(ConfigFileEntry::runningSystemNumber(), c.systemNumber);
        EXPECT_TRUE(QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(QString::fromLatin1(c.newerSystem)))
            << c.with11;
        EXPECT_FALSE(QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(QString::fromLatin1(c.sameSystem)))
            << c.with11;
    }
    EXPECT_FALSE(nonLetterCharacterSet.contains(QChar(0x00E9)));   // é is a letter
    EXPECT_TRUE(nonLetterCharacterSet.contains(QLatin1Char('3')));
    // The globals outlive the test; without this second set-up later tests would still run as
    // 13.0.0, the last case.
    Platform::SystemFacts::setOSVersion({});
    Velkora::setupGlobals();
}

TEST(VelkoraGlobals, ASystemAnsweringInTheOldNumberingIsReportedAndConverted)
{
    TestSupport::FailedCheckRecorder checks;
    // 10.16 is the old-numbering form of 11, by the same offset of five: 16 - 5 = 11. The engine
    // has to convert it and also record a failed check.
    Platform::SystemFacts::setOSVersion({10, 16, 0});
    Velkora::setupGlobals();
    EXPECT_EQ(ourOSVersionWith11String, QStringLiteral("11.0.0"));
    EXPECT_TRUE(anyCheckContains(checks, QStringLiteral("reportedInOldNumbering"))) << checks.texts().join('\n').toStdString();
    Platform::SystemFacts::setOSVersion({14, 5, 0});
    // The recorder still holds the report from 10.16, so the properly numbered 14.5.0 is judged by
    // the count not growing.
    const int before = int(checks.texts().size());
    Velkora::setupGlobals();
    EXPECT_EQ(int(checks.texts().size()), before);
    Platform::SystemFacts::setOSVersion({});
    Velkora::setupGlobals();
}

// --- Set-up and the configuration file -----------------------------------------------------

class VelkoraSetup : public EngineTest {};

TEST_F(VelkoraSetup, WithoutALoadableConfigurationFileItWarnsAndRunsOn)
{
    TestSupport::FailedCheckRecorder checks;
    // A saved list and no usable configuration file (the test program ships none).
    ASSERT_TRUE(AppInfoListFile::save({record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a"))},
                                      Velkora::savedAppInfoPath()));
    TestSupport::writeFile(ConfigFile::localPath(), "not a configuration file");
    // The stored count shows that set-up goes on to restore the other saved values after the
    // configuration file has failed to load.
    setDefaultInt(QStringLiteral("IgnoredAppsCount"), 7);
    Velkora &v = makeEngine();
    v.setupInstance();
    ASSERT_EQ(alerts->requests().size(), 1);
    EXPECT_EQ(alerts->requests()[0].title, QStringLiteral("Fatal Error"));
    EXPECT_EQ(alerts->requests()[0].message,
              QStringLiteral("The config files could not be loaded. Please start a manual scan to fetch valid config files "
                             "from our server."));
    EXPECT_EQ(alerts->requests()[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(anyCheckContains(checks, QStringLiteral(" success"))) << checks.texts().join('\n').toStdString();
    EXPECT_EQ(v.configFile(), nullptr);
    // The saved list is loaded on its own account: a bad configuration file must not cost the user
    // the records.
    EXPECT_EQ(v.countOfAllAppInfos(), 1);
    EXPECT_EQ(v.ignoredAppsCount(), 7);
    EXPECT_FALSE(v.isMainWindowShowing());
    removeDefault(QStringLiteral("IgnoredAppsCount"));
}

TEST_F(VelkoraSetup, TheRecordsReachTheEnginesFileAndList)
{
    // Both files have to be in place before setupInstance(), which loads them. The mapping ties
    // the bundle identifier of the record below to the cask name checked at the end.
    ASSERT_TRUE(TestSupport::writeFile(ConfigFile::localPath(), ConfigFixtures::signedFileWithMapping(
                                           3, {{QStringLiteral("com.example.a"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("alpha")}}}})));
    ASSERT_TRUE(AppInfoListFile::save({record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a"))},
                                      Velkora::savedAppInfoPath()));
    Velkora &v = makeEngine();
    v.setupInstance();
    EXPECT_TRUE(alerts->requests().isEmpty());
    ASSERT_NE(v.configFile(), nullptr);
    // AppInfoServices is the way the records reach the engine; it has to hand out the engine's own
    // file and list, not copies loaded separately.
    EXPECT_EQ(AppInfoServices::configFile(), v.configFile());
    EXPECT_EQ(pathsOf(AppInfoServices::allAppInfos()), QStringList{QStringLiteral("/Applications/A.app")});
    // "alpha" can only come from the mapping, so this shows that the loaded record finds its entry
    // through its bundle identifier.
    EXPECT_EQ(v.allAppInfos().first()->configFileEntry().caskName().toString(), QStringLiteral("alpha"));
    // Once the engine is gone the records answer the defaults instead of reaching it.
    engine.reset();
    EXPECT_EQ(AppInfoServices::configFile(), nullptr);
    EXPECT_TRUE(AppInfoServices::allAppInfos().isEmpty());
}

TEST_F(VelkoraSetup, ReloadKeepsThePreviousFileWhenTheStoredOneIsBad)
{
    ASSERT_TRUE(TestSupport::writeFile(ConfigFile::localPath(), ConfigFixtures::signedFileWithMapping(3)));
    Velkora &v = makeEngine();
    ASSERT_TRUE(v.loadConfigFile());
    // Kept to compare pointers later: after a failed reload the engine must still hold this same
    // object, not an equal one or null.
    const auto first = v.configFile();
    QByteArray tampered = ConfigFixtures::signedFileWithMapping(4);
    // Flips a single bit and leaves the length alone, so the file has to be refused for its
    // contents and not for being cut short.
    tampered[600] = char(tampered[600] ^ 1);
    ASSERT_TRUE(TestSupport::writeFile(ConfigFile::localPath(), tampered));
    EXPECT_FALSE(v.loadConfigFile());
    EXPECT_EQ(v.configFile(), first);
}

// The refresh against the product server's stand-in: a good file of more than 500
// entries replaces the stored one; a smaller one, an error page or no answer keep it.
TEST_F(VelkoraSetup, RefreshFromTheServer)
{
    TestSupport::StandInServer server;
    ASSERT_TRUE(server.start());
    // The downloader is a hook shared by the process; the empty one set at the end of the test
    // takes it out again.
    ConfigFile::setDownloader(CGIInfoHelper::downloadConfigFile);   // as the desktop program wires it
    setDefaultString(QStringLiteral("HiddenOptionBackendURL"), server.baseURLText() + QLatin1Char('/'));
    // The two files differ in size and in the com.example.new entry, so the bytes on disk and a
    // lookup can each tell which one is in force.
    const QByteArray stored = ConfigFixtures::signedFileWithMapping(3);
    const QByteArray fresh = ConfigFixtures::signedFileWithMapping(
        501, {{QStringLiteral("com.example.new"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("fresh")}}}});
    struct Case {
        const char *name;
        std::optional<TestSupport::StandInServer::Answer> answer;   // none: nothing listens
        bool accepted;
    };
    // 500 and 501 entries sit on either side of the limit. The server-error case sends the good
    // file with status 500, so only the status can be the reason to refuse it.
    const std::vector<Case> cases = {
        {"refused below 501 entries", TestSupport::StandInServer::Answer::withBody(ConfigFixtures::signedFileWithMapping(500)), false},
        {"server error", TestSupport::StandInServer::Answer::withBody(fresh, 500), false},
        {"dropped connection", TestSupport::StandInServer::Answer::dropped(), false},
        {"unreachable", std::nullopt, false},
        {"fresh file", TestSupport::StandInServer::Answer::withBody(fresh), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the small stored file, which loads although it is far below 501
        // entries: the minimum applies to the download, not to the local copy.
        ASSERT_TRUE(TestSupport::writeFile(ConfigFile::localPath(), stored));
        Velkora &v = makeEngine();
        ASSERT_TRUE(v.loadConfigFile());
        if (c.answer) server.setResponse(QStringLiteral("/configfile.cgi"), *c.answer);
        else setDefaultString(QStringLiteral("HiddenOptionBackendURL"), QStringLiteral("http://127.0.0.1:1/"));
        int completions = 0, errors = 0;
        // Exactly one of the two callbacks may run, and only once; both are counted so that a
        // double call shows up.
        v.updateConfigFileWithCompletion([&] { ++completions; }, [&] { ++errors; });
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return completions + errors > 0; }, 20000));
        // The wait above ends at the first callback. These extra 20 ms give a wrong second one
        // time to arrive before the counts are checked.
        TestSupport::runEventLoopFor(20);
        EXPECT_EQ(completions, c.accepted ? 1 : 0);
        EXPECT_EQ(errors, c.accepted ? 0 : 1);
        ASSERT_NE(v.scanProgress(), nullptr);
        EXPECT_TRUE(v.scanProgress()->isIndeterminate());
        EXPECT_EQ(v.scanProgress()->localizedDescription(), QStringLiteral("Updating config-file…"));
        EXPECT_EQ(TestSupport::readFile(ConfigFile::localPath()), c.accepted ? fresh : stored);
        // Loads again from disk, so the entry is looked for in what was really stored and not in
        // something the refresh left in memory.
        ASSERT_TRUE(v.loadConfigFile());
        EXPECT_EQ(v.configFile()->hasEntryForBundleIdentifier(QStringLiteral("com.example.new")), c.accepted);
        if (!c.answer) setDefaultString(QStringLiteral("HiddenOptionBackendURL"), server.baseURLText() + QLatin1Char('/'));
    }
    removeDefault(QStringLiteral("HiddenOptionBackendURL"));
    ConfigFile::setDownloader({});
}

// Fresh or stale before a batch of updates: at most 14400 s since the last download,
// and no suspicious failure since the last scan.
TEST(VelkoraConfigRefreshRule, FreshAndStale)
{
    // A fixed clock makes the limit exact to the second; with a running one, 14400 s could turn
    // into 14401 s before the check.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc());
    Platform::Clock::setNow(now);
    struct Case {
        const char *name;
        std::optional<qint64> secondsAgo;   // none: never downloaded
        qint64 suspiciousFailures;
        bool needsRefresh;
    };
    // 14400 s still counts as fresh and 14401 s as stale. A single suspicious failure asks for a
    // refresh even 60 s after a download.
    const Case cases[] = {
        {"never downloaded", std::nullopt, 0, true},
        {"just now", 0, 0, false},
        {"14400 s ago", 14400, 0, false},
        {"14401 s ago", 14401, 0, true},
        {"fresh but a suspicious failure", 60, 1, true},
        {"fresh and no failure", 60, 0, false},
    };
    for (const Case &c : cases) {
        if (c.secondsAgo) setDefaultObject(QStringLiteral("LastConfigFileUpdate"), now.addSecs(-*c.secondsAgo));
        else removeDefault(QStringLiteral("LastConfigFileUpdate"));
        setDefaultInt(QStringLiteral("SuspiciousFailuresSinceLastScan"), c.suspiciousFailures);
        EXPECT_EQ(Velkora::configFileNeedsRefreshBeforeUpdates(), c.needsRefresh) << c.name;
    }
    Platform::Clock::setNow(QDateTime());
    removeDefault(QStringLiteral("LastConfigFileUpdate"));
    removeDefault(QStringLiteral("SuspiciousFailuresSinceLastScan"));
}

// --- The saved list ------------------------------------------------------------------------

class VelkoraSavedList : public EngineTest {};

TEST_F(VelkoraSavedList, SaveAndLoadRoundTripInListOrder)
{
    Velkora &v = makeEngine();
    // Zeta goes in before Alpha, so a save or load that sorted by name would be caught. The
    // trailing 1 and 2 are the update flag and its source, read back after the reload.
    v.insertObjectInAllAppInfos(record(QStringLiteral("/Applications/Zeta.app"), QStringLiteral("com.example.zeta"), 1, 2));
    v.insertObjectInAllAppInfos(record(QStringLiteral("/Applications/Alpha.app"), QStringLiteral("com.example.alpha")));
    // Put into the shared cache only in memory; it reaches the disk through saveAppInfo() below.
    QZPersistentCache::sharedCache()->setObjectForKeyedSubscript(QStringLiteral("Alpha"), QStringLiteral("DN|/Applications/Alpha.app"));
    v.saveAppInfo();

    // The file the command-line client reads: an XML property list whose root array
    // holds one dictionary per record, in list order.
    const QString path = supportDir + QStringLiteral("/savedAppInfo3.plist");
    EXPECT_EQ(Velkora::savedAppInfoPath(), path);
    EXPECT_TRUE(TestSupport::readFile(path).startsWith("<?xml"));
    // Read as raw property list so that the keys "p" and "bid" are pinned down; renaming one would
    // break other readers even if the engine could still load its own file.
    const QVariantList array = savedArray(path);
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array[0].toMap().value(QStringLiteral("p")).toString(), QStringLiteral("/Applications/Zeta.app"));
    EXPECT_EQ(array[0].toMap().value(QStringLiteral("bid")).toString(), QStringLiteral("com.example.zeta"));
    EXPECT_EQ(array[1].toMap().value(QStringLiteral("p")).toString(), QStringLiteral("/Applications/Alpha.app"));
    // The persistent cache is written with it.
    EXPECT_EQ(Platform::plistFromFile(supportDir + QStringLiteral("/persistentCache.dict")).toMap().value(QStringLiteral("DN|/Applications/Alpha.app")),
              QVariant(QStringLiteral("Alpha")));
    EXPECT_TRUE(v.getEventLog().endsWith(QStringLiteral("_SAVEAI")));

    // A second engine starts with nothing in memory, so whatever it shows has come from the file.
    Velkora reloaded;
    int resets = 0;
    QObject::connect(&reloaded, &Velkora::allAppInfosReset, [&] { ++resets; });
    reloaded.loadAppInfo();
    // A load announces the whole list once, not record by record.
    EXPECT_EQ(resets, 1);
    ASSERT_EQ(pathsOf(reloaded.allAppInfos()), (QStringList{QStringLiteral("/Applications/Zeta.app"), QStringLiteral("/Applications/Alpha.app")}));
    EXPECT_EQ(reloaded.allAppInfos()[0]->hasUpdate(), 1);
    EXPECT_EQ(reloaded.allAppInfos()[0]->updateInfoSource(), 2);
    EXPECT_TRUE(reloaded.getEventLog().endsWith(QStringLiteral("_LOADAI")));
    // A file that loads completely is not kept aside.
    EXPECT_TRUE(keptCopies(supportDir).isEmpty());
}

TEST_F(VelkoraSavedList, AnEmptyListIsSavedAsAnEmptyArray)
{
    Velkora &v = makeEngine();
    v.saveAppInfo();
    const QVariant root = Platform::plistFromFile(Velkora::savedAppInfoPath());
    // The type is checked first because toList() also gives an empty list for a missing or
    // unreadable file, which would let a save that wrote nothing pass.
    EXPECT_EQ(root.typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(root.toList().isEmpty());
}

// Whatever the load cannot use never costs the user the rest of the list, and the
// file is kept aside before the next save replaces it.
TEST_F(VelkoraSavedList, LoadingNeverWipesTheList)
{
    TestSupport::FailedCheckRecorder checks;
    const QString path = Velkora::savedAppInfoPath();
    auto a = record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a"));
    auto b = record(QStringLiteral("/Applications/B.app"), QStringLiteral("com.example.b"));
    // Same path as the first record but another identifier, so the two count as duplicates by path
    // alone.
    auto aAgain = record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a2"));
    auto noIdentifier = record(QStringLiteral("/Applications/C.app"), QString());
    struct Case {
        const char *name;
        // Three states: no value writes the records as a list, an empty array leaves the file out,
        // and other bytes are written as they are.
        std::optional<QByteArray> bytes;   // none: the list of records below
        Velkora::AppInfoList records;
        QStringList expectedPaths;
        bool keptAside;
    };
    // For a, b, aAgain the first record of a path wins, which leaves A and B. A record without
    // identifier is dropped and its neighbour stays. Each loss leads to a copy being kept, while
    // an absent file loses nothing and leaves none.
    const std::vector<Case> cases = {
        {"second record of one path", std::nullopt, {a, b, aAgain},
         {QStringLiteral("/Applications/A.app"), QStringLiteral("/Applications/B.app")}, true},
        {"record without identifier", std::nullopt, {noIdentifier, b}, {QStringLiteral("/Applications/B.app")}, true},
        {"damaged file", QByteArray("<?xml version=\"1.0\"?><plist><array><dict>"), {}, {}, true},
        {"no array", Platform::plistToData(QVariantMap{{QStringLiteral("p"), QStringLiteral("x")}}, Platform::PlistFormat::XML), {}, {}, true},
        {"no file", QByteArray(), {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with an empty folder, or copies kept in earlier cases would be counted in this
        // one.
        QDir(supportDir).removeRecursively();
        QDir().mkpath(supportDir);
        if (c.bytes && !c.bytes->isEmpty()) {
            ASSERT_TRUE(TestSupport::writeFile(path, *c.bytes));
        }
        if (!c.bytes) {
            // Built straight from the record dictionaries, so the duplicate and the record without
            // identifier reach the file without passing through an engine.
            QVariantList array;
            for (const auto &r : c.records) array << r->codableDictionary();
            ASSERT_TRUE(Platform::plistToFile(array, path, Platform::PlistFormat::XML));
        }
        const QByteArray before = TestSupport::readFile(path);
        Velkora &v = makeEngine();
        v.loadAppInfo();
        EXPECT_EQ(pathsOf(v.allAppInfos()), c.expectedPaths);
        EXPECT_EQ(TestSupport::readFile(path), before);   // the load itself changes nothing
        const QStringList copies = keptCopies(supportDir);
        EXPECT_EQ(copies.size(), c.keptAside ? 1 : 0);
        if (c.keptAside && !copies.isEmpty()) {
            // The copy has to match byte for byte, so that even a damaged file can be looked at
            // later.
            EXPECT_EQ(TestSupport::readFile(supportDir + QLatin1Char('/') + copies[0]), before);
        }
        EXPECT_TRUE(v.getEventLog().endsWith(QStringLiteral("_LOADAI")));
    }
}

// A saved list the user cannot read is left as it is: the engine starts with an
// empty list, keeps what it scans in memory, and its saves neither replace the file
// nor end the program; the log says it once.
TEST_F(VelkoraSavedList, AListThatCannotBeReadIsLeftAsItIs)
{
    // Root can read a file whatever its mode, so taking the permissions away below would have no
    // effect with root rights.
    if (TestSupport::reranWithoutRootRights()) return;
    const QString path = Velkora::savedAppInfoPath();
    ASSERT_TRUE(Platform::plistToFile(QVariantList{record(QStringLiteral("/Applications/Old.app"), QStringLiteral("com.example.old"))->codableDictionary()},
                                      path, Platform::PlistFormat::XML));
    const QByteArray before = TestSupport::readFile(path);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    TestSupport::LogCapture log;
    Velkora &v = makeEngine();
    v.loadAppInfo();
    EXPECT_EQ(v.countOfAllAppInfos(), 0);
    v.insertObjectInAllAppInfos(record(QStringLiteral("/Applications/New.app"), QStringLiteral("com.example.new")));
    v.saveAppInfo();
    // The second save is there for the log check: the message must appear once, not once per save.
    v.saveAppInfo();
    // An alert would have been queued on the main thread before this block.
    bool drained = false;
    dispatch_async_main([&drained] { drained = true; });
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return drained; }));
    EXPECT_EQ(terminations.load(), 0);
    EXPECT_TRUE(alerts->requests().isEmpty());
    EXPECT_EQ(log.text().count(QStringLiteral("cannot be read")), 1) << log.text().toStdString();
    // Only the new record is held: the unreadable one was never loaded, and the refused saves did
    // not empty the list.
    EXPECT_EQ(v.countOfAllAppInfos(), 1);
    // The permissions have to come back before the test itself can read the file and compare it.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_EQ(TestSupport::readFile(path), before);
}

TEST_F(VelkoraSavedList, SavingTwoRecordsOfOnePathIsReportedWithTheEventLog)
{
    TestSupport::FailedCheckRecorder checks;
    Velkora &v = makeEngine();
    // A recognisable event; finding it in the report shows that the event log is attached.
    v.addEvent(QStringLiteral("MARK"));
    v.insertObjectInAllAppInfos(record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a")));
    v.insertObjectInAllAppInfos(record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.b")));
    v.saveAppInfo();
    const QStringList texts = checks.texts();
    ASSERT_EQ(texts.size(), 2);   // once per record of that path
    // The check expects one record per path. Its text carries the path and then the event log, all
    // on one line.
    EXPECT_TRUE(texts[0].contains(QStringLiteral(" c == 1 INFO: /Applications/A.app ")));
    EXPECT_TRUE(texts[0].contains(QStringLiteral("_MARK")));
    EXPECT_FALSE(texts[0].contains(QLatin1Char('\n')));
    // Saving reports the duplicate but still writes both records; dropping the second is left to
    // the load.
    EXPECT_EQ(savedArray(Velkora::savedAppInfoPath()).size(), 2);
}

// A save that cannot be written leaves the previous file as it was, says so in the
// log and goes through the write-error path (alert, then the program ends).
TEST_F(VelkoraSavedList, AFailedSaveKeepsThePreviousFile)
{
    Velkora &v = makeEngine();
    v.insertObjectInAllAppInfos(record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a")));
    v.saveAppInfo();
    const QString path = Velkora::savedAppInfoPath();
    const QByteArray previous = TestSupport::readFile(path);
    ASSERT_FALSE(previous.isEmpty());
    // Fifty more records make the new file more than twice as large as the stored one, which the
    // size limit below depends on.
    for (int i = 0; i < 50; ++i)
        v.insertObjectInAllAppInfos(record(QStringLiteral("/Applications/N%1.app").arg(i), QStringLiteral("com.example.n%1").arg(i)));

    struct Case {
        const char *name;
        const char *alertStart;
    };
    std::vector<Case> cases;
    // Without root rights a read-only support folder refuses the write; with them a
    // file-size limit does (the system refuses bytes beyond it).
    const bool root = ::geteuid() == 0;
    if (!root) cases.push_back({"read-only support folder", "Velkora was unable to write its config-file because you don't have permission"});
    cases.push_back({"file too large", "Velkora was unable to write its config-file to the folder"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Alerts and the termination count carry over from case to case; left alone, the first
        // case's results would satisfy the second.
        alerts->clear();
        terminations = 0;
        TestSupport::LogCapture log;
        TestSupport::FailedCheckRecorder checks;
        rlimit oldLimit {};
        ::getrlimit(RLIMIT_FSIZE, &oldLimit);
        const qsizetype newSize = AppInfoListFile::serialize(v.allAppInfos()).size();
        // The limit is set to half the new size. It has to exceed the stored file, so that the
        // write fails part of the way through and not because even the old list would not fit.
        ASSERT_GT(newSize / 2, previous.size());
        const bool readOnly = QByteArray(c.name).startsWith("read-only");
        if (readOnly) {
            // Read and execute still let the folder be listed and its files opened, but no file
            // can be created or replaced in it.
            QFile::setPermissions(supportDir, QFile::ReadOwner | QFile::ExeOwner);
        } else {
            // By default this signal ends the process. Ignored, it lets the oversized write return
            // an error that the engine can handle.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = oldLimit;
            // Only the soft limit is lowered, since a process without privileges could not raise a
            // lowered hard limit again.
            small.rlim_cur = rlim_t(newSize / 2);
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        v.saveAppInfo();
        // Lifted straight after the save: the limit would hit every file the process writes, and
        // the folder has to be writable again for the next case.
        if (readOnly) QFile::setPermissions(supportDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        else ::setrlimit(RLIMIT_FSIZE, &oldLimit);

        EXPECT_EQ(TestSupport::readFile(path), previous);
        EXPECT_EQ(QDir(supportDir).entryList({QStringLiteral("savedAppInfo3.plist.*")}, QDir::Files | QDir::Hidden),
                  QStringList());   // no half-written temporary file
        EXPECT_TRUE(log.contains(QStringLiteral("Error: the application list could not be saved"))) << log.text().toStdString();
        // The program's end is requested through the event loop, so it has not happened yet when
        // saveAppInfo() returns.
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return terminations.load() > 0; }));
        ASSERT_GE(alerts->requests().size(), 1);
        EXPECT_TRUE(alerts->requests()[0].message.startsWith(QString::fromUtf8(c.alertStart)))
            << alerts->requests()[0].message.toStdString();
        EXPECT_EQ(v.countOfAllAppInfos(), 51);   // the list in memory is unchanged
    }
}

// --- The list and its accessors --------------------------------------------------------------

class VelkoraList : public EngineTest {};

TEST_F(VelkoraList, EveryChangeIsAnnouncedWithItsIndex)
{
    Velkora &v = makeEngine();
    QList<std::pair<Velkora::ListChange, int>> changes;
    QObject::connect(&v, &Velkora::allAppInfosChanged, [&](Velkora::ListChange change, int index) { changes.append({change, index}); });
    auto a = record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a"));
    auto b = record(QStringLiteral("/Applications/B.app"), QStringLiteral("com.example.b"));
    auto c = record(QStringLiteral("/Applications/C.app"), QStringLiteral("com.example.c"));
    // The list goes [A], then [B, A], then [B, C], and after the removal [C]. Each index announced
    // is the position at the time of that change, so B is removed at 0.
    v.insertObjectInAllAppInfos(a);
    v.insertObjectInAllAppInfosAtIndex(b, 0);
    v.replaceObjectInAllAppInfosAtIndex(1, c);
    v.removeObjectFromAllAppInfos(b);
    EXPECT_EQ(pathsOf(v.allAppInfos()), QStringList{QStringLiteral("/Applications/C.app")});
    const QList<std::pair<Velkora::ListChange, int>> expected = {{Velkora::ListChange::Insertion, 0},
                                                                 {Velkora::ListChange::Insertion, 0},
                                                                 {Velkora::ListChange::Replacement, 1},
                                                                 {Velkora::ListChange::Removal, 0}};
    EXPECT_EQ(changes, expected);
}

TEST_F(VelkoraList, RemovalIsByIdentityAndBadIndexesAreReportedNotFatal)
{
    TestSupport::FailedCheckRecorder checks;
    Velkora &v = makeEngine();
    auto a = record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a"));
    // Same path and identifier as the first record but a separate object, to tell identity from
    // equality.
    auto twin = record(QStringLiteral("/Applications/A.app"), QStringLiteral("com.example.a"));
    v.insertObjectInAllAppInfos(a);
    v.removeObjectFromAllAppInfos(twin);   // an equal record is not the record
    EXPECT_EQ(v.countOfAllAppInfos(), 1);
    EXPECT_EQ(v.objectInAllAppInfosAtIndex(5), nullptr);
    // With one record in the list, -1 and 1 are out of range for removing and replacing, and 3
    // lies beyond the end for inserting. None of these calls may change the list.
    v.removeObjectFromAllAppInfosAtIndex(-1);
    v.replaceObjectInAllAppInfosAtIndex(1, twin);
    v.insertObjectInAllAppInfosAtIndex(twin, 3);
    EXPECT_EQ(v.countOfAllAppInfos(), 1);
    EXPECT_EQ(v.objectInAllAppInfosAtIndex(0), a);
    // One report for each refused call: the unlisted twin, the lookup at 5, and the removal,
    // replacement and insertion with bad indexes.
    EXPECT_EQ(checks.texts().size(), 5);
}

TEST_F(VelkoraList, LookupPrefersThePathOverAnEarlierIdentifier)
{
    Velkora &v = makeEngine();
    auto first = record(QStringLiteral("/Applications/Old.app"), QStringLiteral("com.example.same"));
    auto second = record(QStringLiteral("/Applications/New.app"), QStringLiteral("com.example.same"));
    v.insertObjectInAllAppInfos(first);
    v.insertObjectInAllAppInfos(second);
    // Both records share the identifier and the first stands earlier, so getting the second back
    // proves that the path is tried on the whole list first. The identifier decides only when no
    // path matches.
    EXPECT_EQ(v.appInfoByPath(QStringLiteral("/Applications/New.app"), QStringLiteral("com.example.same")), second);
    EXPECT_EQ(v.appInfoByPath(QStringLiteral("/Applications/Gone.app"), QStringLiteral("com.example.same")), first);
    EXPECT_EQ(v.appInfoByPath(QStringLiteral("/Applications/Gone.app"), QStringLiteral("com.example.other")), nullptr);
    // An empty identifier matches nothing, so a lookup with neither part known gives null and not
    // some arbitrary record.
    EXPECT_EQ(v.appInfoByPath(QStringLiteral("/Applications/Gone.app"), QString()), nullptr);
}

// A record whose icon the background caching fills in later: the row that shows
// it hears of it by its index.
TEST_F(VelkoraList, ARecordChangedByBackgroundCachingEmitsItsRowChange)
{
    Velkora &v = makeEngine();
    v.setupInstance();   // the engine the scan's caching reaches
    // Stops the engine's timer so that it cannot fire while the event loop runs below and add
    // changes of its own.
    if (v.timer()) v.timer()->invalidate();
    const QString path = Platform::macPath(QStringLiteral("/Applications/Cached.app"));
    ASSERT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("com.example.cached")));
    const auto other = record(Platform::macPath(QStringLiteral("/Applications/Other.app")), QStringLiteral("com.example.other"));
    const auto cached = record(path, QStringLiteral("com.example.cached"));
    // The other record goes in first, which puts the cached one at index 1; an index that was
    // simply left at 0 would be noticed.
    v.insertObjectInAllAppInfos(other);
    v.insertObjectInAllAppInfos(cached);
    ASSERT_TRUE(cached->iconData().isEmpty());
    QList<std::pair<int, Velkora::AppInfoChanges>> changes;
    QObject::connect(&v, &Velkora::appInfoChanged, [&](int index, Velkora::AppInfoChanges what) { changes.append({index, what}); });

    AppScanHelper::startBackgroundCaching(cached, {}, false, ConfigFileEntry(), 60);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(changes.first().first, 1);
    EXPECT_TRUE(changes.first().second.testFlag(Velkora::IconChanged));
    EXPECT_FALSE(cached->iconData().isEmpty());

    // Every fact kept and the icon current, the next caching has nothing to do;
    // a custom icon given to the bundle since is still seen.
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    const QString token = cached->installedVersion() ? cached->installedVersion()->versionTokenForCache() : QString();
    // Fills only the facts still missing from the cache, so that both are present. Otherwise the
    // second caching could run because of them, and the test would not show that the custom icon
    // alone is enough.
    for (const auto key : {AppInfo::CacheKey::CodesignKind, AppInfo::CacheKey::ExecutableArchitectures})
        if (!cache->objectForKeyedSubscript(cached->cacheKey(key)).isValid())
            cache->setObjectForKeyedSubscript(qint64(0), cached->cacheKey(key));
    ASSERT_TRUE(cached->hasCachedNameKindAndArchitectures(token));
    ASSERT_TRUE(AppIcons::cachedIconDataIsCurrent(*cached));
    QImage custom(64, 64, QImage::Format_ARGB32);
    custom.fill(Qt::green);
    ASSERT_TRUE(Platform::Workspace::sharedWorkspace()->setIcon(custom, path));
    // Taken after the bundle got its new icon but before the caching runs again, so it still holds
    // the old picture to compare with.
    const QByteArray generic = cached->iconData();
    // Changes left from the first caching carry the icon flag too and would end the wait below at
    // once.
    changes.clear();
    AppScanHelper::startBackgroundCaching(cached, {}, false, ConfigFileEntry(), 60);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] {
        // Looks through all changes for the icon flag, as others may be announced before it.
        return std::any_of(changes.cbegin(), changes.cend(), [](const auto &c) { return c.second.testFlag(Velkora::IconChanged); });
    }));
    EXPECT_NE(cached->iconData(), generic);

    // Announced for a record no longer listed: nothing.
    changes.clear();
    v.removeObjectFromAllAppInfos(cached);
    v.appInfoDidChange(cached, Velkora::SettingsChanged);
    // The listed record is announced as well, to show that the signal still works: one change at
    // index 0 means that the removed record was passed over.
    v.appInfoDidChange(other, Velkora::SettingsChanged);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.first().first, 0);
}

