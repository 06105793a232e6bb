// The link installer: installs one application when a "velkora://" link is followed.
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Programs/ProgramHooks.h"
#include "Programs/ProgramSupport.h"

#include <QApplication>

using namespace marlo;

int main(int argc, char **argv)
{
    if (handleVersionArgument(argc, argv, QStringLiteral("VelkoraInstallHelper"))) return 0;
    QApplication app(argc, argv);
    WidgetAlertPresenter::install();
    Marlolib library;
    installLinkInstallerProgramHooks();
    return library.finish(0);
}
