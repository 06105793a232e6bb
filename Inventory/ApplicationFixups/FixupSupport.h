// What the fix-ups share: reading values and files of a bundle, the locations of
// its fixture files, version comparisons, and the tables of per-application rows
// (one small function per product, found by the bundle identifier; the first row
// that matches wins).
#pragma once

#include "Inventory/InventoryInternal.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstddef>

namespace ApplicationFixups {

using InventoryInternal::home;
using InventoryInternal::kBV;
using InventoryInternal::kSVS;
using InventoryInternal::mac;
using InventoryInternal::readText;
using InventoryInternal::readUTF8;
using InventoryInternal::textOf;

// The value, or the fallback when it is empty.
inline QString orFallback(const QString &value, const char *fallback)
{
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

// By the standard version comparator.
int compareVersions(const QString &a, const QString &b);
inline bool isOlder(const QString &a, const QString &b) { return compareVersions(a, b) < 0; }
// The newest of the versions (the last of equals); null for none.
QString newestOf(QStringList versions);

// One bundle as a row sees it.
struct Bundle {
    Bundle(const QVariantMap &info, const QString &bundlePath);
    const QVariantMap &d;
    const QString &path;
    QString bid;   // CFBundleIdentifier
    QString B;     // CFBundleVersion
    QString S;     // CFBundleShortVersionString

    QString text(const QString &key) const { return textOf(d.value(key)); }
    QString inBundle(const char *relative) const { return path + QLatin1String(relative); }
};

// How a row's identifier is compared with the bundle identifier.
enum class Match { Is, StartsWith, EndsWith, Contains, StartsWithIgnoringCase };
bool matches(Match match, const QString &bundleIdentifier, const char *identifier);

// The first row (with members `match` and `identifier`) that matches; null when none.
template <typename Row, std::size_t N>
const Row *findRow(const Row (&rows)[N], const QString &bundleIdentifier)
{
    for (const Row &row : rows)
        if (matches(row.match, bundleIdentifier, row.identifier)) return &row;
    return nullptr;
}

} // namespace ApplicationFixups
