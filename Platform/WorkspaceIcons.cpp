#include "Platform/Workspace.h"

#include "Platform/FinderInfo.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <iterator>

namespace Platform {

namespace {

constexpr int kSide = 128;

QImage bundleIcon(const QString &contents, const QVariantMap &info)
{
    QString name = info.value(QStringLiteral("CFBundleIconFile")).toString();
    if (name.isEmpty() || name.contains(u'/')) return QImage();
    const QString resources = QDir(contents).filePath(QStringLiteral("Resources"));
    for (const QString &candidate : {name, name + QStringLiteral(".icns")}) {
        const QString path = QDir(resources).filePath(candidate);
        if (!QFileInfo(path).isFile()) continue;
        QImageReader reader(path);
        QImage best;
        const int count = qMax(1, reader.imageCount());
        for (int i = 0; i < count; ++i) {
            if (i > 0 && !reader.jumpToImage(i)) break;
            const QImage image = reader.read();
            if (image.width() * image.height() > best.width() * best.height()) best = image;
        }
        if (!best.isNull()) return best;
    }
    return QImage();
}

} // namespace

QImage Workspace::iconForFile(const QString &path) const
{
    const QFileInfo fi(path);
    if (!fi.isDir()) return blankSheetPlaceholderIcon();
    quint16 flags = 0;
    if (finderFlags(path, &flags) && (flags & FinderFlags::kHasCustomIcon)) {
        const QImage custom(QDir(path).filePath(QStringLiteral("Icon\r")));
        if (!custom.isNull()) return custom.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    const QString contents = QDir(path).filePath(QStringLiteral("Contents"));
    const QVariantMap info = plistFromFile(QDir(contents).filePath(QStringLiteral("Info.plist"))).toMap();
    if (info.isEmpty()) return blankSheetPlaceholderIcon();
    const QString executable = info.value(QStringLiteral("CFBundleExecutable")).toString();
    if (!executable.isEmpty() && !QFileInfo(QDir(contents).filePath(QStringLiteral("MacOS/") + executable)).isFile())
        return prohibitoryPlaceholderIcon();
    // A bundle without an icon of its own (or with one that cannot be read) shows
    // the generic application picture.
    const QImage icon = bundleIcon(contents, info);
    return icon.isNull() ? genericApplicationIcon() : icon;
}

bool Workspace::setIcon(const QImage &image, const QString &path) const
{
    if (!QFileInfo(path).isDir()) return false;
    const QString iconFile = QDir(path).filePath(QStringLiteral("Icon\r"));
    if (image.isNull()) {
        if (QFileInfo::exists(iconFile) && !QFile::remove(iconFile)) return false;
        return changeFinderFlags(path, 0, FinderFlags::kHasCustomIcon);
    }
    if (!image.save(iconFile, "PNG")) return false;
    return changeFinderFlags(path, FinderFlags::kHasCustomIcon, 0);
}

QImage Workspace::genericApplicationIcon()
{
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // A blue-grey tile with a pencil, a ruler and a brush drawn as a white "A".
    QLinearGradient tile(0, 8, 0, 120);
    tile.setColorAt(0, QColor(0x8f, 0xa4, 0xbd));
    tile.setColorAt(1, QColor(0x4c, 0x5f, 0x78));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 112, 112), 24, 24);
    QPen stroke(QColor(0xf4, 0xf6, 0xf8), 9);
    stroke.setCapStyle(Qt::RoundCap);
    p.setPen(stroke);
    p.drawLine(QPointF(64, 28), QPointF(38, 98));
    p.drawLine(QPointF(64, 28), QPointF(90, 98));
    p.drawLine(QPointF(47, 74), QPointF(81, 74));
    return image;
}

QImage Workspace::prohibitoryPlaceholderIcon()
{
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x70, 0x78, 0x84));
    p.drawRoundedRect(QRectF(8, 8, 112, 112), 24, 24);
    // The sign: a ring around the centre and a bar from its upper left to its lower right.
    QPen pen(Qt::white, 7);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(64, 64), 31.5, 31.5);
    p.drawLine(QPointF(36, 30), QPointF(91, 96));
    return image;
}

QImage Workspace::blankSheetPlaceholderIcon()
{
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    // A white sheet whose upper right corner is folded over.
    static const QPointF outline[] = {
        {19, 12}, {22, 12}, {22, 22}, {49, 22}, {50, 24}, {51, 26}, {53, 28}, {54, 32}, {57, 34}, {58, 36},
        {59, 37}, {60, 38}, {61, 40}, {63, 41}, {64, 43}, {66, 45}, {67, 46}, {69, 47}, {70, 49}, {72, 51},
        {74, 52}, {75, 53}, {77, 54}, {78, 55}, {80, 56}, {83, 58}, {85, 59}, {87, 60}, {90, 61}, {93, 62},
        {96, 63}, {107, 63}, {107, 48}, {109, 48}, {109, 119}, {19, 119},
    };
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(outline, int(std::size(outline)));
    return image;
}

QStringList Workspace::fileLabels() const
{
    return {QStringLiteral("None"), QStringLiteral("Gray"), QStringLiteral("Green"), QStringLiteral("Purple"),
            QStringLiteral("Blue"), QStringLiteral("Yellow"), QStringLiteral("Red"), QStringLiteral("Orange")};
}

QList<QColor> Workspace::fileLabelColors() const
{
    return {QColor(0xff, 0xff, 0xff), QColor(0x8e, 0x8e, 0x93), QColor(0x34, 0xc7, 0x59), QColor(0xaf, 0x52, 0xde),
            QColor(0x00, 0x7a, 0xff), QColor(0xff, 0xcc, 0x00), QColor(0xff, 0x3b, 0x30), QColor(0xff, 0x95, 0x00)};
}

} // namespace Platform
