// The ground of the tests' stand-in services on the session bus: an object
// served under a well-known name, on a connection and a thread of its own, so
// that blocking calls to it work from anywhere (also from the test's main thread).
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

namespace TestSupport {

class BusServiceDouble {
public:
    // Takes the object over, moves it to the thread, serves its slots at `path`
    // and takes the name `service`.
    BusServiceDouble(const QString &service, const QString &path, std::unique_ptr<QObject> object);
    ~BusServiceDouble();
    BusServiceDouble(const BusServiceDouble &) = delete;
    BusServiceDouble &operator=(const BusServiceDouble &) = delete;

    // Whether the name was taken.
    bool isRunning() const { return m_running; }
    // The double's own connection (to send its signals on).
    QDBusConnection connection() const;

private:
    QString m_service;
    QString m_path;
    QString m_connectionName;
    QThread m_thread;
    std::unique_ptr<QObject> m_object;
    bool m_running = false;
};

} // namespace TestSupport
