// A Mac of many applications as the scan benchmarks see one, and what the
// product server's double answers for them.
//
// Every bundle is written the way shipped applications are: an Info.plist of 20
// to 60 keys (half binary, half XML; document types, URL schemes, usage texts,
// copyright ...), a universal executable of two slices of a few megabytes (sparse
// on disk) and, for four in five bundles, an .icns file of ten PNG images from
// 16 to 1,024 pixels. One in five bundles lies in a subfolder.
//
// Where the newest version comes from, by the bundle's number i (i % 20):
//   0-5   an appcast named by the configuration file (fetched by the prefetch)
//   6     an appcast named by the bundle's own SUFeedURL
//   7     the App Store (a receipt; the store lookup answers)
//   8-19  the product database
// Every second application is offered a newer version.
#pragma once

#include "tests/support/ProductServer.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace ScanFixtureMac {

enum class Kind { ConfigFeed, BundleFeed, Store, Database };

Kind kindOf(int i);
QString bundleIdentifier(int i);
// <applications>/App0001.app or <applications>/Group3/App0005.app
QString bundlePath(const QString &applications, int i);
// The appcast's path on the server, "/feeds/app7.xml".
QString feedPath(int i);
// How many bundles carry an icon file of their own.
int bundlesWithIcons(int count);

// The server's fixture folder for applications 0 ... count - 1: database entries,
// store answers, appcasts and the signed configuration file naming the feeds.
// `server` is the double's base address ("http://127.0.0.1:port").
bool writeServerFixtures(const QString &fixtures, int count, const QString &server);

// The product server's double serving those fixtures from `fixtures`, started,
// keeping its connections alive as a web server does; null when it could not start or the fixtures could not be written.
std::unique_ptr<TestSupport::ProductServer> startServer(const QString &fixtures, int count);

// The bundles 0 ... count - 1 below `applications`.
bool writeApplications(const QString &applications, int count, const QString &server);

// The settings of a home folder whose desktop program asks the double at
// `server` and scans at full speed: the file's bytes (binary property list).
QByteArray desktopSettings(const QString &server);

// A home folder below `run` (run/home, with those settings, and a private
// run/runtime) for the desktop program on the Mac at `root`, its waits scaled to
// 0 and the offscreen platform: the "NAME=value" entries to start it with, HOME
// first; empty when a file could not be written.
QStringList desktopEnvironment(const QString &run, const QString &root, const QString &server);

} // namespace ScanFixtureMac
