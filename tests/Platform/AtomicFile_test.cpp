#include "Platform/AtomicFile.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Platform::writeFileAtomically;
using TestSupport::makeTempDir;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

unsigned modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

unsigned currentUmask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return unsigned(mask);
}

} // namespace

TEST(AtomicFile, WritesAndReplacesLeavingOnlyTheFile)
{
    const QString dir = makeTempDir();
    const QString file = dir + QStringLiteral("/data.bin");
    EXPECT_EQ(writeFileAtomically(file, QByteArray("first")), 0);
    EXPECT_EQ(readFile(file), QByteArray("first"));
    EXPECT_EQ(writeFileAtomically(file, QByteArray("")), 0);
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(QFileInfo(file).size(), 0);
    EXPECT_EQ(writeFileAtomically(file, QByteArray(300000, 'x')), 0);
    EXPECT_EQ(readFile(file), QByteArray(300000, 'x'));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("data.bin")});
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const QString dir = makeTempDir();
    const QString file = dir + QStringLiteral("/kept.bin");
    ASSERT_TRUE(writeFile(file, "the old contents"));
    int err = 0;
    {
        TestSupport::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        err = writeFileAtomically(file, QByteArray(64 * 1024, 'n'));
    }
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(readFile(file), QByteArray("the old contents"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.bin")});

    // Nothing can be made in a missing folder; a folder in the file's place stays.
    EXPECT_EQ(writeFileAtomically(dir + QStringLiteral("/gone/x.bin"), QByteArray("x")), ENOENT);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/gone")));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/folder")));
    EXPECT_NE(writeFileAtomically(dir + QStringLiteral("/folder"), QByteArray("x")), 0);
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/folder")).isDir());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.bin")});
    EXPECT_EQ(writeFileAtomically(QString(), QByteArray("x")), ENOENT);
}

// A file written piece by piece: small and large pieces make the file's bytes, the
// file appears only at the commit; a writer dropped without one, or stopped by a
// failed write, leaves the old file and no temporary file.
TEST(AtomicFile, AFileWrittenInPiecesAppearsWholeOnlyAtTheCommit)
{
    const QString dir = makeTempDir();
    const QString file = dir + QStringLiteral("/pieces.bin");
    ASSERT_TRUE(writeFile(file, "the old contents"));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    QByteArray expected;
    {
        Platform::AtomicFileWriter writer(file);
        for (const qsizetype size : {1, 5000, 70000, 0, 65536, 3, 200000, 12}) {
            const QByteArray piece(size, char('a' + expected.size() % 26));
            EXPECT_TRUE(writer.write(piece));
            expected += piece;
            EXPECT_EQ(readFile(file), QByteArray("the old contents"));
        }
        EXPECT_EQ(writer.error(), 0);
        EXPECT_EQ(writer.commit(), 0);
    }
    EXPECT_TRUE(readFile(file) == expected);
    EXPECT_EQ(modeOf(file), 0640u);   // as writeFileAtomically keeps them
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("pieces.bin")});

    {
        Platform::AtomicFileWriter dropped(file);
        EXPECT_TRUE(dropped.write(QByteArray(100000, 'd')));
    }
    EXPECT_TRUE(readFile(file) == expected);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("pieces.bin")});

    {
        TestSupport::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        Platform::AtomicFileWriter full(file);
        bool failed = false;
        for (int i = 0; i < 10 && !failed; ++i) failed = !full.write(QByteArray(30000, 'f'));
        EXPECT_TRUE(failed);
        EXPECT_EQ(full.error(), EFBIG);
        EXPECT_FALSE(full.write(QByteArray("more")));
        EXPECT_EQ(full.commit(), EFBIG);
    }
    EXPECT_TRUE(readFile(file) == expected);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("pieces.bin")});

    // Nothing written and no folder to write into: the commit says why.
    Platform::AtomicFileWriter nowhere(dir + QStringLiteral("/gone/x.bin"));
    EXPECT_EQ(nowhere.commit(), ENOENT);
}

TEST(AtomicFile, PermissionsOfTheNewFile)
{
    const QString dir = makeTempDir();
    const unsigned fresh = 0666 & ~currentUmask();
    struct Case {
        const char *name;
        unsigned before;                 // 0: no file yet
        std::optional<unsigned> mode;
        unsigned after;
    };
    const Case cases[] = {
        {"new, no mode", 0, std::nullopt, fresh},
        {"replacing keeps", 0640, std::nullopt, 0640},
        {"explicit private", 0644, 0600u, 0600},
        {"explicit on new", 0, 0644u, 0644 & ~currentUmask()},
    };
    for (const Case &c : cases) {
        const QString file = dir + QLatin1Char('/') + QLatin1String(c.name);
        if (c.before) {
            ASSERT_TRUE(writeFile(file, "old"));
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode_t(c.before)), 0);
        }
        ASSERT_EQ(writeFileAtomically(file, QByteArray("new"), c.mode), 0) << c.name;
        EXPECT_EQ(modeOf(file), c.after) << c.name;
    }
}

TEST(AtomicFile, ASymbolicLinkStaysAndItsTargetIsReplaced)
{
    const QString dir = makeTempDir();
    const QString target = dir + QStringLiteral("/real.plist");
    const QString link = dir + QStringLiteral("/link.plist");
    ASSERT_TRUE(writeFile(target, "old"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_EQ(writeFileAtomically(link, QByteArray("new")), 0);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(target), QByteArray("new"));
}

TEST(AtomicFile, WriteAllBytesGoesOnAfterShortWrites)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const QByteArray bytes(1 << 20, 'p');   // far more than a pipe holds at once
    QByteArray received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, n);
    });
    EXPECT_TRUE(Platform::writeAllBytes(fds[1], bytes));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received, bytes);
    EXPECT_FALSE(Platform::writeAllBytes(fds[1], QByteArray("x")));   // closed
    EXPECT_EQ(errno, EBADF);
}

// What a write cut short (a killed process) leaves next to a file is removed once it
// is old; a temporary file of a write going on now, and every other file, stays.
TEST(AtomicFile, StaleTemporaryFilesAreRemoved)
{
    const QString dir = makeTempDir();
    const QString file = dir + QStringLiteral("/list.plist");
    ASSERT_TRUE(writeFile(file, "the file"));
    struct Case {
        const char *name;
        qint64 ageSeconds;
        bool removed;
    };
    const Case cases[] = {
        {"list.plist.tmp-1x2y3z", 3600, true},
        {"list.plist.tmp-9", 601, true},
        {"list.plist.tmp-abc123", 0, false},        // a write in progress
        {"list.plist.tmp-Other", 3600, false},      // not a name the writer makes
        {"list.plist.tmp-", 3600, false},
        {"other.plist.tmp-1x2y3z", 3600, false},    // another file's
        {"list.plist.damaged-1", 3600, false},
    };
    const time_t now = ::time(nullptr);
    for (const Case &c : cases) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(c.name);
        ASSERT_TRUE(writeFile(path, "half"));
        const timespec times[2] = {{now - c.ageSeconds, 0}, {now - c.ageSeconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    EXPECT_EQ(Platform::removeStaleTemporaryFiles(file), 2);
    for (const Case &c : cases) EXPECT_EQ(QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(c.name)), !c.removed) << c.name;
    EXPECT_EQ(readFile(file), QByteArray("the file"));
}

TEST(AtomicFile, ReadWholeFileSaysWhyItCannot)
{
    const QString dir = makeTempDir();
    const QString file = dir + QStringLiteral("/data.bin");
    ASSERT_TRUE(writeFile(file, QByteArray(200000, 'r')));
    int err = -1;
    EXPECT_EQ(Platform::readWholeFile(file, &err), std::optional<QByteArray>(QByteArray(200000, 'r')));
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(Platform::readWholeFile(dir + QStringLiteral("/missing"), &err).has_value());
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(Platform::readWholeFile(dir, &err).has_value());
    EXPECT_EQ(err, EISDIR);
}

// A line that no reader is to hold up is written whole where the pipe takes it
// now, and else not at all; where the reader has gone it is not written either,
// and the writer lives on (no broken-pipe signal ends it).
TEST(AtomicFile, WriteIfReadyWritesWholeOrNothingAndSurvivesAGoneReader)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const QByteArray line(100, 'x');
    EXPECT_TRUE(Platform::writeIfReady(ends[1], line));
    char buffer[1 << 16];
    EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 100);
    // Full: nothing of the line goes in.
    qint64 filled = 0;
    for (ssize_t n; (n = ::write(ends[1], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) filled += qMax<ssize_t>(n, 0);
    EXPECT_FALSE(Platform::writeIfReady(ends[1], line));
    qint64 drained = 0;
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) drained += n;
    EXPECT_EQ(drained, filled);
    // The reader gone.
    ::close(ends[0]);
    EXPECT_TRUE(Platform::otherEndHasGone(ends[1]));
    EXPECT_FALSE(Platform::writeIfReady(ends[1], line));
    ::close(ends[1]);
}
