// The desktop program updates itself: the built program runs from a copied
// bundle with a home folder of its own and alerts answered from a script; the
// HTTPS stand-in serves a newer build of it, signed with the development key
// whose public half the build wrote into the Info.plist. Afterwards the bundle on
// disk is the newer build and the program that runs is the new one. A release
// signed with another key is refused, and the program stays as it was.
#include "Platform/PropertyList.h"
#include "SelfUpdate/UpdateFeed.h"
#include "tests/Shell/DesktopProgram.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/SelfUpdateFixtures.h"
#include "tests/support/StandInServer.h"

#include <QRegularExpression>

#include <csignal>

using namespace DesktopProgramTesting;
using TestSupport::StandInServer;

namespace {

class SelfUpdateProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestSupport::usePrivateSessionBus());
        ASSERT_TRUE(server.start());
        serverFolder = TestSupport::makeTempDir(QStringLiteral("served"));
        server.setFixtureFolder(serverFolder);
        installed = program.dir() + QStringLiteral("/Applications/Velkora.app");
        ASSERT_TRUE(SelfUpdateFixtures::linkBundle(kAppDir, installed));
        program.writeSettings({{UpdateFeed::kFeedURLSettingKey, server.url(QStringLiteral("/velkora/appcast.xml")).toString()}});
    }
    void TearDown() override
    {
        for (qint64 pid : relaunched) ::kill(pid_t(pid), SIGKILL);
    }

    void start()
    {
        program.start({QStringLiteral("VELKORA_EXTRA_CA_FILE=") + StandInServer::testCAFile()},
                      installed + QStringLiteral("/Contents/MacOS/Velkora"));
    }
    QString installedValue(const QString &key) const
    {
        return Platform::plistFromFile(installed + QStringLiteral("/Contents/Info.plist")).toMap().value(key).toString();
    }
    QStringList alertTitles() const
    {
        QStringList titles;
        for (const QJsonObject &alert : program.alerts()) titles << alert.value(QStringLiteral("title")).toString();
        return titles;
    }
    // The process that logged the launch of that version, once it has.
    qint64 launchedProcess(const QString &version, const QString &build) const
    {
        const QRegularExpression line(QStringLiteral("Velkora\\[(\\d+)\\] <[^>]*>: Info: Velkora launching \\[%1\\|%2\\]")
                                          .arg(QRegularExpression::escape(version), QRegularExpression::escape(build)));
        const QRegularExpressionMatch match = line.match(program.log());
        return match.hasMatch() ? match.captured(1).toLongLong() : 0;
    }

    DesktopProgram program;
    StandInServer server{StandInServer::Scheme::Https};
    QString serverFolder;
    QString installed;
    QList<qint64> relaunched;
};

} // namespace

TEST_F(SelfUpdateProgram, TheProgramInstallsItsNewerBuildAndTheNewOneRuns)
{
    SelfUpdateFixtures::Published published;
    ASSERT_TRUE(SelfUpdateFixtures::publishNewerBundle(kAppDir, serverFolder + QStringLiteral("/velkora"),
                                                       {QStringLiteral("9.0"), QStringLiteral("900")},
                                                       SelfUpdateFixtures::Ed25519Key::development(), &published));
    const QString oldVersion = installedValue(QStringLiteral("CFBundleShortVersionString"));
    start();
    // The main window of the first start asks for the check; the alerts are
    // answered with their first buttons: Install, then Install and Relaunch.
    qint64 newProcess = 0;
    ASSERT_TRUE(program.waitUntil([&] { return (newProcess = launchedProcess(QStringLiteral("9.0"), QStringLiteral("900"))) != 0; },
                                  150000))
        << program.log().toStdString();
    relaunched << newProcess;
    EXPECT_EQ(program.waitForExit(), 0);   // the old program ended by itself
    EXPECT_NE(newProcess, program.processId());
    EXPECT_NE(oldVersion, QStringLiteral("9.0"));

    EXPECT_EQ(installedValue(QStringLiteral("CFBundleShortVersionString")), QStringLiteral("9.0"));
    EXPECT_EQ(installedValue(QStringLiteral("CFBundleVersion")), QStringLiteral("900"));
    // The new program runs the executable of the bundle now on disk.
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(newProcess)).symLinkTarget(),
              installed + QStringLiteral("/Contents/MacOS/Velkora"));
    EXPECT_TRUE(program.log().contains(QStringLiteral("Info: Velkora 9.0 has been installed at ") + installed));
    EXPECT_EQ(alertTitles(), (QStringList{QStringLiteral("A new version of Velkora is available!"), QStringLiteral("Ready to Install")}));
    EXPECT_EQ(server.requestsFor(QStringLiteral("/velkora/Velkora-9.0.zip")).size(), 1);
    // Nothing of the update is left beside the program.
    EXPECT_EQ(QDir(QFileInfo(installed).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Velkora.app")});

    ::kill(pid_t(newProcess), SIGTERM);
    EXPECT_TRUE(program.waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(newProcess)); }));
}

TEST_F(SelfUpdateProgram, AReleaseSignedWithAnotherKeyIsRefusedAndTheProgramStaysAsItWas)
{
    const SelfUpdateFixtures::Ed25519Key otherKey;
    const QByteArray zip = "PK\x05\x06" + QByteArray(18, '\0');   // an empty ZIP archive
    SelfUpdateFixtures::Release release;
    release.version = QStringLiteral("9.0");
    release.build = QStringLiteral("900");
    release.url = QStringLiteral("Velkora-9.0.zip");
    release.length = zip.size();
    release.edSignature = otherKey.sign(zip);
    ASSERT_TRUE(TestSupport::writeFile(serverFolder + QStringLiteral("/velkora/Velkora-9.0.zip"), zip));
    ASSERT_TRUE(TestSupport::writeFile(serverFolder + QStringLiteral("/velkora/appcast.xml"), SelfUpdateFixtures::appcast({release})));
    const QString oldBuild = installedValue(QStringLiteral("CFBundleVersion"));

    start();
    ASSERT_TRUE(program.waitUntil([&] { return alertTitles().contains(QStringLiteral("Update Error")); }, 120000))
        << program.log().toStdString();
    for (const QJsonObject &alert : program.alerts())
        if (alert.value(QStringLiteral("title")).toString() == QLatin1String("Update Error"))
            EXPECT_EQ(alert.value(QStringLiteral("message")).toString(),
                      QStringLiteral("The update is not signed with the key of Velkora and was not installed."));
    EXPECT_TRUE(program.isRunning());
    EXPECT_EQ(installedValue(QStringLiteral("CFBundleVersion")), oldBuild);
    EXPECT_TRUE(QFileInfo(installed + QStringLiteral("/Contents/MacOS/Velkora")).isExecutable());
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_EQ(launchedProcess(QStringLiteral("9.0"), QStringLiteral("900")), 0);
}
