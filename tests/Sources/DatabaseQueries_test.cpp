/*
 * Checks the queries that CGIInfoHelper sends to the database server: the exact bytes of each
 * request body and what becomes of good, broken and oversized answers. The fixture starts a test
 * server and points the services at its address. A test then puts fixture files or canned answers
 * in place, runs a query, and compares the recorded requests and the returned lists. Failed
 * answers are also followed through the queue of error events, which the tests empty or scope so
 * that one case's events don't count for another. The zlib helpers near the end build compressed
 * answers and measure memory.
 */
#include "Marlolib/Marlolib/Marlolib.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/NetworkCacheManager.h"
#include "tests/Sources/SourcesTestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

using namespace marlo;

using SourcesTest::FixtureFolder;
using SourcesTest::ServicesScope;
using TestSupport::ProductServer;
using TestSupport::StandInServer;

namespace {

// The expected values come from the product's own functions, so the bodies match on any machine
// and build. The tests therefore check which value goes into which field, not how the value is
// made.
QByteArray build() { return QByteArray::number(xq->appBuildNumber()); }
QByteArray machine() { return CGIInfoHelper::uniqueIdentifierForDB().toLatin1(); }
QByteArray signature(const QString &c) { return CGIInfoHelper::requestSignature(c).toLatin1(); }

QStringList fieldNames(const QByteArray &body)
{
    // The names keep the order they have in the body, so a comparison catches a moved field as
    // well as an extra one.
    QStringList names;
    for (const auto &f : ProductServer::formFields(body)) names << f.first;
    return names;
}

QStringList queuedEvents() { return SourcesTest::ErrorEventScope::queued(); }

class DatabaseQueries : public testing::Test {
protected:
    // The order of these members matters: product is built from fixtures.path, so fixtures must
    // come first. Destruction runs the other way: services goes first, then the server, then the
    // folder it reads.
    FixtureFolder fixtures;
    ProductServer product{fixtures.path};
    std::unique_ptr<ServicesScope> services;

    void SetUp() override
    {
        ASSERT_TRUE(product.start());
        // This waits for start(), because the services need the address of the running server.
        // That is why services is a pointer and not a plain member.
        services = std::make_unique<ServicesScope>(product.baseURLText());
        // The cache is one shared object and outlives a test. An answer left in it could keep a
        // query from reaching the server, and the request counts would be wrong.
        NetworkCacheManager::sharedInstance()->clearCache();
    }
};

} // namespace

TEST_F(DatabaseQueries, ReceiveSendsItsFieldsByteForByte)
{
    // The file is named after the cleaned identifier. The query asks for "com.a;b&c", so this
    // answer is found only if ";" and "&" are dropped before sending.
    fixtures.file(QStringLiteral("db/com.abc.json"),
                  R"([{"CFBundleIdentifier":"com.abc","CFBundleShortVersionString":"2.0","DuplicateCount":"7"}])");
    const std::optional<QVariantList> answer = CGIInfoHelper::receiveInfoForApp(QStringLiteral("com.a;b&c"), 1);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->size(), 1);
    EXPECT_EQ(answer->first().toMap().value(QStringLiteral("CFBundleShortVersionString")), QVariant(QStringLiteral("2.0")));

    const auto requests = product.requestsFor(QStringLiteral("/receive.cgi"));
    ASSERT_EQ(requests.size(), 1);
    // The identifier is cleaned, and the signature derives from the cleaned one.
    EXPECT_EQ(requests[0].body, "c=com.abc&s=" + signature(QStringLiteral("com.abc")) + "&i=" + build() + "&x=" + machine() + "&m=1");
    EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    EXPECT_TRUE(requests[0].raw.startsWith("POST /receive.cgi HTTP/1.1\r\n"));
    // The body must follow the blank line after the headers directly and end the request, with no
    // bytes after it.
    EXPECT_TRUE(requests[0].raw.endsWith("\r\n\r\n" + requests[0].body));
}

TEST_F(DatabaseQueries, SignatureIsAKeyedDigestOfTheIdentifier)
{
    const QString s = CGIInfoHelper::requestSignature(QStringLiteral("com.abc"));
    EXPECT_EQ(s.size(), 40);
    EXPECT_EQ(s, s.toLower());
    EXPECT_NE(s, CGIInfoHelper::requestSignature(QStringLiteral("com.abd")));
    // The signature must change as soon as the setting does, so the key can't be remembered from
    // the first call. Removing the setting below brings the first signature back and leaves the
    // usual key for later tests.
    setDefaultString(kRequestSignatureKeyKey, QStringLiteral("another key"));
    EXPECT_NE(s, CGIInfoHelper::requestSignature(QStringLiteral("com.abc")));
    removeDefault(kRequestSignatureKeyKey);
    EXPECT_EQ(s, CGIInfoHelper::requestSignature(QStringLiteral("com.abc")));
}

TEST_F(DatabaseQueries, ReceiveDateTrimsTrailingZeroComponents)
{
    struct Case {
        QString svs, bv;
        QByteArray v, b;
    };
    const Case cases[] = {
        {QStringLiteral("2.0.0"), QStringLiteral("200"), "2", "200"},
        {QStringLiteral("1.2.0.0"), QStringLiteral("10"), "1.2", "10"},
        {QStringLiteral(".0"), QStringLiteral("3.0"), "", "3"},
        {QStringLiteral("1.0 beta+2"), QStringLiteral("1"), "1.0%20beta%2B2", "1"},
        // A version of the Info.plist is cleaned like every value: it adds no field.
        {QStringLiteral("1.0&x=1"), QStringLiteral("5;6"), "1.0x=1", "56"},
    };
    for (const Case &c : cases) {
        // Requests pile up on the server, so the list is emptied to let the size check below count
        // this case alone.
        product.server().clearRequests();
        ASSERT_TRUE(CGIInfoHelper::receiveDateForApp(QStringLiteral("com.abc"), c.svs, c.bv).has_value());
        const auto requests = product.requestsFor(QStringLiteral("/receive_date.cgi"));
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].body, "c=com.abc&s=" + signature(QStringLiteral("com.abc")) + "&i=" + build() + "&x=" + machine()
                                        + "&v=" + c.v + "&b=" + c.b)
            << c.svs.toStdString();
        EXPECT_EQ(fieldNames(requests[0].body), (QStringList{"c", "s", "i", "x", "v", "b"}));
    }
}

TEST_F(DatabaseQueries, ReceiveNameAndConfigFile)
{
    fixtures.file(QStringLiteral("names/com.abc.json"), R"([{"CFBundleIdentifier":"com.abc","Path1":"Abc.app"}])");
    fixtures.file(QStringLiteral("config.json.encr"), "signed");
    const auto names = CGIInfoHelper::receiveNameForApp(QStringLiteral("com.abc"));
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->first().toMap().value(QStringLiteral("Path1")), QVariant(QStringLiteral("Abc.app")));
    EXPECT_EQ(product.requestsFor(QStringLiteral("/receive_name.cgi"))[0].body,
              "c=com.abc&s=" + signature(QStringLiteral("com.abc")) + "&i=" + build() + "&x=" + machine());
    EXPECT_EQ(CGIInfoHelper::downloadConfigFile(), QByteArray("signed"));
    // Field names differ between queries: here "b" is the build number and "u" the machine
    // identifier, while in the date query "b" holds a version of the app and the machine goes in
    // "x".
    EXPECT_EQ(product.requestsFor(QStringLiteral("/configfile.cgi"))[0].body, "b=" + build() + "&u=" + machine());
}

TEST_F(DatabaseQueries, ReceiveArrayInflatesAndGroups)
{
    fixtures.file(QStringLiteral("db/com.one.json"),
                  R"([{"CFBundleIdentifier":"com.one","CFBundleVersion":"1"},{"CFBundleIdentifier":"com.one","CFBundleVersion":"2"}])");
    fixtures.file(QStringLiteral("db/com.two.json"), R"([{"CFBundleIdentifier":"com.two","CFBundleVersion":"9"},{"CFBundleVersion":"lost"}])");
    const QMap<QString, QVariantList> grouped = CGIInfoHelper::receiveInfoForApps(
        {{QStringLiteral("com.two"), QStringLiteral("1")}, {QStringLiteral("com.one"), QStringLiteral("0")}, {QStringLiteral("com.none"), QStringLiteral("0")}});
    // An identifier the server has no entries for gets no key at all, so com.none is missing here
    // and not present with an empty list.
    ASSERT_EQ(grouped.keys(), (QStringList{"com.one", "com.two"}));
    ASSERT_EQ(grouped[QStringLiteral("com.one")].size(), 2);
    // Entries of one app keep the order in which the server gave them.
    EXPECT_EQ(grouped[QStringLiteral("com.one")][0].toMap().value(QStringLiteral("CFBundleVersion")), QVariant(QStringLiteral("1")));
    EXPECT_EQ(grouped[QStringLiteral("com.one")][1].toMap().value(QStringLiteral("CFBundleVersion")), QVariant(QStringLiteral("2")));
    EXPECT_EQ(grouped[QStringLiteral("com.two")].size(), 1);   // the entry without an identifier is dropped

    const auto requests = product.requestsFor(QStringLiteral("/receive_array.cgi"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(fieldNames(requests[0].body), (QStringList{"c", "s", "i", "x", "r"}));
    // Field "c" holds one identifier only, the first in sorted order, although com.two was passed
    // first. The signature below covers that one, and the full set travels in "r".
    EXPECT_EQ(ProductServer::formField(requests[0].body, QStringLiteral("c")), QStringLiteral("com.none"));
    EXPECT_EQ(ProductServer::formField(requests[0].body, QStringLiteral("s")), CGIInfoHelper::requestSignature(QStringLiteral("com.none")));
    EXPECT_EQ(ProductServer::formField(requests[0].body, QStringLiteral("r")),
              QStringLiteral(R"({"com.none":"0","com.one":"0","com.two":"1"})"));
    // This looks at the raw bytes: braces and quotes are percent-encoded, colons and commas are
    // not.
    EXPECT_TRUE(requests[0].body.contains("&r=%7B%22com.none%22:%220%22,"));
}

TEST_F(DatabaseQueries, ReceiveArrayReadsGzipAndSurvivesFailures)
{
    // A gzip answer is inflated like a zlib one.
    const QByteArray json = R"([{"CFBundleIdentifier":"com.gz"}])";
    QByteArray gz(256, '\0');
    z_stream z{};
    // 15 is the largest window size, and adding 16 makes zlib write a gzip header and trailer in
    // place of its own.
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(json.constData()));
    z.avail_in = uInt(json.size());
    z.next_out = reinterpret_cast<Bytef *>(gz.data());
    z.avail_out = uInt(gz.size());
    // Z_STREAM_END shows that the whole stream fitted into the 256 bytes. With too small a buffer,
    // deflate would return Z_OK and the answer would be cut short.
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts the unused zero bytes, which would otherwise be sent after the gzip trailer.
    gz.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    product.server().setResponse(QStringLiteral("/receive_array.cgi"), StandInServer::Answer::withBody(gz));
    EXPECT_EQ(CGIInfoHelper::receiveInfoForApps({{QStringLiteral("com.gz"), QStringLiteral("0")}}).keys(), QStringList{"com.gz"});

    // Not compressed, or a failed request: an empty answer.
    product.server().setResponse(QStringLiteral("/receive_array.cgi"), StandInServer::Answer::withBody(json));
    EXPECT_TRUE(CGIInfoHelper::receiveInfoForApps({{QStringLiteral("com.gz"), QStringLiteral("0")}}).isEmpty());
    product.server().setRouteRule(QStringLiteral("/receive_array.cgi"), StandInServer::RouteRule::dropped());
    EXPECT_TRUE(CGIInfoHelper::receiveInfoForApps({{QStringLiteral("com.gz"), QStringLiteral("0")}}).isEmpty());
}

TEST_F(DatabaseQueries, FailedAnswersAreClassified)
{
    SourcesTest::ErrorEventScope events;   // offline: events stay queued
    struct Case {
        QByteArray answer;
        int status;
        bool event;
    };
    // Three kinds of answer fail without an event: an empty one, a 502 page or database driver
    // error, and one whose status is not 200. Other unusable answers queue one, even valid JSON
    // when it is an object and not a list.
    const Case cases[] = {
        {"", 200, false},
        {"<html>502 Bad Gateway</html>", 200, false},
        {"Traceback: pymysql.err.OperationalError (2013)", 200, false},
        {"pymysql.err.InternalError", 200, false},
        {"<html>Server error page</html>", 500, false},   // not 200: no answer at all
        {"{\"error\":\"nope\"}", 200, true},
        {"<html>maintenance</html>", 200, true},
    };
    // c must stay a reference: its distance from the start of the array gives the case number used
    // in the identifier.
    for (const Case &c : cases) {
        setDefaultArray(QStringLiteral("ErrorEvents"), {});
        product.server().setResponse(QStringLiteral("/receive.cgi"), StandInServer::Answer::withBody(c.answer, c.status));
        // A fresh identifier per case: equal events are queued once.
        const QString bid = QStringLiteral("com.case%1").arg(&c - cases);
        EXPECT_FALSE(CGIInfoHelper::receiveInfoForApp(bid, 0).has_value()) << c.answer.constData();
        const QStringList queued = queuedEvents();
        ASSERT_EQ(queued.size(), c.event ? 1 : 0) << c.answer.constData();
        if (c.event) {
            EXPECT_TRUE(queued[0].startsWith(QStringLiteral("errorCode 103 info: {")));
            EXPECT_TRUE(queued[0].contains(QStringLiteral("\"unsaveBID\":\"%1\"").arg(bid)));
            // The request is a POST, but the event shows its fields behind a "?" as if they were
            // part of the address.
            EXPECT_TRUE(queued[0].contains(QStringLiteral("\"url.absoluteString\":\"%1/receive.cgi?c=%2&s=").arg(product.baseURLText(), bid)));
            EXPECT_TRUE(queued[0].contains(QStringLiteral("\"jsonData.string\":")));
        }
    }

    // receive_date adds "info"; receive_array names its identifier "bundleID".
    setDefaultArray(QStringLiteral("ErrorEvents"), {});
    product.server().setResponse(QStringLiteral("/receive_date.cgi"), StandInServer::Answer::withBody("oops"));
    EXPECT_FALSE(CGIInfoHelper::receiveDateForApp(QStringLiteral("com.date"), QStringLiteral("1"), QStringLiteral("1")).has_value());
    ASSERT_EQ(queuedEvents().size(), 1);
    EXPECT_TRUE(queuedEvents()[0].contains(QStringLiteral("\"info\":\"date_cgi\"")));
}

TEST_F(DatabaseQueries, PrefetchedAnswersKeepTheirStoreSetting)
{
    // The store setting is part of the cache key, so this entry serves only queries with setting
    // 0.
    NetworkCacheManager::sharedInstance()->setCacheForDBApp(QStringLiteral("com.cached"), QStringLiteral("0"),
                                                            {QVariantMap{{QStringLiteral("CFBundleVersion"), QStringLiteral("42")}}});
    const auto cached = CGIInfoHelper::receiveInfoForApp(QStringLiteral("com.cached"), 0);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->first().toMap().value(QStringLiteral("CFBundleVersion")), QVariant(QStringLiteral("42")));
    EXPECT_TRUE(product.requestsFor(QStringLiteral("/receive.cgi")).isEmpty());

    // Another store setting asks the server.
    const auto asked = CGIInfoHelper::receiveInfoForApp(QStringLiteral("com.cached"), 1);
    ASSERT_TRUE(asked.has_value());
    // A server that knows nothing of the app gives an empty list, which is a valid answer. Only a
    // failed query gives no value.
    EXPECT_TRUE(asked->isEmpty());
    EXPECT_EQ(product.requestsFor(QStringLiteral("/receive.cgi")).size(), 1);
}

namespace {

// `megabytes` MB of one letter, deflated: a few hundred bytes per megabyte.
QByteArray deflatedLetters(int megabytes)
{
    // One block is fed in again and again, so the full text is never in memory. If it were, the
    // peak would already be high before the measurement, and the growth checked later would mean
    // nothing.
    const QByteArray block(1 << 20, 'a');
    QByteArray out;
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) return {};
    char chunk[65536];
    for (int i = 0; i < megabytes; ++i) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(block.constData()));
        z.avail_in = uInt(block.size());
        // Only the last block may finish the stream. For a count of 0 the loop doesn't run and the
        // result is empty.
        const int flush = i + 1 == megabytes ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef *>(chunk);
            z.avail_out = sizeof chunk;
            deflate(&z, flush);
            out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
        } while (z.avail_out == 0);
    }
    // The loop above calls deflate again while the chunk comes back full, as more output may be
    // waiting. A partly filled chunk means that the block is used up.
    deflateEnd(&z);
    return out;
}

// The most memory this process has held so far, in kilobytes.
long peakMemoryKB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux this counts kilobytes. It is a high-water mark that doesn't fall when memory is
    // freed, so a difference of two readings shows only growth past the earlier peak.
    return usage.ru_maxrss;
}

} // namespace

// A compressed answer that inflates far beyond any real one (a few hundred
// kilobytes that would become 400 MB) is refused once past the limit: memory stays
// within a few megabytes, and error event 103 carries its size, not its text.
TEST_F(DatabaseQueries, AnAnswerInflatingBeyondTheLimitIsRefusedByItsSize)
{
    SourcesTest::ErrorEventScope events;
    const QByteArray bomb = deflatedLetters(400);
    ASSERT_LT(bomb.size(), 1 << 20);
    product.server().setResponse(QStringLiteral("/receive_array.cgi"), StandInServer::Answer::withBody(bomb));
    // Read after the answer is built and handed to the server, so that their memory isn't counted
    // as growth.
    const long before = peakMemoryKB();
    EXPECT_TRUE(CGIInfoHelper::receiveInfoForApps({{QStringLiteral("com.bomb"), QStringLiteral("0")}}).isEmpty());
    const long grown = peakMemoryKB() - before;
#if !defined(__SANITIZE_ADDRESS__)   // its allocator keeps freed memory aside, so the peak tells nothing there
    EXPECT_LT(grown, 24 * 1024) << grown << " KB";
#else
    (void)grown;
#endif
    const QStringList queued = queuedEvents();
    ASSERT_EQ(queued.size(), 1);
    EXPECT_TRUE(queued[0].startsWith(QStringLiteral("errorCode 103 info: {")));
    // The size reported is that of the compressed answer as received, not of the inflated text.
    EXPECT_TRUE(queued[0].contains(QStringLiteral("\"@(data.length)\":%1").arg(bomb.size()))) << queued[0].toStdString();
    EXPECT_TRUE(queued[0].contains(QStringLiteral("\"error\":\"inflates to more than %1 bytes\"").arg(CGIInfoHelper::kDefaultDatabaseAnswerLimit)));
    EXPECT_TRUE(queued[0].contains(QStringLiteral("\"bundleID\":\"com.bomb\"")));
    EXPECT_FALSE(queued[0].contains(QStringLiteral("jsonData.string")));

    // The limit is a setting: an answer within it is read, one beyond it refused.
    const QByteArray json = R"([{"CFBundleIdentifier":"com.small","CFBundleVersion":"1"}])";
    QByteArray small(256, '\0');
    // compress() reads the buffer's capacity from length and writes the compressed size back into
    // it.
    uLongf length = uLongf(small.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef *>(small.data()), &length, reinterpret_cast<const Bytef *>(json.constData()), uLong(json.size())), Z_OK);
    small.resize(qsizetype(length));
    product.server().setResponse(QStringLiteral("/receive_array.cgi"), StandInServer::Answer::withBody(small));
    // The limit applies to the inflated text and is inclusive: the JSON is 58 bytes long, so a
    // limit of 58 gives one app and 57 gives none.
    for (const qint64 limit : {json.size(), json.size() - 1}) {
        setDefaultInt(kDatabaseAnswerLimitKey, limit);
        EXPECT_EQ(CGIInfoHelper::receiveInfoForApps({{QStringLiteral("com.small"), QStringLiteral("0")}}).size(),
                  limit >= json.size() ? 1 : 0) << limit;
    }
    removeDefault(kDatabaseAnswerLimitKey);
    EXPECT_EQ(CGIInfoHelper::databaseAnswerLimit(), CGIInfoHelper::kDefaultDatabaseAnswerLimit);
}

// A long answer that is not JSON gives an event with its beginning, saying how long it was.
TEST_F(DatabaseQueries, ALongFailedAnswerIsReportedByItsBeginning)
{
    SourcesTest::ErrorEventScope events;
    // Six bytes of tag and 4 × 1,048,576 letters make 4,194,310 bytes, the number the event must
    // name after the cut.
    QByteArray page = "<html>" + QByteArray(4 << 20, 'p');
    product.server().setResponse(QStringLiteral("/receive.cgi"), StandInServer::Answer::withBody(page));
    EXPECT_FALSE(CGIInfoHelper::receiveInfoForApp(QStringLiteral("com.long"), 0).has_value());
    const QStringList queued = queuedEvents();
    ASSERT_EQ(queued.size(), 1);
    EXPECT_TRUE(queued[0].contains(QStringLiteral("\"jsonData.string\":\"<html>ppp")));
    EXPECT_TRUE(queued[0].contains(QStringLiteral("ppp… (cut from %1 bytes)\"").arg(page.size()))) << queued[0].toStdString();
    // The limit covers the quoted text. The extra 600 characters leave room for the rest of the
    // event, such as the address, the field names and the note on the cut.
    EXPECT_LT(queued[0].size(), CGIInfoHelper::kErrorEventDetailLimit + 600);
}
