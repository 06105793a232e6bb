// The login item that starts the program when the user logs in: the stand-in of
// the service management framework's service of the main application.
//
// The item is the desktop's autostart entry "<config>/autostart/<name>.desktop",
// where <config> is $XDG_CONFIG_HOME when that is an absolute path and
// "~/.config" otherwise; it starts the executable it was registered with. An
// entry the user switched off ("Hidden=true", "X-GNOME-Autostart-enabled=false")
// counts as not registered.
#pragma once

#include <QString>

namespace Platform {

class LoginItem {
public:
    enum class Status { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

    // The errors of registering and unregistering.
    static constexpr long kWriteFailed = 1;
    static constexpr long kNotFound = 6;             // unregistering an item that is not there
    static constexpr long kAlreadyRegistered = 12;   // registering an enabled item

    // The item of the name (the program's settings domain); an empty name has none.
    explicit LoginItem(const QString &name) : m_name(name) {}

    Status status() const;
    // Has the executable started at login, shown under the title; 0 or one of the
    // errors above, kWriteFailed with the reason in *error. The entry is written
    // whole or not at all.
    long registerItem(const QString &title, const QString &executablePath, QString *error) const;
    long unregisterItem(QString *error) const;

    // Where the item is kept.
    QString entryPath() const;
    // The entry's "Exec" value for an executable path (quoted and escaped as
    // desktop entries require); null for a path that cannot be written there.
    static QString execValue(const QString &executablePath);

private:
    QString m_name;
};

} // namespace Platform
