/*
 * Runs the HTTP transfer classes against local StandInServer instances and checks both what the
 * caller gets back and what the server recorded. A test scripts the answers by path before it
 * starts a transfer: setResponse gives the standing answer, while enqueued rules and responses are
 * used up first, so a failure can be followed by a success. The transfers into memory report
 * failure as a null byte array, and the file download returns false and fills an
 * HTTPTransferError. IssuerTest is the exception: it needs no server and passes hand-built
 * certificates straight to the issuer check.
 */
#include "Sources/HTTPTransfers.h"
#include "tests/Sources/SourcesTestSupport.h"

#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

using namespace marlo;

using SourcesTest::SleepRecorder;
using SourcesTest::TrustTestAuthority;
using TestSupport::StandInServer;

namespace {

QStringList filesIn(const QString &folder)
{
    // Hidden entries are listed too, so a partial download left under a dot name would also be
    // found. A folder without files gives an empty list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// ---- Every transfer class on an answer of 404 with a body ----

TEST(HTTPTransfers, NotFoundWithABody)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/x"), StandInServer::Answer::withBody("missing page", 404));

    // The answer carries a body, yet the result must be null: the status decides, not whether
    // bytes came.
    EXPECT_TRUE(HTTPDownloader().downloadURL(server.url(QStringLiteral("/x")), {}, nullptr, nullptr).isNull());
    EXPECT_TRUE(HTTPSecurePOST().downloadURLWithSecurePOST(server.url(QStringLiteral("/x?a=1")), 5).isNull());

    QList<QByteArray> seen;
    HTTPRetryingDownloader retrying;
    // Zero retries still means one attempt, so the block runs exactly once, and its false leaves
    // no body to return.
    EXPECT_TRUE(retrying.downloadURL(server.url(QStringLiteral("/x")), 5, 0, 0, [&](const QByteArray &d) {
        seen << d;
        return false;
    }).isNull());
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].isEmpty());   // the validity block sees empty bytes after a failed attempt

    // The file GET stores whatever came: the caller checks the file.
    const QString folder = TestSupport::makeTempDir();
    HTTPTransferError error;
    // The destination must not exist yet, because the file download refuses to replace a file. A
    // 404 leaves the error unset here, unlike a dropped connection.
    EXPECT_TRUE(HTTPFileDownloader::downloadURL(server.url(QStringLiteral("/x")), folder + QStringLiteral("/got"), {},
                                                &error, nullptr, nullptr));
    EXPECT_FALSE(error.isError());
    EXPECT_EQ(TestSupport::readFile(folder + QStringLiteral("/got")), QByteArray("missing page"));
}

// ---- HTTPRetryingDownloader ----

TEST(HTTPRetryingDownloader, AttemptsAndWaits)
{
    struct Case {
        int retries;
        // The expected attempts are the smaller of retries + 1 and failuresFirst + 1. With 2
        // retries and 3 failures that is min(3, 4) = 3, so the good answer is never reached and no
        // body comes back.
        int failuresFirst;   // answers of 500 before the good one
        int expectedAttempts;
        bool expectBody;
    };
    const Case cases[] = {
        {-1, 0, 0, false},   // no attempt at all
        {0, 0, 1, true},
        {0, 1, 1, false},
        {2, 2, 3, true},     // two failures, then success: three attempts
        {2, 3, 3, false},    // never more than retries + 1
    };
    for (const Case &c : cases) {
        // A new server for each case starts the request count at zero, so it can be compared with
        // attempts() directly.
        StandInServer server;
        ASSERT_TRUE(server.start());
        server.setResponse(QStringLiteral("/feed"), StandInServer::Answer::withBody("<rss>good</rss>"));
        // Each queued rule answers one request with 500; once they are used up, the standing
        // answer of /feed applies.
        for (int i = 0; i < c.failuresFirst; ++i)
            server.enqueueRouteRule(QStringLiteral("/feed"), StandInServer::RouteRule::failing(500));
        SleepRecorder sleeps;
        HTTPRetryingDownloader downloader;
        // The block accepts a body only when it holds the closing tag, which the good answer does.
        // The empty bytes of a failed attempt do not pass, and so lead to the next attempt while
        // retries are left.
        const QByteArray body = downloader.downloadURL(server.url(QStringLiteral("/feed")), 5, c.retries, 2.0,
                                                       [](const QByteArray &d) { return d.contains("</rss>"); });
        SCOPED_TRACE(testing::Message() << "retries " << c.retries << " failures " << c.failuresFirst);
        EXPECT_EQ(downloader.attempts(), c.expectedAttempts);
        EXPECT_EQ(server.requests().size(), c.expectedAttempts);
        EXPECT_EQ(body, c.expectBody ? QByteArray("<rss>good</rss>") : QByteArray());
        // Waits fall between attempts only, not before the first or after the last: three attempts
        // give two waits of 2.0. qMax covers the case without attempts, where the count would
        // otherwise be -1.
        EXPECT_EQ(sleeps.waits, QList<double>(qMax(0, c.expectedAttempts - 1), 2.0));
    }
}

TEST(HTTPRetryingDownloader, AbandonsAnAttemptThatRunsOutOfTime)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    StandInServer::Answer late = StandInServer::Answer::withBody("<rss>late</rss>");
    // The delay of 3 seconds is ten times the 0.3 seconds an attempt may take, so the first
    // attempt runs out of time even on a slow machine.
    late.delayMs = 3000;
    // The enqueued answer serves the first request and the standing one serves the retry, so the
    // body tells which attempt it came from.
    server.enqueueResponse(QStringLiteral("/feed"), late);
    server.setResponse(QStringLiteral("/feed"), StandInServer::Answer::withBody("<rss>second</rss>"));
    QList<QByteArray> asked;
    HTTPRetryingDownloader downloader;
    const QByteArray body = downloader.downloadURL(server.url(QStringLiteral("/feed")), 0.3, 1, 0,
                                                   [&](const QByteArray &d) {
                                                       // An attempt that runs out of time does not call the
                                                       // block at all, whereas an answer of 404 calls it
                                                       // with empty bytes. The list therefore holds a
                                                       // single entry.
                                                       asked << d;
                                                       return true;
                                                   });
    EXPECT_EQ(body, QByteArray("<rss>second</rss>"));
    // The late attempt never reached the validity block, and nothing of it is in the second.
    EXPECT_EQ(asked, QList<QByteArray>{QByteArray("<rss>second</rss>")});
}

TEST(HTTPRetryingDownloader, KeepsTheHeadersOfAPreparedRequest)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/feed"), StandInServer::Answer::withBody("ok"));
    Platform::HttpRequest request(server.url(QStringLiteral("/feed")));
    // The value holds commas and must arrive as this one header, neither split nor replaced by a
    // default.
    request.setHeader("Accept", "text/javascript, text/html, application/xml, */*");
    request.setHeader("User-Agent", "Agent/1");
    // Without a validity block the body of a successful answer is taken as it is.
    EXPECT_EQ(HTTPRetryingDownloader().downloadRequest(request, 5, 0, 0, nullptr), QByteArray("ok"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("Accept"), QByteArray("text/javascript, text/html, application/xml, */*"));
    EXPECT_EQ(server.requests()[0].header("User-Agent"), QByteArray("Agent/1"));
}

// ---- HTTPDownloader ----

TEST(HTTPDownloader, ProgressHeadersAndAbort)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    // Large enough that the body should not arrive in one piece, which gives the progress and
    // abort blocks something to act on.
    const QByteArray payload(300000, 'p');
    server.setResponse(QStringLiteral("/big"), StandInServer::Answer::withBody(payload));

    QList<QPair<qint64, qint64>> progress;
    HTTPDownloader downloader;
    // The last block is asked whether to abort; answering false lets the transfer run to its end.
    const QByteArray body = downloader.downloadURL(server.url(QStringLiteral("/big")), {{QStringLiteral("X-Velkora"), QStringLiteral("1")}},
                                                   [&](qint64 r, qint64 e) { progress.append({r, e}); },
                                                   [] { return false; });
    EXPECT_EQ(body, payload);
    EXPECT_EQ(downloader.downloadSize(), payload.size());
    // The number of reports depends on how the bytes arrive, so only the two ends are fixed: 0 of
    // 300000 first and 300000 of 300000 last.
    ASSERT_GE(progress.size(), 2);
    EXPECT_EQ(progress.first(), (QPair<qint64, qint64>(0, payload.size())));
    EXPECT_EQ(progress.last(), (QPair<qint64, qint64>(payload.size(), payload.size())));
    EXPECT_EQ(server.requests()[0].header("X-Velkora"), QByteArray("1"));

    // Aborting after the first piece gives nothing.
    int asked = 0;
    EXPECT_TRUE(HTTPDownloader().downloadURL(server.url(QStringLiteral("/big")), {}, nullptr, [&] {
        ++asked;
        return true;
    }).isNull());
    // Once the block has answered true it is not asked again, and the bytes already received are
    // discarded.
    EXPECT_EQ(asked, 1);
}

// ---- HTTPFileDownloader ----

// A download that is cancelled, cut off by the server or cannot be written whole
// fails with its kind of error, and nothing of it stays.
TEST(HTTPFileDownloader, AFailedDownloadGivesItsErrorAndLeavesNoFile)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    // The body must be larger than the 100000 bytes allowed in the write case, so that writing
    // starts well and fails partway.
    server.setResponse(QStringLiteral("/app.zip"), StandInServer::Answer::withBody(QByteArray(300000, 'z')));
    server.setRouteRule(QStringLiteral("/dropped.zip"), StandInServer::RouteRule::dropped());
    struct Case {
        const char *name;
        const char *path;
        bool cancelled;
        // In bytes; it limits how large a file may grow while the download runs.
        long long sizeLimit;   // 0: none
        HTTPTransferError::Kind kind;
    };
    const Case cases[] = {
        {"cancelled", "/app.zip", true, 0, HTTPTransferError::Kind::Cancelled},
        {"connection dropped", "/dropped.zip", false, 0, HTTPTransferError::Kind::Transfer},
        {"write fails midway", "/app.zip", false, 100000, HTTPTransferError::Kind::File},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = TestSupport::makeTempDir();
        HTTPTransferError error;
        bool downloaded = true;
        {
            // Created only for the case that needs it. The inner block ends its life before the
            // checks, so they run without the limit.
            std::optional<TestSupport::FileSizeLimit> limit;
            if (c.sizeLimit) {
                limit.emplace(c.sizeLimit);
                // If the limit did not take hold, the file would be written whole and the case
                // would prove nothing.
                ASSERT_TRUE(limit->active());
            }
            downloaded = HTTPFileDownloader::downloadURL(
                server.url(QString::fromLatin1(c.path)), folder + QStringLiteral("/app.zip"), {}, &error, nullptr,
                c.cancelled ? HTTPAbortBlock([] { return true; }) : HTTPAbortBlock());
        }
        EXPECT_FALSE(downloaded);
        EXPECT_EQ(error.kind, c.kind);
        // Each case has its own folder, so any name listed here was left by this download.
        EXPECT_TRUE(filesIn(folder).isEmpty()) << filesIn(folder).join(QLatin1Char(' ')).toStdString();   // nor a partial one
    }
}

TEST(HTTPFileDownloader, NeverReplacesAnExistingFile)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/app.zip"), StandInServer::Answer::withBody("new bytes"));
    const QString folder = TestSupport::makeTempDir();
    const QString destination = folder + QStringLiteral("/app.zip");
    TestSupport::writeFile(destination, "old bytes");
    HTTPFileDownloader downloader;
    // This form keeps destination and error in the object, while the static form used above takes
    // both as arguments.
    downloader.destinationPath = destination;
    QList<qint64> written;
    EXPECT_FALSE(downloader.downloadURL(server.url(QStringLiteral("/app.zip")), {{QStringLiteral("Referer"), QStringLiteral("https://example.org/")}},
                                        [&](qint64 r, qint64) { written << r; }, nullptr));
    // The transfer itself succeeds and the refusal comes from the file step, hence the kind File
    // and not Transfer.
    EXPECT_EQ(downloader.error.kind, HTTPTransferError::Kind::File);
    EXPECT_EQ(TestSupport::readFile(destination), QByteArray("old bytes"));
    // The new bytes must not stay beside the old file under another name either.
    EXPECT_EQ(filesIn(folder), QStringList{QStringLiteral("app.zip")});
    // All 9 bytes of "new bytes" were received, so an existing file does not stop the transfer
    // early.
    EXPECT_EQ(written.last(), 9);
    EXPECT_EQ(server.requests()[0].header("Referer"), QByteArray("https://example.org/"));
}

// ---- HTTPSecurePOST ----

TEST(HTTPSecurePOST, TheQueryIsTheBody)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/receive.cgi"), StandInServer::Answer::withBody("[]"));
    HTTPSecurePOST post;
    // The query must reach the body still percent-encoded. If %2B were decoded to a plus sign, a
    // form reader would take it for a blank.
    EXPECT_EQ(post.downloadURLWithSecurePOST(server.url(QStringLiteral("/receive.cgi?c=a%2Bb&v=1%202")), 5), QByteArray("[]"));
    EXPECT_EQ(post.status(), 200);
    EXPECT_EQ(HTTPSecurePOST().downloadURLWithSecurePOST(server.url(QStringLiteral("/receive.cgi")), 5), QByteArray("[]"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, QByteArray("POST"));
    EXPECT_TRUE(requests[0].query.isEmpty());
    EXPECT_EQ(requests[0].body, QByteArray("c=a%2Bb&v=1%202"));
    EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // The raw request shows that the query has left the request line and that the body follows the
    // blank line with nothing after it.
    EXPECT_TRUE(requests[0].raw.startsWith("POST /receive.cgi HTTP/1.1\r\n"));
    EXPECT_TRUE(requests[0].raw.endsWith("\r\n\r\nc=a%2Bb&v=1%202"));
    EXPECT_EQ(requests[1].body, QByteArray(""));   // no query: an empty body
}

TEST(HTTPSecurePOST, CompletionFormRunsOnceInTheBackground)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/errorreport.cgi"), StandInServer::Answer::withBody("OK"));
    server.setResponse(QStringLiteral("/gone.cgi"), StandInServer::Answer::withBody("no", 500));
    // Raised as the last step of each completion. Since it is atomic, a waiting thread that reads
    // 2 also sees the values written before it.
    std::atomic<int> calls{0};
    // A starting value that is neither null nor a real answer tells a completion that never ran
    // from one that received null.
    QByteArray got = "unset";
    QByteArray gone = "unset";
    QThread *thread = nullptr;
    // The temporary object is gone at the end of this statement, while the completion may run
    // later on another thread.
    HTTPSecurePOST().downloadURLWithSecurePOST(server.url(QStringLiteral("/errorreport.cgi?input=x")), 5, [&](const QByteArray &body) {
        got = body;
        thread = QThread::currentThread();
        ++calls;
    });
    HTTPSecurePOST().downloadURLWithSecurePOST(server.url(QStringLiteral("/gone.cgi?input=x")), 5, [&](const QByteArray &body) {
        gone = body;
        ++calls;
    });
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return calls == 2; }));
    EXPECT_EQ(got, QByteArray("OK"));
    // An answer of 500 still runs the completion, with null in place of the body.
    EXPECT_TRUE(gone.isNull());
    EXPECT_NE(thread, QThread::currentThread());
}

TEST(HTTPSecurePOST, IssuerTest)
{
    using Entries = QList<QPair<QByteArray, QString>>;
    // The setting holds the word in rot13 form, so the test encodes it before storing.
    setDefaultString(kServerIssuerWordKey, rot13(QStringLiteral("trust")));
    struct Case {
        const char *what;
        Entries entries;
        bool evaluated;
        bool accepted;
    };
    // Only O and CN entries longer than 5 characters count, and the last of them wins. With O
    // "Trust Me" and CN "Bogus", the CN has 5 characters and is passed over, so the word is found
    // in O. In the last row the letter outside ASCII makes the name fail although "Trust" follows
    // it.
    const Case cases[] = {
        {"the organization holds the word", {{"C", "US"}, {"O", "Trust Certs Inc."}, {"CN", "R3"}}, true, true},
        {"a later long entry replaces an earlier one", {{"O", "Trust Certs"}, {"CN", "Other Issuing CA"}}, true, false},
        {"the common name holds the word", {{"O", "Acme Ltd"}, {"CN", "Trust-Root 2"}}, true, true},
        {"names of 5 characters are never read", {{"O", "trust"}, {"CN", "Trust"}}, true, false},
        {"names of 6 characters are read", {{"CN", "Trusty"}}, true, true},
        {"a short entry does not replace a long one", {{"O", "Trust Me"}, {"CN", "Bogus"}}, true, true},
        {"other labels are not read", {{"OU", "Trust Unit"}, {"O", "Someone Else"}}, true, false},
        {"a certificate that failed the evaluation", {{"O", "Trust Certs Inc."}}, false, false},
        {"a letter outside ASCII", {{"O", "Tr\u00fcst Trust"}}, true, false},
    };
    for (const Case &c : cases) {
        Platform::ServerCertificate certificate;
        certificate.hostName = QStringLiteral("backend.example");
        // A failed evaluation refuses the server even when the issuer's name holds the word.
        certificate.passedEvaluation = c.evaluated;
        certificate.issuerEntries = c.entries;
        EXPECT_EQ(HTTPSecurePOST::isAcceptableServer(certificate), c.accepted) << c.what;
    }
    // The name is compared in lower case without blanks and punctuation, so the word matches
    // however the issuer writes it.
    EXPECT_EQ(HTTPSecurePOST::reducedIssuerName({{"O", "Trust Certs Inc."}}), QStringLiteral("trustcertsinc"));
    // Must come before the last check, which relies on the built-in word; it also keeps the
    // setting from reaching later tests. In that check "R11" is too short to replace the O entry.
    removeDefault(kServerIssuerWordKey);
    // The built-in word is the backend's authority's.
    EXPECT_TRUE(HTTPSecurePOST::isAcceptableServer({QStringLiteral("h"), true, {{"O", "Let's Encrypt"}, {"CN", "R11"}}}));
}

TEST(HTTPSecurePOST, RefusesAServerWhoseIssuerLacksTheWord)
{
    // Makes both servers' certificates verify, so that the issuer's name alone decides between
    // them.
    TrustTestAuthority trust;
    StandInServer expected(StandInServer::Scheme::Https);
    StandInServer other(StandInServer::Scheme::Https);
    other.setIssuer(QStringLiteral("Other Trust Services"), QStringLiteral("Other Issuing Authority"));
    ASSERT_TRUE(expected.start());
    ASSERT_TRUE(other.start());
    for (StandInServer *s : {&expected, &other})
        s->setResponse(QStringLiteral("/receive.cgi"), StandInServer::Answer::withBody("[]"));

    EXPECT_EQ(HTTPSecurePOST().downloadURLWithSecurePOST(expected.url(QStringLiteral("/receive.cgi?c=x")), 5), QByteArray("[]"));
    EXPECT_EQ(expected.requests().size(), 1);

    // Both certificates verify, but the second authority's names lack the word:
    // the request is never sent.
    EXPECT_EQ(HTTPRetryingDownloader().downloadURL(other.url(QStringLiteral("/receive.cgi")), 5, 0, 0, nullptr), QByteArray("[]"));
    // The plain download above proved that this server is reachable and its certificate verifies.
    // Its request is cleared so that the empty list below speaks for the POST alone.
    other.clearRequests();
    HTTPSecurePOST post;
    EXPECT_TRUE(post.downloadURLWithSecurePOST(other.url(QStringLiteral("/receive.cgi?c=x")), 5).isNull());
    // No HTTP answer was received, so there is no status to report.
    EXPECT_EQ(post.status(), 0);
    EXPECT_TRUE(other.requests().isEmpty());

    // And an authority nobody trusts fails whatever its name.
    TestSupport::ExtraCAScope none{QStringLiteral("")};
    EXPECT_TRUE(HTTPSecurePOST().downloadURLWithSecurePOST(expected.url(QStringLiteral("/receive.cgi?c=x")), 5).isNull());
    // Still the one request from the start of the test: the same server, accepted earlier,
    // receives nothing now.
    EXPECT_EQ(expected.requests().size(), 1);
}
