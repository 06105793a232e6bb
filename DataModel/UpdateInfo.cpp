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
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    // Accumulated as a magnitude against the limit of the sign read.
    const quint64 limit = negative ? quint64(-(minimum + 1)) + 1 : quint64(maximum);
    quint64 value = 0;
    bool clamped = false;
    for (; i < n; ++i) {
        const QChar c = text.at(i);
        if (c < u'0' || c > u'9') break;
        const quint64 digit = quint64(c.unicode() - u'0');
        if (clamped) continue;
        if (value > (limit - digit) / 10) clamped = true;
        else value = value * 10 + digit;
    }
    if (clamped) return negative ? minimum : maximum;
    if (negative) return value == limit ? minimum : -qint64(value);
    return qint64(value);
}

qint64 clampedNumber(const QVariant &number, qint64 minimum, qint64 maximum)
{
    if (number.typeId() == QMetaType::Double) return qBound(minimum, Platform::integerFromReal(number.toDouble()), maximum);
    const qint64 v = number.toLongLong();
    return v > maximum ? maximum : (v < minimum ? minimum : v);
}

template <typename Record>
Platform::KeyedObject encodeRecord(const Record &record)
{
    Platform::KeyedObject obj;
    obj.className = QString::fromLatin1(Record::kClassName);
    for (std::size_t i = 0; i < Record::kFields.size(); ++i)
        obj.fields.insert(QString::fromLatin1(Record::kFields[i].key), record.fields().value(i));
    return obj;
}

template <typename Record>
std::shared_ptr<Record> decodeRecord(const Platform::KeyedObject &coder, QString *error)
{
    auto fail = [error](const QString &e) -> std::shared_ptr<Record> {
        if (error) *error = e;
        return nullptr;
    };
    if (coder.className != QLatin1String(Record::kClassName))
        return fail(QStringLiteral("archived object is of class %1, not %2").arg(coder.className, QLatin1String(Record::kClassName)));
    // One pass over the archived fields finds each of the record's (absent or nil: nothing).
    constexpr std::size_t n = std::tuple_size_v<decltype(Record::kFields)>;
    std::array<const QVariant *, n> values{};
    std::array<qint8, 128> byLetter;   // the field of each one-letter key
    byLetter.fill(-1);
    for (std::size_t i = 0; i < n; ++i) {
        const char *key = Record::kFields[i].key;
        if (key[0] > 0 && key[1] == 0) byLetter[std::size_t(key[0])] = qint8(i);
    }
    for (auto it = coder.fields.constBegin(); it != coder.fields.constEnd(); ++it) {
        const QString &key = it.key();
        if (key.size() == 1 && key.front().unicode() < 128) {
            if (const int i = byLetter[key.front().unicode()]; i >= 0) values[std::size_t(i)] = &it.value();
        } else {
            for (std::size_t i = 0; i < n; ++i)
                if (key == QLatin1StringView(Record::kFields[i].key)) values[i] = &it.value();
        }
    }
    std::array<QVariant, n> held;
    for (std::size_t i = 0; i < n; ++i) {
        const QVariant *v = values[i];
        if (!v || !v->isValid()) continue;
        const int type = v->typeId();
        if (Record::kFields[i].kind == UpdateInfoFieldKind::Text && type == QMetaType::QString) {
            if (!static_cast<const QString *>(v->constData())->isNull()) held[i] = *v;   // a null text is an absent one
        } else if (Record::kFields[i].kind == UpdateInfoFieldKind::Number
                   && (type == QMetaType::LongLong || type == QMetaType::Double || type == QMetaType::Bool)) {
            held[i] = *v;   // already in a held form
        } else {
            return fail(QStringLiteral("field \"%1\" of %2 holds a value of another kind")
                            .arg(QLatin1String(Record::kFields[i].key), QLatin1String(Record::kClassName)));
        }
    }
    // Nobody else sees the record yet.
    auto record = std::make_shared<Record>();
    record->fields().assignAllUnshared(std::move(held));
    return record;
}

// A value from a source's answer for a text field: kept only when it is a text.
QString answerText(const QVariantMap &answer, const char *key)
{
    const QVariant v = answer.value(QLatin1String(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

} // namespace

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
    constexpr qint64 lo = std::numeric_limits<qint32>::min();
    constexpr qint64 hi = std::numeric_limits<qint32>::max();
    qint64 bytes = 0;
    if (size.typeId() == QMetaType::QString) bytes = integerPrefixValue(size.toString(), lo, hi);
    else if (updateInfoNumber(size).isValid()) bytes = clampedNumber(updateInfoNumber(size), lo, hi);
    if (bytes != 0) r->setFileSizeBytes(bytes);
    return r;
}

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
const std::array<UpdateInfoFieldSpec, UpdateInfoCask::FieldCount> UpdateInfoCask::kFields = {{
    {"a", UpdateInfoFieldKind::Text}, // caskfileContents
    {"b", UpdateInfoFieldKind::Text}, // caskfileURL
    {"d", UpdateInfoFieldKind::Text}, // recoveredBundleVersion
    {"e", UpdateInfoFieldKind::Text}, // recoveredShortVersionString
}};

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
const std::array<UpdateInfoFieldSpec, UpdateInfoDB::FieldCount> UpdateInfoDB::kFields = {{
    {"a", UpdateInfoFieldKind::Text},   // getInfoString
    {"b", UpdateInfoFieldKind::Text},   // shortVersionString
    {"c", UpdateInfoFieldKind::Text},   // bundleVersion
    {"d", UpdateInfoFieldKind::Number}, // duplicateCount
    {"e", UpdateInfoFieldKind::Text},   // minimumSystemVersion
    {"f", UpdateInfoFieldKind::Text},   // humanReadableCopyright
}};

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
