/*
 * Serves an object's slots on the session bus from a thread of its own: the constructor registers
 * the object before it takes the name, and the destructor gives both back before it closes the
 * connection and stops the thread.
 */
#include "tests/support/BusServiceDouble.h"

#include <QDBusConnectionInterface>

#include <atomic>

namespace TestSupport {

namespace {
std::atomic<int> g_connectionCounter{0};
} // namespace

BusServiceDouble::BusServiceDouble(const QString &service, const QString &path, std::unique_ptr<QObject> object)
    : m_service(service), m_path(path), m_object(std::move(object))
{
    // The number keeps names unique within the process; doubles with the same name would share one
    // connection.
    m_connectionName = QStringLiteral("bus-service-double-%1").arg(++g_connectionCounter);
    m_thread.start();
    m_object->moveToThread(&m_thread);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected() || !bus.registerObject(m_path, m_object.get(), QDBusConnection::ExportAllSlots)) return;
    m_running = bus.interface()->registerService(m_service, QDBusConnectionInterface::DontQueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement)
                    .value() == QDBusConnectionInterface::ServiceRegistered;
}

BusServiceDouble::~BusServiceDouble()
{
    {
        // The scope ends this handle before the connection is closed by name.
        QDBusConnection bus(m_connectionName);
        if (m_running) bus.interface()->unregisterService(m_service);
        bus.unregisterObject(m_path);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread.quit();
    m_thread.wait();
}

QDBusConnection BusServiceDouble::connection() const { return QDBusConnection(m_connectionName); }

} // namespace TestSupport
