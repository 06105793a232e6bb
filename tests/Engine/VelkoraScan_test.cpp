// The full scan over fixture trees: codes, records, notification order,
// selections, aborts, the connection-error pattern and refused starts.
#include "Engine/AppScanHelper.h"
#include "Engine/Velkora.h"

#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/Engine/EngineTestSupport.h"
#include "tests/Engine/ScanTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"

#include <QAbstractItemModelTester>
#include <QAbstractListModel>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUrl>

#include <atomic>

using namespace marlo;
using namespace EngineTests;
using namespace ScanTests;

namespace {

constexpr int kLoopTimeoutMs = 10000;

QString nameOf(const QString &path) { return QFileInfo(path).completeBaseName(); }

Velkora::AppInfoPtr recordOf(const QVariant &v) { return v.value<Velkora::AppInfoPtr>(); }

// How often automatic updating after a scan ran (it logs its counts each time).
int automaticUpdatesIn(const TestSupport::LogCapture &log)
{
    return int(log.text().count(QStringLiteral("Info: performing post-scheduled-scan AutoUpdate")));
}

QStringList namesOf(const Velkora::AppInfoList &list)
{
    QStringList out;
    for (const auto &app : list) out << app->filesystemName();
    return out;
}

// A table model over the engine's list the way a window keeps one: a mirror of
// the rows that each of the engine's signals changes as it says.
class MirrorModel : public QAbstractListModel {
public:
    explicit MirrorModel(Velkora &engine) : m_rows(engine.allAppInfos())
    {
        connect(&engine, &Velkora::allAppInfosChanged, this, [this, &engine](Velkora::ListChange change, int row) {
            switch (change) {
            case Velkora::ListChange::Insertion:
                beginInsertRows({}, row, row);
                m_rows.insert(row, engine.objectInAllAppInfosAtIndex(row));
                endInsertRows();
                break;
            case Velkora::ListChange::Removal:
                beginRemoveRows({}, row, row);
                m_rows.removeAt(row);
                endRemoveRows();
                break;
            case Velkora::ListChange::Replacement:
                m_rows[row] = engine.objectInAllAppInfosAtIndex(row);
                emit dataChanged(index(row), index(row));
                break;
            }
        });
        connect(&engine, &Velkora::allAppInfosMoved, this, [this](int from, int to) {
            ++moves;
            if (!beginMoveRows({}, from, from, {}, to > from ? to + 1 : to)) return;
            m_rows.move(from, to);
            endMoveRows();
        });
        connect(&engine, &Velkora::appInfoChanged, this,
                [this](int row, Velkora::AppInfoChanges) { emit dataChanged(index(row), index(row)); });
        connect(&engine, &Velkora::allAppInfosReset, this, [this, &engine] {
            beginResetModel();
            m_rows = engine.allAppInfos();
            endResetModel();
        });
    }
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &i, int role) const override
    {
        if (!i.isValid() || role != Qt::DisplayRole) return {};
        return m_rows.at(i.row())->displayName();
    }
    Velkora::AppInfoList rows() const { return m_rows; }
    int moves = 0;

private:
    Velkora::AppInfoList m_rows;
};

} // namespace

class FullScan : public ScanTest {
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        QDir(Platform::expandTilde(QStringLiteral("~/Library"))).removeRecursively();
        for (const char *key : {"IgnoreFolders", "IgnoreApps", "LastFullScans", "debugDidSendAliasTargets",
                                "AutoUpdateEnabled", "HiddenOptionAutoUpdateAfterManualScan", "IgnoredAppsCount"})
            removeDefault(QString::fromLatin1(key));
        setDefaultInt(QStringLiteral("ScannedSoftware"), 0);
        setDefaultInt(QStringLiteral("ScanSpeedThrottling"), 0);
        setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications/")});
    }
    void TearDown() override
    {
        Platform::Clock::setSleepObserver(Velkora::kScanPausePoint, {});
        ScanTest::TearDown();
    }

    // An engine with this configuration (a signed file in the support folder) and list.
    Velkora &engineWith(const QJsonObject &entries, const Velkora::AppInfoList &list = {})
    {
        QJsonObject root;
        root.insert(QStringLiteral("bundleIDMapping"), entries);
        TestSupport::writeFile(ConfigFile::localPath(), ConfigFixtures::signedFile(QJsonDocument(root).toJson()));
        Velkora &v = makeEngine();
        EXPECT_TRUE(v.loadConfigFile());
        for (const auto &app : list) v.insertObjectInAllAppInfos(app);
        return v;
    }

    // Runs the scan to its end (the finish notification).
    bool scanToTheEnd(Velkora &v, int kind, int selection)
    {
        std::atomic<bool> finished{false};
        const auto token = Platform::NotificationCenter::defaultCenter()->addObserver(
            VelkoraScanDidFinishNotification, &v, [&](const Platform::Notification &) { finished = true; });
        v.scanAllInstalledApps(kind, selection);
        const bool ok = TestSupport::runEventLoopUntil([&] { return finished.load(); }, kLoopTimeoutMs);
        Platform::NotificationCenter::defaultCenter()->removeObserver(token);
        return ok;
    }
};

// --- A whole scan ------------------------------------------------------------------------------

TEST_F(FullScan, AFixtureFolderGivesItsRecordsCodesAndNotificationsInOrder)
{
    TestSupport::LogCapture log;
    const QString alpha = app(QStringLiteral("Alpha"), QStringLiteral("com.example.alpha"));
    app(QStringLiteral("Beta"), QStringLiteral("com.example.beta"), QStringLiteral("2.0"));
    app(QStringLiteral("Gamma"), QStringLiteral("com.example.gamma"));
    app(QStringLiteral("Delta"), QStringLiteral("com.example.delta"));
    app(QStringLiteral("Utilities/Zeta"), QStringLiteral("com.example.zeta"));
    app(QStringLiteral("Tools/Hammer"), QStringLiteral("com.example.hammer"));
    app(QStringLiteral("Toolsmith"), QStringLiteral("com.example.toolsmith"));
    const QString skipped = app(QStringLiteral("Skipped"), QStringLiteral("com.example.skipped"));
    QFile::link(alpha, apps + QStringLiteral("/Linked.app"));
    QDir().mkpath(apps + QStringLiteral("/NoPlist.app/Contents/MacOS"));
    BundleFixtures::BundleSpec noVersion;
    noVersion.path = apps + QStringLiteral("/NoVersion.app");
    noVersion.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.noversion")}};
    ASSERT_TRUE(BundleFixtures::writeBundle(noVersion));
    app(QStringLiteral("Malware"), QStringLiteral("com.example.malware"));
    app(QStringLiteral("Ignored"), QStringLiteral("com.example.ignored"));
    const QString broken = app(QStringLiteral("Broken"), QStringLiteral("com.example.broken"));
    TestSupport::writeFile(broken + QStringLiteral("/Contents/Info.plist"), "<plist><dict><key>");
    const QString library = Platform::expandTilde(QStringLiteral("~/Library"));
    ASSERT_TRUE(BundleFixtures::makeOtherSoftware(library + QStringLiteral("/Audio/Plug-Ins/Components/Synth.component"), QStringLiteral("com.example.synth")));
    ASSERT_TRUE(BundleFixtures::makeOtherSoftware(library + QStringLiteral("/Audio/Plug-Ins/VST/Synth.vst"), QStringLiteral("com.example.synth")));
    ASSERT_TRUE(BundleFixtures::makeOtherSoftware(library + QStringLiteral("/Audio/Plug-Ins/VST/Alpha.vst"), QStringLiteral("com.example.alpha")));
    ASSERT_TRUE(BundleFixtures::makeOtherSoftware(library + QStringLiteral("/PreferencePanes/Pane.prefPane"), QStringLiteral("com.example.pane")));
    BundleFixtures::BundleSpec paneWithoutVersion;
    paneWithoutVersion.path = library + QStringLiteral("/PreferencePanes/NoVer.prefPane");
    paneWithoutVersion.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.nover")}};
    ASSERT_TRUE(BundleFixtures::writeBundle(paneWithoutVersion));

    setDefaultArray(QStringLiteral("IgnoreFolders"), {apps + QStringLiteral("/Tools")});
    setDefaultArray(QStringLiteral("IgnoreApps"), {skipped});
    setDefaultInt(QStringLiteral("ScannedSoftware"), 2);

    const auto oldAlpha = record(alpha, QStringLiteral("com.example.alpha"));
    const auto oldBroken = record(broken, QStringLiteral("com.example.broken"));
    const auto vanished = record(apps + QStringLiteral("/Vanished.app"), QStringLiteral("com.example.vanished"));
    Velkora &v = engineWith({{QStringLiteral("com.example.malware"), QJsonObject{{QStringLiteral("mw"), 1}}},
                             {QStringLiteral("com.example.ignored"), QJsonObject{{QStringLiteral("ig"), 1}}}},
                            {oldAlpha, oldBroken, vanished});
    NotificationRecorder notifications(&v);

    ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanManual, Velkora::kSelectAll));

    // The list: scanned records, sorted by name; the old ones replaced or removed.
    const Velkora::AppInfoList list = v.allAppInfos();
    EXPECT_EQ(namesOf(list), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Delta"),
                                          QStringLiteral("Gamma"), QStringLiteral("Pane"), QStringLiteral("Synth"),
                                          QStringLiteral("Toolsmith"), QStringLiteral("Zeta")}));
    EXPECT_NE(list.first(), oldAlpha);
    EXPECT_EQ(list.first()->path(), alpha);
    bool synthIsTheComponent = false;
    for (const auto &a : list)
        if (a->filesystemName() == QStringLiteral("Synth")) synthIsTheComponent = a->bundleIdentifier() == QStringLiteral("|ac|com.example.synth");
    EXPECT_TRUE(synthIsTheComponent);
    EXPECT_EQ(v.ignoredAppsCount(), 7);   // Hammer, Skipped, NoPlist, NoVersion, Malware, Ignored, Broken
    EXPECT_EQ(defaultInt(QStringLiteral("IgnoredAppsCount")), 7);
    EXPECT_EQ(defaultArray(QStringLiteral("LastFullScans")).size(), 1);
    EXPECT_EQ(defaultInt(QStringLiteral("debugDidSendAliasTargets")), 1);
    EXPECT_FALSE(v.isCurrentlyScanning());
    EXPECT_FALSE(v.didDetectConnectionError());
    // Saved as listed.
    const QVariantList saved = Platform::plistFromFile(Velkora::savedAppInfoPath()).toList();
    EXPECT_EQ(saved.size(), list.size());
    EXPECT_TRUE(log.contains(QStringLiteral("Info: we skip scanning '|av|com.example.synth' because we did already scan '|ac|com.example.synth'")));
    EXPECT_TRUE(log.contains(QStringLiteral("Info: we skip scanning '|av|com.example.alpha' because we did already scan 'com.example.alpha'")));

    // The notifications: begin, a start per listed item in listing order, a stop
    // after the start of each record kept, the removals, the end.
    QStringList listed;
    for (const QString &p : DirectoryScanHelper::listInstalledAppsInDirectory(QStringLiteral("/Applications/")))
        if (!p.startsWith(apps + QStringLiteral("/Tools/")) && p != skipped) listed << p;
    listed << DirectoryScanHelper::listInstalledOtherSoftware(true);
    const auto got = notifications.received();
    ASSERT_GE(got.size(), 2);
    EXPECT_EQ(got.first().name, VelkoraScanDidBeginNotification);
    EXPECT_EQ(got.first().userInfo.value(QStringLiteral("fullScan")).toBool(), true);
    EXPECT_EQ(got.first().userInfo.value(QStringLiteral("scheduledScan")).toBool(), false);
    EXPECT_EQ(got.last().name, VelkoraScanDidFinishNotification);
    EXPECT_EQ(got.last().userInfo.value(QStringLiteral("failedScan")).toBool(), false);
    QStringList starts;
    QStringList stops;
    QList<Velkora::AppInfoPtr> removed;
    QString lastStarted;
    for (const auto &n : got) {
        EXPECT_TRUE(n.onMainThread);
        if (n.name == VelkoraScanDidStartScanningAppNotification) {
            lastStarted = n.userInfo.value(QStringLiteral("appName")).toString();
            starts << lastStarted;
        } else if (n.name == VelkoraScanDidStopScanningAppNotification) {
            if (!n.userInfo.contains(QStringLiteral("newAppInfo"))) {
                removed << recordOf(n.userInfo.value(QStringLiteral("oldAppInfo")));
                continue;
            }
            EXPECT_TRUE(removed.isEmpty());   // removals come after every result
            const QString path = n.userInfo.value(QStringLiteral("path")).toString();
            EXPECT_EQ(nameOf(path), lastStarted);   // each result right after its start
            stops << nameOf(path);
            const auto old = recordOf(n.userInfo.value(QStringLiteral("oldAppInfo")));
            EXPECT_EQ(old == oldAlpha, path == alpha);
        }
    }
    QStringList listedNames;
    for (const QString &p : listed) listedNames << nameOf(p);
    EXPECT_EQ(starts, listedNames);
    EXPECT_EQ(stops.size(), list.size());
    EXPECT_EQ(removed.size(), 2);
    EXPECT_TRUE(removed.contains(oldBroken));
    EXPECT_TRUE(removed.contains(vanished));
}

TEST_F(FullScan, ARefusedStartTellsOnlyAManualScanAndPostsNothing)
{
    TestSupport::LogCapture log;
    app(QStringLiteral("Alpha"), QStringLiteral("com.example.alpha"));
    Velkora &v = engineWith({});
    NotificationRecorder notifications(&v);
    struct Case {
        int kind;
        bool scanning;
        const char *notificationPart;   // nullptr: none
    };
    const Case cases[] = {
        {Velkora::kScanManual, true, "Notification: Manual Scan Skipped - Starting the scan has been skipped because a scan is already in progress."},
        {Velkora::kScanManual, false, "Notification: Manual Scan Skipped - Starting the scan has been skipped because Velkora is currently updating an app"},
        {Velkora::kScanScheduled, true, nullptr},
        {Velkora::kScanDirty, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const int before = int(log.text().count(QStringLiteral("Notification: Manual Scan Skipped")));
        v.setIsCurrentlyScanning(c.scanning);
        v.setIsCurrentlyUpdating(!c.scanning);
        v.scanAllInstalledApps(c.kind, 0);
        TestSupport::runEventLoopFor(20);
        if (c.notificationPart) EXPECT_TRUE(log.contains(QString::fromUtf8(c.notificationPart)));
        else EXPECT_EQ(log.text().count(QStringLiteral("Notification: Manual Scan Skipped")), before);
        EXPECT_TRUE(log.contains(QStringLiteral("Warning: skipping scanAllInstalledApps (%1|0) because a %2 is currently in progress")
                                     .arg(c.kind).arg(c.scanning ? QStringLiteral("SCAN") : QStringLiteral("UPDATE"))));
        EXPECT_TRUE(v.getEventLog().contains(QStringLiteral("SCANALLINTERRUPT_Warning: skipping")));
    }
    EXPECT_TRUE(notifications.received().isEmpty());
    EXPECT_TRUE(v.allAppInfos().isEmpty());
}

// --- Selections ----------------------------------------------------------------------------------

TEST_F(FullScan, ASelectionRescansOnlyItsRecordsAndStillRemovesVanishedOnes)
{
    const QString withUpdate = app(QStringLiteral("WithUpdate"), QStringLiteral("com.example.withupdate"));
    const QString atTheLimit = app(QStringLiteral("AtTheLimit"), QStringLiteral("com.example.atthelimit"));
    const QString beyond = app(QStringLiteral("Beyond"), QStringLiteral("com.example.beyond"));
    app(QStringLiteral("Newcomer"), QStringLiteral("com.example.newcomer"));
    auto executableDate = [](const QString &path) {
        const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(
            path, {.fixupBundleIdentifier = false, .fixupVersionNumbers = false, .applyTypePrefix = false});
        return InfoPlistHelper::getExecutableCreationDate(path, info);
    };
    struct Case {
        int selection;
        QStringList rescanned;
    };
    const Case cases[] = {
        {Velkora::kSelectWithUpdate, {QStringLiteral("WithUpdate")}},
        {Velkora::kSelectMovedDate, {QStringLiteral("Beyond")}},
        {Velkora::kSelectEither, {QStringLiteral("Beyond"), QStringLiteral("WithUpdate")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selection);
        const auto a = record(withUpdate, QStringLiteral("com.example.withupdate"), 1);
        a->setInstalledReleaseDate(executableDate(withUpdate));
        const auto b = record(atTheLimit, QStringLiteral("com.example.atthelimit"));
        b->setInstalledReleaseDate(executableDate(atTheLimit).addSecs(-86400));   // not more than a day: not moved
        const auto d = record(beyond, QStringLiteral("com.example.beyond"));
        d->setInstalledReleaseDate(executableDate(beyond).addSecs(-86401));
        const auto gone = record(apps + QStringLiteral("/Gone.app"), QStringLiteral("com.example.gone"), 1);
        Velkora &v = engineWith({}, {a, b, d, gone});
        ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanManual, c.selection));
        QStringList replaced;
        for (const auto &r : v.allAppInfos()) {
            const bool original = r == a || r == b || r == d;
            if (!original) replaced << r->filesystemName();
        }
        replaced.sort();
        EXPECT_EQ(replaced, c.rescanned);
        EXPECT_EQ(v.countOfAllAppInfos(), 3);   // the newcomer is not added, the gone one removed
        EXPECT_TRUE(defaultArray(QStringLiteral("LastFullScans")).isEmpty());
    }
}

// --- Aborts and failures --------------------------------------------------------------------------

TEST_F(FullScan, AnAbortedScanKeepsEveryRecordAndStillFinishes)
{
    const QString first = app(QStringLiteral("A1"), QStringLiteral("com.example.a1"));
    app(QStringLiteral("A2"), QStringLiteral("com.example.a2"));
    app(QStringLiteral("A3"), QStringLiteral("com.example.a3"));
    const QString listedFirst = DirectoryScanHelper::listInstalledAppsInDirectory(QStringLiteral("/Applications/")).first();
    const auto gone = record(apps + QStringLiteral("/Gone.app"), QStringLiteral("com.example.gone"));
    Velkora &v = engineWith({}, {gone});
    NotificationRecorder notifications(&v);
    TestSupport::LogCapture log;
    setDefaultInt(QStringLiteral("AutoUpdateEnabled"), 1);
    // The throttling pause after the first application is where the user aborts.
    setDefaultInt(QStringLiteral("ScanSpeedThrottling"), 2);
    Platform::Clock::setSleepObserver(Velkora::kScanPausePoint, [&v](double) { v.setCurrentScanShouldBeAborted(true); });

    ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanScheduled, Velkora::kSelectAll));
    Platform::Clock::setSleepObserver(Velkora::kScanPausePoint, {});
    EXPECT_EQ(notifications.count(VelkoraScanDidStartScanningAppNotification), 3);
    EXPECT_EQ(notifications.count(VelkoraScanDidStopScanningAppNotification), 1);   // the first only; no removal
    EXPECT_EQ(namesOf(v.allAppInfos()), (QStringList{nameOf(listedFirst), QStringLiteral("Gone")}));
    EXPECT_TRUE(defaultArray(QStringLiteral("LastFullScans")).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Velkora::savedAppInfoPath()));
    // Automatic updating starts after an aborted scheduled scan too, a second later.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return automaticUpdatesIn(log) == 1; }));
    Q_UNUSED(first);
}

TEST_F(FullScan, OfflineKeepsTheRecordsOfListedAppsAndAddsNothing)
{
    const QString kept = app(QStringLiteral("Kept"), QStringLiteral("com.example.kept"));
    app(QStringLiteral("Fresh"), QStringLiteral("com.example.fresh"));
    const auto keptRecord = record(kept, QStringLiteral("com.example.kept"));
    const auto gone = record(apps + QStringLiteral("/Gone.app"), QStringLiteral("com.example.gone"));
    Velkora &v = engineWith({}, {keptRecord, gone});
    TestSupport::LogCapture log;
    setDefaultInt(QStringLiteral("AutoUpdateEnabled"), 1);
    CGIInfoHelper::setOnlineTest([] { return false; });

    ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanDirty, Velkora::kSelectAll));
    EXPECT_EQ(v.allAppInfos(), (Velkora::AppInfoList{keptRecord}));
    EXPECT_EQ(v.ignoredAppsCount(), 0);
    TestSupport::runEventLoopFor(30);
    EXPECT_EQ(automaticUpdatesIn(log), 0);   // never after a dirty rescan
}

TEST_F(FullScan, TheNetworksStateIsLookedUpOncePerScan)
{
    for (const char *name : {"One", "Two", "Three"})
        app(QString::fromLatin1(name), QStringLiteral("com.example.") + QString::fromLatin1(name).toLower());
    Velkora &v = engineWith({});
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online);
        std::atomic<int> lookups{0};
        CGIInfoHelper::setOnlineTest([&lookups, online] {
            ++lookups;
            return online;
        });
        ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanDirty, Velkora::kSelectAll));
        EXPECT_EQ(lookups.load(), 1);
        // Offline, the records of the first scan stay as they were.
        EXPECT_EQ(v.allAppInfos().size(), 3);
    }
    CGIInfoHelper::setOnlineTest({});
}

TEST_F(FullScan, AutomaticUpdatingFollowsTheKindAndTheSettings)
{
    struct Case {
        int kind;
        bool autoUpdate;
        bool afterManual;
        bool starts;
    };
    const Case cases[] = {
        {Velkora::kScanScheduled, true, false, true},
        {Velkora::kScanScheduled, false, true, false},
        {Velkora::kScanManual, true, false, false},
        {Velkora::kScanManual, true, true, true},
        {Velkora::kScanDirty, true, true, false},
    };
    app(QStringLiteral("Alpha"), QStringLiteral("com.example.alpha"));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << c.autoUpdate << c.afterManual);
        Velkora &v = engineWith({});
        TestSupport::LogCapture log;
        setDefaultInt(QStringLiteral("AutoUpdateEnabled"), c.autoUpdate ? 1 : 0);
        setDefaultInt(QStringLiteral("HiddenOptionAutoUpdateAfterManualScan"), c.afterManual ? 1 : 0);
        ASSERT_TRUE(scanToTheEnd(v, c.kind, Velkora::kSelectAll));
        TestSupport::runEventLoopFor(40);
        EXPECT_EQ(automaticUpdatesIn(log), c.starts ? 1 : 0);
        Q_UNUSED(v);
    }
}

// --- The prefetch and the connection-error pattern -----------------------------------------------------

TEST_F(FullScan, ThePrefetchRunsForLargeListsAndLargeFirstScans)
{
    struct Case {
        int oldRecords;
        int bundles;
        int selection;
        bool prefetch;
    };
    const Case cases[] = {
        {35, 1, 0, false}, {36, 1, 0, true}, {36, 1, 1, false},
        {0, 150, 0, false}, {0, 151, 0, true}, {1, 151, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.oldRecords << " records, " << c.bundles << " bundles, selection " << c.selection);
        QDir(apps).removeRecursively();
        QDir().mkpath(apps);
        for (int i = 0; i < c.bundles; ++i) {
            // Only the listing matters here: bundles without Info.plist are refused at once.
            QDir().mkpath(apps + QStringLiteral("/P%1.app/Contents").arg(i));
        }
        Velkora::AppInfoList old;
        for (int i = 0; i < c.oldRecords; ++i) old << record(apps + QStringLiteral("/Old%1.app").arg(i), QStringLiteral("com.example.old%1").arg(i));
        Velkora &v = engineWith({}, old);
        std::atomic<int> prefetches{0};
        std::atomic<int> prefetchedPaths{0};
        v.setPrefetchHandler([&](const Velkora::AppInfoList &, const QStringList &paths) {
            ++prefetches;
            prefetchedPaths = int(paths.size());
        });
        ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanManual, c.selection));
        EXPECT_EQ(prefetches.load(), c.prefetch ? 1 : 0);
        if (c.prefetch) {
            EXPECT_EQ(prefetchedPaths.load(), c.bundles);
        }
    }
}

TEST(FullScanCounters, ManyFailuresOfOneSourceWithFewSuccessesMeanAConnectionError)
{
    struct Case {
        int feedFailures, feedSuccesses;
        int masFailures, masSuccesses;
        int caskFailures, caskSuccesses;
        int dbFailures, dbSuccesses;
        bool flagged;
    };
    const Case cases[] = {
        {16, 3, 0, 0, 0, 0, 0, 0, true},    // 3/16 = 0.1875
        {16, 4, 0, 0, 0, 0, 0, 0, false},   // 4/16 = 0.25
        {15, 0, 0, 0, 0, 0, 0, 0, false},
        {0, 0, 6, 0, 0, 0, 0, 0, true},
        {0, 0, 5, 0, 0, 0, 0, 0, false},
        {0, 0, 6, 1, 0, 0, 0, 0, false},
        {0, 0, 0, 0, 6, 0, 0, 0, true},
        {0, 0, 0, 0, 0, 0, 6, 0, true},
        {0, 0, 0, 0, 0, 0, 6, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.feedFailures << "/" << c.feedSuccesses << " " << c.masFailures << "/"
                                        << c.masSuccesses << " " << c.caskFailures << "/" << c.caskSuccesses << " "
                                        << c.dbFailures << "/" << c.dbSuccesses);
        Velkora::SourceCounters counters;
        for (int i = 0; i < c.feedFailures; ++i) counters.countFailure(kErrorScanFeedConnectionFailed);
        for (int i = 0; i < c.feedSuccesses; ++i) counters.countSuccess(UpdateInfoSourceSparkleFeed);
        for (int i = 0; i < c.masFailures; ++i) counters.countFailure(kErrorScanMASConnectionFailed);
        for (int i = 0; i < c.masSuccesses; ++i) counters.countSuccess(UpdateInfoSourceMacAppStore);
        for (int i = 0; i < c.caskFailures; ++i) counters.countFailure(kErrorScanCaskfileDownloadFailed);
        for (int i = 0; i < c.caskSuccesses; ++i) counters.countSuccess(UpdateInfoSourceVersionedCask);
        for (int i = 0; i < c.dbFailures; ++i) counters.countFailure(kErrorScanDatabaseConnectionFailed);
        // A cask with database answers counts as a database success.
        for (int i = 0; i < c.dbSuccesses; ++i) counters.countSuccess(UpdateInfoSourceCaskDB);
        EXPECT_EQ(counters.showsConnectionErrorPattern(), c.flagged);
    }
}

TEST_F(FullScan, ABundleThatVanishesDuringTheScanLeavesTheListAndTheOthersStay)
{
    const QString first = app(QStringLiteral("First"), QStringLiteral("com.example.first"));
    const QString second = app(QStringLiteral("Second"), QStringLiteral("com.example.second"));
    const QStringList order = DirectoryScanHelper::listInstalledAppsInDirectory(QStringLiteral("/Applications/"));
    ASSERT_EQ(order.size(), 2);
    const auto firstRecord = record(first, QStringLiteral("com.example.first"));
    const auto secondRecord = record(second, QStringLiteral("com.example.second"));
    Velkora &v = engineWith({}, {firstRecord, secondRecord});
    NotificationRecorder notifications(&v);
    // The pause after the first bundle is when the other one disappears.
    setDefaultInt(QStringLiteral("ScanSpeedThrottling"), 2);
    const QString laterOne = order.at(1);
    Platform::Clock::setSleepObserver(Velkora::kScanPausePoint, [laterOne](double) { QDir(laterOne).removeRecursively(); });

    ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanManual, Velkora::kSelectAll));
    Platform::Clock::setSleepObserver(Velkora::kScanPausePoint, {});
    ASSERT_EQ(v.countOfAllAppInfos(), 1);
    EXPECT_EQ(v.allAppInfos().first()->path(), order.at(0));
    EXPECT_EQ(v.ignoredAppsCount(), 1);
    // Its old record is announced as removed, with nothing new.
    bool announced = false;
    for (const auto &n : notifications.received()) {
        if (n.name != VelkoraScanDidStopScanningAppNotification || n.userInfo.contains(QStringLiteral("newAppInfo"))) continue;
        announced = recordOf(n.userInfo.value(QStringLiteral("oldAppInfo")))->path() == laterOne;
    }
    EXPECT_TRUE(announced);
}

// Between full scans the ignored count follows the ignores and unignores, so it
// is at every step what the next full scan counts: an application ignored in a
// scan folder counts, one outside them does not, and one taken off the ignore
// list stops counting unless it is ignored for another reason. A scan of the
// applications with updates counts only what it finds ignored now.
TEST_F(FullScan, BetweenScansTheIgnoredCountIsWhatTheNextScanCounts)
{
    const QString alpha = app(QStringLiteral("Alpha"), QStringLiteral("com.example.alpha"));
    app(QStringLiteral("Beta"), QStringLiteral("com.example.beta"));
    const QString malware = app(QStringLiteral("Malware"), QStringLiteral("com.example.malware"));
    const QString outside = Platform::macRoot() + QStringLiteral("/Elsewhere/Outside.app");
    ASSERT_TRUE(BundleFixtures::makeApp(outside, QStringLiteral("com.example.outside")));
    // Also ignored by the configuration: it stays ignored when the user takes it back.
    setDefaultArray(QStringLiteral("IgnoreApps"), {malware});
    const QJsonObject malwareEntry{{QStringLiteral("mw"), 1}};
    Velkora &v = engineWith({{QStringLiteral("com.example.malware"), malwareEntry}});
    ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanManual, Velkora::kSelectAll));
    ASSERT_EQ(v.ignoredAppsCount(), 1);

    const auto ignore = [&](const QString &path) {
        IgnoreHelper::addAppIgnore(QUrl::fromLocalFile(path), 0);
        v.removeIgnoredApps({v.appInfoByPath(path, QString())});
    };
    const auto unignore = [&](const QString &path) {
        IgnoreHelper::removeAppIgnore(QUrl::fromLocalFile(path));
        v.addUnignoredApps({path});
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !v.isCurrentlyScanning(); }, kLoopTimeoutMs));
    };
    // Every listed application has an update; Scan ▸ Scan Outdated Apps.
    const auto scanWithUpdates = [&] {
        for (const Velkora::AppInfoPtr &record : v.allAppInfos()) record->setHasUpdate(1);
        EXPECT_TRUE(scanToTheEnd(v, Velkora::kScanManual, Velkora::kSelectWithUpdate));
    };
    struct Step {
        const char *what;
        std::function<void()> act;
        qint64 ignored;
        int listed;
    };
    const Step steps[] = {
        {"Alpha ignored", [&] { ignore(alpha); }, 2, 1},
        {"a record from outside the scan folders ignored",
         [&] {
             v.insertObjectInAllAppInfos(record(outside, QStringLiteral("com.example.outside")));
             ignore(outside);
         },
         2, 1},
        {"Alpha taken back", [&] { unignore(alpha); }, 1, 2},
        {"Malware taken back, still ignored by the configuration", [&] { unignore(malware); }, 1, 2},
        {"the applications with updates scanned", [&] { scanWithUpdates(); }, 1, 2},
        {"Beta ignored by the configuration, then the applications with updates scanned",
         [&] {
             QJsonObject root;
             root.insert(QStringLiteral("bundleIDMapping"),
                         QJsonObject{{QStringLiteral("com.example.malware"), malwareEntry},
                                     {QStringLiteral("com.example.beta"), malwareEntry}});
             TestSupport::writeFile(ConfigFile::localPath(), ConfigFixtures::signedFile(QJsonDocument(root).toJson()));
             ASSERT_TRUE(v.loadConfigFile());
             scanWithUpdates();
         },
         2, 1},
    };
    for (const Step &step : steps) {
        step.act();
        EXPECT_EQ(v.ignoredAppsCount(), step.ignored) << step.what;
        EXPECT_EQ(v.countOfAllAppInfos(), step.listed) << step.what;
        EXPECT_EQ(defaultInt(QStringLiteral("IgnoredAppsCount")), step.ignored) << step.what;
        ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanManual, Velkora::kSelectAll)) << step.what;
        EXPECT_EQ(v.ignoredAppsCount(), step.ignored) << step.what << ", counted by the next scan";
        EXPECT_EQ(v.countOfAllAppInfos(), step.listed) << step.what << ", listed by the next scan";
    }
}

// The icons and names the scan's caching blocks find are in the scan's own save,
// even where making them takes longer than scanning (large icons to scale down).
TEST_F(FullScan, TheScansSaveHoldsTheIconsAndNamesItsCachingFound)
{
    QStringList paths;
    for (int i = 1; i <= 4; ++i) {
        const QString name = QStringLiteral("Large%1").arg(i);
        BundleFixtures::BundleSpec spec;
        spec.path = apps + QLatin1Char('/') + name + QStringLiteral(".app");
        spec.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.large%1").arg(i)},
                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")},
                     {QStringLiteral("CFBundleExecutable"), name},
                     {QStringLiteral("CFBundleIconFile"), QStringLiteral("AppIcon")}};
        spec.executable = BundleFixtures::thinX86_64();
        ASSERT_TRUE(BundleFixtures::writeBundle(spec));
        ASSERT_TRUE(TestSupport::writeFile(spec.path + QStringLiteral("/Contents/Resources/AppIcon.icns"),
                                           BundleFixtures::icnsWithPNGs({{"ic10", 1024}})));
        paths << spec.path;
    }
    Velkora &v = engineWith({});
    ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanManual, Velkora::kSelectAll));
    const QVariantMap saved = Platform::plistFromFile(QZPersistentCache::sharedCache()->filePath()).toMap();
    for (const QString &path : paths) {
        for (const auto key : {AppInfo::CacheKey::IconData, AppInfo::CacheKey::DisplayName}) {
            AppInfo probe;
            probe.setURL(QUrl::fromLocalFile(path));
            EXPECT_TRUE(saved.contains(probe.cacheKey(key))) << probe.cacheKey(key).toStdString();
        }
    }
}

TEST_F(FullScan, TheScanKeepsItsSettings)
{
    app(QStringLiteral("Alpha"), QStringLiteral("com.example.alpha"));
    // The ten newest full scans are kept, the newest last.
    QVariantList earlier;
    const QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC);
    for (int i = 0; i < 10; ++i) earlier << start.addDays(i);
    setDefaultArray(QStringLiteral("LastFullScans"), earlier);
    setDefaultInt(QStringLiteral("SuspiciousFailuresSinceLastScan"), 3);
    // An update ignore whose time ran out goes before a scheduled scan only.
    const QString line = QStringLiteral("com.example.alpha|2.0|MAS");
    setDefaultArray(QStringLiteral("IgnoreUpdates"), {line});
    setDefaultDict(QStringLiteral("IgnoreExpiryEntries"), {{line, start}});
    Platform::Clock::setNow(start.addDays(30));

    Velkora &v = engineWith({});
    ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanManual, Velkora::kSelectAll));
    EXPECT_EQ(defaultInt(QStringLiteral("SuspiciousFailuresSinceLastScan")), 0);
    EXPECT_EQ(defaultArray(QStringLiteral("IgnoreUpdates")), QVariantList{line});
    QVariantList expected = earlier.mid(1);
    expected << start.addDays(30);
    EXPECT_EQ(defaultArray(QStringLiteral("LastFullScans")), expected);

    ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanScheduled, Velkora::kSelectAll));
    EXPECT_TRUE(defaultArray(QStringLiteral("IgnoreUpdates")).isEmpty());
    Platform::Clock::setNow(QDateTime());
}

TEST_F(FullScan, AppcastsThatMostlyFailMeanAConnectionError)
{
    TestSupport::LogCapture log;
    fixtures.file(QStringLiteral("feeds/good.xml"), appcastWithRelease(QStringLiteral("100"), QStringLiteral("1.0")));
    struct Case {
        int failures;
        int successes;
        bool flagged;
    };
    const Case cases[] = {{16, 3, true}, {16, 4, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.failures << "/" << c.successes);
        QDir(apps).removeRecursively();
        QDir().mkpath(apps);
        QJsonObject entries;
        for (int i = 0; i < c.failures + c.successes; ++i) {
            const QString bid = QStringLiteral("com.example.feed%1").arg(i);
            app(QStringLiteral("Feed%1").arg(i), bid);
            const QString feed = i < c.failures ? QStringLiteral("/feeds/missing%1.xml").arg(i) : QStringLiteral("/feeds/good.xml");
            entries.insert(bid, QJsonObject{{QStringLiteral("fe"), product.baseURLText() + feed}});
        }
        const auto kept = record(apps + QStringLiteral("/Feed0.app"), QStringLiteral("com.example.feed0"));
        Velkora &v = engineWith(entries, {kept});
        ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanScheduled, Velkora::kSelectAll));
        EXPECT_EQ(v.didDetectConnectionError(), c.flagged);
        EXPECT_EQ(v.countOfAllAppInfos(), 1 + c.successes);
        EXPECT_TRUE(v.allAppInfos().contains(kept));   // an unreachable source keeps the record
        EXPECT_EQ(log.contains(QStringLiteral("Error: we've detected a connection error - MAS 0/0  SHOT: 0/0  CGI: 0/0  FEED: %1/%2  (fail/succ)")
                                   .arg(c.failures)
                                   .arg(c.successes)),
                  c.flagged);
    }
}

// The end of a scan sorts the list by name with one announced move per record
// out of place, so a model that mirrors the list keeps its rows (and what is
// selected in them) and ends with the engine's order.
TEST_F(FullScan, AModelThatMirrorsTheListFollowsItThroughAScan)
{
    const QString zulu = app(QStringLiteral("Zulu"), QStringLiteral("com.example.zulu"));
    const QString mike = app(QStringLiteral("Mike"), QStringLiteral("com.example.mike"));
    app(QStringLiteral("Alpha"), QStringLiteral("com.example.alpha"));
    Velkora &v = engineWith({}, {record(zulu, QStringLiteral("com.example.zulu")), record(mike, QStringLiteral("com.example.mike")),
                                 record(apps + QStringLiteral("/Gone.app"), QStringLiteral("com.example.gone"))});
    MirrorModel model(v);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(scanToTheEnd(v, Velkora::kScanManual, Velkora::kSelectAll));
    EXPECT_EQ(namesOf(v.allAppInfos()), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Mike"), QStringLiteral("Zulu")}));
    EXPECT_EQ(model.rows(), v.allAppInfos());
    EXPECT_GT(model.moves, 0);
}

