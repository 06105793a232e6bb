/*
 * Copies the installed application before an update and archives the download, recording each
 * successful copy with its path and bundle identifier in one of two lists in the user defaults.
 * New entries go to the end, so list order is age order, and pruning relies on that when it drops
 * entries from the front. The backup methods read their folder from the settings and do not create
 * it, so the folder check has to come before them. Names are built to a fixed pattern, which the
 * folder selection later uses to tell backups from foreign files.
 */
#include "Installation/BackupHelper.h"

#include "DataModel/AppInfo.h"
#include "DataModel/VersionNumber.h"
#include "Installation/AuthorizationTest.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Installation/UpdateProgress.h"
#include "Installation/Unarchiving/QZSUDiskImageUnarchiver.h"
#include "Installation/Unarchiving/QZSUUnarchiver.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/TaskHelpers.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Clock.h"
#include "Platform/FileCopy.h"
#include "Platform/OpenPanel.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "Platform/Volumes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <cstdlib>
#include <cstring>

using namespace marlo;

const QString BackupHelper::kKeepOldBackupsKey = QStringLiteral("KeepOldBackups");
const QString BackupHelper::kKeepNewBackupsKey = QStringLiteral("KeepNewBackups");
const QString BackupHelper::kKeepOldBackupsPerAppKey = QStringLiteral("KeepOldBackupsPerApp");
const QString BackupHelper::kKeepNewBackupsPerAppKey = QStringLiteral("KeepNewBackupsPerApp");
const QString BackupHelper::kKeepOldBackupCountKey = QStringLiteral("KeepOldBackupCount");
const QString BackupHelper::kKeepNewBackupCountKey = QStringLiteral("KeepNewBackupCount");
const QString BackupHelper::kKeepOldBackupEntriesKey = QStringLiteral("KeepOldBackupEntries");
const QString BackupHelper::kKeepNewBackupEntriesKey = QStringLiteral("KeepNewBackupEntries");
const QString BackupHelper::kBackupOldLocationKey = QStringLiteral("BackupOldLocation");
const QString BackupHelper::kBackupNewLocationKey = QStringLiteral("BackupNewLocation");
const QString BackupHelper::kBackupOldAppsToZIPsKey = QStringLiteral("HiddenOptionBackupOldAppsToZIPs");
const QString BackupHelper::kBackupDestinationPathKey = QStringLiteral("backupDestinationPath");
const QString BackupHelper::kBackupBundleIdentifierKey = QStringLiteral("bundleIdentifier");

namespace {

// Both limits are in bytes. They are compared only with capacities of zero or more, so a negative
// reading does not block a backup.
constexpr qint64 kMinimumFreeOnBackupVolume = 1073741824;   // 1 GiB
constexpr qint64 kMinimumFreeOnBootVolume = 536870912;      // 512 MiB
// Applies to name, version and extension separately, so a very long application name cannot push
// the version out of the file name.
constexpr qsizetype kMaximumNamePartLength = 96;
// In seconds: 3 days * 86400 = 259200.
constexpr qint64 kTimeMachineSnapshotMaximumAge = 259200;

// One part of a backup file name.
QString namePart(const QString &text)
{
    // Lowercasing matters beyond looks: isAcceptableEntryInBackupFolder rejects any visible name
    // with capitals. Separators become dashes so that a version such as "1/2" cannot point into a
    // subfolder.
    QString part = strippedOfWhitespaceAndNewlines(text).toLower();
    for (QChar &c : part)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) c = QLatin1Char('-');
    return clamp(part, kMaximumNamePartLength);
}

// Translates the title itself, but takes the body as finished text, so callers must localize the
// body first.
void notify(const QString &title, const QString &body)
{
    postUserNotice(QStringLiteral("BackupFailed"), localized(title), body, 0);
}



// Adds at the end of the list, which is what makes the first entry the oldest. Call it only once
// the file is in place, since the next cleaning drops entries without a file.
void appendRegistryEntry(const QString &registryKey, const QString &target, const AppInfo &app)
{
    QVariantList entries = defaultArray(registryKey);
    entries.append(QVariantMap{{BackupHelper::kBackupDestinationPathKey, target},
                               {BackupHelper::kBackupBundleIdentifierKey, app.bundleIdentifier()}});
    setDefaultArray(registryKey, entries);
}

// An entry that is not a map, or lacks the path key, yields an empty string, which entryFileExists
// treats as a missing file.
QString entryPath(const QVariant &entry) { return entry.toMap().value(BackupHelper::kBackupDestinationPathKey).toString(); }

bool entryFileExists(const QVariant &entry)
{
    const QString path = entryPath(entry);
    return !path.isEmpty() && QFileInfo::exists(path);
}

// Keeps the entries whose files exist, in order; true when any was dropped.
bool cleanRegistry(const QString &registryKey)
{
    const QVariantList entries = defaultArray(registryKey);
    QVariantList kept;
    for (const QVariant &entry : entries)
        if (entryFileExists(entry)) kept << entry;
    setDefaultArray(registryKey, kept);
    return kept.size() != entries.size();
}

// Whether the path names a file directly inside the folder (both resolved).
bool isFileInsideFolder(const QString &path, const QString &folder)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
    const QFileInfo file(QDir::cleanPath(path));
    // isDir follows links, so a link to a folder would look like a folder. Links are let through
    // because removing one deletes the link and not its target.
    if (file.isDir() && !file.isSymLink()) return false;
    // Only the parent is resolved, not the file, so a link inside the folder is judged by where it
    // lies. With folder /B, "/B/a.dmg" passes while "/B/x/a.dmg" has the parent /B/x and fails.
    const QString parent = QFileInfo(file.absolutePath()).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    // A path that cannot be resolved gives an empty string. Without the first test, a missing
    // folder and a missing parent would compare equal and the file would count as inside.
    return !root.isEmpty() && parent == root;
}

// Deletes one pruned backup, only when it lies inside the backup folder; errors are ignored.
void deleteBackup(const QString &path, const QString &folder)
{
    if (path.isEmpty()) return;
    if (!isFileInsideFolder(path, folder)) {
        xq_log_level(3, "Warning: not erasing backup outside of the backup folder %@: %@", folder, path);
        return;
    }
    QFile::remove(QDir::cleanPath(path));
}

// Describes one registry with its settings and log texts, so that the same pruning code serves
// both the downloads and the installed applications.
struct PruneKind {
    QString registryKey, folderKey, perAppKey, countKey;
    // Receives two arguments, group and path, whereas totalLog receives the path alone; the
    // placeholders in the texts must match.
    const char *perAppLog;
    const char *totalLog;
    bool oldBackups;
};

// Deletes the oldest backups of one registry beyond the count; true when the
// per-application form deleted files (the registry is then cleaned again).
bool pruneRegistry(const PruneKind &kind)
{
    const qint64 count = defaultInt(kind.countKey);
    const QString folder = BackupHelper::backupFolder(kind.oldBackups);
    QVariantList entries = defaultArray(kind.registryKey);
    // Per application, the count applies to each group by itself. With count 2 and entries A1, B1,
    // A2, A3, group A holds indices 0, 2, 3 and loses 0, leaving B1, A2, A3. The total form below
    // would instead drop A1 and B1.
    if (defaultInt(kind.perAppKey) != 0) {
        QMap<QString, QList<int>> groups;
        // Remembers groups in the order they first appear, because QMap iterates sorted by key.
        QStringList order;
        for (int i = 0; i < entries.size(); ++i) {
            const QString group = BackupHelper::pruningGroupOfEntry(entries[i].toMap());
            if (!groups.contains(group)) order << group;
            groups[group] << i;
        }
        // Indices are collected and the list is rebuilt afterwards. Removing entries during the
        // loop would shift the positions still stored in the other groups.
        QSet<int> dropped;
        for (const QString &group : order) {
            QList<int> members = groups.value(group);
            while (members.size() > count) {
                const QString path = entryPath(entries[members.first()]);
                deleteBackup(path, folder);
                xq_log_level(3, kind.perAppLog, group, path);
                dropped.insert(members.takeFirst());
            }
        }
        if (dropped.isEmpty()) return false;
        QVariantList kept;
        for (int i = 0; i < entries.size(); ++i)
            if (!dropped.contains(i)) kept << entries[i];
        setDefaultArray(kind.registryKey, kept);
        return true;
    }
    bool changed = false;
    while (entries.size() > count) {
        const QString path = entryPath(entries.first());
        deleteBackup(path, folder);
        xq_log_level(3, kind.totalLog, path);
        // The entry goes even if deleteBackup refused the path; otherwise the same first entry
        // would be tried again without end.
        entries.removeFirst();
        changed = true;
    }
    // Written back only after a change. The false returned below merely means that no second
    // cleaning is wanted, not that nothing was deleted.
    if (changed) setDefaultArray(kind.registryKey, entries);
    return false;
}

// Reads the registered default rather than the current value, so createBackupFolders can tell an
// untouched setting from a folder the user picked. Gives an empty string while no defaults object
// exists.
QString registeredDefaultString(const QString &key)
{
    return userDefaults ? userDefaults->registeredDefaults().value(key).toString() : QString();
}

} // namespace

// ---- Names and folders

QString BackupHelper::backupFileName(const QString &name, const QString &version, const QString &extension)
{
    // For example, "Foo", "1.2" and "dmg" give "foo_1.2.dmg". The underscore matters: it is
    // required by isAcceptableEntryInBackupFolder and separates the name from the version in
    // pruningGroupOfEntry.
    QString fileName = makeString("%@_%@.%@", namePart(name), namePart(version), namePart(extension));
    // Leading dots would make the backup a hidden file, so each one becomes a dash: "..foo_1.dmg"
    // turns into "--foo_1.dmg".
    for (qsizetype i = 0; i < fileName.size() && fileName[i] == QLatin1Char('.'); ++i) fileName[i] = QLatin1Char('-');
    return fileName;
}

// Cuts query remains off a suffix taken from a download name: "zip&x=1" has its ampersand at index
// 3 and becomes "zip". An ampersand before index 3 leaves the suffix as it is. Only the part after
// the last dot counts, so "foo.tar.gz" gives "gz".
QString BackupHelper::downloadBackupExtension(const QString &downloadPath)
{
    const QString extension = QFileInfo(downloadPath).suffix();
    const qsizetype ampersand = extension.indexOf(QLatin1Char('&'));
    if (ampersand >= 3) return extension.left(ampersand);
    return extension;
}

QString BackupHelper::backupFolder(bool oldBackupFolder)
{
    return Platform::expandTilde(defaultString(oldBackupFolder ? kBackupOldLocationKey : kBackupNewLocationKey));
}

bool BackupHelper::isAcceptableEntryInBackupFolder(const QString &fileName)
{
    // Hidden entries are tolerated whatever their name, since the system itself leaves files such
    // as .DS_Store in folders.
    if (fileName.startsWith(QLatin1Char('.'))) return true;
    static const QStringList kBackupExtensions{
        QStringLiteral("dmg"), QStringLiteral("zip"), QStringLiteral("tar"), QStringLiteral("gz"),
        QStringLiteral("tgz"), QStringLiteral("bz2"), QStringLiteral("tbz"), QStringLiteral("tbz2"),
        QStringLiteral("xz"), QStringLiteral("txz"), QStringLiteral("lzma"), QStringLiteral("pkg"),
        QStringLiteral("mpkg")};
    // Mirrors what backupFileName produces: "foo_1.2.dmg" passes, while "Foo_1.2.dmg" and
    // "foo.dmg" do not. A new backup format needs its extension in this list, or a folder holding
    // such backups can no longer be selected again.
    return kBackupExtensions.contains(QFileInfo(fileName).suffix()) && fileName.contains(QLatin1Char('_'))
           && !fileName.contains(QLatin1Char(' ')) && fileName == fileName.toLower();
}

// Groups by bundle identifier, so a renamed application keeps one history. Entries without an
// identifier fall back to the file name up to the last underscore: "my_app_1.2.dmg" belongs to
// "my_app". With no underscore, the whole file name is the group.
QString BackupHelper::pruningGroupOfEntry(const QVariantMap &entry)
{
    const QString identifier = entry.value(kBackupBundleIdentifierKey).toString();
    if (!identifier.isEmpty()) return identifier;
    const QString fileName = QFileInfo(entry.value(kBackupDestinationPathKey).toString()).fileName();
    const qsizetype underscore = fileName.lastIndexOf(QLatin1Char('_'));
    return underscore < 0 ? fileName : fileName.left(underscore);
}

// ---- The backup of the installed application

void BackupHelper::makeBackupOfApp(const std::shared_ptr<AppInfo> &app, Platform::Progress *progress)
{
    if (defaultInt(kKeepOldBackupsKey) == 0 || !app) return;
    const QString folder = backupFolder(true);
    if (!QFileInfo(folder).isDir()) {
        xq_log_level(3, "Error: skipping backup because the backup folder does not exist %@", folder);
        notify(QStringLiteral("App Backup Skipped"),
               makeLocalizedString("The backup of the app '%@' was skipped as the backup folder does not exist", app->displayName()));
        return;
    }

    const qint64 freeInFolder = Platform::Volumes::availableCapacity(folder);
    const qint64 freeOnBoot = Platform::Volumes::availableCapacity(QStringLiteral("/"));
    QString lowDisk;
    // The boot volume is looked at only if the backup volume passes. With 800 MiB free in the
    // folder the result is "selected", however full the boot disk is.
    if (freeInFolder >= 0 && freeInFolder < kMinimumFreeOnBackupVolume) lowDisk = QStringLiteral("selected");
    else if (freeOnBoot >= 0 && freeOnBoot < kMinimumFreeOnBootVolume) lowDisk = QStringLiteral("boot");
    if (!lowDisk.isEmpty()) {
        xq_log_level(3, "Error: refusing to make pre-update backup of app '%@' because your %@ disk is running low on space",
                     app->displayName(), lowDisk);
        notify(QStringLiteral("App Backup Failed"),
               makeLocalizedString("Not enough disk space free to backup '%@' before the update", app->displayName()));
        return;
    }

    const bool zip = defaultInt(kBackupOldAppsToZIPsKey) != 0;
    const std::shared_ptr<VersionNumber> installed = app->installedVersion();
    const QString fileName = backupFileName(app->filesystemName(), installed ? installed->distinguishableVersion() : QString(),
                                            zip ? QStringLiteral("zip") : QStringLiteral("dmg"));
    const QString target = QDir(folder).filePath(fileName);
    // exists follows links and reports false for a dangling one, so the link test is needed as
    // well. The name contains the version, so a repeated update attempt from the same version
    // stops here quietly and adds no second entry.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        xq_log_level(3, "Info: skipping backup because the target file already exists: %@", target);
        return;
    }

    // Reported after all the checks that may skip the backup, so the progress does not show a step
    // that is not carried out.
    reportUpdateStep(progress, UpdateStep::MakingBackup);
    const QString appPath = app->path();
    bool success = false;
    QString errorMessage;
    const bool needsRights = QZSPUNeedsSystemAuthorizationAccess(appPath);
    // The helper is used only if rights are needed and it works. In the other cases the copy runs
    // as the user, even when it will probably fail, because a readable bundle can still be copied.
    if (needsRights && PrivilegedInstallHelper::isWorking()) {
        success = PrivilegedInstallHelper().makeBackupOfApp(appPath, target, zip);
    } else {
        if (needsRights)
            xq_log_level(3, "Warning: making pre-update backup is likely not possible without password entry, but the PriviledgedInstallHelper is not installed");
        success = zip ? _makeZIPBackupOfApp(appPath, target, &errorMessage) : _makeDMGBackupOfApp(appPath, target, &errorMessage);
    }

    // Both the reported success and a real file are required before the backup is registered.
    if (success && QFileInfo(target).isFile()) {
        appendRegistryEntry(kKeepOldBackupEntriesKey, target, *app);
        return;
    }
    // Nothing was there before: what a failed tool left is no backup.
    if (QFileInfo(target).isFile()) QFile::remove(target);
    notify(QStringLiteral("App Backup Failed"),
           makeLocalizedString("The backup of the app '%@' failed: %@", app->displayName(), errorMessage));
}

bool BackupHelper::_makeDMGBackupOfApp(const QString &appPath, const QString &target, QString *errorMsg)
{
    // Run without extra rights, hdiutil may meet files it cannot read or whose ownership it cannot
    // keep. The two options let it carry on instead of failing the whole image.
    const QString output = runAsTask({hdiutilToolPath(), QStringLiteral("create"), QStringLiteral("-anyowners"),
                                      QStringLiteral("-skipunreadable"), QStringLiteral("-srcfolder"), appPath, target});
    // Success is judged by the tool's "created: " output, not by its exit status.
    if (output.contains(QLatin1String("created: "))) return true;
    xq_log_level(3, "Error: DMG backup of old app before update failed %@ %@", target, trimmedOfWhitespaceAndNewlines(output));
    const QString phrase = QStringLiteral("hdiutil: create failed - ");
    if (errorMsg) {
        const qsizetype at = output.indexOf(phrase);
        // Keeps the rest of the line after the phrase: "hdiutil: create failed - No space left on
        // device" becomes "No space left on device". If the phrase is absent, the whole output is
        // used without its dots.
        if (at >= 0) *errorMsg = output.mid(at + phrase.size()).section(QLatin1Char('\n'), 0, 0);
        else *errorMsg = QString(output).remove(QLatin1Char('.'));
    }
    return false;
}

bool BackupHelper::_makeZIPBackupOfApp(const QString &appPath, const QString &target, QString *errorMsg)
{
    qint64 status = kTaskStatusUnknown;
    // ditto makes a ZIP with -ck. --keepParent puts the bundle folder itself into the archive, so
    // unpacking yields the application and not its loose contents. Unlike the disk image, the
    // result is judged by the exit status.
    const QString output = runAsTaskWithTerminationStatus(
        {dittoToolPath(), QStringLiteral("-ck"), QStringLiteral("--rsrc"), QStringLiteral("--sequesterRsrc"),
         QStringLiteral("--keepParent"), appPath, target},
        &status);
    if (status == 0) return true;
    XQ_CHECK_FAILED("succ", output);
    xq_log_level(3, "Error: ZIP backup of old app before update failed %@ %@", target, trimmedOfWhitespaceAndNewlines(output));
    if (errorMsg) *errorMsg = output;
    return false;
}

// ---- The backup of the download

void BackupHelper::makeBackupOfDownload(const std::shared_ptr<AppInfo> &app, const QString &path, Platform::Progress *progress)
{
    if (defaultInt(kKeepNewBackupsKey) == 0 || !app) return;
    reportUpdateStep(progress, UpdateStep::ArchivingDownload);
    const QString folder = backupFolder(false);
    const std::shared_ptr<VersionNumber> newest = app->newestVersion();
    const QString target = QDir(folder).filePath(backupFileName(
        app->filesystemName(), newest ? newest->distinguishableVersion() : QString(), downloadBackupExtension(path)));
    // Has to be determined before copying, since afterwards the target's presence would say
    // nothing about an earlier file.
    const bool existedBefore = QFileInfo::exists(target) || QFileInfo(target).isSymLink();

    // An existing target is not overwritten; it takes the failure path with EEXIST. So the user is
    // notified here, whereas makeBackupOfApp passes over an existing file with a log line.
    const int error = existedBefore ? EEXIST : Platform::copyItemWithMetadata(path, target);
    if (error == 0) {
        appendRegistryEntry(kKeepNewBackupEntriesKey, target, *app);
        return;
    }
    // The two numbers in the log tell whether the target was already there and whether the folder
    // exists.
    xq_log_level(3, "Error: backup of the download failed: %@ %@ (%i %i)", QString::fromLocal8Bit(std::strerror(error)),
                 target, existedBefore ? 1 : 0, QFileInfo(folder).isDir() ? 1 : 0);
    notify(QStringLiteral("Download Backup Failed"),
           makeLocalizedString("The backup of the download '%@' failed", app->displayName()));
}

// ---- Pruning

void BackupHelper::eraseOldBackups()
{
    // Cleaning comes first so that the limits count files that still exist. Otherwise entries of
    // backups the user deleted by hand would use up the count and push out real ones.
    cleanRegistry(kKeepOldBackupEntriesKey);
    cleanRegistry(kKeepNewBackupEntriesKey);
    const PruneKind downloads{kKeepNewBackupEntriesKey, kBackupNewLocationKey, kKeepNewBackupsPerAppKey, kKeepNewBackupCountKey,
                              "Info: erasing new backup (perapp) as we've run into the limit: %@ : %@",
                              "Info: erasing new backup as we've run into the limit: %@", false};
    const PruneKind installed{kKeepOldBackupEntriesKey, kBackupOldLocationKey, kKeepOldBackupsPerAppKey, kKeepOldBackupCountKey,
                              "Info: erasing old backup (perapp) as we've run into the limit: %@ : %@",
                              "Info: erasing old backup (total) as we've run into the limit: %@", true};
    const bool downloadsPruned = pruneRegistry(downloads);
    const bool installedPruned = pruneRegistry(installed);
    if (downloadsPruned) cleanRegistry(kKeepNewBackupEntriesKey);
    if (installedPruned) cleanRegistry(kKeepOldBackupEntriesKey);
}

// ---- Folders

void BackupHelper::createBackupFolders()
{
    QStringList failedFolders;
    // Handles both folders, with one of three answers for a missing one. The untouched default is
    // created silently, a folder on an external volume is only logged because its disk may just be
    // disconnected, and for others the user is asked to choose again.
    for (const bool old : {true, false}) {
        const QString key = old ? kBackupOldLocationKey : kBackupNewLocationKey;
        const QString setting = defaultString(key);
        const QString folder = Platform::expandTilde(setting);
        if (QFileInfo::exists(folder)) continue;
        if (setting == registeredDefaultString(key)) {
            if (!QDir().mkpath(folder)) failedFolders << folder;
        } else if (Platform::Volumes::isBelowVolumesFolder(setting)) {
            if (old)
                xq_log_level(3, "Error: the backup location for backups of old app versions does not seem to exist - unless you've selected an external disk that is only sometimes connected please choose a new folder");
            else
                xq_log_level(3, "Error: the backup location for backups of downloaded new app versions does not seem to exist - unless you've selected an external disk that is only sometimes connected please choose a new folder");
        } else {
            letUserSelectBackupFolder(old, true);
        }
    }
    // Failures are gathered over both folders so that one message names them all. Closing that
    // message ends the program.
    if (failedFolders.isEmpty()) return;
    showUserMessageThen(QStringLiteral("BackupFolderFatal"), QString(),
                        makeLocalizedString("The backup folder does not exist and cannot be created. This is a fatal error. Please repair permissions for your Library folder.\n\n%@",
                                            failedFolders.join(QLatin1Char('\n'))),
                        [] { Marlolib::exitNow(1); });
}

// Returns the reason as localized text, or an empty string if the folder will do. Existence is
// tested before writing and space, so the user sees the most basic problem first.
QString BackupHelper::backupFolderRefusal(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir())
        return makeLocalizedString("The selected folder '%@' does not exist. Please choose an existing folder for the backups.", folder);
    // Writable means a file can be made there (the permissions alone do not say so for every volume).
    const QString probe = QDir(folder).filePath(QStringLiteral(".velkora-write-test-") + QString::number(QCoreApplication::applicationPid()));
    QFile file(probe);
    const bool writable = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (writable) {
        file.close();
        file.remove();
    } else {
        return makeLocalizedString("The selected folder '%@' cannot be written to. Please choose a folder in which you may create files.", folder);
    }
    const qint64 free = Platform::Volumes::availableCapacity(folder);
    // A negative capacity passes, as in makeBackupOfApp, and the limit is the same one, so an
    // accepted folder is not refused for space at the next backup unless space has shrunk.
    if (free >= 0 && free < kMinimumFreeOnBackupVolume)
        return makeLocalizedString("The volume of the selected folder '%@' is full. Please choose a folder on a volume with at least 1 GB of free space.", folder);
    return QString();
}

void BackupHelper::letUserSelectBackupFolder(bool oldBackupFolder, bool previousSelectionGotInvalid)
{
    const QString key = oldBackupFolder ? kBackupOldLocationKey : kBackupNewLocationKey;
    if (previousSelectionGotInvalid) {
        // Read before the setting is removed, because the message has to name the vanished folder.
        // The panel below then starts from whatever the key yields after the removal.
        const QString vanished = defaultString(key);
        const QString message =
            oldBackupFolder
                ? makeLocalizedString("The selected backup folder '%@' for backups of old app versions prior to updating them does not seem to exist anymore. Please choose another folder", vanished)
                : makeLocalizedString("The selected backup folder '%@' for backups of the downloads of new updates does not seem to exist anymore. Please choose another folder", vanished);
        removeDefault(key);
        showUserMessage(QStringLiteral("BackupFolderVanished"), QString(), message);
    }

    Platform::OpenPanelRequest request;
    request.directory = Platform::expandTilde(defaultString(key));
    request.canChooseDirectories = true;
    request.canChooseFiles = false;
    xq_log_level(3, "LetUserSelectBackupFolder: modal started");
    const QString chosen = Platform::OpenPanel::runModal(request);
    xq_log_level(3, "LetUserSelectBackupFolder: modal ended");
    // Cancelling stores nothing. If the old setting was invalid, it has already been removed by
    // then.
    if (chosen.isEmpty()) return;

    // A folder that cannot hold the backups is refused with the reason.
    const QString refusal = backupFolderRefusal(chosen);
    if (!refusal.isEmpty()) {
        xq_log_level(3, "LetUserSelectBackupFolder: refusing %@: %@", chosen, refusal);
        showUserMessage(QStringLiteral("BackupFolderRefused"), QString(), refusal);
        return;
    }

    bool unexpected = false;
    const QDir dir(chosen);
    // Hidden and system entries are listed too, so the check sees everything in the folder; a
    // subfolder with an ordinary name counts as unexpected. The loop goes on after the first hit
    // so that the log names each offending entry.
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (isAcceptableEntryInBackupFolder(name)) continue;
        xq_log_level(3, "LetUserSelectBackupFolder: refusing to re-select backup folder due to unexpected file: %@", dir.filePath(name));
        unexpected = true;
    }
    if (unexpected) {
        showUserMessage(QStringLiteral("BackupFolderNotEmpty"), QString(),
                        localized(QStringLiteral("The selected folder already contains files. Please select ONLY folders that are empty and reserved for the sole purpose of Velkora storing backups there. Never select a folder that is used for anything else as Velkora may delete folder contents at any time")));
        return;
    }
    // Reached only when both checks have passed, so a refused choice leaves the setting as it was.
    setDefaultString(key, chosen);
}

// ---- Time Machine

bool BackupHelper::isTimeMachineBackingUpApplications()
{
    const QString path = Platform::macPath(QStringLiteral("/Library/Preferences/com.apple.TimeMachine.plist"));
    if (!QFileInfo::exists(path)) return false;
    const QVariantMap settings = Platform::plistFromFile(path).toMap();
    if (!settings.value(QStringLiteral("AutoBackup")).toBool()) return false;
    const QVariantList skipped = settings.value(QStringLiteral("SkipPaths")).toList();
    // Only an exact entry for the folder counts; a skipped single application inside it does not
    // change the answer.
    for (const QVariant &skip : skipped)
        if (skip.toString() == QLatin1String("/Applications")) return false;
    const QVariantList destinations = settings.value(QStringLiteral("Destinations")).toList();
    if (destinations.isEmpty()) return false;
    const QVariantList snapshots = destinations.first().toMap().value(QStringLiteral("SnapshotDates")).toList();
    if (snapshots.isEmpty()) return false;
    const QDateTime last = snapshots.last().toDateTime();
    // Takes the last date in the list as the newest. Two days ago is 172800 seconds and passes;
    // four days ago is 345600 and does not. A date in the future gives a negative distance and
    // passes.
    return last.isValid() && last.secsTo(Platform::Clock::now()) < kTimeMachineSnapshotMaximumAge;
}
