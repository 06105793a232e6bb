// The code signature embedded in an executable: the Mach-O walk, the SuperBlob,
// the CodeDirectory and the CMS part (parsed and verified).
#include "fuzz/FuzzSupport.h"
#include "Inventory/EmbeddedSignature.h"

VELKORA_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    for (const EmbeddedSignature &signature : {EmbeddedSignatureReader::readData(input), EmbeddedSignatureReader::readSuperBlob(input)}) {
        if (!signature.present) continue;
        EmbeddedSignatureReader::verifyCMS(signature);
        signature.signerCommonName();
        for (int slot = -5; slot < 2; ++slot) signature.codeDirectory.slotHash(slot);
    }
    return 0;
}
