#include "Programs/ProgramSupport.h"

#include <cstdio>
#include <cstring>

QString velkoraVersionLine(const QString &programName)
{
    return QStringLiteral("%1 %2 (%3)").arg(programName, QStringLiteral(VELKORA_VERSION_STRING), QStringLiteral(VELKORA_BUILD_NUMBER));
}

bool handleVersionArgument(int argc, char **argv, const QString &programName)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", velkoraVersionLine(programName).toUtf8().constData());
            return true;
        }
    }
    return false;
}
