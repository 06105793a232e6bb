// Reading the keyed archives of the four kinds of source records, as the saved
// application list holds them, beside the floor of libplist parsing the same bytes
// and visiting every value of its tree (no record made, no checks).
#include "DataModel/UpdateInfo.h"
#include "bench/Interleaving.h"
#include "bench/PlistWalk.h"

#include <benchmark/benchmark.h>

#include <plist/plist.h>

#include <array>

namespace {

// One archive of each kind, filled like the records of a typical list.
const std::array<QByteArray, 4> &archives()
{
    // Built on the first call and kept until the process ends. Both benchmarks fetch it before
    // their loops, so making and archiving the records is never timed, and both sides read
    // identical bytes.
    static const std::array<QByteArray, 4> bytes = [] {
        // The repeated sentence has 28 characters, so the release notes are 224 characters long.
        const auto mas = UpdateInfoMAS::initWithMASDictionary(
            {{"averageUserRating", 4.5}, {"userRatingCount", qint64(1234)}, {"formattedPrice", "Free"},
             {"trackName", "Example"}, {"trackViewUrl", "https://apps.example.com/app/id1234"},
             {"releaseNotes", QStringLiteral("Bug fixes and improvements. ").repeated(8)}, {"fileSizeBytes", "52428800"}});
        SparkleFeedItem item;
        item.bundleVersion = QStringLiteral("5000");
        item.shortVersionString = QStringLiteral("5.0");
        item.downloadURL = QStringLiteral("https://downloads.example.com/app1234-5.0.zip");
        item.downloadSize = QStringLiteral("73400320");
        item.pubDate = QStringLiteral("Tue, 05 Nov 2024 10:00:00 +0000");
        item.releaseNotesLink = QStringLiteral("https://example.com/notes/1234");
        const auto sparkle = UpdateInfoSparkle::initWithSparkleFeedItem(item);
        const auto cask = UpdateInfoCask::initWithContents(
            QStringLiteral("{\"vers\":\"5.0\",\"link\":\"https://downloads.example.com/app1234.dmg\"}"),
            QStringLiteral("https://casks.example.com/1234.json"), QStringLiteral("5000"), QStringLiteral("5.0"));
        const auto db = UpdateInfoDB::initWithDBDictionary(
            {{"CFBundleShortVersionString", "5.0"}, {"CFBundleVersion", "5000"}, {"DuplicateCount", qint64(1)},
             {"LSMinimumSystemVersion", "11.0"}, {"NSHumanReadableCopyright", "Copyright Example"}});
        // The position in this array is the benchmark argument, so the order must stay that of the
        // readers in BM_UnarchiveRecord.
        return std::array<QByteArray, 4>{archivedDataWithRootObject(*mas), archivedDataWithRootObject(*sparkle),
                                         archivedDataWithRootObject(*cask), archivedDataWithRootObject(*db)};
    }();
    return bytes;
}

// Gives the four record types one plain signature, so that their readers fit in one table of
// function pointers.
template <typename Record>
bool read(const QByteArray &data)
{
    return unarchivedRecordFromData<Record>(data) != nullptr;
}

// Argument: 0 App Store, 1 appcast, 2 cask, 3 database.
void BM_UnarchiveRecord(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const QByteArray &data = archives()[kind];
    // Indexed by the same number as the bytes: argument 2 takes the cask archive and the cask
    // reader. The reader is chosen through a pointer, which adds one indirect call to each timed
    // read.
    bool (*const readers[])(const QByteArray &) = {read<UpdateInfoMAS>, read<UpdateInfoSparkle>, read<UpdateInfoCask>,
                                                   read<UpdateInfoDB>};
    for (auto _ : state) {
        // A refused archive is reported as an error, so a quick refusal cannot pass for a fast
        // read.
        if (!readers[kind](data)) state.SkipWithError("archive refused");
    }
    state.counters["archive_bytes"] = double(data.size());
}

void BM_FloorLibplist(benchmark::State &state)
{
    const QByteArray &data = archives()[state.range(0)];
    for (auto _ : state) {
        // Reset each time round, so that the check below sees this parse's result and not an
        // earlier tree.
        plist_t node = nullptr;
        plist_from_bin(data.constData(), uint32_t(data.size()), &node);
        if (!node) state.SkipWithError("not parsed");
        // Using the result keeps the compiler from dropping the walk.
        benchmark::DoNotOptimize(visitPlist(node));
        // The caller owns the parsed tree. Freeing it here is part of the floor's time.
        plist_free(node);
    }
    state.counters["archive_bytes"] = double(data.size());
}

} // namespace

// Both ends are included, giving 0, 1, 2 and 3. The indexing is unchecked, so the range must not
// go past the arrays.
BENCHMARK(BM_UnarchiveRecord)->DenseRange(0, 3);
BENCHMARK(BM_FloorLibplist)->DenseRange(0, 3);

VELKORA_INTERLEAVED_BENCHMARK_MAIN()
