// A tiny HTTP/1.1 server on 127.0.0.1 for the tests: answers every request with a
// fixed status and body and records what it received.
#pragma once

#include <QByteArray>
#include <QMutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

// The constructor starts one thread that serves connections one after another until the destructor
// stops it. That thread shares the last request with callers under a mutex, and the count and stop
// flag as atomics.
class LoopbackServer {
public:
    LoopbackServer(int status, QByteArray body) : m_status(status), m_body(std::move(body))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname() then reads back which one.
        addr.sin_port = 0;
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_fd, 8);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Started last, when the socket listens and all members are initialised.
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer()
    {
        // The flag and the shutdown must come before join(), which waits for serve() to return.
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }

    int port() const { return m_port; }
    QByteArray lastRequest() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lastRequest;
    }
    int requestCount() const { return m_count; }

private:
    void serve()
    {
        while (!m_stop) {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) return;
            QByteArray request;
            char buffer[4096];
            qsizetype expected = -1;
            // A request may arrive in several pieces, so reading goes on until headers and body
            // are complete or the peer closes.
            while (true) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, n);
                const qsizetype headerEnd = request.indexOf("\r\n\r\n");
                if (headerEnd >= 0 && expected < 0) {
                    // Headers ending at offset 100 with a content length of 20 give 100 + 4 + 20 =
                    // 124 bytes.
                    expected = headerEnd + 4;
                    const QByteArray headers = request.left(headerEnd).toLower();
                    const qsizetype at = headers.indexOf("content-length:");
                    if (at >= 0) expected += headers.mid(at + 15, headers.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                }
                if (expected >= 0 && request.size() >= expected) break;
            }
            {
                QMutexLocker lock(&m_mutex);
                m_lastRequest = request;
            }
            // Raised after the request is stored, so whoever sees the new count can already read
            // that request.
            ++m_count;
            const QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Length: "
                                        + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
            ::send(client, response.constData(), size_t(response.size()), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int m_status;
    QByteArray m_body;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    mutable QMutex m_mutex;
    QByteArray m_lastRequest;
    std::thread m_thread;
};
