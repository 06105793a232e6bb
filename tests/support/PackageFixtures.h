// Flat installer packages for tests, written with libarchive: a xar archive with
// "PackageInfo" and a "Payload" (a cpio archive, gzip-compressed or in pbzx chunks
// of xz), either at the top (a component package) or in "<name>.pkg/" beside a
// "Distribution" (a product archive).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace PackageFixtures {

struct PayloadEntry {
    enum class Special { None, BlockDevice, CharacterDevice, Pipe, Socket };
    QString path;           // "Foo.app/Contents/Info.plist"; a trailing "/" makes a folder
    QByteArray data;
    int mode = 0644;
    QString linkTarget = {};   // a symbolic link when set
    Special special = Special::None;   // a special file instead (devices: the first disk, 8:0)
};

struct Options {
    QString installLocation = QStringLiteral("/Applications");
    bool productArchive = false;
    bool pbzx = false;
};

// Writes the package; false when libarchive fails.
bool writeFlatPackage(const QString &path, const QList<PayloadEntry> &payload, const Options &options = {});
// The same with a payload of its own bytes (installed to "/Applications").
bool writeFlatPackageWithPayload(const QString &path, const QByteArray &payload);

// One component of a product archive: "<name>.pkg/" with its install location
// and its payload (gzip-compressed); its PackageInfo padded with spaces after
// its element to `packageInfoSize` bytes where that is more than its text.
struct Component {
    QString name;
    QString installLocation;
    QList<PayloadEntry> payload;
    qsizetype packageInfoSize = 0;
};
// A product archive of several components, in the order given.
bool writeProductArchive(const QString &path, const QList<Component> &components);

// A flat package of nothing but its header and a table of contents of the text
// given (zlib-compressed), its header saying the text's length: a table
// libarchive's writer would not write. The heap given follows the table: the
// data its entries name by their offsets from the heap's start.
bool writeTableOfContents(const QString &path, const QByteArray &text, const QByteArray &heap = {});

// A package written as vendors' tools write one, its heap entries in the order
// they give them: a product archive holds a "Distribution" and "Resources"
// (a folder of a welcome text and a background picture, in a language's
// folder) before its components' "<name>.pkg/" folders, a component package
// its one component's entries at the top. Each component holds its entries in
// the order given, by default as pkg tools lay out the heap: a "Bom" (the
// bill of materials: a header and a record for every payload entry), the
// "Payload", the "Scripts" (a gzip-compressed cpio archive of a postinstall
// script) and the "PackageInfo" (padded with spaces after its element to
// `packageInfoSize` bytes where that is more than its text).
enum class PayloadEncoding { Gzip, Pbzx, Plain };

struct VendorComponent {
    QString name;   // its folder "<name>.pkg/" in a product archive; empty: the one component of a component package
    QString installLocation = QStringLiteral("/Applications");
    QList<PayloadEntry> payload;
    PayloadEncoding encoding = PayloadEncoding::Gzip;
    qsizetype packageInfoSize = 0;
    QStringList entries = {QStringLiteral("Bom"), QStringLiteral("Payload"), QStringLiteral("Scripts"), QStringLiteral("PackageInfo")};
};

struct VendorPackage {
    QList<VendorComponent> components;   // a product archive where they are named
    bool compressedHeap = true;          // the heap's entries gzip-compressed; else stored as they are
};

// What a package holds, in bytes: all its heap entries' own data (as the
// table of contents declares it), its payloads' as they lie in the package,
// and the cpio archives its pbzx payloads decode to.
struct WrittenSizes {
    qint64 entries = 0;
    qint64 payloads = 0;
    qint64 decodedPbzx = 0;
};

// Writes the package; false when libarchive fails.
bool writeVendorPackage(const QString &path, const VendorPackage &package, WrittenSizes *sizes = nullptr);

// Bytes that no compression makes smaller, the same for the same seed.
QByteArray incompressible(qsizetype size, quint32 seed);

// The entries of a bundle whose Info.plist names the version (and the
// identifier, where one is given), with the executable Contents/MacOS/Foo.
QList<PayloadEntry> bundlePayload(const QString &name, const QString &version, const QByteArray &identifier = {},
                                  const QByteArray &executable = "#!/bin/sh\n");

} // namespace PackageFixtures
