// Putting a new bundle in place of an installed one with administrator rights: the
// work of the privileged helper tool and of the administrator tool (Sarnaby).
//
// The whole swap is one turn at copying into root's folders (CallerFiles::Turn),
// which no other swap shares, so two swaps into one folder never interleave; a
// swap that gets no turn (none within the wait limit, no lock of the turns, or
// no longer wanted by its caller) fails with kSwapLockFailed and changes
// nothing. The new
// bundle is copied into a staging folder beside the destination that only the
// running user (root) may enter and that is recorded as root's
// (CallerFiles::Staging), when its copy leaves its volume the free space
// and inodes the privileged tools keep (CallerFiles.h: each item counted with
// its blocks and its inode, in a turn no other copy shares), and no more bytes
// than they had when they were counted. There, out of everybody else's reach, the copy must hold nothing but
// files, folders and links that stay inside it, named in UTF-8, at any depth (a framework's
// "Versions/Current -> A" does); it is given the installed bundle's owner and
// group, stripped of write bits for group and others and of set-user-ID and
// set-group-ID bits and, when asked, of its quarantine mark, and checked when the
// caller gives a check. Only then is it
// exchanged with the installed bundle in one rename (two renames under a journal
// where the file system has no exchange: Installation/PrivilegedTools/SwapJournal.h)
// or moved to a destination under another name or in another folder, which must
// be free; the installed bundle is moved into the staging folder, which is
// removed once the turn has ended, while it is still the one recorded. Every step
// reaches its items through the open descriptors of their folders and follows
// no link below them. A failure leaves the installed bundle as it was. A swap
// keeps its turn no longer than a turn may be (CallerFiles::Turn): its count,
// its copy and every walk of the copy after it (its check, its owners, its
// quarantine marks) look at the time as they go; and none once its caller has
// gone away (asked now and then while it copies, and once more before the
// exchange): up to the exchange it then stops and fails with kSwapCopyFailed
// and the reason, its staging folder (with what a stopped copy made) removed
// once the turn has ended.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace CallerPlaces {
class Place;
}

namespace BundleSwap {

// The failure codes (the administrator tool writes them as "!<code>?").
enum Failure : int {
    kSwapSucceeded = 0,
    kSwapBadArguments = 1,
    kSwapInstalledMissing = 2,
    kSwapNewBundleMissing = 3,
    kSwapDestinationOccupied = 4,
    kSwapLockFailed = 5,   // no turn at copying into root's folders
    kSwapCopyFailed = 6,
    kSwapOwnershipFailed = 7,
    kSwapExchangeFailed = 8,
    kSwapRefused = 9,   // the copy was refused (RequestRules' code in `refusal`): its size, its contents or the caller's check
};

struct Result {
    int code = kSwapSucceeded;
    QString info;      // what went wrong, or what was left behind
    int refusal = 0;   // the check's own code, with kSwapRefused
    bool ok() const { return code == kSwapSucceeded; }
};

// An item as the open descriptor of its folder and its name there, with the path
// it was reached by. The path is written into messages and into the journal, whose
// replay after a crash reads it again: its folders must be ones that only the
// running user can change.
struct Item {
    int folder = -1;
    QString name;
    QString path;
    // Where the swap writes for a caller: the place (CallerPlaces.h) whose
    // folder `folder` is. Every write there (the staging folder beside the
    // destination, the exchange, the moves) looks at the place's rule again
    // first; a refusal ends the swap with kSwapRefused. None: the
    // administrator's own swap.
    const CallerPlaces::Place *place = nullptr;
};

struct Swap {
    Item installed;
    Item destination;   // the installed bundle's own place, or a free name
    Item fresh;         // the new bundle
    bool removeQuarantine = false;
    // Every item of the new bundle must belong to this user when it is copied.
    std::optional<uid_t> freshOwner;
    // Checks the staged copy (its folder and name) before it is put in place: a
    // refusal's code (0: none) and reason end the swap with kSwapRefused.
    std::function<int(int folder, const QString &name, QString *why)> check;
    // Whether the swap is still wanted (its caller still there), asked while it
    // waits for its turn and, up to the exchange, before every item it copies
    // and after every piece; none: always.
    std::function<bool()> stillWanted;
};

// The progress function receives percentages from 0 to 100, and -1 each time the
// swap, waiting for its turn, waits for other installations.
Result swapBundle(const Swap &swap, const std::function<void(double percent)> &progress = {});
// The same with the items' paths (their folders are opened as the paths name them).
Result swapBundle(const QString &installedPath, const QString &destinationPath, const QString &newBundlePath,
                  bool removeQuarantine, const std::function<void(double percent)> &progress = {},
                  const std::function<bool()> &stillWanted = {});

// The folder of the privileged tools' swap journals (below the Mac root).
QString journalFolder();
// What root tools that ended left (a killed tool, an installer the helper
// ended): each swap they interrupted is finished or undone first (the
// application put back in its place), then their staging folders go, each only
// as its record names it (CallerFiles::clearStagingLeftBehind). The tools call
// it when they start; the lines are for the log.
QStringList clearWhatEndedToolsLeft();

// The quarantine mark: its Mac name, and its name among Linux extended attributes.
inline constexpr const char *kQuarantineMacName = "com.apple.quarantine";
inline constexpr const char *kQuarantineAttribute = "user.com.apple.quarantine";

// Whether root's copy of a new bundle keeps the extended attribute of the
// (Linux) name: only those a bundle needs, its Finder information, resource
// fork, quarantine mark and the code signature kept in attributes
// ("com.apple.cs.*"). No access control list and nothing else of its owner's
// comes along.
bool isBundleAttribute(const char *name);

// Removes the quarantine mark from the item of the name in the open folder and
// everything below it (links not followed); false when a mark could not be removed.
// `goesOn`, where given, is asked before every item: where it says no, the walk
// ends there (false).
bool removeQuarantineAt(int folder, const QString &name, const std::function<bool()> &goesOn = {});

} // namespace BundleSwap
