#include "Platform/Volumes.h"

#include "Platform/Descriptors.h"
#include "Platform/HookSlot.h"
#include "Platform/Paths.h"
#include "Platform/SystemFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Platform {

namespace {

HookSlot<std::function<qint64(const QString &)>> &capacityOverride()
{
    static HookSlot<std::function<qint64(const QString &)>> slot;
    return slot;
}

} // namespace

qint64 Volumes::availableCapacity(const QString &path)
{
    if (const auto answer = capacityOverride().get()) return answer(path);
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath())
        existing = QFileInfo(existing).absolutePath();
    const QStorageInfo storage(existing);
    if (!storage.isValid()) return -1;
    return storage.bytesAvailable();
}

qint64 Volumes::availableCapacityAt(int descriptor)
{
    if (const auto answer = capacityOverride().get()) return answer(QString::fromLatin1(descriptorPath(descriptor)));
    struct statvfs st;
    if (::fstatvfs(descriptor, &st) != 0) return -1;
    // What the user may fill, as QStorageInfo's bytesAvailable counts it.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

void Volumes::setAvailableCapacityOverride(std::function<qint64(const QString &)> answer)
{
    capacityOverride().set(std::move(answer));
}

namespace {

// Makes the folder (mode 0700) unless it exists; it must be a real folder of this user.
bool ensurePrivateFolder(const QByteArray &path, int *errorNumber)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *errorNumber = errno;
        return false;
    }
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        *errorNumber = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *errorNumber = EPERM;
        return false;
    }
    return true;
}

} // namespace

QString Volumes::itemReplacementDirectory(const QString &appropriateFor, int *errorNumber)
{
    int error = 0;
    int *err = errorNumber ? errorNumber : &error;
    *err = 0;
    const QString home = homeDirectory();
    quint64 target = 0;
    quint64 homeVolume = 0;
    QString existing = QFileInfo(appropriateFor).absoluteFilePath();
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath()) existing = QFileInfo(existing).absolutePath();
    QStringList levels;
    if (volumeIdentifier(existing, &target) && volumeIdentifier(home, &homeVolume) && target == homeVolume) {
        levels << home + QStringLiteral("/.TemporaryItems");
    } else {
        const QStorageInfo storage(existing);
        if (!storage.isValid()) {
            *err = ENOENT;
            return {};
        }
        QString root = storage.rootPath();
        if (root.endsWith(QLatin1Char('/'))) root.chop(1);
        levels << root + QStringLiteral("/.TemporaryItems")
               << root + QStringLiteral("/.TemporaryItems/folders.%1").arg(::geteuid());
    }
    levels << levels.last() + QStringLiteral("/(A Document Being Saved By ")
                  + ProcessInfo::processInfo()->processName() + QLatin1Char(')');
    for (int i = 0; i < levels.size(); ++i) {
        // The shared top level of another volume is open to all users, like /tmp.
        const QByteArray level = QFile::encodeName(levels[i]);
        const bool sharedTop = levels.size() == 3 && i == 0;
        if (sharedTop) {
            if (::mkdir(level.constData(), 01777) == 0) ::chmod(level.constData(), 01777);
            struct stat st;
            if (::lstat(level.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                *err = errno ? errno : ENOTDIR;
                return {};
            }
            continue;
        }
        if (!ensurePrivateFolder(level, err)) return {};
    }
    QByteArray templ = QFile::encodeName(levels.last() + QStringLiteral("/XXXXXX"));
    if (!::mkdtemp(templ.data())) {
        *err = errno;
        return {};
    }
    return QFile::decodeName(templ);
}

bool Volumes::volumeIdentifier(const QString &path, quint64 *identifier)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (identifier) *identifier = quint64(st.st_dev);
    return true;
}

bool Volumes::isBelowVolumesFolder(const QString &path)
{
    for (const char *folder : {"/Volumes/", "/media/", "/run/media/", "/mnt/"})
        if (path.startsWith(QLatin1String(folder))) return true;
    return false;
}

} // namespace Platform
