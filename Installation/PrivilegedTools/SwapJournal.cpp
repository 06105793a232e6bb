#include "Installation/PrivilegedTools/SwapJournal.h"

#include "Platform/AtomicFile.h"
#include "Platform/Descriptors.h"
#include "Platform/FileCopy.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SwapJournal {

namespace {

const QString kJournalSuffix = QStringLiteral(".swapjournal");

std::atomic<bool> g_exchangeAllowed{true};
std::mutex g_observerMutex;
std::function<void(Step)> g_observer;

void observe(Step step)
{
    std::function<void(Step)> observer;
    {
        std::lock_guard<std::mutex> lock(g_observerMutex);
        observer = g_observer;
    }
    if (observer) observer(step);
}

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

// An item as a rename reaches it: its open folder and its name, or its path.
struct Place {
    int folder = AT_FDCWD;
    QString name;
    QString path;
};

Place placeOf(const QString &path, int folder = -1)
{
    if (folder < 0) return {AT_FDCWD, path, path};
    return {folder, QFileInfo(path).fileName(), path};
}

bool exists(const Place &place)
{
    struct stat st;
    return ::fstatat(place.folder, encoded(place.name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the item at the place is the one of the identity (or no identity is asked for).
bool isExpected(const Place &place, const std::optional<Platform::FileIdentity> &identity)
{
    struct stat st;
    return !identity
           || (::fstatat(place.folder, encoded(place.name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
               && Platform::identityOf(st) == *identity);
}

// 0, or the error number of the failed rename.
int renameError(const Place &from, const Place &to, Platform::RenameMode mode = Platform::RenameMode::Replace)
{
    return Platform::renameAt(from.folder, from.name, to.folder, to.name, mode);
}

// A rename that never replaces anything; where the file system has no such
// rename, a plain one (the caller has made sure the target is free).
int renameWithoutReplacing(const Place &from, const Place &to)
{
    const int error = renameError(from, to, Platform::RenameMode::NoReplace);
    return error == EINVAL ? renameError(from, to) : error;
}

void syncFolderOf(const Place &place)
{
    if (place.folder != AT_FDCWD) {
        ::fsync(place.folder);
        return;
    }
    const int fd = ::open(encoded(QFileInfo(place.path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void syncFolderOf(const QString &path) { syncFolderOf(placeOf(path)); }

// A folder of the running user's that nobody else may write, reached from "/"
// without a link through folders only the user or root may change (made with
// them where missing, when asked: Platform::openControlledFolder).
bool isPrivateFolder(const QString &folder, bool create)
{
    if (!create && !QFileInfo::exists(folder)) return false;
    QString why;
    const Platform::Descriptor opened(Platform::openControlledFolder(folder, 0700, &why));
    struct stat st;
    return opened.isOpen() && ::fstat(opened.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An identity as a journal writes it: "<device> <inode>".
QString identityText(const Platform::FileIdentity &identity) { return QStringLiteral("%1 %2").arg(identity.device).arg(identity.inode); }

bool identityFromText(const QString &text, Platform::FileIdentity *identity)
{
    const QStringList numbers = text.split(QLatin1Char(' '));
    bool device = false;
    bool inode = false;
    if (numbers.size() != 2) return false;
    identity->device = numbers[0].toULongLong(&device);
    identity->inode = numbers[1].toULongLong(&inode);
    return device && inode;
}

std::optional<Platform::FileIdentity> identityAt(int folder, const QString &name)
{
    struct stat st;
    if (::fstatat(folder, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return Platform::identityOf(st);
}

// The three items of a swap by their roles in its journal.
const char *const kRoles[] = {"installed", "replacement", "aside"};

// Records in the journal's entry where the swap's items lie as the system
// names their open folders (no link on the way), with the folders' identities,
// and which items they are: the installed bundle (which also goes aside) and
// the new one. 0, or the error number of what could not be looked at.
int recordPlaces(const Replacement &r, QVariantMap *entry)
{
    const QString paths[] = {r.installed, r.replacement, r.aside};
    const int given[] = {r.installedFolder, r.replacementFolder, r.asideFolder};
    for (int i = 0; i < 3; ++i) {
        Platform::Descriptor own;
        if (given[i] < 0)
            own.reset(::open(encoded(QFileInfo(paths[i]).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int folder = given[i] >= 0 ? given[i] : own.get();
        struct stat st;
        if (folder < 0 || ::fstat(folder, &st) != 0) return errno;
        const QString path = Platform::currentPathOfDescriptor(folder);
        if (!QDir::isAbsolutePath(path)) return ENOENT;
        const QString role = QLatin1String(kRoles[i]);
        entry->insert(role + QStringLiteral("Folder"), path);
        entry->insert(role + QStringLiteral("FolderIdentity"), identityText(Platform::identityOf(st)));
        if (i == 2) break;
        const std::optional<Platform::FileIdentity> item =
            i == 0 && r.installedIdentity ? r.installedIdentity : identityAt(folder, QFileInfo(paths[i]).fileName());
        if (!item) return errno;
        entry->insert(role + QStringLiteral("Identity"), identityText(*item));
    }
    return 0;
}

// The journal of one swap: its file, held locked while the swap runs.
class Journal {
public:
    ~Journal() { close(); }

    // 0, or the error number of the step that failed (the reason in *why).
    int write(const QString &folder, const Replacement &r, QString *why)
    {
        auto failed = [&](int error) {
            *why = m_path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
            return error;
        };
        m_path = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + kJournalSuffix);
        m_fd = ::open(encoded(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            const int error = errno;
            m_path.clear();
            return failed(error);
        }
        if (::flock(m_fd, LOCK_EX) != 0) return failed(errno);
        QVariantMap entry{{QStringLiteral("installed"), r.installed},
                          {QStringLiteral("replacement"), r.replacement},
                          {QStringLiteral("aside"), r.aside},
                          {QStringLiteral("leftovers"), r.leftovers}};
        if (const int error = recordPlaces(r, &entry)) return failed(error);
        const QByteArray bytes = Platform::plistToData(entry, Platform::PlistFormat::XML);
        if (bytes.isEmpty()) return failed(EINVAL);
        if (!Platform::writeAllBytes(m_fd, bytes) || ::fsync(m_fd) != 0) return failed(errno);
        syncFolderOf(m_path);
        return 0;
    }

    // Removes the journal: the swap is over, one way or the other.
    void finish()
    {
        if (m_path.isEmpty()) return;
        ::unlink(encoded(m_path).constData());
        syncFolderOf(m_path);
        m_path.clear();
        close();
    }

private:
    void close()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    QString m_path;
    int m_fd = -1;
};

// Whether a failed exchange means the file system has none (rather than a real failure).
bool exchangeUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// One of the items of an interrupted swap as its journal records it.
struct Recorded {
    QString path;                          // as the swap was given it (for messages)
    QString folder;                        // the folder that holds it, as the system named it
    std::optional<Platform::FileIdentity> folderIdentity;   // none in a journal of an earlier version
    QString name;
    std::optional<Platform::FileIdentity> identity;   // the item (none for the aside: the installed one goes there)
};

// A journal an earlier version wrote names its items by their paths alone. Its
// folders are reached as any other's, from "/" without a link; as nothing says
// which folders and items the swap used, whatever is there under the names is
// taken. (Left unreplayed, its staging folder would go with the set-aside
// bundle in it.)
bool recordedByPathAlone(const QVariantMap &entry, const char *role, Recorded *item)
{
    const QString key = QLatin1String(role);
    for (const char *suffix : {"Folder", "FolderIdentity", "Identity"})
        if (entry.contains(key + QLatin1String(suffix))) return false;
    item->path = entry.value(key).toString();
    const QString clean = QDir::cleanPath(item->path);
    item->name = QFileInfo(clean).fileName();
    item->folder = QFileInfo(clean).path();
    return QDir::isAbsolutePath(clean) && !item->name.isEmpty() && item->name != QLatin1String("..");
}

bool recorded(const QVariantMap &entry, const char *role, bool withItem, Recorded *item)
{
    const QString key = QLatin1String(role);
    if (recordedByPathAlone(entry, role, item)) return true;
    item->path = entry.value(key).toString();
    item->name = QFileInfo(item->path).fileName();
    item->folder = entry.value(key + QStringLiteral("Folder")).toString();
    Platform::FileIdentity identity;
    if (withItem) {
        if (!identityFromText(entry.value(key + QStringLiteral("Identity")).toString(), &identity)) return false;
        item->identity = identity;
    }
    return QDir::isAbsolutePath(item->path) && QDir::isAbsolutePath(item->folder) && QDir::cleanPath(item->folder) == item->folder
           && !item->name.isEmpty() && identityFromText(entry.value(key + QStringLiteral("FolderIdentity")).toString(), &identity)
           && (item->folderIdentity = identity, true);
}

// Opens the folder of the recorded item again: reached from "/" one name at a
// time without a link, and the very folder the swap used. 0, ENOENT where no
// folder is at its path, ESTALE where another one is, or the error number of
// the walk (ELOOP: a link on the way).
int reopen(const Recorded &item, Platform::Descriptor *folder)
{
    const Platform::Descriptor top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.isOpen()) return errno;
    folder->reset(Platform::openBeneath(top.get(), item.folder.mid(1), O_RDONLY | O_DIRECTORY));
    struct stat st;
    if (!folder->isOpen() || ::fstat(folder->get(), &st) != 0) return errno;
    return !item.folderIdentity || Platform::identityOf(st) == *item.folderIdentity ? 0 : ESTALE;
}

QString unreachable(const Recorded &item, int error)
{
    const QString why = error == ESTALE ? QStringLiteral("another folder than the swap's is there")
                                        : QString::fromLocal8Bit(std::strerror(error));
    return QStringLiteral("left its journal: %1 cannot be reached without a link as the folder of the swap: %2").arg(item.folder, why);
}

// Mends one interrupted swap, each item reached through its folder as the
// journal records it; answers what it did. `kept`: the journal stays, for an
// item that cannot be reached so.
QString mend(const Recorded &installed, const Recorded &replacement, const Recorded &aside, const QStringList &leftoverPaths,
             Leftovers leftovers, bool *kept)
{
    Platform::Descriptor installedFolder;
    if (const int error = reopen(installed, &installedFolder)) {
        if (error == ENOENT) return QStringLiteral("found nothing to put back at %1").arg(installed.path);
        *kept = true;
        return unreachable(installed, error);
    }
    const Place target{installedFolder.get(), installed.name, installed.path};
    QString done;
    if (!exists(target)) {
        // The installed bundle where it lies aside, else the new one: each only
        // where it is still the item the swap moved.
        const struct {
            const Recorded *item;
            std::optional<Platform::FileIdentity> identity;
            const char *done;
        } sources[] = {{&aside, installed.identity, "put the installed bundle back at %1"},
                       {&replacement, replacement.identity, "put the new bundle at %1"}};
        for (const auto &source : sources) {
            Platform::Descriptor folder;
            if (const int error = reopen(*source.item, &folder)) {
                if (error == ENOENT) continue;
                *kept = true;
                return unreachable(*source.item, error);
            }
            const Place from{folder.get(), source.item->name, source.item->path};
            const std::optional<Platform::FileIdentity> there = identityAt(from.folder, from.name);
            if (there && (!source.identity || there == source.identity) && renameWithoutReplacing(from, target) == 0) {
                done = QString::fromLatin1(source.done).arg(installed.path);
                break;
            }
        }
        if (done.isEmpty()) done = QStringLiteral("found nothing to put back at %1").arg(installed.path);
    } else {
        // Nothing had moved yet, or both moves were made: the application is in place.
        done = QStringLiteral("left %1 in place").arg(installed.path);
    }
    if (!exists(target) || leftovers == Leftovers::Kept) return done;
    // What the interrupted update left behind, never the application itself.
    const QString installedPath = QDir::cleanPath(installed.path);
    for (const QString &item : QStringList{aside.path, replacement.path} + leftoverPaths) {
        const QString clean = QDir::cleanPath(item);
        if (clean.isEmpty() || !QDir::isAbsolutePath(clean) || clean == QLatin1String("/") || clean == installedPath
            || installedPath.startsWith(clean + QLatin1Char('/')))
            continue;
        Platform::removeItemTree(clean);
    }
    syncFolderOf(target);
    return done;
}

} // namespace

void setExchangeAllowedForTesting(bool allowed) { g_exchangeAllowed = allowed; }

void setStepObserverForTesting(std::function<void(Step)> observer)
{
    std::lock_guard<std::mutex> lock(g_observerMutex);
    g_observer = std::move(observer);
}

Outcome replace(const Replacement &r, const QString &journalFolder)
{
    Outcome outcome;
    auto fail = [&](const QString &path, int error) {
        outcome.errorNumber = error;
        outcome.why = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
        return outcome;
    };
    const Place installed = placeOf(r.installed, r.installedFolder);
    const Place replacement = placeOf(r.replacement, r.replacementFolder);
    const Place aside = placeOf(r.aside, r.asideFolder);
    if (g_exchangeAllowed) {
        const int error = renameError(replacement, installed, Platform::RenameMode::Exchange);
        if (error == 0 && !isExpected(replacement, r.installedIdentity)) {
            // Another item had come to the installed bundle's name: it goes back.
            renameError(replacement, installed, Platform::RenameMode::Exchange);
            return fail(r.installed, ESTALE);
        }
        if (error == 0) {
            syncFolderOf(installed);
            outcome.ok = true;
            outcome.oldBundle = r.replacement;
            return outcome;
        }
        if (!exchangeUnsupported(error)) return fail(r.installed, error);
    }

    // No exchange here: two renames, with the journal written first.
    if (exists(aside)) return fail(r.aside, EEXIST);
    if (!isPrivateFolder(journalFolder, true)) {
        outcome.why = journalFolder + QStringLiteral(": no private folder for the swap's journal");
        outcome.errorNumber = EACCES;
        return outcome;
    }
    Journal journal;
    QString why;
    if (const int error = journal.write(journalFolder, r, &why)) {
        journal.finish();
        outcome.why = why;
        outcome.errorNumber = error;
        return outcome;
    }
    observe(Step::JournalWritten);
    if (const int error = renameWithoutReplacing(installed, aside)) {
        journal.finish();
        return fail(r.installed, error);
    }
    observe(Step::InstalledMovedAside);
    if (!isExpected(aside, r.installedIdentity)) {
        renameWithoutReplacing(aside, installed);
        syncFolderOf(installed);
        journal.finish();
        return fail(r.installed, ESTALE);
    }
    if (const int error = renameWithoutReplacing(replacement, installed)) {
        renameError(aside, installed);
        syncFolderOf(installed);
        journal.finish();
        return fail(r.installed, error);
    }
    syncFolderOf(installed);
    observe(Step::ReplacementInPlace);
    journal.finish();
    outcome.ok = true;
    outcome.oldBundle = r.aside;
    return outcome;
}

QStringList replay(const QString &journalFolder, Leftovers leftovers, std::vector<Platform::FileIdentity> *keptAside)
{
    QStringList report;
    if (journalFolder.isEmpty() || !QFileInfo(journalFolder).isDir()) return report;
    if (!isPrivateFolder(journalFolder, false)) {
        report << QStringLiteral("ignored the swap journals in %1: the folder is not private").arg(journalFolder);
        return report;
    }
    const QDir folder(journalFolder);
    for (const QString &name : folder.entryList({QStringLiteral("*") + kJournalSuffix}, QDir::Files | QDir::Hidden)) {
        const QString path = folder.filePath(name);
        const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
            || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);   // someone else's, or a swap that is still running
            continue;
        }
        QFile file;
        QByteArray bytes;
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) bytes = file.read(1 << 20);
        file.close();
        const QVariantMap entry = Platform::plistFromData(bytes).toMap();
        Recorded installed, replacement, aside;
        QStringList leftoverPaths;
        for (const QVariant &v : entry.value(QStringLiteral("leftovers")).toList()) leftoverPaths << v.toString();
        bool kept = false;
        if (recorded(entry, "installed", true, &installed) && recorded(entry, "replacement", true, &replacement)
            && recorded(entry, "aside", false, &aside)) {
            report << QStringLiteral("interrupted update of %1: %2")
                          .arg(installed.path, mend(installed, replacement, aside, leftoverPaths, leftovers, &kept));
        } else if (!entry.isEmpty()) {
            // Where the items cannot be told, nothing is moved.
            kept = true;
            report << QStringLiteral("left the swap journal %1: its items cannot be told from it").arg(path);
        }
        // (A journal cut short was written before anything moved.)
        if (!kept) ::unlink(encoded(path).constData());
        else if (keptAside && aside.folderIdentity) keptAside->push_back(*aside.folderIdentity);
        ::close(fd);
    }
    return report;
}

} // namespace SwapJournal
