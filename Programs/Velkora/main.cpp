// The desktop program: the application, its delegate, the run.
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Dispatch.h"
#include "Programs/ProgramHooks.h"
#include "Programs/ProgramSupport.h"
#include "Shell/AppDelegate.h"

#include <QApplication>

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
    return library.finish(delegate.run());
}
