#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/Dispatch.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace marlo;

using TestSupport::StandInServer;

namespace {

QUrl fileURL(const QString &path) { return QUrl::fromLocalFile(path); }

} // namespace

// ---- The URL builder ----

TEST(URLHelpers, BuilderProtectsPlusSignsAndEncodesEachPart)
{
    struct Case {
        QString host, path, query, user, password, fragment, scheme;
        int port;
        QString expected;   // empty: no URL
    };
    const QString none;
    const std::vector<Case> cases = {
        {"example.com", "/api", "a=1+2&b=x y", none, none, none, "https", -1, "https://example.com/api?a=1%2B2&b=x%20y"},
        {"example.com", "/a b/c", "q=%&r=\"<>\"", none, none, none, "https", -1,
         "https://example.com/a%20b/c?q=%25&r=%22%3C%3E%22"},
        {"example.com", "/x", "k=caf\u00e9&plus=++", none, none, none, "http", 8080,
         "http://example.com:8080/x?k=caf%C3%A9&plus=%2B%2B"},
        {"example.com", "/", "a=1", "me", "p@ss", "top", "https", -1, "https://me:p%40ss@example.com/?a=1#top"},
        {"example.com", "/x", none, none, none, none, "https", -1, "https://example.com/x"},
        {"example.com", "no-slash", "a=1", none, none, none, "https", -1, ""},
        // The neighbours of letters and digits are encoded unless allowed; a path allows no ";" or "?".
        {"example.com", "/`az{@AZ[/09:;?", "`az{@AZ[/09:;?", none, none, none, "https", -1,
         "https://example.com/%60az%7B@AZ%5B/09:%3B%3F?%60az%7B@AZ%5B/09:;?"},
        {"example.com", "/", QStringLiteral("a=\u0001\u007f") + QChar(0) + QChar(0x80), none, none, none, "https", -1,
         "https://example.com/?a=%01%7F%00%C2%80"},
    };
    for (const Case &c : cases) {
        const QUrl url = URLHelper::URLWithHost(c.host, c.path, c.query, c.user, c.password, c.fragment, c.scheme, c.port);
        EXPECT_EQ(QString::fromLatin1(url.toEncoded()), c.expected) << c.path.toStdString() << " " << c.query.toStdString();
    }

    const QUrl simple = URLHelper::URLWithHost(QStringLiteral("example.com"), QStringLiteral("/p"), QStringLiteral("a=1+2&b=x y"));
    EXPECT_EQ(simple.scheme(), QStringLiteral("https"));
    EXPECT_EQ(simple.query(QUrl::FullyEncoded), QStringLiteral("a=1%2B2&b=x%20y"));
}

TEST(URLHelpers, AddAppendsAPathComponent)
{
    EXPECT_EQ(add(QUrl(QStringLiteral("https://h/a")), QStringLiteral("b c")).toEncoded(), QByteArray("https://h/a/b%20c"));
    EXPECT_EQ(add(fileURL(QStringLiteral("/tmp/x/")), QStringLiteral("y")).toLocalFile(), QStringLiteral("/tmp/x/y"));
    EXPECT_TRUE(add(QUrl(), QStringLiteral("y")).isEmpty());
}

// ---- Transfers ----

class URLTransfers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    StandInServer server;
};

TEST_F(URLTransfers, FormPostSendsTheQueryAsBodyToTheURLWithoutIt)
{
    server.setResponse(QStringLiteral("/form"), StandInServer::Answer::withBody("thanks"));
    const QUrl url = URLHelper::URLWithHost(QStringLiteral("127.0.0.1"), QStringLiteral("/form"),
                                            QStringLiteral("a=1+1&b=2"), QString(), QString(), QString(),
                                            QStringLiteral("http"), server.port());
    EXPECT_EQ(performBlockingPOST(url, 10), QByteArray("thanks"));

    const QUrl bare = server.url(QStringLiteral("/form"));
    EXPECT_EQ(performBlockingPOST(bare, 10), QByteArray("thanks"));

    ASSERT_EQ(server.requests().size(), 2);
    const auto first = server.requests()[0];
    EXPECT_EQ(first.method, QByteArray("POST"));
    EXPECT_EQ(first.path, QStringLiteral("/form"));
    EXPECT_TRUE(first.query.isEmpty());
    EXPECT_EQ(first.body, QByteArray("a=1%2B1&b=2"));
    EXPECT_EQ(first.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

    const auto second = server.requests()[1];
    EXPECT_EQ(second.method, QByteArray("POST"));
    EXPECT_TRUE(second.body.isEmpty());
}

TEST_F(URLTransfers, BlockingGetDeliversErrorBodiesAndGivesUpAfterTheTimeOut)
{
    server.setResponse(QStringLiteral("/missing"), StandInServer::Answer::withBody("not here", 404));
    EXPECT_EQ(performBlockingGET(server.url(QStringLiteral("/missing")), 10), QByteArray("not here"));

    StandInServer::Answer slow = StandInServer::Answer::withBody("too late");
    slow.delayMs = 2000;
    server.setResponse(QStringLiteral("/slow"), slow);
    const QByteArray late = performBlockingGET(server.url(QStringLiteral("/slow")), 0.5);
    EXPECT_TRUE(late.isNull());

    server.setResponse(QStringLiteral("/drop"), StandInServer::Answer::dropped());
    EXPECT_TRUE(performBlockingGET(server.url(QStringLiteral("/drop")), 10).isNull());
}

TEST_F(URLTransfers, BlockingFormsDoNotDeadlockOnTheMainThread)
{
    ASSERT_TRUE(Platform::isMainThread());
    server.setResponse(QStringLiteral("/ok"), StandInServer::Answer::withBody("fine"));
    EXPECT_EQ(performBlockingGET(server.url(QStringLiteral("/ok")), 10), QByteArray("fine"));
}

TEST_F(URLTransfers, AsynchronousGetCallsBackOnceOffTheCallersThread)
{
    server.setResponse(QStringLiteral("/a"), StandInServer::Answer::withBody("async"));
    // A standard semaphore rather than QSemaphore: the thread sanitizer sees its
    // hand-over (Qt's own is compiled without the sanitizer).
    std::counting_semaphore<2> done(0);
    std::atomic<bool> onMain{true};
    QByteArray body;
    QString error;
    performGET(server.url(QStringLiteral("/a")), [&](const QByteArray &data, const Platform::HttpResponse &r, const QString &e) {
        onMain = Platform::isMainThread();
        body = data;
        error = e;
        EXPECT_EQ(r.status, 200);
        done.release();
    });
    ASSERT_TRUE(done.try_acquire_for(std::chrono::seconds(10)));
    EXPECT_FALSE(onMain.load());
    EXPECT_EQ(body, QByteArray("async"));
    EXPECT_TRUE(error.isNull());

    performGET(QUrl(QStringLiteral("http://127.0.0.1:1/")), [&](const QByteArray &data, const Platform::HttpResponse &, const QString &e) {
        body = data;
        error = e;
        done.release();
    });
    ASSERT_TRUE(done.try_acquire_for(std::chrono::seconds(10)));
    EXPECT_TRUE(body.isNull());
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(URLTransfers, RequestDownloadsCarryBasicAuthentication)
{
    server.setResponse(QStringLiteral("/auth"), StandInServer::Answer::withBody("welcome"));
    Platform::HttpRequest req = mutableRequest(server.url(QStringLiteral("/auth")));
    addBasicAuthentication(req, QStringLiteral("old"), QStringLiteral("value"));
    addBasicAuthentication(req, QStringLiteral("user"), QString());
    EXPECT_EQ(downloadWithTimeout(req, 10, false), QByteArray("welcome"));
    EXPECT_EQ(download(req), QByteArray("welcome"));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].header("Authorization"), QByteArray("Basic ") + QByteArray("user:").toBase64());
}

TEST_F(URLTransfers, OnlyWebAddressesAreDownloaded)
{
    const QString secret = TestSupport::makeTempDir() + QStringLiteral("/secret.txt");
    ASSERT_TRUE(TestSupport::writeFile(secret, "local secret"));
    server.setResponse(QStringLiteral("/page"), StandInServer::Answer::withBody("page body"));

    EXPECT_EQ(download(server.url(QStringLiteral("/page"))), QByteArray("page body"));
    EXPECT_TRUE(download(fileURL(secret)).isNull());
    EXPECT_TRUE(performBlockingGET(fileURL(secret), 5).isNull());
    EXPECT_TRUE(downloadWithCurl(fileURL(secret)).isNull());
    // Reading a file is what contents() is for.
    EXPECT_EQ(contents(fileURL(secret)), QByteArray("local secret"));

    if (QFile::exists(QStringLiteral("/usr/bin/curl"))) {
        EXPECT_EQ(downloadWithCurl(server.url(QStringLiteral("/page"))), QStringLiteral("page body"));
        // The tool itself refuses to follow a redirect to a local file.
        server.setResponse(QStringLiteral("/to-file"), StandInServer::Answer::redirect(fileURL(secret).toEncoded()));
        EXPECT_FALSE(downloadWithCurl(server.url(QStringLiteral("/to-file"))).contains(QStringLiteral("local secret")));
    }
}

// ---- Files ----

TEST(URLHelpers, WriteablePathNeverOverwritesAndLeavesNothingBehind)
{
    const QString dir = TestSupport::makeTempDir();
    const QString existing = dir + QStringLiteral("/existing");
    ASSERT_TRUE(TestSupport::writeFile(existing, "keep me"));
    EXPECT_FALSE(isWriteablePath(fileURL(existing)));
    EXPECT_EQ(TestSupport::readFile(existing), QByteArray("keep me"));

    EXPECT_TRUE(isWriteablePath(fileURL(dir + QStringLiteral("/new"))));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/new")));
    EXPECT_FALSE(isWriteablePath(fileURL(dir + QStringLiteral("/missing/new"))));
    EXPECT_FALSE(isWriteablePath(QUrl(QStringLiteral("https://example.com/x"))));
}

TEST(URLHelpers, ReadFileHeaderReadsAtMostTheLength)
{
    const QString dir = TestSupport::makeTempDir();
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/ten"), "0123456789"));
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/empty"), ""));
    EXPECT_EQ(readFileHeader(fileURL(dir + QStringLiteral("/ten")), 4096), QByteArray("0123456789"));
    EXPECT_EQ(readFileHeader(fileURL(dir + QStringLiteral("/ten")), 4), QByteArray("0123"));
    EXPECT_EQ(readFileHeader(fileURL(dir + QStringLiteral("/ten")), 10), QByteArray("0123456789"));
    EXPECT_EQ(readFileHeader(fileURL(dir + QStringLiteral("/ten")), 9), QByteArray("012345678"));
    EXPECT_EQ(readFileHeader(fileURL(dir + QStringLiteral("/ten")), 1), QByteArray("0"));
    EXPECT_TRUE(readFileHeader(fileURL(dir + QStringLiteral("/ten")), 0).isNull());
    EXPECT_TRUE(readFileHeader(fileURL(dir + QStringLiteral("/empty")), 4096).isNull());
    EXPECT_TRUE(readFileHeader(fileURL(dir + QStringLiteral("/none")), 4096).isNull());
}

TEST(URLHelpers, SizesChecksumsAndKinds)
{
    const QString dir = TestSupport::makeTempDir();
    const QString empty = dir + QStringLiteral("/empty");
    const QString full = dir + QStringLiteral("/full");
    QDir().mkpath(empty);
    ASSERT_TRUE(TestSupport::writeFile(full + QStringLiteral("/three"), "abc"));
    ASSERT_TRUE(TestSupport::writeFile(full + QStringLiteral("/sub/.five"), "12345"));
    QDir().mkpath(dir + QStringLiteral("/Tool.app/Contents"));
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/Tool.app/Contents/Info.plist"), "1234"));
    ASSERT_EQ(::symlink("full", QFile::encodeName(dir + QStringLiteral("/link")).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir + QStringLiteral("/dangling")).constData()), 0);

    EXPECT_EQ(directorySize(fileURL(empty)), 0u);
    EXPECT_EQ(directorySize(fileURL(full)), 8u);
    EXPECT_EQ(fileOrDirectorySize(fileURL(full)), 8u);
    EXPECT_EQ(fileOrDirectorySize(fileURL(dir + QStringLiteral("/Tool.app"))), 4u);
    EXPECT_EQ(fileSize(fileURL(full + QStringLiteral("/three"))), 3u);
    EXPECT_EQ(fileSize(fileURL(full)), 0u);

    EXPECT_EQ(fileChecksumSHA(fileURL(full + QStringLiteral("/three"))), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(fileChecksumSHA(fileURL(dir + QStringLiteral("/none"))), QStringLiteral("NoFile"));

    EXPECT_TRUE(fileIsBundle(fileURL(dir + QStringLiteral("/Tool.app"))));
    EXPECT_FALSE(fileIsBundle(fileURL(full)));
    EXPECT_TRUE(fileIsDirectory(fileURL(full)));
    EXPECT_TRUE(fileIsRegularFile(fileURL(full + QStringLiteral("/three"))));
    // A link is looked at itself.
    EXPECT_TRUE(fileIsSymlink(fileURL(dir + QStringLiteral("/link"))));
    EXPECT_FALSE(fileIsDirectory(fileURL(dir + QStringLiteral("/link"))));
    EXPECT_TRUE(fileExists(fileURL(dir + QStringLiteral("/link"))));
    EXPECT_FALSE(fileExists(fileURL(dir + QStringLiteral("/dangling"))));
    EXPECT_TRUE(fileIsSymlink(fileURL(dir + QStringLiteral("/dangling"))));
    EXPECT_FALSE(fileExists(QUrl(QStringLiteral("https://example.com/"))));

    EXPECT_TRUE(fileModificationDate(fileURL(full + QStringLiteral("/three"))).isValid());
    EXPECT_TRUE(fileCreationDate(fileURL(full + QStringLiteral("/three"))).isValid());
    EXPECT_FALSE(fileCreationDate(fileURL(dir + QStringLiteral("/none"))).isValid());
}

// An item's own dates are asked for: a link answers its own, not those of what
// it leads to, and a link to nothing has dates too.
TEST(URLHelpers, TheDatesOfALinkAreItsOwn)
{
    const QString dir = TestSupport::makeTempDir();
    const QString file = dir + QStringLiteral("/file");
    const QString link = dir + QStringLiteral("/link");
    const QString dangling = dir + QStringLiteral("/dangling");
    ASSERT_TRUE(TestSupport::writeFile(file, "x"));
    ASSERT_EQ(::symlink("file", QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dangling).constData()), 0);
    const struct {
        QString path;
        qint64 seconds;
        long nanoseconds;
        qint64 milliseconds;
    } cases[] = {
        {file, 1600000000, 250000000, 1600000000250},
        {link, 1500000000, 500000000, 1500000000500},
        {dangling, 1400000000, 750000000, 1400000000750},
    };
    for (const auto &c : cases) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(c.seconds), c.nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(c.path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(fileModificationDate(fileURL(c.path)), QDateTime::fromMSecsSinceEpoch(c.milliseconds, Qt::UTC));
        // Its own birth where the file system keeps one, else its own modification.
        struct statx sx {};
        ASSERT_EQ(::statx(AT_FDCWD, QFile::encodeName(c.path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx), 0);
        const QDateTime birth = (sx.stx_mask & STATX_BTIME)
                                    ? QDateTime::fromMSecsSinceEpoch(qint64(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000, Qt::UTC)
                                    : QDateTime::fromMSecsSinceEpoch(c.milliseconds, Qt::UTC);
        EXPECT_EQ(fileCreationDate(fileURL(c.path)), birth);
    }
    EXPECT_FALSE(fileModificationDate(fileURL(dir + QStringLiteral("/none"))).isValid());
}

TEST(URLHelpers, DirectoryListings)
{
    const QString dir = TestSupport::makeTempDir();
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/a/b/c"), "x"));
    ASSERT_TRUE(TestSupport::writeFile(dir + QStringLiteral("/.hidden"), "x"));

    bool ok = false;
    const QList<QUrl> top = directoryContents(fileURL(dir), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(top.size(), 2);
    directoryContents(fileURL(dir + QStringLiteral("/none")), &ok);
    EXPECT_FALSE(ok);

    QStringList all;
    for (const QUrl &u : directoryContentsRecursive(fileURL(dir))) all << u.toLocalFile().mid(dir.size());
    EXPECT_EQ(all.size(), 4);
    EXPECT_LT(all.indexOf(QStringLiteral("/a")), all.indexOf(QStringLiteral("/a/b")));
    EXPECT_LT(all.indexOf(QStringLiteral("/a/b")), all.indexOf(QStringLiteral("/a/b/c")));
    EXPECT_TRUE(all.contains(QStringLiteral("/.hidden")));

    EXPECT_EQ(uniqueFile(fileURL(dir + QStringLiteral("/free"))).toLocalFile(), dir + QStringLiteral("/free"));
    EXPECT_TRUE(uniqueFile(QUrl(QStringLiteral("https://h/x"))).isEmpty());
}

TEST(URLHelpers, QuarantineOfALinkIsTheLinksOwn)
{
    const QString dir = TestSupport::makeTempDir();
    const QString target = dir + QStringLiteral("/target");
    ASSERT_TRUE(TestSupport::writeFile(target, "x"));
    if (::setxattr(QFile::encodeName(target).constData(), "user.com.apple.quarantine", "", 0, 0) != 0)
        GTEST_SKIP() << "extended attributes not supported here";
    ASSERT_EQ(::symlink("target", QFile::encodeName(dir + QStringLiteral("/link")).constData()), 0);

    EXPECT_TRUE(fileIsQuarantinedXA(fileURL(target)));
    EXPECT_TRUE(fileIsQuarantined(fileURL(target)));
    EXPECT_FALSE(fileIsQuarantinedXA(fileURL(dir + QStringLiteral("/link"))));
    EXPECT_FALSE(fileIsQuarantinedXA(fileURL(dir + QStringLiteral("/none"))));

    // The attribute is looked at directly only for paths of up to 1024 bytes.
    for (const int length : {1024, 1025}) {
        QString deep = dir;
        while (deep.size() < length - 200) deep += QLatin1Char('/') + QString(150, QLatin1Char('d'));
        ASSERT_TRUE(QDir().mkpath(deep));
        deep += QLatin1Char('/') + QString(length - deep.size() - 1, QLatin1Char('f'));
        ASSERT_EQ(QFile::encodeName(deep).size(), length);
        ASSERT_TRUE(TestSupport::writeFile(deep, "x"));
        ASSERT_EQ(::setxattr(QFile::encodeName(deep).constData(), "user.com.apple.quarantine", "", 0, 0), 0);
        EXPECT_EQ(fileIsQuarantinedXA(fileURL(deep)), length == 1024) << length;
        EXPECT_TRUE(fileIsQuarantined(fileURL(deep))) << length;
    }
}

TEST(URLHelpers, SetContentsWritesAtomicallyAndLogsFailures)
{
    const QString dir = TestSupport::makeTempDir();
    const QString file = dir + QStringLiteral("/data");
    setContents(fileURL(file), QByteArray("first"));
    EXPECT_EQ(TestSupport::readFile(file), QByteArray("first"));
    setContents(fileURL(file), QByteArray("", 0));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(TestSupport::readFile(file).isEmpty());

    TestSupport::LogCapture log;
    ASSERT_TRUE(TestSupport::writeFile(file, "kept"));
    setContents(fileURL(file), QByteArray());
    EXPECT_EQ(TestSupport::readFile(file), QByteArray("kept"));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: can not write null data to file ") + file));

    setContents(fileURL(dir + QStringLiteral("/missing/data")), QByteArray("abc"));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: writing data to file has failed (file: ") + dir
                             + QStringLiteral("/missing/data data: 3 error: ")));
}
