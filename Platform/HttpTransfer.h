// HTTP(S) transfers: the one network layer of the whole program (libcurl).
//
// Only "http" and "https" URLs are fetched, and redirects are followed only to
// "http" and "https" URLs: a URL that came from a feed or a configuration file
// can never make the program read a local file or speak another protocol. A
// request may narrow that to "https" alone, redirects included (httpsOnly).
//
// TLS certificates and host names are always verified against the system's
// certificate store. One more certificate authority can be trusted in addition
// (tests use their own): the environment variable VELKORA_EXTRA_CA_FILE names a
// PEM file holding it; setExtraCAFile() replaces that choice for this process.
// A file that is named but cannot be read makes every HTTPS transfer fail rather
// than silently trusting less or more than asked.
//
// Nothing is cached and no cookies are kept. Each thread keeps the connections
// its transfers opened: a server that keeps them alive answers the thread's next
// request on the same connection, if that request is made under the same trust
// (extra authority file and serverTrust function); otherwise it gets its own. Headers sent are the request's own
// plus "User-Agent" (defaultUserAgent() unless the request sets one), "Accept:
// */*" and "Accept-Encoding" for the compressions libcurl can undo; compressed
// answers are decoded before they are handed over. A body sent without a
// "Content-Type" goes as "application/x-www-form-urlencoded".
//
// A request may take its answer piece by piece (bodySink), hear of the answer's
// status and length before its body (onResponse), and judge the server's
// certificate itself after the system's verification (serverTrust); a refused
// certificate ends the transfer before anything of the request is sent.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

namespace Platform {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Why a transfer delivered no answer.
enum class HttpError {
    None,
    UnsupportedURL,      // not an http(s) URL, or a malformed one
    CannotConnect,       // host not found, connection refused or dropped before an answer
    TimedOut,
    SecureConnection,    // TLS handshake or certificate verification failed
    TooManyRedirects,
    BodyTooLarge,        // the answer's body grew past the request's maxBodyBytes
    Cancelled,           // the request's bodySink asked to stop, or the process is ending
    Network,             // any other transfer failure
};

// The server's own certificate as the TLS handshake presented it.
struct ServerCertificate {
    QString hostName;          // the host the request was made for
    bool passedEvaluation = false;   // the chain verified against the trusted authorities
    // The entries of the certificate's issuer name in the order the certificate
    // lists them: short label ("CN", "O", "C", ...) and value (UTF-8).
    QList<QPair<QByteArray, QString>> issuerEntries;
};

struct HttpRequest {
    QUrl url;
    QByteArray method = "GET";
    HttpHeaders headers;
    QByteArray body;
    // The transfer fails when, for this many seconds, no connection is made or
    // fewer than stallBytesPerSecond bytes a second (on average) are sent or
    // received; 0 or less: no limit.
    double timeoutSeconds = 60;
    qint64 stallBytesPerSecond = 1;
    // The transfer fails when it takes longer than this in all; 0 or less: no limit.
    double totalTimeoutSeconds = 0;
    // The transfer fails (BodyTooLarge) when the answer's body grows past this many
    // bytes; 0 or less: no limit.
    qint64 maxBodyBytes = 0;
    // Only https, for the URL and every redirect (UnsupportedURL otherwise).
    bool httpsOnly = false;
    // Whether redirects are followed (to http and https URLs only). When not, a
    // redirect answer is the final answer, with its status and headers.
    bool followRedirects = true;

    // Called once with the final answer's status and announced body length (-1
    // when none), before the first piece of its body (or at the end when it has
    // none). Runs on the transferring thread.
    std::function<void(int status, qint64 expectedLength)> onResponse;
    // When set, every piece of the body goes here instead of into
    // HttpResponse::body (which stays empty); answering false cancels the
    // transfer (HttpError::Cancelled). Runs on the transferring thread.
    std::function<bool(const char *data, qsizetype size)> bodySink;
    // Asked while the transfer waits or runs (about once a second when nothing
    // arrives, more often while data flows); answering true cancels it
    // (HttpError::Cancelled), also while the server has not answered yet.
    // Runs on the transferring thread.
    std::function<bool()> shouldCancel;
    // HTTPS only: asked once per connection with the server's certificate after
    // the system's verification; answering false refuses the server
    // (HttpError::SecureConnection) before the request is sent.
    std::function<bool(const ServerCertificate &certificate)> serverTrust;

    HttpRequest() = default;
    explicit HttpRequest(const QUrl &u) : url(u) {}

    // Sets a header, replacing every earlier value of it (names compare without case).
    void setHeader(const QByteArray &name, const QByteArray &value);
    // Adds a header, keeping earlier values.
    void addHeader(const QByteArray &name, const QByteArray &value);
    // The first value of the header, null when absent.
    QByteArray header(const QByteArray &name) const;
};

struct HttpResponse {
    int status = 0;            // HTTP status of the final answer; 0 when none arrived
    HttpHeaders headers;       // headers of the final answer
    QByteArray body;           // the body (empty, not null, for an empty one); null on failure
    QUrl url;                  // the URL that answered, after redirects
    HttpError error = HttpError::None;
    QString errorText;         // readable reason; empty on success

    bool succeeded() const { return error == HttpError::None; }
    // The first value of the header (names compare without case), null when absent.
    QByteArray header(const QByteArray &name) const;
};

// Loads and sets up the transfer library, once: the first transfer does it
// when nothing did before. A command-line program calls it on the main thread
// at its start; the desktop program leaves it to its first transfer, to keep
// the library out of its start-up. When the library cannot be loaded, every
// transfer fails with HttpError::Network saying why.
void prepareHttpTransfers();

// Whether the transfer layer would fetch this URL (http or https with a host).
bool isFetchableURL(const QUrl &url);

// Runs the transfer on the calling thread and answers when it is over. An HTTP
// error status is an answer like any other: the body is delivered.
HttpResponse performHttpRequest(const HttpRequest &request);

enum class HttpCallbackQueue {
    Main,         // the completion runs on the main queue
    Background,   // the completion runs on the background thread that did the transfer
};

using HttpCompletion = std::function<void(const HttpResponse &response)>;

// Runs the transfer on the default background pool and returns at once; the
// completion is called exactly once.
void performHttpRequestAsync(const HttpRequest &request, HttpCompletion completion,
                             HttpCallbackQueue queue = HttpCallbackQueue::Main);

// The extra certificate authority file in use: the one set by setExtraCAFile(),
// else $VELKORA_EXTRA_CA_FILE, else none (empty).
QString extraCAFile();
// Sets the extra certificate authority file for this process; a null text goes
// back to the environment variable, an empty one turns the extra authority off.
void setExtraCAFile(const QString &path);

// "<program name>/<build number>", the User-Agent of requests that set none.
QByteArray defaultUserAgent();

} // namespace Platform
