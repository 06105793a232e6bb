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
// gets one answer and is then closed. An answer can be delayed, or replaced by
// dropping the connection. Answers are chosen in this order: the handler (when it
// answers), one-time answers queued for the path, the fixed answer for the path,
// a file of the fixture folder, else 404.
//
// HTTPS uses a certificate authority made once per test process
// (testCAFile(), a PEM file) and a server certificate signed by it, for 127.0.0.1
// and "localhost" unless setCertificateHostNames() names other hosts; a client
// trusts it only when told to.
#pragma once

#include "Platform/HttpTransfer.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace TestSupport {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct RecordedRequest {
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
        HeaderList headers;          // "Content-Length" and "Connection: close" are added
        QByteArray body;
        int delayMs = 0;             // wait this long (after reading the request) before answering
        bool dropConnection = false; // close the connection without any answer

        static Answer withBody(const QByteArray &body, int status = 200,
                               const QByteArray &contentType = "text/plain; charset=utf-8");
        static Answer dropped();
        static Answer redirect(const QByteArray &location, int status = 302);
    };

    using Handler = std::function<std::optional<Answer>(const RecordedRequest &request)>;

    explicit StandInServer(Scheme scheme = Scheme::Http);
    ~StandInServer();
    StandInServer(const StandInServer &) = delete;
    StandInServer &operator=(const StandInServer &) = delete;

    // The host names and addresses the HTTPS certificate is made out to (before start()).
    void setCertificateHostNames(const QStringList &names);

    // Binds a free port of 127.0.0.1 and starts serving.
    bool start();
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
    void clearResponses();

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requestsFor(const QString &path) const;
    // Waits until at least count requests have arrived (or the time-out passed).
    bool waitForRequests(int count, int timeoutMs = 10000) const;
    void clearRequests();

    // The PEM file of the test certificate authority (made on first use).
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
