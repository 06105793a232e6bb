// The desktop program itself, run as a child process with a home folder of its
// own, alerts answered from a script, a session bus of the test's own and every
// service address pointed at a closed port on this computer.
#include "Client/VKCLIProtocol.h"
#include "Platform/Application.h"
#include "Platform/DistributedNotificationCenter.h"
#include "Platform/PropertyList.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/ProbeBundle.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <utility>

namespace {

const QString kAppDir = QStringLiteral(VELKORA_APP_DIR);
const QString kNowhere = QStringLiteral("http://127.0.0.1:9/");

QString infoValue(const QString &key)
{
    return Platform::plistFromFile(kAppDir + QStringLiteral("/Contents/Info.plist")).toMap().value(key).toString();
}

// "Info: Velkora launching [<version>|<build>]"
QString launchLine()
{
    return QStringLiteral("Info: Velkora launching [%1|%2]")
        .arg(infoValue(QStringLiteral("CFBundleShortVersionString")), infoValue(QStringLiteral("CFBundleVersion")));
}

class DesktopProgram {
public:
    DesktopProgram() : m_dir(TestSupport::makeTempDir(QStringLiteral("desktop")))
    {
        QDir().mkpath(home());
        QDir().mkpath(m_dir + QStringLiteral("/root"));
        writeSettings({});
    }
    // Another run of the program in the same home folder.
    explicit DesktopProgram(const DesktopProgram &sameHome) : m_dir(sameHome.m_dir) {}
    ~DesktopProgram()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }

    QString dir() const { return m_dir; }
    QString home() const { return m_dir + QStringLiteral("/home"); }
    QString supportDir() const { return home() + QStringLiteral("/Library/Application Support/Velkora"); }
    QString settingsPath() const { return home() + QStringLiteral("/Library/Preferences/com.ombrisk.Velkora.plist"); }
    QString log() const { return QString::fromUtf8(TestSupport::readFile(supportDir() + QStringLiteral("/Velkora.log"))); }
    QVariantMap settings() const { return Platform::plistFromFile(settingsPath()).toMap(); }
    QList<QJsonObject> alerts() const { return TestSupport::recordedAlerts(m_dir + QStringLiteral("/alerts.jsonl")); }

    // The service addresses lead nowhere, whatever else the settings hold.
    void writeSettings(QVariantMap values) const
    {
        for (const char *key : {"HiddenOptionBackendURL", "HiddenOptionWebsiteURL", "HiddenOptionAppStoreLookupURL"})
            values.insert(QString::fromLatin1(key), kNowhere);
        QDir().mkpath(QFileInfo(settingsPath()).absolutePath());
        ASSERT_TRUE(Platform::plistToFile(values, settingsPath(), Platform::PlistFormat::Binary));
    }

    void start(const QStringList &env = {}, const QString &executable = kAppDir + QStringLiteral("/Contents/MacOS/Velkora"))
    {
        QProcessEnvironment environment = programEnvironment();
        for (const QString &setting : env) environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(environment);
        m_process->setProcessChannelMode(QProcess::ForwardedChannels);
        m_process->start(executable, {});
        ASSERT_TRUE(m_process->waitForStarted(10000));
    }

    // What the program (and a client that starts it) runs with.
    QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("VELKORA_ROOT"), m_dir + QStringLiteral("/root"));
        environment.insert(QStringLiteral("VELKORA_USERS_FOLDER"), m_dir + QStringLiteral("/"));
        environment.insert(QStringLiteral("VELKORA_SCRIPTED_ALERTS"), m_dir + QStringLiteral("/alerts.jsonl"));
        environment.insert(QStringLiteral("VELKORA_OPEN_URL_LOG"), m_dir + QStringLiteral("/opened.txt"));
        environment.insert(QStringLiteral("VELKORA_TIME_SCALE"), QStringLiteral("0.01"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }
    bool waitUntil(const std::function<bool()> &condition, int ms = 30000) const
    {
        return TestSupport::runEventLoopUntil(condition, ms);
    }
    bool waitForLog(const QString &part) const
    {
        return waitUntil([&] { return log().contains(part); });
    }
    // Answers the exit status; -1 when it did not end by itself in time.
    int waitForExit(int ms = 30000)
    {
        if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(ms)) return -1;
        return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    }
    void signal(int sig) const { ::kill(pid_t(m_process->processId()), sig); }
    qint64 processId() const { return m_process->processId(); }
    // velkora_client with this program's home, root and settings.
    std::unique_ptr<QProcess> startClient(const QStringList &args, const QStringList &env = {}) const
    {
        QProcessEnvironment environment = programEnvironment();
        for (const QString &setting : env) environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
        auto client = std::make_unique<QProcess>();
        client->setProcessEnvironment(environment);
        client->start(kAppDir + QStringLiteral("/Contents/Resources/velkora_client"), args);
        EXPECT_TRUE(client->waitForStarted(10000));
        return client;
    }

private:
    QString m_dir;
    std::unique_ptr<QProcess> m_process;
};

class VelkoraProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TestSupport::usePrivateSessionBus()); }
};

QStringList alertLines(const QList<QJsonObject> &alerts)
{
    QStringList out;
    for (const QJsonObject &a : alerts) out << a.value(QStringLiteral("title")).toString() + QStringLiteral(" | ") + a.value(QStringLiteral("message")).toString();
    return out;
}

} // namespace

TEST_F(VelkoraProgramTest, StartsLogsItsLaunchAndEndsCleanlyWhenAskedToQuit)
{
    DesktopProgram program;
    ASSERT_FALSE(QFileInfo::exists(program.supportDir()));
    program.start();
    ASSERT_TRUE(program.waitForLog(launchLine() + QLatin1Char(' ') + kAppDir)) << program.log().toStdString();
    EXPECT_TRUE(QFileInfo(program.supportDir()).isDir());
    ASSERT_TRUE(program.waitUntil([&] {
        const QVariantMap settings = program.settings();
        return settings.value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong() == 2 &&
               !settings.value(QStringLiteral("LaunchedVersions")).toList().isEmpty();
    }));
    EXPECT_EQ(program.settings().value(QStringLiteral("LaunchedVersions")).toList().size(), 1);

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_TRUE(program.log().contains(QStringLiteral("Info: Velkora will terminate")));
    EXPECT_EQ(program.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong(), 0);
    EXPECT_TRUE(program.alerts().isEmpty()) << alertLines(program.alerts()).join(QLatin1Char('\n')).toStdString();
}

TEST_F(VelkoraProgramTest, AKilledRunIsNoticedAndItsCrashLogReportedAtTheNextStart)
{
    DesktopProgram program;
    program.start();
    ASSERT_TRUE(program.waitForLog(launchLine()));
    ASSERT_TRUE(program.waitUntil([&] {
        return program.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong() == 2;
    }));
    program.signal(SIGKILL);
    program.waitForExit();
    EXPECT_FALSE(program.log().contains(QStringLiteral("did not shutdown cleanly")));

    // The crash report the system would have written.
    const QString build = infoValue(QStringLiteral("CFBundleVersion"));
    const QString crash = QStringLiteral("Process: Velkora\nVersion: 1.0 (%1)\nThread 0 Crashed: [Velkora scanDidFinish:]\n").arg(build);
    ASSERT_TRUE(TestSupport::writeFile(program.home() + QStringLiteral("/Library/Logs/DiagnosticReports/Velkora_2026-01-02-030405_mac.crash"),
                                       (crash + QStringLiteral("/System/Library/Frameworks/AppKit")).toUtf8()));

    program.start();
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Warning: it seems Velkora did not shutdown cleanly")));
    ASSERT_TRUE(program.waitForLog(launchLine()));
    QString queued;
    ASSERT_TRUE(program.waitUntil([&] {
        for (const QVariant &event : program.settings().value(QStringLiteral("ErrorEvents")).toList())
            if (event.toString().startsWith(QStringLiteral("errorCode 211 info: "))) queued = event.toString();
        return !queued.isEmpty();
    }));
    // "errorCode 211 info: {...} occurredAt: ..."
    const QString details = queued.section(QStringLiteral(" info: "), 1).section(QStringLiteral(" occurredAt: "), 0, 0);
    const QJsonObject info = QJsonDocument::fromJson(details.toUtf8()).object();
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(info.value(QStringLiteral("crashlogsbase64")).toString().toLatin1())).toStdString(), crash.toStdString()) << queued.toStdString();
    EXPECT_FALSE(program.settings().value(QStringLiteral("LastKnownCrashinfo")).toString().isEmpty());
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
}

TEST_F(VelkoraProgramTest, ASecondInstanceIsRefusedAndLeavesTheFirstOneAlone)
{
    DesktopProgram first;
    first.start();
    ASSERT_TRUE(first.waitForLog(launchLine()));
    ASSERT_TRUE(first.waitUntil([&] {
        return first.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong() == 2;
    }));
    DesktopProgram second(first);
    second.start();
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_EQ(alertLines(first.alerts()),
              QStringList{QStringLiteral("Velkora Launch Problem | You cannot launch multiple versions of Velkora concurrently.")});
    EXPECT_TRUE(first.isRunning());
    // The running instance has not ended: no unclean end is noticed, and its
    // record of the run stays.
    EXPECT_TRUE(first.log().contains(QStringLiteral("Info: another instance of Velkora is running")));
    EXPECT_FALSE(first.log().contains(QStringLiteral("did not shutdown cleanly")));
    EXPECT_EQ(first.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong(), 2);

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
    EXPECT_EQ(first.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong(), 0);
}

TEST_F(VelkoraProgramTest, ADamagedSettingsFileIsKeptAsideAndTheProgramStarts)
{
    DesktopProgram program;
    ASSERT_TRUE(TestSupport::writeFile(program.settingsPath(), "bplist00 damaged beyond repair"));
    program.start();
    ASSERT_TRUE(program.waitForLog(launchLine()));
    EXPECT_TRUE(program.log().contains(QStringLiteral("Error: the settings file ") + program.settingsPath() +
                                       QStringLiteral(" could not be read")));
    const QStringList aside = QDir(QFileInfo(program.settingsPath()).absolutePath())
                                  .entryList({QStringLiteral("com.ombrisk.Velkora.plist.damaged-*")}, QDir::Files);
    EXPECT_EQ(aside.size(), 1);
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_EQ(program.settings().value(QStringLiteral("debugDidTerminateUnexpectedly")).toLongLong(), 0);
}

TEST_F(VelkoraProgramTest, ALogFileThatCannotBeWrittenIsReportedAndTheProgramStarts)
{
    DesktopProgram program;
    // A folder where the log file belongs: it cannot be opened for writing.
    ASSERT_TRUE(QDir().mkpath(program.supportDir() + QStringLiteral("/Velkora.log")));
    program.start();
    ASSERT_TRUE(program.waitUntil([&] { return !program.settings().value(QStringLiteral("LaunchedVersions")).toList().isEmpty(); }));
    QStringList ring;
    const QVariantMap settings = program.settings();
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        if (it.key().startsWith(QStringLiteral("marlolib_asl_lev3_"))) ring << it.value().toString();
    EXPECT_TRUE(ring.join(QLatin1Char('\n')).contains(QStringLiteral("could not open file ") + program.supportDir() +
                                                      QStringLiteral("/Velkora.log for log file usage")))
        << ring.join(QLatin1Char('\n')).toStdString();
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
}

TEST_F(VelkoraProgramTest, ASystemBeforeVenturaIsRefused)
{
    DesktopProgram program;
    program.start({QStringLiteral("VELKORA_MACOS_VERSION=12.6")});
    EXPECT_EQ(program.waitForExit(), 0);
    EXPECT_TRUE(alertLines(program.alerts()).contains(QStringLiteral("Velkora Launch Problem | Velkora 3 requires macOS 13 'Ventura'")))
        << alertLines(program.alerts()).join(QLatin1Char('\n')).toStdString();
}

TEST_F(VelkoraProgramTest, ATranslocatedCopyIsRefusedBeforeAnythingStarts)
{
    DesktopProgram program;
    const QString copy = program.dir() + QStringLiteral("/AppTranslocation/4B1C/d/Velkora.app/Contents");
    ASSERT_TRUE(QDir().mkpath(copy + QStringLiteral("/MacOS")));
    ASSERT_TRUE(QFile::copy(kAppDir + QStringLiteral("/Contents/Info.plist"), copy + QStringLiteral("/Info.plist")));
    ASSERT_TRUE(QFile::copy(kAppDir + QStringLiteral("/Contents/MacOS/Velkora"), copy + QStringLiteral("/MacOS/Velkora")));
    program.start({}, copy + QStringLiteral("/MacOS/Velkora"));
    EXPECT_EQ(program.waitForExit(), 0);
    const QStringList shown = alertLines(program.alerts());
    ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shown.first().startsWith(QStringLiteral("Velkora Launch Problem | Velkora is affected by a macOS security feature called 'quarantining'")));
    EXPECT_TRUE(shown.first().endsWith(kNowhere + QStringLiteral("velkora/faq.html#QUARANTINE")));
    EXPECT_FALSE(program.log().contains(QStringLiteral("Velkora launching")));
    EXPECT_FALSE(program.settings().contains(QStringLiteral("LaunchedVersions")));
}

// The client waits for the program's answer, but not for a program that is gone.
TEST_F(VelkoraProgramTest, TheClientStopsWaitingWhenTheProgramEndsBeforeAnswering)
{
    DesktopProgram program;
    program.start();
    ASSERT_TRUE(program.waitUntil([&] {
        return Platform::Application::instanceNameOwnerProcessIdentifier(VKCLIProtocol::listenerBusName) == program.processId();
    }));
    // The program hears nothing from now on.
    program.signal(SIGSTOP);
    auto *center = Platform::DistributedNotificationCenter::defaultCenter();
    bool requested = false;
    const auto token = center->addObserver(VKCLIProtocol::scanRequest, QString(),
                                           [&](const Platform::DistributedNotification &) { requested = true; });
    auto client = program.startClient({QStringLiteral("scan"), QStringLiteral("--quiet")});
    ASSERT_TRUE(program.waitUntil([&] { return requested; }));
    center->removeObserver(token);
    program.signal(SIGKILL);
    ASSERT_TRUE(client->waitForFinished(30000));
    EXPECT_EQ(client->exitCode(), 255);
    EXPECT_EQ(QString::fromUtf8(client->readAllStandardOutput()), QStringLiteral("Velkora.app stopped before answering!\n"));
}

// Without a desktop program in this session the client starts the one that
// carries it, waits for it to listen, and has its scan run there.
TEST_F(VelkoraProgramTest, TheClientStartsTheProgramWhenNoneRuns)
{
    DesktopProgram program;
    // The client waits for the program it starts at the real pace: loading the
    // program (with its web engine) takes longer than a shortened wait allows.
    auto client = program.startClient({QStringLiteral("scan"), QStringLiteral("--quiet")}, {QStringLiteral("VELKORA_TIME_SCALE=1")});
    ASSERT_TRUE(client->waitForFinished(90000));
    const QStringList lines = QString::fromUtf8(client->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("Waiting for Velkora.app to open..."));
    EXPECT_EQ(lines.last(), QStringLiteral("Done Scanning."));
    EXPECT_TRUE(program.log().contains(launchLine()));

    // The program keeps running after the client; this test ends it.
    const qint64 started = Platform::Application::instanceNameOwnerProcessIdentifier(QStringLiteral("com.ombrisk.Velkora"));
    ASSERT_NE(started, 0);
    EXPECT_EQ(Platform::Application::instanceNameOwnerProcessIdentifier(VKCLIProtocol::listenerBusName), started);
    ::kill(pid_t(started), SIGTERM);
    EXPECT_TRUE(program.waitUntil([] {
        return Platform::Application::instanceNameOwnerProcessIdentifier(QStringLiteral("com.ombrisk.Velkora")) == 0;
    }));
}

// An update the previous run was killed in the middle of (the installed bundle
// moved aside, the new one not yet in its place; the journal, written by hand
// here, records both) is undone at the next start, before anything else looks at
// the application: it is back in its place, and the update's copies are gone.
TEST_F(VelkoraProgramTest, AnUpdateInterruptedByAKillIsUndoneAtTheNextStart)
{
    DesktopProgram program;
    const QString installed = program.dir() + QStringLiteral("/root/Applications/Foo.app");
    const QString oldFolder = program.home() + QStringLiteral("/.TemporaryItems/Foo");
    const QString newFolder = program.home() + QStringLiteral("/.TemporaryItems/Foo (Incomplete Update)");
    for (const auto &[folder, version] : {std::pair{oldFolder, QByteArray("1.0")}, std::pair{newFolder, QByteArray("1.1")}}) {
        QDir().mkpath(folder + QStringLiteral("/Foo.app/Contents"));
        ASSERT_TRUE(TestSupport::writeFile(folder + QStringLiteral("/Foo.app/Contents/Info.plist"), "<plist>" + version + "</plist>"));
    }
    QDir().mkpath(QFileInfo(installed).absolutePath());
    const QString journals = program.supportDir() + QStringLiteral("/SwapJournal");
    QDir().mkpath(journals);
    ASSERT_TRUE(TestSupport::writeFile(
        journals + QStringLiteral("/0d6f1c52-3a8e-4b8e-a2b4-8f7d3c1e9b20.swapjournal"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>aside</key>\n\t<string>" + oldFolder.toUtf8() + "/Foo.app</string>\n"
        "\t<key>installed</key>\n\t<string>" + installed.toUtf8() + "</string>\n"
        "\t<key>leftovers</key>\n\t<array>\n\t\t<string>" + newFolder.toUtf8() + "</string>\n\t\t<string>"
        + oldFolder.toUtf8() + "</string>\n\t</array>\n"
        "\t<key>replacement</key>\n\t<string>" + newFolder.toUtf8() + "/Foo.app</string>\n"
        "</dict>\n</plist>\n"));

    program.start();
    ASSERT_TRUE(program.waitForLog(QStringLiteral("interrupted update of ") + installed)) << program.log().toStdString();
    EXPECT_EQ(TestSupport::readFile(installed + QStringLiteral("/Contents/Info.plist")), QByteArray("<plist>1.0</plist>"));
    EXPECT_FALSE(QFileInfo::exists(newFolder));
    EXPECT_FALSE(QFileInfo::exists(oldFolder));
    EXPECT_TRUE(TestSupport::fileNames(journals).isEmpty());
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
}

TEST_F(VelkoraProgramTest, TheBackupFoldersAreMadeShortlyAfterLaunch)
{
    DesktopProgram program;
    program.start();
    const QString old = program.supportDir() + QStringLiteral("/OldAppBackups");
    const QString downloads = program.supportDir() + QStringLiteral("/NewDownloadBackups");
    EXPECT_TRUE(program.waitUntil([&] { return QFileInfo(old).isDir() && QFileInfo(downloads).isDir(); }));
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(), 0);
}

TEST_F(VelkoraProgramTest, ABackupFolderThatCannotBeMadeIsFatal)
{
    DesktopProgram program;
    // A link to nowhere stands where the default folder would go.
    QDir().mkpath(program.supportDir());
    const QString old = program.supportDir() + QStringLiteral("/OldAppBackups");
    ASSERT_TRUE(QFile::link(program.dir() + QStringLiteral("/missing/folder"), old));
    program.start();
    EXPECT_EQ(program.waitForExit(), 1);
    const QStringList shown = alertLines(program.alerts());
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), QStringLiteral("Velkora | The backup folder does not exist and cannot be created. This is a fatal error. "
                                           "Please repair permissions for your Library folder.\n\n") + old + QLatin1Char('/'));
}
