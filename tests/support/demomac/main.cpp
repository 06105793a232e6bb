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
#include "tests/support/DemoMac.h"
#include "tools/ConfigFileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "velkora_demo_mac: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 3) return fail(QStringLiteral("usage: velkora_demo_mac <demo fixtures> <demo folder> <server address>"));
    const QString fixtures = QDir(args[0]).absolutePath();
    const QString demo = QDir(args[1]).absolutePath();
    QString server = args[2];
    while (server.endsWith(QLatin1Char('/'))) server.chop(1);

    QString error;
    const QJsonObject description = DemoMac::description(fixtures, server, &error);
    if (!error.isEmpty()) return fail(error);

    // The applications.
    const QJsonArray apps = description.value(QStringLiteral("apps")).toArray();
    const QStringList paths = DemoMac::makeApplications(description, demo + QStringLiteral("/root/Applications"), &error);
    if (!error.isEmpty()) return fail(error);
    for (qsizetype i = 0; i < paths.size(); ++i)
        std::printf("%-48s %s\n", qPrintable(paths.at(i)), qPrintable(apps.at(i).toObject().value(QStringLiteral("shows")).toString()));

    // The settings of the demo's home folder.
    const QString preferences = demo + QStringLiteral("/home/Library/Preferences/com.ombrisk.Velkora.plist");
    QDir().mkpath(QFileInfo(preferences).absolutePath());
    if (!Platform::plistToFile(DemoMac::settings(description), preferences, Platform::PlistFormat::Binary))
        return fail(QStringLiteral("cannot write ") + preferences);

    // What the server serves.
    const QString serverFolder = demo + QStringLiteral("/server");
    if (!DemoMac::writeServerFiles(fixtures, serverFolder, server, &error)) return fail(error);
    // A downloaded configuration file counts as whole only with more than 500 entries.
    const QByteArray config = ConfigFileWriter::makeConfigFile(
        ConfigFileWriter::padMapping(DemoMac::readTemplate(fixtures + QStringLiteral("/config.json"), server), 501),
        ConfigFileWriter::developmentKeyPath());
    if (config.isEmpty() || !DemoMac::writeBytes(serverFolder + QStringLiteral("/config.json.encr"), config))
        return fail(QStringLiteral("cannot sign the configuration file"));
    if (!DemoMac::writeUpdateArchives(description, serverFolder, &error)) return fail(error);
    return 0;
}
