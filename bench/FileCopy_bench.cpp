// The copy of a bundle with its metadata (Platform::copyItemWithMetadata, what
// the privileged helper's swap copies the caller's new bundle with), beside
// `cp -a` of the same tree as the floor:
//
//   many:   a bundle of 20,000 small files (100 to 4,000 bytes) in 200 folders;
//   large:  a bundle of four files of 256 MiB (random bytes) and a few small ones;
//   sparse: a bundle whose one file is 1 GiB of size and three bytes far apart
//           (a few blocks of data, the rest holes).
//
// Wall time, the copy made into a fresh name on the same volume as the source
// and removed outside the timing (the source stays in the page cache; nothing
// is synced, as `cp -a` syncs nothing either). The counter `written` gives the
// blocks the copy spends on its volume, in KiB; `cpu_ms` the processor time of
// one copy, this process's and its children's (cp's), user and system, which a
// busy machine disturbs less than the wall time.
//
//   file_copy_bench [--benchmark_filter=...]   (five repetitions, interleaved)
#include "Platform/FileCopy.h"
#include "bench/BenchMain.h"
#include "bench/Interleaving.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString g_work;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool makeMany(const QString &bundle)
{
    QRandomGenerator generator(20000);
    for (int folder = 0; folder < 200; ++folder) {
        const QString at = bundle + QStringLiteral("/Contents/Resources/r%1").arg(folder);
        if (!QDir().mkpath(at)) return false;
        for (int file = 0; file < 100; ++file) {
            QByteArray bytes(qsizetype(generator.bounded(100, 4000)), Qt::Uninitialized);
            for (char &c : bytes) c = char('a' + generator.bounded(26));
            if (!writeFile(at + QStringLiteral("/f%1.txt").arg(file), bytes)) return false;
        }
    }
    return true;
}

bool makeLarge(const QString &bundle)
{
    const QString at = bundle + QStringLiteral("/Contents/MacOS");
    if (!QDir().mkpath(at)) return false;
    QRandomGenerator generator(256);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i) {
        QFile file(at + QStringLiteral("/big%1").arg(i));
        if (!file.open(QIODevice::WriteOnly)) return false;
        for (int m = 0; m < 256; ++m) {
            generator.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            if (file.write(chunk) != chunk.size()) return false;
        }
    }
    return writeFile(bundle + QStringLiteral("/Contents/Info.plist"), "<plist/>")
           && writeFile(at + QStringLiteral("/Foo"), "#!/bin/sh\n");
}

bool makeSparse(const QString &bundle)
{
    const QString at = bundle + QStringLiteral("/Contents/Resources");
    if (!QDir().mkpath(at)) return false;
    const int fd = ::open(QFile::encodeName(at + QStringLiteral("/sparse")).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (const qint64 offset : {qint64(0), qint64(512) << 20, (qint64(1) << 30) - 1}) ok = ok && ::pwrite(fd, "x", 1, offset) == 1;
    ::close(fd);
    return ok;
}

// The blocks of every item of the tree, in KiB.
qint64 kibibytesSpent(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    qint64 spent = qint64(st.st_blocks) / 2;
    if (S_ISDIR(st.st_mode))
        for (const QString &name : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            spent += kibibytesSpent(path + QLatin1Char('/') + name);
    return spent;
}

int runCpA(const QString &from, const QString &to)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/cp", "cp", "-a", QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char *kFixtures[] = {"many", "large", "sparse"};

// The processor time this process and its waited-for children have used, in ms.
double processorMilliseconds()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
                 + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    }
    return total;
}

void copyWith(benchmark::State &state, bool floor)
{
    const QString from = g_work + QLatin1Char('/') + QLatin1String(kFixtures[state.range(0)]) + QStringLiteral("/Foo.app");
    const QString to = g_work + QStringLiteral("/copy.app");
    qint64 spent = 0;
    double processor = 0;
    for (auto _ : state) {
        const double before = processorMilliseconds();
        const int error = floor ? runCpA(from, to) : Platform::copyItemWithMetadata(from, to);
        processor += processorMilliseconds() - before;
        state.PauseTiming();
        if (error != 0) {
            state.SkipWithError(floor ? "cp -a failed" : "the copy failed");
            state.ResumeTiming();
            break;
        }
        spent = kibibytesSpent(to);
        Platform::removeItemTree(to);
        state.ResumeTiming();
    }
    state.SetLabel(kFixtures[state.range(0)]);
    state.counters["written"] = benchmark::Counter(double(spent));
    state.counters["cpu_ms"] = benchmark::Counter(processor / double(qMax<qint64>(1, qint64(state.iterations()))));
}

void BM_CopyItemWithMetadata(benchmark::State &state) { copyWith(state, false); }
void BM_CpA(benchmark::State &state) { copyWith(state, true); }

} // namespace

BENCHMARK(BM_CopyItemWithMetadata)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CpA)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

int main(int originalArgc, char **originalArgv)
{
    InterleavedArguments args(originalArgc, originalArgv);
    return runBenchmarks(args.argc, args.argv, [](const QString &tmp) {
        g_work = tmp;
        if (!makeMany(g_work + QStringLiteral("/many/Foo.app")) || !makeLarge(g_work + QStringLiteral("/large/Foo.app"))
            || !makeSparse(g_work + QStringLiteral("/sparse/Foo.app"))) {
            std::fprintf(stderr, "the bundles to copy could not be made in %s\n", qPrintable(tmp));
            std::exit(3);
        }
        ::sync();
    });
}
