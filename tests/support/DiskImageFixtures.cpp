/*
 * Builds partitioned disk images in memory. Volumes come from fatVolume() or from
 * hfsPlusVolumeOf(), which cuts one out of a hybrid image such as makeHybridImage() has xorriso
 * write; efiPartition() and hfsPartition() wrap them with a name and type. udifImage() places the
 * partitions in a GUID partition table, compresses each region with zlib and appends a property
 * list that maps the regions and a trailer that locates the list. The partition structures are
 * little-endian, those of the image format big-endian.
 */
#include "tests/support/DiskImageFixtures.h"

#include "Platform/PropertyList.h"

#include <QProcess>
#include <QUuid>
#include <QVariantMap>
#include <QtEndian>

#include <zlib.h>

namespace DiskImageFixtures {

namespace {

constexpr int kSector = 512;

quint32 crc32Of(const QByteArray &data)
{
    return quint32(::crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

// The width written is that of T, so calls with a plain number name the type: without it a 64-bit
// field would get the four bytes of an int.
template <typename T> void putBE(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

template <typename T> void putLE(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// A checksum record: type (2 = CRC32), size in bits, 32 words of which the first holds the value.
void putChecksum(QByteArray &out, quint32 crc)
{
    putBE<quint32>(out, 2);
    putBE<quint32>(out, 32);
    putBE<quint32>(out, crc);
    out.append(QByteArray(124, '\0'));
}

QByteArray padded(QByteArray data)
{
    if (data.size() % kSector) data.append(QByteArray(kSector - data.size() % kSector, '\0'));
    return data;
}

// Text that is no UUID ends as sixteen zero bytes. A GUID beginning C12A7328-F81F-11D2 is stored
// as 28 73 2A C1 1F F8 D2 11, and the last eight bytes keep their order.
QByteArray guidBytes(const QString &text)
{
    return QUuid::fromString(text).toRfc4122().isEmpty() ? QByteArray(16, '\0') : [&] {
        // Mixed-endian on disk: the first three fields little-endian.
        QByteArray b = QUuid::fromString(text).toRfc4122();
        std::reverse(b.begin(), b.begin() + 4);
        std::reverse(b.begin() + 4, b.begin() + 6);
        std::reverse(b.begin() + 6, b.begin() + 8);
        return b;
    }();
}

QByteArray gptHeader(quint64 current, quint64 backup, quint64 firstUsable, quint64 lastUsable, quint64 entries,
                     quint32 entriesCrc)
{
    QByteArray h("EFI PART", 8);
    putLE<quint32>(h, 0x00010000);
    putLE<quint32>(h, 92);
    putLE<quint32>(h, 0);   // header CRC, filled below
    putLE<quint32>(h, 0);
    putLE<quint64>(h, current);
    putLE<quint64>(h, backup);
    putLE<quint64>(h, firstUsable);
    putLE<quint64>(h, lastUsable);
    h.append(QUuid::createUuid().toRfc4122());
    putLE<quint64>(h, entries);
    // 128 entries of 128 bytes fill the 32 sectors of the table, and entriesCrc must cover them
    // all, unused ones included.
    putLE<quint32>(h, 128);
    putLE<quint32>(h, 128);
    putLE<quint32>(h, entriesCrc);
    // The sum covers the 92 bytes of the header while its own field at offset 16 is still zero, so
    // it must be taken before the value is stored and the sector padded.
    const quint32 crc = crc32Of(h);
    qToLittleEndian(crc, h.data() + 16);
    return padded(h);
}

} // namespace

bool makeHybridImage(const QString &folder, const QString &volumeName, const QString &imagePath, QString *error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/xorriso"),
            {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-hfsplus"), QStringLiteral("-R"),
             QStringLiteral("-J"), QStringLiteral("-V"), volumeName, QStringLiteral("-o"), imagePath, folder});
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && error) *error = QString::fromUtf8(p.readAll());
    return ok;
}

// Searches in steps of a sector for the volume header, which lies 1024 bytes into an HFS+ volume
// and begins with "H+" and version 4. The result runs to the end of the image, so data behind the
// volume may be included; without a match it is empty.
QByteArray hfsPlusVolumeOf(const QByteArray &hybridImage)
{
    for (qsizetype offset = 0; offset + 1026 < hybridImage.size(); offset += kSector) {
        const char *header = hybridImage.constData() + offset + 1024;
        if (header[0] == 'H' && header[1] == '+' && header[2] == 0 && header[3] == 4) return hybridImage.mid(offset);
    }
    return {};
}

// Lays out a FAT12 volume: boot sector, two tables of one sector each, one sector of root folder,
// then data. `sectors` must fit in 16 bits and cover at least the first three.
QByteArray fatVolume(int sectors)
{
    QByteArray boot(kSector, '\0');
    boot.replace(0, 3, QByteArray("\xEB\x3C\x90", 3));
    boot.replace(3, 8, "MSDOS5.0");
    QByteArray bpb;
    putLE<quint16>(bpb, kSector);
    bpb.append(char(1));                  // sectors per cluster
    putLE<quint16>(bpb, 1);               // reserved sectors
    bpb.append(char(2));                  // FAT count
    putLE<quint16>(bpb, 16);              // root entries
    putLE<quint16>(bpb, quint16(sectors));
    bpb.append(char(0xF8));
    putLE<quint16>(bpb, 1);               // sectors per FAT
    putLE<quint16>(bpb, 32);
    putLE<quint16>(bpb, 2);
    putLE<quint32>(bpb, 0);
    putLE<quint32>(bpb, 0);
    boot.replace(11, bpb.size(), bpb);
    boot[36] = char(0x80);
    boot[38] = char(0x29);
    // Label and type must keep their 11 and 8 characters, spaces included; a shorter text would
    // move the bytes behind it.
    boot.replace(43, 11, "EFI        ");
    boot.replace(54, 8, "FAT12   ");
    boot[510] = char(0x55);
    boot[511] = char(0xAA);
    QByteArray volume(sectors * kSector, '\0');
    volume.replace(0, kSector, boot);
    // The first two 12-bit entries are reserved, and the first repeats the media byte 0xF8 of the
    // boot sector.
    for (int fat = 1; fat <= 2; ++fat) volume.replace(fat * kSector, 3, QByteArray("\xF8\xFF\xFF", 3));
    return volume;
}

Partition efiPartition()
{
    return {QStringLiteral("EFI System Partition"), QStringLiteral("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"),
            QStringLiteral("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), fatVolume()};
}

Partition hfsPartition(const QByteArray &volume, const QString &name)
{
    return {name, QStringLiteral("Apple_HFS"), QStringLiteral("48465300-0000-11AA-AA11-00306543ECAC"), volume};
}

QByteArray udifImage(const QList<Partition> &partitions, const UdifOptions &options)
{
    // Disk layout: MBR, GPT header, 32 sectors of entries, partitions from sector 40,
    // the backup entries and header at the end.
    struct Block {
        QString name;
        quint64 firstSector;
        QByteArray data;
    };
    QList<Block> blocks;
    quint64 next = 40;
    QByteArray entries(128 * 128, '\0');
    QList<QPair<quint64, QByteArray>> placed;
    for (qsizetype i = 0; i < partitions.size(); ++i) {
        const QByteArray data = padded(partitions[i].data);
        const quint64 count = quint64(data.size() / kSector);
        QByteArray e = guidBytes(partitions[i].typeGuid);
        e.append(QUuid::createUuid().toRfc4122());
        putLE<quint64>(e, next);
        // The last sector is inclusive: 8 sectors of data from sector 40 give 40 and 47, and the
        // next partition starts at 48.
        putLE<quint64>(e, next + count - 1);
        putLE<quint64>(e, 0);
        QByteArray name(72, '\0');
        const QString n = partitions[i].name.left(36);
        for (qsizetype c = 0; c < n.size(); ++c) qToLittleEndian<quint16>(n[c].unicode(), name.data() + 2 * c);
        e.append(name);
        // One entry is 128 bytes: two GUIDs, three 64-bit numbers and the 72-byte name. The table
        // has room for 128 of them.
        entries.replace(i * 128, 128, e);
        placed.append({next, data});
        next += count;
    }
    // The 33 sectors hold the backup entries and header. With one partition of 8 sectors `next` is
    // 48, so the disk has 81 sectors: entries from 48, header at 80.
    const quint64 total = next + 33;
    const quint32 entriesCrc = crc32Of(entries);
    QByteArray mbr(kSector, '\0');
    {
        QByteArray p;
        p.append(char(0)).append(char(0)).append(char(2)).append(char(0)).append(char(0xEE));
        p.append(char(0xFF)).append(char(0xFF)).append(char(0xFF));
        putLE<quint32>(p, 1);
        putLE<quint32>(p, quint32(qMin<quint64>(total - 1, 0xFFFFFFFFu)));
        mbr.replace(446, p.size(), p);
        mbr[510] = char(0x55);
        mbr[511] = char(0xAA);
    }
    blocks << Block{QStringLiteral("Protective Master Boot Record (MBR : 0)"), 0, mbr};
    blocks << Block{QStringLiteral("GPT Header (Primary GPT Header : 1)"), 1, gptHeader(1, total - 1, 34, total - 34, 2, entriesCrc)};
    // Six zero sectors extend the table from sector 34 to sector 40, so no gap is left before the
    // first partition.
    blocks << Block{QStringLiteral("GPT Partition Data (Primary GPT Table : 2)"), 2, entries + QByteArray(6 * kSector, '\0')};
    int index = 3;
    for (qsizetype i = 0; i < partitions.size(); ++i, ++index)
        blocks << Block{QStringLiteral("%1 (%2 : %3)").arg(partitions[i].name, partitions[i].hint).arg(index),
                        placed[i].first, placed[i].second};
    blocks << Block{QStringLiteral("GPT Partition Data (Backup GPT Table : %1)").arg(index), total - 33, entries};
    blocks << Block{QStringLiteral("GPT Header (Backup GPT Header : %1)").arg(index + 1), total - 1,
                    gptHeader(total - 1, 1, 34, total - 34, total - 33, entriesCrc)};

    QByteArray dataFork;
    QVariantList blkx;
    QByteArray blockChecksums;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const Block &b = blocks[i];
        const quint64 sectors = quint64(b.data.size() / kSector);
        QByteArray compressed(int(compressBound(uLong(b.data.size()))), '\0');
        uLongf length = uLongf(compressed.size());
        ::compress2(reinterpret_cast<Bytef *>(compressed.data()), &length,
                    reinterpret_cast<const Bytef *>(b.data.constData()), uLong(b.data.size()), 6);
        compressed.resize(qsizetype(length));
        // With partitions present, third from the end is the last of them. The 20 inverted bytes
        // change the compressed stream before it joins the data fork, so the fork's checksum still
        // matches, while the block's checksum is that of the intact data.
        if (options.corruptData && i == blocks.size() - 3 && compressed.size() > 40)
            for (int k = 10; k < 30; ++k) compressed[compressed.size() - k] = char(~compressed[compressed.size() - k]);
        const quint64 offset = quint64(dataFork.size());
        dataFork.append(compressed);

        QByteArray mish("mish", 4);
        putBE<quint32>(mish, 1);
        putBE<quint64>(mish, b.firstSector);
        putBE<quint64>(mish, sectors);
        putBE<quint64>(mish, 0);
        putBE<quint32>(mish, 0);
        putBE<quint32>(mish, quint32(i));
        mish.append(QByteArray(24, '\0'));
        const quint32 crc = crc32Of(b.data);
        putBE(blockChecksums, crc);
        putChecksum(mish, crc);
        // Two runs of 40 bytes follow: the compressed data and an end marker at the position where
        // the data stops. Sector numbers in them count from the region's first sector.
        putBE<quint32>(mish, 2);
        putBE<quint32>(mish, 0x80000005);   // zlib
        putBE<quint32>(mish, 0);
        putBE<quint64>(mish, 0);
        putBE<quint64>(mish, sectors);
        putBE<quint64>(mish, offset);
        putBE<quint64>(mish, quint64(compressed.size()));
        putBE<quint32>(mish, 0xFFFFFFFF);   // end
        putBE<quint32>(mish, 0);
        putBE<quint64>(mish, sectors);
        putBE<quint64>(mish, 0);
        putBE<quint64>(mish, offset + quint64(compressed.size()));
        putBE<quint64>(mish, 0);
        blkx << QVariantMap{{QStringLiteral("Attributes"), QStringLiteral("0x0050")},
                            {QStringLiteral("CFName"), b.name},
                            {QStringLiteral("Data"), mish},
                            {QStringLiteral("ID"), QString::number(i - 1)},
                            {QStringLiteral("Name"), b.name}};
    }
    QVariantMap fork{{QStringLiteral("blkx"), blkx}};
    // The option adds one resource to the list and leaves the disk data unchanged.
    if (options.licence)
        fork.insert(QStringLiteral("LPic"),
                    QVariantList{QVariantMap{{QStringLiteral("Attributes"), QStringLiteral("0x0000")},
                                             {QStringLiteral("Data"), QByteArray("\x00\x00\x00\x01\x00\x00\x00\x00", 8)},
                                             {QStringLiteral("ID"), QStringLiteral("5000")},
                                             {QStringLiteral("Name"), QString()}}});
    const QByteArray xml = Platform::plistToData(QVariantMap{{QStringLiteral("resource-fork"), fork}},
                                                 Platform::PlistFormat::XML);
    const quint64 xmlOffset = quint64(dataFork.size());
    const quint32 dataCrc = crc32Of(dataFork);
    QByteArray image = dataFork + xml;

    // Readers find this trailer from the end of the file, so it must come last and be exactly 512
    // bytes; its fields lead on to the property list.
    QByteArray koly("koly", 4);
    putBE<quint32>(koly, 4);
    putBE<quint32>(koly, 512);
    putBE<quint32>(koly, 1);
    putBE<quint64>(koly, 0);
    putBE<quint64>(koly, 0);
    putBE<quint64>(koly, xmlOffset);   // data fork length
    putBE<quint64>(koly, 0);
    putBE<quint64>(koly, 0);
    putBE<quint32>(koly, 1);
    putBE<quint32>(koly, 1);
    koly.append(QUuid::createUuid().toRfc4122());
    putChecksum(koly, dataCrc);
    putBE<quint64>(koly, xmlOffset);
    putBE<quint64>(koly, quint64(xml.size()));
    koly.append(QByteArray(120, '\0'));
    // The overall checksum is taken over the blocks' own checksums, four big-endian bytes each in
    // block order.
    putChecksum(koly, crc32Of(blockChecksums));
    putBE<quint32>(koly, 1);
    putBE<quint64>(koly, total);
    koly.append(QByteArray(12, '\0'));
    Q_ASSERT(koly.size() == 512);
    return image + koly;
}

} // namespace DiskImageFixtures
