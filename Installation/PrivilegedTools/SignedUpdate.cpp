#include "Installation/PrivilegedTools/SignedUpdate.h"

#include "DataModel/VersionComparators.h"
#include "Installation/DownloadSignature.h"
#include "Installation/InstallToolLimits.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/PrivilegedTools/CallerPlaces.h"
#include "Installation/PrivilegedTools/RequestRules.h"
#include "Platform/ChildProcess.h"
#include "Platform/Descriptors.h"
#include "Platform/FileCopy.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SignedUpdate {

namespace {

using Platform::Descriptor;

// The unpacking of a caller of its own, which holds no turn, ends after this long.
constexpr int kUnpackTimeLimitMs = 1800 * 1000;
// How often the wait for the unpacking looks at its turn and its caller.
constexpr int kUnpackLookMs = 200;

QString errnoText(int error = errno) { return QString::fromLocal8Bit(std::strerror(error)); }

BundleSwap::Result refused(int code, const QString &why) { return {BundleSwap::kSwapRefused, why, code}; }

// How this process and the processes it starts reach the item in the open folder.
QString pathIn(int folder, const QString &name)
{
    return Platform::descriptorPathForOtherProcesses(folder) + QLatin1Char('/') + name;
}

// The bundle of the kind and identifier in the folder, level by level and by
// name in each, as the program itself looks for it: its folder (open) and name.
// Folders of the kind are not entered; no link is followed. The search looks at
// its turn's time at every item: one kept too long finds nothing.
bool findBundle(int top, const QString &kind, const QString &identifier, Descriptor *found, QString *name)
{
    std::vector<std::shared_ptr<Descriptor>> level;
    level.push_back(std::make_shared<Descriptor>(::dup(top)));
    for (int depth = 0; depth < kBundleDepth && !level.empty(); ++depth) {
        std::vector<std::shared_ptr<Descriptor>> next;
        for (const std::shared_ptr<Descriptor> &folder : level) {
            std::vector<std::string> names;
            if (!folder->isOpen() || Platform::namesInFolder(folder->get(), &names) != 0) continue;
            std::sort(names.begin(), names.end());
            for (const std::string &entry : names) {
                if (!CallerFiles::Turn::keptTooLong().isEmpty()) return false;
                struct stat st;
                if (::fstatat(folder->get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
                const QString itemName = QFile::decodeName(QByteArray::fromStdString(entry));
                if (QFileInfo(itemName).suffix() != kind) {
                    next.push_back(std::make_shared<Descriptor>(
                        ::openat(folder->get(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
                    continue;
                }
                QString why;
                if (RequestRules::infoDictionaryAt(folder->get(), itemName, &why).value(QStringLiteral("CFBundleIdentifier")).toString()
                    != identifier)
                    continue;
                found->reset(::dup(folder->get()));
                *name = itemName;
                return found->isOpen();
            }
        }
        level = std::move(next);
    }
    return false;
}

} // namespace

QString versionText(const QVariantMap &info)
{
    const QString shortVersion = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
    return shortVersion.isEmpty() ? info.value(QStringLiteral("CFBundleVersion")).toString() : shortVersion;
}

QString publicKeyOf(const QVariantMap &info)
{
    const QString key = info.value(QStringLiteral("SUPublicEDKey")).toString().trimmed();
    // A bundle installed by a build from before the key was named as every
    // appcast updater names it; the same root-controlled file either way.
    return key.isEmpty() ? info.value(QStringLiteral("VelkoraPublicEDKey")).toString().trimmed() : key;
}

bool isNewerBuild(const QVariantMap &found, const QVariantMap &installed)
{
    const auto value = [](const QVariantMap &info, const char *key) { return info.value(QString::fromLatin1(key)).toString(); };
    const QZSUStandardVersionComparator *comparator = QZSUStandardVersionComparator::defaultComparator();
    const QString foundBundle = value(found, "CFBundleVersion");
    const QString installedBundle = value(installed, "CFBundleVersion");
    if (!foundBundle.isEmpty() && !installedBundle.isEmpty()) return comparator->compareVersion(installedBundle, foundBundle) < 0;
    const QString foundShort = value(found, "CFBundleShortVersionString");
    const QString installedShort = value(installed, "CFBundleShortVersionString");
    if (!foundShort.isEmpty() && !installedShort.isEmpty()) return comparator->compareVersion(installedShort, foundShort) < 0;
    const QString foundAny = foundBundle.isEmpty() ? foundShort : foundBundle;
    const QString installedAny = installedBundle.isEmpty() ? installedShort : installedBundle;
    return !foundAny.isEmpty() && comparator->compareVersion(installedAny, foundAny) < 0;
}

BundleSwap::Result install(const Request &request, const Unpack &unpack, const std::function<void(double)> &progress)
{
    const auto report = [&](double percent) {
        if (progress) progress(percent);
    };
    // The key, identifier and version come from files nobody but root changes
    // (where the bundle is not the caller's own), read from the very file checked.
    RequestRules::FactFiles checked;
    const RequestRules::Verdict facts =
        RequestRules::checkFactsUnderRootControl(request.installed.folder, request.installed.name, request.installed.path,
                                                 {QStringLiteral("Contents/Info.plist")}, request.caller, &checked);
    if (!facts.allowed()) return refused(facts.code, facts.reason);
    QString why;
    const QVariantMap installedInfo = RequestRules::infoDictionaryOfFile(checked.front()->get(), request.installed.path, &why);
    const QString identifier = installedInfo.value(QStringLiteral("CFBundleIdentifier")).toString();
    if (identifier.isEmpty()) return refused(RequestRules::kRefusedNotABundle, why);
    const QString key = publicKeyOf(installedInfo);
    if (DownloadSignature::ed25519PublicKey(key).isEmpty())
        return refused(RequestRules::kRefusedSignature, request.installed.path + QStringLiteral(" names no public key for its updates"));

    report(0);
    // Beside the installed bundle, entered by root alone, and removed once the turn
    // has ended; for a caller, only in a place.
    const QString prefix = QStringLiteral(".velkora-update-");
    std::unique_ptr<CallerFiles::Staging> made;
    if (const RequestRules::Verdict place = CallerPlaces::stage(request.installed.place, request.installed.folder, prefix, &made);
        !place.allowed())
        return refused(place.code, place.reason);
    const CallerFiles::Staging &staging = *made;
    if (!staging.isValid())
        return {BundleSwap::kSwapCopyFailed, QStringLiteral("no staging folder beside %1: %2").arg(request.installed.path, staging.why())};
    // The copy of the archive, its unpacking and the copy of its bundle take one
    // turn: what they were allowed to spend is not given to another copy meanwhile.
    const CallerFiles::Turn turn(request.stillWanted, [&] { report(-1); });
    if (!turn.held()) return {BundleSwap::kSwapLockFailed, turn.why()};
    const QString archive = QStringLiteral("archive");
    if (const int error = CallerFiles::copyFile(request.archive, staging.folder(), archive, InstallToolLimits::kLargestOwnUpdateDownload,
                                                [&](double done) { report(10 * done); }, &why)) {
        if (error == EFBIG || error == ENOSPC)
            return refused(RequestRules::kRefusedTooLarge, request.archivePath + QStringLiteral(" is not copied: ") + why);
        return {BundleSwap::kSwapCopyFailed, request.archivePath + QStringLiteral(": ") + why};
    }

    // Nothing of the archive is opened before its signature is found valid.
    if (DownloadSignature::verifyFile(pathIn(staging.folder(), archive), key, request.signature, &why) != DownloadSignature::Outcome::Valid)
        return refused(RequestRules::kRefusedSignature,
                       request.archivePath + QStringLiteral(" is not signed with the key of ") + request.installed.path
                           + QStringLiteral(": ") + why);
    report(15);

    if (request.stillWanted && !request.stillWanted())
        return {BundleSwap::kSwapCopyFailed, request.archivePath + QStringLiteral(" is not unpacked: its caller has gone away")};
    // The unpacking is not weighed ahead: it is looked at as it goes.
    const QString unpacked = QStringLiteral("unpacked");
    if (::mkdirat(staging.folder(), QFile::encodeName(unpacked).constData(), 0700) != 0)
        return {BundleSwap::kSwapCopyFailed, QStringLiteral("no folder to unpack into: ") + errnoText()};
    if (!unpack(pathIn(staging.folder(), archive), pathIn(staging.folder(), unpacked), &why))
        return refused(RequestRules::kRefusedArchive, request.archivePath + QStringLiteral(" could not be unpacked: ") + why);
    report(40);

    const Descriptor unpackedFolder(::openat(staging.folder(), QFile::encodeName(unpacked).constData(),
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Descriptor folder;
    QString name;
    if (!unpackedFolder.isOpen()
        || !findBundle(unpackedFolder.get(), QFileInfo(request.installed.name).suffix(), identifier, &folder, &name)) {
        if (const QString overdue = CallerFiles::Turn::keptTooLong(); !overdue.isEmpty())
            return {BundleSwap::kSwapCopyFailed, request.archivePath + QStringLiteral(": the search for its bundle was stopped: ") + overdue};
        return refused(RequestRules::kRefusedArchive, request.archivePath + QStringLiteral(" holds no bundle of ") + identifier);
    }
    const QVariantMap foundInfo = RequestRules::infoDictionaryAt(folder.get(), name, &why);
    if (!isNewerBuild(foundInfo, installedInfo))
        return refused(RequestRules::kRefusedNotNewer, QStringLiteral("%1 holds %2, which is not newer than the installed %3")
                                                           .arg(request.archivePath, versionText(foundInfo), versionText(installedInfo)));

    BundleSwap::Swap swap;
    swap.installed = request.installed;
    swap.destination = request.installed;
    swap.fresh = {folder.get(), name, QString::fromLatin1(Platform::descriptorPath(folder.get())) + QLatin1Char('/') + name};
    swap.removeQuarantine = request.removeQuarantine;
    swap.stillWanted = request.stillWanted;
    return BundleSwap::swapBundle(swap, [&](double percent) { report(45 + 0.55 * percent); });
}

Unpack unpackWithThisProgram(const QString &option, const std::function<bool()> &stillWanted)
{
    return [option, stillWanted](const QString &archive, const QString &folder, QString *why) {
        Platform::ChildProcess child;
        if (!child.start({Platform::runningExecutableFile(), option, archive, folder}, Platform::ChildProcess::Output::Merged, why,
                         Platform::ChildProcess::Input::Null))
            return false;
        QByteArray output;
        const auto started = std::chrono::steady_clock::now();
        QString stopped;
        for (;;) {
            // Looked at every little while, however much the unpacking says meanwhile.
            if (child.readOutput(Platform::ChildProcess::ReadUntil::Exit,
                                 [&](int, const QByteArray &bytes) { output += bytes.left(65536 - output.size()); }, {}, 0,
                                 kUnpackLookMs))
                break;
            if (stillWanted && !stillWanted()) stopped = QStringLiteral("its caller has gone away");
            else if (CallerFiles::Turn::holdLeft().count() >= 0) stopped = CallerFiles::Turn::keptTooLong();
            else if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(kUnpackTimeLimitMs))
                stopped = QStringLiteral("it took longer than the time limit");
            if (!stopped.isEmpty()) break;
        }
        if (!stopped.isEmpty()) {
            child.sendSignal(SIGKILL);
            child.waitForExit(5000);
            *why = QStringLiteral("the unpacking was stopped: ") + stopped;
            return false;
        }
        if (!child.wasSignalled() && child.exitStatus() == 0) return true;
        *why = QString::fromUtf8(output).trimmed();
        if (why->isEmpty()) why->append(QStringLiteral("the unpacking failed"));
        return false;
    };
}

} // namespace SignedUpdate
