// The desktop program's first scan and a rescan of 500 and 2,000 fixture bundles
// (bench/ScanFixtureMac.h: icons, Info.plists of 20 to 60 keys, universal
// executables, appcasts, store and database answers), end to end, beside the
// floor of the same work done directly with the libraries.
//
//   BM_Desktop/N: the program (Velkora.app) starts on a fresh home folder with its
//     waits scaled to 0 and makes its first scan, the prefetch included (it is due
//     above 150 bundles); then `velkora_client scan` asks it for a rescan. The
//     product server's double runs in this process, so the program's requests
//     are counted here.
//   BM_Floor/N: desktop_scan_floor (bench/DesktopScanFloor.cpp) on the same Mac,
//     started through measure_run so that its peak memory is its own:
//     the same configuration download and check, listing, Info.plist parsing,
//     executable headers, icon encoding (each icon once, the generic one once),
//     requests (the prefetch's on the same 16 threads) and saved files, then the
//     rescan's share of it.
//
// Time is the processor time of the start and the first scan (every thread of
// the process). Counters: first_ms_per_app and rescan_ms_per_app (processor
// time), peak_MiB (resident at its peak), threads (after the rescan), requests
// of each phase, connections (the server accepted in both).
//
// It needs a session bus (dbus-run-session) and starts the programs with the
// offscreen platform. VELKORA_BENCH_APP=<a copy of Velkora.app> measures that
// bundle instead of the build's.
#include "bench/BenchMain.h"
#include "bench/MeasuredProcess.h"
#include "bench/Interleaving.h"
#include "bench/ScanFixtureMac.h"
#include "tests/support/ProductServer.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include <map>
#include <memory>

namespace {

constexpr int kSizes[] = {500, 2000};

struct Setup {
    QString tmp;
    std::unique_ptr<TestSupport::ProductServer> server;
    std::map<int, QString> roots;   // bundles -> VELKORA_ROOT of that Mac
} g;

// The Mac of that many bundles, written the first time it is asked for.
QString rootFor(int bundles)
{
    auto found = g.roots.find(bundles);
    if (found != g.roots.end()) return found->second;
    const QString root = g.tmp + QStringLiteral("/mac%1").arg(bundles);
    if (!ScanFixtureMac::writeApplications(root + QStringLiteral("/Applications"), bundles, g.server->baseURLText()))
        std::abort();
    g.roots[bundles] = root;
    return root;
}

// The bundle measured: the build's own, or the one VELKORA_BENCH_APP names (a copy
// of an earlier build, to compare the two against the same floor).
QString appDir()
{
    const QString other = qEnvironmentVariable("VELKORA_BENCH_APP");
    return other.isEmpty() ? QStringLiteral(VELKORA_APP_DIR) : other;
}
QString desktopProgram() { return appDir() + QStringLiteral("/Contents/MacOS/Velkora"); }
QString clientProgram() { return appDir() + QStringLiteral("/Contents/Resources/velkora_client"); }
QString floorProgram() { return QStringLiteral(VELKORA_BENCH_DIR "/desktop_scan_floor"); }
QString measureProgram() { return QStringLiteral(VELKORA_BENCH_DIR "/measure_run"); }

// A fresh home folder with the program's settings; its environment.
QStringList freshHome(const QString &root)
{
    const QString run = g.tmp + QStringLiteral("/run");
    QDir(run).removeRecursively();
    const QStringList environment = ScanFixtureMac::desktopEnvironment(run, root, g.server->baseURLText());
    if (environment.isEmpty()) std::abort();
    return environment;
}

// Waits until the log holds the line; false when the program ended or after ten minutes.
bool waitForLogLine(const MeasuredProcess &program, const QString &log, const QByteArray &line)
{
    qint64 offset = 0;
    while (program.secondsSinceStart() < 600) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            file.seek(std::max<qint64>(0, offset - line.size()));
            const QByteArray tail = file.readAll();
            if (tail.contains(line)) return true;
            offset = file.pos();
        }
        if (::kill(program.pid(), 0) != 0) return false;
        QThread::msleep(2);
    }
    return false;
}

QString requestSummary(const QList<TestSupport::RecordedRequest> &requests)
{
    std::map<QString, int> byPath;
    for (const auto &r : requests) {
        QString path = QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
        if (path.contains(QStringLiteral("/feeds/"))) path = QString::fromLatin1(r.method) + QStringLiteral(" /feeds/*");
        ++byPath[path];
    }
    QString out;
    for (const auto &[path, n] : byPath) out += QStringLiteral("%1 %2; ").arg(path).arg(n);
    std::map<QString, QByteArray> sample;
    for (const auto &r : requests) sample.emplace(r.path.contains(QStringLiteral("/feeds/")) ? QStringLiteral("feed") : r.path, r.raw);
    for (const auto &[path, raw] : sample) out += QStringLiteral("\n  %1: %2").arg(path, QString::fromLatin1(raw.left(1500)));
    return out;
}

void BM_Desktop(benchmark::State &state)
{
    const int bundles = int(state.range(0));
    const QString root = rootFor(bundles);
    double first = 0, rescan = 0, peak = 0, threads = 0, firstRequests = 0, rescanRequests = 0, connections = 0;
    for (auto _ : state) {
        const QStringList env = freshHome(root);
        const int connectionsBefore = g.server->server().connectionCount();
        const QString home = env.first().mid(5);
        const QString log = home + QStringLiteral("/Library/Application Support/Velkora/Velkora.log");
        g.server->server().clearRequests();
        MeasuredProcess program({desktopProgram()}, env);
        if (!waitForLogLine(program, log, "Info: finished scanning")) {
            state.SkipWithError("the first scan did not finish");
            break;
        }
        const double cpuFirst = program.cpuSeconds();
        const auto firstAsked = g.server->requests();
        g.server->server().clearRequests();
        MeasuredProcess client({clientProgram(), QStringLiteral("scan"), QStringLiteral("--quiet")}, env,
                            g.tmp + QStringLiteral("/run/client.out"));
        if (client.wait() != 0) {
            state.SkipWithError("the rescan failed");
            break;
        }
        const double cpuRescan = program.cpuSeconds() - cpuFirst;
        const auto rescanAsked = g.server->requests();
        peak += program.peakResidentMiB();
        threads += program.threads();
        connections += g.server->server().connectionCount() - connectionsBefore;
        program.terminate();
        state.SetIterationTime(cpuFirst);
        first += cpuFirst;
        rescan += cpuRescan;
        firstRequests += firstAsked.size();
        rescanRequests += rescanAsked.size();
        // VELKORA_BENCH_REQUESTS set: what the program asked the server, path by path.
        if (std::getenv("VELKORA_BENCH_REQUESTS")) {
            std::fprintf(stderr, "first: %s\nrescan: %s\n", qPrintable(requestSummary(firstAsked)),
                         qPrintable(requestSummary(rescanAsked)));
        }
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["first_ms_per_app"] = first / n / bundles * 1000;
    state.counters["rescan_ms_per_app"] = rescan / n / bundles * 1000;
    state.counters["peak_MiB"] = peak / n;
    state.counters["threads"] = threads / n;
    state.counters["requests_first"] = firstRequests / n;
    state.counters["requests_rescan"] = rescanRequests / n;
    state.counters["connections"] = connections / n;
}

void BM_Floor(benchmark::State &state)
{
    const int bundles = int(state.range(0));
    const QString root = rootFor(bundles);
    double first = 0, rescan = 0, peak = 0, firstRequests = 0, rescanRequests = 0, connections = 0;
    for (auto _ : state) {
        const int connectionsBefore = g.server->server().connectionCount();
        const QString out = g.tmp + QStringLiteral("/run/floor.out");
        QDir(g.tmp + QStringLiteral("/run")).removeRecursively();
        QDir().mkpath(g.tmp + QStringLiteral("/run/save"));
        g.server->server().clearRequests();
        // Started through measure_run: its peak is the floor's own, not this
        // program's (which a process started from here directly would report).
        const QString report = g.tmp + QStringLiteral("/floor-report.txt");
        MeasuredProcess floor({measureProgram(), report, floorProgram(), root + QStringLiteral("/Applications"),
                               g.server->baseURLText(), QStringLiteral(VELKORA_CONFIG_KEY), g.tmp + QStringLiteral("/run/save")},
                              {}, out);
        if (floor.wait() != 0) {
            state.SkipWithError("the floor failed");
            break;
        }
        // "<processor seconds> <peak resident KiB>"
        QFile reportFile(report);
        reportFile.open(QIODevice::ReadOnly);
        const QList<QByteArray> measured = reportFile.readAll().trimmed().split(' ');
        if (measured.size() != 2) {
            state.SkipWithError("measure_run gave no report");
            break;
        }
        // "first <cpu s> <requests>", "rescan <cpu s> <requests>"
        QFile file(out);
        file.open(QIODevice::ReadOnly);
        const QList<QByteArray> lines = file.readAll().split('\n');
        double cpuFirst = 0, cpuAll = 0;
        for (const QByteArray &line : lines) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() < 3) continue;
            if (f[0] == "first") cpuFirst = f[1].toDouble(), firstRequests += f[2].toDouble();
            if (f[0] == "rescan") cpuAll = f[1].toDouble(), rescanRequests += f[2].toDouble();
        }
        if (cpuFirst <= 0 || cpuAll <= 0) {
            state.SkipWithError("the floor gave no figures");
            break;
        }
        state.SetIterationTime(cpuFirst);
        first += cpuFirst;
        rescan += cpuAll - cpuFirst;
        peak += measured[1].toDouble() / 1024;
        connections += g.server->server().connectionCount() - connectionsBefore;
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["first_ms_per_app"] = first / n / bundles * 1000;
    state.counters["rescan_ms_per_app"] = rescan / n / bundles * 1000;
    state.counters["peak_MiB"] = peak / n;
    state.counters["requests_first"] = firstRequests / n;
    state.counters["requests_rescan"] = rescanRequests / n;
    state.counters["connections"] = connections / n;
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int n : kSizes) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
}

} // namespace

BENCHMARK(BM_Desktop)->Apply(sizes);
BENCHMARK(BM_Floor)->Apply(sizes);

int main(int argc, char **argv)
{
    InterleavedArguments args(argc, argv);
    return runBenchmarks(
        args.argc, args.argv,
        [](const QString &tmp) {
            g.tmp = tmp;
            const int largest = kSizes[std::size(kSizes) - 1];
            g.server = ScanFixtureMac::startServer(tmp + QStringLiteral("/server"), largest);
            if (!g.server) std::abort();
        },
        [] { g.server.reset(); });
}
