/*
 * Decides whether root may act on the paths a caller names, for swapping a bundle, backing one up,
 * installing a package or updating from an archive. Each request's paths are walked from "/" one
 * descriptor at a time, and the owner and mode of what was reached are judged before the result
 * structure is filled. The swap, package and archive checks hand on what they opened, so that
 * later work need not look the same paths up again. Facts of an installed bundle are read
 * separately, from files below its folder that pass a check of their own. The first refusal ends a
 * check.
 */
#include "Installation/PrivilegedTools/RequestRules.h"

#include "Installation/InstallToolLimits.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/PrivilegedTools/CallerPlaces.h"
#include "Platform/Descriptors.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace RequestRules {

namespace {

using Platform::Descriptor;

// 1,048,576 bytes. infoDictionaryOfFile reads the file into memory in one piece, so the size is
// held to this before the buffer is made.
constexpr qint64 kInfoPlistLimit = 1 << 20;

// Must be called before anything else can set errno, or the text describes another failure.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

Verdict refuse(int code, const QString &reason) { return {code, reason}; }

// An inode number repeats from volume to volume, so the device has to match as well.
bool sameItem(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A path opened from "/" one name at a time: the folders on the way (the last
// one, which holds the item, stays open) and the item itself, if there is one.
struct Walk {
    Descriptor parent;
    QString name;
    // For "/Applications/Foo.app" this holds "/" and "/Applications". The last entry describes the
    // same folder as `parent`.
    std::vector<struct stat> folders;   // "/" first
    // Means something only where `exists` is true.
    struct stat item {};
    bool exists = false;
};

// Opens each folder relative to the one before it and follows no link, so a name exchanged for a
// link midway fails instead of leading elsewhere. A missing last name is no refusal: `exists`
// stays false and the calling check decides. A missing folder on the way is refused.
Verdict walk(const QString &path, Walk *w)
{
    // The comparison with cleanPath turns away "..", "." and doubled or trailing slashes:
    // "/Applications/../etc" cleans to "/etc" and so differs. "/" is refused because it leaves no
    // name for names.last() below.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path || path == QLatin1String("/"))
        return refuse(kRefusedPath, path + QStringLiteral(": not an absolute, clean path"));
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0) return refuse(kRefusedPath, QStringLiteral("/: ") + errnoText());
    w->folders.push_back(st);
    QString reached;
    // Stops one name short. For "/Library/Screen Savers/A.saver" it opens "Library" and "Screen
    // Savers" and leaves "A.saver" to fstatat.
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        reached += QLatin1Char('/') + names[i];
        Descriptor next(::openat(folder.get(), QFile::encodeName(names[i]).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            if (errno == ELOOP || errno == ENOTDIR) return refuse(kRefusedPath, reached + QStringLiteral(": a link or no folder"));
            return refuse(kRefusedPath, reached + QStringLiteral(": ") + errnoText());
        }
        if (::fstat(next.get(), &st) != 0) return refuse(kRefusedPath, reached + QStringLiteral(": ") + errnoText());
        w->folders.push_back(st);
        // The descriptor moves from `next` to `folder`, so it stays open when `next` ends with
        // this round.
        folder.reset(next.release());
    }
    w->name = names.last();
    w->parent.reset(folder.release());
    if (::fstatat(w->parent.get(), QFile::encodeName(w->name).constData(), &w->item, AT_SYMLINK_NOFOLLOW) == 0) {
        w->exists = true;
        if (S_ISLNK(w->item.st_mode)) return refuse(kRefusedPath, path + QStringLiteral(": a link"));
    } else if (errno != ENOENT) {
        return refuse(kRefusedPath, path + QStringLiteral(": ") + errnoText());
    }
    return {};
}

// Nobody but root changes the folder (a sticky folder others may write counts:
// they cannot rename or remove what is root's in it).
bool rootControlled(const struct stat &st)
{
    // Root's folder passes at 0755 and at 1777 but not at 0775. A folder of any other owner fails
    // whatever its mode.
    return st.st_uid == 0 && (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX));
}

// The item lies in a folder of the caller's own, and nobody but root and the
// caller changes the folders on the way.
Verdict inTheCallersFolder(const Walk &w, uid_t caller, const QString &path)
{
    for (const struct stat &st : w.folders) {
        // For the caller's own folders only the write bit for others counts: 0775 passes, 0777
        // does not, sticky or not.
        const bool callers = st.st_uid == caller && !(st.st_mode & S_IWOTH);
        if (!rootControlled(st) && !callers)
            return refuse(kRefusedNotTheCallersFolder, path + QStringLiteral(": a folder on the way can be changed by other users"));
    }
    // The loop also accepts folders under root's control, so the last folder is asked again. An
    // item lying directly in root's sticky 1777 folder passes the loop and is refused here.
    const struct stat &folder = w.folders.back();
    if (folder.st_uid != caller || (folder.st_mode & S_IWOTH))
        return refuse(kRefusedNotTheCallersFolder, path + QStringLiteral(": not in a folder of the caller's own"));
    return {};
}

QString folderOf(const QString &path) { return QFileInfo(path).absolutePath(); }

// A hidden name has no kind, so ".app" gives an empty text and not "app". "Foo.APP" gives "app",
// in the lower case that isBundleKind compares with.
QString kindOf(const QString &name) { return name.startsWith(QLatin1Char('.')) ? QString() : QFileInfo(name).suffix().toLower(); }

// The Info.plist of the open bundle, reached without a link; empty (with the
// reason) when there is none that names an identifier.
QVariantMap infoOfOpenBundle(int bundle, const QString &path, QString *why)
{
    // O_NONBLOCK keeps the open from waiting where the name is a FIFO. infoDictionaryOfFile then
    // turns away whatever is no regular file, and a failed open as well.
    const Descriptor info(Platform::openBeneath(bundle, QStringLiteral("Contents/Info.plist"), O_RDONLY | O_NONBLOCK));
    return infoDictionaryOfFile(info.get(), path, why);
}

// The identifier the bundle's Info.plist names, read from the file a check of its
// facts opened where one is given; empty (with the reason) when the item is no bundle.
QString bundleIdentifier(const Walk &w, const QString &path, QString *why, const Descriptor *checkedInfo = nullptr)
{
    if (!w.exists) {
        *why = path + QStringLiteral(": not there");
        return {};
    }
    if (!S_ISDIR(w.item.st_mode) || !isBundleKind(kindOf(w.name))) {
        *why = path + QStringLiteral(": no bundle of a kind that updates install");
        return {};
    }
    // With a checked file at hand the bundle is not opened by name again, so the identifier comes
    // from the very file whose owner and mode were judged.
    if (checkedInfo) return infoDictionaryOfFile(checkedInfo->get(), path, why).value(QStringLiteral("CFBundleIdentifier")).toString();
    const Descriptor bundle(::openat(w.parent.get(), QFile::encodeName(w.name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    // A bundle put in this place after the walk has another inode, so it is refused even if its
    // name and kind are the same.
    if (bundle.get() < 0 || ::fstat(bundle.get(), &st) != 0 || !sameItem(st, w.item)) {
        *why = path + QStringLiteral(": changed while it was checked");
        return {};
    }
    return infoOfOpenBundle(bundle.get(), path, why).value(QStringLiteral("CFBundleIdentifier")).toString();
}

// Everything in the folder belongs to the caller and is a folder, a file or a link.
Verdict everythingIsTheCallers(int folder, const QString &path, uid_t caller, int depth, qint64 *count)
{
    // The top folder counts as depth 0, so folders down to depth kDepthLimit are still listed and
    // the next level is refused.
    if (depth > kDepthLimit) return refuse(kRefusedNotTheCallersItem, path + QStringLiteral(": folders nested too deeply"));
    std::vector<std::string> names;
    if (const int error = Platform::namesInFolder(folder, &names))
        return refuse(kRefusedNotTheCallersItem, path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
    // Names are kept as the raw bytes the listing gave, which openat gets unchanged. The decoded
    // form serves only for messages.
    QList<QByteArray> folders;
    Verdict verdict;
    for (const std::string &name : names) {
        const QString item = path + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(name));
        struct stat st;
        // One counter runs through the whole recursion, so kItemLimit bounds the entire tree and
        // not each folder. Item number kItemLimit + 1 is the one refused.
        if (++*count > kItemLimit) verdict = refuse(kRefusedNotTheCallersItem, path + QStringLiteral(": too many items"));
        else if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            verdict = refuse(kRefusedNotTheCallersItem, item + QStringLiteral(": ") + errnoText());
        else if (st.st_uid != caller) verdict = refuse(kRefusedNotTheCallersItem, item + QStringLiteral(": not the caller's"));
        else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            verdict = refuse(kRefusedNotTheCallersItem, item + QStringLiteral(": neither folder, file nor link"));
        else if (S_ISDIR(st.st_mode)) folders << QByteArray::fromStdString(name);
        if (!verdict.allowed()) break;
    }
    for (const QByteArray &name : folders) {
        if (!verdict.allowed()) break;
        const QString item = path + QLatin1Char('/') + QFile::decodeName(name);
        const Descriptor inside(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        // The owner is asked again of the opened folder, because the name may have been exchanged
        // since fstatat. The recursion then lists this descriptor and not the name.
        if (inside.get() < 0 || ::fstat(inside.get(), &st) != 0 || st.st_uid != caller)
            verdict = refuse(kRefusedNotTheCallersItem, item + QStringLiteral(": changed while it was checked"));
        else verdict = everythingIsTheCallers(inside.get(), item, caller, depth + 1, count);
    }
    return verdict;
}

// A file of the caller's own, of a kind (extension) allowed, in a folder of the
// caller's own, opened for reading: the very file that was checked.
Verdict openTheCallersFile(const QString &path, uid_t caller, const std::function<bool(const QString &kind)> &kindAllowed,
                           const QString &what, Descriptor *file)
{
    Walk w;
    Verdict v = walk(path, &w);
    if (!v.allowed()) return v;
    // The folders are judged before the file, since whoever can change them can also exchange the
    // file under its name.
    v = inTheCallersFolder(w, caller, path);
    if (!v.allowed()) return v;
    if (!w.exists || !S_ISREG(w.item.st_mode) || !kindAllowed(kindOf(w.name)))
        return refuse(kRefusedNotTheCallersItem, path + QStringLiteral(": no ") + what + QStringLiteral(" file"));
    if (w.item.st_uid != caller) return refuse(kRefusedNotTheCallersItem, path + QStringLiteral(": not the caller's"));
    // The file may have been exchanged since the walk: O_NOFOLLOW fails on a link, O_NONBLOCK does
    // not wait on a FIFO, and the comparison below catches another file.
    file->reset(::openat(w.parent.get(), QFile::encodeName(w.name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!file->isOpen() || ::fstat(file->get(), &st) != 0 || !sameItem(st, w.item))
        return refuse(kRefusedNotTheCallersItem, path + QStringLiteral(": changed while it was checked"));
    return {};
}

// The folder of a walked item as a place where root writes for a caller: the
// very folder the walk reached.
Verdict placeOf(const QString &folder, const Walk &w, CallerPlaces::Place *place)
{
    const Verdict v = CallerPlaces::open(folder, installFolders(), place);
    if (!v.allowed()) return v;
    struct stat st;
    // The folder has been reached twice, by the walk and by CallerPlaces::open. Comparing the end
    // of the place's way with the walk's open parent ties both to one folder, so a folder
    // exchanged between the two is noticed.
    if (::fstat(w.parent.get(), &st) != 0 || place->way().back() != Platform::identityOf(st))
        return refuse(kRefusedPath, folder + QStringLiteral(": changed while it was checked"));
    return {};
}

// The installed bundle (of a swap, an update or a backup): a bundle in a place
// where root writes for a caller (CallerPlaces.h), opened as `place`. Where its
// identifier decides what the caller may put in its place, it is read only as
// checkFactsUnderRootControl allows.
Verdict checkInstalledBundle(const QString &path, Walk *w, QString *identifier, CallerPlaces::Place *place,
                             std::optional<uid_t> decidingFor = std::nullopt)
{
    Verdict v = walk(path, w);
    if (!v.allowed()) return v;
    v = placeOf(folderOf(path), *w, place);
    if (!v.allowed()) return v;
    FactFiles info;
    // checkSwap alone passes a caller here. Otherwise `info` stays empty and bundleIdentifier
    // opens the Info.plist itself. An item that is missing or no folder skips this step too, and
    // bundleIdentifier then gives the reason.
    if (decidingFor && w->exists && S_ISDIR(w->item.st_mode)) {
        v = checkFactsUnderRootControl(w->parent.get(), w->name, path, {QStringLiteral("Contents/Info.plist")}, decidingFor, &info);
        if (!v.allowed()) return v;
    }
    QString why;
    *identifier = bundleIdentifier(*w, path, &why, info.empty() ? nullptr : info.front().get());
    if (identifier->isEmpty()) return refuse(kRefusedNotABundle, why);
    return {};
}

} // namespace

// placeOf hands this list to CallerPlaces::open for installed bundles and for a swap's new
// destination, so a folder added here widens what swaps, archive updates and backups accept.
QStringList installFolders()
{
    static const char *const folders[] = {
        "/Applications",
        "/Library/PreferencePanes",
        "/Library/QuickLook",
        "/Library/Spotlight",
        "/Library/Input Methods",
        "/Library/Internet Plug-Ins",
        "/Library/Audio/Plug-Ins/Components",
        "/Library/Audio/Plug-Ins/HAL",
        "/Library/Audio/Plug-Ins/VST",
        "/Library/Audio/Plug-Ins/VST3",
        "/Library/Audio/Plug-Ins/CLAP",
        "/Library/Audio/MIDI Drivers",
        "/Library/Mail/Bundles",
        "/Library/Keyboard Layouts",
        "/Library/Screen Savers",
        "/Library/Application Support/Aperture/Plug-Ins",
        "/Library/Application Support/Avid/Audio/Plug-Ins",
        "/Library/Extensions",
        "/Library/Filesystems",
        "/Library/CoreMediaIO/Plug-Ins",
        "/Library/Java/JavaVirtualMachines",
        "/Library/Plug-ins/FxPlug",
    };
    QStringList paths;
    // cleanPath brings each entry into the form that walk demands of a request's paths.
    for (const char *folder : folders) paths << QDir::cleanPath(Platform::macPath(QString::fromUtf8(folder)));
    return paths;
}

// Expects the extension without its dot and in lower case, as kindOf gives it. An empty one is not
// in the set, so hidden names and names without an extension are no bundles.
bool isBundleKind(const QString &extension)
{
    static const QSet<QString> kinds = {
        QStringLiteral("app"),         QStringLiteral("colorpicker"),    QStringLiteral("component"),
        QStringLiteral("dictionary"),  QStringLiteral("kext"),           QStringLiteral("mdimporter"),
        QStringLiteral("plugin"),      QStringLiteral("prefpane"),       QStringLiteral("qlgenerator"),
        QStringLiteral("saver"),       QStringLiteral("service"),        QStringLiteral("vst"),
        QStringLiteral("vst3"),        QStringLiteral("workflow"),       QStringLiteral("aaxplugin"),
        QStringLiteral("driver"),      QStringLiteral("fs"),             QStringLiteral("mailbundle"),
        QStringLiteral("webplugin"),   QStringLiteral("jdk"),            QStringLiteral("bundle"),
        QStringLiteral("apertureedit"), QStringLiteral("apertureexport"), QStringLiteral("appex"),
        QStringLiteral("fxplug"),      QStringLiteral("clap"),
    };
    return kinds.contains(extension);
}

// Judges the installed bundle, then the new one, then the destination where it differs. `checked`
// is left untouched until all of them have passed, so a refusal never leaves it half filled.
Verdict checkSwap(const QString &installed, const QString &destination, const QString &newBundle, uid_t caller,
                  CheckedSwap *checked)
{
    Walk old;
    QString identifier;
    // Root writes beside the installed bundle (its staging folder, the exchange)
    // only in a place.
    auto installedPlace = std::make_shared<CallerPlaces::Place>();
    // The caller is passed on because the identifier read here is compared with the new bundle's
    // below and so decides the swap.
    Verdict v = checkInstalledBundle(installed, &old, &identifier, installedPlace.get(), caller);
    if (!v.allowed()) return v;

    Walk fresh;
    v = walk(newBundle, &fresh);
    if (!v.allowed()) return v;
    v = inTheCallersFolder(fresh, caller, newBundle);
    if (!v.allowed()) return v;
    QString why;
    const QString freshIdentifier = bundleIdentifier(fresh, newBundle, &why);
    if (freshIdentifier.isEmpty()) return refuse(kRefusedNotABundle, why);
    // everythingIsTheCallers judges what lies in a folder and not the folder itself, so the owner
    // of the bundle's top folder is asked here.
    if (fresh.item.st_uid != caller) return refuse(kRefusedNotTheCallersItem, newBundle + QStringLiteral(": not the caller's"));
    {
        const Descriptor top(::openat(fresh.parent.get(), QFile::encodeName(fresh.name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (top.get() < 0) return refuse(kRefusedNotTheCallersItem, newBundle + QStringLiteral(": ") + errnoText());
        qint64 count = 0;
        v = everythingIsTheCallers(top.get(), newBundle, caller, 0, &count);
        if (!v.allowed()) return v;
    }
    if (freshIdentifier != identifier)
        return refuse(kRefusedOtherIdentifier, QStringLiteral("the new bundle is %1, the installed one %2").arg(freshIdentifier, identifier));

    std::shared_ptr<CallerPlaces::Place> destinationPlace;
    // Where the two paths are equal, destinationPlace stays null and the checks below are skipped.
    // The last of them would always refuse, as the installed bundle itself is in use there.
    if (destination != installed) {
        Walk target;
        v = walk(destination, &target);
        if (!v.allowed()) return v;
        // The kinds are compared in lower case, so "Foo.app" may become "Bar.APP" but not
        // "Foo.prefpane".
        if (kindOf(target.name) != kindOf(fresh.name) || !isBundleKind(kindOf(target.name)))
            return refuse(kRefusedDestination, destination + QStringLiteral(": not a name of the new bundle's kind"));
        // A bundle moves beside itself or into another place, never into another bundle.
        destinationPlace = std::make_shared<CallerPlaces::Place>();
        v = placeOf(folderOf(destination), target, destinationPlace.get());
        // Two codes of the place check go through unchanged. Any other becomes kRefusedDestination
        // and keeps its reason.
        if (!v.allowed())
            return v.code == kRefusedFolderNotRootControlled || v.code == kRefusedOutsideInstallFolders ? v
                                                                                                         : refuse(kRefusedDestination, v.reason);
        if (target.exists) return refuse(kRefusedDestination, destination + QStringLiteral(" is in use"));
    }
    checked->installed = installed;
    checked->destination = destination;
    checked->newBundle = newBundle;
    checked->identifier = identifier;
    checked->installedOwner = old.item.st_uid;
    checked->installedPlace = installedPlace;
    checked->destinationPlace = destinationPlace;
    // The folder that holds the new bundle goes on open, so the bundle can be reached from it by
    // name without walking the path again.
    checked->newBundleFolder.reset(fresh.parent.release());
    return {};
}

// Goes down each relative path one name at a time and judges every item before opening it. When it
// passes, `opened` has one entry for each path in the order given, so callers may go by position.
// They still have to ask whether an entry is open, because a missing file or a folder at the end
// leaves it closed. After a refusal `opened` may be cut short and should not be used.
Verdict checkFactsUnderRootControl(int folder, const QString &name, const QString &path, const QStringList &relativePaths,
                                   std::optional<uid_t> caller, FactFiles *opened)
{
    const Descriptor bundle(::openat(folder, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!bundle.isOpen() || ::fstat(bundle.get(), &st) != 0) return refuse(kRefusedNotABundle, path + QStringLiteral(": ") + errnoText());
    // A bundle of the caller's own is the caller's to change: its files are only opened.
    const bool callers = caller && st.st_uid == *caller;
    const uid_t owner = st.st_uid;
    const QString whose = owner == 0 ? QStringLiteral("root") : QStringLiteral("root and the bundle's owner");
    // Nobody else may write it, whatever the kind: in a folder others may write,
    // sticky or not, they may make a name that is missing.
    const auto controlled = [&](const struct stat &item) {
        // For caller 501 and a bundle owned by 502, files of 502 or root pass at 0644. One at 0664
        // fails, and so does one owned by 503.
        return callers || ((item.st_uid == 0 || item.st_uid == owner) && !(item.st_mode & (S_IWGRP | S_IWOTH)));
    };
    const auto refused = [&](const QString &item, const QString &what) {
        return refuse(kRefusedFactsNotRootControlled,
                      QStringLiteral("%1: %2, so no fact of the installed bundle is read from it").arg(item, what));
    };
    if (opened) opened->clear();
    if (!controlled(st)) return refused(path, QStringLiteral("can be changed by others than ") + whose);
    for (const QString &relativePath : relativePaths) {
        // Each path starts from a duplicate, so that moving `at` downwards leaves `bundle` open
        // for the next path.
        Descriptor at(::dup(bundle.get()));
        auto file = std::make_shared<Descriptor>();
        QString reached = path;
        const QStringList names = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < names.size(); ++i) {
            reached += QLatin1Char('/') + names[i];
            const QByteArray encoded = QFile::encodeName(names[i]);
            // ".." is a real folder and no link, so O_NOFOLLOW would not keep it from leading out
            // of the bundle.
            if (names[i] == QLatin1String("..") || names[i] == QLatin1String(".")) return refused(reached, QStringLiteral("not a plain name"));
            if (::fstatat(at.get(), encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // A missing name is an answer and no refusal: the folder above it has passed the
                // check, so nobody else could have taken the name away. In the caller's own bundle
                // any other failure counts as missing too.
                if (errno == ENOENT || callers) break;
                return refused(reached, errnoText());
            }
            const bool last = i + 1 == names.size();
            // In the caller's own bundle, what is no file or folder is as good as missing.
            if (callers && (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))) break;
            if (S_ISLNK(st.st_mode)) return refused(reached, QStringLiteral("a link"));
            if (!controlled(st)) return refused(reached, QStringLiteral("can be changed by others than ") + whose);
            // The item's owner and mode have passed by now. A folder asked for as the last name,
            // such as Contents/MacOS, is therefore checked, but its entry stays closed.
            if (last && !S_ISREG(st.st_mode)) break;
            if (!last && !S_ISDIR(st.st_mode)) return refused(reached, QStringLiteral("no folder"));
            // Opened as it was looked at: the item read is the item checked.
            Descriptor next(::openat(at.get(), encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (last ? 0 : O_DIRECTORY)));
            struct stat found;
            // Owner and mode are asked again of the opened item, since both can change while the
            // inode stays the same.
            if (!next.isOpen() || ::fstat(next.get(), &found) != 0 || !sameItem(found, st) || !controlled(found))
                return refused(reached, QStringLiteral("changed while it was checked"));
            if (last) file->reset(next.release());
            else at.reset(next.release());
        }
        // Reached after a break as well, which keeps the entries in step with relativePaths.
        if (opened) opened->push_back(file);
    }
    return {};
}

QVariantMap infoDictionaryOfFile(int info, const QString &path, QString *why)
{
    struct stat st;
    // A negative descriptor is accepted as input, so callers may pass on a failed open without
    // asking first.
    if (info < 0 || ::fstat(info, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kInfoPlistLimit) {
        *why = path + QStringLiteral(": no readable Contents/Info.plist");
        return {};
    }
    // The buffer has the size fstat gave. A file that has grown since is read only that far. For
    // one that has shrunk pread returns 0 early, and truncate drops the zero bytes left at the
    // end.
    QByteArray bytes(qsizetype(st.st_size), '\0');
    qsizetype done = 0;
    while (done < bytes.size()) {
        // pread leaves the descriptor's own offset alone, so a file read before is still read from
        // its start.
        const ssize_t n = ::pread(info, bytes.data() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    bytes.truncate(done);
    const QVariantMap dictionary = Platform::plistFromData(bytes).toMap();
    // A dictionary without an identifier is not returned, so callers can take an empty identifier
    // as the sign of failure and find the reason in `why`.
    if (!dictionary.value(QStringLiteral("CFBundleIdentifier")).toString().isEmpty()) return dictionary;
    *why = path + QStringLiteral(": its Info.plist names no identifier");
    return {};
}

QVariantMap infoDictionaryAt(int folder, const QString &name, QString *why)
{
    const Descriptor bundle(Platform::openBeneath(folder, name, O_RDONLY | O_DIRECTORY));
    if (!bundle.isOpen()) {
        *why = name + QStringLiteral(": ") + errnoText();
        return {};
    }
    return infoOfOpenBundle(bundle.get(), name, why);
}

Verdict checkBackup(const QString &app, const QString &destination, const QString &bookmarkedFolder, bool zip,
                    uid_t caller, CheckedBackup *checked)
{
    Walk bundle;
    QString identifier;
    CallerPlaces::Place place;
    // No caller is passed for the facts check: the identifier is compared with nothing here and
    // only has to be there.
    Verdict v = checkInstalledBundle(app, &bundle, &identifier, &place);
    if (!v.allowed()) return v;

    const QString name = QFileInfo(destination).fileName();
    // The suffix is what follows the last dot and is compared as written: "Foo 1.2.zip" passes for
    // a zip, "Foo.ZIP" does not.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || QFileInfo(name).suffix() != (zip ? QLatin1String("zip") : QLatin1String("dmg")))
        return refuse(kRefusedBackupName, destination + QStringLiteral(": not a name for a backup of this kind"));
    // This compares text only, so a bookmarked folder written with a trailing slash does not
    // match. An empty one is refused by itself.
    if (bookmarkedFolder.isEmpty() || folderOf(destination) != bookmarkedFolder)
        return refuse(kRefusedNotTheCallersFolder, destination + QStringLiteral(": not in the folder the bookmark names"));
    Walk target;
    v = walk(destination, &target);
    if (!v.allowed()) return v;
    v = inTheCallersFolder(target, caller, destination);
    if (!v.allowed()) return v;
    // The walk accepts a missing last name, and here it has to be missing, so that a backup never
    // takes the place of an existing item.
    if (target.exists) return refuse(kRefusedBackupName, destination + QStringLiteral(" exists"));
    checked->app = app;
    checked->destination = destination;
    return {};
}

Verdict checkPackage(const QString &package, const QString &newPath, bool unquarantine, uid_t caller,
                     CheckedPackage *checked)
{
    Descriptor file;
    const Verdict v = openTheCallersFile(
        package, caller,
        [](const QString &kind) { return kind == QLatin1String("pkg") || kind == QLatin1String("mpkg"); },
        QStringLiteral("installer package"), &file);
    if (!v.allowed()) return v;
    // The package installer stages what it unpacks on the volume of the Mac's root.
    struct stat st;
    const QString macRoot = Platform::macRoot().isEmpty() ? QStringLiteral("/") : Platform::macRoot();
    const Descriptor target(::open(QFile::encodeName(macRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The size is taken from the open file, so it belongs to the item that was checked whatever
    // its path names by now.
    if (::fstat(file.get(), &st) != 0 || !target.isOpen()) return refuse(kRefusedTooLarge, package + QStringLiteral(": ") + errnoText());
    // An empty text means the copy may go ahead; anything else is the reason against it.
    const QString refusal = CallerFiles::mayCopy(target.get(), st.st_size, InstallToolLimits::kLargestDownload);
    if (!refusal.isEmpty()) return refuse(kRefusedTooLarge, package + QStringLiteral(": ") + refusal);
    // The installer takes the quarantine mark only from a bundle it places itself at that path.
    if (unquarantine) checked->newPath = newPath;
    // The path is made from the open descriptor and not from the caller's path. The next line
    // hands that descriptor on under the same number, so `file` has to stay open for as long as
    // `package` is used.
    checked->package = Platform::descriptorPathForOtherProcesses(file.get());
    checked->file.reset(file.release());
    return {};
}

Verdict checkArchiveUpdate(const QString &installed, const QString &archive, uid_t caller, CheckedArchiveUpdate *checked)
{
    Walk old;
    QString identifier;
    auto place = std::make_shared<CallerPlaces::Place>();
    // The identifier is not handed on. Reading it only shows that the installed item is a bundle.
    Verdict v = checkInstalledBundle(installed, &old, &identifier, place.get());
    if (!v.allowed()) return v;
    Descriptor file;
    // Every extension is accepted here, so the name says nothing about the archive's format.
    v = openTheCallersFile(archive, caller, [](const QString &) { return true; }, QStringLiteral("archive"), &file);
    if (!v.allowed()) return v;
    checked->installed = installed;
    checked->archive = archive;
    checked->installedPlace = place;
    checked->archiveFile.reset(file.release());
    return {};
}

// "/Applications/A.app/Contents/Helpers/B.app/Contents/MacOS/b" gives "/Applications/A.app". An
// executable in no such folder stands for itself with its cleaned path. Each result is listed
// once, in the order of its first appearance.
QStringList programBundles(const QStringList &executables)
{
    QStringList bundles;
    for (const QString &executable : executables) {
        const QString path = QDir::cleanPath(executable);
        QString bundle = path;
        // The outermost folder on the way whose name ends in ".app".
        const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString reached;
        // The last name is left out because it is the executable itself, so a file named
        // "tool.app" is not taken for a folder around it.
        for (qsizetype i = 0; i + 1 < names.size(); ++i) {
            reached += QLatin1Char('/') + names[i];
            if (names[i].endsWith(QLatin1String(".app"), Qt::CaseInsensitive)) {
                bundle = reached;
                break;
            }
        }
        if (!bundles.contains(bundle)) bundles << bundle;
    }
    return bundles;
}

} // namespace RequestRules
