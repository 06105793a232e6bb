// Disk arbitration: disks of attached images by BSD name and by volume path, their
// descriptions, mounting and unmounting with callbacks.
//
// The disks are those the disk-image tool attached (Platform/DiskImages.h). A
// volume is "mounted" where attaching extracted it, whatever mount point is asked
// for: the description's "DAVolumePath" tells where. Callbacks run on a background
// thread once the session is scheduled on a queue; requests made before that wait
// for it.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Platform {

// Status codes of refusals.
enum : int {
    kDAReturnSuccess = 0,
    kDAReturnError = int(0xF8DA0001),
    kDAReturnBusy = int(0xF8DA0002),
    kDAReturnNotFound = int(0xF8DA0006),
    kDAReturnNotMounted = int(0xF8DA0007),
};

inline constexpr const char *kDADiskDescriptionVolumePathKey = "DAVolumePath";
inline constexpr const char *kDADiskDescriptionVolumeKindKey = "DAVolumeKind";
inline constexpr const char *kDADiskDescriptionVolumeNameKey = "DAVolumeName";
inline constexpr const char *kDADiskDescriptionMediaBSDNameKey = "DAMediaBSDName";
inline constexpr const char *kDADiskDescriptionMediaContentKey = "DAMediaContent";

enum DADiskUnmountOptions : unsigned { kDADiskUnmountOptionDefault = 0, kDADiskUnmountOptionForce = 1 << 19 };
enum DADiskMountOptions : unsigned { kDADiskMountOptionDefault = 0 };

struct DADissenter {
    int status = kDAReturnError;
    QString statusString;
};

class DASession;

class DADisk {
public:
    QString bsdName() const { return m_bsdName; }

private:
    friend class DASession;
    QString m_bsdName;
    std::weak_ptr<DASession> m_session;
};
using DADiskRef = std::shared_ptr<DADisk>;
using DADiskCallback = std::function<void(DADiskRef disk, const std::optional<DADissenter> &dissenter)>;

enum class DAQueue { None, Background };

class DASession : public std::enable_shared_from_this<DASession> {
public:
    static std::shared_ptr<DASession> create();
    ~DASession();

    // Schedules the session (callbacks run from then on) or takes it off (None).
    void setDispatchQueue(DAQueue queue);
    bool isScheduled() const;

    // Nothing when no attached image has the device or volume.
    DADiskRef diskFromBSDName(const QString &name);
    DADiskRef diskFromVolumePath(const QString &path);

    void mount(const DADiskRef &disk, const QString &mountPoint, DADiskMountOptions options,
               const QStringList &arguments, DADiskCallback callback);
    void unmount(const DADiskRef &disk, DADiskUnmountOptions options, DADiskCallback callback);

    // Tests: a refusal for the next requests of a kind ("mount" or "unmount").
    using RefusalHook = std::function<std::optional<DADissenter>(const QString &operation, const QString &bsdName)>;
    static void setRefusalHookForTesting(RefusalHook hook);

private:
    DASession() = default;
    void enqueue(std::function<void()> work);
    void flush();

    mutable std::mutex m_mutex;
    DAQueue m_queue = DAQueue::None;
    std::vector<std::function<void()>> m_pending;
};

// The description of the disk: "DAMediaBSDName", "DAMediaContent" (the content
// hint), "DAVolumeKind", "DAVolumeName", and "DAVolumePath" while it is mounted.
// Nothing when the disk is gone.
std::optional<QVariantMap> DADiskCopyDescription(const DADiskRef &disk);

} // namespace Platform
