// The configuration file's XZ payload (past the signature check) and the JSON
// document inside it, looked up as the inventory does.
#include "fuzz/FuzzSupport.h"
#include "DataModel/ConfigFile.h"

#include <QJsonDocument>

VELKORA_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A smaller cap than the real one keeps each run short; the limit logic is the same.
    const QByteArray json = ConfigFile::decompressPayload(FuzzSupport::bytes(data, size), 1 << 20);
    if (json.isNull()) return 0;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) return 0;
    const ConfigFile config(document.object());
    const QStringList identifiers = config.dictionary().value(QLatin1String("bundleIDMapping")).toObject().keys();
    for (const QString &identifier : identifiers.mid(0, 16)) {
        config.entryForBundleIdentifier(identifier).descriptionLong();
        config.hasNonignoreEntryForBundleIdentifier(identifier);
        config.isBundleIdentifierIgnoredIndirectly(identifier);
    }
    return 0;
}
