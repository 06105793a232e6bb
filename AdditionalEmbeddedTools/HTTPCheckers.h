// Five probes that answer one question about a download address without fetching
// it whole: its announced size (with a partial download as fallback), its
// last-modified date, and the header fields of its redirect. Nothing in the
// programs calls them yet; they are kept ready for the installer programs.
//
// The asynchronous probes run their transfer on the background pool and call
// their block once, on that pool's thread. The partial download and the redirect
// probe block their calling thread: call them from background threads.
#pragma once

#include "Platform/HttpTransfer.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The size the server announces (-1 when it announces none, 0 when no answer came).
class HTTPContentLengthChecker {
public:
    // Cleared after its first call.
    std::function<void(qint64 size)> progressBlock;
    void checkSizeOfURL(const QString &url, std::function<void(qint64 size)> resultBlock);
};

// The announced size; with allowDownload, an announced size below the minimum is
// checked by a partial download: twice the minimum when more than the minimum
// arrived, else 0.
class HTTPSizeChecker {
public:
    void checkSizeOfURL(const QString &url, qint32 minimumSize, bool allowDownload, std::function<void(qint64 size)> resultBlock);
};

// Fetches until more than the minimum number of bytes arrived (then stops the
// transfer); a finished answer whose status is not 200 counts as nothing. Waits
// at most 600 s.
class HTTPPartialDownloader {
public:
    bool downloadURL(const QString &url, qint64 minimumSize);
    qint64 bytesReceived() const { return m_received; }

private:
    qint64 m_received = 0;
};

// The "Last-Modified" header of the answer; null when it has none or no answer came.
class HTTPModificationDateChecker {
public:
    // Cleared after its first call.
    std::function<void(const QString &date)> progressBlock;
    void checkDateOfURL(const QString &url, std::function<void(const QString &date)> resultBlock);
};

// The header fields of the address's redirect answer (the redirect is not
// followed); nothing when no redirect came. Waits the time-out plus 0.1 s unless
// a redirect answers first.
class HTTPRedirectChecker {
public:
    std::optional<Platform::HttpHeaders> checkRedirectHeader(const QString &url, double timeoutSeconds);
};
