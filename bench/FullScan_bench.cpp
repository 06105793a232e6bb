// A full scan of 1,000 fixture bundles beside its floor.
//
//   BM_FullScan: the engine's scan of all applications (throttling off), from the
//     start on the main thread to the saved list, including the background
//     caching of each record's facts.
//   BM_Floor: what the same scan cannot avoid: walk the folders, parse every
//     Info.plist with libplist and read the executable's date.
#include "Engine/Velkora.h"
#include "Inventory/AppInfoReaders.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Sources/CGIInfoHelper.h"
#include "bench/BenchMain.h"
#include "tests/support/BundleFixtures.h"

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace BundleFixtures;

namespace {

constexpr int kBundleCount = 1000;
QString g_apps;

void buildFixtures()
{
    g_apps = Platform::macPath(QStringLiteral("/Applications"));
    for (int i = 0; i < kBundleCount; ++i) {
        const QString folder = i % 5 == 0 ? g_apps + QStringLiteral("/Group%1").arg(i % 20) : g_apps;
        BundleSpec spec;
        spec.path = folder + QStringLiteral("/App%1.app").arg(i, 4, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("App%1").arg(i);
        spec.info = {
            {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.bench.app%1").arg(i)},
            {QStringLiteral("CFBundleName"), name},
            {QStringLiteral("CFBundleExecutable"), name},
            {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("%1.%2").arg(i % 7).arg(i % 13)},
            {QStringLiteral("CFBundleVersion"), QStringLiteral("%1").arg(1000 + i)},
            {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("11.0")},
        };
        spec.form = i % 2 == 0 ? PlistForm::Binary : PlistForm::XML;
        spec.executable = i % 2 == 0 ? fatUniversal() : thinArm64();
        if (!writeBundle(spec)) std::abort();
    }
}

void BM_FullScan(benchmark::State &state)
{
    Velkora engine;
    std::atomic<bool> finished{false};
    const auto token = Platform::NotificationCenter::defaultCenter()->addObserver(
        VelkoraScanDidFinishNotification, &engine, [&](const Platform::Notification &) { finished = true; });
    for (auto _ : state) {
        finished = false;
        engine.scanAllInstalledApps(Velkora::kScanManual, Velkora::kSelectAll);
        while (!finished.load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        Platform::waitForBackgroundIdle();
        if (engine.countOfAllAppInfos() != kBundleCount) state.SkipWithError("records missing");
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

void BM_Floor(benchmark::State &state)
{
    const std::string root = QFile::encodeName(g_apps).toStdString();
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
        if (bundles.size() != size_t(kBundleCount)) state.SkipWithError("listing incomplete");
        benchmark::DoNotOptimize(checksum);
    }
    state.SetItemsProcessed(state.iterations() * kBundleCount);
}

} // namespace

BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    ::setenv("VELKORA_TIME_SCALE", "0", 1);
    return runBenchmarks(argc, argv, [](const QString &) {
        Velkora::setupGlobals();
        AppInfoReaders::install();
        CGIInfoHelper::setOnlineTest([] { return true; });
        marlo::setDefaultInt(QStringLiteral("ScanSpeedThrottling"), 0);
        marlo::setDefaultInt(QStringLiteral("ScannedSoftware"), 0);
        marlo::setDefaultArray(QStringLiteral("FoldersToScan"), {QStringLiteral("/Applications/")});
        buildFixtures();
    });
}
