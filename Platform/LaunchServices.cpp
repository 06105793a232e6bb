/*
 * Makes an application bundle the desktop's handler for the URL schemes in its Info dictionary.
 * Registration collects the schemes, writes a desktop entry into the user's applications folder,
 * then runs xdg-mime once per scheme to make that entry the default. The entry must be on disk
 * first, because xdg-mime is given only its file name. The other methods derive the folder, name
 * and text of the entry from the bundle path and keep no state.
 */
#include "Platform/LaunchServices.h"

#include "Platform/AtomicFile.h"
#include "Platform/Bundle.h"
#include "Platform/ChildProcess.h"
#include "Platform/Paths.h"
#include "Platform/PlatformLog.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Platform {

namespace {

void setError(QString *error, const QString &text)
{
    if (error) *error = text;
}

// A value of a desktop entry's string key: backslashes, line ends and tabs escaped.
QString entryValue(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
        else out += c;
    }
    return out;
}

} // namespace

// Flattens the schemes of all URL types in order of first appearance. Trimming and lowercasing
// come before the duplicate test, so "Foo" and " foo " yield one "foo".
QStringList LaunchServices::declaredURLSchemes(const QString &bundlePath)
{
    QStringList schemes;
    const QVariantList types = Bundle(bundlePath).objectForInfoDictionaryKey(QStringLiteral("CFBundleURLTypes")).toList();
    for (const QVariant &type : types) {
        for (const QVariant &scheme : type.toMap().value(QStringLiteral("CFBundleURLSchemes")).toList()) {
            const QString name = scheme.toString().trimmed().toLower();
            if (!name.isEmpty() && !schemes.contains(name)) schemes << name;
        }
    }
    return schemes;
}

QString LaunchServices::desktopEntryFolder()
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset or relative XDG_DATA_HOME is ignored in favour of the default below the home
    // folder.
    const QString base = QDir::isAbsolutePath(dataHome) ? dataHome : homeDirectory() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/applications"));
}

QString LaunchServices::desktopEntryName(const QString &bundlePath)
{
    QString identifier = Bundle(bundlePath).bundleIdentifier();
    // Only the last suffix is dropped: "My.Tool.app" without an identifier becomes
    // "My.Tool.desktop".
    if (identifier.isEmpty()) identifier = QFileInfo(bundlePath).completeBaseName();
    return identifier + QStringLiteral(".desktop");
}

// Quotes one argument for an Exec line, where a reserved character or an empty argument calls for
// double quotes. Inside them the quote, backtick, dollar and backslash get a backslash. A percent
// sign is doubled with or without quotes, since a single one would start a field code such as %u.
QString LaunchServices::quotedExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        if (reserved.contains(c)) needsQuotes = true;
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('%')) quoted += QStringLiteral("%%");
        else if (needsQuotes && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            quoted += QLatin1Char('\\') + QString(c);
        else quoted += c;
    }
    return needsQuotes ? QLatin1Char('"') + quoted + QLatin1Char('"') : quoted;
}

QString LaunchServices::desktopEntryText(const QString &bundlePath)
{
    const Bundle bundle(bundlePath);
    QString name = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    if (name.isEmpty()) name = QFileInfo(bundlePath).completeBaseName();
    QString mimeTypes;
    for (const QString &scheme : declaredURLSchemes(bundlePath)) mimeTypes += QStringLiteral("x-scheme-handler/") + scheme + QLatin1Char(';');
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
    text += QStringLiteral("Name=") + entryValue(name) + QLatin1Char('\n');
    // Two layers of escaping, in this order: Exec quoting first, then the string escaping that a
    // reader undoes first. A path /opt/a$b becomes "/opt/a\$b" and is written as "/opt/a\\$b". The
    // %u stays outside both, so that it remains a field code for the clicked URL.
    text += QStringLiteral("Exec=") + entryValue(quotedExecArgument(bundle.executablePath())) + QStringLiteral(" %u\n");
    text += QStringLiteral("NoDisplay=true\nTerminal=false\n");
    text += QStringLiteral("MimeType=") + mimeTypes + QLatin1Char('\n');
    return text;
}

bool LaunchServices::registerApplication(const QString &bundlePath, QString *error)
{
    const QStringList schemes = declaredURLSchemes(bundlePath);
    if (schemes.isEmpty()) {
        setError(error, QStringLiteral("%1 declares no URL scheme").arg(bundlePath));
        return false;
    }
    const QString folder = desktopEntryFolder();
    const QString entryName = desktopEntryName(bundlePath);
    if (!QDir().mkpath(folder) || writeFileAtomically(folder + QLatin1Char('/') + entryName, desktopEntryText(bundlePath).toUtf8()) != 0) {
        setError(error, QStringLiteral("cannot write the desktop entry %1 in %2").arg(entryName, folder));
        return false;
    }
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) {
        platformLog(4, QStringLiteral("Warning: xdg-mime is not installed, so %1 is not made the default handler of its URL schemes")
                           .arg(entryName));
        // A missing xdg-mime counts as success with a warning: the entry is written, but no
        // default is set and error stays untouched.
        return true;
    }
    for (const QString &scheme : schemes) {
        ChildProcess tool;
        QString startError;
        // The first scheme that fails ends the loop; the entry and the defaults set for earlier
        // schemes stay in place.
        if (!tool.start({xdgMime, QStringLiteral("default"), entryName, QStringLiteral("x-scheme-handler/") + scheme},
                        ChildProcess::Output::Merged, &startError, ChildProcess::Input::Null)) {
            setError(error, startError);
            return false;
        }
        QByteArray output;
        // Output is collected until the tool exits, before its status is examined, so that a
        // failure can quote what xdg-mime printed.
        tool.readOutput(ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { output += bytes; }, {});
        tool.waitForExit(5000);
        if (tool.wasSignalled() || tool.exitStatus() != 0) {
            setError(error, QStringLiteral("xdg-mime failed for %1: %2").arg(scheme, QString::fromLocal8Bit(output).trimmed()));
            return false;
        }
    }
    return true;
}

} // namespace Platform
