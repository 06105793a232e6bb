// Whole updates through the pieces that stand in for the Mac's privileged ones:
// a disk image downloaded from the appcast, and installer packages on the
// installer road (handed to the user from the appcast, installed from the cask).
#include "tests/Installation/UpdateFixture.h"

#include "Installation/InstallerRoad.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Installation/UpdateProgress.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"
#include "tests/support/DiskImageFixtures.h"
#include "tests/support/PackageFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <cstdlib>

using namespace TestSupport;

namespace {

const QString kResources = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/");

class PrivilegedUpdate : public UpdateFixture {
protected:
    void SetUp() override
    {
        UpdateFixture::SetUp();
        // A scale of zero takes the waiting out of the timed steps. The setting belongs to the
        // process, so TearDown has to put 1 back for the tests that follow.
        Platform::Clock::setSleepScale(0);
        PrivilegedInstallHelper::resetCachesForTesting();   // no helper tool here
        registry = makeTempDir(QStringLiteral("registry"));
        ::setenv("VELKORA_ATTACHED_IMAGES", QFile::encodeName(registry).constData(), 1);
        // Only the folder is made here; the log file itself does not exist until something is
        // opened.
        openLog = makeTempDir(QStringLiteral("opened")) + QStringLiteral("/log");
        ::setenv("VELKORA_OPEN_URL_LOG", QFile::encodeName(openLog).constData(), 1);
        marlo::setDefaultString(QStringLiteral("HdiutilToolPath"), kResources + QStringLiteral("hdiutil"));
        marlo::setDefaultString(QStringLiteral("InstallerToolPath"), kResources + QStringLiteral("installer"));
        marlo::setDefaultInt(QStringLiteral("PKGHandling"), 1);
        InstallerRoad::EngineHooks hooks;
        // The hook notes the path instead of starting a real watch. It captures the fixture, so
        // TearDown must clear the hooks before the fixture is destroyed.
        hooks.watchForExternalUpdateOfApp = [this](const std::shared_ptr<AppInfo> &app,
                                                   const std::optional<Platform::Workspace::RunningApplication> &, int) {
            watched << app->path();
        };
        InstallerRoad::engineHooks().set(hooks);
    }
    void TearDown() override
    {
        InstallerRoad::engineHooks().set({});
        for (const char *key : {"HdiutilToolPath", "InstallerToolPath", "PKGHandling"}) marlo::removeDefault(QString::fromLatin1(key));
        ::unsetenv("VELKORA_ATTACHED_IMAGES");
        ::unsetenv("VELKORA_OPEN_URL_LOG");
        Platform::Clock::setSleepScale(1);
        UpdateFixture::TearDown();
    }

    // Searches the raw text of the plist for a whole string element and does not look at its key.
    // The candidates are tried in order, so a plist with both 1.0 and 1.1 among its strings reads
    // as 1.0. A version outside the list gives an empty string, and a new test version has to be
    // added there.
    QString versionAt(const QString &bundle) const
    {
        const QByteArray plist = readFile(bundle + QStringLiteral("/Contents/Info.plist"));
        for (const char *v : {"1.0", "1.1", "2.0"})
            if (plist.contains(QByteArray("<string>") + v + "</string>")) return QString::fromLatin1(v);
        return QString();
    }

    QString registry;
    QString openLog;
    QStringList watched;
};

} // namespace

TEST_F(PrivilegedUpdate, DiskImageFromTheAppcastIsUnpackedAndInstalled)
{
    const QString installed = makeInstalledApp();
    const QString newApp = makeNewApp();
    // The volume: the new bundle beside a link to /Applications, as vendors ship them.
    const QString volume = makeTempDir(QStringLiteral("volume"));
    // The bundle is moved, not copied, so the image is afterwards the one place that holds version
    // 1.1.
    ASSERT_TRUE(QFile::rename(newApp, volume + QStringLiteral("/Foo.app")));
    QFile::link(QStringLiteral("/Applications"), volume + QStringLiteral("/Applications"));
    const QString iso = makeTempDir(QStringLiteral("iso")) + QStringLiteral("/v.iso");
    QString why;
    ASSERT_TRUE(DiskImageFixtures::makeHybridImage(volume, QStringLiteral("Foo 1.1"), iso, &why)) << why.toStdString();
    // The HFS+ volume is cut out of the hybrid image and placed behind an EFI partition. The
    // unpacking therefore has to find the application on a partition that is not the first.
    const QByteArray dmg = DiskImageFixtures::udifImage(
        {DiskImageFixtures::efiPartition(), DiskImageFixtures::hfsPartition(DiskImageFixtures::hfsPlusVolumeOf(readFile(iso)))});
    server.setResponse(QStringLiteral("/d/Foo.dmg"), StandInServer::Answer::withBody(dmg));
    setEntry({{QStringLiteral("fe"), QStringLiteral("https://example.com/appcast.xml")}});

    const auto app = makeRecord(installed, server.url(QStringLiteral("/d/Foo.dmg")).toString());
    const auto error = runUpdate(app);
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_EQ(versionAt(installed), QStringLiteral("1.1"));
    // The image is detached again.
    EXPECT_TRUE(QDir(registry).entryList({QStringLiteral("disk*")}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(PrivilegedUpdate, PackageFromTheAppcastTakesTheInstallerRoadWithTheWatcherArmed)
{
    const QString installed = makeInstalledApp();
    const QString pkg = makeTempDir(QStringLiteral("pkg")) + QStringLiteral("/Foo.pkg");
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(pkg, PackageFixtures::bundlePayload(QStringLiteral("Foo.app"), QStringLiteral("1.1"))));
    server.setResponse(QStringLiteral("/d/Foo.pkg"), StandInServer::Answer::withBody(readFile(pkg)));
    setEntry({{QStringLiteral("fe"), QStringLiteral("https://example.com/appcast.xml")}, {QStringLiteral("fg"), 1}});

    const auto app = makeRecord(installed, server.url(QStringLiteral("/d/Foo.pkg")).toString());
    const auto error = runUpdate(app);
    // This road ends with an error although nothing failed: the code tells the caller that the
    // rest is up to the installer.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallWaitingForInstaller);
    EXPECT_TRUE(app->appIsWaitingForInstaller());
    EXPECT_TRUE(QString::fromUtf8(readFile(openLog)).contains(QLatin1String("Foo.pkg")));
    // The hook may run after the update has returned, so the event loop turns until a path has
    // arrived.
    EXPECT_TRUE(runEventLoopUntil([&] { return !watched.isEmpty(); }));
    EXPECT_EQ(watched, QStringList{installed});
    EXPECT_EQ(versionAt(installed), QStringLiteral("1.0"));   // left to the user
    EXPECT_FALSE(out.didInstallPKG);
}

TEST_F(PrivilegedUpdate, PackageFromTheCaskIsInstalled)
{
    const QString installed = makeInstalledApp();
    const QString pkg = makeTempDir(QStringLiteral("pkg")) + QStringLiteral("/Foo.pkg");
    // The package's target is "/", the Mac root: for the update it is the test's
    // own top folder, which holds its Applications folder, so that the package
    // installs there and the installer's records of its turn and staging stay
    // in the test's folder too.
    const QByteArray root = qgetenv("VELKORA_ROOT");
    const QString top = QFileInfo(QString::fromLocal8Bit(root)).path();
    // Cutting the prefix off below is right only if the folder really lies under it. With /t/a as
    // the top and /t/a/Applications as the folder, the install location becomes /Applications, its
    // leading slash kept.
    ASSERT_TRUE(apps.startsWith(top + QLatin1Char('/')));
    PackageFixtures::Options options;
    options.installLocation = apps.mid(top.size());
    ASSERT_TRUE(PackageFixtures::writeFlatPackage(pkg, PackageFixtures::bundlePayload(QStringLiteral("Foo.app"), QStringLiteral("1.1")),
                                                  options));
    server.setResponse(QStringLiteral("/Foo.pkg"), StandInServer::Answer::withBody(readFile(pkg)));
    serveCask(QStringLiteral("foo"), server.url(QStringLiteral("/Foo.pkg")).toString(), QString(),
              {{QStringLiteral("type"), QStringLiteral("pkg")}});
    setEntry({{QStringLiteral("cn"), QStringLiteral("foo")}});
    ::setenv("VELKORA_ROOT", QFile::encodeName(top).constData(), 1);

    // The record gets no download address here, unlike in the two tests above, so the address has
    // to come from the cask.
    const auto app = makeRecord(installed);
    const auto error = runUpdate(app);
    ::setenv("VELKORA_ROOT", root.constData(), 1);
    // The root was put back before this check, because a failed ASSERT leaves the test at once and
    // later tests would run with the changed root.
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(out.didInstallPKG);
    EXPECT_EQ(versionAt(installed), QStringLiteral("1.1"));
    EXPECT_EQ(updateProgressText(progress), QStringLiteral("Finished!"));
}
