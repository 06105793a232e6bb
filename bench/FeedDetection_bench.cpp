// The app-secret search of the feed detection over a 32 MB executable, beside the
// floor of the same reading and the same search done with the C library: memchr
// finds every NUL byte and the 36 bytes before it are checked for the secret's
// shape (hexadecimal digits, dashes after the 8th, 13th, 18th and 23rd), each
// secret found copied out.
#include "Sources/SparkleFeedDetectionHelper.h"

#include "bench/Interleaving.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

// The secrets of one piece: each NUL that ends a 36-byte run of the secret's shape
// (not itself the tail of a longer run of hexadecimal digits).
void findSecrets(const char *data, qsizetype size, std::vector<std::string> *found)
{
    static constexpr int kLength = 36;
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    for (const char *at = data; (at = static_cast<const char *>(std::memchr(at, 0, size_t(data + size - at))));
         ++at) {
        if (at - data < kLength) continue;
        const char *start = at - kLength;
        bool shaped = start == data || !isHex(start[-1]);
        for (int i = 0; shaped && i < kLength; ++i)
            shaped = (i == 8 || i == 13 || i == 18 || i == 23) ? start[i] == '-' : isHex(start[i]);
        if (shaped) found->emplace_back(start, size_t(kLength));
    }
}

void BM_Floor_FindSecretsInData(benchmark::State &state)
{
    const QByteArray &bytes = fixture().bytes;
    for (auto _ : state) {
        std::vector<std::string> found;
        findSecrets(bytes.constData(), bytes.size(), &found);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_AppSecretsInFile(benchmark::State &state)
{
    const QString path = fixture().path;
    for (auto _ : state) benchmark::DoNotOptimize(SparkleFeedDetectionHelper::appSecretsInFile(path));
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_Floor_ReadFileFindingSecrets(benchmark::State &state)
{
    const QString path = fixture().path;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        std::vector<std::string> found;
        for (qint64 read; (read = file.read(piece.data(), piece.size())) > 0;) findSecrets(piece.constData(), read, &found);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

} // namespace

BENCHMARK(BM_AppSecretsInData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_FindSecretsInData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppSecretsInFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_ReadFileFindingSecrets)->Unit(benchmark::kMillisecond);
VELKORA_INTERLEAVED_BENCHMARK_MAIN()
