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

// The free bytes and inodes of the volume of the path, as a user other than
// root may use them (-1 when they cannot be read).
struct VolumeFree {
    qint64 bytes = -1;
    qint64 inodes = -1;
};
VolumeFree freeOn(const QString &path);

// The lock file of the privileged tools' turns at copying into root's folders
// (CallerFiles::Turn), below the Mac root.
QString turnLockPath();
// Whether the process holds the file open now (as its descriptors show).
bool holdsOpen(qint64 pid, const QString &path);
// Waits until the process holds the file open, or has ended, for up to 30
// seconds; whether it holds it.
bool waitUntilHoldsOpen(qint64 pid, const QString &path);

// A small volume of its own (a tmpfs of `bytes`, in blocks of a page) at a fresh folder, so that writes
// meet a really full disk (ENOSPC, where a file-size limit gives EFBIG and also
// stops a file from being extended). It is mounted in a mount namespace of this
// test process's own, which the process enters on first use and which goes
// with it; seen by the process and its children only. Not active where the
// system does not allow it (no administrator rights, no namespaces).
// With a number of inodes, the volume holds no more items than that; with a
// folder (which must exist), it is mounted there.
class SmallVolume {
public:
    explicit SmallVolume(qint64 bytes, qint64 inodes = 0, const QString &at = QString());
    ~SmallVolume();
    SmallVolume(const SmallVolume &) = delete;
    SmallVolume &operator=(const SmallVolume &) = delete;
    bool active() const { return m_active; }
    QString path() const { return m_path; }

private:
    QString m_path;
    bool m_active = false;
};

} // namespace InstallationTestSupport
