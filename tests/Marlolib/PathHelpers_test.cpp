/*
 * Checks the path, listing, size, read, write, alias, download and checksum helpers against real
 * files, with the expected values written out by hand. The tests that need files build a small
 * tree in a fresh temporary folder, call the helpers on it and compare the results. Links come
 * from symlinkTo, folders from Qt and file contents mostly from TestSupport. The download test
 * fetches from a test server instead. Failures are pinned as closely as successes: depending on
 * the helper, bad input gives a null value, an empty list, zero, false or a marker text.
 */
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/URLHelpers.h"

#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/xattr.h>
#include <unistd.h>

using namespace marlo;

using TestSupport::makeTempDir;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {
// The target is stored as given and need not exist, which the dangling-link tests rely on. A
// failed ASSERT leaves only this helper, so the calling test carries on without its link.
void symlinkTo(const QString &target, const QString &link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

} // namespace

TEST(PathHelpers, TildeExpansion)
{
    // Taken from the environment, so the expected paths follow whichever user runs the test.
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    struct Case { QString path; QString expanded; QString sudo; };
    // The two expansions differ only for a bare "~", which the sudo form leaves alone; "~/x"
    // expands in both. A tilde inside a path or before an unknown user name stays literal.
    const std::vector<Case> cases = {
        {"~", home, "~"},
        {"~/x", home + "/x", home + "/x"},
        {"/a/~/b", "/a/~/b", "/a/~/b"},
        {"~nosuchuser-velkora/x", "~nosuchuser-velkora/x", "~nosuchuser-velkora/x"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(expanded(c.path), c.expanded) << c.path.toStdString();
        EXPECT_EQ(expandedWithCareForSudo(c.path), c.sudo) << c.path.toStdString();
    }
    // The home folder of root differs between systems, so only an absolute result is required.
    EXPECT_TRUE(expanded("~root").startsWith("/"));
}

TEST(PathHelpers, DanglingSymlink)
{
    const QString dir = makeTempDir();
    writeFile(dir + "/target", "12345");
    symlinkTo(dir + "/target", dir + "/link");
    // With the target present the link counts as existing; once the target is removed below, the
    // same link no longer does, yet it is still reported as a symlink.
    EXPECT_TRUE(fileExists(dir + "/link"));
    QFile::remove(dir + "/target");
    const QString link = dir + "/link";
    EXPECT_FALSE(fileExists(link));
    EXPECT_TRUE(fileIsSymlink(link));
    // A symlink's own size is the byte length of the target path it stores, so this is neither 0
    // nor the 5 bytes the target once held.
    EXPECT_EQ(fileSize(link), quint64((dir + "/target").toUtf8().size()));
    EXPECT_EQ(fileSize(dir + "/missing"), 0u);
    EXPECT_FALSE(fileIsSymlink(dir + "/missing"));
    EXPECT_FALSE(fileExists(QString()));
}

TEST(PathHelpers, UniqueFile)
{
    const QString dir = makeTempDir();
    writeFile(dir + "/a.dmg", "x");
    writeFile(dir + "/a-0.dmg", "x");
    // The counter starts at 0 and goes before the extension: a.dmg and a-0.dmg are taken, so
    // a-1.dmg is the first free name.
    EXPECT_EQ(uniqueFile(dir + "/a.dmg"), dir + "/a-1.dmg");
    EXPECT_EQ(uniqueFile(dir + "/free.dmg"), dir + "/free.dmg");
    writeFile(dir + "/notes", "x");
    EXPECT_EQ(uniqueFile(dir + "/notes"), dir + "/notes-0.");
    // A dangling link occupies its name: writing there would write through the link.
    symlinkTo(dir + "/gone", dir + "/l.txt");
    EXPECT_EQ(uniqueFile(dir + "/l.txt"), dir + "/l-0.txt");
}

TEST(PathHelpers, PathsMatchingPattern)
{
    const QString dir = makeTempDir();
    QDir().mkpath(dir + "/Apps/One.app/Contents/Helpers/Inner.app/Contents");
    QDir().mkpath(dir + "/Apps/sub/Two.app");
    writeFile(dir + "/Apps/readme.txt", "x");
    // The double star crosses folder levels and also looks inside a match: Inner.app is found
    // although it lies within One.app. The result is sorted because the test does not depend on
    // the order of the matches.
    QStringList found = pathsMatchingPattern(dir + "/Apps/**.app");
    found.sort();
    EXPECT_EQ(found, (QStringList{dir + "/Apps/One.app", dir + "/Apps/One.app/Contents/Helpers/Inner.app",
                                  dir + "/Apps/sub/Two.app"}));
    // A single star yields nothing here, even though One.app lies directly in Apps.
    EXPECT_TRUE(pathsMatchingPattern(dir + "/Apps/*.app").isEmpty());
    EXPECT_TRUE(pathsMatchingPattern(dir + "/Apps/**.none").isEmpty());
    EXPECT_EQ(pathsMatchingPattern(dir + "/Apps/**").size(), directoryContentsRecursive(dir + "/Apps").size());
}

TEST(PathHelpers, Listings)
{
    const QString dir = makeTempDir();
    QDir().mkpath(dir + "/f/sub");
    writeFile(dir + "/f/.hidden", "x");
    writeFile(dir + "/f/sub/x", "x");
    // The flag starts out as the opposite of the expected outcome, here and in the loop below, so
    // a call that never set it would fail the test.
    bool ok = false;
    QStringList names = directoryContents(dir + "/f", &ok);
    names.sort();
    EXPECT_TRUE(ok);
    // Hidden files are listed, "." and ".." are not, and names are relative to the folder.
    EXPECT_EQ(names, (QStringList{".hidden", "sub"}));
    QStringList absolute = directoryContentsAbsolute(dir + "/f");
    absolute.sort();
    EXPECT_EQ(absolute, (QStringList{dir + "/f/.hidden", dir + "/f/sub"}));

    const QStringList rec = directoryContentsRecursive(dir + "/f");
    EXPECT_EQ(rec.size(), 3);
    EXPECT_LT(rec.indexOf("sub"), rec.indexOf("sub/x"));   // a folder before its contents
    EXPECT_TRUE(directoryContentsRecursiveAbsolute(dir + "/f").contains(dir + "/f/sub/x"));

    // A plain file and a missing path fail alike: an empty list, with ok cleared to tell it from
    // an empty folder.
    for (const QString &bad : {dir + "/f/sub/x", dir + "/missing"}) {
        EXPECT_TRUE(directoryContentsRecursive(bad).isEmpty());
        ok = true;
        EXPECT_TRUE(directoryContents(bad, &ok).isEmpty());
        EXPECT_FALSE(ok) << bad.toStdString();
    }
    // Links to folders are listed but not entered.
    symlinkTo(dir + "/f/sub", dir + "/f/linked");
    EXPECT_FALSE(directoryContentsRecursive(dir + "/f").contains("linked/x"));
}

// The path form of the folder size is the URL form's answer: every item below the
// folder that is not a folder, a symbolic link with its own (unfollowed) size.
TEST(PathHelpers, DirectorySizeMatchesTheURLForm)
{
    const QString dir = makeTempDir();
    writeFile(dir + "/three/a", "abc");
    writeFile(dir + "/nested/.hidden", "12345");
    writeFile(dir + "/nested/deeper/b", "1");
    QDir().mkpath(dir + "/empty");
    writeFile(dir + "/withlink/c", "xy");
    symlinkTo(dir + "/nested", dir + "/withlink/l");
    writeFile(dir + "/file", "12");
    // Following the link would add the 6 bytes inside nested; instead withlink must be 2 bytes for
    // c plus the length of the link's target path.
    const quint64 linkSize = quint64(QFile::encodeName(dir + "/nested").size());
    struct Case {
        QString path;
        quint64 size;
    };
    // The 6 for nested is 5 hidden bytes plus 1 from the deeper folder. A path that is itself a
    // file gives 0, not its 2 bytes.
    const std::vector<Case> cases = {
        {dir + "/three", 3}, {dir + "/nested", 6}, {dir + "/empty", 0}, {dir + "/withlink", 2 + linkSize},
        {dir + "/file", 0}, {dir + "/missing", 0}, {QString(), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(directorySize(c.path), c.size) << c.path.toStdString();
        EXPECT_EQ(directorySize(c.path), directorySize(fileURL(c.path))) << c.path.toStdString();
    }
}

TEST(PathHelpers, SymlinksInPath)
{
    // The temporary folder may itself be reached through a link, which would make the two negative
    // checks below fail, so its canonical path is used.
    const QString dir = QFileInfo(makeTempDir()).canonicalFilePath();
    QDir().mkpath(dir + "/real/inner");
    symlinkTo(dir + "/real", dir + "/alias");
    EXPECT_FALSE(fileHasSymlinkInPath(dir + "/real/"));
    EXPECT_FALSE(fileHasSymlinkInPath(dir + "/real/inner"));
    EXPECT_TRUE(fileHasSymlinkInPath(dir + "/alias/inner"));
    // The last component does not exist, but the link before it is still noticed and resolved, and
    // the missing rest is kept as it is.
    EXPECT_TRUE(fileHasSymlinkInPath(dir + "/alias/inner/notyet"));
    EXPECT_EQ(resolvingSymlinksInPath(dir + "/alias/inner/notyet"), dir + "/real/inner/notyet");

    // Nothing exists at these paths, so the /private prefix must be added without the item being
    // there; a path that already has it gets no second one.
    EXPECT_EQ(stringByResolvingSymlinksInPathFixed("/tmp/velkora-no-such-thing"), "/private/tmp/velkora-no-such-thing");
    EXPECT_EQ(stringByResolvingSymlinksInPathFixed("/private/var/x-velkora"), "/private/var/x-velkora");
    EXPECT_EQ(stringByResolvingSymlinksInPathFixed("/usr/velkora-none"), "/usr/velkora-none");
}

TEST(PathHelpers, WriteableProbeNeverTouchesAnExistingItem)
{
    const QString dir = makeTempDir();
    writeFile(dir + "/existing", "keep");
    // An item that is already there counts as not writeable, whatever its permissions, and its
    // contents stay as they were.
    EXPECT_FALSE(isWriteablePath(dir + "/existing"));
    EXPECT_EQ(readFile(dir + "/existing"), QByteArray("keep"));
    EXPECT_TRUE(isWriteablePath(dir + "/probe"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/probe"));
    EXPECT_FALSE(isWriteablePath(dir + "/missing-folder/probe"));
}

TEST(PathHelpers, ContentsReadAndWriteAtomically)
{
    const QString dir = makeTempDir();
    const QString file = dir + "/data.bin";
    // Null means the read failed; an empty file gives an empty but non-null array, as checked
    // after the second write.
    EXPECT_TRUE(contents(file).isNull());
    EXPECT_TRUE(contents(dir).isNull());
    EXPECT_TRUE(setContents(file, QByteArray("one")));
    EXPECT_EQ(contents(file), QByteArray("one"));
    EXPECT_TRUE(setContents(file, QByteArray("")));
    EXPECT_FALSE(contents(file).isNull());
    EXPECT_TRUE(contents(file).isEmpty());

    // Only a null array is refused. The empty, non-null one above is valid data and truncates the
    // file.
    QString log = TestSupport::capturedOutput([&] { EXPECT_FALSE(setContents(file, QByteArray())); });
    EXPECT_TRUE(log.contains("Error: can not write null data to file " + file)) << log.toStdString();

    const QString inMissing = dir + "/no/such/folder/x";
    log = TestSupport::capturedOutput([&] { EXPECT_FALSE(setContents(inMissing, QByteArray("x"))); });
    EXPECT_TRUE(log.contains("Error: writing data to file has failed (file: " + inMissing + " data: 1 error:")) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + "/no"));

    // A write that fails midway leaves the old contents and nothing beside them.
    ASSERT_TRUE(setContents(file, QByteArray("kept")));
    {
        // The 8192 bytes written below exceed this limit of 4096, so the write breaks off partway.
        // The inner braces end the limit before the file is read back.
        TestSupport::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        TestSupport::capturedOutput([&] { EXPECT_FALSE(setContents(file, QByteArray(8192, 'n'))); });
    }
    EXPECT_EQ(contents(file), QByteArray("kept"));
    EXPECT_EQ(TestSupport::fileNames(dir), QStringList{"data.bin"});

    // Root can read a file without any permission bits, so this check makes sense only for other
    // users.
    if (::geteuid() != 0) {
        writeFile(dir + "/locked", "secret");
        QFile::setPermissions(dir + "/locked", QFileDevice::Permissions());
        EXPECT_TRUE(contents(dir + "/locked").isNull());
    }
}

TEST(PathHelpers, RestrictedAndAliasFacts)
{
    const QString dir = makeTempDir();
    writeFile(dir + "/plain", "x");
    EXPECT_FALSE(fileIsRestricted(dir + "/plain"));
    EXPECT_FALSE(fileIsRestricted(dir + "/missing"));
    // Some file systems refuse user attributes, so the positive check runs only if setting one
    // worked. The value is empty: the presence of the attribute is enough.
    if (::setxattr(QFile::encodeName(dir + "/plain").constData(), "user.com.apple.rootless", "", 0, 0) == 0) {
        EXPECT_TRUE(fileIsRestricted(dir + "/plain"));
    }

    // The explicit lengths are needed because the data contains zero bytes; without them the array
    // would end after "book". The short file breaks off inside the second marker and is therefore
    // no alias.
    writeFile(dir + "/alias", QByteArray("book\0\0\0\0mark\0\0\0\0", 16));
    writeFile(dir + "/short", QByteArray("book\0\0\0\0ma", 10));
    symlinkTo(dir + "/alias", dir + "/link");
    QDir().mkpath(dir + "/folder");
    // An alias is a file with bookmark data, in both forms; a symbolic link is none.
    struct Case {
        QString path;
        bool alias;
    };
    const std::vector<Case> cases = {
        {dir + "/alias", true}, {dir + "/plain", false}, {dir + "/short", false}, {dir + "/link", false},
        {dir + "/folder", false}, {dir + "/missing", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fileIsAlias(c.path), c.alias) << c.path.toStdString();
        EXPECT_EQ(fileIsAlias(fileURL(c.path)), c.alias) << c.path.toStdString();
    }
    EXPECT_FALSE(fileIsAlias(QUrl(QStringLiteral("https://example.com/alias"))));
    // The header is enough to be recognised as an alias, but these 16 bytes yield no target.
    EXPECT_TRUE(fileAliasTarget(dir + "/alias").isNull());
}

// The text forms of the downloads take the text as a URL; only web addresses are
// fetched.
TEST(PathHelpers, DownloadsOfAURLText)
{
    TestSupport::StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/page"), TestSupport::StandInServer::Answer::withBody("page body"));
    const QString page = server.url(QStringLiteral("/page")).toString();
    // The file really exists, so a null result below shows that the local path was refused, not
    // that nothing was found.
    const QString secret = makeTempDir() + QStringLiteral("/secret.txt");
    ASSERT_TRUE(writeFile(secret, "local secret"));

    EXPECT_EQ(download(page), QByteArray("page body"));
    for (const QString &text : {secret, fileURL(secret).toString(), QStringLiteral("not a url %%"), QString()}) {
        EXPECT_TRUE(download(text).isNull()) << text.toStdString();
        EXPECT_TRUE(downloadWithCurl(text).isNull()) << text.toStdString();
    }
    if (QFile::exists(QStringLiteral("/usr/bin/curl"))) { EXPECT_EQ(downloadWithCurl(page), QStringLiteral("page body")); }
}

TEST(PathHelpers, UrlsAndResources)
{
    EXPECT_EQ(fileURL("/a b").toString(), "file:///a b");
    EXPECT_TRUE(URL("https://example.com/x?y=1").isValid());
    EXPECT_FALSE(URL("http://exa mple.com/%zz").isValid());
    EXPECT_FALSE(URL(QString()).isValid());
    EXPECT_TRUE(resourcePath("velkora-no-such-resource.png").isNull());
}

TEST(PathHelpers, FileChecksumReportsUnreadableFiles)
{
    const QString dir = makeTempDir();
    writeFile(dir + "/abc", "abc");
    // The well-known SHA-1 digest of "abc", in lowercase hex.
    EXPECT_EQ(fileChecksumSHA(dir + "/abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A missing file gives this marker text, while one that exists but cannot be hashed, such as a
    // folder, gives null. Callers have to tell the two apart.
    EXPECT_EQ(fileChecksumSHA(dir + "/missing"), "NoFile");
    EXPECT_TRUE(fileChecksumSHA(dir).isNull());
    // Exists, opens, but every read fails (also for root): no digest of empty input.
    EXPECT_TRUE(fileChecksumSHA("/proc/self/mem").isNull());
    EXPECT_TRUE(contents("/proc/self/mem").isNull());
    if (::geteuid() != 0) {
        writeFile(dir + "/locked", "abc");
        QFile::setPermissions(dir + "/locked", QFileDevice::Permissions());
        const QString digest = fileChecksumSHA(dir + "/locked");
        EXPECT_TRUE(digest.isNull()) << digest.toStdString();
    }
}
