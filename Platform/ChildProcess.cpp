/*
 * Runs a program as a child, with its streams on pipes where asked, and follows it to its end.
 * start() spawns it and stores this side's pipe ends in m_fds (0 input, 1 output, 2 errors), where
 * -1 means absent or closed. writeInput() and closeInput() serve the first, while readOutput()
 * polls the other two together with a process descriptor. reap() records the exit status for
 * sendSignal(), waitForExit() and readOutput(), and m_exited then keeps the process number from
 * being used again. Two free functions at the end tie the life of one process to that of another.
 */
#include "Platform/ChildProcess.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace Platform {

namespace {

constexpr qsizetype kReadChunk = 65536;

// The descriptor polls as readable once the process has ended, which lets readOutput() wait for
// output and exit in one call. It is -1 where the kernel or its headers lack the call; the callers
// then look with waitpid at intervals.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

// One read; answers the byte count, 0 at the end of the stream, -1 when nothing
// is there right now.
qsizetype readOnce(int fd, QByteArray &buffer)
{
    // Back to full size, since the last read shrank the buffer to what it got.
    buffer.resize(kReadChunk);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n >= 0) {
            buffer.resize(n);
            return n;
        }
        if (errno == EINTR) continue;
        buffer.clear();
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        return 0;   // a broken stream counts as ended
    }
}

// Starts the program as start()'s posix_spawn does (its input, output and error
// the descriptors given, -1 to keep this process's, the input /dev/null where
// asked; every signal at its default and none blocked), with its data limited
// to `limit` bytes before it executes: 0, or the error number where it cannot
// be started. Between fork and exec the child calls only what is
// async-signal-safe.
int spawnWithMemoryLimit(pid_t *pid, char *const argv[], char *const envp[], int input, bool nullInput, int output, int error,
                         rlim_t limit)
{
    // Both ends close on exec. That makes a successful execve visible as the end of the stream,
    // and keeps programs started meanwhile by other threads from holding the write end open.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t child = ::fork();
    if (child == 0) {
        // A descriptor already in its place keeps it past exec.
        const auto place = [](int from, int to) { return from == to ? ::fcntl(to, F_SETFD, 0) : ::dup2(from, to); };
        if (nullInput) input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int failure = 0;
        if ((input >= 0 && place(input, STDIN_FILENO) < 0) || (nullInput && input < 0)
            || (output >= 0 && place(output, STDOUT_FILENO) < 0) || (error >= 0 && place(error, STDERR_FILENO) < 0))
            failure = errno;
        struct sigaction initial {};
        initial.sa_handler = SIG_DFL;
        // Handlers go before the mask is opened, so a signal arriving now cannot run one of this
        // process's handlers in the child. SIGKILL and SIGSTOP refuse the call, but they are at
        // their default anyway.
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) ::sigaction(signalNumber, &initial, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Soft and hard limit are the same, so a program without privileges cannot raise its own.
        // Being set after the fork, they leave this process unlimited.
        const rlimit data{limit, limit};
        if (!failure && ::setrlimit(RLIMIT_DATA, &data) != 0) failure = errno;
        if (!failure) {
            ::execve(argv[0], argv, envp);
            failure = errno;
        }
        [[maybe_unused]] const ssize_t said = ::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    // Saved at once, because the close that follows may change errno.
    const int forkError = errno;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return forkError;
    }
    // The report's end closes as the program is executed; an error number comes where it is not.
    int failure = 0;
    ssize_t n;
    // This ends only because the parent's write end was closed above; with it open the read would
    // wait forever after a successful start.
    do n = ::read(report[0], &failure, sizeof failure);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // A whole number arrived, so nothing was executed. The child is collected here, as the caller
    // gets no process number to wait for and it would stay a zombie.
    if (n == ssize_t(sizeof failure)) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
        // The caller takes 0 for success, so a zero in the report is turned into an error.
        return failure ? failure : ECHILD;
    }
    *pid = child;
    return 0;
}

} // namespace

ChildProcess::~ChildProcess()
{
    closeFd(m_fds[0]);
    closeFd(m_fds[1]);
    closeFd(m_fds[2]);
    closeFd(m_pidFd);
    // A child still running is not killed. A detached thread collects it, so the destructor does
    // not wait and no zombie stays; the number is copied because the object is gone by then.
    if (m_pid > 0 && !m_exited) {
        const pid_t pid = m_pid;
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    }
}

// Setting -1 makes a second call do nothing and marks the stream as ended for readOutput().
void ChildProcess::closeFd(int &fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Prepares arguments, pipes and environment, then spawns. posix_spawn has no attribute for
// resource limits, hence the second way when m_memoryLimit is set. The first argument is used as a
// path as it stands, without a search through PATH. A failure closes the pipes and leaves m_pid
// alone, so start() may be called again; after a success it may not.
bool ChildProcess::start(const QStringList &commandLine, Output output, QString *error, Input input)
{
    auto fail = [&](const QString &why) {
        if (error) *error = why;
        return false;
    };
    if (m_pid > 0) return fail(QStringLiteral("already started"));
    if (commandLine.isEmpty() || commandLine.first().isEmpty()) return fail(QStringLiteral("no executable given"));

    std::vector<QByteArray> encoded;
    encoded.reserve(size_t(commandLine.size()));
    for (const QString &arg : commandLine) {
        // The program receives C strings, which would end at the NUL and cut the argument short.
        if (arg.contains(QChar(0))) return fail(QStringLiteral("an argument contains a NUL character"));
        encoded.push_back(QFile::encodeName(arg));
    }
    // These pointers lead into encoded, which must be complete before they are taken and stay
    // unchanged until the spawn.
    std::vector<char *> argv;
    for (QByteArray &a : encoded) argv.push_back(a.data());
    argv.push_back(nullptr);

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int *p : {inPipe, outPipe, errPipe})
            for (int i = 0; i < 2; ++i)
                if (p[i] >= 0) ::close(p[i]);
    };
    const bool pipedOutput = output != Output::Inherited;
    if ((input == Input::Pipe && ::pipe2(inPipe, O_CLOEXEC) != 0) || (pipedOutput && ::pipe2(outPipe, O_CLOEXEC) != 0)
        || (output == Output::Separate && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        // Taken before closeAll(), whose calls may overwrite errno.
        const int e = errno;
        closeAll();
        return fail(QString::fromLocal8Bit(std::strerror(e)));
    }
    // Unless errors are asked for separately they share the output pipe, and so arrive as stream
    // 1.
    const int errWrite = output == Output::Separate ? errPipe[1] : outPipe[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == Input::Pipe) posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    else if (input == Input::Null) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (pipedOutput) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errWrite, STDERR_FILENO);
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the signal mask would otherwise pass through exec to the program.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The environment: this process's, with the additions replacing entries of the same name.
    std::vector<QByteArray> additions;
    std::vector<char *> envp;
    if (!m_environmentAdditions.isEmpty()) {
        for (const QString &entry : m_environmentAdditions) additions.push_back(QFile::encodeName(entry));
        for (char **e = environ; e && *e; ++e) {
            const char *equals = std::strchr(*e, '=');
            const QByteArray name(*e, equals ? qsizetype(equals - *e) : qsizetype(std::strlen(*e)));
            bool replaced = false;
            // The character after the name must be the equals sign: PATH is replaced by PATH=/x
            // but not by PATHS=/x. An addition without an equals sign replaces nothing.
            for (const QByteArray &a : additions)
                replaced = replaced || (a.startsWith(name) && a.size() > name.size() && a.at(name.size()) == '=');
            if (!replaced) envp.push_back(*e);
        }
        for (QByteArray &a : additions) envp.push_back(a.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    // envp stays empty when there are no additions, and the program then gets the environment
    // unchanged.
    char *const *environment = envp.empty() ? environ : envp.data();
    const int rc = m_memoryLimit > 0 ? spawnWithMemoryLimit(&pid, argv.data(), environment, input == Input::Pipe ? inPipe[0] : -1,
                                                            input == Input::Null, pipedOutput ? outPipe[1] : -1,
                                                            pipedOutput ? errWrite : -1, rlim_t(m_memoryLimit))
                                     : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    // The child has its own copies of these ends. With a write end left open here, readOutput()
    // would not see the output end; with the read end left open, writeInput() would not learn that
    // the reader is gone. The -1 keeps closeAll() from closing them twice.
    for (int *end : {&inPipe[0], &outPipe[1], &errPipe[1]}) {
        if (*end >= 0) ::close(*end);
        *end = -1;
    }
    if (rc != 0) {
        closeAll();
        return fail(QStringLiteral("launch path not accessible (%1): %2")
                        .arg(commandLine.first(), QString::fromLocal8Bit(std::strerror(rc))));
    }

    m_pid = pid;
    m_fds[0] = inPipe[1];
    m_fds[1] = outPipe[0];
    m_fds[2] = errPipe[0];
    // Reading must not block, since drain() reads until a pipe is empty. The input end stays
    // blocking, so writeInput() waits for room.
    for (int i = 1; i <= 2; ++i)
        if (m_fds[i] >= 0) ::fcntl(m_fds[i], F_SETFL, ::fcntl(m_fds[i], F_GETFL) | O_NONBLOCK);
    // The child has not been waited for yet, so its number cannot have passed to another process.
    m_pidFd = openPidFd(pid);
    return true;
}

// Returns once everything is in the pipe or a write fails. It does not read output meanwhile: a
// child that stops reading until its own full output pipe is emptied holds this call up.
bool ChildProcess::writeInput(const char *data, qsizetype size, int *errorNumber)
{
    if (errorNumber) *errorNumber = 0;
    if (m_fds[0] < 0) {
        if (errorNumber) *errorNumber = EBADF;
        return false;
    }
    // A reader that went away must not end this process: SIGPIPE stays blocked on
    // this thread while writing, and one it raised is taken back before unblocking.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    int failure = 0;
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fds[0], data + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        done += n;
    }
    // A write that fails with EPIPE also raises SIGPIPE. The zero timeout ends the loop as soon as
    // none is pending.
    if (failure == EPIPE) {
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &zero) == SIGPIPE) {}
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (errorNumber) *errorNumber = failure;
    return failure == 0;
}

// This is how the child sees the end of its input; a later writeInput() fails with EBADF.
void ChildProcess::closeInput() { closeFd(m_fds[0]); }

// Looks for the end first, so a finished process gets no signal. Until it is reaped the kernel
// keeps its number reserved, so kill cannot reach a stranger.
void ChildProcess::sendSignal(int signalNumber)
{
    if (m_pid > 0 && !m_exited && !reap(false)) ::kill(m_pid, signalNumber);
}

bool ChildProcess::reap(bool block)
{
    if (m_exited) return true;
    if (m_pid <= 0) return false;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // 0 means still running, -1 that there is nothing to wait for; neither counts as an exit.
    if (r != m_pid) return false;
    m_exited = true;
    if (WIFSIGNALED(status)) {
        m_signalled = true;
        // m_status holds the signal number when m_signalled is set, and the exit code otherwise.
        m_status = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        m_status = WEXITSTATUS(status);
    }
    closeFd(m_pidFd);
    return true;
}

bool ChildProcess::waitForExit(int timeoutMs)
{
    if (m_exited || m_pid <= 0) return m_exited;
    if (reap(false)) return true;
    // Without a positive timeout this is just a check.
    if (timeoutMs <= 0) return false;
    if (m_pidFd >= 0) {
        pollfd p{m_pidFd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        return reap(false);
    }
    // Looks every 5 ms, so the wait is rounded up: a timeout of 12 sleeps three times, about 15
    // ms.
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        ::usleep(5000);
        if (reap(false)) return true;
    }
    return false;
}

// Hands output to onData as it comes, until the process ends or, with StreamsEndOrExit, both
// streams have. False means a limit ran out; the process then still runs and open pipes stay open,
// so reading can go on with another call. The array passed to onData is reused for the next read.
bool ChildProcess::readOutput(ReadUntil until, const std::function<void(int, const QByteArray &)> &onData,
                              const std::function<void(int)> &onEnd, int silenceLimitMs, int timeLimitMs)
{
    if (m_pid <= 0) return true;
    const auto started = std::chrono::steady_clock::now();
    auto lastData = started;
    QByteArray buffer;
    auto endStream = [&](int stream) {
        closeFd(m_fds[stream]);
        if (onEnd) onEnd(stream);
    };
    // Everything the ended process left in a pipe; a writer that lives on (a
    // process it started) cannot keep us here: what it writes later is not read.
    auto drain = [&](int stream) {
        // A pipe holds no more than its capacity, so reading that much takes all the ended process
        // left. If another process still holds the stream, it stays open and onEnd is not called.
        int capacity = ::fcntl(m_fds[stream], F_GETPIPE_SZ);
        if (capacity <= 0) capacity = 1 << 20;
        qsizetype total = 0;
        while (m_fds[stream] >= 0 && total < capacity) {
            const qsizetype n = readOnce(m_fds[stream], buffer);
            if (n < 0) return;
            if (n == 0) {
                endStream(stream);
                return;
            }
            total += n;
            if (onData) onData(stream, buffer);
        }
    };

    for (;;) {
        const bool streamsOpen = m_fds[1] >= 0 || m_fds[2] >= 0;
        if (until == ReadUntil::StreamsEndOrExit && !streamsOpen) return true;
        if (m_exited) {
            for (int s = 1; s <= 2; ++s)
                if (m_fds[s] >= 0) drain(s);
            return true;
        }
        // -1 waits without limit; otherwise the nearer limit counts. With a silence limit of 1000
        // and 400 ms since the last data, and a time limit of 5000 with 4700 spent, poll waits
        // min(600, 300) = 300 ms.
        int timeout = -1;
        const auto now = std::chrono::steady_clock::now();
        if (silenceLimitMs > 0) {
            const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastData);
            if (silent.count() >= silenceLimitMs) return false;
            timeout = int(silenceLimitMs - silent.count());
        }
        if (timeLimitMs > 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
            if (spent.count() >= timeLimitMs) return false;
            const int left = int(timeLimitMs - spent.count());
            timeout = timeout < 0 ? left : qMin(timeout, left);
        }
        // Both streams have ended and there is no process descriptor, so poll would have nothing
        // to watch.
        if (!streamsOpen && m_pidFd < 0) {
            if (timeout >= 0) {
                if (!waitForExit(timeout)) return false;
            } else {
                reap(true);
            }
            continue;
        }

        pollfd fds[3];
        // Closed streams take no slot, so this maps a slot back to its stream; the process
        // descriptor comes last, at pidIndex.
        int streamOf[3] = {0, 0, 0};
        nfds_t count = 0;
        for (int s = 1; s <= 2; ++s) {
            if (m_fds[s] < 0) continue;
            fds[count] = pollfd{m_fds[s], POLLIN, 0};
            streamOf[count++] = s;
        }
        const nfds_t pidIndex = count;
        if (m_pidFd >= 0) fds[count++] = pollfd{m_pidFd, POLLIN, 0};
        // Without a process descriptor the end of the process is looked for now and then.
        if (m_pidFd < 0) timeout = timeout < 0 ? 20 : qMin(timeout, 20);
        const int r = ::poll(fds, count, timeout);
        if (r < 0 && errno != EINTR) {
            // Should not happen; fall back to waiting for the process itself.
            reap(true);
            continue;
        }
        for (nfds_t i = 0; i < pidIndex && r > 0; ++i) {
            // A pipe closed by its writer may report just POLLHUP. It must be read too: the 0 it
            // gives ends the stream, which would otherwise wake poll again at once.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
            const int s = streamOf[i];
            const qsizetype n = readOnce(m_fds[s], buffer);
            if (n > 0) {
                lastData = std::chrono::steady_clock::now();
                if (onData) onData(s, buffer);
            } else if (n == 0) {
                endStream(s);
            }
        }
        // Only notes the exit; the next turn drains what is left in the pipes and returns.
        if (m_pidFd < 0 || (r > 0 && (fds[pidIndex].revents & POLLIN))) reap(false);
    }
}

// Called by a child on itself. The signal is requested before the parent is checked, so a parent
// ending between the two is not missed. Linux sends it when the thread that started the child
// ends, so that thread has to live as long as the child should.
void endWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Started by a process that has ended already: taken over by init.
    if (::getppid() == 1) ::raise(SIGKILL);
}

// Returns at once. True says that the waiting process was forked, not that the program could be
// started.
bool startWhenProcessEnds(qint64 processIdentifier, const QString &executable)
{
    const QByteArray program = QFile::encodeName(executable);
    // Waits while the process lives (a zombie has ended), then becomes the program.
    static const QByteArray waiter =
        "pid=$1; shift; "
        "while kill -0 \"$pid\" 2>/dev/null; do "
        "case \"$(sed -n 's/^State:[[:space:]]*//p' /proc/$pid/status 2>/dev/null)\" in Z*) break;; esac; "
        "sleep 0.1; done; "
        "exec \"$@\"";
    // Like the path above, made before the fork: in the child of a process with threads,
    // allocating could hang on a lock another thread held.
    const QByteArray pid = QByteArray::number(processIdentifier);
    // The word after the script becomes $0, the number $1, and after the shift only the program is
    // left in $@. Its path is thus never parsed as shell text, and one with spaces stays one word.
    const char *const argv[] = {"sh", "-c", waiter.constData(), "velkora-relaunch", pid.constData(), program.constData(), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // A session of its own, and nothing of this process's open files: the
        // program's bus connection, sockets and logs end with it.
        ::setsid();
        // Where the kernel refuses the call, descriptors are closed one by one up to the process's
        // limit, or to 1024 when that is unknown.
        if (::close_range(3, ~0U, 0) != 0) {
            const long maximum = ::sysconf(_SC_OPEN_MAX);
            for (long fd = 3; fd < (maximum > 0 ? maximum : 1024); ++fd) ::close(int(fd));
        }
        ::execv("/bin/sh", const_cast<char *const *>(argv));
        ::_exit(127);
    }
    return child > 0;
}

} // namespace Platform
