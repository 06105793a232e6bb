// A stand-in web server for tests, on 127.0.0.1 only, plain HTTP or HTTPS.
//
//   TestSupport::StandInServer server;                 // or (StandInServer::Scheme::Https)
//   ASSERT_TRUE(server.start());
//   server.setResponse("/info", StandInServer::Answer::withBody("hello"));
//   server.setFixtureFolder(fixtures);                 // other paths: files below this folder
//   ... fetch server.url("/info?x=1") ...
//   server.requests()                                  // what arrived, in order
//
// It runs on threads of its own (one listening, one per connection), so a test's
// main thread may block in a synchronous transfer against it. Every connection
// gets one answer and is then closed. An answer can be delayed, replaced by
// dropping the connection, or streamed in paced chunks, also without end. Answers are chosen in this order: the handler (when it
// answers), one-time answers queued for the path, the fixed answer for the path,
// the fallback handler (when it answers), a file of the fixture folder, else 404. Route rules then change the chosen
// answer of a path: another status, a delay, or a dropped connection (one-time
// rules first, in order, then the path's fixed rule).
//
// Every request is recorded as it arrived, byte for byte (RecordedRequest::raw),
// and parsed.
//
// HTTPS uses certificate authorities made once per test process and a server
// certificate for 127.0.0.1 and "localhost" signed by one of them: by default
// the authority named O "Velkora tests", CN "Velkora Test CA"; setIssuer()
// chooses an authority of other names, setCertificateHostNames() other hosts. testCAFile() is a PEM file holding every
// authority made so far; a client trusts them only when told to.
#pragma once

#include "Platform/HttpTransfer.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace TestSupport {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct RecordedRequest {
    QByteArray raw;      // every byte of the request as it arrived
    QByteArray method;
    QString path;        // as sent, percent-encoding kept, without the query
    QString query;       // as sent, without "?"; empty when none
    HeaderList headers;  // in the order received
    QByteArray body;

    // The first value of the header (names compare without case); null when absent.
    QByteArray header(const QByteArray &name) const;
};

class StandInServer {
public:
    enum class Scheme { Http, Https };

    struct Answer {
        int status = 200;
        HeaderList headers;          // "Content-Length" and (see setKeepAlive) "Connection: close" are added
        QByteArray body;
        int delayMs = 0;             // wait this long (after reading the request) before answering
        bool dropConnection = false; // close the connection without any answer
        // Bytes sent after the body (zeros; streamBytes < 0: without end): the
        // answer then has no "Content-Length" and ends with the connection. They go
        // out streamChunk at a time, streamIntervalMs apart, until all are sent,
        // the client hangs up or the server stops.
        qint64 streamBytes = 0;
        int streamChunk = 65536;
        int streamIntervalMs = 0;

        static Answer withBody(const QByteArray &body, int status = 200,
                               const QByteArray &contentType = "text/plain; charset=utf-8");
        static Answer dropped();
        static Answer redirect(const QByteArray &location, int status = 302);
        static Answer streaming(qint64 bytes, int chunk, int intervalMs);
    };

    // Changes whatever answer a path would get.
    struct RouteRule {
        int status = 0;               // answer with this status instead (body and headers kept); 0: unchanged
        int delayMs = 0;              // wait this long before answering
        bool dropConnection = false;  // close the connection without any answer

        static RouteRule failing(int status = 500);
        static RouteRule delayed(int ms);
        static RouteRule dropped();
        // Waits until releaseDelayedAnswers(), or `ms` at the most.
        static RouteRule heldBack(int ms = 120000) { return delayed(ms); }
    };

    using Handler = std::function<std::optional<Answer>(const RecordedRequest &request)>;

    explicit StandInServer(Scheme scheme = Scheme::Http);
    ~StandInServer();
    StandInServer(const StandInServer &) = delete;
    StandInServer &operator=(const StandInServer &) = delete;

    // Binds 127.0.0.1 (a free port, or the given one) and starts serving.
    bool start(quint16 port = 0);
    // Stops serving, cutting short any delayed answer; called by the destructor.
    void stop();

    quint16 port() const;
    // "http://127.0.0.1:<port>" (or https) followed by pathAndQuery ("/a/b?c=d").
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;
    QString baseURLText() const;

    void setResponse(const QString &path, const Answer &answer);
    // Answers the path once each, in order, before its fixed answer.
    void enqueueResponse(const QString &path, const Answer &answer);
    void setFixtureFolder(const QString &folder);
    void setHandler(Handler handler);
    // Asked after the queued and fixed answers, before the fixture folder.
    void setFallbackHandler(Handler handler);
    void setRouteRule(const QString &path, const RouteRule &rule);
    // Applies to the path's next request only, in order, before its fixed rule.
    void enqueueRouteRule(const QString &path, const RouteRule &rule);
    // Answers every request that waits out a delay now, and removes the rules
    // that delayed them.
    void releaseDelayedAnswers();
    // Off (the default): every answer closes its connection ("Connection: close").
    // On: a connection serves request after request until the client closes it
    // or asks for "Connection: close"; an answer without a length (streamed) or
    // dropped still ends it.
    void setKeepAlive(bool keepAlive);
    // How many connections the server has accepted.
    int connectionCount() const;
    // HTTPS: the issuer names of the server's certificate (its authority's
    // subject). Call before start().
    void setIssuer(const QString &organization, const QString &commonName);
    // HTTPS: the host names and addresses the server's certificate is made out
    // to (127.0.0.1 and "localhost" by default). Call before start().
    void setCertificateHostNames(const QStringList &names);
    // Removes answers, the fixture folder, the handler and the route rules.
    void clearResponses();

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requestsFor(const QString &path) const;
    // Waits until at least count requests have arrived (or the time-out passed).
    bool waitForRequests(int count, int timeoutMs = 10000) const;
    void clearRequests();

    // The PEM file of every test certificate authority made so far (the default
    // one is made on first use).
    static QString testCAFile();

private:
    struct Private;
    std::shared_ptr<Private> d;
};

// While alive, the transfer layer trusts the given certificate authority file
// (such as StandInServer::testCAFile()) besides the system's; an empty path trusts
// no extra authority at all. Afterwards the environment's choice applies again.
struct ExtraCAScope {
    explicit ExtraCAScope(const QString &path) { Platform::setExtraCAFile(path); }
    ~ExtraCAScope() { Platform::setExtraCAFile(QString()); }
    ExtraCAScope(const ExtraCAScope &) = delete;
    ExtraCAScope &operator=(const ExtraCAScope &) = delete;
};

} // namespace TestSupport
