// Attached disk images, as the disk-image tool ("hdiutil" stand-in, a program in
// the bundle's resources) leaves them for the disk arbitration stand-in.
//
// Attaching extracts every mountable volume of the image, read-only, into a hidden
// folder of the user's own: the registry folder holds one "disk<N>" folder per
// attached image with its "image.plist" (the image path and the entities the tool
// reported) and the volume folders. Detaching removes them. A device is named
// "disk<N>" (the whole image) or "disk<N>s<M>" (a partition), and its entry
// "/dev/<name>".
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace Platform::DiskImages {

// Entity keys of the attach answer, and those of our own registry.
inline constexpr const char *kSystemEntitiesKey = "system-entities";
inline constexpr const char *kDevEntryKey = "dev-entry";
inline constexpr const char *kContentHintKey = "content-hint";
inline constexpr const char *kVolumeKindKey = "volume-kind";
inline constexpr const char *kPotentiallyMountableKey = "potentially-mountable";
inline constexpr const char *kMountPointKey = "mount-point";
inline constexpr const char *kVolumePathKey = "volume-path";   // registry only: the extracted volume
inline constexpr const char *kVolumeNameKey = "volume-name";   // registry only
inline constexpr const char *kImagePathKey = "image-path";     // registry only

// The registry folder: $VELKORA_ATTACHED_IMAGES when set, else
// "<temporary folder>/.velkora-images-<uid>". Created with mode 0700; null (with
// the reason) when it cannot be made or is not a private folder of this user.
QString registryFolder(QString *error = nullptr);

// Where mount points of the older attach form go, the stand-in of "/Volumes".
QString volumesFolder();

struct Volume {
    QString bsdName;        // "disk5s2"
    QString contentHint;
    QString volumeKind;
    QString volumeName;
    QString path;           // the extracted volume; empty for entities without one
    bool mountable = false;
};

struct AttachedImage {
    QString diskName;       // "disk5"
    QString imagePath;
    QString folder;         // the registry folder of this image
    QList<Volume> entities;
};

QList<AttachedImage> attachedImages();

// The device of a BSD name ("disk5s2", also with "/dev/" in front).
std::optional<Volume> volumeForBSDName(const QString &name);
// The device whose volume lies at the path (trailing slashes ignored).
std::optional<Volume> volumeForPath(const QString &path);

// Removes the attached image that holds the device entry, BSD name or volume path:
// its volumes (made writable first) and its registry folder. False, with the
// reason, when no attached image matches or something stays behind.
bool detach(const QString &deviceOrPath, QString *error = nullptr);

// Removes a folder that attaching made read-only, with everything in it.
bool removeFolder(const QString &path);

// Turns an entity dictionary of the registry into a Volume.
Volume volumeFromEntity(const QVariantMap &entity);

} // namespace Platform::DiskImages
