// File-system operations the program asks of the platform's file manager.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace Platform {

class FileManager {
public:
    static FileManager *defaultManager();

    // Follows symbolic links; *isDirectory tells whether the target is a folder.
    bool fileExists(const QString &path, bool *isDirectory = nullptr) const;
    // True for a symbolic link, dangling or not.
    bool isSymbolicLink(const QString &path) const;
    bool createDirectory(const QString &path, bool withIntermediates, QString *error = nullptr) const;
    // Every entry name (hidden ones included, "." and ".." left out) in the order
    // the file system lists them; an empty list with *ok false when unreadable.
    QStringList contentsOfDirectory(const QString &path, bool *ok = nullptr) const;
    bool removeItem(const QString &path, QString *error = nullptr) const;
    // The item's attributes under the platform's keys ("NSFileType",
    // "NSFileSize", "NSFilePosixPermissions", "NSFileOwnerAccountID",
    // "NSFileGroupOwnerAccountID", "NSFileModificationDate"); a final link is not
    // followed. Empty when the item cannot be read.
    QVariantMap attributesOfItem(const QString &path) const;
    // Whether the item is locked against every change, even by the
    // administrator (the immutable flag). Only files and folders are asked (a
    // device or a pipe could act on being opened); a final link is not followed.
    bool isImmutable(const QString &path) const;

    // When the item was made (its birth time) and last changed, in UTC to the
    // millisecond, as the file system keeps them; a time the file system does not
    // keep is an invalid date. A final symbolic link is followed only when asked.
    // Nothing when the item cannot be looked at.
    struct ItemDates {
        QDateTime creation;
        QDateTime modification;
    };
    enum class FinalLink { Followed, NotFollowed };
    std::optional<ItemDates> datesOfItem(const QString &path, FinalLink finalLink) const;
};

// The platform's file error code for a write that failed with the system error
// `errorNumber`: 4 no such file or folder, 513 no permission, 642 read-only
// volume, 640 out of space, 512 any other write error.
qint64 fileWriteErrorCode(int errorNumber);

} // namespace Platform
