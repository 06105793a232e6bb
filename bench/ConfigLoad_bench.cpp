// Loading a configuration file whose JSON is about 20 MB, beside its floor: XZ
// decoding of the same payload plus parsing the same JSON, nothing else.
#include "DataModel/ConfigFile.h"
#include "tools/ConfigFileWriter.h"

#include "bench/Interleaving.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <lzma.h>

#include <algorithm>
#include <random>

namespace {

// Builds the mapping entry by entry until the running size estimate reaches targetBytes. The fixed
// seed repeats the same sequence of picks on each run with the same standard library, so timings
// from separate runs cover the same document.
QByteArray realisticDocument(qsizetype targetBytes)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 9);
    QJsonObject mapping;
    QByteArray probe;
    qsizetype estimate = 0;
    for (int i = 0; estimate < targetBytes; ++i) {
        QJsonObject entry;
        // The running i keeps each name, and so each mapping key, unique, while i % 977 makes
        // vendors recur: i = 1000 gives vendor23.product1000.
        const QString name = QStringLiteral("vendor%1.product%2").arg(i % 977).arg(i);
        // pick yields 0 to 9 inclusive, so the labels set the mix: three in ten entries get a
        // feed, two a cask, one each falls to cases 5, 6 and 7, and 8 and 9 share the default.
        switch (pick(rng)) {
        case 0:
        case 1:
        case 2:
            entry.insert(QStringLiteral("fe"), QStringLiteral("https://updates.%1.example.com/appcast.xml").arg(name));
            entry.insert(QStringLiteral("rn"), QStringLiteral("https://%1.example.com/release-notes").arg(name));
            break;
        case 3:
        case 4:
            entry.insert(QStringLiteral("cn"), QStringLiteral("%1-cask").arg(name));
            entry.insert(QStringLiteral("tb"), 25670);
            break;
        case 5: entry.insert(QStringLiteral("ig"), 1); entry.insert(QStringLiteral("ie"), QStringLiteral("a4")); break;
        case 6:
            entry.insert(QStringLiteral("iu"), QJsonArray{QStringLiteral("1.2.3|123"), QStringLiteral("2.0|200")});
            entry.insert(QStringLiteral("ex"), QStringLiteral("mu|1.0|Please update manually from the vendor's website."));
            break;
        case 7: entry.insert(QStringLiteral("ai"), 1); entry.insert(QStringLiteral("sc"), 1); break;
        default:
            entry.insert(QStringLiteral("cs"), QStringLiteral("Developer ID Application: Example Vendor %1 (ABCDE12345)").arg(i));
            entry.insert(QStringLiteral("ab"), QJsonArray{QStringLiteral("Beta;com.%1.beta").arg(name)});
            break;
        }
        const QString bid = QStringLiteral("com.") + name;
        // Serialising just the new entry keeps this linear; measuring the whole mapping on each
        // pass would be quadratic. The 8 covers the key's quotes, colon and comma with a little to
        // spare.
        estimate += bid.size() + 8 + QJsonDocument(entry).toJson(QJsonDocument::Compact).size();
        mapping.insert(bid, entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("bundleIDMapping"), mapping);
    root.insert(QStringLiteral("ignoredBundleIDPrefixes"), QJsonArray{QStringLiteral("com.apple.")});
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Holds one document in the forms the two benchmarks need: the file on disk for the loader, the
// bare payload for the floor. The temporary folder lives as long as this object.
struct Fixture {
    QTemporaryDir dir;
    QByteArray json;
    QByteArray container;
    QByteArray payload;
    QString path;
    Fixture()
    {
        json = realisticDocument(20 * 1000 * 1000);
        container = ConfigFileWriter::makeConfigFile(json, ConfigFileWriter::developmentKeyPath(), 6);
        // Drops 528 bytes in front and 4 at the end (528 + 4 = 532), leaving the XZ stream alone.
        // These offsets must follow the layout makeConfigFile writes.
        payload = container.mid(528, container.size() - 532);
        path = dir.path() + QStringLiteral("/config.json.encr");
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(container);
    }
};

// Built on the first call and then shared. Both benchmarks call it before their timed loop, so
// generating and compressing the document is not measured.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_ConfigFileLoad(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        const auto config = ConfigFile::loadFromPath(f.path, f.path);
        if (!config) state.SkipWithError("the configuration file did not load");
        // The loaded configuration is released at the end of each pass, so its destruction counts
        // in the time too.
        benchmark::DoNotOptimize(config.get());
    }
    state.counters["json_bytes"] = double(f.json.size());
    state.counters["file_bytes"] = double(f.container.size());
}

void BM_ConfigFileFloor(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        // The size is known from the fixture, so the floor pays for neither buffer growth nor zero
        // filling.
        QByteArray out(f.json.size(), Qt::Uninitialized);
        uint64_t memlimit = UINT64_MAX;
        // The decoder advances both positions, so they must start at 0 in each pass.
        size_t inPos = 0, outPos = 0;
        const lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr,
                                                       reinterpret_cast<const uint8_t *>(f.payload.constData()), &inPos,
                                                       size_t(f.payload.size()), reinterpret_cast<uint8_t *>(out.data()),
                                                       &outPos, size_t(out.size()));
        // This single-call decoder reports a completely decoded stream as LZMA_OK, not
        // LZMA_STREAM_END.
        if (ret != LZMA_OK) state.SkipWithError("decode failed");
        const QJsonDocument doc = QJsonDocument::fromJson(out);
        benchmark::DoNotOptimize(doc.object().size());
    }
}

} // namespace

// The machine may be shared: the minimum of the repetitions is the steadiest figure.
double minimumOf(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_ConfigFileLoad)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(8)->ComputeStatistics("min", minimumOf);
// Keep these settings equal to the loader's, so that both minimums come from the same number of
// repetitions.
BENCHMARK(BM_ConfigFileFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(8)->ComputeStatistics("min", minimumOf);
VELKORA_INTERLEAVED_BENCHMARK_MAIN()
