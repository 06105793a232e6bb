// The desktop program: the application, its delegate, the run.
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/DebuggerAttachment.h"
#include "Platform/Dispatch.h"
#include "Programs/ProgramHooks.h"
#include "Programs/ProgramSupport.h"
#include "Shell/AppDelegate.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Before anything else runs: no other process of the user may attach to this
    // one, which the privileged helper trusts with its requests.
    Platform::denyDebuggerAttachment();
    keepStandardStreamsApart();
    if (handleVersionArgument(argc, argv, QStringLiteral("Velkora"))) return 0;
    // The web engine comes with the first web page (a module loaded later), and
    // so does the shared graphics context it draws with (WebViews::shareGraphicsContexts).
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
