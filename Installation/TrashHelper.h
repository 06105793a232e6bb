// Moving an installed application to the Trash on the user's request, and then
// dropping its record from the engine's list.
//
// The workspace's move (Platform::Trash::recycle) runs first; when it fails, the
// Finder's move (Platform::Trash::moveToHomeTrash, which also crosses volumes).
// The record leaves the list only after a successful move; a failed one is only
// logged. No path ever reaches a shell or a script.
#pragma once

#include <functional>
#include <memory>

class AppInfo;

class TrashHelper {
public:
    // Starts the move on a background queue and returns at once; the record is
    // removed on the main thread once the bundle is in the Trash. Main thread.
    static void trashApp(const std::shared_ptr<AppInfo> &app);
    // The fallback through the Finder; true when the bundle is in the Trash (the
    // record is then removed). Any thread.
    static bool _trashAppViaAppleScript(const std::shared_ptr<AppInfo> &app);

    // How a record leaves the engine's list (the engine's removeApps with the
    // record alone); installed by the engine. Without it nothing is removed.
    using ListRemoval = std::function<void(const std::shared_ptr<AppInfo> &app)>;
    static void setListRemoval(ListRemoval removal);
    static bool hasListRemoval();
};
