// The package installer stand-in the program carries in its resources (its path is
// the setting "InstallerToolPath"; the privileged helper runs the copy installed
// beside it):
//
//   installer -pkg <flat package> -target <"/" or a folder> [-verboseR] [-verbose]
//             [-onlyBundlesIn <folder>]...
//
// It reads the flat package (xar) with libarchive, and for each component
// ("PackageInfo" and "Payload", at the top or in "<name>.pkg/") unpacks the payload
// (cpio, gzip-compressed or in pbzx chunks of xz) under the target joined with the
// component's install location: folders are merged, and a folder whose name has an
// extension (a bundle) replaces the installed one as a whole; a folder that is no
// bundle is never replaced by a file, and a link the package itself placed is never
// followed (links the target already had are, as the system's installer follows
// /etc or /var). "/" stands for the Mac root (Platform/Paths.h). With -verboseR it
// prints "installer:%<percent>" progress lines. The last line says whether "The
// install was successful."; the exit status is 0 only then. Package scripts are not
// run. With -onlyBundlesIn (the privileged helper tool gives its install folders) a
// package that would place anything but a bundle, or place it outside those
// folders, fails before anything is placed.
#include "Platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool verboseR = false;

void say(const QString &line)
{
    std::printf("installer: %s\n", qPrintable(line));
    std::fflush(stdout);
}

int failed(const QString &why)
{
    say(QStringLiteral("The install failed. (%1)").arg(why));
    return 1;
}

void progress(double percent)
{
    if (!verboseR) return;
    std::printf("installer:%%%f\n", percent);
    std::fflush(stdout);
}

struct Component {
    QString name;
    QByteArray packageInfo;
    QString payloadFile;   // the payload as it came out of the package
};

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
bool readPackage(const QString &package, const QString &staging, QList<Component> *components, QString *why)
{
    archive *a = archive_read_new();
    archive_read_support_format_xar(a);
    if (archive_read_open_filename(a, QFile::encodeName(package).constData(), 1 << 16) != ARCHIVE_OK) {
        *why = QStringLiteral("the package could not be read: ") + QString::fromLocal8Bit(archive_error_string(a));
        archive_read_free(a);
        return false;
    }
    QMap<QString, Component> found;
    QStringList order;
    archive_entry *entry = nullptr;
    int index = 0;
    bool ok = true;
    while (ok && archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        const QString path = QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                                 : archive_entry_pathname(entry));
        QString component;
        QString leaf;
        if (!componentEntry(path, &component, &leaf) || archive_entry_filetype(entry) != AE_IFREG) continue;
        if (leaf == QLatin1String("Scripts")) say(QStringLiteral("the package's scripts are not run"));
        if (leaf != QLatin1String("PackageInfo") && leaf != QLatin1String("Payload")) continue;
        if (!found.contains(component)) order << component;
        Component &c = found[component];
        c.name = component;
        if (leaf == QLatin1String("PackageInfo")) {
            QByteArray text;
            char buffer[1 << 14];
            la_ssize_t n;
            while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0 && text.size() < (1 << 20)) text.append(buffer, n);
            c.packageInfo = text;
        } else {
            c.payloadFile = staging + QStringLiteral("/payload-") + QString::number(++index);
            QFile out(c.payloadFile);
            if (!out.open(QIODevice::WriteOnly)) {
                *why = QStringLiteral("no room for the payload");
                ok = false;
                break;
            }
            const int fd = out.handle();
            if (archive_read_data_into_fd(a, fd) != ARCHIVE_OK) {
                *why = QStringLiteral("the payload could not be read: ") + QString::fromLocal8Bit(archive_error_string(a));
                ok = false;
            }
        }
    }
    archive_read_free(a);
    for (const QString &name : order)
        if (!found[name].payloadFile.isEmpty()) components->append(found[name]);
    if (ok && components->isEmpty()) {
        *why = QStringLiteral("the package holds no payload");
        ok = false;
    }
    return ok;
}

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

// A pbzx payload (chunks of xz) turned into the plain stream it holds.
bool decodePbzx(const QString &file, QString *why)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return false;
    if (in.peek(4) != "pbzx") return true;
    in.read(12);   // magic and chunk size
    const QString plain = file + QStringLiteral(".cpio");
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

qint64 countEntries(const QString &payload)
{
    archive *a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_cpio(a);
    qint64 count = 0;
    if (archive_read_open_filename(a, QFile::encodeName(payload).constData(), 1 << 16) == ARCHIVE_OK) {
        archive_entry *e = nullptr;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) ++count;
    }
    archive_read_free(a);
    return count;
}

bool unpack(const QString &payload, const QString &into, qint64 *done, qint64 total, QString *why)
{
    archive *a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_cpio(a);
    archive *disk = archive_write_disk_new();
    archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                             | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    // Entries are written relative to the folder (the secure options refuse absolute paths).
    const QString previous = QDir::currentPath();
    bool ok = QDir::setCurrent(into) && archive_read_open_filename(a, QFile::encodeName(payload).constData(), 1 << 16) == ARCHIVE_OK;
    if (!ok) *why = QStringLiteral("the payload is no archive: ") + QString::fromLocal8Bit(archive_error_string(a));
    archive_entry *e = nullptr;
    int r = ARCHIVE_OK;
    while (ok && (r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
        QString path = QString::fromUtf8(archive_entry_pathname(e));
        while (path.startsWith(QLatin1String("./"))) path = path.mid(2);
        if (path.isEmpty() || path == QLatin1String(".")) continue;
        archive_entry_set_pathname(e, QFile::encodeName(path).constData());
        if (const char *hard = archive_entry_hardlink(e)) {
            QString target = QString::fromUtf8(hard);
            while (target.startsWith(QLatin1String("./"))) target = target.mid(2);
            archive_entry_set_hardlink(e, QFile::encodeName(target).constData());
        }
        archive_entry_set_mode(e, archive_entry_mode(e) & ~mode_t(S_ISUID | S_ISGID | S_IWOTH));
        if (archive_write_header(disk, e) != ARCHIVE_OK) {
            *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(archive_error_string(disk)));
            ok = false;
            break;
        }
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int got = ARCHIVE_OK;
        while ((got = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK)
            if (archive_write_data_block(disk, block, size, offset) != ARCHIVE_OK) {
                *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(archive_error_string(disk)));
                ok = false;
                break;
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
    QDir::setCurrent(previous);
    return ok;
}

bool isBundleName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < name.size() - 1;
}

// The symbolic links this install has placed (by device and inode, which a rename
// keeps). A link the target held before the install may be followed, as the
// system's installer follows /etc or /var; one the package brought never is.
QSet<QPair<quint64, quint64>> placedLinks;

void notePlacedLinks(const QString &root)
{
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st;
        if (::lstat(QFile::encodeName(it.next()).constData(), &st) == 0 && S_ISLNK(st.st_mode))
            placedLinks.insert({quint64(st.st_dev), quint64(st.st_ino)});
    }
}

bool isPlacedLink(const struct stat &st)
{
    return S_ISLNK(st.st_mode) && placedLinks.contains({quint64(st.st_dev), quint64(st.st_ino)});
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The folder at base/location, made where missing, reached without following a
// link this install placed.
bool makeDestination(const QString &base, const QString &location, QString *destination, QString *why)
{
    QString path = base;
    for (const QString &part : location.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        path = QDir::cleanPath(path + QLatin1Char('/') + part);
        const QByteArray encoded = QFile::encodeName(path);
        struct stat st;
        if (::lstat(encoded.constData(), &st) != 0) {
            if (::mkdir(encoded.constData(), 0755) != 0 && errno != EEXIST) {
                *why = path + QStringLiteral(": ") + errnoText();
                return false;
            }
            continue;
        }
        if (isPlacedLink(st)) {
            *why = path + QStringLiteral(": the package would install through a link it placed itself");
            return false;
        }
        if (::stat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            *why = path + QStringLiteral(": not a folder");
            return false;
        }
    }
    *destination = path;
    return true;
}

// Moves what the staging folder holds into place: folders merge, bundles and files
// replace. A folder that is no bundle is never replaced by a file or a link, and a
// link the install placed is never merged through.
bool place(const QString &from, const QString &to, QString *why)
{
    for (const QString &name : QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString source = from + QLatin1Char('/') + name;
        const QString target = to + QLatin1Char('/') + name;
        const QByteArray sourceName = QFile::encodeName(source);
        const QByteArray targetName = QFile::encodeName(target);
        struct stat sourceStat;
        if (::lstat(sourceName.constData(), &sourceStat) != 0) {
            *why = source + QStringLiteral(": ") + errnoText();
            return false;
        }
        struct stat targetStat;
        if (::lstat(targetName.constData(), &targetStat) != 0) {
            if (::rename(sourceName.constData(), targetName.constData()) != 0) {
                *why = target + QStringLiteral(": ") + errnoText();
                return false;
            }
            continue;
        }
        const bool plainFolder = S_ISDIR(sourceStat.st_mode) && !isBundleName(name);
        struct stat resolved;
        const bool targetIsFolder = ::stat(targetName.constData(), &resolved) == 0 && S_ISDIR(resolved.st_mode);
        if (plainFolder && targetIsFolder) {
            if (isPlacedLink(targetStat)) {
                *why = target + QStringLiteral(": the package would install through a link it placed itself");
                return false;
            }
            if (!place(source, target, why)) return false;
            continue;
        }
        if (S_ISDIR(targetStat.st_mode) && !S_ISDIR(sourceStat.st_mode) && !isBundleName(name)) {
            *why = target + QStringLiteral(": a folder is not replaced by a file");
            return false;
        }
        if (::renameat2(AT_FDCWD, sourceName.constData(), AT_FDCWD, targetName.constData(), RENAME_EXCHANGE) != 0) {
            *why = target + QStringLiteral(": ") + errnoText();
            return false;
        }
        // The replaced item now lies in the staging folder, which is removed at the end.
    }
    return true;
}

// Whether place() would put nothing but bundles, and only into the folders.
bool placesOnlyBundlesIn(const QString &from, const QString &to, const QStringList &folders, QString *why)
{
    for (const QString &name : QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString source = from + QLatin1Char('/') + name;
        const QString target = to + QLatin1Char('/') + name;
        const QFileInfo sourceInfo(source);
        const QFileInfo targetInfo(target);
        const bool folder = sourceInfo.isDir() && !sourceInfo.isSymLink();
        if (folder && !isBundleName(name) && targetInfo.isDir() && !targetInfo.isSymLink()) {
            if (!placesOnlyBundlesIn(source, target, folders, why)) return false;
            continue;
        }
        const bool inside = std::any_of(folders.begin(), folders.end(),
                                        [&](const QString &f) { return target.startsWith(f + QLatin1Char('/')); });
        if (!folder || !isBundleName(name) || !inside) {
            *why = QStringLiteral("Error - the package would place %1, which is no bundle in an install folder.").arg(target);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString package;
    QString target;
    QStringList onlyBundlesIn;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-pkg") && i + 1 < args.size()) package = args[++i];
        else if (args[i] == QLatin1String("-target") && i + 1 < args.size()) target = args[++i];
        else if (args[i] == QLatin1String("-onlyBundlesIn") && i + 1 < args.size()) onlyBundlesIn << QDir::cleanPath(args[++i]);
        else if (args[i] == QLatin1String("-verboseR")) verboseR = true;
    }
    if (package.isEmpty() || target.isEmpty()) {
        std::fprintf(stderr, "usage: installer -pkg <package> -target <folder> [-verboseR]\n");
        return 2;
    }
    const QString base = target == QLatin1String("/") ? (Platform::macRoot().isEmpty() ? QStringLiteral("/") : Platform::macRoot())
                                                      : QDir::cleanPath(target);
    if (!QFileInfo(package).isFile()) return failed(QStringLiteral("Error - the package path specified was invalid: '%1'.").arg(package));
    if (!QFileInfo(base).isDir()) return failed(QStringLiteral("Error - the target is no folder: '%1'.").arg(target));
    say(QStringLiteral("Package name is ") + QFileInfo(package).completeBaseName());
    say(QStringLiteral("Installing at base path ") + target);
    if (verboseR) std::printf("installer:PHASE:Preparing for installation\u2026\n");
    progress(0);

    QTemporaryDir staging(base + QStringLiteral("/.velkora-installer-XXXXXX"));
    if (!staging.isValid()) return failed(QStringLiteral("no staging folder in the target"));
    QList<Component> components;
    QString why;
    if (!readPackage(package, staging.path(), &components, &why)) return failed(why);
    qint64 total = 0;
    for (const Component &c : components) {
        if (!decodePbzx(c.payloadFile, &why)) return failed(why.isEmpty() ? QStringLiteral("the payload could not be read") : why);
        total += countEntries(c.payloadFile);
    }
    if (verboseR) std::printf("installer:PHASE:Installing\u2026\n");
    qint64 done = 0;
    int index = 0;
    QList<QPair<QString, QString>> placements;   // unpacked component, its install location
    for (const Component &c : components) {
        const QString root = staging.path() + QStringLiteral("/root-") + QString::number(++index);
        QDir().mkpath(root);
        if (!unpack(c.payloadFile, root, &done, total, &why)) return failed(why);
        QString location = installLocation(c.packageInfo);
        if (location.contains(QLatin1String(".."))) return failed(QStringLiteral("the install location leaves the target"));
        const QString destination = QDir::cleanPath(base + QLatin1Char('/') + location);
        if (::geteuid() == 0) {
            QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) ::lchown(QFile::encodeName(it.next()).constData(), 0, 0);
        }
        if (!onlyBundlesIn.isEmpty() && !placesOnlyBundlesIn(root, destination, onlyBundlesIn, &why)) return failed(why);
        placements.append({root, location});
    }
    for (const auto &[root, location] : placements) {
        // Reached afresh for each component: an earlier one may have placed a link on the way.
        QString destination;
        if (!makeDestination(base, location, &destination, &why)) return failed(why);
        notePlacedLinks(root);
        if (!place(root, destination, &why)) return failed(why);
    }
    progress(100);
    if (verboseR) std::printf("installer:PHASE:Finishing the Installation\u2026\n");
    say(QStringLiteral("The install was successful."));
    return 0;
}
