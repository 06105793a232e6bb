// The desktop program.
#include "Engine/Velkora.h"
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Programs/ProgramHooks.h"
#include "Programs/ProgramSupport.h"

#include <QApplication>

using namespace marlo;

int main(int argc, char **argv)
{
    if (handleVersionArgument(argc, argv, QStringLiteral("Velkora"))) return 0;
    QApplication app(argc, argv);
    WidgetAlertPresenter::install();
    MarlolibOptions options;
    options.desktop = true;
    Marlolib library(options);
    installDesktopProgramHooks();
    // The engine's system-version globals, checked now that failed checks are reported.
    Velkora::setupGlobals();
    xq_log_enablecapturetofile(QUrl::fromLocalFile(xq->suppDir() + QStringLiteral("/Velkora.log")), 26214400, 3);
    xq_log_level(5, "Info: %@ started", velkoraVersionLine(QStringLiteral("Velkora")));
    // The engine loads the configuration file (the inventory's fix-ups follow every
    // file it loads) and the saved list.
    Velkora::sharedInstance()->setupInstance();
    return 0;
}
