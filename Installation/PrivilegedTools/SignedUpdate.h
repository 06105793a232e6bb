// Replacing an installed bundle with the bundle of a signed archive, every check
// made where only root reaches the bytes: the work of the privileged helper tool
// and of the administrator tool for the program's own update.
//
// The key, identifier and version are read from the installed bundle's
// Info.plist only where nobody but root can change it, or the bundle is the
// caller's own (RequestRules::checkFactsUnderRootControl). The archive is copied
// into a staging folder beside the installed bundle that only the running user
// (root) may enter (recorded as root's: CallerFiles::Staging), when it is no larger than the download of the program's own
// update may be and leaves its volume the free space downloads keep
// (CallerFiles.h). There its EdDSA signature is verified against that key; only
// then is it unpacked there, by the extraction of the unpacking tools, which is
// not weighed ahead but stops before it leaves the volume less than the
// reserves, every entry and every folder made on an entry's way counted as the
// volume spends it (Programs/ArchiveTools/ArchiveExtraction.h), and is stopped
// once its turn is kept longer than a turn may be (CallerFiles::Turn); in what
// it holds the bundle of the installed
// one's kind and identifier is found (at most three folders down, never inside
// another bundle). That bundle must be a newer build than the installed one;
// then the bundle swap (BundleSwap.h) puts it in place, which checks its copy to
// hold nothing but files, folders and links that stay inside it. Whatever the
// caller checked before, as its user, counts for nothing here: a process of that
// user could have changed the archive or its unpacked copy since.
#pragma once

#include "Installation/PrivilegedTools/BundleSwap.h"
#include "Installation/PrivilegedTools/RequestRules.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace SignedUpdate {

// How deep below the unpacked folder the bundle may lie.
inline constexpr int kBundleDepth = 3;
// The most components the name of an entry of an update's archive may have: a
// bundle's own, and below it the deepest item a swap takes (a file in a folder
// RequestRules::kDepthLimit deep). The unpacking refuses a deeper entry before
// it writes it: nothing deeper could ever be copied.
inline constexpr int kEntryDepthLimit = kBundleDepth + RequestRules::kDepthLimit + 1;

// The public key (Base64 of an Ed25519 key) an installed bundle's Info.plist
// names for its updates: "SUPublicEDKey", else the name the program's own
// builds used before ("VelkoraPublicEDKey").
QString publicKeyOf(const QVariantMap &info);

// Whether the build of `found` is newer than the one of `installed` (two
// Info.plists): the bundle versions when both have one, else the short
// versions, else whatever each has.
bool isNewerBuild(const QVariantMap &found, const QVariantMap &installed);
// The version of an Info.plist as messages name it: the short version, else the
// bundle version.
QString versionText(const QVariantMap &info);

// Unpacks the archive file into the empty folder (both paths that reach root's
// staging); false with the reason.
using Unpack = std::function<bool(const QString &archive, const QString &folder, QString *why)>;

struct Request {
    BundleSwap::Item installed;   // its folder checked by the caller as it requires
    int archive = -1;             // the archive, open for reading
    QString archivePath;          // as the caller named it, for messages
    QString signature;            // the EdDSA signature (Base64) of the archive
    bool removeQuarantine = false;
    std::optional<uid_t> caller;  // the user the request is made for, where known
    // Whether the update is still wanted (its caller still there), asked while it
    // waits for its turn at copying into root's folders (CallerFiles::Turn), before
    // its unpacking and while its bundle is copied (BundleSwap::Swap); none:
    // always. Without the turn the update fails with BundleSwap::kSwapLockFailed;
    // given up later, with kSwapCopyFailed.
    std::function<bool()> stillWanted;
};

// The update; a refusal is kSwapRefused with one of RequestRules' codes
// (kRefusedFactsNotRootControlled, kRefusedTooLarge, kRefusedSignature,
// kRefusedArchive, kRefusedContents, kRefusedNotNewer). The progress function
// receives percentages from 0 to 100, and -1 each time the update, waiting for
// its turn, waits for other installations.
BundleSwap::Result install(const Request &request, const Unpack &unpack, const std::function<void(double percent)> &progress = {});

// The unpacking of install() by a process of its own: runs this program again
// (the file it runs, whatever its path shows now) as
//     <program> <option> <archive> <folder>
// and takes its exit status and output. The program answers that call with
// unpackInThisProcess (ArchiveTools' extraction). The process is stopped, and
// the unpacking fails, once the turn it runs in is kept longer than a turn may
// be (CallerFiles::Turn), once it is no longer wanted (`stillWanted`, asked
// every little while), or without a turn after half an hour; what it writes
// extends none of these.
Unpack unpackWithThisProgram(const QString &option, const std::function<bool()> &stillWanted = {});

} // namespace SignedUpdate
