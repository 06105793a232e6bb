// The network prefetch for 1,000 applications beside its floor, against the
// product server's double running as a process of its own
// (tests/velkora_product_server --latency 20: every answer waits 20 ms), with
// the program's fixed waits scaled to 0.
//
//   BM_Prefetch: NetworkCacheManager::cacheInfoForApps of 1,000 records: the bulk
//     cask file, 250 appcasts and 75 single casks on the pool of 16 workers, then
//     the database entries of 700 applications in two requests.
//   BM_Floor: the same requests issued directly with libcurl on 16 threads (one
//     easy handle per thread), the bulk file decoded with liblzma and read with
//     QJsonDocument, the database answers inflated with zlib and read, every
//     result kept in a locked table. Its database requests carry the same
//     identifier lists, their bodies made beforehand.
//
// Counters: peak_threads (the process's threads at their most, sampled every
// millisecond; the sampler counts for both) and requests per iteration.
#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"
#include "Sources/CaskHelper.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/NetworkCacheManager.h"
#include "Sources/ServiceSettings.h"
#include "bench/BenchMain.h"
#include "bench/Interleaving.h"
#include "tools/ConfigFileWriter.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <lzma.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The index alone decides what an application is: 0 to 249 are feeds, 250 to 549 casks of the bulk
// file (250 to 274 of them staged), 550 to 599 single casks, and 600 to 999 have nothing but
// database entries. The groups must leave some of kApps over, because BM_Prefetch looks up the
// last index as a database application.
constexpr int kApps = 1000;
constexpr int kFeeds = 250;        // appcast applications
constexpr int kCaskDB = 300;       // casks without version, with database entries (in the bulk file)
constexpr int kStaged = 25;        // of those, with staged updates (single downloads)
constexpr int kSingleCasks = 50;   // versioned casks missing from the bulk file
constexpr int kThreads = NetworkCacheManager::kMaximumConcurrentFetches;

// buildFixtures fills this once, before the measured loops; the code here only reads it
// afterwards, which is why the floor's workers can index getURLs without a lock.
struct Inputs {
    QString base;
    QList<std::shared_ptr<AppInfo>> apps;
    std::shared_ptr<ConfigFile> config;
    // The floor's work.
    std::string bulkURL;
    // 275 names, the 300 casks less the 25 staged ones. The staged ones are in the bulk file too
    // but are fetched singly.
    QStringList bulkNames;                 // casks taken from the bulk file
    // 250 appcasts, 25 staged casks and 50 single casks make 325 addresses. They stand in index
    // order, so the first one is an appcast; BM_Prefetch relies on that when it looks up
    // getURLs[0] as a feed.
    std::vector<std::string> getURLs;      // appcasts and single casks
    std::string arrayURL;
    std::vector<std::string> arrayBodies;
} g;

// Stays null until buildFixtures runs, so main tests it before stopping the process.
QProcess *g_server = nullptr;

// --- Peak threads -----------------------------------------------------------------------------

std::atomic<int> g_peakThreads{0};
std::atomic<bool> g_sampling{true};

// Finds the "Threads:" line and reads the number after its eight characters; atoi skips the tab
// between them, so "Threads:", a tab and "17" give 17. Without the file or the line the answer is
// 0, which can't raise the peak.
int currentThreads()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 0;
}

void sampleThreads()
{
    // Runs on a thread of its own for the whole program, across both benchmarks, until main clears
    // g_sampling.
    while (g_sampling.load()) {
        const int n = currentThreads();
        int seen = g_peakThreads.load();
        // A failed exchange loads the present peak into seen, so the loop ends once n is stored or
        // a value at least as high is found. The benchmarks reset the peak from another thread,
        // which a plain store after the comparison could not take into account.
        while (n > seen && !g_peakThreads.compare_exchange_weak(seen, n)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// --- Fixtures ---------------------------------------------------------------------------------------

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A fixture that is missing or cut short would make both sides measure less work than they
    // claim, so the run ends here.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::abort();
}

// The number is padded to four digits, so 7 gives com.example.bench0007 and the identifiers of all
// 1,000 applications have the same length.
QString bid(int i) { return QStringLiteral("com.example.bench%1").arg(i, 4, 10, QLatin1Char('0')); }

// The server has to start first, since its address is written into the feeds' entries and the
// settings; the folder it serves is filled afterwards. Each step that fails aborts the program.
void buildFixtures(const QString &tmp)
{
    const QString fixtures = tmp + QStringLiteral("/fixtures");
    QDir().mkpath(fixtures);
    g_server = new QProcess;
    // Only the error output is passed on to the terminal; standard output stays with QProcess,
    // because the address is read from it below.
    g_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    g_server->start(QStringLiteral(VELKORA_PRODUCT_SERVER),
                    {QStringLiteral("--latency"), QStringLiteral("20"), fixtures, QStringLiteral("0")});
    if (!g_server->waitForStarted(10000) || !g_server->waitForReadyRead(10000)) std::abort();
    const QByteArray line = g_server->readLine().trimmed();
    // The first line must read "url " and the address; mid(4) then drops those four characters.
    if (!line.startsWith("url ")) std::abort();
    g.base = QString::fromUtf8(line.mid(4));
    // Set before the cask and bulk file addresses are asked for further down, so that the
    // program's requests go to the double.
    for (const QString &key : {kBackendURLKey, kWebsiteURLKey, kAppStoreLookupURLKey})
        marlo::setDefaultString(key, g.base + QLatin1Char('/'));

    QJsonObject entries;
    QJsonObject bulk;
    const QByteArray feed = "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                            "<channel><title>App</title><item><title>2.0</title><enclosure url=\"https://example.com/App.dmg\" "
                            "sparkle:version=\"200\" sparkle:shortVersionString=\"2.0\" length=\"1234567\"/></item></channel></rss>";
    // The identifiers to ask the database for, each with the text "0": the 300 casks and the 400
    // applications without any other source, 700 in all.
    QVariantMap queried;
    for (int i = 0; i < kApps; ++i) {
        const QString id = bid(i);
        quint8 source = UpdateInfoSourceDB;
        QJsonObject entry;
        if (i < kFeeds) {
            source = UpdateInfoSourceSparkleFeed;
            const QString path = QStringLiteral("feeds/app%1.xml").arg(i);
            writeFile(fixtures + QLatin1Char('/') + path, feed);
            entry.insert(QStringLiteral("fe"), g.base + QLatin1Char('/') + path);
            g.getURLs.push_back((g.base + QLatin1Char('/') + path).toStdString());
        } else if (i < kFeeds + kCaskDB) {
            source = UpdateInfoSourceCaskDB;
            const QString name = QStringLiteral("cask%1").arg(i);
            entry.insert(QStringLiteral("cn"), name);
            entry.insert(QStringLiteral("nv"), 1);
            // Every cask of this group enters the bulk file, the staged ones included, so the bulk
            // file starts with 300 casks.
            bulk.insert(name, QJsonObject{{QStringLiteral("vers"), QStringLiteral("latest")},
                                          {QStringLiteral("link"), QStringLiteral("https://example.com/%1.dmg").arg(name)}});
            if (i < kFeeds + kStaged) {
                entry.insert(QStringLiteral("st"), 2);
                const QString url = CaskHelper::getCaskURLForCaskname(name, 2);
                // The file goes where the address from CaskHelper points within the served folder,
                // so the fixture follows the program's own naming. The same address is what the
                // floor downloads.
                writeFile(fixtures + QUrl(url).path(), "{\"vers\":\"staged\"}");
                g.getURLs.push_back(url.toStdString());
            } else {
                g.bulkNames << name;
            }
        } else if (i < kFeeds + kCaskDB + kSingleCasks) {
            source = UpdateInfoSourceVersionedCask;
            const QString name = QStringLiteral("single%1").arg(i);
            entry.insert(QStringLiteral("cn"), name);
            const QString url = CaskHelper::getCaskURLForCaskname(name, 0);
            writeFile(fixtures + QUrl(url).path(), QStringLiteral("{\"vers\":\"1.%1\"}").arg(i).toUtf8());
            g.getURLs.push_back(url.toStdString());
        }
        // Feeds and single casks are left out of the database requests, which is the 700 that
        // BM_Floor expects: 1000 - 250 - 50.
        if (source == UpdateInfoSourceDB || source == UpdateInfoSourceCaskDB) {
            queried.insert(id, QStringLiteral("0"));
            writeFile(fixtures + QStringLiteral("/db/%1.json").arg(id),
                      QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("CFBundleIdentifier"), id},
                                                           {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.%1").arg(i)},
                                                           {QStringLiteral("CFBundleVersion"), QString::number(2000 + i)},
                                                           {QStringLiteral("DuplicateCount"), QStringLiteral("12")}}})
                          .toJson(QJsonDocument::Compact));
        }
        // Applications with only database entries have an empty entry and so stay out of the
        // mapping.
        if (!entry.isEmpty()) entries.insert(id, entry);
        auto app = std::make_shared<AppInfo>();
        app->setBundleIdentifier(id);
        app->setUpdateInfoSource(source);
        g.apps << app;
    }
    // Fills the bulk file up from 300 to 1,500 casks with other0 to other1199. No application asks
    // for these; they only add to what has to be decoded and read.
    for (int i = 0; bulk.size() < 1500; ++i)
        bulk.insert(QStringLiteral("other%1").arg(i), QJsonObject{{QStringLiteral("vers"), QString::number(i)}});
    writeFile(fixtures + QStringLiteral("/files/casks_manual/_allcasks.encr"),
              ConfigFileWriter::compressXZ(QJsonDocument(bulk).toJson(QJsonDocument::Compact)));
    g.bulkURL = NetworkCacheManager::bulkCaskFileURL().toStdString();
    g.config = std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"), entries}});

    g.arrayURL = (g.base + QStringLiteral("/receive_array.cgi")).toStdString();
    // The program's own splitting is used, so the floor sends the same identifier lists in the
    // same number of requests.
    for (const QVariantMap &chunk : NetworkCacheManager::databaseChunks(queried)) {
        const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(chunk)).toJson(QJsonDocument::Compact);
        // The JSON is percent-encoded because the body is form data, in which characters such as &
        // and + have a meaning of their own.
        g.arrayBodies.push_back(("r=" + QUrl::toPercentEncoding(QString::fromUtf8(json))).toStdString());
    }
}

// --- The floor --------------------------------------------------------------------------------

size_t appendBody(char *data, size_t size, size_t count, void *out)
{
    // libcurl may deliver one answer in several pieces, so each is appended. Returning anything
    // but the size received would make libcurl fail the transfer.
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// True only for a completed transfer with status 200; after a failure the body may hold part of an
// answer or an error page and must not be used. A handle is used for many calls in a row, which
// lets libcurl keep its connection open, but by one thread at a time.
bool fetch(CURL *curl, const std::string &url, const std::string *postBody, std::string *body)
{
    body->clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
    // Keeps libcurl from using signals for its timeouts, which doesn't work with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    if (postBody) {
        // libcurl keeps only the pointer here, so the body has to live until the transfer is done;
        // those in g.arrayBodies do.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(postBody->size()));
    } else {
        // Turns the handle back to GET, in case its last request was a POST.
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    long status = 0;
    return curl_easy_perform(curl) == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK
        && status == 200;
}

// Answers an empty array for anything but a complete .xz stream, so a damaged download can't pass
// as a shorter one.
QByteArray unxz(const std::string &data)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK) return {};
    QByteArray out;
    char buffer[65536];
    stream.next_in = reinterpret_cast<const uint8_t *>(data.data());
    stream.avail_in = data.size();
    lzma_ret ret = LZMA_OK;
    // All input is there from the start, hence LZMA_FINISH on the first call already. Each turn
    // takes out up to 64 KiB; a cut-off stream ends the loop with an error code instead of
    // LZMA_OK.
    while (ret == LZMA_OK) {
        stream.next_out = reinterpret_cast<uint8_t *>(buffer);
        stream.avail_out = sizeof buffer;
        ret = lzma_code(&stream, LZMA_FINISH);
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
    }
    lzma_end(&stream);
    return ret == LZMA_STREAM_END ? out : QByteArray();
}

QByteArray inflated(const std::string &data)
{
    z_stream z{};
    // 15 is the largest window, and adding 32 makes zlib tell a gzip header from a zlib one by
    // itself.
    if (inflateInit2(&z, 15 + 32) != Z_OK) return {};
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    QByteArray out;
    char buffer[65536];
    int ret = Z_OK;
    // As in unxz, only reaching the end of the stream counts; input that stops early makes inflate
    // report Z_BUF_ERROR, and the result is empty.
    while (ret == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        ret = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    return ret == Z_STREAM_END ? out : QByteArray();
}

// The mutex guards texts while the workers run; before they start and after they are joined the
// calling thread works alone. Bulk casks are kept under their name, single downloads under their
// full address, database records under their bundle identifier.
struct FloorResults {
    QMutex mutex;
    QHash<QString, QByteArray> texts;
    QHash<QString, QVariantList> database;
};

// Works in the prefetch's order: the bulk file, the single downloads on all threads, then the
// database requests one after the other. A single download or database request that fails is
// skipped and shows up in the counts BM_Floor checks.
void runFloor(FloorResults &results)
{
    std::string bulkBody;
    CURL *curl = curl_easy_init();
    QJsonObject bulk;
    if (fetch(curl, g.bulkURL, nullptr, &bulkBody)) bulk = QJsonDocument::fromJson(unxz(bulkBody)).object();
    for (const QString &name : g.bulkNames)
        results.texts.insert(name, QJsonDocument(bulk.value(name).toObject()).toJson(QJsonDocument::Compact));

    // The workers share this counter and each takes the next index from it, so no address is
    // fetched twice and a slow answer holds up only its own thread.
    std::atomic<size_t> next{0};
    const auto worker = [&results, &next](CURL *handle) {
        std::string body;
        for (size_t i = next++; i < g.getURLs.size(); i = next++) {
            if (!fetch(handle, g.getURLs[i], nullptr, &body)) continue;
            // Locked only after the download, so the waits for the server overlap and only the
            // insertion is serial.
            QMutexLocker lock(&results.mutex);
            results.texts.insert(QString::fromStdString(g.getURLs[i]), QByteArray::fromStdString(body));
        }
    };
    std::vector<std::thread> threads;
    std::vector<CURL *> handles;
    // Starts at 1 because the calling thread is the sixteenth worker, using the handle that
    // fetched the bulk file.
    for (int t = 1; t < kThreads; ++t) {
        handles.push_back(curl_easy_init());
        threads.emplace_back(worker, handles.back());
    }
    worker(curl);
    // Every worker must have ended before its handle is cleaned up and before results is used
    // without the lock.
    for (std::thread &t : threads) t.join();
    for (CURL *h : handles) curl_easy_cleanup(h);

    std::string answer;
    for (const std::string &body : g.arrayBodies) {
        if (!fetch(curl, g.arrayURL, &body, &answer)) continue;
        for (const QJsonValue &entry : QJsonDocument::fromJson(inflated(answer)).array()) {
            const QVariantMap map = entry.toObject().toVariantMap();
            results.database[map.value(QStringLiteral("CFBundleIdentifier")).toString()].append(map);
        }
    }
    curl_easy_cleanup(curl);
}

// --- Benchmarks ----------------------------------------------------------------------------------

void BM_Prefetch(benchmark::State &state)
{
    NetworkCacheManager *cache = NetworkCacheManager::sharedInstance();
    // The sampler runs through both benchmarks, so each resets the peak before its own loop.
    g_peakThreads = 0;
    for (auto _ : state) {
        // Without this, later iterations would find the answers of the first and download less.
        cache->clearCache();
        cache->cacheInfoForApps(g.apps, {}, g.config);
        // One probe for each kind of result: the database entry of application 999, the appcast of
        // application 0, and cask275, the first one taken from the bulk file.
        if (!cache->getCacheForDBApp(bid(kApps - 1), 0) || cache->getCacheForFeedURL(QString::fromStdString(g.getURLs[0])).isEmpty()
            || cache->getCacheForCaskURL(CaskHelper::getCaskURLForCaskname(g.bulkNames.first(), 0)).isEmpty())
            state.SkipWithError("prefetch incomplete");
    }
    cache->clearCache();
    state.counters["peak_threads"] = g_peakThreads.load();
    // 325 single downloads, the bulk file and the database requests; with two of those, 328.
    state.counters["requests"] = double(g.getURLs.size() + 1 + g.arrayBodies.size());
}

void BM_Floor(benchmark::State &state)
{
    g_peakThreads = 0;
    for (auto _ : state) {
        FloorResults results;
        runFloor(results);
        // 700 database identifiers, and 325 single downloads with 275 bulk casks, so 600 texts.
        if (results.database.size() != qsizetype(kApps - kFeeds - kSingleCasks)
            || results.texts.size() != qsizetype(g.getURLs.size()) + g.bulkNames.size())
            state.SkipWithError("floor incomplete");
    }
    state.counters["peak_threads"] = g_peakThreads.load();
    state.counters["requests"] = double(g.getURLs.size() + 1 + g.arrayBodies.size());
}

} // namespace

// Real time, because the work is done on other threads and much of it is waiting, which the
// processor time of the benchmark's thread would not show.
BENCHMARK(BM_Prefetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    ::setenv("VELKORA_TIME_SCALE", "0", 1);
    // Done while the program has a single thread, before the sampler and any worker start.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::thread sampler(sampleThreads);
    InterleavedArguments args(argc, argv);
    const int rc = runBenchmarks(args.argc, args.argv, [](const QString &tmp) { buildFixtures(tmp); });
    // Cleared before the join, which would otherwise never return.
    g_sampling = false;
    sampler.join();
    if (g_server) {
        g_server->terminate();
        g_server->waitForFinished(5000);
        delete g_server;
    }
    return rc;
}
