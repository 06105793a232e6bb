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
void AppDelegate::openWelcomeWizard(const QVariant &)
{
    // No wizard to show: it ends at once, without a choice, and launching runs
    // its checks again as after a finished wizard.
    xq_log_level(5, "Info: no welcome wizard in this build, starting without one");
    setDefaultInt(QStringLiteral("WelcomeAssistantDone"), 1);
    QPointer<AppDelegate> self(this);
    dispatch_async_main([self] {
        if (self) self->applicationDidFinishLaunching();
    });
}

// The badges and the update rows of the status menu.
void AppDelegate::updateAppIconBadging() {}
void AppDelegate::updateStatusMenu() {}

// Jobs.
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
