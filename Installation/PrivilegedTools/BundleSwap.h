// Putting a new bundle in place of an installed one with administrator rights: the
// work of the privileged helper tool and of the administrator tool (Sarnaby).
//
// The new bundle is copied next to the destination (its folder is locked against a
// second swap meanwhile), given the installed bundle's owner and group, stripped of
// write bits for group and others and, when asked, of its quarantine mark, and then
// exchanged with the installed bundle in one rename (two renames under a journal
// where the file system has no exchange: Installation/PrivilegedTools/SwapJournal.h);
// a destination under another name or in another folder must be free, and the
// installed bundle is removed afterwards. A failure leaves the installed bundle as
// it was.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace BundleSwap {

// The failure codes (the administrator tool writes them as "!<code>?").
enum Failure : int {
    kSwapSucceeded = 0,
    kSwapBadArguments = 1,
    kSwapInstalledMissing = 2,
    kSwapNewBundleMissing = 3,
    kSwapDestinationOccupied = 4,
    kSwapLockFailed = 5,
    kSwapCopyFailed = 6,
    kSwapOwnershipFailed = 7,
    kSwapExchangeFailed = 8,
};

struct Result {
    int code = kSwapSucceeded;
    QString info;   // what went wrong, or what was left behind
    bool ok() const { return code == kSwapSucceeded; }
};

// The progress function receives percentages from 0 to 100.
Result swapBundle(const QString &installedPath, const QString &destinationPath, const QString &newBundlePath,
                  bool removeQuarantine, const std::function<void(double percent)> &progress = {});

// The folder of the privileged tools' swap journals (below the Mac root), and the
// replay of what an interrupted swap left; the tools call it when they start.
QString journalFolder();
QStringList finishInterruptedSwaps();

// The quarantine mark: its Mac name, and its name among Linux extended attributes.
inline constexpr const char *kQuarantineMacName = "com.apple.quarantine";
inline constexpr const char *kQuarantineAttribute = "user.com.apple.quarantine";

// Removes the quarantine mark from the item and everything below it (links not
// followed); false when a mark could not be removed.
bool removeQuarantine(const QString &path);

} // namespace BundleSwap
