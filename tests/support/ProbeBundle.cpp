/*
 * Lays out an application bundle around a copy of the probe program and runs it as a child process
 * inside a temporary folder. The constructor builds the bundle, a home and a root; run() passes
 * their paths and those of two log files through the environment. The reading methods then look at
 * the files the child left there, so they hold results only after a run.
 */
#include "tests/support/ProbeBundle.h"

#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace TestSupport {

QString makeProbeBundle(const QString &dir, const QVariantMap &extraInfo)
{
    const QString app = dir + QStringLiteral("/Probe.app");
    QDir().mkpath(app + QStringLiteral("/Contents/MacOS"));
    QDir().mkpath(app + QStringLiteral("/Contents/Resources"));
    QVariantMap info{{QStringLiteral("CFBundleName"), QStringLiteral("Probe")},
                     {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Probe")},
                     {QStringLiteral("CFBundleExecutable"), QStringLiteral("Probe")},
                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.1")},
                     {QStringLiteral("CFBundleVersion"), QStringLiteral("210")}};
    // Inserted after the defaults, so an equal key replaces one: a CFBundleVersion of "7" takes
    // the place of "210".
    info.insert(extraInfo);
    Platform::plistToFile(info, app + QStringLiteral("/Contents/Info.plist"), Platform::PlistFormat::XML);
    const QString exe = app + QStringLiteral("/Contents/MacOS/Probe");
    // QFile::copy() does not overwrite, so the folder should be a fresh one; otherwise an
    // executable already there stays.
    QFile::copy(probePath(QStringLiteral("marlolib_probe")), exe);
    return exe;
}

QList<QJsonObject> recordedAlerts(const QString &file)
{
    QList<QJsonObject> out;
    // The newline that ends the last record leaves an empty piece, which is skipped.
    for (const QByteArray &line : readFile(file).split('\n'))
        if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
}

// m_dir is declared before m_exe and so is initialized first; the bundle is built in it.
ProbeApp::ProbeApp(const QVariantMap &extraInfo)
    : m_dir(makeTempDir(QStringLiteral("probeapp"))), m_exe(makeProbeBundle(m_dir, extraInfo))
{
    QDir().mkpath(home());
    QDir().mkpath(root());
}

ProcessResult ProbeApp::run(const QStringList &args, const QList<int> &answers, const QStringList &env) const
{
    QStringList numbers;
    for (int a : answers) numbers << QString::number(a);
    // Every run names the same two files, the ones alerts() and openedURLs() read.
    QStringList all = {QStringLiteral("HOME=") + home(), QStringLiteral("VELKORA_ROOT=") + root(),
                       QStringLiteral("VELKORA_SCRIPTED_ALERTS=") + m_dir + QStringLiteral("/alerts.jsonl"),
                       QStringLiteral("VELKORA_SCRIPTED_ALERT_ANSWERS=") + numbers.join(QLatin1Char(',')),
                       QStringLiteral("VELKORA_OPEN_URL_LOG=") + m_dir + QStringLiteral("/opened.txt")};
    all << env;
    return runProgram(m_exe, args, all);
}

QString ProbeApp::resources() const { return m_dir + QStringLiteral("/Probe.app/Contents/Resources"); }

QString ProbeApp::settingsFile() const
{
    // Follows the default identifier, even if `extraInfo` gave the bundle another.
    return home() + QStringLiteral("/Library/Preferences/com.example.Probe.plist");
}

QList<QJsonObject> ProbeApp::alerts() const { return recordedAlerts(m_dir + QStringLiteral("/alerts.jsonl")); }

QStringList ProbeApp::openedURLs() const
{
    return QString::fromUtf8(readFile(m_dir + QStringLiteral("/opened.txt"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QVariantMap ProbeApp::settings() const { return Platform::plistFromFile(settingsFile()).toMap(); }

} // namespace TestSupport
