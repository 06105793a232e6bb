// The HTTP probes against a stand-in server.
#include "AdditionalEmbeddedTools/HTTPCheckers.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QByteArray>

#include <future>

#include <gtest/gtest.h>

using TestSupport::StandInServer;

namespace {

// A body sent in chunks, so the answer announces no length.
StandInServer::Answer chunked(const QByteArray &body, int status = 200)
{
    // The whole body travels as one chunk: its length in hexadecimal, the bytes, then the
    // zero-length chunk that ends the message. For 3000 bytes that is "bb8", a line break, the
    // body and the closing "0".
    const QByteArray encoded = QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
    StandInServer::Answer answer = StandInServer::Answer::withBody(encoded, status);
    // Tells the client to strip the chunk framing; without it the length line and the final "0"
    // would count as part of the body.
    answer.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
    return answer;
}

// Blocks the calling thread without running a Qt event loop, so the probes have to deliver their
// result from another thread or before their call returns. get() uses the future up, which is why
// the tests make a new promise and future for each probe.
template <typename T>
T waitFor(std::future<T> &future)
{
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
}

class HTTPProbes : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. GoogleTest builds a new fixture for
    // each test, so paths and recorded requests don't carry over from one to the next.
    void SetUp() override { ASSERT_TRUE(server.start()); }
    QString url(const char *path) const { return server.url(QString::fromLatin1(path)).toString(); }
    StandInServer server;
};

} // namespace

TEST_F(HTTPProbes, ContentLengthAsAnnounced)
{
    server.setResponse(QStringLiteral("/known"), StandInServer::Answer::withBody(QByteArray(5000, 'x')));
    server.setResponse(QStringLiteral("/unknown"), chunked(QByteArray(3000, 'y')));
    struct Case {
        const char *path;
        qint64 size;
    };
    // -1 means that the server answered without announcing a length, which is kept apart from the
    // 0 of a dropped connection further down.
    for (const Case &c : {Case{"/known", 5000}, Case{"/unknown", -1}}) {
        std::promise<qint64> answer;
        auto future = answer.get_future();
        HTTPContentLengthChecker probe;
        probe.checkSizeOfURL(url(c.path), [&](qint64 size) { answer.set_value(size); });
        EXPECT_EQ(waitFor(future), c.size) << c.path;
    }
    // No answer at all: 0.
    server.setResponse(QStringLiteral("/gone"), StandInServer::Answer::dropped());
    std::promise<qint64> answer;
    auto future = answer.get_future();
    HTTPContentLengthChecker probe;
    probe.checkSizeOfURL(url("/gone"), [&](qint64 size) { answer.set_value(size); });
    EXPECT_EQ(waitFor(future), 0);
}

TEST_F(HTTPProbes, SizeFallsBackToAPartialDownload)
{
    server.setResponse(QStringLiteral("/unknown"), chunked(QByteArray(3000, 'y')));
    server.setResponse(QStringLiteral("/small"), chunked(QByteArray(500, 'y')));
    server.setResponse(QStringLiteral("/large"), StandInServer::Answer::withBody(QByteArray(8000, 'z')));
    struct Case {
        const char *path;
        bool allowDownload;
        qint64 size;
    };
    // The minimum passed below is 1000. "/unknown" sends 3000 bytes without a length, and the
    // expected 2000 is twice the minimum, not the true size; the 500 bytes of "/small" stay under
    // it and give 0. With downloads forbidden the -1 of the missing length comes through. "/large"
    // announces its 8000, so that exact figure is expected even though a download would be
    // allowed.
    const std::vector<Case> cases = {
        {"/unknown", true, 2000},   // more than the minimum arrived
        {"/small", true, 0},
        {"/unknown", false, -1},
        {"/large", true, 8000},
    };
    for (const Case &c : cases) {
        std::promise<qint64> answer;
        auto future = answer.get_future();
        HTTPSizeChecker probe;
        probe.checkSizeOfURL(url(c.path), 1000, c.allowDownload, [&](qint64 size) { answer.set_value(size); });
        EXPECT_EQ(waitFor(future), c.size) << c.path;
    }
}

TEST_F(HTTPProbes, APartialDownloadCountsOnlyGoodAnswers)
{
    // Both bodies hold 4000 bytes, well over the 1000 asked for, so the status alone decides
    // between the two results.
    server.setResponse(QStringLiteral("/ok"), StandInServer::Answer::withBody(QByteArray(4000, 'a')));
    server.setResponse(QStringLiteral("/missing"), StandInServer::Answer::withBody(QByteArray(4000, 'b'), 404));
    HTTPPartialDownloader ok;
    EXPECT_TRUE(ok.downloadURL(url("/ok"), 1000));
    HTTPPartialDownloader missing;
    EXPECT_FALSE(missing.downloadURL(url("/missing"), 1000));
}

TEST_F(HTTPProbes, ModificationDate)
{
    StandInServer::Answer dated = StandInServer::Answer::withBody("body");
    dated.headers.append(qMakePair(QByteArray("Last-Modified"), QByteArray("Wed, 21 Oct 2015 07:28:00 GMT")));
    server.setResponse(QStringLiteral("/dated"), dated);
    server.setResponse(QStringLiteral("/undated"), StandInServer::Answer::withBody("body"));
    struct Case {
        const char *path;
        QString date;
    };
    // The date is expected as the header's own text, neither parsed nor reformatted.
    for (const Case &c : {Case{"/dated", QStringLiteral("Wed, 21 Oct 2015 07:28:00 GMT")}, Case{"/undated", QString()}}) {
        std::promise<QString> answer;
        auto future = answer.get_future();
        HTTPModificationDateChecker probe;
        probe.checkDateOfURL(url(c.path), [&](const QString &date) { answer.set_value(date); });
        const QString date = waitFor(future);
        EXPECT_EQ(date, c.date) << c.path;
        // QString's == treats a null and an empty string as equal, so the comparison above can't
        // tell them apart. A missing header has to give a null string.
        EXPECT_EQ(date.isNull(), c.date.isNull()) << c.path;
    }
}

TEST_F(HTTPProbes, RedirectHeaders)
{
    server.setResponse(QStringLiteral("/moved"), StandInServer::Answer::redirect("https://example.com/elsewhere.zip"));
    server.setResponse(QStringLiteral("/here"), StandInServer::Answer::withBody("here"));
    HTTPRedirectChecker probe;
    const auto headers = probe.checkRedirectHeader(url("/moved"), 20);
    // Fatal, because the loop below dereferences the result.
    ASSERT_TRUE(headers);
    QByteArray location;
    // HTTP header names are case-insensitive, so the search must not depend on how the server's
    // spelling comes through.
    for (const auto &h : *headers)
        if (h.first.compare("location", Qt::CaseInsensitive) == 0) location = h.second;
    EXPECT_EQ(location, QByteArray("https://example.com/elsewhere.zip"));
    // The redirect is not followed.
    EXPECT_EQ(server.requests().size(), 1);
    // Without a redirect: nothing, after the whole time-out.
    EXPECT_FALSE(probe.checkRedirectHeader(url("/here"), 0.2));
}
