// Saving and loading the saved application list of 2,000 records, beside floors
// that do the same essential work with libplist directly:
//
//   save: the same tree built from plain values (the archived source records
//     included as bytes), written as XML and replaced atomically like the list;
//   load: the file read, parsed, and every value of the tree visited, the keyed
//     archives of the source records parsed and walked as well.
//
// The records are a realistic mix: most have one or two source records, a few
// none, three or four.
#include "DataModel/AppInfoPersistence.h"

#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/PropertyList.h"
#include "bench/BenchMain.h"
#include "bench/Interleaving.h"
#include "bench/PlistWalk.h"
#include "Platform/AtomicFile.h"

#include <benchmark/benchmark.h>

#include <plist/plist.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>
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
    // 10 % none, 40 % one, 35 % two, 10 % three, 5 % all four.
    const int mix = i % 20;
    const int sources = mix < 2 ? 0 : mix < 10 ? 1 : mix < 17 ? 2 : mix < 19 ? 3 : 4;
    // One: the database or the appcast; two: the database and the appcast or the App Store.
    const bool withDB = sources >= 2 || (sources == 1 && i % 2 == 1);
    const bool withSparkle = sources >= 3 || (sources == 1 && i % 2 == 0) || (sources == 2 && i % 3 != 0);
    const bool withMAS = sources >= 3 || (sources == 2 && i % 3 == 0), withCask = sources >= 4;
    if (withMAS) app->setUpdateInfoMAS(UpdateInfoMAS::initWithMASDictionary(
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
    if (withSparkle) app->setUpdateInfoSparkle(UpdateInfoSparkle::initWithSparkleFeedItem(item));
    if (withCask) app->setUpdateInfoCask(UpdateInfoCask::initWithContents(
        QStringLiteral("{\"vers\":\"5.0\",\"link\":\"https://downloads.example.com/app%1.dmg\"}").arg(i),
        QStringLiteral("https://casks.example.com/%1.json").arg(i), QStringLiteral("5000"), QStringLiteral("5.0")));
    if (withDB) app->setUpdateInfoDB(UpdateInfoDB::initWithDBDictionary(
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
    AppInfoListFile::save(list, listPath());
    for (auto _ : state) {
        const bool ok = AppInfoListFile::save(list, listPath());
        if (!ok) state.SkipWithError("save failed");
    }
    state.counters["file_bytes"] = double(QFileInfo(listPath()).size());
}

void BM_LoadAppInfoList(benchmark::State &state)
{
    AppInfoListFile::save(records(), listPath());
    AppInfoListFile::load(listPath());
    for (auto _ : state) {
        const auto result = AppInfoListFile::load(listPath());
        if (result.records.size() != kRecords) state.SkipWithError("records lost");
        benchmark::DoNotOptimize(result.records.size());
    }
    state.counters["file_bytes"] = double(QFileInfo(listPath()).size());
}

// The part of saving spent on the records themselves: the codable dictionaries
// with their keyed archives, without writing.
void BM_CodableDictionaries(benchmark::State &state)
{
    const auto &list = records();
    for (auto _ : state) {
        QVariantList array;
        for (const auto &app : list) array.append(app->codableDictionary());
        benchmark::DoNotOptimize(array.size());
    }
}

// --- Floors: the records' values as plain C++ values, then libplist alone.

using PlainValue = std::variant<std::string, qint64, bool, double, QByteArray>;
struct PlainEntry {
    std::string key;
    PlainValue value;
};
using PlainRecord = std::vector<PlainEntry>;

const std::vector<PlainRecord> &plainRecords()
{
    static const std::vector<PlainRecord> plain = [] {
        std::vector<PlainRecord> out;
        for (const auto &app : records()) {
            PlainRecord record;
            const QVariantMap d = app->codableDictionary();
            for (auto it = d.constBegin(); it != d.constEnd(); ++it) {
                const QVariant &v = it.value();
                PlainValue value;
                switch (v.typeId()) {
                case QMetaType::QString: value = v.toString().toStdString(); break;
                case QMetaType::Bool: value = v.toBool(); break;
                case QMetaType::QByteArray: value = v.toByteArray(); break;
                case QMetaType::QDateTime: value = double(v.toDateTime().toMSecsSinceEpoch()) / 1000.0 - 978307200.0; break;
                default: value = v.toLongLong(); break;
                }
                record.push_back({it.key().toStdString(), std::move(value)});
            }
            out.push_back(std::move(record));
        }
        return out;
    }();
    return plain;
}

plist_t plainNode(const PlainValue &value)
{
    if (const auto *s = std::get_if<std::string>(&value)) return plist_new_string(s->c_str());
    if (const auto *n = std::get_if<qint64>(&value)) return plist_new_uint(uint64_t(*n));
    if (const auto *b = std::get_if<bool>(&value)) return plist_new_bool(*b);
    if (const auto *d = std::get_if<double>(&value)) {
        const double whole = std::floor(*d);
        return plist_new_date(int32_t(whole), int32_t((*d - whole) * 1e6));
    }
    const QByteArray &bytes = std::get<QByteArray>(value);
    return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
}

void BM_FloorSave(benchmark::State &state)
{
    const auto &plain = plainRecords();
    const QString path = gDir + QStringLiteral("/floor.plist");
    auto once = [&] {
        plist_t root = plist_new_array();
        for (const PlainRecord &record : plain) {
            plist_t dict = plist_new_dict();
            for (const PlainEntry &entry : record) plist_dict_set_item(dict, entry.key.c_str(), plainNode(entry.value));
            plist_array_append_item(root, dict);
        }
        char *xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(root, &xml, &length);
        plist_free(root);
        const int rc = Platform::writeFileAtomically(path, QByteArray::fromRawData(xml, qsizetype(length)));
        plist_to_xml_free(xml);
        return rc;
    };
    once();
    for (auto _ : state)
        if (once() != 0) state.SkipWithError("write failed");
    state.counters["file_bytes"] = double(QFileInfo(path).size());
}

void BM_FloorLoad(benchmark::State &state)
{
    AppInfoListFile::save(records(), listPath());
    const QByteArray name = QFile::encodeName(listPath());
    auto once = [&] {
        QFile file(QString::fromLocal8Bit(name));
        if (!file.open(QIODevice::ReadOnly)) return qint64(-1);
        const QByteArray bytes = file.readAll();
        plist_t root = nullptr;
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &root);
        if (!root) return qint64(-1);
        const qint64 sum = visitPlist(root, true);
        plist_free(root);
        return sum;
    };
    once();
    for (auto _ : state) {
        const qint64 sum = once();
        if (sum < 0) state.SkipWithError("floor load failed");
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

BENCHMARK(BM_SaveAppInfoList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAppInfoList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodableDictionaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorLoad)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    InterleavedArguments args(argc, argv);
    return runBenchmarks(args.argc, args.argv, [](const QString &tmp) { gDir = tmp; });
}
