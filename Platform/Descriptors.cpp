/*
 * Reaches an open item through its descriptor's link under /proc, which the kernel resolves at
 * each use.
 */
#include "Platform/Descriptors.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace Platform {

int openItemReference(const QString &path)
{
    // Together with O_PATH, O_NOFOLLOW opens a final link itself instead of failing with ELOOP.
    return ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

QByteArray descriptorPath(int descriptor) { return QByteArray("/proc/self/fd/") + QByteArray::number(descriptor); }

QString descriptorPathForOtherProcesses(int descriptor)
{
    return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(descriptor);
}

QString currentPathOfDescriptor(int descriptor)
{
    char buffer[4096];
    const QByteArray link = descriptorPath(descriptor);
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so n sets the length.
    return n > 0 ? QFile::decodeName(QByteArray(buffer, int(n))) : QString();
}

} // namespace Platform
