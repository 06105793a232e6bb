// Moving items to the Trash: the desktop's Trash in the freedesktop.org layout,
// the one way every part of the program trashes something.
//
// A trash folder holds "files/<name>" and "info/<name>.trashinfo". The
// information file is made first, exclusively (that reserves the name: the
// item's own, else "<base> 2.<ext>", "<base> 3.<ext>", ...), and holds where the
// item came from (Path=, percent-encoded) and when it was trashed
// (DeletionDate=, local time), so that a file manager can show and restore it.
// Only then is the item moved; when the move fails the information file goes
// again, and when the information cannot be written nothing is moved.
//
// recycle is the workspace's move: the Trash of the item's own volume, with one
// rename. That is the home Trash when it lies on the item's file system, else the
// volume's "$topdir/.Trash/$uid" (where the administrator made a "$topdir/.Trash"
// with the sticky bit) or "$topdir/.Trash-$uid"; those record the path relative
// to the volume's top folder and must be folders of the user, not links. Where
// none can be used nothing is moved. moveToHomeTrash is the Finder's move: the
// item always lands in the user's home Trash, copied with its metadata when it
// lies on another volume; it is first renamed aside in its own folder, so a copy
// that fails puts it back, and the original is removed only once the copy is
// complete.
#pragma once

#include <QString>

#include <functional>

namespace Platform {

class Trash {
public:
    // The workspace's move. False, with *errorDescription, when it failed; on
    // success *pathInTrash (when given) names the item in the Trash.
    static bool recycle(const QString &path, QString *errorDescription, QString *pathInTrash = nullptr);
    // The Finder's move into the home Trash, from any volume. As recycle.
    static bool moveToHomeTrash(const QString &path, QString *errorDescription, QString *pathInTrash = nullptr);

    // The user's home Trash: "<data home>/Trash" ($XDG_DATA_HOME, else
    // "~/.local/share").
    static QString homeTrashFolder();
    // The information file of an item in a Trash ("<trash>/files/<name>" gives
    // "<trash>/info/<name>.trashinfo").
    static QString infoFileOf(const QString &pathInTrash);

    // While set, recycle answers through this function instead (tests); an
    // empty function gives the real move back.
    using RecycleOverride = std::function<bool(const QString &path, QString *errorDescription)>;
    static void setRecycleOverride(RecycleOverride answer);
};

} // namespace Platform
