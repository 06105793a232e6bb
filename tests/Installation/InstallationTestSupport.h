// Shared pieces of the installation tests: the built stand-in tools and small
// file helpers.
#pragma once

#include "tests/support/TestSupport.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>
#include <sys/types.h>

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

// Makes empty files in a new folder at `folder` (which must not exist) until the
// volume holding it has exactly `inodes` free inodes; false when it has fewer
// already or a file cannot be made.
bool fillInodesDownTo(const QString &folder, qint64 inodes);

// The lock file of the privileged tools' turns at copying into root's folders
// (CallerFiles::Turn), below the Mac root, and the folder of the numbers they
// take in the line of turns.
QString turnLockPath();
QString turnsFolderPath();
// The processes, other than this one, in the line of the turns now: they hold a
// number, waiting for their turn or having it.
QList<qint64> processesInTheLineOfTurns();
// The process that has the turn now (it holds the lowest number that is held),
// this one included; 0 when nobody has it.
qint64 turnHolder();
// Waits until the process has the turn, or is in the line of the turns, or has
// ended, for up to 30 seconds; whether it has it, or is in the line.
bool waitUntilHasTurn(qint64 pid);
bool waitUntilInTheLineOfTurns(qint64 pid);
// Whether the process holds the file open now (as its descriptors show).
bool holdsOpen(qint64 pid, const QString &path);
// Waits until the process holds the file open, or has ended, for up to 30
// seconds; whether it holds it.
bool waitUntilHoldsOpen(qint64 pid, const QString &path);
// The processes, other than this one, that hold the file open now.
QList<qint64> processesHoldingOpen(const QString &path);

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

// Holds the first opening of a file or folder by a process (a permission event
// of the kernel's file-access notification, for root) while `meanwhile` runs,
// then lets it go on: that opening gets the item as it was, whatever
// `meanwhile` put at its name (a rename over it) or wherever it moved it. Notes
// any opening of `untouchable` (where given) by the process. Not active where
// the kernel does not allow it.
class HeldOpening {
public:
    HeldOpening(const QString &file, pid_t opener, std::function<void()> meanwhile, const QString &untouchable = {});
    ~HeldOpening();
    HeldOpening(const HeldOpening &) = delete;
    HeldOpening &operator=(const HeldOpening &) = delete;
    bool active() const { return m_group >= 0; }
    // Whether the first opening came (and `meanwhile` ran).
    bool held() const { return m_held; }
    // Whether the process opened `untouchable`.
    bool untouchableOpened() const { return m_untouchableOpened; }

private:
    void listen();

    int m_group = -1;
    int m_stop[2] = {-1, -1};
    pid_t m_opener;
    std::function<void()> m_meanwhile;
    dev_t m_fileDevice = 0;
    ino_t m_fileInode = 0;
    dev_t m_untouchableDevice = 0;
    ino_t m_untouchableInode = 0;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_untouchableOpened{false};
    std::thread m_listener;
};

} // namespace InstallationTestSupport
