// Connections to a privileged service: the stand-in of XPC mach-service
// connections over a Unix socket.
//
// Messages are dictionaries of property-list values, each sent as a 4-byte
// big-endian length and a binary property list (at most kMaxMessageSize bytes).
// The service greets every accepted connection with {"type": "hello"}, answers a
// request with one dictionary whose "type" is "reply", and may send other
// dictionaries (such as {"type": "progress"}) in between; those it drops where
// the client does not read them (XPCServiceWriter). A connection the service
// refuses is closed before the greeting. The client writes nothing before the
// greeting: the service takes bytes that were waiting before it greeted as
// written by a process other than the one it checked. The service may close a
// connection on which no request is under way (one that stays silent after the
// greeting or a reply): the client then connects again for its next message,
// as the platform's connections do, and says nothing of it.
//
// A privileged connection talks only to a socket owned by root whose folders
// belong to root and are writable by nobody else (a sticky folder such as /tmp
// counts as safe).
#pragma once

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace Platform {

inline constexpr int kMaxXPCMessageSize = 16 << 20;

// Socket wire format, shared with the service's side.
bool writeXPCMessage(int fd, const QVariantMap &message);
// Nothing at the end of the stream, on a malformed message or on an error.
std::optional<QVariantMap> readXPCMessage(int fd);
// The same on a socket that passes its writers' credentials (SO_PASSCRED): *sender
// is the process (in this process's view) that wrote every byte of the message, or
// 0 when several processes or an unknown one wrote them.
std::optional<QVariantMap> readXPCMessage(int fd, pid_t *sender);
// The same, given up at the deadline: the whole message must have come by then,
// however it is split (bytes that trickle in one at a time get no more time than
// the message sent at once). Nothing, with *timedOut set, when the deadline came
// first.
std::optional<QVariantMap> readXPCMessage(int fd, pid_t *sender, std::chrono::steady_clock::time_point deadline, bool *timedOut);
// The service's side of one accepted connection: what it writes to the client.
// A message that may be lost (progress) never waits for the client: where the
// client does not read, it is dropped, and a message that went out in part is
// finished before any other. Other messages (the reply) are written whole,
// waiting as long as the client takes to read. Thread-safe.
class XPCServiceWriter {
public:
    explicit XPCServiceWriter(int fd) : m_fd(fd) {}
    XPCServiceWriter(const XPCServiceWriter &) = delete;
    XPCServiceWriter &operator=(const XPCServiceWriter &) = delete;

    // Writes the message as far as the client takes it now; false when it was
    // dropped (nothing of it written) or the connection has failed.
    bool sendIfReady(const QVariantMap &message);
    // Writes what is left of a message begun, then the message; false when the
    // connection has failed.
    bool send(const QVariantMap &message);
    // Whether the client has closed its end of the connection (it has gone away).
    bool clientHasGoneAway() const;

private:
    int m_fd;
    std::mutex m_mutex;
    QByteArray m_rest;   // the unsent end of a message begun
    bool m_failed = false;
};

// Makes the socket (a listening one, or one it accepted) pass every writer's
// credentials with the bytes; false when the system refuses.
bool passWritersCredentials(int socket);

// Whether the path is a socket owned by root in folders that only root can change;
// the reason when not.
bool isRootControlledSocket(const QString &path, QString *why = nullptr);
// The same for an executable file (a regular file owned by root, not writable by
// group or others, in such folders).
bool isRootControlledFile(const QString &path, QString *why = nullptr);

struct XPCEvent {
    enum class Kind {
        Dictionary,
        ConnectionInterrupted,   // the service went away after the connection was made
        ConnectionInvalid,       // no connection could be made, the service refused it, or it was cancelled
        TimedOut,                // our own: no reply within the time the caller allowed
    };
    Kind kind = Kind::Dictionary;
    QVariantMap dictionary;
    QString errorDescription;

    bool isError() const { return kind != Kind::Dictionary; }
    // "XPC_TYPE_DICTIONARY", "XPC_TYPE_ERROR:XPC_ERROR_CONNECTION_INTERRUPTED", ...
    QString typeName() const;
};

class XPCConnection : public std::enable_shared_from_this<XPCConnection> {
public:
    using Handler = std::function<void(const XPCEvent &event)>;

    // A connection to the service of the name at the socket path; nothing is
    // connected before activate().
    static std::shared_ptr<XPCConnection> createMachService(const QString &name, const QString &socketPath,
                                                            bool privileged);
    ~XPCConnection();

    QString name() const { return m_name; }

    // Receives the messages that are not replies, and the connection's errors, on
    // the connection's own thread.
    void setEventHandler(Handler handler);
    // Makes the connection usable. A socket path that cannot be used (for a
    // privileged connection, one that root alone does not control) fails at
    // once: the event handler and every reply handler get ConnectionInvalid. As
    // with the platform, the service itself is reached at the first message: a
    // service that is not there or refuses the connection fails that message's
    // reply (and then the event handler), never an earlier moment.
    void activate();
    // Sends the message; the reply (or the error that ended the wait) goes to the
    // handler on a background thread. A message after the service closed the
    // connection while no reply was awaited goes on a new connection; so does,
    // once, the one request awaiting its reply when the service closed the
    // connection without having read that request whole (it took nothing of it).
    // A connection that ends while the service holds a request fails every reply
    // awaited (ConnectionInterrupted), and the connection with them.
    void sendMessageWithReply(const QVariantMap &message, Handler reply);
    // Closes the connection; no handler is called afterwards.
    void cancel();

private:
    XPCConnection() = default;
    // The connection's own thread: connects when a message waits, reads the
    // service's messages, and connects again after a close that lost nothing.
    void run();
    // A connected socket to the service; -1 with the reason when there is none.
    int connectToService(QString *why);
    // Reads the service's messages until the socket ends; whether the service
    // closed it without reading all that was written to it.
    bool readUntilTheEnd(int fd);
    // On the greeting: the requests that waited for it, in order.
    void sendUnsent(int fd);
    // Writes the request on the socket; a failed write ends the socket.
    void writeRequest(int fd, const QVariantMap &message);
    void failAll(XPCEvent::Kind kind, const QString &description);

    QString m_name;
    QString m_socketPath;
    bool m_privileged = false;

    std::mutex m_mutex;
    std::condition_variable m_wake;   // the connection's thread: a message waits, or the end
    Handler m_eventHandler;
    std::deque<Handler> m_pendingReplies;
    int m_fd = -1;                    // the socket while one is open
    bool m_activated = false;
    bool m_cancelled = false;
    bool m_greeted = false;           // on the open socket
    std::deque<QVariantMap> m_unsent;   // requests waiting for a socket's greeting
    // The last request written and whether its write failed; whether the request
    // awaiting the first reply was already sent again.
    std::optional<QVariantMap> m_lastWritten;
    bool m_lastWriteFailed = false;
    bool m_firstSentAgain = false;
    std::mutex m_writeMutex;            // one writer at a time, in the order of the requests; held to close a socket
    std::optional<XPCEvent> m_endState;   // once the connection has ended
    bool m_threadRunning = false;         // the connection's thread has work (it ends when it has none)
    std::thread m_thread;
};

} // namespace Platform
