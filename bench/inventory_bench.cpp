// Listing and reading 2,000 fixture bundles.
//
//   BM_ListAndNormalise: the listing of the applications folder, then for every
//     bundle its normalised Info.plist, its executable path, the minimum macOS of
//     its load commands and its architecture mask.
//   BM_Floor: what the same work cannot avoid: stat each bundle, read its
//     Info.plist and read the executable's header bytes (the fat table and the
//     first 512 bytes of each slice).
#include "Inventory/BundleArchitectureHelper.h"
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Inventory/MachOReader.h"
#include "bench/BenchMain.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Paths.h"
#include "tests/support/BundleFixtures.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QtEndian>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace BundleFixtures;

namespace {

constexpr int kBundleCount = 2000;
QStringList g_bundles;

void buildFixtures()
{
    const QString apps = Platform::macPath(QStringLiteral("/Applications"));
    for (int i = 0; i < kBundleCount; ++i) {
        // A few levels of grouping folders, as real Applications folders have.
        const QString folder = i % 4 == 0 ? apps + QStringLiteral("/Group%1").arg(i % 40) : apps;
        BundleSpec spec;
        spec.path = folder + QStringLiteral("/App%1.app").arg(i, 4, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("App%1").arg(i);
        spec.info = {
            {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.bench.app%1").arg(i)},
            {QStringLiteral("CFBundleName"), name},
            {QStringLiteral("CFBundleExecutable"), name},
            {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("%1.%2").arg(i % 7).arg(i % 13)},
            {QStringLiteral("CFBundleVersion"), qint64(1000 + i)},
            {QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("11.0")},
            {QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("Copyright Example")},
            {QStringLiteral("CFBundleDocumentTypes"), QVariantList{QVariantMap{{QStringLiteral("CFBundleTypeName"), QStringLiteral("Doc")}}}},
        };
        spec.form = i % 2 == 0 ? PlistForm::Binary : PlistForm::XML;
        if (i % 3 == 0) spec.localisations[QStringLiteral("en")] = {{QStringLiteral("CFBundleDisplayName"), name}};
        spec.executable = i % 2 == 0 ? fatUniversal(packVersion(10, 15), packVersion(11, 0)) : thinArm64(packVersion(11, 0));
        if (!writeBundle(spec)) std::abort();
        g_bundles << spec.path;
    }
}

void BM_ListAndNormalise(benchmark::State &state)
{
    for (auto _ : state) {
        qint64 checksum = 0;
        const QStringList found = DirectoryScanHelper::listInstalledAppsInDirectory(QStringLiteral("/Applications/"));
        for (const QString &path : found) {
            const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(path);
            const QString executable = InfoPlistHelper::getRealExecutablePath(path, info);
            const MachOVersion minimum = getBinaryMinimumOS(executable);
            const uint32_t mask = BundleArchitectureHelper::decodeExecutableArchitectures(machOCPUTypes(executable));
            checksum += info.size() + qint64(minimum.major) + mask;
        }
        if (found.size() != kBundleCount) state.SkipWithError("listing incomplete");
        benchmark::DoNotOptimize(checksum);
    }
    state.SetItemsProcessed(state.iterations() * kBundleCount);
}

bool readAll(const QByteArray &path, QByteArray *out)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    ::fstat(fd, &st);
    out->resize(st.st_size);
    const bool ok = ::read(fd, out->data(), size_t(st.st_size)) == st.st_size;
    ::close(fd);
    return ok;
}

void BM_Floor(benchmark::State &state)
{
    std::vector<QByteArray> plists, executables, bundles;
    // The executable is named after the bundle's number without leading zeros.
    for (qsizetype i = 0; i < g_bundles.size(); ++i) {
        bundles.push_back(QFile::encodeName(g_bundles.at(i)));
        plists.push_back(QFile::encodeName(g_bundles.at(i) + QStringLiteral("/Contents/Info.plist")));
        executables.push_back(QFile::encodeName(g_bundles.at(i) + QStringLiteral("/Contents/MacOS/App%1").arg(i)));
    }
    QByteArray buffer;
    char header[512];
    for (auto _ : state) {
        qint64 checksum = 0;
        for (size_t i = 0; i < bundles.size(); ++i) {
            struct stat st;
            ::stat(bundles[i].constData(), &st);
            if (!readAll(plists[i], &buffer)) state.SkipWithError("plist unreadable");
            checksum += buffer.size();
            const int fd = ::open(executables[i].constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                state.SkipWithError("executable missing");
                break;
            }
            const ssize_t n = ::pread(fd, header, sizeof header, 0);
            if (n >= 8 && qFromBigEndian<uint32_t>(header) == 0xCAFEBABE) {
                const uint32_t count = qFromBigEndian<uint32_t>(header + 4);
                for (uint32_t s = 0; s < count && 8 + 20 * (s + 1) <= uint32_t(n); ++s) {
                    char slice[512];
                    checksum += ::pread(fd, slice, sizeof slice, off_t(qFromBigEndian<uint32_t>(header + 8 + 20 * s + 8)));
                }
            }
            checksum += n;
            ::close(fd);
        }
        benchmark::DoNotOptimize(checksum);
    }
    state.SetItemsProcessed(state.iterations() * kBundleCount);
}

} // namespace

BENCHMARK(BM_ListAndNormalise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) { return runBenchmarks(argc, argv, [](const QString &) { buildFixtures(); }); }
