// Calls of the delegate whose windows and jobs are not built yet. Start-up and
// the menus already make these calls; each does nothing (or the least that lets
// start-up go on) until the piece that fills it in replaces its body here.
#include "Shell/AppDelegate.h"

#include "Installation/BackupHelper.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"

using namespace marlo;

// Windows.
void AppDelegate::openMainWindow(const QVariant &) {}
void AppDelegate::openPreferencesWindow(const QVariant &) {}

// The Dock icon, the badges and the update rows of the status menu.
void AppDelegate::updateIconStyle(bool) {}
void AppDelegate::updateAppIconBadging() {}
void AppDelegate::updateStatusMenu() {}

// Commands and jobs.
void AppDelegate::forceRescanClicked(const QVariant &) {}
void AppDelegate::updateHomepagesFromServer() {}
QWidget *AppDelegate::makeStatusItemPopover() { return nullptr; }

// Reactions to the engine's scans and updates.
void AppDelegate::scanDidBegin(const Platform::Notification &) {}
void AppDelegate::scanDidStopScanningApp(const Platform::Notification &) {}
void AppDelegate::scanDidFinish(const Platform::Notification &) {}
void AppDelegate::updateDidBegin() {}
void AppDelegate::updateDidStopUpdatingApp(const Platform::Notification &) {}
void AppDelegate::updateDidFinish(const Platform::Notification &)
{
    // After every batch of updates, the backups beyond their counts go.
    BackupHelper::eraseOldBackups();
}
