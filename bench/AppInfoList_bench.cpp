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
#include "bench/SavedListFixture.h"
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

// Both the length of the list built by records() and the count that a load must give back, so a
// change here changes the setup and the check in BM_LoadAppInfoList together.
constexpr int kRecords = 2000;
// Empty until the callback in main fills it. Paths are therefore put together inside functions at
// call time; a path stored in a static initialiser would miss the folder.
QString gDir;

// Built on the first call and kept for the rest of the run. The benchmarks below call it ahead of
// their timed loops, so making the records is not part of any measurement.
QList<std::shared_ptr<AppInfo>> &records()
{
    static QList<std::shared_ptr<AppInfo>> list = [] {
        QList<std::shared_ptr<AppInfo>> l;
        for (int i = 0; i < kRecords; ++i) l.append(SavedListFixture::record(i));
        return l;
    }();
    return list;
}

QString listPath() { return gDir + QStringLiteral("/savedAppInfo3.plist"); }

void BM_SaveAppInfoList(benchmark::State &state)
{
    const auto &list = records();
    // One save ahead of the loop makes every timed save replace an existing file instead of
    // creating the first one. Its result is not looked at here because the loop checks the same
    // call.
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
    // An untimed load first, so that whatever is done only once on a first load stays out of the
    // figures.
    AppInfoListFile::load(listPath());
    for (auto _ : state) {
        const auto result = AppInfoListFile::load(listPath());
        // A load that returned fewer records would look faster than it is, so the count is
        // compared on each pass.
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
// One key of a record with its value. A record is a plain vector of these, in the sorted key order
// of the QVariantMap it was copied from.
struct PlainEntry {
    std::string key;
    PlainValue value;
};
using PlainRecord = std::vector<PlainEntry>;

// Takes the values from the same codable dictionaries that the program saves, converted once and
// kept. The floor then pays neither for making the dictionaries nor for leaving Qt's types.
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
                // Property list dates count seconds from the start of 2001, Qt counts milliseconds
                // from 1970. For example 978307201500 ms becomes 978307201.5 and then 1.5 seconds.
                case QMetaType::QDateTime: value = double(v.toDateTime().toMSecsSinceEpoch()) / 1000.0 - 978307200.0; break;
                // Everything else is taken as an integer. A value that QVariant can't convert to a
                // number would become 0 here, so a new kind of value in the dictionaries needs its
                // own case.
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

// Makes a new node for whichever alternative the value holds. The caller owns it until it is put
// into a dictionary, which then frees it along with itself.
plist_t plainNode(const PlainValue &value)
{
    if (const auto *s = std::get_if<std::string>(&value)) return plist_new_string(s->c_str());
    if (const auto *n = std::get_if<qint64>(&value)) return plist_new_uint(uint64_t(*n));
    if (const auto *b = std::get_if<bool>(&value)) return plist_new_bool(*b);
    if (const auto *d = std::get_if<double>(&value)) {
        // Rounding down, not towards zero, keeps the microseconds from being negative for dates
        // before 2001: -0.25 gives -1 second and 750000 microseconds.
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
            // The dictionary takes over the node and the array below takes over the dictionary, so
            // the single plist_free of the root releases the whole tree.
            for (const PlainEntry &entry : record) plist_dict_set_item(dict, entry.key.c_str(), plainNode(entry.value));
            plist_array_append_item(root, dict);
        }
        char *xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(root, &xml, &length);
        plist_free(root);
        // fromRawData does not copy: the byte array points into libplist's buffer, which therefore
        // has to stay allocated until the write has returned. The tree can go earlier because the
        // XML text is separate from it.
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
    // The floor reads a file written by the program's own save, so both load benchmarks work on
    // the same records in the same format.
    AppInfoListFile::save(records(), listPath());
    const QByteArray name = QFile::encodeName(listPath());
    auto once = [&] {
        QFile file(QString::fromLocal8Bit(name));
        if (!file.open(QIODevice::ReadOnly)) return qint64(-1);
        const QByteArray bytes = file.readAll();
        plist_t root = nullptr;
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &root);
        // A failed parse leaves the root null. This and a file that can't be opened are reported
        // as -1, which the loop below turns into an error.
        if (!root) return qint64(-1);
        const qint64 sum = visitPlist(root, true);
        plist_free(root);
        return sum;
    };
    once();
    for (auto _ : state) {
        const qint64 sum = once();
        if (sum < 0) state.SkipWithError("floor load failed");
        // Handing the sum to the benchmark library keeps the compiler from dropping the walk over
        // the tree as unused work.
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
    // The folder handed to the callback becomes gDir, the base of every path used above. The
    // argument object is a local of main, so it outlives the run that uses its argc and argv.
    return runBenchmarks(args.argc, args.argv, [](const QString &tmp) { gDir = tmp; });
}
