// Shared pieces of the installation tests: the built stand-in tools and small
// file helpers.
#pragma once

#include "tests/support/TestSupport.h"

#include <QString>
#include <QStringList>

namespace InstallationTestSupport {

// Points the unarchivers and the signature checks at the stand-ins the build made.
void useBuiltTools();

// The permission bits (including set-id and sticky bits) of the item, links not followed; -1 when missing.
int modeOf(const QString &path);

// Every path below the folder, relative to it, sorted.
QStringList treeOf(const QString &folder);

// Gives the item and everything below it (links themselves) the owner and group.
void chownTree(const QString &path, uint ownerID, uint groupID);

// Runs the installation probe (tests/probes) as the user "nobody" with its own
// home and temporary folder (<home>/tmp): the tests may run as root, who may
// write anywhere.
TestSupport::ProcessResult runProbeAsNobody(const QStringList &arguments, const QString &home);

} // namespace InstallationTestSupport
