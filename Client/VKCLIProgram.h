// velkora_client: lists the last scan's result from the desktop program's saved
// list, and runs scans and updates in the running desktop program (starting it
// when needed), printing what happens. Exit status 0 on success, -1 (255) on
// every failure. Main thread only; needs the Qt application and the library
// singleton.
#pragma once

#include <QString>

// The whole run for the argument vector.
int VKCLIMain(int argc, char **argv);

// The saved list the client reads: "~/Library/Application Support/Velkora/savedAppInfo3.plist".
QString VKCLISavedAppInfoPath();

// The banner: the name drawn over eight lines, then an empty line.
QString VKCLIBanner();
