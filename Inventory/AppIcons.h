// The icons of the application records: the picture a scan keeps of each
// bundle in the persistent cache (small JPEG 2000 data, AppInfo::iconData) and
// the image windows, notices and notifications show of it. They live beside the
// records rather than in them, so that a program that shows no picture (the
// command-line client) loads no image library.
#pragma once

#include <QImage>

class AppInfo;

namespace AppIcons {

// The record's icon: its kept data decoded (JPEG 2000, else any format Qt
// reads); null when it has none or it cannot be decoded.
QImage iconOf(const AppInfo &app);
// The same for icon data taken from a record earlier.
QImage imageOfIconData(const QByteArray &data);

// Makes the record's icon data when it has none or when the picture it was made
// of has changed: the desktop's picture of the bundle (its own icon, or the
// generic application picture), 40 pixels square. Nothing for a bundle that is
// gone (the next scan tries again). Any thread.
void ensureCachedIconData(const AppInfo &app);

} // namespace AppIcons
