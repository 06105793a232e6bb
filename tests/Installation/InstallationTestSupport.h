// Shared pieces of the installation tests: the built stand-in tools and small
// file helpers.
#pragma once

#include <QString>

namespace InstallationTestSupport {

// Points the unarchivers and the signature checks at the stand-ins the build made.
void useBuiltTools();

// The permission bits (including set-id and sticky bits) of the item, links not followed; -1 when missing.
int modeOf(const QString &path);

// Every path below the folder, relative to it, sorted.
QStringList treeOf(const QString &folder);

} // namespace InstallationTestSupport
