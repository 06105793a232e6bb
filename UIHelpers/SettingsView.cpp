/*
 * Builds the five settings tabs and reacts when the user changes a control. Most controls are tied
 * to a stored setting by SettingsBinding, which writes the new value first; the handler connected
 * afterwards then reads that value, passes the change on or asks the user about it. A handler that
 * takes a choice back writes the old value to the setting and calls
 * SettingsBinding::settingsChanged() so that the controls follow. Text that can go out of date,
 * such as the update counts and backup sizes, is refreshed when its tab is selected. Folder sizes
 * are measured in the background and shown from the main thread.
 */
#include "UIHelpers/SettingsView.h"

#include "DataModel/AppInfo.h"
#include "Engine/Velkora.h"
#include "Installation/BackupHelper.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/Workspace.h"
#include "UIHelpers/AdvancedScanOptionsController.h"
#include "UIHelpers/HelperFDAPanelController.h"
#include "UIHelpers/HelperToolBox.h"
#include "UIHelpers/IgnoreUpdatePanelHelper.h"
#include "UIHelpers/SettingsBinding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

using namespace marlo;

namespace {

const QString kAutoUpdateEnabledKey = QStringLiteral("AutoUpdateEnabled");
const QString kKeepOldBackupsKey = QStringLiteral("KeepOldBackups");
const QString kDisplayNewestReleaseDateKey = QStringLiteral("DisplayNewestReleaseDate");
const QString kDisplayCurrentReleaseDateKey = QStringLiteral("DisplayCurrentReleaseDate");
const QString kDisplayTrackingOptionsKey = QStringLiteral("DisplayTrackingOptions");
const QString kLastCheckKey = QStringLiteral("SULastCheckTime");
// These two tags let displayColumnOptionsChanged tell which of the two mutually exclusive
// checkboxes was clicked. They must differ from each other and from 0, the tag of the checkbox for
// the 'Current Version' column, which takes no part in the conflict.
constexpr int kReleaseDateTag = 788;
constexpr int kTrackingOptionsTag = 32984;
constexpr quint64 kSmallestShownBackupSize = 10485760;   // 10 MiB

QCheckBox *boundCheckBox(const char *name, const QString &title, const QString &key)
{
    auto *box = new QCheckBox(title);
    box->setObjectName(QString::fromLatin1(name));
    // Bind here, before the caller connects its own clicked handler: the handlers read the stored
    // setting and expect to find the state the user has just chosen. The box has no parent until
    // the caller adds it to a layout.
    SettingsBinding::bind(box, key);
    return box;
}

QString expandedSetting(const QString &key) { return Platform::expandTilde(defaultString(key)); }

} // namespace

SettingsView::SettingsView(Velkora *engine, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_tabs(new QTabWidget(this))
    , m_helperToolBox(new HelperToolBox)
    , m_ignoreUpdatePanelHelper(new IgnoreUpdatePanelHelper(engine))
{
    setObjectName(QStringLiteral("settingsView"));
    m_tabs->setObjectName(QStringLiteral("settingsTabView"));

    auto *ignoring = new QWidget;
    ignoring->setObjectName(QStringLiteral("settingsIgnoringTab"));
    auto *ignoringLayout = new QVBoxLayout(ignoring);
    auto *showIgnoredApps = new QPushButton(localized(QStringLiteral("Show Ignored Apps…")));
    showIgnoredApps->setObjectName(QStringLiteral("showIgnoredAppsButton"));
    connect(showIgnoredApps, &QPushButton::clicked, this, &SettingsView::showIgnoredAppsClicked);
    ignoringLayout->addWidget(new QLabel(localized(QStringLiteral("Ignored updates:"))));
    ignoringLayout->addWidget(m_ignoreUpdatePanelHelper, 1);
    ignoringLayout->addWidget(showIgnoredApps, 0, Qt::AlignLeft);
    connect(m_ignoreUpdatePanelHelper, &IgnoreUpdatePanelHelper::settingsDirtied, this, &SettingsView::settingsDirtied);

    // The order of these calls fixes the tab indexes that tabWillBeSelected switches on: General
    // is 0, Updating 2 and Ignoring 3. A tab inserted or moved here needs the same change there.
    m_tabs->addTab(makeGeneralTab(), localized(QStringLiteral("General")));
    m_tabs->addTab(makeScanningTab(), localized(QStringLiteral("Scanning")));
    m_tabs->addTab(makeUpdatingTab(), localized(QStringLiteral("Updating")));
    m_tabs->addTab(ignoring, localized(QStringLiteral("Ignoring")));
    m_tabs->addTab(makeAppearanceTab(), localized(QStringLiteral("Appearance")));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    // Adding the first tab to an empty tab widget already emits currentChanged. Connecting after
    // all the tabs are in place keeps that signal from starting a refresh during construction.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { tabWillBeSelected(index); });
}

// Refreshes what the chosen tab shows from the current settings and engine data. It also serves as
// a plain refresh of the tab in front, as checkForUpdatesOfVelkoraItself uses it, so it must stay
// harmless when called repeatedly for the same index.
void SettingsView::tabWillBeSelected(int index)
{
    XQ_ASSERT_MAIN_THREAD();
    switch (index) {
    case 0: {
        // The stored value may be absent or of another type. Both the type and the validity are
        // tested before formatting, and the label is emptied when either test fails.
        const QVariant last = defaultObject(kLastCheckKey);
        m_lastUpdateCheck->setText(last.typeId() == QMetaType::QDateTime && last.toDateTime().isValid()
                                       ? makeLocalizedString("Last Check: %@", shortDateAndTimeString(last.toDateTime()))
                                       : QString());
        break;
    }
    case 2:
        updateAutoUpdateAndQuickUpdateLabels();
        updateBackupSizes();
        break;
    case 3:
        m_ignoreUpdatePanelHelper->refresh();
        break;
    default:
        break;
    }
}

// ---- General

QWidget *SettingsView::makeGeneralTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("settingsGeneralTab"));
    m_lastUpdateCheck = new QLabel;
    m_lastUpdateCheck->setObjectName(QStringLiteral("lastUpdateCheckField"));
    auto *checkNow = new QPushButton(localized(QStringLiteral("Check for Updates of Velkora Now")));
    checkNow->setObjectName(QStringLiteral("checkForUpdatesOfVelkoraButton"));
    connect(checkNow, &QPushButton::clicked, this, [this] { checkForUpdatesOfVelkoraItself(); });

    m_versionSending = new QCheckBox(localized(QStringLiteral("Share the version numbers of my apps (required)")));
    m_versionSending->setObjectName(QStringLiteral("versionSendingCheckBox"));
    m_versionSending->setChecked(true);
    // This box isn't bound to a setting; it is a fixed tick that leads to a question when clicked.
    // clicked is emitted for the user's action but not for setChecked(), so putting the tick back
    // doesn't ask again.
    connect(m_versionSending, &QCheckBox::clicked, this, [this] { disableVersionSending(); });

    QCheckBox *badge = boundCheckBox("badgeMenuAndDockIconsCheckBox", localized(QStringLiteral("Show the number of updates on the menu-bar and Dock icons")),
                                     QStringLiteral("BadgeMenuAndDockIcons"));
    connect(badge, &QCheckBox::clicked, this, [this] { checkboxShowBadgesClicked(); });

    auto *iconStyle = new QComboBox;
    iconStyle->setObjectName(QStringLiteral("dockIconStylePopupButton"));
    iconStyle->addItems({localized(QStringLiteral("Round")), localized(QStringLiteral("Standard"))});
    SettingsBinding::bind(iconStyle, QStringLiteral("DockIconStyle"));
    connect(iconStyle, &QComboBox::activated, this, &SettingsView::iconStyleChanged);

    auto *layout = new QVBoxLayout(page);
    auto *selfUpdate = new QHBoxLayout;
    selfUpdate->addWidget(m_lastUpdateCheck, 1);
    selfUpdate->addWidget(checkNow);
    layout->addLayout(selfUpdate);
    layout->addWidget(m_versionSending);
    layout->addWidget(badge);
    auto *form = new QFormLayout;
    form->addRow(localized(QStringLiteral("Icon style:")), iconStyle);
    layout->addLayout(form);
    layout->addStretch(1);
    return page;
}

void SettingsView::disableVersionSending()
{
    UserQuestion question;
    question.identifier = QStringLiteral("VersionSendingRequiredQuestion");
    question.title = localized(QStringLiteral("Version Sending Required"));
    question.text = localized(QStringLiteral(
        "You can only use Velkora if you agree that version-numbers of your apps are shared with other users. Note that we upload "
        "only version numbers so that our database always has information about the latest app versions. No private data is "
        "transmitted and we don't track any usage. Version numbers from Apps that are ignored or in ignored folders are not sent. "
        "If you do not agree, please quit using Velkora now."));
    question.buttons = {localized(QStringLiteral("Continue using Velkora")), localized(QStringLiteral("Quit using Velkora"))};
    // The answer can arrive after this view has been destroyed, so the callback holds a guarded
    // pointer to the box instead of using the view itself.
    QPointer<QCheckBox> box = m_versionSending;
    userInteraction()->ask(question, [box](const UserAnswer &answer) {
        if (box) box->setChecked(true);
        // Answers are numbered from 1000 in the order of the buttons list, so 1001 is the second
        // button, "Quit using Velkora". Reordering the buttons means changing the number as well,
        // here and in the other questions.
        if (answer.button == 1001) terminateApplication();
    });
    // The tick returns at once, so the box doesn't look switched off while the question is waiting
    // for its answer.
    m_versionSending->setChecked(true);
}

void SettingsView::checkboxShowBadgesClicked()
{
    Platform::NotificationCenter::defaultCenter()->post(QStringLiteral("BadgeSettingsChanged"), nullptr);
}

void SettingsView::checkForUpdatesOfVelkoraItself()
{
    emit selfUpdateCheckRequested();
    QPointer<SettingsView> self(this);
    // The signal brings no result back, so the label with the last check is simply refreshed after
    // a delay. The tab index is read when the delay ends: if the user has moved to another tab by
    // then, that one is refreshed instead. The guarded pointer covers a view closed in the
    // meantime.
    dispatch_after_main([self] {
        if (self) self->tabWillBeSelected(self->m_tabs->currentIndex());
    }, 4.0f);
}

// ---- Scanning

QWidget *SettingsView::makeScanningTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("settingsScanningTab"));
    m_scanInterval = new QComboBox;
    m_scanInterval->setObjectName(QStringLiteral("scanIntervalPopupButton"));
    // The position in this list is what gets stored as ScanInterval, and checkScanIntervalChanged
    // tests for index 4, the advanced entry. Inserting an entry earlier would shift the meaning of
    // stored values and break that test.
    for (const char *title : {"Daily", "Every 2 Days", "Every 4 Days", "Weekly", "Advanced Schedule…"})
        m_scanInterval->addItem(localized(QString::fromLatin1(title)));
    m_scannedSoftware = new QComboBox;
    m_scannedSoftware->setObjectName(QStringLiteral("scannedSoftwarePopupButton"));
    for (const char *title : {"Apps only", "Apps and other software in the Library folders", "Apps, other software and plug-ins"})
        m_scannedSoftware->addItem(localized(QString::fromLatin1(title)));
    // The binding stores the index before the action runs, so the engine reads the new value.
    SettingsBinding::bind(m_scanInterval, QStringLiteral("ScanInterval"));
    SettingsBinding::bind(m_scannedSoftware, QStringLiteral("ScannedSoftware"));
    // activated is emitted even when the user picks the entry that is already selected, so
    // choosing "Advanced Schedule…" a second time opens its panel again. A signal for changed
    // indexes alone would leave no way back to the panel from that entry.
    connect(m_scanInterval, &QComboBox::activated, this, [this] { checkScanIntervalChanged(); });
    connect(m_scannedSoftware, &QComboBox::activated, this, [this] { scannedSoftwareTypeSelected(); });

    auto *layout = new QFormLayout(page);
    layout->addRow(localized(QStringLiteral("Scan for updates:")), m_scanInterval);
    layout->addRow(localized(QStringLiteral("Scan for:")), m_scannedSoftware);
    return page;
}

void SettingsView::checkScanIntervalChanged()
{
    // Posted for every choice, the advanced one included, and before its panel opens; listeners
    // therefore hear of the new interval without waiting for the panel.
    Platform::NotificationCenter::defaultCenter()->post(TimerSettingsChangedNotification, nullptr);
    if (m_scanInterval->currentIndex() == 4) checkScanIntervalAdvancedOptionSelected();
}

void SettingsView::checkScanIntervalAdvancedOptionSelected()
{
    XQ_ASSERT_MAIN_THREAD();
    // Created on first use and then kept. By that time the view sits in its final window, so
    // window() gives the right parent; during construction it could still be the view itself.
    if (!m_advancedScanOptionsPanel) m_advancedScanOptionsPanel = new AdvancedScanOptionsController(window());
    m_advancedScanOptionsPanel->open();
    m_advancedScanOptionsPanel->startWindow(window());
}

void SettingsView::scannedSoftwareTypeSelected() { emit settingsDirtied(); }

// ---- Updating

QWidget *SettingsView::makeUpdatingTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("settingsUpdatingTab"));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(m_helperToolBox);
    m_helperToolBox->setFullDiskAccessOpener([this] { openHelperFDAPanel(); });

    m_autoUpdate = boundCheckBox("autoUpdateCheckBox", localized(QStringLiteral("Install updates automatically")), kAutoUpdateEnabledKey);
    // The handler hangs on clicked and not on toggled: when it switches the setting off again and
    // the box follows, no click is emitted and the warning doesn't come up twice.
    connect(m_autoUpdate, &QCheckBox::clicked, this, [this] { autoUpdateSettingToggled(); });
    layout->addWidget(m_autoUpdate);
    m_quickUpdateCounts = new QLabel;
    m_quickUpdateCounts->setObjectName(QStringLiteral("quickUpdateEnabledDisabled"));
    m_autoUpdateCounts = new QLabel;
    m_autoUpdateCounts->setObjectName(QStringLiteral("autoUpdateEnabledDisabled"));
    auto *counts = new QFormLayout;
    counts->addRow(localized(QStringLiteral("Quick update:")), m_quickUpdateCounts);
    counts->addRow(localized(QStringLiteral("Automatic update:")), m_autoUpdateCounts);
    layout->addLayout(counts);
    auto *configure = new QPushButton(localized(QStringLiteral("Configure…")));
    configure->setObjectName(QStringLiteral("configureAutoUpdatesButton"));
    connect(configure, &QPushButton::clicked, this, [this] { configureAutoUpdatesOptionSelected(); });
    layout->addWidget(configure, 0, Qt::AlignLeft);

    m_keepBackups = boundCheckBox("keepOldBackupsCheckBox", localized(QStringLiteral("Make backups of apps before updating them")),
                                  kKeepOldBackupsKey);
    connect(m_keepBackups, &QCheckBox::clicked, this, [this] { backupSettingToggled(); });
    layout->addWidget(m_keepBackups);

    m_packageHandling = new QComboBox;
    m_packageHandling->setObjectName(QStringLiteral("packageHandlingPopupButton"));
    // Index 0 opens packages for the user and index 1 installs them directly.
    // directlyInstallPKGsToggled relies on both numbers: it acts on 1 and falls back to 0.
    m_packageHandling->addItems({localized(QStringLiteral("Open packages (.PKG) for me to install")),
                                 localized(QStringLiteral("Install packages (.PKG) directly"))});
    SettingsBinding::bind(m_packageHandling, QStringLiteral("PKGHandling"));
    connect(m_packageHandling, &QComboBox::activated, this, [this] { directlyInstallPKGsToggled(); });
    auto *packages = new QFormLayout;
    packages->addRow(localized(QStringLiteral("Packages:")), m_packageHandling);
    layout->addLayout(packages);

    auto *backups = new QGridLayout;
    m_backupSizeOld = new QLabel;
    m_backupSizeOld->setObjectName(QStringLiteral("backupSizeOldTextField"));
    m_backupSizeNew = new QLabel;
    m_backupSizeNew->setObjectName(QStringLiteral("backupSizeNewTextField"));
    const struct {
        int tag;
        const char *title;
        QLabel *size;
    } rows[] = {{1, "Backups of old app versions:", m_backupSizeOld}, {2, "Backups of downloaded updates:", m_backupSizeNew}};
    for (const auto &row : rows) {
        auto *reveal = new QPushButton(localized(QStringLiteral("Show")));
        reveal->setObjectName(QStringLiteral("revealBackupFolderButton%1").arg(row.tag));
        setTag(reveal, row.tag);
        // Each lambda captures its own button, because the shared handler learns the folder from
        // the sender's tag.
        connect(reveal, &QPushButton::clicked, this, [this, reveal] { revealBackupFolderClicked(reveal); });
        auto *choose = new QPushButton(localized(QStringLiteral("Choose…")));
        choose->setObjectName(QStringLiteral("setBackupLocationButton%1").arg(row.tag));
        setTag(choose, row.tag);
        connect(choose, &QPushButton::clicked, this, [this, choose] { setBackupLocationClicked(choose); });
        const int line = row.tag - 1;
        backups->addWidget(new QLabel(localized(QString::fromLatin1(row.title))), line, 0);
        backups->addWidget(row.size, line, 1);
        backups->addWidget(reveal, line, 2);
        backups->addWidget(choose, line, 3);
    }
    layout->addLayout(backups);
    layout->addStretch(1);
    return page;
}

void SettingsView::configureAutoUpdatesOptionSelected()
{
    XQ_ASSERT_MAIN_THREAD();
    if (!m_autoUpdatesPanelHelper) {
        m_autoUpdatesPanelHelper = new AutoUpdatesPanelHelper(m_engine, window());
        // Connected once, together with the creation of the panel. Outside this block every
        // opening would add another connection, and closing the panel would recount the apps
        // several times.
        connect(m_autoUpdatesPanelHelper, &QDialog::finished, this, [this] { updateAutoUpdateAndQuickUpdateLabels(); });
    }
    m_autoUpdatesPanelHelper->open();
    m_autoUpdatesPanelHelper->reloadData();
}

void SettingsView::openHelperFDAPanel()
{
    // If the panel is still open, the existing one is reused, raised and begun again instead of a
    // second one being stacked on it.
    if (!m_helperFDAPanel) {
        m_helperFDAPanel = new HelperFDAPanelController(window());
        // Whatever ends the sheet, the controller goes and the status is asked again.
        connect(m_helperFDAPanel, &QDialog::finished, this, [this] {
            // The panel is still emitting its own signal at this point, so it can't be deleted
            // directly; deleteLater() waits for the event loop. The member is cleared at once so
            // that a request arriving before the deletion makes a new panel and doesn't reopen the
            // dying one.
            if (m_helperFDAPanel) m_helperFDAPanel->deleteLater();
            m_helperFDAPanel = nullptr;
            m_helperToolBox->updateHelperStatus(true);
        });
    }
    m_helperFDAPanel->open();
    m_helperFDAPanel->raise();
    m_helperFDAPanel->begin();
}

void SettingsView::updateAutoUpdateAndQuickUpdateLabels()
{
    // The two pairs are counted independently, so one app can appear in both, in one or in
    // neither. With 10 apps, 8 of them supported for updating and 5 of those with quick update on,
    // the first label gets 5 enabled and 3 disabled; the other 2 aren't counted there. Without an
    // engine all four stay 0.
    quint64 quickOn = 0, quickOff = 0, autoOn = 0, autoOff = 0;
    if (m_engine) {
        for (const auto &app : m_engine->allAppInfos()) {
            if (!app) continue;
            if (app->supportedForUpdating()) (app->quickUpdateEnabled() ? quickOn : quickOff) += 1;
            if (app->isEligibleForAutoUpdate()) (app->autoUpdateEnabled() ? autoOn : autoOff) += 1;
        }
    }
    m_quickUpdateCounts->setText(makeLocalizedString("Enabled: %lu Disabled: %lu", qulonglong(quickOn), qulonglong(quickOff)));
    m_autoUpdateCounts->setText(makeLocalizedString("Enabled: %lu Disabled: %lu", qulonglong(autoOn), qulonglong(autoOff)));
}

QString SettingsView::backupSizeText(std::optional<quint64> sizeOfExistingFolder)
{
    // No value means that the folder doesn't exist, which is kept apart from a small or empty
    // folder: that one gets an empty text.
    if (!sizeOfExistingFolder) return QStringLiteral("MISSING!");
    // Exactly 10485760 bytes still gives an empty text, and one byte more gives "[0.01 GB]", so
    // the threshold avoids ever showing 0.00. The divisor is 1024 cubed: 3221225472 bytes become
    // "[3.00 GB]".
    if (*sizeOfExistingFolder > kSmallestShownBackupSize)
        return QString::asprintf("[%.2f GB]", double(*sizeOfExistingFolder) / 1073741824.0);
    return QString();
}

void SettingsView::updateBackupSizes()
{
    // Measuring can take a while, so the old texts go first; otherwise the sizes of a previously
    // chosen folder would stand beside the new one.
    m_backupSizeOld->clear();
    m_backupSizeNew->clear();
    const QString newFolder = expandedSetting(BackupHelper::kBackupNewLocationKey);
    const QString oldFolder = expandedSetting(BackupHelper::kBackupOldLocationKey);
    QPointer<SettingsView> self(this);
    // Walking a large backup folder would block the window, so it happens on a background queue.
    // The paths were read beforehand and are captured as copies; the background part touches
    // neither the labels nor the view.
    dispatch_async_back([self, newFolder, oldFolder] {
        const auto measure = [](const QString &folder) -> std::optional<quint64> {
            if (folder.isEmpty() || !QFileInfo(folder).isDir()) return std::nullopt;
            return directorySize(folder);
        };
        const QString newText = backupSizeText(measure(newFolder));
        const QString oldText = backupSizeText(measure(oldFolder));
        // Widgets may be used on the main thread alone, so the texts are handed back there. The
        // guarded pointer is also tested there, because the view may have been closed while the
        // folders were measured. backupSizesShown follows once both labels are set.
        dispatch_async_main([self, newText, oldText] {
            if (!self) return;
            self->m_backupSizeNew->setText(newText);
            self->m_backupSizeOld->setText(oldText);
            emit self->backupSizesShown();
        });
    });
}

namespace {

// Which folder a backup button is for: true the old-application backups (tag 1),
// false the download backups (tag 2); another tag is a failed check.
std::optional<bool> isOldBackupButton(QAbstractButton *sender)
{
    // A missing sender counts as tag 0 and so fails the check too; the callers then return without
    // touching a folder.
    const qint64 which = sender ? tag(sender) : 0;
    if (which == 1 || which == 2) return which == 1;
    XQ_CHECK_FAILED(QStringLiteral("0"), makeString("backup button tag %li", long(which)));
    return std::nullopt;
}

} // namespace

void SettingsView::revealBackupFolderClicked(QAbstractButton *sender)
{
    const std::optional<bool> old = isOldBackupButton(sender);
    if (!old) return;
    const QString folder = expandedSetting(*old ? BackupHelper::kBackupOldLocationKey : BackupHelper::kBackupNewLocationKey);
    // The path must have its tilde expanded before this step, which expandedSetting does:
    // fromLocalFile would take "~" as an ordinary character of the path.
    Platform::Workspace::sharedWorkspace()->openURL(QUrl::fromLocalFile(folder));
}

void SettingsView::setBackupLocationClicked(QAbstractButton *sender)
{
    const std::optional<bool> old = isOldBackupButton(sender);
    if (!old) return;
    BackupHelper::letUserSelectBackupFolder(*old, false);
    // The selection reports nothing back here, so both sizes are measured again even if the user
    // kept the old folder.
    updateBackupSizes();
}

void SettingsView::autoUpdateSettingToggled()
{
    // The setting already holds the new state. Zero means that the user has just switched
    // automatic updates off, which needs no warning.
    if (defaultInt(kAutoUpdateEnabledKey) == 0) return;
    UserQuestion question;
    question.identifier = QStringLiteral("AutoUpdateRiskQuestion");
    question.title = localized(QStringLiteral("Settings Info"));
    question.text = localized(QStringLiteral(
        "Please note that automatically applying updates is an unsupported option that you have to enable on your own risk. This "
        "option could automatically install updates that you might have preferred to skip or ignore. We also cannot guarantee that "
        "paid upgrades will always be excluded from the auto-update. Please proceed only with caution and make sure to enable the "
        "'make backups of apps before updating them' option so that you can go back to your old app versions in case an unwanted "
        "update has been applied."));
    question.buttons = {localized(QStringLiteral("Proceed at own risk")), localized(QStringLiteral("Turn off auto-updates"))};
    // The setting is already on while the question is open. Anything but 1000, the first button,
    // switches it off again, so an unexpected answer ends on the cautious side. The callback
    // captures nothing of the view and can run after the view is gone.
    userInteraction()->ask(question, [](const UserAnswer &answer) {
        if (answer.button == 1000) return;
        setDefaultInt(kAutoUpdateEnabledKey, 0);
        SettingsBinding::settingsChanged();
    });
}

void SettingsView::backupSettingToggled()
{
    // The stored setting is tested first, so Time Machine is asked about when the user has just
    // turned backups on and not when turning them off.
    if (defaultInt(kKeepOldBackupsKey) == 0 || !BackupHelper::isTimeMachineBackingUpApplications()) return;
    UserQuestion question;
    question.identifier = QStringLiteral("BackupsBesideTimeMachineQuestion");
    question.title = localized(QStringLiteral("Settings Info"));
    question.text = localized(QStringLiteral(
        "It seems you have enabled TimeMachine backups of your /Applications folder on your Mac. This means you already have full "
        "backups of your apps. Turning on additional app backups in Velkora is not advised in this case, as it will make updates a "
        "lot slower to provide something that you already have anyway."));
    question.buttons = {localized(QStringLiteral("Keep Backups Turned Off")), localized(QStringLiteral("Turn On App-Backups"))};
    // The button that agrees to the user's change is the second one in this question, unlike in
    // the one about automatic updates. The callback accordingly keeps the setting for 1001 and
    // resets it for any other answer.
    question.affirmativeButton = 1001;
    userInteraction()->ask(question, [](const UserAnswer &answer) {
        if (answer.button == 1001) return;
        setDefaultInt(kKeepOldBackupsKey, 0);
        SettingsBinding::settingsChanged();
    });
}

// Works from its three arguments alone, without asking the system or changing a setting, and an
// empty list means that direct installation may stay on. The two conditions are independent, so
// both messages can come back at once. An admin doesn't need the helper: with permission given,
// (true, true, false) yields an empty list, while (true, false, false) yields the message about
// the helper.
QList<UserMessage> SettingsView::packageHandlingRefusals(bool automationPermitted, bool userIsAdmin, bool helperWorks)
{
    QList<UserMessage> messages;
    const auto message = [](const char *identifier, const QString &text) {
        UserMessage m;
        m.identifier = QString::fromLatin1(identifier);
        m.title = QStringLiteral("Velkora Settings Problem");
        m.text = text;
        m.button = QStringLiteral("OK");
        return m;
    };
    if (!automationPermitted)
        messages << message("PackageHandlingNeedsAutomation",
                            QStringLiteral("To enable direct installation of .PKG Package files you need to give Velkora permission to send "
                                           "Apple Events. Before trying to enable this setting again please allow Velkora to control the "
                                           "Finder, System Events and SystemUIServer in\nSystem Settings => Security & Privacy => "
                                           "Privacy => Automation => Velkora"));
    if (!userIsAdmin && !helperWorks)
        messages << message("PackageHandlingNeedsHelper",
                            QStringLiteral("To enable direct installation of .PKG Package files on a non-Admin account you need to install "
                                           "our 'Priviledged Helper Tool' first. You can do this right from Velkora => Settings => "
                                           "Updating => Priviledged Helper Tool"));
    return messages;
}

void SettingsView::directlyInstallPKGsToggled()
{
    // Going back to opening packages has no preconditions; the permission, account and helper
    // checks are made for direct installation alone.
    if (m_packageHandling->currentIndex() != 1) return;
    const QList<UserMessage> refusals = packageHandlingRefusals(QZHostInformation::haveAutomationPermissions(true),
                                                                QZHostInformation::isUserAdmin(), PrivilegedInstallHelper::isWorking());
    if (refusals.isEmpty()) return;
    // The binding has already stored 1, so the refusal has to write 0 back and let the controls
    // follow. This comes before the messages, so the popup shows the valid choice while the user
    // reads why the other was refused. There is one message for each reason.
    setDefaultInt(QStringLiteral("PKGHandling"), 0);
    SettingsBinding::settingsChanged();
    for (const UserMessage &refusal : refusals) userInteraction()->showMessage(refusal);
}

void SettingsView::appBadgesChanged()
{
    XQ_ASSERT_MAIN_THREAD();
    // The engine renews its cached settings before the reload is requested; the other way round,
    // the rows could be drawn with the badge choices from before the click.
    if (m_engine) m_engine->recacheNSDefaultsCache();
    emit tableReloadRequested();
}

// ---- Appearance

QWidget *SettingsView::makeAppearanceTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("settingsAppearanceTab"));
    auto *layout = new QVBoxLayout(page);
    // The key member is a reference to the constants at the top of the file, which outlive this
    // table. The two boxes for the 'Newest Version' column carry the tags that the conflict test
    // looks for.
    const struct {
        const char *name;
        const char *title;
        const QString &key;
        int tag;
    } options[] = {
        {"displayCurrentReleaseDateCheckBox", "Show release dates in the 'Current Version' column", kDisplayCurrentReleaseDateKey, 0},
        {"displayNewestReleaseDateCheckBox", "Show release dates in the 'Newest Version' column", kDisplayNewestReleaseDateKey, kReleaseDateTag},
        {"displayTrackingOptionsCheckBox", "Show tracking options in the 'Newest Version' column", kDisplayTrackingOptionsKey,
         kTrackingOptionsTag},
    };
    for (const auto &option : options) {
        QCheckBox *box = boundCheckBox(option.name, localized(QString::fromLatin1(option.title)), option.key);
        setTag(box, option.tag);
        connect(box, &QCheckBox::clicked, this, [this, box] { displayColumnOptionsChanged(box); });
        // Kept so that columnOptionCheckBox can find a box by its tag later; the page owns the
        // boxes through its layout.
        m_columnOptions << box;
        layout->addWidget(box);
    }

    auto *badges = new QGroupBox(localized(QStringLiteral("Badges in the app list")));
    auto *badgesLayout = new QVBoxLayout(badges);
    const struct {
        const char *key;
        const char *title;
    } badgeOptions[] = {{"DisplayAppBadges", "Show badges"}, {"Badge32Apps", "32-bit apps"}, {"Badge64Apps", "64-bit apps"},
                        {"BadgeIntelApps", "Intel apps"}, {"BadgeARMApps", "Apple silicon apps"}, {"BadgeMASApps", "App Store apps"},
                        {"BadgeDiscontinuedApps", "Discontinued apps"}};
    for (const auto &option : badgeOptions) {
        // One string serves as both the object name and the settings key, so renaming it for one
        // purpose also moves the place where the choice is stored.
        QCheckBox *box = boundCheckBox(option.key, localized(QString::fromLatin1(option.title)), QString::fromLatin1(option.key));
        connect(box, &QCheckBox::clicked, this, [this] { appBadgesChanged(); });
        badgesLayout->addWidget(box);
    }
    layout->addWidget(badges);

    auto *doubleClick = new QComboBox;
    doubleClick->setObjectName(QStringLiteral("doubleClickPopupButton"));
    // The index of the chosen entry is stored as DoubleClickAppAction, so the order here is part
    // of the stored format; new entries belong at the end.
    doubleClick->addItems({localized(QStringLiteral("Open the information sheet")), localized(QStringLiteral("Scan the app again")),
                           localized(QStringLiteral("Show in Finder")), localized(QStringLiteral("Launch the app")),
                           localized(QStringLiteral("Open the homepage"))});
    SettingsBinding::bind(doubleClick, QStringLiteral("DoubleClickAppAction"));
    connect(doubleClick, &QComboBox::activated, this, [this] { defaultDoubleClickActionChanged(); });
    auto *animated = boundCheckBox("animatedScanArrowCheckBox", localized(QStringLiteral("Animated scan indicator")),
                                   QStringLiteral("AnimatedScanArrow"));
    connect(animated, &QCheckBox::clicked, this, [this] { scanArrowsChanged(); });
    auto *arrowSize = new QComboBox;
    arrowSize->setObjectName(QStringLiteral("scanArrowSizePopupButton"));
    arrowSize->addItems({localized(QStringLiteral("Small")), localized(QStringLiteral("Medium")), localized(QStringLiteral("Large"))});
    SettingsBinding::bind(arrowSize, QStringLiteral("ScanArrowSize"));
    connect(arrowSize, &QComboBox::activated, this, [this] { scanArrowsChanged(); });
    auto *form = new QFormLayout;
    form->addRow(localized(QStringLiteral("Double-click on an app:")), doubleClick);
    form->addRow(animated);
    form->addRow(localized(QStringLiteral("Scan indicator size:")), arrowSize);
    layout->addLayout(form);
    layout->addStretch(1);
    return page;
}

// Searches the boxes made by makeAppearanceTab and returns the first with the wanted tag; 0 finds
// the one for the 'Current Version' column. The result is null for an unknown tag, so callers must
// test it.
QCheckBox *SettingsView::columnOptionCheckBox(int wanted) const
{
    for (QCheckBox *box : m_columnOptions)
        if (tag(box) == wanted) return box;
    return nullptr;
}

void SettingsView::displayColumnOptionsChanged(QAbstractButton *sender)
{
    XQ_ASSERT_MAIN_THREAD();
    // The newest-version column shows release dates or tracking options, never both.
    if (sender && defaultInt(kDisplayTrackingOptionsKey) != 0 && defaultInt(kDisplayNewestReleaseDateKey) != 0) {
        const qint64 senderTag = tag(sender);
        QString text;
        if (senderTag == kReleaseDateTag) {
            text = localized(QStringLiteral(
                "You cannot activate the option to display release-dates in the 'Newest Version' column as long as the option to "
                "display tracking-options in the 'Newest Version' column is active. Please deactivate the alternative-branch "
                "tracking-options display before trying again."));
            setDefaultInt(kDisplayNewestReleaseDateKey, 0);
        } else if (senderTag == kTrackingOptionsTag) {
            text = localized(QStringLiteral(
                "You cannot activate the option to display tracking-options in the 'Newest Version' column as long as the option to "
                "display release-dates in the 'Newest Version' column is active. Please deactivate the release-date display before "
                "trying again."));
            setDefaultInt(kDisplayTrackingOptionsKey, 0);
        }
        // The text stays empty when the sender is the box with tag 0, which isn't part of the
        // conflict; then nothing was reset and there is nothing to tell.
        if (!text.isEmpty()) {
            SettingsBinding::settingsChanged();
            UserMessage message;
            message.identifier = QStringLiteral("ColumnOptionsConflict");
            message.text = text;
            message.button = localized(QStringLiteral("OK"));
            userInteraction()->showMessage(message);
        }
    }
    // Emitted on every path, also after a choice was undone, so listeners should read the settings
    // again instead of assuming that something changed.
    emit columnOptionsChanged();
}

// ---- Set-up

void SettingsView::setup() { m_helperToolBox->updateHelperStatus(true); }
