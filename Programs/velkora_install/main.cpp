// The command-line installer of one application.
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Programs/ProgramHooks.h"
#include "Programs/ProgramSupport.h"

#include <QCoreApplication>

using namespace marlo;

int main(int argc, char **argv)
{
    if (handleVersionArgument(argc, argv, QStringLiteral("velkora_install"))) return 0;
    QCoreApplication app(argc, argv);
    Marlolib library;
    installCommandLineInstallerProgramHooks();
    return library.finish(0);
}
