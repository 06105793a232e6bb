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

    static Entry file(const QString &name, const QByteArray &data, int mode = 0644);
    static Entry folder(const QString &name);
    static Entry symlink(const QString &name, const QString &target);
    static Entry hardlink(const QString &name, const QString &target);
};

enum class Format { Zip, Tar, TarGz, TarBz2, TarXz, TarLzma };

bool writeArchive(const QString &path, Format format, const QList<Entry> &entries);

// Every item below the folder (folders first), named "<prefix><relative path>".
QList<Entry> entriesOfFolder(const QString &folder, const QString &prefix);

} // namespace ArchiveFixtures
