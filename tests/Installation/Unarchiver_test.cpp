/*
 * Checks how update archives are unpacked, on two levels: through the unarchiver object chosen for
 * a file name, and by running the app's ditto and tar tools directly. A test writes an archive
 * from a list of entries, extracts it, and then looks at the resulting tree, file modes, links,
 * error texts or the room left on the volume. The first level goes through the fixture's unpack()
 * and steers the tool with defaults; the second goes through runProgram() with toolArguments(),
 * reads exit code and standard error, and can pass the free-space reserve in the environment.
 * Tests that need a volume of their own skip themselves, or that part, where none can be mounted.
 */
#include "Installation/Unarchiving/QZSUUnarchiver.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>


using namespace TestSupport;
using namespace InstallationTestSupport;
using ArchiveFixtures::Entry;
using ArchiveFixtures::Format;

namespace {

// Googletest builds a new fixture object for every TEST_F and calls SetUp() before the body, so no
// test can rely on what another one left in these members.
class Unarchiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        useBuiltTools();
        work = makeTempDir(QStringLiteral("unarchive"));
        // The archive lies one level down, so "outside" can be watched.
        QDir().mkpath(work + QStringLiteral("/dl"));
    }
    // Only builds the path; the caller still has to write the file. The destination folder is a
    // sibling of the archive, so an entry "../../escaped.txt" in dl/bad1.zip would go from
    // dl/bad1_folder up to work/escaped.txt, where a test can look for it.
    QString archive(const QString &name) const { return work + QStringLiteral("/dl/") + name; }

    // An empty result means success, so ASSERT_FALSE(unpack(path)) reads as "it extracted". A name
    // that gets no unarchiver comes back as an error of the "test" domain, so that a misnamed
    // fixture cannot pass for a successful extraction.
    std::optional<Platform::Error> unpack(const QString &path)
    {
        auto unarchiver = QZSUUnarchiver::unarchiverForPath(path, QString(), QString());
        if (!unarchiver) return Platform::Error(QStringLiteral("test"), -1);
        return unarchiver->unarchive();
    }

    // A small bundle with something to check of each kind: nested folders, a plain file, an
    // executable with mode 0755 and a relative link. The link climbs one level from MacOS, so
    // "../Info.plist" means Foo.app/Contents/Info.plist and stays inside the bundle.
    QList<Entry> appEntries() const
    {
        return {Entry::folder(QStringLiteral("Foo.app")), Entry::folder(QStringLiteral("Foo.app/Contents")),
                Entry::file(QStringLiteral("Foo.app/Contents/Info.plist"), "<plist/>"),
                Entry::folder(QStringLiteral("Foo.app/Contents/MacOS")),
                Entry::file(QStringLiteral("Foo.app/Contents/MacOS/Foo"), "binary", 0755),
                Entry::symlink(QStringLiteral("Foo.app/Contents/MacOS/Current"), QStringLiteral("../Info.plist"))};
    }

    QString work;
};

} // namespace

// Endings match with their case: "App.zip" gets an unarchiver and "App.ZIP" gets none. A bare
// "App.gz" gets none either, although "App.tar.gz" does, because the whole double ending counts.
TEST(UnarchiverChoice, FileNameEndingsPickTheUnarchiverWithCase)
{
    struct Case {
        const char *name;
        const char *expected;   // class, or "" for none
        const char *argument;   // the tool's fixed argument
    };
    const Case cases[] = {
        {"App.zip", "QZSUUnpipedUnarchiver", "-x"},
        {"App.ZIP", "", ""},
        {"App.tar", "QZSUPipedUnarchiver", "-xC"},
        {"App.tar.gz", "QZSUPipedUnarchiver", "-zxC"},
        {"App.tgz", "QZSUPipedUnarchiver", "-zxC"},
        {"App.tar.bz2", "QZSUPipedUnarchiver", "-jxC"},
        {"App.tbz", "QZSUPipedUnarchiver", "-jxC"},
        {"App.tbz2", "QZSUPipedUnarchiver", "-jxC"},
        {"App.tar.xz", "QZSUPipedUnarchiver", "-zxC"},
        {"App.txz", "QZSUPipedUnarchiver", "-zxC"},
        {"App.tar.lzma", "QZSUPipedUnarchiver", "-zxC"},
        {"App.gz", "", ""},
        {"App.dmg", "QZSUDiskImageUnarchiver2", ""},
        {"App.DMG", "", ""},
        {"App", "", ""},
    };
    for (const Case &c : cases) {
        // The test creates nothing under /d, so the choice has to come from the name alone and not
        // from the file's content.
        const QString path = QStringLiteral("/d/") + QString::fromLatin1(c.name);
        auto unarchiver = QZSUUnarchiver::unarchiverForPath(path, QString(), QString());
        const QString expected = QString::fromLatin1(c.expected);
        if (expected.isEmpty()) {
            // This branch must leave the iteration, since there is no object whose description
            // could be read below.
            EXPECT_FALSE(unarchiver) << c.name;
            continue;
        }
        ASSERT_TRUE(unarchiver) << c.name;
        // The description carries class and path, for example "QZSUUnpipedUnarchiver
        // </d/App.zip>", which lets the test tell the class without a cast. The two-argument arg()
        // replaces both places in one pass, so a percent sign in the path would not be taken for a
        // place marker.
        EXPECT_EQ(unarchiver->description(), QStringLiteral("%1 <%2>").arg(expected, path)) << c.name;
        if (expected.startsWith(QLatin1String("QZSUDiskImage"))) continue;   // no tool table
        const auto command = expected == QLatin1String("QZSUUnpipedUnarchiver")
                                 ? QZSUUnpipedUnarchiver::commandAndArgumentsConformingToTypeOfPath(path)
                                 : QZSUPipedUnarchiver::commandAndArgumentsConformingToTypeOfPath(path);
        ASSERT_TRUE(command) << c.name;
        // The tool's fixed argument is the second item of the list. value(1) yields an empty
        // string when the list is shorter, so a missing argument shows up as a failed comparison
        // and not as an access past the end.
        EXPECT_EQ(command->value(1), QString::fromLatin1(c.argument)) << c.name;
    }
}

// A double ending keeps its first half: "App.tar.gz" becomes "App.tar_folder". Different archives
// can therefore share a folder, as "App.zip" and "App" both give "App_folder"; tests below that
// extract several archives of one base name have to reckon with that.
TEST(UnarchiverChoice, DestinationFolderDropsOnlyTheLastExtension)
{
    EXPECT_EQ(QZSUUnarchiverDestinationFolder(QStringLiteral("/t/App.zip")), QStringLiteral("/t/App_folder"));
    EXPECT_EQ(QZSUUnarchiverDestinationFolder(QStringLiteral("/t/App.tar.gz")), QStringLiteral("/t/App.tar_folder"));
    EXPECT_EQ(QZSUUnarchiverDestinationFolder(QStringLiteral("/t/App")), QStringLiteral("/t/App_folder"));
}

TEST_F(Unarchiver, EveryFormatExtractsTheBundleBesideTheArchive)
{
    struct Case {
        const char *name;
        Format format;
        const char *folder;
    };
    // The names lead to just two folders, Foo_folder and Foo.tar_folder, and the loop does not
    // clear them. Later archives are thus extracted over the bundle of an earlier one, and tree,
    // content, mode and link must still come out the same.
    const Case cases[] = {
        {"Foo.zip", Format::Zip, "Foo_folder"},       {"Foo.tar", Format::Tar, "Foo_folder"},
        {"Foo.tar.gz", Format::TarGz, "Foo.tar_folder"}, {"Foo.tbz2", Format::TarBz2, "Foo_folder"},
        {"Foo.tar.xz", Format::TarXz, "Foo.tar_folder"}, {"Foo.txz", Format::TarXz, "Foo_folder"},
        {"Foo.tar.lzma", Format::TarLzma, "Foo.tar_folder"},
    };
    for (const Case &c : cases) {
        const QString path = archive(QString::fromLatin1(c.name));
        ASSERT_TRUE(ArchiveFixtures::writeArchive(path, c.format, appEntries())) << c.name;
        const auto error = unpack(path);
        // Googletest evaluates the streamed message only when the assertion fails, so the error is
        // dereferenced here only when there is one.
        ASSERT_FALSE(error) << c.name << " " << error->description().toStdString();
        const QString folder = work + QStringLiteral("/dl/") + QString::fromLatin1(c.folder);
        // The expected list is in name order, not in the order of appEntries(), which puts the
        // file Foo before the link Current.
        EXPECT_EQ(treeOf(folder), (QStringList{"Foo.app", "Foo.app/Contents", "Foo.app/Contents/Info.plist",
                                              "Foo.app/Contents/MacOS", "Foo.app/Contents/MacOS/Current",
                                              "Foo.app/Contents/MacOS/Foo"}))
            << c.name;
        EXPECT_EQ(readFile(folder + QStringLiteral("/Foo.app/Contents/MacOS/Foo")), QByteArray("binary")) << c.name;
        EXPECT_EQ(modeOf(folder + QStringLiteral("/Foo.app/Contents/MacOS/Foo")), 0755) << c.name;
        // symLinkTarget() gives the target as an absolute path, which is why the stored
        // "../Info.plist" is compared with the full path of the plist.
        EXPECT_EQ(QFile::symLinkTarget(folder + QStringLiteral("/Foo.app/Contents/MacOS/Current")),
                  folder + QStringLiteral("/Foo.app/Contents/Info.plist"))
            << c.name;
    }
}

// The hostile entries aim at the name escaped.txt or at the file victim, so one set of checks
// after the extraction covers the whole table. A refusal must also be the unarchiver's own error
// with code 3000, not the "test" error of unpack().
TEST_F(Unarchiver, UnsafeArchivesAreRefusedAndNothingLandsOutside)
{
    struct Case {
        const char *label;
        Format format;
        QList<Entry> entries;
    };
    // The chain of links needs the real file system to be seen through. Read as text, "x/x/../.."
    // cancels out to the folder itself. On disk x points to ".", so x/x is still the destination
    // folder, and the two ".." steps then climb out of it to the work folder. A check that only
    // normalizes the text of a target would let it pass.
    const QList<Case> cases = {
        {"zip slip", Format::Zip, {Entry::file(QStringLiteral("../../escaped.txt"), "x")}},
        {"dot-dot inside a name", Format::TarGz, {Entry::file(QStringLiteral("Foo.app/../../escaped.txt"), "x")}},
        {"absolute name", Format::Tar, {Entry::file(work + QStringLiteral("/escaped.txt"), "x")}},
        {"absolute link", Format::Zip, {Entry::symlink(QStringLiteral("escaped.txt"), work)}},
        {"link up and out", Format::TarXz, {Entry::folder(QStringLiteral("a")),
                                            Entry::symlink(QStringLiteral("a/escaped.txt"), QStringLiteral("../../.."))}},
        {"chain of links that lexically stays inside", Format::TarGz,
         {Entry::symlink(QStringLiteral("x"), QStringLiteral(".")),
          Entry::symlink(QStringLiteral("escaped.txt"), QStringLiteral("x/x/../.."))}},
        {"hard link out", Format::Tar, {Entry::hardlink(QStringLiteral("escaped.txt"), QStringLiteral("../victim"))}},
        {"write through a link", Format::Tar, {Entry::symlink(QStringLiteral("d"), QStringLiteral("sub")),
                                               Entry::folder(QStringLiteral("sub")),
                                               Entry::file(QStringLiteral("d/escaped.txt"), "x")}},
    };
    // Target of the hard link case: "../victim" seen from dl/bad7_folder is dl/victim. Its content
    // is compared after each case, so a write that reached it through a link would show.
    writeFile(work + QStringLiteral("/dl/victim"), "victim");
    int n = 0;
    for (const Case &c : cases) {
        // The counter gives each case its own archive and so its own destination folder, bad1.zip
        // going to bad1_folder. The ending has to fit the format because the unarchiver is chosen
        // by name; a new format in the table needs its own branch here, or it is named txz.
        const QString path = archive(QStringLiteral("bad%1.%2").arg(++n).arg(
            c.format == Format::Zip ? QStringLiteral("zip") : c.format == Format::Tar ? QStringLiteral("tar")
            : c.format == Format::TarGz ? QStringLiteral("tgz") : QStringLiteral("txz")));
        ASSERT_TRUE(ArchiveFixtures::writeArchive(path, c.format, c.entries)) << c.label;
        const auto error = unpack(path);
        ASSERT_TRUE(error) << c.label;
        EXPECT_EQ(error->domain(), QZSUErrorDomain) << c.label;
        EXPECT_EQ(error->code(), 3000) << c.label;
        EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/escaped.txt"))) << c.label;
        EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/dl/escaped.txt"))) << c.label;
        EXPECT_EQ(readFile(work + QStringLiteral("/dl/victim")), QByteArray("victim")) << c.label;
        // No link that leads outside is left in the folder either.
        const QString folder = QZSUUnarchiverDestinationFolder(path);
        // isSymLink() looks at the link itself. exists() follows links and reports a dangling one
        // as missing, so it could not show that a bad link was left behind.
        EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/escaped.txt")).isSymLink()) << c.label;
    }
}

// Counterpart of the refusals above: frameworks need links of this kind. Reading F.framework/F
// passes through two of them, first to Versions/Current/F and from there, as Current points to A,
// to Versions/A/F. The link in Helper.app climbs two levels, which brings it to the top of the
// destination folder and not beyond it.
TEST_F(Unarchiver, LinksThatStayInsideAreKept)
{
    const QString path = archive(QStringLiteral("Fw.tgz"));
    ASSERT_TRUE(ArchiveFixtures::writeArchive(
        path, Format::TarGz,
        {Entry::folder(QStringLiteral("F.framework/Versions/A")), Entry::file(QStringLiteral("F.framework/Versions/A/F"), "f"),
         Entry::symlink(QStringLiteral("F.framework/Versions/Current"), QStringLiteral("A")),
         Entry::symlink(QStringLiteral("F.framework/F"), QStringLiteral("Versions/Current/F")),
         Entry::folder(QStringLiteral("Helper.app/Contents")),
         Entry::symlink(QStringLiteral("Helper.app/Contents/Frameworks"), QStringLiteral("../../F.framework"))}));
    ASSERT_FALSE(unpack(path));
    EXPECT_EQ(readFile(QZSUUnarchiverDestinationFolder(path) + QStringLiteral("/F.framework/F")), QByteArray("f"));
}

// The setuid and setgid bits go, so 04755 and 02755 both become 0755, and of 0777 only the write
// bit for others goes, leaving 0775. The group's write bit has to survive, so a usual umask of 022
// must not cut into the result, and 0640 has to come through unchanged.
TEST_F(Unarchiver, SpecialBitsAndWorldWritePermissionAreNeverGiven)
{
    const QString path = archive(QStringLiteral("Modes.zip"));
    ASSERT_TRUE(ArchiveFixtures::writeArchive(
        path, Format::Zip,
        {Entry::file(QStringLiteral("setuid"), "x", 04755), Entry::file(QStringLiteral("setgid"), "x", 02755),
         Entry::file(QStringLiteral("open"), "x", 0777), Entry::file(QStringLiteral("plain"), "x", 0640)}));
    ASSERT_FALSE(unpack(path));
    const QString folder = QZSUUnarchiverDestinationFolder(path);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/setuid")), 0755);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/setgid")), 0755);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/open")), 0775);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/plain")), 0640);
}

// An entry of such a type makes the whole extraction fail; leaving the pipe out and reporting
// success would not pass.
TEST_F(Unarchiver, DevicesAndFifosAreRefused)
{
    Entry fifo;
    fifo.name = QStringLiteral("pipe");
    fifo.type = Entry::Type::Fifo;
    const QString path = archive(QStringLiteral("Fifo.tar"));
    ASSERT_TRUE(ArchiveFixtures::writeArchive(path, Format::Tar, {fifo}));
    const auto error = unpack(path);
    ASSERT_TRUE(error);
    EXPECT_FALSE(QFileInfo::exists(QZSUUnarchiverDestinationFolder(path) + QStringLiteral("/pipe")));
}

// The tree is compared as a whole, so both a leftover __MACOSX folder and a stray "._Info.plist"
// would fail the test. The archive has no entries for the folders Foo.app and Contents; they come
// into being on the way to the plist.
TEST_F(Unarchiver, MetadataFolderOfZipArchivesIsSkipped)
{
    const QString path = archive(QStringLiteral("Mac.zip"));
    ASSERT_TRUE(ArchiveFixtures::writeArchive(path, Format::Zip,
                                              {Entry::file(QStringLiteral("Foo.app/Contents/Info.plist"), "p"),
                                               Entry::file(QStringLiteral("__MACOSX/Foo.app/Contents/._Info.plist"), "m")}));
    ASSERT_FALSE(unpack(path));
    EXPECT_EQ(treeOf(QZSUUnarchiverDestinationFolder(path)),
              (QStringList{"Foo.app", "Foo.app/Contents", "Foo.app/Contents/Info.plist"}));
}

TEST_F(Unarchiver, EmptyArchiveFailsBeforeAnyToolRuns)
{
    // With the ZIP tool set to a path that does not exist, starting it would give a launch error.
    // The message about an empty archive therefore shows that the size is checked before the tool
    // is started.
    marlo::setDefaultString(QStringLiteral("DittoToolPath"), work + QStringLiteral("/no-such-tool"));
    for (const char *name : {"Empty.zip", "Empty.tar.gz"}) {
        const QString path = archive(QString::fromLatin1(name));
        writeFile(path, QByteArray());
        const auto error = unpack(path);
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->localizedDescription(), QStringLiteral("Extraction failed, archive '%1' is empty").arg(path));
    }
}

// Three ways for a tool to fail, each with its own error text: it prints something, it cannot be
// started, or it returns a status other than 0.
TEST_F(Unarchiver, ToolOutputOrStatusOrMissingToolFail)
{
    const QString path = archive(QStringLiteral("Foo.zip"));
    ASSERT_TRUE(ArchiveFixtures::writeArchive(path, Format::Zip, appEntries()));
    const QString chatty = work + QStringLiteral("/chatty");
    // Stands in for the ZIP tool, ignores its arguments and ends with status 0. Its one line of
    // output alone has to turn the run into a failure.
    writeFile(chatty, "#!/bin/sh\necho warning: something\nexit 0\n");
    // Without the execute permission the script could not be launched, and the test would meet the
    // launch error instead of the one about output.
    QFile::setPermissions(chatty, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    marlo::setDefaultString(QStringLiteral("DittoToolPath"), chatty);
    auto error = unpack(path);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(),
              QStringLiteral("Extraction failed, command '%1' returned 0 and string: warning: something\n").arg(chatty));

    // The archive is the same intact one, so the error can only come from the tool that is
    // missing.
    marlo::setDefaultString(QStringLiteral("DittoToolPath"), work + QStringLiteral("/missing"));
    error = unpack(path);
    ASSERT_TRUE(error);
    // Only the beginning is compared, because the text of the exception follows it.
    EXPECT_TRUE(error->localizedDescription().startsWith(QStringLiteral("Extraction failed, -[NSTask launch] threw exception '")));

    const QString tarPath = archive(QStringLiteral("Junk.tar.gz"));
    // Not empty, so it gets past the check for empty archives and reaches the tar tool, which
    // cannot read it. The changed DittoToolPath has no effect on this archive.
    writeFile(tarPath, QByteArray(5000, 'j'));
    error = unpack(tarPath);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(),
              QStringLiteral("Extraction failed, command '%1' returned 1").arg(QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/tar")));
}

// A destination folder left by an earlier attempt is neither an error nor wiped first: the old
// file stays and the bundle is put next to it.
TEST_F(Unarchiver, LeftoverFolderIsReusedWithItsContent)
{
    const QString path = archive(QStringLiteral("Foo.zip"));
    ASSERT_TRUE(ArchiveFixtures::writeArchive(path, Format::Zip, appEntries()));
    const QString folder = QZSUUnarchiverDestinationFolder(path);
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/earlier.txt"), "old");
    ASSERT_FALSE(unpack(path));
    EXPECT_EQ(readFile(folder + QStringLiteral("/earlier.txt")), QByteArray("old"));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Foo.app/Contents/Info.plist")));
}

namespace {

// The tests tell the two tools apart by comparing with these paths. VELKORA_APP_DIR has to be a
// string literal, since the compiler joins it with the text that follows.
const QString kDitto = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/ditto");
const QString kTar = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/tar");

// The tool's command line for the archive and the folder.
QStringList toolArguments(const QString &tool, const QString &archive, const QString &folder)
{
    // Whatever is not kDitto gets tar's form, so a third tool would need its own branch here.
    if (tool == kDitto) return {QStringLiteral("-x"), QStringLiteral("-k"), archive, folder};
    return {QStringLiteral("-x"), QStringLiteral("-f"), archive, QStringLiteral("-C"), folder};
}

} // namespace

// A write that fails midway fails the extraction with the tool's reason:
// libarchive reports it as a mere warning, which must not pass for success. A
// full volume (one of the test's own, where the system allows it) fills the
// file's rest with a hole; a file-size limit makes the write fail with EFBIG.
TEST_F(Unarchiver, WriteErrorsFailTheTools)
{
    QList<Entry> entries = appEntries();
    // Larger than both limits below, the file-size limit of 100000 bytes and the volume of 262144,
    // while the bundle's other files hold only a few bytes. So this is the entry whose write
    // fails, and its name can be expected in the message.
    entries << Entry::file(QStringLiteral("Foo.app/Contents/Resources.bin"), QByteArray(300000, '\0'));
    InstallationTestSupport::SmallVolume volume(256 * 1024);
    for (const QString &tool : {kDitto, kTar}) {
        const QString path = archive(tool == kDitto ? QStringLiteral("Full.zip") : QStringLiteral("Full.tar.gz"));
        ASSERT_TRUE(ArchiveFixtures::writeArchive(path, tool == kDitto ? Format::Zip : Format::TarGz, entries));
        for (const bool fullVolume : {false, true}) {
            SCOPED_TRACE(tool.toStdString() + (fullVolume ? " on a full volume" : " under a file-size limit"));
            if (fullVolume && !volume.active()) continue;   // no volume of its own here
            const QString folder = fullVolume ? volume.path() + QStringLiteral("/out") : QZSUUnarchiverDestinationFolder(path);
            ProcessResult r;
            if (fullVolume) {
                // The reserve is set to 0 so that the check of free space does not refuse this
                // tiny volume beforehand; the write itself has to be what fails.
                r = runProgram(tool, toolArguments(tool, path, folder), {QStringLiteral("VELKORA_EXTRACTION_FREE_SPACE_RESERVE=0")});
            } else {
                // The object lives in this block only, around the one run, and is gone before the
                // next archive of more than 100000 bytes of content is written.
                FileSizeLimit limit(100000);
                ASSERT_TRUE(limit.active());
                r = runProgram(tool, toolArguments(tool, path, folder));
            }
            EXPECT_EQ(r.exitCode, 1) << r.err.constData();
            EXPECT_TRUE(r.err.contains(QByteArray("cannot write \"Foo.app/Contents/Resources.bin\": Write failed (")
                                       + (fullVolume ? "No space left on device)" : "File too large)")))
                << r.err.constData();
            // The file that could not be finished must be removed, or a truncated one could be
            // taken for the real thing.
            EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Foo.app/Contents/Resources.bin")));
            // On the small volume both tools use the same "out" folder, so what one of them wrote
            // must not take up room or lie in the way for the other.
            QDir(folder).removeRecursively();
        }
    }
}

// Archives cut short anywhere (in a header, in the data) fail with a message and
// never crash the tools, also where libarchive has no error text to give.
TEST_F(Unarchiver, ArchivesCutShortFailWithoutCrashing)
{
    for (const QString &tool : {kDitto, kTar}) {
        const QString whole = archive(tool == kDitto ? QStringLiteral("Whole.zip") : QStringLiteral("Whole.tgz"));
        ASSERT_TRUE(ArchiveFixtures::writeArchive(whole, tool == kDitto ? Format::Zip : Format::TarGz, appEntries()));
        const QByteArray bytes = readFile(whole);
        // Two fixed cuts near the start, one in the middle and one just before the end. The
        // archive has to be longer than 83 bytes: left() returns everything when asked for more
        // than there is, and the tool would then succeed. The casts give the list a single element
        // type, that of size().
        for (const qsizetype length : {qsizetype(64), qsizetype(83), bytes.size() / 2, bytes.size() - 10}) {
            SCOPED_TRACE(tool.toStdString() + " cut at " + std::to_string(length));
            const QString cut = archive(QStringLiteral("Cut%1.%2").arg(length).arg(tool == kDitto ? QStringLiteral("zip")
                                                                                                   : QStringLiteral("tgz")));
            writeFile(cut, bytes.left(length));
            const ProcessResult r = runProgram(tool, toolArguments(tool, cut, QZSUUnarchiverDestinationFolder(cut)));
            EXPECT_EQ(r.exitCode, 1) << r.err.constData();   // not a crash (-1)
            // The message has to begin with the tool's own name, which shows that the tool ended
            // by itself and reported a reason.
            EXPECT_TRUE(r.err.startsWith(tool == kDitto ? "ditto: " : "tar: ")) << r.err.constData();
        }
    }
}

// An archive expands to at most its size times the ratio, or the floor when that
// is larger: a bomb (a small archive of a large file of zeros) stops there, and
// the same archive within the settings' limits extracts whole.
TEST_F(Unarchiver, ExtractionStopsAtTheInflationLimits)
{
    const QByteArray zeros(8 << 20, '\0');
    struct Case {
        const char *label;
        double ratio;
        qint64 floor;
        bool refused;
    };
    // The file expands to 8 MiB, 8388608 bytes. In the first case the 1 MiB floor is too low, and
    // 100 times the archive's size stays below 8 MiB as long as the archive has at most 83886
    // bytes. A ratio of 100000 allows 8 MiB from 84 bytes on, and a floor of 64 MiB allows it
    // whatever the ratio gives.
    const Case cases[] = {
        {"ratio and floor below the expansion", 100, 1 << 20, true},
        {"ratio above it", 100000, 1 << 20, false},
        {"floor above it", 100, qint64(64) << 20, false},
    };
    for (const char *name : {"Bomb.zip", "Bomb.tgz"}) {
        const QString path = archive(QString::fromLatin1(name));
        ASSERT_TRUE(ArchiveFixtures::writeArchive(path, QString::fromLatin1(name).endsWith(QLatin1String("zip")) ? Format::Zip : Format::TarGz,
                                                  {Entry::file(QStringLiteral("zeros.bin"), zeros)}));
        ASSERT_LT(QFileInfo(path).size(), 100 * 1024);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.label);
            marlo::setDefaultObject(QStringLiteral("HiddenOptionExtractionRatioLimit"), c.ratio);
            marlo::setDefaultObject(QStringLiteral("HiddenOptionExtractionSizeFloor"), c.floor);
            const QString folder = QZSUUnarchiverDestinationFolder(path);
            // Bomb.zip and Bomb.tgz share Bomb_folder, and a case that goes through leaves the 8
            // MiB file there. Without this, the refused case of the second archive would find that
            // file and not the 0 bytes it expects.
            QDir(folder).removeRecursively();
            const auto error = unpack(path);
            // size() is 0 for a file that does not exist, so it can be asked before it is known
            // whether the extraction was refused.
            const qint64 written = QFileInfo(folder + QStringLiteral("/zeros.bin")).size();
            if (c.refused) {
                ASSERT_TRUE(error);
                // The ZIP tool's reason comes with the error; the TAR tool's goes to standard error.
                if (path.endsWith(QLatin1String("zip"))) {
                    EXPECT_TRUE(error->localizedDescription().contains(QLatin1String("expands to more than")))
                        << error->localizedDescription().toStdString();
                }
                EXPECT_EQ(written, 0);   // the refused file does not stay
            } else {
                EXPECT_FALSE(error) << error->localizedDescription().toStdString();
                EXPECT_EQ(written, zeros.size());
            }
        }
    }
    // Both limits go back to what holds without a setting, so that later tests in the process do
    // not run with the last case's values.
    marlo::removeDefault(QStringLiteral("HiddenOptionExtractionRatioLimit"));
    marlo::removeDefault(QStringLiteral("HiddenOptionExtractionSizeFloor"));
}

// The tools leave a reserve of the volume's free space: an extraction that would
// cut into it fails before writing.
TEST_F(Unarchiver, ExtractionLeavesTheVolumeAReserve)
{
    const QString path = archive(QStringLiteral("Foo.zip"));
    ASSERT_TRUE(ArchiveFixtures::writeArchive(path, Format::Zip, appEntries()));
    const QString folder = QZSUUnarchiverDestinationFolder(path);
    // A reserve of 1e18 bytes is far more than ordinary volumes have free, so the refusal does not
    // depend on the machine. The second run repeats the command with a reserve of 0 and succeeds,
    // which shows that the reserve alone was the reason.
    ProcessResult r = runProgram(kDitto, toolArguments(kDitto, path, folder),
                                 {QStringLiteral("VELKORA_EXTRACTION_FREE_SPACE_RESERVE=1e18")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("not enough free space on the volume")) << r.err.constData();
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Foo.app/Contents/MacOS/Foo")));
    r = runProgram(kDitto, toolArguments(kDitto, path, folder), {QStringLiteral("VELKORA_EXTRACTION_FREE_SPACE_RESERVE=0")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(readFile(folder + QStringLiteral("/Foo.app/Contents/MacOS/Foo")), QByteArray("binary"));
}

// The tools weigh an archive by what its entries spend on the volume, each an
// inode and its blocks (at least one), not by their bytes: a small archive of
// many one-byte files stops before it leaves less than either reserve, on a
// volume of its own; one of a few hundred goes through.
TEST_F(Unarchiver, ExtractionCountsEveryEntryAsTheVolumeSpendsIt)
{
    // The runs below pass no reserve to the tool, so its own values apply and these two constants
    // have to agree with them.
    const qint64 reserve = qint64(256) << 20;
    const qint64 inodeReserve = 16384;
    const struct {
        const char *name;
        qint64 volumeBytes;
        qint64 volumeInodes;
        int files;
        const char *says;   // null: it goes through
    } cases[] = {
        {"more blocks than the space beyond the reserve", reserve + (qint64(16) << 20), 0, 6000, "not enough free space on the volume"},
        {"more entries than the inodes beyond the reserve", reserve + (qint64(64) << 20), inodeReserve + 2000, 3000,
         "not enough free inodes on the volume"},
        {"a few hundred tiny files", reserve + (qint64(16) << 20), inodeReserve + 2000, 500, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Archive and mount folder are named after the number of files, so that number has to
        // differ between the cases.
        const QString path = archive(QStringLiteral("Tiny-%1.zip").arg(c.files));
        QList<Entry> entries = appEntries();
        entries << Entry::folder(QStringLiteral("Foo.app/Contents/Resources"));
        for (int i = 0; i < c.files; ++i) entries << Entry::file(QStringLiteral("Foo.app/Contents/Resources/%1").arg(i), "x");
        ASSERT_TRUE(ArchiveFixtures::writeArchive(path, Format::Zip, entries));
        const QString small = work + QStringLiteral("/small-%1").arg(c.files);
        QDir().mkpath(small);
        // Mounted on the folder made just before. It is declared in the loop body so that it is
        // still there when the free space is read at the end of the iteration.
        const InstallationTestSupport::SmallVolume volume(c.volumeBytes, c.volumeInodes, small);
        if (!volume.active()) GTEST_SKIP() << "no volume of its own can be mounted here";
        const ProcessResult r = runProgram(kDitto, toolArguments(kDitto, path, small + QStringLiteral("/out")));
        if (c.says) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err.constData();
            // The last file of the archive, so reading it shows that the tool got to the end.
            EXPECT_EQ(readFile(small + QStringLiteral("/out/Foo.app/Contents/Resources/%1").arg(c.files - 1)), QByteArray("x"));
        }
        const InstallationTestSupport::VolumeFree after = InstallationTestSupport::freeOn(small);
        EXPECT_GE(after.bytes, reserve);
        // A case with 0 makes no statement about inodes, so there is nothing to compare.
        if (c.volumeInodes) { EXPECT_GE(after.inodes, inodeReserve); }
    }
}

// The tools weigh an entry with every folder that writing it makes on its way,
// each an inode and a block like any item, however few entries the archive
// holds: a small archive of a hundred files, each 325 folders deep, stops
// before it leaves less than the inode reserve (a volume of its own); a file
// 300 folders deep in a folder of its own (302 items) goes through where it
// leaves exactly the reserve, and not with one free inode fewer.
TEST_F(Unarchiver, ExtractionCountsTheFoldersEveryEntryMakesOnItsWay)
{
    const qint64 inodeReserve = 16384;
    const struct {
        const char *name;
        int files;
        int depth;          // folders below the file's own folder "Deep/<n>"
        qint64 freeInodes;  // on the volume when the tool starts
        bool fits;
    } cases[] = {
        {"a hundred files 325 folders deep", 100, 325, inodeReserve + 20000, false},
        {"a file whose folders leave exactly the reserve", 1, 299, inodeReserve + 302, true},
        {"a file whose folders leave one inode fewer", 1, 299, inodeReserve + 301, false},
    };
    int n = 0;
    for (const QString &tool : {kDitto, kTar}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(QStringLiteral("%1: %2").arg(QFileInfo(tool).fileName(), QLatin1String(c.name)).toStdString());
            QList<Entry> entries;
            // The archive names the files alone and has no entries for folders. A tool that
            // counted entries would see 100 items in the first case and let it through.
            for (int i = 0; i < c.files; ++i)
                entries << Entry::file(QStringLiteral("Deep/%1/").arg(i) + QStringLiteral("d/").repeated(c.depth) + QStringLiteral("f"), "x");
            const QString path = archive(QStringLiteral("Deep-%1.%2").arg(++n).arg(tool == kDitto ? QStringLiteral("zip") : QStringLiteral("tar")));
            ASSERT_TRUE(ArchiveFixtures::writeArchive(path, tool == kDitto ? Format::Zip : Format::Tar, entries));
            ASSERT_LT(QFileInfo(path).size(), 1 << 20);
            const QString small = work + QStringLiteral("/small-%1").arg(n);
            QDir().mkpath(small);
            // The 100 extra inodes leave room for what the volume and the test itself use up; the
            // filler then brings the number down to the exact one of the case.
            const SmallVolume volume((qint64(256) << 20) + (qint64(64) << 20), c.freeInodes + 100, small);
            if (!volume.active()) GTEST_SKIP() << "no volume of its own can be mounted here";
            // Made before the inodes are counted down, so that this folder is already paid for and
            // the 302 items are all that the tool adds.
            ASSERT_TRUE(QDir().mkdir(small + QStringLiteral("/out")));
            ASSERT_TRUE(fillInodesDownTo(small + QStringLiteral("/filler"), c.freeInodes));
            const ProcessResult r = runProgram(tool, toolArguments(tool, path, small + QStringLiteral("/out")));
            if (c.fits) {
                EXPECT_EQ(r.exitCode, 0) << r.err.constData();
                EXPECT_EQ(readFile(small + QStringLiteral("/out/Deep/0/") + QStringLiteral("d/").repeated(c.depth) + QStringLiteral("f")),
                          QByteArray("x"));
            } else {
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_TRUE(r.err.contains("not enough free inodes on the volume")) << r.err.constData();
            }
            EXPECT_GE(freeOn(small).inodes, inodeReserve);
        }
    }
}

// A file is weighed by the blocks its pieces touch on the volume, not by its
// bytes: a small archive of a sparse file with one byte every 8 KiB stops
// before it leaves the volume less than its reserve, where the bytes it writes
// would have fitted many times over; one whose blocks fit goes through whole.
TEST_F(Unarchiver, ExtractionWeighsASparseFileByTheBlocksItTouches)
{
    const qint64 reserve = qint64(256) << 20;
    const qint64 spacing = 8 << 10;
    const struct {
        const char *name;
        qint64 pieces;   // one byte each, `spacing` apart
        bool fits;
    } cases[] = {
        {"bytes far apart whose blocks pass the reserve", 8192, false},   // 32 MiB of blocks for 8 KiB of bytes
        {"bytes far apart whose blocks fit", 256, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = archive(QStringLiteral("Sparse-%1.tar.gz").arg(++n));
        QList<Entry> entries = appEntries();
        entries << Entry::sparse(QStringLiteral("Foo.app/Contents/Resources.bin"), c.pieces * spacing, spacing);
        ASSERT_TRUE(ArchiveFixtures::writeArchive(path, Format::TarGz, entries));
        ASSERT_LT(QFileInfo(path).size(), 1 << 20);
        const QString small = work + QStringLiteral("/small-%1").arg(n);
        QDir().mkpath(small);
        // Beyond the reserve: room for 16 MiB of blocks.
        const SmallVolume volume(reserve + (qint64(16) << 20), 0, small);
        if (!volume.active()) GTEST_SKIP() << "no volume of its own can be mounted here";
        const ProcessResult r = runProgram(kTar, toolArguments(kTar, path, small + QStringLiteral("/out")));
        if (c.fits) {
            EXPECT_EQ(r.exitCode, 0) << r.err.constData();
            // The size counts the holes too: 256 pieces at 8 KiB make 2097152 bytes, although only
            // 256 of them were written as data.
            EXPECT_EQ(QFileInfo(small + QStringLiteral("/out/Foo.app/Contents/Resources.bin")).size(), c.pieces * spacing);
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.err.contains("not enough free space on the volume")) << r.err.constData();
        }
        EXPECT_GE(freeOn(small).bytes, reserve);
    }
}

// The entries may walk no more folders on their way than the items they make
// allow: an archive that names one folder a thousand folders deep again and
// again fails early, for both tools; one that names a folder again now and
// then, as archives of real bundles may, goes through.
TEST_F(Unarchiver, ExtractionStopsEntriesThatComeBackToDeepFoldersAgainAndAgain)
{
    const struct {
        const char *name;
        int depth;
        int times;
        bool fits;
    } cases[] = {
        {"a folder a thousand deep, named again a thousand times", 1000, 1000, false},
        {"a folder a hundred deep, named again a hundred times", 100, 100, true},
    };
    int n = 0;
    for (const QString &tool : {kDitto, kTar}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(QStringLiteral("%1: %2").arg(QFileInfo(tool).fileName(), QLatin1String(c.name)).toStdString());
            // "Deep" is itself one level, hence depth - 1 repeats of "d/".
            const QString deep = QStringLiteral("Deep/") + QStringLiteral("d/").repeated(c.depth - 1);
            QList<Entry> entries;
            for (int i = 0; i < c.times; ++i) entries << Entry::folder(deep);
            entries << Entry::file(deep + QStringLiteral("f"), "x");
            const QString path = archive(QStringLiteral("Again-%1.%2").arg(++n).arg(tool == kDitto ? QStringLiteral("zip") : QStringLiteral("tar.gz")));
            ASSERT_TRUE(ArchiveFixtures::writeArchive(path, tool == kDitto ? Format::Zip : Format::TarGz, entries));
            const QString out = work + QStringLiteral("/out-%1").arg(n);
            const ProcessResult r = runProgram(tool, toolArguments(tool, path, out));
            if (c.fits) {
                EXPECT_EQ(r.exitCode, 0) << r.err.constData();
                EXPECT_EQ(readFile(out + QLatin1Char('/') + deep + QStringLiteral("f")), QByteArray("x"));
            } else {
                EXPECT_EQ(r.exitCode, 1);
                // The expected part lies between the figures of the message, so the test does not
                // depend on the exact counts.
                EXPECT_TRUE(r.err.contains("folders on their way, more than the")) << r.err.constData();
                // The file is the archive's last entry; that it is missing shows the tool stopped
                // before getting there.
                EXPECT_FALSE(QFileInfo::exists(out + QLatin1Char('/') + deep + QStringLiteral("f")));
            }
        }
    }
}
