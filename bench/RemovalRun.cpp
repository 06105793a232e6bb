// Removes the tree at the path as root's tools do (Platform::removeItemTree) and
// prints the processor time of the removal alone, in ms, user and system: for
// the removal bench, which measures the whole process beside `rm -rf`.
//
//   removal_run <path>
#include "Platform/FileCopy.h"

#include <QString>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

double processorMilliseconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const double before = processorMilliseconds();
    const int error = Platform::removeItemTree(path);
    const double spent = processorMilliseconds() - before;
    if (error) {
        std::fprintf(stderr, "removal_run: %s: %s\n", argv[1], std::strerror(error));
        return 1;
    }
    std::printf("%.3f\n", spent);
    return 0;
}
