#include "tests/Installation/InstallationTestSupport.h"

#include "Installation/PrivilegedTools/HelperNames.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace InstallationTestSupport {

void useBuiltTools()
{
    marlo::setDefaultString(QStringLiteral("DittoToolPath"), QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/ditto"));
    marlo::setDefaultString(QStringLiteral("TarToolPath"), QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/tar"));
    marlo::setDefaultString(QStringLiteral("CodesignToolPath"), QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/codesign"));
}

int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

QStringList treeOf(const QString &folder)
{
    QStringList paths;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) paths << root.relativeFilePath(it.next());
    paths.sort();
    return paths;
}

} // namespace InstallationTestSupport

namespace InstallationTestSupport {

QString turnLockPath()
{
    return Platform::macPath(QStringLiteral("/Library/Application Support/") + HelperNames::label() + QStringLiteral("/copies.lock"));
}

bool holdsOpen(qint64 pid, const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString descriptors = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(descriptors).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(descriptors + QLatin1Char('/') + fd).constData(), target, sizeof target);
        if (n > 0 && !canonical.isEmpty() && QFile::decodeName(QByteArray(target, n)) == canonical) return true;
    }
    return false;
}

bool waitUntilHoldsOpen(qint64 pid, const QString &path)
{
    for (int i = 0; i < 3000; ++i) {
        if (holdsOpen(pid, path)) return true;
        if (::kill(pid_t(pid), 0) != 0) return false;
        ::usleep(10000);
    }
    return false;
}

VolumeFree freeOn(const QString &path)
{
    struct statvfs st;
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {qint64(st.f_bavail) * qint64(st.f_frsize), qint64(st.f_favail)};
}

void chownTree(const QString &path, uint ownerID, uint groupID)
{
    ::lchown(QFile::encodeName(path).constData(), ownerID, groupID);
    for (const QString &entry : treeOf(path))
        ::lchown(QFile::encodeName(path + QLatin1Char('/') + entry).constData(), ownerID, groupID);
}

TestSupport::ProcessResult runProbeAsNobody(const QStringList &arguments, const QString &home)
{
    return TestSupport::runProgram(QStringLiteral("/usr/bin/setpriv"),
                                   QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                               QStringLiteral("--clear-groups"),
                                               TestSupport::probePath(QStringLiteral("installation_probe"))}
                                       + arguments,
                                   {QStringLiteral("HOME=") + home, QStringLiteral("TMPDIR=") + home + QStringLiteral("/tmp"),
                                    QStringLiteral("VELKORA_TEST_TMP")});
}

namespace {

// Enters a mount namespace of the process's own, once; mounts made there are
// never seen outside it.
bool privateMountNamespace()
{
    static const bool entered = ::unshare(CLONE_NEWNS) == 0
                                && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return entered;
}

} // namespace

SmallVolume::SmallVolume(qint64 bytes, qint64 inodes, const QString &at)
    : m_path(at.isEmpty() ? TestSupport::makeTempDir(QStringLiteral("volume")) : at)
{
    QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (inodes > 0) options += ",nr_inodes=" + QByteArray::number(inodes);
    m_active = privateMountNamespace()
               && ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
}

SmallVolume::~SmallVolume()
{
    if (m_active) ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

} // namespace InstallationTestSupport
