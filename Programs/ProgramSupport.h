// What the four programs share at start.
#pragma once

#include <QString>

// "<name> <version> (<build>)" of this build.
QString velkoraVersionLine(const QString &programName);

// True when the arguments ask for the version line (it has then been printed).
bool handleVersionArgument(int argc, char **argv, const QString &programName);
