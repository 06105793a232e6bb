// Calls of the delegate whose windows and jobs are not built yet. Start-up and
// the menus already make these calls; each does nothing (or the least that lets
// start-up go on) until the piece that fills it in replaces its body here.
#include "Shell/AppDelegate.h"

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

// Jobs.
QWidget *AppDelegate::makeStatusItemPopover() { return nullptr; }
