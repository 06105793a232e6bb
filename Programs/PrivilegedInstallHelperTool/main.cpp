// The privileged helper tool: a root service that swaps application bundles, makes
// backups and installs packages for the program, on a Unix socket.
//
//   <tool> --job <job plist>                         (as the service manager starts it)
//   <tool> --socket <path> --allow-user <uid>... --allow-executable <path>...
//          [--param <text>] [--installer <path>]     (started directly)
//   <tool> --install --socket <path> --client-user <uid> --client-executable <path>...
//          --bundle <application bundle> [--param <text>] [--mac-root <folder>]
//   <tool> --make-backup <bundle> <backup file> zip|dmg   (the backup, run as the caller)
//   <tool> --unpack-update <archive> <folder>              (a signed update's unpacking, as root)
//
// Every caller is checked as CallerCheck.h says (its user, the very file it executes,
// its namespaces, the code it runs, and every request written by that process);
// others are disconnected before the greeting or at the request. What a caller may
// hold is bounded as ConnectionLimits.h says: a connection of a user who is not
// allowed, or of one whose processes hold as many connections as a user may, is
// closed as it is accepted (its peer credentials tell the user at once), with at
// most a line a second for each user in the log; a caller that is not looked at
// within the time limit from the accept, and a connection that does not bring a
// whole request within it from the greeting or from a reply, is closed and
// logged. A request being served is not bound by that time (its copies are
// bound by their turn's, CallerFiles::Turn). The package installer runs under
// a memory limit of its own (kInstallerMemoryLimit): a package that makes it
// grow past that fails its request, with the reason. Every request is
// checked against RequestRules.h before anything is touched, and a swap's copy of
// the new bundle once more where the caller cannot change it (its size and
// contents, BundleSwap.h; the rule of ReplacementRule.h against the installed
// bundle's facts as read from root's files); a refused one is answered with its
// code and logged. The package installer runs with the rule of where root
// writes for a caller switched on ("-forCaller", CallerPlaces.h) and every install
// folder, whatever their state: the rule itself refuses what is not root's
// alone. A package's bundle that would replace an installed one obeys
// the same rule, and is no older build than it, as the package installer checks
// on its own copy ("-callerUser" names the caller's user to it). The program's
// own bundle (the one holding an executable the tool serves) is replaced only
// from its signed
// archive, which the tool checks, unpacks and checks again itself
// (SignedUpdate.h): no swap of a bundle the caller unpacked and no package may
// touch it. Backups are made by a copy of the tool running with the caller's
// user and group, so they read and write only what the caller may. Copies into
// root's folders take turns (CallerFiles::Turn) with the administrator tool and
// the package installer, in the order they asked, each user of the tool's in
// one place of that line at a time (CallerFiles::UserPlace); while a request
// has its turn, nothing it waits on is the caller's: progress a caller does not
// read is dropped, and a request whose caller has gone away while it waits for
// its turn, or while it copies, is given up (the package installer's, through
// its standard input, which the tool closes then); one that waits in a line
// that moves is told so each time it moves. A turn is kept no longer than a
// turn may be, whatever progress the work reports; a package installer that
// keeps it longer, or waits longer than a wait may last, as the tool itself
// sees the line, is ended. What the root tools staged and left when they
// ended (an installer ended, or one that ended itself without clearing up) is
// removed at the tool's start, on a thread of its own while the tool already
// serves (a request that writes waits until that clearing has ended), after
// every run of the package installer and before every request that writes.
// Requests and replies are the dictionaries of Platform/XPCConnection.h, keyed by
// "type".
#include "Installation/PrivilegedTools/BundleSwap.h"
#include "Installation/PrivilegedTools/CallerCheck.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/PrivilegedTools/CallerPlaces.h"
#include "Installation/PrivilegedTools/ConnectionLimits.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Installation/PrivilegedTools/ReplacementRule.h"
#include "Installation/PrivilegedTools/RequestRules.h"
#include "Installation/PrivilegedTools/SignedUpdate.h"
#include "Platform/AtomicFile.h"
#include "Platform/AuditToken.h"
#include "Platform/Authorization.h"
#include "Platform/Bookmark.h"
#include "Platform/ChildProcess.h"
#include "Platform/Descriptors.h"
#include "Platform/EmbeddedInfoPlist.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/LocalSockets.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/ServiceManagement.h"
#include "Platform/SystemFacts.h"
#include "Platform/XPCConnection.h"
#include "Programs/ArchiveTools/ArchiveCreation.h"
#include "Programs/ArchiveTools/ArchiveExtraction.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#define VELKORA_STRINGIFY2(x) #x
#define VELKORA_STRINGIFY(x) VELKORA_STRINGIFY2(x)

VELKORA_EMBED_INFO_PLIST(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>CFBundleIdentifier</key><string>com.ombrisk.VelkoraPrivilegedInstallHelperTool</string>"
    "<key>CFBundleName</key><string>VelkoraPrivilegedInstallHelperTool</string>"
    "<key>CFBundleVersion</key><string>" VELKORA_BUILD_NUMBER "</string>"
    "<key>CFBundleInfoDictionaryVersion</key><string>6.0</string></dict></plist>");

namespace {

// The package installer waits for its turn at copying into root's folders and
// keeps it as the line's rules allow (CallerFiles::TurnWatch, by the tool's own
// look at the line, whatever the installer says); it is ended where it has not
// kept to them this long after.
constexpr std::chrono::seconds kInstallerMargin{10};
// How often the wait for the package installer looks at the time and whether the
// caller is still there, however much the installer says.
constexpr int kInstallerLookMs = 200;
// The most of the installer's own text (its lines other than progress) that is
// kept for the reply: the last ones.
constexpr qsizetype kInstallerTextKept = 1 << 20;
// The most memory the package installer may take for its data (RLIMIT_DATA,
// set in it as it is started), so that whatever a package makes it grow fails
// that request, with the reason, and not the tool. The installer's bounds of a
// package (its table of contents and its components) keep the most they let
// through at some 305 MiB (bench/PackageInstaller_bench), a real package at
// some 30 MB; the rest is margin for what else it reads. A build with a sanitizer has none: its shadow
// memory alone takes terabytes of the mappings counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr quint64 kInstallerMemoryLimit = 0;
#else
constexpr quint64 kInstallerMemoryLimit = quint64(1) << 30;
#endif

// The installer's memory limit, or a lower one in MiB that the environment
// variable VELKORA_INSTALLER_MEMORY_LIMIT names (as tests lower it).
quint64 installerMemoryLimit()
{
    bool ok = false;
    const quint64 mebibytes = qgetenv("VELKORA_INSTALLER_MEMORY_LIMIT").toULongLong(&ok);
    return ok && kInstallerMemoryLimit > 0 && mebibytes > 0 && mebibytes < (kInstallerMemoryLimit >> 20) ? mebibytes << 20
                                                                                                          : kInstallerMemoryLimit;
}

// One line of the log: a control character in what a caller named (a line
// break in a path, say) is written as "\xNN", so that no caller adds lines.
void logLine(const QString &text)
{
    QString line;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else line += c;
    }
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

struct Config {
    QString socketPath = HelperNames::defaultSocketPath();
    CallerCheck::Policy callers;   // executables as canonical paths
    QString param = HelperNames::defaultConnectionTestParam();
    QString installerPath;
};

QString canonical(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

// ---- requests ----

QVariantMap replyWith(bool ok, const QString &info = QString())
{
    QVariantMap reply{{QStringLiteral("type"), QStringLiteral("reply")}, {QStringLiteral("reply"), ok}};
    if (!info.isNull()) reply.insert(QStringLiteral("info"), info);
    return reply;
}

QString bookmarkPath(const QVariantMap &request, const QString &key)
{
    const QByteArray data = QByteArray::fromBase64(request.value(key).toString().toLatin1());
    return Platform::pathByResolvingBookmarkData(data);
}

QVariantMap testConnection(const Config &config, const QVariantMap &request)
{
    qint64 answer = 0;
    if (request.value(QStringLiteral("param")).toString() == config.param)
        answer = Platform::SystemFacts::hasFullDiskAccess() ? 2 : 1;
    return {{QStringLiteral("type"), QStringLiteral("reply")}, {QStringLiteral("reply"), answer}};
}

// A verdict that says no. A look the system could not make (too many open
// files, an I/O error, ...) refused nothing: the request failed, with the reason.
QVariantMap refused(const QString &type, const CallerCheck::Caller &caller, const RequestRules::Verdict &verdict)
{
    if (verdict.couldNotLook()) {
        logLine(QStringLiteral("failed %1 of pid %2 user %3: (%4) %5").arg(type).arg(caller.pid()).arg(caller.uid()).arg(verdict.code).arg(verdict.reason));
        return replyWith(false, QStringLiteral("failed (%1): could not look: %2").arg(verdict.code).arg(verdict.reason));
    }
    logLine(QStringLiteral("refused %1 of pid %2 user %3: (%4) %5")
                .arg(type)
                .arg(caller.pid())
                .arg(caller.uid())
                .arg(verdict.code)
                .arg(verdict.reason));
    return replyWith(false, QStringLiteral("refused (%1): %2").arg(verdict.code).arg(verdict.reason));
}

// The program's own bundle is no bundle a swap or a package may touch: the
// bundles of the executables the tool serves, as their identities show them
// (and by their paths before anything is open).
CallerPlaces::Kept programsOwn(const Config &config) { return CallerPlaces::Kept(RequestRules::programBundles(config.callers.executables)); }

RequestRules::Verdict refusedAsTheProgramsOwn(const QString &path)
{
    return {RequestRules::kRefusedProgramsOwnBundle, path + QStringLiteral(": the program's own bundle is replaced only from its signed archive")};
}

// Progress never waits for the caller: one that does not read loses its own
// progress messages, and holds up no turn of root's copies meanwhile. -1: the
// request waits for other installations (sent each time the line moves).
void sendProgress(Platform::XPCServiceWriter &writer, double percent)
{
    writer.sendIfReady({{QStringLiteral("type"), QStringLiteral("progress")}, {QStringLiteral("value"), percent}});
}

// Tells the caller that its request waits for other installations.
std::function<void()> waitingReport(Platform::XPCServiceWriter &writer)
{
    return [&writer] { sendProgress(writer, -1); };
}

// The reply to a request that failed: where its caller has gone away meanwhile
// (the request was given up while it waited for its turn), that is logged.
QVariantMap failedReply(Platform::XPCServiceWriter &writer, const QString &type, const CallerCheck::Caller &caller, const QString &text)
{
    if (writer.clientHasGoneAway())
        logLine(QStringLiteral("dropped %1 of pid %2 user %3, whose caller has gone away: %4").arg(type).arg(caller.pid()).arg(caller.uid()).arg(text));
    return replyWith(false, text);
}

QVariantMap updateApp(Platform::XPCServiceWriter &writer, const Config &config, const CallerCheck::Caller &caller, const QVariantMap &request)
{
    const QString type = request.value(QStringLiteral("type")).toString();
    const QString fresh = bookmarkPath(request, QStringLiteral("newUpdateURLData"));
    if (fresh.isEmpty()) return replyWith(false, QStringLiteral("the new bundle's bookmark does not resolve"));
    const QString installed = request.value(QStringLiteral("oldAppPath")).toString();
    const QString destination = request.value(QStringLiteral("destinationAppPath")).toString();
    RequestRules::CheckedSwap checked;
    RequestRules::Verdict verdict = RequestRules::checkSwap(installed, destination, fresh, caller.uid(), &checked);
    if (!verdict.allowed()) return refused(type, caller, verdict);
    BundleSwap::Swap swap;
    swap.installed = {checked.installedPlace->folder(), QFileInfo(checked.installed).fileName(), checked.installed,
                      checked.installedPlace.get()};
    swap.destination = checked.destination == checked.installed
                           ? swap.installed
                           : BundleSwap::Item{checked.destinationPlace->folder(), QFileInfo(checked.destination).fileName(),
                                              checked.destination, checked.destinationPlace.get()};
    QString touched;
    const CallerPlaces::Kept kept = programsOwn(config);
    for (const BundleSwap::Item &item : {swap.installed, swap.destination})
        if (kept.touches(*item.place, item.name, &touched)) return refused(type, caller, refusedAsTheProgramsOwn(item.path));
    swap.fresh = {checked.newBundleFolder.get(), QFileInfo(checked.newBundle).fileName(), checked.newBundle};
    swap.removeQuarantine = request.value(QStringLiteral("unquarantine")).toBool();
    swap.freshOwner = caller.uid();
    // The copy of the new bundle, checked where the caller can no longer change it.
    swap.check = [&](int folder, const QString &name, QString *why) {
        const RequestRules::Verdict verdict = ReplacementRule::check(checked.installedPlace->folder(), QFileInfo(checked.installed).fileName(),
                                                                     checked.installed, folder, name, caller.uid());
        *why = verdict.reason;
        return verdict.code;
    };
    swap.stillWanted = [&writer] { return !writer.clientHasGoneAway(); };
    const CallerFiles::UserPlace place(caller.uid(), swap.stillWanted, waitingReport(writer));
    if (!place.held())
        return failedReply(writer, type, caller, QStringLiteral("swap failed (%1): %2").arg(BundleSwap::kSwapLockFailed).arg(place.why()));
    const BundleSwap::Result result = BundleSwap::swapBundle(swap, [&writer](double percent) { sendProgress(writer, percent); });
    if (result.code == BundleSwap::kSwapRefused) return refused(type, caller, {result.refusal, result.info});
    if (!result.ok()) return failedReply(writer, type, caller, QStringLiteral("swap failed (%1): %2").arg(result.code).arg(result.info));
    return replyWith(true);
}

// The update of an installed bundle from a signed archive of the caller's: every
// check of the archive and of its bundle is made here, on root's own copy.
QVariantMap updateFromSignedArchive(Platform::XPCServiceWriter &writer, const CallerCheck::Caller &caller, const QVariantMap &request)
{
    const QString type = request.value(QStringLiteral("type")).toString();
    const QString archive = bookmarkPath(request, QStringLiteral("archiveURLData"));
    if (archive.isEmpty()) return replyWith(false, QStringLiteral("the archive's bookmark does not resolve"));
    RequestRules::CheckedArchiveUpdate checked;
    const RequestRules::Verdict verdict =
        RequestRules::checkArchiveUpdate(request.value(QStringLiteral("oldAppPath")).toString(), archive, caller.uid(), &checked);
    if (!verdict.allowed()) return refused(type, caller, verdict);
    SignedUpdate::Request update;
    update.installed = {checked.installedPlace->folder(), QFileInfo(checked.installed).fileName(), checked.installed,
                        checked.installedPlace.get()};
    update.archive = checked.archiveFile.get();
    update.archivePath = checked.archive;
    update.signature = request.value(QStringLiteral("edSignature")).toString();
    update.removeQuarantine = request.value(QStringLiteral("unquarantine")).toBool();
    update.caller = caller.uid();
    update.stillWanted = [&writer] { return !writer.clientHasGoneAway(); };
    const CallerFiles::UserPlace place(caller.uid(), update.stillWanted, waitingReport(writer));
    if (!place.held())
        return failedReply(writer, type, caller, QStringLiteral("update failed (%1): %2").arg(BundleSwap::kSwapLockFailed).arg(place.why()));
    const BundleSwap::Result result = SignedUpdate::install(update, SignedUpdate::unpackWithThisProgram(QStringLiteral("--unpack-update"), update.stillWanted),
                                                            [&writer](double percent) { sendProgress(writer, percent); });
    if (result.code == BundleSwap::kSwapRefused) return refused(type, caller, {result.refusal, result.info});
    if (!result.ok()) return failedReply(writer, type, caller, QStringLiteral("update failed (%1): %2").arg(result.code).arg(result.info));
    logLine(QStringLiteral("updated %1 from the signed archive %2 for pid %3").arg(checked.installed, checked.archive).arg(caller.pid()));
    return replyWith(true);
}

// A path as xorriso's graft points take it ("=" and "\\" escaped).
QString graftPointEscaped(QString path)
{
    path.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    path.replace(QLatin1Char('='), QStringLiteral("\\="));
    return path;
}

// The backup itself, in the process that runs with the caller's user and group:
// a hidden file beside the backup, renamed to its name only when it is whole.
int makeBackupAsCaller(const QString &appPath, const QString &destination, bool zip)
{
    const QString parent = QFileInfo(destination).absolutePath();
    const QString temporary = parent + QStringLiteral("/.") + QFileInfo(destination).fileName()
                              + QStringLiteral(".partial-") + QString::number(::getpid());
    QFile::remove(temporary);
    QString why;
    bool ok = false;
    if (zip) {
        // The bundle folder at the archive's root.
        const ArchiveCreation::Result archive = ArchiveCreation::createZip(QFile::encodeName(appPath).toStdString(),
                                                                           QFile::encodeName(temporary).toStdString(), true);
        ok = archive.ok;
        if (!ok) why = QString::fromLocal8Bit(archive.message.c_str());
    } else {
        Platform::ChildProcess p;
        QByteArray output;
        const QString name = QFileInfo(appPath).fileName();
        ok = p.start({QStringLiteral("/usr/bin/xorriso"), QStringLiteral("-as"), QStringLiteral("mkisofs"),
                      QStringLiteral("-hfsplus"), QStringLiteral("-R"), QStringLiteral("-J"), QStringLiteral("-joliet-long"),
                      QStringLiteral("-V"), QFileInfo(appPath).completeBaseName().left(32), QStringLiteral("-o"),
                      temporary, QStringLiteral("-graft-points"),
                      QLatin1Char('/') + graftPointEscaped(name) + QLatin1Char('=') + graftPointEscaped(appPath)},
                     Platform::ChildProcess::Output::Merged, &why, Platform::ChildProcess::Input::Null);
        if (ok) {
            p.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &b) { output += b; }, {});
            ok = !p.wasSignalled() && p.exitStatus() == 0;
            if (!ok) why = QString::fromUtf8(output).trimmed();
        }
    }
    if (ok && Platform::renameAt(AT_FDCWD, temporary, AT_FDCWD, destination, Platform::RenameMode::NoReplace) != 0) ok = false;
    if (!ok) {
        QFile::remove(temporary);
        std::printf("%s\n", qPrintable(why.isEmpty() ? QStringLiteral("backup failed") : why));
        return 1;
    }
    return 0;
}

QVariantMap makeBackup(const CallerCheck::Caller &caller, const QVariantMap &request)
{
    const QString type = request.value(QStringLiteral("type")).toString();
    const bool zip = request.value(QStringLiteral("useZipCompression")).toBool();
    RequestRules::CheckedBackup backup;
    const RequestRules::Verdict verdict = RequestRules::checkBackup(
        request.value(QStringLiteral("appPath")).toString(), request.value(QStringLiteral("backupDestinationPath")).toString(),
        bookmarkPath(request, QStringLiteral("backupParentURLData")), zip, caller.uid(), &backup);
    if (!verdict.allowed()) return refused(type, caller, verdict);
    // A copy of this tool, with the caller's user and group and no other groups.
    Platform::ChildProcess p;
    QString why;
    QByteArray output;
    bool ok = p.start({QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=%1").arg(caller.uid()),
                       QStringLiteral("--regid=%1").arg(caller.gid()), QStringLiteral("--clear-groups"), QStringLiteral("--"),
                       Platform::executablePath(), QStringLiteral("--make-backup"), backup.app, backup.destination,
                       zip ? QStringLiteral("zip") : QStringLiteral("dmg")},
                      Platform::ChildProcess::Output::Merged, &why, Platform::ChildProcess::Input::Null);
    if (ok) {
        p.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &b) { output += b; }, {});
        ok = !p.wasSignalled() && p.exitStatus() == 0;
        if (!ok) why = QString::fromUtf8(output).trimmed();
    }
    if (!ok) return replyWith(false, why.isEmpty() ? QStringLiteral("backup failed") : why);
    return replyWith(true);
}

// Clears what root tools that ended left (BundleSwap::clearWhatEndedToolsLeft),
// logging what it did: before every request that writes, and after every run
// of the package installer, however it ended, so that nothing a request made
// outlives it, and what could not go then goes at the next request.
void clearWhatEndedToolsLeft()
{
    for (const QString &line : BundleSwap::clearWhatEndedToolsLeft()) logLine(line);
}

// The clearing at the tool's start, on a thread of its own from when the tool
// listens: however much ended tools left (a staging folder of 150,000 items, a
// chain of 30,000 folders), the tool serves meanwhile. A request that only
// reads is served at once; one that writes waits until the clearing has ended
// (the bundles of interrupted swaps are back in their places, and the room the
// staging folders took is free again) and then asks for its turn, while its
// caller is still there. The clearing is root's own work, which nothing a
// caller holds holds up. Where no thread can be had, the tool clears first.
// Its end is logged.
class StartClearing {
public:
    StartClearing()
    {
        try {
            m_thread = std::thread([this] {
                clearWhatEndedToolsLeft();
                end();
            });
        } catch (const std::system_error &error) {
            logLine(QStringLiteral("clearing what ended tools left before serving (no thread for it: %1)").arg(QString::fromLocal8Bit(error.what())));
            clearWhatEndedToolsLeft();
            end();
        }
    }
    ~StartClearing()
    {
        if (m_thread.joinable()) m_thread.join();
    }
    StartClearing(const StartClearing &) = delete;
    StartClearing &operator=(const StartClearing &) = delete;

    // Waits until the clearing has ended; false where the request is no longer
    // wanted before that. `waits` is told once, where the request must wait.
    bool waitUntilEnded(const std::function<bool()> &stillWanted, const std::function<void()> &waits)
    {
        if (ended()) return true;
        waits();
        for (;;) {
            if (!stillWanted()) return false;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_changed.wait_for(lock, CallerFiles::kLookInterval, [this] { return m_ended; })) return true;
        }
    }

private:
    bool ended()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_ended;
    }
    void end()
    {
        logLine(QStringLiteral("cleared what ended tools left at the start"));
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    std::thread m_thread;
};

QVariantMap installPackage(Platform::XPCServiceWriter &writer, const Config &config, const CallerCheck::Caller &caller, const QVariantMap &request)
{
    const QString package = bookmarkPath(request, QStringLiteral("pkgURLData"));
    if (package.isEmpty()) return replyWith(false, QStringLiteral("the package's bookmark does not resolve"));
    RequestRules::CheckedPackage checked;
    const RequestRules::Verdict verdict =
        RequestRules::checkPackage(package, request.value(QStringLiteral("newPath")).toString(),
                                   request.value(QStringLiteral("unquarantine")).toBool(), caller.uid(), &checked);
    if (!verdict.allowed()) return refused(request.value(QStringLiteral("type")).toString(), caller, verdict);
    QString why;
    if (!Platform::isRootControlledFile(config.installerPath, &why))
        return replyWith(false, QStringLiteral("no usable package installer: ") + why);
    // The installer keeps the rule of where root writes for a caller
    // (CallerPlaces.h), whatever the install folders are like: it places
    // nothing but bundles, only in places, and nothing in place of or into the
    // program's own bundle. The quarantine mark goes only from the bundle it
    // places at the new path itself.
    QStringList arguments{config.installerPath, QStringLiteral("-verboseR"), QStringLiteral("-pkg"), checked.package,
                          QStringLiteral("-target"), QStringLiteral("/"), QStringLiteral("-forCaller")};
    for (const QString &folder : RequestRules::installFolders()) arguments << QStringLiteral("-onlyBundlesIn") << folder;
    if (!checked.newPath.isEmpty()) arguments << QStringLiteral("-removeQuarantine") << checked.newPath;
    for (const QString &bundle : RequestRules::programBundles(config.callers.executables))
        arguments << QStringLiteral("-keepUnchanged") << bundle;
    // A bundle that replaces an installed one obeys the swap's rule, for the caller's user.
    arguments << QStringLiteral("-callerUser") << QString::number(caller.uid()) << QStringLiteral("-callerOnInput");
    // One request of the caller's user at a time waits for a turn or has one.
    const CallerFiles::UserPlace place(caller.uid(), [&writer] { return !writer.clientHasGoneAway(); }, waitingReport(writer));
    if (!place.held())
        return failedReply(writer, QStringLiteral("installPKGViaApplesInstaller:"), caller,
                           QStringLiteral("pkgInstallerOutputinstaller: The install failed. (Error - no turn at copying into root's folders (%1).)")
                               .arg(place.why()));
    // The installer's input stays open while the caller is there; closed, it tells
    // an installer that still waits for its turn at copying into root's folders
    // to give the turn up. Its output is read on whatever the caller does: the
    // caller's progress is dropped where it does not read, never the installer held.
    Platform::ChildProcess installer;
    const quint64 memoryLimit = installerMemoryLimit();
    installer.setMemoryLimit(memoryLimit);
    if (!installer.start(arguments, Platform::ChildProcess::Output::Merged, &why, Platform::ChildProcess::Input::Pipe))
        return replyWith(false, QStringLiteral("pkgInstallerOutput") + why);
    // Bounded by the tool's own look at the line: while it waits for its turn, and
    // while it has it. (Shorter where the hold limit is shortened, as tests do.)
    const std::chrono::milliseconds margin =
        qMin<std::chrono::milliseconds>(kInstallerMargin, CallerFiles::Turn::holdLimit() + std::chrono::seconds(1));
    CallerFiles::TurnWatch watch(installer.pid(), margin);
    QByteArray output;    // the installer's own lines, the last ones
    QByteArray partial;   // a line not ended yet
    double lastProgress = -1;
    const auto onLine = [&](const QByteArray &line) {
        bool ok = false;
        if (line.startsWith("installer:%")) {
            const double value = line.mid(11).trimmed().toDouble(&ok);
            // Every report that it waits for other installations goes on: it tells that the line moves.
            if (ok && (value != lastProgress || value < 0)) {
                lastProgress = value;
                sendProgress(writer, value);
            }
        } else if (!line.startsWith("installer:TIMELIMIT:")) {
            // (What it says of its time limit is not taken: the watch bounds it.)
            output += line;
            if (output.size() > kInstallerTextKept) output.remove(0, output.size() - kInstallerTextKept);
        }
    };
    const auto onOutput = [&](int, const QByteArray &bytes) {
        partial += bytes;
        for (qsizetype end; (end = partial.indexOf('\n')) >= 0;) {
            onLine(partial.left(end + 1));
            partial.remove(0, end + 1);
        }
        // No line is longer than the text kept.
        if (partial.size() > kInstallerTextKept) onLine(std::exchange(partial, {}));
    };
    bool ended = false;
    QString overdue;
    while (!ended) {
        ended = installer.readOutput(Platform::ChildProcess::ReadUntil::Exit, onOutput, {}, 0, kInstallerLookMs);
        if (ended || !(overdue = watch.overdue()).isEmpty()) break;
        if (writer.clientHasGoneAway()) installer.closeInput();
    }
    onLine(std::exchange(partial, {}));
    if (!ended) {
        installer.sendSignal(SIGKILL);
        installer.waitForExit(5000);
        output += "\ninstaller: stopped: " + overdue.toUtf8() + "\n";
    } else if (installer.wasSignalled()) {
        // Ended by a signal of its own: memory refused to a library it uses may be why.
        output += "\ninstaller: ended by signal " + QByteArray::number(installer.exitStatus());
        if (memoryLimit > 0) output += " (it may use " + QByteArray::number(memoryLimit >> 20) + " MiB of memory)";
        output += "\n";
    }
    // What it staged and could not remove itself (it was ended, or a library it
    // uses ended it without unwinding) goes now that it holds no turn.
    clearWhatEndedToolsLeft();
    const QString text = QString::fromUtf8(output);
    const bool success = ended && !installer.wasSignalled() && installer.exitStatus() == 0
                         && (text.contains(QLatin1String("successfully installed")) || text.contains(QLatin1String("was successful")));
    if (!success) return failedReply(writer, QStringLiteral("installPKGViaApplesInstaller:"), caller, QStringLiteral("pkgInstallerOutput") + text);
    return replyWith(true);
}

// ---- connections ----

using SteadyClock = std::chrono::steady_clock;

QString secondsText(std::chrono::milliseconds time) { return QString::number(double(time.count()) / 1000); }

// The lines of refused connections: at most one a second for each user, the
// refusals left out meanwhile counted in the user's next line, so that a flood of
// connections adds a line a second to the log, not a line a connection.
class RefusalLog {
public:
    void refused(uid_t user, const QString &line)
    {
        qint64 leftOut = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const SteadyClock::time_point now = SteadyClock::now();
            Entry &entry = m_entries[user];
            if (entry.logged && now - *entry.logged < kInterval) {
                ++entry.leftOut;
                return;
            }
            leftOut = entry.leftOut;
            entry = {now, 0};
            // Users whose last line is past and who have nothing left out are forgotten.
            if (m_entries.size() > kRemembered)
                std::erase_if(m_entries, [&](const auto &e) { return e.second.leftOut == 0 && now - *e.second.logged >= kInterval; });
        }
        logLine(leftOut ? line + QStringLiteral(" (and %1 more refused connections of user %2 since its last line)").arg(leftOut).arg(user) : line);
    }

private:
    static constexpr auto kInterval = std::chrono::seconds(1);
    static constexpr size_t kRemembered = 64;
    struct Entry {
        std::optional<SteadyClock::time_point> logged;
        qint64 leftOut = 0;
    };
    std::mutex m_mutex;
    std::unordered_map<uid_t, Entry> m_entries;
};

// The connections the tool holds, counted by user (ConnectionLimits.h), and the
// ones whose caller is still being looked at, each with its deadline. A
// connection counts until its thread has closed it, so what a look at the caller
// that does not end holds stays with that caller's user.
class Connections {
public:
    explicit Connections(int perUser) : m_perUser(perUser) {}

    int perUser() const { return m_perUser; }

    // Counts the accepted connection, to be looked at until the deadline; false
    // when its user holds as many as one user may.
    bool admit(int fd, const Platform::PeerCredentials &peer, SteadyClock::time_point deadline)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int &held = m_held[peer.uid];
        if (held >= m_perUser) return false;
        ++held;
        m_looking[fd] = {peer, deadline, false};
        return true;
    }
    // The look at the caller is over; false when its deadline came first (the
    // connection was ended then).
    bool identified(int fd)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_looking.find(fd);
        const bool inTime = found != m_looking.end() && !found->second.ended;
        if (found != m_looking.end()) m_looking.erase(found);
        return inTime;
    }
    // Closes the connection and stops counting it.
    void close(int fd, uid_t user)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_looking.erase(fd);
            const auto held = m_held.find(user);
            if (held != m_held.end() && --held->second <= 0) m_held.erase(held);
        }
        ::close(fd);
    }
    // Ends the connections whose caller has not been looked at by the deadline
    // (the socket shut, for the caller to see; the descriptor stays its thread's
    // to close) and logs them; the milliseconds until the next deadline, -1 when
    // none is ahead.
    int endOverdue(std::chrono::milliseconds limit)
    {
        QStringList lines;
        const SteadyClock::time_point now = SteadyClock::now();
        std::optional<SteadyClock::time_point> next;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto &[fd, looking] : m_looking) {
                if (looking.ended) continue;
                if (looking.deadline <= now) {
                    looking.ended = true;
                    ::shutdown(fd, SHUT_RDWR);
                    lines << QStringLiteral("closed the connection of pid %1 user %2: its caller was not identified within %3 seconds")
                                 .arg(looking.peer.pid)
                                 .arg(looking.peer.uid)
                                 .arg(secondsText(limit));
                } else if (!next || looking.deadline < *next) {
                    next = looking.deadline;
                }
            }
        }
        for (const QString &line : std::as_const(lines)) logLine(line);
        if (!next) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        return int(std::clamp<qint64>(left, 1, std::numeric_limits<int>::max()));
    }

private:
    struct Looking {
        Platform::PeerCredentials peer;
        SteadyClock::time_point deadline;
        bool ended = false;
    };
    std::mutex m_mutex;
    const int m_perUser;
    std::unordered_map<uid_t, int> m_held;
    std::unordered_map<int, Looking> m_looking;   // by descriptor
};

// The requests of one connection, whose caller has been accepted: each must come
// whole within the time limit after the greeting or the last reply.
void serveRequests(int fd, const Config &config, const CallerCheck::Caller &caller, StartClearing &startClearing)
{
    QString why;
    Platform::XPCServiceWriter writer(fd);
    writer.send({{QStringLiteral("type"), QStringLiteral("hello")}});
    const std::chrono::milliseconds limit = ConnectionLimits::requestWaitLimit();
    for (;;) {
        pid_t sender = 0;
        bool timedOut = false;
        const std::optional<QVariantMap> request = Platform::readXPCMessage(fd, &sender, SteadyClock::now() + limit, &timedOut);
        if (!request) {
            if (timedOut)
                logLine(QStringLiteral("closed the connection of pid %1 user %2: no whole request within %3 seconds")
                            .arg(caller.pid())
                            .arg(caller.uid())
                            .arg(secondsText(limit)));
            return;
        }
        if (!CallerCheck::isStillTheCaller(caller, sender, &why)) {
            logLine(QStringLiteral("dropped the connection of pid %1 user %2: %3").arg(caller.pid()).arg(caller.uid()).arg(why));
            return;
        }
        const QString type = request->value(QStringLiteral("type")).toString();
        QVariantMap reply;
        if (type == QLatin1String("updateAppAtURL:destinationAppURL:updateURL:progressBlock:")
            || type == QLatin1String("updateAppAtURL:fromSignedArchive:progressBlock:") || type == QLatin1String("installPKGViaApplesInstaller:")) {
            if (startClearing.waitUntilEnded([&writer] { return !writer.clientHasGoneAway(); }, waitingReport(writer)))
                clearWhatEndedToolsLeft();
            else
                reply = failedReply(writer, type, caller, QStringLiteral("given up while what ended tools left was cleared"));
        }
        if (!reply.isEmpty()) {
            // (Given up before it began.)
        } else if (type == QLatin1String("testConnection:")) reply = testConnection(config, *request);
        else if (type == QLatin1String("updateAppAtURL:destinationAppURL:updateURL:progressBlock:"))
            reply = updateApp(writer, config, caller, *request);
        else if (type == QLatin1String("updateAppAtURL:fromSignedArchive:progressBlock:"))
            reply = updateFromSignedArchive(writer, caller, *request);
        else if (type == QLatin1String("makeBackupOfApp:to:")) reply = makeBackup(caller, *request);
        else if (type == QLatin1String("installPKGViaApplesInstaller:")) reply = installPackage(writer, config, caller, *request);
        else reply = replyWith(false, QStringLiteral("unknown request ") + type);
        // The reply waits for the caller to read it, in this connection's own thread,
        // which holds no turn.
        if (!writer.send(reply)) return;
    }
}

// One accepted connection, on its own thread: the look at the caller, then its
// requests; closed at the end.
void serveConnection(int fd, const Platform::PeerCredentials &peer, const Config &config, Connections &connections, RefusalLog &refusals,
                     StartClearing &startClearing)
{
    QString why;
    std::unique_ptr<CallerCheck::Caller> caller = CallerCheck::identify(fd, config.callers, &why);
    // Where the look took longer than its time, the connection has been ended and logged.
    if (connections.identified(fd)) {
        if (caller) serveRequests(fd, config, *caller, startClearing);
        else refusals.refused(peer.uid, QStringLiteral("refused caller ") + why);
    }
    caller.reset();   // the descriptor that holds its process, before the connection stops counting
    connections.close(fd, peer.uid);
}

// The descriptors this process may open.
long long openFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return (long long)limit.rlim_cur;
}

// Raises the descriptors this process may open to the most it is allowed (its
// hard limit), before the connections' share is worked out from them. A swap
// holds two descriptors for every folder on the way to the item it copies
// (BundleSwap.h), 521 for a new bundle nested as deeply as a request may be
// (RequestRules::kDepthLimit), and each request's check of the caller's tree
// one for every folder on its way; the connections are given half of the
// limit. The usual soft limit of a service (1,024; 256 on the Mac) would leave
// a swap at that depth too few: its copy would fail midway, and other requests
// with it. Logged where even the hard limit leaves a swap at that depth short.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    constexpr long long kDeepestSwap = 2 * (RequestRules::kDepthLimit + 1) + 16;
    if (openFileLimit() / 2 < kDeepestSwap)
        logLine(QStringLiteral("only %1 descriptors may be opened: a swap of a bundle nested %2 folders deep needs about %3 beside "
                               "what the connections may hold")
                    .arg(openFileLimit())
                    .arg(RequestRules::kDepthLimit)
                    .arg(kDeepestSwap));
}

int serve(const Config &config)
{
    std::signal(SIGPIPE, SIG_IGN);
    const QByteArray path = QFile::encodeName(config.socketPath);
    // The socket is made under a temporary name and appears at its path only once
    // it listens, so that a client never finds one that refuses it.
    const QByteArray building = path + ".new";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(building.size()) >= sizeof(address.sun_path)) {
        logLine(QStringLiteral("unusable socket path"));
        return 1;
    }
    // Only in a folder nobody but root changes, reached without a link through
    // folders nobody else changes either, is an old socket there root's own, to
    // be removed, and the new one where no caller can put another. The socket is
    // made and named through that folder, so that no rename above it leads
    // elsewhere meanwhile.
    QString why;
    const Platform::Descriptor folder(Platform::openControlledFolder(QFileInfo(config.socketPath).absolutePath(), 0755, &why));
    if (!folder.isOpen()) {
        logLine(QStringLiteral("the socket's folder may be changed by others than this user: ") + why);
        return 1;
    }
    const QByteArray name = QFile::encodeName(QFileInfo(config.socketPath).fileName());
    const QByteArray buildingName = name + ".new";
    const QByteArray throughFolder = Platform::descriptorPath(folder.get()) + '/' + buildingName;
    if (name.isEmpty() || size_t(throughFolder.size()) >= sizeof(address.sun_path)) {
        logLine(QStringLiteral("unusable socket path"));
        return 1;
    }
    std::memcpy(address.sun_path, throughFolder.constData(), size_t(throughFolder.size()));
    struct stat st;
    for (const QByteArray &p : {name, buildingName}) {
        if (::fstatat(folder.get(), p.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISSOCK(st.st_mode)) {
            logLine(QFile::decodeName(p == name ? path : building) + QStringLiteral(" exists and is no socket"));
            return 1;
        }
        ::unlinkat(folder.get(), p.constData(), 0);
    }
    // The socket is born readable and writable by everyone (the callers are checked
    // on each connection), so no path is changed after it was made.
    const int listener = Platform::openLocalSocket(SOCK_STREAM);
    const mode_t mask = ::umask(0111);
    const bool bound = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::umask(mask);
    if (!bound || !Platform::passWritersCredentials(listener) || ::listen(listener, 16) != 0
        || ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK) != 0
        || ::renameat(folder.get(), buildingName.constData(), folder.get(), name.constData()) != 0) {
        logLine(QStringLiteral("cannot listen on ") + config.socketPath);
        return 1;
    }
    logLine(QStringLiteral("listening on ") + config.socketPath);
    StartClearing startClearing;
    const std::chrono::milliseconds limit = ConnectionLimits::requestWaitLimit();
    Connections connections(ConnectionLimits::perUser(int(config.callers.users.size()), openFileLimit()));
    RefusalLog refusals;
    // Refusals that name no user of the system's.
    constexpr uid_t kNoUser = uid_t(-1);
    for (;;) {
        // The accepting thread also ends the connections whose caller was not looked at in time.
        pollfd waiting{listener, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, connections.endOverdue(limit));
        if (ready <= 0) continue;
        const int fd = Platform::acceptLocalConnection(listener);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connection waits in the queue while the requests being served
                // give back what they hold.
                refusals.refused(kNoUser, QStringLiteral("cannot accept a connection now: ") + QString::fromLocal8Bit(std::strerror(errno)));
                ::poll(nullptr, 0, 100);
                continue;
            }
            logLine(QStringLiteral("cannot accept connections: ") + QString::fromLocal8Bit(std::strerror(errno)));
            return 1;
        }
        // Who connected is known at once: a user who is not allowed, or one who holds
        // as many connections as a user may, is refused before anything else is
        // spent on the connection.
        const std::optional<Platform::PeerCredentials> peer = Platform::peerCredentials(fd);
        if (!peer) {
            refusals.refused(kNoUser, QStringLiteral("refused a connection without credentials: ") + QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            continue;
        }
        if (!config.callers.users.contains(peer->uid)) {
            refusals.refused(peer->uid, QStringLiteral("refused caller pid %1 user %2: its user is not allowed").arg(peer->pid).arg(peer->uid));
            ::close(fd);
            continue;
        }
        if (!connections.admit(fd, *peer, SteadyClock::now() + limit)) {
            refusals.refused(peer->uid, QStringLiteral("refused a connection of pid %1 user %2: the user holds %3 connections, as many as one user may")
                                            .arg(peer->pid)
                                            .arg(peer->uid)
                                            .arg(connections.perUser()));
            ::close(fd);
            continue;
        }
        Platform::passWritersCredentials(fd);
        try {
            std::thread([fd, peer = *peer, &config, &connections, &refusals, &startClearing] {
                serveConnection(fd, peer, config, connections, refusals, startClearing);
            })
                .detach();
        } catch (const std::system_error &error) {
            connections.identified(fd);
            connections.close(fd, peer->uid);
            refusals.refused(peer->uid, QStringLiteral("refused a connection of pid %1 user %2: no thread for it: %3")
                                            .arg(peer->pid)
                                            .arg(peer->uid)
                                            .arg(QString::fromLocal8Bit(error.what())));
        }
    }
}

// ---- installation ----

// The path through which the item of the name in the open folder is reached,
// whatever is renamed above the folder meanwhile.
QString pathThrough(int folder, const QString &name) { return QFile::decodeName(Platform::descriptorPath(folder)) + QLatin1Char('/') + name; }

// Copies the executable to the name in the open folder (root's own), for root,
// mode 0755; `to` names it in messages.
bool copyExecutable(const QString &from, int folder, const QString &to, QString *why)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        *why = from + QStringLiteral(": ") + in.errorString();
        return false;
    }
    const QString name = QFileInfo(to).fileName();
    if (Platform::writeFileAtomically(pathThrough(folder, name), in.readAll(), 0755) != 0) {
        *why = QStringLiteral("cannot write ") + to;
        return false;
    }
    const QByteArray encoded = QFile::encodeName(name);
    ::fchownat(folder, encoded.constData(), 0, 0, AT_SYMLINK_NOFOLLOW);
    ::fchmodat(folder, encoded.constData(), 0755, 0);
    return true;
}

int install(const QStringList &args)
{
    QString socket = HelperNames::defaultSocketPath();
    QString bundle;
    QString param = HelperNames::defaultConnectionTestParam();
    QVariantList users;
    QVariantList executables;
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--socket")) socket = args[++i];
        else if (a == QLatin1String("--bundle")) bundle = args[++i];
        else if (a == QLatin1String("--param")) param = args[++i];
        else if (a == QLatin1String("--client-user")) users << qint64(args[++i].toLongLong());
        else if (a == QLatin1String("--client-executable")) executables << canonical(args[++i]);
        else if (a == QLatin1String("--mac-root")) {
            const QString root = args[++i];
            if (root != QLatin1String("/")) ::setenv("VELKORA_ROOT", QFile::encodeName(root).constData(), 1);
        }
    }
    // Run through the privilege runner, the installing user is the one it names.
    if (const std::optional<qint64> user = Platform::Authorization::grantingUser()) users = {*user};
    if (users.isEmpty() || executables.isEmpty() || bundle.isEmpty()) {
        std::printf("missing --client-user, --client-executable or --bundle\n");
        return 2;
    }
    const QString label = HelperNames::label();
    const QString tool = Platform::SMPrivilegedToolPath(label);
    const QString folder = QFileInfo(tool).absolutePath();
    QString why;
    // The tool's folder and the job's, root's alone and reached without a link,
    // each folder on their way checked before anything is made in it.
    const QString plist = Platform::SMJobPropertyListPath(label);
    const Platform::Descriptor toolFolder(Platform::openControlledFolder(folder, 0755, &why));
    const Platform::Descriptor jobFolder(toolFolder.isOpen() ? Platform::openControlledFolder(QFileInfo(plist).absolutePath(), 0755, &why) : -1);
    if (!jobFolder.isOpen()) {
        std::printf("%s\n", qPrintable(why));
        return 1;
    }
    if (!copyExecutable(Platform::executablePath(), toolFolder.get(), tool, &why)) {
        std::printf("%s\n", qPrintable(why));
        return 1;
    }
    QString installerPath;
    for (const QString &companion : {QStringLiteral("Sarnaby"), QStringLiteral("installer")}) {
        const QString from = bundle + QStringLiteral("/Contents/Resources/") + companion;
        const QString to = folder + QLatin1Char('/') + HelperNames::installedCompanionName(companion);
        if (!copyExecutable(from, toolFolder.get(), to, &why)) {
            std::printf("%s\n", qPrintable(why));
            return 1;
        }
        if (companion == QLatin1String("installer")) installerPath = to;
    }
    const QString plistName = QFileInfo(plist).fileName();
    const QVariantMap job{
        {QStringLiteral("Label"), label},
        {QStringLiteral("ProgramArguments"), QVariantList{tool, QStringLiteral("--job"), plist}},
        {QStringLiteral("MachServices"), QVariantMap{{label, true}}},
        {QStringLiteral("RunAtLoad"), true},
        {QStringLiteral("VelkoraSocketPath"), socket},
        {QStringLiteral("VelkoraAuthorizedClientUsers"), users},
        {QStringLiteral("VelkoraAuthorizedClientExecutables"), executables},
        {QStringLiteral("VelkoraConnectionTestParam"), param},
        {QStringLiteral("VelkoraInstallerPath"), installerPath},
    };
    if (!Platform::plistToFile(job, pathThrough(jobFolder.get(), plistName), Platform::PlistFormat::XML)) {
        std::printf("cannot write %s\n", qPrintable(plist));
        return 1;
    }
    const QByteArray encodedPlist = QFile::encodeName(plistName);
    ::fchownat(jobFolder.get(), encodedPlist.constData(), 0, 0, AT_SYMLINK_NOFOLLOW);
    ::fchmodat(jobFolder.get(), encodedPlist.constData(), 0644, 0);
    std::printf("installed %s\n", qPrintable(tool));

    // Where the system's service manager runs jobs itself, it runs the tool now and at every start.
    QString report;
    const Platform::SMJobLoad load = Platform::SMLoadJob(label, QStringLiteral("Velkora privileged install helper"),
                                                         {tool, QStringLiteral("--job"), plist}, &report);
    if (!report.isEmpty()) std::printf("%s\n", qPrintable(report));
    if (load == Platform::SMJobLoad::Failed) return 1;
    return 0;
}

Config configFromJob(const QString &plistPath, bool *ok)
{
    Config config;
    const QVariantMap job = Platform::plistFromFile(plistPath).toMap();
    *ok = !job.isEmpty() && Platform::isRootControlledFile(plistPath);
    config.socketPath = job.value(QStringLiteral("VelkoraSocketPath"), config.socketPath).toString();
    for (const QVariant &u : job.value(QStringLiteral("VelkoraAuthorizedClientUsers")).toList()) config.callers.users << uid_t(u.toLongLong());
    for (const QVariant &e : job.value(QStringLiteral("VelkoraAuthorizedClientExecutables")).toList())
        config.callers.executables << canonical(e.toString());
    config.param = job.value(QStringLiteral("VelkoraConnectionTestParam"), config.param).toString();
    config.installerPath = job.value(QStringLiteral("VelkoraInstallerPath")).toString();
    return config;
}

} // namespace

int main(int argc, char **argv)
{
    // What it and the tools it runs make takes no write bit for group or others
    // from the umask of whoever started it.
    ::umask(022);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--install")) return install(args.mid(1));
    if (args.value(0) == QLatin1String("--make-backup") && args.size() == 4)
        return makeBackupAsCaller(args[1], args[2], args[3] == QLatin1String("zip"));
    if (args.value(0) == QLatin1String("--unpack-update") && args.size() == 3) {
        // Bounded by the tool that runs it, and nothing without it.
        Platform::endWithParent();
        return ArchiveExtraction::extractAnyForTool(QFile::encodeName(args[1]).toStdString(), QFile::encodeName(args[2]).toStdString(),
                                                    SignedUpdate::kEntryDepthLimit);
    }
    Config config;
    bool fromJob = false;
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--job")) {
            bool ok = false;
            config = configFromJob(args[++i], &ok);
            if (!ok) {
                logLine(QStringLiteral("the job property list is missing or not controlled by root"));
                return 1;
            }
            fromJob = true;
        } else if (a == QLatin1String("--socket")) config.socketPath = args[++i];
        else if (a == QLatin1String("--allow-user")) config.callers.users << uid_t(args[++i].toLongLong());
        else if (a == QLatin1String("--allow-executable")) config.callers.executables << canonical(args[++i]);
        else if (a == QLatin1String("--param")) config.param = args[++i];
        else if (a == QLatin1String("--installer")) config.installerPath = args[++i];
    }
    Q_UNUSED(fromJob);
    if (config.callers.users.isEmpty() || config.callers.executables.isEmpty()) {
        logLine(QStringLiteral("no allowed users or executables"));
        return 2;
    }
    raiseOpenFileLimit();
    return serve(config);
}
