/*
 * Supplies the version ordering, the per-bundle view and the identifier test that rows of the
 * fix-up tables are built on. One comparator decides every ordering here, so picking the newest
 * version and asking whether one is older agree.
 */
#include "Inventory/ApplicationFixups/FixupSupport.h"

#include "DataModel/VersionComparators.h"

#include <algorithm>

namespace ApplicationFixups {

int compareVersions(const QString &a, const QString &b)
{
    return QZSUStandardVersionComparator::defaultComparator()->compareVersion(a, b);
}

QString newestOf(QStringList versions)
{
    if (versions.isEmpty()) return {};
    // Ascending and stable, so equal versions keep their input order and the last one given wins a
    // tie.
    std::stable_sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return compareVersions(a, b) < 0; });
    return versions.last();
}

// The map and the path are held by reference, so both must outlive the Bundle; the identifier and
// versions are held as strings.
Bundle::Bundle(const QVariantMap &info, const QString &bundlePath)
    : d(info), path(bundlePath), bid(textOf(info.value(QStringLiteral("CFBundleIdentifier")))), B(textOf(info.value(kBV))),
      S(textOf(info.value(kSVS)))
{
}

bool matches(Match match, const QString &bundleIdentifier, const char *identifier)
{
    const QLatin1StringView text(identifier);
    switch (match) {
    case Match::Is: return bundleIdentifier == text;
    case Match::StartsWith: return bundleIdentifier.startsWith(text);
    case Match::EndsWith: return bundleIdentifier.endsWith(text);
    case Match::Contains: return bundleIdentifier.contains(text);
    case Match::StartsWithIgnoringCase: return bundleIdentifier.startsWith(text, Qt::CaseInsensitive);
    }
    return false;
}

} // namespace ApplicationFixups
