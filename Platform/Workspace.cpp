#include "Platform/Workspace.h"

#include "Platform/Bundle.h"
#include "Platform/PropertyList.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

Workspace *Workspace::sharedWorkspace()
{
    static Workspace ws;
    return &ws;
}

bool Workspace::openURL(const QUrl &url) const
{
    static const QStringList allowed = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                        QStringLiteral("file"), QStringLiteral("macappstore")};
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
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return QDesktopServices::openUrl(target);
    return QProcess::startDetached(QStringLiteral("xdg-open"), {target.toString(QUrl::FullyEncoded)});
}

bool Workspace::launchApplication(const QString &bundlePath) const
{
    const QString executable = Bundle(bundlePath).executablePath();
    if (executable.isEmpty()) return false;
    return QProcess::startDetached(executable, {}, bundlePath);
}

std::optional<Workspace::RunningApplication> Workspace::launchApplicationReturningRunning(const QString &bundlePath) const
{
    const Bundle bundle(bundlePath);
    const QString executable = bundle.executablePath();
    qint64 pid = 0;
    if (executable.isEmpty() || !QProcess::startDetached(executable, {}, bundlePath, &pid) || pid <= 0) return std::nullopt;
    RunningApplication running;
    running.processIdentifier = int(pid);
    running.executablePath = executable;
    running.bundlePath = bundlePath;
    running.bundleIdentifier = bundle.bundleIdentifier();
    return running;
}

namespace {

// The executable of a live process; empty when there is no such process or it has
// ended (a zombie has no executable link any more).
QString executableOfProcess(int pid)
{
    char buf[4096];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
    if (n <= 0) return QString();
    QString exe = QFile::decodeName(QByteArray(buf, int(n)));
    if (exe.endsWith(QLatin1String(" (deleted)"))) exe.chop(10);
    return exe;
}

} // namespace

bool Workspace::RunningApplication::isTerminated() const
{
    if (processIdentifier <= 0) return true;
    const QString exe = executableOfProcess(processIdentifier);
    return exe.isEmpty() || (!executablePath.isEmpty() && exe != executablePath);
}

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
        const QByteArray procDir = "/proc/" + entry.toLatin1();
        struct stat st;
        if (::stat(procDir.constData(), &st) != 0 || st.st_uid != me) continue;
        const QString exe = executableOfProcess(pid);
        if (exe.isEmpty()) continue;
        const int marker = exe.lastIndexOf(QLatin1String("/Contents/MacOS/"));
        if (marker <= 0) continue;
        RunningApplication app;
        app.processIdentifier = pid;
        app.executablePath = exe;
        app.bundlePath = exe.left(marker);
        auto it = identifiers.constFind(app.bundlePath);
        if (it == identifiers.constEnd()) {
            const QVariant info = plistFromFile(app.bundlePath + QStringLiteral("/Contents/Info.plist"));
            it = identifiers.insert(app.bundlePath, info.toMap().value(QStringLiteral("CFBundleIdentifier")).toString());
        }
        app.bundleIdentifier = it.value();
        apps.append(app);
    }
    return apps;
}

} // namespace Platform
