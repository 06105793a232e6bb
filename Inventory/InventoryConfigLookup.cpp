#include "Inventory/InventoryConfigLookup.h"

#include <QMutex>
#include <QStringList>

namespace {

QMutex &seamMutex()
{
    static QMutex m;
    return m;
}

std::shared_ptr<const InventoryConfigLookup> &lookupStorage()
{
    static std::shared_ptr<const InventoryConfigLookup> lookup = std::make_shared<InventoryConfigLookup>();
    return lookup;
}

InventoryVersionComparator &comparatorStorage()
{
    static InventoryVersionComparator comparator;
    return comparator;
}

bool isMissingVersion(const QString &v) { return v.isEmpty() || v == QLatin1String("?"); }

// Numeric parts separated by "."; a part's leading digits count, the rest is ignored.
int plainCompare(const QString &first, const QString &second)
{
    const bool firstMissing = isMissingVersion(first);
    const bool secondMissing = isMissingVersion(second);
    if (firstMissing || secondMissing) return firstMissing == secondMissing ? 0 : (firstMissing ? -1 : 1);
    const QStringList a = first.split(QLatin1Char('.'));
    const QStringList b = second.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < qMax(a.size(), b.size()); ++i) {
        auto number = [](const QString &part) {
            qint64 n = 0;
            for (QChar c : part) {
                if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
                if (n < (qint64(1) << 56)) n = n * 10 + (c.unicode() - '0');
            }
            return n;
        };
        const qint64 x = i < a.size() ? number(a.at(i)) : 0;
        const qint64 y = i < b.size() ? number(b.at(i)) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace

InventoryConfigLookup::~InventoryConfigLookup() = default;

std::optional<int> InventoryConfigLookup::bundleIdentifierFixupType(const QString &) const { return std::nullopt; }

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
    return lookupStorage();
}

void setInventoryConfigLookup(std::shared_ptr<const InventoryConfigLookup> lookup)
{
    if (!lookup) return;
    QMutexLocker lock(&seamMutex());
    lookupStorage() = std::move(lookup);
}

int inventoryCompareVersions(const QString &first, const QString &second)
{
    InventoryVersionComparator comparator;
    {
        QMutexLocker lock(&seamMutex());
        comparator = comparatorStorage();
    }
    return comparator ? comparator(first, second) : plainCompare(first, second);
}

void setInventoryVersionComparator(InventoryVersionComparator comparator)
{
    QMutexLocker lock(&seamMutex());
    comparatorStorage() = std::move(comparator);
}
