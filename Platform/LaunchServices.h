// What the Mac's launch services know of applications: which program opens the
// addresses of a URL scheme. Here a bundle that declares URL schemes in its
// Info.plist ("CFBundleURLTypes" → "CFBundleURLSchemes") is registered as a
// desktop entry with "x-scheme-handler/<scheme>" types in the user's applications
// folder, and made the default handler of those schemes through xdg-mime (from
// xdg-utils) where that is installed.
#pragma once

#include <QString>
#include <QStringList>

namespace Platform {

class LaunchServices {
public:
    // The URL schemes the bundle's Info.plist declares, lower-cased, in order.
    static QStringList declaredURLSchemes(const QString &bundlePath);

    // The user's applications folder of desktop entries: $XDG_DATA_HOME/applications,
    // else ~/.local/share/applications.
    static QString desktopEntryFolder();
    // The file name of the bundle's desktop entry: "<bundle identifier>.desktop".
    static QString desktopEntryName(const QString &bundlePath);
    // The text of the bundle's desktop entry: it starts the bundle's executable
    // with the address ("%u") and claims the declared schemes.
    static QString desktopEntryText(const QString &bundlePath);
    // One argument of an Exec line, quoted and escaped as desktop entries require.
    static QString quotedExecArgument(const QString &argument);

    // Writes the desktop entry (atomically) and makes it the default handler of
    // every declared scheme. False, with the reason in *error, when the bundle
    // declares no scheme, the entry cannot be written or xdg-mime failed; a
    // missing xdg-mime only leaves the default unset (logged).
    static bool registerApplication(const QString &bundlePath, QString *error = nullptr);
};

} // namespace Platform
