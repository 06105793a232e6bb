// Where calls to a service of the system bus go: logind on the system bus, or
// the connection and service a test gave instead. Any thread.
#pragma once

#include <QDBusConnection>
#include <QMutex>
#include <QString>

#include <optional>
#include <utility>

namespace Platform {

class BusTarget {
public:
    explicit BusTarget(QString defaultService = QStringLiteral("org.freedesktop.login1"))
        : m_defaultService(defaultService), m_service(std::move(defaultService)) {}

    // A disconnected connection gives the system bus back.
    void set(const QDBusConnection &connection, const QString &service)
    {
        QMutexLocker lock(&m_mutex);
        if (connection.isConnected()) m_connection = connection;
        else m_connection.reset();
        m_service = service.isEmpty() ? m_defaultService : service;
    }

    // The connection to call on and the service to call.
    std::pair<QDBusConnection, QString> get() const
    {
        QMutexLocker lock(&m_mutex);
        return {m_connection ? *m_connection : QDBusConnection::systemBus(), m_service};
    }

private:
    mutable QMutex m_mutex;
    std::optional<QDBusConnection> m_connection;
    const QString m_defaultService;
    QString m_service;
};

} // namespace Platform
