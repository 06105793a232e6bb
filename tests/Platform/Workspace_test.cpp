#include "Platform/PropertyList.h"
#include "Platform/Workspace.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

TEST(Workspace, ARunningBundledProgramIsListedWithItsBundle)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("running"));
    const QString app = dir + QStringLiteral("/Sleeper.app");
    QDir().mkpath(app + QStringLiteral("/Contents/MacOS"));
    Platform::plistToFile(QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Sleeper")}},
                          app + QStringLiteral("/Contents/Info.plist"), Platform::PlistFormat::XML);
    const QString exe = app + QStringLiteral("/Contents/MacOS/Sleeper");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess p;
    p.start(exe, {QStringLiteral("30")});
    ASSERT_TRUE(p.waitForStarted());
    bool found = false;
    for (const auto &r : Platform::Workspace::sharedWorkspace()->runningApplications()) {
        if (r.processIdentifier != int(p.processId())) continue;
        found = true;
        EXPECT_EQ(r.bundlePath, app);
        EXPECT_EQ(r.bundleIdentifier, QStringLiteral("com.example.Sleeper"));
    }
    EXPECT_TRUE(found);
    p.kill();
    p.waitForFinished();
    for (const auto &r : Platform::Workspace::sharedWorkspace()->runningApplications())
        EXPECT_NE(r.bundlePath, app);
}

TEST(Workspace, OnlyWebMailAndFileAddressesAreOpened)
{
    EXPECT_FALSE(Platform::Workspace::sharedWorkspace()->openURL(QUrl(QStringLiteral("javascript:alert(1)"))));
    EXPECT_FALSE(Platform::Workspace::sharedWorkspace()->openURL(QUrl()));
}
