// What the privileged tools copy from a caller into a folder of root's (an
// archive, the files of a new bundle): nothing that would leave its volume less
// free space or fewer free inodes than downloads and unpacking keep
// (InstallToolLimits::kFreeSpaceReserve and kFreeInodeReserve), counted as the
// copy spends them (every item takes its blocks, at least one, and an inode), no
// file larger than a download could have brought, and never more bytes than
// were there when the copy began, however the file grows meanwhile. Copies take
// turns (Turn), so that the room one copy was allowed is not given to another.
#pragma once

#include "Platform/Volumes.h"

#include <QString>

#include <chrono>
#include <functional>

namespace CallerFiles {

// Empty when a file of `bytes` is no larger than `largest`; else why not.
QString sizeAllowed(qint64 bytes, qint64 largest);
// Empty when a file of `bytes` more fits into the volume of the open folder with
// the reserves kept; else why not.
QString roomFor(int folder, qint64 bytes);
// Both: empty when a file of `bytes` may be copied into the open folder.
QString mayCopy(int folder, qint64 bytes, qint64 largest);

// The reserves kept on the volume of the open folder while a copy writes there.
class Reserve : public Platform::VolumeReserve {
public:
    explicit Reserve(int folder);
};

// Copies the open file to a new file (mode 0600) of the name in the open folder
// when mayCopy its size, and only the bytes it had when the copy began: a file
// that grows past them fails. 0, or the system's error number with the reason
// (EFBIG: a copy refused for the file's size; ENOSPC: stopped at a reserve;
// ETIME: stopped where its turn was kept longer than its work allows, the copy
// counted as one item of its bytes). The progress function receives the part
// done, from 0 to 1.
int copyFile(int from, int folder, const QString &name, qint64 largest, const std::function<void(double done)> &progress,
             QString *why);

// One turn at copying into root's folders: while an object that holds it lives,
// no other thread of this process and no other privileged tool copies, so that a
// check of the room and the copy it allows are one step. A thread that has its
// turn may take it again (a swap inside an update).
//
// The turn is waited for, but never waited for on anything a caller controls,
// and not for ever: a wait that lasts kWaitLimit (or the shorter limit the
// environment's VELKORA_TURN_WAIT_LIMIT gives in seconds, which tests use) ends
// without the turn, and so does one whose request is no longer wanted (its
// caller has gone away), as the function given says each time it is asked
// during the wait. Without the lock file of the privileged tools (root's own
// "copies.lock", which only root can open) there is no turn either. An object
// without the turn says why; its owner must copy nothing.
//
// Nor is a turn kept for as long as its holder likes: it may be kept kHoldBase,
// and longer only by what its work claims (allowFor): kHoldPerItem for every
// item it makes and a second for every kHoldBytesPerSecond bytes it writes,
// however much progress it reports. Work that finds its turn kept too long
// (keptTooLong) stops, clears up and fails with the reason.
class Turn {
public:
    static constexpr std::chrono::minutes kWaitLimit{10};
    static constexpr std::chrono::seconds kHoldBase{60};
    static constexpr std::chrono::microseconds kHoldPerItem{1000};
    static constexpr qint64 kHoldBytesPerSecond = qint64(8) << 20;

    enum class Failure {
        None,
        NoLock,        // the lock file of the turns cannot be opened or locked
        TimedOut,      // the turn was not had within the wait limit
        NotWanted,     // the request was no longer wanted while it waited
    };

    explicit Turn(const std::function<bool()> &stillWanted = {});
    ~Turn();
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

    bool held() const { return m_failure == Failure::None; }
    Failure failure() const { return m_failure; }
    // Why the turn is not held; empty when it is.
    QString why() const { return m_why; }

    // How many threads of this process wait for their turn now.
    static int waiting();
    // The wait limit in force.
    static std::chrono::milliseconds waitLimit();

    // The work of the calling thread's turn claims `items` items and `bytes`
    // bytes more: the turn may be kept longer by what they allow. Nothing
    // without a turn.
    static void allowFor(qint64 items, qint64 bytes);
    // Empty while the calling thread's turn is kept no longer than its work
    // allows, or the thread holds none; else why not.
    static QString keptTooLong();
    // How long the calling thread's turn may still be kept: 0 once it is kept too
    // long, and -1 where the thread holds none.
    static std::chrono::milliseconds holdLeft();
    // The factor the hold allowances are given with: 1, or the smaller one of the
    // environment's VELKORA_TURN_HOLD_SCALE (above 0), which tests use.
    static double holdScale();

private:
    bool m_outermost = false;
    int m_lock = -1;
    Failure m_failure = Failure::None;
    QString m_why;
};

} // namespace CallerFiles
