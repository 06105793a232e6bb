// The main() of the benchmarks that need a home folder and a Mac root: both are
// fresh temporary folders, removed again at the end.
//
//   int main(int argc, char **argv) { return runBenchmarks(argc, argv, [](const QString &) { buildFixtures(); }); }
#pragma once

#include "Marlolib/Marlolib/Marlolib.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <functional>
#include <type_traits>

// Sets HOME and VELKORA_ROOT below a fresh temporary folder, creates the Qt
// application (of the class given: QApplication for benchmarks of windows, on
// the off-screen platform unless another one is named) and the library
// singleton, runs `setUp` with the temporary folder, then the benchmarks named
// on the command line, then `tearDown`.
template <typename Application = QCoreApplication>
inline int runBenchmarks(int argc, char **argv, const std::function<void(const QString &tmp)> &setUp,
                         const std::function<void()> &tearDown = {})
{
    char templ[] = "/tmp/velkora-bench-XXXXXX";
    const char *base = ::mkdtemp(templ);
    if (!base) return 2;
    const QString tmp = QString::fromLocal8Bit(base);
    QDir().mkpath(tmp + QStringLiteral("/home"));
    QDir().mkpath(tmp + QStringLiteral("/root/Applications"));
    ::setenv("HOME", QFile::encodeName(tmp + QStringLiteral("/home")).constData(), 1);
    ::setenv("VELKORA_ROOT", QFile::encodeName(tmp + QStringLiteral("/root")).constData(), 1);
    if constexpr (!std::is_same_v<Application, QCoreApplication>) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application app(argc, argv);
    int rc = 0;
    {
        Marlolib library;
        if (setUp) setUp(tmp);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) rc = 1;
        else benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        if (tearDown) tearDown();
    }
    QDir(tmp).removeRecursively();
    return rc;
}
