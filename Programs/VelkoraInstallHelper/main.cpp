// The link installer: installs one application when a "velkora://" link is followed.
#include "AdditionalEmbeddedTools/InstallHelperAppDelegate.h"
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Programs/ProgramHooks.h"
#include "Programs/ProgramSupport.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char **argv)
{
    keepStandardStreamsApart();
    if (handleVersionArgument(argc, argv, QStringLiteral("VelkoraInstallHelper"))) return 0;
    // The desktop program starts it with the test address or "--quitAfterLaunch":
    // it ends at once, before it needs a display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (InstallHelper::AppDelegate::shouldQuitAtOnce(arguments)) return 0;
    QApplication app(argc, argv);
    WidgetAlertPresenter::install();
    Marlolib library;
    installLinkInstallerProgramHooks();
    InstallHelper::AppDelegate::initialize();
    InstallHelper::AppDelegate delegate;
    return library.finish(delegate.run(arguments));
}
