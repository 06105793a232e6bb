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
    ASSERT_TRUE(QFile::link(file, link));
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/gone"), dangling));
    ASSERT_TRUE(setModificationTime(file, 1600000000, 0));
    ASSERT_TRUE(setModificationTime(link, 1500000000, 0));
    ASSERT_TRUE(setModificationTime(dangling, 1400000000, 0));

    const FileManager *fm = FileManager::defaultManager();
    struct Case {
        QString path;
        FileManager::FinalLink finalLink;
        qint64 milliseconds;   // -1: nothing to look at
    };
    const Case cases[] = {
        {link, FileManager::FinalLink::Followed, 1600000000000},
        {link, FileManager::FinalLink::NotFollowed, 1500000000000},
        {dangling, FileManager::FinalLink::NotFollowed, 1400000000000},
        {dangling, FileManager::FinalLink::Followed, -1},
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
        }
    }
}
