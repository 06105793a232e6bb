#include "tests/support/FakeFileManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <atomic>

namespace TestSupport {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

std::atomic<int> g_connectionCounter{0};

} // namespace

class FakeFileManagerObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    mutable QMutex mutex;
    QList<QStringList> items;
    QList<QStringList> folders;

public slots:
    void ShowItems(const QStringList &uris, const QString &)
    {
        QMutexLocker lock(&mutex);
        items.append(uris);
    }
    void ShowFolders(const QStringList &uris, const QString &)
    {
        QMutexLocker lock(&mutex);
        folders.append(uris);
    }
    void ShowItemProperties(const QStringList &, const QString &) {}
};

struct FakeFileManager::Private {
    QString connectionName;
    QThread thread;
    FakeFileManagerObject *object = nullptr;
    bool running = false;
};

FakeFileManager::FakeFileManager() : d(std::make_unique<Private>())
{
    d->connectionName = QStringLiteral("fake-file-manager-%1").arg(++g_connectionCounter);
    d->object = new FakeFileManagerObject;
    d->thread.start();
    d->object->moveToThread(&d->thread);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, d->connectionName);
    if (!bus.isConnected() || !bus.registerObject(kPath, d->object, QDBusConnection::ExportAllSlots)) return;
    d->running = bus.interface()->registerService(kService, QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement)
                     .value() == QDBusConnectionInterface::ServiceRegistered;
}

FakeFileManager::~FakeFileManager()
{
    {
        QDBusConnection bus(d->connectionName);
        if (d->running) bus.interface()->unregisterService(kService);
        bus.unregisterObject(kPath);
    }
    QDBusConnection::disconnectFromBus(d->connectionName);
    d->thread.quit();
    d->thread.wait();
    delete d->object;
}

bool FakeFileManager::isRunning() const { return d->running; }

QList<QStringList> FakeFileManager::shownItems() const
{
    QMutexLocker lock(&d->object->mutex);
    return d->object->items;
}

QList<QStringList> FakeFileManager::shownFolders() const
{
    QMutexLocker lock(&d->object->mutex);
    return d->object->folders;
}

} // namespace TestSupport

#include "FakeFileManager.moc"
