// The settings of the desktop program that have a default value: the one table of
// those defaults, registered before the application delegate starts (their key
// constants are in DataModel/SettingKeys.h). Registered values live in memory
// only; they answer every read of a key the user has not set. Settings that are
// not registered read as 0, empty or absent.
#pragma once

#include "DataModel/SettingKeys.h"

#include <QString>
#include <QVariantMap>

namespace RegisteredSettings {

// The table of defaults. The values that depend on this computer (the App Store's
// automatic updates, the system font) and on other settings are worked out now.
QVariantMap defaults();

// Registers the table with the settings store; done once per process.
void registerDefaults();

// The computed defaults on their own.
// Whether the App Store updates applications by itself: "AutoUpdate" of
// "/Library/Preferences/com.apple.commerce.plist" is true.
bool appStoreUpdatesAutomatically();
// The name of the system font of 13 points, in the semibold or the regular weight.
QString systemFontName(bool semibold);
// 0 when the stored "DisplayNewestReleaseDate" is not 0, else 1.
qint64 displayTrackingOptionsDefault();

} // namespace RegisteredSettings
