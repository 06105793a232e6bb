/*
 * Swaps the version in an App Store lookup result for one from the product database. Empty lookups
 * pass straight through; otherwise the database entries come from CGIInfoHelper, IgnoreHelper
 * picks one under the application's configuration entry, and its version is written into a copy of
 * the first result.
 */
#include "Sources/AppstoreFixupHelper.h"

#include "DataModel/AppInfo.h"
#include "DataModel/ConfigFile.h"
#include "Inventory/IgnoreHelper.h"
#include "Sources/CGIInfoHelper.h"

#include <QVariantMap>

std::optional<QVariantList> AppstoreFixupHelper::fixupAppstore(const std::optional<QVariantList> &results,
                                                               const QString &bundleIdentifier)
{
    if (!results || results->isEmpty()) return results;
    QString minimumOS;
    const QString newest = _getNewestVersionOfApp(bundleIdentifier, &minimumOS);
    if (newest.isEmpty()) return std::nullopt;
    QVariantMap first = results->first().toMap();
    first.insert(QStringLiteral("version"), newest);
    // Without a database minimum, the lookup's own "minimumOsVersion" stays in the result.
    if (!minimumOS.isEmpty()) first.insert(QStringLiteral("minimumOsVersion"), minimumOS);
    return QVariantList{first};
}

QString AppstoreFixupHelper::_getNewestVersionOfApp(const QString &bundleIdentifier, QString *minimumOS)
{
    const std::optional<QVariantList> answer = CGIInfoHelper::receiveInfoForApp(bundleIdentifier, 1);
    const std::shared_ptr<ConfigFile> configFile = AppInfoServices::configFile();
    const ConfigFileEntry entry = configFile ? configFile->entryForBundleIdentifier(bundleIdentifier) : ConfigFileEntry();
    // A failed query counts as an empty list here, and a missing configuration file as a default
    // entry.
    const IgnoreHelper::NewestDatabaseVersion newest =
        IgnoreHelper::newestAcceptableDatabaseVersion(answer.value_or(QVariantList()), entry, bundleIdentifier);
    const QString minimum = newest.entry.value(QStringLiteral("LSMinimumSystemVersion")).toString();
    if (minimumOS && !minimum.isEmpty()) *minimumOS = minimum;
    // Short "2.1" with bundle "2100" gives "2.1"; an empty short version gives "2100".
    return newest.shortVersion.isEmpty() ? newest.bundleVersion : newest.shortVersion;
}
