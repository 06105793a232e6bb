// The main window's settings view: a tab view (General, Scanning, Updating,
// Ignoring, Appearance) whose controls are bound to their settings
// (SettingsBinding); the view's actions add what a change needs beyond storing
// the value. The delegate builds it with the main window and shows it as the
// tool bar's settings view; what only a scan can apply it reports through
// settingsDirtied, and the delegate rescans when the user leaves the view.
//
// Main thread only.
#pragma once

#include "UIHelpers/AdvancedScanOptionsController.h"
#include "UIHelpers/AutoUpdatesPanelHelper.h"
#include "UIHelpers/HelperFDAPanelController.h"
#include "Marlolib/Marlolib/UserInteraction.h"

#include <QPointer>
#include <QWidget>

#include <QString>

#include <optional>

class QCheckBox;
class QLabel;
class QAbstractButton;
class HelperToolBox;
class IgnoreUpdatePanelHelper;
class Velkora;
class QComboBox;
class QTabWidget;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(Velkora *engine, QWidget *parent = nullptr);

    QTabWidget *settingsTabView() const { return m_tabs; }
    // The privileged helper tool's line in the Updating tab.
    HelperToolBox *helperToolBox() const { return m_helperToolBox; }
    QComboBox *scanIntervalPopupButton() const { return m_scanInterval; }
    QComboBox *scannedSoftwarePopupButton() const { return m_scannedSoftware; }
    // The schedule sheet, made on first use.
    AdvancedScanOptionsController *advancedScanOptionsPanel() const { return m_advancedScanOptionsPanel; }

    // The ignored updates in the Ignoring tab.
    IgnoreUpdatePanelHelper *ignoreUpdatePanelHelper() const { return m_ignoreUpdatePanelHelper; }

    // A tab is about to show: what it shows is brought up to date.
    void tabWillBeSelected(int index);

    // ---- The Updating tab ----
    // The quick-update and automatic-update switches of each application (made
    // once); the count labels follow when it ends.
    void configureAutoUpdatesOptionSelected();
    AutoUpdatesPanelHelper *autoUpdatesPanelHelper() const { return m_autoUpdatesPanelHelper; }
    // The Full Disk Access guidance over the window (made when needed, dropped when it ends).
    void openHelperFDAPanel();
    HelperFDAPanelController *helperFDAPanel() const { return m_helperFDAPanel; }
    // The two count labels of the quick-update and automatic-update switches.
    void updateAutoUpdateAndQuickUpdateLabels();
    // Empties the two size fields and measures both backup folders in the background.
    void updateBackupSizes();
    // What a size field shows: the size in GB above 10 MiB, nothing for a smaller
    // folder, "MISSING!" for one that does not exist (nothing given).
    static QString backupSizeText(std::optional<quint64> sizeOfExistingFolder);
    // Tag 1 the old-application backups, tag 2 the download backups.
    void revealBackupFolderClicked(QAbstractButton *sender);
    void setBackupLocationClicked(QAbstractButton *sender);
    // Turning automatic updates on asks first; "Turn off auto-updates" sets it back.
    void autoUpdateSettingToggled();
    // Turning backups on while Time Machine backs up the applications asks first.
    void backupSettingToggled();
    // Choosing to install packages directly ("PKGHandling" 1) needs permission to
    // send Apple events, and an administrator or a working helper tool; each unmet
    // condition shows its message and the setting goes back to 0.
    void directlyInstallPKGsToggled();
    // The messages for the unmet conditions, in the order they are shown.
    static QList<marlo::UserMessage> packageHandlingRefusals(bool automationPermitted, bool userIsAdmin, bool helperWorks);
    QLabel *backupSizeOldTextField() const { return m_backupSizeOld; }
    QLabel *backupSizeNewTextField() const { return m_backupSizeNew; }
    QLabel *quickUpdateEnabledDisabled() const { return m_quickUpdateCounts; }
    QLabel *autoUpdateEnabledDisabled() const { return m_autoUpdateCounts; }

    // ---- The Appearance tab ----
    // A column option changed (the sender's tag: 788 release dates, 32984 tracking
    // options). Both at once are refused: the sender's setting goes back to 0.
    void displayColumnOptionsChanged(QAbstractButton *sender);
    QCheckBox *columnOptionCheckBox(int tag) const;

    // The Apps view's looks: double-click action, scan indicator, list badges.
    void defaultDoubleClickActionChanged() { emit doubleClickActionChanged(); }
    void scanArrowsChanged() { emit scanIndicatorChanged(); }
    void appBadgesChanged();

    // ---- The General tab ----
    QLabel *lastUpdateCheckField() const { return m_lastUpdateCheck; }
    // Unticking the version-sending box asks: going on keeps it, quitting ends
    // the program; the box is ticked again in every case.
    void disableVersionSending();
    // The menu-bar and Dock badge box: the delegate refreshes the badges.
    void checkboxShowBadgesClicked();
    // The self-update check; the General tab shows the new date 4 s later.
    void checkForUpdatesOfVelkoraItself();

    // Set-up once the window is built: the helper tool's state is asked.
    void setup();

    // The scan-interval pop-up chose an item (stored already): the engine re-arms
    // its scan timer; the advanced item opens the schedule sheet.
    void checkScanIntervalChanged();
    void checkScanIntervalAdvancedOptionSelected();
    // The kind of software to scan changed: only a scan applies it.
    void scannedSoftwareTypeSelected();

signals:
    // The Ignoring tab's button that lists the ignored applications.
    void showIgnoredAppsClicked();
    // A setting changed that only a rescan applies.
    void settingsDirtied();
    // The Apps view shows its columns anew (the column options changed).
    void columnOptionsChanged();
    void doubleClickActionChanged();
    // The Dock icon's style changed ("DockIconStyle").
    void iconStyleChanged();
    // The program's own update check was asked for.
    void selfUpdateCheckRequested();
    void scanIndicatorChanged();
    // The Apps view shows its rows again (badge settings changed).
    void tableReloadRequested();
    // The sizes of the backup folders were filled in.
    void backupSizesShown();

private:
    QWidget *makeGeneralTab();
    QWidget *makeScanningTab();
    QWidget *makeUpdatingTab();
    QWidget *makeAppearanceTab();

    QPointer<Velkora> m_engine;
    QTabWidget *m_tabs;
    HelperToolBox *m_helperToolBox;
    IgnoreUpdatePanelHelper *m_ignoreUpdatePanelHelper;
    QComboBox *m_scanInterval = nullptr;
    QComboBox *m_scannedSoftware = nullptr;
    QPointer<AdvancedScanOptionsController> m_advancedScanOptionsPanel;
    QPointer<HelperFDAPanelController> m_helperFDAPanel;
    QPointer<AutoUpdatesPanelHelper> m_autoUpdatesPanelHelper;
    QLabel *m_lastUpdateCheck = nullptr;
    QLabel *m_backupSizeOld = nullptr;
    QLabel *m_backupSizeNew = nullptr;
    QLabel *m_quickUpdateCounts = nullptr;
    QLabel *m_autoUpdateCounts = nullptr;
    QCheckBox *m_autoUpdate = nullptr;
    QCheckBox *m_keepBackups = nullptr;
    QCheckBox *m_versionSending = nullptr;
    QComboBox *m_packageHandling = nullptr;
    QList<QCheckBox *> m_columnOptions;
};
