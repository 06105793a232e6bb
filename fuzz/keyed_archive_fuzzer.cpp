// Keyed archives as the saved application list holds them: the per-source records.
#include "fuzz/FuzzSupport.h"
#include "DataModel/UpdateInfo.h"

VELKORA_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    unarchivedRecordFromData<UpdateInfoMAS>(input);
    unarchivedRecordFromData<UpdateInfoSparkle>(input);
    unarchivedRecordFromData<UpdateInfoCask>(input);
    unarchivedRecordFromData<UpdateInfoDB>(input);
    return 0;
}
