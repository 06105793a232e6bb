// A cask file: the JSON text, the variant chosen for this Mac and every getter
// (which expand version templates).
#include "fuzz/FuzzSupport.h"
#include "Sources/CaskHelper.h"

VELKORA_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Bytes that are not UTF-8 become replacement characters, and the length is passed along, so
    // any input gives a text and a zero byte does not end it.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    CaskHelper::isCaskfileValid(text);
    CaskHelper::isCaskfileOnlyContainingKnownStanzas(text);
    // The getters run even when the two checks before them refuse the text, so each has to cope
    // with JSON that is broken or of the wrong shape.
    CaskHelper::getAppnameFromCaskfile(text);
    CaskHelper::getDownloadedFilenameFromCaskfile(text);
    CaskHelper::getInstallPathFromCaskfile(text);
    CaskHelper::getSHA256FromCaskfile(text);
    CaskHelper::getDownloadTokenFromCaskfile(text);
    CaskHelper::getDownloadSizeFromCaskfile(text);
    CaskHelper::getAppSVFromCaskfile(text);
    CaskHelper::getAppBVFromCaskfile(text);
    CaskHelper::getDownloadTypeFromCaskfile(text);
    CaskHelper::getDownloadURLFromCaskfile(text);
    CaskHelper::getAppcastURLFromCaskfile(text);
    CaskHelper::getGithubAtomFeedURLFromCaskfile(text);
    CaskHelper::getPreferredLanguageFromCaskfile(text);
    CaskHelper::getOSRequirementFromCaskfile(text);
    CaskHelper::getOSRequirementOfMatchingVariantFromCaskfile(text);
    return 0;
}
