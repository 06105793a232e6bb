/*
 * Carries out HTTP transfers into memory, into a file, as a form POST and with retries. Each
 * method prepares a Platform::HttpRequest, hands it to the platform's transfer function and judges
 * the response afterwards. The GET forms gather the body piece by piece in a sink that captures
 * local variables by reference, which works because the call blocks until the transfer ends. The
 * POST takes the body from the response, and its asynchronous form owns all that its callback
 * needs. For the in-memory results a null array means failure, so an empty body is deliberately
 * made non-null where the two must differ.
 */
#include "Sources/HTTPTransfers.h"

#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Clock.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/Volumes.h"
#include "Sources/ServiceSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace marlo;

namespace {

// 50 MiB, reserved before an in-memory download so that the buffer need not grow and be copied
// along the way.
constexpr qsizetype kMemoryBufferCapacity = 52428800;
// 100 KiB, the same for the retrying downloader.
constexpr qsizetype kSmallBufferCapacity = 102400;
// An answer of the product server larger than this is refused.
constexpr qint64 kMaximumPOSTAnswerBytes = 128 * 1024 * 1024;
// How often (in bytes received) a file download looks at its volume's free space.
constexpr qint64 kFreeSpaceCheckInterval = 4 * 1024 * 1024;

void addHeaders(Platform::HttpRequest &request, const HTTPHeaderDictionary &headers)
{
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        request.setHeader(it.key().toUtf8(), it.value().toUtf8());
}

HTTPTransferError transferError(const Platform::HttpResponse &response)
{
    HTTPTransferError error;
    // Only a cancellation gets a kind of its own. Everything else, a time-out included, becomes
    // Transfer, and the exact cause is in the field transfer.
    error.kind = response.error == Platform::HttpError::Cancelled ? HTTPTransferError::Kind::Cancelled
                                                                  : HTTPTransferError::Kind::Transfer;
    error.transfer = response.error;
    error.description = response.errorText;
    return error;
}

// Moves the file to the destination unless something is there already.
bool moveWithoutReplacing(const QString &from, const QString &to, QString *why)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // Gives 0 or an error number. An existing destination is not among the numbers tested below,
    // so it goes straight to the failure text.
    int failure = Platform::renameAt(AT_FDCWD, from, AT_FDCWD, to, Platform::RenameMode::NoReplace);
    if (failure == 0) return true;
    if (failure == EINVAL || failure == ENOSYS || failure == ENOTSUP) {
        // A file system without the no-replace rename: a hard link fails as well
        // when the destination exists.
        if (::link(source.constData(), target.constData()) == 0) {
            ::unlink(source.constData());
            return true;
        }
        // Read at once, before another call can change errno; from here on the message describes
        // the failed link, not the rename.
        failure = errno;
    }
    *why = QString::fromLocal8Bit(std::strerror(failure));
    return false;
}

} // namespace

// ---- HTTPDownloader ----

QByteArray HTTPDownloader::downloadURL(const QUrl &url, const HTTPHeaderDictionary &additionalHeaders,
                                       const HTTPProgressBlock &progressBlock, const HTTPAbortBlock &abortBlock)
{
    QByteArray dataToDownload;
    dataToDownload.reserve(kMemoryBufferCapacity);
    // Reset so that a reused object does not report the size of an earlier download when no answer
    // arrives.
    m_downloadSize = -1;
    int status = 0;
    Platform::HttpRequest request(url);
    addHeaders(request, additionalHeaders);
    request.onResponse = [&](int answerStatus, qint64 expected) {
        status = answerStatus;
        m_downloadSize = expected;
        // Reports 0 bytes first, so a display can show the expected size before the first piece
        // comes.
        if (progressBlock) progressBlock(0, expected);
    };
    request.bodySink = [&](const char *data, qsizetype size) {
        dataToDownload.append(data, size);
        if (progressBlock) progressBlock(dataToDownload.size(), m_downloadSize);
        // Asked after the piece is stored; returning false ends the transfer.
        return !(abortBlock && abortBlock());
    };
    const Platform::HttpResponse response = Platform::performHttpRequest(request);
    // The sink also collected the page of a 404 or similar answer; it is dropped here.
    if (!response.succeeded() || response.status != 200) return QByteArray();
    // An empty body with status 200 is a success and must not look like the null array of a
    // failure.
    if (dataToDownload.isNull()) dataToDownload = QByteArray("", 0);
    // Gives back the unused part of the 50 MiB, which the caller would otherwise keep for as long
    // as it holds the data.
    dataToDownload.squeeze();
    return dataToDownload;
}

// ---- HTTPFileDownloader ----

bool HTTPFileDownloader::downloadURL(const QUrl &url, const QString &toPath,
                                     const HTTPHeaderDictionary &additionalHeaders, HTTPTransferError *error,
                                     const HTTPProgressBlock &progressBlock, const HTTPAbortBlock &abortBlock,
                                     const HTTPDownloadLimits &limits)
{
    HTTPFileDownloader downloader;
    downloader.destinationPath = toPath;
    const bool ok = downloader.downloadURL(url, additionalHeaders, progressBlock, abortBlock, limits);
    // Copied on success too, so an error left in the caller's variable from before is replaced by
    // Kind::None.
    if (error) *error = downloader.error;
    return ok;
}

bool HTTPFileDownloader::downloadURL(const QUrl &url, const HTTPHeaderDictionary &additionalHeaders,
                                     const HTTPProgressBlock &progressBlock, const HTTPAbortBlock &abortBlock,
                                     const HTTPDownloadLimits &limits)
{
    error = HTTPTransferError();
    const QFileInfo destination(destinationPath);
    if (destinationPath.isEmpty()) {
        error.kind = HTTPTransferError::Kind::File;
        error.description = QStringLiteral("no destination path");
        return false;
    }
    // The part file lies in the destination's own folder, so the final move is a rename within one
    // file system. "/a/b/x.zip" is first written as something like "/a/b/.x.zip.AbCdEf.download".
    // QTemporaryFile deletes it on destruction, so each early return below cleans up after itself.
    QTemporaryFile part(destination.absolutePath() + QStringLiteral("/.") + destination.fileName()
                        + QStringLiteral(".XXXXXX.download"));
    if (!part.open()) {
        error.kind = HTTPTransferError::Kind::File;
        error.description = QStringLiteral("cannot write next to %1: %2").arg(destinationPath, part.errorString());
        return false;
    }
    qint64 expected = -1;
    qint64 written = 0;
    bool writeFailed = false;
    int writeErrno = 0;
    QString writeFailure;
    // Starts at 0, so the very first piece triggers a look at the free space.
    qint64 nextSpaceCheck = 0;
    Platform::HttpRequest request(url);
    addHeaders(request, additionalHeaders);
    request.timeoutSeconds = limits.stallSeconds;
    request.stallBytesPerSecond = limits.stallBytesPerSecond;
    request.totalTimeoutSeconds = limits.totalSeconds;
    request.maxBodyBytes = limits.maxBytes;
    request.httpsOnly = limits.httpsOnly;
    m_status = 0;
    request.onResponse = [&](int status, qint64 length) {
        m_status = status;
        expected = length;
    };
    if (abortBlock) request.shouldCancel = abortBlock;   // also while the server is silent
    request.bodySink = [&](const char *data, qsizetype size) {
        if (limits.freeSpaceReserve > 0 && written + size >= nextSpaceCheck) {
            // The next look comes 4 MiB later: after a first piece of 16384 bytes it is due once
            // 4210688 bytes are reached.
            nextSpaceCheck = written + size + kFreeSpaceCheckInterval;
            const qint64 available = Platform::Volumes::availableCapacity(destination.absolutePath());
            // Counts this piece and the 4 MiB that may follow before the next look. With a reserve
            // of 1 GiB and a piece of 16 KiB, at least 1 GiB + 4 MiB + 16 KiB must be free. A
            // negative capacity skips the test.
            if (available >= 0 && available - size - kFreeSpaceCheckInterval < limits.freeSpaceReserve) {
                writeErrno = ENOSPC;
                writeFailed = true;
                writeFailure = QStringLiteral("the volume is running out of space (%1 bytes free)").arg(available);
                return false;
            }
        }
        // Cleared so that a write failing without a system error reports 0 and not a number left
        // over from an earlier call.
        errno = 0;
        // A short write counts as a failure, since the file would have a gap.
        if (part.write(data, size) != size) {
            writeErrno = errno;
            writeFailed = true;
            writeFailure = part.errorString();
            return false;
        }
        written += size;
        if (progressBlock) progressBlock(written, expected);
        return !(abortBlock && abortBlock());
    };
    const Platform::HttpResponse response = Platform::performHttpRequest(request);
    // Must come before the test of the response: a sink that returns false ends the request as
    // well, and the response would hide that the disk was the cause.
    if (writeFailed) {
        error.kind = HTTPTransferError::Kind::File;
        error.posixError = writeErrno;
        error.description = QStringLiteral("cannot write the download: %1").arg(writeFailure);
        return false;
    }
    if (!response.succeeded()) {
        error = transferError(response);
        return false;
    }
    errno = 0;
    // The file is buffered, so a full disk may show only here, after every write() seemed to
    // succeed.
    if (!part.flush()) {
        error.kind = HTTPTransferError::Kind::File;
        error.posixError = errno;
        error.description = QStringLiteral("cannot write the download: %1").arg(part.errorString());
        return false;
    }
    part.close();
    QString why;
    // If something appeared at the destination during the download, this fails and leaves it
    // untouched.
    if (!moveWithoutReplacing(part.fileName(), destinationPath, &why)) {
        error.kind = HTTPTransferError::Kind::File;
        error.description = QStringLiteral("cannot move the download to %1: %2").arg(destinationPath, why);
        return false;
    }
    // Switched off only after the move, when nothing is left under the temporary name. A failed
    // move keeps it on, so the part file is deleted.
    part.setAutoRemove(false);
    return true;
}

// ---- HTTPSecurePOST ----

QString HTTPSecurePOST::reducedIssuerName(const QList<QPair<QByteArray, QString>> &issuerEntries)
{
    QString remembered;
    for (const auto &entry : issuerEntries) {
        // There is no break, so the last entry that qualifies wins. With O "Alpha Trust 2"
        // followed by CN "R3", the second is shorter than 6 characters and the first stays.
        if ((entry.first == "CN" || entry.first == "O") && entry.second.size() >= 6) remembered = entry.second;
    }
    QString reduced;
    // Spaces, digits and punctuation fall out here: "Alpha Trust 2" becomes "alphatrust".
    for (const QChar c : remembered.toLower())
        if (c.isLower()) reduced.append(c);   // non-ASCII letters stay and make rot13 fail
    return reduced;
}

bool HTTPSecurePOST::isAcceptableServer(const Platform::ServerCertificate &certificate)
{
    // The issuer word only narrows what the system accepts; it cannot make up for a failed
    // evaluation.
    if (!certificate.passedEvaluation) return false;
    const QString word = serviceSetting(kServerIssuerWordKey);
    // The setting is compared with the rot13 form, so it must hold the word in that form:
    // "alphatrust" is searched as "nycungehfg".
    const QString transformed = rot13(reducedIssuerName(certificate.issuerEntries));
    // Both tests for emptiness are needed: every text contains the empty one, so without them a
    // missing setting would let each issuer pass.
    const bool accepted = !word.isEmpty() && !transformed.isEmpty() && transformed.contains(word);
    if (!accepted)
        xq_log_level(3, "Error: refusing the server %@: its certificate's issuer is not the expected one",
                     certificate.hostName);
    return accepted;
}

Platform::HttpRequest HTTPSecurePOST::requestForURL(const QUrl &url, double timeout)
{
    Platform::HttpRequest request(url.adjusted(QUrl::RemoveQuery));
    request.method = "POST";
    // The query is taken in its encoded form, so an "&" inside a value stays "%26" and does not
    // split the field.
    request.body = url.query(QUrl::FullyEncoded).toUtf8();
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.timeoutSeconds = timeout;
    // The same time also bounds the whole transfer; a server that keeps sending slowly cannot
    // stretch it.
    request.totalTimeoutSeconds = timeout;
    request.maxBodyBytes = kMaximumPOSTAnswerBytes;
    request.serverTrust = &HTTPSecurePOST::isAcceptableServer;
    return request;
}

QByteArray HTTPSecurePOST::downloadURLWithSecurePOST(const QUrl &url, double timeout)
{
    const Platform::HttpResponse response = Platform::performHttpRequest(requestForURL(url, timeout));
    // Stored before the result is judged, so the caller can tell a refusal such as 500 from no
    // answer at all, although both give a null array.
    m_status = response.status;
    if (!response.succeeded() || response.status != 200) return QByteArray();
    return response.body;
}

void HTTPSecurePOST::downloadURLWithSecurePOST(const QUrl &url, double timeout,
                                               std::function<void(const QByteArray &body)> completionBlock)
{
    // The callback captures the block but not this object, which may be destroyed before the
    // answer comes. For the same reason status() is not updated by this form.
    Platform::performHttpRequestAsync(
        requestForURL(url, timeout),
        [completionBlock = std::move(completionBlock)](const Platform::HttpResponse &response) {
            // Without a block the POST is still sent and its answer ignored.
            if (!completionBlock) return;
            completionBlock(response.succeeded() && response.status == 200 ? response.body : QByteArray());
        },
        Platform::HttpCallbackQueue::Background);
}

// ---- HTTPRetryingDownloader ----

QByteArray HTTPRetryingDownloader::downloadURL(const QUrl &url, double timeout, int maximumRetries,
                                               double waitingTime, const ValidityChecker &validityChecker)
{
    return downloadRequest(Platform::HttpRequest(url), timeout, maximumRetries, waitingTime, validityChecker);
}

QByteArray HTTPRetryingDownloader::downloadRequest(const Platform::HttpRequest &request, double timeout,
                                                   int maximumRetries, double waitingTime,
                                                   const ValidityChecker &validityChecker)
{
    // Reset before the early return, so attempts() gives 0 for a negative maximumRetries.
    m_attempts = 0;
    if (maximumRetries < 0) return QByteArray();
    QByteArray dataToDownload;
    dataToDownload.reserve(kSmallBufferCapacity);
    // With maximumRetries 2 and a waitingTime of 5 there are up to 3 attempts and 2 waits, 10
    // seconds of waiting in all.
    for (int attempt = 0; attempt <= maximumRetries; ++attempt) {
        if (attempt > 0) Platform::Clock::sleepFor(waitingTime);
        ++m_attempts;
        // Each attempt works on its own copy, so the caller's request stays unchanged. A body sink
        // set in the prepared request is replaced below; its time-outs are too.
        Platform::HttpRequest attemptRequest = request;
        attemptRequest.timeoutSeconds = timeout;
        attemptRequest.totalTimeoutSeconds = timeout + 0.1;
        // Removes pieces of the previous attempt, which would otherwise stand before the new body.
        dataToDownload.clear();
        attemptRequest.bodySink = [&dataToDownload](const char *data, qsizetype size) {
            dataToDownload.append(data, size);
            return true;
        };
        const Platform::HttpResponse response = Platform::performHttpRequest(attemptRequest);
        // An attempt that ran out of time is abandoned, whatever it had.
        if (response.error == Platform::HttpError::TimedOut) continue;
        // The page of an error answer must not reach the validity block as if it were the wanted
        // data.
        if (!response.succeeded() || response.status != 200) dataToDownload.clear();
        // Makes a null body empty but not null, so an accepted empty body differs from the null
        // array at the end.
        const QByteArray body = dataToDownload.isEmpty() ? QByteArray("", 0) : dataToDownload;
        // Without a validity block the first attempt that did not time out is returned at once,
        // even a failed one as empty bytes; only time-outs are then retried.
        if (!validityChecker || validityChecker(body)) return body;
    }
    return QByteArray();
}
