// Whether replacing (or backing up) an installed bundle needs administrator rights.
#pragma once

#include <QString>

// YES when the path or its folder is not writable by the user, when no
// temporary folder or file can be made, or when a file the user makes cannot be
// given the bundle's owner and group (the plain installer gives the new bundle
// exactly those); also for the backup application whose helper carries special
// permission bits. Leaves nothing behind; any thread.
bool QZSPUNeedsSystemAuthorizationAccess(const QString &path);
