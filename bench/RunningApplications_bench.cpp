// Whether an application runs: the running applications read from /proc (with
// scripts inside bundles) and matched against a record, beside the floor of the
// same reads done directly: every own process's executable link and arguments.
#include "DataModel/AppInfo.h"
#include "Installation/AppQuitHelper.h"
#include "bench/Interleaving.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QUrl>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

std::shared_ptr<AppInfo> record()
{
    auto app = std::make_shared<AppInfo>();
    app->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Absent.app")));
    app->setBundleIdentifier(QStringLiteral("com.example.absent"));
    return app;
}

void BM_IsCurrentlyRunning(benchmark::State &state)
{
    const auto app = record();
    for (auto _ : state) benchmark::DoNotOptimize(AppQuitHelper::isCurrentlyRunning(*app));
}

// readdir /proc, then per process of this user: readlink exe and read cmdline.
int floorScan()
{
    DIR *proc = ::opendir("/proc");
    if (!proc) return 0;
    int found = 0;
    const uid_t me = ::getuid();
    char path[64];
    char buffer[4096];
    while (dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "/proc/%s", entry->d_name);
        struct stat st;
        if (::stat(path, &st) != 0 || st.st_uid != me) continue;
        std::snprintf(path, sizeof path, "/proc/%s/exe", entry->d_name);
        const ssize_t n = ::readlink(path, buffer, sizeof buffer - 1);
        if (n <= 0) continue;
        std::snprintf(path, sizeof path, "/proc/%s/cmdline", entry->d_name);
        const int fd = ::open(path, O_RDONLY);
        if (fd < 0) continue;
        if (::read(fd, buffer, sizeof buffer) > 0) ++found;
        ::close(fd);
    }
    ::closedir(proc);
    return found;
}

void BM_Floor_ProcExecutablesAndArguments(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(floorScan());
}

} // namespace

BENCHMARK(BM_IsCurrentlyRunning);
BENCHMARK(BM_Floor_ProcExecutablesAndArguments);

int main(int argc, char **argv)
{
    InterleavedArguments args(argc, argv);
    QCoreApplication application(args.argc, args.argv);
    benchmark::Initialize(&args.argc, args.argv);
    if (benchmark::ReportUnrecognizedArguments(args.argc, args.argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
