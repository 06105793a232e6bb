// What the update tests share: an engine with records that can be updated, a
// delegate that records what it was asked, running fixture applications, the
// engine's notifications as a short sequence, a configuration download held
// back until the test releases it.
#pragma once

#include "Engine/AppUpdateOperation.h"
#include "Engine/Velkora.h"
#include "Installation/AppQuitHelper.h"
#include "Installation/LaunchUpdaterHelper.h"
#include "Marlolib/Mac/QZCorrectTimer.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Clock.h"
#include "Platform/SystemPower.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/Engine/ScanTestSupport.h"
#include "tests/support/BundleFixtures.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <condition_variable>
#include <csignal>
#include <mutex>

namespace UpdateTests {

// An engine's notifications as short texts: "Begin", "Start <name>",
// "Stop <name> <code or ok>", "Finish <successful updates>", "ScanFinish".
inline QStringList sequence(const EngineTests::NotificationRecorder &notifications)
{
    QStringList out;
    for (const auto &r : notifications.received()) {
        const auto name = [&r](const QString &key) {
            return r.userInfo.value(key).value<Velkora::AppInfoPtr>()->displayName();
        };
        if (r.name == VelkoraUpdateDidBeginNotification) out << QStringLiteral("Begin");
        else if (r.name == VelkoraUpdateDidStartUpdatingAppNotification) out << QStringLiteral("Start ") + name(QStringLiteral("appInfo"));
        else if (r.name == VelkoraUpdateDidStopUpdatingAppNotification) {
            const QVariant error = r.userInfo.value(QStringLiteral("error"));
            out << QStringLiteral("Stop %1 %2").arg(name(QStringLiteral("oldAppInfo")),
                                                   error.isValid() ? QString::number(error.value<Platform::Error>().code())
                                                                   : QStringLiteral("ok"));
        } else if (r.name == VelkoraUpdateDidFinishNotification)
            out << QStringLiteral("Finish %1").arg(r.userInfo.value(QStringLiteral("successfulUpdates")).toLongLong());
        else if (r.name == VelkoraScanDidFinishNotification) out << QStringLiteral("ScanFinish");
    }
    return out;
}

// Whether an update request was taken into the queue (now or after the scan).
inline bool requested(CommandResult result)
{
    return result == CommandResult::Queued || result == CommandResult::WaitingForScan;
}

// Records what a request asked and told, and answers as told: the yes-or-no
// confirmations by confirmMajor and confirmMAS, the choices by the old
// meanings 0 go on, 1 open the application instead, 2 cancel.
class RecordingDelegate : public marlo::UserInteraction {
public:
    bool confirmMajor = true;
    bool confirmMAS = true;
    int languageAnswer = 0;
    int libreOfficeAnswer = 0;
    QStringList calls;
    QList<qint64> checkErrors;
    QStringList skipped;

    void ask(const marlo::UserQuestion &question, marlo::UserReply reply) override
    {
        marlo::UserAnswer answer;
        if (question.identifier == kMajorAppUpdateQuestion) {
            calls << QStringLiteral("major");
            answer.button = confirmMajor ? 1000 : 1001;
        } else if (question.identifier == kMASOverwriteQuestion) {
            calls << QStringLiteral("mas");
            answer.button = confirmMAS ? 1000 : 1001;
        } else if (question.identifier == kMultilingualUpdateQuestion) {
            calls << QStringLiteral("language ") + question.details.value(QStringLiteral("languageCode")).toString();
            answer.button = 1000 + languageAnswer;
        } else if (question.identifier == kUpdateCheckFailedMessage) {
            // An interactive request's failed check waits for its "OK".
            calls << QStringLiteral("error");
            checkErrors << question.details.value(QStringLiteral("errorCode")).toLongLong();
        } else if (question.identifier == kLibreOfficeUpdateQuestion) {
            calls << QStringLiteral("libreoffice");
            answer.button = libreOfficeAnswer == 0 ? 1001 : libreOfficeAnswer == 1 ? 1000 : 1002;
        } else {
            calls << question.identifier;
        }
        reply(answer);
    }
    void showMessage(const marlo::UserMessage &message) override
    {
        if (message.identifier == kUpdateCheckFailedMessage) calls << QStringLiteral("error shown without waiting");
        else record(message.identifier, message.text, message.details);
    }
    void notify(const marlo::UserNotice &notice) override { record(notice.identifier, notice.body, notice.details); }

private:
    void record(const QString &identifier, const QString &text, const QVariantMap &details)
    {
        if (identifier == kUpdateCheckFailedMessage) {
            calls << QStringLiteral("error");
            checkErrors << details.value(QStringLiteral("errorCode")).toLongLong();
        } else if (identifier == kUpdateSkippedNotice) {
            calls << QStringLiteral("skipped");
            skipped << text;
        } else {
            calls << identifier;
        }
    }
};

// A script application that runs from the start, with an outdated record.
class RunningFixture {
public:
    RunningFixture(const QString &folder, const QString &name, QString bid = QString(), QString log = QString(),
                   bool ignoresQuit = false)
    {
        if (bid.isEmpty()) bid = QStringLiteral("com.example.running-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        launchLog = log.isEmpty() ? TestSupport::makeTempDir(QStringLiteral("launches")) + QStringLiteral("/launches") : log;
        path = folder + QLatin1Char('/') + name + QStringLiteral(".app");
        EXPECT_TRUE(BundleFixtures::makeScriptApp(path, bid, launchLog, QStringLiteral("1.0"), ignoresQuit));
        record = EngineTests::record(path, bid, 1, UpdateInfoSourceSparkleFeed);
        record->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("1.1"), QStringLiteral("110"), QStringLiteral("1.1")));
        record->setSupportedForUpdating(true);
        const qsizetype before = BundleFixtures::launchesIn(launchLog).size();
        EXPECT_TRUE(QProcess::startDetached(path + QStringLiteral("/Contents/MacOS/") + name, {}, path));
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return BundleFixtures::launchesIn(launchLog).size() > before; }));
        EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return running(); }));
    }
    ~RunningFixture()
    {
        for (const QString &pid : BundleFixtures::launchesIn(launchLog)) ::kill(pid.toInt(), SIGKILL);
    }
    bool running() const { return AppQuitHelper::isCurrentlyRunning(*record); }

    QString path, launchLog;
    Velkora::AppInfoPtr record;
};

// The configuration-file download of a refresh, held until release().
class BlockedConfigDownload {
public:
    BlockedConfigDownload()
    {
        ConfigFile::setDownloader([this]() -> QByteArray {
            std::unique_lock lock(m_mutex);
            m_started = true;
            m_changed.wait(lock, [this] { return m_released; });
            return m_bytes;
        });
    }
    ~BlockedConfigDownload()
    {
        release(QByteArray());
        Platform::waitForBackgroundIdle();
        ConfigFile::setDownloader(nullptr);
    }
    bool started()
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    void release(const QByteArray &bytes)
    {
        std::lock_guard lock(m_mutex);
        if (m_released) return;
        m_bytes = bytes;
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_released = false;
    QByteArray m_bytes;
};

// A fresh engine with records, its schedule stopped and its configuration file
// fresh, so that a batch starts without a refresh.
class UpdateQueueTest : public ScanTests::ScanTest {
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        marlo::setDefaultObject(QStringLiteral("LastConfigFileUpdate"), Platform::Clock::now());
        marlo::setDefaultInt(QStringLiteral("RelaunchQuittedAppsAfterUpdate"), 1);
    }
    void TearDown() override
    {
        Platform::waitForBackgroundIdle();
        if (engine) TestSupport::runEventLoopUntil([this] { return !engine->isCurrentlyUpdating(); }, 20000);
        TestSupport::runEventLoopFor(20);
        marlo::removeDefault(QStringLiteral("LastConfigFileUpdate"));
        ScanTest::TearDown();
    }

    Velkora &engineWith(const QJsonObject &entries, const Velkora::AppInfoList &list = {})
    {
        QJsonObject root;
        root.insert(QStringLiteral("bundleIDMapping"), entries);
        TestSupport::writeFile(ConfigFile::localPath(), ConfigFixtures::signedFile(QJsonDocument(root).toJson()));
        QFile::remove(Velkora::savedAppInfoPath());
        if (engine) TestSupport::runEventLoopUntil([this] { return !engine->isCurrentlyUpdating(); }, 20000);
        Velkora &v = makeEngine();
        AppInfoServices::setInstallationServices(LaunchUpdaterHelper::isLaunchUpdaterApp,
                                                 [](const QString &) { return false; }, [] { return false; });
        v.setupInstance();
        if (v.timer()) v.timer()->invalidate();   // no scheduled scan in between
        for (const auto &app : list) v.insertObjectInAllAppInfos(app);
        return v;
    }

    // A record with an appcast update.
    Velkora::AppInfoPtr updatable(const QString &path, const QString &bid, quint8 hasUpdate = 1,
                                  quint8 source = UpdateInfoSourceSparkleFeed)
    {
        auto app = EngineTests::record(path, bid, hasUpdate, source);
        app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("1.1"), QStringLiteral("110"), QStringLiteral("1.1")));
        app->setSupportedForUpdating(true);
        auto sparkle = std::make_shared<UpdateInfoSparkle>();
        sparkle->setDownloadURL(QStringLiteral("https://downloads.example.com/") + QDir(path).dirName() + QStringLiteral(".zip"));
        app->setUpdateInfoSparkle(sparkle);
        return app;
    }
    // "Lingo", a script application noting its starts in `launches`, whose cask
    // offers a German download (none when the cask cannot be read) and whose
    // configuration entry asks for the language; in a fresh engine's list.
    Velkora &engineWithMultilingualApp(const QString &launches, bool caskKnown, Velkora::AppInfoPtr *record)
    {
        const QString path = apps + QStringLiteral("/Lingo.app");
        QDir(path).removeRecursively();
        EXPECT_TRUE(BundleFixtures::makeScriptApp(path, QStringLiteral("com.example.lingo"), launches));
        const auto lingo = updatable(path, QStringLiteral("com.example.lingo"));
        auto cask = std::make_shared<UpdateInfoCask>();
        if (caskKnown) cask->setCaskfileContents(QStringLiteral(R"({"revs": [{"lang": "de", "link": "https://example.com/de.zip"}]})"));
        lingo->setUpdateInfoCask(cask);
        *record = lingo;
        return engineWith({{QStringLiteral("com.example.lingo"),
                            QJsonObject{{QStringLiteral("ml"), 1}, {QStringLiteral("cn"), QStringLiteral("lingo-missing")}}}},
                          {lingo});
    }

    // A bundle without an Info.plist: its request fails the check before the
    // update (code 4), whatever the sources answer.
    Velkora::AppInfoPtr brokenApp(const QString &name, const QString &bid, quint8 hasUpdate = 1)
    {
        const QString path = apps + QLatin1Char('/') + name + QStringLiteral(".app");
        QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
        return updatable(path, bid, hasUpdate);
    }

    // Waits, without running the main loop, until a request for each record has
    // joined the queue. The worker starts from the main loop, so requests made in
    // a row then run as one batch, however late their queueing steps ran.
    static bool waitUntilQueued(const Velkora &v, const Velkora::AppInfoList &records)
    {
        const auto queued = [&] {
            const QStringList events = v.eventLog();
            for (const auto &record : records)
                if (events.filter(QStringLiteral("_UPDATEBGADD") + record->bundleIdentifier()).isEmpty()) return false;
            return true;
        };
        for (int i = 0; i < 6000 && !queued(); ++i) QThread::msleep(5);
        return queued();
    }

    bool waitForBatchEnd(const EngineTests::NotificationRecorder &notifications, int batches = 1)
    {
        return TestSupport::runEventLoopUntil(
            [&] { return notifications.count(VelkoraUpdateDidFinishNotification) >= batches; }, 60000);
    }
};

} // namespace UpdateTests
