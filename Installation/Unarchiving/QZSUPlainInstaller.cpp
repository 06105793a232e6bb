/*
 * Replaces an installed application by a prepared update in a fixed series of steps, reporting
 * progress between them. The new bundle is moved out of its original place into a temporary folder
 * and gets its quarantine, ownership and times settled there, before it becomes visible at the
 * destination. SwapJournal then swaps it in place, or two moves by QZSUFileManager bring it to
 * another path. Steps that only polish the bundle log their failures and go on; those the
 * replacement depends on clean up the temporary folders and answer false. Tags, comment and icon
 * are carried over last, while the old bundle still exists.
 */
#include "Installation/Unarchiving/QZSUPlainInstaller.h"

#include "Installation/PrivilegedTools/SwapJournal.h"
#include "Installation/Unarchiving/QZSUFileManager.h"
#include "Installation/Unarchiving/QZSUUnarchiver.h"
#include "Inventory/FinderTags.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/FinderInfo.h"
#include "Platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <unistd.h>

using namespace marlo;

namespace {

// The bundles whose helper may carry special permission bits, so that their
// owners and permissions are taken over file by file.
const char *const kFileLevelFixesBundleName = "SuperDuper!.app";

// Drops the folder and the last suffix only: "/Applications/Foo 1.2.app" gives "Foo 1.2".
QString withoutExtension(const QString &path) { return QFileInfo(path).completeBaseName(); }

} // namespace

QString QZSUPlainInstaller::journalFolder()
{
    // Without the global xq there is no support folder to build on, and the answer is a null text.
    return xq ? xq->suppDir() + QStringLiteral("/SwapJournal") : QString();
}

QStringList QZSUPlainInstaller::finishInterruptedUpdates()
{
    const QStringList done = SwapJournal::replay(journalFolder());
    for (const QString &line : done) xq_log_level(3, "Warning: %@", line);
    return done;
}

bool QZSUPlainInstaller::updateAppAtURL(const QString &installedApp, const QString &destinationApp, const QString &update,
                                        bool unquarantine, const std::function<void(double)> &progressBlock,
                                        Platform::Error *error)
{
    auto progress = [&](double value) {
        // Calling an empty std::function throws, so the block is tested here once for all the
        // steps.
        if (progressBlock) progressBlock(value);
    };
    if (installedApp.isEmpty() || update.isEmpty()) {
        xq_log_level(3, "Failed to perform installation because either installation URL (%@) or new URL (%@) is nil",
                     installedApp, update);
        setError(error, Platform::Error::withDescription(QZSUErrorDomain, QZSUInstallationError,
                                                         QStringLiteral("Failed to perform installation because the paths to install at and from are not valid")));
        return false;
    }
    progress(0.1);

    QZSUFileManager fileManager;
    // This runs before any temporary folder exists, so a failure can return without cleaning up.
    if (!fileManager.updateAccessTimeOfItemAtRootURL(update, error)) {
        xq_log_level(3, "Failed to recursively update new application's modification time before moving into temporary directory");
        return false;
    }
    const QString installedFolder = QFileInfo(installedApp).path();
    // Asking for a folder near the installed bundle puts the new one on the same volume, so the
    // slow copy, if any, happens now and the later swap does not have to cross volumes. When a
    // folder has to be made by name, "Foo.app" leads to "Foo (Incomplete Update)" beside it.
    const QString newFolder = fileManager.makeTemporaryDirectoryWithPreferredName(
        withoutExtension(installedApp) + QStringLiteral(" (Incomplete Update)"), installedFolder, error);
    if (newFolder.isEmpty()) {
        xq_log_level(3, "Failed to make new temp directory");
        return false;
    }
    progress(0.2);

    // Moving a folder to another parent can require write permission on the folder itself. The
    // bundle's top folder is therefore set to 0755; if that fails, the move below decides.
    if (::access(QFile::encodeName(update).constData(), W_OK) != 0) {
        xq_log_level(5, "Info: this app has broken permissions - please report this to the vendor: %@", QFileInfo(update).fileName());
        if (!QFile::setPermissions(update, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
            xq_log_level(3, "Failed to change permissions so that app is movable %@", update);
    }
    const QString movedApp = QDir(newFolder).filePath(QFileInfo(update).fileName());
    if (!fileManager.moveItemAtURL(update, movedApp, error)) {
        xq_log_level(3, "Failed to move the new app from %@ to its temp directory at %@", update, movedApp);
        // The cleanup passes no error, so the caller keeps the one that explains the failed move.
        fileManager.removeItemAtURL(newFolder, nullptr);
        return false;
    }
    progress(0.3);

    if (unquarantine) {
        // A separate error is used because a mark that stays does not stop the installation; the
        // caller's error must not be filled on a run that succeeds.
        Platform::Error quarantineError;
        if (!fileManager.releaseItemFromQuarantineAtRootURL(movedApp, &quarantineError))
            xq_log_level(3, "Failed to release quarantine at %@ with error %@", movedApp, quarantineError.description());
    }
    if (!Platform::changeFinderFlags(movedApp, 0, Platform::FinderFlags::kIsInvisible))
        xq_log_level(3, "Failed to make app visible %@", movedApp);
    progress(0.4);

    // The whole file name must match, case included. Other bundles take the plain route, where the
    // root's owner and group decide for the tree.
    const bool forceFixes = QFileInfo(movedApp).fileName() == QLatin1String(kFileLevelFixesBundleName);
    if (!fileManager.changeOwnerAndGroupOfItemAtRootURL(movedApp, installedApp, nullptr, forceFixes))
        xq_log_level(3, "Failed to change owner and group of new app at %@ to match old app at %@", movedApp, installedApp);
    progress(0.5);

    Platform::Error timeError;
    if (!fileManager.updateModificationAndAccessTimeOfItemAtURL(movedApp, &timeError))
        xq_log_level(3, "Failed to update modification and access time of new app at %@ %@", movedApp, timeError.description());
    progress(0.6);

    const QString oldFolder = fileManager.makeTemporaryDirectoryWithPreferredName(withoutExtension(installedApp), installedFolder, error);
    if (oldFolder.isEmpty()) {
        xq_log_level(3, "Failed to create temporary directory for old app at %@", installedApp);
        // The update was moved into this folder, so it is deleted as well; from here on a failed
        // run leaves nothing at the update's original path to retry with.
        fileManager.removeItemAtURL(newFolder, nullptr);
        return false;
    }
    progress(0.7);

    const QString oldApp = QDir(oldFolder).filePath(QFileInfo(installedApp).fileName());
    progress(0.8);
    QString oldBundle = oldApp;   // where the installed bundle is once the new one has its place
    // The paths are compared as cleaned text: "/Applications/Foo.app/" equals
    // "/Applications/Foo.app", but links are not resolved.
    if (QDir::cleanPath(destinationApp) == QDir::cleanPath(installedApp)) {
        // In place: one exchange, or two renames the journal can finish or undo;
        // the application is never missing, whatever interrupts the program.
        const SwapJournal::Outcome swapped = SwapJournal::replace({installedApp, movedApp, oldApp, {newFolder, oldFolder}},
                                                                  journalFolder());
        if (!swapped.ok) {
            xq_log_level(3, "Failed to move new app at %@ to final destination %@", movedApp, destinationApp);
            // An outcome without an error number is reported as EIO, since 0 would read as
            // success.
            setError(error, Platform::Error::posix(swapped.errorNumber ? swapped.errorNumber : EIO, swapped.why));
            fileManager.removeItemAtURL(newFolder, nullptr);
            fileManager.removeItemAtURL(oldFolder, nullptr);
            return false;
        }
        // The swap says where the installed bundle ended up, which need not be oldApp. The steps
        // below must read from this path.
        oldBundle = swapped.oldBundle;
    } else {
        // Under another name or in another folder: the new bundle first, so that
        // one copy of the application is always there; then the installed one goes.
        if (!fileManager.moveItemAtURL(movedApp, destinationApp, error)) {
            xq_log_level(3, "Failed to move new app at %@ to final destination %@", movedApp, destinationApp);
            fileManager.removeItemAtURL(newFolder, nullptr);
            fileManager.removeItemAtURL(oldFolder, nullptr);
            return false;
        }
        if (!fileManager.moveItemAtURL(installedApp, oldApp, error)) {
            xq_log_level(3, "Failed to move the old app at %@ to a temporary location at %@", installedApp, oldApp);
            // The installed bundle is still in its place, so the new one is taken away from the
            // destination again and then deleted with its folder. No error is passed, which keeps
            // the one from the failed move.
            fileManager.moveItemAtURL(destinationApp, movedApp, nullptr);
            fileManager.removeItemAtURL(newFolder, nullptr);
            fileManager.removeItemAtURL(oldFolder, nullptr);
            return false;
        }
    }
    progress(0.9);

    // What the user gave the installed bundle stays with the application.
    const QUrl oldURL = QUrl::fromLocalFile(oldBundle);
    const QUrl newURL = QUrl::fromLocalFile(destinationApp);
    const TagDictionary oldTags = tags(oldURL);
    // Empty tags are not written, so they cannot wipe out what the new bundle may carry; the
    // comment below is handled the same way.
    if (!oldTags.isEmpty()) setTags(newURL, oldTags);
    const QString comment = finderComments(oldURL);
    if (!comment.isEmpty()) setFinderComments(newURL, comment);
    // The file's name really ends in a carriage return. The icon is copied only when the old
    // bundle has one and the new bundle brings none of its own.
    const QString customIcon = QStringLiteral("/Icon\r");
    if (QFileInfo::exists(oldBundle + customIcon) && !QFileInfo::exists(destinationApp + customIcon))
        Platform::Workspace::sharedWorkspace()->copyCustomIcon(oldBundle, destinationApp);

    // Both folders go last, because the old bundle has been read until now. A failed removal does
    // not change the answer: the new application is already in place.
    fileManager.removeItemAtURL(oldFolder, nullptr);
    fileManager.removeItemAtURL(newFolder, nullptr);
    progress(1.0);
    return true;
}
