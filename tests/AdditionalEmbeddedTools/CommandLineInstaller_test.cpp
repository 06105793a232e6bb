// velkora_install: its pieces, and the program itself run on a Mac of its own
// against the product server's double.
#include "AdditionalEmbeddedTools/CommandLineInstaller.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "tests/AdditionalEmbeddedTools/InstallerTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace InstallerTests;
using namespace CommandLineInstaller;

namespace {

// Wraps a bundle-identifier mapping in the one key the pieces read here, so resolve and listing
// can be tested on a configuration in memory, with no file written and no program started.
ConfigFile configOf(const QJsonObject &mapping) { return ConfigFile(QJsonObject{{QStringLiteral("bundleIDMapping"), mapping}}); }

// Decodes as UTF-8 because the messages compared below contain characters outside ASCII, such as
// the ellipsis in "Extracting app update…".
QString out(const TestSupport::ProcessResult &r) { return QString::fromUtf8(r.out); }
QString err(const TestSupport::ProcessResult &r) { return QString::fromUtf8(r.err); }

// Reads the version from the bundle's own Info.plist, so a match proves that the app arrived with
// readable content and not just that a folder of that name exists. A missing key or a value that
// is no map ends as an empty string, which fails the comparison with "2.0" without a crash.
QString versionAt(const QString &bundle)
{
    return Platform::plistFromFile(bundle + QStringLiteral("/Contents/Info.plist")).toMap().value(QStringLiteral("CFBundleShortVersionString")).toString();
}

// The program on a Mac of its own whose configuration maps these entries.
class InstallTool : public ::testing::Test {
protected:
    // Runs before each test. GoogleTest builds a new fixture object for every TEST_F, so
    // configuration files, served apps and recorded requests do not carry over from one test to
    // the next; within one test they do, and several tests below rely on that.
    void SetUp() override { mac.pointServicesAt(QStringLiteral("velkora_install"), served.base()); }

    // Gives the program no answer, so a test that gets as far as the confirmation passes
    // --skip_confirmation or uses runAnswering instead.
    TestSupport::ProcessResult run(const QStringList &args, const QStringList &moreEnv = {})
    {
        return TestSupport::runProgram(kInstallTool, args, mac.environment(moreEnv), 60000);
    }
    // Runs with the answer on standard input.
    TestSupport::ProcessResult runAnswering(const QStringList &args, const QByteArray &answer)
    {
        QProcess process;
        QStringList env = QProcess::systemEnvironment();
        // The child Mac's entries come after the inherited ones because the last entry for a
        // variable wins. In the other order a variable set on the developer's machine could
        // replace the one that keeps the run inside the test's folders.
        env << mac.environment();
        process.setEnvironment(env);
        process.start(kInstallTool, args);
        EXPECT_TRUE(process.waitForStarted(10000));
        process.write(answer);
        // Closes standard input once the answer is written, so the program sees the end of input
        // after it and cannot wait for more.
        process.closeWriteChannel();
        // Waiting also moves the data: QProcess sends the queued answer and collects both outputs
        // meanwhile. The exit code and the outputs are therefore read only after this.
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

    ChildMac mac;
    ServedApps served;
};

} // namespace

// The first argument is taken as the name whatever it looks like, yet it is still read as an
// option too: "--skip_confirmation" alone gives that name and also turns the confirmation off.
// When --install_dir= is repeated, the last one counts.
TEST(CommandLineInstallerPieces, OptionsComeFromEveryArgument)
{
    // An empty refusal means the arguments were accepted. The other fields are checked for refused
    // lines as well: an unknown "thunderbirdy" does not keep the --skip_confirmation after it from
    // being read.
    struct Case {
        QStringList args;
        QString name;
        QString folder;
        bool skip;
        QString refusal;
    };
    // "~/Apps" is expected under this folder and without a slash at the end, while the default
    // "/Applications/" keeps its slash. Code that joins a file name to the folder has to cope with
    // both forms.
    const QString home = Platform::homeDirectory();
    const std::vector<Case> cases = {
        {{"firefoxy"}, "firefoxy", "/Applications/", false, ""},
        {{"firefoxy", "--skip_confirmation"}, "firefoxy", "/Applications/", true, ""},
        {{"firefoxy", "--install_dir=/tmp/a", "--install_dir=~/Apps"}, "firefoxy", home + "/Apps", false, ""},
        {{"--skip_confirmation"}, "--skip_confirmation", "/Applications/", true, ""},
        // A relative folder is the current folder's.
        {{"firefoxy", "--install_dir=My Apps"}, "firefoxy", QDir::current().absoluteFilePath("My Apps"), false, ""},
        // What cannot be followed is refused, the first problem named.
        {{"firefoxy", "--install_dir="}, "firefoxy", "", false, "Error: the option --install_dir= names no folder, aborting"},
        {{"firefoxy", "--install_dir", "/tmp/a"}, "firefoxy", "/Applications/", false,
         "Error: the folder must follow --install_dir= in the same argument, aborting: --install_dir"},
        {{"firefoxy", "--install-dir=/tmp/a", "--bogus"}, "firefoxy", "/Applications/", false, "Error: unknown argument, aborting: --install-dir=/tmp/a"},
        {{"firefoxy", "thunderbirdy", "--skip_confirmation"}, "firefoxy", "/Applications/", true, "Error: unknown argument, aborting: thunderbirdy"},
    };
    for (const Case &c : cases) {
        const Options options = parseArguments(c.args);
        EXPECT_EQ(options.name, c.name);
        EXPECT_EQ(options.installDirectory, c.folder) << c.args.join(u' ').toStdString();
        EXPECT_EQ(options.skipConfirmation, c.skip);
        EXPECT_EQ(options.refusal, c.refusal);
    }
}

// Covers both ways to name an app. Short names are compared in normalised form; an identifier is
// accepted for com.example.nofeed, whose "NOFEED_x" is no valid appcast, but not for
// com.example.both, which has a real feed address and answers only to "bothways".
TEST(CommandLineInstallerPieces, NamesResolveByCaskOrByIdentifier)
{
    // QJsonObject keeps its keys sorted, so the order written here does not matter:
    // "com.example.fox" comes before "com.example.fox2&beta", which makes the latter the last of
    // the two casks that both normalise to "foxbrowser". Its identifier is expected back as
    // "com.example.fox2", without the "&" and what follows.
    const ConfigFile config = configOf({
        {QStringLiteral("com.example.fox"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("foxbrowser")}}},
        {QStringLiteral("com.example.fox2&beta"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("fox-browser")}}},
        {QStringLiteral("com.example.both"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("bothways")}, {QStringLiteral("fe"), QStringLiteral("https://example.com/a.xml")}}},
        {QStringLiteral("com.example.feedonly"), QJsonObject{{QStringLiteral("fe"), QStringLiteral("https://example.com/b.xml")}}},
        {QStringLiteral("com.example.nofeed"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("nofeedcask")}, {QStringLiteral("fe"), QStringLiteral("NOFEED_x")}}},
        {QStringLiteral("com.example.pro"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("editor-pro-3")}}},
    });
    struct Case {
        const char *argument;
        const char *bundleIdentifier;   // nullptr: not found
    };
    // "..." has nothing left after normalising and must be reported as not found, not matched with
    // some entry by an empty name.
    const std::vector<Case> cases = {
        // Two casks normalise alike: the one last in the mapping's order wins.
        {"foxbrowser", "com.example.fox2"},
        {"Fox Browser", "com.example.fox2"},
        {"Editor Pro. 3", "com.example.pro"},
        {"com.example.nofeed", "com.example.nofeed"},
        // Identifiers with a valid appcast go by their short name only.
        {"com.example.both", nullptr},
        {"bothways", "com.example.both"},
        {"com.example.feedonly", nullptr},
        {"unknown", nullptr},
        {"...", nullptr},
    };
    for (const Case &c : cases) {
        const Resolution r = resolve(config, QString::fromLatin1(c.argument));
        EXPECT_EQ(r.found, c.bundleIdentifier != nullptr) << c.argument;
        // The identifier is compared only where one is expected; a case that should not be found
        // says nothing about what the field then holds.
        if (c.bundleIdentifier) { EXPECT_EQ(r.bundleIdentifier, QString::fromLatin1(c.bundleIdentifier)) << c.argument; }
    }
    // Capitals are dropped, not turned into small letters: "Fox-Browser 2.0!" loses F, B, the
    // hyphen, the blank, the dot and the exclamation mark. "Fox Browser" can therefore match
    // "foxbrowser" above only if resolve lowers the case before normalising.
    EXPECT_EQ(normalized(QStringLiteral("Fox-Browser 2.0!")), QStringLiteral("oxrowser20"));
}

// The two lists are sorted separately, so a name and an identifier in the same position need not
// belong together: "zeta" is the last name although its org.b is the second identifier. Two apps
// share the cask "alpha" and it is listed twice.
TEST(CommandLineInstallerPieces, TheListingIsSortedAndKeepsDuplicates)
{
    const ConfigFile config = configOf({
        {QStringLiteral("org.b"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("zeta")}}},
        {QStringLiteral("org.a"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("alpha")}}},
        {QStringLiteral("org.c"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("alpha")}}},
        {QStringLiteral("org.feed"), QJsonObject{{QStringLiteral("fe"), QStringLiteral("https://example.com/f.xml")}}},
        {QStringLiteral("org.none"), QJsonObject{{QStringLiteral("fe"), QStringLiteral("NOFEED_")}}},
    });
    // org.feed has no cask and so appears among the identifiers only; org.none, with neither a
    // cask nor a valid feed, appears in neither list. The text ends without a line break.
    EXPECT_EQ(listing(config), kUsage + QStringLiteral("SHORT-NAMES:\nalpha\nalpha\nzeta\nBUNDLE-IDENTIFIERS:\norg.a\norg.b\norg.c\norg.feed"));
}

// Blanks before the answer are skipped and "yes" counts like "y". A capital "Y", an empty line and
// no input at all mean no, so a run whose input is closed does not go ahead.
TEST(CommandLineInstallerPieces, OnlyALowerCaseYGoesAhead)
{
    for (const auto &[answer, yes] : {std::pair{"y\n", true}, std::pair{"yes\n", true}, std::pair{"  yes", true}, std::pair{"Y\n", false},
                                      std::pair{"n\n", false}, std::pair{"", false}, std::pair{"\n", false}})
        EXPECT_EQ(isConfirmation(QString::fromLatin1(answer)), yes) << answer;
}

TEST(CommandLineInstallerPieces, DownloadLinesAtMostOncePerSecond)
{
    ProgressPrinter printer;
    // The time is handed to shouldPrint and not read inside it, so half a minute of progress is
    // simulated without waiting.
    const auto start = ProgressPrinter::Clock::now();
    int printed = 0;
    // 30 seconds of download progress ten times a second.
    for (int tenth = 0; tenth < 300; ++tenth) {
        if (printer.shouldPrint(QStringLiteral("Downloaded %1 MB…").arg(tenth), start + std::chrono::milliseconds(100 * tenth))) ++printed;
    }
    // The 300 calls span 0 to 29.9 seconds. One line at most in each second gives no more than 30;
    // the lower bound of 14 makes sure progress is still shown regularly while leaving the exact
    // spacing open.
    EXPECT_GE(printed, 14);
    EXPECT_LE(printed, 30);
    // Other steps always print, even right after a download line.
    EXPECT_TRUE(printer.shouldPrint(QStringLiteral("Extracting app update…"), start + std::chrono::milliseconds(29950)));
    // The progress texts speak of an update, but here an app is installed for the first time, so
    // the word is taken out before printing. The percentage stays.
    EXPECT_EQ(ProgressPrinter::printedForm(QStringLiteral("Installing app update 20%…")), QStringLiteral("Installing app 20%…"));
}

TEST_F(InstallTool, WithoutArgumentsItListsWhatCanBeInstalled)
{
    // No configuration has been written yet, so this run must fail with the expected path on the
    // error output and must not print a listing that would be empty.
    TestSupport::ProcessResult r = run({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(err(r).contains(QStringLiteral("Error: could not load config file from ") + mac.supportFolder() + QStringLiteral("/config.json.encr")));
    EXPECT_FALSE(out(r).contains(QStringLiteral("Usage:")));

    mac.writeConfigFile({{QStringLiteral("com.example.listed"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("listed")}}}});
    r = run({});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(out(r).startsWith(kUsage + QStringLiteral("SHORT-NAMES:\n"))) << out(r).toStdString();
    // With a line break on both sides the name must fill a line of its own; "com.example.listed"
    // among the identifiers would not satisfy this.
    EXPECT_TRUE(out(r).contains(QStringLiteral("\nlisted\n")));
    EXPECT_TRUE(out(r).contains(QStringLiteral("BUNDLE-IDENTIFIERS:\n")));
}

TEST_F(InstallTool, RefusalsPrintTheirLineAndStatus)
{
    mac.writeConfigFile({{QStringLiteral("com.example.known"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("known")}}}});
    // An unknown name is refused before any question is asked, so no answer and no
    // --skip_confirmation are needed here.
    TestSupport::ProcessResult r = run({QStringLiteral("unknownthing")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(err(r).contains(QStringLiteral("Error: param looks neither like a valid app-name nor like a bundle-identifier that has a cask mapped, aborting: unknownthing")));

    // Takes the child Mac offline. The name is one the configuration knows, so the refusal can
    // only come from the missing connection and not from the name.
    mac.setMachine(false);
    r = run({QStringLiteral("known")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(err(r).contains(QStringLiteral("Error: it looks like we are offline, quitting")));
}

// A mistyped command line installs nothing, not even into the default folder.
TEST_F(InstallTool, ArgumentsThatCannotBeFollowedInstallNothing)
{
    // The cask, its archive and the mapping are complete, so the installation could succeed if it
    // were started. Only then do the checks for an untouched folder at the end mean something.
    served.serveCask(QStringLiteral("typo"), {{QStringLiteral("link"), served.serveZip(QStringLiteral("Typo"), QStringLiteral("com.example.typo"), QStringLiteral("2.0"), QStringLiteral("Typo.zip"))},
                                              {QStringLiteral("file"), QStringLiteral("Typo.app")}});
    mac.writeConfigFile({{QStringLiteral("com.example.typo"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("typo")}}}});
    const QString target = mac.dir() + QStringLiteral("/Programs");
    QDir().mkpath(target);
    const std::vector<QStringList> cases = {
        {QStringLiteral("--install_dir"), target},
        {QStringLiteral("--install-dir=") + target},
        {QStringLiteral("--install_dir=")},
    };
    for (const QStringList &options : cases) {
        // The confirmation is switched off on purpose: no question stands between a misread
        // argument and an installation.
        const TestSupport::ProcessResult r = run(QStringList{QStringLiteral("typo"), QStringLiteral("--skip_confirmation")} + options);
        EXPECT_EQ(r.exitCode, 1) << options.join(u' ').toStdString();
        EXPECT_TRUE(err(r).contains(QStringLiteral("Error: "))) << err(r).toStdString();
        EXPECT_TRUE(out(r).contains(kUsage.trimmed())) << out(r).toStdString();
    }
    // The refusal has to come before the download, not merely before the copying.
    EXPECT_TRUE(served.product.requestsFor(QStringLiteral("/downloads/Typo.zip")).isEmpty());
    EXPECT_TRUE(QDir(target).isEmpty());
    // The default folder as the child Mac sees it lies below its own root; an ignored folder
    // option would have put the app there.
    EXPECT_FALSE(QFileInfo::exists(mac.root() + QStringLiteral("/Applications/Typo.app")));
}

// Nobody reads the output any more (the end of "| head -1"): the installation
// still runs to its end and its status says how it went.
TEST_F(InstallTool, AReaderThatLeavesDoesNotEndTheInstallation)
{
    served.serveCask(QStringLiteral("piped"), {{QStringLiteral("link"), served.serveZip(QStringLiteral("Piped"), QStringLiteral("com.example.piped"), QStringLiteral("2.0"), QStringLiteral("Piped.zip"))},
                                               {QStringLiteral("file"), QStringLiteral("Piped.app")}});
    mac.writeConfigFile({{QStringLiteral("com.example.piped"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("piped")}}}});
    const QString target = mac.dir() + QStringLiteral("/Programs");
    QDir().mkpath(target);
    const QStringList args{QStringLiteral("piped"), QStringLiteral("--install_dir=") + target, QStringLiteral("--skip_confirmation")};
    // Writing to a pipe nobody reads raises SIGPIPE, which ends a process by default, possibly
    // halfway through an installation. The status and the installed bundle are checked since the
    // printed output has no reader.
    TestSupport::ProcessResult r = TestSupport::runProgramWithOutput(TestSupport::BrokenOutput::ReaderGone, kInstallTool, args, mac.environment(), 60000);
    EXPECT_EQ(r.exitCode, 0) << err(r).toStdString();
    EXPECT_EQ(versionAt(target + QStringLiteral("/Piped.app")), QStringLiteral("2.0"));

    // Again: it fails now (the app is there), and says so by its status.
    r = TestSupport::runProgramWithOutput(TestSupport::BrokenOutput::ReaderGone, kInstallTool, args, mac.environment(), 60000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(versionAt(target + QStringLiteral("/Piped.app")), QStringLiteral("2.0"));
}

TEST_F(InstallTool, NoMachineIdentifierEndsWithStatus66)
{
    // The cask has no application name, so the product database is asked for one.
    served.serveCask(QStringLiteral("nameless"), {{QStringLiteral("link"), served.base() + QStringLiteral("/downloads/x.zip")}});
    mac.writeConfigFile({{QStringLiteral("com.example.nameless"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("nameless")}}}});
    // Online, but without a machine identifier; the offline refusal would otherwise come first and
    // end with status 1.
    mac.setMachine(true, false);
    const TestSupport::ProcessResult r = run({QStringLiteral("nameless"), QStringLiteral("--skip_confirmation")});
    EXPECT_EQ(r.exitCode, 66);
    EXPECT_TRUE(out(r).contains(QStringLiteral("Unable to get MAC address:"))) << out(r).toStdString();
    // The name request must not be sent at all without the identifier, rather than be sent and
    // fail.
    EXPECT_TRUE(served.product.requestsFor(QStringLiteral("/receive_name.cgi")).isEmpty());
}

TEST_F(InstallTool, InstallsFromAnAppcastACaskDiskImageAndAPackage)
{
    const QString target = mac.dir() + QStringLiteral("/Programs");
    QDir().mkpath(target);
    const QString feed = served.serveAppcast(QStringLiteral("feedy"), served.serveZip(QStringLiteral("Feedy"), QStringLiteral("com.example.feedy"), QStringLiteral("2.0"), QStringLiteral("Feedy.zip")));
    // The cask of the same app links to an archive that is not served, so the installation can
    // succeed only through the appcast.
    served.serveCask(QStringLiteral("feedy"), {{QStringLiteral("link"), served.base() + QStringLiteral("/downloads/none.zip")}, {QStringLiteral("file"), QStringLiteral("Feedy.app")}});
    served.serveCask(QStringLiteral("disky"), {{QStringLiteral("link"), served.serveDiskImage(QStringLiteral("Disky"), QStringLiteral("com.example.disky"), QStringLiteral("2.0"), QStringLiteral("Disky.dmg"))},
                                               {QStringLiteral("file"), QStringLiteral("Disky.app")}});
    // A package brings its own destination. The cask's "path" says where the app will be, and the
    // case below looks for it there, under the child Mac's root, although --install_dir names
    // another folder.
    served.serveCask(QStringLiteral("packy"), {{QStringLiteral("link"), served.servePackage(QStringLiteral("Packy"), QStringLiteral("2.0"), QStringLiteral("Packy.pkg"))},
                                               {QStringLiteral("path"), QStringLiteral("/Applications/Packy.app")},
                                               {QStringLiteral("type"), QStringLiteral("pkg")}});
    mac.writeConfigFile({{QStringLiteral("com.example.feedy"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("feedy")}, {QStringLiteral("fe"), feed}}},
                         {QStringLiteral("com.example.disky"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("disky")}}},
                         {QStringLiteral("com.example.packy"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("packy")}}}});
    struct Case {
        const char *name;
        QString installed;
    };
    const std::vector<Case> cases = {
        {"feedy", target + QStringLiteral("/Feedy.app")},
        {"Disky", target + QStringLiteral("/Disky.app")},
        {"packy", mac.root() + QStringLiteral("/Applications/Packy.app")},
    };
    for (const Case &c : cases) {
        const TestSupport::ProcessResult r =
            run({QString::fromLatin1(c.name), QStringLiteral("--install_dir=") + target, QStringLiteral("--skip_confirmation")});
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << out(r).toStdString() << err(r).toStdString();
        EXPECT_EQ(versionAt(c.installed), QStringLiteral("2.0")) << c.name;
        EXPECT_TRUE(out(r).contains(QStringLiteral("Info: install request is valid - bundle-identifier: "))) << c.name;
        EXPECT_TRUE(out(r).contains(QStringLiteral("Info: the app 'com.example."))) << c.name;
        // "Finished!" is required of the two apps that are copied into the folder; for the package
        // its absence is accepted.
        EXPECT_TRUE(out(r).contains(QStringLiteral("Finished!")) || QString::fromLatin1(c.name) == QLatin1String("packy")) << c.name;
        // Checks in the program's real output what printedForm promises: no progress line still
        // speaks of an update.
        EXPECT_FALSE(out(r).contains(QStringLiteral(" update…"))) << c.name;
    }
}

TEST_F(InstallTool, TheAnswerDecidesAndAnExistingAppIsNamed)
{
    const QString target = mac.dir() + QStringLiteral("/Programs");
    QDir().mkpath(target);
    served.serveCask(QStringLiteral("asked"), {{QStringLiteral("link"), served.serveZip(QStringLiteral("Asked"), QStringLiteral("com.example.asked"), QStringLiteral("2.0"), QStringLiteral("Asked.zip"))},
                                               {QStringLiteral("file"), QStringLiteral("Asked.app")}});
    mac.writeConfigFile({{QStringLiteral("com.example.asked"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("asked")}}}});
    const QStringList args{QStringLiteral("asked"), QStringLiteral("--install_dir=") + target};

    // A capital "Y" counts as no. Declining is the user's choice and not a failure, hence status
    // 0, but the details of the app have been shown by then.
    TestSupport::ProcessResult r = runAnswering(args, "Y\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(out(r).contains(QStringLiteral("Please confirm to go ahead (y|n)")));
    EXPECT_TRUE(out(r).contains(QStringLiteral("download-url: ") + served.base() + QStringLiteral("/downloads/Asked.zip")));
    EXPECT_TRUE(out(r).contains(QStringLiteral("full-name: 'Asked'")));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/Asked.app")));
    // Has to be checked before the next run, which does download the archive. It shows that
    // nothing is fetched until the question is answered.
    EXPECT_TRUE(served.product.requestsFor(QStringLiteral("/downloads/Asked.zip")).isEmpty());

    r = runAnswering(args, " yes\n");
    EXPECT_EQ(r.exitCode, 0) << out(r).toStdString() << err(r).toStdString();
    EXPECT_EQ(versionAt(target + QStringLiteral("/Asked.app")), QStringLiteral("2.0"));

    // Again: the app is there now.
    r = runAnswering(args, "y\n");
    EXPECT_EQ(r.exitCode, 1);
    // QString::arg replaces every "%1", so the folder is filled in both times: as the target
    // folder and as the start of the app's path.
    EXPECT_TRUE(err(r).contains(QStringLiteral("Error: the app 'com.example.asked' could not be installed into your '%1' folder because there is already an app at the target path: '%1/Asked.app'").arg(target)))
        << err(r).toStdString();
}

TEST_F(InstallTool, AFolderThatNeedsRightsAsksForSudo)
{
    served.serveCask(QStringLiteral("rights"), {{QStringLiteral("link"), served.serveZip(QStringLiteral("Rights"), QStringLiteral("com.example.rights"), QStringLiteral("2.0"), QStringLiteral("Rights.zip"))},
                                                {QStringLiteral("file"), QStringLiteral("Rights.app")}});
    mac.writeConfigFile({{QStringLiteral("com.example.rights"), QJsonObject{{QStringLiteral("cn"), QStringLiteral("rights")}}}});
    // Unlike in the other tests the folder is not created, so the app cannot be put there. The
    // cask and archive are served and the confirmation is skipped, which leaves the folder as the
    // only obstacle.
    const TestSupport::ProcessResult r =
        run({QStringLiteral("rights"), QStringLiteral("--install_dir=") + mac.dir() + QStringLiteral("/no/such/folder"), QStringLiteral("--skip_confirmation")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(err(r).contains(QStringLiteral("Error: installing this app requires elevated permissions. please re-run with 'sudo'")));
    // The installer's own error text is passed on unchanged and still says "update"; the rewording
    // applies to progress lines, not to this.
    EXPECT_TRUE(err(r).contains(QStringLiteral("Error: installation of the app failed - app: 'com.example.rights' error: 'The app failed to update (kErrorInstallAuthorizationCopyRightsFailed).'")))
        << err(r).toStdString();
    // The folder is missing: that is said too, since "sudo" alone would not help.
    EXPECT_TRUE(err(r).contains(QStringLiteral("Error: the installation directory '%1/no/such/folder' does not exist or is no folder").arg(mac.dir())))
        << err(r).toStdString();
}
