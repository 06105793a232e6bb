#include "tests/support/ArchiveFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>

namespace ArchiveFixtures {

Entry Entry::file(const QString &name, const QByteArray &data, int mode)
{
    Entry e;
    e.name = name;
    e.data = data;
    e.mode = mode;
    return e;
}

Entry Entry::sparse(const QString &name, qint64 size, qint64 every)
{
    Entry e;
    e.name = name;
    e.sparseSize = size;
    e.sparseEvery = every;
    return e;
}

Entry Entry::folder(const QString &name)
{
    Entry e;
    e.name = name;
    e.type = Type::Folder;
    e.mode = 0755;
    return e;
}

Entry Entry::symlink(const QString &name, const QString &target)
{
    Entry e;
    e.name = name;
    e.type = Type::Symlink;
    e.target = target;
    e.mode = 0755;
    return e;
}

Entry Entry::hardlink(const QString &name, const QString &target)
{
    Entry e;
    e.name = name;
    e.type = Type::Hardlink;
    e.target = target;
    return e;
}

bool writeArchive(const QString &path, Format format, const QList<Entry> &entries)
{
    archive *a = archive_write_new();
    switch (format) {
    case Format::Zip: archive_write_set_format_zip(a); break;
    case Format::Tar: archive_write_set_format_pax_restricted(a); break;
    case Format::TarGz: archive_write_set_format_pax_restricted(a); archive_write_add_filter_gzip(a); break;
    case Format::TarBz2: archive_write_set_format_pax_restricted(a); archive_write_add_filter_bzip2(a); break;
    case Format::TarXz: archive_write_set_format_pax_restricted(a); archive_write_add_filter_xz(a); break;
    case Format::TarLzma: archive_write_set_format_pax_restricted(a); archive_write_add_filter_lzma(a); break;
    }
    bool ok = archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const Entry &e : entries) {
        if (!ok) break;
        archive_entry *entry = archive_entry_new();
        const QByteArray name = e.name.toUtf8();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.type) {
        case Entry::Type::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.sparseEvery > 0 ? e.sparseSize : e.data.size());
            for (qint64 at = 0; e.sparseEvery > 0 && at < e.sparseSize; at += e.sparseEvery) archive_entry_sparse_add_entry(entry, at, 1);
            break;
        case Entry::Type::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case Entry::Type::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.toUtf8().constData());
            break;
        case Entry::Type::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target.toUtf8().constData());
            break;
        case Entry::Type::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        archive_entry_set_perm(entry, mode_t(e.mode));
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        if (ok && e.type == Entry::Type::File && !e.data.isEmpty())
            ok = archive_write_data(a, e.data.constData(), size_t(e.data.size())) == e.data.size();
        if (ok && e.sparseEvery > 0) {
            // The whole file, holes included: the writer stores the data and skips the holes.
            QByteArray piece(int(e.sparseEvery), '\0');
            piece[0] = 'x';
            for (qint64 at = 0; ok && at < e.sparseSize; at += e.sparseEvery) {
                const qint64 n = qMin<qint64>(e.sparseEvery, e.sparseSize - at);
                ok = archive_write_data(a, piece.constData(), size_t(n)) == n;
            }
        }
        archive_entry_free(entry);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

QList<Entry> entriesOfFolder(const QString &folder, const QString &prefix)
{
    QList<Entry> entries;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext()) paths << it.next();
    paths.sort();
    for (const QString &p : paths) {
        const QFileInfo info(p);
        const QString name = prefix + root.relativeFilePath(p);
        struct stat st;
        ::lstat(QFile::encodeName(p).constData(), &st);
        if (info.isSymLink()) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(p).constData(), target, sizeof(target) - 1);
            entries << Entry::symlink(name, QFile::decodeName(QByteArray(target, n > 0 ? int(n) : 0)));
        } else if (info.isDir()) {
            entries << Entry::folder(name);
            entries.last().mode = int(st.st_mode & 07777);
        } else {
            QFile f(p);
            f.open(QIODevice::ReadOnly);
            entries << Entry::file(name, f.readAll(), int(st.st_mode & 07777));
        }
    }
    return entries;
}

} // namespace ArchiveFixtures
