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
    // What would be opened is written to this file instead.
    const QString log = TestSupport::makeTempDir() + QStringLiteral("/opened.txt");
    qputenv("VELKORA_OPEN_URL_LOG", QFile::encodeName(log));
    struct Case {
        const char *url;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.com/a?b=c", true}, {"http://example.com/", true}, {"mailto:support@example.com", true},
        {"file:///Applications/Editor.app", true}, {"macappstore://apps.example.com/app/id1", true},
        {"HTTPS://example.com/upper", true},
        {"javascript:alert(1)", false}, {"ftp://example.com/x", false}, {"data:text/html,<b>x</b>", false},
        {"smb://server/share", false}, {"x-velkora-helper:run", false}, {"", false},
    };
    QByteArray expected;
    for (const Case &c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(Platform::Workspace::sharedWorkspace()->openURL(url), c.opened) << c.url;
        if (c.opened) expected += url.toEncoded(QUrl::FullyEncoded) + '\n';
    }
    qunsetenv("VELKORA_OPEN_URL_LOG");
    EXPECT_EQ(TestSupport::readFile(log), expected);
}
