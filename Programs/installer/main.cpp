// The package installer stand-in the program carries in its resources (its path
// is the setting "InstallerToolPath"; the privileged helper runs the copy
// installed beside it for a caller, with -forCaller, and the administrator's
// route runs it without): it reads a flat package with libarchive, within the
// bounds of what a package may need, unpacks each component's payload into its
// staging folder in the target and hands it to PackagePlacement to place. The
// rules it keeps are described in docs/details.md, under the tools that stand
// in for the Mac's.
//
//   installer -pkg <flat package> -target <"/" or a folder> [-verboseR] [-verbose] [-callerOnInput]
//             [-forCaller [-onlyBundlesIn <folder>]... [-keepUnchanged <bundle>]... [-callerUser <uid>]
//                         [-removeQuarantine <bundle>]]
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/PrivilegedTools/CallerPlaces.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Installation/PrivilegedTools/PackageEntryData.h"
#include "Installation/PrivilegedTools/PackagePlacement.h"
#include "Installation/PrivilegedTools/PackageTableScan.h"
#include "Installation/PrivilegedTools/RequestRules.h"
#include "Platform/AtomicFile.h"
#include "Platform/Descriptors.h"
#include "Platform/FileCopy.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/Paths.h"
#include "Platform/Volumes.h"
#include "Programs/ArchiveTools/ArchiveExtraction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QXmlStreamReader>
#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

bool verboseR = false;
bool callerOnInput = false;
// A write to the standard output failed: its reader has gone away.
bool readerGone = false;

// Lines for whoever started the installer. While the installer has its turn at
// copying into root's folders, nothing it writes waits for their reader: the
// progress the reader does not take at once is left out, and the other lines are
// held back until the turn has ended (HeldLines).
bool holdingLines = false;
QByteArray heldLines;

// Whether the line was written (or held back to be written).
bool writeLine(const QByteArray &line, bool mayBeLeftOut)
{
    if (!holdingLines) {
        if (readerGone) return false;
        if (!Platform::writeAllBytes(STDOUT_FILENO, line) && errno == EPIPE) readerGone = true;
        return !readerGone;
    }
    if (mayBeLeftOut) return Platform::writeIfReady(STDOUT_FILENO, line);
    heldLines += line;
    return true;
}

// Declared before the turn is taken, so that it ends after the turn.
class HeldLines {
public:
    HeldLines() { holdingLines = true; }
    ~HeldLines()
    {
        holdingLines = false;
        writeLine(std::exchange(heldLines, {}), false);
    }
    HeldLines(const HeldLines &) = delete;
    HeldLines &operator=(const HeldLines &) = delete;
};

void say(const QString &line) { writeLine("installer: " + line.toLocal8Bit() + '\n', false); }

void phase(const char *name)
{
    if (verboseR) writeLine(QByteArray("installer:PHASE:") + name + "\u2026\n", true);
}

// Whether the one who started the installer has gone away: the reader of its
// standard output has closed its end, or with -callerOnInput the standard input
// has ended.
bool starterHasGoneAway()
{
    if (!readerGone && Platform::otherEndHasGone(STDOUT_FILENO)) readerGone = true;
    return readerGone || (callerOnInput && Platform::otherEndHasGone(STDIN_FILENO));
}

int failed(const QString &why)
{
    say(QStringLiteral("The install failed. (%1)").arg(why));
    return 1;
}

void progress(double percent)
{
    if (verboseR) writeLine("installer:%" + QByteArray::number(percent, 'f', 6) + '\n', true);
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Why the install fails where memory was refused to it: the limit it runs under
// named, where it has one (the privileged helper gives it one).
QString ranOutOfMemory()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return QStringLiteral("Error - the installer ran out of the memory it may use (%1 MiB).").arg(quint64(limit.rlim_cur) >> 20);
    return QStringLiteral("Error - the installer ran out of memory.");
}

// The install stops for the reason: false, with the reason as the install says it.
bool stoppedFor(const QString &reason, QString *why)
{
    *why = QStringLiteral("Error - the install was stopped: %1.").arg(reason);
    return false;
}

// Keeps the reserves of free space and inodes on the staging folder's volume
// while the installer writes there: the payloads it takes out of the package and
// their decoding, claimed piece by piece as they come, and their unpacking,
// counted ahead (every entry, also one that names an item again, and every
// folder made on an entry's way or for an install location, each with its
// blocks, at least one, and an inode) and claimed as a whole before the first is
// written, then counted again by the items made as they are made (a file by the
// blocks its pieces touch). The reserves are those of the unpacking tools, as
// the environment sets them for them (ArchiveExtraction::limitsFromEnvironment).
// All of it is one turn at copying into root's folders (CallerFiles::Turn),
// which is given up while it is waited for once whoever started the installer
// has gone away: the work stops, and the install fails, once the turn is kept
// longer than a turn may be, and once whoever started the installer has gone
// away (looked at now and then). How long it may take is said on the output
// ("installer:TIMELIMIT:<seconds>") as the turn is had.
class SpaceWatch {
public:
    explicit SpaceWatch(int folder)
        : m_starterIsThere(CallerFiles::askedNowAndThen([] { return !starterHasGoneAway(); })),
          m_turn(m_starterIsThere, [] { progress(-1); }),
          m_reserve(folder, ArchiveExtraction::limitsFromEnvironment().freeSpaceReserve,
                    ArchiveExtraction::limitsFromEnvironment().freeInodeReserve),
          m_blocks(m_reserve.blockSize())
    {
        announceTimeLimit();
    }

    // A payload file begins, or `size` more bytes of it are to be written: true
    // when they leave the reserves; else false with the reason.
    bool allowsFile(QString *why)
    {
        return goesOn(why) && kept(m_reserve.beginUnclaimedItem(), why);
    }
    bool allows(qint64 size, QString *why)
    {
        return goesOn(why) && kept(m_reserve.wroteUnclaimed(size), why);
    }

    // The unpacking of entries that spend `bytes` of blocks and `entries` inodes in
    // all: true when it leaves the reserves.
    bool claimUnpacking(qint64 bytes, qint64 entries, QString *why)
    {
        const QString refusal = m_reserve.claim(bytes, entries);
        return kept(refusal.isEmpty() ? 0 : ENOSPC, why, refusal) && goesOn(why);
    }
    // An item of the unpacking (an entry, or a folder on its way or of an install
    // location) is made now, or written again where it is there already.
    bool allowsItem(QString *why)
    {
        m_blocks.begin();
        return goesOn(why) && kept(m_reserve.beginItem(), why);
    }
    // `size` bytes of the item last made are written at `offset`.
    bool unpacked(qint64 offset, qint64 size, QString *why)
    {
        return goesOn(why) && kept(m_reserve.takes(m_blocks.touch(offset, size) * m_reserve.blockSize()), why);
    }
    qint64 bytesTakenBy(qint64 size) const { return m_reserve.bytesTakenBy(size); }
    // Whether the turn is held; else false with the reason.
    bool hasTurn(QString *why) const
    {
        if (m_turn.held()) return true;
        *why = QStringLiteral("Error - no turn at copying into root's folders (%1).").arg(m_turn.why());
        return false;
    }
    // Whether the work may go on: its turn is not kept longer than it allows, and
    // whoever started the installer is still there; else false with the reason.
    bool goesOn(QString *why)
    {
        QString stop = CallerFiles::Turn::keptTooLong();
        if (stop.isEmpty() && !m_starterIsThere()) stop = QStringLiteral("whoever started the installer has gone away");
        return stop.isEmpty() || stoppedFor(stop, why);
    }

private:
    bool kept(int error, QString *why, const QString &refusal = QString())
    {
        if (!error) return true;
        *why = QStringLiteral("Error - not enough free space to install the package (%1).")
                   .arg(refusal.isEmpty() ? m_reserve.why() : refusal);
        return false;
    }

    // Says how long the install may take now that it has its turn.
    void announceTimeLimit()
    {
        const std::chrono::milliseconds left = CallerFiles::Turn::holdLeft();
        if (left.count() > 0) writeLine("installer:TIMELIMIT:" + QByteArray::number((left.count() + 999) / 1000) + '\n', true);
    }

    std::function<bool()> m_starterIsThere;
    CallerFiles::Turn m_turn;
    Platform::VolumeReserve m_reserve;
    ArchiveExtraction::TouchedBlocks m_blocks;   // of the item last made
};

// The package as it was first seen: open, and its size then. It is read no
// further once it has grown past that size.
struct PackageFile {
    Platform::Descriptor file;
    qint64 size = 0;
    bool grew() const
    {
        struct stat st;
        return ::fstat(file.get(), &st) != 0 || st.st_size > size;
    }
};

// The reader libarchive reads the package through: from the package's file,
// looking at the time with every piece, and with the table of contents (its
// compressed bytes, where the header says) inflated on the way as libarchive
// inflates it, so that a table whose text grows past what the header says, or
// passes a bound of PackageTableScan, is stopped before libarchive has read
// on. A header that says more text than the bound is refused before the table
// is read.
class PackageReader {
public:
    PackageReader(const PackageFile &package, SpaceWatch *space) : m_file(package.file.get()), m_space(space) {}
    ~PackageReader()
    {
        if (m_inflating) inflateEnd(&m_stream);
    }
    PackageReader(const PackageReader &) = delete;
    PackageReader &operator=(const PackageReader &) = delete;

    // Opens the package for libarchive; false with the reason where it cannot.
    bool open(archive *a, QString *why)
    {
        // The header: "xar!", its size, its version, the table's compressed and
        // uncompressed lengths and its checksum's kind, big-endian.
        unsigned char header[28];
        if (::pread(m_file, header, sizeof header, 0) == ssize_t(sizeof header) && std::memcmp(header, "xar!", 4) == 0) {
            m_inflated = qFromBigEndian<quint16>(header + 4);
            const quint64 compressed = qFromBigEndian<quint64>(header + 8);
            m_tableEnd = compressed > std::numeric_limits<quint64>::max() - m_inflated ? std::numeric_limits<quint64>::max()
                                                                                      : m_inflated + compressed;
            m_textSaid = qFromBigEndian<quint64>(header + 16);
            if (m_textSaid > PackageTableScan::kTableOfContentsLimit) {
                *why = QStringLiteral("Error - the package's table of contents is larger than a package may need (%1 bytes, at most %2).")
                           .arg(m_textSaid)
                           .arg(PackageTableScan::kTableOfContentsLimit);
                return false;
            }
            m_inflating = inflateInit(&m_stream) == Z_OK;
            if (!m_inflating) {
                *why = QStringLiteral("the package could not be read: its table of contents cannot be inflated");
                return false;
            }
        }
        archive_read_set_callback_data(a, this);
        archive_read_set_read_callback(a, &PackageReader::read);
        archive_read_set_seek_callback(a, &PackageReader::seek);
        archive_read_set_skip_callback(a, &PackageReader::skip);
        if (archive_read_open1(a) == ARCHIVE_OK) return true;
        *why = m_why.isEmpty() ? QStringLiteral("the package could not be read: ") + QString::fromLocal8Bit(archive_error_string(a)) : m_why;
        return false;
    }

    // Why the reader stopped libarchive, where it did.
    QString why() const { return m_why; }

private:
    static la_ssize_t read(archive *a, void *data, const void **buffer)
    {
        auto *self = static_cast<PackageReader *>(data);
        *buffer = self->m_block.data();
        if (!self->m_space->goesOn(&self->m_why)) return self->stop(a);
        ssize_t n;
        do n = ::pread(self->m_file, self->m_block.data(), self->m_block.size(), off_t(self->m_at));
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            archive_set_error(a, errno, "%s", std::strerror(errno));
            return ARCHIVE_FATAL;
        }
        if (!self->passTable(self->m_at, reinterpret_cast<const unsigned char *>(self->m_block.data()), quint64(n))) return self->stop(a);
        self->m_at += quint64(n);
        return n;
    }
    static la_int64_t seek(archive *, void *data, la_int64_t offset, int whence)
    {
        auto *self = static_cast<PackageReader *>(data);
        struct stat st;
        const qint64 base = whence == SEEK_SET ? 0
                            : whence == SEEK_CUR ? qint64(self->m_at)
                            : ::fstat(self->m_file, &st) == 0 ? qint64(st.st_size)
                                                              : -1;
        if (base < 0 || base + offset < 0) return ARCHIVE_FATAL;
        self->m_at = quint64(base + offset);
        return la_int64_t(self->m_at);
    }
    static la_int64_t skip(archive *, void *data, la_int64_t request)
    {
        auto *self = static_cast<PackageReader *>(data);
        self->m_at += quint64(request);
        return request;
    }
    la_ssize_t stop(archive *a)
    {
        archive_set_error(a, EINVAL, "%s", m_why.toLocal8Bit().constData());
        return ARCHIVE_FATAL;
    }

    // Inflates what of the table lies in the bytes read at `at`: false, with the
    // reason, once its text grows past what the header says.
    bool passTable(quint64 at, const unsigned char *bytes, quint64 size)
    {
        if (!m_inflating || at + size <= m_inflated || at >= m_tableEnd) return true;
        // The table is read from its start to its end, nothing of it left out.
        if (at > m_inflated) {
            m_why = QStringLiteral("the package could not be read: its table of contents was not read in order");
            return false;
        }
        const quint64 end = qMin(at + size, m_tableEnd);
        m_stream.next_in = const_cast<unsigned char *>(bytes + (m_inflated - at));
        m_stream.avail_in = uInt(end - m_inflated);
        m_inflated = end;
        unsigned char text[1 << 16];
        while (m_stream.avail_in > 0) {
            m_stream.next_out = text;
            m_stream.avail_out = sizeof text;
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            const size_t produced = sizeof text - m_stream.avail_out;
            m_text += produced;
            if (m_text > m_textSaid) {
                m_why = QStringLiteral("Error - the package's table of contents holds more than its header says (%1 bytes).").arg(m_textSaid);
                return false;
            }
            if (!m_scan.pass(text, produced, &m_why)) return false;
            // At its end, or damaged: libarchive finds which.
            if (result != Z_OK) break;
        }
        return true;
    }

    int m_file;
    SpaceWatch *m_space;
    std::vector<char> m_block = std::vector<char>(1 << 16);
    quint64 m_at = 0;
    quint64 m_tableEnd = 0;
    quint64 m_textSaid = 0;
    bool m_inflating = false;
    z_stream m_stream{};
    quint64 m_inflated = 0;   // how far the table's bytes were inflated (from its start on)
    quint64 m_text = 0;       // the text they gave
    PackageTableScan::TableOfContentsScan m_scan;
    QString m_why;
};

struct Component {
    QString name;
    QByteArray packageInfo;
    QString payloadFile;   // the payload as it came out of the package
};

// The installer keeps every component's PackageInfo whole while it reads the
// package. A real product archive holds a few components, tens at the most,
// each PackageInfo a few kilobytes; a package of more components (the top and
// the distinct "<name>.pkg" folders that hold a PackageInfo or a Payload), or
// with a larger PackageInfo, is refused before the component or the bytes past
// the bound are kept. The worst package these let through, 256 components of
// 256 KiB each (64 MiB kept), that also names the worst table of contents
// PackageTableScan lets through, takes the installer to some 305 MiB at its
// peak (bench/PackageInstaller_bench), under a third of the memory limit the
// privileged helper runs it under.
constexpr qsizetype kComponentLimit = 256;
constexpr qsizetype kPackageInfoLimit = 256 * 1024;
// The most names a component's install location may have ("/Applications" has
// one). A real one has a few; with the deepest payload (kPayloadDepthLimit)
// it bounds how deep below the target anything is placed.
constexpr qsizetype kInstallLocationNameLimit = 64;

QString installLocation(const QByteArray &packageInfo)
{
    QXmlStreamReader xml(packageInfo);
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("pkg-info")) {
            const QString location = xml.attributes().value(QStringLiteral("install-location")).toString();
            return location.isEmpty() ? QStringLiteral("/") : location;
        }
        xml.skipCurrentElement();
    }
    return QStringLiteral("/");
}

// The names of a path, "." left out (".." counts as one).
qsizetype namesOf(const QString &path)
{
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return names.size() - names.count(QStringLiteral("."));
}

// Reads the data of the entry last read, `entry` at `path` in the package, as
// exactly its own bytes (PackageEntryData) into `take`: whether it was read to
// its end; else false with the reason.
bool readEntryData(archive *a, archive_entry *entry, const QString &path, const PackageEntryData::TakeBytes &take, QString *why)
{
    const auto next = [a] {
        PackageEntryData::Piece piece;
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int got = archive_read_data_block(a, &block, &size, &offset);
        if (got == ARCHIVE_OK) {
            piece.kind = PackageEntryData::Piece::Kind::Bytes;
            piece.bytes = static_cast<const char *>(block);
            piece.size = qint64(size);
            piece.offset = qint64(offset);
        } else if (got != ARCHIVE_EOF) {
            piece.kind = PackageEntryData::Piece::Kind::Failed;
            piece.error = QString::fromLocal8Bit(archive_error_string(a));
        }
        return piece;
    };
    return PackageEntryData::read(next, path, archive_entry_size_is_set(entry) ? qint64(archive_entry_size(entry)) : -1, take, why);
}

// Reads the PackageInfo entry last read, refused past kPackageInfoLimit (its
// own bytes) or where its install location has more names than it may:
// whether it was read; else false with the reason.
bool readPackageInfo(archive *a, archive_entry *entry, const QString &path, QByteArray *text, QString *why)
{
    const auto keep = [text](const char *bytes, qint64 size, QString *reason) {
        if (text->size() + size > kPackageInfoLimit) {
            *reason = QStringLiteral("Error - the package holds a PackageInfo larger than a package may need (more than %1 bytes).")
                          .arg(kPackageInfoLimit);
            return false;
        }
        text->append(bytes, qsizetype(size));
        return true;
    };
    if (!readEntryData(a, entry, path, keep, why)) return false;
    // It is kept: the room it grew into beyond its text is given back.
    text->squeeze();
    if (namesOf(installLocation(*text)) <= kInstallLocationNameLimit) return true;
    *why = QStringLiteral("Error - the package's install location has more names than a package may need (more than %1).")
               .arg(kInstallLocationNameLimit);
    return false;
}

// The component of a package entry: "" for a component package's own entries,
// "<name>.pkg" for the entries of a product archive.
bool componentEntry(const QString &path, QString *component, QString *leaf)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() == 1) {
        *component = QString();
        *leaf = parts[0];
        return true;
    }
    if (parts.size() == 2 && parts[0].endsWith(QLatin1String(".pkg"))) {
        *component = parts[0];
        *leaf = parts[1];
        return true;
    }
    return false;
}

// Reads the package's components; payloads go into files in the staging folder.
bool readPackage(const PackageFile &package, const QString &staging, SpaceWatch *space, QList<Component> *components, QString *why)
{
    archive *a = archive_read_new();
    archive_read_support_format_xar(a);
    PackageReader reader(package, space);
    if (!reader.open(a, why)) {
        archive_read_free(a);
        return false;
    }
    QMap<QString, Component> found;
    QStringList order;
    archive_entry *entry = nullptr;
    int index = 0;
    bool ok = true;
    int read = ARCHIVE_OK;
    while (ok && (read = archive_read_next_header(a, &entry)) == ARCHIVE_OK && (ok = space->goesOn(why))) {
        const QString path = QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                                 : archive_entry_pathname(entry));
        QString component;
        QString leaf;
        if (!componentEntry(path, &component, &leaf) || archive_entry_filetype(entry) != AE_IFREG) continue;
        if (leaf == QLatin1String("Scripts")) say(QStringLiteral("the package's scripts are not run"));
        if (leaf != QLatin1String("PackageInfo") && leaf != QLatin1String("Payload")) continue;
        if (!found.contains(component)) {
            if (found.size() >= kComponentLimit) {
                *why = QStringLiteral("Error - the package holds more components than a package may need (more than %1).").arg(kComponentLimit);
                ok = false;
                break;
            }
            order << component;
        }
        Component &c = found[component];
        c.name = component;
        if (leaf == QLatin1String("PackageInfo")) {
            QByteArray text;
            if (!(ok = readPackageInfo(a, entry, path, &text, why))) break;
            c.packageInfo = text;
        } else {
            c.payloadFile = staging + QStringLiteral("/payload-") + QString::number(++index);
            if (!space->allowsFile(why)) {
                ok = false;
                break;
            }
            QFile out(c.payloadFile);
            if (!out.open(QIODevice::WriteOnly)) {
                *why = QStringLiteral("no room for the payload");
                ok = false;
                break;
            }
            const auto write = [&](const char *bytes, qint64 size, QString *reason) {
                if (package.grew()) {
                    *reason = QStringLiteral("Error - the package grew while it was read.");
                    return false;
                }
                if (!space->allows(size, reason)) return false;
                if (Platform::writeAllBytes(out.handle(), QByteArray::fromRawData(bytes, qsizetype(size)))) return true;
                *reason = QStringLiteral("the payload could not be written: ") + errnoText();
                return false;
            };
            ok = readEntryData(a, entry, path, write, why);
        }
    }
    if (ok && read < ARCHIVE_WARN && archive_errno(a) == ENOMEM) {
        *why = ranOutOfMemory();
        ok = false;
    }
    archive_read_free(a);
    if (ok && !reader.why().isEmpty()) {
        *why = reader.why();
        ok = false;
    }
    for (const QString &name : order)
        if (!found[name].payloadFile.isEmpty()) components->append(found[name]);
    if (ok && components->isEmpty()) {
        *why = QStringLiteral("the package holds no payload");
        ok = false;
    }
    return ok;
}

// A pbzx payload (chunks of xz) turned into the plain stream it holds.
bool decodePbzx(const QString &file, SpaceWatch *space, QString *why)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return false;
    if (in.peek(4) != "pbzx") return true;
    in.read(12);   // magic and chunk size
    const QString plain = file + QStringLiteral(".cpio");
    if (!space->allowsFile(why)) return false;
    QFile out(plain);
    if (!out.open(QIODevice::WriteOnly)) return false;
    bool cut = false;   // a write failed (a full disk)
    while (!cut && !in.atEnd()) {
        const QByteArray sizes = in.read(16);
        if (sizes.size() < 16) break;
        const quint64 flags = qFromBigEndian<quint64>(sizes.constData());
        const quint64 length = qFromBigEndian<quint64>(sizes.constData() + 8);
        Q_UNUSED(flags);
        if (length > (256u << 20)) {
            *why = QStringLiteral("a payload chunk is too large");
            return false;
        }
        const QByteArray chunk = in.read(qint64(length));
        if (quint64(chunk.size()) != length) {
            *why = QStringLiteral("the payload is cut short");
            return false;
        }
        if (!chunk.startsWith("\xFD" "7zXZ")) {
            if (!space->allows(chunk.size(), why)) return false;
            cut = out.write(chunk) != chunk.size();
            continue;
        }
        lzma_stream s = LZMA_STREAM_INIT;
        if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) return false;
        s.next_in = reinterpret_cast<const uint8_t *>(chunk.constData());
        s.avail_in = size_t(chunk.size());
        QByteArray buffer(1 << 16, '\0');
        lzma_ret r = LZMA_OK;
        do {
            s.next_out = reinterpret_cast<uint8_t *>(buffer.data());
            s.avail_out = size_t(buffer.size());
            r = lzma_code(&s, LZMA_FINISH);
            const qsizetype produced = buffer.size() - qsizetype(s.avail_out);
            if (!space->allows(produced, why)) {
                lzma_end(&s);
                return false;
            }
            cut = out.write(buffer.constData(), produced) != produced;
        } while (r == LZMA_OK && !cut);
        lzma_end(&s);
        if (!cut && r != LZMA_STREAM_END) {
            *why = QStringLiteral("a payload chunk does not decompress");
            return false;
        }
    }
    // A stream that could not be written whole is never unpacked.
    if (cut || !out.flush() || out.error() != QFileDevice::NoError) {
        *why = QStringLiteral("the payload could not be decoded whole (is the disk full?)");
        out.close();
        QFile::remove(plain);
        return false;
    }
    out.close();
    in.close();
    QFile::remove(file);
    return QFile::rename(plain, file);
}

// An entry's path as it is unpacked: without its leading "./"; empty for the
// top folder itself, which is not unpacked.
QString unpackedPath(const char *name)
{
    QString path = QString::fromUtf8(name);
    while (path.startsWith(QLatin1String("./"))) path = path.mid(2);
    return path == QLatin1String(".") ? QString() : path;
}

// Reads the data of the entry last read and leaves it, piece by piece, looking at
// the time after each piece (the next entry's reading would otherwise pass it in
// one call that looks at nothing): whether the work may go on; else false with
// the reason. A damaged payload fails at its next entry.
bool passEntryData(archive *a, SpaceWatch *space, QString *why)
{
    const void *block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    while (archive_read_data_block(a, &block, &length, &offset) == ARCHIVE_OK)
        if (!space->goesOn(why)) return false;
    return true;
}

// What unpacking the payload spends: the items it makes, each entry and each
// folder libarchive makes on an entry's way, and the bytes of their blocks; its
// entries; why it is not to be unpacked, where it is not (its entries walk more
// folders than its items allow, or the work is to stop).
struct PayloadSize {
    qint64 entries = 0;
    qint64 items = 0;
    qint64 spentBytes = 0;
    QString refusal;
};

// The most names an entry's path may have below its payload's top: a bundle at
// the top holding folders as deep as a swap's new bundle may hold them
// (RequestRules::kDepthLimit). Every walk of root's through what it unpacks and
// places holds a descriptor or two for each folder on its way.
constexpr qsizetype kPayloadDepthLimit = RequestRules::kDepthLimit + 1;

// Every entry counts as an item, also one that names a folder made or named
// before (its unpacking is work all the same), and so does every folder on an
// entry's way where its path leaves the path of the entry before it. A payload
// that names a folder after what it holds, or comes back to a folder after
// others, may have a folder counted twice, never one left out. The reading ends
// at the first entry deeper than kPayloadDepthLimit, at the first entry past
// the walks its items allow, and where the work is to stop, looked at at every
// entry (the top folder's too) and while an entry's data is read: the reading
// is work of the turn too.
PayloadSize measure(const QString &payload, SpaceWatch *space)
{
    archive *a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_cpio(a);
    PayloadSize size;
    const qint64 folderBytes = space->bytesTakenBy(0);
    QStringList previous;
    ArchiveExtraction::WalkBudget walks;
    if (archive_read_open_filename(a, QFile::encodeName(payload).constData(), 1 << 16) == ARCHIVE_OK) {
        archive_entry *e = nullptr;
        bool compressed = false;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            compressed = archive_filter_count(a) > 1;
            if (!space->goesOn(&size.refusal)) break;
            // The top folder itself is neither unpacked nor counted.
            if (const QString path = unpackedPath(archive_entry_pathname(e)); !path.isEmpty()) {
                ++size.entries;
                QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
                parts.removeAll(QStringLiteral("."));
                if (parts.size() > kPayloadDepthLimit) {
                    size.refusal = QStringLiteral("Error - the package's payload holds an entry nested deeper than a package may need "
                                                  "(more than %1 names below its top).")
                                       .arg(kPayloadDepthLimit);
                    break;
                }
                qsizetype shared = 0;
                while (shared < parts.size() && shared < previous.size() && parts[shared] == previous[shared]) ++shared;
                const qint64 items = qMax<qint64>(1, parts.size() - shared);
                size.items += items;
                size.spentBytes += space->bytesTakenBy(archive_entry_size_is_set(e) ? qint64(archive_entry_size(e)) : 0)
                                   + folderBytes * (items - 1);
                std::string why;
                if (!walks.allows(parts.size(), items, &why)) {
                    size.refusal =
                        QStringLiteral("Error - the package's payload cannot be installed: %1.").arg(QString::fromStdString(why));
                    break;
                }
                previous = std::move(parts);
            }
            // A compressed payload's data is decompressed to pass it, every entry's
            // (an uncompressed one's is passed by a seek when the next entry is read).
            if (compressed && !passEntryData(a, space, &size.refusal)) break;
        }
    }
    archive_read_free(a);
    return size;
}

// `modeBits`: the permission bits an item keeps (never set-user-ID, set-group-ID
// or others' write; for a caller, nothing the group or others may write, nor sticky).
bool unpack(const QString &payload, int into, mode_t modeBits, SpaceWatch *space, qint64 *done, qint64 total, QString *why)
{
    archive *a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_cpio(a);
    archive *disk = archive_write_disk_new();
    archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                             | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    // Entries are written relative to the folder (the secure options refuse absolute paths).
    const Platform::Descriptor previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool ok = ::fchdir(into) == 0 && archive_read_open_filename(a, QFile::encodeName(payload).constData(), 1 << 16) == ARCHIVE_OK;
    if (!ok) *why = QStringLiteral("the payload is no archive: ") + QString::fromLocal8Bit(archive_error_string(a));
    archive_entry *e = nullptr;
    int r = ARCHIVE_OK;
    ArchiveExtraction::ParentFolders parents(into);
    while (ok && (r = archive_read_next_header(a, &e)) == ARCHIVE_OK && (ok = space->goesOn(why))) {
        const QString path = unpackedPath(archive_entry_pathname(e));
        if (path.isEmpty()) {
            // The top folder is not unpacked; whatever data it claims is passed as any other.
            ok = passEntryData(a, space, why);
            continue;
        }
        archive_entry_set_pathname(e, QFile::encodeName(path).constData());
        if (const char *hard = archive_entry_hardlink(e)) {
            QString target = QString::fromUtf8(hard);
            while (target.startsWith(QLatin1String("./"))) target = target.mid(2);
            archive_entry_set_hardlink(e, QFile::encodeName(target).constData());
        }
        // Only files, folders and links are unpacked: a device, pipe or socket
        // placed by root would give whoever may open it what root reaches.
        const mode_t type = archive_entry_filetype(e);
        if ((type != 0 || !archive_entry_hardlink(e)) && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            *why = QStringLiteral("Error - the package holds %1, which is neither a file, a folder nor a link.").arg(path);
            ok = false;
            break;
        }
        archive_entry_set_mode(e, archive_entry_mode(e) & (mode_t(S_IFMT) | modeBits));
        // The folders libarchive makes on the entry's way, then the entry.
        const QByteArray name = QFile::encodeName(path);
        const qint64 missing = parents.missingFor(name.toStdString());
        for (qint64 folders = missing; ok && folders >= 0; --folders) ok = space->allowsItem(why);
        if (!ok) break;
        if (archive_write_header(disk, e) != ARCHIVE_OK) {
            *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(archive_error_string(disk)));
            ok = false;
            break;
        }
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int got = ARCHIVE_OK;
        while ((got = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
            if (!space->unpacked(qint64(offset), qint64(size), why)) {
                ok = false;
                break;
            }
            if (archive_write_data_block(disk, block, size, offset) != ARCHIVE_OK) {
                *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(archive_error_string(disk)));
                ok = false;
                break;
            }
        }
        if (ok && got != ARCHIVE_EOF) {
            *why = QStringLiteral("the payload is damaged: ") + QString::fromLocal8Bit(archive_error_string(a));
            ok = false;
        }
        archive_write_finish_entry(disk);
        progress(90.0 * double(++*done) / double(qMax<qint64>(total, 1)));
    }
    if (ok && r != ARCHIVE_EOF) {
        *why = QStringLiteral("the payload is damaged: ") + QString::fromLocal8Bit(archive_error_string(a));
        ok = false;
    }
    archive_write_free(disk);
    archive_read_free(a);
    if (previous.isOpen()) ::fchdir(previous.get());
    return ok;
}

// The install the arguments ask for: the installer's exit status.
int install(const QStringList &args)
{
    QString package;
    QString target;
    bool forCaller = false;
    QStringList onlyBundlesIn;
    QStringList keepUnchanged;
    QString removeQuarantine;
    std::optional<uid_t> callerUser;   // none: every installed bundle is another user's
    bool callerUserGiven = false;      // (a user that is no number is a usage error)
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-pkg") && i + 1 < args.size()) package = args[++i];
        else if (args[i] == QLatin1String("-forCaller")) forCaller = true;
        else if (args[i] == QLatin1String("-removeQuarantine") && i + 1 < args.size()) removeQuarantine = args[++i];
        else if (args[i] == QLatin1String("-target") && i + 1 < args.size()) target = args[++i];
        else if (args[i] == QLatin1String("-onlyBundlesIn") && i + 1 < args.size()) onlyBundlesIn << QDir::cleanPath(args[++i]);
        else if (args[i] == QLatin1String("-keepUnchanged") && i + 1 < args.size()) keepUnchanged << QDir::cleanPath(args[++i]);
        else if (args[i] == QLatin1String("-callerUser") && i + 1 < args.size()) {
            bool number = false;
            const uint user = args[++i].toUInt(&number);
            callerUserGiven = true;
            if (number) callerUser = uid_t(user);
        } else if (args[i] == QLatin1String("-callerOnInput")) callerOnInput = true;
        else if (args[i] == QLatin1String("-verboseR")) verboseR = true;
    }
    // The install folders, the bundles kept and the caller's user are the rule's, which only a caller's install keeps.
    if (package.isEmpty() || target.isEmpty() || (callerUserGiven && !callerUser)
        || (!forCaller && (!onlyBundlesIn.isEmpty() || !keepUnchanged.isEmpty() || callerUserGiven))) {
        std::fprintf(stderr, "usage: installer -pkg <package> -target <folder> [-verboseR] [-forCaller [-onlyBundlesIn <folder>]... "
                             "[-keepUnchanged <bundle>]... [-callerUser <uid>] [-removeQuarantine <bundle>]]\n");
        return 2;
    }
    const QString base = target == QLatin1String("/") ? (Platform::macRoot().isEmpty() ? QStringLiteral("/") : Platform::macRoot())
                                                      : QDir::cleanPath(target);
    if (!QFileInfo(package).isFile()) return failed(QStringLiteral("Error - the package path specified was invalid: '%1'.").arg(package));
    // For a caller the target is a place where root writes for callers, on the
    // way to the install folders (it takes only root's staging folder and the
    // install folders' own folders); it is reached without a link.
    Platform::Descriptor baseFolder;
    CallerPlaces::Place targetPlace;
    // (A look the system could not make is no refusal: the install fails with the reason.)
    const auto noStagingFor = [&](const RequestRules::Verdict &v) {
        if (v.couldNotLook()) return failed(QStringLiteral("Error - the target could not be looked at: %1.").arg(v.reason));
        return failed(HelperNames::packagePlacementRefused() + QStringLiteral("into %1, where root stages nothing for a caller (%2).").arg(base, v.reason));
    };
    if (forCaller) {
        const RequestRules::Verdict v = CallerPlaces::openOnTheWay(base, onlyBundlesIn, &targetPlace);
        if (!v.allowed()) return noStagingFor(v);
        baseFolder.reset(::dup(targetPlace.folder()));
    } else {
        baseFolder.reset(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!QDir::isAbsolutePath(base) || !baseFolder.isOpen())
        return failed(QStringLiteral("Error - the target is no folder: '%1'.").arg(target));
    say(QStringLiteral("Package name is ") + QFileInfo(package).completeBaseName());
    say(QStringLiteral("Installing at base path ") + target);
    phase("Preparing for installation");
    progress(0);

    // The staging folder in the target: hidden, entered by root alone, and removed
    // with everything in it at the end.
    const QString prefix = QStringLiteral(".velkora-installer-");
    std::unique_ptr<CallerFiles::Staging> made;
    if (const RequestRules::Verdict v = CallerPlaces::stage(forCaller ? &targetPlace : nullptr, baseFolder.get(), prefix, &made); !v.allowed())
        return noStagingFor(v);
    const CallerFiles::Staging &staging = *made;
    if (!staging.isValid()) return failed(QStringLiteral("no staging folder in the target (%1)").arg(staging.why()));
    // A path of it that no change above it redirects, for this process's own
    // reading and writing; the journal of a replacement names it by the path it
    // was made at, which another process's replay can follow.
    const QString stagingPath = QString::fromLatin1(Platform::descriptorPath(staging.folder()));
    PackageFile packageFile;
    packageFile.file.reset(::open(QFile::encodeName(package).constData(), O_RDONLY | O_CLOEXEC));
    struct stat packageStat;
    if (!packageFile.file.isOpen() || ::fstat(packageFile.file.get(), &packageStat) != 0)
        return failed(QStringLiteral("Error - the package could not be opened: '%1'.").arg(package));
    packageFile.size = packageStat.st_size;
    const HeldLines held;
    SpaceWatch space(staging.folder());
    QList<Component> components;
    QString why;
    if (!space.hasTurn(&why)) return failed(why);
    if (!readPackage(packageFile, stagingPath, &space, &components, &why)) return failed(why);
    qint64 total = 0;   // entries
    // Where the components go, by the rules of the install; every folder it makes
    // is an item the space watch counts.
    PackagePlacement::Rules rules;
    rules.forCaller = forCaller;
    rules.installFolders = onlyBundlesIn;
    rules.keepUnchanged = keepUnchanged;
    rules.caller = callerUser;
    rules.removeQuarantineAt = removeQuarantine;
    PackagePlacement placement(baseFolder.get(), base, rules, [&](QString *reason) { return space.goesOn(reason); },
                               [&](QString *reason) { return space.allowsItem(reason); });
    // What the unpacking will spend: every component's folder of its own, its
    // entries and the folders on their way.
    qint64 items = components.size();
    qint64 spentBytes = space.bytesTakenBy(0) * items;
    QSet<QString> locations;
    for (const Component &c : components) {
        if (!decodePbzx(c.payloadFile, &space, &why)) return failed(why.isEmpty() ? QStringLiteral("the payload could not be read") : why);
        const PayloadSize size = measure(c.payloadFile, &space);
        if (!size.refusal.isEmpty()) return failed(size.refusal);
        total += size.entries;
        items += size.items;
        spentBytes += size.spentBytes;
        // The folders of its install location that placing it makes, once for each location.
        const QString location = installLocation(c.packageInfo);
        if (!locations.contains(QDir::cleanPath(location))) {
            locations.insert(QDir::cleanPath(location));
            const qint64 folders = placement.foldersToMake(location);
            items += folders;
            spentBytes += space.bytesTakenBy(0) * folders;
        }
    }
    // Before any of it is written.
    if (!space.claimUnpacking(spentBytes, items, &why)) return failed(why);
    phase("Installing");
    qint64 done = 0;
    int index = 0;
    QList<QPair<QString, QString>> placements;   // unpacked component (in the staging folder), its install location
    for (const Component &c : components) {
        const QString root = QStringLiteral("root-") + QString::number(++index);
        if (!space.allowsItem(&why)) return failed(why);
        if (::mkdirat(staging.folder(), QFile::encodeName(root).constData(), 0700) != 0) return failed(errnoText());
        const Platform::Descriptor rootFolder(
            ::openat(staging.folder(), QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const mode_t modeBits = forCaller ? 0755 : mode_t(07777 & ~(S_ISUID | S_ISGID | S_IWOTH));
        if (!rootFolder.isOpen() || !unpack(c.payloadFile, rootFolder.get(), modeBits, &space, &done, total, &why)) return failed(why);
        const QString location = installLocation(c.packageInfo);
        if (::geteuid() == 0) {
            QString stopped;
            Platform::visitTreeAt(staging.folder(), root, [&](int folder, const QString &name, const struct stat &) {
                if (!space.goesOn(&stopped)) return ECANCELED;
                Platform::changeOwnerAt(folder, name, 0, 0);
                return 0;
            });
            if (!stopped.isEmpty()) return failed(stopped);
        }
        // Every component is looked at, an empty one too, before anything is placed.
        if (!placement.check(rootFolder.get(), location, &why)) return failed(why);
        placements.append({root, location});
    }
    if (!space.goesOn(&why)) return failed(why);
    for (const auto &[root, location] : placements) {
        if (!placement.place(staging, root, location, &why)) {
            placement.takeBack();
            return failed(why.isEmpty() ? errnoText() : why);
        }
    }
    progress(100);
    phase("Finishing the Installation");
    say(QStringLiteral("The install was successful."));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // What it makes takes no write bit for group or others from the umask of
    // whoever started it (libarchive makes the folders on a payload entry's way by it).
    ::umask(022);
    QCoreApplication app(argc, argv);
    // A reader of the output that has gone away ends no write (nor the installer):
    // the install stops and clears up.
    std::signal(SIGPIPE, SIG_IGN);
    // Memory refused to it (beyond the limit the privileged helper runs it
    // under) fails the install with the reason, what it staged removed as the
    // work unwinds.
    try {
        return install(app.arguments().mid(1));
    } catch (const std::bad_alloc &) {
        return failed(ranOutOfMemory());
    }
}
