// The network prefetch against the product server's double: the bulk cask file,
// single casks and feeds fetched side by side, the database entries in chunks,
// and the lookups of the sources answered from the caches.
#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Sources/CaskHelper.h"
#include "Sources/NetworkCacheManager.h"
#include "Sources/SparkleFeedParser.h"
#include "tests/Sources/SourcesTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Recorders.h"
#include "tools/ConfigFileWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace marlo;

using SourcesTest::FixtureFolder;
using SourcesTest::ServicesScope;
using TestSupport::ProductServer;
using TestSupport::StandInServer;

namespace {

using AppPtr = std::shared_ptr<AppInfo>;

// The least a record needs for the prefetch: the identifier that finds its entry in the
// configuration, and the source that decides which downloads it causes.
AppPtr record(const QString &bundleIdentifier, quint8 source)
{
    auto app = std::make_shared<AppInfo>();
    app->setBundleIdentifier(bundleIdentifier);
    app->setUpdateInfoSource(source);
    return app;
}

// Entries are keyed by bundle identifier. A record whose identifier has no entry here is still
// handled, with empty settings.
std::shared_ptr<ConfigFile> configWith(const QJsonObject &entries)
{
    return std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"), entries}});
}

// A single definition says version "1.0" while the bulk file says "bulk-" plus the name, so the
// cached text shows which of the two downloads it came from.
QByteArray caskText(const QString &name) { return QStringLiteral("{\"vers\":\"1.0\",\"link\":\"%1.dmg\"}").arg(name).toUtf8(); }

// The bulk cask file: `count` casks "pad0", "pad1", ... plus the named ones.
QByteArray bulkFile(int count, const QStringList &named = {})
{
    QJsonObject all;
    for (const QString &name : named) all.insert(name, QJsonObject{{QStringLiteral("vers"), QStringLiteral("bulk-") + name}});
    // The loop runs on the size of the object, so the named casks count towards the total: 1000
    // with 11 names adds pad0 to pad988. The tests of the size limit depend on this exact count.
    for (int i = 0; all.size() < count; ++i)
        all.insert(QStringLiteral("pad%1").arg(i), QJsonObject{{QStringLiteral("vers"), QStringLiteral("1")}});
    return ConfigFileWriter::compressXZ(QJsonDocument(all).toJson(QJsonDocument::Compact), 0);
}

// The answer for one application, an array with a single object. The identifier inside it is a
// parameter apart from the fixture's file name, so a test can let the server answer with an
// identifier other than the one asked for.
QByteArray dbEntries(const QString &bundleIdentifier, const QString &version = QStringLiteral("2.0"))
{
    return QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("CFBundleIdentifier"), bundleIdentifier},
                                                {QStringLiteral("CFBundleShortVersionString"), version}}})
        .toJson(QJsonDocument::Compact);
}

// One release with both of its versions. The sparkle: attributes need the namespace declaration,
// without which a namespace-aware XML reader rejects the text.
QByteArray rssFeed()
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><item><title>2.0</title><enclosure url=\"App.dmg\" sparkle:version=\"200\" "
           "sparkle:shortVersionString=\"2.0\"/></item></channel></rss>";
}

// The identifiers of a receive_array request, in the order sent.
QStringList askedIdentifiers(const TestSupport::RecordedRequest &request)
{
    // The form field "r" is a JSON object with the identifiers as keys. QJsonObject returns its
    // keys sorted, so first() gives the smallest identifier of the request.
    return QJsonDocument::fromJson(ProductServer::formField(request.body, QStringLiteral("r")).toUtf8()).object().keys();
}

// Every wait of the program's sleeper, from any thread.
struct Waits {
    // Guards the list, since the observer may append from a fetching thread while the test reads.
    QMutex mutex;
    QList<double> seconds;
    Waits()
    {
        // The observer keeps a pointer to this object, so a Waits must stay where it was created.
        // Create it right before the prefetch under test, or earlier waits end up in the list too.
        Platform::Clock::setSleepObserver([this](double s) {
            QMutexLocker lock(&mutex);
            seconds << s;
        });
    }
    // Takes the observer away before the list and the mutex are destroyed; a later wait would
    // otherwise write into a dead object.
    ~Waits() { Platform::Clock::setSleepObserver(nullptr); }
    QList<double> list()
    {
        QMutexLocker lock(&mutex);
        return seconds;
    }
};

// Runs the prefetch against a local server that answers from the fixture folder. The cache manager
// is one shared instance for the whole process, so what one test caches would answer the lookups
// of the next; it is therefore emptied before and after each test.
class Prefetch : public testing::Test {
protected:
    FixtureFolder fixtures;
    // Built from fixtures.path, so the folder has to be declared first. Destruction runs the other
    // way round: the services go first, then the server, then its folder.
    ProductServer product{fixtures.path};
    std::unique_ptr<ServicesScope> services;
    NetworkCacheManager *cache = NetworkCacheManager::sharedInstance();
    double previousScale = 1;

    void SetUp() override
    {
        // The server has to be running before the services are pointed at its base address. If it
        // does not start, the assertion ends the set-up here and the test body is not run.
        ASSERT_TRUE(product.start());
        services = std::make_unique<ServicesScope>(product.baseURLText());
        cache->clearCache();
        previousScale = Platform::Clock::sleepScale();
        // With a scale of 0 the waits of 7 and 15 seconds between database requests cost the tests
        // no time. The observer in Waits still gets the unscaled seconds.
        Platform::Clock::setSleepScale(0);
    }
    void TearDown() override
    {
        cache->clearCache();
        // The scale is global to the process, so the value found in SetUp is put back for the
        // tests that follow.
        Platform::Clock::setSleepScale(previousScale);
    }

    int requestCount(const QString &path) const { return int(product.requestsFor(path).size()); }
    // Without a leading slash, as fixture files are named relative to the folder. To count
    // requests the callers put a slash in front.
    QString caskPath(const QString &name) const { return QStringLiteral("files/casks_manual/%1.rb").arg(name); }
    // Casks are cached under their full address, so a lookup has to be built by the same helper
    // and with the same staging as the prefetch used.
    QString caskURL(const QString &name, qint64 staging = 0) const { return CaskHelper::getCaskURLForCaskname(name, staging); }
};

} // namespace

// --- Planning rules --------------------------------------------------------------------------------

TEST(PrefetchRules, StoreSettingFollowsTheUpdateSourceAndTheEntry)
{
    struct Case {
        quint8 source;
        QJsonObject entry;
        const char *expected;   // nullptr: not queried
    };
    const QJsonObject none;
    const QJsonObject hadLatest{{QStringLiteral("al"), 1}};
    const QJsonObject hadLatestOff{{QStringLiteral("al"), 0}};
    const QJsonObject fixup{{QStringLiteral("af"), true}};
    // Sources 0, 4 and 5 are asked of the database, with "1" if "al" is 1 and "0" if it is 0 or
    // absent. Source 1 is asked only because of "af", and then with "1"; "al" alone does not bring
    // it in. The rows for 2, 3 and 6 give no setting.
    const Case cases[] = {
        {0, none, "0"}, {0, hadLatest, "1"}, {4, hadLatest, "1"}, {5, none, "0"}, {5, hadLatestOff, "0"},
        {1, none, nullptr}, {1, fixup, "1"}, {1, hadLatest, nullptr},
        {2, hadLatest, nullptr}, {3, hadLatest, nullptr}, {6, none, nullptr},
    };
    for (const Case &c : cases) {
        const QString setting = NetworkCacheManager::storeSettingForApp(c.source, ConfigFileEntry(c.entry));
        // "Not queried" has to be a null string. An empty but non-null one fails the check in the
        // other branch.
        if (c.expected) EXPECT_EQ(setting, QString::fromLatin1(c.expected)) << int(c.source);
        else EXPECT_TRUE(setting.isNull()) << int(c.source) << " " << setting.toStdString();
    }
}

TEST(PrefetchRules, ACaskFileIsNeededForCaskSourcesAndFeedsWithoutReliableDates)
{
    const QString feed = QStringLiteral("https://example.com/appcast.xml");
    struct Case {
        quint8 source;
        QJsonObject entry;
        bool needed;
    };
    // Two separate rules. Sources 3 and 4 need the file as soon as "cn" is there, and "nv" does
    // not change that. Otherwise "cn" has to come with a real feed address, and "fp", "nv" or "fi"
    // each switch the need off. An address starting with NOFEED_ counts as no feed.
    const Case cases[] = {
        {3, {{"cn", "a"}}, true},
        {4, {{"cn", "a"}, {"nv", 1}}, true},
        {3, {}, false},
        {5, {{"cn", "a"}}, false},
        {2, {{"cn", "a"}, {"fe", feed}}, true},
        {5, {{"cn", "a"}, {"fe", feed}}, true},   // the feed rule does not look at the source
        {2, {{"cn", "a"}, {"fe", feed}, {"fp", 1}}, false},
        {2, {{"cn", "a"}, {"fe", feed}, {"nv", 1}}, false},
        {2, {{"cn", "a"}, {"fe", feed}, {"fi", 1}}, false},
        {2, {{"cn", "a"}, {"fe", "NOFEED_x"}}, false},
        {2, {{"fe", feed}}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NetworkCacheManager::needsCaskfile(c.source, ConfigFileEntry(c.entry)), c.needed)
            << int(c.source) << " " << QJsonDocument(c.entry).toJson(QJsonDocument::Compact).toStdString();
}

TEST(PrefetchRules, DatabaseChunksHoldAtMost650IdentifiersSpreadRoundRobin)
{
    struct Case {
        int count;
        QList<qsizetype> sizes;
    };
    // The number of chunks is the count divided by 650, rounded up, and the sizes differ by one at
    // most. So 651 gives two chunks of 326 and 325 and not 650 and 1, and 1301 gives three of 434,
    // 434 and 433. An empty set gives no chunk.
    const Case cases[] = {{0, {}}, {1, {1}}, {650, {650}}, {651, {326, 325}}, {700, {350, 350}}, {1300, {434, 433, 433}}, {1301, {434, 434, 433}}};
    for (const Case &c : cases) {
        QVariantMap set;
        // QVariantMap sorts its keys as text. Padding to five digits makes that the numeric order,
        // so com.example.00001 is the second key and belongs in chunk 1 when there is more than
        // one.
        for (int i = 0; i < c.count; ++i) set.insert(QStringLiteral("com.example.%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("0"));
        const QList<QVariantMap> chunks = NetworkCacheManager::databaseChunks(set);
        QList<qsizetype> sizes;
        for (const QVariantMap &chunk : chunks) sizes << chunk.size();
        EXPECT_EQ(sizes, c.sizes) << c.count;
        // The k-th key goes to chunk k modulo the number of chunks.
        const QStringList keys = set.keys();
        // For the empty set this loop does not run, which keeps the modulo from dividing by zero
        // chunks.
        for (qsizetype k = 0; k < keys.size(); ++k)
            ASSERT_TRUE(chunks.at(k % chunks.size()).contains(keys.at(k))) << c.count << " " << k;
    }
}

// --- Casks -------------------------------------------------------------------------------------------

TEST_F(Prefetch, TheBulkCaskFileIsFetchedFrom11CaskRecordsAndUsedWhenItHoldsMoreThan1000)
{
    struct Case {
        int caskRecords;
        int bulkEntries;
        bool bulkFetched;
        bool bulkUsed;
    };
    // The rows lie on both sides of two limits. With 10 cask records the bulk file is not
    // requested although it is there; with 11 it is. A file of 1000 casks is thrown away, one of
    // 1001 is used.
    const Case cases[] = {{10, 2000, false, false}, {11, 2000, true, true}, {11, 1000, true, false}, {11, 1001, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.caskRecords << " records, " << c.bulkEntries << " casks");
        // The server's request list and the shared cache live on from row to row. Without clearing
        // both, the counts would add up and casks of the previous row could answer for this one.
        product.server().clearRequests();
        cache->clearCache();
        QJsonObject entries;
        QList<AppPtr> apps;
        QStringList names;
        for (int i = 0; i < c.caskRecords; ++i) {
            const QString name = QStringLiteral("cask%1").arg(i);
            names << name;
            // The single files are served in each row, even when the bulk file should do. That way
            // the request count shows which path was taken, not which one happened to be possible.
            fixtures.file(caskPath(name), caskText(name));
            entries.insert(QStringLiteral("com.example.cask%1").arg(i), QJsonObject{{QStringLiteral("cn"), name}});
            apps << record(QStringLiteral("com.example.cask%1").arg(i), UpdateInfoSourceVersionedCask);
        }
        // The named casks are in the bulk file in each row, so a fallback to single downloads
        // comes from its size and not from a cask it lacks.
        fixtures.file(QStringLiteral("files/casks_manual/_allcasks.encr"), bulkFile(c.bulkEntries, names));
        TestSupport::LogCapture log;
        cache->cacheInfoForApps(apps, {}, configWith(entries));

        EXPECT_EQ(requestCount(QStringLiteral("/files/casks_manual/_allcasks.encr")), c.bulkFetched ? 1 : 0);
        int single = 0;
        for (const QString &name : names) single += requestCount(QLatin1Char('/') + caskPath(name));
        // All or nothing: a bulk file of 1000 casks holds the 11 wanted ones, and still each of
        // them is downloaded singly.
        EXPECT_EQ(single, c.bulkUsed ? 0 : c.caskRecords);
        // A bulk file that arrives but is too small is logged as a failed download. If it was not
        // requested at all, the message must stay out.
        EXPECT_EQ(log.contains(QStringLiteral("Error: _allcasks download failed - maybe a temporary connection issue?")),
                  c.bulkFetched && !c.bulkUsed);
        // Either way every cask is cached under its address.
        const QString expected = c.bulkUsed ? QStringLiteral("{\"vers\":\"bulk-cask0\"}") : QString::fromUtf8(caskText(QStringLiteral("cask0")));
        EXPECT_EQ(cache->getCacheForCaskURL(caskURL(QStringLiteral("cask0"))), expected);
        EXPECT_EQ(cache->getCacheForCaskURL(caskURL(names.last())).isEmpty(), false);
        // Versioned casks are not asked of the database.
        EXPECT_EQ(requestCount(QStringLiteral("/receive_array.cgi")), 0);
    }
}

TEST_F(Prefetch, StagedUpdatesAndCasksMissingFromTheBulkFileAreDownloadedOneByOne)
{
    QJsonObject entries;
    QList<AppPtr> apps;
    QStringList inBulk;
    // Eleven plain records are enough to have the bulk file fetched; the three special ones come
    // on top.
    for (int i = 0; i < 11; ++i) {
        const QString name = QStringLiteral("cask%1").arg(i);
        inBulk << name;
        entries.insert(QStringLiteral("com.example.cask%1").arg(i), QJsonObject{{QStringLiteral("cn"), name}});
        apps << record(QStringLiteral("com.example.cask%1").arg(i), UpdateInfoSourceVersionedCask);
    }
    // Staged by three days: the folder of two days ago, even though the bulk file has it.
    entries.insert(QStringLiteral("com.example.staged"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("cask0")}, {QStringLiteral("st"), 3}});
    apps << record(QStringLiteral("com.example.staged"), UpdateInfoSourceVersionedCask);
    // Staging 1 counts as none.
    entries.insert(QStringLiteral("com.example.stagedone"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("cask1")}, {QStringLiteral("st"), 1}});
    apps << record(QStringLiteral("com.example.stagedone"), UpdateInfoSourceVersionedCask);
    entries.insert(QStringLiteral("com.example.missing"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("missing")}});
    apps << record(QStringLiteral("com.example.missing"), UpdateInfoSourceVersionedCask);
    fixtures.file(caskPath(QStringLiteral("missing")), caskText(QStringLiteral("missing")));
    // The folder name of a staged cask depends on the date, so address and path are taken from the
    // helper and not written out here.
    const QString stagedURL = caskURL(QStringLiteral("cask0"), 3);
    const QString stagedPath = QUrl(stagedURL).path();
    ASSERT_TRUE(stagedPath.contains(QStringLiteral("/files/casks_manual_"))) << stagedPath.toStdString();
    // mid(1) drops the leading slash of the request path, because fixture names are relative to
    // the folder.
    fixtures.file(stagedPath.mid(1), caskText(QStringLiteral("staged")));
    // Lists cask0 to cask10 but not "missing", and at 1500 entries it is large enough to be used.
    fixtures.file(QStringLiteral("files/casks_manual/_allcasks.encr"), bulkFile(1500, inBulk));

    cache->cacheInfoForApps(apps, {}, configWith(entries));

    EXPECT_EQ(requestCount(stagedPath), 1);
    EXPECT_EQ(requestCount(QLatin1Char('/') + caskPath(QStringLiteral("missing"))), 1);
    // cask0 was requested once from its staged folder, but not from the plain one, where the bulk
    // file already supplied it. cask1 shows the same for staging 1.
    EXPECT_EQ(requestCount(QLatin1Char('/') + caskPath(QStringLiteral("cask0"))), 0);
    EXPECT_EQ(requestCount(QLatin1Char('/') + caskPath(QStringLiteral("cask1"))), 0);
    // One cask name now has two cache entries, one for each address. The staged text must not
    // replace the plain one, or applications without staging would get the held-back definition.
    EXPECT_EQ(cache->getCacheForCaskURL(stagedURL), QString::fromUtf8(caskText(QStringLiteral("staged"))));
    EXPECT_EQ(cache->getCacheForCaskURL(caskURL(QStringLiteral("cask0"))), QStringLiteral("{\"vers\":\"bulk-cask0\"}"));
    EXPECT_EQ(cache->getCacheForCaskURL(caskURL(QStringLiteral("missing"))), QString::fromUtf8(caskText(QStringLiteral("missing"))));
    // The scan's cask lookups are answered without a request.
    product.server().clearRequests();
    EXPECT_EQ(CaskHelper::downloadCaskfile(QStringLiteral("cask0"), 0, 5, 0, 0, true), QStringLiteral("{\"vers\":\"bulk-cask0\"}"));
    // The staging is part of the lookup here as well: 3 finds the entry stored under the staged
    // address.
    EXPECT_FALSE(CaskHelper::getCachedCaskfile(QStringLiteral("cask0"), 3).isEmpty());
    EXPECT_TRUE(product.requests().isEmpty());
}

TEST_F(Prefetch, ABulkEntryThatIsNoDefinitionIsReportedAndNotCached)
{
    QJsonObject all;
    // A string where the other casks have an object. No definition text can be made from it, which
    // fails the length check, and the report names the cask.
    all.insert(QStringLiteral("odd"), QStringLiteral("not a definition"));
    // "odd" counts as one of the 1100 entries, so the file passes the limit and the bad entry is
    // met while a usable bulk file is being read.
    for (int i = 0; all.size() < 1100; ++i) all.insert(QStringLiteral("pad%1").arg(i), QJsonObject{{QStringLiteral("vers"), 1}});
    fixtures.file(QStringLiteral("files/casks_manual/_allcasks.encr"),
                  ConfigFileWriter::compressXZ(QJsonDocument(all).toJson(QJsonDocument::Compact), 0));
    QJsonObject entries;
    QList<AppPtr> apps;
    for (int i = 0; i < 11; ++i) {
        const QString bid = QStringLiteral("com.example.p%1").arg(i);
        // Record 0 points to "odd" and records 1 to 10 to pad1 to pad10. The good casks show that
        // one bad entry does not stop the others from being cached.
        entries.insert(bid, QJsonObject{{QStringLiteral("cn"), i == 0 ? QStringLiteral("odd") : QStringLiteral("pad%1").arg(i)}});
        apps << record(bid, UpdateInfoSourceVersionedCask);
    }
    TestSupport::FailedCheckRecorder checks;
    cache->cacheInfoForApps(apps, {}, configWith(entries));
    ASSERT_EQ(checks.texts().size(), 1);
    EXPECT_TRUE(checks.texts().first().contains(QStringLiteral("caskfileContents.length INFO: odd")));
    EXPECT_TRUE(cache->getCacheForCaskURL(caskURL(QStringLiteral("odd"))).isNull());
    EXPECT_FALSE(cache->getCacheForCaskURL(caskURL(QStringLiteral("pad1"))).isNull());
}

// --- Feeds ----------------------------------------------------------------------------------------------

TEST_F(Prefetch, FeedsOfAppcastRecordsAreFetchedWithTheirUserAgentAndOnlyValidOnesKept)
{
    // The feed addresses have to carry the base address of the running server, so the entries are
    // put together at run time.
    const QString base = product.baseURLText();
    fixtures.file(QStringLiteral("feeds/good.xml"), rssFeed());
    fixtures.file(QStringLiteral("feeds/agent.xml"), rssFeed());
    // A page that downloads without an error but is no appcast. The feed's content decides whether
    // it is kept, not the success of the request.
    fixtures.file(QStringLiteral("feeds/broken.xml"), "<html>maintenance</html>");
    fixtures.file(QStringLiteral("feeds/notasked.xml"), rssFeed());
    const QJsonObject entries{
        {QStringLiteral("com.example.good"), QJsonObject{{QStringLiteral("fe"), base + QStringLiteral("/feeds/good.xml")}}},
        {QStringLiteral("com.example.agent"), QJsonObject{{QStringLiteral("fe"), base + QStringLiteral("/feeds/agent.xml")},
                                                          {QStringLiteral("fa"), QStringLiteral("Custom/1.0")}}},
        {QStringLiteral("com.example.broken"), QJsonObject{{QStringLiteral("fe"), base + QStringLiteral("/feeds/broken.xml")}}},
        {QStringLiteral("com.example.nofeed"), QJsonObject{{QStringLiteral("fe"), QStringLiteral("NOFEED_") + base}}},
        // Only records whose source is the appcast fetch their feed.
        {QStringLiteral("com.example.notasked"), QJsonObject{{QStringLiteral("fe"), base + QStringLiteral("/feeds/notasked.xml")}}},
    };
    const QList<AppPtr> apps{record(QStringLiteral("com.example.good"), UpdateInfoSourceSparkleFeed),
                             record(QStringLiteral("com.example.agent"), UpdateInfoSourceSparkleFeed),
                             record(QStringLiteral("com.example.broken"), UpdateInfoSourceSparkleFeed),
                             record(QStringLiteral("com.example.nofeed"), UpdateInfoSourceSparkleFeed),
                             record(QStringLiteral("com.example.notasked"), UpdateInfoSourceVersionedCask)};
    cache->cacheInfoForApps(apps, {}, configWith(entries));

    // The cache holds the feed as the bytes the server sent, so the text can be compared directly.
    EXPECT_EQ(cache->getCacheForFeedURL(base + QStringLiteral("/feeds/good.xml")), rssFeed());
    EXPECT_EQ(cache->getCacheForFeedURL(base + QStringLiteral("/feeds/agent.xml")), rssFeed());
    EXPECT_TRUE(cache->getCacheForFeedURL(base + QStringLiteral("/feeds/broken.xml")).isNull());
    EXPECT_EQ(requestCount(QStringLiteral("/feeds/broken.xml")), 3);   // the feed's own attempts
    EXPECT_EQ(requestCount(QStringLiteral("/feeds/notasked.xml")), 0);
    // A valid feed is fetched once. The broken one above used up three attempts.
    const auto agent = product.requestsFor(QStringLiteral("/feeds/agent.xml"));
    ASSERT_EQ(agent.size(), 1);
    EXPECT_EQ(agent[0].header("User-Agent"), QByteArray("Custom/1.0"));
    EXPECT_EQ(agent[0].header("Accept"), QByteArray("text/javascript, text/html, application/xml, */*"));
    // The appcast parser reads the cached feed without a request.
    product.server().clearRequests();
    EXPECT_NE(SparkleFeedParser::initWithFeedURL(base + QStringLiteral("/feeds/good.xml")), nullptr);
    EXPECT_TRUE(product.requests().isEmpty());
}

TEST_F(Prefetch, AtMostSixteenFetchesRunAtOnce)
{
    // The server may run its handler on several threads at once, so the counter and its peak are
    // atomic. The handler refers to these locals, so no request may arrive after the test has
    // ended.
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    product.server().setHandler([&](const TestSupport::RecordedRequest &) -> std::optional<StandInServer::Answer> {
        const int now = ++inFlight;
        int seen = most.load();
        // Raises the peak to this thread's count. If another thread changed the peak in between,
        // the exchange fails and loads the new value into "seen", and the loop ends once that is
        // at least as high as "now".
        while (now > seen && !most.compare_exchange_weak(seen, now)) {}
        // Holds each request open for a while so that parallel ones overlap. Without it they could
        // finish one after the other and the peak would stay at 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        --inFlight;
        return std::nullopt;   // the fixtures answer
    });
    QJsonObject entries;
    QList<AppPtr> apps;
    // Three times as many feeds as may run at once, so fetches have to wait for a free place.
    for (int i = 0; i < 48; ++i) {
        const QString bid = QStringLiteral("com.example.f%1").arg(i);
        fixtures.file(QStringLiteral("feeds/f%1.xml").arg(i), rssFeed());
        entries.insert(bid, QJsonObject{{QStringLiteral("fe"), product.baseURLText() + QStringLiteral("/feeds/f%1.xml").arg(i)}});
        apps << record(bid, UpdateInfoSourceSparkleFeed);
    }
    cache->cacheInfoForApps(apps, {}, configWith(entries));
    EXPECT_LE(most.load(), NetworkCacheManager::kMaximumConcurrentFetches);
    // The upper limit is a rule, but how many requests really overlap depends on the scheduler.
    // Two is enough to prove that they run side by side.
    EXPECT_GE(most.load(), 2);
    for (int i = 0; i < 48; ++i)
        EXPECT_FALSE(cache->getCacheForFeedURL(product.baseURLText() + QStringLiteral("/feeds/f%1.xml").arg(i)).isNull()) << i;
}

// --- The database ---------------------------------------------------------------------------------------

TEST_F(Prefetch, DatabaseEntriesComeInChunksSevenSecondsApartAndAnswerTheirStoreSettingOnly)
{
    QJsonObject entries;
    QList<AppPtr> apps;
    // One application more than a single request may hold, so two requests are needed.
    for (int i = 0; i < 651; ++i) {
        const QString bid = QStringLiteral("com.example.db%1").arg(i, 4, 10, QLatin1Char('0'));
        fixtures.file(QStringLiteral("db/%1.json").arg(bid), dbEntries(bid));
        // Odd numbers get "al" and with it the store setting "1", even ones "0". With two chunks
        // dealt in turn, the even numbers fill the first request and the odd ones the second.
        if (i % 2) entries.insert(bid, QJsonObject{{QStringLiteral("al"), 1}});
        apps << record(bid, UpdateInfoSourceDB);
    }
    Waits waits;
    cache->cacheInfoForApps(apps, {}, configWith(entries));

    const auto requests = product.requestsFor(QStringLiteral("/receive_array.cgi"));
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(askedIdentifiers(requests[0]).size(), 326);
    EXPECT_EQ(askedIdentifiers(requests[1]).size(), 325);
    EXPECT_EQ(askedIdentifiers(requests[0]).first(), QStringLiteral("com.example.db0000"));
    EXPECT_EQ(askedIdentifiers(requests[1]).first(), QStringLiteral("com.example.db0001"));
    // First a short wait of 0.1 seconds, then 7 for the second chunk. No wait follows the last
    // request.
    EXPECT_EQ(waits.list(), (QList<double>{0.1, 7}));

    const auto zero = cache->getCacheForDBApp(QStringLiteral("com.example.db0000"), 0);
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->first().toMap().value(QStringLiteral("CFBundleIdentifier")).toString(), QStringLiteral("com.example.db0000"));
    // The store setting is part of the cache lookup. An entry fetched with 0 must not answer a
    // question asked with 1, and the next two lines show the reverse.
    EXPECT_FALSE(cache->getCacheForDBApp(QStringLiteral("com.example.db0000"), 1).has_value());
    EXPECT_TRUE(cache->getCacheForDBApp(QStringLiteral("com.example.db0001"), 1).has_value());
    EXPECT_FALSE(cache->getCacheForDBApp(QStringLiteral("com.example.db0001"), 0).has_value());

    // The single-application query answers from the cache.
    product.server().clearRequests();
    EXPECT_TRUE(CGIInfoHelper::receiveInfoForApp(QStringLiteral("com.example.db0650"), 0).has_value());
    EXPECT_TRUE(product.requestsFor(QStringLiteral("/receive.cgi")).isEmpty());
    // Number 650 is even and so was cached with setting 0. Asked with 1 it is not in the cache,
    // and exactly one request goes to the server.
    EXPECT_TRUE(CGIInfoHelper::receiveInfoForApp(QStringLiteral("com.example.db0650"), 1).has_value());
    EXPECT_EQ(product.requestsFor(QStringLiteral("/receive.cgi")).size(), 1);
}

TEST_F(Prefetch, AFailedOrEmptyChunkCostsFifteenSecondsAndTheNextChunkStillComes)
{
    struct Case {
        const char *name;
        bool failing;
    };
    // A request that fails and one that brings back no entries have to lead to the same waits and
    // the same cache.
    for (const Case &c : {Case{"failed", true}, Case{"empty", false}}) {
        SCOPED_TRACE(c.name);
        product.server().clearRequests();
        cache->clearCache();
        // The first row writes a file for each of the 700 applications. They have to go, or the
        // even numbers would still be known in the "empty" row.
        QDir(fixtures.path + QStringLiteral("/db")).removeRecursively();
        QList<AppPtr> apps;
        // 700 makes two chunks of 350. The even numbers are in the first, the one that is lost,
        // and the odd ones in the second.
        for (int i = 0; i < 700; ++i) {
            const QString bid = QStringLiteral("com.example.db%1").arg(i, 4, 10, QLatin1Char('0'));
            // The empty case: the first chunk's applications are unknown to the database.
            if (c.failing || i % 2) fixtures.file(QStringLiteral("db/%1.json").arg(bid), dbEntries(bid));
            apps << record(bid, UpdateInfoSourceNoInfo);
        }
        // The rule is queued for one request, so it hits the first chunk and the second is
        // answered from the fixtures.
        if (c.failing) product.server().enqueueRouteRule(QStringLiteral("/receive_array.cgi"), StandInServer::RouteRule::failing());
        Waits waits;
        cache->cacheInfoForApps(apps, {}, configWith({}));
        // Two requests for two chunks: the lost chunk is not sent again.
        EXPECT_EQ(requestCount(QStringLiteral("/receive_array.cgi")), 2);
        // The penalty of 15 seconds comes on top of the usual 7 between chunks, which makes 22
        // before the second request.
        EXPECT_EQ(waits.list(), (QList<double>{0.1, 15, 7}));
        // Number 0 was in the lost chunk and stays unknown. 1 and 699 are odd, so they came with
        // the second.
        EXPECT_FALSE(cache->getCacheForDBApp(QStringLiteral("com.example.db0000"), 0).has_value());
        EXPECT_TRUE(cache->getCacheForDBApp(QStringLiteral("com.example.db0001"), 0).has_value());
        EXPECT_TRUE(cache->getCacheForDBApp(QStringLiteral("com.example.db0699"), 0).has_value());
    }
}

TEST_F(Prefetch, AnswersForCleanedIdentifiersAreMatchedBackAndStrangersReported)
{
    // The query sends "com.a&b;c" as "com.abc", and the server answers that form.
    fixtures.file(QStringLiteral("db/com.abc.json"), dbEntries(QStringLiteral("com.abc")));
    // An answer for an identifier that nobody asked for.
    fixtures.file(QStringLiteral("db/com.example.asked.json"), dbEntries(QStringLiteral("com.example.stranger")));
    // The entry is stored under the identifier as the application has it. The setting "1" can be
    // found for the answer "com.abc" only if that is traced back to this spelling.
    const QJsonObject entries{{QStringLiteral("com.a&b;c"), QJsonObject{{QStringLiteral("al"), 1}}}};
    TestSupport::FailedCheckRecorder checks;
    cache->cacheInfoForApps({record(QStringLiteral("com.a&b;c"), UpdateInfoSourceDB),
                             record(QStringLiteral("com.example.asked"), UpdateInfoSourceDB)},
                            {}, configWith(entries));
    EXPECT_TRUE(cache->getCacheForDBApp(QStringLiteral("com.abc"), 1).has_value());
    // The entry is cached under the identifier in the answer. A lookup with the raw spelling finds
    // nothing, so callers have to use the cleaned form.
    EXPECT_FALSE(cache->getCacheForDBApp(QStringLiteral("com.a&b;c"), 1).has_value());
    EXPECT_FALSE(cache->getCacheForDBApp(QStringLiteral("com.example.stranger"), 0).has_value());
    // One report, for the stranger. The cleaned identifier differs from the one in the record too,
    // but must not be reported.
    ASSERT_EQ(checks.texts().size(), 1);
    EXPECT_TRUE(checks.texts().first().contains(QStringLiteral("INFO: bid com.example.stranger (null) "))) << checks.texts().first().toStdString();
}

// --- Records and provisional records ----------------------------------------------------------------------

TEST_F(Prefetch, ARecordWithoutIdentifierIsReportedAndSkipped)
{
    fixtures.file(QStringLiteral("db/com.example.kept.json"), dbEntries(QStringLiteral("com.example.kept")));
    TestSupport::FailedCheckRecorder checks;
    // The bad record stands first, so the good one is reached only if the prefetch carries on
    // after the report.
    cache->cacheInfoForApps({record(QString(), UpdateInfoSourceDB), record(QStringLiteral("com.example.kept"), UpdateInfoSourceDB)},
                            {}, configWith({}));
    ASSERT_EQ(checks.texts().size(), 1);
    EXPECT_TRUE(checks.texts().first().contains(QStringLiteral("appInfo.bundleIdentifier.length")));
    const auto requests = product.requestsFor(QStringLiteral("/receive_array.cgi"));
    ASSERT_EQ(requests.size(), 1);
    // The whole list is compared, so an empty key sent to the server would fail here.
    EXPECT_EQ(askedIdentifiers(requests[0]), QStringList{QStringLiteral("com.example.kept")});
}

TEST_F(Prefetch, ProvisionalRecordsTakeTheirSourceFromTheEntryAndTheStoreReceipt)
{
    const QString apps = TestSupport::makeTempDir(QStringLiteral("apps"));
    const QString feed = QStringLiteral("https://example.com/a.xml");
    struct Case {
        const char *bid;
        QJsonObject entry;
        bool receipt;
        quint8 source;
    };
    // A receipt or "ai" makes the source 1, unless "ao" cancels it and the remaining rules apply.
    // Then a feed comes before a cask, so the entry with both gives 2. "cn" without a usable feed
    // gives 3, or 4 together with "nv". With nothing to go by the source is 5.
    const Case cases[] = {
        {"com.example.store", {}, true, 1},
        {"com.example.storeout", {{"ao", 1}, {"cn", "x"}}, true, 3},
        {"com.example.movedin", {{"ai", 1}}, false, 1},
        {"com.example.movedinout", {{"ai", 1}, {"ao", 1}, {"fe", feed}}, false, 2},
        {"com.example.feed", {{"fe", feed}, {"cn", "x"}}, false, 2},
        {"com.example.nofeed", {{"fe", "NOFEED_"}, {"cn", "x"}}, false, 3},
        {"com.example.dbonly", {}, false, 5},
        {"com.example.cask", {{"cn", "x"}}, false, 3},
        {"com.example.caskdb", {{"cn", "x"}, {"nv", 1}}, false, 4},
    };
    QJsonObject entries;
    QStringList paths;
    for (const Case &c : cases) {
        const QString path = apps + QLatin1Char('/') + QString::fromLatin1(c.bid) + QStringLiteral(".app");
        ASSERT_TRUE(BundleFixtures::makeApp(path, QString::fromLatin1(c.bid)));
        // The folder alone marks a store application; no receipt file is put into it.
        if (c.receipt) QDir().mkpath(path + QStringLiteral("/Contents/_MASReceipt"));
        entries.insert(QString::fromLatin1(c.bid), c.entry);
        paths << path;
    }
    // A folder without Info.plist gives no record.
    QDir().mkpath(apps + QStringLiteral("/Empty.app/Contents"));
    // Put in second place and not at the end, so that skipping it is seen not to disturb the
    // order: the second record still has to match the second case.
    paths.insert(1, apps + QStringLiteral("/Empty.app"));

    const QList<AppPtr> records = NetworkCacheManager::_getFakeAppsFromPaths(paths, configWith(entries));
    ASSERT_EQ(records.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]->bundleIdentifier(), QString::fromLatin1(cases[i].bid));
        EXPECT_EQ(int(records[i]->updateInfoSource()), int(cases[i].source)) << cases[i].bid;
    }
}

TEST_F(Prefetch, AnEmptyListPrefetchesForRecordsMadeFromThePaths)
{
    const QString apps = TestSupport::makeTempDir(QStringLiteral("apps"));
    QStringList paths;
    // 200 identifiers fit into one chunk, so a single request has to carry them all.
    for (int i = 0; i < 200; ++i) {
        const QString bid = QStringLiteral("com.example.fresh%1").arg(i, 3, 10, QLatin1Char('0'));
        const QString path = apps + QStringLiteral("/Fresh%1.app").arg(i);
        ASSERT_TRUE(BundleFixtures::makeApp(path, bid));
        fixtures.file(QStringLiteral("db/%1.json").arg(bid), dbEntries(bid));
        paths << path;
    }
    // With no records given, identifier and source have to come from the bundles. They have
    // neither an entry nor a receipt, so they are asked of the database, with setting 0.
    cache->cacheInfoForApps({}, paths, configWith({}));
    const auto requests = product.requestsFor(QStringLiteral("/receive_array.cgi"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(askedIdentifiers(requests[0]).size(), 200);
    EXPECT_TRUE(cache->getCacheForDBApp(QStringLiteral("com.example.fresh123"), 0).has_value());
}
