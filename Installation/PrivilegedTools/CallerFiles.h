// What the privileged tools copy from a caller into a folder of root's (an
// archive, the files of a new bundle): nothing that would leave its volume less
// free space or fewer free inodes than downloads and unpacking keep
// (InstallToolLimits::kFreeSpaceReserve and kFreeInodeReserve), counted as the
// copy spends them (every item takes its blocks, at least one, and an inode), no
// file larger than a download could have brought, and never more bytes than
// were there when the copy began, however the file grows meanwhile. Copies take
// turns (Turn), so that the room one copy was allowed is not given to another.
#pragma once

#include "Platform/AuditToken.h"
#include "Platform/Volumes.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <sys/types.h>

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
// ETIME: stopped where its turn was kept longer than a turn may be). The
// progress function receives the part done, from 0 to 1.
int copyFile(int from, int folder, const QString &name, qint64 largest, const std::function<void(double done)> &progress,
             QString *why);

// One turn at copying into root's folders: while an object that holds it lives,
// no other thread of this process and no other privileged tool copies, so that a
// check of the room and the copy it allows are one step. A thread that has its
// turn may take it again (a swap inside an update).
//
// The turns go in the order they were asked for, across the threads of a
// process and the privileged tools' processes: each asker takes the next number
// in root's own folder of the tools (a file of that name there, which it keeps
// locked while it waits and while it holds the turn), and has its turn once no
// asker of a lower number is left. An asker that ended without giving its number
// back (killed, say) leaves a file nobody holds locked, which the next asker
// removes. Only root can open that folder; none that others can open is locked.
// A line that cannot be read (its folder not listed, a number not opened or its
// lock not looked at) gives nobody the turn: the asker waits.
//
// The asker that has the turn records in its number's file when it took it (the
// time since the machine started, which every process reads alike). The turn is
// waited for, but never waited for on anything a caller controls, and not for
// ever: a wait ends without the turn once the asker that has the turn has kept
// it for kWaitLimit (or the shorter limit the environment's
// VELKORA_TURN_WAIT_LIMIT gives in seconds, which tests use), counted from its
// record, or where that cannot be read from when the waiter saw it take the turn
// (or began to wait); a wait in a line that moves ends only so, however long it
// lasts. It also ends once its request is no longer wanted (its caller has gone
// away), as the function given says each time it is asked during the wait.
// Without root's folder of the turns there is no turn either. An object without
// the turn says why; its owner must copy nothing. The other function given is
// told when the wait begins and each time the turn passes to another asker
// meanwhile: the request waits for other installations.
//
// Nor is a turn kept for as long as its holder likes: it is kept at most
// kHoldLimit (or the shorter limit of VELKORA_TURN_HOLD_LIMIT, in seconds),
// whatever its work is and however much progress it reports. Every step of the
// work done in the turn looks at it (keptTooLong) and, once it is kept too long,
// stops and fails with the reason; what it staged is removed once the turn has
// ended (Staging), so clearing up holds no turn.
class Turn {
public:
    static constexpr std::chrono::minutes kWaitLimit{10};
    static constexpr std::chrono::minutes kHoldLimit{5};

    enum class Failure {
        None,
        NoLock,        // root's folder of the turns cannot be opened or used
        TimedOut,      // the turn was not had within the wait limit
        NotWanted,     // the request was no longer wanted while it waited
    };

    explicit Turn(const std::function<bool()> &stillWanted = {}, const std::function<void()> &waits = {});
    ~Turn();
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

    bool held() const { return m_failure == Failure::None; }
    Failure failure() const { return m_failure; }
    // Why the turn is not held; empty when it is.
    QString why() const { return m_why; }

    // How many threads of this process wait for their turn now.
    static int waiting();
    // The wait limit and the hold limit in force.
    static std::chrono::milliseconds waitLimit();
    static std::chrono::milliseconds holdLimit();

    // Empty while the calling thread's turn is kept no longer than the hold
    // limit, or the thread holds none; else why not.
    static QString keptTooLong();
    // How long the calling thread's turn may still be kept: 0 once it is kept too
    // long, and -1 where the thread holds none.
    static std::chrono::milliseconds holdLeft();

private:
    bool m_outermost = false;
    int m_numbers = -1;   // the folder of the numbers
    int m_number = -1;    // the file of its number, locked
    QString m_name;
    Failure m_failure = Failure::None;
    QString m_why;
};

// One place in the line of the turns for each user, among the threads of this
// process: while an object that holds the place of a user lives, another thread
// that asks for that user's place waits, and the threads of one user get it in
// the order they asked. A request that holds its user's place then asks for its
// turn (Turn); so one user, however many requests it sends, is in the line once,
// and the other users' requests wait for at most one hold of its. The wait for
// the place ends as a wait for the turn does: once the asker that has the turn
// has kept it for the wait limit (or nobody has had it for that long), or once
// the request is no longer wanted; the functions given are those of Turn.
class UserPlace {
public:
    UserPlace(uid_t user, const std::function<bool()> &stillWanted = {}, const std::function<void()> &waits = {});
    ~UserPlace();
    UserPlace(const UserPlace &) = delete;
    UserPlace &operator=(const UserPlace &) = delete;

    bool held() const { return m_held; }
    // Why the place is not held; empty when it is.
    QString why() const { return m_why; }

    // How many threads of this process hold or wait for the user's place now.
    static int waiting(uid_t user);

private:
    uid_t m_user;
    quint64 m_ticket = 0;
    bool m_held = false;
    QString m_why;
};

// A process of the privileged tools that asks for its turn and keeps it (the
// package installer the helper runs), bounded by a watcher's own clock,
// whatever the process says: as the watcher sees the line, the process may wait
// while the asker that has the turn has had it for less than the wait limit,
// and keep the turn for the hold limit from when the watcher saw it take it,
// `margin` more in either case (the process's record in the line names it).
// Where the line cannot be read, the time counts on from the last look that
// could, or from the watch's start.
class TurnWatch {
public:
    TurnWatch(pid_t process, std::chrono::milliseconds margin);
    ~TurnWatch();
    TurnWatch(const TurnWatch &) = delete;
    TurnWatch &operator=(const TurnWatch &) = delete;

    // Empty while the process keeps to that; else why not. Looks at the line.
    QString overdue();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The function, asked at most once every kLookInterval: between looks, its last
// answer; once it has said false, false for good. Whether a caller is still there
// is asked before every item and after every piece a copy writes, which a look
// at its connection each time would make dear.
std::function<bool()> askedNowAndThen(const std::function<bool()> &stillWanted);
inline constexpr std::chrono::milliseconds kLookInterval{100};

// A folder the privileged tools stage their work in, beside where it goes: made
// under a fresh name ("<prefix><process>-<random>") in the open folder, for the
// running user (root) alone, and recorded in root's own folder of the tools
// (its device, inode and path, in a file its maker keeps locked while it lives)
// before anything is put into it. Once its maker is done with it, it is removed
// once the maker's turn has ended (at once where it holds none), and its record
// with it; where the maker ended
// first (killed, say), clearStagingLeftBehind removes it. Either way only the
// recorded folder goes, while it is still the same one: nothing is removed by
// its name; what it holds goes as Platform::removeItemTreeAt removes a tree,
// each folder made root's and closed to others before it is emptied, so that a
// process of the caller's working inside a bundle pushed out into it adds
// nothing more. Without its record there is no staging folder (isValid is
// false).
class Staging {
public:
    // The open folder stays open while the object lives.
    Staging(int parent, const QString &prefix);
    ~Staging();
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    // Made, recorded, and entered by the running user alone.
    bool isValid() const { return m_folder >= 0; }
    // Why not, where it is not.
    QString why() const { return m_why; }
    int folder() const { return m_folder; }
    QString name() const { return m_name; }
    // Its path as it was made (for messages and the swap's journal).
    QString path() const { return m_path; }

private:
    int m_parent = -1;
    int m_folder = -1;
    int m_record = -1;   // the record, locked
    QString m_name;
    QString m_path;
    QString m_recordName;
    Platform::FileIdentity m_identity;
    QString m_why;
};

// Removes what the staging folders of makers that have ended hold, and the
// folders, each only while it is still the folder its record names, reached
// from "/" without following a link; a record whose folder is gone or is
// another one now is dropped, and one that cannot be read stays. A folder of
// the identities in `kept` (one that holds a bundle an interrupted swap moved
// aside, whose journal stays) stays with its record. The lines say what was
// removed or could not be.
QStringList clearStagingLeftBehind(const std::vector<Platform::FileIdentity> &kept = {});

} // namespace CallerFiles
