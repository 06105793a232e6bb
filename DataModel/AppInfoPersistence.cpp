/*
 * Turns AppInfo records into property-list dictionaries and back, and keeps the whole list of them
 * in one XML file. One sorted key table serves both directions: writeCodable hands a record's
 * values to a map or to a streaming writer, and recordFromValues rebuilds a record from values
 * indexed by the same keys. load reads the bytes, lets parse build and filter the records, and
 * then either keeps a copy of a file it could not take over whole or marks its path as held. save
 * first asks mayReplace, which consults those process-wide held paths under a mutex. A list should
 * therefore be loaded before it is first saved, because a readable file whose path is not held is
 * replaced without a copy.
 */
#include "DataModel/AppInfoPersistence.h"

#include "DataModel/ValueHelpers.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/AtomicFile.h"
#include "Platform/FileManager.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

using namespace marlo;

// Stands in the file for an empty version text. versionText writes it and readVersionText turns it
// into a null string, so null and empty versions both come back as null.
const QString AppInfo::kNullVersionMarker = QStringLiteral("|xqnull|");

QDateTime AppInfo::distantPast() { return ::distantPast(); }

namespace {

// The keys of a record's dictionary, in the order they are written (sorted, as a
// dictionary of values would write them).
enum CodableKey {
    // The enumerators index kKeyNames, kKeys and CodableValues, so a new key must be put at the
    // same sorted position here and in kKeyNames. The count has to stay last because it is the
    // size of those arrays.
    BB, BID, BV, CT, HU, ID, IG, MI, N, NB, ND, NI, NN, NS, NV, OID, P, ST, SU, SV, UIC, UID, UIM, UIS, UT, V,
    CodableKeyCount
};
constexpr std::array<const char *, CodableKeyCount> kKeyNames = {
    "bb", "bid", "bv", "ct", "hu", "id", "ig", "mi", "n", "nb", "nd", "ni", "nn",
    "ns", "nv", "oid", "p", "st", "su", "sv", "uic", "uid", "uim", "uis", "ut", "v"};
// The same keys as QString, converted once so that map inserts and lookups need no conversion per
// record.
const std::array<QString, CodableKeyCount> kKeys = [] {
    std::array<QString, CodableKeyCount> keys;
    for (int i = 0; i < CodableKeyCount; ++i) keys[i] = QString::fromLatin1(kKeyNames[i]);
    return keys;
}();

// A record's values by key; what the dictionary lacks stays invalid.
using CodableValues = std::array<QVariant, CodableKeyCount>;

// codableKeyIndex relies on this order as well: its binary search could miss a key that stands out
// of place, and the value would silently be read as missing.
static_assert(std::is_sorted(kKeyNames.begin(), kKeyNames.end(),
                             [](std::string_view a, std::string_view b) { return a < b; }),
              "the keys are written in sorted order");

// The index of a UTF-8 key, or -1.
int codableKeyIndex(QByteArrayView key)
{
    // The search yields the first name not less than the key, which need not be the key itself.
    // For "nc" it stops at "nd", the comparison fails and the result is -1; for a key past "v" it
    // stops at the end, which is tested before it is dereferenced.
    const auto it = std::lower_bound(kKeyNames.begin(), kKeyNames.end(), key,
                                     [](const char *name, QByteArrayView k) { return QByteArrayView(name).compare(k) < 0; });
    return it != kKeyNames.end() && QByteArrayView(*it) == key ? int(it - kKeyNames.begin()) : -1;
}

// --- writing

QString versionText(const QString &text) { return text.isEmpty() ? AppInfo::kNullVersionMarker : text; }
// Null and empty are merged into a non-null empty string, which is also what readPlainText gives
// for a missing key.
QString plainText(const QString &text) { return text.isNull() ? QStringLiteral("") : text; }
// An unset date is written as distantPast, so after a round trip it is a valid date and no longer
// an invalid one.
QDateTime dateOrDistantPast(const QDateTime &date) { return date.isValid() ? date : AppInfo::distantPast(); }

// An absent record becomes empty data. readRecord maps that back to a null pointer without
// counting it as refused, so "none" and "unreadable" stay distinct.
template <typename Record>
QByteArray archiveOrEmpty(const std::shared_ptr<Record> &record)
{
    if (!record) return QByteArray("");
    const QByteArray data = archivedDataWithRootObject(*record);
    return data.isNull() ? QByteArray("") : data;
}

// --- reading: a value of another kind than the table's counts as missing

QString readVersionText(const QVariant &v)
{
    if (v.typeId() != QMetaType::QString) return QString();
    const QString s = v.toString();
    return s == AppInfo::kNullVersionMarker ? QString() : s;
}

// The counterpart of plainText for the display versions: the null marker is not translated here,
// as it is not used for them. A missing value gives null, where readPlainText gives an empty
// string.
QString readDisplayedText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QString readPlainText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString ? v.toString() : QStringLiteral("");
}

// Only the low eight bits are kept: 257 becomes 1 and -1 becomes 255. A floating-point value is
// first cut toward zero, so 2.9 gives 2, and text or a missing value gives 0.
quint8 readByte(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Bool:
        return quint8(v.toLongLong() & 0xFF);
    case QMetaType::Double: {
        const double x = v.toDouble();
        // Converting a double outside the 64-bit range is undefined, so such values give 0. The
        // condition is written as a negation so that NaN, for which both comparisons fail, is
        // caught too.
        if (!(x > -9.2e18 && x < 9.2e18)) return 0;
        return quint8(qint64(x) & 0xFF);
    }
    default:
        return 0;
    }
}

// Numbers count as true when they are not zero, so 0.5 is true. Text is not interpreted: the
// string "true" reads as false, like a missing key.
bool readBool(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::LongLong: return v.toLongLong() != 0;
    case QMetaType::Double: return v.toDouble() != 0.0;
    default: return false;
    }
}

QDateTime readDate(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid()) return v.toDateTime();
    return AppInfo::distantPast();
}

// Only non-empty data that fails to unarchive raises *refused; a missing, empty or differently
// typed value just gives null. The count matters because it makes load treat the list as lossy and
// keep a copy.
template <typename Record>
std::shared_ptr<Record> readRecord(const QVariant &v, int *refused)
{
    if (v.typeId() != QMetaType::QByteArray || v.toByteArray().isEmpty()) return nullptr;
    auto record = unarchivedRecordFromData<Record>(v.toByteArray());
    if (!record && refused) ++*refused;
    return record;
}

} // namespace

namespace {

// Hands each value of the record's dictionary to put(key, value), in key order.
template <typename Put>
void writeCodable(const AppInfo &app, Put &&put)
{
    // Either version may be null. Without an installed version, for example, "bv", "ct" and "sv"
    // get the null marker and "v" an empty string. The calls below must keep the order of
    // CodableKey, since the streaming writer emits the keys in the order in which it is given
    // them.
    const auto installed = app.installedVersion();
    const auto newest = app.newestVersion();
    put(BB, plainText(app.baseBid()));
    put(BID, plainText(app.bundleIdentifier()));
    put(BV, versionText(installed ? installed->bv() : QString()));
    put(CT, versionText(installed ? installed->versionTokenForCache() : QString()));
    // Widened to the 64-bit integer kind that readByte accepts on the way back.
    put(HU, qint64(app.hasUpdate()));
    put(ID, dateOrDistantPast(app.installedReleaseDate()));
    put(IG, plainText(app.ignoreLine()));
    put(MI, app.isMislabedVersion());
    put(N, plainText(app.filesystemName()));
    put(NB, versionText(newest ? newest->bv() : QString()));
    put(ND, dateOrDistantPast(app.newestReleaseDate()));
    put(NI, app.haveNoVersionInformation());
    put(NN, plainText(app.newestFilesystemName()));
    put(NS, versionText(newest ? newest->svs() : QString()));
    put(NV, plainText(newest ? newest->distinguishableVersion() : QString()));
    put(OID, plainText(app.originalBundleIdentifier()));
    put(P, plainText(app.path()));
    put(ST, qint64(app.softwareType()));
    put(SU, app.supportedForUpdating());
    put(SV, versionText(installed ? installed->svs() : QString()));
    put(UIC, archiveOrEmpty(app.updateInfoCask()));
    put(UID, archiveOrEmpty(app.updateInfoDB()));
    put(UIM, archiveOrEmpty(app.updateInfoMAS()));
    put(UIS, archiveOrEmpty(app.updateInfoSparkle()));
    put(UT, qint64(app.updateInfoSource()));
    put(V, plainText(installed ? installed->distinguishableVersion() : QString()));
}

} // namespace

QVariantMap AppInfo::codableDictionary() const
{
    QVariantMap d;
    // The lambda is generic because the values come as strings, dates, integers, booleans and byte
    // arrays, and each is wrapped in a QVariant on insertion.
    writeCodable(*this, [&d](CodableKey key, const auto &value) { d.insert(kKeys[key], value); });
    return d;
}

namespace {

// A missing key is an invalid QVariant, which matches none of the kinds the readers test for, so
// every field falls back to its reader's default: 0 for "hu", false for "su", distantPast for
// "id". An old or partial dictionary thus still yields a record, and the caller decides whether it
// is usable.
std::shared_ptr<AppInfo> recordFromValues(const CodableValues &d, int *refusedSourceRecords)
{
    auto app = std::make_shared<AppInfo>();
    // The arguments go in the order sv, bv, v, ct. The newest version below has no ct, because no
    // such key is written for it.
    app->setInstalledVersion(VersionNumber::newWithSVS(readVersionText(d[SV]), readVersionText(d[BV]),
                                                       readDisplayedText(d[V]), readVersionText(d[CT])));
    app->setNewestVersion(VersionNumber::newWithSVS(readVersionText(d[NS]), readVersionText(d[NB]),
                                                    readDisplayedText(d[NV])));
    app->setHasUpdate(readByte(d[HU]));
    app->setBaseBid(readPlainText(d[BB]));
    app->setFilesystemName(readPlainText(d[N]));
    app->setInstalledReleaseDate(readDate(d[ID]));
    app->setNewestReleaseDate(readDate(d[ND]));
    app->setNewestFilesystemName(readPlainText(d[NN]));
    const QString path = readPlainText(d[P]);
    app->setURL(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
    app->setBundleIdentifier(readPlainText(d[BID]));
    app->setOriginalBundleIdentifier(readPlainText(d[OID]));
    app->setHaveNoVersionInformation(readBool(d[NI]));
    app->setSupportedForUpdating(readBool(d[SU]));
    app->setSoftwareType(readByte(d[ST]));
    app->setIgnoreLine(readPlainText(d[IG]));
    app->setUpdateInfoSource(readByte(d[UT]));
    app->setIsMislabedVersion(readBool(d[MI]));
    // Added to the caller's counter at the end instead of assigned, so that parse can pass one
    // counter for the whole list. A null counter is allowed.
    int refused = 0;
    app->setUpdateInfoMAS(readRecord<UpdateInfoMAS>(d[UIM], &refused));
    app->setUpdateInfoSparkle(readRecord<UpdateInfoSparkle>(d[UIS], &refused));
    app->setUpdateInfoCask(readRecord<UpdateInfoCask>(d[UIC], &refused));
    app->setUpdateInfoDB(readRecord<UpdateInfoDB>(d[UID], &refused));
    if (refusedSourceRecords) *refusedSourceRecords += refused;
    return app;
}

} // namespace

std::shared_ptr<AppInfo> AppInfo::initWithCodableDictionary(const QVariantMap &dictionary, int *refusedSourceRecords)
{
    CodableValues values;
    // Absent keys give invalid values, and keys outside the table are ignored.
    for (int i = 0; i < CodableKeyCount; ++i) values[i] = dictionary.value(kKeys[i]);
    return recordFromValues(values, refusedSourceRecords);
}

// Gives the same record as the map-based initialiser but skips building a map. If a key occurs
// twice, the later entry wins. With withSourceRecords false the four archives are left out before
// they are decoded, so their pointers are null and nothing is counted as refused.
std::shared_ptr<AppInfo> AppInfo::initWithCodableEntries(const Platform::PlistEntry *entries, qsizetype count,
                                                         int *refusedSourceRecords, bool withSourceRecords)
{
    CodableValues values;
    for (qsizetype i = 0; i < count; ++i) {
        const int key = codableKeyIndex(entries[i].key);
        if (key >= 0 && (withSourceRecords || (key != UIC && key != UID && key != UIM && key != UIS)))
            values[key] = entries[i].value;
    }
    return recordFromValues(values, refusedSourceRecords);
}

// --- The list file -------------------------------------------------------------------

const QString AppInfoListFile::kFileName = QStringLiteral("savedAppInfo3.plist");

QString AppInfoListFile::defaultPath()
{
    // Falls back to the home folder while the global xq is null.
    return QDir(xq ? xq->suppDir() : QDir::homePath()).filePath(kFileName);
}

namespace {

// Keeps the file's bytes next to it under a name that is not taken yet; the copy's
// path, or null when none could be written.
QString keepCopyAside(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = info.completeBaseName();
    // The first try has no number and later ones add it, as in "savedAppInfo3-kept-<stamp>.plist"
    // and then "savedAppInfo3-kept-<stamp>-1.plist", so copies made within the same second do not
    // overwrite each other. Only a taken name leads to another try; a failed write ends the loop
    // and gives null.
    for (int i = 0; i < 1000; ++i) {
        const QString name = i == 0 ? QStringLiteral("%1-kept-%2.%3").arg(base, stamp, info.suffix())
                                    : QStringLiteral("%1-kept-%2-%3.%4").arg(base, stamp).arg(i).arg(info.suffix());
        const QString target = info.dir().filePath(name);
        if (QFileInfo::exists(target)) continue;
        if (Platform::writeFileAtomically(target, bytes) == 0) return target;
        break;
    }
    return QString();
}

// The lists of this process that a save must not replace as they are: what they
// hold could not be read, or not be copied aside, so replacing them would lose it.
// Each with whether that was logged.
struct HeldLists {
    // Guards the table below. It is not recursive, so code that already holds it must not call
    // holdList or releaseList.
    QMutex mutex;
    // Keyed by heldKey. The presence of an entry means the path is held; its value only tells
    // whether the log has mentioned it.
    QHash<QString, bool> logged;
};

HeldLists &heldLists()
{
    // Allocated once and not deleted, so it can still be used while other static objects are
    // destroyed at exit.
    static HeldLists *held = new HeldLists;
    return *held;
}

// Makes a relative and an absolute spelling of a path share one entry. Symbolic links are not
// resolved.
QString heldKey(const QString &path) { return QFileInfo(path).absoluteFilePath(); }

void holdList(const QString &path)
{
    QMutexLocker lock(&heldLists().mutex);
    // Entered as already logged because load, the caller, writes its own error message; mayReplace
    // then stays quiet about it.
    heldLists().logged.insert(heldKey(path), true);
}

void releaseList(const QString &path)
{
    QMutexLocker lock(&heldLists().mutex);
    heldLists().logged.remove(heldKey(path));
}

// True when the file can be opened for reading; otherwise false with *errorNumber.
bool canOpen(const QString &path, int *errorNumber)
{
    // A real open asks the system for the actual access result. O_CLOEXEC keeps the descriptor out
    // of programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // errno has to be fetched at once, before another call can change it.
    if (fd < 0) {
        *errorNumber = errno;
        return false;
    }
    ::close(fd);
    return true;
}

// Whether a save may replace what is at `path`: nothing, or a file that can be read
// and whose content was read before (or is copied aside now). Otherwise *error says
// why not, and the first refusal is logged.
bool mayReplace(const QString &path, AppInfoListFile::SaveError *error)
{
    HeldLists &held = heldLists();
    // Held until the return, across the file read and the copy, so that no other thread can hold
    // or release the path between the check and the change to its entry.
    QMutexLocker lock(&held.mutex);
    const QString key = heldKey(path);
    auto it = held.logged.find(key);
    int errorNumber = 0;
    if (it == held.logged.end()) {
        // For a path that is not held, being able to open the file is enough, and no copy is made.
        // A file that does not exist has nothing to lose.
        if (canOpen(path, &errorNumber) || errorNumber == ENOENT) return true;
        // Entered as not yet logged, so the message below appears once. From now on the path takes
        // the stricter branch, which demands a full read and a copy.
        it = held.logged.insert(key, false);   // it became unreadable since
    } else {
        // The content of a held file is not secured anywhere else, so it must be read completely
        // and copied before the path is released.
        const std::optional<QByteArray> bytes = Platform::readWholeFile(path, &errorNumber);
        if (!bytes && errorNumber == ENOENT) {
            held.logged.erase(it);
            return true;
        }
        if (bytes) {
            const QString kept = keepCopyAside(path, *bytes);
            if (!kept.isNull()) {
                xq_log_level(4, "Warning: the saved application list %@ can be read again; it is replaced, and a copy "
                                "of it is kept at %@", path, kept);
                held.logged.erase(it);
                return true;
            }
        }
    }
    // If the number is still 0, the bytes were read and it was the copy that failed.
    const QString reason = errorNumber ? Platform::errorText(errorNumber) : QStringLiteral("no copy of it could be kept");
    // Repeated saves of a held list do not repeat the message. Releasing the path removes the
    // entry, so a later failure is logged anew.
    if (!it.value()) {
        xq_log_level(3, "Error: the saved application list %@ cannot be read (%@); it is left as it is and the list "
                        "is kept in memory until the file can be read again", path, reason);
        it.value() = true;
    }
    // EIO only serves to choose an error code when the copy failed; the errorNumber field still
    // reports 0 then.
    if (error) {
        *error = AppInfoListFile::SaveError{Platform::fileWriteErrorCode(errorNumber ? errorNumber : EIO), errorNumber,
                                            makeString("The file \"%@\" cannot be read, so it is left as it is: %@",
                                                       QFileInfo(path).fileName(), reason),
                                            true};
    }
    return false;
}

} // namespace

AppInfoListFile::LoadResult AppInfoListFile::parse(const QByteArray &bytes, QString *error)
{
    // Records are gathered in built first and reach the result only once the whole array has been
    // read.
    LoadResult result;
    QList<std::shared_ptr<AppInfo>> built;
    // Each dictionary is read straight into a record, without a dictionary value.
    const auto dictionary = [&](const Platform::PlistEntry *entries, qsizetype count) {
        ++result.elementsRead;
        built.append(AppInfo::initWithCodableEntries(entries, count, &result.refusedSourceRecords));
    };
    const auto other = [&](const QVariant &) {
        ++result.elementsRead;
        ++result.droppedNotADictionary;
    };
    const Platform::PlistArrayRead read = Platform::readPlistArray(bytes, dictionary, other, error);
    if (read != Platform::PlistArrayRead::Read) {
        // Drops the counts gathered before the reader gave up, so a Damaged result carries no
        // partial list.
        result = LoadResult{};
        result.status = LoadStatus::Damaged;
        if (error && error->isEmpty()) *error = QStringLiteral("not a list");
        return result;
    }
    result.status = LoadStatus::Loaded;
    QSet<QString> paths;
    paths.reserve(built.size());
    result.records.reserve(built.size());
    for (auto &app : built) {
        // Tested before the path, so a record without identifier does not claim its path and a
        // later complete record with the same path is still kept.
        if (app->bundleIdentifier().isEmpty()) {
            XQ_ASSERT_INFO(app->bundleIdentifier().length(), app->description());
            ++result.droppedWithoutIdentifier;
            continue;
        }
        const QString appPath = app->path();
        // The first record wins: for paths A, B, A the list holds A and B, and duplicatePaths
        // holds A.
        if (paths.contains(appPath)) {
            // Only the later duplicate is left out; the rest of the list stays.
            XQ_ASSERT_INFO(!paths.contains(appPath), appPath);
            result.duplicatePaths.append(appPath);
            continue;
        }
        paths.insert(appPath);
        result.records.append(std::move(app));
    }
    return result;
}

AppInfoListFile::LoadResult AppInfoListFile::load(const QString &path)
{
    // Done before the read, so leftovers also go when the list itself is missing or unreadable.
    Platform::removeStaleTemporaryFiles(path);
    int errorNumber = 0;
    const std::optional<QByteArray> bytes = Platform::readWholeFile(path, &errorNumber);
    // With no file there is nothing to protect, so an earlier hold is lifted and the default
    // result, Missing, is returned.
    if (!bytes && errorNumber == ENOENT) {
        releaseList(path);
        return LoadResult{};
    }
    LoadResult result;
    if (!bytes) {
        result.status = LoadStatus::Unreadable;
        // The result has no records, so without this hold the next save could put an almost empty
        // list in place of the unread one.
        holdList(path);
        xq_log_level(3, "Error: the saved application list %@ cannot be read (%@); it is left as it is and not "
                        "replaced until it can be read again", path, Platform::errorText(errorNumber));
        return result;
    }
    QString error;
    result = parse(*bytes, &error);
    // Each of these counts stands for something in the file that the loaded records lack and that
    // a later save would therefore drop.
    const bool lossy = result.droppedNotADictionary || result.droppedWithoutIdentifier
        || !result.duplicatePaths.isEmpty() || result.refusedSourceRecords;
    // A complete read also lifts a hold left by an earlier failed load, since everything in the
    // file is now in memory.
    if (result.status == LoadStatus::Loaded && !lossy) {
        releaseList(path);
        return result;
    }
    result.keptCopyPath = keepCopyAside(path, *bytes);
    // Without a copy the file must stay as it is: the next save would lose what was left out.
    if (result.keptCopyPath.isNull()) holdList(path);
    else releaseList(path);
    const QString kept = result.keptCopyPath.isNull() ? QStringLiteral("no copy could be kept, so it is left as it is")
                                                      : QStringLiteral("a copy is kept at ") + result.keptCopyPath;
    if (result.status == LoadStatus::Damaged) {
        XQ_ASSERT_INFO(0, path);
        xq_log_level(3, "Error: the saved application list %@ cannot be read (%@); %@", path, error, kept);
        return result;
    }
    // The status remains Loaded here, so a caller learns about the omissions only from the counts
    // and keptCopyPath.
    xq_log_level(3,
                 "Error: the saved application list %@ held records that were left out (%i without identifier, %i "
                 "duplicate paths, %i unreadable elements, %i unreadable source records); %@",
                 path, result.droppedWithoutIdentifier, int(result.duplicatePaths.size()), result.droppedNotADictionary,
                 result.refusedSourceRecords, kept);
    return result;
}

namespace {

const QString kNotSerialised = QStringLiteral("could not serialise property list");

// The list as a property-list tree, each record written straight into it.
void writeList(const QList<std::shared_ptr<AppInfo>> &records, Platform::PlistArrayWriter *writer)
{
    for (const auto &app : records) {
        // Null entries are skipped, so the file can hold fewer elements than the list.
        if (!app) continue;
        writer->beginDictionary();
        writeCodable(*app, [writer](CodableKey key, const auto &value) { writer->put(kKeyNames[key], value); });
        writer->endDictionary();
    }
}

} // namespace

QByteArray AppInfoListFile::serialize(const QList<std::shared_ptr<AppInfo>> &records, QString *error)
{
    Platform::PlistArrayWriter writer;
    writeList(records, &writer);
    QByteArray out;
    // The bytes are copied out explicitly, so the returned array does not depend on the buffer
    // handed to the callback. If the callback is not run, the result is null.
    if (!writer.withXmlBytes([&out](const QByteArray &bytes) { out = QByteArray(bytes.constData(), bytes.size()); })
        && error)
        *error = kNotSerialised;
    return out;
}

bool AppInfoListFile::save(const QList<std::shared_ptr<AppInfo>> &records, const QString &path, SaveError *error)
{
    // Must come before the writer is created, so that a refused save starts no new file. On
    // refusal mayReplace has already filled *error.
    if (!mayReplace(path, error)) return false;
    // Each record's text goes into the file as it is made: the list is never held whole.
    Platform::AtomicFileWriter file(path);
    // The result of each write goes back to the property-list writer, which is how it learns of a
    // failed write.
    Platform::PlistArrayWriter writer([&file](QByteArrayView piece) { return file.write(piece); });
    writeList(records, &writer);
    // Finished before the file's error is asked for, because finishing can still send text to the
    // file.
    const bool serialised = writer.finish();
    int errorNumber = file.error();
    // A failed write can make the writer fail as well, so the serialisation error is reported only
    // when the file has no error of its own.
    if (!serialised && errorNumber == 0) {
        if (error) *error = SaveError{2048, 0, kNotSerialised};
        return false;
    }
    // Reached only when all text was produced and written. The earlier returns skip the commit,
    // which leaves the old list in place.
    if (errorNumber == 0) errorNumber = file.commit();
    if (errorNumber == 0) return true;
    if (error) {
        *error = SaveError{Platform::fileWriteErrorCode(errorNumber), errorNumber,
                           makeString("The file \"%@\" could not be saved: %@", QFileInfo(path).fileName(),
                                      Platform::errorText(errorNumber))};
    }
    return false;
}
