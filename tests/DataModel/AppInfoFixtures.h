// Application records for the tests of the records' cached facts.
#pragma once

#include "DataModel/AppInfo.h"

#include <QFileInfo>
#include <QUrl>

#include <memory>

namespace AppInfoFixtures {

// A record of the bundle at `path` whose installed version (every version text)
// is `token`, so the token-keyed cache entries use it.
inline std::shared_ptr<AppInfo> recordAt(const QString &path, const QString &token)
{
    auto app = std::make_shared<AppInfo>();
    app->setURL(QUrl::fromLocalFile(path));
    app->setFilesystemName(QFileInfo(path).completeBaseName());
    app->setBundleIdentifier(QStringLiteral("com.example.cached"));
    app->setInstalledVersion(VersionNumber::newWithSVS(token, token, token, token));
    return app;
}

} // namespace AppInfoFixtures
