#include "Platform/Volumes.h"

#include "Platform/HookSlot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <sys/stat.h>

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

void Volumes::setAvailableCapacityOverride(std::function<qint64(const QString &)> answer)
{
    capacityOverride().set(std::move(answer));
}

bool Volumes::volumeIdentifier(const QString &path, quint64 *identifier)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (identifier) *identifier = quint64(st.st_dev);
    return true;
}

} // namespace Platform
