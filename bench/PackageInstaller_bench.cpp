// The package installer reading the worst table of contents its bounds let
// through, beside the floor: the same package opened with libarchive
// (archive_read_open_filename) and its headers walked, nothing else.
//
// The worst table: as many entries as the installer takes (500,000), and as
// many bytes of paths (16,000,000) at the longest path (1,024 bytes): four
// folders of 255, 255, 255 and 254 bytes' names with 15,622 files of one byte
// in the deepest, three files at the top whose names bring the paths to the
// bound, and the rest nameless entries. libarchive keeps all of it while it
// reads the table, at the first entry; the package holds no payload, so the
// installer ends there ("the package holds no payload"), as the floor does.
//
// Both run as programs of their own (the installer as the helper runs it, with
// a target; the floor as this program with "--walk <package>"), each started
// and waited for within the timing; the counter `peak_MiB` is the run's peak
// resident memory (wait4's ru_maxrss).
//
//   package_installer_bench [--benchmark_filter=...]   (five repetitions, interleaved)
#include "bench/Interleaving.h"
#include "bench/MeasuredProcess.h"

#include "tests/support/PackageFixtures.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const QString kInstaller = QStringLiteral(VELKORA_RES_DIR "/installer");
QString g_work;
QString g_package;
QString g_self;

QByteArray file(const QByteArray &name, const QByteArray &inside = {}) { return "<file><name>" + name + "</name>" + inside + "</file>"; }

// The worst table of contents the installer's bounds let through, as a flat
// package of its header and the table alone.
bool writeWorstPackage(const QString &path)
{
    constexpr qint64 kEntries = 500000;
    constexpr qint64 kPathBytes = 16000000;
    const int folders[] = {255, 255, 255, 254};   // their paths: 255, 511, 767 and 1,022 bytes
    qint64 spent = 255 + 511 + 767 + 1022;
    const qint64 deepest = (kPathBytes - spent) / 1024;   // files of 1,024 bytes of path
    spent += deepest * 1024;
    QByteArray inside = file("a").repeated(deepest);
    for (int i = 3; i >= 0; --i) inside = file(QByteArray(folders[i], char('p' + i)), inside);
    qint64 entries = 4 + deepest;
    for (; spent < kPathBytes; ++entries) {
        const qint64 name = qMin<qint64>(255, kPathBytes - spent);
        inside += file(QByteArray(name, 't'));
        spent += name;
    }
    inside += QByteArray("<file/>").repeated(kEntries - entries);
    return PackageFixtures::writeTableOfContents(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xar><toc>" + inside + "</toc></xar>");
}

// The floor's own run: the package's headers walked with libarchive; 0 when
// every header was read.
int walk(const char *package)
{
    archive *a = archive_read_new();
    archive_read_support_format_xar(a);
    int read = archive_read_open_filename(a, package, 1 << 16);
    archive_entry *entry = nullptr;
    qint64 entries = 0;
    while (read == ARCHIVE_OK && (read = archive_read_next_header(a, &entry)) == ARCHIVE_OK) ++entries;
    archive_read_free(a);
    return read == ARCHIVE_EOF && entries > 0 ? 0 : 1;
}

// Runs the program once an iteration; each run must end with the status, and
// pass the check of its output where one is given.
void run(benchmark::State &state, const QStringList &arguments, int expectedStatus, const QString &output = {},
         const QByteArray &said = {})
{
    double peak = 0;
    for (auto _ : state) {
        MeasuredProcess child(arguments, {}, output);
        const bool started = child.started();
        const int status = child.wait();
        QFile out(output);
        if (!started || status != expectedStatus || (!said.isEmpty() && !(out.open(QIODevice::ReadOnly) && out.readAll().contains(said)))) {
            state.SkipWithError("the program did not end as expected");
            break;
        }
        peak = qMax(peak, child.endedPeakMiB());
    }
    state.counters["peak_MiB"] = peak;
}

// The installer: the table read, then "the package holds no payload" (exit 1).
void BM_InstallerReadsTheWorstTable(benchmark::State &state)
{
    run(state, {kInstaller, QStringLiteral("-pkg"), g_package, QStringLiteral("-target"), g_work + QStringLiteral("/target")}, 1,
        g_work + QStringLiteral("/installer.out"), "the package holds no payload");
}
BENCHMARK(BM_InstallerReadsTheWorstTable)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LibarchiveWalksTheWorstTable(benchmark::State &state)
{
    run(state, {g_self, QStringLiteral("--walk"), g_package}, 0);
}
BENCHMARK(BM_LibarchiveWalksTheWorstTable)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--walk") == 0) return walk(argv[2]);
    char templ[] = "/tmp/velkora-package-bench-XXXXXX";
    const char *made = ::mkdtemp(templ);
    if (!made) return 2;
    g_work = QString::fromLocal8Bit(made);
    g_self = QFile::decodeName(QByteArray(argv[0]));
    if (!g_self.startsWith(QLatin1Char('/'))) g_self = QDir::currentPath() + QLatin1Char('/') + g_self;
    // The installer's turn and staging records stay in the bench's own Mac root.
    QDir().mkpath(g_work + QStringLiteral("/root"));
    QDir().mkpath(g_work + QStringLiteral("/target"));
    ::setenv("VELKORA_ROOT", QFile::encodeName(g_work + QStringLiteral("/root")).constData(), 1);
    g_package = g_work + QStringLiteral("/worst.pkg");
    int rc = 2;
    if (writeWorstPackage(g_package)) {
        InterleavedArguments args(argc, argv);
        benchmark::Initialize(&args.argc, args.argv);
        rc = benchmark::ReportUnrecognizedArguments(args.argc, args.argv) ? 1 : 0;
        if (rc == 0) benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    QDir(g_work).removeRecursively();
    return rc;
}
