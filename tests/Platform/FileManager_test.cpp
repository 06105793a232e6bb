// The file manager's dates of an item: as the file system keeps them, to the
// millisecond, of the item itself or of what its final link leads to.
#include "Platform/FileManager.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

using Platform::FileManager;

namespace {

bool setModificationTime(const QString &path, qint64 seconds, long nanoseconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

QDateTime utc(qint64 milliseconds) { return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC); }

// The birth of the item itself (a final link not followed), to the millisecond,
// as the test reads it; invalid where the file system keeps none.
QDateTime ownBirth(const QString &path)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
        return QDateTime();
    return utc(qint64(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000);
}

} // namespace

TEST(FileManager, AnItemsModificationDateIsCutToTheMillisecondInUtc)
{
    struct Case {
        qint64 seconds;
        long nanoseconds;
        qint64 milliseconds;
    };
    const Case cases[] = {
        {1700000000, 123999999, 1700000000123},   // cut, never rounded up
        {1700000000, 0, 1700000000000},
        {0, 0, 0},                                 // the epoch is a date like any other here
        {-2, 500000000, -1500},                    // before the epoch
    };
    const QString file = TestSupport::makeTempDir(QStringLiteral("dates")) + QStringLiteral("/file");
    // Whole seconds, as some file systems keep the birth time.
    const QDateTime beforeBirth = QDateTime::currentDateTimeUtc().addSecs(-1);
    ASSERT_TRUE(TestSupport::writeFile(file, "x"));
    for (const Case &c : cases) {
        ASSERT_TRUE(setModificationTime(file, c.seconds, c.nanoseconds));
        const auto dates = FileManager::defaultManager()->datesOfItem(file, FileManager::FinalLink::NotFollowed);
        ASSERT_TRUE(dates.has_value()) << c.seconds;
        EXPECT_EQ(dates->modification, utc(c.milliseconds)) << c.seconds;
        EXPECT_EQ(dates->modification.timeSpec(), Qt::UTC);
        // Where the file system keeps birth times, the birth stays when the file was made.
        if (dates->creation.isValid()) EXPECT_GE(dates->creation, beforeBirth) << c.seconds;
    }
}

TEST(FileManager, AFinalLinkIsFollowedOnlyWhenAsked)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("linkdates"));
    const QString file = dir + QStringLiteral("/file");
    const QString link = dir + QStringLiteral("/link");
    const QString dangling = dir + QStringLiteral("/dangling");
    ASSERT_TRUE(TestSupport::writeFile(file, "x"));
    // The link is born in a later millisecond than its file, where births are kept.
    for (int i = 0; i < 100000; ++i) {
        ASSERT_TRUE(QFile::link(file, link));
        if (!ownBirth(file).isValid() || ownBirth(link) != ownBirth(file)) break;
        ASSERT_TRUE(QFile::remove(link));
    }
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/gone"), dangling));
    ASSERT_TRUE(setModificationTime(file, 1600000000, 250000000));
    ASSERT_TRUE(setModificationTime(link, 1500000000, 500000000));
    ASSERT_TRUE(setModificationTime(dangling, 1400000000, 750000000));
    if (ownBirth(file).isValid()) ASSERT_NE(ownBirth(link), ownBirth(file));

    const FileManager *fm = FileManager::defaultManager();
    struct Case {
        QString path;
        FileManager::FinalLink finalLink;
        qint64 milliseconds;   // -1: nothing to look at
        QString bornAs;        // the item whose birth is the answer's
    };
    const Case cases[] = {
        {link, FileManager::FinalLink::Followed, 1600000000250, file},
        {link, FileManager::FinalLink::NotFollowed, 1500000000500, link},
        {dangling, FileManager::FinalLink::NotFollowed, 1400000000750, dangling},
        {dangling, FileManager::FinalLink::Followed, -1},
        {file, FileManager::FinalLink::NotFollowed, 1600000000250, file},
        {dir + QStringLiteral("/missing"), FileManager::FinalLink::NotFollowed, -1},
        {QString(), FileManager::FinalLink::Followed, -1},
    };
    for (const Case &c : cases) {
        const auto dates = fm->datesOfItem(c.path, c.finalLink);
        const bool followed = c.finalLink == FileManager::FinalLink::Followed;
        if (c.milliseconds < 0) {
            EXPECT_FALSE(dates.has_value()) << c.path.toStdString() << followed;
        } else {
            ASSERT_TRUE(dates.has_value()) << c.path.toStdString() << followed;
            EXPECT_EQ(dates->modification, utc(c.milliseconds)) << c.path.toStdString() << followed;
            EXPECT_EQ(dates->creation, ownBirth(c.bornAs)) << c.path.toStdString() << followed;
        }
    }
}
