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
#include <QSet>

using namespace marlo;

const QString AppInfo::kNullVersionMarker = QStringLiteral("|xqnull|");

QDateTime AppInfo::distantPast() { return ::distantPast(); }

namespace {

const QString kSV = QStringLiteral("sv"), kBV = QStringLiteral("bv"), kCT = QStringLiteral("ct"),
              kV = QStringLiteral("v"), kNS = QStringLiteral("ns"), kNB = QStringLiteral("nb"),
              kNV = QStringLiteral("nv"), kHU = QStringLiteral("hu"), kST = QStringLiteral("st"),
              kN = QStringLiteral("n"), kP = QStringLiteral("p"), kNN = QStringLiteral("nn"),
              kBID = QStringLiteral("bid"), kBB = QStringLiteral("bb"), kOID = QStringLiteral("oid"),
              kNI = QStringLiteral("ni"), kSU = QStringLiteral("su"), kIG = QStringLiteral("ig"),
              kND = QStringLiteral("nd"), kID = QStringLiteral("id"), kUT = QStringLiteral("ut"),
              kMI = QStringLiteral("mi"), kUIM = QStringLiteral("uim"), kUIS = QStringLiteral("uis"),
              kUIC = QStringLiteral("uic"), kUID = QStringLiteral("uid");

// --- writing

QString versionText(const QString &text) { return text.isEmpty() ? AppInfo::kNullVersionMarker : text; }
QString plainText(const QString &text) { return text.isNull() ? QStringLiteral("") : text; }
QDateTime dateOrDistantPast(const QDateTime &date) { return date.isValid() ? date : AppInfo::distantPast(); }

template <typename Record>
QByteArray archiveOrEmpty(const std::shared_ptr<Record> &record)
{
    if (!record) return QByteArray("");
    const QByteArray data = archivedDataWithRootObject(*record);
    return data.isNull() ? QByteArray("") : data;
}

// --- reading: a value of another kind than the table's counts as missing

QString readVersionText(const QVariantMap &d, const QString &key)
{
    const QVariant v = d.value(key);
    if (v.typeId() != QMetaType::QString) return QString();
    const QString s = v.toString();
    return s == AppInfo::kNullVersionMarker ? QString() : s;
}

QString readDisplayedText(const QVariantMap &d, const QString &key)
{
    const QVariant v = d.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QString readPlainText(const QVariantMap &d, const QString &key)
{
    const QVariant v = d.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QStringLiteral("");
}

quint8 readByte(const QVariantMap &d, const QString &key)
{
    const QVariant v = d.value(key);
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Bool:
        return quint8(v.toLongLong() & 0xFF);
    case QMetaType::Double: {
        const double x = v.toDouble();
        if (!(x > -9.2e18 && x < 9.2e18)) return 0;
        return quint8(qint64(x) & 0xFF);
    }
    default:
        return 0;
    }
}

bool readBool(const QVariantMap &d, const QString &key)
{
    const QVariant v = d.value(key);
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::LongLong: return v.toLongLong() != 0;
    case QMetaType::Double: return v.toDouble() != 0.0;
    default: return false;
    }
}

QDateTime readDate(const QVariantMap &d, const QString &key)
{
    const QVariant v = d.value(key);
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid()) return v.toDateTime();
    return AppInfo::distantPast();
}

template <typename Record>
std::shared_ptr<Record> readRecord(const QVariantMap &d, const QString &key, int *refused)
{
    const QVariant v = d.value(key);
    if (v.typeId() != QMetaType::QByteArray || v.toByteArray().isEmpty()) return nullptr;
    auto record = unarchivedRecordFromData<Record>(v.toByteArray());
    if (!record && refused) ++*refused;
    return record;
}

} // namespace

QVariantMap AppInfo::codableDictionary() const
{
    const auto installed = installedVersion();
    const auto newest = newestVersion();
    QVariantMap d;
    d.insert(kSV, versionText(installed ? installed->svs() : QString()));
    d.insert(kBV, versionText(installed ? installed->bv() : QString()));
    d.insert(kCT, versionText(installed ? installed->versionTokenForCache() : QString()));
    d.insert(kV, plainText(installed ? installed->distinguishableVersion() : QString()));
    d.insert(kNS, versionText(newest ? newest->svs() : QString()));
    d.insert(kNB, versionText(newest ? newest->bv() : QString()));
    d.insert(kNV, plainText(newest ? newest->distinguishableVersion() : QString()));
    d.insert(kHU, qint64(hasUpdate()));
    d.insert(kST, qint64(softwareType()));
    d.insert(kN, plainText(filesystemName()));
    d.insert(kP, plainText(path()));
    d.insert(kNN, plainText(newestFilesystemName()));
    d.insert(kBID, plainText(bundleIdentifier()));
    d.insert(kBB, plainText(baseBid()));
    d.insert(kOID, plainText(originalBundleIdentifier()));
    d.insert(kNI, haveNoVersionInformation());
    d.insert(kSU, supportedForUpdating());
    d.insert(kIG, plainText(ignoreLine()));
    d.insert(kND, dateOrDistantPast(newestReleaseDate()));
    d.insert(kID, dateOrDistantPast(installedReleaseDate()));
    d.insert(kUT, qint64(updateInfoSource()));
    d.insert(kMI, isMislabedVersion());
    d.insert(kUIM, archiveOrEmpty(updateInfoMAS()));
    d.insert(kUIS, archiveOrEmpty(updateInfoSparkle()));
    d.insert(kUIC, archiveOrEmpty(updateInfoCask()));
    d.insert(kUID, archiveOrEmpty(updateInfoDB()));
    return d;
}

std::shared_ptr<AppInfo> AppInfo::initWithCodableDictionary(const QVariantMap &d, int *refusedSourceRecords)
{
    auto app = std::make_shared<AppInfo>();
    app->setInstalledVersion(VersionNumber::newWithSVS(readVersionText(d, kSV), readVersionText(d, kBV),
                                                       readDisplayedText(d, kV), readVersionText(d, kCT)));
    app->setNewestVersion(VersionNumber::newWithSVS(readVersionText(d, kNS), readVersionText(d, kNB),
                                                    readDisplayedText(d, kNV)));
    app->setHasUpdate(readByte(d, kHU));
    app->setBaseBid(readPlainText(d, kBB));
    app->setFilesystemName(readPlainText(d, kN));
    app->setInstalledReleaseDate(readDate(d, kID));
    app->setNewestReleaseDate(readDate(d, kND));
    app->setNewestFilesystemName(readPlainText(d, kNN));
    const QString path = readPlainText(d, kP);
    app->setURL(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
    app->setBundleIdentifier(readPlainText(d, kBID));
    app->setOriginalBundleIdentifier(readPlainText(d, kOID));
    app->setHaveNoVersionInformation(readBool(d, kNI));
    app->setSupportedForUpdating(readBool(d, kSU));
    app->setSoftwareType(readByte(d, kST));
    app->setIgnoreLine(readPlainText(d, kIG));
    app->setUpdateInfoSource(readByte(d, kUT));
    app->setIsMislabedVersion(readBool(d, kMI));
    int refused = 0;
    app->setUpdateInfoMAS(readRecord<UpdateInfoMAS>(d, kUIM, &refused));
    app->setUpdateInfoSparkle(readRecord<UpdateInfoSparkle>(d, kUIS, &refused));
    app->setUpdateInfoCask(readRecord<UpdateInfoCask>(d, kUIC, &refused));
    app->setUpdateInfoDB(readRecord<UpdateInfoDB>(d, kUID, &refused));
    if (refusedSourceRecords) *refusedSourceRecords += refused;
    return app;
}

// --- The list file -------------------------------------------------------------------

const QString AppInfoListFile::kFileName = QStringLiteral("savedAppInfo3.plist");

QString AppInfoListFile::defaultPath()
{
    return QDir(xq ? xq->suppDir() : QDir::homePath()).filePath(kFileName);
}

namespace {

// Copies the file next to itself under a name that is not taken yet.
QString keepCopyAside(const QString &path)
{
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = info.completeBaseName();
    for (int i = 0; i < 1000; ++i) {
        const QString name = i == 0 ? QStringLiteral("%1-kept-%2.%3").arg(base, stamp, info.suffix())
                                    : QStringLiteral("%1-kept-%2-%3.%4").arg(base, stamp).arg(i).arg(info.suffix());
        const QString target = info.dir().filePath(name);
        if (QFileInfo::exists(target)) continue;
        if (QFile::copy(path, target)) return target;
        break;
    }
    xq_log_level(3, "Error: could not keep a copy of the saved application list %@", path);
    return QString();
}

} // namespace

AppInfoListFile::LoadResult AppInfoListFile::parse(const QByteArray &bytes, QString *error)
{
    LoadResult result;
    const QVariant root = Platform::plistFromData(bytes, error);
    if (root.typeId() != QMetaType::QVariantList) {
        result.status = LoadStatus::Damaged;
        if (error && error->isEmpty()) *error = QStringLiteral("not a list");
        return result;
    }
    result.status = LoadStatus::Loaded;
    const QVariantList elements = root.toList();
    result.elementsRead = int(elements.size());
    QSet<QString> paths;
    for (const QVariant &element : elements) {
        if (element.typeId() != QMetaType::QVariantMap) {
            ++result.droppedNotADictionary;
            continue;
        }
        auto app = AppInfo::initWithCodableDictionary(element.toMap(), &result.refusedSourceRecords);
        if (app->bundleIdentifier().isEmpty()) {
            XQ_ASSERT_INFO(app->bundleIdentifier().length(), app->description());
            ++result.droppedWithoutIdentifier;
            continue;
        }
        const QString appPath = app->path();
        if (paths.contains(appPath)) {
            // Only the later duplicate is left out; the rest of the list stays.
            XQ_ASSERT_INFO(!paths.contains(appPath), appPath);
            result.duplicatePaths.append(appPath);
            continue;
        }
        paths.insert(appPath);
        result.records.append(app);
    }
    return result;
}

AppInfoListFile::LoadResult AppInfoListFile::load(const QString &path)
{
    if (!QFileInfo::exists(path)) return LoadResult{};
    QString error;
    QFile file(path);
    LoadResult result;
    if (file.open(QIODevice::ReadOnly)) {
        result = parse(file.readAll(), &error);
    } else {
        result.status = LoadStatus::Damaged;
        error = file.errorString();
    }
    if (result.status == LoadStatus::Damaged) {
        XQ_ASSERT_INFO(0, path);
        result.keptCopyPath = keepCopyAside(path);
        xq_log_level(3, "Error: the saved application list %@ cannot be read (%@); a copy is kept at %@", path, error,
                     result.keptCopyPath);
        return result;
    }
    const bool lossy = result.droppedNotADictionary || result.droppedWithoutIdentifier
        || !result.duplicatePaths.isEmpty() || result.refusedSourceRecords;
    if (lossy) {
        result.keptCopyPath = keepCopyAside(path);
        xq_log_level(3,
                     "Error: the saved application list %@ held records that were left out (%i without identifier, %i "
                     "duplicate paths, %i unreadable elements, %i unreadable source records); a copy is kept at %@",
                     path, result.droppedWithoutIdentifier, int(result.duplicatePaths.size()),
                     result.droppedNotADictionary, result.refusedSourceRecords, result.keptCopyPath);
    }
    return result;
}

QByteArray AppInfoListFile::serialize(const QList<std::shared_ptr<AppInfo>> &records, QString *error)
{
    QVariantList array;
    array.reserve(records.size());
    for (const auto &app : records)
        if (app) array.append(app->codableDictionary());
    return Platform::plistToData(array, Platform::PlistFormat::XML, error);
}

bool AppInfoListFile::save(const QList<std::shared_ptr<AppInfo>> &records, const QString &path, SaveError *error)
{
    QString encodeError;
    const QByteArray data = serialize(records, &encodeError);
    if (data.isEmpty()) {
        if (error) *error = SaveError{2048, 0, encodeError};
        return false;
    }
    const int errorNumber = Platform::writeFileAtomically(path, data);
    if (errorNumber == 0) return true;
    if (error) {
        *error = SaveError{Platform::fileWriteErrorCode(errorNumber), errorNumber,
                           makeString("The file \"%@\" could not be saved: %@", QFileInfo(path).fileName(),
                                      Platform::errorText(errorNumber))};
    }
    return false;
}
