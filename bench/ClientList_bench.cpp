// `velkora_client list --json` on saved lists of 1 and 2,000 records, beside
// client_list_floor (bench/ClientListFloor.cpp): a small libplist and ICU
// program that parses the same list, sorts it the same way and prints the same
// seven fields and the same scan date.
//
//   BM_Client/N, BM_Floor/N: one run of the program (started through
//   measure_run); the time is its processor time (user and system, the dynamic
//   loading included). Counters: wall_ms and peak_MiB (resident at its peak).
//
// Before measuring, both programs' outputs are compared: the same JSON document
// (the same records in the same order, with the same fields, and the same date).
#include "DataModel/AppInfoPersistence.h"
#include "Platform/PropertyList.h"
#include "bench/BenchMain.h"
#include "bench/Interleaving.h"
#include "bench/MeasuredProcess.h"
#include "bench/SavedListFixture.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>

namespace {

constexpr int kSizes[] = {1, 2000};

QString g_tmp;

QString homeFor(int records) { return g_tmp + QStringLiteral("/home%1").arg(records); }
QString savedListOf(const QString &home)
{
    return home + QStringLiteral("/Library/Application Support/Velkora/savedAppInfo3.plist");
}
QString settingsOf(const QString &home)
{
    return home + QStringLiteral("/Library/Preferences/" VELKORA_BUNDLE_ID ".plist");
}
QString clientProgram() { return QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/velkora_client"); }
QString floorProgram() { return QStringLiteral(VELKORA_BENCH_DIR "/client_list_floor"); }
QString measureProgram() { return QStringLiteral(VELKORA_BENCH_DIR "/measure_run"); }

bool writeHome(int records)
{
    const QString home = homeFor(records);
    QDir().mkpath(QFileInfo(savedListOf(home)).path());
    QDir().mkpath(QFileInfo(settingsOf(home)).path());
    QList<std::shared_ptr<AppInfo>> list;
    for (int i = 0; i < records; ++i) list << SavedListFixture::record(i);
    if (!AppInfoListFile::save(list, savedListOf(home))) return false;
    QFile settings(settingsOf(home));
    if (!settings.open(QIODevice::WriteOnly)) return false;
    const QVariantMap values{{QStringLiteral("LastFullScans"),
                              QVariantList{QDateTime::fromSecsSinceEpoch(1733900000, Qt::UTC)}}};
    settings.write(Platform::plistToData(values, Platform::PlistFormat::Binary));
    return true;
}

// Runs the program with its output to `output`; false when it failed.
bool runOnce(bool client, int records, const QString &output, double *cpu, double *wall, double *peak)
{
    const QString home = homeFor(records);
    const QString report = g_tmp + QStringLiteral("/report.txt");
    QStringList arguments{measureProgram(), report};
    arguments << (client ? QStringList{clientProgram(), QStringLiteral("list"), QStringLiteral("--json")}
                         : QStringList{floorProgram(), savedListOf(home), settingsOf(home)});
    MeasuredProcess program(arguments, {QStringLiteral("HOME=") + home, QStringLiteral("VELKORA_ROOT=") + g_tmp + QStringLiteral("/root")},
                            output);
    if (program.wait() != 0) return false;
    *wall = program.secondsSinceStart();
    // "<processor seconds> <peak KiB>"
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    if (fields.size() != 2) return false;
    *cpu = fields[0].toDouble();
    *peak = fields[1].toDouble() / 1024;
    return true;
}

// The printed document.
QJsonObject printed(const QString &output)
{
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void run(benchmark::State &state, bool client)
{
    const int records = int(state.range(0));
    const QString output = g_tmp + QStringLiteral("/out.json");
    double wall = 0, peak = 0;
    for (auto _ : state) {
        double cpu = 0, w = 0, p = 0;
        if (!runOnce(client, records, output, &cpu, &w, &p)) {
            state.SkipWithError("the program failed");
            break;
        }
        state.SetIterationTime(cpu);
        wall += w;
        peak = std::max(peak, p);
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["wall_ms"] = wall / n * 1000;
    state.counters["peak_MiB"] = peak;
}

void BM_Client(benchmark::State &state) { run(state, true); }
void BM_Floor(benchmark::State &state) { run(state, false); }

void sizes(benchmark::internal::Benchmark *b)
{
    for (int n : kSizes) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
}

} // namespace

BENCHMARK(BM_Client)->Apply(sizes);
BENCHMARK(BM_Floor)->Apply(sizes);

int main(int argc, char **argv)
{
    InterleavedArguments args(argc, argv);
    return runBenchmarks(args.argc, args.argv, [](const QString &tmp) {
        g_tmp = tmp;
        for (int records : kSizes) {
            if (!writeHome(records)) std::abort();
            const QString clientOut = tmp + QStringLiteral("/client.json"), floorOut = tmp + QStringLiteral("/floor.json");
            double cpu, wall, peak;
            if (!runOnce(true, records, clientOut, &cpu, &wall, &peak) || !runOnce(false, records, floorOut, &cpu, &wall, &peak)) {
                std::fprintf(stderr, "a program failed\n");
                std::abort();
            }
            const QJsonObject client = printed(clientOut), floor = printed(floorOut);
            if (client.value(QStringLiteral("apps")).toArray().size() != records || client != floor) {
                std::fprintf(stderr, "the floor prints another document than the client:\n%s\n%s\n",
                             QJsonDocument(client).toJson(QJsonDocument::Compact).left(400).constData(),
                             QJsonDocument(floor).toJson(QJsonDocument::Compact).left(400).constData());
                std::abort();
            }
        }
    });
}
