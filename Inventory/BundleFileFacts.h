// How the inventory judges items on disk, standing in for the Mac file system's
// own flags.
//
// - An application: a real folder (not a symbolic link) whose extension is "app".
// - A package: a real folder whose lower-cased extension is one of the bundle
//   extensions the program scans for (app, bundle, framework, plugin, prefpane,
//   kext, saver, ...), or that holds "Contents/Info.plist".
// - An alias: a symbolic link (the Mac's alias flag, which links also carry).
#pragma once

#include <QString>

namespace BundleFileFacts {

bool isRealDirectory(const QString &path);
bool isApplication(const QString &path);
bool isPackage(const QString &path);
bool isAlias(const QString &path);
bool isSymbolicLink(const QString &path);
// Whether a folder on the way to the path (the path itself included) is a symbolic
// link. Only the part below the home folder or below the Mac root is looked at,
// so that the location of the test root or of the home folder does not count.
bool hasSymbolicLinkInPath(const QString &path);

} // namespace BundleFileFacts
