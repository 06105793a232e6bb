// A tiny HTTP/1.1 server on 127.0.0.1 for the tests: answers every request with a
// fixed status and body and records what it received. With a certificate and key
// (PEM files) it speaks HTTPS.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

class LoopbackServer {
public:
    LoopbackServer(int status, QByteArray body, const QString &certFile = {}, const QString &keyFile = {})
        : m_status(status), m_body(std::move(body))
    {
        if (!certFile.isEmpty()) {
            m_tls = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_chain_file(m_tls, certFile.toLocal8Bit().constData());
            SSL_CTX_use_PrivateKey_file(m_tls, keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        }
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_fd, 8);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
        if (m_tls) SSL_CTX_free(m_tls);
    }

    int port() const { return m_port; }
    QByteArray lastRequest() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lastRequest;
    }
    int requestCount() const { return m_count; }
    int refusedHandshakes() const { return m_refused; }

private:
    void serve()
    {
        while (!m_stop) {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) return;
            SSL *ssl = nullptr;
            if (m_tls) {
                ssl = SSL_new(m_tls);
                SSL_set_fd(ssl, client);
                if (SSL_accept(ssl) != 1) {   // the client refused our certificate
                    SSL_free(ssl);
                    ::close(client);
                    ++m_refused;
                    continue;
                }
            }
            auto receive = [&](char *buffer, int size) -> ssize_t {
                return ssl ? SSL_read(ssl, buffer, size) : ::recv(client, buffer, size_t(size), 0);
            };
            QByteArray request;
            char buffer[4096];
            qsizetype expected = -1;
            while (true) {
                const ssize_t n = receive(buffer, int(sizeof buffer));
                if (n <= 0) break;
                request.append(buffer, n);
                const qsizetype headerEnd = request.indexOf("\r\n\r\n");
                if (headerEnd >= 0 && expected < 0) {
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
            ++m_count;
            const QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Length: "
                                        + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
            if (ssl) {
                SSL_write(ssl, response.constData(), int(response.size()));
                SSL_shutdown(ssl);
                SSL_free(ssl);
            } else {
                ::send(client, response.constData(), size_t(response.size()), MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    int m_status;
    QByteArray m_body;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    std::atomic<int> m_refused{0};
    SSL_CTX *m_tls = nullptr;
    mutable QMutex m_mutex;
    QByteArray m_lastRequest;
    std::thread m_thread;
};
