// Archives for tests, written with libarchive exactly as given: any member name
// (absolute ones and ".." included), links of every kind, chosen modes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace ArchiveFixtures {

struct Entry {
    enum class Type { File, Folder, Symlink, Hardlink, Fifo };
    QString name;
    Type type = Type::File;
    QByteArray data;      // files
    QString target;       // links
    int mode = 0644;      // permission bits (folders get 0755 unless given)
    // A sparse file (tar formats): `sparseSize` bytes, of which one byte ("x")
    // every `sparseEvery` bytes is data and the rest holes.
    qint64 sparseSize = 0;
    qint64 sparseEvery = 0;

    static Entry file(const QString &name, const QByteArray &data, int mode = 0644);
    static Entry sparse(const QString &name, qint64 size, qint64 every);
    static Entry folder(const QString &name);
    static Entry symlink(const QString &name, const QString &target);
    static Entry hardlink(const QString &name, const QString &target);
};

enum class Format { Zip, Tar, TarGz, TarBz2, TarXz, TarLzma };

bool writeArchive(const QString &path, Format format, const QList<Entry> &entries);

// Every item below the folder (folders first), named "<prefix><relative path>".
QList<Entry> entriesOfFolder(const QString &folder, const QString &prefix);

} // namespace ArchiveFixtures
