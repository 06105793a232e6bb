// What the engine tests share: records, a clean support folder, scripted alerts,
// the captured termination and failed checks, and a shortened clock.
#pragma once

#include "DataModel/AppInfo.h"
#include "DataModel/AppInfoPersistence.h"
#include "DataModel/ConfigFile.h"
#include "Engine/Velkora.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMutex>
#include <QUrl>

#include <atomic>
#include <memory>

namespace EngineTests {

// The setting that says the program has run before (no immediate first scan).
inline QString firstRunKey() { return QStringLiteral("firstrun_%1_usages").arg(xq->appVersionString()); }

// Builds a record in memory with installed version 1.0 (100) and newest version 2.0 (200). The
// update flag is not worked out from these: it stays 0 unless the caller passes hasUpdate.
inline std::shared_ptr<AppInfo> record(const QString &path, const QString &bundleIdentifier, quint8 hasUpdate = 0,
                                       quint8 updateInfoSource = 0)
{
    auto app = std::make_shared<AppInfo>();
    app->setURL(QUrl::fromLocalFile(path));
    // Takes the last path component up to its first dot: "/Applications/Foo.app" gives "Foo", and
    // "My.Tool.app" gives just "My".
    app->setFilesystemName(QDir(path).dirName().section(QLatin1Char('.'), 0, 0));
    app->setBundleIdentifier(bundleIdentifier);
    app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("1.0"), QStringLiteral("100"), QStringLiteral("1.0")));
    app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("2.0"), QStringLiteral("200"), QStringLiteral("2.0")));
    app->setHasUpdate(hasUpdate);
    app->setUpdateInfoSource(updateInfoSource);
    app->setSoftwareType(1);
    return app;
}

// Whether any recorded failed check contains the text.
inline bool anyCheckContains(const TestSupport::FailedCheckRecorder &checks, const QString &part)
{
    for (const QString &t : checks.texts())
        if (t.contains(part)) return true;
    return false;
}

// Everything the engine posts, in order.
class NotificationRecorder {
public:
    struct Received {
        QString name;
        QVariantMap userInfo;
        bool onMainThread = false;
    };

    // The empty name stands for all notifications, and the engine's address limits them to those
    // it sends.
    explicit NotificationRecorder(const void *engine)
    {
        m_token = Platform::NotificationCenter::defaultCenter()->addObserver(
            QString(), engine, [this](const Platform::Notification &n) {
                // Notifications can be delivered off the main thread while a test reads the list,
                // hence the lock; the thread is noted at the moment of delivery.
                QMutexLocker lock(&m_mutex);
                m_received.append({n.name, n.userInfo, Platform::isMainThread()});
            });
    }
    // The observer holds a pointer to this object, so it must be removed before the object goes.
    // Copies are ruled out because two recorders would then share one token.
    ~NotificationRecorder() { Platform::NotificationCenter::defaultCenter()->removeObserver(m_token); }
    NotificationRecorder(const NotificationRecorder &) = delete;
    NotificationRecorder &operator=(const NotificationRecorder &) = delete;

    // Returns a copy, so callers can loop over it without holding the lock.
    QList<Received> received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }
    // Takes no lock itself: received() does, and the mutex is not recursive, so locking here as
    // well would deadlock.
    int count(const QString &name) const
    {
        int n = 0;
        for (const Received &r : received())
            if (r.name == name) ++n;
        return n;
    }

private:
    Platform::NotificationCenter::Token m_token = 0;
    mutable QMutex m_mutex;
    QList<Received> m_received;
};

// Gives each test an empty support folder, scripted alerts and a short clock. The engine is not
// created until makeEngine() is called.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        supportDir = xq->suppDir();
        QDir(supportDir).removeRecursively();
        QDir().mkpath(supportDir);
        alerts = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(alerts);
        // What the lower layers ask of the engine reaches the engine set up last.
        Velkora::installServices();
        // Counts requests to terminate, so that a test can check them and the test program keeps
        // running.
        ConfigFile::setTerminationHandler([this] { ++terminations; });
        // Small but not zero: the watcher's rounds must take a little time.
        previousScale = Platform::Clock::sleepScale();
        // At this scale a sleep of ten seconds takes about ten milliseconds.
        Platform::Clock::setSleepScale(0.001);
    }

    void TearDown() override
    {
        // The engine goes first, while the short clock, the handler and the alerts it may still
        // use are in place.
        engine.reset();
        Platform::Clock::setSleepScale(previousScale);
        ConfigFile::setTerminationHandler({});
        Platform::AlertPresenter::setCurrent(nullptr);
        AppInfoServices::reset();
    }

    Velkora &makeEngine()
    {
        // The new engine is built before the old one is destroyed, so both exist for a moment;
        // references from an earlier call are then no longer valid.
        engine = std::make_unique<Velkora>();
        return *engine;
    }

    QString supportDir;
    double previousScale = 1;
    std::shared_ptr<Platform::ScriptedAlertPresenter> alerts;
    // Atomic so that the handler may count from whichever thread it runs on.
    std::atomic<int> terminations{0};
    std::unique_ptr<Velkora> engine;
};

} // namespace EngineTests
