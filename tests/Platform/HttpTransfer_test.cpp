#include "Platform/Dispatch.h"
#include "Platform/HttpTransfer.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using Platform::HttpError;
using Platform::HttpRequest;
using Platform::HttpResponse;
using TestSupport::ExtraCAScope;
using TestSupport::StandInServer;

// One full round trip, checked from both ends: first what the caller receives, then what the
// server saw of the request.
TEST(HttpTransfer, SendsMethodHeadersAndBodyAndReturnsTheAnswer)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    StandInServer::Answer answer = StandInServer::Answer::withBody("created", 201);
    answer.headers.append(qMakePair(QByteArray("X-Answer"), QByteArray("yes")));
    server.setResponse(QStringLiteral("/submit"), answer);

    // The answer is registered for the path alone. The server splits the address, so this request
    // finds it and is recorded with path "/submit" and query "a=1".
    HttpRequest request(server.url(QStringLiteral("/submit?a=1")));
    request.method = "PUT";
    request.body = "payload";
    request.setHeader("X-Token", "first");
    request.setHeader("x-token", "second");   // replaces, whatever the case
    const HttpResponse response = Platform::performHttpRequest(request);

    EXPECT_TRUE(response.succeeded()) << response.errorText.toStdString();
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, QByteArray("created"));
    EXPECT_EQ(response.header("x-answer"), QByteArray("yes"));

    // Fatal if it fails, because first() must not be called on an empty list. It also shows that
    // one call makes one request.
    ASSERT_EQ(server.requests().size(), 1);
    const auto seen = server.requests().first();
    EXPECT_EQ(seen.method, QByteArray("PUT"));
    EXPECT_EQ(seen.path, QStringLiteral("/submit"));
    EXPECT_EQ(seen.query, QStringLiteral("a=1"));
    EXPECT_EQ(seen.body, QByteArray("payload"));
    EXPECT_EQ(seen.header("X-Token"), QByteArray("second"));
    // The request set no agent of its own, so the default one has to arrive.
    EXPECT_EQ(seen.header("User-Agent"), Platform::defaultUserAgent());
    // A null value means that the header did not arrive at all, as opposed to arriving empty. With
    // an Expect header, a client could hold the body back until the server sends an interim
    // answer.
    EXPECT_TRUE(seen.header("Expect").isNull());
}

// succeeded() tells whether the transfer worked, not whether the server was content: a 404 counts
// as a success, and callers have to look at status themselves.
TEST(HttpTransfer, ErrorStatusesStillDeliverTheirBody)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/gone"), StandInServer::Answer::withBody("no such page", 404));
    server.setResponse(QStringLiteral("/empty"), StandInServer::Answer::withBody("", 200));

    const HttpResponse missing = Platform::performHttpRequest(HttpRequest(server.url(QStringLiteral("/gone"))));
    EXPECT_TRUE(missing.succeeded());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, QByteArray("no such page"));

    const HttpResponse empty = Platform::performHttpRequest(HttpRequest(server.url(QStringLiteral("/empty"))));
    EXPECT_TRUE(empty.succeeded());
    // An empty answer must stay distinguishable from a failure: its body is empty but not null,
    // while the failing transfers in the tests below give a null body.
    EXPECT_FALSE(empty.body.isNull());
    EXPECT_TRUE(empty.body.isEmpty());
}

TEST(HttpTransfer, ABodyPastTheCapIsRefused)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/big"), StandInServer::Answer::withBody(QByteArray(100000, 'x')));

    struct Case { qint64 cap; HttpError error; };
    // The body has exactly 100000 bytes. A cap of 0 sets no limit, a cap equal to the size still
    // lets the body through, and one byte less refuses it.
    const std::vector<Case> cases = {{0, HttpError::None}, {100000, HttpError::None}, {99999, HttpError::BodyTooLarge}};
    for (const Case &c : cases) {
        HttpRequest request(server.url(QStringLiteral("/big")));
        request.maxBodyBytes = c.cap;
        const HttpResponse response = Platform::performHttpRequest(request);
        EXPECT_EQ(response.error, c.error) << c.cap << " " << response.errorText.toStdString();
        // A refused body is dropped whole: the caller gets null, not the first 99999 bytes.
        if (c.error == HttpError::None) EXPECT_EQ(response.body.size(), 100000) << c.cap;
        else EXPECT_TRUE(response.body.isNull()) << c.cap;
    }
}

// Each kind of failure gives its own error code, a null body and a text that can be shown.
TEST(HttpTransfer, FailuresGiveNoBodyAndAReason)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/drop"), StandInServer::Answer::dropped());
    StandInServer::Answer slow = StandInServer::Answer::withBody("late");
    // Far longer than the 0.3 seconds the transfer is given below, so the time limit is reached
    // well before the answer is due.
    slow.delayMs = 5000;
    server.setResponse(QStringLiteral("/slow"), slow);

    struct Case {
        QUrl url;
        double totalTimeout;
        HttpError error;
    };
    // A connection the server drops and a port that takes none give the same error, CannotConnect.
    // The last address relies on nothing listening on port 1 of this machine.
    const std::vector<Case> cases = {
        {server.url(QStringLiteral("/drop")), 0, HttpError::CannotConnect},
        {server.url(QStringLiteral("/slow")), 0.3, HttpError::TimedOut},
        {QUrl(QStringLiteral("http://127.0.0.1:1/")), 0, HttpError::CannotConnect},
    };
    for (const Case &c : cases) {
        HttpRequest request(c.url);
        request.totalTimeoutSeconds = c.totalTimeout;
        const HttpResponse response = Platform::performHttpRequest(request);
        EXPECT_EQ(response.error, c.error) << c.url.toString().toStdString();
        EXPECT_TRUE(response.body.isNull()) << c.url.toString().toStdString();
        EXPECT_FALSE(response.errorText.isEmpty());
    }
}

// A transfer can be cancelled while the server has not answered yet; the poll
// is asked again and again, and nothing is cancelled while it answers false.
TEST(HttpTransfer, ACancelPollStopsATransferWhoseServerIsSilent)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    StandInServer::Answer silent = StandInServer::Answer::withBody("late");
    // The answer is due only after a minute, so the transfer ends through the poll and not because
    // the server has spoken.
    silent.delayMs = 60000;
    server.setResponse(QStringLiteral("/silent"), silent);
    server.setResponse(QStringLiteral("/quick"), StandInServer::Answer::withBody("body"));

    // Atomic, so that the count holds whichever thread the poll is called on.
    std::atomic<int> polls{0};
    HttpRequest request(server.url(QStringLiteral("/silent")));
    // The first call raises the count to 1 and answers false, the second raises it to 2 and
    // answers true. The transfer must therefore have asked again after a refusal.
    request.shouldCancel = [&polls] { return ++polls >= 2; };
    const HttpResponse cancelled = Platform::performHttpRequest(request);
    EXPECT_EQ(cancelled.error, HttpError::Cancelled);
    // At least 2 and not exactly 2: how often the poll is asked once it has answered true is left
    // open.
    EXPECT_GE(polls.load(), 2);

    HttpRequest quick(server.url(QStringLiteral("/quick")));
    // A poll that is present but always answers false must leave the transfer as it is.
    quick.shouldCancel = [] { return false; };
    const HttpResponse answered = Platform::performHttpRequest(quick);
    EXPECT_EQ(answered.error, HttpError::None);
    EXPECT_EQ(answered.body, QByteArray("body"));
}

// Addresses that are not web addresses are refused with UnsupportedURL, both by the check made in
// advance and by the transfer itself.
TEST(HttpTransfer, OnlyWebAddressesAreFetched)
{
    // A real file with known content: if a file address did get through, there would be something
    // to read, and the checks below would see it.
    const QString secret = TestSupport::makeTempDir() + QStringLiteral("/secret.txt");
    ASSERT_TRUE(TestSupport::writeFile(secret, "local secret"));

    // Besides the other protocols, the list holds a web address without a host and an empty
    // address; both count as unsupported too.
    for (const QUrl &url : {QUrl::fromLocalFile(secret), QUrl(QStringLiteral("ftp://127.0.0.1/x")),
                            QUrl(QStringLiteral("gopher://127.0.0.1/")), QUrl(QStringLiteral("dict://127.0.0.1/")),
                            QUrl(QStringLiteral("http:///no-host")), QUrl()}) {
        EXPECT_FALSE(Platform::isFetchableURL(url)) << url.toString().toStdString();
        const HttpResponse response = Platform::performHttpRequest(HttpRequest(url));
        EXPECT_EQ(response.error, HttpError::UnsupportedURL) << url.toString().toStdString();
        EXPECT_TRUE(response.body.isNull());
    }

    // Nor can a server redirect a transfer to a local file.
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/to-file"), StandInServer::Answer::redirect(QUrl::fromLocalFile(secret).toEncoded()));
    const HttpResponse redirected = Platform::performHttpRequest(HttpRequest(server.url(QStringLiteral("/to-file"))));
    // No particular error is asked for here, just that the transfer fails and that nothing of the
    // file's content comes back.
    EXPECT_FALSE(redirected.succeeded());
    EXPECT_FALSE(redirected.body.contains("local secret"));
    // Nor to another protocol that libcurl would otherwise follow.
    server.setResponse(QStringLiteral("/to-ftp"), StandInServer::Answer::redirect("ftp://127.0.0.1:1/x"));
    // A refused redirect gives the same error as asking for such an address directly.
    EXPECT_EQ(Platform::performHttpRequest(HttpRequest(server.url(QStringLiteral("/to-ftp")))).error, HttpError::UnsupportedURL);
}

TEST(HttpTransfer, FollowsRedirectsBetweenWebAddresses)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/old"), StandInServer::Answer::redirect("/new"));
    server.setResponse(QStringLiteral("/new"), StandInServer::Answer::withBody("moved here"));
    const HttpResponse response = Platform::performHttpRequest(HttpRequest(server.url(QStringLiteral("/old"))));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, QByteArray("moved here"));
    // The response names the address that finally answered, not the one that was asked for.
    EXPECT_EQ(response.url.path(), QStringLiteral("/new"));
    // The redirect's own headers, Location among them, must not be mixed into those of the last
    // answer.
    EXPECT_TRUE(response.header("Location").isNull());

    // Up to 16 redirects are followed; the 17th, or a loop, ends the transfer.
    for (int i = 0; i < 17; ++i)
        server.setResponse(QStringLiteral("/hop%1").arg(i), StandInServer::Answer::redirect("/hop" + QByteArray::number(i + 1)));
    // The loop above makes /hop0 to /hop16 point to the next one, so the chain ends here.
    server.setResponse(QStringLiteral("/hop17"), StandInServer::Answer::withBody("arrived"));
    server.setResponse(QStringLiteral("/loop"), StandInServer::Answer::redirect("/loop"));
    struct Case {
        const char *path;
        HttpError error;
    };
    // From /hop1 to /hop17 there are 16 redirects, which is still allowed; starting at /hop0 makes
    // it 17, one too many.
    for (const Case &c : {Case{"/hop1", HttpError::None}, Case{"/hop0", HttpError::TooManyRedirects},
                          Case{"/loop", HttpError::TooManyRedirects}}) {
        const HttpResponse r = Platform::performHttpRequest(HttpRequest(server.url(QString::fromLatin1(c.path))));
        EXPECT_EQ(r.error, c.error) << c.path;
        EXPECT_EQ(r.body, c.error == HttpError::None ? QByteArray("arrived") : QByteArray()) << c.path;
    }
}

TEST(HttpTransfer, HeadersThatWouldSplitTheRequestAreNotSent)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    HttpRequest request(server.url(QStringLiteral("/h")));
    // Sent as it stands, the line break would end the X-Note line, and the server would read the
    // rest as a header of its own.
    request.setHeader("X-Note", "a\r\nX-Injected: 1");
    Platform::performHttpRequest(request);
    // The request itself still goes out; it just lacks the bad header. The address has no
    // registered answer, which does not matter, as only the recorded request is looked at.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests().first().header("X-Injected").isNull());
    // The header is left out as a whole, not shortened at the line break.
    EXPECT_TRUE(server.requests().first().header("X-Note").isNull());
}

// The same server is asked under different extra authorities. Braces end each ExtraCAScope before
// the next one starts, so the settings do not overlap.
TEST(HttpTransfer, HttpsIsTrustedOnlyWithTheTestAuthority)
{
    StandInServer server(StandInServer::Scheme::Https);
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/secure"), StandInServer::Answer::withBody("over tls"));
    const QUrl url = server.url(QStringLiteral("/secure"));

    {
        ExtraCAScope none(QStringLiteral(""));
        const HttpResponse refused = Platform::performHttpRequest(HttpRequest(url));
        EXPECT_EQ(refused.error, HttpError::SecureConnection);
        EXPECT_TRUE(refused.body.isNull());
    }
    {
        ExtraCAScope trusted(StandInServer::testCAFile());
        const HttpResponse response = Platform::performHttpRequest(HttpRequest(url));
        EXPECT_TRUE(response.succeeded()) << response.errorText.toStdString();
        EXPECT_EQ(response.body, QByteArray("over tls"));
    }
    {
        // An authority file that cannot be read must lead to a refused connection, not to one made
        // without checking.
        ExtraCAScope unreadable(QStringLiteral("/nonexistent/ca.pem"));
        EXPECT_EQ(Platform::performHttpRequest(HttpRequest(url)).error, HttpError::SecureConnection);
    }

    // A certificate from the trusted authority, but made out to another host.
    StandInServer impostor(StandInServer::Scheme::Https);
    impostor.setCertificateHostNames({QStringLiteral("updates.example.com"), QStringLiteral("127.0.0.2")});
    ASSERT_TRUE(impostor.start());
    impostor.setResponse(QStringLiteral("/secure"), StandInServer::Answer::withBody("over tls"));
    ExtraCAScope trusted(StandInServer::testCAFile());
    const HttpResponse refused = Platform::performHttpRequest(HttpRequest(impostor.url(QStringLiteral("/secure"))));
    EXPECT_EQ(refused.error, HttpError::SecureConnection) << refused.errorText.toStdString();
    EXPECT_TRUE(refused.body.isNull());
    // The client gave up while the connection was being set up, so nothing of the request, neither
    // path nor headers, reached the wrong host.
    EXPECT_TRUE(impostor.requests().isEmpty());
}

// A thread's transfers to a server that keeps its connections alive share one
// connection, as long as they are made under the same trust; a thread keeps one
// connection for each trust it uses.
TEST(HttpTransfer, AThreadsTransfersReuseItsConnectionUnderTheSameTrust)
{
    StandInServer plain;
    plain.setKeepAlive(true);
    ASSERT_TRUE(plain.start());
    plain.setResponse(QStringLiteral("/a"), StandInServer::Answer::withBody("first"));
    plain.setResponse(QStringLiteral("/b"), StandInServer::Answer::withBody("second"));
    // On a thread of its own: nothing of this test's other transfers is kept there.
    const auto onNewThread = [](const std::function<void()> &work) {
        // Joined at once, so the locals the work refers to are still alive while it runs, and the
        // counts read afterwards are complete.
        std::thread thread(work);
        thread.join();
    };
    onNewThread([&] {
        for (const char *path : {"/a", "/b", "/a"}) {
            HttpRequest request(plain.url(QString::fromLatin1(path)));
            // A POST with a body between two GETs: a change of method must not cost a new
            // connection.
            if (QByteArray(path) == "/b") {
                request.method = "POST";
                request.body = "x=1";
            }
            EXPECT_TRUE(Platform::performHttpRequest(request).succeeded()) << path;
        }
    });
    EXPECT_EQ(plain.requests().size(), 3);
    EXPECT_EQ(plain.connectionCount(), 1);

    // Over TLS: a request whose certificate judgement differs from the last one's
    // (none, another function) never rides on that connection: it is judged on a
    // connection of its own.
    StandInServer secure(StandInServer::Scheme::Https);
    secure.setKeepAlive(true);
    ASSERT_TRUE(secure.start());
    secure.setResponse(QStringLiteral("/s"), StandInServer::Answer::withBody("over tls"));
    ExtraCAScope trusted(StandInServer::testCAFile());
    // Static, so that the lambdas below can use it without capturing it. A lambda that captures
    // something does not convert to the plain function pointer Judge.
    static std::atomic<int> judged{0};
    using Judge = bool (*)(const Platform::ServerCertificate &);
    // Counts the call, then goes by the result of the usual certificate check.
    const Judge accept = [](const Platform::ServerCertificate &c) { return ++judged, c.passedEvaluation; };
    const Judge refuse = [](const Platform::ServerCertificate &) { return ++judged, false; };
    struct Case {
        const char *what;
        std::vector<Judge> judges;   // one request each, in order, on one thread
        // Connections newly opened by this case, refused ones included.
        int connections;
        // Calls of the judging functions. A certificate is judged once per connection, not per
        // request: {accept, accept} makes two requests but one judgement.
        int judgements;
        int refusedLast;
    };
    // The last case step by step: accept opens the first connection, refuse a second that is not
    // kept, none a third; accept finds the first one again, and refuse needs a fourth. That makes
    // 4 connections and 3 judgements.
    const Case cases[] = {
        {"no judgement twice", {nullptr, nullptr}, 1, 0, 0},
        {"the same judgement twice", {accept, accept}, 1, 1, 0},
        {"first none, then a judgement", {nullptr, accept}, 2, 1, 0},
        {"another judgement refuses", {accept, refuse}, 2, 2, 1},
        // Each trust keeps its own connection: alternating finds both open.
        {"none and a judgement, alternating", {nullptr, accept, nullptr, accept, nullptr}, 2, 1, 0},
        {"a refused judgement is made again; the others keep theirs", {accept, refuse, nullptr, accept, refuse}, 4, 3, 1},
    };
    for (const Case &c : cases) {
        // One server serves all cases and its count keeps growing, so each case is measured by the
        // difference.
        const int connectionsBefore = secure.connectionCount();
        judged = 0;
        bool refused = false;
        onNewThread([&] {
            for (const Judge judge : c.judges) {
                HttpRequest request(secure.url(QStringLiteral("/s")));
                if (judge) request.serverTrust = judge;
                const HttpResponse response = Platform::performHttpRequest(request);
                // Overwritten by each request, so after the loop it tells about the last one.
                refused = response.error == HttpError::SecureConnection;
            }
        });
        EXPECT_EQ(secure.connectionCount() - connectionsBefore, c.connections) << c.what;
        EXPECT_EQ(judged.load(), c.judgements) << c.what;
        EXPECT_EQ(refused, c.refusedLast == 1) << c.what;
    }
}

TEST(HttpTransfer, AsynchronousTransfersCallBackOnTheChosenQueue)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/a"), StandInServer::Answer::withBody("async"));

    std::atomic<int> calls{0};
    bool onMain = false;
    QByteArray body;
    Platform::performHttpRequestAsync(HttpRequest(server.url(QStringLiteral("/a"))), [&](const HttpResponse &r) {
        // Plain variables will do here: the callback is expected on the main thread, the same one
        // that reads them after the event loop has run.
        onMain = Platform::isMainThread();
        body = r.body;
        ++calls;
    });
    // The main thread must run its event loop for the callback to arrive; it gets up to 10
    // seconds.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return calls.load() > 0; }, 10000));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(body, QByteArray("async"));

    std::atomic<int> backgroundCalls{0};
    std::atomic<bool> onBackground{false};
    Platform::performHttpRequestAsync(
        HttpRequest(server.url(QStringLiteral("/a"))),
        [&](const HttpResponse &) {
            // Set before the counter is raised, so that whoever sees the count of 1 also sees this
            // flag.
            onBackground = !Platform::isMainThread();
            ++backgroundCalls;
        },
        Platform::HttpCallbackQueue::Background);
    // Delivered without the main event loop running.
    for (int i = 0; i < 1000 && backgroundCalls.load() == 0; ++i) QThread::msleep(10);
    EXPECT_EQ(backgroundCalls.load(), 1);
    EXPECT_TRUE(onBackground);
    EXPECT_EQ(calls.load(), 1);
}

TEST(HttpTransfer, StandInServesFixtureFilesOnly)
{
    const QString fixtures = TestSupport::makeTempDir(QStringLiteral("fixtures"));
    ASSERT_TRUE(TestSupport::writeFile(fixtures + QStringLiteral("/feeds/app.xml"), "<rss/>"));
    // Lies beside the fixture folder, not in it. The file really exists, so the 404 below means
    // that the path was refused and not that nothing was found.
    ASSERT_TRUE(TestSupport::writeFile(fixtures + QStringLiteral("/../outside.txt"), "outside"));
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setFixtureFolder(fixtures);

    struct Case {
        const char *path;
        int status;
        QByteArray body;
    };
    // In the last path %2E%2E stands for two dots: decoded, it climbs out of feeds and then out of
    // the fixture folder, straight to outside.txt.
    const std::vector<Case> cases = {
        {"/feeds/app.xml", 200, "<rss/>"},
        {"/feeds/none.xml", 404, "Not Found"},
        {"/feeds/%2E%2E/%2E%2E/outside.txt", 404, "Not Found"},
    };
    for (const Case &c : cases) {
        const HttpResponse r = Platform::performHttpRequest(HttpRequest(server.url(QString::fromLatin1(c.path))));
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
    }

    HttpRequest head(server.url(QStringLiteral("/feeds/app.xml")));
    head.method = "HEAD";
    const HttpResponse r = Platform::performHttpRequest(head);
    EXPECT_EQ(r.status, 200);
    // HEAD gets the status of the same GET, but no content.
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_EQ(server.requests().last().method, QByteArray("HEAD"));
}

// A long run of connections (a benchmark's thousands of requests) does not keep
// the stack of every ended connection's thread until the stand-in stops.
TEST(HttpTransfer, TheStandInKeepsNothingOfEndedConnections)
{
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/ping"), StandInServer::Answer::withBody("pong", 200, "text/plain"));
    // Each line of this file describes one memory mapping of the process, so the number of line
    // ends is the number of mappings.
    const auto mappings = [] { return TestSupport::readFile(QStringLiteral("/proc/self/maps")).count('\n'); };
    // Talks to the server over a bare socket, so that nothing the transfer code keeps can blur the
    // count.
    const auto request = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(server.port());
        QByteArray answer;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            // HTTP/1.0 with "Connection: close" makes the server hang up after the answer; the
            // read loop below relies on that to come to its end.
            const QByteArray get = "GET /ping HTTP/1.0\r\nConnection: close\r\n\r\n";
            (void)!::write(fd, get.constData(), size_t(get.size()));
            char buffer[512];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
        }
        ::close(fd);
        return answer;
    };
    // One request before the first count, so that memory set up once for the first connection is
    // not taken for growth.
    ASSERT_TRUE(request().endsWith("pong"));
    const qsizetype before = mappings();
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(request().endsWith("pong")) << i;
    // An ended thread kept unjoined keeps its stack and guard: two mappings each.
    EXPECT_LT(mappings() - before, 100);
}
