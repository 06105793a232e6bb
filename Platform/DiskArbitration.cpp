/*
 * Plays the part of a disk arbitration service over the registry of attached images, where
 * mounting creates a marker file and unmounting deletes it. A session collects requests as
 * closures and hands them to background work once it is scheduled. Each closure asks the test hook
 * for a refusal first, then changes the marker, and last calls the callback with a dissenter, or
 * with none on success. The mount state lies on disk, so sessions that use the same registry see
 * the same mounts.
 */
#include "Platform/DiskArbitration.h"

#include "Platform/DiskImages.h"
#include "Platform/Dispatch.h"

#include <QDir>
#include <QFile>

namespace Platform {

namespace {

std::mutex hookMutex;
DASession::RefusalHook refusalHook;

std::optional<DADissenter> refusal(const QString &operation, const QString &bsdName)
{
    DASession::RefusalHook hook;
    {
        // Copied out so that the hook runs without the lock and may itself call
        // setRefusalHookForTesting.
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = refusalHook;
    }
    return hook ? hook(operation, bsdName) : std::nullopt;
}

// A volume counts as mounted while its marker lies beside it in the registry.
QString mountMarker(const QString &bsdName)
{
    // For disk4s1 the marker is "mounted-disk4s1" in the registry. Without a registry the path is
    // empty, which no file matches, so the volume reads as not mounted.
    const QString registry = DiskImages::registryFolder();
    return registry.isEmpty() ? QString() : registry + QStringLiteral("/mounted-") + bsdName;
}

} // namespace

// The constructor is private, which rules out make_shared. The session must be owned by a
// shared_ptr, or weak_from_this() would give its disks an empty reference.
std::shared_ptr<DASession> DASession::create() { return std::shared_ptr<DASession>(new DASession()); }

DASession::~DASession() = default;

void DASession::setRefusalHookForTesting(RefusalHook hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    refusalHook = std::move(hook);
}

void DASession::setDispatchQueue(DAQueue queue)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue = queue;
    }
    // Called after the lock is released, because flush() takes the same mutex, which is not
    // recursive.
    flush();
}

bool DASession::isScheduled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue != DAQueue::None;
}

void DASession::enqueue(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(std::move(work));
    }
    flush();
}

void DASession::flush()
{
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Unscheduled work stays in m_pending in the order of the requests until
        // setDispatchQueue() flushes it.
        if (m_queue == DAQueue::None) return;
        // The swap takes the whole batch under the lock, so two threads flushing at once cannot
        // post the same work twice. Work already posted is not called back when the session is
        // taken off its queue.
        work.swap(m_pending);
    }
    for (auto &w : work) postToBackground(std::move(w), BackgroundPriority::UserInitiated);
}

DADiskRef DASession::diskFromBSDName(const QString &name)
{
    // Each call makes a new DADisk, so two references to one device must be compared by bsdName()
    // and not by pointer.
    const auto volume = DiskImages::volumeForBSDName(name);
    if (!volume) return nullptr;
    auto disk = std::make_shared<DADisk>();
    disk->m_bsdName = volume->bsdName;
    disk->m_session = weak_from_this();
    return disk;
}

DADiskRef DASession::diskFromVolumePath(const QString &path)
{
    const auto volume = DiskImages::volumeForPath(path);
    // A lookup by path finds a volume only while it is mounted; a lookup by BSD name has no such
    // condition.
    if (!volume || !QFile::exists(mountMarker(volume->bsdName))) return nullptr;
    auto disk = std::make_shared<DADisk>();
    disk->m_bsdName = volume->bsdName;
    disk->m_session = weak_from_this();
    return disk;
}

void DASession::mount(const DADiskRef &disk, const QString &mountPoint, DADiskMountOptions, const QStringList &,
                      DADiskCallback callback)
{
    Q_UNUSED(mountPoint);
    // The closure holds the disk but not the session, so work that was posted can finish after the
    // session is gone.
    enqueue([disk, callback = std::move(callback)] {
        std::optional<DADissenter> dissenter = refusal(QStringLiteral("mount"), disk ? disk->bsdName() : QString());
        if (!dissenter) {
            // Looked up when the work runs, not when it was requested: an image detached in
            // between ends in kDAReturnNotFound.
            const auto volume = disk ? DiskImages::volumeForBSDName(disk->bsdName()) : std::nullopt;
            if (!volume || volume->path.isEmpty() || !QDir(volume->path).exists())
                dissenter = DADissenter{kDAReturnNotFound, QStringLiteral("no mountable volume")};
            else {
                // Opening for writing creates the empty marker, and its existence is the whole
                // record. Mounting a mounted volume again therefore succeeds.
                QFile marker(mountMarker(volume->bsdName));
                if (!marker.open(QIODevice::WriteOnly))
                    dissenter = DADissenter{kDAReturnError, QStringLiteral("cannot record the mount")};
            }
        }
        if (callback) callback(disk, dissenter);
    });
}

void DASession::unmount(const DADiskRef &disk, DADiskUnmountOptions, DADiskCallback callback)
{
    enqueue([disk, callback = std::move(callback)] {
        std::optional<DADissenter> dissenter = refusal(QStringLiteral("unmount"), disk ? disk->bsdName() : QString());
        if (!dissenter) {
            const QString marker = disk ? mountMarker(disk->bsdName()) : QString();
            // The removal is test and change in one step, so of two unmounts of one volume the
            // second gets kDAReturnNotMounted.
            if (marker.isEmpty() || !QFile::remove(marker))
                dissenter = DADissenter{kDAReturnNotMounted, QStringLiteral("not mounted")};
        }
        if (callback) callback(disk, dissenter);
    });
}

std::optional<QVariantMap> DADiskCopyDescription(const DADiskRef &disk)
{
    if (!disk) return std::nullopt;
    const auto volume = DiskImages::volumeForBSDName(disk->bsdName());
    if (!volume) return std::nullopt;
    QVariantMap d{{QLatin1String(kDADiskDescriptionMediaBSDNameKey), volume->bsdName},
                  {QLatin1String(kDADiskDescriptionMediaContentKey), volume->contentHint}};
    // Empty fields are left out, so a reader can take the presence of a key to mean that there is
    // a value.
    if (!volume->volumeKind.isEmpty()) d.insert(QLatin1String(kDADiskDescriptionVolumeKindKey), volume->volumeKind);
    if (!volume->volumeName.isEmpty()) d.insert(QLatin1String(kDADiskDescriptionVolumeNameKey), volume->volumeName);
    if (!volume->path.isEmpty() && QFile::exists(mountMarker(volume->bsdName)))
        d.insert(QLatin1String(kDADiskDescriptionVolumePathKey), volume->path);
    return d;
}

} // namespace Platform
