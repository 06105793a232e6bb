/*
 * Checks that the install function of each program sets the libraries' process-wide hooks, and
 * that calls into the libraries then end up where they should. A typical test installs the hooks,
 * triggers a failed check, a configuration update, a scan report or a download, and looks at the
 * outcome: the events queued in the defaults, the file on disk, the posted path or the returned
 * error. Network traffic goes to a fetcher the test supplies. Hooks outlive the test that set
 * them, so the fixture clears those listed in its TearDown, and some tests reset more themselves.
 * The last test instead runs the built programs and reads which libraries they load.
 */
#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Engine/AppScanHelper.h"
#include "Installation/AppUpdateHelper.h"
#include "Installation/InstallErrorCodes.h"
#include "Inventory/IgnoredAppScanHelper.h"
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/Dispatch.h"
#include "Platform/Paths.h"
#include "Platform/Progress.h"
#include "Platform/Volumes.h"
#include "Programs/ProgramHooks.h"
#include "Sources/CGIInfoHelper.h"
#include "tests/DataModel/ConfigFileTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

class ProgramHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reports are switched on for each test, so an empty queue later on is due to the hooks
        // and not to this setting.
        setDefaultInt(QStringLiteral("AllowErrorreports"), 1);
        // The queue lives in the defaults and would carry over; emptied here, the counts in the
        // tests cover their own events.
        setDefaultArray(QStringLiteral("ErrorEvents"), {});
        CGIInfoHelper::setOnlineTest([] { return false; });   // queued events stay queued
    }
    // Puts back the empty hooks, since what an install or a test sets stays for the whole process.
    // The fetchers also capture locals of the test body by reference, so none may stay set once
    // that body has returned.
    void TearDown() override
    {
        CGIInfoHelper::setOnlineTest({});
        xq_set_assert_hook(nullptr);
        setErrorEventCollector({});
        AppInfoServices::reset();
        ConfigFile::setDownloader({});
        CGIInfoHelper::setFetcher({});
        AppScanHelper::setReporter({});
        Platform::Volumes::setAvailableCapacityOverride({});
    }
    // Reads the queue back from the defaults in stored order, so an index in the result tells
    // which event was queued first.
    static QStringList queuedEvents()
    {
        QStringList out;
        for (const QVariant &v : defaultArray(QStringLiteral("ErrorEvents"))) out << v.toString();
        return out;
    }
};

} // namespace

// Makes two events in a fixed order, a failed check and then a reported one, and expects them at
// index 0 and 1. The check must let execution go on, or the second event would never be made.
TEST_F(ProgramHooksTest, DesktopProgramQueuesFailedChecksAndReportedEvents)
{
    installDesktopProgramHooks();
    const int one = 1;
    XQ_ASSERT(one == 2);
    reportErrorEvent(205, {{QStringLiteral("bundleIdentifier"), QStringLiteral("com.example.wired")}});
    const QStringList events = queuedEvents();
    ASSERT_EQ(events.size(), 2);
    // A failed check is queued under code 666 with its details as JSON; the source text of the
    // expression, "one == 2", must be among them.
    EXPECT_TRUE(events[0].startsWith(QStringLiteral("errorCode 666 info: {\"assertion\":"))) << events[0].toStdString();
    EXPECT_TRUE(events[0].contains(QStringLiteral("one == 2")));
    EXPECT_TRUE(events[1].startsWith(QStringLiteral("errorCode 205 info: {\"bundleIdentifier\":\"com.example.wired\"}")));
}

// Follows an update through the installed downloader to the fetcher and on to the local file. The
// signed bytes served here must arrive on disk unchanged.
TEST_F(ProgramHooksTest, DesktopProgramUpdatesTheConfigurationFileFromTheBackend)
{
    const QByteArray served = ConfigFixtures::signedFileWithMapping(501);
    // A reply has two parts: the returned body, and the status written through the pointer.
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
    // Either callback ends the wait, so a failed update shows at once instead of at the time
    // limit; the count of completions then tells success from failure.
    ConfigFile::updateConfigFileWithCompletion([&] { ++completions; }, [&] { ++errors; });
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return completions + errors > 0; }, 10000));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(TestSupport::readFile(ConfigFile::localPath()), served);
}

// The bundle does not exist, so a true result says nothing about an app: it shows that a reader is
// installed and answered, where the same call gave false before.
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
    // The fetcher may run on a background thread, so the list of paths is guarded on both sides.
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
    // The report is sent from background work; reading the list before that work is done could
    // find it still empty.
    Platform::waitForBackgroundIdle();
    QMutexLocker lock(&mutex);
    EXPECT_EQ(posted, QStringList{QStringLiteral("/submit2.cgi")});
}

TEST_F(ProgramHooksTest, InstallersSendNoErrorEvents)
{
    for (const auto install : {installLinkInstallerProgramHooks, installCommandLineInstallerProgramHooks}) {
        // Both resets belong inside the loop: what the first installer set would otherwise still
        // be there in the second pass, failing the check before the install and hiding a version
        // string that the second one left empty.
        AppInfoServices::reset();
        ourOSVersionWith11String.clear();
        EXPECT_FALSE(AppInfoServices::codesignKind(QStringLiteral("/nonexistent/A.app"), {}));
        install();
        EXPECT_FALSE(ourOSVersionWith11String.isEmpty());
        // They scan what they install, so they read the cached facts too.
        EXPECT_TRUE(AppInfoServices::codesignKind(QStringLiteral("/nonexistent/A.app"), {}));
        EXPECT_TRUE(AppInfoServices::executableArchitectures(QStringLiteral("/nonexistent/A.app"), {}));
        const int one = 1;
        XQ_ASSERT(one == 2);
        reportErrorEvent(205, {});
        // The same two triggers queue two events in the desktop program; here the queue must stay
        // empty.
        EXPECT_TRUE(queuedEvents().isEmpty());
        // Nor reports.
        EXPECT_FALSE(AppScanHelper::reporter().sendInfoForApp);
    }
    // TearDown does not cover this hook, so it is cleared here.
    CGIInfoHelper::setMachineIdentifierSource({});
}

// --- Every program installs every hook its code paths need ---------------------------------------

namespace {

// Ties a program to the function that installs its hooks. The name becomes part of a test name,
// where GoogleTest accepts ASCII letters, digits and underscores, and it must be unique in the
// table.
struct ProgramCase {
    const char *name;
    VelkoraProgram program;
    void (*install)();
};

const ProgramCase kPrograms[] = {
    {"Velkora", VelkoraProgram::Desktop, installDesktopProgramHooks},
    {"VelkoraInstallHelper", VelkoraProgram::LinkInstaller, installLinkInstallerProgramHooks},
    {"velkora_install", VelkoraProgram::CommandLineInstaller, installCommandLineInstallerProgramHooks},
    {"velkora_client", VelkoraProgram::Client, installClientProgramHooks},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProgramCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.name; }

// One program per test process: hooks are process-wide.
class ProgramWiring : public ProgramHooksTest, public ::testing::WithParamInterface<ProgramCase> {};

} // namespace

// Looks for missing hooks before and after the install. The first look needs a process in which no
// earlier test has left the program's hooks set.
TEST_P(ProgramWiring, TheProgramsOneInstallLeavesNoNeededHookUnset)
{
    const ProgramCase &c = GetParam();
    ourOSVersionWith11String.clear();
    // Nothing is installed yet: the check sees what is missing.
    EXPECT_FALSE(missingHooks(c.program).isEmpty());
    c.install();
    // Comparing with an empty list, rather than asking whether it is empty, makes a failure print
    // the names of the missing hooks.
    EXPECT_EQ(missingHooks(c.program), QStringList()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(EachProgram, ProgramWiring, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase> &info) { return std::string(info.param.name); });

// The desktop program runs every path of the libraries, so it leaves no hook of
// theirs at its harmless default.
TEST_F(ProgramHooksTest, TheDesktopProgramLeavesNoServiceOfTheLibrariesUnset)
{
    installDesktopProgramHooks();
    // These two return names, so a failure lists what is unset; the checks below can give just yes
    // or no.
    EXPECT_EQ(AppInfoServices::unsetServices(), QStringList());
    EXPECT_EQ(AppUpdateHelper::unsetHooks(), QStringList());
    EXPECT_TRUE(IgnoredAppScanHelper::hasDatabaseQuery());
    EXPECT_TRUE(UserNotificationHelper::hasUpdateActionHandler());
    EXPECT_TRUE(CGIInfoHelper::hasErrorEventNotifier());
}

// A record whose update comes from a cask knows its download's type, size and
// address in the running program, and a download that does not fit is refused
// before it starts.
TEST_F(ProgramHooksTest, DesktopProgramReadsTheCaskOfARecordAndRefusesADownloadThatDoesNotFit)
{
    installDesktopProgramHooks();
    const QString path = Platform::macPath(QStringLiteral("/Applications/Casked.app"));
    ASSERT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("com.example.casked")));
    // Builds a record with an update whose cask is the given JSON, passed as text. The
    // expectations below thus depend on the record parsing the stanzas itself.
    const auto recordWithCask = [&](const QJsonObject &cask) {
        auto app = std::make_shared<AppInfo>();
        app->setURL(QUrl::fromLocalFile(path));
        app->setBundleIdentifier(QStringLiteral("com.example.casked"));
        app->setHasUpdate(1);
        auto info = std::make_shared<UpdateInfoCask>();
        info->setCaskfileContents(QString::fromUtf8(QJsonDocument(cask).toJson(QJsonDocument::Compact)));
        app->setUpdateInfoCask(info);
        return app;
    };
    struct Case {
        const char *type;   // null: no type stanza
        bool installerOrPackage;
    };
    // A missing type counts like "app"; both "pkg" and "installer" make hasInstallerOrPKG() true.
    const Case cases[] = {{nullptr, false}, {"app", false}, {"pkg", true}, {"installer", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type ? c.type : "none");
        QJsonObject cask{{QStringLiteral("link"), QStringLiteral("https://example.com/Casked.zip")},
                         {QStringLiteral("size"), 200000000}};
        // For the null case the key is left out altogether, which differs from an empty type.
        if (c.type) cask.insert(QStringLiteral("type"), QString::fromLatin1(c.type));
        const auto app = recordWithCask(cask);
        EXPECT_EQ(app->downloadURL(), QUrl(QStringLiteral("https://example.com/Casked.zip")));
        EXPECT_EQ(app->downloadSize().toLongLong(), 200000000);
        EXPECT_EQ(app->hasInstallerOrPKG(), c.installerOrPackage);
    }
    // A bundle in a folder the program may write is updated unattended, an
    // installer never; a stanza the record asks for is read.
    EXPECT_TRUE(recordWithCask({{QStringLiteral("type"), QStringLiteral("app")}})->isEligibleForAutoUpdate());
    EXPECT_FALSE(recordWithCask({{QStringLiteral("type"), QStringLiteral("installer")}})->isEligibleForAutoUpdate());
    EXPECT_TRUE(recordWithCask({{QStringLiteral("package-unreliable-prefer-gui-installer"), true}})
                    ->packageUnreliablePreferGUIInstaller());

    // 200 MB need 1.6 GB on the volume; there are 100 MB.
    Platform::Volumes::setAvailableCapacityOverride([](const QString &) { return qint64(100000000); });
    const auto app = recordWithCask({{QStringLiteral("link"), QStringLiteral("https://example.com/Casked.zip")},
                                     {QStringLiteral("size"), 200000000}});
    // Both are declared before the attempt and so are destroyed after it, which matters for the
    // progress object, as the attempt is given its address.
    UpdateOutParameters out;
    Platform::Progress progress;
    UpdateAttempt attempt = AppUpdateHelper::makeAttempt(app, QString(), false, out, false, &progress);
    attempt.downloadURL = QStringLiteral("https://example.com/Casked.zip");
    const std::optional<Platform::Error> error = AppUpdateHelper::download(attempt);
    Platform::Volumes::setAvailableCapacityOverride({});
    // Must be fatal, as the next line dereferences the optional.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kErrorInstallNotEnoughSpace);
    // An empty folder path shows that the refusal came before a temporary folder was recorded for
    // the download.
    EXPECT_TRUE(attempt.tmpDir.isEmpty());
}

// The command-line programs show no window, so they load no GUI library: every
// shared library a program loads is paid again on each run of a short command.
// (The dynamic loader lists what a program would load when asked to trace; the
// desktop program shows that the list would name them.)
TEST(ProgramLinks, TheCommandLineProgramsLoadNoGUILibrary)
{
    // With this variable set, the glibc loader prints the libraries and exits without running
    // main, so the argument is never acted on. The result is the raw listing, searched below by
    // substring.
    const auto loaded = [](const QString &program) {
        const TestSupport::ProcessResult r = TestSupport::runProgram(QStringLiteral(VELKORA_APP_DIR) + program, {QStringLiteral("--version")},
                                                                     {QStringLiteral("LD_TRACE_LOADED_OBJECTS=1")});
        EXPECT_EQ(r.exitCode, 0) << program.toStdString() << r.err.constData();
        return QString::fromUtf8(r.out);
    };
    const char *const gui[] = {"libQt6Gui", "libQt6Widgets", "libX11", "libxcb", "libopenjp2", "libQt6PrintSupport",
                               "libQt6WebEngineCore", "libQt6Quick"};
    const QString desktop = loaded(QStringLiteral("/Contents/MacOS/Velkora"));
    for (const char *library : {"libQt6Gui", "libX11", "libopenjp2"}) EXPECT_TRUE(desktop.contains(QLatin1String(library))) << library;
    for (const char *program : {"velkora_client", "velkora_install"}) {
        const QString libraries = loaded(QStringLiteral("/Contents/Resources/") + QLatin1String(program));
        // Guards the checks that follow: an empty or unreadable listing would contain no GUI
        // library either and let them pass.
        ASSERT_TRUE(libraries.contains(QLatin1String("libQt6Core"))) << program << libraries.toStdString();
        for (const char *library : gui) EXPECT_FALSE(libraries.contains(QLatin1String(library))) << program << ": " << library;
    }
}
