// Replacing an installed bundle by a new one where the program may write both
// the bundle and its folder, without administrator rights.
//
// The new bundle goes into a temporary folder on the installed bundle's volume,
// the installed bundle into a second one, and the new bundle then to the
// destination; when that last move fails, the installed bundle is moved back.
// The installed bundle is missing from its place only between two renames. The
// new bundle takes the installed bundle's owner and group, its Finder tags,
// Finder comment and custom icon.
#pragma once

#include "Platform/Error.h"

#include <QString>

#include <functional>

class QZSUPlainInstaller {
public:
    // YES when the new bundle (`update`) is at the destination. The progress
    // block (may be empty) is called on this thread with 0.1, 0.2, ... 1.0.
    // Unquarantine removes the quarantine mark from the new bundle.
    static bool updateAppAtURL(const QString &installedApp, const QString &destinationApp, const QString &update,
                               bool unquarantine, const std::function<void(double)> &progressBlock, Platform::Error *error);
};
