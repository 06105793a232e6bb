// Moving items to the Trash: the desktop's Trash in the freedesktop.org
// layout ("files/" and "info/<name>.trashinfo").
//
// recycle is the workspace's move: QFile::moveToTrash, which renames the item into
// the Trash of its own volume (the home Trash, or the volume's ".Trash-<uid>")
// and fails where a rename cannot work. moveToHomeTrash is the Finder's move: the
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

    // While set, recycle answers through this function instead (tests); an
    // empty function gives the real move back.
    using RecycleOverride = std::function<bool(const QString &path, QString *errorDescription)>;
    static void setRecycleOverride(RecycleOverride answer);
};

} // namespace Platform
