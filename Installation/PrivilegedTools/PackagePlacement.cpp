#include "Installation/PrivilegedTools/PackagePlacement.h"

#include "Installation/PrivilegedTools/BundleSwap.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Installation/PrivilegedTools/ReplacementRule.h"
#include "Installation/PrivilegedTools/SwapJournal.h"
#include "Platform/FolderDescriptors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Platform::Descriptor;
using Platform::FileIdentity;
using Platform::identityOf;
using SharedFolder = std::shared_ptr<Descriptor>;

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

int lookAt(int folder, const QString &name, struct stat *st)
{
    return ::fstatat(folder, QFile::encodeName(name).constData(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

SharedFolder openFolderAt(int folder, const QString &name, bool followLink = false)
{
    return std::make_shared<Descriptor>(
        ::openat(folder, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
}

QStringList namesIn(int folder)
{
    std::vector<std::string> names;
    Platform::namesInFolder(folder, &names);
    QStringList list;
    for (const std::string &name : names) list << QFile::decodeName(QByteArray::fromStdString(name));
    list.sort();
    return list;
}

QString joined(const QString &folder, const QString &name)
{
    return (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + name;
}

bool refused(const QString &what, QString *why)
{
    *why = HelperNames::packagePlacementRefused() + what;
    return false;
}

// The rule's verdict on what the package would place: a refusal as above, or,
// where a look could not be made (too many open files, an I/O error, ...), no
// refusal but the install's failure with the reason.
bool refused(const RequestRules::Verdict &verdict, const QString &what, QString *why)
{
    if (!verdict.couldNotLook()) return refused(what, why);
    *why = QStringLiteral("Error - the package could not be placed: %1.").arg(verdict.reason);
    return false;
}

// The names of an install location below the target ("" and "." left out);
// false with the reason where one of them is "..", which would leave it.
bool locationNames(const QString &location, QStringList *names, QString *why)
{
    names->clear();
    for (const QString &part : location.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            *why = QStringLiteral("the install location leaves the target: ") + location;
            return false;
        }
        *names << part;
    }
    return true;
}

// Puts the item of `fromName` in `from` in place of the item of `name` in
// `to`, which must be the item of `replaced` (the administrator's install: no
// place to look at); the replaced item goes aside or into the other's name.
RequestRules::Verdict replaceAt(int from, const QString &fromName, const QString &fromPath, int to, const QString &toPath,
                                const FileIdentity &replaced, int aside, const QString &asideName, const QString &asidePath,
                                CallerPlaces::Replaced *where)
{
    SwapJournal::Replacement r{toPath, fromPath, asidePath, {}};
    r.installedFolder = to;
    r.replacementFolder = from;
    r.asideFolder = aside;
    r.installedIdentity = replaced;
    const SwapJournal::Outcome outcome = SwapJournal::replace(r, BundleSwap::journalFolder());
    if (!outcome.ok) return {RequestRules::kRefusedPath, outcome.why};
    *where = outcome.oldBundle == asidePath ? CallerPlaces::Replaced{aside, asideName} : CallerPlaces::Replaced{from, fromName};
    return {};
}

} // namespace

// Where a component's items go: an open folder (none where its folders are
// still to be made, which only a check meets), and for a caller the place it
// is, where something is written into it or made in it.
struct PackagePlacement::Target {
    SharedFolder folder;
    QString path;
    // For a caller: the place the items are written into; where a check meets
    // folders still to be made, the last that exists and the names to be made below it.
    CallerPlaces::Place place;
    QStringList toMake;
    int fd() const { return folder ? folder->get() : -1; }
    bool exists() const { return fd() >= 0; }
};

struct PackagePlacement::Step {
    enum Kind { Made, Moved, Replaced } kind;
    SharedFolder from;                // the folder in the staging folder the item came from (Made: none)
    QString fromPath;
    Target to;                        // where it went (Made: the folder the folder was made in)
    QString name;
    FileIdentity placed;              // what the step put at the name
    CallerPlaces::Replaced replaced;  // Replaced: where the item it replaced lies now
    QString replacedPath;
};

PackagePlacement::PackagePlacement(int target, const QString &targetPath, const Rules &rules, std::function<bool(QString *)> goesOn,
                                   std::function<bool(QString *)> allowsFolder)
    : m_target(target), m_targetPath(targetPath), m_rules(rules), m_kept(rules.forCaller ? rules.keepUnchanged : QStringList()),
      m_goesOn(std::move(goesOn)), m_allowsFolder(std::move(allowsFolder))
{
}

PackagePlacement::~PackagePlacement() = default;

QString PackagePlacement::locationPath(const QStringList &names) const
{
    if (names.isEmpty()) return m_targetPath;
    return (m_targetPath == QLatin1String("/") ? QString() : m_targetPath) + QLatin1Char('/') + names.join(QLatin1Char('/'));
}

qint64 PackagePlacement::foldersToMake(const QString &location) const
{
    QStringList names;
    QString unused;
    // A location that leaves the target makes nothing: its check fails first.
    if (!locationNames(location, &names, &unused)) return 0;
    if (forCaller()) {
        CallerPlaces::Place place;
        QStringList missing;
        // A location the rule refuses makes nothing: its check fails first.
        return CallerPlaces::open(locationPath(names), m_rules.installFolders, &place, &missing).allowed() ? missing.size() : 0;
    }
    // Links on the way are followed as the placing follows them; one that leads nowhere counts as missing.
    Descriptor folder(::dup(m_target));
    for (qsizetype i = 0; i < names.size(); ++i) {
        Descriptor next(::openat(folder.get(), QFile::encodeName(names[i]).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next.isOpen()) {
            struct stat st;
            if (lookAt(folder.get(), names[i], &st) != ENOENT && !S_ISLNK(st.st_mode)) return 0;   // the placing fails there
            return names.size() - i;
        }
        folder.reset(next.release());
    }
    return 0;
}

bool PackagePlacement::check(int unpacked, const QString &location, QString *why)
{
    QStringList names;
    if (!locationNames(location, &names, why)) return false;
    if (!forCaller()) return true;
    Target to;
    const RequestRules::Verdict v = reach(location, &to);
    if (!v.allowed()) {
        const QStringList items = namesIn(unpacked);
        const QString what = items.isEmpty() ? to.path : joined(to.path, items.first());
        if (v.code == RequestRules::kRefusedOutsideInstallFolders)
            return refused(QStringLiteral("%1, which is no bundle in an install folder (%2).").arg(what, v.reason), why);
        return refused(v, QStringLiteral("%1, where no new bundle may go (%2).").arg(what, v.reason), why);
    }
    // Its folders still to be made are made by the rule, whether or not it places anything there.
    return merge(unpacked, QString(), to, Mode::Check, why);
}

RequestRules::Verdict PackagePlacement::reach(const QString &location, Target *to) const
{
    QStringList parts;
    QString why;
    if (!locationNames(location, &parts, &why)) return {RequestRules::kRefusedPath, why};
    to->path = locationPath(parts);
    to->folder.reset();
    RequestRules::Verdict v = CallerPlaces::open(to->path, m_rules.installFolders, &to->place, &to->toMake);
    // A folder on the way to the install folders (the target itself, say) that
    // is there takes what merges into its folders.
    if (v.code == RequestRules::kRefusedOutsideInstallFolders) {
        to->toMake.clear();
        const RequestRules::Verdict onTheWay = CallerPlaces::openOnTheWay(to->path, m_rules.installFolders, &to->place);
        if (onTheWay.code != RequestRules::kRefusedOutsideInstallFolders) v = onTheWay;
    }
    if (!v.allowed()) return v;
    if (to->toMake.isEmpty()) to->folder = std::make_shared<Descriptor>(::dup(to->place.folder()));
    return {};
}

RequestRules::Verdict PackagePlacement::placeOf(const Target &to, CallerPlaces::Place *place, QString *why) const
{
    const RequestRules::Verdict v = CallerPlaces::open(to.path, m_rules.installFolders, place);
    struct stat st;
    if (v.code == RequestRules::kRefusedOutsideInstallFolders) {
        *why = QStringLiteral("which is no bundle in an install folder (%1).").arg(v.reason);
        return v;
    }
    if (!v.allowed()) {
        *why = QStringLiteral("where no new bundle may go (%1).").arg(v.reason);
        return v;
    }
    // The very folder reached: a place by the rule.
    if (::fstat(to.fd(), &st) != 0 || place->way().back() != identityOf(st)) {
        *why = QStringLiteral("where no new bundle may go (%1: it changed while it was placed into).").arg(to.path);
        return {RequestRules::kRefusedPath, *why};
    }
    return {};
}

bool PackagePlacement::mayFollow(const struct stat &link, const QString &path, QString *why) const
{
    if (m_placedLinks.contains({quint64(link.st_dev), quint64(link.st_ino)}))
        *why = path + QStringLiteral(": the package would install through a link it placed itself");
    else if (forCaller())
        *why = path + QStringLiteral(": the package would install through a link");
    else
        return true;
    return false;
}

void PackagePlacement::notePlacedLinks(int folder, const QString &name)
{
    Platform::visitTreeAt(folder, name, [&](int, const QString &, const struct stat &st) {
        if (!CallerFiles::Turn::keptTooLong().isEmpty()) return ECANCELED;
        if (S_ISLNK(st.st_mode)) m_placedLinks.insert({quint64(st.st_dev), quint64(st.st_ino)});
        return 0;
    });
}

bool PackagePlacement::destination(const QString &location, Target *to, QString *why)
{
    if (forCaller()) {
        // Its folders still to be made are made in places, each by the rule.
        const RequestRules::Verdict v = reach(location, to);
        const QString path = to->path;
        if (!v.allowed()) return refused(v, QStringLiteral("into %1, where no new bundle may go (%2).").arg(path, v.reason), why);
        const QStringList missing = std::exchange(to->toMake, {});
        for (const QString &name : missing) {
            if (!m_goesOn(why) || !m_allowsFolder(why)) return false;
            CallerPlaces::Place made;
            bool isNew = false;
            const RequestRules::Verdict madeVerdict = CallerPlaces::makeFolder(to->place, name, &made, &isNew);
            if (!madeVerdict.allowed())
                return refused(madeVerdict, QStringLiteral("into %1, where no new bundle may go (%2).").arg(path, madeVerdict.reason), why);
            if (isNew) {
                auto step = std::make_unique<Step>();
                step->kind = Step::Made;
                step->to.place = to->place;
                step->to.path = to->place.path();
                step->name = name;
                step->placed = made.way().back();
                m_steps.push_back(std::move(step));
            }
            to->place = made;
        }
        to->folder = std::make_shared<Descriptor>(::dup(to->place.folder()));
        to->path = to->place.path();
        return true;
    }
    QStringList names;
    if (!locationNames(location, &names, why)) return false;
    SharedFolder folder = std::make_shared<Descriptor>(::dup(m_target));
    QString path = m_targetPath;
    for (const QString &part : std::as_const(names)) {
        if (!m_goesOn(why)) return false;
        path = QDir::cleanPath(path + QLatin1Char('/') + part);
        struct stat st;
        int error = lookAt(folder->get(), part, &st);
        if (error == ENOENT) {
            if (!m_allowsFolder(why)) return false;
            if (::mkdirat(folder->get(), QFile::encodeName(part).constData(), 0755) != 0) {
                *why = path + QStringLiteral(": ") + errorText(errno);
                return false;
            }
            error = lookAt(folder->get(), part, &st);
            if (error == 0) {
                auto step = std::make_unique<Step>();
                step->kind = Step::Made;
                step->to.folder = folder;
                step->to.path = QFileInfo(path).absolutePath();
                step->name = part;
                step->placed = identityOf(st);
                m_steps.push_back(std::move(step));
            }
        }
        if (error != 0) {
            *why = path + QStringLiteral(": ") + errorText(error);
            return false;
        }
        if (S_ISLNK(st.st_mode) && !mayFollow(st, path, why)) return false;
        SharedFolder next = openFolderAt(folder->get(), part, S_ISLNK(st.st_mode));
        if (!next->isOpen()) {
            *why = path + QStringLiteral(": not a folder");
            return false;
        }
        folder = next;
    }
    to->folder = folder;
    to->path = path;
    return true;
}

bool PackagePlacement::place(const CallerFiles::Staging &stagingFolder, const QString &unpacked, const QString &location, QString *why)
{
    // The journal of a replacement names the staging folder by the path it was
    // made at, which a replay in another process follows (never by this
    // process's descriptor).
    const int staging = stagingFolder.folder();
    const QString stagingPath = stagingFolder.path();
    m_staging = staging;
    m_stagingPath = stagingPath;
    Target to;
    if (!destination(location, &to, why)) return false;
    const SharedFolder from = openFolderAt(staging, unpacked);
    if (!from->isOpen()) {
        *why = joined(stagingPath, unpacked) + QStringLiteral(": ") + errorText(errno);
        return false;
    }
    // Reached afresh for each component: an earlier one may have placed a link on the way.
    if (!forCaller()) notePlacedLinks(staging, unpacked);
    if (!m_goesOn(why)) return false;
    return merge(from->get(), joined(stagingPath, unpacked), to, Mode::Place, why);
}

bool PackagePlacement::merge(int from, const QString &fromPath, const Target &to, Mode mode, QString *why)
{
    const bool caller = forCaller();
    for (const QString &name : namesIn(from)) {
        if (!m_goesOn(why)) return false;
        const QString target = joined(to.path, name);
        struct stat source;
        if (lookAt(from, name, &source) != 0) {
            *why = target + QStringLiteral(": ") + errorText(errno);
            return false;
        }
        struct stat there;
        const int lookedAt = to.exists() ? lookAt(to.fd(), name, &there) : ENOENT;
        if (lookedAt != 0 && lookedAt != ENOENT) {
            *why = target + QStringLiteral(": ") + errorText(lookedAt);
            return false;
        }
        const bool exists = lookedAt == 0;
        const bool plainFolder = S_ISDIR(source.st_mode) && !CallerPlaces::isBundleName(name);
        const SharedFolder sourceFolder = plainFolder ? openFolderAt(from, name) : nullptr;
        Target written = to;
        if (caller) {
            // Folders merge into folders, reached without a link.
            if (plainFolder && exists && S_ISDIR(there.st_mode)) {
                Target inside;
                inside.folder = openFolderAt(to.fd(), name);
                inside.path = target;
                if (!inside.folder->isOpen() || !sourceFolder->isOpen()) {
                    *why = target + QStringLiteral(": ") + errorText(errno);
                    return false;
                }
                if (!merge(sourceFolder->get(), joined(fromPath, name), inside, mode, why)) return false;
                continue;
            }
            // Anything else is a bundle, placed in a place by the rule (where
            // the folder is still to be made, its check looked at it).
            if (to.exists()) {
                QString where;
                if (const RequestRules::Verdict v = placeOf(to, &written.place, &where); !v.allowed())
                    return refused(v, target + QStringLiteral(", ") + where, why);
            }
            // (Below folders still to be made, in an install folder as their check found, the place is theirs.)
            const RequestRules::Verdict placeable =
                CallerPlaces::mayPlace(from, name, to.toMake.isEmpty() ? written.place : CallerPlaces::Place(), name);
            if (!placeable.allowed()) {
                if (placeable.code == RequestRules::kRefusedPlace)
                    return refused(QStringLiteral("%1, which is no bundle in an install folder.").arg(target), why);
                if (placeable.code == RequestRules::kRefusedOutsideInstallFolders)
                    return refused(QStringLiteral("%1, which is no bundle in an install folder (%2).").arg(target, placeable.reason), why);
                return refused(placeable, QStringLiteral("%1, where no new bundle may go (%2).").arg(target, placeable.reason), why);
            }
            QString kept;
            if (m_kept.touches(written.place, name, &kept, to.toMake))
                return refused(QStringLiteral("%1, in, at or around a bundle it must leave unchanged.").arg(target), why);
            if (mode == Mode::Check) {
                QString what;
                QString overdue;   // the check looks at the turn's time at every item
                int failedLook = 0;
                if (!Platform::holdsOnlyFilesFoldersAndInnerLinks(
                        from, name, &what, [&] { return (overdue = CallerFiles::Turn::keptTooLong()).isEmpty(); }, &failedLook)) {
                    if (!overdue.isEmpty()) {
                        *why = QStringLiteral("Error - the install was stopped: %1.").arg(overdue);
                        return false;
                    }
                    // In root's own staging folder, a look the system failed finds nothing of the package's.
                    if (failedLook != 0)
                        return refused({RequestRules::kCouldNotLook, QStringLiteral("%1 (%2)").arg(target, what)}, QString(), why);
                    return refused(QStringLiteral("%1, a bundle that may hold only files, folders and links that stay inside it (%2).")
                                       .arg(target, what),
                                   why);
                }
            }
            if (exists) {
                const RequestRules::Verdict replacing = ReplacementRule::check(to.fd(), name, target, from, name, m_rules.caller);
                if (!replacing.allowed())
                    return refused(QStringLiteral("%1, which may not replace the installed bundle there (%2).").arg(target, replacing.reason),
                                   why);
            }
            if (mode == Mode::Check) continue;
        } else {
            const bool link = exists && S_ISLNK(there.st_mode);
            struct stat resolved;
            const bool targetIsFolder = exists
                                        && (S_ISDIR(there.st_mode)
                                            || (link && ::fstatat(to.fd(), QFile::encodeName(name).constData(), &resolved, 0) == 0
                                                && S_ISDIR(resolved.st_mode)));
            if (plainFolder && targetIsFolder) {
                if (link && !mayFollow(there, target, why)) return false;
                Target inside;
                inside.folder = openFolderAt(to.fd(), name, link);
                inside.path = target;
                if (!inside.folder->isOpen() || !sourceFolder->isOpen()) {
                    *why = target + QStringLiteral(": ") + errorText(errno);
                    return false;
                }
                if (!merge(sourceFolder->get(), joined(fromPath, name), inside, mode, why)) return false;
                continue;
            }
            if (exists && S_ISDIR(there.st_mode) && !S_ISDIR(source.st_mode) && !CallerPlaces::isBundleName(name)) {
                *why = target + QStringLiteral(": a folder is not replaced by a file");
                return false;
            }
        }
        // A mark asked away goes from root's own copy of what is placed at that
        // path, and from nothing else.
        if (mode == Mode::Place && !m_rules.removeQuarantineAt.isEmpty() && target == m_rules.removeQuarantineAt) {
            QString overdue;
            if (!BundleSwap::removeQuarantineAt(from, name, [&] { return (overdue = CallerFiles::Turn::keptTooLong()).isEmpty(); })
                && !overdue.isEmpty()) {
                *why = QStringLiteral("Error - the install was stopped: %1.").arg(overdue);
                return false;
            }
        }
        // The write, by the rule for a caller (looked at again where it happens).
        auto step = std::make_unique<Step>();
        step->from = std::make_shared<Descriptor>(::dup(from));
        step->fromPath = fromPath;
        step->to = written;
        step->name = name;
        step->placed = identityOf(source);
        RequestRules::Verdict result;
        if (!exists) {
            step->kind = Step::Moved;
            if (caller) result = CallerPlaces::moveInto(from, name, written.place, name);
            else if (const int error = Platform::renameAt(from, name, to.fd(), name, Platform::RenameMode::NoReplace))
                result = {RequestRules::kRefusedPath, target + QStringLiteral(": ") + errorText(error)};
        } else {
            // The replaced item goes aside in the staging folder, which goes at the end.
            step->kind = Step::Replaced;
            const QString aside = QStringLiteral("aside-") + QString::number(++m_asides);
            step->replacedPath = joined(m_stagingPath, aside);
            result = caller ? CallerPlaces::replace(from, name, joined(fromPath, name), written.place, name, identityOf(there), m_staging,
                                                    aside, joined(m_stagingPath, aside), &step->replaced)
                            : replaceAt(from, name, joined(fromPath, name), to.fd(), target, identityOf(there), m_staging, aside,
                                         joined(m_stagingPath, aside), &step->replaced);
            // Where it was exchanged into the new item's name, the step's own descriptor of that folder reaches it later.
            if (result.allowed() && step->replaced.folder != m_staging) {
                step->replaced.folder = step->from->get();
                step->replacedPath = joined(fromPath, name);
            }
        }
        if (!result.allowed()) {
            if (caller) return refused(result, QStringLiteral("%1, where no new bundle may go (%2).").arg(target, result.reason), why);
            *why = result.reason;
            return false;
        }
        m_steps.push_back(std::move(step));
    }
    return true;
}

void PackagePlacement::takeBack()
{
    // Every step goes back, however long the work has taken: what is left half
    // placed would stay so.
    for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step) {
        const Step &s = **step;
        const bool caller = forCaller();
        switch (s.kind) {
        case Step::Made:
            if (caller) CallerPlaces::removeFolder(s.to.place, s.name, s.placed);
            else if (CallerPlaces::identityAt(s.to.fd(), s.name) == s.placed)
                ::unlinkat(s.to.fd(), QFile::encodeName(s.name).constData(), AT_REMOVEDIR);
            break;
        case Step::Moved:
            if (caller) CallerPlaces::moveOut(s.to.place, s.name, s.placed, s.from->get(), s.name);
            else if (CallerPlaces::identityAt(s.to.fd(), s.name) == s.placed)
                Platform::renameAt(s.to.fd(), s.name, s.from->get(), s.name, Platform::RenameMode::NoReplace);
            break;
        case Step::Replaced: {
            // What it replaced takes its place again, where what it put there is still there.
            CallerPlaces::Replaced unused;
            const QString back = QStringLiteral("back-") + QString::number(++m_asides);
            if (caller)
                CallerPlaces::replace(s.replaced.folder, s.replaced.name, s.replacedPath, s.to.place, s.name, s.placed, m_staging, back,
                                      joined(m_stagingPath, back), &unused);
            else
                replaceAt(s.replaced.folder, s.replaced.name, s.replacedPath, s.to.fd(), joined(s.to.path, s.name), s.placed, m_staging,
                          back, joined(m_stagingPath, back), &unused);
            break;
        }
        }
    }
    m_steps.clear();
}
