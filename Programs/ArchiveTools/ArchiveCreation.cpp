/*
 * Walks a folder tree depth first and streams it into a ZIP file through libarchive. createZip
 * checks the paths, opens a temporary file and gives its archive to a Writer, whose add and
 * addChildren call each other down the tree. A failing step returns false and leaves its reason in
 * the Writer, so the walk stops there and createZip copies the reason into its Result. The end
 * must keep its order: closing the archive writes the last of its data, then comes fsync, then the
 * rename.
 */
#include "Programs/ArchiveTools/ArchiveCreation.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ArchiveCreation {

namespace {

constexpr size_t kReadBlock = 1 << 16;

// Without this "a/Foo/" would have an empty last component; "/" alone is kept.
std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string lastComponent(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string systemMessage(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

class Writer {
public:
    explicit Writer(archive *a) : m_archive(a) {}

    // Stores the item at `path` under `name`, then (for a folder) everything below it.
    bool add(const std::string &path, const std::string &name)
    {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return fail(systemMessage(path, errno));
        // Other kinds are skipped with success, so a socket in the tree does not stop the walk.
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return true;

        archive_entry *entry = archive_entry_new();
        archive_entry_copy_pathname(entry, S_ISDIR(st.st_mode) ? (name + "/").c_str() : name.c_str());
        archive_entry_copy_stat(entry, &st);
        if (S_ISLNK(st.st_mode)) {
            // readlink neither terminates the text nor tells that it was cut, and some file
            // systems give a link's size as 0: hence the spare room and the string built from n.
            std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 0) + 4096);
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
            if (n < 0) {
                archive_entry_free(entry);
                return fail(systemMessage(path, errno));
            }
            archive_entry_copy_symlink(entry, std::string(target.data(), size_t(n)).c_str());
        }
        // fail returns false, so a header that ends in anything but ARCHIVE_OK, a warning
        // included, records the reason and skips the data and the children.
        bool ok = archive_write_header(m_archive, entry) == ARCHIVE_OK || fail(archive_error_string(m_archive));
        archive_entry_free(entry);
        if (ok && S_ISREG(st.st_mode)) ok = copyData(path);
        if (ok && S_ISDIR(st.st_mode)) ok = addChildren(path, name);
        return ok;
    }

    // The children of the folder, sorted by name.
    bool addChildren(const std::string &path, const std::string &name)
    {
        DIR *dir = ::opendir(path.c_str());
        if (!dir) return fail(systemMessage(path, errno));
        // The names are collected and the folder closed before descending, so a deep tree does not
        // hold one open descriptor per level.
        std::vector<std::string> names;
        while (const dirent *e = ::readdir(dir)) {
            const std::string child = e->d_name;
            if (child != "." && child != "..") names.push_back(child);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string &child : names) {
            const std::string childPath = path == "/" ? "/" + child : path + "/" + child;
            // With an empty name the child "x" is stored as "x" at the top; under "Foo" it becomes
            // "Foo/x".
            if (!add(childPath, name.empty() ? child : name + "/" + child)) return false;
        }
        return true;
    }

    const std::string &message() const { return m_message; }

private:
    bool copyData(const std::string &path)
    {
        // O_NOFOLLOW makes the open fail if a link has taken the file's place since lstat.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return fail(systemMessage(path, errno));
        std::vector<char> buffer(kReadBlock);
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = fail(systemMessage(path, errno));
                break;
            }
            if (n == 0) break;
            if (archive_write_data(m_archive, buffer.data(), size_t(n)) < 0) {
                ok = fail(archive_error_string(m_archive));
                break;
            }
        }
        ::close(fd);
        return ok;
    }

    bool fail(const char *message) { return fail(std::string(message ? message : "archive write failed")); }
    bool fail(const std::string &message)
    {
        if (m_message.empty()) m_message = message;
        return false;
    }

    archive *m_archive;
    std::string m_message;
};

} // namespace

Result createZip(const std::string &sourcePath, const std::string &zipPath, bool keepParent)
{
    Result result;
    const std::string source = withoutTrailingSlashes(sourcePath);
    struct stat st;
    if (source.empty() || ::lstat(source.c_str(), &st) != 0) {
        result.message = systemMessage(sourcePath, errno ? errno : ENOENT);
        return result;
    }
    // lstat finds a dangling link too. This is only an early answer; the rename below decides.
    if (::lstat(zipPath.c_str(), &st) == 0) {
        result.message = zipPath + ": File exists";
        return result;
    }

    // A hidden temporary file beside the destination, renamed into place at the end.
    std::string pattern = folderOf(zipPath) + "/." + lastComponent(zipPath) + ".partial-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        result.message = systemMessage(zipPath, errno);
        return result;
    }
    const std::string temporary(name.data());
    // The mask can only be read by setting it, so it is put back at once. mkostemp creates the
    // file as 0600; with a mask of 022 it becomes 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);

    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    bool ok = archive_write_open_fd(a, fd) == ARCHIVE_OK;
    Writer writer(a);
    if (!ok) result.message = archive_error_string(a) ? archive_error_string(a) : "cannot open the archive";
    if (ok) {
        const bool isFolder = ::lstat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        // A single file is stored under its own name even without keepParent, as it has no
        // children to list.
        ok = keepParent || !isFolder ? writer.add(source, lastComponent(source)) : writer.addChildren(source, std::string());
        if (!ok) result.message = writer.message();
    }
    // Closing runs even after a failure, but its error is reported only when nothing failed
    // before.
    if (archive_write_close(a) != ARCHIVE_OK && ok) {
        ok = false;
        result.message = archive_error_string(a) ? archive_error_string(a) : "cannot finish the archive";
    }
    archive_write_free(a);
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        result.message = systemMessage(zipPath, errno);
    }
    ::close(fd);
    // RENAME_NOREPLACE fails with EEXIST if something has appeared at the destination since the
    // check above.
    if (ok && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, zipPath.c_str(), RENAME_NOREPLACE) != 0) {
        ok = false;
        result.message = systemMessage(zipPath, errno);
    }
    if (!ok) ::unlink(temporary.c_str());
    result.ok = ok;
    return result;
}

} // namespace ArchiveCreation
