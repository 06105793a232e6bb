/*
 * Answers questions about a web address with background transfers that are cut short once enough
 * is known. Callbacks can run after the call that started them has returned, so they hold shared
 * or copied values, not the caller's stack. OnceBlock lets two callbacks compete to deliver one
 * answer, and Signal lets a blocking probe sleep until its transfer reports. The size check builds
 * on two other probes: the announced length first, then, if permitted and needed, a counted
 * partial download.
 */
#include "AdditionalEmbeddedTools/HTTPCheckers.h"

#include "Marlolib/Marlolib/Queues.h"

#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Escapes already in the text are kept, so "a%20b" is not encoded twice, and a raw space is
// accepted too.
QUrl urlOf(const QString &text) { return QUrl::fromEncoded(text.toUtf8(), QUrl::TolerantMode); }

// A block that runs at most once, whichever thread gets there first.
template <typename... Args>
class OnceBlock {
public:
    explicit OnceBlock(std::function<void(Args...)> block) : m_block(std::move(block)) {}
    void operator()(Args... args)
    {
        // The block is taken out under the lock but called after it, so a slow block holds up no
        // other caller. A second caller finds an empty function and does nothing.
        std::function<void(Args...)> block;
        {
            std::lock_guard lock(m_mutex);
            block = std::exchange(m_block, {});
        }
        if (block) block(args...);
    }

private:
    std::mutex m_mutex;
    std::function<void(Args...)> m_block;
};

// A waiter that a transfer's callbacks release.
struct Signal {
    std::mutex mutex;
    std::condition_variable condition;
    bool raised = false;
    void raise()
    {
        {
            std::lock_guard lock(mutex);
            raised = true;
        }
        condition.notify_all();
    }
    bool waitFor(std::chrono::nanoseconds duration)
    {
        std::unique_lock lock(mutex);
        // The predicate covers a raise() that came before the wait and ignores spurious wake-ups;
        // false means the time ran out.
        return condition.wait_for(lock, duration, [this] { return raised; });
    }
};

} // namespace

// ---- Content length

void HTTPContentLengthChecker::checkSizeOfURL(const QString &url, std::function<void(qint64 size)> resultBlock)
{
    progressBlock = std::move(resultBlock);
    // The member is empty again before the transfer starts. The callbacks own the block through
    // this pointer and do not touch the checker.
    auto block = std::make_shared<OnceBlock<qint64>>(std::exchange(progressBlock, {}));
    Platform::HttpRequest request(urlOf(url));
    // The first answer tells the size; the transfer then stops.
    request.onResponse = [block](int, qint64 expected) { (*block)(expected); };
    request.bodySink = [](const char *, qsizetype) { return false; };
    // The completion also reports 0, which OnceBlock drops if a size was already told: 5000
    // announced gives 5000 alone, no response gives 0.
    Platform::performHttpRequestAsync(
        request, [block](const Platform::HttpResponse &) { (*block)(0); }, Platform::HttpCallbackQueue::Background);
}

// ---- Size with fallback

void HTTPSizeChecker::checkSizeOfURL(const QString &url, qint32 minimumSize, bool allowDownload,
                                     std::function<void(qint64 size)> resultBlock)
{
    auto probe = std::make_shared<HTTPContentLengthChecker>();
    probe->checkSizeOfURL(url, [probe, url, minimumSize, allowDownload, resultBlock](qint64 size) {
        // With a minimum of 1000, an announced 1000 is passed on, while 999, 0 or -1 leads to the
        // download. Without allowDownload even -1 is passed on.
        if (!allowDownload || size >= minimumSize) {
            if (resultBlock) resultBlock(size);
            return;
        }
        // Below the minimum (or unknown): count what really arrives, off this thread.
        marlo::dispatch_async_back([url, minimumSize, resultBlock] {
            HTTPPartialDownloader downloader;
            const bool enough = downloader.downloadURL(url, minimumSize);
            // Not a measured size: a minimum of 1000 yields 2000 or 0. Widening before the
            // multiplication keeps large minimums from overflowing 32 bits.
            if (resultBlock) resultBlock(enough ? 2 * qint64(minimumSize) : 0);
        });
    });
}

// ---- Partial download

bool HTTPPartialDownloader::downloadURL(const QString &url, qint64 minimumSize)
{
    struct State {
        std::atomic<qint64> received{0};
        Signal done;
        std::atomic<bool> abandoned{false};
    };
    auto state = std::make_shared<State>();
    Platform::HttpRequest request(urlOf(url));
    request.setHeader("Cache-Control", "no-cache");
    request.bodySink = [state, minimumSize](const char *, qsizetype size) {
        const qint64 total = state->received += size;
        // The sum includes this chunk: with a minimum of 1000, chunks of 600 and 600 give 600 (go
        // on), then 1200 (stop).
        return total <= minimumSize && !state->abandoned;
    };
    request.shouldCancel = [state] { return bool(state->abandoned); };
    Platform::performHttpRequestAsync(
        request,
        [state](const Platform::HttpResponse &response) {
            // The count is reset before the waiter is released, so the body of an error page is
            // not taken for the file.
            if (response.status > 0 && response.status != 200) state->received = 0;
            state->done.raise();
        },
        Platform::HttpCallbackQueue::Background);
    state->done.waitFor(std::chrono::seconds(600));
    // After a time-out this ends the transfer through the sink or shouldCancel; what arrived until
    // then is still judged.
    state->abandoned = true;
    m_received = state->received;
    return m_received > minimumSize;
}

// ---- Modification date

void HTTPModificationDateChecker::checkDateOfURL(const QString &url, std::function<void(const QString &date)> resultBlock)
{
    progressBlock = std::move(resultBlock);
    auto block = std::make_shared<OnceBlock<const QString &>>(std::exchange(progressBlock, {}));
    Platform::HttpRequest request(urlOf(url));
    request.bodySink = [](const char *, qsizetype) { return false; };
    Platform::performHttpRequestAsync(
        request,
        [block](const Platform::HttpResponse &response) {
            const QByteArray date = response.status > 0 ? response.header("Last-Modified") : QByteArray();
            (*block)(date.isNull() ? QString() : QString::fromLatin1(date));
        },
        Platform::HttpCallbackQueue::Background);
}

// ---- Redirect

std::optional<Platform::HttpHeaders> HTTPRedirectChecker::checkRedirectHeader(const QString &url, double timeoutSeconds)
{
    struct State {
        Signal redirected;
        std::mutex mutex;
        std::optional<Platform::HttpHeaders> headers;
        std::atomic<bool> abandoned{false};
    };
    auto state = std::make_shared<State>();
    Platform::HttpRequest request(urlOf(url));
    request.followRedirects = false;
    request.timeoutSeconds = timeoutSeconds;
    request.shouldCancel = [state] { return bool(state->abandoned); };
    Platform::performHttpRequestAsync(
        request,
        [state](const Platform::HttpResponse &response) {
            // A 304 without "Location" is no redirect. Other answers raise nothing, so with a
            // time-out of 5 the caller gets an empty result after 5.1 s.
            if (response.status < 300 || response.status >= 400 || response.header("Location").isNull()) return;
            {
                std::lock_guard lock(state->mutex);
                state->headers = response.headers;
            }
            state->redirected.raise();
        },
        Platform::HttpCallbackQueue::Background);
    const auto wait = std::chrono::duration<double>(timeoutSeconds + 0.1);
    state->redirected.waitFor(std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
    state->abandoned = true;
    // A late callback may still be writing the headers, so the copy for the caller is made under
    // the lock.
    std::lock_guard lock(state->mutex);
    return state->headers;
}
