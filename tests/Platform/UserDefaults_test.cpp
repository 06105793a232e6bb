#include "Marlolib/Marlolib/Log.h"
#include "Platform/PlatformLog.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WithoutRootRights.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace Platform;

TEST(UserDefaults, UserValueWinsOverRegisteredValue)
{
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/d.plist");
    UserDefaults d(QStringLiteral("test.domain"), path);
    d.registerDefaults({{QStringLiteral("A"), 5}, {QStringLiteral("B"), QStringLiteral("reg")}});
    EXPECT_EQ(d.objectForKey(QStringLiteral("A")).toLongLong(), 5);
    EXPECT_FALSE(d.objectForKey(QStringLiteral("missing")).isValid());
    d.setObject(QStringLiteral("A"), 7);
    EXPECT_EQ(d.objectForKey(QStringLiteral("A")).toLongLong(), 7);
    d.removeObject(QStringLiteral("A"));
    EXPECT_EQ(d.objectForKey(QStringLiteral("A")).toLongLong(), 5);
    EXPECT_FALSE(d.userObjectForKey(QStringLiteral("A")).isValid());
}

TEST(UserDefaults, ChangesReachTheFileAndAnotherStore)
{
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/Library/Preferences/x.plist");
    UserDefaults writer(QStringLiteral("x"), path);
    UserDefaults reader(QStringLiteral("x"), path);
    EXPECT_FALSE(reader.objectForKey(QStringLiteral("K")).isValid());
    writer.setObject(QStringLiteral("K"), QStringLiteral("v1"));
    ASSERT_TRUE(writer.synchronize());
    EXPECT_EQ(reader.objectForKey(QStringLiteral("K")).toString(), QStringLiteral("v1"));
    // Both stores change different keys: neither change is lost.
    reader.setObject(QStringLiteral("R"), 1);
    writer.setObject(QStringLiteral("W"), 2);
    ASSERT_TRUE(reader.synchronize());
    ASSERT_TRUE(writer.synchronize());
    const QVariantMap onDisk = plistFromFile(path).toMap();
    EXPECT_EQ(onDisk.value(QStringLiteral("R")).toLongLong(), 1);
    EXPECT_EQ(onDisk.value(QStringLiteral("W")).toLongLong(), 2);
    EXPECT_EQ(onDisk.value(QStringLiteral("K")).toString(), QStringLiteral("v1"));
}

// Once saved, a change no longer overrides what another store writes later.
TEST(UserDefaults, AfterASaveTheLaterWriterWins)
{
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/later.plist");
    UserDefaults first(QStringLiteral("later"), path);
    UserDefaults second(QStringLiteral("later"), path);
    first.setObject(QStringLiteral("K"), QStringLiteral("first"));
    ASSERT_TRUE(first.synchronize());
    second.setObject(QStringLiteral("K"), QStringLiteral("second"));
    ASSERT_TRUE(second.synchronize());
    EXPECT_EQ(first.objectForKey(QStringLiteral("K")).toString(), QStringLiteral("second"));
    first.setObject(QStringLiteral("Other"), 1);
    ASSERT_TRUE(first.synchronize());
    EXPECT_EQ(plistFromFile(path).toMap().value(QStringLiteral("K")).toString(), QStringLiteral("second"));
    second.removeObject(QStringLiteral("K"));
    ASSERT_TRUE(second.synchronize());
    EXPECT_FALSE(first.objectForKey(QStringLiteral("K")).isValid());
}

// The settings file is a binary property list, replaced whole: a save that fails
// midway leaves the old file, and the change is written by the next save.
TEST(UserDefaults, AFailedSaveKeepsTheOldFileAndTheChange)
{
    const QString dir = TestSupport::makeTempDir();
    const QString path = dir + QStringLiteral("/com.example.keep.plist");
    UserDefaults d(QStringLiteral("com.example.keep"), path);
    d.setSaveDelayMilliseconds(600000);   // only the explicit saves below write
    d.setObject(QStringLiteral("Small"), 1);
    ASSERT_TRUE(d.synchronize());
    const QByteArray before = TestSupport::readFile(path);
    ASSERT_TRUE(before.startsWith("bplist00"));
    d.setObject(QStringLiteral("Large"), QByteArray(8192, 'x'));
    {
        TestSupport::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(d.synchronize());
    }
    EXPECT_EQ(TestSupport::readFile(path), before);
    EXPECT_EQ(TestSupport::fileNames(dir), QStringList{QStringLiteral("com.example.keep.plist")});
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(plistFromFile(path).toMap().value(QStringLiteral("Large")).toByteArray().size(), 8192);
}

TEST(UserDefaults, ChangesAreWrittenWithoutAnExplicitSynchronize)
{
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/auto.plist");
    UserDefaults d(QStringLiteral("auto"), path);
    d.setSaveDelayMilliseconds(10);
    d.setObject(QStringLiteral("K"), true);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return plistFromFile(path).toMap().contains(QStringLiteral("K")); }));
}

TEST(UserDefaults, DamagedFileIsKeptAsideAndRegisteredDefaultsApply)
{
    const QString dir = TestSupport::makeTempDir();
    const QString path = dir + QStringLiteral("/damaged.plist");
    const QByteArray garbage("<?xml version=\"1.0\"?><plist><dict><key>A</key><integer>1");
    ASSERT_TRUE(TestSupport::writeFile(path, garbage));
    UserDefaults d(QStringLiteral("damaged"), path);
    d.registerDefaults({{QStringLiteral("A"), 3}});
    EXPECT_EQ(d.objectForKey(QStringLiteral("A")).toLongLong(), 3);
    const QStringList aside = QDir(dir).entryList({QStringLiteral("damaged.plist.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestSupport::readFile(dir + QLatin1Char('/') + aside.first()), garbage);
    // The damaged file itself is only replaced once something is stored.
    EXPECT_EQ(TestSupport::readFile(path), garbage);
    d.setObject(QStringLiteral("B"), 1);
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(plistFromFile(path).toMap().value(QStringLiteral("B")).toLongLong(), 1);
}

TEST(UserDefaults, ValueWrittenByAnotherProcessIsSeen)
{
    // The probe runs as its own process with the settings domain of its name.
    const QString probe = TestSupport::probePath(QStringLiteral("marlolib_probe"));
    const QString home = TestSupport::makeTempDir(QStringLiteral("home"));
    const QString path = home + QStringLiteral("/Library/Preferences/marlolib_probe.plist");
    UserDefaults mine(QStringLiteral("marlolib_probe"), path);
    EXPECT_FALSE(mine.objectForKey(QStringLiteral("Shared")).isValid());
    auto r = TestSupport::runProgram(probe, {QStringLiteral("set"), QStringLiteral("Shared"), QStringLiteral("from child")},
                                     {QStringLiteral("HOME=") + home});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(mine.objectForKey(QStringLiteral("Shared")).toString(), QStringLiteral("from child"));
    mine.setObject(QStringLiteral("Back"), QStringLiteral("from parent"));
    ASSERT_TRUE(mine.synchronize());
    r = TestSupport::runProgram(probe, {QStringLiteral("get"), QStringLiteral("Back")}, {QStringLiteral("HOME=") + home});
    EXPECT_EQ(r.out.trimmed(), QByteArray("from parent"));
}

// The desktop program logs into a ring of settings: a problem the store reports
// about itself goes back into the very store that found it.
class UserDefaultsLoggingIntoItself : public ::testing::Test {
protected:
    void TearDown() override
    {
        Platform::setLogHook([](int level, const QString &message) { marlo::xq_log_message(level, message); });
    }
    void logInto(UserDefaults &store)
    {
        Platform::setLogHook([this, &store](int, const QString &message) {
            ++messages;
            store.setObject(QStringLiteral("LastMessage"), message);
        });
    }
    std::atomic<int> messages{0};
};

TEST_F(UserDefaultsLoggingIntoItself, DamagedFileIsReportedIntoTheSameStore)
{
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/damaged.plist");
    ASSERT_TRUE(TestSupport::writeFile(path, "not a property list"));
    UserDefaults d(QStringLiteral("damaged"), path);
    logInto(d);
    d.registerDefaults({{QStringLiteral("A"), 3}});
    EXPECT_EQ(d.objectForKey(QStringLiteral("A")).toLongLong(), 3);
    EXPECT_EQ(messages.load(), 1);
    EXPECT_TRUE(d.objectForKey(QStringLiteral("LastMessage")).toString().contains(QStringLiteral("could not be read")));
}

TEST_F(UserDefaultsLoggingIntoItself, FailedWriteIsReportedOnceWithoutWritingForever)
{
    // The folder of the file is a plain file: no write can succeed.
    const QString dir = TestSupport::makeTempDir();
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/blocked"), "file"));
    UserDefaults d(QStringLiteral("blocked"), dir + QStringLiteral("/blocked/d.plist"));
    d.setSaveDelayMilliseconds(1);
    logInto(d);
    d.setObject(QStringLiteral("K"), 1);
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return messages.load() >= 1; }));
    TestSupport::runEventLoopFor(200);
    EXPECT_EQ(messages.load(), 1);
    EXPECT_FALSE(d.synchronize());
    EXPECT_TRUE(d.objectForKey(QStringLiteral("LastMessage")).toString().contains(QStringLiteral("could not write")));
}

// A settings file its user cannot read is never replaced: the store goes on with
// what it holds, says so once (even while it logs into itself), keeps the changes
// and writes them together with the file's values once it can be read again.
TEST_F(UserDefaultsLoggingIntoItself, AnUnreadableFileIsLeftAsItIsUntilItCanBeRead)
{
    if (TestSupport::reranWithoutRootRights()) return;
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/com.example.locked.plist");
    QVariantMap saved;
    for (int i = 0; i < 14; ++i) saved.insert(QStringLiteral("Key%1").arg(i), i);
    ASSERT_TRUE(plistToFile(saved, path, PlistFormat::Binary));
    const QByteArray original = TestSupport::readFile(path);
    const QByteArray encoded = QFile::encodeName(path);
    ASSERT_EQ(::chmod(encoded.constData(), 0), 0);

    UserDefaults d(QStringLiteral("com.example.locked"), path);
    d.setSaveDelayMilliseconds(1);
    logInto(d);
    d.setObject(QStringLiteral("Mine"), QStringLiteral("kept in memory"));
    EXPECT_FALSE(d.synchronize());
    EXPECT_FALSE(d.synchronize());
    EXPECT_EQ(d.objectForKey(QStringLiteral("Mine")).toString(), QStringLiteral("kept in memory"));
    EXPECT_EQ(messages.load(), 1);
    EXPECT_TRUE(d.objectForKey(QStringLiteral("LastMessage")).toString().contains(QStringLiteral("cannot be read")));
    struct stat st {};
    ASSERT_EQ(::stat(encoded.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u);

    // The user gives the file back its permissions: it is read, and written with the changes.
    ASSERT_EQ(::chmod(encoded.constData(), 0600), 0);
    EXPECT_EQ(TestSupport::readFile(path), original);
    ASSERT_TRUE(d.synchronize());
    EXPECT_EQ(d.objectForKey(QStringLiteral("Key13")).toLongLong(), 13);
    const QVariantMap written = plistFromFile(path).toMap();
    for (auto it = saved.constBegin(); it != saved.constEnd(); ++it) EXPECT_EQ(written.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(written.value(QStringLiteral("Mine")).toString(), QStringLiteral("kept in memory"));
    ASSERT_EQ(::stat(encoded.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(messages.load(), 1);
}

// The temporary file of a save that was cut short is removed when the store starts.
TEST(UserDefaults, TemporaryFilesOfAnInterruptedSaveAreRemovedAtStart)
{
    const QString dir = TestSupport::makeTempDir();
    const QString path = dir + QStringLiteral("/com.example.tmp.plist");
    const QString left = path + QStringLiteral(".tmp-3k9zq1");
    ASSERT_TRUE(TestSupport::writeFile(left, "half a file"));
    const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(left).constData(), times, 0), 0);
    UserDefaults d(QStringLiteral("com.example.tmp"), path);
    EXPECT_FALSE(QFileInfo::exists(left));
}

// A store that is only read (the command-line client reads the desktop program's
// settings) runs no thread of its own; the first change starts the one that saves
// it, and the change reaches the file.
TEST(UserDefaults, OnlyAChangeStartsTheSavingThread)
{
    const auto threads = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/com.example.readonly.plist");
    const int before = threads();
    UserDefaults d(QStringLiteral("com.example.readonly"), path);
    d.setSaveDelayMilliseconds(0);
    EXPECT_FALSE(d.objectForKey(QStringLiteral("Missing")).isValid());
    EXPECT_EQ(threads(), before);
    d.setObject(QStringLiteral("Key"), QStringLiteral("value"));
    EXPECT_EQ(threads(), before + 1);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return plistFromFile(path).toMap().value(QStringLiteral("Key")) == QStringLiteral("value"); }));
}
