/*
 * Makes and checks bookmarks: path, device and inode go into a binary property list, and resolving
 * takes a fresh lstat of the stored path and compares both numbers with it. A moved item is not
 * searched for, so its bookmark resolves to null.
 */
#include "Platform/Bookmark.h"

#include "Platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QVariantMap>

#include <sys/stat.h>

namespace Platform {

QByteArray bookmarkDataForPath(const QString &path)
{
    const QString absolute = QDir::cleanPath(path);
    struct stat st;
    if (!QDir::isAbsolutePath(absolute) || ::lstat(QFile::encodeName(absolute).constData(), &st) != 0) return {};
    return plistToData(QVariantMap{{QStringLiteral("path"), absolute},
                                   {QStringLiteral("device"), qint64(st.st_dev)},
                                   {QStringLiteral("inode"), qint64(st.st_ino)}},
                       PlistFormat::Binary);
}

QString pathByResolvingBookmarkData(const QByteArray &data)
{
    if (data.size() > 65536) return {};
    const QVariantMap bookmark = plistFromData(data).toMap();
    const QString path = bookmark.value(QStringLiteral("path")).toString();
    // Accepts paths only in the form bookmarkDataForPath writes, absolute and already cleaned;
    // /a/../b is refused even where it leads to the right item.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path) return {};
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    if (qint64(st.st_dev) != bookmark.value(QStringLiteral("device")).toLongLong()
        || qint64(st.st_ino) != bookmark.value(QStringLiteral("inode")).toLongLong())
        return {};
    return path;
}

} // namespace Platform
