// The Mach-O reader: minimum macOS version and the slices' processor types.
#include "fuzz/FuzzSupport.h"
#include "Inventory/MachOReader.h"

VELKORA_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = FuzzSupport::scratchPath(QStringLiteral("macho/executable"));
    FuzzSupport::writeFile(path, FuzzSupport::bytes(data, size));
    getBinaryMinimumOS(path);
    machOCPUTypes(path);
    return 0;
}
