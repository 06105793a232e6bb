// Child processes: one executable started with an argument vector (no shell, no
// search path), its standard output and standard error read through pipes.
//
// The child inherits the environment (with the additions given before start),
// the working folder and standard input of this process, and starts with every signal at its default disposition and none
// blocked. A child that is still running when its ChildProcess is destroyed keeps
// running; it is collected in the background when it ends, so it never lingers as
// a zombie.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

namespace Platform {

class ChildProcess {
public:
    enum class Output {
        Separate,   // stream 1 is standard output, stream 2 standard error
        Merged,     // both go to stream 1, interleaved as the child writes them
        Inherited,  // no pipes: the child writes to this process's own output and error
    };

    enum class Input {
        Inherited,  // the child reads this process's standard input
        Pipe,       // the child reads what writeInput() sends, until closeInput()
        Null,       // the child reads nothing (/dev/null)
    };

    enum class ReadUntil {
        // Every stream has ended, or the process has ended (see readOutput).
        StreamsEndOrExit,
        // The process has ended.
        Exit,
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // "NAME=value" entries the child's environment gets in addition to this
    // process's (replacing inherited ones of the same name). Call before start().
    void setEnvironmentAdditions(const QStringList &entries) { m_environmentAdditions = entries; }
    // The most memory the child may take for its data (RLIMIT_DATA: its heap and
    // every other private mapping it may write), set in the child before it
    // executes the program, so that a child that grows past it fails and this
    // process does not; 0, as it is: no limit of its own. Call before start().
    void setMemoryLimit(quint64 bytes) { m_memoryLimit = bytes; }

    // Starts commandLine[0] with the other elements as its arguments. False, with
    // the reason in *error, when it cannot be started (missing executable, no
    // permission, empty command line).
    bool start(const QStringList &commandLine, Output output, QString *error = nullptr,
               Input input = Input::Inherited);

    // Input::Pipe: writes all bytes to the child's standard input, blocking while
    // the pipe is full. False with *errorNumber (EPIPE when the child stopped
    // reading) on failure; a closed pipe never raises SIGPIPE in this process.
    bool writeInput(const char *data, qsizetype size, int *errorNumber = nullptr);
    // Closes the writing end: the child sees the end of its input.
    void closeInput();

    // Reads the output on the calling thread, handing every piece read to onData
    // (stream 1 or 2) and the end of each stream to onEnd, until the condition
    // holds. When the process has ended, whatever it left in the pipes is read
    // before returning, but a stream that something else (a process it started)
    // still holds open is not waited for.
    //
    // With a silence limit (milliseconds, > 0) the reading also ends when neither
    // stream delivered anything for that long while the condition does not hold
    // yet; with a time limit (milliseconds, > 0) it ends once that long has
    // passed, however much the streams delivered. The answer is then false and
    // the process is left running.
    bool readOutput(ReadUntil until, const std::function<void(int stream, const QByteArray &bytes)> &onData,
                    const std::function<void(int stream)> &onEnd, int silenceLimitMs = 0, int timeLimitMs = 0);

    // Whether the process has ended, waiting for it up to timeoutMs (0: just look).
    bool waitForExit(int timeoutMs);
    bool hasExited() const { return m_exited; }
    // The exit code, or the signal's number when a signal ended it; -1 while running.
    int exitStatus() const { return m_status; }
    bool wasSignalled() const { return m_signalled; }
    // Sends the signal to the child while it runs.
    void sendSignal(int signalNumber);
    pid_t pid() const { return m_pid; }

private:
    bool reap(bool block);
    void closeFd(int &fd);

    QStringList m_environmentAdditions;
    quint64 m_memoryLimit = 0;
    pid_t m_pid = -1;
    int m_fds[3] = {-1, -1, -1};   // [0]: writing end of the input pipe; [1] and [2]: reading ends of the output pipes
    int m_pidFd = -1;
    bool m_exited = false;
    bool m_signalled = false;
    int m_status = -1;
};

// Ends this process (SIGKILL) when the process that started it ends, and at once
// where that one has ended already: for work a parent watches and bounds, which
// must not outlive it.
void endWithParent();

// Starts `executable` (no arguments) once the process `processIdentifier` has
// ended (a zombie counts as ended), in a session of its own and holding none of
// this process's open files, so that it outlives this process. False when the
// waiting process could not be started.
bool startWhenProcessEnds(qint64 processIdentifier, const QString &executable);

} // namespace Platform
