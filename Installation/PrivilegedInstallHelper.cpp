#include "Installation/PrivilegedInstallHelper.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/SystemFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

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

QString PrivilegedInstallHelper::descriptionForErrorReports()
{
    StatusProbe probe;
    {
        QMutexLocker locker(&probeMutex);
        probe = installedProbe;
    }
    const Status s = probe ? probe() : defaultStatus();
    return QStringLiteral("installed %1 responding %2 needsFDA %3 hasFDA %4")
        .arg(s.isInstalled)
        .arg(s.isResponding)
        .arg(s.isNeedingFDA)
        .arg(s.isHavingFDA);
}
