#include "Sources/ServiceSettings.h"

#include "Marlolib/Marlolib/Defaults.h"

#include <QHash>

using namespace marlo;

namespace {

const QHash<QString, QString> &builtInDefaults()
{
    static const QHash<QString, QString> defaults{
        {kBackendURLKey, QStringLiteral("https://backend.ombrisk.com/")},
        {kWebsiteURLKey, QStringLiteral("https://www.ombrisk.com/")},
        {kAppStoreLookupURLKey, QStringLiteral("https://itunes.apple.com/")},
        {kReviewWidgetURLKey, QStringLiteral("https://reviews.ombrisk.com/")},
        {kCodeHostingURLKey, QStringLiteral("https://github.com/")},
        {kCodeHostingAPIURLKey, QStringLiteral("https://api.github.com/")},
        {kRequestSignatureKeyKey, QStringLiteral("qv7-Velkora-DB-2f81c0")},
        // rot13 of "letsencrypt", the authority of the backend's certificates.
        {kServerIssuerWordKey, QStringLiteral("yrgfrapelcg")},
    };
    return defaults;
}

} // namespace

QString serviceSettingDefault(const QString &key) { return builtInDefaults().value(key); }

QString serviceSetting(const QString &key)
{
    const QString value = defaultString(key);
    return value.isEmpty() ? serviceSettingDefault(key) : value;
}

QUrl serviceURL(const QString &key)
{
    QUrl url(serviceSetting(key), QUrl::StrictMode);
    if (url.isValid() && !url.hasQuery() && !url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path() + QLatin1Char('/'));
    return url;
}
