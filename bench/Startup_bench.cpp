// The desktop program's start-up until its command-line listener is ready, and
// its memory once idle, beside startup_floor (bench/StartupFloor.cpp): a minimal
// Qt Widgets program that takes a name on the session bus.
//
//   BM_Desktop: the program (Velkora.app) starts on a home folder it has already
//     run on once (the first run's one-time work, the link installer's
//     registration, is done), on a Mac of 20 fixture bundles, its waits scaled
//     to 0, asking the product server's double that runs in this process.
//   BM_Floor: startup_floor with the listener's bus name.
//
// Time: from the start of the process until the listener's name is held on the
// session bus (wall time, checked every millisecond). Counters: cpu_ms (the
// process's processor time at that moment, every thread), idle_s (when its
// processor time stops growing: less than 2 ms over 300 ms), idle_MiB (resident
// memory then), peak_MiB, threads (then).
//
// It needs a session bus (dbus-run-session); the programs use the offscreen
// platform.
#include "bench/BenchMain.h"
#include "bench/Interleaving.h"
#include "bench/MeasuredProcess.h"
#include "bench/ScanFixtureMac.h"
#include "tests/support/ProductServer.h"

#include <benchmark/benchmark.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QThread>

#include <memory>

namespace {

constexpr int kBundles = 20;
const QString kListenerName = QStringLiteral(VELKORA_BUNDLE_ID ".CommandLineListener");

struct Setup {
    QString tmp;
    std::unique_ptr<TestSupport::ProductServer> server;
    QStringList environment;
} g;

QString desktopProgram() { return QStringLiteral(VELKORA_APP_DIR "/Contents/MacOS/Velkora"); }
QString floorProgram() { return QStringLiteral(VELKORA_BENCH_DIR "/startup_floor"); }

bool nameHeld()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(kListenerName).value();
}

struct Figures {
    double listenerSeconds = 0, cpuSeconds = 0, idleSeconds = 0, idleMiB = 0, peakMiB = 0, threads = 0;
};

// Starts the program and measures it; false when it never listened or never went idle.
bool measure(const QStringList &arguments, Figures *f)
{
    if (nameHeld()) return false;   // the previous run has not let go
    MeasuredProcess program(arguments, g.environment);
    while (!nameHeld()) {
        if (::kill(program.pid(), 0) != 0 || program.secondsSinceStart() > 120) return false;
        QThread::usleep(1000);
    }
    f->listenerSeconds = program.secondsSinceStart();
    f->cpuSeconds = program.cpuSeconds();
    double before = program.cpuSeconds();
    for (;;) {
        QThread::msleep(300);
        const double now = program.cpuSeconds();
        if (now - before < 0.002) break;
        before = now;
        if (program.secondsSinceStart() > 120) return false;
    }
    f->idleSeconds = program.secondsSinceStart() - 0.3;
    f->idleMiB = program.residentMiB();
    f->peakMiB = program.peakResidentMiB();
    f->threads = program.threads();
    program.terminate();
    while (nameHeld()) QThread::usleep(1000);
    return true;
}

void run(benchmark::State &state, const QStringList &arguments)
{
    Figures sum;
    for (auto _ : state) {
        Figures f;
        if (!measure(arguments, &f)) {
            state.SkipWithError("the program did not listen or did not go idle");
            break;
        }
        state.SetIterationTime(f.listenerSeconds);
        sum.cpuSeconds += f.cpuSeconds;
        sum.idleSeconds += f.idleSeconds;
        sum.idleMiB += f.idleMiB;
        sum.peakMiB += f.peakMiB;
        sum.threads += f.threads;
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_ms"] = sum.cpuSeconds / n * 1000;
    state.counters["idle_s"] = sum.idleSeconds / n;
    state.counters["idle_MiB"] = sum.idleMiB / n;
    state.counters["peak_MiB"] = sum.peakMiB / n;
    state.counters["threads"] = sum.threads / n;
}

void BM_Desktop(benchmark::State &state) { run(state, {desktopProgram()}); }
void BM_Floor(benchmark::State &state) { run(state, {floorProgram(), kListenerName}); }

} // namespace

BENCHMARK(BM_Desktop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char **argv)
{
    InterleavedArguments args(argc, argv);
    return runBenchmarks(
        args.argc, args.argv,
        [](const QString &tmp) {
            g.tmp = tmp;
            g.server = ScanFixtureMac::startServer(tmp + QStringLiteral("/server"), kBundles);
            if (!g.server) std::abort();
            const QString root = tmp + QStringLiteral("/mac");
            if (!ScanFixtureMac::writeApplications(root + QStringLiteral("/Applications"), kBundles, g.server->baseURLText()))
                std::abort();
            g.environment = ScanFixtureMac::desktopEnvironment(tmp + QStringLiteral("/run"), root, g.server->baseURLText());
            if (g.environment.isEmpty()) std::abort();
            // The first run on this home does the one-time work; it is not measured.
            Figures first;
            if (!measure({desktopProgram()}, &first)) std::abort();
        },
        [] { g.server.reset(); });
}
