// Version comparisons per second over a realistic mix of version pairs, beside
// two floors: glibc's version-aware strverscmp of the same pairs (as UTF-8 texts,
// its own input), the floor of the comparators' work, and a plain lexical
// QString::compare, which does less than they must (it orders "10" before "9").
#include "DataModel/VersionComparators.h"
#include "bench/Interleaving.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

QString randomVersion(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> small(0, 20);
    std::uniform_int_distribution<int> build(100, 99999);
    switch (kind(rng)) {
    case 0: return QStringLiteral("%1.%2").arg(small(rng)).arg(small(rng));
    case 1:
    case 2: return QStringLiteral("%1.%2.%3").arg(small(rng)).arg(small(rng)).arg(small(rng));
    case 3: return QString::number(build(rng));
    case 4: return QStringLiteral("%1.%2b%3").arg(small(rng)).arg(small(rng)).arg(small(rng) + 1);
    case 5: return QStringLiteral("%1.%2 (%3)").arg(small(rng)).arg(small(rng)).arg(build(rng));
    case 6: return QStringLiteral("20%1.%2.%3").arg(small(rng) + 10).arg(small(rng) % 12 + 1).arg(small(rng) + 1);
    case 7: return QStringLiteral("v%1.%2.%3").arg(small(rng)).arg(small(rng)).arg(small(rng));
    case 8: return QStringLiteral("%1.%2.%3.%4").arg(small(rng)).arg(small(rng)).arg(small(rng)).arg(build(rng));
    default: return QStringLiteral("%1.%2-beta%3").arg(small(rng)).arg(small(rng)).arg(small(rng));
    }
}

// 10,000 pairs: about a third identical, a third differing in the last part, the rest unrelated.
const std::vector<std::pair<QString, QString>> &pairs()
{
    static const std::vector<std::pair<QString, QString>> list = [] {
        std::mt19937 rng(12345);
        std::vector<std::pair<QString, QString>> out;
        out.reserve(10000);
        for (int i = 0; i < 10000; ++i) {
            const QString a = randomVersion(rng);
            QString b;
            switch (i % 3) {
            case 0: b = QString(a.constData(), a.size()); break;   // equal, not shared
            case 1: b = a.left(a.size() - 1) + QChar(u'0' + (i % 10)); break;
            default: b = randomVersion(rng); break;
            }
            out.emplace_back(a, b);
        }
        return out;
    }();
    return list;
}

void BM_StandardComparator(benchmark::State &state)
{
    const auto &list = pairs();
    const QZSUStandardVersionComparator *cmp = QZSUStandardVersionComparator::defaultComparator();
    for (auto _ : state) {
        int sum = 0;
        for (const auto &[a, b] : list) sum += cmp->compareVersion(a, b);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * qint64(list.size()));
}

void BM_SpecialComparator(benchmark::State &state)
{
    const auto &list = pairs();
    const QZSUStandardVersionComparator *cmp = QZSUSpecialVersionComparator::defaultComparator();
    for (auto _ : state) {
        int sum = 0;
        for (const auto &[a, b] : list) sum += cmp->compareVersion(a, b);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * qint64(list.size()));
}

void BM_QStringCompareFloor(benchmark::State &state)
{
    const auto &list = pairs();
    for (auto _ : state) {
        int sum = 0;
        for (const auto &[a, b] : list) sum += QString::compare(a, b) < 0 ? -1 : 1;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * qint64(list.size()));
}

// Digits compared as numbers, runs of text as text: the same pairs through
// glibc's strverscmp.
void BM_StrverscmpFloor(benchmark::State &state)
{
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto &[a, b] : pairs()) list.emplace_back(a.toStdString(), b.toStdString());
    for (auto _ : state) {
        int sum = 0;
        for (const auto &[a, b] : list) sum += ::strverscmp(a.c_str(), b.c_str()) < 0 ? -1 : 1;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * qint64(list.size()));
}

} // namespace

BENCHMARK(BM_StandardComparator);
BENCHMARK(BM_SpecialComparator);
BENCHMARK(BM_StrverscmpFloor);
BENCHMARK(BM_QStringCompareFloor);
VELKORA_INTERLEAVED_BENCHMARK_MAIN()
