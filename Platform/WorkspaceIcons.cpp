/*
 * Decides which icon stands for a file or folder, decodes or draws it, and sets or removes a
 * folder's custom icon. The work has two steps that iconForFile joins: iconSourceForFile picks a
 * source (a kind, perhaps a file, and an identity string) without decoding the picture, and
 * iconOfSource turns that source into an image. Picture files go through imageOfIconFile, which
 * walks .icns containers itself before it turns to Qt's image plugins. Where no picture file
 * applies, one of three drawn pictures is used, painted on first use and then kept. setIcon writes
 * the same "Icon\r" file and Finder flag that iconSourceForFile looks for first.
 */
#include "Platform/Workspace.h"

#include "Platform/Bundle.h"
#include "Platform/FinderInfo.h"
#include "Platform/PropertyList.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstring>
#include <iterator>
#include <sys/stat.h>

namespace Platform {

namespace {

// The side of the drawn pictures and the box custom icons are scaled into. The drawing functions
// use fixed coordinates on a 128 by 128 canvas, so changing this alone would not scale their
// shapes.
constexpr int kSide = 128;
// Caps what imageOfIconFile hands to the plugins; a longer file is cut off at this size, not
// refused.
constexpr qint64 kLargestIconFile = 64 * 1024 * 1024;

quint32 bigEndian32(const char *p)
{
    // Going through unsigned char keeps bytes from 0x80 up from turning negative before the
    // shifts. The bytes 00 00 01 00 give 256 on any host; the caller makes sure that four bytes
    // are there.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// The PNG elements of an .icns container (the modern sizes are stored as PNG),
// with their sizes from the PNG header.
struct PNGElement {
    // Counted from the start of the file and already past the element's own 8-byte header, so
    // decodedPNG can seek straight to the PNG signature.
    qint64 offset = 0;
    qint64 length = 0;
    int side = 0;   // the smaller of width and height
};

// Found from the elements' headers alone: only those bytes are read.
QList<PNGElement> pngElementsOfIcns(QFile &file)
{
    QList<PNGElement> elements;
    const QByteArray header = file.read(8);
    if (header.size() < 8 || !header.startsWith("icns")) return elements;
    // The container's declared length counts only up to the file's real size, so the walk ends in
    // time when the file was cut short.
    const qint64 total = qMin<qint64>(file.size(), bigEndian32(header.constData() + 4));
    qint64 pos = 8;
    while (pos + 8 <= total && file.seek(pos)) {
        // The element's type and length, then the PNG signature and its IHDR
        // chunk: length, type, width, height.
        const QByteArray head = file.read(8 + 24);
        // A small last element may leave fewer than 32 bytes to read; that is fine as long as its
        // 8-byte header is whole.
        if (head.size() < 8) break;
        const quint32 length = bigEndian32(head.constData() + 4);
        // The length includes the 8-byte header. A smaller value such as 0 would leave pos where
        // it is and loop forever; one that reaches past the end stops the walk and keeps the
        // elements found so far.
        if (length < 8 || pos + qint64(length) > total) break;
        const char *element = head.constData() + 8;
        if (length >= 8 + 24 && head.size() == 8 + 24 && std::memcmp(element, "\x89PNG\r\n\x1a\n", 8) == 0
            && std::memcmp(element + 12, "IHDR", 4) == 0) {
            // IHDR's width and height follow the 8-byte signature and the chunk's length and type,
            // hence offsets 16 and 20. A 1024 by 512 picture gets side 512; the cap of 65536 is
            // applied before the conversion to int, so a huge value cannot become negative.
            const quint32 width = bigEndian32(element + 16), height = bigEndian32(element + 20);
            elements.append({pos + 8, qint64(length) - 8, int(qMin<quint32>(qMin(width, height), 1u << 16))});
        }
        pos += length;
    }
    return elements;
}

// Gives a null image when the seek, the read or the decoding fails, which lets imageOfIconFile go
// on to the whole file.
QImage decodedPNG(QFile &file, const PNGElement &element)
{
    QImage image;
    if (!file.seek(element.offset)) return image;
    const QByteArray bytes = file.read(element.length);
    if (bytes.size() == element.length) image.loadFromData(bytes, "PNG");
    return image;
}

// Every image the plugins find in the bytes; the largest.
QImage largestReadableImage(QByteArray &data)
{
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage best;
    if (!reader.canRead()) return best;
    // imageCount is 0 for formats that cannot tell their count; one read is tried even then.
    const int count = qMax(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) break;
        const QImage image = reader.read();
        // A null image has area 0, so the first decoded image replaces it; of two equal areas the
        // earlier one stays.
        if (image.width() * image.height() > best.width() * best.height()) best = image;
    }
    return best;
}

// The source of a picture file, with the file's identity; a missing file gives
// a blank sheet without identity instead.
Workspace::IconSource fileSource(Workspace::IconSource::Kind kind, const QString &file)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as one. Callers notice a
    // refusal by comparing the returned kind with the one they asked for.
    if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // Device, inode, size and modification time, so a replaced or rewritten file normally gets
    // another identity. Nanoseconds are padded to nine digits: 10 s and 5 ns end in
    // "10.000000005".
    const QString identity = QStringLiteral("%1:%2:%3:%4.%5")
                                 .arg(quint64(st.st_dev))
                                 .arg(quint64(st.st_ino))
                                 .arg(qint64(st.st_size))
                                 .arg(qint64(st.st_mtim.tv_sec))
                                 .arg(qint64(st.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'));
    return {kind, file, identity};
}

Workspace::IconSource pictureSource(Workspace::IconSource::Kind kind)
{
    // Drawn pictures need no file, and a constant identity is enough for them. Kinds that need a
    // file fall to the default and become the blank sheet.
    switch (kind) {
    case Workspace::IconSource::Kind::GenericApplication: return {kind, QString(), QStringLiteral("generic application")};
    case Workspace::IconSource::Kind::Prohibitory: return {kind, QString(), QStringLiteral("prohibitory")};
    default: return {Workspace::IconSource::Kind::BlankSheet, QString(), QStringLiteral("blank sheet")};
    }
}

} // namespace

Workspace::IconSource Workspace::iconFileSource(const QString &file) { return fileSource(IconSource::Kind::IconFile, file); }

// Tries the smallest PNG element that is large enough, then the plugins on the whole file, then
// the largest PNG element. A minimumSide of 0 or less skips the first attempt; the result is null
// when nothing can be decoded.
QImage Workspace::imageOfIconFile(const QString &file, int minimumSide)
{
    // Unbuffered: the elements' headers are read alone, not the 16 KiB a buffer would read ahead of each.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return QImage();
    const QList<PNGElement> elements = pngElementsOfIcns(f);
    if (minimumSide > 0) {
        const PNGElement *fitting = nullptr;
        // With sides 128, 256 and 512 and a minimum of 200, this picks 256, which avoids decoding
        // the larger one.
        for (const PNGElement &e : elements)
            if (e.side >= minimumSide && (!fitting || e.side < fitting->side)) fitting = &e;
        if (fitting) {
            const QImage image = decodedPNG(f, *fitting);
            if (!image.isNull()) return image;
        }
    }
    // The walk over the elements moved the file position, so the plugins' read has to start over
    // from the beginning.
    if (!f.seek(0)) return QImage();
    QByteArray data = f.read(qMin<qint64>(f.size(), kLargestIconFile));
    const QImage image = largestReadableImage(data);
    if (!image.isNull() || elements.isEmpty()) return image;
    // No plugin reads the container: its largest PNG element.
    const PNGElement *largest = &elements.first();
    for (const PNGElement &e : elements)
        if (e.side > largest->side) largest = &e;
    return decodedPNG(f, *largest);
}

Workspace::IconSource Workspace::iconSourceForFile(const QString &path) const
{
    using Kind = IconSource::Kind;
    const QFileInfo fi(path);
    // Plain files and paths that do not exist both end here.
    if (!fi.isDir()) return pictureSource(Kind::BlankSheet);
    quint16 flags = 0;
    // The flag alone is not enough: the icon file must also be readable as an image, otherwise the
    // search goes on as if there were no custom icon.
    if (finderFlags(path, &flags) && (flags & FinderFlags::kHasCustomIcon)) {
        const QString custom = QDir(path).filePath(QStringLiteral("Icon\r"));
        if (QImageReader(custom).canRead()) {
            const IconSource source = fileSource(Kind::CustomIcon, custom);
            if (source.kind == Kind::CustomIcon) return source;
        }
    }
    const QString contents = QDir(path).filePath(QStringLiteral("Contents"));
    const InfoPlistFacts info = infoPlistFacts(QDir(contents).filePath(QStringLiteral("Info.plist")));
    // A folder without a readable Info.plist is not treated as a bundle.
    if (!info.readable) return pictureSource(Kind::BlankSheet);
    // The prohibitory sign needs an executable that is named but absent from Contents/MacOS; a
    // bundle that names none goes on to its icon.
    const QString executable = info.executable.toString();
    if (!executable.isEmpty() && !QFileInfo(QDir(contents).filePath(QStringLiteral("MacOS/") + executable)).isFile())
        return pictureSource(Kind::Prohibitory);
    // A bundle without an icon of its own (or with one that cannot be read) shows
    // the generic application picture.
    const QString name = info.iconFile.toString();
    // A name with a slash is refused, so the icon is looked up as a direct entry of Resources.
    if (name.isEmpty() || name.contains(u'/')) return pictureSource(Kind::GenericApplication);
    const QString resources = QDir(contents).filePath(QStringLiteral("Resources"));
    // The name may come with or without its suffix: "App" is tried as "App", then as "App.icns". A
    // folder called "App" does not end the search, as fileSource accepts regular files alone.
    for (const QString &candidate : {name, name + QStringLiteral(".icns")}) {
        const IconSource source = fileSource(Kind::IconFile, QDir(resources).filePath(candidate));
        if (source.kind == Kind::IconFile) return source;
    }
    return pictureSource(Kind::GenericApplication);
}

QImage Workspace::iconOfSource(const IconSource &source, int minimumSide) const
{
    // minimumSide matters for IconFile alone, whose images keep their own size. A custom icon is
    // fitted into the 128 box with its proportions kept: 256 by 128 becomes 128 by 64.
    switch (source.kind) {
    case IconSource::Kind::CustomIcon:
        return QImage(source.file).scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    case IconSource::Kind::IconFile: {
        const QImage icon = imageOfIconFile(source.file, minimumSide);
        return icon.isNull() ? genericApplicationIcon() : icon;
    }
    case IconSource::Kind::GenericApplication: return genericApplicationIcon();
    case IconSource::Kind::Prohibitory: return prohibitoryPlaceholderIcon();
    case IconSource::Kind::BlankSheet: break;
    }
    return blankSheetPlaceholderIcon();
}

QImage Workspace::iconForFile(const QString &path, int minimumSide) const
{
    return iconOfSource(iconSourceForFile(path), minimumSide);
}

bool Workspace::setIcon(const QImage &image, const QString &path) const
{
    if (!QFileInfo(path).isDir()) return false;
    const QString iconFile = QDir(path).filePath(QStringLiteral("Icon\r"));
    if (image.isNull()) {
        // A missing icon file is no error here; the flag is still cleared.
        if (QFileInfo::exists(iconFile) && !QFile::remove(iconFile)) return false;
        return changeFinderFlags(path, 0, FinderFlags::kHasCustomIcon);
    }
    // The format is named because "Icon\r" has no suffix to tell it from. The flag is set after
    // the file is written, so a failed save leaves the flags untouched.
    if (!image.save(iconFile, "PNG")) return false;
    return changeFinderFlags(path, FinderFlags::kHasCustomIcon, 0);
}

namespace {
QImage drawGenericApplicationIcon()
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
    // The crossbar ends on the legs: at y 74 they have moved about 17 from the centre line, to x
    // 47 and 81.
    p.drawLine(QPointF(47, 74), QPointF(81, 74));
    return image;
}
} // namespace

QImage Workspace::genericApplicationIcon()
{
    // Drawn once, on the first call. The returned copies share the pixels until a caller changes
    // its own, so the kept picture stays as drawn.
    static const QImage drawn = drawGenericApplicationIcon();
    return drawn;
}

namespace {
QImage drawProhibitoryPlaceholderIcon()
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
    // With the 7-wide pen, radius 31.5 gives a ring from 28 to 35 around the centre.
    p.drawEllipse(QPointF(64, 64), 31.5, 31.5);
    // Both ends lie beyond the ring's outer edge, about 44 and 42 from the centre, so the bar
    // crosses it completely.
    p.drawLine(QPointF(36, 30), QPointF(91, 96));
    return image;
}
} // namespace

QImage Workspace::prohibitoryPlaceholderIcon()
{
    static const QImage drawn = drawProhibitoryPlaceholderIcon();
    return drawn;
}

namespace {
QImage drawBlankSheetPlaceholderIcon()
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
    // drawPolygon closes the outline itself, from (19, 119) back up to (19, 12), which makes the
    // left edge.
    p.drawPolygon(outline, int(std::size(outline)));
    return image;
}
} // namespace

QImage Workspace::blankSheetPlaceholderIcon()
{
    static const QImage drawn = drawBlankSheetPlaceholderIcon();
    return drawn;
}

QList<QColor> Workspace::fileLabelColors() const
{
    // The colours carry no names, so callers can tell them apart by position alone; keep the
    // order.
    return {QColor(0xff, 0xff, 0xff), QColor(0x8e, 0x8e, 0x93), QColor(0x34, 0xc7, 0x59), QColor(0xaf, 0x52, 0xde),
            QColor(0x00, 0x7a, 0xff), QColor(0xff, 0xcc, 0x00), QColor(0xff, 0x3b, 0x30), QColor(0xff, 0x95, 0x00)};
}

} // namespace Platform
