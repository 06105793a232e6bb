// Where root writes for a caller, and the writes themselves: the one rule that
// every route of the root tools keeps when it places, makes, exchanges or
// removes something for a user of the helper tool (its swap, its update from a
// signed archive, and the package installer it runs with "-forCaller"), and
// the only code that does those writes.
//
// Root writes for a caller only into a place: a folder
// - that is one of the install folders or lies below one;
// - that is reached from "/" one name at a time without a link, every folder on
//   the way, the place itself included, belonging to root, written by nobody
//   else (neither its group nor others may write it, sticky or not) and passed
//   through by everybody: so nobody but root changes what its path leads to,
//   and a folder only root may enter (where root stages its own work) is never
//   a place;
// - that lies in no bundle: no folder on the way below the install folder has
//   an extension in its name, holds "Contents/Info.plist" or holds a "Contents"
//   that is a link; a folder that is still to be made counts by its name;
// - that is neither in nor at a bundle root leaves unchanged (the program's
//   own: Kept), nor replaces one that holds it.
// Root's own folders (the tools' folder, its line of turns, the records of its
// staging folders, its journals) lie below no install folder: no place is there.
// The install folder itself, and the folders above it, may be made where they
// are missing, as the system would make them; the names of every folder made
// below it come from the caller and count by the rule. A folder on the way to
// an install folder (root's alone as the folders above an install folder are)
// takes nothing but those folders and root's own staging folders (stage()).
// What root places in a place is a bundle: a folder whose name has an
// extension (isBundleName), and nothing else.
//
// The rule is looked at where the write happens: every write goes through the
// open descriptor of its place, right after a new walk from "/" by the place's
// path that must reach that very folder, still root's alone. An exchange
// replaces only the item the rule was looked at for: where another item has
// come to its name, the write is undone and refused. Nothing is removed by its
// name: an item goes only where it is still the one that was placed.
//
// A look (or a write) the system fails tells what lies there where its error
// says so: nothing, no folder, a link, an item root may not enter or change, a
// name taken; that is a refusal. Any other error (too many open files, an I/O
// error, no memory, no space, ...) tells nothing of the place: the answer is
// kCouldNotLook, no refusal, and the request fails with the reason.
#pragma once

#include "Installation/PrivilegedTools/RequestRules.h"
#include "Platform/AuditToken.h"
#include "Platform/FolderDescriptors.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace CallerFiles {
class Staging;
}

namespace CallerPlaces {

using RequestRules::Verdict;

struct PlaceMaking;

// A place root may write into for a caller, open as the rule found it.
class Place {
public:
    bool isOpen() const { return m_folder && m_folder->isOpen(); }
    int folder() const { return m_folder ? m_folder->get() : -1; }
    // The path it was reached by (for messages, journals and the next look).
    const QString &path() const { return m_path; }
    // The folders from "/" down to it, itself last.
    const std::vector<Platform::FileIdentity> &way() const { return m_way; }
    // The install folder it lies in, or on the way to.
    const QString &installFolder() const { return m_installFolder; }
    // Whether it lies above its install folder, on the way to it: it takes no
    // bundle, only the install folder's own folders and root's staging folders.
    bool onTheWay() const { return m_onTheWay; }

private:
    friend struct PlaceMaking;
    std::shared_ptr<Platform::Descriptor> m_folder;
    QString m_path;
    QString m_installFolder;
    bool m_onTheWay = false;
    std::vector<Platform::FileIdentity> m_way;
};

// Opens the folder at the path as a place, by the rule, for the install folders
// given. Where `missing` is given, the path may lead past the folders that
// exist: `place` is then the last of them that lies in or below the install
// folder (not open where even the install folder is missing) and `missing` the
// names still to be made below it, each of which the rule looks at by its name.
// Refusals: kRefusedOutsideInstallFolders, kRefusedPath (no clean absolute path,
// a link, no folder, a folder others may not pass through),
// kRefusedFolderNotRootControlled (a folder on the way others may change),
// kRefusedPlace (in a bundle); kCouldNotLook where a look failed otherwise.
Verdict open(const QString &path, const QStringList &installFolders, Place *place, QStringList *missing = nullptr);
// The same for a folder that may also lie on the way to an install folder (the
// target a package installer stages in): a place that takes no bundle where it
// lies above every install folder it leads to.
Verdict openOnTheWay(const QString &path, const QStringList &installFolders, Place *place);
// The folder of the name in the place, as a place (it must exist).
Verdict enter(const Place &parent, const QString &name, Place *child);
// Looks at the place again where a write is about to happen: a walk from "/" by
// its path must reach that very folder, still a place by the rule.
Verdict lookAgain(const Place &place);

// Whether a name is a bundle's by its form: it has an extension.
bool isBundleName(const QString &name);

// The items root leaves unchanged for every caller (the bundles of the
// program's own executables), as their identities show them: no write goes
// into one, at one, or in place of an item that holds one. An item that does
// not exist is known by its path, whatever the case of its letters.
class Kept {
public:
    explicit Kept(const QStringList &paths = {});
    // Whether a write of the item of the name into the place (the item that is
    // at that name now, where one is) touches a kept item; why, where it does.
    // Without a name: whether the place lies in one. `toMake` names the folders
    // between the place and the item that are still to be made.
    bool touches(const Place &place, const QString &name, QString *why, const QStringList &toMake = {}) const;

private:
    bool touchesPath(const QString &path) const;

    struct Item {
        QString path;
        std::optional<Platform::FileIdentity> identity;
        std::vector<Platform::FileIdentity> way;   // the folders from "/" down to it
    };
    std::vector<Item> m_items;
};

// The writes. Each looks at its place again first (lookAgain) and refuses
// where the rule no longer holds; the system's error of a write is a
// refusal with code kRefusedPath and the reason where it tells what lies
// there, else kCouldNotLook.

// Makes a folder of the name in the place for root (mode 0755) and opens it as
// a place; a folder that is there already is entered (`isNew` says which).
// Below the install folder its name counts by the rule: one with an extension
// is no place (kRefusedPlace); above it, only a folder on the install folder's
// own path is made.
Verdict makeFolder(const Place &parent, const QString &name, Place *made, bool *isNew = nullptr);
// Whether the item of `fromName` in the open folder may be placed at `name`
// in the place: a folder with a bundle's name, into a place in or below an
// install folder (kRefusedPlace, kRefusedOutsideInstallFolders where not).
// moveInto and replace ask it too.
Verdict mayPlace(int fromFolder, const QString &fromName, const Place &into, const QString &name);
// Makes root's staging folder (CallerFiles::Staging) in the place, which may
// lie on the way to its install folder: looked at again first.
Verdict stage(const Place &place, const QString &prefix, std::unique_ptr<CallerFiles::Staging> *staging);
// The same where the work may be the administrator's own: with a place (a
// caller's work) by the rule, without one in the open folder as it is.
Verdict stage(const Place *place, int folder, const QString &prefix, std::unique_ptr<CallerFiles::Staging> *staging);
// Moves the item of the name in the open folder (one of root's own) to the
// name in the place, which must be free.
Verdict moveInto(int fromFolder, const QString &fromName, const Place &into, const QString &name);
// Puts the item of `fromName` in the open folder (root's own, on the place's
// volume) in place of the item of `name` in the place, which must still be the
// item of `replaced`: in one exchange, or two renames under the root tools'
// journal (SwapJournal.h), the replaced item going to `asideName` in the
// folder `asideFolder` (root's own; at `asidePath`) where there is no exchange.
// Answers where the replaced item lies now. Where another item had come to the
// name, it is put back and the write refused (kRefusedPath).
struct Replaced {
    int folder = -1;
    QString name;
};
Verdict replace(int fromFolder, const QString &fromName, const QString &fromPath, const Place &into, const QString &name,
                const Platform::FileIdentity &replaced, int asideFolder, const QString &asideName, const QString &asidePath,
                Replaced *where);
// Moves the item of the name in the place out, to the free name in the open
// folder (root's own), where it is still the item of `identity`; one that is
// another item is left where it is (ESTALE).
Verdict moveOut(const Place &from, const QString &name, const Platform::FileIdentity &identity, int toFolder, const QString &toName);
// Removes the empty folder of the name in the place where it is still the
// folder of `identity`.
Verdict removeFolder(const Place &in, const QString &name, const Platform::FileIdentity &identity);

// The identity of the item of the name in the open folder (no link followed).
std::optional<Platform::FileIdentity> identityAt(int folder, const QString &name);

} // namespace CallerPlaces
