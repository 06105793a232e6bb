// The removal of a tree as root's tools do it (Platform::removeItemTree, run by
// removal_run), beside `rm -rf` of an identical tree as the floor:
//
//   wide/N:  a folder of N folders of one file each (N = 5,000, 20,000, 40,000
//            and 80,000), as a bundle's folder of localisations is, grown wide;
//   bundle:  a bundle of 20 frameworks (150 files each), 3,000 localisation
//            folders of three files and 2,000 pictures in one resources folder.
//
// Each run removes a fresh tree made (and synced) outside the timing, in the
// bench's temporary folder below /tmp (on this machine's disk). Wall time of
// the whole process; the counters: `cpu_ms`, its processor time, user and
// system; `cpu_us_per_item`, the same for each item of the tree (flat where the
// removal is linear); `peak_mib`, its peak resident memory (read from /proc
// every 0.2 ms while it runs, the last read kept); for removal_run,
// `removal_cpu_ms`, the removal alone, without the program's start.
//
//   folder_removal_bench [--benchmark_filter=...]   (five repetitions, interleaved)
#include "bench/BenchMain.h"
#include "bench/Interleaving.h"
#include "bench/MeasuredProcess.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString g_work;

bool makeFolder(int at, const char *name) { return ::mkdirat(at, name, 0755) == 0; }

bool makeFile(int at, const char *name, const char *bytes)
{
    const int fd = ::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const size_t length = std::strlen(bytes);
    const bool written = ::write(fd, bytes, length) == ssize_t(length);
    return ::close(fd) == 0 && written;
}

// Opens the folder of the name in the open folder, making it first.
int madeFolder(int at, const char *name)
{
    return makeFolder(at, name) ? ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
}

// Makes `width` folders of one file in the open folder; items made.
qint64 makeLocalisations(int at, int width, int files)
{
    qint64 items = 0;
    for (int i = 0; i < width; ++i) {
        const QByteArray name = "l" + QByteArray::number(i) + ".lproj";
        const int folder = madeFolder(at, name.constData());
        if (folder < 0) return -1;
        ++items;
        for (int f = 0; f < files; ++f, ++items)
            if (!makeFile(folder, ("Localizable" + QByteArray::number(f) + ".strings").constData(), "\"a\" = \"b\";\n")) items = -1;
        ::close(folder);
        if (items < 0) return -1;
    }
    return items;
}

// Makes the tree of the benchmark's fixture at the path; the items in it.
qint64 makeTree(const QString &path, int width)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0755) != 0) return -1;
    const int at = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return -1;
    qint64 items = 0;
    if (width > 0) {
        items = makeLocalisations(at, width, 1);
    } else {
        const int contents = madeFolder(at, "Contents");
        const int resources = contents >= 0 ? madeFolder(contents, "Resources") : -1;
        const int frameworks = contents >= 0 ? madeFolder(contents, "Frameworks") : -1;
        items = resources >= 0 && frameworks >= 0 && makeFile(contents, "Info.plist", "<plist/>") ? 4 : -1;
        if (items >= 0) items = qint64(makeLocalisations(resources, 3000, 3)) + items;
        for (int p = 0; p < 2000 && items >= 0; ++p, ++items)
            if (!makeFile(resources, ("p" + QByteArray::number(p) + ".png").constData(), "png")) items = -1;
        for (int f = 0; f < 20 && items >= 0; ++f) {
            const int framework = madeFolder(frameworks, ("F" + QByteArray::number(f) + ".framework").constData());
            const int versions = framework >= 0 ? madeFolder(framework, "Versions") : -1;
            const int a = versions >= 0 ? madeFolder(versions, "A") : -1;
            const int headers = a >= 0 ? madeFolder(a, "Headers") : -1;
            const int files = a >= 0 ? madeFolder(a, "Resources") : -1;
            if (headers < 0 || files < 0 || ::symlinkat("A", versions, "Current") != 0) items = -1;
            for (int i = 0; i < 150 && items >= 0; ++i, ++items)
                if (!makeFile(i < 50 ? headers : files, ("h" + QByteArray::number(i)).constData(), "x")) items = -1;
            for (const int fd : {framework, versions, a, headers, files})
                if (fd >= 0) ::close(fd);
            if (items >= 0) items += 6;
        }
        for (const int fd : {contents, resources, frameworks})
            if (fd >= 0) ::close(fd);
    }
    ::close(at);
    return items;
}

QString removalRun() { return QCoreApplication::applicationDirPath() + QStringLiteral("/removal_run"); }

void removeWith(benchmark::State &state, bool floor)
{
    const int width = int(state.range(0));
    const QString tree = g_work + QStringLiteral("/tree");
    const QString output = g_work + QStringLiteral("/removal_run.out");
    double cpu = 0, removalCpu = 0, peak = 0;
    qint64 items = 0;
    for (auto _ : state) {
        items = makeTree(tree, width);
        ::sync();
        if (items <= 0) {
            state.SkipWithError("the tree could not be made");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        MeasuredProcess run(floor ? QStringList{QStringLiteral("/bin/rm"), QStringLiteral("-rf"), tree} : QStringList{removalRun(), tree},
                            {}, floor ? QString() : output);
        // Its peak memory as the program's own (VmHWM) tells it, read last before
        // it ends: what wait4 tells includes the memory of the process that
        // started it, as does VmHWM before the program is started in it.
        double ownPeak = 0;
        siginfo_t ended{};
        while (run.started() && ::waitid(P_PID, id_t(run.pid()), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0) {
            if (const double now = run.peakResidentMiB(); now > 0) ownPeak = now;
            ::usleep(200);
        }
        const int status = run.wait();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0 || QFile::exists(tree)) {
            state.SkipWithError(floor ? "rm -rf failed" : "the removal failed");
            break;
        }
        cpu += run.endedCpuSeconds() * 1000.0;
        peak = qMax(peak, ownPeak);
        if (!floor) {
            QFile said(output);
            if (said.open(QIODevice::ReadOnly)) removalCpu += said.readAll().trimmed().toDouble();
        }
    }
    const double runs = double(qMax<qint64>(1, qint64(state.iterations())));
    state.SetLabel(width > 0 ? "wide" : "bundle");
    state.counters["items"] = benchmark::Counter(double(items));
    state.counters["cpu_ms"] = benchmark::Counter(cpu / runs);
    state.counters["cpu_us_per_item"] = benchmark::Counter(cpu * 1000.0 / runs / double(qMax<qint64>(1, items)));
    state.counters["peak_mib"] = benchmark::Counter(peak);
    if (!floor) state.counters["removal_cpu_ms"] = benchmark::Counter(removalCpu / runs);
}

void BM_RemoveItemTree(benchmark::State &state) { removeWith(state, false); }
void BM_RmRf(benchmark::State &state) { removeWith(state, true); }

// 0: the bundle.
void sizes(benchmark::internal::Benchmark *b)
{
    for (const int width : {5000, 20000, 40000, 80000, 0}) b->Arg(width);
}

} // namespace

BENCHMARK(BM_RemoveItemTree)->Apply(sizes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RmRf)->Apply(sizes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int originalArgc, char **originalArgv)
{
    InterleavedArguments args(originalArgc, originalArgv);
    return runBenchmarks(args.argc, args.argv, [](const QString &tmp) { g_work = tmp; });
}
