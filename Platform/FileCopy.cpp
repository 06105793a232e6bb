#include "Platform/FileCopy.h"

#include "Platform/FolderDescriptors.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

constexpr mode_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;

int copyAttributes(int from, int to)
{
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0) return 0;
    std::vector<char> names(size_t(size) + 1, '\0');
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got < 0) return errno;
    for (const char *name = names.data(); name < names.data() + got; name += std::strlen(name) + 1) {
        const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length < 0) continue;
        std::vector<char> value(size_t(length) + 1);
        const ssize_t read = ::fgetxattr(from, name, value.data(), value.size());
        if (read < 0) continue;
        // Only attributes this user may set are carried (the "user." ones, and
        // any other the system accepts).
        if (::fsetxattr(to, name, value.data(), size_t(read), 0) != 0 && errno != EPERM && errno != ENOTSUP) return errno;
    }
    return 0;
}

// The rules of a copy and the bytes copied so far.
struct CopyProgress {
    const CopyRules *rules = nullptr;
    qint64 copied = 0;
    bool isForeign(const struct stat &st) const { return rules->owner && st.st_uid != *rules->owner; }
    int beforeItem() const { return rules->beforeItem ? rules->beforeItem() : 0; }
};

// The folder part and the name of a path ("/" for an item at the top).
void splitPath(const std::string &path, std::string *folder, std::string *name)
{
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name of an item in a folder: not empty, no "/", not "." or "..".
bool isPlainName(const QByteArray &name) { return !name.isEmpty() && !name.contains('/') && name != "." && name != ".."; }

bool sameItem(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int copyFile(int fromFolder, const char *name, int toFolder, const char *toName, const struct stat &st, CopyProgress &progress)
{
    const Descriptor from(::openat(fromFolder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (from.get() < 0) return errno;
    struct stat opened;
    if (::fstat(from.get(), &opened) != 0) return errno;
    // Replaced between the look and the opening.
    if (!S_ISREG(opened.st_mode) || !sameItem(opened, st)) return EAGAIN;
    if (progress.isForeign(opened)) return EPERM;
    if (const int refused = progress.beforeItem()) return refused;
    Descriptor to(::openat(toFolder, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (to.get() < 0) return errno;
    int error = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        const std::optional<qint64> &limit = progress.rules->byteLimit;
        if (limit && n > *limit - progress.copied) {
            error = EFBIG;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to.get(), buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            done += w;
        }
        if (error) break;
        progress.copied += n;
        if (progress.rules->afterPiece && (error = progress.rules->afterPiece(n)) != 0) break;
        if (progress.rules->progress) progress.rules->progress(progress.copied);
    }
    if (!error) error = copyAttributes(from.get(), to.get());
    if (!error && ::fchmod(to.get(), opened.st_mode & 07777 & ~kSpecialBits) != 0) error = errno;
    const timespec times[2] = {opened.st_atim, opened.st_mtim};
    if (!error && ::futimens(to.get(), times) != 0) error = errno;
    const int closing = to.close();
    return error ? error : closing;
}

// Copies the item of the name in one folder to the other name in the other; every
// item is looked up in its folder's descriptor and never through a link.
int copyTreeAt(int fromFolder, const char *name, int toFolder, const char *toName, CopyProgress &progress)
{
    struct stat st;
    if (::fstatat(fromFolder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISREG(st.st_mode)) return copyFile(fromFolder, name, toFolder, toName, st, progress);
    if (S_ISLNK(st.st_mode)) {
        if (progress.isForeign(st)) return EPERM;
        if (const int refused = progress.beforeItem()) return refused;
        std::vector<char> target(size_t(st.st_size) + 4096);
        const ssize_t n = ::readlinkat(fromFolder, name, target.data(), target.size() - 1);
        if (n < 0) return errno;
        target[size_t(n)] = '\0';
        if (::symlinkat(target.data(), toFolder, toName) != 0) return errno;
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(toFolder, toName, times, AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTSUP;

    const Descriptor from(::openat(fromFolder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.get() < 0) return errno;
    struct stat opened;
    if (::fstat(from.get(), &opened) != 0) return errno;
    if (!sameItem(opened, st)) return EAGAIN;
    if (progress.isForeign(opened)) return EPERM;
    if (const int refused = progress.beforeItem()) return refused;
    if (::mkdirat(toFolder, toName, 0700) != 0) return errno;
    const Descriptor to(::openat(toFolder, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (to.get() < 0) return errno;
    std::vector<std::string> names;
    int error = namesInFolder(from.get(), &names);
    for (const std::string &child : names) {
        if (error) break;
        error = copyTreeAt(from.get(), child.c_str(), to.get(), child.c_str(), progress);
    }
    if (error) return error;
    error = copyAttributes(from.get(), to.get());
    if (!error && ::fchmod(to.get(), opened.st_mode & 07777 & ~kSpecialBits) != 0) error = errno;
    const timespec times[2] = {opened.st_atim, opened.st_mtim};
    if (!error && ::futimens(to.get(), times) != 0) error = errno;
    return error;
}

// Removes the item of the name in the folder and, for a folder, everything in it,
// never through a link.
int removeTreeAt(int folder, const char *name)
{
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    {
        const Descriptor inside(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inside.get() < 0) return errno;
        // A folder without write or search permission for its owner is opened up first.
        if ((st.st_mode & 0700) != 0700) ::fchmod(inside.get(), 0700);
        std::vector<std::string> names;
        if (const int error = namesInFolder(inside.get(), &names)) return error;
        for (const std::string &child : names)
            if (const int error = removeTreeAt(inside.get(), child.c_str())) return error;
    }
    return ::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

// The copy to a name that must be free; nothing of it is left after a failure.
int copyToFreeName(int fromFolder, const char *name, int toFolder, const char *toName, CopyProgress &progress)
{
    struct stat st;
    if (::fstatat(toFolder, toName, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    const int error = copyTreeAt(fromFolder, name, toFolder, toName, progress);
    if (error) removeTreeAt(toFolder, toName);
    return error;
}

} // namespace

int copyItemWithMetadata(const QString &source, const QString &destination,
                         const std::function<void(qint64 bytesCopied)> &progress)
{
    CopyRules rules;
    rules.progress = progress;
    CopyProgress state;
    state.rules = &rules;
    std::string fromFolder, fromName, toFolder, toName;
    splitPath(QFile::encodeName(source).toStdString(), &fromFolder, &fromName);
    splitPath(QFile::encodeName(destination).toStdString(), &toFolder, &toName);
    if (fromName.empty() || toName.empty() || fromName == "." || fromName == ".." || toName == "." || toName == "..")
        return EINVAL;
    const Descriptor from(::open(fromFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (from.get() < 0) return errno;
    const Descriptor to(::open(toFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (to.get() < 0) return errno;
    return copyToFreeName(from.get(), fromName.c_str(), to.get(), toName.c_str(), state);
}

int copyItemWithMetadataAt(int fromFolder, const QString &fromName, int toFolder, const QString &toName,
                           const CopyRules &rules)
{
    CopyProgress state;
    state.rules = &rules;
    const QByteArray from = QFile::encodeName(fromName);
    const QByteArray to = QFile::encodeName(toName);
    if (!isPlainName(from) || !isPlainName(to)) return EINVAL;
    return copyToFreeName(fromFolder, from.constData(), toFolder, to.constData(), state);
}

int removeItemTreeAt(int folder, const QString &name)
{
    const QByteArray encoded = QFile::encodeName(name);
    if (!isPlainName(encoded)) return EINVAL;
    return removeTreeAt(folder, encoded.constData());
}

int removeItemTree(const QString &path)
{
    std::string folder, name;
    splitPath(QFile::encodeName(path).toStdString(), &folder, &name);
    if (name.empty() || name == "." || name == "..") return EINVAL;
    const Descriptor parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return errno;
    return removeTreeAt(parent.get(), name.c_str());
}

PrivateFolder::PrivateFolder(int parent, const QString &namePrefix) : m_parent(parent)
{
    for (int attempt = 0; attempt < 16 && m_folder < 0; ++attempt) {
        m_name = namePrefix + QString::number(QRandomGenerator::system()->generate64(), 36);
        const QByteArray name = QFile::encodeName(m_name);
        if (::mkdirat(parent, name.constData(), 0700) != 0) continue;
        m_folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
}

PrivateFolder::~PrivateFolder()
{
    if (m_folder < 0) return;
    ::close(m_folder);
    removeItemTreeAt(m_parent, m_name);
}

bool PrivateFolder::isValid() const
{
    struct stat st;
    return m_folder >= 0 && ::fstat(m_folder, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

} // namespace Platform
