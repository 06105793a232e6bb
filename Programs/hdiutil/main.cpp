// The disk-image tool stand-in the program carries in its resources (its path is
// the setting "HdiutilToolPath"). It reads images with 7-Zip's "7zz"
// ($VELKORA_7ZZ, else /usr/bin/7zz):
//
//   hdiutil attach [-plist] [-nomount] [-mountpoint <folder>] [-nobrowse]
//                  [-noautoopen] [-verbose] [-readonly] <image>
//   hdiutil detach <device entry or mount point> [-force]
//   hdiutil create [-anyowners] [-skipunreadable] -srcfolder <folder> [-volname <name>]
//                  [-format <f>] [-ov] <image>
//
// "Attaching" extracts every mountable volume of the image, read-only, into the
// disk registry (Platform/DiskImages.h), or, with -mountpoint, the data volume into
// that folder; "detaching" removes what attaching made. An image whose resources
// carry a licence agreement is attached only after a "y" on standard input. An
// attach whose answer (the plist, or the lines, of what it attached) cannot be
// written whole, its reader gone, detaches what it attached and fails: nobody
// else would detach it.
// Images are UDIF (.dmg with a "koly" trailer), or raw volumes (HFS+, ISO 9660 with
// HFS+, FAT). "create" writes an ISO 9660 image with HFS+ through xorriso: a
// bundle folder becomes the volume's one item, a plain folder's contents the
// volume's contents; the image appears only when complete.
#include "Platform/AtomicFile.h"
#include "Platform/ChildProcess.h"
#include "Platform/DiskImages.h"
#include "Platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextStream>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;
namespace DI = Platform::DiskImages;

namespace {

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

int fail(const QString &verb, const QString &why)
{
    out().flush();
    std::fprintf(stderr, "hdiutil: %s failed - %s\n", qPrintable(verb), qPrintable(why));
    return 1;
}

QString sevenZip()
{
    const QString configured = QFile::decodeName(qgetenv("VELKORA_7ZZ"));
    return configured.isEmpty() ? QStringLiteral("/usr/bin/7zz") : configured;
}

struct RunResult {
    bool started = false;
    int status = -1;
    QByteArray out;
    QByteArray err;
};

RunResult run(const QStringList &commandLine)
{
    RunResult r;
    ChildProcess p;
    if (!p.start(commandLine, ChildProcess::Output::Separate, nullptr, ChildProcess::Input::Null)) return r;
    r.started = true;
    p.readOutput(
        ChildProcess::ReadUntil::StreamsEndOrExit,
        [&](int stream, const QByteArray &bytes) { (stream == 1 ? r.out : r.err) += bytes; }, {});
    p.waitForExit(60000);
    r.status = p.exitStatus();
    return r;
}

// One item (or the archive itself) of a "7zz l -slt" listing.
using Record = QMap<QString, QString>;

struct Listing {
    bool ok = false;
    Record archive;         // the first archive block ("Type", "Physical Size", ...)
    QList<Record> items;
    QByteArray raw;
};

Listing list(const QString &file, const QString &type)
{
    Listing listing;
    QStringList cmd{sevenZip(), QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-sccUTF-8")};
    if (!type.isEmpty()) cmd << QStringLiteral("-t") + type;
    cmd << QStringLiteral("--") << file;
    const RunResult r = run(cmd);
    listing.raw = r.out + r.err;
    if (!r.started || r.status != 0) return listing;
    bool inItems = false;
    bool inArchive = false;
    Record current;
    auto flush = [&] {
        if (current.isEmpty()) return;
        if (inItems) listing.items << current;
        else if (inArchive && listing.archive.isEmpty()) listing.archive = current;
        current.clear();
    };
    for (const QString &line : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t == QLatin1String("--")) {
            flush();
            inArchive = true;
            continue;
        }
        if (t == QLatin1String("----------")) {
            flush();
            inItems = true;
            continue;
        }
        if (t.isEmpty()) {
            flush();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1String(" = "));
        if (eq > 0) current.insert(line.left(eq), line.mid(eq + 3));
        else if (line.endsWith(QLatin1String(" ="))) current.insert(line.left(line.size() - 2), QString());
    }
    flush();
    listing.ok = !listing.archive.isEmpty();
    return listing;
}

// The volume kind of a 7-Zip archive type, or nothing when it is no file system.
QString volumeKindOfType(const QString &type)
{
    static const QMap<QString, QString> kinds{
        {QStringLiteral("HFS"), QStringLiteral("hfs")},     {QStringLiteral("APFS"), QStringLiteral("apfs")},
        {QStringLiteral("FAT"), QStringLiteral("msdos")},   {QStringLiteral("Iso"), QStringLiteral("cd9660")},
        {QStringLiteral("Udf"), QStringLiteral("udf")},     {QStringLiteral("NTFS"), QStringLiteral("ntfs")},
        {QStringLiteral("Ext"), QStringLiteral("ext4")},
    };
    return kinds.value(type);
}

// The file system in a file, HFS+ first (an ISO 9660 image with HFS+ is mounted as HFS+).
QString fileSystemType(const QString &file)
{
    for (const QString &type : {QStringLiteral("hfs"), QString()}) {
        const Listing l = list(file, type);
        const QString found = l.archive.value(QStringLiteral("Type"));
        if (l.ok && !volumeKindOfType(found).isEmpty()) return found;
    }
    return {};
}

// The content hint of a partition from the hint in its name ("disk image (Apple_HFS : 4)").
QString contentHintOf(const QString &hint)
{
    const QString upper = hint.toUpper();
    if (upper == QLatin1String("C12A7328-F81F-11D2-BA4B-00A0C93EC93B") || upper == QLatin1String("EFI"))
        return QStringLiteral("EFI");
    if (upper == QLatin1String("48465300-0000-11AA-AA11-00306543ECAC")) return QStringLiteral("Apple_HFS");
    if (upper == QLatin1String("7C3457EF-0000-11AA-AA11-00306543ECAC")) return QStringLiteral("Apple_APFS");
    return hint;
}

// UDIF: the property list that the trailer points at, or nothing for other images.
std::optional<QVariantMap> udifResources(const QString &image)
{
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 512) return std::nullopt;
    f.seek(f.size() - 512);
    const QByteArray trailer = f.read(512);
    if (!trailer.startsWith("koly")) return std::nullopt;
    const quint64 offset = qFromBigEndian<quint64>(trailer.constData() + 216);
    const quint64 length = qFromBigEndian<quint64>(trailer.constData() + 224);
    if (length == 0 || length > (64u << 20) || offset + length > quint64(f.size())) return QVariantMap();
    f.seek(qint64(offset));
    return plistFromData(f.read(qint64(length))).toMap();
}

// The volume's own folder loses its write bits: nothing can be added to or taken
// from the volume. What lies inside keeps the permissions the image gives it, so
// that copies out of the volume are like copies out of a mounted image.
void makeReadOnly(const QString &folder)
{
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat st;
    if (::lstat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode)) ::chmod(encoded.constData(), st.st_mode & 0555);
}

// Extracts the file system in `file` into `target` (which must not exist yet).
// Symbolic links get their exact targets from the image; a volume-name folder that
// HFS+ and APFS listings put around everything is taken off.
bool extractVolume(const QString &file, const QString &type, const QString &target, QString *volumeName,
                   QString *error)
{
    const Listing listing = list(file, type);
    if (!listing.ok) {
        *error = QStringLiteral("no mountable file systems");
        return false;
    }
    const QString staging = target + QStringLiteral(".extracting");
    QDir(staging).removeRecursively();
    QDir().mkpath(staging);   // an empty volume gives no folder of its own
    const RunResult r = run({sevenZip(), QStringLiteral("x"), QStringLiteral("-t") + type, QStringLiteral("-y"),
                             QStringLiteral("-bd"), QStringLiteral("-sccUTF-8"), QStringLiteral("-o") + staging,
                             QStringLiteral("--"), file});
    if (!r.started || r.status > 1) {
        const QString text = QString::fromUtf8(r.out + r.err);
        *error = text.contains(QLatin1String("CRC")) || text.contains(QLatin1String("Data Error"))
                     ? QStringLiteral("error 1000 calculating checksum")
                     : QStringLiteral("could not read the volume");
        return false;
    }
    // Links, in listing order; their contents (the targets) come in one run.
    QList<Record> links;
    for (const Record &item : listing.items)
        if (item.value(QStringLiteral("Mode")).startsWith(QLatin1Char('l'))) links << item;
    if (!links.isEmpty()) {
        QTemporaryFile names;
        names.open();
        for (const Record &link : links) names.write(link.value(QStringLiteral("Path")).toUtf8() + '\n');
        names.flush();
        const RunResult targets = run({sevenZip(), QStringLiteral("x"), QStringLiteral("-t") + type,
                                       QStringLiteral("-so"), QStringLiteral("-spd"), QStringLiteral("-sccUTF-8"),
                                       QStringLiteral("-scsUTF-8"), QStringLiteral("-i@") + names.fileName(),
                                       QStringLiteral("--"), file});
        qsizetype at = 0;
        const QString inside = QFileInfo(staging).canonicalFilePath() + QLatin1Char('/');
        for (const Record &link : links) {
            const qsizetype size = link.value(QStringLiteral("Size")).toLongLong();
            const QByteArray linkTarget = targets.out.mid(at, size);
            at += size;
            // A name the image gives ("../x", or below a link) places nothing outside the folder.
            const QString place = staging + QLatin1Char('/') + link.value(QStringLiteral("Path"));
            const QFileInfo placeInfo(place);
            if (placeInfo.fileName().isEmpty() || placeInfo.fileName() == QLatin1String("..")
                || !(QFileInfo(placeInfo.path()).canonicalFilePath() + QLatin1Char('/')).startsWith(inside))
                continue;
            const QByteArray where = QFile::encodeName(place);
            struct stat st;
            if (::lstat(where.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            ::unlink(where.constData());
            if (!linkTarget.isEmpty() && !linkTarget.contains('\0')) ::symlink(linkTarget.constData(), where.constData());
        }
    }
    QString root = staging;
    volumeName->clear();
    const QStringList top = QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if ((type == QLatin1String("HFS") || type == QLatin1String("APFS")) && top.size() == 1
        && QFileInfo(staging + QLatin1Char('/') + top.first()).isDir()) {
        *volumeName = top.first();
        root = staging + QLatin1Char('/') + top.first();
    }
    if (::rename(QFile::encodeName(root).constData(), QFile::encodeName(target).constData()) != 0) {
        *error = QStringLiteral("could not place the volume");
        return false;
    }
    QDir(staging).removeRecursively();
    makeReadOnly(target);
    return true;
}

struct Partition {
    QString item;           // the 7-Zip path of the partition in a UDIF image ("4.hfs"), empty for raw images
    QString contentHint;
    QString fileSystem;     // 7-Zip type, empty when none
};

// Asks for agreement when the image carries a licence; false when not given.
bool agreeToLicence(const QVariantMap &resources)
{
    const QVariantMap fork = resources.value(QStringLiteral("resource-fork")).toMap();
    if (!fork.contains(QStringLiteral("LPic"))) return true;
    out() << "This disk image carries a licence agreement.\nAgree Y/N? " << Qt::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

int attach(const QStringList &args)
{
    bool plist = false;
    QString mountPoint;
    QString image;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("-plist")) plist = true;
        else if (a == QLatin1String("-mountpoint") && i + 1 < args.size()) mountPoint = args[++i];
        else if (a == QLatin1String("-nomount") || a == QLatin1String("-nobrowse") || a == QLatin1String("-noautoopen")
                 || a == QLatin1String("-verbose") || a == QLatin1String("-readonly") || a == QLatin1String("-quiet"))
            continue;
        else if (a.startsWith(QLatin1Char('-'))) return fail(QStringLiteral("attach"), QStringLiteral("unknown option ") + a);
        else image = a;
    }
    if (image.isEmpty()) return fail(QStringLiteral("attach"), QStringLiteral("no image given"));
    image = QFileInfo(image).absoluteFilePath();
    if (!QFileInfo(image).isFile()) return fail(QStringLiteral("attach"), QStringLiteral("No such file or directory"));

    QString why;
    const QString registry = DI::registryFolder(&why);
    if (registry.isEmpty()) return fail(QStringLiteral("attach"), why);

    const std::optional<QVariantMap> resources = udifResources(image);
    if (resources && !agreeToLicence(*resources)) return fail(QStringLiteral("attach"), QStringLiteral("attach canceled"));

    // Claim a disk number.
    int number = 4;
    QString diskFolder;
    for (;; ++number) {
        diskFolder = registry + QStringLiteral("/disk") + QString::number(number);
        if (::mkdir(QFile::encodeName(diskFolder).constData(), 0700) == 0) break;
        if (errno != EEXIST || number > 4096) return fail(QStringLiteral("attach"), QStringLiteral("no free device"));
    }
    const QString disk = QStringLiteral("disk") + QString::number(number);
    QString placedMountPoint;
    auto abandon = [&](const QString &reason) {
        // The registry has no entry yet: remove by hand what was made.
        DI::removeFolder(diskFolder);
        if (!placedMountPoint.isEmpty()) DI::removeFolder(placedMountPoint);
        return fail(QStringLiteral("attach"), reason);
    };

    QList<Partition> partitions;
    QString wholeHint;
    if (resources) {
        const Listing listing = list(image, QStringLiteral("dmg"));
        if (!listing.ok) return abandon(QStringLiteral("image not recognized"));
        static const QRegularExpression named(QStringLiteral(R"(\(([^()]*) : \d+\)\s*$)"));
        bool hasMap = false;
        for (const Record &item : listing.items) {
            const QRegularExpressionMatch m = named.match(item.value(QStringLiteral("Comment")));
            const QString hint = m.hasMatch() ? m.captured(1) : QString();
            if (hint.contains(QLatin1String("GPT")) || hint == QLatin1String("MBR")
                || hint.contains(QLatin1String("partition_map")) || hint.contains(QLatin1String("Driver Descriptor"))) {
                hasMap = true;
                continue;
            }
            if (hint == QLatin1String("Apple_Free") || hint.startsWith(QLatin1String("DDM"))) continue;
            partitions << Partition{item.value(QStringLiteral("Path")), contentHintOf(hint), QString()};
        }
        wholeHint = hasMap ? QStringLiteral("GUID_partition_scheme") : QString();
    } else {
        partitions << Partition{QString(), QString(), QString()};
    }

    // Every partition's file system, and its volume extracted.
    QVariantList entities;
    if (!wholeHint.isEmpty() || partitions.size() > 1)
        entities << QVariantMap{{QLatin1String(DI::kDevEntryKey), QStringLiteral("/dev/") + disk},
                                {QLatin1String(DI::kContentHintKey), wholeHint},
                                {QLatin1String(DI::kPotentiallyMountableKey), false}};
    const bool sliced = entities.size() == 1;
    int slice = 0;
    QString dataVolumePath;
    for (Partition &part : partitions) {
        ++slice;
        const QString bsd = sliced ? disk + QStringLiteral("s") + QString::number(slice) : disk;
        QString file = image;
        if (!part.item.isEmpty()) {
            const QString rawFolder = diskFolder + QStringLiteral("/raw");
            const RunResult r = run({sevenZip(), QStringLiteral("e"), QStringLiteral("-tdmg"), QStringLiteral("-y"),
                                     QStringLiteral("-bd"), QStringLiteral("-spd"), QStringLiteral("-o") + rawFolder,
                                     QStringLiteral("--"), image, part.item});
            if (!r.started || r.status > 1) {
                const QString text = QString::fromUtf8(r.out + r.err);
                return abandon(text.contains(QLatin1String("CRC")) || text.contains(QLatin1String("Data Error"))
                                   ? QStringLiteral("error 1000 calculating checksum")
                                   : QStringLiteral("image not recognized"));
            }
            file = rawFolder + QLatin1Char('/') + QFileInfo(part.item).fileName();
        }
        part.fileSystem = fileSystemType(file);
        QVariantMap entity{{QLatin1String(DI::kDevEntryKey), QStringLiteral("/dev/") + bsd},
                           {QLatin1String(DI::kContentHintKey),
                            part.contentHint.isEmpty() && part.fileSystem == QLatin1String("HFS") ? QStringLiteral("Apple_HFS")
                                                                                                 : part.contentHint},
                           {QLatin1String(DI::kPotentiallyMountableKey), !part.fileSystem.isEmpty()}};
        if (!part.fileSystem.isEmpty()) {
            entity.insert(QLatin1String(DI::kVolumeKindKey), volumeKindOfType(part.fileSystem));
            const bool efi = entity.value(QLatin1String(DI::kContentHintKey)).toString() == QLatin1String("EFI");
            // With -mountpoint only the data volume is mounted, at that folder.
            if (mountPoint.isEmpty() || !efi) {
                const QString target = mountPoint.isEmpty() ? diskFolder + QLatin1Char('/') + bsd
                                                            : QFileInfo(mountPoint).absoluteFilePath();
                if (!mountPoint.isEmpty()) {
                    if (!dataVolumePath.isEmpty()) {
                        entities << entity;
                        continue;
                    }
                    QDir().rmdir(target);   // an empty folder made by the caller
                }
                QString volumeName;
                QString error;
                if (!extractVolume(file, part.fileSystem, target, &volumeName, &error)) {
                    if (!part.item.isEmpty()) QFile::remove(file);
                    return abandon(error);
                }
                entity.insert(QLatin1String(DI::kVolumePathKey), target);
                entity.insert(QLatin1String(DI::kVolumeNameKey),
                              volumeName.isEmpty() ? QFileInfo(image).completeBaseName() : volumeName);
                if (!mountPoint.isEmpty()) {
                    entity.insert(QLatin1String(DI::kMountPointKey), target);
                    dataVolumePath = target;
                    placedMountPoint = target;
                }
            }
        }
        if (!part.item.isEmpty()) QFile::remove(file);
        entities << entity;
    }
    QDir(diskFolder + QStringLiteral("/raw")).removeRecursively();
    if (!mountPoint.isEmpty() && dataVolumePath.isEmpty()) return abandon(QStringLiteral("no mountable file systems"));

    const QVariantMap registryInfo{{QLatin1String(DI::kImagePathKey), image},
                                   {QLatin1String(DI::kSystemEntitiesKey), entities}};
    if (!plistToFile(registryInfo, diskFolder + QStringLiteral("/image.plist"), PlistFormat::XML))
        return abandon(QStringLiteral("could not record the device"));

    // What was attached, for the reader to detach it; where the reader cannot take
    // all of it (it has gone away), nobody would, so it is detached again.
    QByteArray answer;
    if (plist) {
        QVariantList answerEntities;
        for (QVariant e : entities) {
            QVariantMap m = e.toMap();
            m.remove(QLatin1String(DI::kVolumePathKey));
            m.remove(QLatin1String(DI::kVolumeNameKey));
            answerEntities << m;
        }
        answer = plistToData(QVariantMap{{QLatin1String(DI::kSystemEntitiesKey), answerEntities}}, PlistFormat::XML);
    } else {
        for (const QVariant &e : entities) {
            const QVariantMap m = e.toMap();
            answer += (m.value(QLatin1String(DI::kDevEntryKey)).toString() + QStringLiteral("          \t")
                       + m.value(QLatin1String(DI::kContentHintKey)).toString() + QStringLiteral("          \t")
                       + m.value(QLatin1String(DI::kMountPointKey)).toString() + QLatin1Char('\n'))
                          .toUtf8();
        }
    }
    out().flush();
    if (!writeAllBytes(STDOUT_FILENO, answer)) {
        const QString unwritten = QStringLiteral("could not write what was attached (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        QString why;
        if (!DI::detach(QStringLiteral("/dev/") + disk, &why))
            return fail(QStringLiteral("attach"), unwritten + QStringLiteral(", nor detach it: ") + why);
        return fail(QStringLiteral("attach"), unwritten + QStringLiteral("; detached it"));
    }
    return 0;
}

int detach(const QStringList &args)
{
    QString target;
    for (const QString &a : args)
        if (!a.startsWith(QLatin1Char('-'))) target = a;
    if (target.isEmpty()) return fail(QStringLiteral("detach"), QStringLiteral("no device given"));
    QString why;
    if (!DI::detach(target, &why)) return fail(QStringLiteral("detach"), why);
    out() << "\"" << target << "\" ejected.\n";
    return 0;
}

// A path as xorriso's graft points take it ("=" and "\\" escaped).
QString graftPointEscaped(QString path)
{
    path.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    path.replace(QLatin1Char('='), QStringLiteral("\\="));
    return path;
}

int create(const QStringList &args)
{
    QString source;
    QString volumeName;
    QString output;
    bool overwrite = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("-srcfolder") && i + 1 < args.size()) source = args[++i];
        else if (a == QLatin1String("-volname") && i + 1 < args.size()) volumeName = args[++i];
        else if ((a == QLatin1String("-format") || a == QLatin1String("-fs")) && i + 1 < args.size()) ++i;
        else if (a == QLatin1String("-ov")) overwrite = true;
        else if (!a.startsWith(QLatin1Char('-'))) output = a;
    }
    if (source.isEmpty() || output.isEmpty()) return fail(QStringLiteral("create"), QStringLiteral("missing arguments"));
    if (!output.endsWith(QLatin1String(".dmg"))) output += QStringLiteral(".dmg");
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isDir()) return fail(QStringLiteral("create"), QStringLiteral("No such file or directory"));
    output = QFileInfo(output).absoluteFilePath();
    if (QFileInfo::exists(output) && !overwrite) return fail(QStringLiteral("create"), QStringLiteral("File exists"));
    // A bundle (a folder with "Contents/Info.plist") is the volume's one item;
    // the contents of a plain folder are the volume's contents.
    const bool bundle = QFileInfo(source + QStringLiteral("/Contents/Info.plist")).isFile();
    if (volumeName.isEmpty()) volumeName = bundle ? sourceInfo.completeBaseName() : sourceInfo.fileName();
    const QString absoluteSource = sourceInfo.absoluteFilePath();   // absolute: a path never reads as an option

    // Written in a private folder beside the image and moved into place when
    // complete: a failure leaves nothing at the image's path.
    QTemporaryDir work(QFileInfo(output).absolutePath() + QStringLiteral("/.hdiutil-create-XXXXXX"));
    if (!work.isValid()) return fail(QStringLiteral("create"), work.errorString());
    const QString partial = work.filePath(QStringLiteral("image.dmg"));
    QStringList command{QStringLiteral("/usr/bin/xorriso"), QStringLiteral("-as"), QStringLiteral("mkisofs"),
                        QStringLiteral("-hfsplus"), QStringLiteral("-R"), QStringLiteral("-J"),
                        QStringLiteral("-joliet-long"), QStringLiteral("-V"), volumeName.left(32),
                        QStringLiteral("-o"), partial};
    if (bundle)
        command << QStringLiteral("-graft-points")
                << QLatin1Char('/') + graftPointEscaped(sourceInfo.fileName()) + QLatin1Char('=') + graftPointEscaped(absoluteSource);
    else
        command << absoluteSource;
    const RunResult r = run(command);
    if (!r.started || r.status != 0) return fail(QStringLiteral("create"), QString::fromUtf8(r.err).trimmed());
    const QByteArray from = QFile::encodeName(partial);
    const QByteArray to = QFile::encodeName(output);
    const int moved = overwrite ? ::rename(from.constData(), to.constData())
                                : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (moved != 0) return fail(QStringLiteral("create"), QString::fromLocal8Bit(std::strerror(errno)));
    out() << "created: " << output << "\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A reader of the output that has gone away ends no write (nor the tool): an
    // attach whose answer it cannot write detaches again.
    std::signal(SIGPIPE, SIG_IGN);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: hdiutil attach|detach|create ...\n");
        return 1;
    }
    const QString verb = args.first();
    if (verb == QLatin1String("attach")) return attach(args.mid(1));
    if (verb == QLatin1String("detach") || verb == QLatin1String("eject")) return detach(args.mid(1));
    if (verb == QLatin1String("create")) return create(args.mid(1));
    std::fprintf(stderr, "hdiutil: unknown verb %s\n", qPrintable(verb));
    return 1;
}
