// What the inventory asks of the configuration file and of the per-application
// fix-ups while it normalises a bundle's Info.plist. The program installs the
// real lookup at start; until then no bundle has a configuration entry (so
// nothing is fixed up).
#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// The corrections a version fix-up answers; a member left unset was not changed.
struct InventoryVersionFixup {
    std::optional<QString> bundleVersion;
    std::optional<QString> shortVersionString;
    std::optional<QString> getInfoString;
};

class InventoryConfigLookup {
public:
    virtual ~InventoryConfigLookup();

    // The value of the configuration entry's bundle-identifier fix-up ("fu") for
    // the (possibly prefixed) bundle identifier; nothing when the entry asks for none.
    virtual std::optional<int> bundleIdentifierFixupType(const QString &bundleIdentifier) const;
    // The fixed identifier for the Info.plist, bundle path and fix-up type.
    virtual QString fixedBundleIdentifier(const QVariantMap &info, const QString &bundlePath, int fixupType) const;

    // The value of the entry's version fix-up ("fv"); nothing when it asks for none.
    virtual std::optional<int> versionFixupType(const QString &bundleIdentifier) const;
    // The corrected versions; bundleIdentifier names the entry that asked for it.
    virtual InventoryVersionFixup fixedVersionInformation(const QVariantMap &info, const QString &bundlePath,
                                                          int fixupType, const QString &bundleIdentifier) const;
};

// The lookup in force. One call of the inventory takes it once and keeps it, so a
// configuration file replaced meanwhile does not change a bundle half-way.
std::shared_ptr<const InventoryConfigLookup> currentInventoryConfigLookup();
// Installs a lookup; nothing restores the default.
void setInventoryConfigLookup(std::shared_ptr<const InventoryConfigLookup> lookup);

// -1, 0 or 1 as the first version is older than, the same as or newer than the
// second, by the standard version comparator ("1.0b1" is older than "1.0"; a
// missing version, empty or "?", is older than any other).
int inventoryCompareVersions(const QString &first, const QString &second);
