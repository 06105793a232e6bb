// The bundle swap of the privileged tools, and the administrator tool's protocol
// around it.
#include "Installation/PrivilegedTools/BundleSwap.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

const QString kSarnaby = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/Sarnaby");

void makeBundle(const QString &path, const QByteArray &marker, mode_t mode = 0644)
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    writeFile(path + QStringLiteral("/Contents/Info.plist"), marker);
    writeFile(path + QStringLiteral("/Contents/MacOS/Foo"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(path + QStringLiteral("/Contents/MacOS/Foo")).constData(), mode);
}

QByteArray markerOf(const QString &bundle) { return readFile(bundle + QStringLiteral("/Contents/Info.plist")); }

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(BundleSwap, ReplacesInPlaceOrUnderANewName)
{
    struct Case {
        const char *name;
        bool newName;
        bool occupyDestination;
        bool removeInstalled;
        bool removeNew;
        int code;
    };
    const Case cases[] = {
        {"same place", false, false, false, false, BundleSwap::kSwapSucceeded},
        {"new name", true, false, false, false, BundleSwap::kSwapSucceeded},
        {"new name already taken", true, true, false, false, BundleSwap::kSwapDestinationOccupied},
        {"installed bundle gone", false, false, true, false, BundleSwap::kSwapInstalledMissing},
        {"new bundle gone", false, false, false, true, BundleSwap::kSwapNewBundleMissing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = makeTempDir(QStringLiteral("swap"));
        const QString installed = dir + QStringLiteral("/Applications/Foo.app");
        const QString destination = c.newName ? dir + QStringLiteral("/Applications/Foo 2.app") : installed;
        const QString fresh = dir + QStringLiteral("/new/Foo 2.app");
        makeBundle(installed, "old");
        // A downloaded bundle with set-id and world-writable bits.
        makeBundle(fresh, "new", 06777);
        if (c.occupyDestination) makeBundle(destination, "other");
        if (c.removeInstalled) QDir(installed).removeRecursively();
        if (c.removeNew) QDir(fresh).removeRecursively();
        QList<double> progress;
        const BundleSwap::Result r = BundleSwap::swapBundle(installed, destination, fresh, false, [&](double p) { progress << p; });
        EXPECT_EQ(r.code, c.code) << r.info.toStdString();
        if (c.code != BundleSwap::kSwapSucceeded) {
            if (!c.removeInstalled) EXPECT_EQ(markerOf(installed), QByteArray("old"));
            continue;
        }
        EXPECT_EQ(markerOf(destination), QByteArray("new"));
        if (c.newName) EXPECT_FALSE(QFileInfo::exists(installed));
        EXPECT_EQ(modeOf(destination + QStringLiteral("/Contents/MacOS/Foo")), mode_t(0755));
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last(), 100.0);
        // Nothing of the swap is left beside the bundle.
        EXPECT_EQ(QDir(dir + QStringLiteral("/Applications")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    }
}

TEST(Sarnaby, WritesProgressSuccessOrItsCode)
{
    const QString dir = makeTempDir(QStringLiteral("sarnaby"));
    const QString installed = dir + QStringLiteral("/Applications/Foo.app");
    makeBundle(installed, "old");
    makeBundle(dir + QStringLiteral("/new/Foo.app"), "new");
    ProcessResult r = runProgram(kSarnaby, {installed, installed, dir + QStringLiteral("/new/Foo.app"), QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("<0>"));
    EXPECT_TRUE(r.out.contains("<100>"));
    EXPECT_TRUE(r.out.trimmed().endsWith("SUCCESS"));
    EXPECT_EQ(markerOf(installed), QByteArray("new"));

    // Failures: the code between "!" and "?", also as the exit status.
    QDir(dir + QStringLiteral("/new/Foo.app")).removeRecursively();
    r = runProgram(kSarnaby, {installed, installed, dir + QStringLiteral("/new/Foo.app"), QStringLiteral("0")});
    EXPECT_EQ(r.exitCode, BundleSwap::kSwapNewBundleMissing);
    EXPECT_EQ(r.out.trimmed(), QByteArray("!3?"));
    r = runProgram(kSarnaby, {installed, installed});
    EXPECT_EQ(r.out.trimmed(), QByteArray("!1?"));
}
