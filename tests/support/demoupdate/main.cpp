// velkora_demo_update: a newer Velkora for the demo's self-update step.
//
//   velkora_demo_update <bundle> <folder> <version> <build>
//   velkora_demo_update --feed <settings file> <feed address>
//
// The first form copies the bundle (executables without their debug
// information), gives the copy the version and build number, and puts it into
// the folder as a ZIP archive signed with the development key of
// tests/fixtures/selfupdate, beside the appcast ("appcast.xml") that offers it;
// it prints the archive's path. The second points the settings file of a home
// folder at the feed and forgets the time of the last check, so that the next
// start checks at once.
#include "Platform/PropertyList.h"
#include "SelfUpdate/UpdateFeed.h"
#include "tests/support/SelfUpdateFixtures.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: velkora_demo_update <bundle> <folder> <version> <build>\n"
                         "       velkora_demo_update --feed <settings file> <feed address>\n");
    return 2;
}

int pointAtFeed(const QString &settingsFile, const QString &feed)
{
    QVariantMap settings = Platform::plistFromFile(settingsFile).toMap();
    settings.insert(UpdateFeed::kFeedURLSettingKey, feed);
    settings.remove(QStringLiteral("SULastCheckTime"));
    if (!Platform::plistToFile(settings, settingsFile, Platform::PlistFormat::Binary)) {
        std::fprintf(stderr, "velkora_demo_update: %s cannot be written\n", qPrintable(settingsFile));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args.at(0) == QLatin1String("--feed")) return pointAtFeed(args.at(1), args.at(2));
    if (args.size() != 4 || !QFileInfo(args.at(0) + QStringLiteral("/Contents/Info.plist")).isFile()) return usage();
    // The copy is made in a private temporary folder, removed at the end.
    QTemporaryDir work;
    if (!std::getenv("VELKORA_TEST_TMP")) ::setenv("VELKORA_TEST_TMP", QFile::encodeName(work.path()).constData(), 1);
    SelfUpdateFixtures::Published published;
    const QString notes = QStringLiteral("<h3>What is new in Velkora %1</h3><ul><li>Scans finish sooner on large application "
                                         "folders</li><li>The menu-bar popover shows the size of each update</li><li>Fixes "
                                         "for feeds that give their versions in odd forms</li></ul>")
                              .arg(args.at(2).toHtmlEscaped());
    if (!SelfUpdateFixtures::publishNewerBundle(QFileInfo(args.at(0)).absoluteFilePath(), QFileInfo(args.at(1)).absoluteFilePath(),
                                                {args.at(2), args.at(3)}, SelfUpdateFixtures::Ed25519Key::development(),
                                                &published, notes)) {
        std::fprintf(stderr, "velkora_demo_update: the newer Velkora could not be made\n");
        return 1;
    }
    std::printf("%s\n", QFile::encodeName(published.zipPath).constData());
    return 0;
}
