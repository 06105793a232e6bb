// Property lists in any form as Info.plist files and ".strings" files are read:
// encoding detection, the old text form and the fallbacks between the forms.
#include "fuzz/FuzzSupport.h"
#include "Platform/OldStylePlist.h"

VELKORA_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    Platform::plistFromDataAnyFormat(input);
    Platform::oldStylePlistFromText(Platform::decodePropertyListText(input));
    return 0;
}
