// The application's tile in the window list (the Dock on a Mac): its badge label.
//
// On a Linux desktop the badge travels as the launcher-entry signal that task
// bars and docks understand: "Update" of the interface
// "com.canonical.Unity.LauncherEntry" on the session bus, naming the program's
// desktop entry ("application://<bundle identifier>.desktop") with "count" (the
// label as a number) and "count-visible" (a number label is shown). A label that
// is no number cannot be shown there and hides the count. The signal is sent by
// display(), as the Mac redraws the tile.
#pragma once

#include <QString>

namespace Platform {

class DockTile {
public:
    // The application's tile.
    static DockTile *shared();

    QString badgeLabel() const;
    // Empty: no badge.
    void setBadgeLabel(const QString &label);
    // Shows the current label. False when the session bus cannot be reached.
    bool display();

    // The desktop entry the signal names: "<bundle identifier>.desktop" of the
    // main bundle (the executable's name without a bundle identifier).
    static QString desktopEntryName();

    static const QString kInterface;   // "com.canonical.Unity.LauncherEntry"
    static const QString kPath;        // "/com/ombrisk/DockTile"
    static const QString kMember;      // "Update"

private:
    DockTile() = default;
};

} // namespace Platform
