// The package installer reading the worst packages its bounds let through,
// beside the floor: the same package opened with libarchive
// (archive_read_open_filename), its headers walked and every entry's data
// read, nothing else.
//
// The worst table: as many entries as the installer takes (500,000), and as
// many bytes of paths (16,000,000) at the longest path (1,024 bytes): four
// folders of 255, 255, 255 and 254 bytes' names with files of one byte in the
// deepest, files at the top whose names bring the paths to the bound, and the
// rest nameless entries. libarchive keeps all of it while it reads the table,
// at the first entry.
//
// The worst components: as many components as the installer takes (256), each
// a "<name>.pkg" folder with a PackageInfo as large as it takes (256 KiB), which
// the installer keeps whole, read first (their entries have the lowest ids,
// which libarchive hands out in order), and the worst table in the rest of the
// entries and bytes of paths.
//
// Neither package holds a payload, so the installer ends as it has read every
// entry ("the package holds no payload"), as the floor does.
//
// Many large components: a product archive of 16 components, each a bundle
// whose executable is 4 to 8 MiB of bytes no compression makes smaller (96 MiB
// in all), in a gzip-compressed payload, the heap stored, its PackageInfos
// before their payloads or after them (Bom, Payload, Scripts, PackageInfo, as
// pkg tools lay the heap out). The installer installs it on the
// administrator's route into a target emptied between runs (outside the
// timing), beside two floors: bsdtar extracting the package's entries
// ("bsdtar -xf <package> -C <folder>"), and bsdtar extracting them and then
// every payload into a folder of its own, which is the installer's work
// without its checks and placing. The counter `written_MiB` is what the run
// handed to write calls (wchar of /proc/<pid>/io, its children's included). Both run as
// programs of their own (the installer as the helper runs it, with a target;
// the floor as this program with "--walk <package>"), each started and waited
// for within the timing; the counter `peak_MiB` is the run's peak resident
// memory (wait4's ru_maxrss).
//
//   package_installer_bench [--benchmark_filter=...]   (ten repetitions, interleaved; bsdtar from libarchive-tools)
//
// A figure is a median over the repetitions; its range over several runs of
// the program (three, say) shows how far one run's figure may stray.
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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kInstaller = QStringLiteral(VELKORA_RES_DIR "/installer");
const QString kBsdtar = QStringLiteral("/usr/bin/bsdtar");
QString g_work;
QString g_largeInfoFirst;      // many large components, each PackageInfo before its payload
QString g_largePayloadFirst;   // the same, each payload first
QString g_table;        // the worst table
QString g_components;   // the worst components, with the worst table in the rest
QString g_self;

// The installer's bounds (PackageTableScan.h, and the components' in
// Programs/installer/main.cpp).
constexpr qint64 kEntries = 500000;
constexpr qint64 kPathBytes = 16000000;
constexpr int kComponents = 256;
constexpr qsizetype kPackageInfoBytes = 256 * 1024;

// The worst package of `components` components and the worst table in what
// their entries leave of the bounds, as a flat package of its header, the
// table and the PackageInfos (stored as they are) in its heap.
bool writeWorstPackage(const QString &path, int components)
{
    qint64 id = 0;
    const auto file = [&id](const QByteArray &name, const QByteArray &inside = {}) {
        return "<file id=\"" + QByteArray::number(++id) + "\"><name>" + name + "</name>" + inside + "</file>";
    };
    QByteArray inside;
    QByteArray heap;
    qint64 entries = 0;
    qint64 spent = 0;
    for (int i = 1; i <= components; ++i) {
        const QByteArray folder = "c" + QByteArray::number(i) + ".pkg";
        QByteArray info = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pkg-info format-version=\"2\" identifier=\"com.example."
                          + folder + "\" version=\"1\" install-location=\"/Applications\" auth=\"root\"/>\n";
        info += QByteArray(kPackageInfoBytes - info.size(), ' ');
        const QByteArray size = QByteArray::number(info.size());
        const QByteArray data = "<type>file</type><data><length>" + size + "</length><offset>" + QByteArray::number(heap.size())
                                + "</offset><size>" + size + "</size><encoding style=\"application/octet-stream\"/></data>";
        const qint64 folderId = ++id;
        inside += "<file id=\"" + QByteArray::number(folderId) + "\"><name>" + folder + "</name><type>directory</type>"
                  + file("PackageInfo", data) + "</file>";
        heap += info;
        entries += 2;
        spent += folder.size() + folder.size() + 1 + 11;
    }
    const int folders[] = {255, 255, 255, 254};   // their paths: 255, 511, 767 and 1,022 bytes
    const qint64 foldersSpent = 255 + 511 + 767 + 1022;
    const qint64 deepest = (kPathBytes - spent - foldersSpent) / 1024;   // files of 1,024 bytes of path
    spent += foldersSpent + deepest * 1024;
    QByteArray nested;
    for (qint64 i = 0; i < deepest; ++i) nested += file("a");
    for (int i = 3; i >= 0; --i) nested = file(QByteArray(folders[i], char('p' + i)), nested);
    inside += nested;
    for (entries += 4 + deepest; spent < kPathBytes; ++entries) {
        const qint64 name = qMin<qint64>(255, kPathBytes - spent);
        inside += file(QByteArray(name, 't'));
        spent += name;
    }
    for (; entries < kEntries; ++entries) inside += "<file id=\"" + QByteArray::number(++id) + "\"/>";
    return PackageFixtures::writeTableOfContents(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xar><toc>" + inside + "</toc></xar>",
                                                 heap);
}

// The floor's own run: the package's headers walked with libarchive and every
// entry's data read; 0 when every header was read.
int walk(const char *package)
{
    archive *a = archive_read_new();
    archive_read_support_format_xar(a);
    int read = archive_read_open_filename(a, package, 1 << 16);
    archive_entry *entry = nullptr;
    qint64 entries = 0;
    static char data[1 << 16];
    while (read == ARCHIVE_OK && (read = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        ++entries;
        while (archive_read_data(a, data, sizeof data) > 0) {
        }
    }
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

// The installer: the package read, then "the package holds no payload" (exit 1).
void installerReads(benchmark::State &state, const QString &package)
{
    run(state, {kInstaller, QStringLiteral("-pkg"), package, QStringLiteral("-target"), g_work + QStringLiteral("/target")}, 1,
        g_work + QStringLiteral("/installer.out"), "the package holds no payload");
}

void BM_InstallerReadsTheWorstTable(benchmark::State &state) { installerReads(state, g_table); }
BENCHMARK(BM_InstallerReadsTheWorstTable)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LibarchiveWalksTheWorstTable(benchmark::State &state) { run(state, {g_self, QStringLiteral("--walk"), g_table}, 0); }
BENCHMARK(BM_LibarchiveWalksTheWorstTable)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_InstallerReadsTheWorstComponents(benchmark::State &state) { installerReads(state, g_components); }
BENCHMARK(BM_InstallerReadsTheWorstComponents)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LibarchiveWalksTheWorstComponents(benchmark::State &state) { run(state, {g_self, QStringLiteral("--walk"), g_components}, 0); }
BENCHMARK(BM_LibarchiveWalksTheWorstComponents)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Many large components (16, of 4 to 8 MiB each), in the order given.
bool writeLargeComponents(const QString &path, const QStringList &entries)
{
    PackageFixtures::VendorPackage package;
    package.compressedHeap = false;
    for (int i = 0; i < 16; ++i) {
        PackageFixtures::VendorComponent component;
        component.name = QStringLiteral("com.example.large%1").arg(i);
        component.installLocation = QStringLiteral("/Applications");
        component.payload = PackageFixtures::bundlePayload(QStringLiteral("Large%1.app").arg(i), QStringLiteral("1.0"), {},
                                                           PackageFixtures::incompressible((4 + i % 5) << 20, quint32(i)));
        component.entries = entries;
        package.components.append(component);
    }
    return PackageFixtures::writeVendorPackage(path, package);
}

// This program's own run between the bench and a program it measures: it
// runs the program as a child of a process just started, whose small memory
// is all the child's peak takes over from it (a child started from the bench
// itself takes over the bench's own peak), and writes to the report the
// child's peak resident memory (KiB) and the bytes it handed to write calls
// (wchar of /proc/<pid>/io, read once it has ended, before it is reaped);
// its exit status is the program's.
int measure(const char *report, char **program)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(program[0], program);
        ::_exit(127);
    }
    if (child < 0) return 1;
    siginfo_t ended{};
    ::waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT);
    QFile io(QStringLiteral("/proc/%1/io").arg(child));
    QByteArray written = "-1";
    if (io.open(QIODevice::ReadOnly))
        for (const QByteArray &line : io.readAll().split('\n'))
            if (line.startsWith("wchar:")) written = line.mid(6).trimmed();
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return 1;
    QFile out(QFile::decodeName(report));
    if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray::number(qint64(usage.ru_maxrss)) + ' ' + written + '\n') <= 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Runs the program once an iteration (through this program's own run, which
// measures it) into an empty folder of its own ("<work>/into", emptied
// outside the timing); each run must end with status 0.
void runInto(benchmark::State &state, const QStringList &arguments)
{
    const QString into = g_work + QStringLiteral("/into");
    const QString report = g_work + QStringLiteral("/measured");
    double peak = 0;
    double written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(into).removeRecursively();
        QDir().mkpath(into);
        QFile::remove(report);
        state.ResumeTiming();
        MeasuredProcess child(QStringList{g_self, QStringLiteral("--measure"), report} + arguments, {}, g_work + QStringLiteral("/run.out"));
        const bool ended = child.started() && child.wait() == 0;
        QFile measured(report);
        const QList<QByteArray> figures = measured.open(QIODevice::ReadOnly) ? measured.readAll().trimmed().split(' ') : QList<QByteArray>();
        if (!ended || figures.size() != 2) {
            state.SkipWithError("the program did not end as expected");
            break;
        }
        peak = qMax(peak, figures[0].toDouble() / 1024.0);
        written = qMax(written, figures[1].toDouble() / (1024.0 * 1024.0));
    }
    state.counters["peak_MiB"] = peak;
    state.counters["written_MiB"] = written;
}

void installerInstalls(benchmark::State &state, const QString &package)
{
    runInto(state, {kInstaller, QStringLiteral("-pkg"), package, QStringLiteral("-target"), g_work + QStringLiteral("/into")});
}
void bsdtarExtracts(benchmark::State &state, const QString &package)
{
    runInto(state, {kBsdtar, QStringLiteral("-xf"), package, QStringLiteral("-C"), g_work + QStringLiteral("/into")});
}
void bsdtarExtractsAndUnpacks(benchmark::State &state, const QString &package)
{
    runInto(state, {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                    QStringLiteral("bsdtar -xf \"$1\" -C \"$2\" || exit 1; for p in \"$2\"/*.pkg/Payload; do "
                                   "d=\"${p%/Payload}/unpacked\"; mkdir \"$d\" && bsdtar -xf \"$p\" -C \"$d\" || exit 1; done"),
                    QStringLiteral("sh"), package, g_work + QStringLiteral("/into")});
}

void BM_InstallerInstallsLargeComponentsInfoFirst(benchmark::State &state) { installerInstalls(state, g_largeInfoFirst); }
BENCHMARK(BM_InstallerInstallsLargeComponentsInfoFirst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_BsdtarExtractsLargeComponentsInfoFirst(benchmark::State &state) { bsdtarExtracts(state, g_largeInfoFirst); }
BENCHMARK(BM_BsdtarExtractsLargeComponentsInfoFirst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_BsdtarUnpacksLargeComponentsInfoFirst(benchmark::State &state) { bsdtarExtractsAndUnpacks(state, g_largeInfoFirst); }
BENCHMARK(BM_BsdtarUnpacksLargeComponentsInfoFirst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_InstallerInstallsLargeComponentsPayloadFirst(benchmark::State &state) { installerInstalls(state, g_largePayloadFirst); }
BENCHMARK(BM_InstallerInstallsLargeComponentsPayloadFirst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_BsdtarExtractsLargeComponentsPayloadFirst(benchmark::State &state) { bsdtarExtracts(state, g_largePayloadFirst); }
BENCHMARK(BM_BsdtarExtractsLargeComponentsPayloadFirst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_BsdtarUnpacksLargeComponentsPayloadFirst(benchmark::State &state) { bsdtarExtractsAndUnpacks(state, g_largePayloadFirst); }
BENCHMARK(BM_BsdtarUnpacksLargeComponentsPayloadFirst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--walk") == 0) return walk(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2], argv + 3);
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
    g_table = g_work + QStringLiteral("/worst-table.pkg");
    g_components = g_work + QStringLiteral("/worst-components.pkg");
    int rc = 2;
    g_largeInfoFirst = g_work + QStringLiteral("/large-info-first.pkg");
    g_largePayloadFirst = g_work + QStringLiteral("/large-payload-first.pkg");
    if (writeWorstPackage(g_table, 0) && writeWorstPackage(g_components, kComponents)
        && writeLargeComponents(g_largeInfoFirst, {QStringLiteral("PackageInfo"), QStringLiteral("Bom"), QStringLiteral("Payload"),
                                                   QStringLiteral("Scripts")})
        && writeLargeComponents(g_largePayloadFirst, {QStringLiteral("Bom"), QStringLiteral("Payload"), QStringLiteral("Scripts"),
                                                      QStringLiteral("PackageInfo")})) {
        InterleavedArguments args(argc, argv, 10);
        benchmark::Initialize(&args.argc, args.argv);
        rc = benchmark::ReportUnrecognizedArguments(args.argc, args.argv) ? 1 : 0;
        if (rc == 0) benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    QDir(g_work).removeRecursively();
    return rc;
}
