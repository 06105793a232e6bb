/*
 * Turns inotify records into batches of path-and-flag events for one callback. start() opens the
 * descriptor and walks the roots to place the watches; readEvents() then drains the descriptor,
 * handle() maps each watch descriptor back to a path and adjusts the watches as folders come and
 * go, and record() merges the result into the pending batch. A single-shot timer hands that batch
 * over through deliver(). The state is shared without locks, so all of it has to stay on the
 * thread that called start().
 */
#include "Platform/FileSystemEvents.h"

#include "Platform/Clock.h"

#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// inotify watches one folder, not what lies below it, hence a watch for each. IN_ONLYDIR makes the
// call fail on anything but a folder; IN_EXCL_UNLINK ends events for deleted files still held
// open.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
                                | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

QString joinPath(const QString &folder, const QString &name)
{
    if (name.isEmpty()) return folder;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool isRealDirectory(const QString &path)
{
    // lstat looks at a link itself, so a link to a folder gives false and watchTree cannot be led
    // out of the tree or into a loop.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QStringList entriesOf(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return names;
    while (dirent *e = ::readdir(dir)) {
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        names << QFile::decodeName(n);
    }
    ::closedir(dir);
    return names;
}

quint32 kindFlag(const QString &path, bool isDir)
{
    if (isDir) return FSEventFlag::ItemIsDir;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode)) return FSEventFlag::ItemIsSymlink;
    return FSEventFlag::ItemIsFile;
}

} // namespace

struct FileSystemEventStream::Private {
    QStringList roots;
    double latency = 2.0;
    bool fileLevel = false;
    Callback callback;

    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    QTimer *timer = nullptr;
    QHash<int, QString> folders;          // watch descriptor -> folder path
    bool watchRoot = false;
    bool contentsWatched = true;
    struct Ancestor {
        QString childName;   // the next folder on the way down to the root
        QString root;
    };
    QMultiHash<int, Ancestor> ancestors;  // watch descriptor -> folders above a root
    QList<FileSystemEvent> pending;
    // Path to position in pending; the two must be filled and cleared together, or a merge would
    // reach the wrong event.
    QHash<QString, qsizetype> pendingIndex;
    bool running = false;
    bool invalidated = false;

    void record(const QString &path, quint32 flags)
    {
        if (!running) return;
        auto it = pendingIndex.find(path);
        if (it != pendingIndex.end()) {
            // A file created and then written within one batch ends as one event with 0x100 |
            // 0x1000 | 0x10000 = 0x11100.
            pending[*it].flags |= flags;
        } else {
            pendingIndex.insert(path, pending.size());
            pending.append(FileSystemEvent{path, flags});
        }
        // The period runs from the first change of a batch and later ones do not extend it, so
        // steady activity cannot hold delivery back. A latency of 2.0 is 2000000000 ns before
        // scaling.
        if (!timer->isActive()) timer->start(int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  Clock::realDuration(std::chrono::nanoseconds(qint64(latency * 1e9))))
                                  .count()));
    }

    // Something happened to `item` inside `folder`.
    void recordChange(const QString &folder, const QString &item, quint32 itemFlags)
    {
        if (fileLevel) record(item, itemFlags);
        else record(folder, FSEventFlag::None);
    }

    void watchTree(const QString &folder, bool reportContents)
    {
        // The watch comes before the listing: an item made in between is then listed, reported by
        // its own event, or both, whereas the reverse order could miss it.
        const int wd = ::inotify_add_watch(fd, QFile::encodeName(folder).constData(), kWatchMask);
        if (wd < 0) return;
        folders.insert(wd, folder);
        for (const QString &name : entriesOf(folder)) {
            const QString path = joinPath(folder, name);
            const bool dir = isRealDirectory(path);
            // Items that appeared in a new folder before it was watched.
            if (reportContents) recordChange(folder, path, FSEventFlag::ItemCreated | kindFlag(path, dir));
            if (dir) watchTree(path, reportContents);
        }
    }

    // The root alone, for its own move or deletion.
    void watchRootItself(const QString &root)
    {
        const int wd = ::inotify_add_watch(fd, QFile::encodeName(root).constData(), IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR);
        if (wd >= 0) folders.insert(wd, root);
    }

    // Watches every folder above the root for its own move or deletion: a move
    // of the root or of any folder on the way down reaches that folder's own
    // watch. The root's parent is also watched for the root's deletion, which a
    // descriptor held open on the root would otherwise hold back. Nothing else
    // that happens in these folders is watched, and the file system's root
    // folder, which can neither move nor go, is not watched at all.
    void watchAncestors(const QString &root)
    {
        QString child = root;
        bool parentOfRoot = true;
        while (child.size() > 1) {
            const qsizetype cut = child.lastIndexOf(QLatin1Char('/'));
            if (cut < 0) break;
            const QString parent = cut == 0 ? QStringLiteral("/") : child.left(cut);
            // For the root "/a/b/c" this watches "/a/b" (child "c") and "/a" (child "b"), then
            // stops. For the root "/a" the parent is "/" itself, which is watched to see "a"
            // deleted.
            if (parent == QLatin1String("/") && !parentOfRoot) break;
            // inotify keeps one mask per folder and descriptor; IN_MASK_ADD widens it where the
            // folder is already watched as content or for another root, instead of replacing it.
            const uint32_t mask = (parentOfRoot ? IN_DELETE : 0) | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_ADD;
            const int wd = ::inotify_add_watch(fd, QFile::encodeName(parent).constData(), mask);
            if (wd >= 0) ancestors.insert(wd, Ancestor{child.mid(cut + 1), root});
            child = parent;
            parentOfRoot = false;
        }
    }

    void unwatchTree(const QString &folder)
    {
        // The slash keeps "/a/bc" watched when "/a/b" goes.
        const QString prefix = folder + QLatin1Char('/');
        for (auto it = folders.begin(); it != folders.end();) {
            if (it.value() == folder || it.value().startsWith(prefix)) {
                ::inotify_rm_watch(fd, it.key());
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
    }

    void readEvents()
    {
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            for (ssize_t off = 0; off < n;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buffer + off);
                // len covers the name with its padding: a 16-byte header and a len of 16 put the
                // next record 32 bytes on.
                off += ssize_t(sizeof(inotify_event) + ev->len);
                handle(*ev);
            }
        }
    }

    void handle(const inotify_event &ev)
    {
        // The kernel's queue was full and events were lost; the record names no folder, so each
        // root is reported.
        if (ev.mask & IN_Q_OVERFLOW) {
            for (const QString &root : roots) record(root, FSEventFlag::MustScanSubDirs);
            return;
        }
        // Sent when a watch has ended, by inotify_rm_watch or because its folder is gone; the
        // descriptor must no longer map to a path.
        if (ev.mask & IN_IGNORED) {
            folders.remove(ev.wd);
            ancestors.remove(ev.wd);
            return;
        }
        const QString name = ev.len ? QFile::decodeName(ev.name) : QString();
        // One folder can lie above several roots. There is no return afterwards, since the same
        // descriptor may also stand for a watched folder.
        for (auto it = ancestors.constFind(ev.wd); it != ancestors.constEnd() && it.key() == ev.wd; ++it) {
            const bool selfGone = ev.mask & (IN_MOVE_SELF | IN_DELETE_SELF);
            const bool childGone = (ev.mask & IN_DELETE) && name == it->childName;
            if (selfGone || childGone) record(it->root, FSEventFlag::RootChanged);
        }
        const auto folderIt = folders.constFind(ev.wd);
        if (folderIt == folders.constEnd()) return;
        // A copy, because unwatchTree and watchTree change the map below and can leave the
        // iterator invalid.
        const QString folder = *folderIt;
        const bool isDir = ev.mask & IN_ISDIR;

        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // Only a watched root needs this: for other folders their parent reports it.
            if (!roots.contains(folder)) return;
            if (watchRoot) record(folder, FSEventFlag::RootChanged);
            else recordChange(folder, folder, FSEventFlag::ItemRemoved | FSEventFlag::ItemIsDir);
            return;
        }
        const QString path = joinPath(folder, name);
        quint32 flags = 0;
        if (ev.mask & IN_CREATE) flags |= FSEventFlag::ItemCreated;
        if (ev.mask & IN_DELETE) flags |= FSEventFlag::ItemRemoved;
        if (ev.mask & (IN_MOVED_FROM | IN_MOVED_TO)) flags |= FSEventFlag::ItemRenamed;
        if (ev.mask & IN_MODIFY) flags |= FSEventFlag::ItemModified;
        if (ev.mask & IN_ATTRIB) flags |= FSEventFlag::ItemInodeMetaMod;
        if (!flags) return;
        recordChange(folder, path, flags | kindFlag(path, isDir));

        // A watch follows the folder, not its path, so after a move it would go on reporting under
        // the old name. A move within the tree arrives as IN_MOVED_FROM, then IN_MOVED_TO:
        // unwatched here, watched anew below.
        if (isDir && (ev.mask & (IN_DELETE | IN_MOVED_FROM))) unwatchTree(path);
        if (isDir && (ev.mask & (IN_CREATE | IN_MOVED_TO)) && isRealDirectory(path)) watchTree(path, true);
    }

    void deliver()
    {
        if (!running || pending.isEmpty()) return;
        // Taken and emptied before the call, so that changes recorded from within the callback
        // start a new batch.
        const QList<FileSystemEvent> batch = pending;
        pending.clear();
        pendingIndex.clear();
        // The callback may stop or even destroy the stream: use copies only.
        const Callback call = callback;
        if (call) call(batch);
    }
};

FileSystemEventStream::FileSystemEventStream(const QStringList &paths, double latencySeconds, bool fileLevelEvents,
                                             Callback callback)
    : d(std::make_unique<Private>())
{
    // Trailing slashes would break the exact comparison with roots in handle() and the cutting in
    // watchAncestors: "/a/b//" becomes "/a/b", while "/" stays.
    for (QString p : paths) {
        while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
        d->roots << p;
    }
    d->latency = latencySeconds < 0 ? 0 : latencySeconds;
    d->fileLevel = fileLevelEvents;
    d->callback = std::move(callback);
}

FileSystemEventStream::~FileSystemEventStream() { invalidate(); }

bool FileSystemEventStream::start()
{
    if (d->invalidated) return false;
    if (d->running) return true;
    // The descriptor and its watches outlive stop(), so a restart skips this setup.
    if (d->fd < 0) {
        d->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (d->fd < 0) return false;
        d->timer = new QTimer;
        d->timer->setSingleShot(true);
        Private *p = d.get();
        QObject::connect(d->timer, &QTimer::timeout, d->timer, [p] { p->deliver(); });
        d->notifier = new QSocketNotifier(d->fd, QSocketNotifier::Read);
        QObject::connect(d->notifier, &QSocketNotifier::activated, d->notifier, [p] { p->readEvents(); });
        for (const QString &root : d->roots) {
            if (d->contentsWatched) d->watchTree(root, false);
            else d->watchRootItself(root);
        }
        // Ancestors come last: watchRootItself replaces an existing mask and would drop the
        // IN_DELETE that watchAncestors put on a root that is also another root's parent.
        if (d->watchRoot)
            for (const QString &root : d->roots) d->watchAncestors(root);
    }
    if (d->folders.isEmpty()) return false;
    d->running = true;
    d->notifier->setEnabled(true);
    return true;
}

void FileSystemEventStream::stop()
{
    d->running = false;
    d->pending.clear();
    d->pendingIndex.clear();
    if (d->timer) d->timer->stop();
    if (d->notifier) d->notifier->setEnabled(false);
}

void FileSystemEventStream::invalidate()
{
    if (d->invalidated) return;
    stop();
    d->invalidated = true;
    // The callback may get here from within the timer's own signal, so the objects are deleted
    // later by the event loop; disconnecting keeps the lambdas from reaching a Private that may be
    // gone by then.
    if (d->notifier) {
        QObject::disconnect(d->notifier, nullptr, nullptr, nullptr);
        d->notifier->deleteLater();
        d->notifier = nullptr;
    }
    if (d->timer) {
        QObject::disconnect(d->timer, nullptr, nullptr, nullptr);
        d->timer->deleteLater();
        d->timer = nullptr;
    }
    if (d->fd >= 0) ::close(d->fd);
    d->fd = -1;
    d->folders.clear();
    d->ancestors.clear();
    d->callback = nullptr;
}

void FileSystemEventStream::setWatchRoot(bool watchRoot) { d->watchRoot = watchRoot; }

// Read only while start() sets up the watches; a later change has no effect on them.
void FileSystemEventStream::setContentsWatched(bool contentsWatched) { d->contentsWatched = contentsWatched; }

bool FileSystemEventStream::isRunning() const { return d->running; }

} // namespace Platform
