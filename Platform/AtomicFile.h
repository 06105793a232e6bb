// Writing files so that nobody ever sees half of one.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace Platform {

// Writes every byte to the descriptor, going on after interrupted and short
// writes. False with errno set when a write fails.
bool writeAllBytes(int fd, const QByteArray &bytes);
// Writes the short text (no more than a pipe takes at once) to the pipe or socket
// where that does not wait, whole or not at all: progress that no reader of it
// is to hold up. Whether it was written.
bool writeIfReady(int fd, const QByteArray &text);
// Whether the other end of the pipe or socket has gone away (a reader or writer
// that closed it).
bool otherEndHasGone(int fd);

// Replaces the file at `path` with `data`: a fresh temporary file next to it gets
// every byte and is flushed to disk, then renamed over the path. A symbolic link
// at the path is followed, so the link stays and its target is replaced. The new
// file gets `mode` (less the umask); without a mode it keeps the permissions of
// the file it replaces, or gets 0666 less the umask when there was none.
// Answers 0, or the errno of the step that failed; then the old file (if any) is
// untouched and no temporary file is left behind.
int writeFileAtomically(const QString &path, const QByteArray &data, std::optional<unsigned> mode = std::nullopt);

// writeFileAtomically piece by piece, for writers of large files that would
// otherwise make all their bytes first: the same temporary file, permissions,
// flush, rename and errors. The temporary file is made at the first write (or at
// commit), so a writer that gives up before its first byte touches nothing; one
// that is destroyed without a commit removes its temporary file.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const QString &path, std::optional<unsigned> mode = std::nullopt);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    // Adds the bytes. False once a step failed (error() says which); the bytes
    // are then dropped.
    bool write(QByteArrayView bytes);
    // The errno of the first step that failed, 0 while none did.
    int error() const { return m_error; }
    // Flushes the file to disk and renames it over the path. Answers 0, or the
    // errno of the first step that failed; the old file then stays as it was and
    // the temporary file is removed.
    int commit();

private:
    bool open();
    bool flush();
    void discard();

    QString m_path;
    std::optional<unsigned> m_mode;
    QByteArray m_target, m_temp;
    QByteArray m_buffer;   // bytes not yet written
    int m_fd = -1;
    int m_error = 0;
    bool m_done = false;
};

// Removes the temporary files that writes to `path` left behind when the process
// writing them ended midway ("<name>.tmp-<letters and digits>" next to the file),
// once they are older than `minimumAgeSeconds`, so that a write another process is
// making at the same moment goes on. Answers how many were removed.
int removeStaleTemporaryFiles(const QString &path, qint64 minimumAgeSeconds = 600);

// The whole content of a file; nothing when it cannot be opened or read, with
// *errorNumber set to the errno of the failing step (ENOENT: there is no file).
std::optional<QByteArray> readWholeFile(const QString &path, int *errorNumber = nullptr);

// A file as a stat sees it: which file it is (device, inode) and its size and
// modification and change times (the change time moves with the permissions too).
// Equal stamps: the same file, not written since, as far as a stat can tell.
struct FileStamp {
    bool exists = false;
    quint64 device = 0, inode = 0;
    qint64 size = -1, modifiedNs = -1, changedNs = -1;
    bool operator==(const FileStamp &) const = default;
};
// The stamp of the file at the path (in the file system's encoding); one that
// does not exist when there is none.
FileStamp fileStampOf(const QByteArray &nativePath);

// The system's text for an errno.
QString errorText(int errorNumber);

} // namespace Platform
