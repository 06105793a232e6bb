/*
 * Produces the 128 x 128 PNG icon of an application bundle and recognises icons that carry a sign
 * of incompatibility. The icon from the workspace is scaled and its white pixels are compared with
 * two fixed masks, a ring and a sheet. If that icon is missing or judged incompatible, the image
 * named in the bundle's Info.plist takes its place and is not judged again. The masks are parsed
 * from text tables on first use and then shared. An icon that cannot be had in the right size
 * gives empty data.
 */
#include "Inventory/IconHelper.h"

#include "Inventory/AppIconImage.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Log.h"
#include "Platform/PropertyList.h"
#include "Platform/Workspace.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSysInfo>
#include <QFloat16>

#include <bitset>

using namespace marlo;

namespace {

// The mask tables and the pixel counts in isIncompatibleIcon are made for this size, so it cannot
// be changed alone. A pixel's bit number is y * 128 + x: column 30, row 59 is bit 7582.
constexpr int kSide = 128;

using Mask = std::bitset<kSide * kSide>;

// Per column, the rows of the prohibitory sign: "column: first-last, first-last; ...".
const char kRingMask[] =
    "30:59-68;31:55-73;32:52-59,68-76;33:49-54,73-78;34:47-51,76-80;35:46-49,78-81;36:44-47,80-83;"
    "37:43-46,82-84;38:42-45,83-85;39:40-44,84-87;40:39-44,85-88;41:39-43,86-88;42:38-43,87-89;"
    "43:37-43,88-90;44:36-43,89-91;45:36-44,90-91;46:35-44,91-92;47:34-45,91-93;48:34-37,43-46,92-93;"
    "49:33-36,45-47,92-94;50:33-35,47-48,93-94;51:32-34,48-50,93-95;52:32-33,49-51,94-95;"
    "53:32-33,50-52,94-95;54:31-33,51-53,94-96;55:31-32,52-55,95-96;56:31-32,54-56,95-96;"
    "57:31-32,55-57,95-96;58:31-32,56-58,95-96;59:30-32,57-59,95-97;60:30-31,58-60,96-97;"
    "61:30-31,60-62,96-97;62:30-31,61-63,96-97;63:30-31,62-64,96-97;64:30-31,63-65,96-97;"
    "65:30-31,64-66,96-97;66:30-31,65-67,96-97;67:30-31,67-68,96-97;68:30-32,68-70,95-97;"
    "69:31-32,69-71,95-96;70:31-32,70-72,95-96;71:31-32,71-73,95-96;72:31-32,72-74,95-96;"
    "73:31-33,74-76,94-96;74:32-33,75-77,94-95;75:32-33,76-78,93-95;76:32-34,77-79,93-95;"
    "77:33-34,78-80,92-94;78:33-35,80-82,91-94;79:34-35,81-84,90-93;80:34-36,82-93;81:35-36,82-92;"
    "82:36-37,83-91;83:36-38,83-91;84:37-39,84-90;85:38-40,84-89;86:39-41,83-88;87:39-42,83-88;"
    "88:40-43,83-87;89:42-44,82-85;90:43-45,81-84;91:44-47,80-83;92:46-49,78-81;93:47-51,76-80;"
    "94:49-54,73-78;95:52-59,68-76;96:55-73;97:59-68";

// Per group of columns, the top row of the sheet, which reaches down to row 117:
// "first column[-last column]: top row; ...".
const char kSheetMask[] =
    "20:13;21:24;22:23;23-28:24;29:23;30:24;31:23;32-38:24;39:23;40-41:24;42:23;43-46:24;47:23;48:24;"
    "49:25;50:27;51-52:29;53:30;54-56:34;57:36;58:38;59:39;60:40;61-62:42;63:43;64-65:45;66:47;67-68:48;"
    "69:49;70-71:51;72-73:53;74:54;75-76:55;77:56;78-79:57;80-82:58;83-84:60;85-86:61;87-89:62;90-92:63;"
    "93-95:64;96-106:65;107:50";
constexpr int kSheetBottomRow = 117;

// "59-68" gives 59 and 68; a single number such as "13" is both ends.
std::pair<int, int> range(const QString &text)
{
    const QStringList ends = text.split(u'-');
    const int first = ends.value(0).toInt();
    return {first, ends.size() > 1 ? ends.value(1).toInt() : first};
}

// Column ranges on the left of ":", row ranges (or the top row) on the right.
Mask parseMask(const char *table, bool rowsToBottom)
{
    Mask mask;
    for (const QString &entry : QString::fromLatin1(table).split(u';')) {
        // In the ring table "32:52-59,68-76" sets rows 52 to 59 and 68 to 76 of column 32. In the
        // sheet table "23-28:24" sets rows 24 to 117 of columns 23 to 28.
        const QStringList sides = entry.split(u':');
        const auto [firstColumn, lastColumn] = range(sides.value(0));
        for (const QString &rows : sides.value(1).split(u',')) {
            auto [top, bottom] = range(rows);
            if (rowsToBottom) bottom = kSheetBottomRow;
            // Table numbers must stay within 0 to 127: a larger column would land in the next row,
            // and bitset::set throws beyond the last bit.
            for (int x = firstColumn; x <= lastColumn; ++x)
                for (int y = top; y <= bottom; ++y) mask.set(size_t(y * kSide + x));
        }
    }
    return mask;
}

const Mask &ringMask()
{
    // A local static is initialised once, even when several threads arrive together, and is only
    // read afterwards.
    static const Mask mask = parseMask(kRingMask, false);
    return mask;
}

const Mask &sheetMask()
{
    static const Mask mask = parseMask(kSheetMask, true);
    return mask;
}

// The layout tells isWhitePixel how far apart pixels lie: 4 bytes, 3 bytes, or 8 bytes for four
// 16-bit floats. Unsampled images are answered by isIncompatibleIcon before any pixel is counted.
enum class Layout { Bytes32, Bytes24, Float64, Unsampled };

// How the pixels of a format are laid out, and whether its alpha and sample kind
// are among the accepted ones (premultiplied or straight alpha, or floating point).
Layout layoutOf(QImage::Format format, bool *acceptedFormat)
{
    *acceptedFormat = true;
    switch (format) {
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB32:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888:
        return Layout::Bytes32;
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        return Layout::Bytes24;
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX16FPx4:
        return Layout::Float64;
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
        // These formats are accepted, but isWhitePixel has no case for their 16-byte pixels.
        return Layout::Unsampled;
    default:
        *acceptedFormat = false;
        return Layout::Unsampled;
    }
}

bool isWhitePixel(const QImage &image, Layout layout, int x, int y)
{
    const uchar *line = image.constScanLine(y);
    switch (layout) {
    case Layout::Bytes32: {
        const uchar *p = line + x * 4;
        // Every byte 255: white and opaque whatever the channel order; an opaque
        // format stores 255 in its unused byte.
        return p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
    }
    case Layout::Bytes24: {
        const uchar *p = line + x * 3;
        return p[0] == 255 && p[1] == 255 && p[2] == 255;
    }
    case Layout::Float64: {
        const auto *p = reinterpret_cast<const qfloat16 *>(line) + x * 4;
        // Floating-point samples can exceed 1, hence the comparison with >=. The fourth sample,
        // alpha, is not looked at, unlike in the Bytes32 case.
        return float(p[0]) >= 1.0f && float(p[1]) >= 1.0f && float(p[2]) >= 1.0f;
    }
    case Layout::Unsampled:
        break;
    }
    return false;
}

QImage loadImageFile(const QString &path)
{
    if (QFileInfo(path).suffix().compare(QStringLiteral("icns"), Qt::CaseInsensitive) == 0)
        return AppIconImage::largestImageOfIcns(path);
    const QImage image(path);
    // A file whose suffix does not say icns, or that has none, may still hold that format, so it
    // is tried when QImage cannot read the file.
    return image.isNull() ? AppIconImage::largestImageOfIcns(path) : image;
}

} // namespace

bool IconHelper::isInRingMask(int x, int y)
{
    // The bounds come first because a column past the edge would alias another pixel: (130, 5) has
    // the same bit number, 770, as (2, 6).
    return x >= 0 && y >= 0 && x < kSide && y < kSide && ringMask().test(size_t(y * kSide + x));
}

bool IconHelper::isInSheetMask(int x, int y)
{
    return x >= 0 && y >= 0 && x < kSide && y < kSide && sheetMask().test(size_t(y * kSide + x));
}

bool IconHelper::isIncompatibleIcon(const QImage &image)
{
    if (image.isNull()) {
        XQ_ASSERT(0);
        return false;
    }
    // An image of another size cannot be laid over the masks. Answering true sends
    // pngIconDataForApp to the bundle's own icon file.
    if (image.width() != kSide || image.height() != kSide) return true;

    bool acceptedFormat = false;
    const Layout layout = layoutOf(image.format(), &acceptedFormat);
    XQ_ASSERT(acceptedFormat);
    const QPixelFormat pixelFormat = image.pixelFormat();
    // Grayscale and indexed images, for example, are reported here and count as compatible, so the
    // caller keeps them.
    if (pixelFormat.colorModel() != QPixelFormat::RGB && pixelFormat.colorModel() != QPixelFormat::BGR) {
        XQ_ASSERT(0);
        xq_log_level(5, "GOT INCOMPATIBLE image: planar %i,samplesPerPixel %li,bitsPerPixel %li,bytesPerRow %li,bytesPerPlane %li,numberOfPlanes %li,bitmapFormat %lu %@",
                     0, qint64(pixelFormat.channelCount()), qint64(image.depth()), qint64(image.bytesPerLine()),
                     qint64(image.sizeInBytes()), qint64(1), quint64(image.format()),
                     QStringLiteral("(%1 x %2, format %3)").arg(image.width()).arg(image.height()).arg(int(image.format())));
        return false;
    }
    // What cannot be sampled also counts as compatible. Besides the 32-bit float formats this
    // catches RGB formats that layoutOf does not list, such as RGB16.
    if (layout == Layout::Unsampled) return false;

    const Mask &ring = ringMask();
    const Mask &sheet = sheetMask();
    int white = 0;
    int notWhite = 0;
    bool ringBroken = false;
    bool sheetBroken = false;
    for (int x = 0; x < kSide; ++x) {
        for (int y = 0; y < kSide; ++y) {
            const size_t bit = size_t(y * kSide + x);
            if (isWhitePixel(image, layout, x, y)) {
                ++white;
                continue;
            }
            ++notWhite;
            // A single pixel that is not white rules a sign out for the whole image; white pixels
            // outside a mask only raise the count.
            if (ring.test(bit)) ringBroken = true;
            if (sheet.test(bit)) sheetBroken = true;
            // Both signs broken: an ordinary icon.
            if (ringBroken && sheetBroken) return false;
        }
    }
    // The loop has seen all 16384 pixels here, so the two counts add up to that. The ring rule
    // therefore accepts 1500 to 14383 white pixels, and an all-white image fails it because
    // notWhite is 0.
    if (white >= 1500 && !ringBroken && notWhite > 2000) return true;
    // The sheet rule leaves a narrow band of 6500 to 7383 white pixels, as 16384 - 9001 = 7383.
    return white >= 6500 && notWhite >= 9001 && !sheetBroken;
}

QImage IconHelper::_properIconForFile(const QString &path)
{
    const QString contents = QDir(path).filePath(QStringLiteral("Contents"));
    if (path.isEmpty() || !QFileInfo(path).isDir()) return QImage();
    const QVariantMap info = Platform::plistFromFile(QDir(contents).filePath(QStringLiteral("Info.plist"))).toMap();
    QString name = info.value(QStringLiteral("CFBundleIconFile")).toString();
    if (name.isEmpty()) return QImage();
    // Only a file inside the bundle's resources is read.
    name = QFileInfo(name).fileName();
    // "../../x.icns" has become "x.icns" by now. A value ending in a slash leaves an empty name,
    // and one ending in "/.." leaves "..", which would lead out of Resources.
    if (name.isEmpty() || name == QStringLiteral("..")) return QImage();
    const QDir resources(QDir(contents).filePath(QStringLiteral("Resources")));
    // The key may be written with or without its extension: "AppIcon.icns" can match on the first
    // try, "AppIcon" on the second. The first file that exists decides, even if it then fails to
    // load.
    for (const QString &candidate : {name, name + QStringLiteral(".icns")}) {
        const QString file = resources.filePath(candidate);
        if (QFileInfo(file).isFile()) return loadImageFile(file);
    }
    // An image resource of that name in any image format.
    static const char *const kImageSuffixes[] = {".png", ".tiff", ".tif", ".jpg", ".jpeg", ".gif", ".bmp"};
    for (const char *suffix : kImageSuffixes) {
        const QString file = resources.filePath(name + QLatin1String(suffix));
        if (QFileInfo(file).isFile()) return loadImageFile(file);
    }
    return QImage();
}

QByteArray IconHelper::pngIconDataForApp(const QString &path)
{
    // Drawn directly in pixels: the result has 128 x 128 pixels on any screen.
    QImage icon = AppIconImage::resizedImage(Platform::Workspace::sharedWorkspace()->iconForFile(path), kSide);
    if (icon.width() > kSide) XQ_ASSERT_INFO(0, makeString("info1 %f %@ %@ ", 1.0, QSysInfo::currentCpuArchitecture(), path));
    bool usedFallback = false;
    // The null test must come first, since isIncompatibleIcon asserts on a null image and answers
    // false.
    if (icon.isNull() || isIncompatibleIcon(icon)) {
        usedFallback = true;
        const QImage proper = _properIconForFile(path);
        if (proper.isNull()) return QByteArray();
        icon = AppIconImage::resizedImage(proper, kSide);
        if (icon.width() > kSide) XQ_ASSERT_INFO(0, makeString("info2 %f %@ %@ ", 1.0, QSysInfo::currentCpuArchitecture(), path));
    }
    const QImage bitmap = icon.convertToFormat(QImage::Format_ARGB32);
    // A null icon stays null through the conversion and is caught here, as is any size other than
    // 128 x 128, so callers get exactly that size or nothing.
    const bool cgRef = !bitmap.isNull() && bitmap.width() == kSide && bitmap.height() == kSide;
    if (!cgRef) {
        // The property list is read only for the failure report; if it cannot be opened, the
        // report carries empty data.
        QFile plist(QDir(path).filePath(QStringLiteral("Contents/Info.plist")));
        const QByteArray plistBytes = plist.open(QIODevice::ReadOnly) ? plist.readAll() : QByteArray();
        XQ_ASSERT_INFO(cgRef, makeString("pngIconDataForApp %@ %i %@", path, int(usedFallback), base64String(plistBytes)));
        return QByteArray();
    }
    QByteArray png;
    // The buffer writes straight into png, so png is declared first and outlives it.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!bitmap.save(&buffer, "PNG")) return QByteArray();
    return png;
}
