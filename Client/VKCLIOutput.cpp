/*
 * Hands text to a sink if one is set and otherwise to standard output, keeping the first lasting
 * write error for the end of the program.
 */
#include "Client/VKCLIOutput.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_mutex;
std::function<void(const QString &)> g_sink;
bool g_readerGone = false;
int g_outputError = 0;

} // namespace

void VKCLIWrite(const QString &text)
{
    std::function<void(const QString &)> sink;
    {
        std::lock_guard lock(g_mutex);
        // Copied under the lock but called outside it: a sink that writes or replaces the sink
        // would otherwise block on this mutex.
        sink = g_sink;
    }
    if (sink) {
        sink(text);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::lock_guard lock(g_mutex);
    if (g_readerGone || g_outputError) return;
    errno = 0;
    int error = 0;
    // A short write may leave errno at 0; EIO then keeps the failure from looking like success.
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size())) error = errno ? errno : EIO;
    if (std::fflush(stdout) != 0 && !error) error = errno ? errno : EIO;
    if (error == EPIPE) g_readerGone = true;
    else if (error) g_outputError = error;
}

void VKCLIPrintLine(const QString &text) { VKCLIWrite(text + QLatin1Char('\n')); }

int VKCLIOutputError()
{
    std::lock_guard lock(g_mutex);
    return g_outputError;
}

void VKCLISetOutputSink(std::function<void(const QString &text)> sink)
{
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}
