// The command-line installer of one application.
#include "AdditionalEmbeddedTools/CommandLineInstaller.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Programs/ProgramHooks.h"
#include "Programs/ProgramSupport.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    keepStandardStreamsApart();
    keepRunningWhenTheReaderLeaves();
    // A version request ends here, before any application or library object is built and before
    // the hooks are installed.
    if (handleVersionArgument(argc, argv, QStringLiteral("velkora_install"))) return 0;
    QCoreApplication app(argc, argv);
    Marlolib library;
    installCommandLineInstallerProgramHooks();
    // arguments() starts with the program's own name, which mid(1) drops.
    return library.finish(CommandLineInstaller::run(app.arguments().mid(1)));
}
