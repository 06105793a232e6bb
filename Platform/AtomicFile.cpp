/*
 * Replaces a file by way of a temporary one beside it, so that a reader of the path finds the old
 * content or the new, and offers related helpers for descriptors and whole files. A writer gathers
 * small pieces in a buffer, sends them to the temporary file, and on commit syncs, closes and
 * renames it over the target. The first error is kept in the writer, stops further writing and is
 * what commit returns. Without a commit the destructor drops the new content. Files left by a
 * process that ended midway are found again by their name pattern.
 */
#include "Platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// The file a write to `path` lands in: symbolic links followed (at most 128).
QString finalTarget(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth) info.setFile(info.symLinkTarget());
    // Links are followed because a rename would replace the link, not the file behind it. If 128
    // steps reach no end, as in a loop of links, the given path itself is used.
    return info.isSymLink() ? path : info.filePath();
}

// Creates a new, empty temporary file next to `target`; -1 with errno set on failure.
int createTemporaryFile(const QByteArray &target, unsigned mode, QByteArray *temp)
{
    // O_EXCL makes open fail on a name that exists, so only that case tries another random number.
    // The number is written in base 36, digits and lower-case letters, which
    // removeStaleTemporaryFiles relies on.
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = target + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd = ::open(temp->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

// A write may take only part of the bytes: if 4 of 10 go out, the next round sends 6 from offset
// 4. On false errno holds the reason, and some bytes may already be written.
bool writeAllBytes(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += n;
    }
    return true;
}

bool writeIfReady(int fd, const QByteArray &text)
{
    // The zero timeout makes this a look without waiting; a full pipe gives false at once.
    pollfd look{fd, POLLOUT, 0};
    if (::poll(&look, 1, 0) <= 0 || !(look.revents & POLLOUT) || (look.revents & (POLLERR | POLLHUP))) return false;
    // No more than a pipe takes at once, so the write is whole or nothing.
    for (;;) {
        // Of a text longer than PIPE_BUF only the first PIPE_BUF bytes are sent, and the answer is
        // still true.
        const ssize_t n = ::write(fd, text.constData(), size_t(qMin<qsizetype>(text.size(), PIPE_BUF)));
        if (n >= 0) return n > 0 || text.isEmpty();
        if (errno != EINTR) return false;
    }
}

bool otherEndHasGone(int fd)
{
    // No events are asked for, since poll reports POLLHUP and POLLERR regardless. A failing poll
    // counts as not gone.
    pollfd look{fd, 0, 0};
    while (::poll(&look, 1, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return (look.revents & (POLLHUP | POLLERR)) != 0;
}

int writeFileAtomically(const QString &path, const QByteArray &data, std::optional<unsigned> mode)
{
    AtomicFileWriter file(path, mode);
    file.write(data);
    return file.commit();
}

namespace {
// Pieces smaller than this are gathered before they are written.
constexpr qsizetype kWriteBufferSize = 64 * 1024;
} // namespace

AtomicFileWriter::AtomicFileWriter(const QString &path, std::optional<unsigned> mode) : m_path(path), m_mode(mode)
{
    if (path.isEmpty()) m_error = ENOENT;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

bool AtomicFileWriter::open()
{
    // Opening happens on the first write or in commit, and later calls only report whether the
    // writer is still usable. A finished writer does not open again.
    if (m_fd >= 0 || m_error || m_done) return !m_error && !m_done;
    m_target = QFile::encodeName(finalTarget(m_path));
    struct stat existing {};
    const bool replacing = ::stat(m_target.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    m_fd = createTemporaryFile(m_target, m_mode.value_or(0666), &m_temp);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    // The umask narrows the mode given to open, so the replaced file's permission bits are set
    // explicitly. An explicit mode skips this and stays subject to the umask.
    if (!m_mode && replacing && ::fchmod(m_fd, existing.st_mode & 07777) != 0) m_error = errno;
    return !m_error;
}

bool AtomicFileWriter::flush()
{
    if (m_error) return false;
    if (!m_buffer.isEmpty() && !writeAllBytes(m_fd, m_buffer)) m_error = errno;
    m_buffer.clear();
    return !m_error;
}

bool AtomicFileWriter::write(QByteArrayView bytes)
{
    if (!open()) return false;
    // With 60000 bytes gathered, a piece of 10000 would pass 65536: the 60000 are written first
    // and the 10000 start the next buffer. Flushing before anything else keeps the bytes in order.
    if (m_buffer.size() + bytes.size() <= kWriteBufferSize) {
        if (m_buffer.capacity() < kWriteBufferSize) m_buffer.reserve(kWriteBufferSize);
        m_buffer.append(bytes);
        return true;
    }
    if (!flush()) return false;
    if (bytes.size() < kWriteBufferSize) {
        m_buffer.append(bytes);
        return true;
    }
    // A large piece goes straight to the file, without a copy.
    if (!writeAllBytes(m_fd, QByteArray::fromRawData(bytes.data(), bytes.size()))) m_error = errno;
    return !m_error;
}

int AtomicFileWriter::commit()
{
    if (m_done) return m_error ? m_error : EINVAL;
    // Called even if nothing was written, so that a commit without data still produces an empty
    // file. A failure here stays in m_error and skips the steps below.
    open();
    flush();
    if (m_fd >= 0) {
        // The sync comes before the rename, so the target's name does not pass to content that has
        // not reached the disk.
        if (!m_error && ::fsync(m_fd) != 0) m_error = errno;
        if (::close(m_fd) != 0 && !m_error) m_error = errno;
        m_fd = -1;
        if (!m_error && ::rename(m_temp.constData(), m_target.constData()) != 0) m_error = errno;
        // The temporary name is gone after the rename; clearing it keeps discard from unlinking
        // it.
        if (!m_error) m_temp.clear();
    }
    discard();
    return m_error;
}

// Can be called repeatedly: the descriptor and name are reset once released. It also ends the
// writer, so later writes fail.
void AtomicFileWriter::discard()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty()) ::unlink(m_temp.constData());
    m_temp.clear();
    m_buffer = QByteArray();
    m_done = true;
}

int removeStaleTemporaryFiles(const QString &path, qint64 minimumAgeSeconds)
{
    const QFileInfo target(finalTarget(path));
    const QByteArray prefix = QFile::encodeName(target.fileName()) + ".tmp-";
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    // File times are the system's, so their age is measured against the system's time.
    const qint64 now = qint64(::time(nullptr));
    int removed = 0;
    // The folder's names read directly: every program start looks here, and a
    // name filter would compile a regular expression for it.
    DIR *dir = ::opendir(folder.constData());
    if (!dir) return 0;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        // The name must be longer than the prefix: "a.txt.tmp-" alone is left, while
        // "a.txt.tmp-1z" goes on to the checks below.
        if (name.size() <= size_t(prefix.size()) || !name.starts_with(std::string_view(prefix.constData(), prefix.size())))
            continue;
        const std::string_view suffix = name.substr(size_t(prefix.size()));
        const bool ours = std::all_of(suffix.begin(), suffix.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
        if (!ours) continue;
        const QByteArray temp = folder + '/' + QByteArray(name.data(), qsizetype(name.size()));
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link with a matching name is left alone.
        if (::lstat(temp.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A young file may belong to a write still in progress. One dated in the future has a
        // negative age and stays too, given a minimum of 0 or more.
        if (now - qint64(st.st_mtim.tv_sec) < minimumAgeSeconds) continue;
        if (::unlink(temp.constData()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::optional<QByteArray> readWholeFile(const QString &path, int *errorNumber)
{
    const auto failed = [errorNumber](int err) -> std::optional<QByteArray> {
        if (errorNumber) *errorNumber = err;
        return std::nullopt;
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // st was zeroed, so after a failed fstat it is no directory and errno is used. The value
        // is saved before close can change it.
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return failed(err);
    }
    QByteArray bytes;
    // The size is only a hint for the buffer: the loop reads until the end, as a file may grow or
    // report size 0 despite having content.
    if (st.st_size > 0) bytes.reserve(qsizetype(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return failed(err);
        }
        bytes.append(chunk, qsizetype(n));
    }
    ::close(fd);
    if (errorNumber) *errorNumber = 0;
    return bytes;
}

FileStamp fileStampOf(const QByteArray &nativePath)
{
    struct stat st {};
    if (nativePath.isEmpty() || ::stat(nativePath.constData(), &st) != 0) return {};
    const auto ns = [](const timespec &t) { return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec; };
    // An atomic replacement shows in the inode number, and a rewrite in place at equal size in the
    // times. The change time also moves when the modification time is set back.
    return {true, quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

QString errorText(int errorNumber) { return QString::fromLocal8Bit(std::strerror(errorNumber)); }

} // namespace Platform
