// Putting a new bundle in place of an installed one so that an interruption (a
// crash, a kill, a power cut) never leaves the application missing.
//
// Where the file system offers it, the two bundles trade places in one atomic
// exchange (renameat2 with RENAME_EXCHANGE): afterwards the old bundle lies where
// the new one was. Otherwise the installed bundle is moved aside and the new one
// into its place, and a journal in a folder of the caller's (the support folder,
// or the privileged tools' own) records the move first. A journal outlives the
// process that wrote it only when that process ended in the middle: the next
// start replays it, putting the old bundle back where the application is missing
// (or the new one, when only that is left) and removing what the interrupted
// update left behind.
//
// The journal records where the items lie: the folder of each, as the system
// names it through the swap's open descriptor, with its identity, and which
// items the installed bundle and the new one are. A replay reaches each folder
// again from "/" one name at a time without a link, and only the very folder
// the swap used; it renames within the open folders, and only an item that is
// still the one the swap moved. Nothing is renamed by a path: where a folder
// cannot be reached so (a link put on the way since, another folder at its
// path), or the items cannot be told from the journal, the journal stays as
// it is and the replay says so. A journal of an earlier version, which names
// the items by their paths alone, is replayed the same way (its folders reached
// without a link), taking the items that are there under those names.
//
// A journal is held locked by the process swapping, so a replay never touches a
// swap still running. Journals are read only from a folder that belongs to the
// user running the replay and that nobody else may write.
#pragma once

#include "Platform/AuditToken.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace SwapJournal {

struct Replacement {
    QString installed;       // the installed bundle; the new one takes its path
    QString replacement;     // the new bundle, on the same volume
    QString aside;           // where the installed bundle goes when there is no exchange (must not exist)
    QStringList leftovers;   // folders an interrupted swap leaves behind, removed by the replay
    // Where the swap itself finds the three: the open folders that hold them (-1:
    // the paths as they are). The journal and its replay have only the paths.
    int installedFolder = -1;
    int replacementFolder = -1;
    int asideFolder = -1;
    // The installed bundle as the one who asked looked at it: only that item is
    // replaced. Where another item has come to its name, the replacement is
    // undone and fails with ESTALE.
    std::optional<Platform::FileIdentity> installedIdentity = std::nullopt;
};

struct Outcome {
    bool ok = false;
    QString oldBundle;       // where the installed bundle lies now (success only)
    QString why;             // what failed
    int errorNumber = 0;     // the system's error number of the failed step
};

// Puts the replacement in place of the installed bundle. On failure the
// installed bundle is where it was (and so is an item that took its name).
Outcome replace(const Replacement &r, const QString &journalFolder);

// What a replay does with what an interrupted swap left beside the application.
enum class Leftovers {
    Removed,   // the new bundle, the old one moved aside and the leftover folders go
    Kept,      // they stay, for their own records to clear (the root tools' staging folders)
};

// Finishes or undoes the swaps whose journals lie in the folder; answers a line
// for each swap it mended (for the log). `keptAside`, where given, gets the
// folders that hold the bundles moved aside by the swaps whose journals stay
// (their places could not be reached): what is there is still to be put back.
QStringList replay(const QString &journalFolder, Leftovers leftovers = Leftovers::Removed,
                   std::vector<Platform::FileIdentity> *keptAside = nullptr);

// For tests: whether the atomic exchange is tried (it is unless turned off), and
// a function called at each step of the journalled swap.
enum class Step { JournalWritten, InstalledMovedAside, ReplacementInPlace };
void setExchangeAllowedForTesting(bool allowed);
void setStepObserverForTesting(std::function<void(Step)> observer);

} // namespace SwapJournal
