#include "Platform/DockTile.h"

#include "Platform/Bundle.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QMutex>
#include <QVariantMap>

namespace Platform {

const QString DockTile::kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString DockTile::kPath = QStringLiteral("/com/ombrisk/DockTile");
const QString DockTile::kMember = QStringLiteral("Update");

namespace {

QMutex &labelMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &label()
{
    static QString text;
    return text;
}

} // namespace

DockTile *DockTile::shared()
{
    static DockTile tile;
    return &tile;
}

QString DockTile::badgeLabel() const
{
    QMutexLocker lock(&labelMutex());
    return label();
}

void DockTile::setBadgeLabel(const QString &text)
{
    QMutexLocker lock(&labelMutex());
    label() = text;
}

QString DockTile::desktopEntryName()
{
    QString name = Bundle::main()->bundleIdentifier();
    if (name.isEmpty()) name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return name + QStringLiteral(".desktop");
}

bool DockTile::display()
{
    const QString text = badgeLabel();
    bool isNumber = false;
    const qint64 count = text.toLongLong(&isNumber);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kMember);
    const QVariantMap properties = {{QStringLiteral("count"), isNumber ? count : qint64(0)},
                                    {QStringLiteral("count-visible"), isNumber}};
    signal << QStringLiteral("application://") + desktopEntryName() << properties;
    return bus.send(signal);
}

} // namespace Platform
