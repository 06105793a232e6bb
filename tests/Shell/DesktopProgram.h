// The desktop program run as a child process with a home folder of its own,
// alerts answered from a script, and every service address pointed at a closed
// port on this computer; what the tests of the program read of it.
#pragma once

#include "Platform/PropertyList.h"
#include "tests/support/ProbeBundle.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

namespace DesktopProgramTesting {

inline const QString kAppDir = QStringLiteral(VELKORA_APP_DIR);
inline const QString kNowhere = QStringLiteral("http://127.0.0.1:9/");

inline QString infoValue(const QString &key)
{
    return Platform::plistFromFile(kAppDir + QStringLiteral("/Contents/Info.plist")).toMap().value(key).toString();
}

// "Info: Velkora launching [<version>|<build>]"
inline QString launchLine()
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

    // The service addresses lead nowhere, whatever else the settings hold; the
    // welcome wizard counts as finished unless the settings say otherwise.
    void writeSettings(QVariantMap values) const
    {
        for (const char *key : {"HiddenOptionBackendURL", "HiddenOptionWebsiteURL", "HiddenOptionAppStoreLookupURL"})
            values.insert(QString::fromLatin1(key), kNowhere);
        if (!values.contains(QStringLiteral("WelcomeAssistantDone"))) values.insert(QStringLiteral("WelcomeAssistantDone"), 1);
        QDir().mkpath(QFileInfo(settingsPath()).absolutePath());
        ASSERT_TRUE(Platform::plistToFile(values, settingsPath(), Platform::PlistFormat::Binary));
    }

    void start(const QStringList &env = {}, const QString &executable = kAppDir + QStringLiteral("/Contents/MacOS/Velkora"))
    {
        QProcessEnvironment environment = programEnvironment();
        for (const QString &setting : env) environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
        m_process = std::make_unique<QProcess>();
        TestSupport::endWithThisProcess(*m_process);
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
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        return environment;
    }

    // The window system the program shows on: none by default, the test's
    // display with "xcb".
    QString platform = QStringLiteral("offscreen");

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
        TestSupport::endWithThisProcess(*client);
        client->setProcessEnvironment(environment);
        client->start(kAppDir + QStringLiteral("/Contents/Resources/velkora_client"), args);
        EXPECT_TRUE(client->waitForStarted(10000));
        return client;
    }

private:
    QString m_dir;
    std::unique_ptr<QProcess> m_process;
};

} // namespace DesktopProgramTesting
