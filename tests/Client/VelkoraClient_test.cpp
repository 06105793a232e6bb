// velkora_client run as a child process on a fixture home folder: the commands
// that end without the desktop program (list, bad input, refused updates).
#include "Client/VKCLIProgram.h"
#include "DataModel/AppInfoPersistence.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Platform/PropertyList.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The client inside the application bundle. The last tests depend on that place, as one of them
// compares it with a copy outside the bundle.
const QString kClient = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/velkora_client");
const QString kFixture = QStringLiteral(VELKORA_SOURCE_DIR "/tests/fixtures/client/savedAppInfo3.plist");

// One temporary folder holds all that a run of the client sees: home/ for the user's files, root/
// for VELKORA_ROOT and host/ for the facts about the machine. A test builds one, prepares the
// files it needs and calls run(), which starts a new process. What stays in the folder, such as a
// changed list, is therefore seen by the next run.
class ClientHome {
public:
    // The other paths are derived from m_dir, so it has to be set before supportDir() is called.
    ClientHome() : m_dir(TestSupport::makeTempDir(QStringLiteral("client")))
    {
        QDir().mkpath(supportDir());
        QDir().mkpath(m_dir + QStringLiteral("/root"));
        // Online is the starting state, because an offline machine ends an update command before
        // the parts that most update tests are about.
        setOnline(true);
    }
    QString home() const { return m_dir + QStringLiteral("/home"); }
    QString supportDir() const { return home() + QStringLiteral("/Library/Application Support/Velkora"); }
    QString savedList() const { return supportDir() + QStringLiteral("/savedAppInfo3.plist"); }
    QString dir() const { return m_dir; }

    void useFixtureList() const
    {
        // QFile::copy() does not overwrite, so an older list has to go first. Nothing happens if
        // there is none.
        QFile::remove(savedList());
        // An ASSERT in a helper leaves the helper only, not the test that called it; the test goes
        // on and fails at its own checks.
        ASSERT_TRUE(QFile::copy(kFixture, savedList()));
    }
    void setLastFullScans(const QVariantList &dates) const
    {
        // The scan times are read from the program's preferences, not from the saved list, so a
        // test can have a list without a scan time.
        const QString prefs = home() + QStringLiteral("/Library/Preferences/com.ombrisk.Velkora.plist");
        QDir().mkpath(QFileInfo(prefs).absolutePath());
        ASSERT_TRUE(Platform::plistToFile(QVariantMap{{QStringLiteral("LastFullScans"), dates}}, prefs, Platform::PlistFormat::Binary));
    }
    // The host's facts: a default route over an interface that is up, or none.
    void setOnline(bool online) const
    {
        const QString host = m_dir + QStringLiteral("/host");
        // Clears what an earlier call built, so going from online to offline leaves no old route
        // behind.
        QDir(host).removeRecursively();
        QDir().mkpath(host + QStringLiteral("/proc/net"));
        QDir().mkpath(host + QStringLiteral("/sys/class/net/en0"));
        // The interface is up in both states. Offline differs just by the missing route, so an
        // interface that is up is not enough for the client to count as online.
        TestSupport::writeFile(host + QStringLiteral("/sys/class/net/en0/operstate"), "up\n");
        QByteArray route = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
        // An all-zero destination with an all-zero mask is how the Linux route table writes the
        // default route. Without this line the table has its heading and nothing else.
        if (online) route += "en0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
        TestSupport::writeFile(host + QStringLiteral("/proc/net/route"), route);
    }

    QStringList environment() const
    {
        // The three variables point into the temporary folder, which keeps the run off the real
        // home folder and makes its result independent of the machine's own network.
        return {QStringLiteral("HOME=") + home(), QStringLiteral("VELKORA_ROOT=") + m_dir + QStringLiteral("/root"),
                QStringLiteral("VELKORA_HOST_ROOT=") + m_dir + QStringLiteral("/host")};
    }
    // Another client can be given to run a copy from elsewhere, and moreEnv is added after the
    // fixed variables for settings of a single run.
    TestSupport::ProcessResult run(const QStringList &args, const QString &client = kClient, const QStringList &moreEnv = {}) const
    {
        return TestSupport::runProgram(client, args, environment() + moreEnv);
    }

private:
    QString m_dir;
};

QString out(const TestSupport::ProcessResult &r) { return QString::fromUtf8(r.out); }

// A bundle folder and a saved list naming it with the given update state.
QString makeListedBundle(const ClientHome &home, const QString &name, quint8 hasUpdate, bool supported)
{
    // The folder has to exist on disk as well as in the list, because the command line refuses a
    // path that does not exist before the list is consulted.
    const QString path = home.dir() + QStringLiteral("/Applications/") + name;
    EXPECT_TRUE(QDir().mkpath(path));
    auto app = std::make_shared<AppInfo>();
    // Needed even where a test does not look at it, since the reader leaves out records without an
    // identifier. For "Steady.app" it becomes "com.example.Steady.app".
    app->setBundleIdentifier(QStringLiteral("com.example.") + name);
    app->setURL(QUrl::fromLocalFile(path));
    app->setFilesystemName(name);
    app->setHasUpdate(hasUpdate);
    app->setSupportedForUpdating(supported);
    // The list is written with this one app, so a bundle made in another way is on disk but
    // unknown to the client.
    EXPECT_TRUE(AppInfoListFile::save({app}, home.savedList()));
    return path;
}

// The status of a failed command. An exit status keeps eight bits, so 255 is also how a return
// value of -1 looks from outside.
const int kFailureStatus = 255;

} // namespace

TEST(VelkoraClient, ListJsonQuietIsOneLineOfTheSavedList)
{
    ClientHome home;
    home.useFixtureList();
    const QDateTime first(QDate(2024, 6, 1), QTime(8, 0), Qt::UTC);
    const QDateTime last(QDate(2024, 6, 2), QTime(9, 30), Qt::UTC);
    // Two dates are stored, oldest first, to show that the last one is reported and not the first.
    home.setLastFullScans({first, last});
    const TestSupport::ProcessResult r = home.run({QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--quiet")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QString text = out(r);
    // Together with the next check this pins the form: one line break, and that at the very end,
    // so a script can read the document as a single line.
    ASSERT_TRUE(text.endsWith(QLatin1Char('\n')));
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1) << text.toStdString();
    QJsonParseError error;
    const QJsonObject doc = QJsonDocument::fromJson(text.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    // The expected text is built by the same helper, not written out, so the test does not fix a
    // date format of its own.
    EXPECT_EQ(doc.value(QStringLiteral("scan_time")).toString(), marlo::shortDateAndTimeString(last));
    const QJsonArray apps = doc.value(QStringLiteral("apps")).toArray();
    // Builds one app as the client prints it. An app without versions gets JSON null for them,
    // from the default QJsonValue, and not an empty string. Outdated is a number, 0 or 1, while
    // auto_updatable is a boolean: Locked.app is outdated with 1 and still not updatable.
    const auto entry = [](const char *name, const char *path, bool updatable, const QJsonValue &installed, const QJsonValue &newest,
                          int outdated, const char *type = "app") {
        return QJsonObject{{QStringLiteral("name"), QLatin1String(name)},          {QStringLiteral("type"), QLatin1String(type)},
                           {QStringLiteral("installed_path"), QLatin1String(path)}, {QStringLiteral("auto_updatable"), updatable},
                           {QStringLiteral("installed_version"), installed},        {QStringLiteral("newest_version"), newest},
                           {QStringLiteral("outdated"), outdated}};
    };
    // Newest release first; the record without identifier is not listed.
    const QJsonArray expected{
        entry("Store.app", "/Applications/Store.app", true, QStringLiteral("5.0"), QStringLiteral("5.1"), 1),
        entry("Steady.app", "/Applications/Steady.app", true, QStringLiteral("3.4"), QStringLiteral("3.4"), 0),
        entry("Alpha.app", "/Applications/Alpha.app", true, QStringLiteral("1.0"), QStringLiteral("1.2"), 1),
        entry("Locked.app", "/Applications/Locked.app", false, QStringLiteral("2.0"), QStringLiteral("2.5"), 1),
        entry("Saver.saver", "/Library/Screen Savers/Saver.saver", true, QJsonValue(), QJsonValue(), 0, "Screen Saver"),
    };
    // The order of the apps counts in this comparison, the order of the keys within an app does
    // not.
    EXPECT_EQ(apps, expected) << text.toStdString();
}

TEST(VelkoraClient, ListJsonWithoutAFullScanHasNoScanTime)
{
    ClientHome home;
    home.useFixtureList();
    // No preferences are written in this home. The option --quiet is left out too, and the output
    // must still parse as one document, so --json alone has to keep the banner away.
    const TestSupport::ProcessResult r = home.run({QStringLiteral("list"), QStringLiteral("--json")});
    ASSERT_EQ(r.exitCode, 0);
    const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
    // The key is absent altogether, rather than present with null or an empty text.
    EXPECT_FALSE(doc.contains(QStringLiteral("scan_time")));
    // Also shows that the output was parsed: an empty document would have no scan_time either and
    // would pass the check above.
    EXPECT_EQ(doc.value(QStringLiteral("apps")).toArray().size(), 5);
}

TEST(VelkoraClient, ListAsTextWithTheHideOptions)
{
    ClientHome home;
    home.useFixtureList();
    const QDateTime last(QDate(2024, 6, 2), QTime(9, 30), Qt::UTC);
    home.setLastFullScans({last});
    // The empty line after the date belongs to it and is printed even when few or no apps follow.
    const QString dateLine = QStringLiteral("Last Scan Date : ") + marlo::shortDateAndTimeString(last) + QStringLiteral("\n\n");

    TestSupport::ProcessResult r = home.run({QStringLiteral("list")});
    ASSERT_EQ(r.exitCode, 0);
    // The parts come in a fixed order: banner, date, one line for each app and an empty line at
    // the end. A missing version is printed as "?", and an app without a known update counts as up
    // to date, as Saver.saver shows.
    EXPECT_EQ(out(r), VKCLIBanner() + dateLine +
                          QStringLiteral("Store.app v5.0 (Update to v5.1 pending)\n"
                                         "Steady.app v3.4 (Up-to-date)\n"
                                         "Alpha.app v1.0 (Update to v1.2 pending)\n"
                                         "Locked.app v2.0 (Update to v2.5 pending)\n"
                                         "Saver.saver v? (Up-to-date)\n"
                                         "\n"));

    // Each option removes something from the five apps. Steady.app and Saver.saver go as up to
    // date, Store.app goes by the option for store apps, and Locked.app goes as unsupported
    // although its update is pending. Alpha.app is left.
    r = home.run({QStringLiteral("list"), QStringLiteral("--quiet"), QStringLiteral("--hide-uptodate-apps"),
                  QStringLiteral("--hide-mas-apps"), QStringLiteral("--hide-unsupported-apps")});
    ASSERT_EQ(r.exitCode, 0);
    // With --quiet the banner goes but the date line stays.
    EXPECT_EQ(out(r), dateLine + QStringLiteral("Alpha.app v1.0 (Update to v1.2 pending)\n\n"));
}

TEST(VelkoraClient, ListFailsWithoutAReadableSavedList)
{
    ClientHome home;
    // A new home has the support folder but no list in it.
    TestSupport::ProcessResult r = home.run({QStringLiteral("list"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, kFailureStatus);
    // Two lines are expected: the first from the reader, the second from the command that called
    // it. Both are on standard output and in plain text, even though --json was asked for.
    EXPECT_EQ(out(r), QStringLiteral("[FATAL] Didn't find saved file!\nNo file exists at the given path!\n"));

    TestSupport::writeFile(home.savedList(), "garbage");
    r = home.run({QStringLiteral("list")});
    EXPECT_EQ(r.exitCode, kFailureStatus);
    // There is no banner here although --quiet is not given, so the list has to be read before the
    // banner is printed.
    EXPECT_EQ(out(r), QStringLiteral("[FATAL] File likely corrupt!!\nGiven file was corrupt!\n"));

    // A file in the support folder's place: there is no saved list below it.
    QDir(home.supportDir()).removeRecursively();
    // The folder was removed first because a file cannot take the name of an existing folder. The
    // answer is the same as for a list that is merely missing.
    TestSupport::writeFile(home.supportDir(), "x");
    r = home.run({QStringLiteral("list")});
    EXPECT_EQ(r.exitCode, kFailureStatus);
    EXPECT_EQ(out(r), QStringLiteral("[FATAL] Didn't find saved file!\nNo file exists at the given path!\n"));
}

// A reader that leaves early (the end of "| head -1") ends the output, not the
// program: no signal, the command's own status. Output that cannot be written
// for any other reason is a failure, said on standard error.
TEST(VelkoraClient, OutputThatCannotBeWritten)
{
    ClientHome home;
    home.useFixtureList();
    struct Case {
        TestSupport::BrokenOutput output;
        int exitCode;
        const char *error;
    };
    // A reader that has gone leaves status 0 and nothing on standard error. A full disk and a
    // closed output give the failure status and the system's own wording of the error, compared in
    // full.
    const std::vector<Case> cases = {
        {TestSupport::BrokenOutput::ReaderGone, 0, ""},
        {TestSupport::BrokenOutput::DiskFull, kFailureStatus, "velkora_client: cannot write to standard output: No space left on device\n"},
        {TestSupport::BrokenOutput::Closed, kFailureStatus, "velkora_client: cannot write to standard output: Bad file descriptor\n"},
    };
    for (const Case &c : cases) {
        const TestSupport::ProcessResult r = TestSupport::runProgramWithOutput(c.output, kClient, {QStringLiteral("list")}, home.environment());
        EXPECT_EQ(r.exitCode, c.exitCode) << c.error;
        // Compared even where the text is empty, so a warning in the first case would fail the
        // test.
        EXPECT_EQ(QString::fromUtf8(r.err), QString::fromUtf8(c.error));
    }
    // A failed command keeps its failure when nobody reads what it says.
    QFile::remove(home.savedList());
    // The list is gone, so the command fails by itself. The status 0 that a departed reader gives
    // in the first case above must not hide that failure.
    const TestSupport::ProcessResult r =
        TestSupport::runProgramWithOutput(TestSupport::BrokenOutput::ReaderGone, kClient, {QStringLiteral("list")}, home.environment());
    EXPECT_EQ(r.exitCode, kFailureStatus);
}

TEST(VelkoraClient, BadCommandLinesPrintTheMessageAndTheUsage)
{
    ClientHome home;
    struct Case {
        QStringList args;
        const char *message;
    };
    // The three messages match the parser's three errors: nothing given, wrong options, bad path.
    // The last row uses a folder that does exist, so it is refused for its name.
    const std::vector<Case> cases = {
        {{}, "Please provide options!"},
        {{"list", "--outdated"}, "Incorrect options!"},
        {{"scan", "--json"}, "Incorrect options!"},
        {{"frobnicate"}, "Incorrect options!"},
        {{"update", "--bogus"}, "One or more paths you provided were invalid!"},
        // A folder that is no application bundle.
        {{QStringLiteral("update"), home.dir()}, "One or more paths you provided were invalid!"},
    };
    // Just the start of the usage is compared here; the full text has its own test with the
    // parser. The client has to name itself by the path it was started with.
    const QString usage = QStringLiteral("Usage : %1 list").arg(kClient);
    for (const Case &c : cases) {
        const TestSupport::ProcessResult r = home.run(c.args);
        EXPECT_EQ(r.exitCode, kFailureStatus) << c.message;
        // The message has to be the very first output, so there is no banner before it.
        EXPECT_TRUE(out(r).startsWith(QLatin1String(c.message) + QLatin1Char('\n') + usage)) << out(r).toStdString();
    }
}

TEST(VelkoraClient, SelfupdateIsNotThere)
{
    ClientHome home;
    // The command line itself is accepted, so the answer is this message and not the usage text,
    // but the status is still a failure.
    TestSupport::ProcessResult r = home.run({QStringLiteral("selfupdate"), QStringLiteral("--quiet")});
    EXPECT_EQ(r.exitCode, kFailureStatus);
    EXPECT_EQ(out(r), QStringLiteral("the SELFUPDATE function is not yet implemented!\n"));
    r = home.run({QStringLiteral("selfupdate")});
    EXPECT_EQ(out(r), VKCLIBanner() + QStringLiteral("the SELFUPDATE function is not yet implemented!\n"));
}

TEST(VelkoraClient, UpdateOfAnUpToDatePathEndsWithoutTheDesktopProgram)
{
    ClientHome home;
    // The app is supported and has no update waiting, so the command can answer from the saved
    // list alone.
    const QString path = makeListedBundle(home, QStringLiteral("Steady.app"), 0, true);
    const TestSupport::ProcessResult r = home.run({QStringLiteral("update"), QStringLiteral("--quiet"), path});
    // Finding nothing to update counts as success.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(out(r), QStringLiteral("Updating...\nApp at '%1' is up-to-date!\n").arg(path));

    // A path relative to the current folder names the same record.
    const QString relative = QDir::current().relativeFilePath(path);
    const TestSupport::ProcessResult again = home.run({QStringLiteral("update"), QStringLiteral("--quiet"), relative});
    EXPECT_EQ(again.exitCode, 0);
    // The message repeats the path as it was typed, although the absolute path is what finds the
    // record. Replacing the argument early on would change this text.
    EXPECT_EQ(out(again), QStringLiteral("Updating...\nApp at '%1' is up-to-date!\n").arg(relative));
}

TEST(VelkoraClient, UpdateRefusals)
{
    ClientHome home;
    // An update is waiting, so the refusal has to come from the app being unsupported and not from
    // its being up to date.
    const QString unsupported = makeListedBundle(home, QStringLiteral("Locked.app"), 1, false);
    TestSupport::ProcessResult r = home.run({QStringLiteral("update"), QStringLiteral("--quiet"), unsupported});
    EXPECT_EQ(r.exitCode, kFailureStatus);
    EXPECT_EQ(out(r), QStringLiteral("Updating...\nError : Cannot update app at '%1'. App not supported!\n").arg(unsupported));

    // The folder exists and has a valid name, so it gets past the command line and fails just when
    // it is looked up in the list.
    const QString unlisted = home.dir() + QStringLiteral("/Elsewhere/Other.app");
    QDir().mkpath(unlisted);
    r = home.run({QStringLiteral("update"), QStringLiteral("--quiet"), unlisted});
    EXPECT_EQ(r.exitCode, kFailureStatus);
    EXPECT_EQ(out(r), QStringLiteral("Updating...\nError : Cannot update app at '%1'. Couldn't locate app at given path!\n").arg(unlisted));

    // The same path as in the first refusal now gets another answer, and "Updating..." is missing
    // from it. The network is therefore checked before that line is printed and before the single
    // paths are examined.
    home.setOnline(false);
    r = home.run({QStringLiteral("update"), QStringLiteral("--quiet"), unsupported});
    EXPECT_EQ(r.exitCode, kFailureStatus);
    EXPECT_EQ(out(r), QStringLiteral("Cannot proceed with update because your mac appears offline!\n"));

    // The machine is still offline here, yet the message is about the list: the list is read
    // before the network is checked. The whole order is list, network, "Updating...", then the
    // paths.
    QFile::remove(home.savedList());
    r = home.run({QStringLiteral("update"), QStringLiteral("--quiet")});
    EXPECT_EQ(r.exitCode, kFailureStatus);
    EXPECT_EQ(out(r), QStringLiteral("[FATAL] Didn't find saved file!\nUnable to initialize update! Failed to parse kSavedInfoFile!!\n"));
}

TEST(VelkoraClient, AnUpToDatePathEndsTheRunBeforeLaterPaths)
{
    ClientHome home;
    const QString later = home.dir() + QStringLiteral("/Applications/Later.app");
    QDir().mkpath(later);
    // The list holds Steady.app only, while Later.app exists just on disk. Looking at Later.app
    // would therefore end in a failure, as for the unlisted path above.
    const QString steady = makeListedBundle(home, QStringLiteral("Steady.app"), 0, true);
    // The order of the arguments matters: the up-to-date path comes first and ends the run with 0,
    // so the second one is never reported.
    const TestSupport::ProcessResult r = home.run({QStringLiteral("update"), QStringLiteral("--quiet"), steady, later});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(out(r), QStringLiteral("Updating...\nApp at '%1' is up-to-date!\n").arg(steady));
}

// A client outside the desktop program's bundle, on a Mac without the desktop
// program: nobody starts, nobody answers, and the command fails after the wait.
TEST(VelkoraClient, WithoutADesktopProgramScanAndUpdateGiveUp)
{
    ClientHome home;
    // Outside a bundle the client has no desktop program around it that it could open.
    const QString loose = home.dir() + QStringLiteral("/bin/velkora_client");
    QDir().mkpath(QFileInfo(loose).absolutePath());
    ASSERT_TRUE(QFile::copy(kClient, loose));
    // The copy has to be executable, or the runs below would fail to start instead of giving up.
    QFile(loose).setPermissions(QFile(kClient).permissions());
    // Supported and outdated, so the update passes the refusals that need no desktop program and
    // gets as far as waiting for one.
    const QString outdated = makeListedBundle(home, QStringLiteral("Behind.app"), 1, true);
    // A desktop program of another session (not on this session bus) does not count.
    const QString elsewhere = home.dir() + QStringLiteral("/other-session/Velkora.app");
    // A bundle with the desktop program's identifier makes the decoy look right by its identifier
    // and path; what it lacks is a presence on the session bus.
    ASSERT_TRUE(BundleFixtures::makeApp(elsewhere, QStringLiteral("com.ombrisk.Velkora")));
    const QString executable = elsewhere + QStringLiteral("/Contents/MacOS/Velkora");
    // QFile::copy() does not replace an existing file, so the executable made with the bundle has
    // to go first. A copy of sleep then gives a process that runs from inside the bundle and does
    // nothing.
    QFile::remove(executable);
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), executable));
    QProcess other;
    other.start(executable, {QStringLiteral("60")});
    // The decoy has to be running before the client looks for it, or the runs would not test that
    // it is ignored.
    ASSERT_TRUE(other.waitForStarted());
    struct Case {
        QStringList args;
        QString expected;
    };
    // The two commands word their failure differently, with two exclamation marks for scan and one
    // for update. Only update prints "Updating..." before it waits.
    const std::vector<Case> cases = {
        {{QStringLiteral("scan"), QStringLiteral("--quiet")}, QStringLiteral("Waiting for Velkora.app to open...\nCould not open Velkora.app!!\n")},
        {{QStringLiteral("update"), QStringLiteral("--quiet"), outdated},
         QStringLiteral("Updating...\nWaiting for Velkora.app to open...\nCould not open Velkora.app!\n")},
    };
    for (const Case &c : cases) {
        const TestSupport::ProcessResult r = home.run(c.args, loose, {QStringLiteral("VELKORA_TIME_SCALE=0.001")});
        EXPECT_EQ(r.exitCode, kFailureStatus) << c.args.join(u' ').toStdString();
        EXPECT_EQ(out(r), c.expected);
    }
    // The loop above uses EXPECT alone, so this is reached after a failed case as well and the
    // decoy does not outlive the test. Waiting after the kill lets the process end before its
    // QProcess is destroyed.
    other.kill();
    other.waitForFinished();
}

// The client loads no library of the desktop program's windows or web views: every
// shared library it loads is paid again on each run of a short command. (The
// dynamic loader lists what the program would load when asked to trace.)
TEST(VelkoraClient, LoadsNoWindowOrWebLibraries)
{
    ClientHome home;
    // With this variable set, the GNU dynamic loader prints the libraries and exits without
    // running the program, so the argument --version is never looked at.
    const TestSupport::ProcessResult r = home.run({QStringLiteral("--version")}, kClient, {QStringLiteral("LD_TRACE_LOADED_OBJECTS=1")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QString loaded = out(r);
    // A check on the test itself: if the trace printed nothing, the library names below would be
    // absent too and the test would pass without having shown anything.
    ASSERT_TRUE(loaded.contains(QLatin1String("libQt6Core"))) << loaded.toStdString();
    // The names are given without version or suffix, so they match as part of a longer file name
    // and do not depend on the release of Qt.
    for (const char *library : {"libQt6Widgets", "libQt6WebEngineCore", "libQt6PrintSupport", "libQt6Quick"})
        EXPECT_FALSE(loaded.contains(QLatin1String(library))) << library;
}
