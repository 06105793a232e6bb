// The demo Mac described by tests/fixtures/demo: its applications, the settings
// of its home folder and what the product server's double answers for them.
// "{{SERVER}}" in any of its texts stands for the server's address (without a
// final "/"). The demo's builder (velkora_demo_mac) and the window tests lay it out.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace DemoMac {

// The fixture folder of the source tree.
QString fixturesFolder();

// A text file of the fixtures with the server's address in place.
QByteArray readTemplate(const QString &path, const QString &server);
// demo.json with the address in place; empty (and `error` set) when unreadable.
QJsonObject description(const QString &fixtures, const QString &server, QString *error = nullptr);
// The "bundleIDMapping" of config.json, with the address in place.
QJsonObject configurationEntries(const QString &fixtures, const QString &server);
// The settings of the demo's home folder as property-list values.
QVariantMap settings(const QJsonObject &description);

// The application of a demo.json entry at the path: "version" its version and,
// unless "build" names another, its build number; its App Store receipt too.
bool makeApplication(const QString &path, const QJsonObject &app);
// Each application of the description below the folder; the paths, in order.
QStringList makeApplications(const QJsonObject &description, const QString &folder, QString *error = nullptr);
// The fixtures' server files, with the address in place, below the folder.
bool writeServerFiles(const QString &fixtures, const QString &folder, const QString &server, QString *error = nullptr);
// The archive of each of the description's "updates" below the server's folder,
// at its "archive" path: a ZIP of the application's bundle at its version.
bool writeUpdateArchives(const QJsonObject &description, const QString &folder, QString *error = nullptr);

bool writeBytes(const QString &path, const QByteArray &bytes);

} // namespace DemoMac
