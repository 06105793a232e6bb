// Whether replacing a bundle needs administrator rights, judged as another user.
#include "Installation/AuthorizationTest.h"

#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using namespace InstallationTestSupport;


TEST(AuthorizationTest, WritableBundleOfTheUserNeedsNoRights)
{
    const QString dir = makeTempDir();
    const QString path = QDir(dir).filePath(QStringLiteral("Mine.app"));
    ASSERT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("com.example.mine")));
    EXPECT_FALSE(QZSPUNeedsSystemAuthorizationAccess(path));
    EXPECT_TRUE(QZSPUNeedsSystemAuthorizationAccess(QDir(dir).filePath(QStringLiteral("Missing.app"))));
}

TEST(AuthorizationTest, OtherUsersSeeUnwritableAndForeignBundles)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run the test as another user";
    const QString shared = QStringLiteral("/tmp/velkora-authorization-%1").arg(::getpid());
    QDir(shared).removeRecursively();
    const QString home = shared + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/tmp"));
    chownTree(home, 65534, 65534);
    ::chmod(QFile::encodeName(shared).constData(), 0755);

    // A folder of root's that the user may not write, holding the user's bundle.
    const QString rootFolder = shared + QStringLiteral("/RootOwned");
    ASSERT_TRUE(BundleFixtures::makeApp(rootFolder + QStringLiteral("/Users.app"), QStringLiteral("com.example.a")));
    chownTree(rootFolder + QStringLiteral("/Users.app"), 65534, 65534);
    ::chmod(QFile::encodeName(rootFolder).constData(), 0755);
    // The user's folder: a bundle of the user, one of root's open to all, two of the backup application.
    const QString userFolder = shared + QStringLiteral("/UserOwned");
    ASSERT_TRUE(BundleFixtures::makeApp(userFolder + QStringLiteral("/Own.app"), QStringLiteral("com.example.b")));
    ASSERT_TRUE(BundleFixtures::makeApp(userFolder + QStringLiteral("/Roots.app"), QStringLiteral("com.example.c")));
    ASSERT_TRUE(BundleFixtures::makeApp(userFolder + QStringLiteral("/Plain/SuperDuper!.app"), QStringLiteral("com.example.d")));
    ASSERT_TRUE(BundleFixtures::makeApp(userFolder + QStringLiteral("/Special/SuperDuper!.app"), QStringLiteral("com.example.d")));
    writeFile(userFolder + QStringLiteral("/Plain/SuperDuper!.app/Contents/MacOS/SDAgent"), "agent");
    writeFile(userFolder + QStringLiteral("/Special/SuperDuper!.app/Contents/MacOS/SDAgent"), "agent");
    chownTree(userFolder, 65534, 65534);
    chownTree(userFolder + QStringLiteral("/Roots.app"), 0, 0);
    ::chmod(QFile::encodeName(userFolder + QStringLiteral("/Roots.app")).constData(), 0777);
    ::chmod(QFile::encodeName(userFolder + QStringLiteral("/Special/SuperDuper!.app/Contents/MacOS/SDAgent")).constData(), 04755);

    struct Case {
        const char *path;
        const char *answer;
    };
    const Case cases[] = {
        {"/RootOwned/Users.app", "YES"},               // the folder is not writable
        {"/UserOwned/Roots.app", "YES"},               // writable, but another user's
        {"/UserOwned/Own.app", "NO"},
        {"/UserOwned/Plain/SuperDuper!.app", "NO"},
        {"/UserOwned/Special/SuperDuper!.app", "YES"}, // its helper carries the set-user-ID bit
    };
    for (const Case &c : cases) {
        const ProcessResult r = runProbeAsNobody({QStringLiteral("authorization"), shared + QLatin1String(c.path)}, home);
        EXPECT_EQ(QString::fromUtf8(r.out).trimmed(), QString::fromLatin1(c.answer)) << c.path << " " << r.err.toStdString();
    }
    // Nothing is left behind: the temporary folders are gone, only their empty parents stay.
    const QString parents = home + QStringLiteral("/.TemporaryItems/(A Document Being Saved By installation_probe)");
    EXPECT_TRUE(QFileInfo(parents).isDir());
    EXPECT_TRUE(treeOf(parents).isEmpty());
    EXPECT_TRUE(treeOf(home + QStringLiteral("/tmp")).isEmpty());
    QDir(shared).removeRecursively();
}
