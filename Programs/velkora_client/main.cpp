// The command-line client of the desktop program.
#include "Client/VKCLIProgram.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Programs/ProgramHooks.h"
#include "Programs/ProgramSupport.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    keepStandardStreamsApart();
    keepRunningWhenTheReaderLeaves();
    // The version argument is answered before QCoreApplication and the library exist, so this path
    // returns without calling library.finish.
    if (handleVersionArgument(argc, argv, QStringLiteral("velkora_client"))) return 0;
    QCoreApplication app(argc, argv);
    Marlolib library;
    installClientProgramHooks();
    // What finish returns becomes the exit status.
    return library.finish(VKCLIMain(argc, argv));
}
