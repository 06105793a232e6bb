#include "AdditionalEmbeddedTools/InstallerSettings.h"

#include "Inventory/ConfigFileInventoryLookup.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Shell/RegisteredSettings.h"

#include <QVariantMap>

namespace InstallerSettings {

namespace {

// The desktop program's registered defaults, worked out once.
const QVariantMap &desktopDefaults()
{
    static const QVariantMap defaults = RegisteredSettings::defaults();
    return defaults;
}

} // namespace

std::optional<qint64> wholeNumberOf(const QVariant &value)
{
    // The kinds a settings file holds for a number; anything else is no answer.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
        if (const auto number = ConfigFileInventoryLookup::integerOfEntryValue(value)) return *number;
        return std::nullopt;
    default: return std::nullopt;
    }
}

qint64 desktopSetting(const QString &key)
{
    if (const auto stored = wholeNumberOf(marlo::objectForKeyOfForeignApp(key, kDesktopDomain))) return *stored;
    return wholeNumberOf(desktopDefaults().value(key)).value_or(0);
}

} // namespace InstallerSettings
