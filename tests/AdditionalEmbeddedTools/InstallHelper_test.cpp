// VelkoraInstallHelper: the program itself following "velkora://" links on a Mac
// of its own, with its alerts answered from a script; its window and texts.
#include "AdditionalEmbeddedTools/InstallHelperAppDelegate.h"
#include "AdditionalEmbeddedTools/InstallHelperWindow.h"
#include "Installation/InstallErrorCodes.h"
#include "Marlolib/Mac/MessageLabel.h"
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "tests/AdditionalEmbeddedTools/InstallerTestSupport.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace InstallerTests;

namespace {

// The settings domain the helper reads. The service addresses and the installation folder are both
// written under it, so it has to match the helper's own.
const QString kHelperDomain = QStringLiteral("com.ombrisk.Velkora.VelkoraInstallHelper");

// Runs the real helper as a child process and talks to it through files and a local server:
// settings, config and casks go in, and the alerts come back as a file of JSON lines. A test sets
// up the Mac and the served apps first, then calls follow() with a link, then reads shownAlerts()
// and looks into the installation folder.
class LinkInstaller : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The helpers of this test meet each other on a bus of their own, not
        // those of other test processes.
        TestSupport::usePrivateSessionBus();
        mac.pointServicesAt(kHelperDomain, served.base());
        folder = mac.dir() + QStringLiteral("/Installed");
        // The folder is created up front, so an installation that fails in these tests does not
        // fail for want of it.
        QDir().mkpath(folder);
        mac.writeSettings(kHelperDomain, {{QStringLiteral("InstallationDirectory"), folder}});
        alerts = mac.dir() + QStringLiteral("/alerts.jsonl");
    }

    // Builds the child's settings as NAME=value strings on top of the Mac's own. An answer of
    // "1000" presses an alert's first button and "1001" its second, so at the confirmation they
    // mean Install and Cancel.
    QStringList environment(const QString &answers) const
    {
        return mac.environment({QStringLiteral("VELKORA_SCRIPTED_ALERTS=") + alerts, QStringLiteral("VELKORA_SCRIPTED_ALERT_ANSWERS=") + answers,
                                QStringLiteral("VELKORA_OPEN_URL_LOG=") + mac.dir() + QStringLiteral("/opened.txt")});
    }
    // Waits for the helper to end, for at most 60 seconds, so it suits links after which the
    // helper quits by itself. Tests that must act while it runs start a QProcess instead.
    TestSupport::ProcessResult follow(const QString &link, const QString &answers = QStringLiteral("1000"))
    {
        return TestSupport::runProgram(kInstallHelper, {link}, environment(answers), 60000);
    }
    // The alerts shown so far: title, message, buttons.
    QList<QJsonObject> shownAlerts() const
    {
        // The file is read anew on each call, so a test can poll this while the helper still runs.
        // Splitting at line breaks leaves an empty piece after the last one, which is skipped.
        QList<QJsonObject> out;
        for (const QByteArray &line : TestSupport::readFile(alerts).split('\n'))
            if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
        return out;
    }
    QStringList titles() const
    {
        QStringList out;
        for (const QJsonObject &a : shownAlerts()) out << a.value(QStringLiteral("title")).toString();
        return out;
    }
    // Serves a zip with version 2.0 of the app and a cask pointing to it. The cask name has to
    // equal the "cn" value that the test writes to the config for the app's identifier. Without
    // the "file" stanza the cask doesn't tell the app's name, and the helper has to find it
    // elsewhere.
    void serveCaskApp(const QString &cask, const QString &name, const QString &bid, bool withName = true)
    {
        QJsonObject stanzas{{QStringLiteral("link"), served.serveZip(name, bid, QStringLiteral("2.0"), name + QStringLiteral(".zip"))}};
        if (withName) stanzas.insert(QStringLiteral("file"), name + QStringLiteral(".app"));
        served.serveCask(cask, stanzas);
    }
    static QProcessEnvironment processEnvironment(const QStringList &settings)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Splits at the first "=" only, so a value may contain more of them: "A=b=c" becomes the
        // name "A" and the value "b=c".
        for (const QString &s : settings) env.insert(s.section(QLatin1Char('='), 0, 0), s.section(QLatin1Char('='), 1));
        return env;
    }

    ChildMac mac;
    ServedApps served;
    QString folder;
    QString alerts;
};

} // namespace

TEST_F(LinkInstaller, ALinkInstallsAfterTheConfirmation)
{
    serveCaskApp(QStringLiteral("linked"), QStringLiteral("Linked"), QStringLiteral("com.example.linked"));
    // The link carries just the identifier. The config leads from it to the cask, and the cask to
    // the download.
    mac.writeConfigFile({{QStringLiteral("com.example.linked"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("linked")}}}});
    // The icon is fetched while the download runs: the download waits for it here.
    std::atomic<bool> iconAsked{false};
    // The server has to handle the two requests side by side, since the download's handler sleeps
    // until the icon's has run; hence the atomic flag. The wait is capped at 3000 times 10 ms, or
    // 30 seconds, so a missing icon request shows in the count at the end and doesn't hang the
    // test. Returning nullopt leaves the answer to the files served as usual.
    served.product.server().setHandler([&](const TestSupport::RecordedRequest &request) -> std::optional<TestSupport::StandInServer::Answer> {
        if (request.path.startsWith(QLatin1String("/cgi-bin/icons/"))) iconAsked = true;
        if (request.path == QLatin1String("/downloads/Linked.zip"))
            for (int i = 0; i < 3000 && !iconAsked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::nullopt;
    });
    const TestSupport::ProcessResult r = follow(QStringLiteral("velkora://com.example.linked"));
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QList<QJsonObject> shown = shownAlerts();
    // Fatal, because the checks below index both entries: the question and the result.
    ASSERT_EQ(shown.size(), 2) << TestSupport::readFile(alerts).constData();
    EXPECT_EQ(shown[0].value(QStringLiteral("title")).toString(), QStringLiteral("App Installation requested"));
    // Both values go into one arg() call, which fills the places in a single pass, so a "%"
    // sequence inside the folder's path is not taken for another place.
    EXPECT_EQ(shown[0].value(QStringLiteral("message")).toString(),
              QStringLiteral("Are you sure you want to install the latest version of 'Linked' into your '%1' folder?\n\n\nThis file will be installed:\n%2/downloads/Linked.zip")
                  .arg(folder, served.base()));
    EXPECT_EQ(shown[0].value(QStringLiteral("buttons")).toArray(), (QJsonArray{QStringLiteral("Install 'Linked'"), QStringLiteral("Cancel")}));
    EXPECT_EQ(shown[1].value(QStringLiteral("title")).toString(), QStringLiteral("Installation Successful"));
    EXPECT_EQ(shown[1].value(QStringLiteral("message")).toString(), QStringLiteral("The app 'Linked' was successfully installed."));
    EXPECT_EQ(shown[1].value(QStringLiteral("suppression")).toString(), QStringLiteral("Reveal 'Linked' in the Finder now"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Linked.app/Contents/Info.plist")).isFile());
    EXPECT_EQ(served.product.requestsFor(QStringLiteral("/cgi-bin/icons/com.example.linked.png")).size(), 1);
}

TEST_F(LinkInstaller, RefusedLinksEndWithTheirAlert)
{
    struct Case {
        const char *link;
        bool withConfig;
        const char *title;
        const char *message;
        int status;
    };
    // The first case has no config at all. The next two fail on the link itself, one by its scheme
    // and one by "%zz", which is no valid percent-encoding. "%7C" decodes to "|", so the fourth
    // asks for "|pp|com.example.Pane" and is refused for its type prefix. These four end with
    // status 1; a well-formed request that finds nothing to install ends with 0.
    const std::vector<Case> cases = {
        {"velkora://com.example.any", false, "Fatal Error", "Please launch Velkora at least once before using it to install apps.", 1},
        {"https://example.com/com.example.any", true, "Error", "fatal error please reinstall Velkora", 1},
        {"velkora://com.example.%zz", true, "Error", "fatal error please reinstall Velkora", 1},
        {"velkora://%7Cpp%7Ccom.example.Pane", true, "Error", "Sorry this type of software cannot be installed yet", 1},
        {"velkora://com.example.unknown", true, "Installation Aborted", "Sorry, this app cannot be installed by Velkora.", 0},
        // "||" is no type prefix: the request goes on (and finds nothing to install).
        {"velkora://||com.example.unknown", true, "Installation Aborted", "Sorry, this app cannot be installed by Velkora.", 0},
        {"velkora://com.example.updateonly", true, "Installation Aborted", "Sorry, this app cannot be installed by Velkora.", 0},
    };
    // This app is served just like the installable ones of other tests, so its refusal comes from
    // the "ou" entry in the config and not from a missing cask or download.
    serveCaskApp(QStringLiteral("updateonly"), QStringLiteral("UpdateOnly"), QStringLiteral("com.example.updateonly"));
    for (const Case &c : cases) {
        // Both files are cleared so that a case sees neither the alerts nor the config of the one
        // before. The count of one alert below depends on it.
        QFile::remove(alerts);
        QFile::remove(mac.supportFolder() + QStringLiteral("/config.json.encr"));
        if (c.withConfig)
            mac.writeConfigFile({{QStringLiteral("com.example.updateonly"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("updateonly")}, {QStringLiteral("ou"), 1}}}});
        const TestSupport::ProcessResult r = follow(QString::fromLatin1(c.link));
        EXPECT_EQ(r.exitCode, c.status) << c.link;
        const QList<QJsonObject> shown = shownAlerts();
        // Fatal, since shown[0] is read next; a wrong count ends the whole test and the remaining
        // links are not tried.
        ASSERT_EQ(shown.size(), 1) << c.link;
        EXPECT_EQ(shown[0].value(QStringLiteral("title")).toString(), QString::fromLatin1(c.title)) << c.link;
        EXPECT_EQ(shown[0].value(QStringLiteral("message")).toString(), QString::fromLatin1(c.message)) << c.link;
    }
}

TEST_F(LinkInstaller, TheNameFallsBackToTheDatabaseThenToTheIdentifier)
{
    // No "file" stanza here and no entry in the names database yet, so the identifier itself is
    // the last resort for the name.
    serveCaskApp(QStringLiteral("nameless"), QStringLiteral("Nameless"), QStringLiteral("com.example.nameless"), false);
    mac.writeConfigFile({{QStringLiteral("com.example.nameless"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("nameless")}}}});
    // Cancel at the confirmation.
    TestSupport::ProcessResult r = follow(QStringLiteral("velkora://com.example.nameless"), QStringLiteral("1001"));
    // Cancelling is a normal end, not an error: status 0, no second alert and nothing installed.
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(shownAlerts().size(), 1);
    EXPECT_EQ(shownAlerts().first().value(QStringLiteral("buttons")).toArray().first().toString(), QStringLiteral("Install 'com.example.nameless'"));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Nameless.app")));

    // Without this the second run's alert would follow the first one's in the file, and both the
    // count and first() would be wrong.
    QFile::remove(alerts);
    // "Other Name" comes first but has one path, while "Database Name" has two, one of them in the
    // home folder. The button has to show "Database Name", so the first entry is not simply taken.
    served.fixtures.file(QStringLiteral("names/com.example.nameless.json"),
                         R"([{"Path1": "/Applications/Other Name.app", "Path2": "/Applications/Database Name.app", "Path3": "~/Applications/Database Name.app"}])");
    r = follow(QStringLiteral("velkora://com.example.nameless"), QStringLiteral("1001"));
    ASSERT_EQ(shownAlerts().size(), 1);
    EXPECT_EQ(shownAlerts().first().value(QStringLiteral("buttons")).toArray().first().toString(), QStringLiteral("Install 'Database Name'"));
}

TEST_F(LinkInstaller, AnExistingAppAtTheTargetIsNamed)
{
    serveCaskApp(QStringLiteral("twice"), QStringLiteral("Twice"), QStringLiteral("com.example.twice"));
    mac.writeConfigFile({{QStringLiteral("com.example.twice"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("twice")}}}});
    // The app already in place has another identifier, so it is a different app that merely
    // occupies the name, not an older copy to be updated.
    ASSERT_TRUE(ServedApps::makeBundle(folder + QStringLiteral("/Twice.app"), QStringLiteral("com.example.mine"), QStringLiteral("1.0")));
    const TestSupport::ProcessResult r = follow(QStringLiteral("velkora://com.example.twice"));
    // A failed installation that the user has been told about still ends with status 0; the
    // alerts, not the status, show what happened.
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(shownAlerts().size(), 2);
    EXPECT_EQ(shownAlerts().last().value(QStringLiteral("message")).toString(),
              QStringLiteral("The app 'Twice' could not be installed into your '%1' folder because there is already an app at the target path: '%1/Twice.app'").arg(folder));
}

// After a failed installation the window, behind the failure's alert, tells the
// failure and its bar stands stopped, as a screen reader reads the window: neither
// reads as progress or success.
TEST_F(LinkInstaller, AFailureShowsInTheWindowAndStopsTheBar)
{
    serveCaskApp(QStringLiteral("twice"), QStringLiteral("Twice"), QStringLiteral("com.example.twice"));
    // The two cases fail at different points: "twice" downloads well but finds its place taken,
    // while "gone" has a cask whose zip is not served.
    ASSERT_TRUE(ServedApps::makeBundle(folder + QStringLiteral("/Twice.app"), QStringLiteral("com.example.mine"), QStringLiteral("1.0")));
    // A download that is not there.
    served.serveCask(QStringLiteral("gone"), {{QStringLiteral("link"), served.base() + QStringLiteral("/downloads/Gone.zip")},
                                              {QStringLiteral("file"), QStringLiteral("Gone.app")}});
    mac.writeConfigFile({{QStringLiteral("com.example.twice"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("twice")}}},
                         {QStringLiteral("com.example.gone"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("gone")}}}});
    struct Case {
        const char *link;
        const char *name;
        QString status;   // the whole step text; empty: the generic failure's, without the error's details
    };
    const std::vector<Case> cases = {
        {"velkora://com.example.twice", "Twice",
         QStringLiteral("The app 'Twice' could not be installed into your '%1' folder because there is already an app at the target path: '%1/Twice.app'").arg(folder)},
        {"velkora://com.example.gone", "Gone", QString()},
    };
    for (const Case &c : cases) {
        QFile::remove(alerts);
        // The additional setting makes the helper record, with each alert, the text of its open
        // windows as a screen reader would read it: a list of windows, each a list of lines.
        const TestSupport::ProcessResult r = TestSupport::runProgram(
            kInstallHelper, {QString::fromLatin1(c.link)},
            environment(QStringLiteral("1000")) << QStringLiteral("VELKORA_SCRIPTED_ALERTS_READ_WINDOWS=1"), 60000);
        EXPECT_EQ(r.exitCode, 0) << c.link;
        const QList<QJsonObject> shown = shownAlerts();
        ASSERT_EQ(shown.size(), 2) << c.link << TestSupport::readFile(alerts).constData();
        // The window behind the failure's alert.
        QStringList window;
        // The last alert is the failure's. Several windows may be recorded with it, so the right
        // one is found by its heading with the app's name; if none has it, the list stays empty
        // and the assertion below stops the test.
        for (const QJsonValue &w : shown.last().value(QStringLiteral("windows")).toArray()) {
            QStringList lines;
            for (const QJsonValue &line : w.toArray()) lines << line.toString();
            if (lines.contains(QStringLiteral("Installing App: ") + QString::fromLatin1(c.name))) window = lines;
        }
        ASSERT_FALSE(window.isEmpty()) << c.link << TestSupport::readFile(alerts).constData();
        const QString all = window.join(QLatin1Char('\n'));
        if (!c.status.isEmpty()) {
            EXPECT_TRUE(window.contains(c.status)) << all.toStdString();
            // For a taken place the window and the alert carry the same text, word for word.
            EXPECT_EQ(shown.last().value(QStringLiteral("message")).toString(), c.status);
        } else {
            // In the generic failure the window shows the sentence with the error's text and
            // leaves out the details. The alert starts with that same line and then adds a blank
            // line and the "Info:" part.
            const QString prefix = QStringLiteral("Installation of the app failed. Error: ");
            const auto status = std::find_if(window.begin(), window.end(), [&](const QString &line) { return line.startsWith(prefix); });
            // Fatal, because the iterator is dereferenced below.
            ASSERT_NE(status, window.end()) << all.toStdString();
            EXPECT_GT(status->size(), prefix.size()) << all.toStdString();   // the error's text
            EXPECT_FALSE(status->contains(QStringLiteral("Info:"))) << all.toStdString();
            EXPECT_TRUE(shown.last().value(QStringLiteral("message")).toString().startsWith(*status + QStringLiteral("\n\nInfo: ")));
        }
        // The bar stopped empty; no step of the installation is left standing.
        EXPECT_TRUE(window.contains(QStringLiteral("Progress 0"))) << all.toStdString();
        // The comparison is case-sensitive: the heading "Installing App: Twice" stays allowed,
        // while a leftover step such as "Installing app 80%…" fails.
        for (const QString &line : window) {
            EXPECT_FALSE(line.startsWith(QLatin1String("Installing app"))) << line.toStdString();
            EXPECT_FALSE(line.startsWith(QLatin1String("Downloaded"))) << line.toStdString();
        }
    }
}

// In the Mac's own folder of applications (the setting's default), the question
// and the failure name the folder and the taken path as the Mac names them, not
// as the folders lie on this computer.
TEST_F(LinkInstaller, AnExistingAppInTheMacsFolderIsNamedAsTheMacNamesIt)
{
    serveCaskApp(QStringLiteral("twice"), QStringLiteral("Twice"), QStringLiteral("com.example.twice"));
    mac.writeConfigFile({{QStringLiteral("com.example.twice"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("twice")}}}});
    // Replaces the folder from SetUp with a path as the Mac writes it, which the helper has to map
    // to a place below the test Mac's root.
    mac.writeSettings(kHelperDomain, {{QStringLiteral("InstallationDirectory"), QStringLiteral("/Applications/")}});
    // The same folder as it lies on this computer. The occupying app must be put here to be found,
    // yet this longer path must not appear in the alerts.
    ASSERT_TRUE(ServedApps::makeBundle(mac.root() + QStringLiteral("/Applications/Twice.app"), QStringLiteral("com.example.mine"),
                                       QStringLiteral("1.0")));
    const TestSupport::ProcessResult r = follow(QStringLiteral("velkora://com.example.twice"));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(shownAlerts().size(), 2) << TestSupport::readFile(alerts).constData();
    EXPECT_TRUE(shownAlerts().first().value(QStringLiteral("message")).toString().contains(QStringLiteral("into your '/Applications/' folder?")))
        << shownAlerts().first().value(QStringLiteral("message")).toString().toStdString();
    // The folder keeps its closing slash as it stands in the setting, but the target path joins
    // folder and app with a single one.
    EXPECT_EQ(shownAlerts().last().value(QStringLiteral("message")).toString().toStdString(),
              "The app 'Twice' could not be installed into your '/Applications/' folder because there is already an app at the target path: '/Applications/Twice.app'");
}

TEST_F(LinkInstaller, OfflineItTellsAndKeepsRunning)
{
    // With a config present the helper gets past the "launch Velkora at least once" refusal, so
    // the alert seen here is due to the missing connection.
    mac.writeConfigFile({{QStringLiteral("com.example.any"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("any")}}}});
    mac.setMachine(false);
    // The helper is expected not to end, so follow() would just run into its time limit. The test
    // starts the process itself and polls for the alert.
    QProcess helper;
    helper.setProcessEnvironment(processEnvironment(environment(QStringLiteral("1000"))));
    helper.start(kInstallHelper, {QStringLiteral("velkora://com.example.any")});
    ASSERT_TRUE(helper.waitForStarted(10000));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return !shownAlerts().isEmpty(); }, 30000));
    // The offline alert stands alone: the helper does not go on to ask for a confirmation.
    EXPECT_EQ(titles(), QStringList{QStringLiteral("Computer Offline")});
    EXPECT_EQ(helper.state(), QProcess::Running);
    // The helper won't quit by itself here. Waiting after the kill makes sure it is gone before
    // the fixture's folders and server are taken down.
    helper.kill();
    helper.waitForFinished(10000);
}

TEST_F(LinkInstaller, ASecondLinkWhileOneInstallsIsRefused)
{
    // The helpers find each other over the session bus; without one the second process could not
    // learn of the first.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
    serveCaskApp(QStringLiteral("slow"), QStringLiteral("Slow"), QStringLiteral("com.example.slow"));
    // The second app is fully served and configured, so nothing but the running installation can
    // be the reason for its refusal.
    serveCaskApp(QStringLiteral("second"), QStringLiteral("Second"), QStringLiteral("com.example.second"));
    mac.writeConfigFile({{QStringLiteral("com.example.slow"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("slow")}}},
                         {QStringLiteral("com.example.second"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("second")}}}});
    // The first download waits until the second link has been handled.
    std::atomic<bool> release{false};
    // Two flags shared with the server's thread: "downloading" tells the test that the first
    // helper is past its confirmation and in the middle of installing, and "release" lets its
    // download go on.
    std::atomic<bool> downloading{false};
    served.product.server().setHandler([&](const TestSupport::RecordedRequest &request) -> std::optional<TestSupport::StandInServer::Answer> {
        if (request.path != QLatin1String("/downloads/Slow.zip")) return std::nullopt;
        downloading = true;
        // Capped at 30 seconds, so a test that stops early doesn't hold the server up for good.
        for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::nullopt;
    });
    QProcess first;
    first.setProcessEnvironment(processEnvironment(environment(QStringLiteral("1000"))));
    first.start(kInstallHelper, {QStringLiteral("velkora://com.example.slow")});
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return bool(downloading); }, 30000));

    const TestSupport::ProcessResult second = follow(QStringLiteral("velkora://com.example.second"));
    EXPECT_EQ(second.exitCode, 0);
    // The alert may be recorded after the second process has ended, so it is polled for. The check
    // is not fatal: the test has to reach the release below either way, or the first helper would
    // be left waiting.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return titles().contains(QStringLiteral("Installation In Progress")); }, 30000));
    release = true;
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);
    // The order is certain because the download is released only after the refusal has been seen,
    // so the success can't come before it.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("App Installation requested"), QStringLiteral("Installation In Progress"),
                                     QStringLiteral("Installation Successful")}));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Slow.app")));
    // The second link is dropped, not queued: its app is still missing after the first
    // installation has finished.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Second.app")));
}

TEST(LinkInstallerPieces, TheTestAddressAndQuitAfterLaunchEndAtOnce)
{
    using InstallHelper::AppDelegate;
    EXPECT_TRUE(AppDelegate::shouldQuitAtOnce({QStringLiteral("--quitAfterLaunch")}));
    EXPECT_TRUE(AppDelegate::shouldQuitAtOnce({QStringLiteral("velkora://ombriskURLtest")}));
    EXPECT_FALSE(AppDelegate::shouldQuitAtOnce({QStringLiteral("velkora://com.example.app")}));
    EXPECT_FALSE(AppDelegate::shouldQuitAtOnce({}));
    // The program ends at once, without a display.
    const TestSupport::ProcessResult r = TestSupport::runProgram(kInstallHelper, {QStringLiteral("velkora://ombriskURLtest")},
                                                                 {QStringLiteral("DISPLAY="), QStringLiteral("QT_QPA_PLATFORM=xcb")});
    // With the xcb platform and an empty DISPLAY, Qt aborts as soon as a QApplication is created.
    // Status 0 therefore also shows that the arguments are checked before that.
    EXPECT_EQ(r.exitCode, 0);
}

TEST(LinkInstallerPieces, FailureTexts)
{
    using InstallHelper::AppDelegate;
    const QString taken = TestSupport::makeTempDir(QStringLiteral("taken")) + QStringLiteral("/Taken.app");
    // The folder has to exist on disk, because the message depends on whether something really
    // lies at the destination path.
    QDir().mkpath(taken);
    const QString targetText = QStringLiteral("The app 'Taken' could not be installed into your '/Apps' folder because there is already an app at the target path: '%1'").arg(taken);
    struct Case {
        int code;
        QVariantMap info;
        QString expectedStart;
    };
    // After a plain installation failure, an existing destination is enough for the text about the
    // taken place; "Takenx" does not exist and gives the generic one. After a failure of the
    // privileged tool the error code counts too: with the same existing path, 516 gives the taken
    // text and 7 the generic one. The key is literally "@(errorCode)", signs included, and has to
    // be spelled that way to be found.
    const std::vector<Case> cases = {
        {kErrorInstallInstallationFailed, {{QStringLiteral("destinationPath"), taken}}, targetText},
        {kErrorInstallPrivilegedToolFailed, {{QStringLiteral("destinationPath"), taken}, {QStringLiteral("@(errorCode)"), qint64(516)}}, targetText},
        {kErrorInstallPrivilegedToolFailed, {{QStringLiteral("destinationPath"), taken}, {QStringLiteral("@(errorCode)"), qint64(7)}},
         QStringLiteral("Installation of the app failed. Error: The app failed to update because the privileged installation failed.\n\nInfo: ")},
        {kErrorInstallInstallationFailed, {{QStringLiteral("destinationPath"), taken + QStringLiteral("x")}},
         QStringLiteral("Installation of the app failed. Error: The app failed to update because the installation failed.\n\nInfo: ")},
        {kErrorInstallAuthorizationCanceled, {},
         QStringLiteral("Installation of the app failed. Error: Installation was canceled as you did not enter an admin password. To install new apps from non-admin accounts you will need an admin password.")},
    };
    for (const Case &c : cases) {
        const QString text = AppDelegate::failureMessage(makeInstallError(c.code, c.info), QStringLiteral("Taken"), QStringLiteral("/Apps"));
        // Only the start is compared, as the details after "Info:" are not part of the
        // expectation.
        EXPECT_TRUE(text.startsWith(c.expectedStart)) << c.code << " " << text.toStdString();
    }
}

// A taken place in the Mac's folder of applications is named as the Mac names
// it, the folder too (also when it was chosen in the panel, as it lies on this
// computer); the alert as the program shows it.
TEST(LinkInstallerPieces, ATakenPlaceIsNamedAsTheMacNamesIt)
{
    using InstallHelper::AppDelegate;
    const QString taken = Platform::macPath(QStringLiteral("/Applications/Taken.app"));
    ASSERT_NE(taken, QStringLiteral("/Applications/Taken.app"));   // the tests' Mac lies in a folder of its own
    // Reached only if the path maps to another place. The folder is created here and removed with
    // its contents at the end, which must never happen in the computer's real "/Applications".
    ASSERT_TRUE(QDir().mkpath(taken));
    const Platform::Error error = makeInstallError(kErrorInstallInstallationFailed, {{QStringLiteral("destinationPath"), taken}});
    // The folder comes once as the Mac writes it and once as it lies on this computer; both have
    // to give the same text, so the message translates paths back and doesn't just repeat its
    // argument.
    for (const QString &folder : {QStringLiteral("/Applications/"), Platform::macPath(QStringLiteral("/Applications/"))})
        EXPECT_EQ(AppDelegate::failureMessage(error, QStringLiteral("Taken"), folder),
                  QStringLiteral("The app 'Taken' could not be installed into your '/Applications/' folder because there is already an app at the target path: '/Applications/Taken.app'"))
            << folder.toStdString();

    // The texts above are checked without a display; the rest needs real widgets, which Qt allows
    // only with a QApplication.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    WidgetAlertPresenter::install();
    QString shown;
    // Has to be set up before the alert is raised, because that call returns only once the box is
    // closed. The function runs while the box is open, and its click at the end closes it.
    TestSupport::whenModalShown([&shown](QWidget *box) {
        auto *message = qobject_cast<QMessageBox *>(box);
        ASSERT_NE(message, nullptr);
        shown = message->text();
        EXPECT_FALSE(TestSupport::isBlank(TestSupport::saveScreenshot(box, QStringLiteral("link_installer_target_taken"))));
        // In the alert's column, the quoted paths each whole on a line.
        QStringList lines;
        // A message box contains several labels, so the visible one that carries the message is
        // picked.
        for (MessageLabel *label : box->findChildren<MessageLabel *>())
            if (label->isVisible() && label->text() == shown) lines = label->shownLines();
        EXPECT_GE(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
        // Each path is looked for within single lines, so one broken across two lines is found in
        // neither and fails. The quotes are included, so they must stay with the path.
        for (const QString &path : {QStringLiteral("'/Applications/'"), QStringLiteral("'/Applications/Taken.app'")})
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(path); }))
                << path.toStdString() << " in " << lines.join(QLatin1Char('|')).toStdString();
        QTest::mouseClick(message->buttons().first(), Qt::LeftButton);
    });
    marlo::alert_apptitled(AppDelegate::failureMessage(error, QStringLiteral("Taken"), QStringLiteral("/Applications/")),
                           QStringLiteral("D'Oh"), QString(), QString());
    // The presenter is shared by the whole process, so the terminal one is set again for the tests
    // that follow.
    Platform::AlertPresenter::setCurrent(std::make_shared<Platform::TerminalAlertPresenter>());
    // "shown" is still empty if no box ever opened, so this also proves that the function above
    // ran.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("'/Applications/Taken.app'"))) << shown.toStdString();
    QDir(taken).removeRecursively();
}

namespace {

// The window as an installation of Example Editor fills it, at the step and bar given.
void fillWindow(InstallHelper::MainWindow &window, const QString &step, int percent, const QString &folder)
{
    QImage icon(64, 64, QImage::Format_ARGB32);
    // A new QImage of this size has undefined pixels until it is filled.
    icon.fill(QColor(40, 120, 200));
    window.setIcon(icon);
    window.nameField()->setText(QStringLiteral("Installing App: Example Editor"));
    window.urlField()->setText(QStringLiteral("https://downloads.example.com/editor/Example-Editor-2.0.zip"));
    window.msgField()->setText(step);
    window.progressIndicator()->setValue(percent);
    window.folderField()->setText(folder);
    // Shown last, when the texts, icon and bar are already in place.
    window.show();
}

} // namespace

TEST(LinkInstallerPieces, WindowScreenshot)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    InstallHelper::MainWindow window;
    // Step and bar agree: 12.50 of 48 is 26.04%, and the bar takes whole percents, so 26.
    fillWindow(window, QStringLiteral("Downloaded 12.50 of 48 MB (26.04%)…"), 26, QStringLiteral("/Applications"));
    const QImage picture = window.grab().toImage();
    ASSERT_FALSE(picture.isNull());
    EXPECT_GE(picture.width(), 400);
    EXPECT_GE(picture.height(), 100);
    const QColor corner = picture.pixelColor(0, 0);
    bool varied = false;
    // Samples every fourth pixel in both directions and stops at the first that differs from the
    // corner. A window that painted nothing but its background would have one colour throughout.
    for (int y = 0; y < picture.height() && !varied; y += 4)
        for (int x = 0; x < picture.width() && !varied; x += 4) varied = picture.pixelColor(x, y) != corner;
    EXPECT_TRUE(varied);
    // QImage::save() doesn't create folders, so it would fail in a fresh build tree.
    QDir().mkpath(QStringLiteral(VELKORA_BUILD_DIR "/screenshots"));
    EXPECT_TRUE(picture.save(QStringLiteral(VELKORA_BUILD_DIR "/screenshots/installhelper-window.png")));
}

// A failure's step text shows whole, each path whole on its line, above a bar
// stopped empty and dimmed.
TEST(LinkInstallerPieces, FailedWindowScreenshot)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    InstallHelper::MainWindow window;
    // Starts from a full bar and a running step, so the checks below show that showFailure()
    // replaces the text and resets the bar, and don't pass merely on initial values.
    fillWindow(window, QStringLiteral("Installing app 80%…"), 100, QStringLiteral("/Applications/"));
    const QString failure = QStringLiteral("The app 'Example Editor' could not be installed into your '/Applications/' folder because "
                                           "there is already an app at the target path: '/Applications/Example-Editor.app'");
    window.showFailure(failure);
    EXPECT_TRUE(window.hasFailed());
    EXPECT_EQ(window.msgField()->text(), failure);
    EXPECT_EQ(window.progressIndicator()->value(), 0);
    EXPECT_FALSE(window.progressIndicator()->isEnabled());
    const QImage picture = TestSupport::saveScreenshot(&window, QStringLiteral("installhelper-window-failed"));
    EXPECT_FALSE(TestSupport::isBlank(picture));
    auto *step = qobject_cast<MessageLabel *>(window.msgField());
    // The field is reached through a more general type; the lines as wrapped are known only to
    // MessageLabel, so the cast must succeed before they are read.
    ASSERT_NE(step, nullptr);
    const QStringList lines = step->shownLines();
    EXPECT_GE(lines.size(), 2);
    for (const QString &path : {QStringLiteral("'/Applications/'"), QStringLiteral("'/Applications/Example-Editor.app'")})
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(path); }))
            << path.toStdString() << " in " << lines.join(QLatin1Char('|')).toStdString();
    // Every line shown, above the bar.
    EXPECT_GE(step->height(), step->heightForWidth(step->width()));
    EXPECT_LE(step->geometry().bottom(), window.progressIndicator()->geometry().top());
    // A longer text pushes the bar down, so the window has to have grown with it for the bar to
    // remain inside.
    EXPECT_TRUE(window.rect().contains(window.progressIndicator()->geometry()));
    // A screen reader reads the failure and the stopped bar.
    const QStringList read = TestSupport::readAloud(&window);
    EXPECT_TRUE(read.contains(failure)) << read.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("Progress 0"))) << read.join(QLatin1Char('|')).toStdString();
}

// The window hides and shows again and paints each time; closing it only asks
// the program (which ends unless it installs), so it stays until then.
TEST(LinkInstallerPieces, TheWindowShowsAgainAfterHidingAndACloseItLeavesToTheProgram)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    InstallHelper::MainWindow window;
    window.nameField()->setText(QStringLiteral("Installing App: Example Editor"));
    window.msgField()->setText(QStringLiteral("Downloading…"));
    int closeRequests = 0;
    // Counts the requests in place of the program, which would normally decide whether to end.
    // Nothing here hides the window in response, so it has to stay up by itself.
    QObject::connect(&window, &InstallHelper::MainWindow::closeRequested, [&] { ++closeRequests; });
    // Takes a picture of the window and judges only its contents area. The text passed in names
    // the moment in a failure's message, since the same check runs four times.
    const auto painted = [&window](const char *step) {
        const QImage picture = TestSupport::saveScreenPicture(&window, window.nameField(), QStringLiteral("installhelper-window-shown"));
        EXPECT_FALSE(TestSupport::isBlank(picture, TestSupport::contentsArea(&window, window.nameField()))) << step;
    };
    window.show();
    painted("shown");
    window.hide();
    window.show();
    painted("shown again");
    // close() returns false when the window refuses the close event. The refusal, the single
    // signal and the window still being visible belong together: the window reports the wish and
    // leaves the decision to others.
    EXPECT_FALSE(window.close());
    EXPECT_EQ(closeRequests, 1);
    EXPECT_TRUE(window.isVisible());
    painted("after the close");
    // Hiding and showing has to work after a refused close too, not just on a fresh window.
    window.hide();
    window.show();
    painted("opened again");
}
