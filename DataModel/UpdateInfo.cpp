/*
 * Builds the four kinds of update record from what their sources deliver (the App Store, an
 * appcast, a cask, the database) and turns them into archives and back. Each record class has a
 * table of fields giving a key and a kind, and a field's position in it is also its position in
 * the record. Encoding walks that table. Decoding collects values in a RecordReader, either from a
 * decoded object or straight from archive bytes, and checks their kinds before a record exists, so
 * a bad archive gives null and not a half-filled record.
 */
#include "DataModel/UpdateInfo.h"

#include "Platform/PropertyList.h"

#include <QMetaType>

#include <array>
#include <limits>
#include <tuple>

namespace {

// The platform's reading of a decimal integer from text: leading white space and
// one sign allowed, reading stops at the first other character, no digits give 0,
// a value beyond the range clamps to it.
qint64 integerPrefixValue(const QString &text, qint64 minimum, qint64 maximum)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && text.at(i).isSpace()) ++i;
    bool negative = false;
    // One sign at most: in "--5" the second sign is no digit, so reading stops and the result is
    // 0.
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    // Accumulated as a magnitude against the limit of the sign read.
    const quint64 limit = negative ? quint64(-(minimum + 1)) + 1 : quint64(maximum);
    // The test in the loop subtracts a digit from the limit, so the limit must be at least 9. The
    // 32-bit and 64-bit ranges used in this file satisfy that.
    quint64 value = 0;
    bool clamped = false;
    for (; i < n; ++i) {
        const QChar c = text.at(i);
        // Only the ASCII digits count. "12.5 MB" stops at the point and gives 12.
        if (c < u'0' || c > u'9') break;
        const quint64 digit = quint64(c.unicode() - u'0');
        if (clamped) continue;
        // Tests before multiplying, so the value cannot overflow. With the limit 2147483647 and
        // the value 214748364, a next digit 7 is accepted and gives exactly the limit, while an 8
        // clamps, as (2147483647 - 8) / 10 is 214748363.
        if (value > (limit - digit) / 10) clamped = true;
        else value = value * 10 + digit;
    }
    if (clamped) return negative ? minimum : maximum;
    // The magnitude of the smallest 64-bit number does not fit a positive qint64, so that case
    // returns the minimum directly and is never negated.
    if (negative) return value == limit ? minimum : -qint64(value);
    return qint64(value);
}

// Expects a number as updateInfoNumber returns it. For the 32-bit range, 3000000000 gives
// 2147483647. Reals take their own path through integerFromReal before they are bounded.
qint64 clampedNumber(const QVariant &number, qint64 minimum, qint64 maximum)
{
    if (number.typeId() == QMetaType::Double) return qBound(minimum, Platform::integerFromReal(number.toDouble()), maximum);
    const qint64 v = number.toLongLong();
    return v > maximum ? maximum : (v < minimum ? minimum : v);
}

// Writes every field of the table, also those without a value, which go in as invalid QVariants.
// The reader takes such a field as absent.
template <typename Record>
Platform::KeyedObject encodeRecord(const Record &record)
{
    Platform::KeyedObject obj;
    obj.className = QString::fromLatin1(Record::kClassName);
    for (std::size_t i = 0; i < Record::kFields.size(); ++i)
        obj.fields.insert(QString::fromLatin1(Record::kFields[i].key), record.fields().value(i));
    return obj;
}

// The archived fields of one record, gathered field by field (from a decoded
// object or straight from its archive) and then checked and made the record.
template <typename Record>
class RecordReader {
public:
    // Taken from the table's type, so the reader's storage grows with the table.
    static constexpr std::size_t kCount = std::tuple_size_v<decltype(Record::kFields)>;

    // An archived field; one of another key than the record's is ignored.
    void take(QAnyStringView key, QVariant value)
    {
        // Keys of one ASCII letter are found by a single table lookup; a letter that no field has
        // gives -1 and the value is dropped. If a key comes twice, the later value wins.
        if (key.size() == 1 && key.front().unicode() < 128) {
            if (const int i = byLetter()[key.front().unicode()]; i >= 0) m_values[std::size_t(i)] = std::move(value);
            return;
        }
        // Reached by longer or non-ASCII keys. The four tables in this file have one-letter keys
        // throughout, so such a key matches nothing and is ignored.
        for (std::size_t i = 0; i < kCount; ++i)
            if (QAnyStringView::equal(key, QLatin1StringView(Record::kFields[i].key))) m_values[i] = std::move(value);
    }

    // The record of the fields taken (absent or nil ones: nothing), or nothing
    // (with *error) when one holds a value of another kind.
    std::shared_ptr<Record> record(QString *error)
    {
        for (std::size_t i = 0; i < kCount; ++i) {
            QVariant &v = m_values[i];
            // An absent field is no error: the record is made without it.
            if (!v.isValid()) continue;
            const int type = v.typeId();
            // The accepted number types are the three that updateInfoNumber produces. A plain int
            // is refused here, so a new way of filling records has to normalise its numbers first.
            if (Record::kFields[i].kind == UpdateInfoFieldKind::Text && type == QMetaType::QString) {
                if (static_cast<const QString *>(v.constData())->isNull()) v = QVariant();   // a null text is an absent one
            } else if (Record::kFields[i].kind == UpdateInfoFieldKind::Number
                       && (type == QMetaType::LongLong || type == QMetaType::Double || type == QMetaType::Bool)) {
                // already in a held form
            } else {
                if (error)
                    *error = QStringLiteral("field \"%1\" of %2 holds a value of another kind")
                                 .arg(QLatin1String(Record::kFields[i].key), QLatin1String(Record::kClassName));
                return nullptr;
            }
        }
        // Nobody else sees the record yet.
        auto record = std::make_shared<Record>();
        // Moves the collected values out, so a reader can make one record and must not be used
        // again afterwards.
        record->fields().assignAllUnshared(std::move(m_values));
        return record;
    }

private:
    // The field of each one-letter key, or -1.
    static const std::array<qint8, 128> &byLetter()
    {
        // Built once for each record type, on first use. An empty key is left out by the test for
        // a positive first character, and a longer one by the test of the second.
        static const std::array<qint8, 128> table = [] {
            std::array<qint8, 128> t;
            t.fill(-1);
            for (std::size_t i = 0; i < kCount; ++i) {
                const char *key = Record::kFields[i].key;
                if (key[0] > 0 && key[1] == 0) t[std::size_t(key[0])] = qint8(i);
            }
            return t;
        }();
        return table;
    }

    // Held in the order of the field table, as the whole array becomes the record's fields in one
    // move.
    std::array<QVariant, kCount> m_values;
};

// The class is checked before any field, because the records share their key letters: "a" is a
// rating in one and a bundle version in another.
template <typename Record>
std::shared_ptr<Record> decodeRecord(const Platform::KeyedObject &coder, QString *error)
{
    if (coder.className != QLatin1String(Record::kClassName)) {
        if (error)
            *error = QStringLiteral("archived object is of class %1, not %2").arg(coder.className, QLatin1String(Record::kClassName));
        return nullptr;
    }
    RecordReader<Record> reader;
    for (auto it = coder.fields.constBegin(); it != coder.fields.constEnd(); ++it) reader.take(it.key(), it.value());
    return reader.record(error);
}

// A value from a source's answer for a text field: kept only when it is a text.
QString answerText(const QVariantMap &answer, const char *key)
{
    // A number or any other type in a text field gives a null text, which stands for an absent
    // field, and is not converted.
    const QVariant v = answer.value(QLatin1String(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

} // namespace

// Brings a number to one of three held forms: bool, 64-bit integer or double. Anything else,
// including a text such as "5", gives an invalid QVariant, which callers use as the test for a
// number.
QVariant updateInfoNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        // A value above the largest signed 64-bit integer becomes a double, which keeps its size
        // but not its last digits. A plain cast would make it negative.
        if (u > qulonglong(std::numeric_limits<qint64>::max())) return QVariant(double(u));
        return QVariant(qint64(u));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return QVariant(value.toDouble());
    default:
        return QVariant();
    }
}

// --- App Store -------------------------------------------------------------

const char *const UpdateInfoMAS::kClassName = "UpdateInfoMAS";
// The rows must stay in the order of the record's field indexes, since values and rows are paired
// by position. The letters are what archives contain, so changing one makes the reader ignore that
// field in existing archives. No row has "m", and a value archived under it is dropped.
const std::array<UpdateInfoFieldSpec, UpdateInfoMAS::FieldCount> UpdateInfoMAS::kFields = {{
    {"a", UpdateInfoFieldKind::Number}, // averageUserRating
    {"b", UpdateInfoFieldKind::Number}, // averageUserRatingForCurrentVersion
    {"c", UpdateInfoFieldKind::Number}, // fileSizeBytes
    {"d", UpdateInfoFieldKind::Text},   // formattedPrice
    {"e", UpdateInfoFieldKind::Text},   // minimumOsVersion
    {"f", UpdateInfoFieldKind::Text},   // releaseNotes
    {"g", UpdateInfoFieldKind::Text},   // sellerName
    {"h", UpdateInfoFieldKind::Text},   // sellerUrl
    {"i", UpdateInfoFieldKind::Text},   // trackName
    {"j", UpdateInfoFieldKind::Text},   // trackViewUrl
    {"k", UpdateInfoFieldKind::Number}, // userRatingCount
    {"l", UpdateInfoFieldKind::Number}, // userRatingCountForCurrentVersion
    {"n", UpdateInfoFieldKind::Number}, // dropReason
}};

// Texts pass through answerText, so one of a wrong type is left out, while ratings and counts go
// to their setters as they came. The drop reason is not taken from the answer.
std::shared_ptr<UpdateInfoMAS> UpdateInfoMAS::initWithMASDictionary(const QVariantMap &d)
{
    auto r = std::make_shared<UpdateInfoMAS>();
    r->setAverageUserRating(d.value(QStringLiteral("averageUserRating")));
    r->setAverageUserRatingForCurrentVersion(d.value(QStringLiteral("averageUserRatingForCurrentVersion")));
    r->setFormattedPrice(answerText(d, "formattedPrice"));
    r->setMinimumOsVersion(answerText(d, "minimumOsVersion"));
    r->setReleaseNotes(answerText(d, "releaseNotes"));
    r->setSellerName(answerText(d, "sellerName"));
    r->setSellerUrl(answerText(d, "sellerUrl"));
    r->setTrackName(answerText(d, "trackName"));
    r->setTrackViewUrl(answerText(d, "trackViewUrl"));
    r->setUserRatingCount(d.value(QStringLiteral("userRatingCount")));
    r->setUserRatingCountForCurrentVersion(d.value(QStringLiteral("userRatingCountForCurrentVersion")));

    // The size comes as a text or a number; read as a 32-bit signed integer.
    const QVariant size = d.value(QStringLiteral("fileSizeBytes"));
    // The upper bound is just under 2 GiB, so a larger download such as "3221225472" is held as
    // 2147483647.
    constexpr qint64 lo = std::numeric_limits<qint32>::min();
    constexpr qint64 hi = std::numeric_limits<qint32>::max();
    qint64 bytes = 0;
    if (size.typeId() == QMetaType::QString) bytes = integerPrefixValue(size.toString(), lo, hi);
    else if (updateInfoNumber(size).isValid()) bytes = clampedNumber(updateInfoNumber(size), lo, hi);
    // A missing or unreadable size and a real 0 all end as 0 here, and the field then stays
    // absent.
    if (bytes != 0) r->setFileSizeBytes(bytes);
    return r;
}

// Works on a copy, so the stored URL keeps its scheme. A null URL stays null, and one without
// "https:" comes back unchanged.
QString UpdateInfoMAS::macAppStoreURL() const
{
    QString url = trackViewUrl();
    if (url.isNull()) return QString();
    return url.replace(QStringLiteral("https:"), QStringLiteral("macappstore:"));
}

Platform::KeyedObject UpdateInfoMAS::encodeWithCoder() const { return encodeRecord(*this); }

std::shared_ptr<UpdateInfoMAS> UpdateInfoMAS::initWithCoder(const Platform::KeyedObject &coder, QString *error)
{
    return decodeRecord<UpdateInfoMAS>(coder, error);
}

// --- appcast -----------------------------------------------------------------

const char *const UpdateInfoSparkle::kClassName = "UpdateInfoSparkle";
// The letters mean other fields here than in the App Store table. The order of the rows has to
// follow the record's field indexes here too.
const std::array<UpdateInfoFieldSpec, UpdateInfoSparkle::FieldCount> UpdateInfoSparkle::kFields = {{
    {"a", UpdateInfoFieldKind::Text},   // bundleVersion
    {"b", UpdateInfoFieldKind::Text},   // downloadSignatureDSA
    {"c", UpdateInfoFieldKind::Number}, // downloadSize
    {"d", UpdateInfoFieldKind::Text},   // downloadURL
    {"e", UpdateInfoFieldKind::Text},   // minimumSystemVersion
    {"f", UpdateInfoFieldKind::Text},   // pubDate
    {"g", UpdateInfoFieldKind::Text},   // releaseNotes
    {"h", UpdateInfoFieldKind::Text},   // releaseNotesLink
    {"i", UpdateInfoFieldKind::Text},   // shortVersionString
}};

// Null texts of the item stay null in the record and so remain absent. The item's versionToCompare
// is not carried over and is therefore not archived either.
std::shared_ptr<UpdateInfoSparkle> UpdateInfoSparkle::initWithSparkleFeedItem(const SparkleFeedItem &item)
{
    auto r = std::make_shared<UpdateInfoSparkle>();
    r->setBundleVersion(item.bundleVersion);
    r->setDownloadSignatureDSA(item.downloadSignatureDSA);
    r->setDownloadURL(item.downloadURL);
    r->setMinimumSystemVersion(item.minimumSystemVersion);
    r->setPubDate(item.pubDate);
    r->setReleaseNotesLink(item.releaseNotesLink);
    r->setShortVersionString(item.shortVersionString);
    r->setReleaseNotes(item.releaseNotes);
    // Uses the full 64-bit range, so sizes above 2 GiB are kept, unlike those of the App Store
    // record. A null text has no digits and gives 0, which leaves the field unset.
    const qint64 size = integerPrefixValue(item.downloadSize, std::numeric_limits<qint64>::min(),
                                           std::numeric_limits<qint64>::max());
    if (size != 0) r->setDownloadSize(size);
    return r;
}

Platform::KeyedObject UpdateInfoSparkle::encodeWithCoder() const { return encodeRecord(*this); }

std::shared_ptr<UpdateInfoSparkle> UpdateInfoSparkle::initWithCoder(const Platform::KeyedObject &coder, QString *error)
{
    return decodeRecord<UpdateInfoSparkle>(coder, error);
}

// --- cask --------------------------------------------------------------------

const char *const UpdateInfoCask::kClassName = "UpdateInfoCask";
// The letters skip "c", so a value archived under it is ignored on reading.
const std::array<UpdateInfoFieldSpec, UpdateInfoCask::FieldCount> UpdateInfoCask::kFields = {{
    {"a", UpdateInfoFieldKind::Text}, // caskfileContents
    {"b", UpdateInfoFieldKind::Text}, // caskfileURL
    {"d", UpdateInfoFieldKind::Text}, // recoveredBundleVersion
    {"e", UpdateInfoFieldKind::Text}, // recoveredShortVersionString
}};

// All four parameters are texts, so the compiler cannot notice swapped ones: the bundle version
// comes before the short version.
std::shared_ptr<UpdateInfoCask> UpdateInfoCask::initWithContents(const QString &contents, const QString &url,
                                                                 const QString &bv, const QString &svs)
{
    auto r = std::make_shared<UpdateInfoCask>();
    r->setCaskfileContents(contents);
    r->setCaskfileURL(url);
    r->setRecoveredBundleVersion(bv);
    r->setRecoveredShortVersionString(svs);
    return r;
}

Platform::KeyedObject UpdateInfoCask::encodeWithCoder() const { return encodeRecord(*this); }

std::shared_ptr<UpdateInfoCask> UpdateInfoCask::initWithCoder(const Platform::KeyedObject &coder, QString *error)
{
    return decodeRecord<UpdateInfoCask>(coder, error);
}

// --- database ----------------------------------------------------------------

const char *const UpdateInfoDB::kClassName = "UpdateInfoDB";
// Here the short version stands before the bundle version, the reverse of the appcast table, so
// rows cannot be copied from one to the other.
const std::array<UpdateInfoFieldSpec, UpdateInfoDB::FieldCount> UpdateInfoDB::kFields = {{
    {"a", UpdateInfoFieldKind::Text},   // getInfoString
    {"b", UpdateInfoFieldKind::Text},   // shortVersionString
    {"c", UpdateInfoFieldKind::Text},   // bundleVersion
    {"d", UpdateInfoFieldKind::Number}, // duplicateCount
    {"e", UpdateInfoFieldKind::Text},   // minimumSystemVersion
    {"f", UpdateInfoFieldKind::Text},   // humanReadableCopyright
}};

// Reads the answer under the property list's own key names. The texts are checked by answerText;
// the duplicate count goes to its setter as it came.
std::shared_ptr<UpdateInfoDB> UpdateInfoDB::initWithDBDictionary(const QVariantMap &d)
{
    auto r = std::make_shared<UpdateInfoDB>();
    r->setGetInfoString(answerText(d, "CFBundleGetInfoString"));
    r->setShortVersionString(answerText(d, "CFBundleShortVersionString"));
    r->setBundleVersion(answerText(d, "CFBundleVersion"));
    r->setDuplicateCount(d.value(QStringLiteral("DuplicateCount")));
    r->setMinimumSystemVersion(answerText(d, "LSMinimumSystemVersion"));
    r->setHumanReadableCopyright(answerText(d, "NSHumanReadableCopyright"));
    return r;
}

Platform::KeyedObject UpdateInfoDB::encodeWithCoder() const { return encodeRecord(*this); }

std::shared_ptr<UpdateInfoDB> UpdateInfoDB::initWithCoder(const Platform::KeyedObject &coder, QString *error)
{
    return decodeRecord<UpdateInfoDB>(coder, error);
}

// --- archives ----------------------------------------------------------------

template <typename Record>
std::shared_ptr<Record> unarchivedRecordFromData(const QByteArray &data, QString *error)
{
    // One name for each record type, converted once and reused by later calls.
    static const QString className = QString::fromLatin1(Record::kClassName);
    static const QSet<QString> noOtherClasses;
    RecordReader<Record> reader;
    // Captures the reader by reference, which is sound because the call below is the only user of
    // this function object.
    const auto take = [&reader](QAnyStringView key, QVariant &&value) { reader.take(key, std::move(value)); };
    // Puts the fields straight into the reader without building a KeyedObject first. On failure,
    // whatever was already collected is discarded with the reader.
    if (!Platform::KeyedArchive::unarchiveRootFields(data, className, noOtherClasses, take, error)) return nullptr;
    return reader.record(error);
}

// The template's body is in this source only, so other sources can link just the types listed
// here. A new record type needs its own line.
template std::shared_ptr<UpdateInfoMAS> unarchivedRecordFromData<UpdateInfoMAS>(const QByteArray &, QString *);
template std::shared_ptr<UpdateInfoSparkle> unarchivedRecordFromData<UpdateInfoSparkle>(const QByteArray &, QString *);
template std::shared_ptr<UpdateInfoCask> unarchivedRecordFromData<UpdateInfoCask>(const QByteArray &, QString *);
template std::shared_ptr<UpdateInfoDB> unarchivedRecordFromData<UpdateInfoDB>(const QByteArray &, QString *);
