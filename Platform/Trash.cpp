#include "Platform/Trash.h"

#include "Platform/Clock.h"
#include "Platform/FileCopy.h"
#include "Platform/HookSlot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Where an item goes: the trash folder, and the Path= the information records.
struct Destination {
    QString trash;
    QByteArray recordedPath;   // the path as bytes, before percent-encoding
};

// A folder of the home Trash, made when missing (private). Links are followed:
// the home Trash is the user's own.
bool ensureHomeTrashFolder(const QString &path, QString *why)
{
    if (!QFileInfo(path).isDir()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray name = QFile::encodeName(path);
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
            *why = QStringLiteral("cannot create the Trash folder %1: %2").arg(path, systemError(errno));
            return false;
        }
    }
    if (QFileInfo(path).isDir()) return true;
    *why = QStringLiteral("the Trash folder %1 is not a folder").arg(path);
    return false;
}

// A folder of a volume's Trash, made private when missing. On a volume others
// may write, it must be a folder of this user and not a link.
bool ensureVolumeTrashFolder(const QString &path, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("cannot create the Trash folder %1: %2").arg(path, systemError(errno));
        return false;
    }
    struct stat st;
    if (::lstat(name.constData(), &st) != 0) {
        *why = QStringLiteral("cannot use the Trash folder %1: %2").arg(path, systemError(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("the Trash folder %1 is not a folder").arg(path);
        return false;
    }
    if (st.st_uid != ::getuid()) {
        *why = QStringLiteral("the Trash folder %1 belongs to another user").arg(path);
        return false;
    }
    return true;
}

// The top folder of the file system that holds the folder: its highest
// ancestor on the same device.
QString topFolderOf(const QString &folder, dev_t device)
{
    QString top = folder;
    while (top != QLatin1String("/")) {
        const QString parent = QFileInfo(top).absolutePath();
        struct stat st;
        if (::stat(QFile::encodeName(parent).constData(), &st) != 0 || st.st_dev != device) break;
        top = parent;
    }
    return top;
}

// The Trash of the volume whose top folder is given: "$topdir/.Trash/$uid" when
// the administrator made "$topdir/.Trash" (a folder with the sticky bit, not a
// link), else "$topdir/.Trash-$uid".
bool volumeTrash(const QString &top, QString *trash, QString *why)
{
    const QString uid = QString::number(::getuid());
    const QString shared = joined(top, QStringLiteral(".Trash"));
    struct stat st;
    QString sharedWhy;
    if (::lstat(QFile::encodeName(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)
        && ensureVolumeTrashFolder(joined(shared, uid), &sharedWhy)) {
        *trash = joined(shared, uid);
        return true;
    }
    const QString own = joined(top, QStringLiteral(".Trash-") + uid);
    if (!ensureVolumeTrashFolder(own, why)) return false;
    *trash = own;
    return true;
}

// The Trash of the item's own volume.
bool ownVolumeTrash(const QString &absolute, Destination *destination, QString *why)
{
    const QString home = Trash::homeTrashFolder();
    if (!ensureHomeTrashFolder(home, why)) return false;
    const QString folder = QFileInfo(absolute).absolutePath();
    struct stat item, homeTrash;
    if (::stat(QFile::encodeName(folder).constData(), &item) != 0) {
        *why = systemError(errno);
        return false;
    }
    if (::stat(QFile::encodeName(home).constData(), &homeTrash) != 0) {
        *why = QStringLiteral("cannot use the Trash folder %1: %2").arg(home, systemError(errno));
        return false;
    }
    if (item.st_dev == homeTrash.st_dev) {
        *destination = {home, QFile::encodeName(absolute)};
        return true;
    }
    // The volume's top folder is found from the folder's real path (not through links).
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    const QString top = topFolderOf(realFolder, item.st_dev);
    QString trash, volumeWhy;
    if (!volumeTrash(top, &trash, &volumeWhy)) {
        *why = QStringLiteral("the item is on another volume than the home Trash, and that volume's Trash cannot be used: %1")
                   .arg(volumeWhy);
        return false;
    }
    // Recorded relative to the volume's top folder, so that it holds wherever the volume is mounted.
    const QString real = joined(realFolder, QFileInfo(absolute).fileName());
    const QString relative = top == QLatin1String("/") ? real.mid(1) : real.mid(top.size() + 1);
    *destination = {trash, QFile::encodeName(relative)};
    return true;
}

bool ensureTrashSubfolders(const Destination &destination, bool onVolume, QString *why)
{
    for (const QString &sub : {QStringLiteral("files"), QStringLiteral("info")}) {
        const QString path = joined(destination.trash, sub);
        if (!(onVolume ? ensureVolumeTrashFolder(path, why) : ensureHomeTrashFolder(path, why))) return false;
    }
    return true;
}

QByteArray trashInformation(const QByteArray &recordedPath)
{
    const QString date = Clock::now().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return "[Trash Info]\nPath=" + recordedPath.toPercentEncoding("/") + "\nDeletionDate=" + date.toUtf8() + "\n";
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// The n-th name for an item: its own, then "<base> n.<ext>" ("<name> n" for a
// name without a base before its extension).
QString candidateName(const QString &name, int n)
{
    if (n == 1) return name;
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    if (base.isEmpty() || info.suffix().isEmpty()) return name + QLatin1Char(' ') + QString::number(n);
    return base + QLatin1Char(' ') + QString::number(n) + QLatin1Char('.') + info.suffix();
}

// Reserves a name in the Trash by creating its information file exclusively and
// writes the information into it. Null, with *why, when none could be made.
QString reserveTrashName(const Destination &destination, const QString &name, QString *why)
{
    const QByteArray information = trashInformation(destination.recordedPath);
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = candidateName(name, n);
        struct stat st;
        if (::lstat(QFile::encodeName(joined(destination.trash, QStringLiteral("files/") + candidate)).constData(), &st) == 0)
            continue;
        const QString infoPath = joined(destination.trash, QStringLiteral("info/") + candidate + QStringLiteral(".trashinfo"));
        const QByteArray infoName = QFile::encodeName(infoPath);
        const int fd = ::open(infoName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            *why = QStringLiteral("cannot create the Trash information %1: %2").arg(infoPath, systemError(errno));
            return QString();
        }
        const bool written = writeAll(fd, information);
        const int writeError = errno;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(infoName.constData());
            *why = QStringLiteral("cannot write the Trash information %1: %2").arg(infoPath, systemError(written ? EIO : writeError));
            return QString();
        }
        return candidate;
    }
    *why = QStringLiteral("no free name in the Trash");
    return QString();
}

// Renames without replacing anything at the target.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: the name is reserved by its information file.
    struct stat st;
    if (::lstat(to.constData(), &st) == 0) return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

bool fail(QString *errorDescription, const QString &why)
{
    if (errorDescription) *errorDescription = why;
    return false;
}

// The one move into a Trash. With a volume's own Trash only a rename; into the
// home Trash across volumes the item is copied and then removed.
bool moveIntoTrash(const QString &path, bool ownVolume, QString *errorDescription, QString *pathInTrash)
{
    const QFileInfo item(path);
    const QString absolute = item.absoluteFilePath();
    struct stat st;
    if (::lstat(QFile::encodeName(absolute).constData(), &st) != 0) return fail(errorDescription, systemError(errno));
    if (item.fileName().isEmpty() || absolute == QLatin1String("/")) return fail(errorDescription, systemError(EINVAL));

    QString why;
    Destination destination;
    bool onVolume = false;
    if (ownVolume) {
        if (!ownVolumeTrash(absolute, &destination, &why)) return fail(errorDescription, why);
        onVolume = destination.trash != Trash::homeTrashFolder();
    } else {
        destination = {Trash::homeTrashFolder(), QFile::encodeName(absolute)};
        if (!ensureHomeTrashFolder(destination.trash, &why)) return fail(errorDescription, why);
    }
    if (!ensureTrashSubfolders(destination, onVolume, &why)) return fail(errorDescription, why);
    const QString name = reserveTrashName(destination, item.fileName(), &why);
    if (name.isEmpty()) return fail(errorDescription, why);

    const QString infoPath = joined(destination.trash, QStringLiteral("info/") + name + QStringLiteral(".trashinfo"));
    const QString target = joined(destination.trash, QStringLiteral("files/") + name);
    const QByteArray from = QFile::encodeName(absolute);
    const QByteArray to = QFile::encodeName(target);
    const auto giveBack = [&](int error) {
        QFile::remove(infoPath);
        return fail(errorDescription, systemError(error));
    };

    // The same volume: one rename.
    const int renameError = renameNoReplace(from, to);
    if (renameError == 0) {
        if (pathInTrash) *pathInTrash = target;
        return true;
    }
    if (renameError != EXDEV || ownVolume) return giveBack(renameError);

    // Another volume: aside in its own folder, copied, then removed.
    const QString aside = item.absolutePath() + QStringLiteral("/.") + item.fileName() + QStringLiteral(".trashing-")
                          + QString::number(::getpid());
    const QByteArray asideName = QFile::encodeName(aside);
    const int asideError = renameNoReplace(from, asideName);
    if (asideError != 0) return giveBack(asideError);
    const int copyError = copyItemWithMetadata(aside, target);
    if (copyError != 0) {
        ::rename(asideName.constData(), from.constData());
        return giveBack(copyError);
    }
    // What cannot be removed stays aside, hidden; the item is in the Trash.
    removeItemTree(aside);
    if (pathInTrash) *pathInTrash = target;
    return true;
}

} // namespace

QString Trash::homeTrashFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

QString Trash::infoFileOf(const QString &pathInTrash)
{
    const QFileInfo item(pathInTrash);
    return QFileInfo(item.absolutePath()).absolutePath() + QStringLiteral("/info/") + item.fileName() + QStringLiteral(".trashinfo");
}

void Trash::setRecycleOverride(RecycleOverride answer) { recycleOverride().set(std::move(answer)); }

bool Trash::recycle(const QString &path, QString *errorDescription, QString *pathInTrash)
{
    if (const RecycleOverride answer = recycleOverride().get()) return answer(path, errorDescription);
    return moveIntoTrash(path, true, errorDescription, pathInTrash);
}

bool Trash::moveToHomeTrash(const QString &path, QString *errorDescription, QString *pathInTrash)
{
    return moveIntoTrash(path, false, errorDescription, pathInTrash);
}

} // namespace Platform
