// The stand-in tools' archive and image writers behind the backups: what they
// hold, and that a failed write leaves nothing behind.
#include "Platform/PropertyList.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

using namespace TestSupport;
using namespace InstallationTestSupport;

namespace {

// The tests run the ditto and hdiutil programs from the application's resources folder as separate
// processes on a small bundle. They judge them by exit code, by output and by what lies in the
// work folder afterwards. Failure is provoked by limiting the file size and adding a file that
// cannot be compressed below that limit. Source and results share one work folder, so a listing of
// it also shows leftovers.
const QString kTools = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources");

class BackupTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = makeTempDir(QStringLiteral("tools"));
        // The space in the name checks that paths pass through the tools as one argument.
        bundle = work + QStringLiteral("/src/Foo Bar.app");
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        writeFile(bundle + QStringLiteral("/Contents/Info.plist"), "<plist><dict/></plist>");
        writeFile(bundle + QStringLiteral("/Contents/MacOS/Foo"), "#!/bin/sh\n");
        ::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/Foo")).constData(), 0755);
        // The target is relative to Contents/MacOS, so the link still leads to the right
        // Info.plist after the bundle is unpacked elsewhere.
        QFile::link(QStringLiteral("../Info.plist"), bundle + QStringLiteral("/Contents/MacOS/Current"));
    }
    // Runs the tool with writes limited to about 64 KiB (the limit's signal ignored,
    // so writes beyond it fail as a full disk would).
    ProcessResult runLimited(const QString &tool, const QStringList &args)
    {
        // The shell receives the tool as $0 and its arguments as $@, which keeps spaces intact.
        // Both the limit and the ignored signal survive exec. The limit counts blocks of 512
        // bytes: 128 * 512 = 65536.
        return runProgram(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"),
                                                                 QStringLiteral("trap '' XFSZ; ulimit -f 128; exec \"$0\" \"$@\""), tool} + args);
    }
    void addIncompressibleFile()
    {
        // 4 MiB of random bytes stay far above the limit even when compressed; zeros would shrink
        // below it and the write would succeed.
        QByteArray bytes(4 << 20, '\0');
        for (char &b : bytes) b = char(QRandomGenerator::global()->generate());
        writeFile(bundle + QStringLiteral("/Contents/Resources.bin"), bytes);
    }
    QString work, bundle;
};

} // namespace

TEST_F(BackupTools, DittoZipKeepsTheParentOrTheContents)
{
    for (const bool keepParent : {true, false}) {
        const QString zip = work + (keepParent ? QStringLiteral("/with.zip") : QStringLiteral("/without.zip"));
        QStringList args{QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--sequesterRsrc")};
        if (keepParent) args << QStringLiteral("--keepParent");
        const ProcessResult made = runProgram(kTools + QStringLiteral("/ditto"), args + QStringList{bundle, zip});
        ASSERT_EQ(made.exitCode, 0) << made.err.constData();
        const QString out = makeTempDir(QStringLiteral("out"));
        ASSERT_EQ(runProgram(kTools + QStringLiteral("/ditto"), {QStringLiteral("-x"), QStringLiteral("-k"), zip, out}).exitCode, 0);
        // Without the parent, Contents lies directly in the output folder.
        const QString root = keepParent ? out + QStringLiteral("/Foo Bar.app") : out;
        // The list is compared whole, so an additional entry from the archive fails as well as a
        // lost one.
        EXPECT_EQ(treeOf(root), (QStringList{QStringLiteral("Contents"), QStringLiteral("Contents/Info.plist"),
                                             QStringLiteral("Contents/MacOS"), QStringLiteral("Contents/MacOS/Current"),
                                             QStringLiteral("Contents/MacOS/Foo")}));
        // The target is reported as an absolute path. It must lie in the unpacked tree, which
        // shows that the link was not tied to the source bundle.
        EXPECT_EQ(QFileInfo(root + QStringLiteral("/Contents/MacOS/Current")).symLinkTarget(),
                  root + QStringLiteral("/Contents/Info.plist"));
        EXPECT_EQ(modeOf(root + QStringLiteral("/Contents/MacOS/Foo")) & 0777, 0755);
    }
}

TEST_F(BackupTools, DittoZipNeverReplacesAFileAndLeavesNothingWhenTheWriteFails)
{
    const QString zip = work + QStringLiteral("/foo_1.0.zip");
    writeFile(zip, "earlier");
    // The two switches are joined here, while the test above passes them apart; both spellings
    // have to work.
    ProcessResult made = runProgram(kTools + QStringLiteral("/ditto"), {QStringLiteral("-ck"), QStringLiteral("--keepParent"), bundle, zip});
    EXPECT_NE(made.exitCode, 0);
    EXPECT_EQ(readFile(zip), QByteArray("earlier"));
    // The earlier file has to go, or the next run would be refused for it and not for the failed
    // write.
    QFile::remove(zip);

    addIncompressibleFile();
    made = runLimited(kTools + QStringLiteral("/ditto"), {QStringLiteral("-ck"), QStringLiteral("--keepParent"), bundle, zip});
    EXPECT_NE(made.exitCode, 0);
    EXPECT_TRUE(made.err.startsWith("ditto: ")) << made.err.constData();
    // Hidden files are listed too, so a temporary file under a dotted name would be noticed. The
    // source folder does not count as a file.
    EXPECT_EQ(QDir(work).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(BackupTools, DiskImageOfABundleHoldsTheBundleAndAppearsOnlyWhenComplete)
{
    const QString image = work + QStringLiteral("/foobar_1.0.dmg");
    const ProcessResult made = runProgram(kTools + QStringLiteral("/hdiutil"),
                                          {QStringLiteral("create"), QStringLiteral("-anyowners"), QStringLiteral("-skipunreadable"),
                                           QStringLiteral("-srcfolder"), bundle, image});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    EXPECT_EQ(made.out, QByteArray("created: ") + QFile::encodeName(image) + "\n");
    EXPECT_TRUE(QFileInfo(image).isFile());

    // With the first image gone, the failure below can come only from the limited write.
    QFile::remove(image);
    addIncompressibleFile();
    const ProcessResult failed = runLimited(kTools + QStringLiteral("/hdiutil"),
                                            {QStringLiteral("create"), QStringLiteral("-srcfolder"), bundle, image});
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_TRUE(failed.err.contains("hdiutil: create failed - ")) << failed.err.constData();
    // Folders are included this time, so a staging folder left beside the image would fail the
    // test.
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("src")});
}
