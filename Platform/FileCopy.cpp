#include "Platform/FileCopy.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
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

// The bytes copied so far, for a caller that follows them.
struct CopyProgress {
    const std::function<void(qint64 bytesCopied)> *report = nullptr;
    qint64 copied = 0;
};

int copyFile(const std::string &source, const std::string &destination, const struct stat &st, CopyProgress &progress)
{
    const int from = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) return errno;
    const int to = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        const int e = errno;
        ::close(from);
        return e;
    }
    int error = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            done += w;
        }
        if (error) break;
        progress.copied += n;
        if (progress.report && *progress.report) (*progress.report)(progress.copied);
    }
    if (!error) error = copyAttributes(from, to);
    if (!error && ::fchmod(to, st.st_mode & 07777 & ~kSpecialBits) != 0) error = errno;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (!error && ::futimens(to, times) != 0) error = errno;
    if (::close(to) != 0 && !error) error = errno;
    ::close(from);
    return error;
}

int copyTree(const std::string &source, const std::string &destination, CopyProgress &progress)
{
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) return errno;
    if (S_ISREG(st.st_mode)) return copyFile(source, destination, st, progress);
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(size_t(st.st_size) + 4096);
        const ssize_t n = ::readlink(source.c_str(), target.data(), target.size() - 1);
        if (n < 0) return errno;
        target[size_t(n)] = '\0';
        if (::symlink(target.data(), destination.c_str()) != 0) return errno;
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTSUP;

    if (::mkdir(destination.c_str(), 0700) != 0) return errno;
    DIR *dir = ::opendir(source.c_str());
    if (!dir) return errno;
    int error = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        error = copyTree(source + '/' + name, destination + '/' + name, progress);
        if (error) break;
    }
    ::closedir(dir);
    if (error) return error;
    const int from = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int to = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (from >= 0 && to >= 0) error = copyAttributes(from, to);
    if (!error && to >= 0 && ::fchmod(to, st.st_mode & 07777 & ~kSpecialBits) != 0) error = errno;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (!error && to >= 0 && ::futimens(to, times) != 0) error = errno;
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    return error;
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

} // namespace

int copyItemWithMetadata(const QString &source, const QString &destination,
                         const std::function<void(qint64 bytesCopied)> &progress)
{
    CopyProgress state;
    state.report = &progress;
    const std::string to = QFile::encodeName(destination).toStdString();
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    const int error = copyTree(QFile::encodeName(source).toStdString(), to, state);
    if (error) ::nftw(to.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
    return error;
}

} // namespace Platform
