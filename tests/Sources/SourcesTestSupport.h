// Helpers of the sources' tests: pointing the service settings at a loopback
// server, trusting the test authority, fixture folders.
#pragma once

#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/ServiceSettings.h"
#include "tests/support/ProductServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <functional>

namespace SourcesTest {

// While alive, the backend, website and App Store lookup settings name the
// server; afterwards they are removed.
struct ServicesScope {
    explicit ServicesScope(const QString &baseURL)
    {
        for (const QString &key : keys()) marlo::setDefaultString(key, baseURL + QLatin1Char('/'));
    }
    ~ServicesScope()
    {
        for (const QString &key : keys()) marlo::removeDefault(key);
    }
    static QStringList keys() { return {kBackendURLKey, kWebsiteURLKey, kAppStoreLookupURLKey}; }
};

// While alive, the transfer layer trusts the test authorities and the POST's
// issuer test expects the word of the default test authority ("Velkora Test CA").
struct TrustTestAuthority {
    TestSupport::ExtraCAScope ca{TestSupport::StandInServer::testCAFile()};
    TrustTestAuthority() { marlo::setDefaultString(kServerIssuerWordKey, marlo::rot13(QStringLiteral("velkora"))); }
    ~TrustTestAuthority() { marlo::removeDefault(kServerIssuerWordKey); }
};

// While alive, error reports are allowed, the queue starts empty and the computer
// is online exactly when `online` says so (offline at first).
struct ErrorEventScope {
    std::atomic<bool> online{false};
    ErrorEventScope()
    {
        marlo::setDefaultArray(QStringLiteral("ErrorEvents"), {});
        marlo::setDefaultInt(QStringLiteral("AllowErrorreports"), 1);
        CGIInfoHelper::setOnlineTest([this] { return online.load(); });
    }
    ~ErrorEventScope()
    {
        Platform::waitForBackgroundIdle();
        CGIInfoHelper::setOnlineTest(nullptr);
        marlo::removeDefault(QStringLiteral("AllowErrorreports"));
        marlo::setDefaultArray(QStringLiteral("ErrorEvents"), {});
    }
    static QStringList queued()
    {
        QStringList out;
        for (const QVariant &v : marlo::defaultArray(QStringLiteral("ErrorEvents"))) out << v.toString();
        return out;
    }
};

// Records the waits of the program's sleeper while alive.
struct SleepRecorder {
    QList<double> waits;
    SleepRecorder() { Platform::Clock::setSleepObserver([this](double s) { waits.append(s); }); }
    ~SleepRecorder() { Platform::Clock::setSleepObserver(nullptr); }
};

// A fresh fixture folder; file() writes a file below it (folders made as needed).
struct FixtureFolder {
    QString path = TestSupport::makeTempDir(QStringLiteral("fixtures"));
    void file(const QString &relative, const QByteArray &bytes) const
    {
        const QString full = path + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(full).absolutePath());
        TestSupport::writeFile(full, bytes);
    }
};

} // namespace SourcesTest
