// What the privileged helper tool may do for a caller: the rules every request
// is checked against before anything is touched.
//
// - A bundle that is replaced or backed up is a folder of a bundle kind that
//   updates install (an application, a plug-in, a screen saver, ...) with an
//   Info.plist that names its identifier, in a place where root writes for a
//   caller (CallerPlaces.h: below one of the install folders, "/Applications"
//   and the system folders of the other kinds as Mac paths, every folder on the
//   way root's alone and passed through by everybody, in no bundle).
// - Where a replaced bundle is not the caller's own, what decides the request
//   (its identifier, signer, team and key) is read only from files nobody but
//   root (or the bundle's owner) can change (checkFactsUnderRootControl).
// - A swap's new bundle lies in a folder of the caller's own, on a path whose
//   folders belong to root or the caller; everything in it belongs to the caller,
//   and it has the identifier of the bundle it replaces. A destination under
//   another name or in another folder is a free name of the new bundle's kind in
//   an install folder, beside the installed bundle or in a place
//   (CallerPlaces.h).
// - A backup is a new ".zip" or ".dmg" file (as asked) directly in the folder the
//   request's bookmark names, a folder of the caller's own.
// - An installer package is a file of the caller's own in such a folder, no
//   larger than a download may be and leaving the Mac root's volume the free
//   space downloads keep (CallerFiles.h); the package installer may place
//   nothing but bundles into install folders, and follows no link on its way
//   there.
// - The update from a signed archive replaces a bundle as a swap does, from an
//   archive file of the caller's own in such a folder (SignedUpdate.h checks it).
// - The program's own bundle (the one that holds an executable the tool serves)
//   is replaced only from its signed archive: no swap and no package touches it
//   (CallerPlaces::Kept, by the items' identities).
//
// No checked path may pass a link: every folder is opened from "/" one name at a
// time without following one. The checked folders stay open while the checked
// request is carried out, and the work is done through them, so renaming or
// replacing a folder afterwards does not change what is used.
#pragma once

#include "Platform/FolderDescriptors.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

#include <sys/types.h>
#include <vector>

namespace CallerPlaces {
class Place;
}

namespace RequestRules {

// The refusal codes (beside the swap's own failure codes).
enum Refusal : int {
    kAllowed = 0,
    kRefusedPath = 20,                 // not an absolute, clean path, or one that passes a link or a folder others may not pass
    kRefusedNotABundle = 21,           // no folder of a bundle kind with an identifier
    kRefusedOutsideInstallFolders = 22,
    kRefusedFolderNotRootControlled = 23,   // a folder on the way, or where root would write, that others than root can change
    kRefusedNotTheCallersFolder = 24,  // a new bundle, package or backup outside the caller's own folders
    kRefusedNotTheCallersItem = 25,    // something in the new bundle or the package that is not the caller's
    kRefusedOtherIdentifier = 26,
    kRefusedDestination = 27,          // a destination that is no free bundle name of the new bundle's kind
    kRefusedBackupName = 28,
    kRefusedOtherSignature = 29,       // a signed bundle replaced by one of another signer and team, or unsigned
    kRefusedSignature = 30,            // an archive not signed with the key of the bundle it would replace
    kRefusedArchive = 31,              // an archive that cannot be unpacked or holds no bundle of the identifier
    kRefusedContents = 32,             // a bundle that holds what is no file, folder or link staying inside it
    kRefusedNotNewer = 33,             // an archive's bundle that is no newer build than the installed one, a package's that is older
    kRefusedProgramsOwnBundle = 34,    // the program's own bundle, replaced only from its signed archive
    kRefusedFactsNotRootControlled = 35,   // a fact of an installed bundle in a file another user can change
    kRefusedTooLarge = 36,             // more bytes of the caller's than a download brings or the volume can take
    kRefusedUnsignedInstalled = 37,    // an installed bundle of another's without a signer or team: the administrator's to replace
    kRefusedPlace = 38,                // a write into a bundle (CallerPlaces.h: where root writes nothing for a caller)
    // No refusal: a look at the file system, or a write, failed for another
    // reason than what lies there (too many open files, an I/O error, no
    // memory, no space, ...). The request fails with the reason; nothing was
    // found that the rule refuses (CallerPlaces.h).
    kCouldNotLook = 39,
};

// The deepest a folder may lie below a new bundle (its own items lie at depth
// 1): a request's check refuses a deeper one, and so does the swap's own walk of
// the tree (which the caller may deepen meanwhile). Every walk of a tree holds a
// descriptor or two for each folder on its way.
inline constexpr int kDepthLimit = 256;
// The most items a new bundle of a request may hold (more are refused).
inline constexpr qint64 kItemLimit = 2000000;

struct Verdict {
    int code = kAllowed;
    QString reason;
    bool allowed() const { return code == kAllowed; }
    bool couldNotLook() const { return code == kCouldNotLook; }
};

// The install folders (Mac paths): where root writes for a caller is for
// CallerPlaces.h to say, and nothing else.
QStringList installFolders();
// The bundle kinds (lower-case extensions) updates install.
bool isBundleKind(const QString &extension);

struct CheckedSwap {
    QString installed;
    QString destination;
    QString newBundle;
    QString identifier;        // the installed bundle's
    uid_t installedOwner = 0;
    // The places (CallerPlaces.h) of the installed bundle and of the
    // destination, open since they were checked (the destination's only when it
    // is not the installed bundle's own place), and the folder of the new bundle.
    std::shared_ptr<CallerPlaces::Place> installedPlace;
    std::shared_ptr<CallerPlaces::Place> destinationPlace;
    Platform::Descriptor newBundleFolder;
};
Verdict checkSwap(const QString &installed, const QString &destination, const QString &newBundle, uid_t caller,
                  CheckedSwap *checked);

// The Info.plist of the bundle of the name in the open folder, reached without a
// link; empty, with the reason, when there is none that names an identifier.
QVariantMap infoDictionaryAt(int folder, const QString &name, QString *why);

// The files a check of facts found, open as it checked them: one for each
// relative path, in their order (not open where the item is missing or is no file).
using FactFiles = std::vector<std::shared_ptr<Platform::Descriptor>>;

// Whether the files root reads an installed bundle's facts from (its identifier,
// key and versions in "Contents/Info.plist", its signer and team in its
// executable) are changed by nobody but root: the bundle of the name in the open
// folder (at the path, for messages) and the items of the relative paths beneath it, with every folder on
// their way, belong to root (or, where another user owns the bundle, to that
// user) and nobody else may write them (a sticky folder others may write is no
// exception: they may make a name in it); none of them is a link. An item that
// is missing passes (its folder was checked). A bundle of the caller's own is
// the caller's to update and is not checked. Where `opened` is given, it
// receives the files as they were checked: facts are read from them, never
// from a path looked up again.
Verdict checkFactsUnderRootControl(int folder, const QString &name, const QString &path, const QStringList &relativePaths,
                                   std::optional<uid_t> caller, FactFiles *opened = nullptr);
// The dictionary of an Info.plist file so opened (the bundle's path for
// messages); empty, with the reason, when it names no identifier.
QVariantMap infoDictionaryOfFile(int file, const QString &path, QString *why);

struct CheckedBackup {
    QString app;
    QString destination;
};
// bookmarkedFolder: the folder the request's bookmark resolves to.
Verdict checkBackup(const QString &app, const QString &destination, const QString &bookmarkedFolder, bool zip,
                    uid_t caller, CheckedBackup *checked);

struct CheckedPackage {
    QString package;   // the open package file, as other processes reach it through this process's descriptor
    QString newPath;   // empty when no quarantine mark is to be removed
    Platform::Descriptor file;
};
// newPath is kept where its quarantine mark is to be removed: the installer
// takes it only from a bundle it places at that path itself.
Verdict checkPackage(const QString &package, const QString &newPath, bool unquarantine, uid_t caller,
                     CheckedPackage *checked);
struct CheckedArchiveUpdate {
    QString installed;
    QString archive;
    std::shared_ptr<CallerPlaces::Place> installedPlace;   // the place of the installed bundle, open since it was checked
    Platform::Descriptor archiveFile;                      // the archive, open for reading
};
// The update of an installed bundle from a signed archive: the installed bundle
// as a swap's, in a place, the archive a file of the caller's own in a folder of
// the caller's own.
Verdict checkArchiveUpdate(const QString &installed, const QString &archive, uid_t caller, CheckedArchiveUpdate *checked);

// The program's own bundles, which the tool serves: for each allowed executable
// the outermost application bundle that holds it (the file itself when none
// does). Only its signed archive replaces such a bundle (CallerPlaces::Kept).
QStringList programBundles(const QStringList &executables);

} // namespace RequestRules
