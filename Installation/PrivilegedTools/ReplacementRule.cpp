/*
 * Compares an installed bundle with the new one meant to take its place, by identifier, then
 * owner, then build, then signature, and stops at the first question that fails. Each refusal has
 * its own code, and an empty Verdict lets the replacement through. The installed bundle's facts
 * come from files that RequestRules::checkFactsUnderRootControl opened, while the new bundle is
 * read below the folder descriptor passed in.
 */
#include "Installation/PrivilegedTools/ReplacementRule.h"

#include "Installation/PrivilegedTools/SignedUpdate.h"
#include "Inventory/CodeSignature.h"
#include "Platform/Descriptors.h"
#include "Platform/FolderDescriptors.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace ReplacementRule {

using RequestRules::Verdict;

Verdict check(int installedFolder, const QString &installedName, const QString &installedPath, int folder,
              const QString &name, std::optional<uid_t> caller)
{
    QString why;
    const QVariantMap info = RequestRules::infoDictionaryAt(folder, name, &why);
    const QString identifier = info.value(QStringLiteral("CFBundleIdentifier")).toString();
    if (identifier.isEmpty()) return {RequestRules::kRefusedNotABundle, why};
    struct stat st;
    if (::fstatat(installedFolder, QFile::encodeName(installedName).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {RequestRules::kRefusedNotABundle, installedPath + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))};
    // Without a caller this is false, so the build and signature rules below apply. With caller
    // 501 and an installed bundle owned by 501 it is true, and only the identifiers are compared.
    const bool callers = caller && st.st_uid == *caller;
    // The installed identifier, versions, signer and team are read only from files
    // nobody but root changes, as they were checked (the folder of executables
    // among them: an executable missing reads as unsigned).
    const auto checkFacts = [&](const QStringList &files, RequestRules::FactFiles *opened) {
        return RequestRules::checkFactsUnderRootControl(installedFolder, installedName, installedPath, files, caller, opened);
    };
    // An allowed verdict leaves one entry for the one path asked for, so front() exists. The entry
    // stays unopened where the file is missing, and the identifier then comes back empty.
    RequestRules::FactFiles infoFile;
    Verdict facts = checkFacts({QStringLiteral("Contents/Info.plist")}, &infoFile);
    if (!facts.allowed()) return facts;
    const QVariantMap installedInfo = RequestRules::infoDictionaryOfFile(infoFile.front()->get(), installedPath, &why);
    const QString installedIdentifier = installedInfo.value(QStringLiteral("CFBundleIdentifier")).toString();
    if (installedIdentifier.isEmpty()) return {RequestRules::kRefusedNotABundle, why};
    if (identifier != installedIdentifier)
        return {RequestRules::kRefusedOtherIdentifier, QStringLiteral("the new bundle is %1, the installed one %2").arg(identifier, installedIdentifier)};
    if (callers) return {};
    // The installed info goes first, since the question is whether the installed build is the
    // newer one. Exchanging the arguments would refuse updates and let older builds pass.
    if (SignedUpdate::isNewerBuild(installedInfo, info))
        return {RequestRules::kRefusedNotNewer, QStringLiteral("the new bundle is version %1, older than the installed %2")
                                                    .arg(SignedUpdate::versionText(info), SignedUpdate::versionText(installedInfo))};
    // The bundle is named by way of the open folder, because installedPath serves only for
    // messages.
    const QString installed = QString::fromLatin1(Platform::descriptorPath(installedFolder)) + QLatin1Char('/') + installedName;
    QStringList executableFiles{QStringLiteral("Contents/MacOS")};
    const QString installedExecutable = CodeSignatureHelper::executableForBundle(installed, installedInfo);
    if (installedExecutable.startsWith(installed + QLatin1Char('/'))) executableFiles << installedExecutable.mid(installed.size() + 1);
    RequestRules::FactFiles executableFile;
    facts = checkFacts(executableFiles, &executableFile);
    if (!facts.allowed()) return facts;
    // The first entry belongs to Contents/MacOS, which is a folder and so is checked but not
    // opened. A second one exists only where the executable lies inside the bundle, so the size is
    // asked before back() is taken for the executable.
    const QString installedSignature =
        executableFile.size() > 1 && executableFile.back()->isOpen()
            ? CodeSignatureHelper::developerSignatureOfExecutable(QString::fromLatin1(Platform::descriptorPath(executableFile.back()->get())))
            : QString();
    if (installedSignature.isEmpty())
        return {RequestRules::kRefusedUnsignedInstalled,
                installedPath + QStringLiteral(" carries no signature of a signer or team: only the administrator replaces it")};
    // The signature is read only from an executable that lies in the copy.
    const QString staged = QString::fromLatin1(Platform::descriptorPath(folder)) + QLatin1Char('/') + name;
    const QString executable = CodeSignatureHelper::executableForBundle(staged, info);
    // The part cut from the executable's path begins with a slash, so "New.app" and
    // "/Contents/MacOS/Tool" join to a path relative to `folder`. O_NONBLOCK keeps the open from
    // waiting on a FIFO.
    const Platform::Descriptor file(executable.startsWith(staged + QLatin1Char('/'))
                                        ? Platform::openBeneath(folder, name + executable.mid(staged.size()), O_RDONLY | O_NONBLOCK,
                                                                Platform::LinksOnTheWay::StayingInside)
                                        : -1);
    // `st` is overwritten here, which is harmless because the installed bundle's owner has already
    // gone into `callers`.
    const QString signature = file.isOpen() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)
                                  ? CodeSignatureHelper::developerSignature(staged, info)
                                  : QString();
    // The installed signature is known to be filled by now, so two empty signatures cannot meet
    // here.
    if (CodeSignatureHelper::isSameSignerOrTeam(signature, installedSignature)) return {};
    return {RequestRules::kRefusedOtherSignature,
            QStringLiteral("the new bundle is signed by {%1}, the installed one by {%2}").arg(signature, installedSignature)};
}

} // namespace ReplacementRule
