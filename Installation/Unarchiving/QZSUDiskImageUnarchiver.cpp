/*
 * Copies what a disk image holds into a folder, by two independent routes that both drive the
 * hdiutil tool. The newer route runs attach, picks a device from the property list, mounts it
 * through a disk-arbitration session, copies, unmounts, detaches and drops the session, in that
 * order. Device node, mount point and session are kept in members between these steps, so one
 * object handles one extraction at a time. Callback results cross threads through a shared state
 * with a semaphore. The older route keeps its working state in local variables and reads the
 * tool's plain text output instead. Failures come back as optional errors, empty meaning success.
 */
#include "Installation/Unarchiving/QZSUDiskImageUnarchiver.h"

#include "Installation/InstallToolLimits.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/TaskHelpers.h"
#include "Platform/ChildProcess.h"
#include "Platform/Description.h"
#include "Platform/DiskImages.h"
#include "Platform/FileCopy.h"
#include "Platform/FileManager.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <csignal>
#include <cstring>
#include <unistd.h>

using namespace marlo;
using Platform::Error;

QString hdiutilToolPath()
{
    // The setting wins as soon as it holds text; whether a tool exists at that path is not checked
    // here, so a wrong path first shows when the process is started.
    const QString configured = defaultString(QStringLiteral("HdiutilToolPath"));
    if (!configured.isEmpty()) return configured;
    const QString bundled = resourcePath(QStringLiteral("hdiutil"));
    return bundled.isEmpty() ? QStringLiteral("/usr/bin/hdiutil") : bundled;
}

namespace {

const QString kDomain = QString::fromLatin1(kDMGUnarchiverErrorDomain);

Error dmgError(int code, const QString &description)
{
    return Error::withDescription(kDomain, code, description);
}

// An error that also carries the underlying error, or the text "nil" when there was none.
Error dmgError(int code, const QString &description, const std::optional<Error> &underlying)
{
    Error e = dmgError(code, description);
    if (underlying) {
        e.setUnderlyingError(*underlying);
        e.setUserInfoValue(QStringLiteral("NSUnderlyingError"), underlying->description());
    } else {
        e.setUserInfoValue(QStringLiteral("NSUnderlyingError"), QStringLiteral("nil"));
    }
    return e;
}

Error fileError(const QString &text, qint64 code = 512)
{
    // Turns the plain text that the file manager calls hand out into an error object. Callers that
    // know an errno value pass a code mapped from it; the others take the default or name their
    // own.
    return Error::withDescription(Error::kCocoaErrorDomain, code, text);
}

// "system: %d; subsystem: %d; error: %d" of a status code.
QString statusParts(int status)
{
    // The conversion to unsigned makes the shifts fill with zeros, since such codes are usually
    // negative as int. The top 6 bits, the next 12 and the low 14 are split apart: 0xF8DA0002
    // gives system 62, subsystem 872, error 2.
    const unsigned s = unsigned(status);
    return makeString("system: %d; subsystem: %d; error: %d", int(s >> 26), int((s >> 14) & 0xfff), int(s & 0x3fff));
}

// What the disk-arbitration callbacks leave for the waiting thread. Shared, so that
// a callback that arrives after the wait gave up writes into something alive.
struct CallbackState {
    // Starts at zero. The callback releases it once after writing its results, and the waiting
    // thread takes that one unit.
    QSemaphore done;
    std::mutex mutex;
    bool hasDescription = false;
    QString volumePath;
    // Empty means that the request was not refused.
    std::optional<Platform::DADissenter> dissenter;
};

bool waitFor(CallbackState &state)
{
    // True when the callback has answered, false when the time ran out. After false the callback
    // may still come and write, so the fields must be read under the mutex, and the caller has to
    // decide by this result and not by what the fields hold.
    return state.done.tryAcquire(1, InstallToolLimits::silenceLimitMilliseconds());
}

// Housekeeping entries of a mounted volume, not content of the image. The names are compared
// exactly, and just with the entries at the top of the volume.
const QStringList kSkippedVolumeItems{QStringLiteral(".Spotlight-V100"), QStringLiteral(".fseventsd"),
                                      QStringLiteral(".DocumentRevisions-V100"), QStringLiteral(".TemporaryItems"),
                                      QStringLiteral(".Trashes")};

} // namespace

// ---- QZSUDiskImageUnarchiver2 ----

bool QZSUDiskImageUnarchiver2::canUnarchivePath(const QString &path)
{
    // The suffix is the text after the last dot and the comparison respects case: "Tool.1.2.dmg"
    // is accepted, "Tool.DMG" is not.
    return QFileInfo(path).suffix() == QLatin1String("dmg");
}

QZSUDiskImageUnarchiver2::QZSUDiskImageUnarchiver2(const QString &archivePath, const QString &)
    : m_archivePath(archivePath)
{
}

QZSUDiskImageUnarchiver2::~QZSUDiskImageUnarchiver2()
{
    // unarchive() keeps this rule on its own. Whoever calls extractDMG() directly must call
    // relaseDASession() after an error, because its early returns leave the session in place.
    XQ_ASSERT_INFO(!m_session, QStringLiteral("session still held at teardown"));
}

QString QZSUDiskImageUnarchiver2::description() const
{
    return makeString("%@ <%@>", QStringLiteral("QZSUDiskImageUnarchiver2"), m_archivePath);
}

std::optional<Error> QZSUDiskImageUnarchiver2::unarchive()
{
    // Tested before a session is created, so this return has nothing to release.
    if (!QFileInfo::exists(m_archivePath)) {
        const Error e = dmgError(kDMGUnarchiverFileNotFound, QStringLiteral("DMG file not found"));
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>unarchive fileExistsAtPath %@", e.description());
        return e;
    }
    // On success the session was already dropped by unmountDrivePath(). On failure it may or may
    // not still be held, depending on how far the extraction came; the release below does nothing
    // when there is none.
    const std::optional<Error> error = extractDMG();
    if (error) {
        relaseDASession();
        return error;
    }
    XQ_ASSERT_INFO(!m_session, QStringLiteral("session still held after a successful extraction"));
    return std::nullopt;
}

void QZSUDiskImageUnarchiver2::relaseDASession()
{
    if (!m_session) return;
    // The session is taken off its queue before the reference goes, so that it is no longer
    // scheduled for callbacks when it is destroyed.
    m_session->setDispatchQueue(Platform::DAQueue::None);
    m_session.reset();
}

QStringList QZSUDiskImageUnarchiver2::hdiutilTaskWithCommand(const QString &command, const QString &path,
                                                             const QStringList &options)
{
    // The path comes last and each part is a list element of its own, so spaces in a path need no
    // quoting. An attach gives tool, "attach", "-plist", "-nomount", image path. The detach
    // callers append "-force" behind the device node.
    QStringList commandLine{hdiutilToolPath(), command};
    commandLine << options << path;
    return commandLine;
}

std::optional<Error> QZSUDiskImageUnarchiver2::extractDMG()
{
    // A held session means that an extraction is under way or that an earlier one was not cleaned
    // up. Going on would overwrite the session, the device node and the mount point that it still
    // needs.
    if (m_session) {
        const Error e = dmgError(kDMGUnarchiverSessionAlreadyActive, QStringLiteral("Session already active"));
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>extractDMG ImageUnarchiverErrorCodeSessionAlreadyActive %@",
                     e.description());
        return e;
    }
    m_session = Platform::DASession::create();

    // The proposed mount point.
    const QString temporary = Platform::temporaryDirectory();
    if (temporary.isEmpty()) {
        const Error e = dmgError(kDMGUnarchiverCannotCreateMountPoint, QStringLiteral("proposedMountPoint"));
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>extractDMG proposedMountPoint %@", e.description());
        return e;
    }
    // A fresh UUID in the name keeps simultaneous extractions from sharing a mount point.
    const QString proposedMountPoint =
        temporary + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto *fm = Platform::FileManager::defaultManager();
    bool isDirectory = false;
    // A symbolic link is tested for separately, so that it counts as existing even when its target
    // is missing.
    const bool exists = fm->fileExists(proposedMountPoint, &isDirectory) || fm->isSymbolicLink(proposedMountPoint);
    // A real folder is used as it stands. A plain file or a link is removed first and then
    // replaced by a folder; a missing path is just created. A link is never accepted, even one to
    // a folder, because the volume would then be mounted somewhere else.
    if (!exists || !isDirectory || fm->isSymbolicLink(proposedMountPoint)) {
        if (exists) {
            QString why;
            if (!fm->removeItem(proposedMountPoint, &why)) {
                const Error e = dmgError(kDMGUnarchiverCannotCreateMountPoint, QStringLiteral("removeItemAtPath=>error"),
                                         fileError(why));
                xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>extractDMG removeItemAtPath %@", e.description());
                return e;
            }
        }
        QString why;
        if (!fm->createDirectory(proposedMountPoint, true, &why)) {
            const Error e = dmgError(kDMGUnarchiverCannotCreateMountPoint,
                                     QStringLiteral("createDirectoryAtPath1=>error"), fileError(why));
            xq_log_level(3,
                         exists ? "Error: QZSUDiskImageUnarchiver2=>extractDMG createDirectoryAtPath2 %@"
                                : "Error: QZSUDiskImageUnarchiver2=>extractDMG createDirectoryAtPath1 %@",
                         e.description());
            return e;
        }
    }
    // Last look at the folder before the image is attached; an error up to this point leaves no
    // device behind to detach.
    if (!QFileInfo(proposedMountPoint).isDir()) {
        const Error e = dmgError(kDMGUnarchiverCannotGetMountPointURL, QStringLiteral("checkResourceIsReachableAndReturnError"),
                                 fileError(QStringLiteral("The file couldn\u2019t be opened because there is no such file."), 260));
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>extractDMG ImageUnarchiverErrorCodeCannotGetMountPointURL %@",
                     e.description());
        return e;
    }
    // Made here for the mount, it goes once the image is given back; a folder that
    // still holds anything (a volume that stayed mounted) stays.
    const auto proposedGone = qScopeGuard([proposedMountPoint] { ::rmdir(QFile::encodeName(proposedMountPoint).constData()); });

    // Attach.
    QVariantMap propertyList;
    std::optional<Error> attachError;
    if (!getDiskImagePropertyList(&propertyList, m_archivePath, &attachError)) {
        // The precise cause (tool not started, bad exit, unreadable list) becomes the underlying
        // error, while the code seen by the caller is the general one for a failed attach.
        const Error e = dmgError(kDMGUnarchiverHdiutilAttachFailed,
                                 makeString("ImageUnarchiverHdiutilAttachFailed: %@",
                                            attachError ? attachError->localizedDescription() : QString()),
                                 attachError);
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>extractDMG error %@", e.description());
        return e;
    }
    const QVariantList entities = propertyList.value(QStringLiteral("system-entities")).toList();
    if (entities.isEmpty()) {
        const Error e = dmgError(kDMGUnarchiverInvalidDMGPlist, QStringLiteral("Invalid DMG plist detected"));
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>extractDMG ImageUnarchiverInvalidDMGPlist %@", e.description());
        return e;
    }

    // The device: the last mountable entry that is not the EFI system partition.
    m_devNode.clear();
    // Worked example: /dev/disk4 with the partition scheme is not mountable and is passed over,
    // /dev/disk4s1 is msdos with hint EFI and is passed over, /dev/disk4s2 is mountable and is
    // taken, so count ends at 1. With two mountable volumes the later one wins and count is 2.
    int count = 0;
    QString chosenKind;
    QString chosenHint;
    for (const QVariant &value : entities) {
        const QVariantMap entity = value.toMap();
        // An entry without this key reads as false and is passed over too.
        if (!entity.value(QStringLiteral("potentially-mountable")).toBool()) continue;
        const QString kind = entity.value(QStringLiteral("volume-kind")).toString();
        const QString hint = entity.value(QStringLiteral("content-hint")).toString();
        // Both tests must hold. A FAT volume with another hint is still taken, but it then breaks
        // the expectation asserted after the loop.
        if (kind == QLatin1String("msdos") && hint == QLatin1String("EFI")) continue;
        m_devNode = entity.value(QStringLiteral("dev-entry")).toString();
        chosenKind = kind;
        chosenHint = hint;
        ++count;
    }
    XQ_ASSERT_INFO(chosenKind != QLatin1String("msdos") && chosenHint.toLower() != QLatin1String("efi"),
                   makeString("%@ %@", chosenKind, chosenHint));
    XQ_ASSERT_INFO(count == 1, makeString("%i", count));
    XQ_ASSERT_INFO(!m_devNode.isEmpty(), entities);

    // Reached when the loop took no entry, or took one without a device name. This check stands on
    // its own and does not depend on the assertions above.
    if (m_devNode.isEmpty()) {
        const Error e = dmgError(kDMGUnarchiverCannotCreateDiskRef,
                                 QStringLiteral("Cannot create arbitration disk reference (no archiveName)"));
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>extractDMG ImageUnarchiverErrorCodeCannotCreateDiskRef %@",
                     e.description());
        return e;
    }
    const Platform::DADiskRef disk = m_session->diskFromBSDName(m_devNode);
    if (!disk) {
        const Error e = dmgError(kDMGUnarchiverCannotCreateDiskRef,
                                 QStringLiteral("Cannot create arbitration disk reference (DADiskCreateFromBSDName failed)"));
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>extractDMG DADiskCreateFromBSDName %@", e.description());
        return e;
    }

    // Mount read-only and hidden, and wait for the callback.
    auto state = std::make_shared<CallbackState>();
    // The request is made while the session has no queue yet; its answer can be delivered only
    // after the queue is set below. The callback captures the shared state by value and never
    // touches this object, so it may outlive the wait.
    m_session->mount(disk, proposedMountPoint, Platform::kDADiskMountOptionDefault,
                     {QStringLiteral("rdonly"), QStringLiteral("nobrowse")},
                     [state](const Platform::DADiskRef &mounted, const std::optional<Platform::DADissenter> &dissenter) {
                         // The thread that asked is blocked in waitFor(), so an answer meant for
                         // that same thread could never be delivered.
                         XQ_ASSERT_BACK_THREAD();
                         {
                             std::lock_guard<std::mutex> lock(state->mutex);
                             const auto description = Platform::DADiskCopyDescription(mounted);
                             // A disk can be described even when its mount was refused, so a
                             // description counts as success only without a dissenter.
                             state->hasDescription = description.has_value() && !dissenter;
                             if (state->hasDescription)
                                 state->volumePath = description->value(
                                     QLatin1String(Platform::kDADiskDescriptionVolumePathKey)).toString();
                             state->dissenter = dissenter;
                         }
                         // Comes after the results are written and the lock is given up, so the
                         // woken thread finds complete values and need not wait for the mutex.
                         state->done.release();
                     });
    m_session->setDispatchQueue(Platform::DAQueue::Background);
    const bool called = waitFor(*state);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The wait result is tested as well, because a late callback could fill in the description
        // between the time-out and this lock. A mount that answered too late is still treated as
        // failed.
        if (called && state->hasDescription) {
            XQ_ASSERT_INFO(!state->volumePath.isEmpty(), m_devNode);
            m_actualMountPoint = state->volumePath;
        } else {
            QString placeholder;
            // The reason is chosen in this order: the time limit, the dissenter's own text, the
            // split status code. It stays empty when the callback brought neither a dissenter nor
            // a description.
            if (!called) placeholder = QStringLiteral("no answer within the time limit");
            else if (state->dissenter)
                placeholder = state->dissenter->statusString.isEmpty() ? statusParts(state->dissenter->status)
                                                                       : state->dissenter->statusString;
            m_mountError = dmgError(kDMGUnarchiverDiskNotMounted,
                                    makeString("ImageUnarchiverDiskNotMounted: mount error: %@", placeholder));
            xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>mount_done DADiskCopyDescription !params %@",
                         m_mountError->description());
        }
    }
    if (m_mountError) {
        // The member is copied out and cleared, so that a later run on the same object does not
        // see this failure as its own.
        const Error e = *m_mountError;
        m_mountError.reset();
        // Nothing is mounted; the attached image is not needed any more.
        runAsTask(hdiutilTaskWithCommand(QStringLiteral("detach"), m_devNode, {}) << QStringLiteral("-force"));
        return e;
    }
    // Tests for containment and not equality, since the system may report a longer form of the
    // same path: /private/var/x contains the proposed /var/x. A real difference is just logged;
    // copying and unmounting use the reported path.
    if (!m_actualMountPoint.contains(proposedMountPoint))
        xq_log_level(5, "QZSUDiskImageUnarchiver2=>extractDMG got different mount point than proposed: %@ => %@",
                     proposedMountPoint, m_actualMountPoint);

    // Copy, then unmount and detach; a failed copy still gives the image back.
    const std::optional<Error> copyError = unpackDMG(m_actualMountPoint);
    const std::optional<Error> unmountError = unmountDrivePath(m_actualMountPoint);
    // The copy error takes precedence over an unmount error, being the earlier cause. An unmount
    // or detach error alone still makes the extraction fail, although the files were copied.
    if (copyError) return copyError;
    return unmountError;
}

bool QZSUDiskImageUnarchiver2::getDiskImagePropertyList(QVariantMap *propertyList, const QString &path,
                                                        std::optional<Error> *error)
{
    *propertyList = QVariantMap();
    // With "-nomount" the tool creates the device nodes and leaves the volumes unmounted, which
    // lets extractDMG() choose the folder and the mount options itself.
    const QStringList commandLine =
        hdiutilTaskWithCommand(QStringLiteral("attach"), path, {QStringLiteral("-plist"), QStringLiteral("-nomount")});
    Platform::ChildProcess task;
    QString why;
    // Output and error text share one buffer, so a failure message can quote whatever the tool
    // said. Input has to be a pipe for the answer written below.
    if (!task.start(commandLine, Platform::ChildProcess::Output::Merged, &why, Platform::ChildProcess::Input::Pipe)) {
        *error = Error::withDescription(kDomain, kDMGUnarchiverHdiutilException, why);
        xq_log_level(3, "Error: getDiskImagePropertyList got exception while trying to perform task:  %@", why);
        return false;
    }
    // Answers a licence prompt of the image.
    task.writeInput("yes\n", 4);
    // End of input tells the tool that no further answers will come, so it does not sit waiting
    // for more.
    task.closeInput();

    QByteArray output;
    const bool ended = task.readOutput(
        Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { output += bytes; }, {},
        InstallToolLimits::silenceLimitMilliseconds());
    // Past the time limit the tool is killed, then given a bounded time to go, so this thread
    // cannot hang on it.
    if (!ended) {
        task.sendSignal(SIGKILL);
        task.waitForExit(5000);
    }
    if (output.isEmpty()) xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>getDiskImagePropertyList !ourData.length");
    const QString text = QString::fromUtf8(output);
    // An exit status exists only for a process that ended by itself; -1 stands for the time limit
    // in the error text. A process ended by a signal is caught by the separate test below.
    const int status = ended ? task.exitStatus() : -1;
    if (!ended || status != 0 || task.wasSignalled()) {
        *error = Error::withDescription(
            kDomain, kDMGUnarchiverHdiutilError,
            makeString("ImageUnarchiverErrorCodeHdiutilError: hdiutil ended abnormally status %i data: %lu:%@", status,
                       (unsigned long)output.size(), shortened(ended ? text : text + QStringLiteral(" (time limit)"), 300)));
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>getDiskImagePropertyList newTask.terminationStatus != 0 %@ %@",
                     error->value().description(), text);
        return false;
    }
    // A licence text may come before the property list. If 1200 bytes precede the marker, start is
    // 1200 and parsing begins there. Without the marker the whole output goes to the parser, which
    // then decides.
    const qsizetype start = output.indexOf("<?xml");
    const QByteArray plistBytes = start >= 0 ? output.mid(start) : output;
    QString parseError;
    const QVariant parsed = Platform::plistFromData(plistBytes, &parseError);
    // A well-formed list whose root is not a dictionary is refused here too. An empty dictionary
    // passes and is caught by extractDMG(), which needs at least one entity.
    if (parsed.typeId() != QMetaType::QVariantMap) {
        *error = Error::withDescription(
            kDomain, kDMGUnarchiverCannotParsePlist,
            makeString("ImageUnarchiverErrorCodeCannotParsePlist: hdiutil assess didn't yield plist: %@ output: %lu:%@",
                       parseError.isEmpty() ? QString() : QStringLiteral("UnexpectedChar"), (unsigned long)output.size(),
                       shortened(text, 300)));
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>getDiskImagePropertyList ImageUnarchiverErrorCodeCannotParsePlist %@",
                     error->value().description());
        return false;
    }
    *propertyList = parsed.toMap();
    return true;
}

std::optional<Error> QZSUDiskImageUnarchiver2::unpackDMG(const QString &mountPoint)
{
    auto *fm = Platform::FileManager::defaultManager();
    bool listed = false;
    // An empty mount point leaves listed at false and so ends in the error below, without asking
    // the file manager.
    const QStringList names = mountPoint.isEmpty() ? QStringList() : fm->contentsOfDirectory(mountPoint, &listed);
    if (!listed) {
        const Error e = dmgError(kDMGUnarchiverCannotCreateDiskRef,
                                 QStringLiteral("Cannot create arbitration disk reference (DADiskCreateFromBSDName failed)"));
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>unpackFrom contentsOfDirectoryAtPath %@", e.description());
        return e;
    }
    const QString destination = QZSUUnarchiverDestinationFolder(m_archivePath);
    // Done after the volume was listed, so an unreadable volume leaves an earlier result
    // untouched. The old destination is removed as a whole to keep its files from mixing with the
    // new ones; a link there counts as existing even if its target is gone.
    if (fm->fileExists(destination) || fm->isSymbolicLink(destination)) {
        QString why;
        if (!fm->removeItem(destination, &why)) {
            const Error e = dmgError(kDMGUnarchiverCannotRemoveDestination,
                                     QStringLiteral("Cannot remove directory for unpacked DMG"), fileError(why));
            xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>unpackFrom removeItemAtPath %@", e.description());
            return e;
        }
    }
    QString why;
    if (!fm->createDirectory(destination, true, &why)) {
        const Error e = dmgError(kDMGUnarchiverCannotCreateDestination,
                                 QStringLiteral("Cannot createDirectoryAtURL directory for unpacked DMG"), fileError(why));
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>unpackFrom createDirectoryAtURL %@", e.description());
        return e;
    }
    for (const QString &name : names) {
        if (kSkippedVolumeItems.contains(name)) continue;
        const QString source = mountPoint + QLatin1Char('/') + name;
        // For a link, access() would judge the target, which often lies outside the volume, as
        // with a link to /Applications; links are therefore copied untested. Other unreadable
        // items are left out without an error.
        if (!fm->isSymbolicLink(source) && ::access(QFile::encodeName(source).constData(), R_OK) != 0) continue;
        const QString target = destination + QLatin1Char('/') + name;
        // Zero means copied; any other value is an errno, used for both the text and the code of
        // the error. The first failure ends the copying, and what was copied before stays in the
        // destination.
        if (const int copyError = Platform::copyItemWithMetadata(source, target)) {
            const Error e = dmgError(kDMGUnarchiverCopyFailed,
                                     makeString("copyItemAtPath %@=>%@ %@", source, target,
                                                Platform::describe(fm->attributesOfItem(source))),
                                     fileError(QString::fromLocal8Bit(std::strerror(copyError)), Platform::fileWriteErrorCode(copyError)));
            xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>unpackFrom copyItemAtPath %@", e.description());
            return e;
        }
    }
    return std::nullopt;
}

std::optional<Error> QZSUDiskImageUnarchiver2::unmountDrivePath(const QString &mountPoint)
{
    // Cleared first, because this member is also the return value and an earlier error would
    // otherwise be reported again.
    m_unmountError.reset();
    // Makes the method usable without a preceding extractDMG(), for instance after the session was
    // released.
    if (!m_session) m_session = Platform::DASession::create();
    m_session->setDispatchQueue(Platform::DAQueue::Background);   // "UMOUNT_Q"
    const Platform::DADiskRef disk = m_session->diskFromVolumePath(mountPoint);
    auto state = std::make_shared<CallbackState>();
    bool called = false;
    if (disk) {
        // Forced, so that files still open on the volume do not keep it mounted.
        m_session->unmount(disk, Platform::kDADiskUnmountOptionForce,
                           [state](const Platform::DADiskRef &, const std::optional<Platform::DADissenter> &dissenter) {
                               XQ_ASSERT_BACK_THREAD();
                               {
                                   std::lock_guard<std::mutex> lock(state->mutex);
                                   state->dissenter = dissenter;
                               }
                               state->done.release();
                           });
        called = waitFor(*state);
    } else {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A volume without a disk is recorded as a refusal, so it takes the same error path as a
        // real answer.
        state->dissenter = Platform::DADissenter{Platform::kDAReturnNotFound, QStringLiteral("no disk for the volume")};
        called = true;
    }
    std::optional<Platform::DADissenter> dissenter;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // After a time-out the shared field is not consulted, since a late callback may be
        // changing its meaning; a busy status with its own text takes its place.
        dissenter = called ? state->dissenter
                           : Platform::DADissenter{Platform::kDAReturnBusy, QStringLiteral("no answer within the time limit")};
    }
    if (dissenter) {
        const QString text = dissenter->statusString.isEmpty()
                                 ? makeString("%i %@", dissenter->status, statusParts(dissenter->status))
                                 : makeString("%i|%@", dissenter->status, dissenter->statusString);
        m_unmountError = dmgError(kDMGUnarchiverDiskNotUnMounted,
                                  QStringLiteral("ImageUnarchiverDiskNotUnMounted: unmount error: ") + text);
        xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>unmount_done dissenter %@", m_unmountError->description());
    } else {
        // The detach follows only an accepted unmount. It names the device node chosen in
        // extractDMG(), and its exit status goes into the error as a sub-code next to the
        // shortened output.
        qint64 status = 0;
        const QString output = runAsTaskWithTerminationStatus(
            hdiutilTaskWithCommand(QStringLiteral("detach"), m_devNode, {}) << QStringLiteral("-force"), &status);
        if (status != 0) {
            Error e = dmgError(kDMGUnarchiverDMGNotEjected,
                               makeString("ImageUnarchiverErrorCodeDMGNotEjected: cannot eject DMG disk image %li %@",
                                          long(status), shortened(output, 200)));
            e.setUserInfoValue(QStringLiteral("ErrorSubCode"), status);
            m_unmountError = e;
            xq_log_level(3, "Error: QZSUDiskImageUnarchiver2=>unmount_done !ejected %@", e.description());
        }
    }
    // Runs after success and failure alike, which is what lets unarchive() expect no session after
    // a good extraction.
    relaseDASession();
    return m_unmountError;
}

// ---- QZSUDiskImageUnarchiver (older, opt-in) ----

bool QZSUDiskImageUnarchiver::canUnarchivePath(const QString &path)
{
    return QFileInfo(path).suffix() == QLatin1String("dmg");
}

QZSUDiskImageUnarchiver::QZSUDiskImageUnarchiver(const QString &archivePath, const QString &decryptionPassword)
    : m_archivePath(archivePath), m_decryptionPassword(decryptionPassword)
{
}

QString QZSUDiskImageUnarchiver::description() const
{
    return makeString("%@ <%@>", QStringLiteral("QZSUDiskImageUnarchiver"), m_archivePath);
}

std::optional<Error> QZSUDiskImageUnarchiver::unarchive() { return extractDMG(); }

std::optional<Error> QZSUDiskImageUnarchiver::extractDMG()
{
    const QString volumes = Platform::DiskImages::volumesFolder();
    QString mountPoint;
    // Normally the first candidate is free. The limit keeps the loop finite, and an empty volumes
    // folder skips it, so both cases leave mountPoint empty and end in the error below.
    for (int attempt = 0; attempt < 100 && !volumes.isEmpty(); ++attempt) {
        const QString candidate = volumes + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (!QFileInfo::exists(candidate)) {
            mountPoint = candidate;
            break;
        }
    }
    if (mountPoint.isEmpty())
        return Error(QZSUErrorDomain, QZSUUnarchivingError,
                     {{QStringLiteral("info"), QStringLiteral("extractDMG failed due to missing mountPoint")}});

    const QString destination = QZSUUnarchiverDestinationFolder(m_archivePath);
    QDir().mkpath(destination);

    Platform::ChildProcess task;
    QString startError;
    const QStringList commandLine{hdiutilToolPath(), QStringLiteral("attach"), m_archivePath,
                                  QStringLiteral("-mountpoint"), mountPoint, QStringLiteral("-nobrowse"),
                                  QStringLiteral("-noautoopen"), QStringLiteral("-verbose")};
    QByteArray out;
    QByteArray err;
    int status = -1;
    QString failureText;
    // The two streams are kept apart here because the standard output is searched for device names
    // later, while the error stream serves just the failure text.
    if (!task.start(commandLine, Platform::ChildProcess::Output::Separate, &startError, Platform::ChildProcess::Input::Pipe)) {
        failureText = startError;
    } else {
        task.writeInput("yes\n", 4);
        task.closeInput();
        const bool ended = task.readOutput(
            Platform::ChildProcess::ReadUntil::Exit,
            [&](int stream, const QByteArray &bytes) { (stream == 1 ? out : err) += bytes; }, {},
            InstallToolLimits::silenceLimitMilliseconds());
        if (!ended) {
            task.sendSignal(SIGKILL);
            task.waitForExit(5000);
        }
        // A time-out and a death by signal both become -1, so the single test for a non-zero
        // status covers them together with an ordinary failure of the tool.
        status = ended && !task.wasSignalled() ? task.exitStatus() : -1;
        if (status != 0)
            failureText = makeString("hdiutil failed with code: %ld data: <<%@>> error: <<%@>>", long(status),
                                     QString::fromUtf8(out.constData(), out.size()),
                                     QString::fromUtf8(err.constData(), err.size()));
    }
    if (!failureText.isEmpty()) {
        xq_log_level(3, "%@", failureText);
        // Matched literally against the tool's messages, including the three spaces before CRC32.
        // A checksum failure is handed on as the short marker "err1crc" in place of the long
        // output, so callers can tell a damaged image from other causes.
        const bool checksum = failureText.contains(QLatin1String("expected   CRC32"))
                              || failureText.contains(QLatin1String("error 1000 calculating checksum"));
        xq_log_level(3, "Can't mount DMG %@", m_archivePath);
        return Error(QZSUErrorDomain, QZSUUnarchivingError,
                     {{QStringLiteral("info"), QStringLiteral("extractDMG failed")},
                      {QStringLiteral("error"), checksum ? QStringLiteral("err1crc") : failureText}});
    }

    // What to detach: the mount point, or the whole disk of an APFS image.
    QString detachTarget = mountPoint;
    const QString text = QString::fromUtf8(out);
    // An APFS volume lives on a synthesized disk of its own, apart from the one with the partition
    // scheme. The line "/dev/disk4 GUID_partition_scheme" loses the scheme name and the spaces,
    // leaving "/dev/disk4" to detach. If several lines match the last one counts; if none does,
    // the mount point stays the target.
    if (text.contains(QLatin1String("Apple_APFS"))) {
        for (const QString &line : lines(text))
            if (line.contains(QLatin1String("GUID_partition_scheme")) && line.contains(QLatin1String("/dev/disk")))
                detachTarget = trimmedOfWhitespaceAndNewlines(removed(line, QStringLiteral("GUID_partition_scheme")));
    }

    std::optional<Error> result;
    auto *fm = Platform::FileManager::defaultManager();
    bool listed = false;
    const QStringList names = fm->contentsOfDirectory(mountPoint, &listed);
    // No return here, and a break instead of a return in the loop below: the image is mounted by
    // now, and the detach at the end has to run whatever happened.
    if (!listed) {
        result = fileError(QStringLiteral("The folder couldn\u2019t be opened."), 257);
        xq_log_level(3, "Couldn't enumerate contents of archive mounted at %@: %@", mountPoint, result->description());
    }
    for (const QString &name : names) {
        if (name == QLatin1String(".Spotlight-V100") || name == QLatin1String(".fseventsd")) continue;
        const QString source = mountPoint + QLatin1Char('/') + name;
        if (!fm->isSymbolicLink(source) && ::access(QFile::encodeName(source).constData(), R_OK) != 0) continue;
        const QString target = destination + QLatin1Char('/') + name;
        xq_log_level(5, "copyItemAtPath:%@ toPath:%@", source, target);
        if (const int copyError = Platform::copyItemWithMetadata(source, target)) {
            result = fileError(QString::fromLocal8Bit(std::strerror(copyError)), Platform::fileWriteErrorCode(copyError));
            xq_log_level(3, "Couldn't copyItemAtPath:%@ toPath:%@ error:%@", source, target, result->description());
            break;
        }
    }
    // Detach without waiting.
    Platform::ChildProcess detach;
    QString detachError;
    // The method returns while the tool may still be working, so the mount point can exist a
    // little longer. A failed start is logged and does not change the result of the copy.
    if (!detach.start({hdiutilToolPath(), QStringLiteral("detach"), detachTarget, QStringLiteral("-force")},
                      Platform::ChildProcess::Output::Merged, &detachError, Platform::ChildProcess::Input::Null))
        xq_log_level(3, "Failed to unmount %@ Exception: %@", mountPoint, detachError);
    return result;
}
