// Calls of the delegate whose windows and jobs are not built yet. Start-up and
// the menus already make these calls; each does nothing (or the least that lets
// start-up go on) until the piece that fills it in replaces its body here.
#include "Shell/AppDelegate.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"

using namespace marlo;

// Windows: the status menu's commands that open them say they are not there yet.
void AppDelegate::openMainWindow(const QVariant &)
{
    xq_log_level(3, "Info: the main window is not part of this build yet");
}
void AppDelegate::openPreferencesWindow(const QVariant &)
{
    xq_log_level(3, "Info: the settings window is not part of this build yet");
}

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

// The Dock icon's style.
void AppDelegate::updateIconStyle(bool) {}

// Jobs.
void AppDelegate::performVersionUpgrade() {}
QWidget *AppDelegate::makeStatusItemPopover() { return nullptr; }
