#include "Installation/PrivilegedTools/BundleSwap.h"

#include "Installation/PrivilegedTools/HelperNames.h"
#include "Installation/PrivilegedTools/SwapJournal.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/FileCopy.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BundleSwap {

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

qint64 treeSize(const QString &path)
{
    qint64 total = QFileInfo(path).isFile() ? QFileInfo(path).size() : 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

QStringList treeItems(const QString &path)
{
    QStringList items{path};
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink()) return items;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) items << it.next();
    return items;
}

// Owner and group of the installed bundle on everything, and no write bits for
// group and others (the tree will belong to the installed bundle's owner).
bool adoptOwnership(const QString &root, const struct stat &installed, QString *why)
{
    const bool privileged = ::geteuid() == 0;
    for (const QString &item : treeItems(root)) {
        const QByteArray encoded = QFile::encodeName(item);
        struct stat st;
        if (::lstat(encoded.constData(), &st) != 0) continue;
        if (privileged && ::lchown(encoded.constData(), installed.st_uid, installed.st_gid) != 0) {
            *why = item + QStringLiteral(": ") + errnoText();
            return false;
        }
        if (!S_ISLNK(st.st_mode)) ::chmod(encoded.constData(), st.st_mode & 0755 & ~mode_t(S_ISUID | S_ISGID));
    }
    return true;
}

// Never through a link, also when someone changes the tree meanwhile.
bool removeTree(const QString &path) { return Platform::removeItemTree(path) == 0; }

} // namespace

QString journalFolder()
{
    return Platform::macPath(QStringLiteral("/Library/Application Support/") + HelperNames::label()
                             + QStringLiteral("/SwapJournal"));
}

QStringList finishInterruptedSwaps() { return SwapJournal::replay(journalFolder()); }

bool removeQuarantine(const QString &path)
{
    bool ok = true;
    for (const QString &item : treeItems(path)) {
        int error = 0;
        if (!Platform::ExtendedAttributes::remove(item, QString::fromLatin1(kQuarantineMacName), &error,
                                                  Platform::ExtendedAttributes::Links::DoNotFollow)
            && error != ENOTSUP)
            ok = false;
    }
    return ok;
}

Result swapBundle(const QString &installedPath, const QString &destinationPath, const QString &newBundlePath,
                  bool unquarantine, const std::function<void(double)> &progress)
{
    auto report = [&](double percent) {
        if (progress) progress(percent);
    };
    const QString installed = QDir::cleanPath(installedPath);
    const QString destination = QDir::cleanPath(destinationPath);
    const QString fresh = QDir::cleanPath(newBundlePath);
    if (!QDir::isAbsolutePath(installed) || !QDir::isAbsolutePath(destination) || !QDir::isAbsolutePath(fresh)
        || installed == QLatin1String("/") || destination == QLatin1String("/"))
        return {kSwapBadArguments, QStringLiteral("the paths must be absolute")};
    struct stat installedStat;
    if (::lstat(QFile::encodeName(installed).constData(), &installedStat) != 0)
        return {kSwapInstalledMissing, installed + QStringLiteral(": ") + errnoText()};
    if (!exists(fresh)) return {kSwapNewBundleMissing, fresh + QStringLiteral(": ") + errnoText()};

    const QString folder = QFileInfo(destination).absolutePath();
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0 || ::flock(folderFd, LOCK_EX) != 0) {
        const Result r{kSwapLockFailed, folder + QStringLiteral(": ") + errnoText()};
        if (folderFd >= 0) ::close(folderFd);
        return r;
    }
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{folderFd};

    // Looked at again under the lock: another swap may have finished meanwhile.
    if (!exists(installed)) return {kSwapInstalledMissing, installed + QStringLiteral(" is gone")};
    if (!exists(fresh)) return {kSwapNewBundleMissing, fresh + QStringLiteral(" is gone")};
    if (destination != installed && exists(destination))
        return {kSwapDestinationOccupied, destination + QStringLiteral(" is in use")};

    report(0);
    const QString staging = folder + QStringLiteral("/.") + QFileInfo(destination).fileName()
                            + QStringLiteral(".swap-") + QString::number(::getpid());
    removeTree(staging);
    const qint64 total = qMax<qint64>(1, treeSize(fresh));
    const int copyError = Platform::copyItemWithMetadata(
        fresh, staging, [&](qint64 bytes) { report(qMin(95.0, 95.0 * double(bytes) / double(total))); });
    if (copyError != 0) return {kSwapCopyFailed, fresh + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(copyError))};
    struct stat copied;
    if (::lstat(QFile::encodeName(staging).constData(), &copied) != 0 || !S_ISDIR(copied.st_mode)) {
        removeTree(staging);
        return {kSwapNewBundleMissing, fresh + QStringLiteral(" is no folder")};
    }
    QString why;
    if (!adoptOwnership(staging, installedStat, &why)) {
        removeTree(staging);
        return {kSwapOwnershipFailed, why};
    }
    if (unquarantine) removeQuarantine(staging);

    const QByteArray stagingName = QFile::encodeName(staging);
    Result result;
    if (destination == installed) {
        // One exchange; on file systems without it, two renames under a journal.
        const QString aside = staging + QStringLiteral(".old");
        removeTree(aside);
        const SwapJournal::Outcome swapped = SwapJournal::replace({installed, staging, aside, {}}, journalFolder());
        if (!swapped.ok) {
            result = {kSwapExchangeFailed, swapped.why};
            removeTree(staging);
            return result;
        }
        if (!removeTree(swapped.oldBundle)) result.info = QStringLiteral("left behind: ") + swapped.oldBundle;
    } else {
        if (::renameat2(AT_FDCWD, stagingName.constData(), AT_FDCWD, QFile::encodeName(destination).constData(),
                        RENAME_NOREPLACE) != 0) {
            result = {kSwapExchangeFailed, destination + QStringLiteral(": ") + errnoText()};
            removeTree(staging);
            return result;
        }
        if (!removeTree(installed)) result.info = QStringLiteral("left behind: ") + installed;
    }
    report(100);
    return result;
}

} // namespace BundleSwap
