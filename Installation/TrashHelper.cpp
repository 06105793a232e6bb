/*
 * Moves an app to the trash on a background queue, trying the platform's recycle first and a move
 * to the home trash second. Either success queues the registered list removal on the main queue.
 * If both fail, the errors are logged and the list stays as it was.
 */
#include "Installation/TrashHelper.h"

#include "DataModel/AppInfo.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/HookSlot.h"
#include "Platform/Trash.h"

using namespace marlo;

namespace {

Platform::HookSlot<TrashHelper::ListRemoval> &listRemoval()
{
    static Platform::HookSlot<TrashHelper::ListRemoval> slot;
    return slot;
}

void removeFromList(const std::shared_ptr<AppInfo> &app)
{
    // The slot is read when the block runs, not when it is queued; with no removal set, nothing
    // happens.
    dispatch_async_main([app] {
        if (const TrashHelper::ListRemoval remove = listRemoval().get()) remove(app);
    });
}

} // namespace

void TrashHelper::setListRemoval(ListRemoval removal) { listRemoval().set(std::move(removal)); }

bool TrashHelper::hasListRemoval() { return listRemoval().isSet(); }

void TrashHelper::trashApp(const std::shared_ptr<AppInfo> &app)
{
    if (!app) return;
    dispatch_async_back([app] {
        QString error;
        if (Platform::Trash::recycle(app->path(), &error)) {
            removeFromList(app);
            return;
        }
        // The space before the second "Error:" is a no-break space.
        xq_log_level(3, "Error: unable to trash app - retrying via Apple Script: %@\u00a0Error: %@", app->path(), error);
        _trashAppViaAppleScript(app);
    });
}

// Runs on the caller's thread and needs a non-null app. True means trashed, though the list
// removal may still be pending.
bool TrashHelper::_trashAppViaAppleScript(const std::shared_ptr<AppInfo> &app)
{
    QString error;
    if (!Platform::Trash::moveToHomeTrash(app->path(), &error)) {
        xq_log_level(3, "Error: trashing app failed: NSAppleScriptErrorMessage: %@", error);
        return false;
    }
    removeFromList(app);
    return true;
}
