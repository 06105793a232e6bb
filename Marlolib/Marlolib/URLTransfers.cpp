// The transfers of the URL helpers, apart from the file facts: a program that
// only reads files and opens addresses links no transfer library.
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/TaskHelpers.h"
#include "Marlolib/Marlolib/URLHelpers.h"

#include <QMutex>
#include <QSemaphore>

#include <climits>
#include <memory>

namespace marlo {

namespace {

// Shared by the waiting thread and the transfer's completion. The semaphore signals that an answer
// has come, and the mutex guards the bytes.
struct BlockingSlot {
    QSemaphore done;
    QMutex mutex;
    QByteArray data;
};

// Waits for the transfer that the start function begins; the late answer of a
// transfer that outlives the wait lands in the slot that nobody reads any more.
QByteArray waitForTransfer(double timeoutSeconds, const std::function<void(URLCompletion)> &start)
{
    // Held by shared pointer and copied into the completion, so a transfer that answers after the
    // timeout still writes to live memory. A slot on the stack would be gone by then.
    auto slot = std::make_shared<BlockingSlot>();
    start([slot](const QByteArray &data, const Platform::HttpResponse &, const QString &) {
        {
            QMutexLocker lock(&slot->mutex);
            slot->data = data;
        }
        // Released only after the data is stored and the mutex is free, so a waiter that acquires
        // the semaphore finds the answer complete.
        slot->done.release();
    });
    // Seconds become whole milliseconds: 2.5 gives 2500. Zero or a negative timeout gives 0, which
    // only checks whether the answer is already there. The cap at INT_MAX is needed because
    // tryAcquire takes an int.
    const qint64 ms = timeoutSeconds > 0 ? qint64(timeoutSeconds * 1000.0) : 0;
    // A timeout returns the same empty array as a failed transfer or an empty body; callers can't
    // tell them apart.
    if (!slot->done.tryAcquire(1, int(qMin<qint64>(ms, INT_MAX)))) return QByteArray();
    QMutexLocker lock(&slot->mutex);
    return slot->data;
}

// Turns the platform's response into the completion's three arguments: body and null error text on
// success, empty data and the error text on failure. It asks for the background queue, so a main
// thread blocked in waitForTransfer does not hold up its own answer.
void startTransfer(const Platform::HttpRequest &request, URLCompletion completion)
{
    Platform::performHttpRequestAsync(
        request,
        [completion = std::move(completion)](const Platform::HttpResponse &response) {
            if (!completion) return;
            if (response.succeeded()) completion(response.body, response, QString());
            else completion(QByteArray(), response, response.errorText);
        },
        Platform::HttpCallbackQueue::Background);
}

} // namespace

QByteArray download(const QUrl &url)
{
    if (!Platform::isFetchableURL(url)) return QByteArray();
    const Platform::HttpResponse response = Platform::performHttpRequest(Platform::HttpRequest(url));
    return response.succeeded() ? response.body : QByteArray();
}

QString downloadWithCurl(const QUrl &url)
{
    if (!Platform::isFetchableURL(url)) return QString();
    // The whole transfer may take 30 seconds. Both the address and any redirect are limited to
    // http and https, and "--" ends the options, so the address can't be read as one.
    return runAsTask({QStringLiteral("/usr/bin/curl"), QStringLiteral("-m"), QStringLiteral("30"), QStringLiteral("-s"),
                      QStringLiteral("--proto"), QStringLiteral("=http,https"), QStringLiteral("--proto-redir"),
                      QStringLiteral("=http,https"), QStringLiteral("--"), QString::fromLatin1(url.toEncoded())});
}

void performGET(const QUrl &url, URLCompletion completion)
{
    startTransfer(Platform::HttpRequest(url), std::move(completion));
}

void performPOST(const QUrl &url, URLCompletion completion)
{
    const QUrl target =
        URLHelper::URLWithHost(url.host(QUrl::FullyDecoded), url.path(QUrl::FullyDecoded), QString(),
                               url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded),
                               url.hasFragment() ? url.fragment(QUrl::FullyDecoded) : QString(), url.scheme(),
                               url.port());
    Platform::HttpRequest post(target);
    post.method = "POST";
    // Kept percent-encoded, as the form content type expects: an "&" inside a value stays "%26"
    // and does not start a new field.
    post.body = url.query(QUrl::FullyEncoded).toUtf8();
    post.setHeader("Content-Type", "application/x-www-form-urlencoded");
    startTransfer(post, std::move(completion));
}

QByteArray performBlockingGET(const QUrl &url, double timeoutSeconds)
{
    // Capturing the address by reference works because the start function runs inside
    // waitForTransfer, before this call returns.
    return waitForTransfer(timeoutSeconds, [&url](URLCompletion done) { performGET(url, std::move(done)); });
}

QByteArray performBlockingPOST(const QUrl &url, double timeoutSeconds)
{
    return waitForTransfer(timeoutSeconds, [&url](URLCompletion done) { performPOST(url, std::move(done)); });
}

// ---- On requests ----

QByteArray download(const Platform::HttpRequest &request) { return downloadWithTimeout(request, 5, true); }

QByteArray downloadWithTimeout(const Platform::HttpRequest &request, double timeoutSeconds, bool /*disableCache*/)
{
    return waitForTransfer(timeoutSeconds,
                           [&request](URLCompletion done) { startTransfer(request, std::move(done)); });
}

void addBasicAuthentication(Platform::HttpRequest &request, const QString &user, const QString &password)
{
    // User "a" with password "b" gives "a:b", sent as "Basic YTpi". The first colon ends the user
    // name, so the name itself must not contain one.
    const QByteArray credentials = (user + QLatin1Char(':') + password).toUtf8();
    request.setHeader("Authorization", "Basic " + credentials.toBase64());
}

// ---- On address texts ----

// A local file is read; any other address is downloaded.
QByteArray contents(const QUrl &url)
{
    if (url.isEmpty()) return QByteArray();
    if (!url.isLocalFile()) return download(url);
    return contents(url.toLocalFile());
}


QByteArray download(const QString &urlText) { return download(URL(urlText)); }
QString downloadWithCurl(const QString &urlText) { return downloadWithCurl(URL(urlText)); }

} // namespace marlo
