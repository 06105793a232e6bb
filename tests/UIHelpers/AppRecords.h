// Records for the tests of the application table: a name, versions, an update
// state and cached facts (display name, architectures) as the scan leaves them.
#pragma once

#include "DataModel/AppInfo.h"
#include "DataModel/InfoDictionary.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QUrl>

#include <memory>
#include <optional>

namespace AppRecords {

struct Spec {
    QString name;                        // file-system name; the bundle is /Applications/<name>.app
    std::optional<QString> displayName;  // cached display name; none: not cached
    QString bundleIdentifier;            // empty: com.example.<name, lower case>
    QString installed = QStringLiteral("1.0");
    QString newest = QStringLiteral("1.1");
    quint8 hasUpdate = 0;
    quint8 source = UpdateInfoSourceSparkleFeed;
    bool supported = true;
    int architectures = -1;              // BundleArchitecture bits; -1: none cached
};

inline std::shared_ptr<AppInfo> make(const Spec &spec)
{
    auto app = std::make_shared<AppInfo>();
    const QString path = Platform::macPath(QStringLiteral("/Applications/")) + spec.name + QStringLiteral(".app");
    app->setURL(QUrl::fromLocalFile(path));
    app->setFilesystemName(spec.name);
    app->setBundleIdentifier(spec.bundleIdentifier.isEmpty()
                                 ? QStringLiteral("com.example.") + spec.name.toLower().remove(QLatin1Char(' '))
                                 : spec.bundleIdentifier);
    if (!spec.installed.isNull())
        app->setInstalledVersion(VersionNumber::newWithSVS(spec.installed, spec.installed, spec.installed));
    if (!spec.newest.isNull()) app->setNewestVersion(VersionNumber::newWithSVS(spec.newest, spec.newest, spec.newest));
    app->setHasUpdate(spec.hasUpdate);
    app->setUpdateInfoSource(spec.source);
    app->setSupportedForUpdating(spec.supported);
    app->setSoftwareType(1);
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    cache->setObjectForKeyedSubscript(spec.displayName ? QVariant(*spec.displayName) : QVariant(),
                                      app->cacheKey(AppInfo::CacheKey::DisplayName));
    cache->setObjectForKeyedSubscript(spec.architectures >= 0 ? QVariant(qint64(spec.architectures)) : QVariant(),
                                      app->cacheKey(AppInfo::CacheKey::ExecutableArchitectures));
    return app;
}

inline std::shared_ptr<AppInfo> named(const QString &name, quint8 hasUpdate = 0)
{
    Spec spec;
    spec.name = name;
    spec.hasUpdate = hasUpdate;
    return make(spec);
}

} // namespace AppRecords
