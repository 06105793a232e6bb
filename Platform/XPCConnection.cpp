/*
 * Carries property-list dictionaries over local stream sockets, each framed by its length, and
 * checks that sockets and files are under root's control. A service reads with readXPCMessage()
 * and writes through XPCServiceWriter, which keeps the unsent tail of a message so that frames
 * stay whole. On the client side XPCConnection must be activated before it sends; the first
 * request starts a thread that connects, waits for the service's "hello", writes the queued
 * requests and hands each reply to the oldest waiting handler. m_mutex guards the connection's
 * state and m_writeMutex the order of requests on the wire; where both are needed, m_writeMutex is
 * taken first.
 */
#include "Platform/XPCConnection.h"

#include "Platform/AtomicFile.h"
#include "Platform/Dispatch.h"
#include "Platform/LocalSockets.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

namespace {

// Sends or receives all the bytes; false at the end of the stream or on an error.
template <typename Transfer>
bool transferAll(int fd, char *data, size_t size, Transfer transfer)
{
    // A stream socket may take or give fewer bytes than asked, so the loop goes on from where the
    // last call stopped. A false result can leave part of the data transferred, after which the
    // stream no longer stands at the start of a message.
    while (size > 0) {
        const ssize_t n = transfer(fd, data, size);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool writeAll(int fd, const char *data, size_t size)
{
    // MSG_NOSIGNAL turns a write to a closed socket into an error; without it SIGPIPE would by
    // default end the process.
    return transferAll(fd, const_cast<char *>(data), size,
                       [](int f, char *d, size_t n) { return ::send(f, d, n, MSG_NOSIGNAL); });
}

bool readAll(int fd, char *data, size_t size)
{
    return transferAll(fd, data, size, [](int f, char *d, size_t n) { return ::recv(f, d, n, 0); });
}

// The folders above the path belong to root and only root can change them.
bool foldersAreRootControlled(const QString &path, QString *why)
{
    // Walks up to the root folder: for "/run/a/b.sock" it looks at "/run/a", "/run" and "/". One
    // folder that another user can change is enough to fail, since whatever lies below it could be
    // swapped.
    QString folder = QFileInfo(path).absolutePath();
    for (;;) {
        struct stat st;
        // lstat does not follow a symbolic link in the last component, so a linked folder is
        // refused as "no folder".
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (why) *why = folder + QStringLiteral(" is no folder");
            return false;
        }
        // In a sticky folder users cannot rename or remove entries that others own, so a
        // root-owned folder of mode 1777 passes while one of mode 0777 fails.
        const bool sticky = (st.st_mode & S_ISVTX) != 0;
        if (st.st_uid != 0 || (!sticky && (st.st_mode & (S_IWGRP | S_IWOTH)))) {
            if (why) *why = folder + QStringLiteral(" can be changed by other users than root");
            return false;
        }
        if (folder == QLatin1String("/")) return true;
        folder = QFileInfo(folder).absolutePath();
    }
}

} // namespace

namespace {

// The message as it goes over the wire; empty when it cannot be sent.
QByteArray wireBytes(const QVariantMap &message)
{
    // The size is checked before it is narrowed to 32 bits. The length counts the body alone: a
    // body of 300 bytes goes out as 00 00 01 2C and then the 300 bytes, 304 in all.
    const QByteArray body = plistToData(message, PlistFormat::Binary);
    if (body.isEmpty() || body.size() > kMaxXPCMessageSize) return {};
    char length[4];
    qToBigEndian(quint32(body.size()), length);
    return QByteArray(length, 4) + body;
}

} // namespace

// Waits on a blocking socket until the whole message is taken. After false, part of the frame may
// already be on the wire, so no other message can follow on that socket.
bool writeXPCMessage(int fd, const QVariantMap &message)
{
    const QByteArray bytes = wireBytes(message);
    return !bytes.isEmpty() && writeAll(fd, bytes.constData(), size_t(bytes.size()));
}

// Sends without waiting for room in the socket. True means that the message was begun and its
// tail, if any, is kept in m_rest; a message of which no byte was taken is dropped and reported
// false. If the socket takes 600 of 1000 bytes, the result is true and the other 400 go out ahead
// of the next message.
bool XPCServiceWriter::sendIfReady(const QVariantMap &message)
{
    const QByteArray bytes = wireBytes(message);
    if (bytes.isEmpty()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Sends as much of the bytes as the socket takes without waiting; false on a
    // failed connection.
    const auto sendNow = [this](QByteArray *pending) {
        while (!pending->isEmpty()) {
            const ssize_t n = ::send(m_fd, pending->constData(), size_t(pending->size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            // A full socket is no failure: the caller sees from what is left in pending how far
            // the sending got.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) {
                m_failed = true;
                return false;
            }
            pending->remove(0, qsizetype(n));
        }
        return true;
    };
    // The tail of the earlier message must be out completely before a new one begins, or the new
    // length would land inside the old body.
    if (m_failed || !sendNow(&m_rest) || !m_rest.isEmpty()) return false;
    QByteArray pending = bytes;
    if (!sendNow(&pending) || pending.size() == bytes.size()) return false;
    m_rest = pending;
    return true;
}

bool XPCServiceWriter::send(const QVariantMap &message)
{
    const QByteArray bytes = wireBytes(message);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A message that cannot be serialised is refused without marking the connection as failed, as
    // nothing of it has reached the wire.
    if (m_failed || bytes.isEmpty()) return false;
    // Unlike sendIfReady(), this may block. The kept tail goes first to complete its frame; a
    // failure sets m_failed for good, because the receiver could no longer tell where a message
    // starts.
    const QByteArray all = m_rest + bytes;
    m_rest.clear();
    if (!writeAll(m_fd, all.constData(), size_t(all.size()))) m_failed = true;
    return !m_failed;
}

bool XPCServiceWriter::clientHasGoneAway() const { return otherEndHasGone(m_fd); }

namespace {

// Reads one message through the function that receives bytes.
template <typename Receive>
std::optional<QVariantMap> readMessageWith(Receive receive)
{
    char lengthBytes[4];
    if (!receive(lengthBytes, 4)) return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(lengthBytes);
    // The length comes from the other end, so it is bounded before that much memory is allocated.
    // Zero is refused too, as wireBytes() sends no empty body.
    if (length == 0 || length > quint32(kMaxXPCMessageSize)) return std::nullopt;
    QByteArray body(qsizetype(length), '\0');
    if (!receive(body.data(), length)) return std::nullopt;
    const QVariant value = plistFromData(body);
    // A body that is not a dictionary gives the same empty result as a closed stream, so callers
    // treat both as the end of the conversation.
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return value.toMap();
}

// Waits until the socket has bytes to read or the deadline has come; false (with
// *timedOut set) at the deadline.
bool waitForBytes(int fd, std::chrono::steady_clock::time_point deadline, bool *timedOut)
{
    for (;;) {
        // Rounding up keeps the wait from ending early: 0.4 ms left becomes a poll of 1 ms, where
        // rounding down would give 0 and report a timeout before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            *timedOut = true;
            return false;
        }
        pollfd waiting{fd, POLLIN, 0};
        // poll takes an int, so a very distant deadline is waited for in several rounds. A round
        // that ends with nothing ready, or by a signal, goes back to compute the time left.
        const int ready = ::poll(&waiting, 1, int(std::min<qint64>(left.count(), std::numeric_limits<int>::max())));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Receives all the bytes, noting the writer of each piece: *sender stays the one
// process that wrote them all, and becomes 0 at the first piece of another or an
// unknown writer. With a deadline, gives up when the bytes have not all come by
// then (*timedOut set).
bool receiveAllNotingSender(int fd, char *data, size_t size, pid_t *sender,
                            const std::chrono::steady_clock::time_point *deadline = nullptr, bool *timedOut = nullptr)
{
    while (size > 0) {
        if (deadline && !waitForBytes(fd, *deadline, timedOut)) return false;
        iovec part{data, size};
        // Room for one credentials record is enough: Linux does not join bytes of writers with
        // different credentials in a single receive on a socket that passes them.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        // With a deadline the receive must not block, even if poll reported bytes that are gone by
        // now; it then goes back to waiting with the time left.
        const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | (deadline ? MSG_DONTWAIT : 0));
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || (deadline && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
            return false;
        }
        // Stays 0 when no credentials came with the piece, as on a socket for which
        // passWritersCredentials() was not called.
        pid_t writer = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS || c->cmsg_len < CMSG_LEN(sizeof(ucred))) continue;
            ucred credentials;
            std::memcpy(&credentials, CMSG_DATA(c), sizeof(credentials));
            writer = credentials.pid;
        }
        // Starting from -1, a piece from process 42 sets 42, and further pieces from 42 keep it. A
        // piece from 43 sets 0, which then stays, since 0 matches neither -1 nor a later writer.
        if (writer == 0 || (*sender != -1 && *sender != writer)) *sender = 0;
        else if (*sender == -1) *sender = writer;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

std::optional<QVariantMap> readXPCMessage(int fd)
{
    return readMessageWith([fd](char *data, size_t size) { return readAll(fd, data, size); });
}

std::optional<QVariantMap> readXPCMessage(int fd, pid_t *sender)
{
    // Lives outside the receiving function so that the length and the body are judged together; a
    // message begun by one process and finished by another gives sender 0.
    pid_t writer = -1;   // none seen yet
    // If nothing arrived, writer is still -1 and is reported as 0, the value for an unknown
    // sender.
    std::optional<QVariantMap> message =
        readMessageWith([fd, &writer](char *data, size_t size) { return receiveAllNotingSender(fd, data, size, &writer); });
    *sender = writer > 0 ? writer : 0;
    return message;
}

std::optional<QVariantMap> readXPCMessage(int fd, pid_t *sender, std::chrono::steady_clock::time_point deadline, bool *timedOut)
{
    pid_t writer = -1;
    *timedOut = false;
    // One deadline covers length and body together, so a sender that trickles bytes cannot stretch
    // it. *timedOut tells a passed deadline from a closed or malformed stream.
    std::optional<QVariantMap> message = readMessageWith(
        [fd, &writer, deadline, timedOut](char *data, size_t size) { return receiveAllNotingSender(fd, data, size, &writer, &deadline, timedOut); });
    *sender = writer > 0 ? writer : 0;
    return message;
}

bool passWritersCredentials(int socket)
{
    // Makes the kernel attach the writer's process, user and group to received data; the
    // readXPCMessage() variants that report a sender depend on it.
    const int on = 1;
    return ::setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0;
}

bool isRootControlledSocket(const QString &path, QString *why)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        if (why) *why = path + QStringLiteral(" is no socket");
        return false;
    }
    // The socket's own write bits are not looked at: on Linux they govern who may connect, not who
    // may replace it. Replacing it takes rights on the folder, which is checked next.
    if (st.st_uid != 0) {
        if (why) *why = path + QStringLiteral(" is not owned by root");
        return false;
    }
    return foldersAreRootControlled(path, why);
}

bool isRootControlledFile(const QString &path, QString *why)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why) *why = path + QStringLiteral(" is no file");
        return false;
    }
    // For a file the write bits do matter, since they let others change its contents in place.
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        if (why) *why = path + QStringLiteral(" can be changed by other users than root");
        return false;
    }
    return foldersAreRootControlled(path, why);
}

QString XPCEvent::typeName() const
{
    switch (kind) {
    case Kind::Dictionary: return QStringLiteral("XPC_TYPE_DICTIONARY");
    case Kind::ConnectionInterrupted: return QStringLiteral("XPC_TYPE_ERROR:XPC_ERROR_CONNECTION_INTERRUPTED");
    case Kind::ConnectionInvalid: return QStringLiteral("XPC_TYPE_ERROR:XPC_ERROR_CONNECTION_INVALID");
    case Kind::TimedOut: return QStringLiteral("XPC_TYPE_ERROR");
    }
    // Reached only by a value outside the kinds listed above.
    return QStringLiteral("XPC_TYPE_UNKNOWN");
}

// Only stores the settings; no socket is opened here. The object must be owned by a shared_ptr
// because sendMessageWithReply() calls shared_from_this().
std::shared_ptr<XPCConnection> XPCConnection::createMachService(const QString &name, const QString &socketPath,
                                                                bool privileged)
{
    auto c = std::shared_ptr<XPCConnection>(new XPCConnection());
    c->m_name = name;
    c->m_socketPath = socketPath;
    c->m_privileged = privileged;
    return c;
}

// The connection's thread holds a reference of its own, so while it runs, dropping the outside
// pointers does not end the connection; cancel() does. The last reference may be released on that
// very thread, a case cancel() handles.
XPCConnection::~XPCConnection() { cancel(); }

void XPCConnection::setEventHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eventHandler = std::move(handler);
}

namespace {

constexpr auto kConnectRetryInterval = std::chrono::milliseconds(20);

// The socket's address; false when the path does not fit.
bool socketAddress(const QString &socketPath, sockaddr_un *address)
{
    const QByteArray path = QFile::encodeName(socketPath);
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // One byte must remain for the terminating NUL, which the zeroed address supplies: with
    // Linux's 108-byte sun_path the longest path is 107 bytes.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address->sun_path)) return false;
    std::memcpy(address->sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Reads one message; at its end, *reset tells whether the other end closed the
// socket while bytes written to it were still unread there.
std::optional<QVariantMap> readMessageNotingReset(int fd, bool *reset)
{
    return readMessageWith([fd, reset](char *data, size_t size) {
        // An orderly end makes recv return 0 and leaves errno alone, so an old ECONNRESET would
        // otherwise be taken for a reset of this socket.
        errno = 0;
        const bool whole = readAll(fd, data, size);
        if (!whole) *reset = errno == ECONNRESET;
        return whole;
    });
}

} // namespace

void XPCConnection::activate()
{
    {
        // The lock is released before the checks below because failAll() takes it again. A second
        // call, or one after cancel(), does nothing.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_activated || m_cancelled) return;
        m_activated = true;
    }
    QString why;
    sockaddr_un address;
    // Reports an unusable path early, through the event handler and on the caller's thread. The
    // connection itself is opened by the first request.
    if (m_privileged && !isRootControlledSocket(m_socketPath, &why)) failAll(XPCEvent::Kind::ConnectionInvalid, why);
    else if (!socketAddress(m_socketPath, &address)) failAll(XPCEvent::Kind::ConnectionInvalid, QStringLiteral("unusable socket path"));
}

int XPCConnection::connectToService(QString *why)
{
    sockaddr_un address;
    if (!socketAddress(m_socketPath, &address)) {
        *why = QStringLiteral("unusable socket path");
        return -1;
    }
    // Looked at for every connection: the service's socket may have changed since activate().
    if (m_privileged && !isRootControlledSocket(m_socketPath, why)) return -1;
    const int fd = openLocalSocket(SOCK_STREAM);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    // Connecting never waits in a call that nothing ends: a service whose queue of
    // connections is full is tried again until it takes this one or the
    // connection is cancelled.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) break;
        if (errno == EINTR) continue;
        // For a non-blocking local socket EAGAIN means a full queue of connections; any other
        // error is final.
        if (errno != EAGAIN) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return -1;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        // Sleeps for the retry interval but wakes at once when cancel() notifies. The condition
        // also catches a cancellation that came before the wait began.
        if (m_wake.wait_for(lock, kConnectRetryInterval, [this] { return m_cancelled; })) {
            *why = QStringLiteral("Connection cancelled");
            ::close(fd);
            return -1;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    // The socket is blocking again here, which the later reads and writes need: readAll() and
    // writeAll() count EAGAIN as a failure.
    return fd;
}

// Each round of the loop is one socket: connect, read until it ends, then decide under both locks
// whether to stop quietly, connect anew or fail everything that waits.
void XPCConnection::run()
{
    for (;;) {
        QString why;
        const int fd = connectToService(&why);
        if (fd < 0) {
            failAll(XPCEvent::Kind::ConnectionInvalid, why);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A cancel() during connecting found no m_fd to shut down, so it is noticed here.
            // Setting m_fd under the same lock lets a later cancel() reach the socket.
            if (m_cancelled) {
                ::close(fd);
                return;
            }
            m_fd = fd;
            // Until "hello" arrives, new requests are queued in m_unsent instead of being written.
            m_greeted = false;
        }
        const bool unread = readUntilTheEnd(fd);
        // No request is written while the socket is settled and closed.
        std::unique_lock<std::mutex> writing(m_writeMutex);
        std::unique_lock<std::mutex> lock(m_mutex);
        ::close(fd);
        m_fd = -1;
        if (m_cancelled) return;
        const bool greeted = m_greeted;
        m_greeted = false;
        if (greeted && m_pendingReplies.empty()) {
            // The service closed a connection that had no request: the next message connects anew.
            if (m_unsent.empty()) {
                // Cleared under the lock in which sendMessageWithReply() looks at it, so a new
                // request is either seen here in m_unsent or starts a new thread.
                m_threadRunning = false;
                return;
            }
            continue;
        }
        // The one request awaited was never taken whole (its write failed, or the
        // service closed the socket with it unread): it goes on a new connection, once.
        if (greeted && m_pendingReplies.size() == 1 && m_lastWritten && !m_firstSentAgain && (m_lastWriteFailed || unread)) {
            // Goes ahead of newer requests, while its handler still waits at the front of
            // m_pendingReplies. If the second socket also ends without a reply, m_firstSentAgain
            // bars another try and the request fails as interrupted. With two or more replies
            // awaited nothing is sent again.
            m_unsent.push_front(*m_lastWritten);
            m_lastWritten.reset();
            m_firstSentAgain = true;
            continue;
        }
        // Both locks must be free before failAll(), which takes m_mutex itself and runs the event
        // handler; that handler may send and so need m_writeMutex.
        lock.unlock();
        writing.unlock();
        if (greeted) failAll(XPCEvent::Kind::ConnectionInterrupted, QStringLiteral("Connection interrupted"));
        else failAll(XPCEvent::Kind::ConnectionInvalid, QStringLiteral("Connection invalid"));
        return;
    }
}

// Reads and hands out messages on the connection's thread until the stream ends or a message is
// malformed. True means that the service closed the socket with written bytes unread, which run()
// uses to decide on sending again.
bool XPCConnection::readUntilTheEnd(int fd)
{
    for (;;) {
        bool reset = false;
        const std::optional<QVariantMap> message = readMessageNotingReset(fd, &reset);
        if (!message) return reset;
        const QString type = message->value(QStringLiteral("type")).toString();
        if (type == QLatin1String("hello")) {
            sendUnsent(fd);
            continue;
        }
        Handler handler;
        bool isReply = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_cancelled) return false;
            if (type == QLatin1String("reply")) {
                isReply = true;
                if (!m_pendingReplies.empty()) {
                    // Replies carry no number that is matched here: each belongs to the oldest
                    // waiting request, so the service must answer in the order of the requests.
                    handler = std::move(m_pendingReplies.front());
                    m_pendingReplies.pop_front();
                }
                // A reply shows that the service takes requests, so a later one may again be sent
                // a second time.
                m_firstSentAgain = false;
            } else {
                handler = m_eventHandler;
            }
        }
        // A reply nobody waits for, or an event without a handler, is dropped.
        if (!handler) continue;
        XPCEvent event;
        event.dictionary = *message;
        if (isReply) {
            QVariantMap reply = *message;
            reply.remove(QStringLiteral("type"));
            event.dictionary = reply;
            // Reply handlers run in the background so that a slow one does not hold up reading.
            // Events run right here, in the order of arrival, and the next message is read only
            // when the handler returns.
            postToBackground([handler, event] { handler(event); });
        } else {
            handler(event);
        }
    }
}

// Ends the connection for good: m_endState answers every later request with the same event. The
// handlers are taken out under the lock but called after it, since they may call back into the
// connection. After cancel() nothing is reported.
void XPCConnection::failAll(XPCEvent::Kind kind, const QString &description)
{
    std::deque<Handler> replies;
    Handler events;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cancelled) return;
        m_endState = XPCEvent{kind, {}, description};
        replies.swap(m_pendingReplies);
        m_unsent.clear();
        m_threadRunning = false;
        events = m_eventHandler;
    }
    const XPCEvent event{kind, {}, description};
    for (Handler &h : replies) postToBackground([h, event] { h(event); });
    if (events) events(event);
}

void XPCConnection::sendMessageWithReply(const QVariantMap &message, Handler reply)
{
    std::optional<XPCEvent> ended;
    int fd = -1;
    // Held from queueing the handler until the request is written, so that the order of
    // m_pendingReplies equals the order on the wire. It also keeps run() from closing the socket
    // in the middle of a write.
    std::unique_lock<std::mutex> writing(m_writeMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cancelled) ended = XPCEvent{XPCEvent::Kind::ConnectionInvalid, {}, QStringLiteral("Connection cancelled")};
        else if (m_endState) ended = m_endState;
        else if (!m_activated) ended = XPCEvent{XPCEvent::Kind::ConnectionInvalid, {}, QStringLiteral("Connection not activated")};
        else {
            // The handler is queued before the request is written, or a quick reply could arrive
            // and find none.
            m_pendingReplies.push_back(reply);
            // On a socket that was greeted the request goes at once; else it waits
            // for the greeting of the one the connection's thread opens.
            if (m_fd >= 0 && m_greeted) fd = m_fd;
            else m_unsent.push_back(message);
            if (!m_threadRunning) {
                // A thread that ended has nothing left to do but return.
                if (m_thread.joinable()) m_thread.join();
                m_threadRunning = true;
                // The captured reference keeps the connection alive for as long as its thread
                // runs.
                m_thread = std::thread([self = shared_from_this()] { self->run(); });
            }
        }
    }
    if (ended) {
        writing.unlock();
        // A refused request is answered in the background too, so the handler is not run from
        // inside this call while the caller may hold locks of its own.
        if (reply) postToBackground([reply, e = *ended] { reply(e); });
        return;
    }
    // Written without m_mutex: a write that blocks must not stop the reading thread from taking
    // replies, nor cancel() from shutting the socket down.
    if (fd >= 0) writeRequest(fd, message);
}

// The caller holds m_writeMutex. The request is remembered before writing so that run() can send
// it once more if the service never took it whole.
void XPCConnection::writeRequest(int fd, const QVariantMap &message)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastWritten = message;
        m_lastWriteFailed = false;
    }
    if (writeXPCMessage(fd, message)) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastWriteFailed = true;
    }
    // A failed write ends the socket; the connection's thread then settles the waiting replies.
    ::shutdown(fd, SHUT_RDWR);
}

void XPCConnection::sendUnsent(int fd)
{
    std::lock_guard<std::mutex> writing(m_writeMutex);
    std::deque<QVariantMap> unsent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cancelled) return;
        // Set while m_writeMutex is held, so a request that now may go directly still waits until
        // the queued, older ones are written.
        m_greeted = true;
        unsent.swap(m_unsent);
    }
    for (const QVariantMap &message : unsent) {
        writeRequest(fd, message);
        std::lock_guard<std::mutex> lock(m_mutex);
        // The requests left over are not written, but their handlers still wait in
        // m_pendingReplies, and run() settles them once the socket has ended.
        if (m_lastWriteFailed) return;
    }
}

// Waiting reply handlers are dropped without being called; requests made afterwards are answered
// with ConnectionInvalid.
void XPCConnection::cancel()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cancelled) return;
        m_cancelled = true;
        m_pendingReplies.clear();
        m_unsent.clear();
        m_eventHandler = nullptr;
        // The connection's thread closes the socket once its read has ended.
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        m_wake.notify_all();
        // The thread is taken out so that it is joined without m_mutex, which it needs in order to
        // finish.
        thread.swap(m_thread);
    }
    if (thread.joinable()) {
        // True when an event handler cancels, or when the thread itself drops the last reference.
        // A thread cannot join itself, so it is detached and ends on its own.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
}

} // namespace Platform
