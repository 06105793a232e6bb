// Moving applications to the Trash, and the records of sleep and wake.
#include "DataModel/AppInfo.h"
#include "Installation/SleepInfoHelper.h"
#include "Installation/TrashHelper.h"
#include "Platform/Clock.h"
#include "Platform/Paths.h"
#include "Platform/Trash.h"
#include "Platform/WorkspaceNotifications.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

using namespace TestSupport;

namespace {

class Trash : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(Platform::Trash::homeTrashFolder()).removeRecursively();
        apps = Platform::macPath(QStringLiteral("/Applications"));
        QDir().mkpath(apps);
        TrashHelper::setListRemoval([this](const std::shared_ptr<AppInfo> &app) { removed << app; });
    }
    void TearDown() override
    {
        TrashHelper::setListRemoval({});
        Platform::Trash::setRecycleOverride({});
    }
    std::shared_ptr<AppInfo> installed(const QString &name)
    {
        const QString path = apps + QLatin1Char('/') + name;
        EXPECT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("com.example.foo"), QStringLiteral("1.0"), BundleFixtures::thinX86_64()));
        auto app = std::make_shared<AppInfo>();
        app->setURL(QUrl::fromLocalFile(path));
        app->setBundleIdentifier(QStringLiteral("com.example.foo"));
        return app;
    }
    QString trashed(const QString &name) const { return Platform::Trash::homeTrashFolder() + QStringLiteral("/files/") + name; }
    QString info(const QString &name) const
    {
        return QString::fromUtf8(readFile(Platform::Trash::homeTrashFolder() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo")));
    }

    // The "Path=" of trash information, decoded.
    static QString originalPath(const QString &info)
    {
        for (const QString &line : info.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("Path="))) return QUrl::fromPercentEncoding(line.mid(5).toUtf8());
        return QString();
    }

    QString apps;
    QList<std::shared_ptr<AppInfo>> removed;
};

} // namespace

TEST_F(Trash, MovedBundleLandsInTheDesktopTrashAndLeavesTheList)
{
    EXPECT_TRUE(Platform::Trash::homeTrashFolder().startsWith(QDir::homePath()));
    auto app = installed(QStringLiteral("Foo Bar.app"));
    TrashHelper::trashApp(app);
    ASSERT_TRUE(runEventLoopUntil([&] { return !removed.isEmpty(); }));
    EXPECT_EQ(removed, QList<std::shared_ptr<AppInfo>>{app});
    EXPECT_FALSE(QFileInfo::exists(app->path()));
    EXPECT_TRUE(QFileInfo(trashed(QStringLiteral("Foo Bar.app")) + QStringLiteral("/Contents/Info.plist")).isFile());
    const QString text = info(QStringLiteral("Foo Bar.app"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Trash Info]\n"))) << text.toStdString();
    EXPECT_EQ(originalPath(text), app->path());
    EXPECT_TRUE(text.contains(QStringLiteral("\nDeletionDate=")));
}

TEST_F(Trash, FailedRecycleRetriesThroughTheFinderOnce)
{
    Platform::Trash::setRecycleOverride([](const QString &, QString *error) {
        *error = QStringLiteral("Permission denied");
        return false;
    });
    auto first = installed(QStringLiteral("Foo.app"));
    LogCapture log;
    TrashHelper::trashApp(first);
    ASSERT_TRUE(runEventLoopUntil([&] { return !removed.isEmpty(); }));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: unable to trash app - retrying via Apple Script: %1\u00a0Error: Permission denied").arg(first->path())));
    EXPECT_TRUE(QFileInfo(trashed(QStringLiteral("Foo.app"))).isDir());

    // A second bundle of the same name gets a name of its own in the Trash.
    auto second = installed(QStringLiteral("Foo.app"));
    EXPECT_TRUE(TrashHelper::_trashAppViaAppleScript(second));
    ASSERT_TRUE(runEventLoopUntil([&] { return removed.size() == 2; }));
    EXPECT_TRUE(QFileInfo(trashed(QStringLiteral("Foo 2.app"))).isDir());
    EXPECT_EQ(originalPath(info(QStringLiteral("Foo 2.app"))), second->path());
}

TEST_F(Trash, WhenBothMovesFailTheRecordStays)
{
    Platform::Trash::setRecycleOverride([](const QString &, QString *error) {
        *error = QStringLiteral("refused");
        return false;
    });
    auto app = std::make_shared<AppInfo>();
    app->setURL(QUrl::fromLocalFile(apps + QStringLiteral("/Vanished.app")));
    LogCapture log;
    TrashHelper::trashApp(app);
    ASSERT_TRUE(runEventLoopUntil([&] { return log.contains(QStringLiteral("Error: trashing app failed: NSAppleScriptErrorMessage: ")); }));
    runEventLoopFor(50);
    EXPECT_TRUE(removed.isEmpty());
    // No trash information is left for the item that never arrived.
    EXPECT_TRUE(QDir(Platform::Trash::homeTrashFolder() + QStringLiteral("/info")).isEmpty());
}

TEST_F(Trash, FinderMoveCrossesVolumesKeepingMetadata)
{
    // /dev/shm is a volume of its own where it exists.
    struct stat home, shm;
    if (::stat(QFile::encodeName(QDir::homePath()).constData(), &home) != 0 || ::stat("/dev/shm", &shm) != 0
        || home.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable volume";
    QTemporaryDir other(QStringLiteral("/dev/shm/velkora-trash-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    const QString bundle = other.path() + QStringLiteral("/Foo.app");
    ASSERT_TRUE(BundleFixtures::makeApp(bundle, QStringLiteral("com.example.foo"), QStringLiteral("1.0"), BundleFixtures::thinX86_64()));
    const QString executable = QStringLiteral("/Contents/MacOS/Foo");
    ::chmod(QFile::encodeName(bundle + executable).constData(), 0751);
    QString error, where;
    ASSERT_TRUE(Platform::Trash::moveToHomeTrash(bundle, &error, &where)) << error.toStdString();
    EXPECT_EQ(where, trashed(QStringLiteral("Foo.app")));
    EXPECT_FALSE(QFileInfo::exists(bundle));
    EXPECT_EQ(QDir(other.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(where + executable).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
}

// ---- Sleep and wake

namespace {

class SleepRecords : public ::testing::Test {
protected:
    void TearDown() override { Platform::Clock::setNow(QDateTime()); }
    void post(const QString &name, const QDateTime &at)
    {
        Platform::Clock::setNow(at);
        Platform::workspaceNotificationCenter()->post(name);
    }
    const QDateTime start = QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC);
};

} // namespace

TEST_F(SleepRecords, OnlyTheLastTenOfEachAreKept)
{
    SleepInfoHelper recorder;
    for (int i = 0; i < 12; ++i) post(Platform::NSWorkspaceWillSleepNotification, start.addSecs(i * 60));
    post(Platform::NSWorkspaceDidWakeNotification, start.addSecs(3600));
    QList<QDateTime> expected;
    for (int i = 2; i < 12; ++i) expected << start.addSecs(i * 60);
    EXPECT_EQ(recorder.sleepTimes(), expected);
    EXPECT_EQ(recorder.wakeTimes(), QList<QDateTime>{start.addSecs(3600)});
}

TEST_F(SleepRecords, SleptSinceADateCountsMomentsAtOrAfterIt)
{
    SleepInfoHelper recorder;
    // Right after launch nothing was recorded.
    for (const QDateTime &date : {QDateTime(), start.addYears(-10), start})
        EXPECT_FALSE(recorder.didSleepSinceDate(date));
    post(Platform::NSWorkspaceWillSleepNotification, start);
    post(Platform::NSWorkspaceDidWakeNotification, start.addSecs(600));
    struct Case {
        qint64 offset;
        bool expected;
    };
    const Case cases[] = {{-1, true}, {0, true}, {599, true}, {600, true}, {601, false}};
    for (const Case &c : cases) EXPECT_EQ(recorder.didSleepSinceDate(start.addSecs(c.offset)), c.expected) << c.offset;
}

TEST_F(SleepRecords, TheProcessRecorderListensFromItsFirstUse)
{
    SleepInfoHelper *shared = SleepInfoHelper::sharedInstance();
    EXPECT_EQ(shared, SleepInfoHelper::sharedInstance());
    const int before = int(shared->wakeTimes().size());
    post(Platform::NSWorkspaceDidWakeNotification, start);
    EXPECT_EQ(shared->wakeTimes().size(), std::min(before + 1, SleepInfoHelper::kMaximumEntries));
    EXPECT_EQ(shared->wakeTimes().last(), start);
}
