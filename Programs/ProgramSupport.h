// What the four programs share at start.
#pragma once

#include <QString>

// "<name> <version> (<build>)" of this build.
QString velkoraVersionLine(const QString &programName);

// True when the arguments ask for the version line (it has then been printed).
bool handleVersionArgument(int argc, char **argv, const QString &programName);

// For the command-line programs: a reader of their output that goes away (the
// end of "| head") makes further writes fail instead of ending the process, so
// that work under way is finished and its exit status still tells how it went.
// Children started through Platform::ChildProcess get the default back.
void keepRunningWhenTheReaderLeaves();

// For every program, first thing: a standard stream (0, 1 or 2) the program was
// started without is opened on /dev/null, read-only, so that the next file the
// program opens does not take its number and receive its output; writes to a
// stream that was closed keep failing.
void keepStandardStreamsApart();
