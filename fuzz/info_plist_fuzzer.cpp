// A bundle's Info.plist, read and normalised as a scan does (with the rescue of
// files the reader refuses).
#include "fuzz/FuzzSupport.h"
#include "Inventory/InfoPlistHelper.h"
#include "Platform/Paths.h"

#include <QDir>

VELKORA_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString bundle = Platform::macPath(QStringLiteral("/Applications/Fuzzed.app"));
    static const QString infoPlist = [] {
        const QString path = bundle + QStringLiteral("/Contents/Info.plist");
        FuzzSupport::scratchPath(QString());   // the private folders exist
        QDir().mkpath(bundle + QStringLiteral("/Contents"));
        return path;
    }();
    FuzzSupport::writeFile(infoPlist, FuzzSupport::bytes(data, size));
    InfoPlistHelper::dictionaryWithInfoPlistOfApp(bundle);
    return 0;
}
