// The disk-image unarchivers over the disk-image tool stand-in, on images made at
// test time: ISO 9660 with HFS+ (xorriso) and UDIF with a GUID map, an EFI system
// partition and HFS+ volumes.
#include "Installation/Unarchiving/QZSUDiskImageUnarchiver.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/DiskImages.h"
#include "Platform/PropertyList.h"
#include "tests/support/DiskImageFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using namespace DiskImageFixtures;

namespace {

// The literals are joined at compile time, so VELKORA_APP_DIR has to be a string literal itself.
// Tests run this path directly, set it as the default tool, or exec it from a wrapper script.
const QString kTool = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/hdiutil");

// GoogleTest builds a new fixture for each test, so the folders and the list of failed checks
// start empty. Settings, hooks and the environment variable belong to the process, which is why
// TearDown takes them back.
class DiskImageUnarchiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same folder goes to the tool through the environment and is listed by attached(),
        // which is how a test sees what is still attached.
        registry = makeTempDir(QStringLiteral("registry"));
        ::chmod(QFile::encodeName(registry).constData(), 0700);
        ::setenv("VELKORA_ATTACHED_IMAGES", QFile::encodeName(registry).constData(), 1);
        marlo::setDefaultString(QStringLiteral("HdiutilToolPath"), kTool);
        // The hook turns a tripped check into a recorded line, so a test can demand none or
        // exactly one. It captures this, so it must not outlive the fixture.
        marlo::xq_set_assert_hook([this](const QString &text) { failedChecks << text; });
        work = makeTempDir(QStringLiteral("images"));
    }
    void TearDown() override
    {
        // Cleared before the fixture is destroyed, since the installed lambda points into it.
        marlo::xq_set_assert_hook(nullptr);
        marlo::removeDefault(QStringLiteral("HdiutilToolPath"));
        marlo::removeDefault(QStringLiteral("InstallToolSilenceLimit"));
        // TearDown also runs after an ASSERT has left the test body early, so a refusal set there
        // cannot reach the next test.
        Platform::DASession::setRefusalHookForTesting(nullptr);
        ::unsetenv("VELKORA_ATTACHED_IMAGES");
    }

    // A volume folder with an application, a link to /Applications and the hidden
    // folders of a Mac volume.
    QString volumeFolder(const QString &version)
    {
        const QString folder = makeTempDir(QStringLiteral("volume"));
        const QString app = folder + QStringLiteral("/Foo.app/Contents");
        QDir().mkpath(app + QStringLiteral("/MacOS"));
        // The version goes into the plist text, where versionIn() finds it again after unpacking.
        // Giving each volume its own version shows which one was copied.
        writeFile(app + QStringLiteral("/Info.plist"), "<plist><dict><key>CFBundleShortVersionString</key><string>"
                                                           + version.toUtf8() + "</string></dict></plist>");
        writeFile(app + QStringLiteral("/MacOS/Foo"), "#!/bin/sh\n");
        ::chmod(QFile::encodeName(app + QStringLiteral("/MacOS/Foo")).constData(), 0755);
        // This folder and the next exist to be left out: a copy that contains them fails the tests
        // looking for them.
        QDir().mkpath(folder + QStringLiteral("/.Trashes"));
        QDir().mkpath(folder + QStringLiteral("/.fseventsd"));
        // The first argument is the link's target and the second its name, so the volume holds a
        // link and no content of /Applications.
        QFile::link(QStringLiteral("/Applications"), folder + QStringLiteral("/Applications"));
        return folder;
    }

    // The image's name also decides where it is unpacked: Foo.dmg ends up in Foo_folder beside it.
    // The volume is called "Foo " plus the version, whatever the file is called.
    QString hybridImage(const QString &name, const QString &version = QStringLiteral("1.0"))
    {
        const QString image = work + QLatin1Char('/') + name;
        QString error;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and will not
        // compile in a function that returns one. A failed build is reported here and the test
        // goes on with the path.
        EXPECT_TRUE(makeHybridImage(volumeFolder(version), QStringLiteral("Foo ") + version, image, &error)) << error.toStdString();
        return image;
    }

    QString udif(const QString &name, const QList<Partition> &partitions, const UdifOptions &options = {})
    {
        const QString image = work + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFile(image, udifImage(partitions, options)));
        return image;
    }

    // Makes a whole hybrid image first and cuts the HFS+ volume out of its bytes. The intermediate
    // file carries the version, as in v3.0.iso, so volumes of different versions in one test do
    // not share a file.
    QByteArray hfsVolume(const QString &version)
    {
        const QString iso = hybridImage(QStringLiteral("v") + version + QStringLiteral(".iso"), version);
        return hfsPlusVolumeOf(readFile(iso));
    }

    // Gives bare names such as "disk4" without a path, so a caller that hands one to the tool adds
    // "/dev/" first.
    QStringList attached() const
    {
        return QDir(registry).entryList({QStringLiteral("disk*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    QString registry;
    QString work;
    // Text of each check that tripped during the test, in the order they came.
    QStringList failedChecks;
};

// Returns the whole Info.plist and not just the version, which is why callers search it with
// contains() instead of comparing.
QString versionIn(const QString &folder)
{
    return QString::fromUtf8(readFile(folder + QStringLiteral("/Foo.app/Contents/Info.plist")));
}

} // namespace

TEST_F(DiskImageUnarchiver, HFSImageIsCopiedWithoutTheHiddenFoldersAndDetached)
{
    // The content is ISO 9660 with HFS+ under a .dmg name, so this passes through the unarchiver
    // without any UDIF structure.
    const QString image = hybridImage(QStringLiteral("Foo.dmg"));
    QZSUDiskImageUnarchiver2 unarchiver(image);
    const auto error = unarchiver.unarchive();
    // unarchive() returns an optional error: empty means success, so the failure message may read
    // the error only when there is one.
    ASSERT_FALSE(error) << error->description().toStdString();

    const QString out = work + QStringLiteral("/Foo_folder");
    EXPECT_TRUE(versionIn(out).contains(QLatin1String("1.0")));
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/Foo.app/Contents/MacOS/Foo")).isExecutable());
    // symLinkTarget() is empty for anything but a link, so this also shows that the link was
    // copied as a link and not followed.
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/Applications")).symLinkTarget(), QStringLiteral("/Applications"));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/.Trashes")));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/.fseventsd")));
    // The copy is the user's to change, unlike the read-only volume.
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/Foo.app")).isWritable());
    EXPECT_TRUE(attached().isEmpty());
    EXPECT_FALSE(unarchiver.holdsSession());
    EXPECT_TRUE(failedChecks.isEmpty()) << failedChecks.join(QLatin1Char('\n')).toStdString();
}

TEST_F(DiskImageUnarchiver, UDIFImageSkipsTheEFIPartition)
{
    // The EFI partition comes first, so an unarchiver that simply took the first partition would
    // miss the application.
    const QString image = udif(QStringLiteral("Foo.dmg"), {efiPartition(), hfsPartition(hfsVolume(QStringLiteral("2.0")))});
    QVariantMap answer;
    std::optional<Platform::Error> attachError;
    // A separate object fetches the attach answer alone. That leaves the image attached, and the
    // test has to detach it itself.
    QZSUDiskImageUnarchiver2 probe(image);
    ASSERT_TRUE(probe.getDiskImagePropertyList(&answer, image, &attachError));
    // The attach answer: the whole disk, the EFI partition and the data volume.
    const QVariantList entities = answer.value(QStringLiteral("system-entities")).toList();
    // Fatal, because the lines below index the list up to 2.
    ASSERT_EQ(entities.size(), 3);
    EXPECT_EQ(entities[0].toMap().value(QStringLiteral("content-hint")).toString(), QStringLiteral("GUID_partition_scheme"));
    EXPECT_EQ(entities[1].toMap().value(QStringLiteral("content-hint")).toString(), QStringLiteral("EFI"));
    EXPECT_EQ(entities[1].toMap().value(QStringLiteral("volume-kind")).toString(), QStringLiteral("msdos"));
    EXPECT_EQ(entities[2].toMap().value(QStringLiteral("volume-kind")).toString(), QStringLiteral("hfs"));
    // Detaches through the whole-disk entry, which takes the partitions with it. Left attached, it
    // would still be listed when the test later expects attached() to be empty.
    Platform::DiskImages::detach(entities[0].toMap().value(QStringLiteral("dev-entry")).toString());

    QZSUDiskImageUnarchiver2 unarchiver(image);
    const auto error = unarchiver.unarchive();
    ASSERT_FALSE(error) << error->description().toStdString();
    // Partitions count from 1 in the order of the map: the EFI partition is s1 and the HFS+ volume
    // s2. The node can still be read after the image has been detached.
    EXPECT_TRUE(unarchiver.devNode().endsWith(QLatin1String("s2")));
    EXPECT_TRUE(versionIn(work + QStringLiteral("/Foo_folder")).contains(QLatin1String("2.0")));
    EXPECT_TRUE(attached().isEmpty());
    EXPECT_TRUE(failedChecks.isEmpty()) << failedChecks.join(QLatin1Char('\n')).toStdString();
}

TEST_F(DiskImageUnarchiver, OfTwoVolumesTheLastIsMountedAndReported)
{
    // Versions 3.0 and 4.0 tell the volumes apart: finding 4.0 in the output means the second one
    // was copied.
    const QString image = udif(QStringLiteral("Two.dmg"), {hfsPartition(hfsVolume(QStringLiteral("3.0")), QStringLiteral("first")),
                                                          hfsPartition(hfsVolume(QStringLiteral("4.0")), QStringLiteral("second"))});
    QZSUDiskImageUnarchiver2 unarchiver(image);
    ASSERT_FALSE(unarchiver.unarchive());
    EXPECT_TRUE(versionIn(work + QStringLiteral("/Two_folder")).contains(QLatin1String("4.0")));
    // More than one volume trips a check but is not an error, so unarchive() succeeds and exactly
    // one line is recorded. Fatal, since first() needs an entry.
    ASSERT_EQ(failedChecks.size(), 1);
    EXPECT_TRUE(failedChecks.first().contains(QLatin1String("count == 1")));
}

TEST_F(DiskImageUnarchiver, ImageWithALicenceIsAgreedTo)
{
    // The first option adds the licence and the second, left off here, damages the image.
    const QString image = udif(QStringLiteral("Licensed.dmg"), {hfsPartition(hfsVolume(QStringLiteral("5.0")))}, {true, false});
    // The tool itself refuses without agreement.
    const ProcessResult refused = runProgram(kTool, {QStringLiteral("attach"), QStringLiteral("-plist"), QStringLiteral("-nomount"), image},
                                             {QStringLiteral("VELKORA_ATTACHED_IMAGES=") + registry});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(attached().isEmpty());

    // The same image that was just refused must now unpack, with no agreement given by the test.
    QZSUDiskImageUnarchiver2 unarchiver(image);
    const auto error = unarchiver.unarchive();
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(versionIn(work + QStringLiteral("/Licensed_folder")).contains(QLatin1String("5.0")));
}

// An attach whose reader has gone before it answers (its output a pipe whose
// reading end is closed) does not end by the broken pipe with the image left
// attached and nobody to detach it: it detaches the image again and fails,
// whichever form its answer takes. With a reader, the image is attached.
TEST_F(DiskImageUnarchiver, AnAttachWhoseReaderHasGoneDetachesAgain)
{
    const QString image = hybridImage(QStringLiteral("Foo.dmg"));
    // Without -plist the tool answers in plain lines, so the first two rows cover both forms. The
    // third uses the first row's arguments with a reader present, showing that the failure comes
    // from the lost reader and not from the arguments.
    const struct {
        const char *name;
        QStringList options;
        bool readerGone;
    } cases[] = {
        {"the plist, its reader gone", {QStringLiteral("-plist")}, true},
        {"the lines, their reader gone", {}, true},
        {"the plist, read", {QStringLiteral("-plist")}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList arguments = QStringList{QStringLiteral("attach")} + c.options + QStringList{QStringLiteral("-nomount"), image};
        const QStringList environment{QStringLiteral("VELKORA_ATTACHED_IMAGES=") + registry};
        if (c.readerGone) {
            const ProcessResult r = runProgramWithOutput(BrokenOutput::ReaderGone, kTool, arguments, environment);
            EXPECT_GT(r.exitCode, 0) << r.err.constData();   // -1: ended by a signal
            // The message is looked for on standard error, because standard output is the pipe
            // that was broken.
            EXPECT_TRUE(r.err.contains("hdiutil: attach failed - could not write what was attached")) << r.err.constData();
            EXPECT_TRUE(attached().isEmpty()) << attached().join(QLatin1Char(' ')).toStdString();
            continue;
        }
        const ProcessResult r = runProgram(kTool, arguments, environment);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        const QVariantList entities =
            Platform::plistFromData(r.out).toMap().value(QLatin1String(Platform::DiskImages::kSystemEntitiesKey)).toList();
        ASSERT_EQ(attached().size(), 1);
        EXPECT_FALSE(entities.isEmpty()) << r.out.constData();
        // Detached by hand so that the registry is empty again, as the check after it and any
        // further case expect.
        EXPECT_EQ(runProgram(kTool, {QStringLiteral("detach"), QStringLiteral("/dev/") + attached().first()}, environment).exitCode, 0);
        EXPECT_TRUE(attached().isEmpty());
    }
}

TEST_F(DiskImageUnarchiver, MissingImageFailsBeforeAnySession)
{
    // No such file is ever made in the work folder. The error must come before a session is
    // opened, so there is none left to hold.
    QZSUDiskImageUnarchiver2 unarchiver(work + QStringLiteral("/Nothing.dmg"));
    const auto error = unarchiver.unarchive();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QStringLiteral("Velkora.DMGUnarchiver"));
    EXPECT_EQ(error->code(), 114);
    EXPECT_EQ(error->localizedDescription(), QStringLiteral("DMG file not found"));
    EXPECT_FALSE(unarchiver.holdsSession());
}

TEST_F(DiskImageUnarchiver, LeftoverDestinationIsReplaced)
{
    const QString image = hybridImage(QStringLiteral("Foo.dmg"));
    const QString out = work + QStringLiteral("/Foo_folder");
    // Stands for the remains of an earlier run. If the new content were merged into the folder,
    // Old.app would survive next to Foo.app.
    QDir().mkpath(out + QStringLiteral("/Old.app"));
    QZSUDiskImageUnarchiver2 unarchiver(image);
    ASSERT_FALSE(unarchiver.unarchive());
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/Old.app")));
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/Foo.app")));
}

TEST_F(DiskImageUnarchiver, DamagedImageFailsToAttach)
{
    // The options are no licence and a damaged image, the reverse of the licence test.
    const QString image = udif(QStringLiteral("Broken.dmg"), {efiPartition(), hfsPartition(hfsVolume(QStringLiteral("6.0")))},
                               {false, true});
    QZSUDiskImageUnarchiver2 unarchiver(image);
    const auto error = unarchiver.unarchive();
    ASSERT_TRUE(error);
    // Errors are nested: 107 is the outer failure and 103 the cause beneath it. The outer
    // description must still carry the tool's own checksum message.
    EXPECT_EQ(error->code(), 107);
    ASSERT_TRUE(error->underlyingError());
    EXPECT_EQ(error->underlyingError()->code(), 103);
    EXPECT_TRUE(error->localizedDescription().contains(QLatin1String("error 1000 calculating checksum")));
    EXPECT_TRUE(attached().isEmpty());
    EXPECT_FALSE(unarchiver.holdsSession());

    // The older unarchiver names the checksum failure.
    marlo::setDefaultInt(QStringLiteral("debugOptionPreferOldDiskImageUnarchiver"), 1);
    QZSUDiskImageUnarchiver old(image);
    const auto oldError = old.unarchive();
    ASSERT_TRUE(oldError);
    EXPECT_EQ(oldError->domain(), QStringLiteral("QZSUErrorDomain"));
    EXPECT_EQ(oldError->code(), 3000);
    EXPECT_EQ(oldError->userInfo().value(QStringLiteral("error")).toString(), QStringLiteral("err1crc"));
    // TearDown does not clear this setting, so the test removes it before later tests ask the
    // factory for an unarchiver.
    marlo::removeDefault(QStringLiteral("debugOptionPreferOldDiskImageUnarchiver"));
}

TEST_F(DiskImageUnarchiver, TextBeforeTheAnswerDoesNotStopTheParse)
{
    const QString wrapper = work + QStringLiteral("/chatty-hdiutil");
    // The first echo goes to standard error, the second to standard output ahead of the plist, so
    // the parser has to find where the answer starts. exec then hands over to the real tool with
    // the arguments unchanged, and its exit code is the one seen.
    writeFile(wrapper, "#!/bin/sh\necho 'expected licence text' >&2\necho 'more chatter'\nexec '" + kTool.toUtf8() + "' \"$@\"\n");
    ::chmod(QFile::encodeName(wrapper).constData(), 0755);
    // Replaces the path set in SetUp; TearDown removes the setting in either case.
    marlo::setDefaultString(QStringLiteral("HdiutilToolPath"), wrapper);
    QZSUDiskImageUnarchiver2 unarchiver(hybridImage(QStringLiteral("Foo.dmg")));
    EXPECT_FALSE(unarchiver.unarchive());
    EXPECT_TRUE(attached().isEmpty());
}

TEST_F(DiskImageUnarchiver, RefusedUnmountAndFailedDetachAreErrors)
{
    const QString image = hybridImage(QStringLiteral("Foo.dmg"));
    {
        // Refuses unmounting alone. Returning nullopt lets other operations through, so the run
        // gets as far as the copy before it fails.
        Platform::DASession::setRefusalHookForTesting([](const QString &operation, const QString &) {
            return operation == QLatin1String("unmount")
                       ? std::optional<Platform::DADissenter>(Platform::DADissenter{Platform::kDAReturnBusy, QStringLiteral("busy")})
                       : std::nullopt;
        });
        QZSUDiskImageUnarchiver2 unarchiver(image);
        const auto error = unarchiver.unarchive();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 110);
        // The dissenter's text is appended after a bar, so the reason for the refusal reaches the
        // user-visible description.
        EXPECT_TRUE(error->localizedDescription().endsWith(QLatin1String("|busy")));
        // The content was copied all the same.
        EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/Foo_folder/Foo.app")));
        // The second block needs its unmount to succeed and just the detach to fail, so the hook
        // goes first, and then whatever is still attached.
        Platform::DASession::setRefusalHookForTesting(nullptr);
        for (const QString &disk : attached()) Platform::DiskImages::detach(disk);
    }
    {
        const QString wrapper = work + QStringLiteral("/stuck-hdiutil");
        // Answers detach with a message and exit code 16, and passes other commands to the real
        // tool. The '\'' sequence closes the shell quote, adds an apostrophe and opens the quote
        // again, so the shell prints "couldn't".
        writeFile(wrapper, "#!/bin/sh\nif [ \"$1\" = detach ]; then echo 'hdiutil: couldn'\\''t eject \"disk4\" - Resource busy'; exit 16; fi\n"
                           "exec '" + kTool.toUtf8() + "' \"$@\"\n");
        ::chmod(QFile::encodeName(wrapper).constData(), 0755);
        marlo::setDefaultString(QStringLiteral("HdiutilToolPath"), wrapper);
        QZSUDiskImageUnarchiver2 unarchiver(image);
        const auto error = unarchiver.unarchive();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 115);
        // The tool's exit code, 16 from the wrapper, is kept beside the unarchiver's own code 115.
        EXPECT_EQ(error->userInfo().value(QStringLiteral("ErrorSubCode")).toLongLong(), 16);
        EXPECT_TRUE(error->localizedDescription().contains(QLatin1String("Resource busy")));
        for (const QString &disk : attached()) Platform::DiskImages::detach(disk);
    }
}

TEST_F(DiskImageUnarchiver, FailureAfterMountingStillDetaches)
{
    // The destination folder's name is too long to be made.
    const QString name = QString(QLatin1Char('F')).repeated(251) + QStringLiteral(".dmg");
    const QString image = work + QLatin1Char('/') + name;
    ASSERT_TRUE(QFile::copy(hybridImage(QStringLiteral("Foo.dmg")), image));
    QZSUDiskImageUnarchiver2 unarchiver(image);
    const auto error = unarchiver.unarchive();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 112);
    // The failure comes once the image is attached, so the error path has to detach it just as
    // success does.
    EXPECT_TRUE(attached().isEmpty());
    EXPECT_FALSE(unarchiver.holdsSession());
}

TEST_F(DiskImageUnarchiver, SilentToolRunsIntoTheTimeLimit)
{
    const QString wrapper = work + QStringLiteral("/silent-hdiutil");
    // exec makes the sleep the very process that was started, with no shell in between. It prints
    // nothing, so no output arrives to restart the wait.
    writeFile(wrapper, "#!/bin/sh\nexec sleep 30\n");
    ::chmod(QFile::encodeName(wrapper).constData(), 0755);
    marlo::setDefaultString(QStringLiteral("HdiutilToolPath"), wrapper);
    marlo::setDefaultObject(QStringLiteral("InstallToolSilenceLimit"), 0.2);
    QZSUDiskImageUnarchiver2 unarchiver(hybridImage(QStringLiteral("Foo.dmg")));
    const auto error = unarchiver.unarchive();
    ASSERT_TRUE(error);
    // Same pair of codes as for a damaged image: running out of time counts as a failed attach,
    // 107 over 103.
    EXPECT_EQ(error->code(), 107);
    EXPECT_EQ(error->underlyingError()->code(), 103);
}

TEST_F(DiskImageUnarchiver, OlderUnarchiverMountsAndDetaches)
{
    const QString image = hybridImage(QStringLiteral("Foo.dmg"));
    QZSUDiskImageUnarchiver unarchiver(image);
    const auto error = unarchiver.unarchive();
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(versionIn(work + QStringLiteral("/Foo_folder")).contains(QLatin1String("1.0")));
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/Foo_folder/.fseventsd")));
    // The detach is not waited for.
    EXPECT_TRUE(runEventLoopUntil([&] { return attached().isEmpty(); }, 20000));
}

// Needs no fixture, because the decisions here rest on the path's text; /x/App.dmg does not have
// to exist.
TEST(DiskImageUnarchiverChoice, OnlyTheExactDmgEndingIsAccepted)
{
    // The factory hands out the older one only while the debug setting asks for it.
    marlo::setDefaultInt(QStringLiteral("debugOptionPreferOldDiskImageUnarchiver"), 1);
    // The description begins with the class name, which makes it a way to tell which unarchiver
    // the factory picked.
    EXPECT_EQ(QZSUUnarchiver::unarchiverForPath(QStringLiteral("/x/App.dmg"), {}, {})->description(),
              QStringLiteral("QZSUDiskImageUnarchiver </x/App.dmg>"));
    marlo::removeDefault(QStringLiteral("debugOptionPreferOldDiskImageUnarchiver"));
    EXPECT_EQ(QZSUUnarchiver::unarchiverForPath(QStringLiteral("/x/App.dmg"), {}, {})->description(),
              QStringLiteral("QZSUDiskImageUnarchiver2 </x/App.dmg>"));
    EXPECT_TRUE(QZSUDiskImageUnarchiver2::canUnarchivePath(QStringLiteral("/x/App.dmg")));
    // The ending is compared with its case, and in the next check it must be the last one:
    // ".dmg.zip" does not count.
    EXPECT_FALSE(QZSUDiskImageUnarchiver2::canUnarchivePath(QStringLiteral("/x/App.DMG")));
    EXPECT_FALSE(QZSUDiskImageUnarchiver::canUnarchivePath(QStringLiteral("/x/App.dmg.zip")));
    // Only the last ending is dropped: App.tar.gz becomes App.tar, then App.tar_folder.
    EXPECT_EQ(QZSUUnarchiverDestinationFolder(QStringLiteral("/x/App.tar.gz")), QStringLiteral("/x/App.tar_folder"));
}

// An image is outside input: names in it ("../../x") place nothing, and remove
// nothing, outside the folder it is attached at.
TEST_F(DiskImageUnarchiver, NamesThatLeaveTheMountFolderAreNotFollowed)
{
    // A link "qq/rr/escape" whose two folders are then renamed ".." in the image.
    const QString source = makeTempDir(QStringLiteral("escaping"));
    // Both folder names are two characters long so that ".." can later take their place without
    // moving any other byte in the image.
    QDir().mkpath(source + QStringLiteral("/qq/rr"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), source + QStringLiteral("/qq/rr/escape")));
    const QString image = work + QStringLiteral("/escaping.iso");
    // -R writes Rock Ridge names, the records that are edited below.
    const ProcessResult made = runProgram(QStringLiteral("/usr/bin/xorriso"),
                                          {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-R"), QStringLiteral("-o"), image, source});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    QByteArray bytes = readFile(image);
    for (const QByteArray &name : {QByteArray("qq"), QByteArray("rr")}) {
        // A five-byte header stands before the name, whose third byte is the record's length: 5 +
        // 2 = 7. The size is passed explicitly because the header ends in a zero byte, where a
        // plain C string would stop.
        const QByteArray entry = QByteArray("NM\x07\x01\x00", 5) + name;
        const qsizetype at = bytes.indexOf(entry);
        // indexOf() gives -1 when the record is missing, and replacing from there would damage
        // other bytes.
        ASSERT_GE(at, 0) << name.constData();
        // Skips the header and overwrites just the name, so the record's length stays true.
        bytes.replace(at + 5, 2, "..");
    }
    ASSERT_TRUE(writeFile(image, bytes));

    // What the escaping name points at, from the folder the volume is unpacked in.
    const QString mountPoint = work + QStringLiteral("/mounts/volume");
    QDir().mkpath(work + QStringLiteral("/mounts"));
    const QString victim = work + QStringLiteral("/escape");
    ASSERT_TRUE(writeFile(victim, "keep me"));
    // The exit code is left aside: the tool may refuse the image or skip the names, as long as the
    // victim is untouched.
    runProgram(kTool, {QStringLiteral("attach"), QStringLiteral("-nobrowse"), QStringLiteral("-mountpoint"), mountPoint, image});
    EXPECT_EQ(readFile(victim), QByteArray("keep me"));
    // Following the name would put the link to /etc/passwd in the victim's place, which the type
    // shows even apart from the content.
    EXPECT_FALSE(QFileInfo(victim).isSymLink());
    runProgram(kTool, {QStringLiteral("detach"), mountPoint, QStringLiteral("-force")});
}

TEST_F(DiskImageUnarchiver, CreatedImageAttachesAgain)
{
    const QString source = volumeFolder(QStringLiteral("7.0"));
    const QString image = work + QStringLiteral("/Made.dmg");
    const ProcessResult made = runProgram(kTool, {QStringLiteral("create"), QStringLiteral("-srcfolder"), source,
                                                  QStringLiteral("-volname"), QStringLiteral("Made"), QStringLiteral("-format"),
                                                  QStringLiteral("UDZO"), image});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    // An existing image is kept unless -ov says otherwise.
    EXPECT_NE(runProgram(kTool, {QStringLiteral("create"), QStringLiteral("-srcfolder"), source, image}).exitCode, 0);
    // Unpacks what the tool itself has just made, after the refused second create, so the first
    // image must also have come through that attempt whole.
    QZSUDiskImageUnarchiver2 unarchiver(image);
    const auto error = unarchiver.unarchive();
    ASSERT_FALSE(error) << error->description().toStdString();
    EXPECT_TRUE(versionIn(work + QStringLiteral("/Made_folder")).contains(QLatin1String("7.0")));
}
