#include "Platform/LoadableModule.h"

#include <QFile>

#include <dlfcn.h>

#include <mutex>

namespace Platform {

void *loadableModuleSymbol(const QString &path, const char *symbol, QString *error)
{
    // dlerror's text belongs to the calling thread but the loader's state does
    // not: one load at a time keeps the text with its own failure.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const QByteArray file = QFile::encodeName(path);
    void *handle = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *text = ::dlerror();
        if (error) *error = text ? QString::fromLocal8Bit(text) : QStringLiteral("%1 cannot be loaded").arg(path);
        return nullptr;
    }
    ::dlerror();
    void *found = ::dlsym(handle, symbol);
    if (!found) {
        const char *text = ::dlerror();
        if (error)
            *error = text ? QString::fromLocal8Bit(text) : QStringLiteral("%1 has no %2").arg(path, QString::fromLatin1(symbol));
        // The handle stays open: unloading code Qt may have registered types of is unsafe.
        return nullptr;
    }
    return found;
}

} // namespace Platform
