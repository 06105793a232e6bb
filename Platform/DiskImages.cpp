/*
 * Reads and clears a per-user registry of attached disk images on disk. Each image has a folder
 * named disk*, whose image.plist lists its entities, and mount markers lie beside these folders.
 * Nothing is cached: every lookup goes through attachedImages(), which reads the registry again,
 * so changes made by other processes are seen at the next call. Each access starts at
 * registryFolder(), which refuses a folder that is not private to this user; the lookups then find
 * nothing.
 */
#include "Platform/DiskImages.h"

#include "Platform/PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::DiskImages {

namespace {

// Stops at one character, so "/" stays "/" while "/a/b//" becomes "/a/b".
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// Lets callers pass "/dev/disk4s1" or "disk4s1" for the same device.
QString bsdNameOf(const QString &text)
{
    QString name = text;
    if (name.startsWith(QLatin1String("/dev/"))) name = name.mid(5);
    return name;
}

// Makes everything below the folder writable by its owner again (links are left alone).
void makeWritable(const QString &folder)
{
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The top folder got its owner rights first, since it could not be listed without them. The
    // iterator does not follow links into other folders.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        const QByteArray encoded = QFile::encodeName(path);
        // chmod follows links, so a link has to be skipped or its target outside the tree would
        // change. Otherwise rights are only added: a file of 0444 becomes 0644, a folder of 0555
        // becomes 0755.
        if (::lstat(encoded.constData(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        ::chmod(encoded.constData(), (st.st_mode & 07777) | S_IWUSR | (S_ISDIR(st.st_mode) ? S_IXUSR | S_IRUSR : 0));
    }
}

} // namespace

bool removeFolder(const QString &path)
{
    QFileInfo info(path);
    // exists() looks through a link and is false for a dangling one, hence the second test. A path
    // that is already gone counts as removed.
    if (!info.exists() && !info.isSymLink()) return true;
    // A link to a folder goes to the plain removal below, which deletes the link and leaves its
    // target alone.
    if (info.isDir() && !info.isSymLink()) {
        // Deleting an entry needs write permission on the folder that holds it, so a read-only
        // folder would stop the recursion.
        makeWritable(path);
        return QDir(path).removeRecursively();
    }
    return QFile::remove(path);
}

QString registryFolder(QString *error)
{
    QString folder = QFile::decodeName(qgetenv("VELKORA_ATTACHED_IMAGES"));
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/.velkora-images-") + QString::number(::geteuid());
    // With a trailing slash, lstat would look through a link at the folder behind it instead of
    // reporting the link.
    folder = withoutTrailingSlashes(folder);
    const QByteArray encoded = QFile::encodeName(folder);
    // EEXIST is the normal case after the first call, and what exists is judged below. Only the
    // last path component is created, so a missing parent is an error.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = QStringLiteral("cannot create %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // A mode of 0755 has 055 in common with 077, so the folder is set to 0700 and the copy in st
    // is adjusted to match. If that branch is not taken, st is read again, and a failed read sets
    // the mode to 0, which the next check refuses.
    struct stat st;
    // A folder of this user that others may enter is closed first.
    if (::lstat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0
        && ::chmod(encoded.constData(), 0700) == 0)
        st.st_mode &= ~mode_t(077);
    else if (::lstat(encoded.constData(), &st) != 0)
        st.st_mode = 0;
    // Refuses a link, a plain file, a folder of another user and one that is still open to others.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        if (error) *error = QStringLiteral("%1 is not a private folder of this user").arg(folder);
        return {};
    }
    return folder;
}

QString volumesFolder()
{
    const QString registry = registryFolder();
    if (registry.isEmpty()) return {};
    const QString folder = registry + QStringLiteral("/Volumes");
    QDir().mkpath(folder);
    return folder;
}

Volume volumeFromEntity(const QVariantMap &entity)
{
    // Missing keys become empty strings or false. An entity without a volume thus has an empty
    // path, which the path lookups skip.
    Volume v;
    v.bsdName = bsdNameOf(entity.value(QLatin1String(kDevEntryKey)).toString());
    v.contentHint = entity.value(QLatin1String(kContentHintKey)).toString();
    v.volumeKind = entity.value(QLatin1String(kVolumeKindKey)).toString();
    v.volumeName = entity.value(QLatin1String(kVolumeNameKey)).toString();
    v.path = entity.value(QLatin1String(kVolumePathKey)).toString();
    v.mountable = entity.value(QLatin1String(kPotentiallyMountableKey)).toBool();
    return v;
}

QList<AttachedImage> attachedImages()
{
    QList<AttachedImage> images;
    const QString registry = registryFolder();
    if (registry.isEmpty()) return images;
    // The pattern passes over the Volumes folder and the mounted-* markers that share the
    // registry.
    const QStringList names = QDir(registry).entryList({QStringLiteral("disk*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString folder = registry + QLatin1Char('/') + name;
        const QVariantMap info = plistFromFile(folder + QStringLiteral("/image.plist")).toMap();
        if (info.isEmpty()) continue;   // still being attached
        AttachedImage image;
        image.diskName = name;
        image.folder = folder;
        image.imagePath = info.value(QLatin1String(kImagePathKey)).toString();
        for (const QVariant &entity : info.value(QLatin1String(kSystemEntitiesKey)).toList())
            image.entities << volumeFromEntity(entity.toMap());
        images << image;
    }
    return images;
}

std::optional<Volume> volumeForBSDName(const QString &name)
{
    const QString wanted = bsdNameOf(name);
    // An entity without a device entry has an empty name too, and an empty request would match it.
    if (wanted.isEmpty()) return std::nullopt;
    for (const AttachedImage &image : attachedImages())
        for (const Volume &v : image.entities)
            if (v.bsdName == wanted) return v;
    return std::nullopt;
}

std::optional<Volume> volumeForPath(const QString &path)
{
    // cleanPath works on the text alone: "/x/A/../B/" becomes "/x/B", and links are not resolved.
    const QString wanted = withoutTrailingSlashes(QDir::cleanPath(path));
    if (wanted.isEmpty()) return std::nullopt;
    for (const AttachedImage &image : attachedImages())
        for (const Volume &v : image.entities)
            if (!v.path.isEmpty() && withoutTrailingSlashes(v.path) == wanted) return v;
    return std::nullopt;
}

bool detach(const QString &deviceOrPath, QString *error)
{
    const QString bsd = bsdNameOf(deviceOrPath);
    const QString asPath = withoutTrailingSlashes(QDir::cleanPath(deviceOrPath));
    for (const AttachedImage &image : attachedImages()) {
        // The whole disk, one of its devices or one of its volume paths selects the image, and the
        // image goes as a whole: "disk4s1" also takes the other volumes of disk4.
        bool matches = bsd == image.diskName;
        for (const Volume &v : image.entities)
            if (v.bsdName == bsd || (!v.path.isEmpty() && withoutTrailingSlashes(v.path) == asPath)) matches = true;
        if (!matches) continue;
        bool ok = true;
        // The markers lie beside the image's folder, so removing that folder would leave them
        // behind and the volumes would still count as mounted.
        for (const Volume &v : image.entities)
            QFile::remove(QFileInfo(image.folder).absolutePath() + QStringLiteral("/mounted-") + v.bsdName);
        // Volumes inside the image's folder go with it below. The slash in the prefix keeps
        // "disk1" from matching "disk10/...". removeFolder stands left of && so that it runs even
        // after an earlier failure.
        for (const Volume &v : image.entities)
            if (!v.path.isEmpty() && !v.path.startsWith(image.folder + QLatin1Char('/'))) ok = removeFolder(v.path) && ok;
        ok = removeFolder(image.folder) && ok;
        if (!ok && error) *error = QStringLiteral("Resource busy");
        return ok;
    }
    if (error) *error = QStringLiteral("No such file or directory");
    return false;
}

} // namespace Platform::DiskImages
