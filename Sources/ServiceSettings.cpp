/*
 * Resolves a setting key to its stored value, or to an entry in a constant table when nothing is
 * stored. serviceURL() passes that text through a strict parse and gives it a form other paths can
 * be appended to. No resolved value is kept here, so each call reads the setting again.
 */
#include "Sources/ServiceSettings.h"

#include "Marlolib/Marlolib/Defaults.h"

#include <QHash>

using namespace marlo;

namespace {

const QHash<QString, QString> &builtInDefaults()
{
    // Built on the first call, which C++ guards against concurrent entry; afterwards it is
    // constant and threads can read it together. kDatabaseAnswerLimitKey has no entry, so it comes
    // out null unless it is set.
    static const QHash<QString, QString> defaults{
        {kBackendURLKey, QStringLiteral("https://backend.ombrisk.com/")},
        {kWebsiteURLKey, QStringLiteral("https://www.ombrisk.com/")},
        {kAppStoreLookupURLKey, QStringLiteral("https://itunes.apple.com/")},
        {kReviewWidgetURLKey, QStringLiteral("https://reviews.ombrisk.com/")},
        {kCodeHostingURLKey, QStringLiteral("https://github.com/")},
        {kCodeHostingAPIURLKey, QStringLiteral("https://api.github.com/")},
        {kFileHostingURLKey, QStringLiteral("https://sourceforge.net/")},
        {kReviewWidgetAccountKey, QStringLiteral("5e9c2b7a41d38f06c1a4e2d7")},
        {kAppDistributionFeedURLKey, QStringLiteral("https://api.appcenter.ms/")},
        {kUpdateServiceFeedURLKey, QStringLiteral("https://updates.devmate.com/")},
        {kReleaseTestOfficeURLKey, QStringLiteral("https://learn.microsoft.com/")},
        {kReleaseTestFirefoxURLKey, QStringLiteral("https://aus5.mozilla.org/")},
        {kReleaseTestPerfectlyClearURLKey, QStringLiteral("https://appsmanager.eyeq.photos/")},
        {kReleaseTestCraxURLKey, QStringLiteral("http://www.ewas.pl/")},
        {kReleaseTestVersionTrackerURLKey, QStringLiteral("https://blizztrack.com/")},
        {kReleaseTestSilhouetteURLKey, QStringLiteral("https://www.silhouetteamerica.com/")},
        {kReleaseTestCiscoURLKey, QStringLiteral("https://www.cisco.com/")},
        {kReleaseTestReasonURLKey, QStringLiteral("https://www.reasonstudios.com/")},
        {kReleaseTestBlackmagicURLKey, QStringLiteral("https://www.blackmagicdesign.com/")},
        {kUtilityVendorUpdaterDownloadURLKey, QStringLiteral("https://www.bresink.com/osx/BresinkSoftwareUpdater.html")},
        {kIconListKeyKey, QStringLiteral("6b1f93d2a7c04e58b39a0f7de2461c85")},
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
    // A setting stored as an empty text counts as not set, so a service cannot be switched off by
    // blanking its address.
    const QString value = defaultString(key);
    return value.isEmpty() ? serviceSettingDefault(key) : value;
}

QUrl serviceURL(const QString &key)
{
    QUrl url(serviceSetting(key), QUrl::StrictMode);
    // Without the final slash, resolving a relative name would replace the last path component:
    // "/api" becomes "/api/", so "x" resolves to "/api/x" and not "/x". An invalid URL is returned
    // unchanged.
    if (url.isValid() && !url.hasQuery() && !url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path() + QLatin1Char('/'));
    return url;
}
