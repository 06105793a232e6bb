// The privileged helper tool in the settings view: the status line, the button
// that installs the tool (with administrator rights) and the button that guides
// the user to give it Full Disk Access (tag 1).
//
// The state queries that block (the connection test) and the installation run
// on the default-priority background queue; every change of the line and the
// buttons is made on the main thread. An answer that arrives after the box went
// away is dropped.
#pragma once

#include "Installation/PrivilegedInstallHelper.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Error.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QAbstractButton;

// What the status line and the two buttons show for one state of the tool.
struct HelperStatusFace {
    enum class Visibility { Hidden, Shown };
    bool textChanges = true;       // false: the line keeps its text
    QString text;
    Visibility install = Visibility::Hidden;
    Visibility fullDiskAccess = Visibility::Hidden;
    // An unexpected state, reported as a failed internal check.
    bool unexpected = false;
};
HelperStatusFace helperStatusFace(bool working, bool installed, const PrivilegedInstallHelper::Status &details);

// The message shown after a failed installation whose code has advice of its own
// (9 and 2); nothing for other codes: a cancelled authorization (666) shows
// nothing, any other code the error-feedback alert.
std::optional<marlo::UserMessage> helperInstallFailureMessage(const Platform::Error &error);

class HelperToolBox : public QWidget {
    Q_OBJECT
public:
    using Installer = std::function<std::optional<Platform::Error>()>;

    explicit HelperToolBox(QWidget *parent = nullptr);

    // Refreshes the line and the buttons; with `recheck` the tool is asked again.
    void updateHelperStatus(bool recheck);
    // The action of both buttons: tag 1 opens the Full Disk Access guidance, any
    // other tag installs the tool.
    void helperButtonClicked(QAbstractButton *sender);

    // What installs the tool (PrivilegedInstallHelper::blessHelper unless a test
    // gives another).
    void setInstaller(Installer installer) { m_installer = std::move(installer); }
    // What the Full Disk Access button opens (the guidance sheet).
    void setFullDiskAccessOpener(std::function<void()> opener) { m_openFullDiskAccess = std::move(opener); }

    QLabel *statusLabel() const { return m_status; }
    QPushButton *installButton() const { return m_install; }
    QPushButton *fullDiskAccessButton() const { return m_fullDiskAccess; }

    // The diagnostic line of the message for an unknown error code: version,
    // build, date, bundle path, translocated or read-only, from a disk image and
    // the launch date, joined by "_".
    static QString diagnosticLine();

signals:
    // The status was applied (after every refresh and installation attempt).
    void statusApplied();

private:
    void applyStatus(bool working, bool installed);
    void installationEnded(const std::optional<Platform::Error> &error, bool installed);

    QLabel *m_status;
    QPushButton *m_install;
    QPushButton *m_fullDiskAccess;
    Installer m_installer;
    std::function<void()> m_openFullDiskAccess;
};
