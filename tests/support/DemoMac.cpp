/*
 * Lays out the demo from JSON templates and other fixture files. readTemplate() puts the server's
 * address into each text before it is used; the object from description() then feeds settings(),
 * makeApplications() and writeUpdateArchives(). The last two share makeApplication(), one below
 * the target folder, the other in a temporary folder whose bundles are then packed. Failures come
 * back as false or an empty result, with a text in `error` where the function takes one.
 */
#include "tests/support/DemoMac.h"

#include "Platform/PropertyList.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/BundleFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTemporaryDir>

namespace DemoMac {

namespace {

// A JSON value as a property-list value (whole numbers as integers).
QVariant plistValue(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // JSON has one number type, so 5.0 in the text becomes the integer 5 while 0.5 stays a
        // double.
        if (d == double(qint64(d))) return qint64(d);
        return d;
    }
    if (value.isArray()) {
        QVariantList list;
        for (const QJsonValue &v : value.toArray()) list << plistValue(v);
        return list;
    }
    if (value.isObject()) {
        QVariantMap map;
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) map.insert(it.key(), plistValue(it.value()));
        return map;
    }
    return value.toVariant();
}

void setError(QString *error, const QString &text)
{
    if (error) *error = text;
}

} // namespace

QString fixturesFolder() { return QStringLiteral(VELKORA_SOURCE_DIR "/tests/fixtures/demo"); }

// An unreadable file gives empty bytes, which description() then reports as a JSON error.
QByteArray readTemplate(const QString &path, const QString &server)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll().replace("{{SERVER}}", server.toUtf8());
}

QJsonObject description(const QString &fixtures, const QString &server, QString *error)
{
    QJsonParseError parse;
    // The address goes into the text before parsing, so it must not contain characters that JSON
    // would need escaped.
    const QJsonDocument document = QJsonDocument::fromJson(readTemplate(fixtures + QStringLiteral("/demo.json"), server), &parse);
    if (parse.error != QJsonParseError::NoError) {
        setError(error, QStringLiteral("demo.json: ") + parse.errorString());
        return {};
    }
    return document.object();
}

QJsonObject configurationEntries(const QString &fixtures, const QString &server)
{
    // Parse errors are not reported here: the result is then an empty object, the same as for a
    // missing key.
    const QJsonDocument document = QJsonDocument::fromJson(readTemplate(fixtures + QStringLiteral("/config.json"), server));
    return document.object().value(QStringLiteral("bundleIDMapping")).toObject();
}

QVariantMap settings(const QJsonObject &description)
{
    QVariantMap map;
    const QJsonObject object = description.value(QStringLiteral("settings")).toObject();
    for (auto it = object.begin(); it != object.end(); ++it) map.insert(it.key(), plistValue(it.value()));
    return map;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool makeApplication(const QString &path, const QJsonObject &app)
{
    const QString version = app.value(QStringLiteral("version")).toString();
    if (!BundleFixtures::makeApp(path, app.value(QStringLiteral("bundleId")).toString(), version)) return false;
    // The build number where its sources name one other than the version.
    const QString build = app.value(QStringLiteral("build")).toString(version);
    // makeApp() has written the version as CFBundleVersion too, so a change is needed just for
    // another build, such as version "2.1" with build "2104". A build given as a JSON number
    // counts as absent.
    if (build != version) {
        const QString plist = path + QStringLiteral("/Contents/Info.plist");
        // Reading the file back keeps the other keys, since plistToFile() receives the whole map.
        QVariantMap info = Platform::plistFromFile(plist).toMap();
        info.insert(QStringLiteral("CFBundleVersion"), build);
        if (!Platform::plistToFile(info, plist, Platform::PlistFormat::XML)) return false;
    }
    // Applications bought in the store carry its receipt.
    if (app.value(QStringLiteral("receipt")).toBool())
        return writeBytes(path + QStringLiteral("/Contents/_MASReceipt/receipt"), QByteArray("demo receipt"));
    return true;
}

// Stops at the first failure and returns no paths, though bundles made before it stay on disk. A
// description without apps also returns an empty list but leaves `error` untouched.
QStringList makeApplications(const QJsonObject &description, const QString &folder, QString *error)
{
    QStringList paths;
    for (const QJsonValue &value : description.value(QStringLiteral("apps")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = folder + QLatin1Char('/') + entry.value(QStringLiteral("name")).toString() + QStringLiteral(".app");
        if (!makeApplication(path, entry)) {
            setError(error, QStringLiteral("cannot write ") + path);
            return {};
        }
        paths << path;
    }
    return paths;
}

bool writeServerFiles(const QString &fixtures, const QString &folder, const QString &server, QString *error)
{
    const QString source = fixtures + QStringLiteral("/server");
    QDirIterator files(source, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (!writeBytes(folder + QLatin1Char('/') + QDir(source).relativeFilePath(file), readTemplate(file, server))) {
            setError(error, QStringLiteral("cannot copy ") + file);
            return false;
        }
    }
    return true;
}

bool writeUpdateArchives(const QJsonObject &description, const QString &folder, QString *error)
{
    // Removed with its contents when the function returns.
    QTemporaryDir staging;
    if (!staging.isValid()) {
        setError(error, QStringLiteral("no folder to stage the updates in"));
        return false;
    }
    for (const QJsonValue &value : description.value(QStringLiteral("updates")).toArray()) {
        const QJsonObject update = value.toObject();
        const QString name = update.value(QStringLiteral("name")).toString() + QStringLiteral(".app");
        const QString bundle = staging.path() + QLatin1Char('/') + name;
        // Two updates may share a name; without this, files of the first, such as its receipt,
        // would end up in the second archive.
        QDir(bundle).removeRecursively();
        const QString archive = folder + QLatin1Char('/') + update.value(QStringLiteral("archive")).toString();
        QDir().mkpath(QFileInfo(archive).absolutePath());
        if (!makeApplication(bundle, update)
            || !ArchiveFixtures::writeArchive(archive, ArchiveFixtures::Format::Zip,
                                              ArchiveFixtures::entriesOfFolder(bundle, name + QLatin1Char('/')))) {
            setError(error, QStringLiteral("cannot write ") + archive);
            return false;
        }
    }
    return true;
}

} // namespace DemoMac
