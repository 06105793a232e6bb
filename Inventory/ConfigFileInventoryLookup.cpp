/*
 * Answers the inventory's fix-up questions from the configuration entry of a bundle identifier.
 * The type methods fetch the entry, read one of its values through integerOfEntryValue and answer
 * an optional number; the fixed methods pass a type number on unchanged to the fix-up code. The
 * configuration is shared and read-only, and it may be null: the type methods then answer nothing,
 * and the version fix-up runs with a default-made entry.
 */
#include "Inventory/ConfigFileInventoryLookup.h"

#include "Inventory/BundleIdentifierFixups.h"
#include "Inventory/VersionFixups.h"

ConfigFileInventoryLookup::ConfigFileInventoryLookup(std::shared_ptr<const ConfigFile> configFile)
    : m_configFile(std::move(configFile))
{
}

std::optional<int> ConfigFileInventoryLookup::integerOfEntryValue(const QVariant &value)
{
    // Absent or null is kept apart from 0: a present value of an unhandled type answers 0 below.
    if (!value.isValid() || value.isNull()) return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return int(value.toLongLong());
    case QMetaType::Double: return int(value.toDouble());
    case QMetaType::QString: {
        const QString s = value.toString().trimmed();
        qsizetype end = 0;
        // toInt() refuses a text with trailing letters, so just the sign and the digits after it
        // are passed: " 12b" gives 12. With no digits, as in "abc" or "-", toInt() fails and
        // answers 0.
        if (end < s.size() && (s[end] == QLatin1Char('-') || s[end] == QLatin1Char('+'))) ++end;
        while (end < s.size() && s[end].isDigit()) ++end;
        return s.left(end).toInt();
    }
    default: return 0;
    }
}

std::optional<int> ConfigFileInventoryLookup::bundleIdentifierFixupType(const QString &bundleIdentifier) const
{
    if (!m_configFile) return std::nullopt;
    return integerOfEntryValue(m_configFile->entryForBundleIdentifier(bundleIdentifier).shouldFixupBundleIdentifier());
}

QString ConfigFileInventoryLookup::fixedBundleIdentifier(const QVariantMap &info, const QString &bundlePath, int fixupType) const
{
    return BundleIdentifierFixups::_fixedBundleIdentifier(info, bundlePath, fixupType);
}

std::optional<int> ConfigFileInventoryLookup::versionFixupType(const QString &bundleIdentifier) const
{
    if (!m_configFile) return std::nullopt;
    return integerOfEntryValue(m_configFile->entryForBundleIdentifier(bundleIdentifier).shouldFixupVersionInformation());
}

InventoryVersionFixup ConfigFileInventoryLookup::fixedVersionInformation(const QVariantMap &info, const QString &bundlePath,
                                                                         int fixupType, const QString &bundleIdentifier) const
{
    InventoryVersionFixup result;
    const ConfigFileEntry entry = m_configFile ? m_configFile->entryForBundleIdentifier(bundleIdentifier) : ConfigFileEntry();
    VersionFixups::_fixedVersionInformation(info, bundlePath, &result.bundleVersion, &result.shortVersionString,
                                            &result.getInfoString, fixupType, entry);
    return result;
}

void installConfigFileInventoryLookup(std::shared_ptr<const ConfigFile> configFile)
{
    setInventoryConfigLookup(std::make_shared<ConfigFileInventoryLookup>(std::move(configFile)));
}
