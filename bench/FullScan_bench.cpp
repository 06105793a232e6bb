// A full scan of 1,000 fixture bundles, the product database answering from the
// loopback stand-in without delay, beside its floor.
//
//   BM_FullScan: the engine's scan of all applications (throttling off), from the
//     start on the main thread to the saved list, including the background
//     caching of each record's facts. Every bundle asks the database once; half
//     of them are offered an update.
//   BM_FullScanLocal: the same with the database answering from memory, for the
//     local cost per bundle.
//   BM_Queries: the scan's database queries alone, through the transfer classes.
//   BM_Floor: what the same scan cannot avoid: walk the folders, parse every
//     Info.plist with libplist, read the executable's date, and post the same
//     database queries with libcurl directly, parsing each answer.
#include "Engine/Velkora.h"
#include "Inventory/AppInfoReaders.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/ServiceSettings.h"
#include "bench/BenchMain.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/ProductServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <plist/plist.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace BundleFixtures;

namespace {

constexpr int kBundleCount = 1000;
QString g_apps;
std::unique_ptr<TestSupport::ProductServer> g_server;
std::vector<std::string> g_queryBodies;   // the form bodies the scan posts to "receive.cgi"
QHash<QString, QByteArray> g_answers;     // bundle identifier -> the database's answer

QString bundleIdentifier(int i) { return QStringLiteral("com.example.bench.app%1").arg(i); }

void buildFixtures(const QString &tmp)
{
    g_apps = Platform::macPath(QStringLiteral("/Applications"));
    const QString fixtures = tmp + QStringLiteral("/server");
    QDir().mkpath(fixtures + QStringLiteral("/db"));
    for (int i = 0; i < kBundleCount; ++i) {
        const QString folder = i % 5 == 0 ? g_apps + QStringLiteral("/Group%1").arg(i % 20) : g_apps;
        BundleSpec spec;
        spec.path = folder + QStringLiteral("/App%1.app").arg(i, 4, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("App%1").arg(i);
        const QString shortVersion = QStringLiteral("%1.%2").arg(i % 7).arg(i % 13);
        spec.info = {
            {QStringLiteral("CFBundleIdentifier"), bundleIdentifier(i)},
            {QStringLiteral("CFBundleName"), name},
            {QStringLiteral("CFBundleExecutable"), name},
            {QStringLiteral("CFBundleShortVersionString"), shortVersion},
            {QStringLiteral("CFBundleVersion"), QStringLiteral("%1").arg(1000 + i)},
            {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("11.0")},
        };
        spec.form = i % 2 == 0 ? PlistForm::Binary : PlistForm::XML;
        spec.executable = i % 2 == 0 ? fatUniversal() : thinArm64();
        if (!writeBundle(spec)) std::abort();

        // The database knows the installed version and, for every second
        // application, a newer one.
        QJsonArray entries{QJsonObject{{QStringLiteral("CFBundleShortVersionString"), shortVersion},
                                       {QStringLiteral("CFBundleVersion"), QStringLiteral("%1").arg(1000 + i)},
                                       {QStringLiteral("DuplicateCount"), 40}}};
        if (i % 2 == 0)
            entries.append(QJsonObject{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("9.0")},
                                       {QStringLiteral("CFBundleVersion"), QStringLiteral("9000")},
                                       {QStringLiteral("DuplicateCount"), 30},
                                       {QStringLiteral("FileDate1"), QStringLiteral("2024-01-02")},
                                       {QStringLiteral("FileDate2"), QJsonValue::Null},
                                       {QStringLiteral("FileDate3"), QJsonValue::Null},
                                       {QStringLiteral("FileDate4"), QJsonValue::Null},
                                       {QStringLiteral("SubmissionDateMin"), QStringLiteral("2024-01-03")}});
        QFile file(fixtures + QStringLiteral("/db/") + bundleIdentifier(i) + QStringLiteral(".json"));
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        g_answers.insert(bundleIdentifier(i), QJsonDocument(entries).toJson(QJsonDocument::Compact));
        file.write(g_answers.value(bundleIdentifier(i)));

        g_queryBodies.push_back(CGIInfoHelper::encodedFormBody(
                                    {{QStringLiteral("c"), bundleIdentifier(i)},
                                     {QStringLiteral("s"), CGIInfoHelper::requestSignature(bundleIdentifier(i))},
                                     {QStringLiteral("i"), QString::number(xq->appBuildNumber())},
                                     {QStringLiteral("x"), CGIInfoHelper::uniqueIdentifierForDB()},
                                     {QStringLiteral("m"), QStringLiteral("0")}})
                                    .toStdString());
    }
    g_server = std::make_unique<TestSupport::ProductServer>(fixtures);
    if (!g_server->start()) std::abort();
    for (const QString &key : {kBackendURLKey, kWebsiteURLKey, kAppStoreLookupURLKey})
        marlo::setDefaultString(key, g_server->baseURLText() + QLatin1Char('/'));
}

// One full scan to its saved list; false when a record is missing or the
// database's updates were not offered.
bool scanAll(Velkora &engine, QEventLoop &loop)
{
    engine.scanAllInstalledApps(Velkora::kScanManual, Velkora::kSelectAll);
    loop.exec();
    Platform::waitForBackgroundIdle();
    int offered = 0;
    for (const auto &app : engine.allAppInfos()) offered += app->hasUpdate() != 0 ? 1 : 0;
    return engine.countOfAllAppInfos() == kBundleCount && offered == kBundleCount / 2;
}

// The same scan with the database answering from memory: the local cost alone.
void BM_FullScanLocal(benchmark::State &state)
{
    CGIInfoHelper::setFetcher([](const QUrl &, const QByteArray &body, int, int *status) {
        *status = 200;
        return g_answers.value(QUrlQuery(QString::fromLatin1(body)).queryItemValue(QStringLiteral("c"), QUrl::FullyDecoded));
    });
    Velkora engine;
    QEventLoop loop;
    const auto token = Platform::NotificationCenter::defaultCenter()->addObserver(
        VelkoraScanDidFinishNotification, &engine, [&](const Platform::Notification &) { loop.quit(); });
    for (auto _ : state)
        if (!scanAll(engine, loop)) state.SkipWithError("records or updates missing");
    Platform::NotificationCenter::defaultCenter()->removeObserver(token);
    CGIInfoHelper::setFetcher({});
    state.SetItemsProcessed(state.iterations() * kBundleCount);
}

void BM_FullScan(benchmark::State &state)
{
    Velkora engine;
    // The network prefetch has a benchmark of its own (prefetch_bench).
    engine.setPrefetchHandler([](const Velkora::AppInfoList &, const QStringList &) {});
    QEventLoop loop;
    // The end of the scan ends the main loop (the notification comes on the main thread).
    const auto token = Platform::NotificationCenter::defaultCenter()->addObserver(
        VelkoraScanDidFinishNotification, &engine, [&](const Platform::Notification &) { loop.quit(); });
    for (auto _ : state) {
        if (!scanAll(engine, loop)) state.SkipWithError("records or updates missing");
        state.PauseTiming();
        g_server->server().clearRequests();
        state.ResumeTiming();
    }
    Platform::NotificationCenter::defaultCenter()->removeObserver(token);
    state.SetItemsProcessed(state.iterations() * kBundleCount);
}

void walk(const std::string &folder, std::vector<std::string> *out)
{
    DIR *d = ::opendir(folder.c_str());
    if (!d) return;
    while (dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) out->push_back(path);
        else if (e->d_type == DT_DIR) walk(path, out);
    }
    ::closedir(d);
}

size_t collect(char *data, size_t size, size_t count, void *out)
{
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

void BM_Floor(benchmark::State &state)
{
    const std::string root = QFile::encodeName(g_apps).toStdString();
    const std::string queryURL = (g_server->baseURLText() + QStringLiteral("/receive.cgi")).toStdString();
    std::vector<char> buffer;
    for (auto _ : state) {
        std::vector<std::string> bundles;
        walk(root, &bundles);
        qint64 checksum = 0;
        for (const std::string &bundle : bundles) {
            const std::string plistPath = bundle + "/Contents/Info.plist";
            const int fd = ::open(plistPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st;
            ::fstat(fd, &st);
            buffer.resize(size_t(st.st_size));
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            ::close(fd);
            plist_t dict = nullptr;
            plist_from_memory(buffer.data(), uint32_t(n), &dict);
            if (!dict) continue;
            plist_t exe = plist_dict_get_item(dict, "CFBundleExecutable");
            char *exeName = nullptr;
            if (exe) plist_get_string_val(exe, &exeName);
            if (exeName) {
                struct stat es;
                if (::stat((bundle + "/Contents/MacOS/" + exeName).c_str(), &es) == 0) checksum += es.st_mtime;
                ::free(exeName);
            }
            checksum += plist_dict_get_size(dict);
            plist_free(dict);
        }
        for (const std::string &body : g_queryBodies) {
            CURL *curl = curl_easy_init();
            std::string answer;
            curl_easy_setopt(curl, CURLOPT_URL, queryURL.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
            if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("query failed");
            curl_easy_cleanup(curl);
            checksum += QJsonDocument::fromJson(QByteArray::fromStdString(answer)).array().size();
        }
        if (bundles.size() != size_t(kBundleCount)) state.SkipWithError("listing incomplete");
        benchmark::DoNotOptimize(checksum);
        state.PauseTiming();
        g_server->server().clearRequests();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBundleCount);
}

// The database queries alone, through the program's transfer classes.
void BM_Queries(benchmark::State &state)
{
    for (auto _ : state) {
        qint64 checksum = 0;
        for (int i = 0; i < kBundleCount; ++i)
            checksum += CGIInfoHelper::receiveInfoForApp(bundleIdentifier(i), 0).value_or(QVariantList()).size();
        benchmark::DoNotOptimize(checksum);
        state.PauseTiming();
        g_server->server().clearRequests();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBundleCount);
}

} // namespace

BENCHMARK(BM_Queries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScanLocal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    ::setenv("VELKORA_TIME_SCALE", "0", 1);
    return runBenchmarks(
        argc, argv,
        [](const QString &tmp) {
        ::setenv("VELKORA_TEST_TMP", QFile::encodeName(tmp).constData(), 1);
        // A program outside a bundle has no support folder of its own; the scan saves there.
        QDir().mkpath(xq->suppDir());
        Velkora::setupGlobals();
        AppInfoReaders::install();
        CGIInfoHelper::setOnlineTest([] { return true; });
        marlo::setDefaultInt(QStringLiteral("ScanSpeedThrottling"), 0);
        marlo::setDefaultInt(QStringLiteral("ScannedSoftware"), 0);
        marlo::setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications/")});
        buildFixtures(tmp);
        },
        [] { g_server.reset(); });
}
