// The command-line client of the desktop program.
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Programs/ProgramSupport.h"

#include <QCoreApplication>

using namespace marlo;

int main(int argc, char **argv)
{
    if (handleVersionArgument(argc, argv, QStringLiteral("velkora_client"))) return 0;
    QCoreApplication app(argc, argv);
    Marlolib library;
    return library.finish(0);
}
