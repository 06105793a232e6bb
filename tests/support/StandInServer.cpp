/*
 * Serves canned HTTP or HTTPS answers on the loopback address from background threads and records
 * each parsed request. start() opens the listening socket and hands it to an accept thread, which
 * gives every accepted connection a thread running serve(). That loop reads a request, records it,
 * picks an answer, applies the path's route rule and writes the result. The threads and the public
 * methods share one Private object, whose mutex guards the settings and records, and whose
 * condition variable wakes delayed answers and waiting tests. stop() must end and join the threads
 * before the descriptors are closed.
 */
#include "tests/support/StandInServer.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/socket.h>
#include <sys/time.h>
#include <algorithm>
#include <thread>
#include <unistd.h>
#include <vector>


namespace TestSupport {

namespace {

// Used for header names and also for values such as "chunked" and "close" and the method "HEAD",
// so case is ignored in all of these.
bool sameName(const QByteArray &a, const QByteArray &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// A fixture file's type: web pages and their style sheets as a browser shows
// them, everything else as bytes (feeds, archives and answers are read by their
// content, not by this header).
QByteArray pageType(const QString &file)
{
    // The suffix test is case-sensitive: "page.html" is served as a web page, "PAGE.HTML" as plain
    // bytes.
    if (file.endsWith(QLatin1String(".html"))) return "text/html; charset=utf-8";
    if (file.endsWith(QLatin1String(".css"))) return "text/css; charset=utf-8";
    return "application/octet-stream";
}

QByteArray reasonPhrase(int status)
{
    // A status outside this list still gets a phrase, so the status line keeps its three parts:
    // 418 becomes "HTTP/1.1 418 Status".
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// ---- The test certificate authorities and the servers' certificates ----

bool addExtension(X509 *cert, X509V3_CTX *ctx, int nid, const char *value)
{
    // The value is written in OpenSSL's configuration syntax, such as "critical,CA:TRUE".
    // X509_add_ext() stores a copy, so the extension made here is freed whether or not adding it
    // worked.
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

void addNameEntry(X509_NAME *name, const char *field, const QByteArray &value)
{
    // An empty value leaves the field out of the name altogether. Otherwise the entry is appended
    // after the existing ones (-1) as a component of its own (0).
    if (value.isEmpty()) return;
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(value.constData()),
                               int(value.size()), -1, 0);
}

// An authority (no issuer), or a server certificate for the host names
// `altNames` ("IP:127.0.0.1,DNS:localhost") signed by the issuer.
X509 *makeCertificate(EVP_PKEY *key, const QByteArray &organization, const QByteArray &commonName, X509 *issuer,
                      EVP_PKEY *issuerKey, long serial, const QByteArray &altNames = {})
{
    X509 *cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that may carry the
    // extensions added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Validity starts an hour in the past, which tolerates a small clock difference, and ends 30
    // days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_set_pubkey(cert, key);
    // This pointer refers to the name inside the certificate, so the entries are added in place.
    // They must be there before the issuer is set, because an authority copies this same name as
    // its own issuer.
    X509_NAME *name = X509_get_subject_name(cert);
    addNameEntry(name, "O", organization);
    addNameEntry(name, "CN", commonName);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    // The "hash" identifier is computed from the public key, which therefore has to be set
    // already. A server certificate's "keyid:always" in turn reads the issuer's identifier, so an
    // authority needs this extension before it can sign for others.
    bool ok = addExtension(cert, &ctx, NID_subject_key_identifier, "hash");
    if (issuer) {
        ok = ok && addExtension(cert, &ctx, NID_authority_key_identifier, "keyid:always")
             && addExtension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE")
             && addExtension(cert, &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment")
             && addExtension(cert, &ctx, NID_ext_key_usage, "serverAuth")
             && addExtension(cert, &ctx, NID_subject_alt_name, altNames.constData());
    } else {
        ok = ok && addExtension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE")
             && addExtension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last because the signature covers everything set above. An authority passes no
    // issuer key and signs with its own. Null is returned on failure; otherwise the caller owns
    // the certificate.
    if (!ok || X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) <= 0) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

const QString kDefaultIssuerOrganization = QStringLiteral("Velkora tests");
const QString kDefaultIssuerName = QStringLiteral("Velkora Test CA");
const QByteArray kDefaultHostNames = "IP:127.0.0.1,DNS:localhost";

// One server context per issuer and set of host names; every authority's
// certificate is appended to one PEM file.
struct TlsRegistry {
    std::mutex mutex;
    QString caFile;
    QHash<QString, SSL_CTX *> contexts;
    long serial = 1;

    // Returns the cached context for these names, or makes an authority and a server certificate
    // for them. The caller must hold the mutex, since the cache, the serial counter and the PEM
    // file are shared by all servers of the process. The registry keeps ownership of the context.
    SSL_CTX *contextLocked(const QString &organization, const QString &commonName, const QByteArray &hostNames)
    {
        // The host names are part of the key, so the same issuer names with other hosts lead to a
        // separate authority with a key of its own, also added to the PEM file.
        const QString key = organization + QLatin1Char('\n') + commonName + QLatin1Char('\n') + QString::fromLatin1(hostNames);
        if (contexts.contains(key)) return contexts.value(key);
        SSL_CTX *result = nullptr;
        EVP_PKEY *caKey = EVP_EC_gen("P-256");
        EVP_PKEY *serverKey = EVP_EC_gen("P-256");
        // One counter numbers authorities and server certificates alike, so certificates with the
        // same issuer name do not share a serial number. The first authority takes 1 and its
        // server certificate 2.
        X509 *ca = caKey ? makeCertificate(caKey, organization.toUtf8(), commonName.toUtf8(), nullptr, nullptr, serial++)
                         : nullptr;
        X509 *server = ca && serverKey
                           ? makeCertificate(serverKey, "Velkora tests", "127.0.0.1", ca, caKey, serial++, hostNames)
                           : nullptr;
        if (ca && server) {
            // The file is created once and then only appended to, so its path stays the same while
            // later authorities are added at the end.
            if (caFile.isEmpty()) caFile = makeTempDir(QStringLiteral("test-ca")) + QStringLiteral("/ca.pem");
            FILE *f = std::fopen(QFile::encodeName(caFile).constData(), "a");
            if (f) {
                PEM_write_X509(f, ca);
                std::fclose(f);
            }
            SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
            if (ctx && SSL_CTX_use_certificate(ctx, server) == 1 && SSL_CTX_use_PrivateKey(ctx, serverKey) == 1)
                result = ctx;
            else if (ctx)
                SSL_CTX_free(ctx);
        }
        // The context holds its own references to the server's certificate and key, so the local
        // ones are released on every path. OpenSSL's free functions accept null, which covers the
        // steps that failed early.
        X509_free(ca);
        X509_free(server);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(serverKey);
        contexts.insert(key, result);
        return result;
    }
};

TlsRegistry &tlsRegistry()
{
    // The registry is allocated once and not destroyed at exit, so its contexts stay usable for
    // servers that are themselves destroyed during static destruction.
    static TlsRegistry *registry = new TlsRegistry;
    return *registry;
}

SSL_CTX *serverContextFor(const QString &organization, const QString &commonName,
                          const QByteArray &hostNames = kDefaultHostNames)
{
    // Takes the registry's mutex itself, so a caller must not hold it already.
    TlsRegistry &r = tlsRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The default authority always comes first.
    r.contextLocked(kDefaultIssuerOrganization, kDefaultIssuerName, kDefaultHostNames);
    return r.contextLocked(organization, commonName, hostNames);
}

// ---- One connection ----

class Connection {
public:
    // Takes over the socket and, for HTTPS, the SSL object; both are released by the destructor. A
    // null ssl means plain HTTP.
    Connection(int fd, SSL *ssl) : m_fd(fd), m_ssl(ssl) {}
    ~Connection()
    {
        // SSL_set_fd() does not hand the socket over to the SSL object, so freeing that object
        // leaves the descriptor open and it is closed separately.
        if (m_ssl) SSL_free(m_ssl);
        ::close(m_fd);
    }

    // Returns the number of bytes read, or -1 for an orderly end, an error and a receive time-out
    // alike; callers treat all three as the end of the stream.
    qsizetype read(char *buffer, qsizetype size)
    {
        if (m_ssl) {
            const int n = SSL_read(m_ssl, buffer, int(size));
            return n > 0 ? n : -1;
        }
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, size_t(size), 0);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? n : -1;
        }
    }

    // Loops until everything is sent, since one call may take only part of the bytes. False means
    // that the client hung up, the send timed out or the connection failed.
    bool write(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            qsizetype n;
            if (m_ssl) {
                n = SSL_write(m_ssl, bytes.constData() + done, int(bytes.size() - done));
            } else {
                // MSG_NOSIGNAL turns a write to a closed connection into an error return instead
                // of SIGPIPE. TLS writes have no such flag and rely on the signal mask set in
                // acceptLoop().
                n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }

    // Ends the sending side only: the TLS closing message goes first, while the socket can still
    // send, and then the write half is shut down so that the client sees the end of the answer.
    void finish()
    {
        if (m_ssl) SSL_shutdown(m_ssl);
        ::shutdown(m_fd, SHUT_WR);
    }

    // Reads more into the buffer; false at the end of the stream.
    bool fill(QByteArray &buffer)
    {
        char chunk[16384];
        const qsizetype n = read(chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, n);
        return true;
    }

private:
    int m_fd;
    SSL *m_ssl;
};

// Reads one request from the connection and fills in its parsed fields and raw bytes. False means
// the stream ended too early, the headers grew too long or the request line was malformed; serve()
// then closes the connection without recording anything.
bool readRequest(Connection &conn, RecordedRequest &request)
{
    QByteArray buffer;
    qsizetype headerEnd;
    while ((headerEnd = buffer.indexOf("\r\n\r\n")) < 0) {
        // The size is checked before each read, so headers without an end are given up once more
        // than 1 MiB has been collected.
        if (buffer.size() > (1 << 20) || !conn.fill(buffer)) return false;
    }
    const QByteArray head = buffer.left(headerEnd + 4);
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    // The request line needs a method, a target and a version, as in "GET /info?x=1 HTTP/1.1".
    // From this one the path becomes "/info" and the query "x=1".
    if (first.size() < 3) return false;
    request.method = first[0];
    const QByteArray target = first[1];
    const qsizetype q = target.indexOf('?');
    request.path = QString::fromLatin1(q < 0 ? target : target.left(q));
    request.query = q < 0 ? QString() : QString::fromLatin1(target.mid(q + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // What was read past the blank line is already the start of the body, so both body branches
    // begin with it before reading more.
    QByteArray rest = buffer.mid(headerEnd + 4);
    const QByteArray length = request.header("Content-Length");
    if (sameName(request.header("Transfer-Encoding"), "chunked")) {
        QByteArray body;
        QByteArray framing = rest;   // the chunked body as it arrives, framing included
        qsizetype consumed = 0;
        // Appends the newly read bytes to both buffers: rest shrinks as chunks are decoded, while
        // framing keeps everything so that the raw request can be rebuilt.
        const auto fill = [&]() {
            const qsizetype before = rest.size();
            if (!conn.fill(rest)) return false;
            framing += rest.mid(before);
            return true;
        };
        for (;;) {
            qsizetype lineEnd;
            while ((lineEnd = rest.indexOf("\r\n")) < 0)
                if (!fill()) return false;
            // The size is hexadecimal and may be followed by extensions after a semicolon:
            // "1a;name=x" means 26 bytes.
            const qsizetype size = rest.left(lineEnd).split(';').value(0).trimmed().toLongLong(nullptr, 16);
            rest.remove(0, lineEnd + 2);
            consumed += lineEnd + 2;
            // Each chunk is followed by a line break, hence the two extra bytes. For
            // "5\r\nhello\r\n0\r\n\r\n" consumed grows by 3, 7, 3 and 2 to 15, the whole framed
            // body, while body holds just "hello".
            while (rest.size() < size + 2)
                if (!fill()) return false;
            body += rest.left(size);
            rest.remove(0, size + 2);
            consumed += size + 2;
            if (size == 0) break;
        }
        request.body = body;
        // Cutting at consumed leaves out bytes that arrived after the last chunk, so raw ends
        // where this request ends.
        request.raw = head + framing.left(consumed);
    } else if (!length.isEmpty()) {
        const qsizetype size = length.toLongLong();
        while (rest.size() < size)
            if (!conn.fill(rest)) return false;
        request.body = rest.left(size);
        request.raw = head + request.body;
    } else {
        request.raw = head;
    }
    // A request without a body gets an empty but non-null array.
    if (request.body.isNull()) request.body = QByteArray("", 0);
    return true;
}

} // namespace

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (sameName(h.first, name)) return h.second;
    return {};
}

StandInServer::Answer StandInServer::Answer::withBody(const QByteArray &body, int status, const QByteArray &contentType)
{
    Answer a;
    a.status = status;
    a.body = body;
    // An empty content type leaves the header out.
    if (!contentType.isEmpty()) a.headers.append({"Content-Type", contentType});
    return a;
}

StandInServer::Answer StandInServer::Answer::streaming(qint64 bytes, int chunk, int intervalMs)
{
    // The regular body stays empty, so the client receives only the streamed bytes. A negative
    // count streams without end.
    Answer a = withBody(QByteArray(), 200, "application/octet-stream");
    a.streamBytes = bytes;
    a.streamChunk = chunk;
    a.streamIntervalMs = intervalMs;
    return a;
}

StandInServer::Answer StandInServer::Answer::dropped()
{
    Answer a;
    a.dropConnection = true;
    return a;
}

StandInServer::Answer StandInServer::Answer::redirect(const QByteArray &location, int status)
{
    Answer a;
    a.status = status;
    a.headers.append({"Location", location});
    return a;
}

StandInServer::RouteRule StandInServer::RouteRule::failing(int status)
{
    RouteRule r;
    r.status = status;
    return r;
}

StandInServer::RouteRule StandInServer::RouteRule::delayed(int ms)
{
    RouteRule r;
    r.delayMs = ms;
    return r;
}

StandInServer::RouteRule StandInServer::RouteRule::dropped()
{
    RouteRule r;
    r.dropConnection = true;
    return r;
}

// State shared by the server object and its threads. Each thread holds a shared pointer to it, so
// it lives as long as any of them runs. The scheme, context, descriptors and port are set before
// the accept thread starts and are read by the threads without the lock; the members after the
// mutex are used under it.
struct StandInServer::Private {
    Scheme scheme = Scheme::Http;
    QString issuerOrganization = kDefaultIssuerOrganization;
    QString issuerName = kDefaultIssuerName;
    QByteArray hostNames = kDefaultHostNames;
    SSL_CTX *serverContext = nullptr;
    int listenFd = -1;
    // Writing a byte to the second end makes poll() in acceptLoop() return, which is how stop()
    // interrupts a wait without time limit.
    int wakePipe[2] = {-1, -1};
    quint16 port = 0;
    std::thread acceptThread;

    mutable std::mutex mutex;
    // Signalled for a recorded request, a release of delayed answers and a stop. Different waiters
    // share it, so it is notified with notify_all() and each waiter checks its own condition.
    mutable std::condition_variable changed;
    bool stopping = false;
    bool keepAlive = false;
    int connections = 0;    // accepted so far
    quint64 releases = 0;   // counts releaseDelayedAnswers()
    std::vector<std::thread> connectionThreads;
    // Connections whose threads have ended: joined at the next accept, so that a
    // long run does not keep every ended thread's stack until the server stops.
    std::vector<std::thread::id> endedConnections;
    std::set<int> openSockets;

    QHash<QString, Answer> fixed;
    QHash<QString, QList<Answer>> queued;
    QString fixtureFolder;
    Handler handler;
    Handler fallbackHandler;
    QHash<QString, RouteRule> fixedRules;
    QHash<QString, QList<RouteRule>> queuedRules;
    QList<RecordedRequest> requests;

    // Applies at most one rule to the chosen answer, and a queued rule is used up by it. Only the
    // fields a rule sets take effect: failing(500) on an answer "hello" changes the status and
    // keeps the body, and a rule without a delay leaves the answer's own delay in place.
    Answer withRules(const RecordedRequest &request, Answer answer)
    {
        std::lock_guard<std::mutex> lock(mutex);
        RouteRule rule;
        auto q = queuedRules.find(request.path);
        if (q != queuedRules.end() && !q->isEmpty()) rule = q->takeFirst();
        else if (fixedRules.contains(request.path)) rule = fixedRules.value(request.path);
        else return answer;
        if (rule.status > 0) answer.status = rule.status;
        if (rule.delayMs > 0) answer.delayMs = rule.delayMs;
        if (rule.dropConnection) answer.dropConnection = true;
        return answer;
    }

    Answer answerFor(const RecordedRequest &request)
    {
        Handler h;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The handler is copied under the lock and called without it. The mutex is not
            // recursive, so a handler that calls setResponse() or requests() would otherwise block
            // itself. Several connection threads may call the same handler at once.
            h = handler;
        }
        if (h) {
            if (std::optional<Answer> a = h(request)) return *a;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto q = queued.find(request.path);
            if (q != queued.end() && !q->isEmpty()) return q->takeFirst();
            auto f = fixed.constFind(request.path);
            if (f != fixed.constEnd()) return *f;
            h = fallbackHandler;
        }
        if (h) {
            if (std::optional<Answer> a = h(request)) return *a;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (!fixtureFolder.isEmpty()) {
            // The path is decoded before the check for "..", so "%2e%2e" is recognised as well.
            // The request path brings the slash between folder and file: "/a%20b.html" looks for
            // "a b.html" in the folder.
            const QString relative = QUrl::fromPercentEncoding(request.path.toLatin1());
            const bool escapes = relative.split(QLatin1Char('/')).contains(QStringLiteral(".."));
            const QString file = fixtureFolder + relative;
            if (!escapes && QFileInfo(file).isFile()) {
                QFile in(file);
                if (in.open(QIODevice::ReadOnly)) return Answer::withBody(in.readAll(), 200, pageType(file));
            }
        }
        return Answer::withBody("Not Found", 404);
    }

    // Runs on the connection's own thread from the handshake to the close and owns fd throughout.
    // On each path the socket is forgotten before it is closed.
    void serve(int fd)
    {
        // Reads and writes give up after 15 seconds, so a silent client, including one that leaves
        // a kept-alive connection idle, does not hold its thread for good.
        timeval tv{15, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        SSL *ssl = nullptr;
        if (scheme == Scheme::Https) {
            if (serverContext) ssl = SSL_new(serverContext);
            if (!ssl) {
                forget(fd);
                ::close(fd);
                return;
            }
            SSL_set_fd(ssl, fd);
        }
        {
            Connection conn(fd, ssl);
            if (ssl && SSL_accept(ssl) <= 0) {
                // OpenSSL keeps its errors in a queue per thread; a failed handshake leaves
                // entries there. The Connection object closes the socket on return.
                ERR_clear_error();
                forget(fd);
                return;
            }
            // Request after request while the connection is kept alive.
            for (bool more = true; more;) {
                RecordedRequest request;
                if (!readRequest(conn, request)) break;
                bool keepAlive;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // The request is recorded before it is answered, so a test that has received
                    // the answer also finds the request, and waitForRequests() can return while
                    // the answer is still being delayed.
                    requests.append(request);
                    keepAlive = this->keepAlive && !sameName(request.header("Connection"), "close");
                }
                changed.notify_all();
                // The answer is chosen first and the rule applied afterwards, so rules also change
                // what a handler or a fixture file supplies.
                more = respond(conn, request, withRules(request, answerFor(request)), keepAlive);
            }
            forget(fd);
        }
        ERR_clear_error();
    }

    // Answers the request; true when the connection stays open for the next one.
    bool respond(Connection &conn, const RecordedRequest &request, const Answer &answer, bool keepAlive)
    {
        if (answer.delayMs > 0) {
            std::unique_lock<std::mutex> lock(mutex);
            // Comparing with the count at the start of the wait lets one release wake every
            // request waiting at that moment, while later requests can wait again. If releases
            // goes from 0 to 1, the waiters holding 0 go on and answer at once; a stop ends the
            // connection without an answer.
            const quint64 released = releases;
            changed.wait_for(lock, std::chrono::milliseconds(answer.delayMs), [this, released] { return stopping || releases != released; });
            if (stopping) return false;
        }
        if (answer.dropConnection) return false;
        // A streamed answer carries no length, so only the end of the connection tells the client
        // that it is complete.
        keepAlive = keepAlive && answer.streamBytes == 0;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
        bool hasLength = false;
        for (const auto &h : answer.headers) {
            if (sameName(h.first, "Content-Length")) hasLength = true;
            head += h.first + ": " + h.second + "\r\n";
        }
        // A length given among the answer's headers is kept as it is; otherwise the body's size is
        // used, 5 for "hello". A HEAD request gets the same header although the body is left out
        // below.
        if (!hasLength && answer.streamBytes == 0) head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        head += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
        if (!sameName(request.method, "HEAD")) head += answer.body;
        if (!conn.write(head)) return false;
        if (keepAlive) return true;
        if (answer.streamBytes != 0 && !sameName(request.method, "HEAD")) stream(conn, answer);
        conn.finish();
        return false;
    }

    // The streamed part of an answer, paced by its interval.
    void stream(Connection &conn, const Answer &answer)
    {
        // The chunk has at least one byte, so each round makes progress. With streamBytes 100000
        // and streamChunk 65536 the rounds send 65536 and then 34464 bytes.
        const QByteArray chunk(qMax(1, answer.streamChunk), '\0');
        for (qint64 sent = 0; answer.streamBytes < 0 || sent < answer.streamBytes;) {
            const qsizetype n = answer.streamBytes < 0 ? chunk.size() : qsizetype(qMin<qint64>(chunk.size(), answer.streamBytes - sent));
            if (!conn.write(chunk.left(n))) return;
            sent += n;
            std::unique_lock<std::mutex> lock(mutex);
            // Waiting on the condition variable instead of sleeping lets stop() end a long
            // interval at once. The lock is taken even without an interval, because stopping is
            // read under it.
            if (answer.streamIntervalMs > 0)
                changed.wait_for(lock, std::chrono::milliseconds(answer.streamIntervalMs), [this] { return stopping; });
            if (stopping) return;
        }
    }

    // Must run before the descriptor is closed. The system may give the number to another file
    // right away, and stop() would then shut down something that is not this connection.
    void forget(int fd)
    {
        std::lock_guard<std::mutex> lock(mutex);
        openSockets.erase(fd);
    }

    void acceptLoop(const std::shared_ptr<Private> &self)
    {
        // A client that hangs up must not end the test process: TLS writes use
        // plain write() calls. Connection threads inherit this mask.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        for (;;) {
            // Waits without a time limit for either a new client or the wake-up byte from stop().
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // The check of stopping, the entry in openSockets and the new thread belong under one
            // lock. Either stop() finds the socket in the set and shuts it down, or this loop sees
            // stopping and closes it.
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            for (const std::thread::id ended : endedConnections) {
                const auto it = std::find_if(connectionThreads.begin(), connectionThreads.end(),
                                             [ended](const std::thread &t) { return t.get_id() == ended; });
                if (it == connectionThreads.end()) continue;
                // Joining with the mutex held cannot deadlock: a thread lists its id as its last
                // use of the mutex, so once the id is visible here the thread no longer needs the
                // lock.
                it->join();
                connectionThreads.erase(it);
            }
            endedConnections.clear();
            openSockets.insert(fd);
            ++connections;
            // The new thread can list itself as ended only after taking the mutex, by which time
            // its entry in connectionThreads exists.
            connectionThreads.emplace_back([self, fd] {
                self->serve(fd);
                std::lock_guard<std::mutex> ended(self->mutex);
                self->endedConnections.push_back(std::this_thread::get_id());
            });
        }
    }
};

StandInServer::StandInServer(Scheme scheme) : d(std::make_shared<Private>()) { d->scheme = scheme; }

StandInServer::~StandInServer() { stop(); }

bool StandInServer::start(quint16 port)
{
    // Starting a running server changes nothing and reports success, even if another port is asked
    // for.
    if (d->listenFd >= 0) return true;
    d->stopping = false;
    if (d->scheme == Scheme::Https) {
        // Issuer and host names are read here, which is why they have to be set before. The
        // context belongs to the registry and is shared with other servers of the same names, so
        // stop() does not free it.
        d->serverContext = serverContextFor(d->issuerOrganization, d->issuerName, d->hostNames);
        if (!d->serverContext) return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    // Lets a given port be bound again soon after an earlier server on it has closed its
    // connections.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // getsockname() writes back the port the system chose when 0 was asked for. pipe2() comes
    // last, so when any of these steps fails there are no pipe ends to close.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 || ::pipe2(d->wakePipe, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    d->listenFd = fd;
    d->port = ntohs(addr.sin_port);
    std::shared_ptr<Private> self = d;
    d->acceptThread = std::thread([self] { self->acceptLoop(self); });
    return true;
}

// Does nothing when the server is not running. It waits for the connection threads, so it must not
// be called from a handler, which runs on one of them.
void StandInServer::stop()
{
    if (d->listenFd < 0) return;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
        // Shutting the sockets down makes blocked reads and writes return; closing them is left to
        // the threads that own them.
        for (int fd : d->openSockets) ::shutdown(fd, SHUT_RDWR);
    }
    d->changed.notify_all();
    const char wake = 1;
    (void)!::write(d->wakePipe[1], &wake, 1);
    // Once the accept thread has ended no connection thread can be added, so the list taken below
    // is complete.
    if (d->acceptThread.joinable()) d->acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // The threads are moved out and joined without the lock, since they need the mutex
        // themselves to finish. Only after that are the descriptors closed.
        threads.swap(d->connectionThreads);
        d->endedConnections.clear();
    }
    for (std::thread &t : threads)
        if (t.joinable()) t.join();
    ::close(d->listenFd);
    ::close(d->wakePipe[0]);
    ::close(d->wakePipe[1]);
    // Marks the server as stopped, so start() can be called again. Answers, rules and recorded
    // requests are kept.
    d->listenFd = -1;
}

// The value is 0 before the first start and stays after stop(), so a test can start the server
// again on the same port.
quint16 StandInServer::port() const { return d->port; }

QString StandInServer::baseURLText() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(d->scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(d->port);
}

QUrl StandInServer::url(const QString &pathAndQuery) const
{
    // Strict parsing makes a malformed path give an invalid URL instead of a silently corrected
    // one.
    return QUrl(baseURLText() + pathAndQuery, QUrl::StrictMode);
}

void StandInServer::setResponse(const QString &path, const Answer &answer)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->fixed.insert(path, answer);
}

void StandInServer::enqueueResponse(const QString &path, const Answer &answer)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->queued[path].append(answer);
}

void StandInServer::setFixtureFolder(const QString &folder)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Cleaning drops a trailing slash, so that the request path, which begins with one, can be
    // appended directly. An empty folder turns fixture files off.
    d->fixtureFolder = QDir::cleanPath(folder);
}

void StandInServer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->handler = std::move(handler);
}

void StandInServer::setFallbackHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->fallbackHandler = std::move(handler);
}

void StandInServer::setRouteRule(const QString &path, const RouteRule &rule)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->fixedRules.insert(path, rule);
}

void StandInServer::enqueueRouteRule(const QString &path, const RouteRule &rule)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->queuedRules[path].append(rule);
}

void StandInServer::releaseDelayedAnswers()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Only the delay is removed: a rule's status or dropped connection still applies, and a
        // queued rule is still used up by the path's next request.
        for (auto rule = d->fixedRules.begin(); rule != d->fixedRules.end(); ++rule) rule->delayMs = 0;
        for (auto &rules : d->queuedRules)
            for (RouteRule &rule : rules) rule.delayMs = 0;
        ++d->releases;
    }
    d->changed.notify_all();
}

void StandInServer::setKeepAlive(bool keepAlive)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Read anew for each request, so a change also affects connections that are already open, from
    // their next request on.
    d->keepAlive = keepAlive;
}

int StandInServer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Counted on accept, so a connection whose TLS handshake fails is included. Neither
    // clearRequests() nor a restart resets the number.
    return d->connections;
}

void StandInServer::setIssuer(const QString &organization, const QString &commonName)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->issuerOrganization = organization;
    d->issuerName = commonName;
}

void StandInServer::setCertificateHostNames(const QStringList &names)
{
    QByteArrayList entries;
    for (const QString &name : names) entries << (QHostAddress(name).isNull() ? "DNS:" : "IP:") + name.toLatin1();
    std::lock_guard<std::mutex> lock(d->mutex);
    d->hostNames = entries.join(',');
}

void StandInServer::clearResponses()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->fixed.clear();
    d->queued.clear();
    d->fixtureFolder.clear();
    // A handler call already under way works on its own copy and may still supply its answer.
    // Recorded requests and the keep-alive setting are left alone.
    d->handler = nullptr;
    d->fallbackHandler = nullptr;
    d->fixedRules.clear();
    d->queuedRules.clear();
}

QList<RecordedRequest> StandInServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests;
}

QList<RecordedRequest> StandInServer::requestsFor(const QString &path) const
{
    QList<RecordedRequest> matching;
    // requests() takes the lock and returns a snapshot, so the lock must not be held here. Paths
    // are compared as sent: a request for "/a%20b?x=1" matches "/a%20b".
    for (const RecordedRequest &r : requests())
        if (r.path == path) matching.append(r);
    return matching;
}

bool StandInServer::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    // Counts requests for all paths since the last clearRequests() and returns at once when enough
    // are there. The mutex is released while waiting, so connection threads can go on recording;
    // false means the time ran out first.
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this, count] { return d->requests.size() >= count; });
}

void StandInServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->requests.clear();
}

QString StandInServer::testCAFile()
{
    // Makes sure the default authority exists before the path is read. This call takes and
    // releases the registry's mutex, so it has to come before the lock below.
    serverContextFor(kDefaultIssuerOrganization, kDefaultIssuerName);
    TlsRegistry &r = tlsRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.caFile;
}

} // namespace TestSupport
