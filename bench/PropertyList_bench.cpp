// Reading property lists of 2,000 records, beside the floor of libplist parsing the
// same bytes into its own tree (no values of ours made). Binary files go through
// our bounded reader, XML files through libplist after the nesting scan.
#include "Platform/PropertyList.h"

#include "bench/Interleaving.h"

#include <benchmark/benchmark.h>

#include <QDateTime>

#include <plist/plist.h>

namespace {

constexpr int kRecords = 2000;

// One record holds every kind of value a property list knows: text, integer, real, boolean, date,
// data and a nested array. The values depend on the index only, so record 100 has the identifier
// com.example.vendor3.application100 in both forms.
QVariant sampleList()
{
    QVariantList list;
    for (int i = 0; i < kRecords; ++i) {
        list.append(QVariantMap{
            {QStringLiteral("bid"), QStringLiteral("com.example.vendor%1.application%2").arg(i % 97).arg(i)},
            {QStringLiteral("p"), QStringLiteral("/Applications/Example Application %1.app").arg(i)},
            {QStringLiteral("sv"), QStringLiteral("4.%1.2").arg(i % 13)},
            {QStringLiteral("hu"), qint64(i % 2)},
            {QStringLiteral("r"), 4.5},
            {QStringLiteral("ni"), i % 3 == 0},
            {QStringLiteral("id"), QDateTime::fromSecsSinceEpoch(1600000000LL + i * 3600, Qt::UTC)},
            {QStringLiteral("uim"), QByteArray(300, char('a' + i % 26))},
            {QStringLiteral("tags"), QVariantList{QStringLiteral("one"), QStringLiteral("two"), qint64(i)}},
        });
    }
    return list;
}

// Both forms are made on the first call and kept for the whole run. The benchmarks call this
// before their loops, so writing the lists is not part of the measured time.
const QByteArray &bytes(Platform::PlistFormat format)
{
    static const QByteArray binary = Platform::plistToData(sampleList(), Platform::PlistFormat::Binary);
    static const QByteArray xml = Platform::plistToData(sampleList(), Platform::PlistFormat::XML);
    return format == Platform::PlistFormat::Binary ? binary : xml;
}

// Argument 0: the binary form, 1: XML.
Platform::PlistFormat formatOf(const benchmark::State &state)
{
    return state.range(0) == 0 ? Platform::PlistFormat::Binary : Platform::PlistFormat::XML;
}

// The count of records is checked in each turn, so a reader that gives up early is reported as an
// error and not as a fast one.
void BM_Read(benchmark::State &state)
{
    const QByteArray &data = bytes(formatOf(state));
    for (auto _ : state) {
        const QVariant v = Platform::plistFromData(data);
        if (v.toList().size() != kRecords) state.SkipWithError("records lost");
        benchmark::DoNotOptimize(v);
    }
    state.counters["file_bytes"] = double(data.size());
}

// Freeing the tree is inside the loop and belongs to the measured time, as the destruction of the
// values does in BM_Read. The form is worked out before the loop, leaving only the parser call and
// the count within it.
void BM_FloorLibplist(benchmark::State &state)
{
    const QByteArray &data = bytes(formatOf(state));
    const bool binary = formatOf(state) == Platform::PlistFormat::Binary;
    for (auto _ : state) {
        plist_t node = nullptr;
        if (binary) plist_from_bin(data.constData(), uint32_t(data.size()), &node);
        else plist_from_xml(data.constData(), uint32_t(data.size()), &node);
        if (plist_array_get_size(node) != kRecords) state.SkipWithError("records lost");
        plist_free(node);
    }
    state.counters["file_bytes"] = double(data.size());
}

} // namespace

BENCHMARK(BM_Read)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorLibplist)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

VELKORA_INTERLEAVED_BENCHMARK_MAIN()
