// The saved application list ("savedAppInfo3.plist"): its records and, inside them,
// the archived per-source records; what was read is written back.
#include "fuzz/FuzzSupport.h"
#include "DataModel/AppInfoPersistence.h"

VELKORA_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const AppInfoListFile::LoadResult result = AppInfoListFile::parse(FuzzSupport::bytes(data, size));
    if (!result.records.isEmpty()) AppInfoListFile::serialize(result.records);
    return 0;
}
