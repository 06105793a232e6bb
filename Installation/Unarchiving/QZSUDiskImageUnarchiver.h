// The disk-image unarchivers: the content of a ".dmg" (exact ending) is copied into
// the destination folder beside it.
//
// QZSUDiskImageUnarchiver2 attaches the image without mounting, mounts the data
// volume read-only and hidden through disk arbitration, copies, unmounts and
// detaches; its errors are those of the "Velkora.DMGUnarchiver" domain (100-116).
// QZSUDiskImageUnarchiver, used when the setting
// "debugOptionPreferOldDiskImageUnarchiver" is 1 or more, lets the disk-image tool
// mount the image itself. The tool is the setting "HdiutilToolPath", else the
// "hdiutil" in the program's resources.
#pragma once

#include "Installation/Unarchiving/QZSUUnarchiver.h"
#include "Platform/DiskArbitration.h"

#include <QSemaphore>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>

inline constexpr const char *kDMGUnarchiverErrorDomain = "Velkora.DMGUnarchiver";

enum DMGUnarchiverErrorCode : int {
    kDMGUnarchiverCannotCreateMountPoint = 100,
    kDMGUnarchiverCannotCreateFilehandles = 101,
    kDMGUnarchiverCannotParsePlist = 102,
    kDMGUnarchiverHdiutilError = 103,
    kDMGUnarchiverHdiutilException = 104,
    kDMGUnarchiverCannotGetMountPointURL = 105,
    kDMGUnarchiverCannotCreateDiskRef = 106,
    kDMGUnarchiverHdiutilAttachFailed = 107,
    kDMGUnarchiverInvalidDMGPlist = 108,
    kDMGUnarchiverDiskNotMounted = 109,
    kDMGUnarchiverDiskNotUnMounted = 110,
    kDMGUnarchiverCannotRemoveDestination = 111,
    kDMGUnarchiverCannotCreateDestination = 112,
    kDMGUnarchiverCopyFailed = 113,
    kDMGUnarchiverFileNotFound = 114,
    kDMGUnarchiverDMGNotEjected = 115,
    kDMGUnarchiverSessionAlreadyActive = 116,
};

// The disk-image tool's path.
QString hdiutilToolPath();

class QZSUDiskImageUnarchiver2 : public QZSUUnarchiverProtocol {
public:
    static bool canUnarchivePath(const QString &path);
    static bool unsafeIfArchiveIsNotValidated() { return false; }

    // The password is not used.
    QZSUDiskImageUnarchiver2(const QString &archivePath, const QString &decryptionPassword = QString());
    ~QZSUDiskImageUnarchiver2() override;

    std::optional<Platform::Error> unarchive() override;
    QString description() const override;

    std::optional<Platform::Error> extractDMG();
    // Runs "attach -plist -nomount"; true when a property list was read. The list
    // (possibly empty) is handed out either way.
    bool getDiskImagePropertyList(QVariantMap *propertyList, const QString &path, std::optional<Platform::Error> *error);
    // The arguments of a tool run: the command word, the options, the path.
    static QStringList hdiutilTaskWithCommand(const QString &command, const QString &path, const QStringList &options);
    std::optional<Platform::Error> unpackDMG(const QString &mountPoint);
    std::optional<Platform::Error> unmountDrivePath(const QString &mountPoint);
    void relaseDASession();

    QString archivePath() const { return m_archivePath; }
    QString devNode() const { return m_devNode; }
    QString actualMountPoint() const { return m_actualMountPoint; }
    bool holdsSession() const { return m_session != nullptr; }

private:
    QString m_archivePath;
    std::shared_ptr<Platform::DASession> m_session;
    QString m_devNode;
    QString m_actualMountPoint;
    std::mutex m_mutex;   // guards the callbacks' results
    std::optional<Platform::Error> m_mountError;
    std::optional<Platform::Error> m_unmountError;
};

class QZSUDiskImageUnarchiver : public QZSUUnarchiverProtocol {
public:
    static bool canUnarchivePath(const QString &path);
    static bool unsafeIfArchiveIsNotValidated() { return false; }

    QZSUDiskImageUnarchiver(const QString &archivePath, const QString &decryptionPassword = QString());

    std::optional<Platform::Error> unarchive() override;
    QString description() const override;
    std::optional<Platform::Error> extractDMG();

    QString archivePath() const { return m_archivePath; }
    QString decryptionPassword() const { return m_decryptionPassword; }

private:
    QString m_archivePath;
    QString m_decryptionPassword;
};
