// velkora_demo_mac: lays out the demo Mac that scripts/demo.sh runs the programs on.
//
//   velkora_demo_mac <demo fixtures> <demo folder> <server address>
//
// From the fixture folder (tests/fixtures/demo: demo.json, config.json, server/)
// it writes, below the demo folder:
//
//   root/Applications/<name>.app   the applications of demo.json ("root" is VELKORA_ROOT)
//   home/Library/Preferences/com.ombrisk.Velkora.plist   the settings of demo.json
//   server/                        what the product server's double serves: the
//                                  fixture's server folder, the configuration file
//                                  signed with the development key, and the
//                                  archives of the updates
//
// "{{SERVER}}" in any of these texts becomes the server address. It prints one
// line per application: its path and what it shows.
#include "Platform/PropertyList.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/BundleFixtures.h"
#include "tools/ConfigFileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString g_server;

int fail(const QString &message)
{
    std::fprintf(stderr, "velkora_demo_mac: %s\n", qPrintable(message));
    return 1;
}

QByteArray readTemplate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll().replace("{{SERVER}}", g_server.toUtf8());
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A JSON value as a property-list value (whole numbers as integers).
QVariant plistValue(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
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
    if (value.isString()) return value.toString().replace(QStringLiteral("{{SERVER}}"), g_server);
    return value.toVariant();
}

bool makeApplication(const QString &path, const QJsonObject &app)
{
    if (!BundleFixtures::makeApp(path, app.value(QStringLiteral("bundleId")).toString(), app.value(QStringLiteral("version")).toString()))
        return false;
    // Applications bought in the store carry its receipt.
    if (app.value(QStringLiteral("receipt")).toBool())
        return writeBytes(path + QStringLiteral("/Contents/_MASReceipt/receipt"), QByteArray("demo receipt"));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 3) return fail(QStringLiteral("usage: velkora_demo_mac <demo fixtures> <demo folder> <server address>"));
    const QString fixtures = QDir(args[0]).absolutePath();
    const QString demo = QDir(args[1]).absolutePath();
    g_server = args[2];
    while (g_server.endsWith(QLatin1Char('/'))) g_server.chop(1);

    QJsonParseError error;
    const QJsonObject description = QJsonDocument::fromJson(readTemplate(fixtures + QStringLiteral("/demo.json")), &error).object();
    if (error.error != QJsonParseError::NoError) return fail(QStringLiteral("demo.json: ") + error.errorString());

    // The applications.
    const QString applications = demo + QStringLiteral("/root/Applications");
    for (const QJsonValue &value : description.value(QStringLiteral("apps")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = applications + QLatin1Char('/') + entry.value(QStringLiteral("name")).toString() + QStringLiteral(".app");
        if (!makeApplication(path, entry)) return fail(QStringLiteral("cannot write ") + path);
        std::printf("%-48s %s\n", qPrintable(path), qPrintable(entry.value(QStringLiteral("shows")).toString()));
    }

    // The settings of the demo's home folder.
    QVariantMap settings;
    const QJsonObject settingsObject = description.value(QStringLiteral("settings")).toObject();
    for (auto it = settingsObject.begin(); it != settingsObject.end(); ++it) settings.insert(it.key(), plistValue(it.value()));
    const QString preferences = demo + QStringLiteral("/home/Library/Preferences/com.ombrisk.Velkora.plist");
    QDir().mkpath(QFileInfo(preferences).absolutePath());
    if (!Platform::plistToFile(settings, preferences, Platform::PlistFormat::Binary)) return fail(QStringLiteral("cannot write ") + preferences);

    // What the server serves.
    const QString server = demo + QStringLiteral("/server");
    const QString source = fixtures + QStringLiteral("/server");
    QDirIterator files(source, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (!writeBytes(server + QLatin1Char('/') + QDir(source).relativeFilePath(file), readTemplate(file)))
            return fail(QStringLiteral("cannot copy ") + file);
    }
    // A downloaded configuration file counts as whole only with more than 500 entries.
    const QByteArray config = ConfigFileWriter::makeConfigFile(
        ConfigFileWriter::padMapping(readTemplate(fixtures + QStringLiteral("/config.json")), 501),
        ConfigFileWriter::developmentKeyPath());
    if (config.isEmpty() || !writeBytes(server + QStringLiteral("/config.json.encr"), config))
        return fail(QStringLiteral("cannot sign the configuration file"));
    QTemporaryDir staging;
    for (const QJsonValue &value : description.value(QStringLiteral("updates")).toArray()) {
        const QJsonObject update = value.toObject();
        const QString name = update.value(QStringLiteral("name")).toString() + QStringLiteral(".app");
        const QString bundle = staging.path() + QLatin1Char('/') + name;
        QDir(bundle).removeRecursively();
        if (!makeApplication(bundle, update)) return fail(QStringLiteral("cannot write ") + bundle);
        const QString archive = server + QLatin1Char('/') + update.value(QStringLiteral("archive")).toString();
        QDir().mkpath(QFileInfo(archive).absolutePath());
        if (!ArchiveFixtures::writeArchive(archive, ArchiveFixtures::Format::Zip,
                                           ArchiveFixtures::entriesOfFolder(bundle, name + QLatin1Char('/'))))
            return fail(QStringLiteral("cannot write ") + archive);
    }
    return 0;
}
