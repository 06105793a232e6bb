#include "Installation/PrivilegedTools/BundleSwap.h"

#include "Installation/InstallToolLimits.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/PrivilegedTools/CallerPlaces.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Installation/PrivilegedTools/RequestRules.h"
#include "Installation/PrivilegedTools/SwapJournal.h"
#include "Platform/Descriptors.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/FileCopy.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <memory>
#include <optional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace BundleSwap {

namespace {

using Platform::Descriptor;

// The walks of a new bundle refuse what lies deeper than a request may be
// themselves; the walks' own bound lies far enough above that no walk from a
// staging folder meets it first.
static_assert(Platform::kTreeDepthLimit >= RequestRules::kDepthLimit + 16);

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// 0 when the item is there, else the system's error number.
int lookAt(const Item &item, struct stat *st = nullptr)
{
    struct stat found;
    return ::fstatat(item.folder, QFile::encodeName(item.name).constData(), st ? st : &found, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// What a copy of the tree writes and spends (Platform/FileCopy.h): the bytes it
// writes of the files (of one that looks sparse, its regions of data, widened
// to whole blocks; of a file of several names, once), the size of its largest
// file, and what the copy spends on its volume: every item it makes, an inode
// and the blocks of what it writes, at least one. Another name of a file already
// counted is counted as an item without data, at a block and an inode: on some
// file systems a name takes an inode of its own (tmpfs counts each one), on
// others a share of its folder's blocks.
struct TreeSize {
    qint64 total = 0;
    qint64 largest = 0;
    qint64 spentBytes = 0;
    qint64 items = 0;
};

// The refusal of a new bundle that holds a folder nested too deeply (which the
// count or the copy finds before it holds a descriptor of it).
Result nestedTooDeeply(const Item &fresh)
{
    return {kSwapRefused, fresh.path + QStringLiteral(" holds folders nested more than %1 deep").arg(RequestRules::kDepthLimit),
            RequestRules::kRefusedContents};
}

// Counts the tree; a failure or refusal where it cannot, or where the swap's
// turn has been kept too long meanwhile.
Result treeSize(const Item &item, const CallerFiles::Reserve &reserve, TreeSize *size)
{
    std::set<std::pair<dev_t, ino_t>> files;   // the files of several names counted
    QString stopped;
    bool tooDeep = false;
    const auto count = [&](int folder, const QString &name, const struct stat &st, int depth) {
        if (!(stopped = CallerFiles::Turn::keptTooLong()).isEmpty()) return ECANCELED;
        if ((tooDeep = S_ISDIR(st.st_mode) && depth > RequestRules::kDepthLimit)) return ELOOP;
        qint64 bytes = 0;
        if (S_ISREG(st.st_mode) && (st.st_nlink < 2 || files.insert({st.st_dev, st.st_ino}).second)) {
            if (const int unreadable = Platform::bytesACopyWrites(folder, name, st, reserve.blockSize(), &bytes)) return unreadable;
            size->total += bytes;
            size->largest = qMax<qint64>(size->largest, qint64(st.st_size));
        }
        size->spentBytes += reserve.bytesTakenBy(bytes);
        size->items += 1;
        return 0;
    };
    const int error = Platform::visitTreeWithDepthAt(item.folder, item.name, count);
    if (error == 0) return {};
    if (error == ECANCELED && !stopped.isEmpty())
        return {kSwapCopyFailed, item.path + QStringLiteral(": the count of its items was stopped: ") + stopped};
    if (error == ELOOP && tooDeep) return nestedTooDeeply(item);
    if (error == EILSEQ)
        return {kSwapRefused, item.path + QStringLiteral(" holds a name that is not UTF-8 text"), RequestRules::kRefusedContents};
    return {kSwapCopyFailed, item.path + QStringLiteral(": ") + errorText(error)};
}

// Owner and group of the installed bundle on everything, and no write bits for
// group and others (the tree will belong to the installed bundle's owner); ends
// with ECANCELED where the work is not to go on.
int adoptOwnership(int folder, const QString &name, const struct stat &installed, const std::function<bool()> &goesOn, QString *why)
{
    const bool privileged = ::geteuid() == 0;
    return Platform::visitTreeAt(folder, name, [&](int at, const QString &item, const struct stat &st) {
        if (!goesOn()) return ECANCELED;
        if (privileged) {
            if (const int error = Platform::changeOwnerAt(at, item, installed.st_uid, installed.st_gid)) {
                *why = item + QStringLiteral(": ") + errorText(error);
                return error;
            }
        }
        if (!S_ISLNK(st.st_mode)) Platform::changeModeAt(at, item, st.st_mode & 0755);
        return 0;
    });
}

} // namespace

bool isBundleAttribute(const char *name)
{
    const QByteArray attribute(name);
    return attribute == "user.com.apple.FinderInfo" || attribute == "user.com.apple.ResourceFork"
           || attribute == kQuarantineAttribute || attribute.startsWith("user.com.apple.cs.");
}

QString journalFolder()
{
    return Platform::macPath(QStringLiteral("/Library/Application Support/") + HelperNames::label()
                             + QStringLiteral("/SwapJournal"));
}

QStringList clearWhatEndedToolsLeft()
{
    // What an interrupted swap left lies in its staging folder, which its record clears.
    std::vector<Platform::FileIdentity> keptAside;
    QStringList lines = SwapJournal::replay(journalFolder(), SwapJournal::Leftovers::Kept, &keptAside);
    lines << CallerFiles::clearStagingLeftBehind(keptAside);
    return lines;
}

bool removeQuarantineAt(int folder, const QString &name, const std::function<bool()> &goesOn)
{
    bool ok = true;
    Platform::visitTreeAt(folder, name, [&](int at, const QString &item, const struct stat &st) {
        if (goesOn && !goesOn()) {
            ok = false;
            return ECANCELED;
        }
        // Links carry no marks of their own here.
        if (S_ISLNK(st.st_mode)) return 0;
        const Descriptor reference(Platform::openItemReferenceBeneath(at, item));
        int error = 0;
        if (!reference.isOpen()
            || (!Platform::ExtendedAttributes::remove(QString::fromLatin1(Platform::descriptorPath(reference.get())),
                                                      QString::fromLatin1(kQuarantineMacName), &error)
                && error != ENOTSUP))
            ok = false;
        return 0;
    });
    return ok;
}

Result swapBundle(const Swap &swap, const std::function<void(double)> &progress)
{
    auto report = [&](double percent) {
        if (progress) progress(percent);
    };
    struct stat installedStat;
    if (const int error = lookAt(swap.installed, &installedStat))
        return {kSwapInstalledMissing, swap.installed.path + QStringLiteral(": ") + errorText(error)};
    if (const int error = lookAt(swap.fresh)) return {kSwapNewBundleMissing, swap.fresh.path + QStringLiteral(": ") + errorText(error)};

    // One copy into root's folders at a time: the room this one is allowed stays
    // its own, and no other swap runs while this one does, into this folder or
    // any other. (Nothing that others can open, such as the destination's folder,
    // is locked: they could hold the lock for as long as they liked.)
    // Whether the caller is still there is looked at now and then, not at every item.
    const std::function<bool()> stillWanted = CallerFiles::askedNowAndThen(swap.stillWanted);
    const CallerFiles::Turn turn(stillWanted, [&] { report(-1); });
    if (!turn.held()) return {kSwapLockFailed, turn.why()};

    // Looked at again in the turn: another swap may have finished meanwhile.
    const bool samePlace = swap.destination.path == swap.installed.path;
    if (lookAt(swap.installed, &installedStat) != 0) return {kSwapInstalledMissing, swap.installed.path + QStringLiteral(" is gone")};
    if (lookAt(swap.fresh) != 0) return {kSwapNewBundleMissing, swap.fresh.path + QStringLiteral(" is gone")};
    if (!samePlace && lookAt(swap.destination) != ENOENT)
        return {kSwapDestinationOccupied, swap.destination.path + QStringLiteral(" is in use")};

    report(0);
    // Beside the destination, entered by nobody but root, and removed with whatever
    // it holds once the turn has ended; for a caller, only in a place.
    const QString prefix = QStringLiteral(".") + swap.destination.name + QStringLiteral(".swap-");
    std::unique_ptr<CallerFiles::Staging> made;
    if (const RequestRules::Verdict v = CallerPlaces::stage(swap.destination.place, swap.destination.folder, prefix, &made); !v.allowed())
        return {kSwapRefused, v.reason, v.code};
    const CallerFiles::Staging &staging = *made;
    if (!staging.isValid()) return {kSwapCopyFailed, staging.why()};
    const QString &name = swap.destination.name;
    // No more bytes than the new bundle's files had when they were counted, and
    // only where the copy leaves the volume its reserves of free space and inodes.
    CallerFiles::Reserve reserve(staging.folder());
    TreeSize size;
    if (Result counted = treeSize(swap.fresh, reserve, &size); !counted.ok()) return counted;
    const qint64 total = size.total;
    QString refusal = CallerFiles::sizeAllowed(size.largest, InstallToolLimits::kLargestDownload);
    if (!refusal.isEmpty()) refusal = QStringLiteral(": its largest file holds ") + refusal;
    else if (!(refusal = reserve.claim(size.spentBytes, size.items)).isEmpty()) refusal = QStringLiteral(": its copy takes ") + refusal;
    if (!refusal.isEmpty()) return {kSwapRefused, swap.fresh.path + refusal, RequestRules::kRefusedTooLarge};
    QString stopped;   // why the copy was stopped on the way
    // Asked now and then while it copies, and once more, as it is, before the exchange.
    const auto goesOn = [&](const std::function<bool()> &wanted) {
        if (wanted && !wanted()) stopped = QStringLiteral("its caller has gone away");
        else stopped = CallerFiles::Turn::keptTooLong();
        return stopped.isEmpty() ? 0 : ECANCELED;
    };
    Platform::CopyRules rules;
    rules.progress = [&](qint64 bytes) { report(qMin(95.0, 95.0 * double(bytes) / double(qMax<qint64>(1, total)))); };
    rules.owner = swap.freshOwner;
    rules.byteLimit = total;
    rules.keepsAttribute = isBundleAttribute;
    // What a stopped copy made goes with the staging folder, once the turn has ended.
    rules.leavesWhatFailed = true;
    bool tooDeep = false;   // a folder nested deeper than the count allowed: the tree was deepened since
    rules.beforeItem = [&](const Platform::ItemToMake &item) {
        if (item.kind == Platform::ItemToMake::Kind::Folder && item.depth > RequestRules::kDepthLimit) {
            tooDeep = true;
            return ELOOP;
        }
        const int error = goesOn(stillWanted);
        return error ? error : reserve.beginItem();
    };
    rules.afterPiece = [&](qint64 bytes) {
        const int error = reserve.wrote(bytes);
        return error ? error : goesOn(stillWanted);
    };
    const int copyError = Platform::copyItemWithMetadataAt(swap.fresh.folder, swap.fresh.name, staging.folder(), name, rules);
    if (copyError == ELOOP && tooDeep) return nestedTooDeeply(swap.fresh);
    if (copyError == ECANCELED && !stopped.isEmpty())
        return {kSwapCopyFailed, swap.fresh.path + QStringLiteral(": the copy was stopped: ") + stopped};
    if (copyError == EPERM && swap.freshOwner)
        return {kSwapCopyFailed, swap.fresh.path + QStringLiteral(": holds an item that is not the caller's")};
    if (copyError == EFBIG)
        return {kSwapRefused, swap.fresh.path + QStringLiteral(": its files grew past %1 bytes while they were copied").arg(total),
                RequestRules::kRefusedTooLarge};
    if (copyError == ENOSPC && !reserve.why().isEmpty())
        return {kSwapRefused, swap.fresh.path + QStringLiteral(": its copy stopped: ") + reserve.why(), RequestRules::kRefusedTooLarge};
    if (copyError != 0) return {kSwapCopyFailed, swap.fresh.path + QStringLiteral(": ") + errorText(copyError)};
    const Item copy{staging.folder(), name, staging.path() + QLatin1Char('/') + name};
    struct stat copied;
    if (lookAt(copy, &copied) != 0 || !S_ISDIR(copied.st_mode)) return {kSwapNewBundleMissing, swap.fresh.path + QStringLiteral(" is no folder")};
    // Root places nothing but files, folders and links that stay inside the bundle,
    // as its own copy, which nobody else reaches, shows them. This check and the
    // walks after it look at the turn's time at every item.
    QString overdue;
    const auto inTime = [&] { return (overdue = CallerFiles::Turn::keptTooLong()).isEmpty(); };
    const auto stoppedIn = [&](const QString &step) -> Result {
        return {kSwapCopyFailed, swap.fresh.path + QStringLiteral(": ") + step + QStringLiteral(" was stopped: ") + overdue};
    };
    QString why;
    if (!Platform::holdsOnlyFilesFoldersAndInnerLinks(copy.folder, copy.name, &why, inTime)) {
        if (!overdue.isEmpty()) return stoppedIn(QStringLiteral("the check of its copy"));
        return {kSwapRefused,
                swap.fresh.path + QStringLiteral(" holds what is no file, folder or link that stays inside the bundle: ") + why,
                RequestRules::kRefusedContents};
    }
    if (const int error = adoptOwnership(copy.folder, copy.name, installedStat, inTime, &why)) {
        if (error == ECANCELED && !overdue.isEmpty()) return stoppedIn(QStringLiteral("the setting of its copy's owner"));
        return {kSwapOwnershipFailed, why};
    }
    if (swap.removeQuarantine && !removeQuarantineAt(copy.folder, copy.name, inTime) && !overdue.isEmpty())
        return stoppedIn(QStringLiteral("the removal of its copy's quarantine marks"));
    if (swap.check) {
        if (const int refusal = swap.check(copy.folder, copy.name, &why)) return {kSwapRefused, why, refusal};
    }
    if (goesOn(swap.stillWanted)) return {kSwapCopyFailed, swap.fresh.path + QStringLiteral(": the swap was stopped before its exchange: ") + stopped};

    // Only the installed bundle that was looked at (and that the check read) is replaced.
    const Platform::FileIdentity installedIdentity = Platform::identityOf(installedStat);
    Result result;
    if (samePlace) {
        // One exchange; on file systems without it, two renames under a journal.
        const QString aside = staging.path() + QStringLiteral("/old");
        if (swap.installed.place) {
            CallerPlaces::Replaced where;
            const RequestRules::Verdict v =
                CallerPlaces::replace(copy.folder, copy.name, copy.path, *swap.installed.place, swap.installed.name, installedIdentity,
                                      staging.folder(), QStringLiteral("old"), aside, &where);
            if (!v.allowed()) return {kSwapRefused, v.reason, v.code};
        } else {
            SwapJournal::Replacement replacement{swap.installed.path, copy.path, aside, {}};
            replacement.installedFolder = swap.installed.folder;
            replacement.replacementFolder = staging.folder();
            replacement.asideFolder = staging.folder();
            replacement.installedIdentity = installedIdentity;
            const SwapJournal::Outcome swapped = SwapJournal::replace(replacement, journalFolder());
            if (!swapped.ok) return {kSwapExchangeFailed, swapped.why};
        }
    } else {
        if (swap.destination.place) {
            const RequestRules::Verdict v = CallerPlaces::moveInto(copy.folder, copy.name, *swap.destination.place, swap.destination.name);
            if (!v.allowed()) return {kSwapRefused, v.reason, v.code};
        } else if (const int error = Platform::renameAt(copy.folder, copy.name, swap.destination.folder, swap.destination.name,
                                                        Platform::RenameMode::NoReplace)) {
            return {kSwapExchangeFailed, swap.destination.path + QStringLiteral(": ") + errorText(error)};
        }
        // Into the staging folder, which goes once the turn has ended; where it
        // cannot go there (another volume, or another item has its name), it
        // stays where it was: root removes nothing by its name.
        const bool movedOut =
            swap.installed.place
                ? CallerPlaces::moveOut(*swap.installed.place, swap.installed.name, installedIdentity, staging.folder(), QStringLiteral("old"))
                      .allowed()
                : CallerPlaces::identityAt(swap.installed.folder, swap.installed.name) == installedIdentity
                      && Platform::renameAt(swap.installed.folder, swap.installed.name, staging.folder(), QStringLiteral("old"),
                                            Platform::RenameMode::NoReplace) == 0;
        if (!movedOut) result.info = QStringLiteral("left behind: ") + swap.installed.path;
    }
    // The installed bundle lies in the staging folder now, which goes with it once
    // the turn has ended.
    report(100);
    return result;
}

Result swapBundle(const QString &installedPath, const QString &destinationPath, const QString &newBundlePath,
                  bool unquarantine, const std::function<void(double)> &progress, const std::function<bool()> &stillWanted)
{
    const QString installed = QDir::cleanPath(installedPath);
    const QString destination = QDir::cleanPath(destinationPath);
    const QString fresh = QDir::cleanPath(newBundlePath);
    if (!QDir::isAbsolutePath(installed) || !QDir::isAbsolutePath(destination) || !QDir::isAbsolutePath(fresh)
        || installed == QLatin1String("/") || destination == QLatin1String("/") || fresh == QLatin1String("/"))
        return {kSwapBadArguments, QStringLiteral("the paths must be absolute")};
    const auto openFolderOf = [](const QString &path) {
        return ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    const Descriptor installedFolder(openFolderOf(installed));
    if (!installedFolder.isOpen()) return {kSwapInstalledMissing, installed + QStringLiteral(": ") + errorText(errno)};
    const Descriptor freshFolder(openFolderOf(fresh));
    if (!freshFolder.isOpen()) return {kSwapNewBundleMissing, fresh + QStringLiteral(": ") + errorText(errno)};
    const Descriptor destinationFolder(openFolderOf(destination));
    if (!destinationFolder.isOpen()) return {kSwapLockFailed, QFileInfo(destination).absolutePath() + QStringLiteral(": ") + errorText(errno)};
    Swap swap;
    swap.installed = {installedFolder.get(), QFileInfo(installed).fileName(), installed};
    swap.destination = {destinationFolder.get(), QFileInfo(destination).fileName(), destination};
    swap.fresh = {freshFolder.get(), QFileInfo(fresh).fileName(), fresh};
    swap.removeQuarantine = unquarantine;
    swap.stillWanted = stillWanted;
    return swapBundle(swap, progress);
}

} // namespace BundleSwap
