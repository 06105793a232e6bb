// The network prefetch of a first full scan of 700 fixture applications against
// the product server's double: what it asks for, in which order, and that the
// scan finds it cached.
#include "Engine/Velkora.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Sources/CaskHelper.h"
#include "Sources/NetworkCacheManager.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/Engine/ScanTestSupport.h"
#include "tests/Sources/SourcesTestSupport.h"
#include "tools/ConfigFileWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>

using namespace marlo;
using namespace EngineTests;
using namespace ScanTests;

namespace {

// Drives the fixtures as well as the expected requests: 700 identifiers dealt out alternately give
// 350 for each of the two database requests.
constexpr int kApplications = 700;
constexpr int kCaskApplications = 300;   // casks without version, with database entries
// The ranges nest: applications 0 to 19 have a staged cask, 20 to 299 a cask found in the bulk
// file only, and 300 to 699 no cask at all.
constexpr int kStagedApplications = 20;  // of those, with staged updates

// The number is padded to three digits so that text order equals number order: fixture009 sorts
// before fixture010. The split into even and odd positions checked at the end relies on this.
QString bundleIdentifier(int i) { return QStringLiteral("com.example.fixture%1").arg(i, 3, 10, QLatin1Char('0')); }
QString caskName(int i) { return QStringLiteral("fixture%1").arg(i, 3, 10, QLatin1Char('0')); }

class ScanPrefetch : public ScanTest {
protected:
    // Must stay declared before the server, which is constructed from its path.
    SourcesTest::FixtureFolder fixtures;
    TestSupport::ProductServer product{fixtures.path};
    std::unique_ptr<SourcesTest::ServicesScope> services;

    void SetUp() override
    {
        ScanTest::SetUp();
        ASSERT_TRUE(product.start());
        // Can only be created once the server has started, because it takes the server's base
        // address.
        services = std::make_unique<SourcesTest::ServicesScope>(product.baseURLText());
        // Ignore lists or a remembered full scan left in the defaults could change which
        // applications are scanned, so they are removed first.
        for (const char *key : {"IgnoreFolders", "IgnoreApps", "LastFullScans"}) removeDefault(QString::fromLatin1(key));
        setDefaultInt(QStringLiteral("ScannedSoftware"), 0);
        setDefaultInt(QStringLiteral("ScanSpeedThrottling"), 0);
        setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications/")});
        // Together with the throttling of 0 above, this keeps deliberate pauses from stretching a
        // scan of 700 applications.
        Platform::Clock::setSleepScale(0);
    }
    void TearDown() override
    {
        services.reset();
        // The cache is a process-wide instance, so entries left by a failed run would otherwise
        // reach the next test.
        NetworkCacheManager::sharedInstance()->clearCache();
        ScanTest::TearDown();
    }
};

} // namespace

TEST_F(ScanPrefetch, SevenHundredApplicationsNeedOneBulkCaskFileAndTwoDatabaseRequests)
{
    QJsonObject entries;
    QJsonObject bulk;
    QStringList stagedPaths;
    for (int i = 0; i < kApplications; ++i) {
        const QString bid = bundleIdentifier(i);
        app(QStringLiteral("Fixture%1").arg(i), bid);
        fixtures.file(QStringLiteral("db/%1.json").arg(bid),
                      QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("CFBundleIdentifier"), bid},
                                                           {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0")}}})
                          .toJson(QJsonDocument::Compact));
        if (i >= kCaskApplications) continue;
        QJsonObject entry{{QStringLiteral("cn"), caskName(i)}, {QStringLiteral("nv"), 1}};
        // Staged casks are in the bulk file too, with "latest". Their own files say "staged", so
        // the cached text later reveals which source it came from.
        bulk.insert(caskName(i), QJsonObject{{QStringLiteral("vers"), QStringLiteral("latest")}});
        if (i < kStagedApplications) {
            entry.insert(QStringLiteral("st"), 2);
            // The path comes from the same helper that builds cask addresses, so fixture and
            // request cannot drift apart. The leading slash is cut off below to make it relative
            // to the fixture folder.
            const QString path = QUrl(CaskHelper::getCaskURLForCaskname(caskName(i), 2)).path();
            fixtures.file(path.mid(1), "{\"vers\":\"staged\"}");
            stagedPaths << path;
        }
        entries.insert(bid, entry);
    }
    // Fills the bulk file up from 300 to 1200 casks with 900 that belong to no installed
    // application, other0 to other899.
    for (int i = 0; bulk.size() < 1200; ++i) bulk.insert(QStringLiteral("other%1").arg(i), QJsonObject{{QStringLiteral("vers"), 1}});
    fixtures.file(QStringLiteral("files/casks_manual/_allcasks.encr"),
                  ConfigFileWriter::compressXZ(QJsonDocument(bulk).toJson(QJsonDocument::Compact), 0));

    QJsonObject root;
    root.insert(QStringLiteral("bundleIDMapping"), entries);
    // The mapping has to be on disk before loadConfigFile, since it is what ties the bundle
    // identifiers to their casks.
    TestSupport::writeFile(ConfigFile::localPath(), ConfigFixtures::signedFile(QJsonDocument(root).toJson()));
    Velkora &v = makeEngine();
    ASSERT_TRUE(v.loadConfigFile());

    // What the scan finds cached once it scans its first application.
    std::atomic<bool> checked{false};
    // The last flag starts as true because false is expected of it. If the observer never ran, all
    // four expectations would fail instead of one passing by accident.
    bool databaseCached = false, caskCached = false, stagedCached = false, otherStoreSettingCached = true;
    const auto started = Platform::NotificationCenter::defaultCenter()->addObserver(
        VelkoraScanDidStartScanningAppNotification, &v, [&](const Platform::Notification &) {
            // exchange returns the previous value, so only the first application's notification
            // looks into the cache. Later ones would no longer prove that the prefetch came before
            // the scan.
            if (checked.exchange(true)) return;
            NetworkCacheManager *cache = NetworkCacheManager::sharedInstance();
            // Number 650 has no cask, so its entry can only stem from the database requests. The
            // same identifier with the other store setting must not be found.
            databaseCached = cache->getCacheForDBApp(bundleIdentifier(650), 0).has_value();
            otherStoreSettingCached = cache->getCacheForDBApp(bundleIdentifier(650), 1).has_value();
            // Cask 100 has no staged update, so this text must have been cut out of the bulk file.
            caskCached = cache->getCacheForCaskURL(CaskHelper::getCaskURLForCaskname(caskName(100), 0))
                         == QStringLiteral("{\"vers\":\"latest\"}");
            stagedCached = cache->getCacheForCaskURL(CaskHelper::getCaskURLForCaskname(caskName(0), 2))
                           == QStringLiteral("{\"vers\":\"staged\"}");
        });
    std::atomic<bool> finished{false};
    const auto done = Platform::NotificationCenter::defaultCenter()->addObserver(
        VelkoraScanDidFinishNotification, &v, [&](const Platform::Notification &) { finished = true; });
    v.scanAllInstalledApps(Velkora::kScanManual, Velkora::kSelectAll);
    const bool ended = TestSupport::runEventLoopUntil([&] { return finished.load(); }, 60000);
    // Both observers are removed before the timeout is asserted, as a failing ASSERT leaves the
    // function while their callbacks still refer to its locals.
    Platform::NotificationCenter::defaultCenter()->removeObserver(started);
    Platform::NotificationCenter::defaultCenter()->removeObserver(done);
    ASSERT_TRUE(ended);
    EXPECT_EQ(v.countOfAllAppInfos(), kApplications);

    // One bulk cask file, then (after the casks) two database requests of 350.
    const QList<TestSupport::RecordedRequest> all = product.requests();
    QStringList order;
    for (const auto &r : all)
        if (r.path == QLatin1String("/files/casks_manual/_allcasks.encr") || r.path == QLatin1String("/receive_array.cgi"))
            order << r.path;
    EXPECT_EQ(order, (QStringList{QStringLiteral("/files/casks_manual/_allcasks.encr"), QStringLiteral("/receive_array.cgi"),
                                  QStringLiteral("/receive_array.cgi")}));
    const auto arrays = product.requestsFor(QStringLiteral("/receive_array.cgi"));
    ASSERT_EQ(arrays.size(), 2);
    QStringList sorted;
    for (int i = 0; i < kApplications; ++i) sorted << bundleIdentifier(i);
    QStringList even, odd;
    // Position k in the sorted list decides the request: fixture000, 002 up to 698 go into the
    // first, 001, 003 up to 699 into the second.
    for (int k = 0; k < kApplications; ++k) (k % 2 ? odd : even) << sorted.at(k);
    // The form field holds a JSON object whose keys are the identifiers. QJsonObject returns its
    // keys sorted, so the comparison does not depend on the order in which they were sent.
    const auto asked = [](const TestSupport::RecordedRequest &r) {
        return QJsonDocument::fromJson(TestSupport::ProductServer::formField(r.body, QStringLiteral("r")).toUtf8()).object().keys();
    };
    EXPECT_EQ(asked(arrays[0]), even);
    EXPECT_EQ(asked(arrays[1]), odd);

    // Only the staged casks come one by one; nothing else is asked per application.
    int caskRequests = 0;
    // Counts every single cask request, so one for a cask without a staged update would push the
    // total above 20.
    for (const auto &r : all)
        if (r.path.endsWith(QLatin1String(".rb"))) ++caskRequests;
    EXPECT_EQ(caskRequests, kStagedApplications);
    for (const QString &path : stagedPaths) EXPECT_EQ(product.requestsFor(path).size(), 1) << path.toStdString();
    // No application may fall back to a database request of its own.
    EXPECT_TRUE(product.requestsFor(QStringLiteral("/receive.cgi")).isEmpty());

    EXPECT_TRUE(databaseCached);
    EXPECT_FALSE(otherStoreSettingCached);
    EXPECT_TRUE(caskCached);
    EXPECT_TRUE(stagedCached);
    // The caches are emptied when the scan ends.
    EXPECT_FALSE(NetworkCacheManager::sharedInstance()->getCacheForDBApp(bundleIdentifier(650), 0).has_value());
}
