// Backups made around updates: the installed application before it is
// replaced ("old" backups: a disk image, or a ZIP archive with
// "HiddenOptionBackupOldAppsToZIPs") and a copy of each download ("new"
// backups), each switched on by its setting ("KeepOldBackups",
// "KeepNewBackups") and never a reason for an update to fail.
//
// Every backup file is one name inside its folder ("BackupOldLocation",
// "BackupNewLocation"): "<name>_<version>.<extension>", name and version without
// white space and in lower case, made one safe path component. Each backup made
// is recorded in a registry setting ("KeepOldBackupEntries",
// "KeepNewBackupEntries"): a list, oldest first, of dictionaries with
// "backupDestinationPath" (the file) and "bundleIdentifier" (the application).
// Pruning keeps the newest "Keep...BackupCount" in total, or per application
// with "Keep...BackupsPerApp", and deletes only files that the registry lists
// inside the current backup folder.
//
// Backups run on the update worker; pruning, the folders and the folder choice
// on the main thread.
#pragma once

#include "Platform/Progress.h"

#include <QString>
#include <QVariantMap>

#include <memory>

class AppInfo;

class BackupHelper {
public:
    // The settings.
    static const QString kKeepOldBackupsKey;          // "KeepOldBackups"
    static const QString kKeepNewBackupsKey;          // "KeepNewBackups"
    static const QString kKeepOldBackupsPerAppKey;    // "KeepOldBackupsPerApp"
    static const QString kKeepNewBackupsPerAppKey;    // "KeepNewBackupsPerApp"
    static const QString kKeepOldBackupCountKey;      // "KeepOldBackupCount"
    static const QString kKeepNewBackupCountKey;      // "KeepNewBackupCount"
    static const QString kKeepOldBackupEntriesKey;    // "KeepOldBackupEntries"
    static const QString kKeepNewBackupEntriesKey;    // "KeepNewBackupEntries"
    static const QString kBackupOldLocationKey;       // "BackupOldLocation"
    static const QString kBackupNewLocationKey;       // "BackupNewLocation"
    static const QString kBackupOldAppsToZIPsKey;     // "HiddenOptionBackupOldAppsToZIPs"
    // The keys of a registry entry.
    static const QString kBackupDestinationPathKey;   // "backupDestinationPath"
    static const QString kBackupBundleIdentifierKey;  // "bundleIdentifier"

    // The backup of the installed application before an update (when
    // "KeepOldBackups" is on): skipped without its folder, refused while the
    // folder's volume has less than 1 GiB or the boot volume less than 512 MiB
    // free, skipped when the file exists; made by the privileged helper tool where
    // the application needs administrator rights and the tool works, else
    // directly. Failures are told by a user notification. Update worker.
    static void makeBackupOfApp(const std::shared_ptr<AppInfo> &app, Platform::Progress *progress);
    // The copy of a download (when "KeepNewBackups" is on). Update worker.
    static void makeBackupOfDownload(const std::shared_ptr<AppInfo> &app, const QString &path,
                                     Platform::Progress *progress);

    // Forgets registry entries whose files are gone, then deletes the oldest
    // backups beyond the counts. Main thread, after every batch of updates.
    static void eraseOldBackups();

    // Makes sure both folders exist: a default folder is created (when that fails,
    // a fatal alert and the end of the program); a folder the user chose that has
    // vanished asks for another one, unless it lies on an external volume. Main
    // thread, shortly after launch.
    static void createBackupFolders();
    // Lets the user choose the folder of old (YES) or download (NO) backups; with
    // previousSelectionGotInvalid the vanished choice is told and reset first. A
    // folder holding anything but earlier backups and hidden files is refused.
    static void letUserSelectBackupFolder(bool oldBackupFolder, bool previousSelectionGotInvalid);
    // Why a folder cannot hold backups (it does not exist, cannot be written or its
    // volume has less than 1 GB free); empty when it can.
    static QString backupFolderRefusal(const QString &folder);

    // Whether Time Machine backs up the Applications folder: automatic backups on,
    // "/Applications" not skipped, and the first destination's last snapshot less
    // than three days old.
    static bool isTimeMachineBackingUpApplications();

    // The two direct forms; false with *errorMsg when the tool failed.
    static bool _makeDMGBackupOfApp(const QString &appPath, const QString &target, QString *errorMsg);
    static bool _makeZIPBackupOfApp(const QString &appPath, const QString &target, QString *errorMsg);

    // ---- Pieces (exposed to tests)

    // "<name>_<version>.<extension>": each part without white space, in lower
    // case, with "/", "\" and control characters replaced by "-" and cut to 96
    // characters; a leading "." becomes "-". Always one path component.
    static QString backupFileName(const QString &name, const QString &version, const QString &extension);
    // A download backup's extension: the download's own, cut before its first "&"
    // when the part before it has 3 or more characters.
    static QString downloadBackupExtension(const QString &downloadPath);
    // The folder of old (YES) or download (NO) backups, "~" expanded.
    static QString backupFolder(bool oldBackupFolder);
    // Whether a file name in a chosen folder may stay there: hidden, or a backup
    // (a known archive extension, an "_", no space, all lower case).
    static bool isAcceptableEntryInBackupFolder(const QString &fileName);
    // The group a registry entry is pruned in: its application's identifier, or,
    // for an entry without one, its file name up to the last "_".
    static QString pruningGroupOfEntry(const QVariantMap &entry);
};
