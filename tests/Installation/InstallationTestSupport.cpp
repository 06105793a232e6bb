#include "tests/Installation/InstallationTestSupport.h"

#include "Marlolib/Marlolib/Defaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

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

VolumeFree freeOn(const QString &path)
{
    struct statvfs st;
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {qint64(st.f_bavail) * qint64(st.f_frsize), qint64(st.f_favail)};
}

bool fillInodesDownTo(const QString &folder, qint64 inodes)
{
    if (!QDir().mkdir(folder)) return false;
    for (qint64 n = 0;; ++n) {
        const qint64 free = freeOn(folder).inodes;
        if (free == inodes) return true;
        if (free < inodes) return false;
        QFile file(folder + QLatin1Char('/') + QString::number(n));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    }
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
