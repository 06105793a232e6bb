// The four transfer classes that carry every HTTP transfer of the update sources,
// the product-server requests and the installation. Each object performs one
// transfer and is then thrown away; callers make a new object for every call.
//
// All of them go through the program's transfer layer (Platform/HttpTransfer.h):
// http and https only, certificates verified, nothing cached. The synchronous
// forms block the calling thread until the transfer ends: call them from
// background threads only. Progress and abort blocks run on the transferring
// thread, never on the main thread.
#pragma once

#include "Platform/HttpTransfer.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>

// Header name → value, added to the request (replacing a header of the same name).
using HTTPHeaderDictionary = QMap<QString, QString>;
// Bytes received so far and bytes expected (-1 when the server announced none).
using HTTPProgressBlock = std::function<void(qint64 received, qint64 expected)>;
// Asked after every piece of the body; true cancels the transfer.
using HTTPAbortBlock = std::function<bool()>;

// Why a transfer failed.
struct HTTPTransferError {
    enum class Kind {
        None,
        Transfer,    // the transfer layer gave no answer (see `transfer`)
        Cancelled,   // the abort block asked to stop
        File,        // the body could not be stored at its destination
    };
    Kind kind = Kind::None;
    Platform::HttpError transfer = Platform::HttpError::None;
    QString description;
    int posixError = 0;   // Kind::File: the system's error number of the failed write (ENOSPC: disk full)

    bool isError() const { return kind != Kind::None; }
};

// GET into memory. Answers the body, or a null array after a transfer error, a
// cancellation or an HTTP status other than 200.
class HTTPDownloader {
public:
    QByteArray downloadURL(const QUrl &url, const HTTPHeaderDictionary &additionalHeaders,
                           const HTTPProgressBlock &progressBlock, const HTTPAbortBlock &abortBlock);

    // The body length the answer announced; -1 when it gave none.
    qint64 downloadSize() const { return m_downloadSize; }

private:
    qint64 m_downloadSize = -1;
};

// The limits of one file download; the defaults limit nothing but a transfer
// that stays silent for a minute.
struct HTTPDownloadLimits {
    double totalSeconds = 0;            // the whole transfer (TimedOut); 0: no limit
    double stallSeconds = 60;           // the transfer fails (TimedOut) when for this long it moves
    qint64 stallBytesPerSecond = 1;     //   fewer than this many bytes a second
    qint64 maxBytes = 0;                // the body may not grow past this (BodyTooLarge); 0: no limit
    // The download stops (Kind::File, ENOSPC) before its volume has less free
    // space than this; 0: not watched.
    qint64 freeSpaceReserve = 0;
    bool httpsOnly = false;             // https only, redirects included (UnsupportedURL)
};

// GET into a file. The body is written next to the destination and moved there
// only when the transfer succeeded; an existing file at the destination is never
// replaced (the download then fails). The HTTP status is not examined: the
// caller checks what arrived.
class HTTPFileDownloader {
public:
    static bool downloadURL(const QUrl &url, const QString &toPath, const HTTPHeaderDictionary &additionalHeaders,
                            HTTPTransferError *error, const HTTPProgressBlock &progressBlock,
                            const HTTPAbortBlock &abortBlock, const HTTPDownloadLimits &limits = {});

    // Downloads into destinationPath; true when no error was recorded.
    bool downloadURL(const QUrl &url, const HTTPHeaderDictionary &additionalHeaders,
                     const HTTPProgressBlock &progressBlock, const HTTPAbortBlock &abortBlock,
                     const HTTPDownloadLimits &limits = {});

    QString destinationPath;
    HTTPTransferError error;
    // The HTTP status of the last answer; 0 when none arrived.
    int httpStatus() const { return m_status; }

private:
    int m_status = 0;
};

// Form POST to the product server. The URL's query (as it stands in the URL,
// already percent-encoded) is the body; the request goes to the URL without its
// query as "application/x-www-form-urlencoded". Over HTTPS the server's
// certificate must pass the system's verification and its issuer must carry the
// expected word (isAcceptableServer). Answers the body, or nothing after a
// failure or an HTTP status other than 200.
class HTTPSecurePOST {
public:
    QByteArray downloadURLWithSecurePOST(const QUrl &url, double timeout);
    // Returns at once; the block runs once, on a background thread, with the body
    // or a null array.
    void downloadURLWithSecurePOST(const QUrl &url, double timeout,
                                   std::function<void(const QByteArray &body)> completionBlock);

    // The HTTP status of the answer of the synchronous form; 0 when none arrived.
    int status() const { return m_status; }

    // The issuer test: the last common-name or organization entry of 6 or more
    // characters, lower-cased and reduced to the letters a-z, run through rot13,
    // must contain the setting kServerIssuerWordKey; and the certificate must have
    // passed the system's evaluation.
    static bool isAcceptableServer(const Platform::ServerCertificate &certificate);
    // The issuer name the test looks at, reduced (empty when no entry qualifies).
    static QString reducedIssuerName(const QList<QPair<QByteArray, QString>> &issuerEntries);

    // The request the POST sends for the URL.
    static Platform::HttpRequest requestForURL(const QUrl &url, double timeout);

private:
    int m_status = 0;
};

// GET with a time-out per attempt, retries and a wait before each retry; answers
// the first body that the validity block accepts, else a null array.
class HTTPRetryingDownloader {
public:
    using ValidityChecker = std::function<bool(const QByteArray &data)>;

    QByteArray downloadURL(const QUrl &url, double timeout, int maximumRetries, double waitingTime,
                           const ValidityChecker &validityChecker);
    // The same for a prepared request, whose headers are kept.
    //
    // maximumRetries + 1 attempts (none when negative), with waitingTime seconds
    // (through the program's scalable sleeper) before every attempt but the
    // first. An attempt that has not finished after timeout + 0.1 s is abandoned
    // without asking the validity block. After a failed attempt (no connection,
    // an HTTP status other than 200) the block is asked with empty bytes. An
    // empty validity block accepts every body.
    QByteArray downloadRequest(const Platform::HttpRequest &request, double timeout, int maximumRetries,
                               double waitingTime, const ValidityChecker &validityChecker);

    // The number of attempts the last call made.
    int attempts() const { return m_attempts; }

private:
    int m_attempts = 0;
};
