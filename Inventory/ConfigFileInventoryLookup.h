// Connects the inventory's fix-up hooks (InventoryConfigLookup) to the
// configuration file: the entry's "fu" and "fv" select the bundle-identifier and
// version fix-ups, which run BundleIdentifierFixups and VersionFixups.
#pragma once

#include "DataModel/ConfigFile.h"
#include "Inventory/InventoryConfigLookup.h"

#include <memory>

class ConfigFileInventoryLookup : public InventoryConfigLookup {
public:
    explicit ConfigFileInventoryLookup(std::shared_ptr<const ConfigFile> configFile);

    std::optional<int> bundleIdentifierFixupType(const QString &bundleIdentifier) const override;
    QString fixedBundleIdentifier(const QVariantMap &info, const QString &bundlePath, int fixupType) const override;
    std::optional<int> versionFixupType(const QString &bundleIdentifier) const override;
    InventoryVersionFixup fixedVersionInformation(const QVariantMap &info, const QString &bundlePath, int fixupType,
                                                  const QString &bundleIdentifier) const override;

    // An entry value read as an integer (a number, a text by its leading digits, a
    // boolean as 0 or 1); nothing when the key is absent or null.
    static std::optional<int> integerOfEntryValue(const QVariant &value);

private:
    std::shared_ptr<const ConfigFile> m_configFile;
};

// Installs the lookup over this configuration file as the inventory's seam.
void installConfigFileInventoryLookup(std::shared_ptr<const ConfigFile> configFile);
