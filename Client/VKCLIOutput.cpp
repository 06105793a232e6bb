#include "Client/VKCLIOutput.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_mutex;
std::function<void(const QString &)> g_sink;

} // namespace

void VKCLIWrite(const QString &text)
{
    std::function<void(const QString &)> sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_sink;
    }
    if (sink) {
        sink(text);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void VKCLIPrintLine(const QString &text) { VKCLIWrite(text + QLatin1Char('\n')); }

void VKCLISetOutputSink(std::function<void(const QString &text)> sink)
{
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}
