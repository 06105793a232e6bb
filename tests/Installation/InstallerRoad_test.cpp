// The installer road: installer applications and packages handed to the user, and
// packages the program installs, with where the application ends up.
#include "Installation/InstallerRoad.h"

#include "DataModel/AppInfo.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Installation/UpdateProgress.h"
#include "DataModel/UpdateInfo.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Clock.h"
#include "Platform/Paths.h"
#include "Platform/Progress.h"
#include "tests/support/PackageFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdlib>
#include <sys/stat.h>

using namespace TestSupport;
using namespace PackageFixtures;

namespace {

const QString kInstaller = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/installer");
const QString kCodesign = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/codesign");

// Gives each test its own work folder and Mac root, and records what the installer road sends out:
// opened files, error events, failed asserts, alerts and calls of the engine's hooks. The
// recorders capture this fixture and stay registered outside it, so TearDown must take them away
// before the fixture is destroyed.
class InstallerRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scales sleeps down to nothing for the test; TearDown puts the scale back to 1.
        Platform::Clock::setSleepScale(0);
        PrivilegedInstallHelper::resetCachesForTesting();   // no helper tool here
        work = makeTempDir(QStringLiteral("road"));
        // The number makes a new root for every test, so that applications left by one are not
        // found by the next. The /Applications paths of the casks and packages end up below it.
        macRoot = TestSupport::rootDir() + QStringLiteral("/road-") + QString::number(++counter);
        QDir().mkpath(macRoot + QStringLiteral("/Applications"));
        ::setenv("VELKORA_ROOT", QFile::encodeName(macRoot).constData(), 1);
        openLog = work + QStringLiteral("/opened.txt");
        ::setenv("VELKORA_OPEN_URL_LOG", QFile::encodeName(openLog).constData(), 1);
        marlo::setDefaultString(QStringLiteral("InstallerToolPath"), kInstaller);
        marlo::setDefaultString(QStringLiteral("CodesignToolPath"), kCodesign);
        // With 1 the program may install packages itself; the test of the value 0 overrides this.
        marlo::setDefaultInt(QStringLiteral("PKGHandling"), 1);
        marlo::setErrorEventCollector([this](int code, const QVariantMap &) { events << code; });
        marlo::xq_set_assert_hook([this](const QString &text) { checks << text; });
        alerts = std::make_shared<Platform::ScriptedAlertPresenter>();
        Platform::AlertPresenter::setCurrent(alerts);
        InstallerRoad::EngineHooks hooks;
        // The hooks only note their arguments. Tests wait for them with the event loop, as they
        // may run after installFromInstaller has returned.
        hooks.watchForExternalUpdateOfApp = [this](const std::shared_ptr<AppInfo> &app,
                                                   const std::optional<Platform::Workspace::RunningApplication> &installer,
                                                   int rescanSimilar) {
            watched << app->path();
            watchedInstaller = installer;
            similar = rescanSimilar;
        };
        hooks.addApps = [this](const QStringList &paths) { added << paths; };
        hooks.isScanningOrUpdating = [] { return false; };
        InstallerRoad::engineHooks().set(hooks);
    }
    void TearDown() override
    {
        InstallerRoad::engineHooks().set({});
        Platform::AlertPresenter::setCurrent(nullptr);
        marlo::setErrorEventCollector(nullptr);
        marlo::xq_set_assert_hook(nullptr);
        // The list names each setting that SetUp or a test changes. A new one has to be added
        // here, or it would leak into later tests.
        for (const char *key : {"InstallerToolPath", "CodesignToolPath", "PKGHandling", "SecurityCheckSignatureValidity",
                                "SecurityCheckSignatureValidityKind"})
            marlo::removeDefault(QString::fromLatin1(key));
        ::setenv("VELKORA_ROOT", QFile::encodeName(TestSupport::rootDir()).constData(), 1);
        ::unsetenv("VELKORA_OPEN_URL_LOG");
        Platform::Clock::setSleepScale(1);
    }

    std::shared_ptr<AppInfo> record(const QString &path, const QVariantMap &cask = {})
    {
        // An empty `cask` leaves the record without cask information, so request() then fills in
        // neither a download type nor a path. Otherwise the map becomes the JSON text of the cask
        // file, which request() reads back.
        auto app = std::make_shared<AppInfo>();
        app->setBundleIdentifier(QStringLiteral("com.example.foo"));
        app->setURL(QUrl::fromLocalFile(path));
        app->setSoftwareType(1);
        if (!cask.isEmpty())
            app->setUpdateInfoCask(UpdateInfoCask::initWithContents(
                QString::fromUtf8(QJsonDocument::fromVariant(cask).toJson()), QStringLiteral("https://example.com/foo.rb"), {}, {}));
        return app;
    }

    InstallerRoad::Request request(const std::shared_ptr<AppInfo> &app, const QString &installer, bool fromAppcast = false)
    {
        InstallerRoad::Request r;
        // The cask's values as the attempt reads them.
        if (const auto cask = app->updateInfoCask()) {
            // A cask without a type counts as `app`. Its path is written as on a real Mac, such as
            // /Applications/Bar.app, and macPath moves it below the test's root; an empty one
            // stays empty instead of turning into the root.
            const QVariantMap stanzas = QJsonDocument::fromJson(cask->caskfileContents().toUtf8()).toVariant().toMap();
            r.caskDownloadType = stanzas.value(QStringLiteral("type"), QStringLiteral("app")).toString();
            const QString path = stanzas.value(QStringLiteral("path")).toString();
            r.pathStanza = path.isEmpty() ? QString() : Platform::macPath(path);
        }
        r.appInfo = app;
        r.attempt.bundleIdentifier = app->bundleIdentifier();
        r.attempt.caskNameOrDownloadURL = QStringLiteral("foo");
        r.attempt.downloadURL = QStringLiteral("https://example.com/Foo.pkg");
        r.attempt.downloadedFilePath = installer;
        r.attempt.appPath = app->path();
        // Only the address is passed, so the progress must outlive the request; the fixture owns
        // it.
        r.attempt.progress = &progress;
        r.extractedAppPKG = installer;
        // This comes out as the work folder, for the packages and the installer application alike.
        r.tmpDir = QFileInfo(installer).absolutePath();
        r.useSparkleURL = fromAppcast;
        return r;
    }

    QString package(const QString &name, const QString &version, const QString &location = QStringLiteral("/Applications"))
    {
        const QString path = work + QStringLiteral("/") + name + QStringLiteral(".pkg");
        // The payload is a bundle of the same name: `Foo` becomes Foo.pkg holding Foo.app, to be
        // put in `location`.
        Options options;
        options.installLocation = location;
        EXPECT_TRUE(writeFlatPackage(path, bundlePayload(name + QStringLiteral(".app"), version), options));
        return path;
    }

    void installBundle(const QString &path, const QString &version)
    {
        QDir().mkpath(path + QStringLiteral("/Contents"));
        // The property list is all the bundle has, since a version is enough to see whether the
        // application was replaced. Calling this for an existing bundle changes just that version.
        writeFile(path + QStringLiteral("/Contents/Info.plist"),
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>"
                      + version.toUtf8() + "</string></dict></plist>");
    }

    QString work;
    QString macRoot;
    QString openLog;
    QList<int> events;
    QStringList checks;
    QStringList watched;
    std::optional<Platform::Workspace::RunningApplication> watchedInstaller;
    // Still -1 when the watching hook has not run, which keeps that apart from a passed 0 or 1.
    int similar = -1;
    QStringList added;
    Platform::Progress progress;
    std::shared_ptr<Platform::ScriptedAlertPresenter> alerts;
    static int counter;
};

int InstallerRoadTest::counter = 0;

} // namespace

TEST_F(InstallerRoadTest, PackageFromTheAppcastGoesToTheUserWithTheWatcherArmed)
{
    const QString installed = macRoot + QStringLiteral("/Applications/Foo.app");
    installBundle(installed, QStringLiteral("1.0"));
    const auto app = record(installed);
    const QString pkg = package(QStringLiteral("Foo"), QStringLiteral("2.0"));
    // PKGHandling is 1 here, yet the package goes to the user: the request comes from the appcast
    // and the record has no cask.
    const InstallerRoad::Outcome outcome = InstallerRoad::installFromInstaller(request(app, pkg, true));
    ASSERT_TRUE(outcome.error);
    // The hand-over comes back as an error with code 17, not as success, because nothing has been
    // installed yet.
    EXPECT_EQ(outcome.error->code(), 17);
    EXPECT_EQ(outcome.error->domain(), QStringLiteral("com.ombrisk.Velkora.ErrorDomain"));
    EXPECT_TRUE(app->appIsWaitingForInstaller());
    EXPECT_TRUE(QString::fromUtf8(readFile(openLog)).contains(QLatin1String("Foo.pkg")));
    // Not installed by the program.
    EXPECT_TRUE(QString::fromUtf8(readFile(installed + QStringLiteral("/Contents/Info.plist"))).contains(QLatin1String("1.0")));
    EXPECT_TRUE(runEventLoopUntil([&] { return !watched.isEmpty(); }));
    EXPECT_EQ(watched, QStringList{installed});
    EXPECT_EQ(similar, 1);
    EXPECT_FALSE(outcome.didInstallPKG);
}

TEST_F(InstallerRoadTest, PackageHandlingZeroHandsEveryPackageOver)
{
    marlo::setDefaultInt(QStringLiteral("PKGHandling"), 0);
    const QString installed = macRoot + QStringLiteral("/Applications/Foo.app");
    installBundle(installed, QStringLiteral("1.0"));
    // Record, cask and package are the same as in the next test, where the package is installed,
    // so only the setting makes the difference.
    const auto app = record(installed, {{QStringLiteral("type"), QStringLiteral("pkg")}});
    const InstallerRoad::Outcome outcome =
        InstallerRoad::installFromInstaller(request(app, package(QStringLiteral("Foo"), QStringLiteral("2.0"))));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), 17);
    EXPECT_TRUE(checks.isEmpty()) << checks.join(QLatin1Char('\n')).toStdString();
}

TEST_F(InstallerRoadTest, PackageWithoutInstallPathIsInstalled)
{
    const QString installed = macRoot + QStringLiteral("/Applications/Foo.app");
    installBundle(installed, QStringLiteral("1.0"));
    // The cask gives no path, so pathStanza stays empty. The package's default location is
    // /Applications, which below the Mac root is where the record lies, so the version there goes
    // from 1.0 to 2.0.
    const auto app = record(installed, {{QStringLiteral("type"), QStringLiteral("pkg")}});
    const InstallerRoad::Outcome outcome =
        InstallerRoad::installFromInstaller(request(app, package(QStringLiteral("Foo"), QStringLiteral("2.0"))));
    ASSERT_FALSE(outcome.error) << outcome.error->description().toStdString();
    EXPECT_TRUE(outcome.didInstallPKG);
    EXPECT_FALSE(outcome.didChangePath);
    EXPECT_TRUE(QString::fromUtf8(readFile(installed + QStringLiteral("/Contents/Info.plist"))).contains(QLatin1String("2.0")));
    EXPECT_EQ(updateProgressText(progress), QStringLiteral("Finished!"));
}

TEST_F(InstallerRoadTest, WhereThePackagePutTheApplication)
{
    struct Case {
        const char *name;
        bool installPathIsRecordPath;
        bool installPathExistsBefore;
        const char *alertTitle;   // nullptr: none
        bool didInstallPKG;
        bool newPath;
    };
    // The package puts Bar.app in /Applications in every row. What varies is where the record lies
    // and whether that place was taken before. Only the second row yields a new path; in the third
    // an application was already there, so the outcome has neither flag set although it carries no
    // error, and the alert alone tells of the trouble.
    const Case cases[] = {
        {"the record's own path", true, true, nullptr, true, false},
        {"elsewhere, new there", false, false, "Package Installation Warning", false, true},
        {"elsewhere, already there", false, true, "Package Installation Error", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fixture, so what the row before recorded is cleared, or its alert
        // would satisfy the wait below.
        alerts->clear();
        added.clear();
        const QString recordPath = c.installPathIsRecordPath ? macRoot + QStringLiteral("/Applications/Bar.app")
                                                             : macRoot + QStringLiteral("/Users/me/Apps/Bar.app");
        // Takes away what the row before installed. Otherwise the second row would find Bar.app
        // already in place and turn into the third.
        QDir(macRoot + QStringLiteral("/Applications/Bar.app")).removeRecursively();
        installBundle(recordPath, QStringLiteral("1.0"));
        if (c.installPathExistsBefore) installBundle(macRoot + QStringLiteral("/Applications/Bar.app"), QStringLiteral("0.9"));
        const auto app = record(recordPath, {{QStringLiteral("type"), QStringLiteral("pkg")},
                                             {QStringLiteral("path"), QStringLiteral("/Applications/Bar.app")}});
        const InstallerRoad::Outcome outcome =
            InstallerRoad::installFromInstaller(request(app, package(QStringLiteral("Bar"), QStringLiteral("2.0"))));
        ASSERT_FALSE(outcome.error) << outcome.error->description().toStdString();
        EXPECT_EQ(outcome.didInstallPKG, c.didInstallPKG);
        EXPECT_EQ(outcome.didChangePath, c.newPath);
        EXPECT_EQ(outcome.newPath, c.newPath ? macRoot + QStringLiteral("/Applications/Bar.app") : QString());
        if (c.alertTitle) {
            EXPECT_TRUE(runEventLoopUntil([&] { return !alerts->requests().isEmpty(); }));
            EXPECT_EQ(alerts->requests().value(0).title, QString::fromLatin1(c.alertTitle));
        }
        // A copy left behind elsewhere is added to the list.
        if (c.newPath) {
            // The outcome points to the new place by now, while version 1.0 still lies at
            // recordPath, so that is the path to expect here.
            EXPECT_TRUE(runEventLoopUntil([&] { return !added.isEmpty(); }));
            EXPECT_EQ(added, QStringList{recordPath});
        }
    }
}

TEST_F(InstallerRoadTest, InstallerApplicationIsLaunchedAndWatched)
{
    const QString installed = macRoot + QStringLiteral("/Applications/Foo.app");
    installBundle(installed, QStringLiteral("1.0"));
    const QString installer = work + QStringLiteral("/Install Foo.app");
    QDir().mkpath(installer + QStringLiteral("/Contents/MacOS"));
    // A bundle in place of a package takes the launching way. The property list must give both
    // values: the executable is what gets started, and the identifier comes back in the error's
    // user info.
    writeFile(installer + QStringLiteral("/Contents/Info.plist"),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Install</string>"
              "<key>CFBundleIdentifier</key><string>com.example.foo.installer</string></dict></plist>");
    // The script ends at once, so a successful launch leaves no process running after the test.
    writeFile(installer + QStringLiteral("/Contents/MacOS/Install"), "#!/bin/sh\nexit 0\n");
    ::chmod(QFile::encodeName(installer + QStringLiteral("/Contents/MacOS/Install")).constData(), 0755);

    // Unsigned, with the kind below 2: launched.
    marlo::setDefaultInt(QStringLiteral("SecurityCheckSignatureValidity"), 1);
    marlo::setDefaultInt(QStringLiteral("SecurityCheckSignatureValidityKind"), 1);
    const auto app = record(installed);
    InstallerRoad::Outcome outcome = InstallerRoad::installFromInstaller(request(app, installer));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), 17);
    EXPECT_EQ(outcome.error->userInfo().value(QStringLiteral("installerBundleID")).toString(), QStringLiteral("com.example.foo.installer"));
    EXPECT_TRUE(runEventLoopUntil([&] { return watchedInstaller.has_value(); }));
    EXPECT_EQ(watchedInstaller->bundlePath, installer);

    // Kind 2 counts a missing signature: refused, without an error event.
    marlo::setDefaultInt(QStringLiteral("SecurityCheckSignatureValidityKind"), 2);
    // The installer is the same and still has no signature; only the kind has changed. Each
    // attempt gets a fresh record, so that the state an earlier one left on its record plays no
    // part.
    outcome = InstallerRoad::installFromInstaller(request(record(installed), installer));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), 45);
    EXPECT_TRUE(events.isEmpty());

    // An installer that cannot be launched.
    marlo::setDefaultInt(QStringLiteral("SecurityCheckSignatureValidity"), 0);
    // With the signature check off the attempt gets as far as the launch, where the property list
    // still names the file removed here.
    QFile::remove(installer + QStringLiteral("/Contents/MacOS/Install"));
    outcome = InstallerRoad::installFromInstaller(request(record(installed), installer));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), 35);
    EXPECT_EQ(outcome.error->domain(), QStringLiteral("NSCocoaErrorDomain"));
    // The list is not cleared between the attempts, so this also shows that the launch and the
    // refusal before added no event.
    EXPECT_EQ(events, QList<int>{35});
}
