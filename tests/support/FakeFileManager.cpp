/*
 * Appends the URI list of each ShowItems and ShowFolders call to a list of its own, which the test
 * reads back as a copy. The calls arrive on the service's thread and the test reads from its own,
 * so both sides take the object's mutex.
 */
#include "tests/support/FakeFileManager.h"

#include "tests/support/BusServiceDouble.h"

#include <QMutex>
#include <QObject>

namespace TestSupport {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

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
    // Must stay declared before service: members are initialised in this order, and service's
    // initialiser wraps this pointer in the unique_ptr that owns it. The pointer is only borrowed
    // here, so nothing in this struct deletes it.
    FakeFileManagerObject *object = new FakeFileManagerObject;
    BusServiceDouble service{kService, kPath, std::unique_ptr<QObject>(object)};
};

FakeFileManager::FakeFileManager() : d(std::make_unique<Private>()) {}

FakeFileManager::~FakeFileManager() = default;

bool FakeFileManager::isRunning() const { return d->service.isRunning(); }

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
