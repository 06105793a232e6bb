// The rule a bundle obeys to take the place of an installed bundle, whether the
// privileged helper tool's swap puts it there or a package the tool installs
// (the package installer with "-forCaller"). It is checked on root's own
// copy of the new bundle, which no caller can change any more, against the
// installed bundle's facts as RequestRules::checkFactsUnderRootControl lets
// them be read (only from files nobody but root, or the bundle's owner, changes):
//
// - The new bundle names the installed bundle's identifier (kRefusedOtherIdentifier).
// - An installed bundle of the caller's own is the caller's to change anyway:
//   nothing more is asked of the new one.
// - Otherwise the new bundle is no older build than the installed one
//   (SignedUpdate::isNewerBuild; kRefusedNotNewer): the same build and newer
//   ones pass. The installed bundle must carry the signature of a signer or
//   team (kRefusedUnsignedInstalled: an unsigned bundle, or one signed ad hoc,
//   proves nobody's hand, so only the administrator replaces it), and the new
//   one must be signed by the same signer or team, by the rule the program
//   applies before it asks (CodeSignatureHelper::isSameSignerOrTeam;
//   kRefusedOtherSignature), its signature read only from an executable that
//   lies in the copy.
#pragma once

#include "Installation/PrivilegedTools/RequestRules.h"

#include <QString>

#include <optional>
#include <sys/types.h>

namespace ReplacementRule {

// Whether the bundle of `name` in the open folder `folder` (root's copy) may
// replace the installed bundle of `installedName` in the open folder
// `installedFolder` (at `installedPath`, for messages), for the caller's user;
// without one, every installed bundle counts as another user's.
RequestRules::Verdict check(int installedFolder, const QString &installedName, const QString &installedPath, int folder,
                            const QString &name, std::optional<uid_t> caller);

} // namespace ReplacementRule
