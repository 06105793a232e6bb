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

// The key from which database requests derive their signature "s"; the backend
// holds the same key.
inline const QString kRequestSignatureKeyKey = QStringLiteral("HiddenOptionRequestSignatureKey");
// The word that the issuer of the backend's certificates must contain, in rot13
// form (lower-case letters only).
inline const QString kServerIssuerWordKey = QStringLiteral("HiddenOptionServerIssuerWord");

// The setting's value, or the built-in default when it is not set; null for an
// unknown key that is not set.
QString serviceSetting(const QString &key);
// serviceSetting() as a URL (always ending in "/" when it has no query).
QUrl serviceURL(const QString &key);
// The built-in default of a key; null for an unknown key.
QString serviceSettingDefault(const QString &key);
