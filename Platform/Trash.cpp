#include "Platform/Trash.h"

#include "Platform/Clock.h"
#include "Platform/FileCopy.h"
#include "Platform/HookSlot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

HookSlot<Trash::RecycleOverride> &recycleOverride()
{
    static HookSlot<Trash::RecycleOverride> slot;
    return slot;
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool makePrivateFolder(const QString &path)
{
    if (QFileInfo(path).isDir()) return true;
    return QDir().mkpath(path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Reserves a name in the Trash by creating its info file exclusively: the item's
// name, else "<base> 2.<ext>", "<base> 3.<ext>", ... Null when none can be made.
QString reserveTrashName(const QString &trash, const QString &itemPath, QString *errorDescription)
{
    const QFileInfo item(itemPath);
    const QString name = item.fileName();
    const QString base = item.completeBaseName();
    const QString extension = item.suffix().isEmpty() ? QString() : QLatin1Char('.') + item.suffix();
    const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(item.absoluteFilePath(), "/")
                            + "\nDeletionDate=" + Clock::now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = n == 1 ? name : base + QLatin1Char(' ') + QString::number(n) + extension;
        if (QFileInfo::exists(trash + QStringLiteral("/files/") + candidate)
            || QFileInfo(trash + QStringLiteral("/files/") + candidate).isSymLink())
            continue;
        const QByteArray infoPath = QFile::encodeName(trash + QStringLiteral("/info/") + candidate + QStringLiteral(".trashinfo"));
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            *errorDescription = systemError(errno);
            return QString();
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        ::close(fd);
        if (!written) {
            ::unlink(infoPath.constData());
            *errorDescription = QStringLiteral("cannot write the trash information");
            return QString();
        }
        return candidate;
    }
    *errorDescription = QStringLiteral("no free name in the Trash");
    return QString();
}

bool removeTree(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

QString Trash::homeTrashFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

void Trash::setRecycleOverride(RecycleOverride answer) { recycleOverride().set(std::move(answer)); }

bool Trash::recycle(const QString &path, QString *errorDescription, QString *pathInTrash)
{
    if (const RecycleOverride answer = recycleOverride().get()) return answer(path, errorDescription);
    // The home Trash needs its data folder, which a fresh home may lack.
    makePrivateFolder(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QFile file(path);
    if (file.moveToTrash()) {
        if (pathInTrash) *pathInTrash = file.fileName();
        return true;
    }
    if (errorDescription) *errorDescription = file.errorString();
    return false;
}

bool Trash::moveToHomeTrash(const QString &path, QString *errorDescription, QString *pathInTrash)
{
    QString why;
    const QFileInfo item(path);
    const QString absolute = item.absoluteFilePath();
    if (!item.exists() && !item.isSymLink()) why = systemError(ENOENT);
    const QString trash = homeTrashFolder();
    if (why.isEmpty() && (!makePrivateFolder(trash) || !makePrivateFolder(trash + QStringLiteral("/files"))
                          || !makePrivateFolder(trash + QStringLiteral("/info"))))
        why = QStringLiteral("cannot create the Trash folder");
    const QString name = why.isEmpty() ? reserveTrashName(trash, absolute, &why) : QString();
    if (name.isEmpty()) {
        if (errorDescription) *errorDescription = why;
        return false;
    }
    const QString infoPath = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
    const QString target = trash + QStringLiteral("/files/") + name;
    const QByteArray from = QFile::encodeName(absolute);
    const QByteArray to = QFile::encodeName(target);

    // The same volume: one rename.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        if (pathInTrash) *pathInTrash = target;
        return true;
    }
    if (errno != EXDEV) {
        why = systemError(errno);
        QFile::remove(infoPath);
        if (errorDescription) *errorDescription = why;
        return false;
    }

    // Another volume: aside in its own folder, copied, then removed.
    const QString aside = item.absolutePath() + QStringLiteral("/.") + item.fileName() + QStringLiteral(".trashing-")
                          + QString::number(::getpid());
    const QByteArray asideName = QFile::encodeName(aside);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, asideName.constData(), RENAME_NOREPLACE) != 0) {
        why = systemError(errno);
        QFile::remove(infoPath);
        if (errorDescription) *errorDescription = why;
        return false;
    }
    const int copyError = copyItemWithMetadata(aside, target);
    if (copyError != 0) {
        ::rename(asideName.constData(), from.constData());
        QFile::remove(infoPath);
        if (errorDescription) *errorDescription = systemError(copyError);
        return false;
    }
    // What cannot be removed stays aside, hidden; the item is in the Trash.
    removeTree(aside);
    if (pathInTrash) *pathInTrash = target;
    return true;
}

} // namespace Platform
