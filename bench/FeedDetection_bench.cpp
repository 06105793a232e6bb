// The app-secret search of the feed detection over a 32 MB executable, beside the
// floor of the same reading and one plain pass over the bytes (counting NULs).
#include "Sources/SparkleFeedDetectionHelper.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>

namespace {

constexpr qsizetype kSize = 32 << 20;

// Machine-code-like bytes with hexadecimal runs and a few secrets.
QByteArray executableBytes()
{
    QByteArray bytes(kSize, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (qsizetype i = 0; i < kSize; ++i) bytes[i] = char(random.bounded(256));
    const QByteArray secret = "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f";
    for (qsizetype at = 4096; at + 64 < kSize; at += kSize / 16) {
        bytes.replace(at, secret.size(), secret);
        bytes[at + secret.size()] = '\0';
    }
    return bytes;
}

struct Fixture {
    QTemporaryDir folder;
    QString path;
    QByteArray bytes = executableBytes();
    Fixture()
    {
        path = folder.path() + QStringLiteral("/Main");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_AppSecretsInData(benchmark::State &state)
{
    const QByteArray &bytes = fixture().bytes;
    for (auto _ : state) benchmark::DoNotOptimize(SparkleFeedDetectionHelper::appSecretsInData(bytes));
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_Floor_CountNULsInData(benchmark::State &state)
{
    const QByteArray &bytes = fixture().bytes;
    for (auto _ : state) benchmark::DoNotOptimize(std::count(bytes.cbegin(), bytes.cend(), '\0'));
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_AppSecretsInFile(benchmark::State &state)
{
    const QString path = fixture().path;
    for (auto _ : state) benchmark::DoNotOptimize(SparkleFeedDetectionHelper::appSecretsInFile(path));
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_Floor_ReadFileCountingNULs(benchmark::State &state)
{
    const QString path = fixture().path;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        qint64 zeros = 0;
        for (qint64 read; (read = file.read(piece.data(), piece.size())) > 0;)
            zeros += std::count(piece.cbegin(), piece.cbegin() + read, '\0');
        benchmark::DoNotOptimize(zeros);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

} // namespace

BENCHMARK(BM_AppSecretsInData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_CountNULsInData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppSecretsInFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_ReadFileCountingNULs)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
