#include "tests/support/PackageFixtures.h"

#include <QFile>
#include <QMap>
#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <zlib.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace PackageFixtures {

namespace {

la_ssize_t appendToBuffer(archive *, void *client, const void *data, size_t length)
{
    static_cast<QByteArray *>(client)->append(static_cast<const char *>(data), qsizetype(length));
    return la_ssize_t(length);
}

QByteArray cpioPayload(const QList<PayloadEntry> &payload, bool gzip)
{
    QByteArray out;
    archive *a = archive_write_new();
    archive_write_set_format_cpio_odc(a);
    if (gzip) archive_write_add_filter_gzip(a);
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &out, nullptr, appendToBuffer, nullptr);
    for (const PayloadEntry &p : payload) {
        archive_entry *e = archive_entry_new();
        const bool folder = p.path.endsWith(QLatin1Char('/'));
        archive_entry_set_pathname(e, ("./" + p.path.toUtf8()).constData());
        if (p.special != PayloadEntry::Special::None) {
            static const QMap<PayloadEntry::Special, unsigned> types = {{PayloadEntry::Special::BlockDevice, AE_IFBLK},
                                                                        {PayloadEntry::Special::CharacterDevice, AE_IFCHR},
                                                                        {PayloadEntry::Special::Pipe, AE_IFIFO},
                                                                        {PayloadEntry::Special::Socket, AE_IFSOCK}};
            archive_entry_set_filetype(e, types.value(p.special));
            archive_entry_set_perm(e, p.mode);
            archive_entry_set_size(e, 0);
            if (p.special == PayloadEntry::Special::BlockDevice || p.special == PayloadEntry::Special::CharacterDevice)
                archive_entry_set_rdev(e, makedev(8, 0));
        } else if (!p.linkTarget.isEmpty()) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, p.linkTarget.toUtf8().constData());
            archive_entry_set_perm(e, 0755);
            archive_entry_set_size(e, 0);   // the writer wants one; it stores the target's length
        } else {
            archive_entry_set_filetype(e, folder ? AE_IFDIR : AE_IFREG);
            archive_entry_set_perm(e, folder ? 0755 : p.mode);
            archive_entry_set_size(e, folder ? 0 : p.data.size());
        }
        archive_entry_set_uid(e, 0);
        archive_entry_set_gid(e, 80);
        archive_write_header(a, e);
        if (!folder && p.linkTarget.isEmpty() && p.special == PayloadEntry::Special::None)
            archive_write_data(a, p.data.constData(), size_t(p.data.size()));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

QByteArray pbzx(const QByteArray &plain)
{
    QByteArray out("pbzx", 4);
    char word[8];
    qToBigEndian<quint64>(1 << 24, word);
    out.append(word, 8);
    constexpr qsizetype kChunk = 4096;
    for (qsizetype at = 0; at < plain.size(); at += kChunk) {
        const QByteArray chunk = plain.mid(at, kChunk);
        QByteArray xz(int(lzma_stream_buffer_bound(size_t(chunk.size()))), '\0');
        size_t written = 0;
        lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t *>(chunk.constData()),
                                size_t(chunk.size()), reinterpret_cast<uint8_t *>(xz.data()), &written, size_t(xz.size()));
        xz.resize(qsizetype(written));
        qToBigEndian<quint64>(quint64(chunk.size()), word);
        out.append(word, 8);
        qToBigEndian<quint64>(quint64(xz.size()), word);
        out.append(word, 8);
        out.append(xz);
    }
    return out;
}

void addFile(archive *a, const QString &path, const QByteArray &data)
{
    archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, path.toUtf8().constData());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, data.size());
    archive_write_header(a, e);
    archive_write_data(a, data.constData(), size_t(data.size()));
    archive_entry_free(e);
}

QByteArray packageInfo(const QString &installLocation)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pkg-info format-version=\"2\" "
           "identifier=\"com.example.foo.pkg\" version=\"1\" install-location=\""
           + installLocation.toUtf8() + "\" auth=\"root\"/>\n";
}

} // namespace

bool writeProductArchive(const QString &path, const QList<Component> &components)
{
    archive *a = archive_write_new();
    if (archive_write_set_format_xar(a) != ARCHIVE_OK
        || archive_write_open_filename(a, path.toUtf8().constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    QByteArray refs;
    for (const Component &c : components) refs += "<pkg-ref id=\"" + c.name.toUtf8() + "\">#" + c.name.toUtf8() + ".pkg</pkg-ref>";
    addFile(a, QStringLiteral("Distribution"),
            "<?xml version=\"1.0\"?><installer-gui-script minSpecVersion=\"1\">" + refs + "</installer-gui-script>\n");
    for (const Component &c : components) {
        QByteArray info = packageInfo(c.installLocation);
        if (c.packageInfoSize > info.size()) info += QByteArray(c.packageInfoSize - info.size(), ' ');
        addFile(a, c.name + QStringLiteral(".pkg/PackageInfo"), info);
        addFile(a, c.name + QStringLiteral(".pkg/Payload"), cpioPayload(c.payload, true));
    }
    const bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return ok;
}

bool writeTableOfContents(const QString &path, const QByteArray &text, const QByteArray &heap)
{
    QByteArray table(qsizetype(compressBound(uLong(text.size()))), '\0');
    uLongf size = uLongf(table.size());
    if (::compress2(reinterpret_cast<Bytef *>(table.data()), &size, reinterpret_cast<const Bytef *>(text.constData()),
                    uLong(text.size()), 9) != Z_OK)
        return false;
    table.resize(qsizetype(size));
    // "xar!", the header's size and version, the table's compressed and inflated
    // lengths and no checksum, big-endian.
    QByteArray header("xar!");
    header.resize(28);
    qToBigEndian<quint16>(28, header.data() + 4);
    qToBigEndian<quint16>(1, header.data() + 6);
    qToBigEndian<quint64>(quint64(table.size()), header.data() + 8);
    qToBigEndian<quint64>(quint64(text.size()), header.data() + 16);
    qToBigEndian<quint32>(0, header.data() + 24);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(header + table) == header.size() + table.size()
           && file.write(heap) == heap.size() && file.flush();
}

bool writeFlatPackageWithPayload(const QString &path, const QByteArray &payload)
{
    archive *a = archive_write_new();
    if (archive_write_set_format_xar(a) != ARCHIVE_OK
        || archive_write_open_filename(a, path.toUtf8().constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    addFile(a, QStringLiteral("PackageInfo"), packageInfo(QStringLiteral("/Applications")));
    addFile(a, QStringLiteral("Payload"), payload);
    const bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return ok;
}

bool writeFlatPackage(const QString &path, const QList<PayloadEntry> &payload, const Options &options)
{
    const QByteArray cpio = cpioPayload(payload, !options.pbzx);
    const QByteArray payloadBytes = options.pbzx ? pbzx(cpio) : cpio;
    const QByteArray packageInfo = PackageFixtures::packageInfo(options.installLocation);
    archive *a = archive_write_new();
    if (archive_write_set_format_xar(a) != ARCHIVE_OK
        || archive_write_open_filename(a, path.toUtf8().constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    const QString prefix = options.productArchive ? QStringLiteral("Foo.pkg/") : QString();
    if (options.productArchive)
        addFile(a, QStringLiteral("Distribution"),
                "<?xml version=\"1.0\"?><installer-gui-script minSpecVersion=\"1\"><pkg-ref id=\"com.example.foo.pkg\">"
                "#Foo.pkg</pkg-ref></installer-gui-script>\n");
    addFile(a, prefix + QStringLiteral("PackageInfo"), packageInfo);
    addFile(a, prefix + QStringLiteral("Payload"), payloadBytes);
    const bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    return ok;
}

QList<PayloadEntry> bundlePayload(const QString &name, const QString &version, const QByteArray &identifier, const QByteArray &executable)
{
    const QByteArray identifierEntry =
        identifier.isEmpty() ? QByteArray() : "<key>CFBundleIdentifier</key><string>" + identifier + "</string>";
    return {{name + QStringLiteral("/"), {}},
            {name + QStringLiteral("/Contents/"), {}},
            {name + QStringLiteral("/Contents/Info.plist"),
             "<plist><dict>" + identifierEntry + "<key>CFBundleShortVersionString</key><string>" + version.toUtf8()
                 + "</string></dict></plist>"},
            {name + QStringLiteral("/Contents/MacOS/"), {}},
            {name + QStringLiteral("/Contents/MacOS/Foo"), executable, 0755}};
}

} // namespace PackageFixtures
