/*
 * Builds macOS installer packages for tests and writes them as xar archives, mostly through
 * libarchive. Payload entries first become a cpio archive in memory, which is gzip-compressed, cut
 * into pbzx chunks or left plain, and then stored as one file of the xar. The libarchive writers
 * keep one order: set the format, open the file, add the entries, close, free. The order in which
 * entries are added is the order they get in the package. The one writer that needs a table of its
 * own text lays out the xar header by hand with zlib instead.
 */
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

// The write callback of libarchive; `client` is the QByteArray handed to archive_write_open().
// Returning the full length says the whole block was taken, while a smaller count would make
// libarchive offer the rest again.
la_ssize_t appendToBuffer(archive *, void *client, const void *data, size_t length)
{
    static_cast<QByteArray *>(client)->append(static_cast<const char *>(data), qsizetype(length));
    return la_ssize_t(length);
}

// Runs the entries through libarchive's cpio writer into a buffer. Compression is only a filter on
// top, so with `gzip` false the same entries come out as a bare cpio archive, which is what pbzx()
// has to be given.
QByteArray cpioPayload(const QList<PayloadEntry> &payload, bool gzip)
{
    QByteArray out;
    archive *a = archive_write_new();
    archive_write_set_format_cpio_odc(a);
    if (gzip) archive_write_add_filter_gzip(a);
    // Without this the last block would be padded with zeros to the full block size, and the
    // payload's length would no longer be that of its content.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &out, nullptr, appendToBuffer, nullptr);
    for (const PayloadEntry &p : payload) {
        archive_entry *e = archive_entry_new();
        const bool folder = p.path.endsWith(QLatin1Char('/'));
        // Paths are stored relative to the install location: "Foo.app/Contents/" becomes
        // "./Foo.app/Contents/".
        archive_entry_set_pathname(e, ("./" + p.path.toUtf8()).constData());
        // The kinds are tried in this order: a special file wins over a link target, and a link
        // target over a folder or a regular file. The data of an entry that is not a regular file
        // is ignored.
        if (p.special != PayloadEntry::Special::None) {
            static const QMap<PayloadEntry::Special, unsigned> types = {{PayloadEntry::Special::BlockDevice, AE_IFBLK},
                                                                        {PayloadEntry::Special::CharacterDevice, AE_IFCHR},
                                                                        {PayloadEntry::Special::Pipe, AE_IFIFO},
                                                                        {PayloadEntry::Special::Socket, AE_IFSOCK}};
            archive_entry_set_filetype(e, types.value(p.special));
            archive_entry_set_perm(e, p.mode);
            archive_entry_set_size(e, 0);
            // Only devices carry a device number; a pipe or a socket has none to store.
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
            // The size has to be known before the header is written, since a cpio header stands in
            // front of its data. Folders declare 0 to match the skipped write below.
            archive_entry_set_size(e, folder ? 0 : p.data.size());
        }
        archive_entry_set_uid(e, 0);
        archive_entry_set_gid(e, 80);
        archive_write_header(a, e);
        // Must select the same entries as the regular-file case above: those are the ones whose
        // header promised data.
        if (!folder && p.linkTarget.isEmpty() && p.special == PayloadEntry::Special::None)
            archive_write_data(a, p.data.constData(), size_t(p.data.size()));
        archive_entry_free(e);
    }
    // Closing writes the cpio trailer and flushes the gzip filter through the callback, so `out`
    // is complete only after this call.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Wraps bytes in the pbzx layout: the magic, one 8-byte word, then for each chunk its plain
// length, its xz length and the xz stream. A plain input of 10000 bytes gives chunks of 4096, 4096
// and 1808 bytes; an empty one gives just the 12 bytes of magic and word.
QByteArray pbzx(const QByteArray &plain)
{
    QByteArray out("pbzx", 4);
    char word[8];
    // Big-endian, so the bytes are 00 00 00 00 01 00 00 00. The word is written once, ahead of the
    // chunks.
    qToBigEndian<quint64>(1 << 24, word);
    out.append(word, 8);
    constexpr qsizetype kChunk = 4096;
    for (qsizetype at = 0; at < plain.size(); at += kChunk) {
        const QByteArray chunk = plain.mid(at, kChunk);
        // The bound is the largest size the encoder can need for this chunk, so the output always
        // fits; the surplus is cut off after encoding.
        QByteArray xz(int(lzma_stream_buffer_bound(size_t(chunk.size()))), '\0');
        size_t written = 0;
        // Each chunk becomes a complete xz stream with its own header and check, so a reader can
        // decode it without the chunks before it.
        lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t *>(chunk.constData()),
                                size_t(chunk.size()), reinterpret_cast<uint8_t *>(xz.data()), &written, size_t(xz.size()));
        // Has to come before the lengths are written, because the second of them is taken from
        // xz.size().
        xz.resize(qsizetype(written));
        qToBigEndian<quint64>(quint64(chunk.size()), word);
        out.append(word, 8);
        qToBigEndian<quint64>(quint64(xz.size()), word);
        out.append(word, 8);
        out.append(xz);
    }
    return out;
}

// A folder is a header alone, with no data to follow. Callers add a parent before what lies in it.
void addFolder(archive *a, const QString &path)
{
    archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, path.toUtf8().constData());
    archive_entry_set_filetype(e, AE_IFDIR);
    archive_entry_set_perm(e, 0755);
    archive_write_header(a, e);
    archive_entry_free(e);
}

void addFile(archive *a, const QString &path, const QByteArray &data)
{
    archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, path.toUtf8().constData());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // Declared before the header goes out; libarchive takes no more data for an entry than its
    // header announced.
    archive_entry_set_size(e, data.size());
    archive_write_header(a, e);
    archive_write_data(a, data.constData(), size_t(data.size()));
    archive_entry_free(e);
}

// The identifier and version are fixed, so every component of a package carries the same ones
// whatever its name. The location goes into the attribute as it stands and must not hold
// characters that XML would need escaped.
QByteArray packageInfo(const QString &installLocation)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pkg-info format-version=\"2\" "
           "identifier=\"com.example.foo.pkg\" version=\"1\" install-location=\""
           + installLocation.toUtf8() + "\" auth=\"root\"/>\n";
}

// A bill of materials: its header ("BOMStore", version 1, and the counts and
// offsets of its blocks) and a record for every payload entry.
QByteArray bom(const QList<PayloadEntry> &payload)
{
    QByteArray out("BOMStore", 8);
    char word[4];
    // For a payload of 5 entries the words are 1, 9, 512 and 320: the records start at offset 512
    // and take 5 * 64 bytes.
    for (const quint32 value : {quint32(1), quint32(payload.size() + 4), quint32(512), quint32(payload.size() * 64)}) {
        qToBigEndian<quint32>(value, word);
        out.append(word, 4);
    }
    // The magic and four words make 24 bytes, so 488 zeros follow and the first record starts at
    // 512, as the header says.
    out.append(QByteArray(512 - out.size(), '\0'));
    for (const PayloadEntry &p : payload) {
        // At most 48 bytes of path plus two 4-byte numbers make 56, which stays within the 64-byte
        // record. leftJustified() only pads and does not cut, so a longer path would push the
        // later records out of place.
        QByteArray record = p.path.toUtf8().left(48);
        qToBigEndian<quint32>(quint32(p.data.size()), word);
        record.append(word, 4);
        // The checksum covers the entry's data alone; for folders and other entries without data
        // it is 0.
        qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(p.data.constData()), uInt(p.data.size()))), word);
        record.append(word, 4);
        out.append(record.leftJustified(64, '\0'));
    }
    return out;
}

} // namespace

// A pseudo-random stream whose bytes show no pattern a compressor could use. It depends on nothing
// but the seed, so tests get the same package on each run.
QByteArray incompressible(qsizetype size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    // The state must not be zero, or the shifts would yield zero forever. The seed changes only
    // the low 32 bits of the constant, so the high half keeps the state nonzero for every seed, 0
    // included.
    quint64 state = 0x9E3779B97F4A7C15ull ^ seed;
    for (qsizetype i = 0; i < size; ++i) {
        // xorshift64*
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // The product is used for output only and not fed back into the state; its top byte is the
        // best mixed one.
        out[i] = char((state * 0x2545F4914F6CDD1Dull) >> 56);
    }
    return out;
}

// Writes the Distribution and Resources first if the components are named, then each component's
// entries in its own order, counting bytes on the way. False is returned if the archive can't be
// set up or closed.
bool writeVendorPackage(const QString &path, const VendorPackage &package, WrittenSizes *sizes)
{
    WrittenSizes counted;
    archive *a = archive_write_new();
    // The order matters: the compression option belongs to the xar format, so the format has to be
    // chosen first, and both must be set before the file is opened.
    if (archive_write_set_format_xar(a) != ARCHIVE_OK
        || archive_write_set_format_option(a, "xar", "compression", package.compressedHeap ? "gzip" : "none") != ARCHIVE_OK
        || archive_write_open_filename(a, path.toUtf8().constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    // Files go through here rather than straight to addFile(), so that `entries` counts their
    // uncompressed sizes. Folders have no data and are added directly.
    const auto add = [&](const QString &name, const QByteArray &data) {
        addFile(a, name, data);
        counted.entries += data.size();
    };
    // The first component's name decides for the whole package, so the components should be either
    // all named or a single unnamed one. An empty list counts as a component package without
    // entries.
    const bool productArchive = !package.components.isEmpty() && !package.components.first().name.isEmpty();
    if (productArchive) {
        QByteArray refs;
        QByteArray choices;
        for (const VendorComponent &c : package.components) {
            // The text after "#" must match the folder made for the component below: the name
            // "Foo" gives "#Foo.pkg" here and "Foo.pkg/" there.
            refs += "  <pkg-ref id=\"com.example." + c.name.toUtf8() + "\" version=\"1\" onConclusion=\"none\">#" + c.name.toUtf8()
                    + ".pkg</pkg-ref>\n";
            choices += "    <line choice=\"com.example." + c.name.toUtf8() + "\"/>\n";
        }
        add(QStringLiteral("Distribution"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<installer-gui-script minSpecVersion=\"1\">\n"
                                            "  <title>Example</title>\n  <welcome file=\"Welcome.rtf\"/>\n"
                                            "  <background file=\"background.png\" alignment=\"bottomleft\"/>\n"
                                            "  <choices-outline>\n" + choices + "  </choices-outline>\n" + refs
                                                + "</installer-gui-script>\n");
        addFolder(a, QStringLiteral("Resources"));
        addFolder(a, QStringLiteral("Resources/en.lproj"));
        add(QStringLiteral("Resources/en.lproj/Welcome.rtf"), "{\\rtf1\\ansi Welcome to the installer of Example.\\par}\n");
        // Only the 8-byte PNG signature is real; 3000 bytes of noise follow, 3008 in all, so the
        // picture keeps its weight even in a compressed heap.
        add(QStringLiteral("Resources/background.png"), QByteArray("\x89PNG\r\n\x1a\n", 8) + incompressible(3000, 7));
    }
    for (const VendorComponent &c : package.components) {
        // The name "Foo" puts the payload at "Foo.pkg/Payload", an empty name at "Payload" on the
        // top level.
        const QString prefix = c.name.isEmpty() ? QString() : c.name + QStringLiteral(".pkg/");
        if (!c.name.isEmpty()) addFolder(a, c.name + QStringLiteral(".pkg"));
        // The gzip filter is on for Gzip only. Pbzx compresses the bare cpio itself, and Plain
        // stores it unchanged.
        const QByteArray cpio = cpioPayload(c.payload, c.encoding == PayloadEncoding::Gzip);
        const QByteArray payload = c.encoding == PayloadEncoding::Pbzx ? pbzx(cpio) : cpio;
        // The list sets both which entries exist and their order, so a test can leave one out or
        // move it. A name that none of the branches knows adds nothing.
        for (const QString &entry : c.entries) {
            if (entry == QLatin1String("Bom")) {
                add(prefix + entry, bom(c.payload));
            } else if (entry == QLatin1String("Payload")) {
                add(prefix + entry, payload);
                // These bytes are in `entries` as well, since add() has counted them; `payloads`
                // is a share of that total, not an addition to it.
                counted.payloads += payload.size();
                // Counts the cpio before pbzx() wrapped it, which is the size a reader gets after
                // decoding. Other encodings add 0.
                counted.decodedPbzx += c.encoding == PayloadEncoding::Pbzx ? cpio.size() : 0;
            } else if (entry == QLatin1String("Scripts")) {
                // Compressed with gzip whatever the component's payload encoding is, and with the
                // execute bits a script needs.
                add(prefix + entry, cpioPayload({{QStringLiteral("postinstall"), "#!/bin/sh\nexit 0\n", 0755}}, true));
            } else if (entry == QLatin1String("PackageInfo")) {
                QByteArray info = packageInfo(c.installLocation);
                // Padding only lengthens: a size at or below the text's length, such as the
                // default 0, leaves the text whole. White space after the root element keeps the
                // XML well-formed.
                if (c.packageInfoSize > info.size()) info += QByteArray(c.packageInfoSize - info.size(), ' ');
                add(prefix + entry, info);
            }
        }
    }
    // A xar's table stands before its heap, so libarchive can write the file out only once all
    // entries are known. The close is therefore the step whose result tells whether the package
    // was written.
    const bool ok = archive_write_close(a) == ARCHIVE_OK;
    archive_write_free(a);
    // On failure the caller's sizes stay untouched; a null pointer means they are not wanted.
    if (ok && sizes) *sizes = counted;
    return ok;
}

// Writes a plainer product archive than writeVendorPackage(): the Distribution, then a PackageInfo
// and a gzip-compressed Payload per component, with no Bom, Scripts or Resources. The heap keeps
// libarchive's default compression.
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

// Puts down header, compressed table and heap by hand. The text is not parsed or checked, so a
// test can describe entries that don't match the heap.
bool writeTableOfContents(const QString &path, const QByteArray &text, const QByteArray &heap)
{
    QByteArray table(qsizetype(compressBound(uLong(text.size()))), '\0');
    // Goes in as the room available and comes back as the bytes used; the table is cut to it
    // before the header records its length.
    uLongf size = uLongf(table.size());
    if (::compress2(reinterpret_cast<Bytef *>(table.data()), &size, reinterpret_cast<const Bytef *>(text.constData()),
                    uLong(text.size()), 9) != Z_OK)
        return false;
    table.resize(qsizetype(size));
    // "xar!", the header's size and version, the table's compressed and inflated
    // lengths and no checksum, big-endian.
    QByteArray header("xar!");
    // The fields fill it exactly: 4 + 2 + 2 + 8 + 8 + 4 = 28 bytes.
    header.resize(28);
    qToBigEndian<quint16>(28, header.data() + 4);
    qToBigEndian<quint16>(1, header.data() + 6);
    qToBigEndian<quint64>(quint64(table.size()), header.data() + 8);
    qToBigEndian<quint64>(quint64(text.size()), header.data() + 16);
    qToBigEndian<quint32>(0, header.data() + 24);
    QFile file(path);
    // The heap must follow the table at once, as its offset 0 is the byte at 28 + table.size().
    // QFile buffers writes, so without the flush an error such as a full disk could go unnoticed.
    return file.open(QIODevice::WriteOnly) && file.write(header + table) == header.size() + table.size()
           && file.write(heap) == heap.size() && file.flush();
}

// The payload bytes are stored untouched, so they need not be a cpio archive at all.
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

// Writes the single-component package. The payload is compressed once, by gzip or inside pbzx, so
// the cpio is left bare when pbzx is asked for.
bool writeFlatPackage(const QString &path, const QList<PayloadEntry> &payload, const Options &options)
{
    const QByteArray cpio = cpioPayload(payload, !options.pbzx);
    const QByteArray payloadBytes = options.pbzx ? pbzx(cpio) : cpio;
    // The variable hides the function of the same name from its own initializer on, hence the
    // qualified call.
    const QByteArray packageInfo = PackageFixtures::packageInfo(options.installLocation);
    archive *a = archive_write_new();
    if (archive_write_set_format_xar(a) != ARCHIVE_OK
        || archive_write_open_filename(a, path.toUtf8().constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    // Must agree with the "#Foo.pkg" reference in the Distribution.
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

// Lists each folder ahead of its contents; the trailing "/" is what makes cpioPayload() write a
// folder. The executable is called "Foo" whatever the bundle's name, and it alone gets mode 0755.
QList<PayloadEntry> bundlePayload(const QString &name, const QString &version, const QByteArray &identifier, const QByteArray &executable)
{
    // Without an identifier the key is left out altogether rather than written with an empty
    // string.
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
