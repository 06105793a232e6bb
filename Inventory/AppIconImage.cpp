/*
 * Finds, scales and encodes app icons as JPEG 2000, and decodes such data again. A request for an
 * encoded icon takes a picture from the workspace at twice the wanted side, fits it into a square
 * and compresses it with OpenJPEG, which reads and writes through callbacks on a memory buffer.
 * Results are kept in a process-wide cache under one mutex, where a placeholder entry makes
 * threads that want the same icon wait for a single encoding. Failures show as null images or
 * empty data.
 */
#include "Inventory/AppIconImage.h"

#include "Platform/PropertyList.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>

#include <openjpeg.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace AppIconImage {

// Follows the bundle's Info.plist to its icon file. An empty path, a missing icon name or a file
// that is not there all give a null string.
QString iconFileOfBundle(const QString &bundlePath)
{
    if (bundlePath.isEmpty()) return QString();
    const QString contents = QDir(bundlePath).filePath(QStringLiteral("Contents"));
    const QVariant info = Platform::plistFromFile(QDir(contents).filePath(QStringLiteral("Info.plist")));
    QString name = info.toMap().value(QStringLiteral("CFBundleIconFile")).toString();
    if (name.isEmpty()) return QString();
    // Only a file inside the bundle's resources is read.
    if (name.contains(u'/')) name = QFileInfo(name).fileName();
    // The plist may name the icon without an extension: "AppIcon" becomes "AppIcon.icns".
    if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".icns");
    const QString path = QDir(contents).filePath(QStringLiteral("Resources/") + name);
    return QFileInfo(path).isFile() ? path : QString();
}

QImage largestImageOfIcns(const QString &icnsPath) { return Platform::Workspace::imageOfIconFile(icnsPath); }

// The result is exactly side by side pixels. The picture keeps its proportions and is centred on
// transparent ground: 512x256 at side 64 scales to 64x32 and is drawn at (0, 16).
QImage resizedImage(const QImage &image, int side)
{
    if (image.isNull() || side <= 0) return QImage();
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGBA8888);
    if (scaled.width() == side && scaled.height() == side) return scaled;
    QImage canvas(side, side, QImage::Format_RGBA8888);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
    painter.end();
    return canvas;
}

namespace {

// The data behind an OpenJPEG stream and the place of the next access. Encoding lets the bytes
// grow; decoding only moves the position within them.
struct MemoryStream {
    QByteArray bytes;
    qsizetype position = 0;
};

OPJ_SIZE_T writeToMemory(void *buffer, OPJ_SIZE_T size, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    // Grows the buffer only when the write passes its end. The encoder goes back to fill in
    // lengths, and such a write must leave what follows intact: 8 bytes at position 40 of 100
    // replace 40 to 47, and the size stays 100.
    const qsizetype end = s->position + qsizetype(size);
    if (end > s->bytes.size()) s->bytes.resize(end);
    std::memcpy(s->bytes.data() + s->position, buffer, size);
    s->position = end;
    return size;
}

OPJ_OFF_T skipInMemory(OPJ_OFF_T offset, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (s->position + offset < 0) return -1;
    s->position += offset;
    // Skipping past the end makes room at once, so the buffer covers the position. The gap has no
    // defined content until a later write fills it.
    if (s->position > s->bytes.size()) s->bytes.resize(s->position);
    return offset;
}

OPJ_BOOL seekInMemory(OPJ_OFF_T offset, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (offset < 0) return OPJ_FALSE;
    s->position = qsizetype(offset);
    if (s->position > s->bytes.size()) s->bytes.resize(s->position);
    return OPJ_TRUE;
}

// Swallows the library's messages; a failure is seen from the return values alone.
void quietHandler(const char *, void *) {}

} // namespace

// Copies the picture into OpenJPEG's separate component planes, sets the rate and encodes into
// memory. Any step that fails leaves the result empty, and library objects are released on the way
// out in either case.
QByteArray jpeg2000Data(const QImage &source, double compressionFactor)
{
    if (source.isNull()) return QByteArray();
    // This format fixes the byte order as red, green, blue, alpha on every platform, which the
    // copy loop below relies on.
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    const int w = image.width(), h = image.height();
    const int components = 4;

    opj_image_cmptparm_t params[components];
    std::memset(params, 0, sizeof(params));
    for (auto &p : params) {
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(w);
        p.h = OPJ_UINT32(h);
        p.prec = 8;
        p.sgnd = 0;
    }
    opj_image_t *jp2 = opj_image_create(components, params, OPJ_CLRSPC_SRGB);
    if (!jp2) return QByteArray();
    jp2->x0 = jp2->y0 = 0;
    jp2->x1 = OPJ_UINT32(w);
    jp2->y1 = OPJ_UINT32(h);
    // Marks the fourth component as opacity; otherwise a reader could not tell that it is not a
    // colour.
    jp2->comps[3].alpha = 1;
    // Splits the interleaved pixels into one plane per component. In a picture 16 wide, pixel x =
    // 2 of row 1 has its bytes at 8 to 11 of that row and goes to index 18 of the four planes.
    for (int y = 0; y < h; ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c) jp2->comps[c].data[y * w + x] = line[x * 4 + c];
    }

    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_numlayers = 1;
    // Makes the encoder distribute its bits by the rate in tcp_rates, for the single quality layer
    // set above.
    cp.cp_disto_alloc = 1;
    // 1.0 keeps every bit (reversible transform); below it a compression ratio
    // that grows as the factor falls (0.95: about 3:1, 0.8: about 9:1).
    if (compressionFactor >= 1.0) {
        cp.tcp_rates[0] = 0;
    } else {
        cp.irreversible = 1;
        // Factors below 0 count as 0, so the ratio never exceeds 41:1; a factor of 0.5 gives 21:1.
        cp.tcp_rates[0] = float(1.0 + (1.0 - qMax(0.0, compressionFactor)) * 40.0);
    }
    // Adds a level for each halving that leaves both sides at least 4 pixels, up to 6 levels. A
    // side of 64 gives 5 (32, 16, 8, 4), a side of 16 gives 3, so small icons are not split
    // further than their size allows.
    int resolutions = 1;
    while (resolutions < 6 && (w >> resolutions) >= 4 && (h >> resolutions) >= 4) ++resolutions;
    cp.numresolution = resolutions;

    QByteArray result;
    opj_codec_t *codec = opj_create_compress(OPJ_CODEC_JP2);
    MemoryStream memory;
    opj_stream_t *stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    if (codec && stream) {
        opj_set_info_handler(codec, quietHandler, nullptr);
        opj_set_warning_handler(codec, quietHandler, nullptr);
        opj_set_error_handler(codec, quietHandler, nullptr);
        // No release function is given, because the memory belongs to this function and not to the
        // stream.
        opj_stream_set_user_data(stream, &memory, nullptr);
        opj_stream_set_write_function(stream, writeToMemory);
        opj_stream_set_skip_function(stream, skipInMemory);
        opj_stream_set_seek_function(stream, seekInMemory);
        if (opj_setup_encoder(codec, &cp, jp2) && opj_start_compress(codec, jp2, stream) && opj_encode(codec, stream)
            && opj_end_compress(codec, stream)) {
            // Kept for the whole run (in the cache of icons): without the room its growth left.
            memory.bytes.squeeze();
            result = memory.bytes;
        }
    }
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    opj_image_destroy(jp2);
    return result;
}

namespace {

OPJ_SIZE_T readFromMemory(void *buffer, OPJ_SIZE_T size, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    const qsizetype left = s->bytes.size() - s->position;
    // OpenJPEG takes this value, the largest of the unsigned type, as the end of the data. A
    // request that is only partly covered gets what is left: 10 bytes when 4096 are asked for and
    // 10 remain.
    if (left <= 0) return OPJ_SIZE_T(-1);
    const qsizetype n = qMin<qsizetype>(left, qsizetype(size));
    std::memcpy(buffer, s->bytes.constData() + s->position, size_t(n));
    s->position += n;
    return OPJ_SIZE_T(n);
}

OPJ_OFF_T skipInReadOnlyMemory(OPJ_OFF_T offset, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    // Unlike when writing, moving past the end is refused, since there is nothing to read there;
    // standing exactly at the end is allowed.
    if (s->position + offset < 0 || s->position + offset > s->bytes.size()) return -1;
    s->position += offset;
    return offset;
}

OPJ_BOOL seekInReadOnlyMemory(OPJ_OFF_T offset, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (offset < 0 || offset > s->bytes.size()) return OPJ_FALSE;
    s->position = qsizetype(offset);
    return OPJ_TRUE;
}

} // namespace

QImage imageFromJpeg2000Data(const QByteArray &data)
{
    // The shortest input worth testing is as long as the signature box that opens a JP2 file. The
    // type is recognised by content: either that box, whose type follows its 4-byte length, or a
    // bare codestream. Other data is turned away before a decoder is made.
    if (data.size() < 12) return QImage();
    const bool isJP2 = data.mid(4, 4) == QByteArray("jP  ");
    const bool isCodestream = data.startsWith(QByteArray("\xff\x4f\xff\x51", 4));
    if (!isJP2 && !isCodestream) return QImage();

    MemoryStream memory;
    memory.bytes = data;
    opj_stream_t *stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    opj_codec_t *codec = opj_create_decompress(isJP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_image_t *image = nullptr;
    QImage result;
    if (stream && codec) {
        opj_set_info_handler(codec, quietHandler, nullptr);
        opj_set_warning_handler(codec, quietHandler, nullptr);
        opj_set_error_handler(codec, quietHandler, nullptr);
        opj_stream_set_user_data(stream, &memory, nullptr);
        // The callbacks cannot tell the library how much data there is, so the length is given
        // separately.
        opj_stream_set_user_data_length(stream, OPJ_UINT64(data.size()));
        opj_stream_set_read_function(stream, readFromMemory);
        opj_stream_set_skip_function(stream, skipInReadOnlyMemory);
        opj_stream_set_seek_function(stream, seekInReadOnlyMemory);
        opj_dparameters_t dp;
        opj_set_default_decoder_parameters(&dp);
        if (opj_setup_decoder(codec, &dp) && opj_read_header(stream, codec, &image) && image
            && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream)) {
            const int w = int(image->x1 - image->x0), h = int(image->y1 - image->y0);
            const int n = int(image->numcomps);
            // Only pictures the pixel loop can index directly are accepted: 1 to 4 components,
            // each with the full width and height, at most 16 bits deep, and sides up to 4096.
            // Subsampled components would make y * w + x point at the wrong sample.
            bool uniform = n >= 1 && n <= 4 && w > 0 && h > 0 && w <= 4096 && h <= 4096;
            for (int c = 0; uniform && c < n; ++c)
                uniform = int(image->comps[c].w) == w && int(image->comps[c].h) == h && image->comps[c].prec <= 16
                    && image->comps[c].data;
            if (uniform) {
                QImage out(w, h, QImage::Format_RGBA8888);
                auto channel = [&](int c, int i) {
                    // Deeper samples lose their low bits: 4095 in 12 bits is shifted by 4 and
                    // gives 255. The bound keeps the value within a byte.
                    const int shift = int(image->comps[c].prec) - 8;
                    const int v = image->comps[c].data[i];
                    return qBound(0, shift > 0 ? v >> shift : v, 255);
                };
                for (int y = 0; y < h; ++y) {
                    uchar *line = out.scanLine(y);
                    for (int x = 0; x < w; ++x) {
                        const int i = y * w + x;
                        const int r = channel(0, i);
                        // With fewer than three components the first one is grey and serves as all
                        // three colours. Alpha is the last component of two or four; one or three
                        // components give an opaque picture.
                        const int g = n >= 3 ? channel(1, i) : r;
                        const int b = n >= 3 ? channel(2, i) : r;
                        const int a = n == 4 ? channel(3, i) : (n == 2 ? channel(1, i) : 255);
                        line[x * 4 + 0] = uchar(r);
                        line[x * 4 + 1] = uchar(g);
                        line[x * 4 + 2] = uchar(b);
                        line[x * 4 + 3] = uchar(a);
                    }
                }
                result = out;
            }
        }
    }
    // Reading the header may already have made the image, so it is released even when a later step
    // failed.
    if (image) opj_image_destroy(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
    return result;
}

namespace {

// Icons are decoded at twice their side at least, so that scaling down keeps them smooth.
constexpr int kSourceSideFactor = 2;
// Icon files whose encoded data is kept; the desktop's own pictures are kept besides.
constexpr qsizetype kRememberedIconFiles = 256;

// Encoded icons by their key; an entry without data is being encoded by another thread.
struct EncodedIcons {
    // Guards both containers below. It is not held while an icon is drawn or encoded.
    std::mutex mutex;
    // Shared by the waiters of all keys, and signalled whenever an encoding ends, well or not.
    std::condition_variable encoded;
    std::map<QString, std::optional<QByteArray>> entries;
    // A key enters only once its data is stored, so dropping the oldest never removes a
    // placeholder that threads wait for.
    std::deque<QString> files;   // keys of icon files, oldest first
};

EncodedIcons &encodedIcons()
{
    static EncodedIcons *icons = new EncodedIcons;   // blocks of ending threads may still ask
    return *icons;
}

// The first caller for a key leaves a placeholder and does the work; callers that come meanwhile
// wait and receive the same data.
QByteArray encodedOnce(const QString &key, bool isFile, const std::function<QImage()> &picture, int side, double factor)
{
    EncodedIcons &icons = encodedIcons();
    {
        std::unique_lock lock(icons.mutex);
        // The entry is looked up afresh after each wake-up, because the signal may concern another
        // key. If the encoding failed, the entry is gone, and the first waiter to see that leaves
        // the loop and tries itself.
        for (;;) {
            const auto found = icons.entries.find(key);
            if (found == icons.entries.end()) break;
            if (found->second) return *found->second;
            icons.encoded.wait(lock);
        }
        // Still under the lock that found no entry, so two threads cannot both take on the key.
        icons.entries.emplace(key, std::nullopt);
    }
    const QImage image = resizedImage(picture(), side);
    const QByteArray data = image.isNull() ? QByteArray() : jpeg2000Data(image, factor);
    {
        std::lock_guard lock(icons.mutex);
        if (data.isEmpty()) {
            icons.entries.erase(key);   // a later call tries again
        } else {
            icons.entries[key] = data;
            if (isFile) {
                icons.files.push_back(key);
                // The 257th icon file pushes out the one stored first. Being asked for again does
                // not make an entry younger.
                if (qsizetype(icons.files.size()) > kRememberedIconFiles) {
                    icons.entries.erase(icons.files.front());
                    icons.files.pop_front();
                }
            }
        }
    }
    // Needed after failure too, or the waiters would sleep on without an entry that anyone fills.
    icons.encoded.notify_all();
    return data;
}

QString keyOf(const QString &kind, const QString &identity, int side, double factor)
{
    return QStringLiteral("%1|%2|%3|%4").arg(kind, identity).arg(side).arg(factor);
}

} // namespace

QByteArray encodedIcon(const Platform::Workspace::IconSource &source, int side, double compressionFactor)
{
    using Kind = Platform::Workspace::IconSource::Kind;
    // Only these two kinds count towards the limit on remembered files; entries of other kinds
    // stay for the whole run.
    const bool isFile = source.kind == Kind::IconFile || source.kind == Kind::CustomIcon;
    const auto picture = [source, side] {
        return Platform::Workspace::sharedWorkspace()->iconOfSource(source, side * kSourceSideFactor);
    };
    // Without an identity, different pictures would share one key, so such a source is encoded
    // anew on each call and not remembered.
    if (source.identity.isEmpty()) {
        const QImage image = resizedImage(picture(), side);
        return image.isNull() ? QByteArray() : jpeg2000Data(image, compressionFactor);
    }
    return encodedOnce(keyOf(QStringLiteral("icon"), source.identity, side, compressionFactor), isFile, picture, side,
                       compressionFactor);
}

double iconCompressionFactor()
{
    // The cast gives null without an application object or with one that has no GUI, and the
    // factor is then 0.95. A primary screen with a pixel ratio of 2 gives 0.8, one with 1.5 gives
    // 0.95.
    auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    const QScreen *screen = gui ? QGuiApplication::primaryScreen() : nullptr;
    return screen && screen->devicePixelRatio() >= 1.9 ? 0.8 : 0.95;
}

} // namespace AppIconImage
