// Disk images for tests, made at test time: ISO 9660 images with HFS+ through
// xorriso, and UDIF images (".dmg" with a "koly" trailer) written here around a
// GUID partition map with an EFI system partition and HFS+ volumes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace DiskImageFixtures {

// "xorriso -as mkisofs -hfsplus -R -J" of the folder; false with the tool's output in *error.
bool makeHybridImage(const QString &folder, const QString &volumeName, const QString &imagePath,
                     QString *error = nullptr);

// The HFS+ volume inside such an image, from its own start (what a partition holds).
QByteArray hfsPlusVolumeOf(const QByteArray &hybridImage);

// A small empty FAT12 volume (the EFI system partition's file system).
QByteArray fatVolume(int sectors = 64);

struct Partition {
    QString name;       // "disk image", "EFI System Partition"
    QString hint;       // what the block names in parentheses: "Apple_HFS", the EFI GUID
    QString typeGuid;   // the partition type in the GUID map
    QByteArray data;
};

Partition efiPartition();
Partition hfsPartition(const QByteArray &volume, const QString &name = QStringLiteral("disk image"));

struct UdifOptions {
    bool licence = false;        // an "LPic" resource: attaching asks for agreement
    bool corruptData = false;    // the last partition's compressed data is damaged
};

// The bytes of a UDIF image with a protective MBR, the GUID map and the partitions.
QByteArray udifImage(const QList<Partition> &partitions, const UdifOptions &options = {});

} // namespace DiskImageFixtures
