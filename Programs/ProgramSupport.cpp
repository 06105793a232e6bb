/*
 * Plain start-up helpers without shared state, which print the version or change process-wide
 * signal and descriptor settings.
 */
#include "Programs/ProgramSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

QString velkoraVersionLine(const QString &programName)
{
    return QStringLiteral("%1 %2 (%3)").arg(programName, QStringLiteral(VELKORA_VERSION_STRING), QStringLiteral(VELKORA_BUILD_NUMBER));
}

bool handleVersionArgument(int argc, char **argv, const QString &programName)
{
    for (int i = 1; i < argc; ++i) {
        // Only an exact match counts, at any position after the program name.
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", velkoraVersionLine(programName).toUtf8().constData());
            return true;
        }
    }
    return false;
}

void keepRunningWhenTheReaderLeaves() { std::signal(SIGPIPE, SIG_IGN); }

void keepStandardStreamsApart()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // open() returns the lowest free number, so going upwards it normally lands on fd itself:
        // with only 1 closed it returns 1, which must stay open.
        if (opened < 0 || opened == fd) continue;
        ::dup2(opened, fd);
        ::close(opened);
    }
}
