// The desktop program: the application, its delegate, the run.
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Dispatch.h"
#include "Programs/ProgramHooks.h"
#include "Programs/ProgramSupport.h"
#include "Shell/AppDelegate.h"

#include <QApplication>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (handleVersionArgument(argc, argv, QStringLiteral("Velkora"))) return 0;
    QApplication app(argc, argv);
    WidgetAlertPresenter::install();
    MarlolibOptions options;
    options.desktop = true;
    Marlolib library(options);
    installDesktopProgramHooks();
    AppDelegate::initialize();
    AppDelegate delegate;
    const int status = delegate.run();
    // Background work still running (a download begun at start) must not meet
    // the objects that exit() destroys: let it end, or leave without them. The
    // settings and the log are written by now.
    bool idle = true;
    for (auto priority : {Platform::BackgroundPriority::Default, Platform::BackgroundPriority::UserInitiated})
        idle = Platform::backgroundPool(priority)->waitForDone(3000) && idle;
    if (!idle) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
