#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Engine/AppScanHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/Dispatch.h"
#include "Platform/Paths.h"
#include "Programs/ProgramHooks.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

class ProgramHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setDefaultInt(QStringLiteral("AllowErrorreports"), 1);
        setDefaultArray(QStringLiteral("ErrorEvents"), {});
        CGIInfoHelper::setOnlineTest([] { return false; });   // queued events stay queued
    }
    void TearDown() override
    {
        CGIInfoHelper::setOnlineTest({});
        xq_set_assert_hook(nullptr);
        setErrorEventCollector({});
        AppInfoServices::reset();
        ConfigFile::setDownloader({});
        CGIInfoHelper::setFetcher({});
        AppScanHelper::setReporter({});
    }
    static QStringList queuedEvents()
    {
        QStringList out;
        for (const QVariant &v : defaultArray(QStringLiteral("ErrorEvents"))) out << v.toString();
        return out;
    }
};

} // namespace

TEST_F(ProgramHooksTest, DesktopProgramQueuesFailedChecksAndReportedEvents)
{
    installDesktopProgramHooks();
    const int one = 1;
    XQ_ASSERT(one == 2);
    reportErrorEvent(205, {{QStringLiteral("bundleIdentifier"), QStringLiteral("com.example.wired")}});
    const QStringList events = queuedEvents();
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(events[0].startsWith(QStringLiteral("errorCode 666 info: {\"assertion\":"))) << events[0].toStdString();
    EXPECT_TRUE(events[0].contains(QStringLiteral("one == 2")));
    EXPECT_TRUE(events[1].startsWith(QStringLiteral("errorCode 205 info: {\"bundleIdentifier\":\"com.example.wired\"}")));
}

TEST_F(ProgramHooksTest, DesktopProgramUpdatesTheConfigurationFileFromTheBackend)
{
    const QByteArray served = ConfigFixtures::signedFileWithMapping(501);
    CGIInfoHelper::setFetcher([&](const QUrl &url, const QByteArray &body, int timeout, int *status) {
        EXPECT_TRUE(url.path().endsWith(QStringLiteral("/configfile.cgi")));
        EXPECT_TRUE(body.startsWith("b="));
        EXPECT_EQ(timeout, 20);
        *status = 200;
        return served;
    });
    installDesktopProgramHooks();
    QDir().mkpath(QFileInfo(ConfigFile::localPath()).absolutePath());
    int completions = 0, errors = 0;
    ConfigFile::updateConfigFileWithCompletion([&] { ++completions; }, [&] { ++errors; });
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return completions + errors > 0; }, 10000));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(TestSupport::readFile(ConfigFile::localPath()), served);
}

TEST_F(ProgramHooksTest, DesktopProgramInstallsTheInventoryReaders)
{
    EXPECT_FALSE(AppInfoServices::executableArchitectures(QStringLiteral("/nonexistent/A.app"), {}));
    installDesktopProgramHooks();
    EXPECT_TRUE(AppInfoServices::executableArchitectures(QStringLiteral("/nonexistent/A.app"), {}));
    EXPECT_TRUE(AppInfoServices::minimumOS(QStringLiteral("/nonexistent/A.app"), {}));
    EXPECT_TRUE(AppInfoServices::codesignKind(QStringLiteral("/nonexistent/A.app"), {}));
}

TEST_F(ProgramHooksTest, DesktopProgramSendsTheScansReports)
{
    EXPECT_FALSE(AppScanHelper::reporter().sendInfoForApp);
    QMutex mutex;
    QStringList posted;
    CGIInfoHelper::setFetcher([&](const QUrl &url, const QByteArray &, int, int *status) {
        QMutexLocker lock(&mutex);
        posted << url.path();
        *status = 200;
        return QByteArray("insert");
    });
    installDesktopProgramHooks();
    const AppScanReporter reporter = AppScanHelper::reporter();
    ASSERT_TRUE(reporter.sendInfoForIgnoredApp && reporter.sendMissingVersionReport && reporter.sendInfoForApp
                && reporter.sendSparkleReport && reporter.sendElectronReport);
    const QString path = Platform::macPath(QStringLiteral("/Applications/Wired.app"));
    ASSERT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("com.example.wired-report")));
    const InfoDictionary info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.wired-report")},
                              {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")}};
    reporter.sendInfoForApp(path, info, false, false, ConfigFileEntry(), nullptr);
    Platform::waitForBackgroundIdle();
    QMutexLocker lock(&mutex);
    EXPECT_EQ(posted, QStringList{QStringLiteral("/submit2.cgi")});
}

TEST_F(ProgramHooksTest, InstallersSendNoErrorEvents)
{
    for (const auto install : {installLinkInstallerProgramHooks, installCommandLineInstallerProgramHooks}) {
        AppInfoServices::reset();
        ourOSVersionWith11String.clear();
        EXPECT_FALSE(AppInfoServices::codesignKind(QStringLiteral("/nonexistent/A.app"), {}));
        install();
        EXPECT_FALSE(ourOSVersionWith11String.isEmpty());
        // They read what they install, so they read the cached facts too.
        EXPECT_TRUE(AppInfoServices::codesignKind(QStringLiteral("/nonexistent/A.app"), {}));
        EXPECT_TRUE(AppInfoServices::executableArchitectures(QStringLiteral("/nonexistent/A.app"), {}));
        const int one = 1;
        XQ_ASSERT(one == 2);
        reportErrorEvent(205, {});
        EXPECT_TRUE(queuedEvents().isEmpty());
        // Nor reports.
        EXPECT_FALSE(AppScanHelper::reporter().sendInfoForApp);
    }
    CGIInfoHelper::setMachineIdentifierSource({});
}
