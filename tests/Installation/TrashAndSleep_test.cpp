// Moving applications to the Trash, and the records of sleep and wake.
#include "DataModel/AppInfo.h"
#include "Installation/SleepInfoHelper.h"
#include "Installation/TrashHelper.h"
#include "Platform/Clock.h"
#include "Platform/Paths.h"
#include "Platform/Trash.h"
#include "Platform/WorkspaceNotifications.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// The fixture starts with no home Trash and an Applications folder to fill. TrashHelper reports
// applications that leave the list through a callback, which gathers them in removed, so a test
// can wait for a move to finish by running the event loop until that list grows.
class Trash : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Items left by an earlier test would take names: with a Foo.app already there, the next
        // one would arrive as "Foo 2.app" and the expected paths would be wrong.
        QDir(Platform::Trash::homeTrashFolder()).removeRecursively();
        apps = Platform::macPath(QStringLiteral("/Applications"));
        QDir().mkpath(apps);
        TrashHelper::setListRemoval([this](const std::shared_ptr<AppInfo> &app) { removed << app; });
    }
    // Both hooks are static and outlast the fixture. The list callback holds a pointer to this
    // object and must be gone before it is destroyed, and a leftover recycle override would make
    // later moves fail.
    void TearDown() override
    {
        TrashHelper::setListRemoval({});
        Platform::Trash::setRecycleOverride({});
    }
    // Builds a bundle on disk and a record that points to it. Calling it twice with one name gives
    // two separate records with the same path, which is how a name clash in the Trash is staged.
    std::shared_ptr<AppInfo> installed(const QString &name)
    {
        const QString path = apps + QLatin1Char('/') + name;
        // EXPECT is used because an ASSERT needs a function that returns void.
        EXPECT_TRUE(BundleFixtures::makeApp(path, QStringLiteral("com.example.foo"), QStringLiteral("1.0"), BundleFixtures::thinX86_64()));
        auto app = std::make_shared<AppInfo>();
        app->setURL(QUrl::fromLocalFile(path));
        app->setBundleIdentifier(QStringLiteral("com.example.foo"));
        return app;
    }
    // An item lies under files/, and its record under info/ with the same name plus ".trashinfo".
    QString trashed(const QString &name) const { return Platform::Trash::homeTrashFolder() + QStringLiteral("/files/") + name; }
    QString info(const QString &name) const
    {
        return QString::fromUtf8(readFile(Platform::Trash::homeTrashFolder() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo")));
    }

    // The "Path=" of trash information, decoded.
    static QString originalPath(const QString &info)
    {
        // "Path=" has five characters, so mid(5) leaves the encoded path: "Path=/a/Foo%20Bar.app"
        // gives "/a/Foo Bar.app". Without such a line the result is a null string.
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
    // The list callback may come through the event loop, so the test waits for it. The checks
    // below make no sense before that, hence the ASSERT.
    ASSERT_TRUE(runEventLoopUntil([&] { return !removed.isEmpty(); }));
    EXPECT_EQ(removed, QList<std::shared_ptr<AppInfo>>{app});
    // The record keeps the original path after the move, which is why app->path() can still serve
    // here and as the expected "Path=" value.
    EXPECT_FALSE(QFileInfo::exists(app->path()));
    EXPECT_TRUE(QFileInfo(trashed(QStringLiteral("Foo Bar.app")) + QStringLiteral("/Contents/Info.plist")).isFile());
    const QString text = info(QStringLiteral("Foo Bar.app"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Trash Info]\n"))) << text.toStdString();
    EXPECT_EQ(originalPath(text), app->path());
    EXPECT_TRUE(text.contains(QStringLiteral("\nDeletionDate=")));
}

TEST_F(Trash, FailedRecycleRetriesThroughTheFinderOnce)
{
    // The override makes the first way of moving fail with a known text. The second way does not
    // pass through it, so the bundle still reaches the Trash.
    Platform::Trash::setRecycleOverride([](const QString &, QString *error) {
        *error = QStringLiteral("Permission denied");
        return false;
    });
    auto first = installed(QStringLiteral("Foo.app"));
    LogCapture log;
    TrashHelper::trashApp(first);
    ASSERT_TRUE(runEventLoopUntil([&] { return !removed.isEmpty(); }));
    // A no-break space stands before the second "Error:". An ordinary space in the expected text
    // would not match.
    EXPECT_TRUE(log.contains(QStringLiteral("Error: unable to trash app - retrying via Apple Script: %1\u00a0Error: Permission denied").arg(first->path())));
    EXPECT_TRUE(QFileInfo(trashed(QStringLiteral("Foo.app"))).isDir());

    // A second bundle of the same name gets a name of its own in the Trash.
    auto second = installed(QStringLiteral("Foo.app"));
    // The fallback is called directly this time. Foo.app is still in the Trash from the first
    // half, so this bundle becomes "Foo 2.app", while its information records the same original
    // path.
    EXPECT_TRUE(TrashHelper::_trashAppViaAppleScript(second));
    // The first bundle is still in the list, so the second one brings the size to 2.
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
    // No bundle is created at this path, so the second way of moving fails as well as the
    // overridden first.
    app->setURL(QUrl::fromLocalFile(apps + QStringLiteral("/Vanished.app")));
    LogCapture log;
    TrashHelper::trashApp(app);
    // A failure removes nothing from the list, so the log message is the only sign to wait for.
    ASSERT_TRUE(runEventLoopUntil([&] { return log.contains(QStringLiteral("Error: trashing app failed: NSAppleScriptErrorMessage: ")); }));
    // The event loop runs a little longer, so that a removal reported late would still be caught
    // by the next check.
    runEventLoopFor(50);
    EXPECT_TRUE(removed.isEmpty());
    // No trash information is left for the item that never arrived.
    EXPECT_TRUE(QDir(Platform::Trash::homeTrashFolder() + QStringLiteral("/info")).isEmpty());
}

TEST_F(Trash, FinderMoveCrossesVolumesKeepingMetadata)
{
    // /dev/shm is a volume of its own where it exists.
    struct stat home, shm;
    // A rename cannot cross from one device to another. Different device numbers therefore ensure
    // that the move has to copy and delete, which is the case under test.
    if (::stat(QFile::encodeName(QDir::homePath()).constData(), &home) != 0 || ::stat("/dev/shm", &shm) != 0
        || home.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable volume";
    QTemporaryDir other(QStringLiteral("/dev/shm/velkora-trash-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    const QString bundle = other.path() + QStringLiteral("/Foo.app");
    ASSERT_TRUE(BundleFixtures::makeApp(bundle, QStringLiteral("com.example.foo"), QStringLiteral("1.0"), BundleFixtures::thinX86_64()));
    // The mode set on this file differs from the usual 0755 and 0644, so finding it again at the
    // end shows that it was carried over and not made up from defaults.
    const QString executable = QStringLiteral("/Contents/MacOS/Foo");
    ::chmod(QFile::encodeName(bundle + executable).constData(), 0751);
    QString error, where;
    ASSERT_TRUE(Platform::Trash::moveToHomeTrash(bundle, &error, &where)) << error.toStdString();
    // moveToHomeTrash() uses the home Trash even for an item on another volume, whereas recycle()
    // picks the volume's own Trash, as a later test shows.
    EXPECT_EQ(where, trashed(QStringLiteral("Foo.app")));
    EXPECT_EQ(originalPath(info(QStringLiteral("Foo.app"))), bundle);
    EXPECT_FALSE(QFileInfo::exists(bundle));
    // Hidden entries are listed too, so neither a partly removed bundle nor a Trash folder may
    // remain on the source volume.
    EXPECT_EQ(QDir(other.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(where + executable).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
}

// ---- The Trash's information, as a file manager reads it to show and restore an item

namespace {

// The information file of an item in the Trash, as a file manager reads it.
struct TrashInformation {
    QString text;
    // The path stays as bytes, so it can go to rename() without passing through a text conversion.
    QByteArray path;   // Path=, percent-decoded
    QString deletionDate;
};

// Finds the information file through infoFileOf() and picks out its two values. A field whose line
// is absent stays empty, and restore() uses that to refuse an item without a recorded path.
TrashInformation trashInformation(const QString &pathInTrash)
{
    TrashInformation info;
    info.text = QString::fromUtf8(readFile(Platform::Trash::infoFileOf(pathInTrash)));
    for (const QString &line : info.text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Path="))) info.path = QByteArray::fromPercentEncoding(line.mid(5).toUtf8());
        // "DeletionDate=" has 13 characters. The rest of the line is kept as text, with no parsing
        // of the date.
        if (line.startsWith(QLatin1String("DeletionDate="))) info.deletionDate = line.mid(13);
    }
    return info;
}

// What a file manager's "Restore" does: the item goes back to the recorded place
// (relative to the volume's top folder when the Trash is a volume's), and its
// information file goes.
bool restore(const QString &pathInTrash, const QString &topFolder = QString())
{
    const TrashInformation info = trashInformation(pathInTrash);
    if (info.path.isEmpty()) return false;
    // An absolute path is used as it stands. A relative one is joined to the top folder: "/v" and
    // "Applications/Foo Bar.app" give "/v/Applications/Foo Bar.app".
    const QByteArray original = info.path.startsWith('/') ? info.path : QFile::encodeName(topFolder) + '/' + info.path;
    // The rename comes first, and the && keeps the information file when it fails, so an item that
    // could not be restored does not lose its record.
    return ::rename(QFile::encodeName(pathInTrash).constData(), original.constData()) == 0
           && QFile::remove(Platform::Trash::infoFileOf(pathInTrash));
}

// Hidden entries and those QDir counts as system entries, such as broken links, are included, so
// an empty result means that the folder is empty or does not exist.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST_F(Trash, TheInformationRecordsTheEncodedPathAndTheLocalDeletionTime)
{
    // 22:45:07 UTC on the leap day is already the next day and month in a zone 5:30 ahead.
    const TestSupport::LocalTimeZone zone("IST-5:30");
    // In the POSIX notation used above, a negative offset lies ahead of UTC. Adding 5:30 to
    // 22:45:07 gives 28:15:07, which is 04:15:07 on the following day, 1 March.
    Platform::Clock::setNow(QDateTime(QDate(2024, 2, 29), QTime(22, 45, 7), Qt::UTC));
    struct Case {
        const char *name;         // UTF-8
        const char *encodedName;  // as Path= ends
    };
    // The percent sign itself becomes %25, or decoding would misread it, and a line break becomes
    // %0A, which keeps the path on one line. A letter outside ASCII is encoded byte by byte, so
    // the two UTF-8 bytes of "ö" give %C3%B6. The literal is split before "e.app" because the
    // compiler would otherwise read the e as another hexadecimal digit of \x9f.
    const Case cases[] = {
        {"Foo Bar.app", "Foo%20Bar.app"},
        {"100% Pure.app", "100%25%20Pure.app"},
        {"Gr\xc3\xb6\xc3\x9f" "e.app", "Gr%C3%B6%C3%9Fe.app"},
        {"a#b?c&d=e;f.app", "a%23b%3Fc%26d%3De%3Bf.app"},
        {"Line\nBreak.app", "Line%0ABreak.app"},
    };
    // The slash is exempt from encoding, since it separates the folders of the path.
    const QByteArray folder = QFile::encodeName(apps).toPercentEncoding("/");
    for (const Case &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        auto app = installed(name);
        QString error, where;
        ASSERT_TRUE(Platform::Trash::recycle(app->path(), &error, &where)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(where, trashed(name)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(app->path())) << c.name;
        const TrashInformation info = trashInformation(where);
        // The whole text is compared, so an extra line, another order or a missing final line
        // break fails the test.
        EXPECT_EQ(info.text.toStdString(), "[Trash Info]\nPath=" + folder.toStdString() + "/" + c.encodedName
                                               + "\nDeletionDate=2024-03-01T04:15:07\n");
        // Decoding must give back exactly the bytes of the file name, which restore() then hands
        // to rename().
        EXPECT_EQ(info.path, QFile::encodeName(app->path())) << c.name;
        // A file manager puts it back where it was.
        ASSERT_TRUE(restore(where)) << c.name;
        EXPECT_TRUE(QFileInfo(app->path() + QStringLiteral("/Contents/Info.plist")).isFile()) << c.name;
    }
    // The fixture's TearDown does not touch the clock, so the fixed time is cleared here.
    Platform::Clock::setNow(QDateTime());
}

// A name already in the Trash, with or without its information file, is never
// taken again: the next free "<name> n.<ext>" is.
TEST_F(Trash, EachItemInTheTrashHasANameOfItsOwn)
{
    const QString trash = Platform::Trash::homeTrashFolder();
    ASSERT_TRUE(QDir().mkpath(trash + QStringLiteral("/files/Foo 2.app")));   // an item whose information is gone
    ASSERT_TRUE(writeFile(trash + QStringLiteral("/info/Foo 3.app.trashinfo"), "[Trash Info]\nPath=/elsewhere/Foo.app\n"));
    struct Case {
        const char *name;
        const char *inTrash;
    };
    // The first Foo.app finds its plain name free. The second passes over 2, taken by an item, and
    // 3, taken by an information file, and becomes "Foo 4.app". The number goes before the last
    // extension alone, so "a.b.zip" becomes "a.b 2.zip". A name without an extension gets it at
    // the end, and the leading dot of ".hidden" does not begin an extension.
    const Case cases[] = {
        {"Foo.app", "Foo.app"},   {"Foo.app", "Foo 4.app"}, {"Foo.app", "Foo 5.app"},
        {"README", "README"},     {"README", "README 2"},   {".hidden", ".hidden"},
        {".hidden", ".hidden 2"}, {"a.b.zip", "a.b.zip"},   {"a.b.zip", "a.b 2.zip"},
    };
    for (const Case &c : cases) {
        const QString path = apps + QLatin1Char('/') + QString::fromUtf8(c.name);
        // Each move takes the folder away, so it is created again even when the name repeats.
        ASSERT_TRUE(QDir().mkpath(path)) << c.name;
        QString error, where;
        ASSERT_TRUE(Platform::Trash::recycle(path, &error, &where)) << c.name << ": " << error.toStdString();
        EXPECT_EQ(where, trashed(QString::fromUtf8(c.inTrash))) << c.name;
        EXPECT_EQ(trashInformation(where).path, QFile::encodeName(path)) << c.inTrash;
    }
    // What was there before is left as it was.
    EXPECT_TRUE(QFileInfo(trash + QStringLiteral("/files/Foo 2.app")).isDir());
    // The item that had lost its information must not be given the record of another one.
    EXPECT_FALSE(QFileInfo::exists(trash + QStringLiteral("/info/Foo 2.app.trashinfo")));
    EXPECT_EQ(trashInformation(trash + QStringLiteral("/files/Foo 3.app")).path, QByteArray("/elsewhere/Foo.app"));
}

// Information that cannot be written moves nothing, and the error says why.
TEST_F(Trash, WhenTheInformationCannotBeWrittenNothingIsMoved)
{
    using Move = bool (*)(const QString &, QString *, QString *);
    // Both functions have the same signature, so a table of pointers puts them through the same
    // checks.
    const struct {
        const char *name;
        Move move;
    } moves[] = {{"recycle", &Platform::Trash::recycle}, {"moveToHomeTrash", &Platform::Trash::moveToHomeTrash}};
    const QString trash = Platform::Trash::homeTrashFolder();
    auto app = installed(QStringLiteral("Foo.app"));
    for (const auto &m : moves) {
        QString error;
        // Declared outside the inner block, because the size limit belongs to that block and the
        // checks should run after it has ended.
        bool moved = false;
        {
            // The information file is created, but its text does not fit.
            TestSupport::FileSizeLimit limit(8);
            ASSERT_TRUE(limit.active());
            // The header line "[Trash Info]" with its line break is already 13 bytes long, so a
            // limit of 8 stops the write before the path is reached.
            moved = m.move(app->path(), &error, nullptr);
        }
        EXPECT_FALSE(moved) << m.name;
        // The comparison covers the beginning of the message, and the reason that follows the
        // colon is left open.
        EXPECT_TRUE(error.startsWith(QStringLiteral("cannot write the Trash information ") + trash
                                     + QStringLiteral("/info/Foo.app.trashinfo: ")))
            << m.name << ": " << error.toStdString();
        EXPECT_TRUE(QFileInfo(app->path() + QStringLiteral("/Contents/Info.plist")).isFile()) << m.name;
        EXPECT_EQ(entriesOf(trash + QStringLiteral("/files")), QStringList()) << m.name;
        // The information file was created before the write failed, so an empty folder shows that
        // it was removed again. Left behind, it would block the name Foo.app for later items.
        EXPECT_EQ(entriesOf(trash + QStringLiteral("/info")), QStringList()) << m.name;
    }

    // No folder for the information at all.
    QDir(trash + QStringLiteral("/info")).removeRecursively();
    // A plain file now occupies the name of the folder, so the folder can be neither used nor
    // created.
    ASSERT_TRUE(writeFile(trash + QStringLiteral("/info"), "not a folder"));
    for (const auto &m : moves) {
        QString error;
        EXPECT_FALSE(m.move(app->path(), &error, nullptr)) << m.name;
        EXPECT_EQ(error, QStringLiteral("the Trash folder %1/info is not a folder").arg(trash)) << m.name;
        EXPECT_TRUE(QFileInfo(app->path()).isDir()) << m.name;
        EXPECT_EQ(entriesOf(trash + QStringLiteral("/files")), QStringList()) << m.name;
    }
    // The missing item: nothing to move, nothing recorded.
    QFile::remove(trash + QStringLiteral("/info"));
    QString error;
    EXPECT_FALSE(Platform::Trash::recycle(apps + QStringLiteral("/Gone.app"), &error));
    // The text is the system's own message for a missing file, with nothing added to it.
    EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(ENOENT)));
    EXPECT_EQ(entriesOf(trash + QStringLiteral("/info")), QStringList());
}

// An item on a volume of its own goes to that volume's Trash, which records the
// path relative to the volume's top folder; a Trash there that is not the
// user's own folder is never used.
TEST_F(Trash, AnItemOnAnotherVolumeGoesToThatVolumesTrash)
{
    const QString uid = QString::number(::getuid());
    // What the volume's top folder holds before the move: nothing, a shared .Trash with the sticky
    // bit, the same without it, or a link in place of the user's own folder.
    enum Setup { Nothing, AdministratorsTrash, TrashWithoutStickyBit, LinkedUserTrash };
    struct Case {
        const char *name;
        Setup setup;
        const char *trash;   // relative to the volume's top folder; empty: nothing moved
    };
    // The %1 is replaced by the user's id below, so for id 1000 the shared case expects
    // ".Trash/1000" and the others ".Trash-1000". A failed shared Trash leads to the user's own
    // one, but when that is a link there is no further choice and the move is refused.
    const Case cases[] = {
        {"the user's own Trash of the volume, made", Nothing, ".Trash-%1"},
        {"the administrator's shared Trash", AdministratorsTrash, ".Trash/%1"},
        {"a shared Trash without the sticky bit is passed over", TrashWithoutStickyBit, ".Trash-%1"},
        {"a user Trash that is a link", LinkedUserTrash, ""},
    };
    for (const Case &c : cases) {
        // Each case gets a new volume, so no Trash folder made by the case before can influence
        // it.
        InstallationTestSupport::SmallVolume volume(4 << 20);
        if (!volume.active()) GTEST_SKIP() << "no volume of its own can be mounted here";
        const QString top = volume.path();
        const QString elsewhere = makeTempDir(QStringLiteral("elsewhere"));
        if (c.setup == AdministratorsTrash || c.setup == TrashWithoutStickyBit) {
            ASSERT_TRUE(QDir().mkdir(top + QStringLiteral("/.Trash")));
            // The sticky bit in 01777 lets users create entries in a shared folder without being
            // able to rename or delete those of others. The mode is set with chmod because the
            // umask would cut down one given at creation.
            ASSERT_EQ(::chmod(QFile::encodeName(top + QStringLiteral("/.Trash")).constData(),
                              c.setup == AdministratorsTrash ? 01777 : 0777), 0);
        }
        // The link leads to a real, writable folder, so following it would succeed. The check that
        // elsewhere stays empty shows that it was not followed.
        if (c.setup == LinkedUserTrash)
            ASSERT_TRUE(QFile::link(elsewhere, top + QStringLiteral("/.Trash-") + uid));
        const QString bundle = top + QStringLiteral("/Applications/Foo Bar.app");
        ASSERT_TRUE(BundleFixtures::makeApp(bundle, QStringLiteral("com.example.foo"), QStringLiteral("1.0"), BundleFixtures::thinX86_64()));

        QString error, where;
        const bool moved = Platform::Trash::recycle(bundle, &error, &where);
        const QString trash = QString::fromLatin1(c.trash).arg(uid);
        if (trash.isEmpty()) {
            EXPECT_FALSE(moved) << c.name;
            EXPECT_EQ(error, QStringLiteral("the item is on another volume than the home Trash, and that volume's Trash cannot be used: "
                                            "the Trash folder %1/.Trash-%2 is not a folder").arg(top, uid))
                << c.name;
            EXPECT_TRUE(QFileInfo(bundle).isDir()) << c.name;
            EXPECT_EQ(entriesOf(elsewhere), QStringList()) << c.name;
            // The refusal must not end in a silent fallback to the home Trash either.
            EXPECT_FALSE(QFileInfo::exists(Platform::Trash::homeTrashFolder() + QStringLiteral("/files/Foo Bar.app"))) << c.name;
            continue;
        }
        ASSERT_TRUE(moved) << c.name << ": " << error.toStdString();
        EXPECT_EQ(where, top + QLatin1Char('/') + trash + QStringLiteral("/files/Foo Bar.app")) << c.name;
        struct stat st;
        // lstat looks at the entry itself, so a link to a suitable folder would not pass for one.
        ASSERT_EQ(::lstat(QFile::encodeName(top + QLatin1Char('/') + trash).constData(), &st), 0) << c.name;
        // The mask includes the setuid, setgid and sticky bits. Exactly 0700 means that the folder
        // is open to its owner alone and that nothing was inherited from the 01777 folder above
        // it.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
        const TrashInformation info = trashInformation(where);
        // The recorded path has no leading slash, so it stays valid when the volume is mounted
        // elsewhere. For the same reason restore() needs the top folder here.
        EXPECT_TRUE(info.text.contains(QStringLiteral("\nPath=Applications/Foo%20Bar.app\n"))) << c.name << info.text.toStdString();
        ASSERT_TRUE(restore(where, top)) << c.name;
        EXPECT_TRUE(QFileInfo(bundle + QStringLiteral("/Contents/Info.plist")).isFile()) << c.name;
    }
}

// ---- Sleep and wake

namespace {

// Tests act out sleep and wake by moving the test clock and posting a workspace notification. The
// recorder takes its times from that clock, so they can be compared exactly and without waiting.
class SleepRecords : public ::testing::Test {
protected:
    void TearDown() override { Platform::Clock::setNow(QDateTime()); }
    void post(const QString &name, const QDateTime &at)
    {
        // The clock must be set before posting, since the recorder notes the time at which the
        // notification reaches it.
        Platform::Clock::setNow(at);
        Platform::workspaceNotificationCenter()->post(name);
    }
    const QDateTime start = QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC);
};

} // namespace

TEST_F(SleepRecords, OnlyTheLastTenOfEachAreKept)
{
    SleepInfoHelper recorder;
    // Twelve sleeps, one a minute. The two oldest, at minutes 0 and 1, drop out, so the expected
    // list runs from minute 2 to minute 11, oldest first.
    for (int i = 0; i < 12; ++i) post(Platform::NSWorkspaceWillSleepNotification, start.addSecs(i * 60));
    // A single wake shows that the two lists are kept apart: it neither pushes out a sleep nor
    // appears among them.
    post(Platform::NSWorkspaceDidWakeNotification, start.addSecs(3600));
    QList<QDateTime> expected;
    for (int i = 2; i < 12; ++i) expected << start.addSecs(i * 60);
    EXPECT_EQ(recorder.sleepTimes(), expected);
    EXPECT_EQ(recorder.wakeTimes(), QList<QDateTime>{start.addSecs(3600)});
}

TEST_F(SleepRecords, SleptSinceADateCountsMomentsAtOrAfterIt)
{
    // While nothing is recorded the answer is false for every date tried, including an invalid one
    // and one ten years back.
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
    // Sleep is at second 0 and wake at second 600. A date at 599 lies after the sleep but still
    // before the wake, so it counts, and 600 counts because the comparison includes equality. At
    // 601 both moments are in the past.
    const Case cases[] = {{-1, true}, {0, true}, {599, true}, {600, true}, {601, false}};
    for (const Case &c : cases) EXPECT_EQ(recorder.didSleepSinceDate(start.addSecs(c.offset)), c.expected) << c.offset;
}

TEST_F(SleepRecords, TheProcessRecorderListensFromItsFirstUse)
{
    SleepInfoHelper *shared = SleepInfoHelper::sharedInstance();
    EXPECT_EQ(shared, SleepInfoHelper::sharedInstance());
    // The shared recorder lives as long as the process and may already hold entries from earlier
    // tests, so the check is made against the count found here.
    const int before = int(shared->wakeTimes().size());
    post(Platform::NSWorkspaceDidWakeNotification, start);
    // With 3 entries before, 4 are expected. A full list stays at kMaximumEntries because its
    // oldest entry makes room.
    EXPECT_EQ(shared->wakeTimes().size(), std::min(before + 1, SleepInfoHelper::kMaximumEntries));
    // The newest record goes to the end, so last() is the one just posted, whether or not an older
    // one was dropped.
    EXPECT_EQ(shared->wakeTimes().last(), start);
}
