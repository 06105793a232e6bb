// measure_run: runs a program and writes its processor time and peak resident
// memory to a file, for benchmarks of short-lived programs.
//
//   measure_run <report file> <program> [arguments...]
//
// The report is one line "<user+system seconds> <peak resident KiB>"; the exit
// status is the program's. A process started from the large benchmark directly
// would report the benchmark's own peak (Linux keeps the larger of the memory a
// process replaced by exec and its own); started from this small one, the peak
// is the program's.
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure_run <report file> <program> [arguments...]\n");
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return 2;
    FILE *report = std::fopen(argv[1], "w");
    if (!report) return 2;
    std::fprintf(report, "%.6f %ld\n",
                 double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6,
                 usage.ru_maxrss);
    std::fclose(report);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
