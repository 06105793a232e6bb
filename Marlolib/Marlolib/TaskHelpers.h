// Running a system tool as a child process and collecting what it prints.
//
// The command line is a list: element 0 the absolute path of the executable, the
// others its arguments, each reaching the process as one argument (no shell, no
// search path, no quoting). The process inherits the environment, the working
// folder and standard input. Every call blocks its thread until the end described
// at each member; call them from background threads.
//
// The termination status is the exit code of a process that ended normally, or
// the number of the signal that ended it. When no status can be given (the
// process could not be started, or it still runs when the call returns) the
// location receives kTaskStatusUnknown, never a value that reads as success.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace marlo {

constexpr qint64 kTaskStatusUnknown = -1;

// The output text (standard output and standard error), or null when the process
// cannot be started.
QString runAsTask(const QStringList &commandLine);

// Standard output and standard error are read through two pipes, and each appears
// in the answer as one block, in the order in which the streams end. The call
// returns when both streams are closed, or when the process has ended and what
// it left in the pipes is read (a process it started that keeps a stream open is
// not waited for). The answer is empty, not null, when the process wrote nothing.
QString runAsTaskWithTerminationStatus(const QStringList &commandLine, qint64 *terminationStatus);

// Receives each piece of output as it arrives, and a null text at the end.
using TaskProgressBlock = std::function<void(const QString &text)>;

// Standard output and standard error go through one pipe, interleaved as the
// process writes them; every piece is handed to the progress block (on the
// calling thread, one call at a time) as it arrives. The call returns when the
// process has ended and everything it wrote has been read.
QString runAsTaskWithProgressBlock(const QStringList &commandLine, const TaskProgressBlock &progress);
QString runAsTaskWithProgressBlock(const QStringList &commandLine, const TaskProgressBlock &progress,
                                   qint64 *terminationStatus);

} // namespace marlo
