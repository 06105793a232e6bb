// Saving and loading the saved application list of 2,000 records, each with all
// four source records, beside the floor of writing and reading the same property
// list without the records.
#include "DataModel/AppInfoPersistence.h"

#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/PropertyList.h"
#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int kRecords = 2000;
QString gDir;

std::shared_ptr<AppInfo> makeRecord(int i)
{
    auto app = std::make_shared<AppInfo>();
    app->setFilesystemName(QStringLiteral("Example Application %1").arg(i));
    app->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Example Application %1.app").arg(i)));
    app->setBundleIdentifier(QStringLiteral("com.example.vendor%1.application%2").arg(i % 97).arg(i));
    app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("4.%1.2").arg(i % 13), QStringLiteral("%1").arg(4000 + i),
                                                       QStringLiteral("4.%1.2").arg(i % 13), QStringLiteral("%1").arg(4000 + i)));
    app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("5.0"), QStringLiteral("5000"), QStringLiteral("5.0")));
    app->setHasUpdate(UpdateAvailable);
    app->setSupportedForUpdating(i % 3 != 0);
    app->setSoftwareType(1);
    app->setIgnoreLine(QStringLiteral("Example Application %1 5.0").arg(i));
    app->setInstalledReleaseDate(QDateTime::fromSecsSinceEpoch(1600000000LL + i * 3600, Qt::UTC));
    app->setNewestReleaseDate(QDateTime::fromSecsSinceEpoch(1700000000LL + i * 60, Qt::UTC));
    app->setNewestFilesystemName(QStringLiteral("Example Application %1").arg(i));
    app->setUpdateInfoSource(UpdateInfoSourceSparkleFeed);
    app->setUpdateInfoMAS(UpdateInfoMAS::initWithMASDictionary(
        {{"averageUserRating", 4.5}, {"userRatingCount", qint64(1200 + i)}, {"formattedPrice", "Free"},
         {"trackName", "Example"}, {"trackViewUrl", QStringLiteral("https://apps.example.com/app/id%1").arg(i)},
         {"releaseNotes", QStringLiteral("Bug fixes and improvements. ").repeated(8)}, {"fileSizeBytes", "52428800"}}));
    SparkleFeedItem item;
    item.bundleVersion = QStringLiteral("5000");
    item.shortVersionString = QStringLiteral("5.0");
    item.downloadURL = QStringLiteral("https://downloads.example.com/app%1-5.0.zip").arg(i);
    item.downloadSize = QStringLiteral("73400320");
    item.pubDate = QStringLiteral("Tue, 05 Nov 2024 10:00:00 +0000");
    item.releaseNotesLink = QStringLiteral("https://example.com/notes/%1").arg(i);
    app->setUpdateInfoSparkle(UpdateInfoSparkle::initWithSparkleFeedItem(item));
    app->setUpdateInfoCask(UpdateInfoCask::initWithContents(
        QStringLiteral("{\"vers\":\"5.0\",\"link\":\"https://downloads.example.com/app%1.dmg\"}").arg(i),
        QStringLiteral("https://casks.example.com/%1.json").arg(i), QStringLiteral("5000"), QStringLiteral("5.0")));
    app->setUpdateInfoDB(UpdateInfoDB::initWithDBDictionary(
        {{"CFBundleShortVersionString", "5.0"}, {"CFBundleVersion", "5000"}, {"DuplicateCount", qint64(1)},
         {"LSMinimumSystemVersion", "11.0"}, {"NSHumanReadableCopyright", "Copyright Example"}}));
    return app;
}

QList<std::shared_ptr<AppInfo>> &records()
{
    static QList<std::shared_ptr<AppInfo>> list = [] {
        QList<std::shared_ptr<AppInfo>> l;
        for (int i = 0; i < kRecords; ++i) l.append(makeRecord(i));
        return l;
    }();
    return list;
}

QString listPath() { return gDir + QStringLiteral("/savedAppInfo3.plist"); }

void BM_SaveAppInfoList(benchmark::State &state)
{
    const auto &list = records();
    for (auto _ : state) {
        const bool ok = AppInfoListFile::save(list, listPath());
        benchmark::DoNotOptimize(ok);
    }
    state.counters["records"] = kRecords;
    state.counters["file_bytes"] = double(QFileInfo(listPath()).size());
}

void BM_LoadAppInfoList(benchmark::State &state)
{
    AppInfoListFile::save(records(), listPath());
    for (auto _ : state) {
        const auto result = AppInfoListFile::load(listPath());
        if (result.records.size() != kRecords) state.SkipWithError("records lost");
        benchmark::DoNotOptimize(result.records.size());
    }
    state.counters["records"] = kRecords;
    state.counters["file_bytes"] = double(QFileInfo(listPath()).size());
}

// The part of saving spent on the records themselves: the codable dictionaries
// with their four keyed archives each, without writing.
void BM_CodableDictionaries(benchmark::State &state)
{
    const auto &list = records();
    for (auto _ : state) {
        QVariantList array;
        for (const auto &app : list) array.append(app->codableDictionary());
        benchmark::DoNotOptimize(array.size());
    }
}

// The floor: the same property list written and read as plain values.
void BM_FloorPlistWriteRead(benchmark::State &state)
{
    QVariantList array;
    for (const auto &app : records()) array.append(app->codableDictionary());
    const QString path = gDir + QStringLiteral("/floor.plist");
    for (auto _ : state) {
        Platform::plistToFile(array, path, Platform::PlistFormat::XML);
        const QVariant back = Platform::plistFromFile(path);
        benchmark::DoNotOptimize(back.toList().size());
    }
}

} // namespace

BENCHMARK(BM_SaveAppInfoList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAppInfoList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodableDictionaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorPlistWriteRead)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, [](const QString &tmp) { gDir = tmp; });
}
