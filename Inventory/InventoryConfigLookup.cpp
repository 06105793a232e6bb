/*
 * Keeps the one configuration lookup shared by the whole process, behind a mutex, and starts it
 * with a base implementation that asks for no fix-ups. A replacement is installed through the
 * setter, and readers get their own shared pointer.
 */
#include "Inventory/InventoryConfigLookup.h"

#include "DataModel/VersionComparators.h"

#include <QMutex>

namespace {

QMutex &seamMutex()
{
    static QMutex m;
    return m;
}

// The reference may be used only while seamMutex is held.
std::shared_ptr<const InventoryConfigLookup> &lookupStorage()
{
    static std::shared_ptr<const InventoryConfigLookup> lookup = std::make_shared<InventoryConfigLookup>();
    return lookup;
}

} // namespace

InventoryConfigLookup::~InventoryConfigLookup() = default;

std::optional<int> InventoryConfigLookup::bundleIdentifierFixupType(const QString &) const { return std::nullopt; }

// The base lookup returns the identifier unchanged.
QString InventoryConfigLookup::fixedBundleIdentifier(const QVariantMap &info, const QString &, int) const
{
    return info.value(QStringLiteral("CFBundleIdentifier")).toString();
}

std::optional<int> InventoryConfigLookup::versionFixupType(const QString &) const { return std::nullopt; }

InventoryVersionFixup InventoryConfigLookup::fixedVersionInformation(const QVariantMap &, const QString &, int,
                                                                     const QString &) const
{
    return {};
}

std::shared_ptr<const InventoryConfigLookup> currentInventoryConfigLookup()
{
    QMutexLocker lock(&seamMutex());
    // The pointer is copied before the lock is released, so a reader's lookup outlives a later
    // replacement.
    return lookupStorage();
}

void setInventoryConfigLookup(std::shared_ptr<const InventoryConfigLookup> lookup)
{
    // Ignoring null keeps the stored lookup non-null.
    if (!lookup) return;
    QMutexLocker lock(&seamMutex());
    lookupStorage() = std::move(lookup);
}

int inventoryCompareVersions(const QString &first, const QString &second)
{
    return QZSUStandardVersionComparator::defaultComparator()->compareVersion(first, second);
}
