// What every fuzz target shares: a private home folder and Mac root, the Qt
// application object and the library singleton, set up once per process.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace FuzzSupport {

// Sets up the process; call from LLVMFuzzerInitialize.
void initialize(int *argc, char ***argv);

// The fuzzer's input as bytes (no copy; valid during the call).
QByteArray bytes(const uint8_t *data, size_t size);

// A scratch folder inside the private temporary folder (made on first use).
QString scratchPath(const QString &relative);

// Replaces the file at `path` with `data`.
void writeFile(const QString &path, const QByteArray &data);

} // namespace FuzzSupport

// Each target defines LLVMFuzzerTestOneInput; this defines the initializer.
#define VELKORA_FUZZ_INITIALIZE()                                                                                      \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)                                                     \
    {                                                                                                                  \
        FuzzSupport::initialize(argc, argv);                                                                           \
        return 0;                                                                                                      \
    }
