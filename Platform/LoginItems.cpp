/*
 * Keeps one desktop autostart file as the sole record of whether the program starts at login.
 * Nothing is cached: status() reads the file anew, registerItem() asks status() before it writes,
 * and unregisterItem() deletes the same file. A change the user or the desktop makes to the entry
 * is therefore seen at the next call.
 */
#include "Platform/LoginItems.h"

#include "Platform/AtomicFile.h"
#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Platform {

LoginItem::Status LoginItem::status() const
{
    if (m_name.isEmpty()) return Status::NotFound;
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return Status::NotRegistered;
    const QString text = QString::fromUtf8(file.readAll());
    // The leading newline ties the match to the start of a line, so a title of "Hidden=true",
    // written as "Name=Hidden=true", does not switch the item off.
    if (text.contains(QLatin1String("\nHidden=true")) || text.contains(QLatin1String("\nX-GNOME-Autostart-enabled=false")))
        return Status::NotRegistered;
    return Status::Enabled;
}

long LoginItem::registerItem(const QString &title, const QString &executablePath, QString *error) const
{
    // An entry the user switched off reads as NotRegistered, so registering carries on and
    // replaces it with an enabled one.
    if (status() == Status::Enabled) return kAlreadyRegistered;
    const QString exec = execValue(executablePath);
    if (exec.isNull()) {
        *error = QStringLiteral("the executable's path cannot be started from a login entry");
        return kWriteFailed;
    }
    const QString path = entryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A newline in the title would start a key line of its own, so it is removed.
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nX-GNOME-Autostart-enabled=true\n")
                              .arg(QString(title).remove(QLatin1Char('\n')), exec);
    // Whole or not at all: a cut entry could start something else.
    if (const int err = writeFileAtomically(path, entry.toUtf8())) {
        *error = errorText(err);
        return kWriteFailed;
    }
    return 0;
}

long LoginItem::unregisterItem(QString *error) const
{
    QFile file(entryPath());
    if (!file.exists()) return kNotFound;
    if (!file.remove()) {
        *error = file.errorString();
        return kWriteFailed;
    }
    return 0;
}

QString LoginItem::entryPath() const
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !config.startsWith(QLatin1Char('/'))) config = homeDirectory() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/") + m_name + QStringLiteral(".desktop");
}

QString LoginItem::execValue(const QString &executablePath)
{
    if (executablePath.isEmpty() || executablePath.contains(QLatin1Char('\n')) || executablePath.contains(QLatin1Char('\r')))
        return {};
    // Quoted argument: '"', '`', '$' and '\' take a backslash; then the value's own
    // escapes double every backslash, and "%" (a field code) is written "%%".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The doubling must follow the quoting pass: a$b first becomes a\$b and ends as a\\$b, while
    // 50% ends as 50%%.
    return quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('%'), QStringLiteral("%%"));
}

} // namespace Platform
