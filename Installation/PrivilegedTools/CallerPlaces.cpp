#include "Installation/PrivilegedTools/CallerPlaces.h"

#include "Installation/PrivilegedTools/BundleSwap.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/PrivilegedTools/SwapJournal.h"
#include "Platform/Descriptors.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CallerPlaces {

// Gives a place what a walk found.
struct PlaceMaking {
    static void fill(Place *place, std::shared_ptr<Platform::Descriptor> folder, const QString &path, const QString &installFolder,
                     std::vector<Platform::FileIdentity> way)
    {
        place->m_folder = std::move(folder);
        place->m_path = path;
        place->m_installFolder = installFolder;
        place->m_onTheWay = path.size() < installFolder.size();
        place->m_way = std::move(way);
    }
};

namespace {

using Platform::Descriptor;
using Platform::FileIdentity;
using Platform::identityOf;
using RequestRules::kAllowed;
using RequestRules::kRefusedFolderNotRootControlled;
using RequestRules::kRefusedOutsideInstallFolders;
using RequestRules::kRefusedPath;
using RequestRules::kRefusedPlace;

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

Verdict refuse(int code, const QString &reason) { return {code, reason}; }

// Whether a system error met at a look or a write tells what lies there: nothing,
// no folder, a link, an item root may not enter or change, a name taken.
bool tellsWhatLiesThere(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case EACCES:
    case EPERM:
    case ENAMETOOLONG:
    case EEXIST:
    case ENOTEMPTY:
    case ESTALE:
        return true;
    default:
        return false;
    }
}

// The one answer to a look or a write the system failed: the refusal given
// where the error tells what lies there, else no refusal but kCouldNotLook
// (too many open files, an I/O error, no memory, no space, ...) with the reason.
Verdict failed(int error, const Verdict &refusal, const QString &reason)
{
    if (tellsWhatLiesThere(error)) return refusal;
    return {RequestRules::kCouldNotLook, reason};
}

Verdict failed(int error, const QString &reached, int code)
{
    const QString reason = reached + QStringLiteral(": ") + errorText(error);
    return failed(error, refuse(code, reason), reason);
}

// Root's alone: root's, written by nobody else, passed by everybody. Above the
// install folder a sticky folder counts too: in it nobody but root renames or
// removes root's folder, so the way through it stays root's; at and below the
// install folder, where root writes and the caller's names lead, it does not.
Verdict rootsAlone(const struct stat &st, const QString &reached, bool aboveInstallFolder)
{
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) && !(aboveInstallFolder && (st.st_mode & S_ISVTX));
    if (st.st_uid != 0 || othersWrite)
        return refuse(kRefusedFolderNotRootControlled,
                      reached + QStringLiteral(": a folder that others than root can change, where root writes nothing for a caller"));
    if (!(st.st_mode & S_IXOTH))
        return refuse(kRefusedPath, reached + QStringLiteral(": a folder on the way that other users may not pass through"));
    return {};
}

Verdict inABundle(const QString &reached, const QString &what)
{
    return refuse(kRefusedPlace, QStringLiteral("%1: %2, and root writes nothing into a bundle for a caller").arg(reached, what));
}

// Whether the open folder holds "Contents/Info.plist", as a bundle does (looked
// at without following a link; a "Contents" that is a link counts as a
// bundle's). 1: it does; 0: it does not; -1: it cannot be looked into (errno).
int holdsBundleContents(int folder)
{
    struct stat st;
    if (::fstatat(folder, "Contents", &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) return S_ISLNK(st.st_mode) ? 1 : 0;
    const Descriptor contents(::openat(folder, "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!contents.isOpen()) return -1;
    if (::fstatat(contents.get(), "Info.plist", &st, AT_SYMLINK_NOFOLLOW) == 0) return 1;
    return errno == ENOENT ? 0 : -1;
}

// A folder below an install folder, looked at by the rule: no bundle by its
// name, nor by what it holds.
Verdict noBundle(int folder, const QString &name, const QString &reached)
{
    if (isBundleName(name)) return inABundle(reached, QStringLiteral("named as a bundle"));
    const int bundle = holdsBundleContents(folder);
    if (bundle > 0) return inABundle(reached, QStringLiteral("a bundle (it holds Contents/Info.plist)"));
    if (bundle < 0) {
        const int error = errno;
        return failed(error, inABundle(reached, QStringLiteral("cannot be looked into: ") + errorText(error)),
                      reached + QStringLiteral(": ") + errorText(error));
    }
    return {};
}

// Where a folder lies beside its install folder.
enum class Depth { Above, InstallFolder, Below };

Depth depthOf(const QString &reached, const QString &installFolder)
{
    if (reached.size() < installFolder.size()) return Depth::Above;
    return reached.size() == installFolder.size() ? Depth::InstallFolder : Depth::Below;
}

// One step of a walk: opens the folder of the name in the open folder without
// following a link, as the look at it found it, and checks it by the rule
// (below the install folder, also as no bundle).
Verdict step(int folder, const QString &name, const QString &reached, Depth depth, Descriptor *next, struct stat *st,
             bool *absent = nullptr)
{
    const QByteArray encoded = QFile::encodeName(name);
    if (absent) *absent = false;
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
        return refuse(kRefusedPath, reached + QStringLiteral(": not a plain name"));
    if (::fstatat(folder, encoded.constData(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (absent) *absent = error == ENOENT;
        return failed(error, reached, kRefusedPath);
    }
    if (!S_ISDIR(st->st_mode)) return refuse(kRefusedPath, reached + QStringLiteral(": a link or no folder"));
    next->reset(::openat(folder, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    if (!next->isOpen() || ::fstat(next->get(), &opened) != 0) {
        const int error = errno;
        if (!tellsWhatLiesThere(error)) return failed(error, reached, kRefusedPath);
        return refuse(kRefusedPath, reached + QStringLiteral(": changed while it was looked at"));
    }
    if (identityOf(opened) != identityOf(*st))
        return refuse(kRefusedPath, reached + QStringLiteral(": changed while it was looked at"));
    *st = opened;
    if (const Verdict v = rootsAlone(opened, reached, depth == Depth::Above); !v.allowed()) return v;
    return depth == Depth::Below ? noBundle(next->get(), name, reached) : Verdict{};
}

// The install folder the path lies in or is, among those given: the path is
// the folder's, or the folder's and "/" and more (a name that only begins
// with the folder's last name is another folder's).
QString installFolderOf(const QString &path, const QStringList &installFolders)
{
    for (const QString &folder : installFolders)
        if (path == folder || path.startsWith(folder + QLatin1Char('/'))) return folder;
    return {};
}

// An install folder the path leads to, among those given: the path is a folder
// on its way ("/" leads to every one).
QString installFolderAhead(const QString &path, const QStringList &installFolders)
{
    const QString way = path == QLatin1String("/") ? path : path + QLatin1Char('/');
    for (const QString &folder : installFolders)
        if (folder.startsWith(way)) return folder;
    return {};
}

bool isCleanAbsolute(const QString &path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path;
}


// The walk of open() and lookAgain(): the path, which lies in, below or above
// the install folder.
Verdict walk(const QString &path, const QString &installFolder, Place *place, QStringList *missing)
{
    auto folder = std::make_shared<Descriptor>(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!folder->isOpen() || ::fstat(folder->get(), &st) != 0) return failed(errno, QStringLiteral("/"), kRefusedPath);
    if (const Verdict v = rootsAlone(st, QStringLiteral("/"), true); !v.allowed()) return v;
    std::vector<FileIdentity> way{identityOf(st)};
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString reached;
    for (qsizetype i = 0; i < names.size(); ++i) {
        reached += QLatin1Char('/') + names[i];
        Descriptor next;
        bool absent = false;
        const Verdict v = step(folder->get(), names[i], reached, depthOf(reached, installFolder), &next, &st, &absent);
        if (!v.allowed()) {
            if (!missing || !absent) return v;
            // The rest is still to be made: below the install folder each name counts as it would be made.
            QString ahead = reached.left(reached.size() - names[i].size() - 1);
            for (qsizetype j = i; j < names.size(); ++j) {
                ahead += QLatin1Char('/') + names[j];
                if (depthOf(ahead, installFolder) == Depth::Below && isBundleName(names[j]))
                    return inABundle(ahead, QStringLiteral("a folder to be made named as a bundle"));
                *missing << names[j];
            }
            break;
        }
        way.push_back(identityOf(st));
        folder = std::make_shared<Descriptor>(next.release());
    }
    const QString placePath = QStringLiteral("/") + names.mid(0, qsizetype(way.size()) - 1).join(QLatin1Char('/'));
    PlaceMaking::fill(place, folder, placePath, installFolder, std::move(way));
    return {};
}

} // namespace

bool isBundleName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < name.size() - 1;
}

Verdict open(const QString &path, const QStringList &installFolders, Place *place, QStringList *missing)
{
    *place = Place();
    if (missing) missing->clear();
    if (!isCleanAbsolute(path) || path == QLatin1String("/"))
        return refuse(kRefusedPath, path + QStringLiteral(": not an absolute, clean path"));
    const QString installFolder = installFolderOf(path, installFolders);
    if (installFolder.isEmpty())
        return refuse(kRefusedOutsideInstallFolders, path + QStringLiteral(": not in an install folder, where alone root writes for a caller"));
    return walk(path, installFolder, place, missing);
}

Verdict openOnTheWay(const QString &path, const QStringList &installFolders, Place *place)
{
    *place = Place();
    if (!isCleanAbsolute(path)) return refuse(kRefusedPath, path + QStringLiteral(": not an absolute, clean path"));
    QString installFolder = installFolderOf(path, installFolders);
    if (installFolder.isEmpty()) installFolder = installFolderAhead(path, installFolders);
    if (installFolder.isEmpty())
        return refuse(kRefusedOutsideInstallFolders,
                      path + QStringLiteral(": neither in an install folder nor on the way to one, where alone root writes for a caller"));
    return walk(path, installFolder, place, nullptr);
}

Verdict enter(const Place &parent, const QString &name, Place *child)
{
    *child = Place();
    const QString reached = (parent.path() == QLatin1String("/") ? QString() : parent.path()) + QLatin1Char('/') + name;
    Descriptor next;
    struct stat st;
    if (const Verdict v = step(parent.folder(), name, reached, depthOf(reached, parent.installFolder()), &next, &st); !v.allowed())
        return v;
    std::vector<FileIdentity> way = parent.way();
    way.push_back(identityOf(st));
    PlaceMaking::fill(child, std::make_shared<Descriptor>(next.release()), reached, parent.installFolder(), std::move(way));
    return {};
}

Verdict lookAgain(const Place &place)
{
    if (!place.isOpen()) return refuse(kRefusedPath, place.path() + QStringLiteral(": no place open"));
    Place again;
    if (const Verdict v = walk(place.path(), place.installFolder(), &again, nullptr); !v.allowed()) return v;
    if (again.way() != place.way())
        return refuse(kRefusedPath, place.path() + QStringLiteral(": another folder than the one looked at before"));
    return {};
}

std::optional<FileIdentity> identityAt(int folder, const QString &name)
{
    struct stat st;
    if (::fstatat(folder, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identityOf(st);
}

Kept::Kept(const QStringList &paths)
{
    const Descriptor top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const QString &path : paths) {
        Item item;
        item.path = QDir::cleanPath(path);
        Descriptor folder(::dup(top.get()));
        struct stat st;
        if (folder.isOpen() && ::fstat(folder.get(), &st) == 0) item.way.push_back(identityOf(st));
        for (const QString &name : item.path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (!folder.isOpen() || ::fstatat(folder.get(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                item.way.clear();
                break;
            }
            item.way.push_back(identityOf(st));
            folder.reset(S_ISDIR(st.st_mode)
                             ? ::openat(folder.get(), QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                             : -1);
        }
        if (!item.way.empty()) {
            item.identity = item.way.back();
            item.way.pop_back();
        }
        m_items.push_back(std::move(item));
    }
}

bool Kept::touchesPath(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    return std::any_of(m_items.begin(), m_items.end(), [&](const Item &item) {
        return clean.compare(item.path, Qt::CaseInsensitive) == 0
               || clean.startsWith(item.path + QLatin1Char('/'), Qt::CaseInsensitive)
               || item.path.startsWith(clean + QLatin1Char('/'), Qt::CaseInsensitive);
    });
}

bool Kept::touches(const Place &place, const QString &name, QString *why, const QStringList &toMake) const
{
    QString path = place.path();
    for (const QString &folder : toMake) path += QLatin1Char('/') + folder;
    if (!name.isEmpty()) path += QLatin1Char('/') + name;
    const std::optional<FileIdentity> there =
        place.isOpen() && toMake.isEmpty() && !name.isEmpty() ? identityAt(place.folder(), name) : std::nullopt;
    for (const Item &item : m_items) {
        bool touched = false;
        if (item.identity) {
            // In or at it: it is the place or a folder above it, or the item at the
            // name; around it: the item at the name holds it.
            touched = std::find(place.way().begin(), place.way().end(), *item.identity) != place.way().end()
                      || (there && (*there == *item.identity
                                    || std::find(item.way.begin(), item.way.end(), *there) != item.way.end()));
        }
        if (touched || touchesPath(path)) {
            *why = QStringLiteral("%1: in, at or around %2, which root leaves unchanged").arg(path, item.path);
            return true;
        }
    }
    return false;
}

Verdict makeFolder(const Place &parent, const QString &name, Place *made, bool *isNew)
{
    if (isNew) *isNew = false;
    if (const Verdict v = lookAgain(parent); !v.allowed()) return v;
    const QString reached = (parent.path() == QLatin1String("/") ? QString() : parent.path()) + QLatin1Char('/') + name;
    // Up to the install folder a missing folder is one of the install folder's
    // own path, as the system names it; below it, the caller's name counts.
    const Depth depth = depthOf(reached, parent.installFolder());
    if (depth != Depth::Below && parent.installFolder() != reached && !parent.installFolder().startsWith(reached + QLatin1Char('/')))
        return refuse(RequestRules::kRefusedOutsideInstallFolders, reached + QStringLiteral(": not on the way to an install folder"));
    if (depth == Depth::Below && isBundleName(name))
        return inABundle(reached, QStringLiteral("a folder to be made named as a bundle"));
    const QByteArray encoded = QFile::encodeName(name);
    if (::mkdirat(parent.folder(), encoded.constData(), 0755) == 0) {
        // Whatever the process's mask: passed through by everybody, as the rule asks.
        const Descriptor opened(::openat(parent.folder(), encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened.isOpen() || ::fchown(opened.get(), 0, 0) != 0 || ::fchmod(opened.get(), 0755) != 0)
            return failed(errno, reached, kRefusedPath);
        if (isNew) *isNew = true;
    } else if (errno != EEXIST) {
        return failed(errno, reached, kRefusedPath);
    }
    // Entered as any folder on the way: root's alone, and within the install folder's path or no bundle.
    return enter(parent, name, made);
}

Verdict mayPlace(int fromFolder, const QString &fromName, const Place &into, const QString &name)
{
    const QString path = (into.path() == QLatin1String("/") ? QString() : into.path()) + QLatin1Char('/') + name;
    if (into.onTheWay())
        return refuse(kRefusedOutsideInstallFolders, path + QStringLiteral(": not in an install folder, where alone root places a bundle for a caller"));
    struct stat st;
    if (::fstatat(fromFolder, QFile::encodeName(fromName).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(errno, path, kRefusedPath);
    if (!S_ISDIR(st.st_mode) || !isBundleName(name))
        return refuse(kRefusedPlace, path + QStringLiteral(": no bundle, and root places nothing else for a caller"));
    return {};
}

Verdict stage(const Place &place, const QString &prefix, std::unique_ptr<CallerFiles::Staging> *staging)
{
    staging->reset();
    if (const Verdict v = lookAgain(place); !v.allowed()) return v;
    *staging = std::make_unique<CallerFiles::Staging>(place.folder(), prefix);
    return {};
}

Verdict stage(const Place *place, int folder, const QString &prefix, std::unique_ptr<CallerFiles::Staging> *staging)
{
    if (place) return stage(*place, prefix, staging);
    *staging = std::make_unique<CallerFiles::Staging>(folder, prefix);
    return {};
}

Verdict moveInto(int fromFolder, const QString &fromName, const Place &into, const QString &name)
{
    if (const Verdict v = lookAgain(into); !v.allowed()) return v;
    if (const Verdict v = mayPlace(fromFolder, fromName, into, name); !v.allowed()) return v;
    if (const int error = Platform::renameAt(fromFolder, fromName, into.folder(), name, Platform::RenameMode::NoReplace))
        return failed(error, into.path() + QLatin1Char('/') + name, kRefusedPath);
    return {};
}

Verdict replace(int fromFolder, const QString &fromName, const QString &fromPath, const Place &into, const QString &name,
                const FileIdentity &replaced, int asideFolder, const QString &asideName, const QString &asidePath, Replaced *where)
{
    if (const Verdict v = lookAgain(into); !v.allowed()) return v;
    if (const Verdict v = mayPlace(fromFolder, fromName, into, name); !v.allowed()) return v;
    const QString path = into.path() + QLatin1Char('/') + name;
    SwapJournal::Replacement replacement{path, fromPath, asidePath, {}};
    replacement.installedFolder = into.folder();
    replacement.replacementFolder = fromFolder;
    replacement.asideFolder = asideFolder;
    replacement.installedIdentity = replaced;
    const SwapJournal::Outcome outcome = SwapJournal::replace(replacement, BundleSwap::journalFolder());
    if (!outcome.ok) {
        if (outcome.errorNumber == ESTALE)
            return refuse(kRefusedPath, path + QStringLiteral(": another item than the one looked at came to its name"));
        return failed(outcome.errorNumber, refuse(kRefusedPath, outcome.why), outcome.why);
    }
    if (where) *where = outcome.oldBundle == asidePath ? Replaced{asideFolder, asideName} : Replaced{fromFolder, fromName};
    return {};
}

Verdict moveOut(const Place &from, const QString &name, const FileIdentity &identity, int toFolder, const QString &toName)
{
    if (const Verdict v = lookAgain(from); !v.allowed()) return v;
    const QString path = from.path() + QLatin1Char('/') + name;
    if (identityAt(from.folder(), name) != identity)
        return refuse(kRefusedPath, path + QStringLiteral(": ") + errorText(ESTALE));
    // Renamed, then looked at where it went: only the item of the identity leaves.
    if (const int error = Platform::renameAt(from.folder(), name, toFolder, toName, Platform::RenameMode::NoReplace))
        return failed(error, path, kRefusedPath);
    if (identityAt(toFolder, toName) != identity) {
        Platform::renameAt(toFolder, toName, from.folder(), name, Platform::RenameMode::NoReplace);
        return refuse(kRefusedPath, path + QStringLiteral(": ") + errorText(ESTALE));
    }
    return {};
}

Verdict removeFolder(const Place &in, const QString &name, const FileIdentity &identity)
{
    if (const Verdict v = lookAgain(in); !v.allowed()) return v;
    const QString path = in.path() + QLatin1Char('/') + name;
    // In a place only root changes, the item looked at is the item removed.
    if (identityAt(in.folder(), name) != identity) return refuse(kRefusedPath, path + QStringLiteral(": ") + errorText(ESTALE));
    if (::unlinkat(in.folder(), QFile::encodeName(name).constData(), AT_REMOVEDIR) != 0)
        return failed(errno, path, kRefusedPath);
    return {};
}

} // namespace CallerPlaces
