// The main window's settings view: a tab view (General, Scanning, Updating,
// Ignores, Appearance) whose controls are bound to their settings
// (SettingsBinding); the view's actions add what a change needs beyond storing
// the value. The delegate builds it with the main window and shows it as the
// tool bar's settings view; what only a scan can apply it reports through
// settingsDirtied, and the delegate rescans when the user leaves the view.
//
// Main thread only.
#pragma once

#include "UIHelpers/MainWindow/Settings/AdvancedScanOptionsController.h"
#include "UIHelpers/MainWindow/Settings/AutoUpdatesPanelHelper.h"
#include "UIHelpers/MainWindow/Settings/HelperFDAPanelController.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/UserInteraction.h"

#include <QPointer>
#include <QWidget>

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QAbstractButton;
class HelperToolBox;
class IgnoreUpdatePanelHelper;
class Velkora;
class QComboBox;
class QColor;
class QDialog;
class QListWidget;
class QPushButton;
class QTabWidget;
class MainWindow;
class VisibilityManager;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(Velkora *engine, QWidget *parent = nullptr);
    ~SettingsView() override;

    QTabWidget *settingsTabView() const { return m_tabs; }
    // The privileged helper tool's line in the Updating tab.
    HelperToolBox *helperToolBox() const { return m_helperToolBox; }
    QComboBox *scanIntervalPopupButton() const { return m_scanInterval; }
    QComboBox *scannedSoftwarePopupButton() const { return m_scannedSoftware; }
    // The schedule sheet, made on first use.
    AdvancedScanOptionsController *advancedScanOptionsPanel() const { return m_advancedScanOptionsPanel; }

    // The ignored updates in the Ignores tab.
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
    // Shows the refusals for these conditions (the automation one with a second
    // button, "Open System Settings") and sets "PKGHandling" back to 0; false
    // when nothing was refused.
    bool refusePackageHandling(bool automationPermitted, bool userIsAdmin, bool helperWorks);
    // Where the automation permission is given.
    static QUrl automationSettingsURL();
    // The security settings sheet (the "Security..." settings of the downloads and installations).
    void securitySettingsClicked();
    void securitySettingsFinished();
    QDialog *securitySettingsPanel() const { return m_securitySettingsPanel; }
    QLabel *backupSizeOldTextField() const { return m_backupSizeOld; }
    QLabel *backupSizeNewTextField() const { return m_backupSizeNew; }
    QLabel *quickUpdateEnabledDisabled() const { return m_quickUpdateCounts; }
    QLabel *autoUpdateEnabledDisabled() const { return m_autoUpdateCounts; }

    // ---- The Appearance tab ----
    // A column option changed (the sender's tag: 788 release dates, 32984 tracking
    // options). Both at once are refused: the sender's setting goes back to 0.
    void displayColumnOptionsChanged(QAbstractButton *sender);
    QCheckBox *columnOptionCheckBox(int tag) const;

    // The fonts of the list's three columns, offered by the font pop-ups: the
    // system font's names first (each once), then the other families sorted
    // ignoring case, without the symbol and private fonts; no name beginning with
    // "." except ".AppleSystem...".
    static QStringList fontListFrom(const QStringList &systemFontNames, const QStringList &families);
    // Builds the font list in the background and fills the pop-ups (tab 4).
    void buildFontList();
    QStringList fontList() const { return m_fontList; }
    // The font pop-up of column 1, 2 or 3.
    QComboBox *fontPopupButton(int column) const;
    // The colour well of "GreenColor", "RedColor", "GrayColor" or "OrangeColor".
    QPushButton *colorWell(const QString &key) const;
    // Stores the colour as the setting of that well and has the list use it.
    void setListColor(const QString &key, const QColor &color);

    // The Apps view's looks: double-click action, scan indicator, list badges.
    void defaultDoubleClickActionChanged() { emit doubleClickActionChanged(); }
    void scanArrowsChanged() { emit scanIndicatorChanged(); }
    void appBadgesChanged();

    // ---- The folder and ignore lists ----
    // The lists by the tags of MainWindow::FolderList: 0 the scan folders
    // (Scanning tab), 1 the excluded folders (their sheet), 2 the ignored
    // applications (Ignores tab).
    QListWidget *folderList(int tag) const;
    // The controller whose add, remove and reset actions the lists' buttons run
    // (the buttons are disabled without one) and whose link handler the
    // explanations' links reach.
    void setFolderListController(MainWindow *controller);
    // Each list shows its setting again.
    void refreshFolderLists();
    // The colour of a path in a list, by the list's column ("Application") and
    // the path (the delegate's rule; without one the lists keep their colours).
    using PathTextColor = std::function<QColor(const QString &columnIdentifier, const QString &text)>;
    void setPathTextColor(PathTextColor rule);
    // The excluded folders' sheet (Scanning tab).
    void excludeFoldersClicked();
    void excludeFoldersSheetFinished();
    QDialog *excludeFoldersPanel() const { return m_excludeFoldersPanel; }

    // A setting that takes effect only after the next full scan changed: the user
    // is told so ("Setting Changed").
    void lazySettingChanged();

    // ---- Localisations ----
    // The notification sheet's place in the font adjustments.
    static constexpr int kNotificationSheet = -1;
    // The font size (in pixels, as the list's fonts) of the view tagged `viewTag`
    // of tab `tab` (or of the notification sheet) under the localisation; none
    // when the view keeps its font.
    static std::optional<int> localizedFontSize(int tab, int viewTag, const QString &localization);
    // Applies those sizes to the tab's (or the sheet's) views.
    void adjustFontsForLocalization(int tab, const QString &localization = marlo::preferredLocalization());

    // ---- The General tab ----
    QLabel *lastUpdateCheckField() const { return m_lastUpdateCheck; }
    // Where the program shows itself: the choice applies at once through the
    // manager (without one the controls are disabled) and follows its changes.
    void setVisibilityManager(VisibilityManager *manager);
    QComboBox *visibilityPopupButton() const { return m_visibility; }
    QCheckBox *visibilityOptionCheckBox() const { return m_visibilityOption; }
    // The explanations under the boxes of what is sent (General tab) and of the
    // tracking options (Appearance tab), by object name: "infoSendFailureRepoTextView",
    // "infoUploadAppVersionTextView", "noteUploadAppVersionTextView",
    // "infoAlternativeBranchTrackingTextView". Their links carry tokens that the
    // controller of the lists handles (MainWindow::textViewClickedOnLink).
    QLabel *informationText(const QString &name) const;
    // Unticking the version-sending box asks: going on keeps it, quitting ends
    // the program; the box is ticked again in every case.
    void disableVersionSending();
    // The notification settings sheet ("NotificationSetting..." settings).
    void notificationSettingsClicked();
    void notificationSettingsFinished();
    QDialog *notificationSettingsPanel() const { return m_notificationSettingsPanel; }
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
    // The Ignores tab's button that lists the ignored applications.
    void showIgnoredAppsClicked();
    // A setting changed that only a rescan applies.
    void settingsDirtied();
    // The Apps view shows its columns anew (the column options changed).
    void columnOptionsChanged();
    void doubleClickActionChanged();
    // The Dock icon's style changed ("DockIconStyle").
    void iconStyleChanged();
    // A setting the engine caches changed ("AllowErrorreports").
    void privacyOptionsChanged();
    // The program's own update check was asked for.
    void selfUpdateCheckRequested();
    void scanIndicatorChanged();
    // The Apps view shows its rows again (badge settings changed).
    void tableReloadRequested();
    // The sizes of the backup folders were filled in.
    void backupSizesShown();
    // The font list was built and the font pop-ups filled.
    void fontListBuilt();
    // The list's fonts or colours settings changed.
    void listFontsChanged();
    void listColorsChanged();

private:
    QWidget *makeGeneralTab();
    QWidget *makeScanningTab();
    QWidget *makeUpdatingTab();
    QWidget *makeAppearanceTab();
    QWidget *makeIgnoringTab();
    QWidget *makeFolderListBox(int tag);
    QDialog *makeSheet(const char *name, const QString &title, QWidget *content, std::function<void()> done);
    void fillFontPopups();
    void makeSecuritySettingsPanel();
    void makeNotificationSettingsPanel();
    void showColorWells();
    QLabel *makeInfoText(const char *name);
    void buildInformationTexts();
    void showVisibility();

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
    QPointer<MainWindow> m_folderListController;
    PathTextColor m_pathTextColor;
    QListWidget *m_folderLists[3] = {};
    QList<QPushButton *> m_folderListButtons;
    QDialog *m_excludeFoldersPanel = nullptr;
    QDialog *m_securitySettingsPanel = nullptr;
    QDialog *m_notificationSettingsPanel = nullptr;
    QStringList m_fontList;
    QComboBox *m_fontPopups[3] = {};
    QList<QPushButton *> m_colorWells;
    QComboBox *m_visibility = nullptr;
    QCheckBox *m_visibilityOption = nullptr;
    QPointer<VisibilityManager> m_visibilityManager;
    unsigned long long m_visibilityObserver = 0;
    QLabel *m_infoSendFailureRepoTextView = nullptr;
    QLabel *m_infoUploadAppVersionTextView = nullptr;
    QLabel *m_noteUploadAppVersionTextView = nullptr;
    QLabel *m_infoAlternativeBranchTrackingTextView = nullptr;
};
