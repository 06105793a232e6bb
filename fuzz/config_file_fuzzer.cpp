// The configuration file's container: magic numbers, lengths, the signature check.
#include "fuzz/FuzzSupport.h"
#include "DataModel/ConfigFile.h"

VELKORA_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ConfigFileError error;
    ConfigFile::uncompressConfigFile(FuzzSupport::bytes(data, size), &error);
    error.description();
    return 0;
}
