/*
 * Shows the state of the privileged helper tool in one row and offers the button that fits it. A
 * status update queries the tool on a background queue and returns to the main thread, where
 * helperStatusFace decides and applyStatus sets the widgets. A click on the install button runs
 * the installer in the background and ends in installationEnded, which starts a fresh status
 * update whether it succeeded or not. The background blocks carry a QPointer that is tested only
 * on the main thread, so the box may be destroyed meanwhile.
 */
#include "UIHelpers/MainWindow/Settings/HelperToolBox.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorFeedback.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Bundle.h"
#include "Platform/UserDefaults.h"
#include "Sources/CGIInfoHelper.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace marlo;

namespace {

// Set during static initialisation, so it marks the start of the process and not the creation of
// the box. diagnosticLine puts it last.
const QDateTime kLaunchDate = QDateTime::currentDateTime();

const QString kFailureIdentifier = QStringLiteral("HelperToolInstallationFailed");
const QString kFailureTitle = QStringLiteral("Error installing helper tool");

QString website()
{
    QString site = CGIInfoHelper::websiteURL().toString();
    if (!site.endsWith(QLatin1Char('/'))) site += QLatin1Char('/');
    return site;
}

// The outside article on repairing helper tools' permissions: a setting, by
// default the maker's copy of it.
QString repairArticleAddress()
{
    const QString set = defaultString(QStringLiteral("PrivilegedHelperRepairArticleURL"));
    return set.isEmpty() ? website() + QStringLiteral("velkora/repair-helper-tools.html") : set;
}

} // namespace

// Decides from its arguments alone and touches no widget. The order counts: a working tool ends
// the matter without a look at the details, and the permission is considered only if the tool
// responds, since a silent tool is an error of its own.
HelperStatusFace helperStatusFace(bool working, bool installed, const PrivilegedInstallHelper::Status &details)
{
    using V = HelperStatusFace::Visibility;
    HelperStatusFace face;
    if (working) {
        face.text = localized(QStringLiteral("Status: Installed ✅"));
    } else if (installed) {
        if (!details.isResponding) {
            face.text = localized(QStringLiteral("Status: ERROR NOT WORKING!"));
            face.unexpected = true;
        } else if (details.isNeedingFDA && !details.isHavingFDA) {
            face.text = localized(QStringLiteral("Status: Permissions Required"));
            face.fullDiskAccess = V::Shown;
        } else {
            // Reached when the tool is installed and responds and lacks no needed permission, yet
            // does not count as working, for instance with all three details true. No wording
            // fits, so the previous text stays and the case is only reported.
            face.textChanges = false;
            face.unexpected = true;
        }
    } else {
        face.text = localized(QStringLiteral("Status: Not Installed"));
        face.install = V::Shown;
    }
    return face;
}

// Gives advice for the two codes that have a text of their own. For any other code the half-filled
// message is dropped and nullopt tells the caller to show its general alert.
std::optional<UserMessage> helperInstallFailureMessage(const Platform::Error &error)
{
    UserMessage message;
    message.identifier = kFailureIdentifier;
    message.title = kFailureTitle;
    message.button = localized(QStringLiteral("OK"));
    message.details.insert(QStringLiteral("errorCode"), error.code());
    // The launchd label and the paths are written out in these texts, so a renamed tool has to be
    // changed here too.
    switch (error.code()) {
    case 9:
        message.text = QStringLiteral(
            "Please try this: 1.) quit Velkora\n2.) open Apple's Terminal app\n3.) enter this line with copy&paste:\nsudo launchctl "
            "enable system/com.ombrisk.VelkoraPrivilegedInstallHelperTool\n4.) press enter\n5.) enter your admin password when "
            "prompted\n6.) press enter again\n7.) launch Velkora again and try to install the helper tool again");
        return message;
    case 2:
        message.text =
            QStringLiteral("Please try removing the Helper Tool manually by deleting:\n\n/Library/PrivilegedHelperTools/"
                           "com.ombrisk.VelkoraPrivilegedInstallHelperTool\nand\n/Library/LaunchDaemons/"
                           "com.ombrisk.VelkoraPrivilegedInstallHelperTool.plist\n\nand then rebooting (!) before trying to "
                           "install the helper again. \n\nThe procedure is documented here: ")
            + website() + QStringLiteral("velkora/faq.html#UNINSTALLHELPER")
            + QStringLiteral("\n\nIf that doesn't help you may need to fix your permissions as described here:\n")
            + repairArticleAddress();
        return message;
    default:
        return std::nullopt;
    }
}

HelperToolBox::HelperToolBox(QWidget *parent)
    : QWidget(parent)
    , m_status(new QLabel(this))
    , m_install(new QPushButton(localized(QStringLiteral("Install Helper Tool…")), this))
    , m_fullDiskAccess(new QPushButton(localized(QStringLiteral("Set Up Full Disk Access…")), this))
    , m_installer(&PrivilegedInstallHelper::blessHelper)
{
    setObjectName(QStringLiteral("helperToolBox"));
    m_status->setObjectName(QStringLiteral("privilegedHelperToolStatus"));
    m_install->setObjectName(QStringLiteral("installHelperToolButton"));
    m_fullDiskAccess->setObjectName(QStringLiteral("helperFullDiskAccessButton"));
    // helperButtonClicked tells the buttons apart by these tags: 1 opens the Full Disk Access
    // setup, anything else installs.
    setTag(m_install, 0);
    setTag(m_fullDiskAccess, 1);
    auto *title = new QLabel(localized(QStringLiteral("Privileged Helper Tool:")), this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(m_status, 1);
    layout->addWidget(m_install);
    layout->addWidget(m_fullDiskAccess);
    for (QPushButton *button : {m_install, m_fullDiskAccess}) {
        button->setAccessibleName(button->text());
        // Both buttons stay hidden until a status has been applied. The constructor does not ask
        // for one, so the owner has to call updateHelperStatus.
        button->hide();
        connect(button, &QPushButton::clicked, this, [this, button] { helperButtonClicked(button); });
    }
}

void HelperToolBox::updateHelperStatus(bool recheck)
{
    XQ_ASSERT_MAIN_THREAD();
    // Hidden while the answer is on its way, so that nobody clicks a button that belongs to an
    // outdated status.
    m_install->hide();
    m_fullDiskAccess->hide();
    QPointer<HelperToolBox> self(this);
    dispatch_async_back([self, recheck] {
        // Has to come before the two questions below, so that they are answered after the new
        // check.
        if (recheck) PrivilegedInstallHelper::recheckWorkingInstallation();
        const bool working = PrivilegedInstallHelper::isWorking();
        const bool installed = PrivilegedInstallHelper::isInstalled();
        dispatch_async_main([self, working, installed] {
            if (self) self->applyStatus(working, installed);
        });
    });
}

void HelperToolBox::applyStatus(bool working, bool installed)
{
    PrivilegedInstallHelper::Status details;
    // The details are asked for only in the one case where helperStatusFace reads them; otherwise
    // they keep their defaults.
    if (!working && installed) {
        details.isResponding = PrivilegedInstallHelper::isResponding();
        details.isNeedingFDA = PrivilegedInstallHelper::isNeedingFDA();
        details.isHavingFDA = PrivilegedInstallHelper::isHavingFDA();
    }
    const HelperStatusFace face = helperStatusFace(working, installed, details);
    if (face.unexpected) XQ_CHECK_FAILED(QStringLiteral("0"), makeString("helper status %i %i %@", working, installed, PrivilegedInstallHelper::description()));
    if (face.textChanges) m_status->setText(face.text);
    m_install->setVisible(face.install == HelperStatusFace::Visibility::Shown);
    m_fullDiskAccess->setVisible(face.fullDiskAccess == HelperStatusFace::Visibility::Shown);
    // Emitted last, so that listeners find the text and both buttons already up to date.
    emit statusApplied();
}

// A null sender counts as the install button. Without a handler in m_openFullDiskAccess the other
// button does nothing.
void HelperToolBox::helperButtonClicked(QAbstractButton *sender)
{
    XQ_ASSERT_MAIN_THREAD();
    if (sender && tag(sender) == 1) {
        if (m_openFullDiskAccess) m_openFullDiskAccess();
        return;
    }
    xq_log_level(3, "Info: going to install PrivilegedInstallHelper (SMJobLess)");
    // The status on show may be out of date, so the installation is checked again at the click. If
    // the tool turns out to be there, no second installation starts and the row is refreshed
    // instead.
    if (PrivilegedInstallHelper::recheckHelperInstalled()) {
        xq_log_level(3, "Error: the PrivilegedInstallHelper is already installed");
        XQ_CHECK_FAILED(QStringLiteral("0"), PrivilegedInstallHelper::description());
        updateHelperStatus(true);
        return;
    }
    // Stays disabled until installationEnded, which keeps a second installation from starting
    // beside this one.
    m_install->setEnabled(false);
    m_status->setText(localized(QStringLiteral("Status: installing…")));
    QPointer<HelperToolBox> self(this);
    // The installer is copied into the block, because the box and its member may be gone by the
    // time it runs.
    dispatch_async_back([self, installer = m_installer] {
        // An empty installer counts as a failure with code 1. That code has no advice of its own,
        // so the user gets the general alert.
        const std::optional<Platform::Error> error = installer ? installer() : std::optional<Platform::Error>(Platform::Error(QString(), 1));
        // Checked whatever the installer returned, so that installationEnded can hold its answer
        // against the real state.
        const bool installed = PrivilegedInstallHelper::recheckHelperInstalled();
        dispatch_async_main([self, error, installed] {
            if (self) self->installationEnded(error, installed);
        });
    });
}

// Compares two independent findings, the installer's answer and the check made afterwards. Where
// they disagree, success without a tool or an error with one, a failed check is reported, but the
// error alone decides which path is taken.
void HelperToolBox::installationEnded(const std::optional<Platform::Error> &error, bool installed)
{
    if (!error) {
        xq_log_level(5, "Info: initialized PrivilegedInstallHelper (SMJobLess)");
        if (!installed)
            XQ_CHECK_FAILED(QStringLiteral("[PrivilegedInstallHelper isInstalled]"),
                            makeString("JobDataINFO %@ InstallINFO %@ ReturnErr %@ PostSMINFO %@",
                                       defaultString(QStringLiteral("privilegedInstallHelperJobDataINFO")),
                                       defaultString(QStringLiteral("privilegedInstallHelperInstallINFO")),
                                       defaultString(QStringLiteral("privilegedInstallHelperReturnErr")),
                                       defaultString(QStringLiteral("privilegedInstallHelperPostSMINFO"))));
        m_install->setEnabled(true);
        updateHelperStatus(true);
        return;
    }
    xq_log_level(3, "Error initializing PrivilegedInstallHelper (SMJobLess)");
    if (installed) XQ_CHECK_FAILED(QStringLiteral("![PrivilegedInstallHelper isInstalled]"), error->description());
    // The status update shows and hides the button but never enables it, so without this line it
    // would come back dead after a failure.
    m_install->setEnabled(true);
    updateHelperStatus(true);
    if (userDefaults) userDefaults->synchronize();
    // Codes 9 and 2 bring up their own message, 666 shows nothing, and any other code gives the
    // general alert with the diagnostic line.
    if (const auto message = helperInstallFailureMessage(*error)) userInteraction()->showMessage(*message);
    else if (error->code() != 666)
        alert_feedback_nonfatal(localized(QStringLiteral("Couldn't install the helper tool!")),
                                error->localizedDescription() + QStringLiteral(" ") + diagnosticLine());
}

// Joins seven fields with underscores in a fixed order. A missing library leaves the version empty
// and the build at 0, so later fields keep their place. The bundle path may contain underscores
// itself, so splitting the line need not give seven parts.
QString HelperToolBox::diagnosticLine()
{
    const Marlolib *lib = xq;
    const QStringList parts{lib ? lib->appVersionString() : QString(),
                            QString::number(lib ? lib->appBuildNumber() : 0),
                            QDateTime::currentDateTime().toString(Qt::ISODate),
                            Platform::Bundle::main() ? Platform::Bundle::main()->bundlePath() : QString(),
                            QString::number(QZHostInformation::isRunningTranslocatedOrReadonly() ? 1 : 0),
                            QString::number(QZHostInformation::isRunningFromDiskImage() ? 1 : 0),
                            kLaunchDate.toString(Qt::ISODate)};
    return parts.join(QLatin1Char('_'));
}
