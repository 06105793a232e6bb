// Home folder, "~" expansion and the mapping of absolute Mac locations.
//
// "~" is $HOME. Absolute Mac locations ("/Applications", "/Library/...", "/Users",
// "/System", "/Volumes", "/private") are mapped under the directory named by the
// environment variable VELKORA_ROOT (unset or empty: "/"), so that the program can
// run against a fixture tree.
#pragma once

#include <QString>

namespace Platform {

// $HOME, without a trailing slash (falls back to the user database).
QString homeDirectory();

// The home folder recorded in the user database for the real user id.
QString userDatabaseHomeDirectory();

// "~" and "~/..." become the home folder; other texts are returned unchanged.
QString expandTilde(const QString &path);

// The home folder with a leading "~" put back in place of it, the reverse of expandTilde.
QString abbreviateWithTilde(const QString &path);

// VELKORA_ROOT without trailing slash; empty when the real root is used.
QString macRoot();

// Maps an absolute Mac location under VELKORA_ROOT; "~" paths are expanded first.
// Paths that are already inside the root, inside the home folder or not a Mac
// location are returned unchanged.
QString macPath(const QString &path);

// The reverse of macPath: a path below VELKORA_ROOT shown as the Mac location it stands for.
QString unmappedMacPath(const QString &path);

// Absolute path of the running executable.
QString executablePath();
// A path through which a process this one starts runs the very file this process
// runs, also where another file has taken its name since it started.
QString runningExecutableFile();

// The process's temporary folder, without trailing slash.
QString temporaryDirectory();

// The folder where the system's services keep what lasts only while the machine
// runs (their sockets among it), without trailing slash; never mapped under
// VELKORA_ROOT.
QString systemRuntimeDirectory();

} // namespace Platform
