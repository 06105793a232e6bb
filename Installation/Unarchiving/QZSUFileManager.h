// The file operations that replacing a bundle needs: the quarantine mark of a
// whole bundle, checked copies and moves (a move across volumes copies and
// deletes), the owner and group of the bundle being replaced, file times,
// folders, temporary folders on the right volume, removal.
//
// Items are named by paths. Every operation answers YES or NO (the temporary
// folder its path or a null text) and fills *error when one is asked for; the
// result never depends on whether it is. Links are never followed: a link is
// changed itself, never its target. An item exists when its attributes can be
// read without following a final link (a dangling link exists).
//
// The quarantine mark is the extended attribute "com.apple.quarantine" (on this
// platform "user.com.apple.quarantine"). Errors of the checks carry the
// platform's domains and codes (Cocoa 4 missing, 516 exists, 257 unreadable
// attribute, 258 unrepresentable path; POSIX errno; OSStatus for copies).
#pragma once

#include "Platform/Error.h"

#include <QString>

class QZSUFileManager {
public:
    QZSUFileManager();

    // Removes the mark from the item and everything below it. The first failure
    // makes the answer NO; the walk always goes on to the end.
    bool releaseItemFromQuarantineAtRootURL(const QString &root, Platform::Error *error);

    // The source must exist, the destination's folder must exist and the
    // destination must not; the copy keeps metadata (Platform/FileCopy.h).
    bool copyItemAtURL(const QString &source, const QString &destination, Platform::Error *error);
    // The same checks; across volumes a copy, then the removal of the source (a
    // failed removal leaves both); on one volume a rename.
    bool moveItemAtURL(const QString &source, const QString &destination, Platform::Error *error);

    // Gives the root item (and, unless it already has them, everything below it)
    // the owner and group of the match. With force, each item whose
    // counterpart in the match's tree has other owners than the match or special
    // permission bits also takes that counterpart's owner, group and
    // permissions, without the special bits and without write permission for
    // others; failures of that are only logged.
    bool changeOwnerAndGroupOfItemAtRootURL(const QString &root, const QString &match, Platform::Error *error,
                                            bool forceFileLevelPermissionFixes);

    // Sets the access time of the root and everything below it to now, and makes
    // each item readable by everyone (folders and executables also searchable);
    // modification times stay.
    bool updateAccessTimeOfItemAtRootURL(const QString &root, Platform::Error *error);
    // Sets both times of this one item to now.
    bool updateModificationAndAccessTimeOfItemAtURL(const QString &item, Platform::Error *error);

    // Nothing may exist there and the parent must be a folder; no intermediate folders.
    bool makeDirectoryAtURL(const QString &folder, Platform::Error *error);
    // A new, empty folder on the volume of the given folder: the platform's
    // item-replacement folder, else "<folder>/<name>" (then " (2)", " (3)", ...).
    QString makeTemporaryDirectoryWithPreferredName(const QString &preferredName, const QString &appropriateForDirectory,
                                                    Platform::Error *error);
    // Removes the item, whole folder trees included.
    bool removeItemAtURL(const QString &item, Platform::Error *error);

    static const QString kQuarantineAttribute;   // "com.apple.quarantine"

private:
    bool _itemExistsAtURL(const QString &path) const;
    bool _itemExistsAtURL(const QString &path, bool *isDirectory) const;
    bool _changeOwnerAndGroupOfItemAtURL(const QString &path, uint ownerID, uint groupID, Platform::Error *error);
    bool _updateItemAtURL(const QString &path, const struct timespec &accessTime, Platform::Error *error);
};
