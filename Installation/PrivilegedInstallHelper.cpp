#include "Installation/PrivilegedInstallHelper.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/SystemFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace marlo;

namespace {

QMutex probeMutex;
PrivilegedInstallHelper::StatusProbe installedProbe;

} // namespace

QString PrivilegedInstallHelper::socketPath()
{
    const QString configured = defaultString(QStringLiteral("PrivilegedHelperSocketPath"));
    return configured.isEmpty() ? QStringLiteral("/run/velkora/privileged-helper.sock") : configured;
}

PrivilegedInstallHelper::Status PrivilegedInstallHelper::defaultStatus()
{
    Status status;
    const QByteArray path = QFile::encodeName(socketPath());
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != 0) return status;
    status.isInstalled = true;
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path)) return status;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return status;
    status.isResponding = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    status.isNeedingFDA = true;
    status.isHavingFDA = Platform::SystemFacts::hasFullDiskAccess();
    return status;
}

void PrivilegedInstallHelper::setStatusProbe(StatusProbe probe)
{
    QMutexLocker locker(&probeMutex);
    installedProbe = std::move(probe);
}

bool PrivilegedInstallHelper::isWorking()
{
    StatusProbe probe;
    {
        QMutexLocker locker(&probeMutex);
        probe = installedProbe;
    }
    const Status s = probe ? probe() : defaultStatus();
    return s.isInstalled && s.isResponding && (!s.isNeedingFDA || s.isHavingFDA);
}

bool QZSPUNeedsSystemAuthorizationAccess(const QString &bundlePath)
{
    if (bundlePath.isEmpty()) return false;
    const QByteArray path = QFile::encodeName(QDir::cleanPath(bundlePath));
    const QByteArray parent = QFile::encodeName(QFileInfo(QDir::cleanPath(bundlePath)).absolutePath());
    if (::access(path.constData(), W_OK) != 0 || ::access(parent.constData(), W_OK) != 0) return true;
    struct stat st;
    if (::stat(path.constData(), &st) != 0) return true;
    QTemporaryDir folder;
    if (!folder.isValid()) return true;
    const QByteArray probe = QFile::encodeName(folder.filePath(QStringLiteral("ownership-test")));
    QFile file(folder.filePath(QStringLiteral("ownership-test")));
    if (!file.open(QIODevice::WriteOnly)) return true;
    file.close();
    return ::chown(probe.constData(), st.st_uid, st.st_gid) != 0;
}
