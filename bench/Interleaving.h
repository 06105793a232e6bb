// Default flags of the benchmarks that report ratios against a floor: several
// repetitions with the order of the benchmarks shuffled between them, so that a
// busy moment of a shared machine does not fall on one side only. Flags given on
// the command line win.
//
//   int main(int argc, char **argv) { InterleavedArguments args(argc, argv); ... args.argc, args.argv ... }
#pragma once

#include <cstring>
#include <string>
#include <vector>

struct InterleavedArguments {
    int argc = 0;
    char **argv = nullptr;

    InterleavedArguments(int originalArgc, char **originalArgv, int repetitions = 5)
    {
        bool hasRepetitions = false, hasInterleaving = false;
        for (int i = 0; i < originalArgc; ++i) {
            m_pointers.push_back(originalArgv[i]);
            if (i == 0) continue;
            hasRepetitions |= std::strncmp(originalArgv[i], "--benchmark_repetitions", 23) == 0;
            hasInterleaving |= std::strncmp(originalArgv[i], "--benchmark_enable_random_interleaving", 38) == 0;
        }
        if (!hasRepetitions) m_extra.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
        if (!hasInterleaving) m_extra.push_back("--benchmark_enable_random_interleaving=true");
        for (std::string &flag : m_extra) m_pointers.push_back(flag.data());
        m_pointers.push_back(nullptr);
        argc = int(m_pointers.size()) - 1;
        argv = m_pointers.data();
    }

private:
    std::vector<std::string> m_extra;
    std::vector<char *> m_pointers;
};

#define VELKORA_INTERLEAVED_BENCHMARK_MAIN()                                                                           \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        InterleavedArguments args(argc, argv);                                                                         \
        benchmark::Initialize(&args.argc, args.argv);                                                                  \
        if (benchmark::ReportUnrecognizedArguments(args.argc, args.argv)) return 1;                                    \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }
