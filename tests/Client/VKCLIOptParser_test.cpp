// The command line of velkora_client: which arguments give which response or error.
#include "Client/VKCLIOptParser.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The error starts at -1, so a parser that never writes it cannot be taken for one that reports 0.
struct Parsed {
    std::unique_ptr<VKCLIOptParserResponse> response;
    int error = -1;
};

Parsed parse(const QStringList &arguments)
{
    // Owns the UTF-8 bytes that argv points into, so it has to live until the parser returns. It
    // is gone afterwards: a response must hold its own copies of what it needs, as the tests read
    // it later.
    std::vector<QByteArray> storage;
    for (const QString &a : arguments) storage.push_back(a.toUtf8());
    // There is no null pointer at the end as in a real argv, so the parser has to go by the count.
    // For an empty argument list the count is 0 and data() may be null.
    std::vector<const char *> argv;
    for (const QByteArray &a : storage) argv.push_back(a.constData());
    Parsed p;
    p.response = VKCLIOptParser::ParseArguments(argv.data(), int(argv.size()), &p.error);
    return p;
}

// A bundle folder in a fresh temporary folder; answers its path.
QString makeFolder(const QString &name)
{
    // Each call gets its own temporary folder, so two bundles made here have different parents.
    const QString dir = TestSupport::makeTempDir(QStringLiteral("args")) + QLatin1Char('/') + name;
    EXPECT_TRUE(QDir().mkpath(dir));
    return dir;
}

} // namespace

TEST(VKCLIOptParser, ErrorsAndResponseTypes)
{
    struct Case {
        QStringList arguments;
        int error;   // 0: a response of `type`
        // Read just when error is 0; the rows that expect an error fill in 0 to complete the row.
        int type;
    };
    // Error 1 means that nothing follows the program name, or that even the name is missing. Error
    // 2 is an unknown command or an option the command does not take, and 3 is a bad path. The
    // types run from 1 to 4 for list, scan, update and selfupdate. Commands are case-sensitive, so
    // "List" is refused, and "--json" alone is no command.
    const std::vector<Case> cases = {
        {{}, 1, 0},
        {{"velkora_client"}, 1, 0},
        {{"velkora_client", "list"}, 0, 1},
        {{"velkora_client", "--list"}, 0, 1},
        {{"velkora_client", "scan"}, 0, 2},
        {{"velkora_client", "--scan"}, 0, 2},
        {{"velkora_client", "update"}, 0, 3},
        {{"velkora_client", "--update"}, 0, 3},
        {{"velkora_client", "selfupdate"}, 0, 4},
        {{"velkora_client", "--selfupdate", "--quiet"}, 0, 4},
        {{"velkora_client", "--json"}, 2, 0},
        {{"velkora_client", "List"}, 2, 0},
        {{"velkora_client", "list", "--outdated"}, 2, 0},
        {{"velkora_client", "scan", "--json"}, 2, 0},
        {{"velkora_client", "selfupdate", "--force-quit-running-apps"}, 2, 0},
        {{"velkora_client", "list", "--json", "extra"}, 2, 0},
        // An unknown option of "update" is taken for a path that does not exist.
        {{"velkora_client", "update", "--bogus"}, 3, 0},
        {{"velkora_client", "update", "/nonexistent/Foo.app"}, 3, 0},
    };
    for (const Case &c : cases) {
        const Parsed p = parse(c.arguments);
        // Adds the command line to each failure message in this round, as the checks below do not
        // say which case they belong to.
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        if (c.error) {
            EXPECT_EQ(p.error, c.error);
            EXPECT_EQ(p.response, nullptr);
        } else {
            EXPECT_EQ(p.error, 0);
            // This ends the whole test and not just the round, but the next line needs the
            // pointer.
            ASSERT_NE(p.response, nullptr);
            EXPECT_EQ(p.response->type, c.type);
        }
    }
}

TEST(VKCLIOptParser, ListAndScanOptionsSetTheirFlagsInAnyOrderAndRepeated)
{
    // The "c" takes the place of the program name, which is skipped. The option --json is given
    // twice on purpose: a repeat is accepted and changes nothing.
    Parsed p = parse({"c", "list", "--json", "--hide-mas-apps", "--json", "--quiet"});
    // The cast gives null both for a missing response and for one of another class, so the ASSERT
    // below catches either.
    auto *list = dynamic_cast<VKCLIOptParserListResponse *>(p.response.get());
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->json);
    EXPECT_TRUE(list->hideMASApps);
    EXPECT_TRUE(list->quiet);
    // Options that are not given must stay false, so a parser that sets too much fails as well.
    EXPECT_FALSE(list->hideUpToDateApps);
    EXPECT_FALSE(list->hideUnsupportedApps);

    // Assigning to p destroys the first response, which leaves list dangling until it is fetched
    // again on the next line.
    p = parse({"c", "list", "--hide-uptodate-apps", "--hide-unsupported-apps"});
    list = dynamic_cast<VKCLIOptParserListResponse *>(p.response.get());
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->hideUpToDateApps);
    EXPECT_TRUE(list->hideUnsupportedApps);
    EXPECT_FALSE(list->json);

    // The two options come in the reverse of the order in the usage text, since their order must
    // not matter.
    p = parse({"c", "scan", "--modified", "--outdated"});
    auto *scan = dynamic_cast<VKCLIOptParserScanResponse *>(p.response.get());
    ASSERT_NE(scan, nullptr);
    EXPECT_TRUE(scan->selectModifiedApps);
    EXPECT_TRUE(scan->selectOutdatedApps);
    EXPECT_FALSE(scan->quiet);
}

TEST(VKCLIOptParser, UpdateTakesOptionsAndExistingBundlePathsAsTyped)
{
    Parsed p = parse({"c", "update", "--quiet", "--force-major-version-update"});
    auto *update = dynamic_cast<VKCLIOptParserUpdateResponse *>(p.response.get());
    ASSERT_NE(update, nullptr);
    // Without a path the command is for all apps: updateAnyApps is true and the list of paths
    // stays empty. Options alone do not change that.
    EXPECT_TRUE(update->updateAnyApps);
    EXPECT_TRUE(update->pathToSelectAppsToUpdate.isEmpty());
    EXPECT_TRUE(update->quiet);
    EXPECT_TRUE(update->forceMajorVersionUpdate);
    EXPECT_FALSE(update->forceQuitRunningApps);

    const QString a = makeFolder(QStringLiteral("A.app"));
    const QString b = makeFolder(QStringLiteral("B.app"));
    // One path stands before the options and one after them, so paths and options may be mixed.
    // Both paths are kept, in the order typed.
    p = parse({"c", "update", a, "--force-quit-running-apps", "--force-preferred-language",
               "--force-libreoffice-english-language", "--force-replace-mas-with-nonmas-update", b});
    update = dynamic_cast<VKCLIOptParserUpdateResponse *>(p.response.get());
    ASSERT_NE(update, nullptr);
    // A single path is enough to turn this off, which keeps a command for chosen apps from
    // reaching the others.
    EXPECT_FALSE(update->updateAnyApps);
    EXPECT_EQ(update->pathToSelectAppsToUpdate, (QStringList{a, b}));
    EXPECT_TRUE(update->forceQuitRunningApps);
    EXPECT_TRUE(update->forcePreferredLanguage);
    EXPECT_TRUE(update->forceLibreOfficeEnglishLanguage);
    EXPECT_TRUE(update->forceReplaceMASWithNonMASUpdate);
    EXPECT_FALSE(update->forceMajorVersionUpdate);

    // A relative path is checked against the current folder and kept as typed.
    const QString previous = QDir::currentPath();
    // Makes the parent of the bundle the current folder, so that the bare name "A.app" exists when
    // the parser checks it.
    QDir::setCurrent(QFileInfo(a).absolutePath());
    p = parse({"c", "update", "A.app"});
    // Put back before the checks. The current folder belongs to the whole process, and a failing
    // ASSERT would return from here and leave it changed for the tests that follow.
    QDir::setCurrent(previous);
    update = dynamic_cast<VKCLIOptParserUpdateResponse *>(p.response.get());
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->pathToSelectAppsToUpdate, QStringList{QStringLiteral("A.app")});
}

TEST(VKCLIOptParser, UpdateRefusesPathsThatAreNoBundleName)
{
    const QString folder = makeFolder(QStringLiteral("Folder"));
    const QString upper = makeFolder(QStringLiteral("Upper.APP"));
    const QString app = makeFolder(QStringLiteral("Real.app"));
    // The three folders all exist, so it is the typed name that is refused: one has no suffix, one
    // has it in capitals, and one is a real bundle typed with a slash at the end. The suffix has
    // to be ".app" in lower case and has to end the argument.
    for (const QString &path : {folder, upper, app + QLatin1Char('/')}) {
        const Parsed p = parse({"c", "update", path});
        // A bad name gives the same code as a path that does not exist.
        EXPECT_EQ(p.error, 3) << path.toStdString();
        EXPECT_EQ(p.response, nullptr);
    }
}

TEST(VKCLIOptParser, UsageText)
{
    const QString usage = VKCLIOptParser::PrintableOptionsForExecutable(QStringLiteral("/usr/bin/velkora_client"));
    // The executable goes in as it was given, with its folder, once in each of the three usage
    // lines. Tabs, column padding and the blank line before the options are part of the
    // comparison.
    const QString expected = QStringLiteral(
        "Usage : /usr/bin/velkora_client list [--hide-uptodate-apps] [--hide-mas-apps] [--hide-unsupported-apps] [--json] [--quiet]\n"
        "Usage : /usr/bin/velkora_client scan [--outdated] [--modified] [--quiet]\n"
        "Usage : /usr/bin/velkora_client update [--quiet] [UPDATE_OPTIONS] <path_to_app...>\n\n"
        "UPDATE_OPTIONS:\n"
        "\t--force-quit-running-apps               proceed updating even if an app is running by automatially quitting it\n"
        "\t--force-major-version-update            proceed updating even if this is likely a major upgrade\n"
        "\t--force-replace-mas-with-nonmas-update  proceed updating even if the installed version is from the Mac App Store\n"
        "\t--force-preferred-language              proceed updating apps with different language downloads with the system language version\n"
        "\t--force-libreoffice-english-language    proceed updating LibreOffice with the english version\n");
    // Compared as std::string so that a mismatch is printed as readable text.
    EXPECT_EQ(usage.toStdString(), expected.toStdString());
}
