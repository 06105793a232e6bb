// The addresses of every outside service the program talks to, and the constants
// it shares with the product server. Each is a setting whose default is the real
// value, so that tests and the demo can point the program at a loopback server.
//
//   QUrl lookup = serviceURL(kAppStoreLookupURLKey);
#pragma once

#include <QString>
#include <QUrl>

// The product server's backend (database queries, reports, cask files).
inline const QString kBackendURLKey = QStringLiteral("HiddenOptionBackendURL");
// The product website (application pages, icon report, User-Agent check).
inline const QString kWebsiteURLKey = QStringLiteral("HiddenOptionWebsiteURL");
// The Mac App Store lookup service ("/lookup").
inline const QString kAppStoreLookupURLKey = QStringLiteral("HiddenOptionAppStoreLookupURL");
// The review widget service of the product website's pages.
inline const QString kReviewWidgetURLKey = QStringLiteral("HiddenOptionReviewWidgetURL");
// The code-hosting service's website (release feeds "/releases.atom") and its API.
inline const QString kCodeHostingURLKey = QStringLiteral("HiddenOptionCodeHostingURL");
inline const QString kCodeHostingAPIURLKey = QStringLiteral("HiddenOptionCodeHostingAPIURL");
// The file-hosting service's website (project feeds "rss?path=/", files pages).
inline const QString kFileHostingURLKey = QStringLiteral("HiddenOptionFileHostingURL");

// The review widget service's account identifier of the product (24 hexadecimal digits).
inline const QString kReviewWidgetAccountKey = QStringLiteral("HiddenOptionReviewWidgetAccount");

// The feed hosts that applications' update frameworks use: the app-distribution
// service's public feed API ("/v0.1/public/sparkle/apps/<secret>") and the update
// service's feeds ("/<bundle id>.xml").
inline const QString kAppDistributionFeedURLKey = QStringLiteral("HiddenOptionAppDistributionFeedURL");
inline const QString kUpdateServiceFeedURLKey = QStringLiteral("HiddenOptionUpdateServiceFeedURL");

// The vendors' pages and services that the release tests read before a build is
// reported.
inline const QString kReleaseTestOfficeURLKey = QStringLiteral("HiddenOptionReleaseTestOfficeURL");
inline const QString kReleaseTestFirefoxURLKey = QStringLiteral("HiddenOptionReleaseTestFirefoxURL");
inline const QString kReleaseTestPerfectlyClearURLKey = QStringLiteral("HiddenOptionReleaseTestPerfectlyClearURL");
inline const QString kReleaseTestCraxURLKey = QStringLiteral("HiddenOptionReleaseTestCraxURL");
inline const QString kReleaseTestVersionTrackerURLKey = QStringLiteral("HiddenOptionReleaseTestVersionTrackerURL");
inline const QString kReleaseTestSilhouetteURLKey = QStringLiteral("HiddenOptionReleaseTestSilhouetteURL");
inline const QString kReleaseTestCiscoURLKey = QStringLiteral("HiddenOptionReleaseTestCiscoURL");
inline const QString kReleaseTestReasonURLKey = QStringLiteral("HiddenOptionReleaseTestReasonURL");
inline const QString kReleaseTestBlackmagicURLKey = QStringLiteral("HiddenOptionReleaseTestBlackmagicURL");

// The download page of the update tool of the utility vendor whose applications
// only that tool may update.
inline const QString kUtilityVendorUpdaterDownloadURLKey = QStringLiteral("HiddenOptionUtilityVendorUpdaterDownloadURL");

// The 16-byte key (32 hexadecimal digits) that scrambles the shipped list of
// bundle identifiers whose icons the product website already has.
inline const QString kIconListKeyKey = QStringLiteral("HiddenOptionIconListKey");

// The key from which database requests derive their signature "s"; the backend
// holds the same key.
inline const QString kRequestSignatureKeyKey = QStringLiteral("HiddenOptionRequestSignatureKey");
// The word that the issuer of the backend's certificates must contain, in rot13
// form (lower-case letters only).
inline const QString kServerIssuerWordKey = QStringLiteral("HiddenOptionServerIssuerWord");

// The most bytes an inflated answer of the database's many-application query may
// have (an integer; unset or not positive: the built-in limit).
inline const QString kDatabaseAnswerLimitKey = QStringLiteral("HiddenOptionDatabaseAnswerMaximumBytes");

// The setting's value, or the built-in default when it is not set; null for an
// unknown key that is not set.
QString serviceSetting(const QString &key);
// serviceSetting() as a URL (always ending in "/" when it has no query).
QUrl serviceURL(const QString &key);
// The built-in default of a key; null for an unknown key.
QString serviceSettingDefault(const QString &key);
