// Who is at the other end of a connection to a privileged service: the stand-in
// of the audit token that an XPC connection carries on a Mac.
//
// Here it is the socket's peer credentials (SO_PEERCRED: process, user, group)
// and the process held by a pidfd from the moment the token is taken, so that a
// process that ends is never mistaken for another one under the same number.
// What the token tells about the process is read from /proc as the service
// (root) may read it: the file it executes (its "exe" opened, not the path it
// shows), its user and mount namespaces, its tracer, the variables its
// environment started with and the files it maps executable. Every fact is read
// anew when asked; a caller that needs a fact to hold for the held process asks
// isRunning() after it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace Platform {

// A file as the system tells files apart, whatever its path.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity &) const = default;
};

// The identity of the file the status describes.
FileIdentity identityOf(const struct stat &st);

// The identity of the file at the path (a link followed); none when there is none.
std::optional<FileIdentity> fileIdentity(const QString &path);

// The process, user and group at the other end of an accepted socket, as the
// system recorded them when it connected (SO_PEERCRED), the process not held:
// what a service can tell of a connection at once, before a token's slower looks.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
// None (errno set) when the system names no process.
std::optional<PeerCredentials> peerCredentials(int socket);

class AuditToken {
public:
    ~AuditToken();
    AuditToken(const AuditToken &) = delete;
    AuditToken &operator=(const AuditToken &) = delete;

    // The token of the process that connected to the accepted socket; nothing,
    // with the reason, when the system names none or the process cannot be held.
    static std::unique_ptr<AuditToken> ofConnection(int socket, QString *why);

    pid_t pid() const { return m_pid; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

    // The held process has not ended.
    bool isRunning() const;
    // The file the process executes now; none (errno set) when it cannot be read.
    std::optional<FileIdentity> executable() const;
    // Whether it runs in this process's user and mount namespaces; the reason when
    // not, or when they cannot be read.
    bool sharesNamespacesWithThisProcess(QString *why) const;
    // The process that traces it (a debugger), 0 when none; none when unknown.
    std::optional<pid_t> tracer() const;
    // The names of the variables its environment started with; none when unknown.
    std::optional<QStringList> environmentNames() const;

    // A file that the process maps executable, as the mapping holds it.
    struct MappedFile {
        QString path;              // as the system shows it (" (deleted)" after a removal)
        FileIdentity identity;
        bool inspected = false;    // the mapped file itself could be looked at
        uid_t owner = 0;           // then its owner
        mode_t mode = 0;           // and its mode
    };
    // The files it maps executable, each once (no anonymous memory, nor memory
    // that only carries a name); none when its mappings cannot be read.
    std::optional<QList<MappedFile>> executableMappings() const;

private:
    AuditToken() = default;

    pid_t m_pid = 0;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    int m_pidfd = -1;
};

} // namespace Platform
