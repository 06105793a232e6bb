#include "Platform/Workspace.h"

#include "Platform/Bundle.h"
#include "Platform/FinderInfo.h"
#include "Platform/Paths.h"
#include "Platform/PlatformLog.h"
#include "Platform/PropertyList.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QHash>
#include <QProcess>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {
std::atomic<Workspace::DesktopURLOpener> g_desktopURLOpener{nullptr};
} // namespace

void Workspace::setDesktopURLOpener(DesktopURLOpener opener) { g_desktopURLOpener = opener; }

Workspace *Workspace::sharedWorkspace()
{
    static Workspace ws;
    return &ws;
}

bool Workspace::openURL(const QUrl &url) const
{
    static const QStringList allowed = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                        QStringLiteral("file"), QStringLiteral("macappstore")};
    if (url.scheme().toLower() == QLatin1String("x-apple.systempreferences")) {
        // A pane of the Mac's system settings (Full Disk Access, automation): the
        // desktops here have nothing of the kind to open.
        platformLog(3, QStringLiteral("Warning: there is no pane of the system's settings to open here: ") + url.toString());
        return false;
    }
    if (!url.isValid() || !allowed.contains(url.scheme().toLower())) return false;
    const QString log = qEnvironmentVariable("VELKORA_OPEN_URL_LOG");
    if (!log.isEmpty()) {
        QFile f(log);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
        return f.write(url.toEncoded(QUrl::FullyEncoded) + '\n') > 0;
    }
    QUrl target = url;
    if (target.scheme().toLower() == QLatin1String("macappstore")) target.setScheme(QStringLiteral("https"));
    // A windowed program asks the desktop's services; a command-line one xdg-open.
    const DesktopURLOpener desktop = g_desktopURLOpener.load();
    const QCoreApplication *app = QCoreApplication::instance();
    if (desktop && app && app->inherits("QGuiApplication")) return desktop(target);
    return QProcess::startDetached(QStringLiteral("xdg-open"), {target.toString(QUrl::FullyEncoded)});
}

bool Workspace::activateFileViewerSelectingPaths(const QStringList &paths) const
{
    QStringList items;
    for (const QString &path : paths)
        if (!path.isEmpty() && !items.contains(path)) items << path;
    if (items.isEmpty()) return false;
    // The file manager's own interface, when the session has one: one window
    // with every item selected. (Tests and the demo run on a session bus of their
    // own, which has none unless a test starts one.)
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QStringList uris;
        for (const QString &item : std::as_const(items)) uris << QUrl::fromLocalFile(item).toString(QUrl::FullyEncoded);
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                           QStringLiteral("/org/freedesktop/FileManager1"),
                                                           QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << uris << QString();
        if (bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage) return true;
    }
    QStringList folders;
    for (const QString &item : std::as_const(items)) {
        const QString folder = QFileInfo(item).absolutePath();
        if (!folders.contains(folder)) folders << folder;
    }
    bool shown = false;
    for (const QString &folder : std::as_const(folders)) shown = openURL(QUrl::fromLocalFile(folder)) || shown;
    return shown;
}

bool Workspace::launchApplication(const QString &bundlePath, QString *errorDescription) const
{
    const QString executable = Bundle(bundlePath).executablePath();
    if (executable.isEmpty() || !QFileInfo(executable).isExecutable()) {
        if (errorDescription)
            *errorDescription = QStringLiteral("The application \u201c%1\u201d cannot be opened because it has no executable.")
                                    .arg(QFileInfo(bundlePath).fileName());
        return false;
    }
    QProcess process;
    process.setProgram(executable);
    process.setWorkingDirectory(bundlePath);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached()) return true;
    if (errorDescription)
        *errorDescription = QStringLiteral("The application \u201c%1\u201d could not be launched: %2")
                                .arg(QFileInfo(bundlePath).fileName(), process.errorString());
    return false;
}

QString Workspace::pathForApplicationWithBundleIdentifier(const QString &bundleIdentifier) const
{
    if (bundleIdentifier.isEmpty()) return QString();
    const QStringList folders = {macPath(QStringLiteral("/Applications")), macPath(QStringLiteral("/Applications/Utilities")),
                                 expandTilde(QStringLiteral("~/Applications")),
                                 macPath(QStringLiteral("/System/Applications"))};
    auto matches = [&bundleIdentifier](const QString &bundle) {
        const QVariant info = plistFromFile(bundle + QStringLiteral("/Contents/Info.plist"));
        return info.toMap().value(QStringLiteral("CFBundleIdentifier")).toString() == bundleIdentifier;
    };
    for (const QString &folder : folders) {
        const QDir dir(folder);
        const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &entry : entries)
            if (entry.endsWith(QLatin1String(".app")) && matches(dir.filePath(entry))) return dir.filePath(entry);
        for (const QString &entry : entries) {
            if (entry.endsWith(QLatin1String(".app"))) continue;
            const QDir sub(dir.filePath(entry));
            for (const QString &inner : sub.entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
                if (matches(sub.filePath(inner))) return sub.filePath(inner);
        }
    }
    return QString();
}

std::optional<Workspace::RunningApplication> Workspace::launchApplicationReturningRunning(const QString &bundlePath,
                                                                                        const QStringList &arguments) const
{
    const Bundle bundle(bundlePath);
    const QString executable = bundle.executablePath();
    qint64 pid = 0;
    if (executable.isEmpty() || !QProcess::startDetached(executable, arguments, bundlePath, &pid) || pid <= 0) return std::nullopt;
    RunningApplication running;
    running.processIdentifier = int(pid);
    running.executablePath = executable;
    running.bundlePath = bundlePath;
    running.bundleIdentifier = bundle.bundleIdentifier();
    return running;
}

QStringList Workspace::fileLabels() const
{
    return {QStringLiteral("None"), QStringLiteral("Gray"), QStringLiteral("Green"), QStringLiteral("Purple"),
            QStringLiteral("Blue"), QStringLiteral("Yellow"), QStringLiteral("Red"), QStringLiteral("Orange")};
}

bool Workspace::copyCustomIcon(const QString &from, const QString &to) const
{
    quint16 flags = 0;
    if (!finderFlags(from, &flags) || !(flags & FinderFlags::kHasCustomIcon) || !QFileInfo(to).isDir()) return false;
    const QString source = QDir(from).filePath(QStringLiteral("Icon\r"));
    const QString destination = QDir(to).filePath(QStringLiteral("Icon\r"));
    if (!QFileInfo(source).isFile()) return false;
    if (QFileInfo::exists(destination) && !QFile::remove(destination)) return false;
    if (!QFile::copy(source, destination)) return false;
    return changeFinderFlags(to, FinderFlags::kHasCustomIcon, 0);
}

bool Workspace::activateFileViewerSelecting(const QString &path) const
{
    return activateFileViewerSelectingPaths({path});
}

namespace {

QStringList argumentsOfProcess(int pid);

// The executable of a live process; empty when there is no such process or it has
// ended (a zombie has no executable link any more). A process that keeps its
// entries from other processes of its user (one that refuses debuggers) shows it
// only as the absolute path that started it, its first argument.
QString executableOfProcess(int pid)
{
    char buf[4096];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
    if (n <= 0) {
        if (errno != EACCES && errno != EPERM) return QString();
        const QStringList arguments = argumentsOfProcess(pid);
        return !arguments.isEmpty() && QDir::isAbsolutePath(arguments.first()) ? QDir::cleanPath(arguments.first()) : QString();
    }
    QString exe = QFile::decodeName(QByteArray(buf, int(n)));
    if (exe.endsWith(QLatin1String(" (deleted)"))) exe.chop(10);
    return exe;
}

// The user a process runs as (its effective user); -1 when unknown. Its /proc
// folder shows it, except for a process that refuses debuggers: that folder
// belongs to root, and its status tells the user.
uid_t userOfProcess(const QByteArray &procDir)
{
    struct stat st;
    if (::stat(procDir.constData(), &st) != 0) return uid_t(-1);
    if (st.st_uid != 0) return st.st_uid;
    QFile status(QFile::decodeName(procDir + "/status"));
    if (!status.open(QIODevice::ReadOnly)) return uid_t(-1);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint effective = ids.value(1).toUInt(&ok);
        return ok ? uid_t(effective) : uid_t(-1);
    }
    return uid_t(-1);
}

// The interpreter a script names on its "#!" line, as a file path; null for
// anything that is no script. "#!/usr/bin/env name" names "name", which is then
// matched by file name only.
QString scriptInterpreter(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    const QByteArray line = file.readLine(512);
    if (!line.startsWith("#!")) return QString();
    const QList<QByteArray> words = line.mid(2).simplified().split(' ');
    if (words.isEmpty() || words.first().isEmpty()) return QString();
    const QString interpreter = QFile::decodeName(words.first());
    if (QFileInfo(interpreter).fileName() == QLatin1String("env") && words.size() > 1) return QFile::decodeName(words.at(1));
    return interpreter;
}

// Whether the process image is the interpreter that the script names.
bool runsScript(const QString &image, const QString &script)
{
    const QString interpreter = scriptInterpreter(script);
    if (interpreter.isEmpty()) return false;
    if (!interpreter.contains(QLatin1Char('/'))) return QFileInfo(image).fileName() == interpreter;
    const QString canonical = QFileInfo(interpreter).canonicalFilePath();
    return image == interpreter || (!canonical.isEmpty() && canonical == QFileInfo(image).canonicalFilePath());
}

// The arguments of a live process; none when none names a bundle's executable
// folder (the common case, decided on the raw bytes).
QStringList argumentsOfProcess(int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[8192];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return {};
    const QByteArray raw = QByteArray::fromRawData(buffer, qsizetype(n));
    if (!raw.contains("/Contents/MacOS/")) return {};
    QStringList arguments;
    for (const QByteArray &a : raw.split('\0')) arguments << QFile::decodeName(a);
    if (!arguments.isEmpty() && arguments.last().isEmpty()) arguments.removeLast();
    return arguments;
}

constexpr QLatin1String kExecutableFolder("/Contents/MacOS/");

// The script inside a bundle that the interpreter `image` runs; null when none.
// The kernel puts the script's path after the interpreter and its one optional argument.
QString bundledScriptOfProcess(int pid, const QString &image)
{
    const QStringList arguments = argumentsOfProcess(pid);
    for (qsizetype i = 1; i < arguments.size() && i <= 2; ++i) {
        const QString &candidate = arguments.at(i);
        if (candidate.startsWith(QLatin1Char('/')) && candidate.lastIndexOf(kExecutableFolder) > 0
            && runsScript(image, candidate))
            return candidate;
    }
    return QString();
}

// The parent of a live process; 0 when unknown.
int parentOfProcess(int pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buffer[n] = '\0';
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const char *end = std::strrchr(buffer, ')');
    int parent = 0;
    char state = 0;
    if (!end || std::sscanf(end + 1, " %c %d", &state, &parent) != 2) return 0;
    return parent;
}

bool sendSignal(const Workspace::RunningApplication &application, int signalNumber)
{
    if (application.isTerminated()) return false;
    return ::kill(pid_t(application.processIdentifier), signalNumber) == 0;
}

} // namespace

bool Workspace::RunningApplication::isTerminated() const
{
    if (processIdentifier <= 0) return true;
    const QString exe = executableOfProcess(processIdentifier);
    if (exe.isEmpty()) return true;
    if (!processImagePath.isEmpty()) return exe != processImagePath;
    if (executablePath.isEmpty() || exe == executablePath) return false;
    return !runsScript(exe, executablePath);
}

bool Workspace::terminate(const RunningApplication &application) const { return sendSignal(application, SIGTERM); }

bool Workspace::forceTerminate(const RunningApplication &application) const { return sendSignal(application, SIGKILL); }

QList<Workspace::RunningApplication> Workspace::runningApplications() const
{
    QList<RunningApplication> apps;
    QHash<QString, QString> identifiers;
    const uid_t me = ::getuid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok) continue;
        if (userOfProcess("/proc/" + entry.toLatin1()) != me) continue;
        const QString image = executableOfProcess(pid);
        if (image.isEmpty()) continue;
        QString exe = image;
        int marker = int(exe.lastIndexOf(kExecutableFolder));
        if (marker <= 0) {
            exe = bundledScriptOfProcess(pid, image);
            marker = int(exe.lastIndexOf(kExecutableFolder));
            if (marker <= 0) continue;
        }
        RunningApplication app;
        app.processIdentifier = pid;
        app.executablePath = exe;
        app.processImagePath = image;
        app.bundlePath = exe.left(marker);
        auto it = identifiers.constFind(app.bundlePath);
        if (it == identifiers.constEnd()) {
            const QVariant info = plistFromFile(app.bundlePath + QStringLiteral("/Contents/Info.plist"));
            it = identifiers.insert(app.bundlePath, info.toMap().value(QStringLiteral("CFBundleIdentifier")).toString());
        }
        app.bundleIdentifier = it.value();
        apps.append(app);
    }
    // A process forked by an application that runs the same program (a script's
    // subshell, a helper forked without a new image) is part of that application,
    // not another running copy of it.
    QHash<int, QString> executables;
    for (const RunningApplication &app : std::as_const(apps)) executables.insert(app.processIdentifier, app.executablePath);
    apps.removeIf([&executables](const RunningApplication &app) {
        const auto parent = executables.constFind(parentOfProcess(app.processIdentifier));
        return parent != executables.constEnd() && parent.value() == app.executablePath;
    });
    return apps;
}

} // namespace Platform
