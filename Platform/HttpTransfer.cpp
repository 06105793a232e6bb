#include "Platform/HttpTransfer.h"

#include "Platform/Bundle.h"
#include "Platform/Dispatch.h"
#include "Platform/LoadableModule.h"
#include "Platform/Paths.h"
#include "Platform/Shutdown.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <type_traits>

namespace Platform {

namespace {

// The transfer library, with the two dozen libraries it brings (TLS, Kerberos,
// LDAP, SSH, IDN…), is loaded by the first transfer rather than with the
// program: a program's start-up does not need it, and loading it took about a
// sixth of the desktop program's start.
struct TransferLibrary {
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) init = nullptr;
    decltype(&::curl_easy_cleanup) cleanup = nullptr;
    decltype(&::curl_easy_reset) reset = nullptr;
    decltype(&::curl_easy_setopt) setopt = nullptr;
    decltype(&::curl_easy_getinfo) getinfo = nullptr;
    decltype(&::curl_easy_perform) perform = nullptr;
    decltype(&::curl_easy_strerror) strerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    QString error;   // why transfers cannot be made; empty when they can
};

// The library's run-time name (its interface version is part of it).
const char *const kTransferLibraryFile = "libcurl.so.4";

TransferLibrary loadTransferLibrary()
{
    TransferLibrary library;
    const QString file = QString::fromLatin1(kTransferLibraryFile);
    // After the first failure (its reason kept) nothing more is looked for.
    auto find = [&](auto &function, const char *name) {
        if (library.error.isEmpty())
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(loadableModuleSymbol(file, name, &library.error));
    };
    find(library.globalInit, "curl_global_init");
    find(library.init, "curl_easy_init");
    find(library.cleanup, "curl_easy_cleanup");
    find(library.reset, "curl_easy_reset");
    find(library.setopt, "curl_easy_setopt");
    find(library.getinfo, "curl_easy_getinfo");
    find(library.perform, "curl_easy_perform");
    find(library.strerror, "curl_easy_strerror");
    find(library.slistAppend, "curl_slist_append");
    find(library.slistFreeAll, "curl_slist_free_all");
    if (library.error.isEmpty() && library.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        library.error = QStringLiteral("%1 cannot be set up").arg(file);
    return library;
}

const TransferLibrary &transferLibrary()
{
    static const TransferLibrary library = loadTransferLibrary();
    return library;
}

} // namespace

void prepareHttpTransfers() { transferLibrary(); }

namespace {

QMutex g_caMutex;
bool g_caOverridden = false;
QString g_caOverride;

bool sameName(const QByteArray &a, const QByteArray &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QByteArray findHeader(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &h : headers)
        if (sameName(h.first, name)) return h.second;
    return {};
}

struct TransferState {
    CURL *handle = nullptr;
    const HttpRequest *request = nullptr;
    QByteArray body = QByteArray("", 0);   // non-null even when nothing arrives
    qint64 received = 0;
    HttpHeaders headers;
    bool responseReported = false;
    bool tooLarge = false;
    bool cancelled = false;
};

// Tells the request's onResponse about the final answer, once.
void reportResponse(TransferState *state)
{
    if (state->responseReported) return;
    state->responseReported = true;
    if (!state->request->onResponse) return;
    long status = 0;
    curl_off_t length = -1;
    const TransferLibrary &curl = transferLibrary();
    curl.getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
    if (curl.getinfo(state->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    try {
        state->request->onResponse(int(status), qint64(length));
    } catch (...) {
    }
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *state = static_cast<TransferState *>(user);
    const size_t n = size * count;
    if (state->request->maxBodyBytes > 0 && state->received + qint64(n) > state->request->maxBodyBytes) {
        state->tooLarge = true;
        return 0;   // stops the transfer
    }
    state->received += qint64(n);
    reportResponse(state);
    if (state->request->bodySink) {
        bool goOn = false;
        try {
            goOn = state->request->bodySink(data, qsizetype(n));
        } catch (...) {
            goOn = false;
        }
        if (!goOn) {
            state->cancelled = true;
            return 0;
        }
        return n;
    }
    state->body.append(data, qsizetype(n));
    return n;
}

// Called by the transfer at least once a second: the process's end or the
// request's own cancel check stops it.
int onTransferInfo(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *state = static_cast<TransferState *>(user);
    bool cancel = isShuttingDown();
    if (!cancel && state->request->shouldCancel) {
        try {
            cancel = state->request->shouldCancel();
        } catch (...) {
            cancel = true;
        }
    }
    if (!cancel) return 0;
    state->cancelled = true;
    return 1;   // stops the transfer
}

size_t onHeaderLine(char *data, size_t size, size_t count, void *user)
{
    auto *state = static_cast<TransferState *>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer begins (after an interim answer or a redirect): only the
        // final answer's headers are kept.
        state->headers.clear();
    } else if (!line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) state->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return size * count;
}

// What the TLS context of one transfer needs: the extra authority file and the
// request's own judgement of the server's certificate.
struct TlsSetup {
    QByteArray caPath;
    const HttpRequest *request = nullptr;
};

int tlsSetupIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

QString nameEntryValue(X509_NAME_ENTRY *entry)
{
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (length < 0) return QString();
    const QString value = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    return value;
}

// OpenSSL's verification callback: the chain's verdict stands for every
// certificate above the server's; for the server's own one the request decides.
int verifyServer(int preverifyOk, X509_STORE_CTX *storeContext)
{
    SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(storeContext, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *setup = ssl ? static_cast<TlsSetup *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), tlsSetupIndex())) : nullptr;
    if (!setup || !setup->request || !setup->request->serverTrust) return preverifyOk;
    if (X509_STORE_CTX_get_error_depth(storeContext) != 0) return preverifyOk;
    X509 *cert = X509_STORE_CTX_get_current_cert(storeContext);
    if (!cert) return 0;
    ServerCertificate certificate;
    certificate.hostName = setup->request->url.host();
    certificate.passedEvaluation = preverifyOk == 1;
    X509_NAME *issuer = X509_get_issuer_name(cert);
    for (int i = 0; issuer && i < X509_NAME_entry_count(issuer); ++i) {
        X509_NAME_ENTRY *entry = X509_NAME_get_entry(issuer, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        const char *label = nid == NID_undef ? "" : OBJ_nid2sn(nid);
        certificate.issuerEntries.append({QByteArray(label), nameEntryValue(entry)});
    }
    bool accepted = false;
    try {
        accepted = setup->request->serverTrust(certificate);
    } catch (...) {
        accepted = false;
    }
    if (!accepted) X509_STORE_CTX_set_error(storeContext, X509_V_ERR_APPLICATION_VERIFICATION);
    return accepted && preverifyOk == 1 ? 1 : 0;
}

// Prepares the TLS context curl is about to use: the certificates of the extra
// authority file join the system's own authorities, and the request's check of
// the server's certificate is installed.
CURLcode prepareTlsContext(CURL *, void *sslContext, void *user)
{
    auto *setup = static_cast<TlsSetup *>(user);
    auto *context = static_cast<SSL_CTX *>(sslContext);
    if (!setup->caPath.isEmpty()) {
        BIO *bio = BIO_new_file(setup->caPath.constData(), "r");
        if (!bio) return CURLE_SSL_CACERT_BADFILE;
        X509_STORE *store = SSL_CTX_get_cert_store(context);
        int added = 0;
        while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            if (X509_STORE_add_cert(store, cert) == 1) ++added;
            X509_free(cert);
        }
        BIO_free(bio);
        ERR_clear_error();
        if (added == 0) return CURLE_SSL_CACERT_BADFILE;
    }
    if (setup->request->serverTrust) {
        if (SSL_CTX_set_ex_data(context, tlsSetupIndex(), setup) != 1) return CURLE_SSL_CONNECT_ERROR;
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &verifyServer);
    }
    return CURLE_OK;
}

// A transfer handle a thread keeps between its transfers, with the connections
// it holds open: a server that keeps its connections alive answers the thread's
// next request to it on the same connection, without a new connection, a new
// transfer set-up or a new TLS handshake. A connection is only reused under the
// same trust: the same extra authority file and the same judgement of the
// server's certificate (none, or the same function); a request under other
// trust gets a fresh handle, so a connection never carries a request whose
// check its handshake did not pass.
class KeptTransfer {
public:
    ~KeptTransfer() { drop(); }

    // Whether the handle's connections were made under the trust the request asks for.
    bool keeps(const QByteArray &caPath, const HttpRequest &request) const
    {
        const std::optional<TrustKey> trust = trustKeyOf(request);
        return m_handle && trust && m_trust && *trust == *m_trust && caPath == m_caPath;
    }
    // When the handle was last chosen (0: never), in the thread's own count.
    quint64 lastUse = 0;

    // A handle set back to its defaults for the request, or null when none can be made.
    CURL *take(const QByteArray &caPath, const HttpRequest &request)
    {
        const TransferLibrary &curl = transferLibrary();
        const std::optional<TrustKey> trust = trustKeyOf(request);
        if (m_handle && (!trust || !m_trust || *trust != *m_trust || caPath != m_caPath)) drop();
        if (!m_handle) m_handle = curl.init();
        m_trust = trust;
        m_caPath = caPath;
        m_inUse = m_handle != nullptr;
        return m_handle;
    }
    // Whether a transfer runs on the handle (a transfer started from one of its
    // callbacks takes a handle of its own).
    bool inUse() const { return m_inUse; }
    // What the TLS context of the handle's connections reads; lives as long as they do.
    TlsSetup &tls() { return m_tls; }
    // Clears every option of the last transfer (its callbacks point into it);
    // the open connections stay.
    void release()
    {
        if (m_handle) transferLibrary().reset(m_handle);
        m_tls.request = nullptr;
        m_inUse = false;
    }

private:
    // The judgement of the server's certificate a connection passed: none (null),
    // the function's address, or nothing comparable (not reused).
    using TrustKey = const void *;
    static std::optional<TrustKey> trustKeyOf(const HttpRequest &request)
    {
        if (!request.serverTrust) return TrustKey(nullptr);
        using Judge = bool (*)(const ServerCertificate &);
        if (const Judge *function = request.serverTrust.target<Judge>()) return reinterpret_cast<TrustKey>(*function);
        return std::nullopt;
    }
    void drop()
    {
        if (m_handle) transferLibrary().cleanup(m_handle);
        m_handle = nullptr;
    }

    CURL *m_handle = nullptr;
    std::optional<TrustKey> m_trust;
    QByteArray m_caPath;
    TlsSetup m_tls;
    bool m_inUse = false;
};

// The handles a thread keeps: one for each trust it transfers under, so that
// requests alternating between trusts (a plain lookup, then a post whose server
// is judged) each find their own open connection. A fifth trust closes the
// handle used longest ago.
class KeptTransfers {
public:
    // The idle handle kept under the request's trust, else an idle one to set up
    // afresh; `spare` when every kept handle is busy (a transfer started from
    // one of their callbacks).
    KeptTransfer &choose(const QByteArray &caPath, const HttpRequest &request, KeptTransfer &spare)
    {
        KeptTransfer *chosen = nullptr;
        for (KeptTransfer &slot : m_slots) {
            if (slot.inUse()) continue;
            if (slot.keeps(caPath, request)) {
                chosen = &slot;
                break;
            }
            if (!chosen || slot.lastUse < chosen->lastUse) chosen = &slot;
        }
        if (!chosen) return spare;
        chosen->lastUse = ++m_uses;
        return *chosen;
    }

private:
    std::array<KeptTransfer, 4> m_slots;
    quint64 m_uses = 0;
};

HttpError errorFor(CURLcode code)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpError::UnsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return HttpError::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return HttpError::SecureConnection;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpError::TooManyRedirects;
    default:
        return HttpError::Network;
    }
}

long secondsFor(double seconds)
{
    return long(std::ceil(seconds));
}

} // namespace

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&](const QPair<QByteArray, QByteArray> &h) { return sameName(h.first, name); });
    headers.append({name, value});
}

void HttpRequest::addHeader(const QByteArray &name, const QByteArray &value) { headers.append({name, value}); }

QByteArray HttpRequest::header(const QByteArray &name) const { return findHeader(headers, name); }

QByteArray HttpResponse::header(const QByteArray &name) const { return findHeader(headers, name); }

bool isFetchableURL(const QUrl &url)
{
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QString extraCAFile()
{
    {
        QMutexLocker lock(&g_caMutex);
        if (g_caOverridden) return g_caOverride;
    }
    return QString::fromLocal8Bit(qgetenv("VELKORA_EXTRA_CA_FILE"));
}

void setExtraCAFile(const QString &path)
{
    QMutexLocker lock(&g_caMutex);
    g_caOverridden = !path.isNull();
    g_caOverride = path;
}

QByteArray defaultUserAgent()
{
    Bundle *main = Bundle::main();
    QString name = main->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    if (name.isEmpty()) name = QFileInfo(Platform::executablePath()).fileName();
    QString build = main->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
    if (build.isEmpty()) build = QStringLiteral("1");
    name.remove(QLatin1Char(' '));
    return (name + QLatin1Char('/') + build).toUtf8();
}

HttpResponse performHttpRequest(const HttpRequest &request)
{
    HttpResponse response;
    response.url = request.url;
    if (!isFetchableURL(request.url)
        || (request.httpsOnly && request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)) {
        response.error = HttpError::UnsupportedURL;
        response.errorText = QStringLiteral("unsupported URL: %1").arg(request.url.toString());
        return response;
    }
    if (isShuttingDown()) {
        response.error = HttpError::Cancelled;
        response.errorText = QStringLiteral("the transfer was cancelled");
        return response;
    }
    const TransferLibrary &curl = transferLibrary();
    if (!curl.error.isEmpty()) {
        response.error = HttpError::Network;
        response.errorText = QStringLiteral("the transfer library cannot be used: %1").arg(curl.error);
        return response;
    }
    const QString ca = extraCAFile();
    const QByteArray caPath = ca.isEmpty() ? QByteArray() : QFile::encodeName(ca);
    // Each thread keeps its handles and the connections they opened until it ends.
    static thread_local KeptTransfers threadTransfers;
    KeptTransfer spare;
    KeptTransfer &kept = threadTransfers.choose(caPath, request, spare);
    CURL *h = kept.take(caPath, request);
    if (!h) {
        response.error = HttpError::Network;
        response.errorText = QStringLiteral("cannot create a transfer");
        return response;
    }
    // Whatever way the transfer ends, its options are cleared before the frame goes.
    struct Release {
        KeptTransfer &kept;
        ~Release() { kept.release(); }
    } release{kept};
    TlsSetup &tls = kept.tls();
    tls.caPath = caPath;
    tls.request = &request;
    TransferState state;
    state.handle = h;
    state.request = &request;
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    const QByteArray url = request.url.toEncoded();
    curl.setopt(h, CURLOPT_URL, url.constData());
    const char *schemes = request.httpsOnly ? "https" : "http,https";
    curl.setopt(h, CURLOPT_PROTOCOLS_STR, schemes);
    curl.setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    curl.setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl.setopt(h, CURLOPT_MAXREDIRS, 16L);
    curl.setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl.setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl.setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl.setopt(h, CURLOPT_WRITEDATA, &state);
    curl.setopt(h, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    curl.setopt(h, CURLOPT_HEADERDATA, &state);
    curl.setopt(h, CURLOPT_XFERINFOFUNCTION, &onTransferInfo);
    curl.setopt(h, CURLOPT_XFERINFODATA, &state);
    curl.setopt(h, CURLOPT_NOPROGRESS, 0L);

    if (!tls.caPath.isEmpty() || request.serverTrust) {
        curl.setopt(h, CURLOPT_SSL_CTX_FUNCTION, &prepareTlsContext);
        curl.setopt(h, CURLOPT_SSL_CTX_DATA, &tls);
        // The server's certificate is judged on every connection: no resumed sessions.
        if (request.serverTrust) curl.setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }

    if (request.timeoutSeconds > 0) {
        const long seconds = secondsFor(request.timeoutSeconds);
        curl.setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(request.timeoutSeconds * 1000));
        curl.setopt(h, CURLOPT_LOW_SPEED_LIMIT, long(qBound<qint64>(1, request.stallBytesPerSecond, qint64(LONG_MAX))));
        curl.setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    if (request.totalTimeoutSeconds > 0)
        curl.setopt(h, CURLOPT_TIMEOUT_MS, long(request.totalTimeoutSeconds * 1000));

    const QByteArray method = request.method.isEmpty() ? QByteArray("GET") : request.method.toUpper();
    if (method == "GET") {
        curl.setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl.setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl.setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl.setopt(h, CURLOPT_POSTFIELDS, request.body.constData() ? request.body.constData() : "");
        if (method != "POST") curl.setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
    }

    curl_slist *headerList = nullptr;
    bool hasAgent = false;
    for (const auto &header : request.headers) {
        if (header.first.isEmpty() || header.first.contains('\n') || header.first.contains('\r')
            || header.second.contains('\n') || header.second.contains('\r'))
            continue;   // a header that would split the request is never sent
        if (sameName(header.first, "User-Agent")) hasAgent = true;
        const QByteArray line = header.second.isEmpty() ? header.first + ';' : header.first + ": " + header.second;
        headerList = curl.slistAppend(headerList, line.constData());
    }
    if (!hasAgent) headerList = curl.slistAppend(headerList, ("User-Agent: " + defaultUserAgent()).constData());
    // No "Expect: 100-continue" round trip before a body.
    headerList = curl.slistAppend(headerList, "Expect:");
    curl.setopt(h, CURLOPT_HTTPHEADER, headerList);

    const CURLcode code = curl.perform(h);
    curl.slistFreeAll(headerList);

    long status = 0;
    curl.getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char *effective = nullptr;
    if (curl.getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.url = QUrl::fromEncoded(QByteArray(effective));

    response.status = int(status);
    response.headers = state.headers;
    if (code == CURLE_OK && status > 0) reportResponse(&state);
    if (state.cancelled) {
        response.error = HttpError::Cancelled;
        response.errorText = QStringLiteral("the transfer was cancelled");
        return response;
    }
    if (state.tooLarge) {
        response.error = HttpError::BodyTooLarge;
        response.errorText = QStringLiteral("the answer is larger than %1 bytes").arg(request.maxBodyBytes);
        return response;
    }
    if (code != CURLE_OK) {
        response.error = errorFor(code);
        response.errorText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl.strerror(code));
        return response;
    }
    response.body = state.body;
    return response;
}

void performHttpRequestAsync(const HttpRequest &request, HttpCompletion completion, HttpCallbackQueue queue)
{
    postToBackground([request, completion = std::move(completion), queue]() mutable {
        HttpResponse response = performHttpRequest(request);
        if (!completion) return;
        if (queue == HttpCallbackQueue::Background) {
            completion(response);
            return;
        }
        postToMain([completion = std::move(completion), response = std::move(response)] { completion(response); });
    });
}

} // namespace Platform
