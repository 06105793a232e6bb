// Binary and XML property lists: reading, then writing what was read in both forms.
#include "fuzz/FuzzSupport.h"
#include "Platform/PropertyList.h"

VELKORA_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QVariant value = Platform::plistFromData(FuzzSupport::bytes(data, size));
    if (value.isValid()) {
        Platform::plistToData(value, Platform::PlistFormat::Binary);
        Platform::plistToData(value, Platform::PlistFormat::XML);
    }
    return 0;
}
