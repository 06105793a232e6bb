// A full scan of 1,000 fixture bundles in the engine (bench/ScanFixtureMac.h:
// icons, Info.plists of 20 to 60 keys, universal executables, appcasts, store
// and database answers from the loopback stand-in), beside its floor.
//
//   BM_FullScan: the engine's first scan of all applications (throttling off),
//     from the start on the main thread to the saved list, the prefetch (due
//     above 150 bundles) and the background caching of each record's facts and
//     icon included. Each iteration starts from an empty list and caches.
//   BM_Floor: the same listing, parsing, icons, requests (the prefetch's on the
//     same 16 threads, one libcurl handle each) and saved files done directly with
//     the libraries (bench/ScanFloor.h), in this process.
//
// Counters: offered (applications offered an update) and requests per scan.
#include "Engine/Velkora.h"
#include "Inventory/AppInfoReaders.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/NetworkCacheManager.h"
#include "Sources/ServiceSettings.h"
#include "bench/BenchMain.h"
#include "bench/Interleaving.h"
#include "bench/ScanFixtureMac.h"
#include "bench/ScanFloor.h"
#include "tests/support/ProductServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kBundleCount = 1000;
QString g_apps;
QString g_saveFolder;
std::unique_ptr<TestSupport::ProductServer> g_server;
EVP_PKEY *g_key = nullptr;

void buildFixtures(const QString &tmp)
{
    g_apps = Platform::macPath(QStringLiteral("/Applications"));
    g_saveFolder = tmp + QStringLiteral("/floor");
    QDir().mkpath(g_saveFolder);
    const QString fixtures = tmp + QStringLiteral("/server");
    QDir().mkpath(fixtures);
    g_server = std::make_unique<TestSupport::ProductServer>(fixtures);
    g_server->server().setKeepAlive(true);
    if (!g_server->start()) std::abort();
    const QString server = g_server->baseURLText();
    if (!ScanFixtureMac::writeServerFixtures(fixtures, kBundleCount, server)
        || !ScanFixtureMac::writeApplications(g_apps, kBundleCount, server))
        std::abort();
    for (const QString &key : {kBackendURLKey, kWebsiteURLKey, kAppStoreLookupURLKey})
        marlo::setDefaultString(key, server + QLatin1Char('/'));
    // The configuration file as the program keeps it after downloading it.
    QFile::remove(xq->suppDir() + QStringLiteral("/config.json.encr"));
    if (!QFile::copy(fixtures + QStringLiteral("/config.json.encr"), xq->suppDir() + QStringLiteral("/config.json.encr")))
        std::abort();
    g_key = ScanFloor::readKey(VELKORA_CONFIG_KEY);
    if (!g_key) std::abort();
}

void BM_FullScan(benchmark::State &state)
{
    double offered = 0, requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QZPersistentCache::sharedCache()->clear();
        NetworkCacheManager::sharedInstance()->clearCache();
        g_server->server().clearRequests();
        auto engine = std::make_unique<Velkora>();
        if (!engine->loadConfigFile()) state.SkipWithError("the configuration file was not loaded");
        QEventLoop loop;
        // The end of the scan ends the main loop (the notification comes on the main thread).
        const auto token = Platform::NotificationCenter::defaultCenter()->addObserver(
            VelkoraScanDidFinishNotification, engine.get(), [&](const Platform::Notification &) { loop.quit(); });
        state.ResumeTiming();
        engine->scanAllInstalledApps(Velkora::kScanManual, Velkora::kSelectAll);
        loop.exec();
        Platform::waitForBackgroundIdle();
        state.PauseTiming();
        Platform::NotificationCenter::defaultCenter()->removeObserver(token);
        if (engine->countOfAllAppInfos() != kBundleCount) state.SkipWithError("records missing");
        for (const auto &app : engine->allAppInfos()) offered += app->hasUpdate() != 0 ? 1 : 0;
        requests += g_server->requests().size();
        engine.reset();
        state.ResumeTiming();
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["offered"] = offered / n;
    state.counters["requests"] = requests / n;
    state.SetItemsProcessed(state.iterations() * kBundleCount);
}

void BM_Floor(benchmark::State &state)
{
    const std::string apps = QFile::encodeName(g_apps).toStdString();
    const std::string server = g_server->baseURLText().toStdString();
    const std::string save = QFile::encodeName(g_saveFolder).toStdString();
    double requests = 0;
    for (auto _ : state) requests += ScanFloor::scan(apps, server, g_key, save, true);
    state.counters["requests"] = requests / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations() * kBundleCount);
}

} // namespace

BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    ::setenv("VELKORA_TIME_SCALE", "0", 1);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    InterleavedArguments args(argc, argv);
    return runBenchmarks(
        args.argc, args.argv,
        [](const QString &tmp) {
        ::setenv("VELKORA_TEST_TMP", QFile::encodeName(tmp).constData(), 1);
        // A program outside a bundle has no support folder of its own; the scan saves there.
        QDir().mkpath(xq->suppDir());
        Velkora::setupGlobals();
        AppInfoReaders::install();
        CGIInfoHelper::setOnlineTest([] { return true; });
        marlo::setDefaultInt(QStringLiteral("ScanSpeedThrottling"), 0);
        marlo::setDefaultInt(QStringLiteral("ScannedSoftware"), 0);
        marlo::setDefaultInt(QStringLiteral("AllowErrorreports"), 0);
        marlo::setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications/")});
        buildFixtures(tmp);
        },
        [] {
            g_server.reset();
            EVP_PKEY_free(g_key);
        });
}
