// The controller of the main window's Apps view: the application table with its
// filters, search and summary line, and what the view shows of the engine's
// scans and updates. The application delegate owns the window and its tool bar
// and creates one controller when it first builds the window; the controller
// builds the Apps view (loadAppsView) and sets itself up once (awakeFromNib).
// Closing the window only hides it: the controller, its rows, selection, search
// and event log stay for the next opening.
//
// The rows (filteredAppInfos) change only through the one filter step: the
// engine's list sorted by the table's sort, reduced by the engine's filter
// settings, then by the All/Outdated toggle and the search text. Every caller
// reloads the table after it (reloadData).
//
// Main thread only.
#pragma once

#include "Engine/KeptSortOrder.h"
#include "Engine/Velkora.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Platform/NotificationCenter.h"
#include "UIHelpers/Blocks/ScanArrowContainer.h"
#include "UIHelpers/MainWindow/AppContextMenu.h"
#include "UIHelpers/MainWindow/AppTableModel.h"
#include "UIHelpers/MainWindow/UpdateButtonRules.h"

#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QUrl>
#include <QLabel>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTableView>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppInfoSheetController;
class CustomFilterPanel;
class MainWindow;
class QAbstractButton;
class QComboBox;
class QLineEdit;
class QMenu;
class QPrinter;
class QPushButton;
class QToolButton;
class QZBindableMenu;
class UpdateProgressPanel;

// The application table: selects the first row when the focus moves to it with
// none selected (not when the focus only comes back to it from a menu or another
// window), and reports every click (after the selection changed) and double click.
class MyTableView : public QTableView {
    Q_OBJECT
public:
    explicit MyTableView(QWidget *parent = nullptr);

    // Applications dragged onto the table: whether the drop is offered (a copy)
    // and what a drop does (true: accepted). Without them drops are refused.
    std::function<bool(const QList<QUrl> &urls)> validateDrop;
    std::function<bool(const QList<QUrl> &urls)> acceptDrop;
    // The controller whose menu a right click shows.
    QPointer<MainWindow> tableDelegate;

    // Whether the table is taking a click in (its press, a drag, its release):
    // a change of the selection meanwhile is the click's.
    bool takingClick() const { return m_presses.takingClick(); }

signals:
    void tableClicked();
    void tableDoubleClicked(int row);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Whether the point is on a row's own button: its information button, or a
    // part of a cell that the cells' delegate presses (its update button ...).
    bool isOnRowButton(const QPoint &pos) const;

    // The focus left for a menu or another window: its return selects nothing.
    bool m_focusLent = false;
    // A double click acts only when both its presses came to the table.
    marlo::ViewPresses m_presses;
};

class MainWindow : public QObject {
    Q_OBJECT
public:
    using AppInfoPtr = Velkora::AppInfoPtr;
    using AppInfoList = Velkora::AppInfoList;

    explicit MainWindow(Velkora *engine, QObject *parent = nullptr);
    ~MainWindow() override;

    Velkora *engine() const { return m_engine; }

    // ---- Set-up and life cycle ---------------------------------------------------

    // Builds the Apps view (its controls become the outlets below) for the window
    // that will show it. Once per controller.
    QWidget *loadAppsView(QWidget *window);
    // Runs setup once per controller and notes "awakeFromNib" in the event log.
    void awakeFromNib();
    void setup();
    bool didSetup() const { return m_didSetup; }
    // A tool bar view was chosen: 0 the Apps view, 3 the settings view.
    void toolbarItemSelected(int index);
    // The window closes: the table's sort is saved, the engine hears that the
    // window is hidden, the preset menus are unbound.
    void windowWillClose();
    // The closed window shows again, as it was (no second set-up): the engine
    // hears that it shows, the preset menu follows the presets again and the
    // columns are kept as they change.
    void windowWillShow();

    // ---- Rows and selection ----------------------------------------------------------

    const AppInfoList &filteredAppInfos() const { return m_model->rows(); }
    QString filterString() const { return m_filterString; }
    // The record of the selected row; none when no row (or more than one) is
    // selected, the first selected row's record when several are.
    AppInfoPtr selectedAppInfo() const;
    AppInfoPtr selectedAppInfoAtIndex(int row) const;
    // The records of every selected row, in row order.
    AppInfoList allSelectedAppInfo() const;
    AppTableModel *model() const { return m_model; }

    // ---- The filter step and the summary -------------------------------------------

    // Rebuilds the rows and the empty and has-outdated states; the caller reloads.
    void filter();
    // Filter step, reload, summary, and the local notification "FilterSettingsChanged".
    void filterSettingsChanged();
    // Rebuilds the summary line under the table.
    void updateSummaryText();
    // Shows the rows again (the table's reload).
    void reloadData();
    // One row's cells again.
    void reloadRow(int row);

    // The table's sort: a key of the column prototypes (or any key a saved
    // setting held) and its direction.
    QString sortKey() const { return m_sortKey; }
    bool sortAscending() const { return m_sortAscending; }
    // A click on a column header, or the same from code: filter step and reload.
    void setTableSort(const QString &key, bool ascending);
    void sortDescriptorsDidChange();
    // The shown rows alone sorted by the badge's key; the table's sort stays.
    void sortByBadge(const QString &badgeImageName);

    // ---- Controls of the filters -------------------------------------------------------

    // The All or the Outdated toggle.
    void filterToggleButtonClicked(QAbstractButton *sender);
    // The filter pop-up chose an item (its setting "UnsupportedHandling" is written).
    void filterPopUpButtonClicked();
    // The search field's text changed.
    void controlTextDidChange(const QString &text);
    // The custom-filter sheet.
    void advancedFilterDone();
    void advancedFilterLoadPreset();
    // A preset item of a menu outside the sheet (by its title); an item with a
    // submenu only switches to the custom filter.
    void advancedFilterLoadPresetMI(const QString &presetTitle, bool hasSubmenu = false);
    void advancedFilterResetPreset();
    void advancedFilterSavePreset();
    // The View menu's commands: they click the same controls.
    void menuShowAllApps();
    void menuShowOutdatedApps();
    void menuFilterShowAllApps();
    void menuFilterHideMASApps();
    void menuFilterHideUnapdateableApps();
    void menuFilterCustom();

    // ---- Table actions ---------------------------------------------------------------

    // A click: a click that leaves the selection as the last click made it
    // clears it. Once anything else changes the selection (the filter step, the
    // keys, a command), the last click's selection is forgotten, so the next
    // click chooses its row.
    void tableClicked();
    // The selected rows.
    QSet<int> selectedRowSet() const;
    void tableViewSelectionDidChange();
    // Tells (selectionStateChanged) what the menus may do with the selection as
    // its first record is now; answers whether a row is selected.
    bool publishSelectionState();
    // The selected records' names, one per line, onto the clipboard.
    void copy();

    // ---- The sheets of one application ------------------------------------------------

    // Opens the information sheet for the record, or (null) for the selected one.
    // The information button of a row opens it, and a double click when
    // "DoubleClickAppAction" is 0.
    void appOpenInfoSheet(const AppInfoPtr &app = nullptr);
    // Opens the problem report for the record; `force` skips the refusal for an
    // ignored update.
    void appReportFeedback(const AppInfoPtr &app, bool force);
    // What opens and closes both sheets over the window (made by loadAppsView).
    AppInfoSheetController *infoSheets() const;
    // ---- Per-application actions (MainWindowActions.cpp) -------------------------------
    //
    // Each takes the record it is given, or the selected row's record when given
    // none (nothing at all without a selected row). Refusals are told in an alert
    // and lose nothing; an action with nothing to act on beeps.

    // The records in one file-manager selection.
    void appShowInFinder(const AppInfoPtr &app = nullptr);
    void revealAppsInFinder(const AppInfoList &apps);
    void appLaunchThisApp(const AppInfoPtr &app = nullptr);
    // Ignores the applications (for good with index 0, else for
    // TemporaryIgnoreDays[index] days) and takes them out of the list. Stops at the
    // first one that is updating or queued ("App Not Ignored"). An index outside
    // the table, or one whose day count is 0 or less other than the permanent
    // one, is refused and nothing is ignored.
    void appIgnoreTheseApps(const AppInfoList &apps, int temporarily);
    // Ignores the applications' current updates and rescans them.
    void appIgnoreTheseUpdates(const AppInfoList &apps, int temporarily);
    // Rescans the records (none given: the selected row's); missing bundles leave
    // the list, updating or queued ones are refused ("App Not Rescanned").
    void appRescanThisApp(const std::optional<AppInfoList> &apps = std::nullopt);
    void appRescanThisAppAfterUpdatingConfigFile(const AppInfoList &apps);
    // The homepage is looked up on a background queue and opened in the browser.
    void appOpenHomepage(const AppInfoPtr &app = nullptr);
    // Moves the bundle to the Trash and the record out of the list. Refused
    // (with an alert, nothing moved) while the application runs (AppRunning) or
    // is updating or queued (AlreadyUpdating); a vanished bundle beeps
    // (AppNotFound).
    CommandResult moveToTrash(const AppInfoPtr &app = nullptr);
    // Installs the selected record's version again through the engine.
    CommandResult menuReinstallApp();
    // A link of an explanatory text; true when handled.
    bool textViewClickedOnLink(const QVariant &link);

    // ---- The per-application menu and the touch bar (MainWindowMenu.cpp) ----------------
    //
    // One menu serves the table's right click and the menu button under the
    // table; every item carries its tag (AppContextMenu::ContextMenuTag) as the
    // action's data.

    // Fills the menu with the tagged items (once), and answers the double click.
    void setupContextMenu();
    // Titles, enabling, the homepage flag and the branch submenu for the selection.
    void updateContextMenuItems(QMenu *menu);
    // The menu opens: brought up to date, the selection's fingerprint stored on it.
    void menuWillOpen(QMenu *menu);
    void menuDidClose(QMenu *menu);
    // The menu the table shows for a right click at `position` (viewport
    // coordinates); none while scanning or off the rows.
    QMenu *menuForEvent(const QPoint &position);
    // The common action of every tagged item: `menu` is the menu the item was
    // chosen in (none for the touch bar).
    void menuClicked(int tag, QMenu *menu, bool fromTouchBar = false);
    // The touch bar's buttons for the selection (no view shows them here).
    QList<AppContextMenu::TouchBarButton> touchBarButtons() const;
    bool hasHomepage() const { return m_hasHomepage; }

    // ---- Menu commands (MainWindowMenu.cpp) ------------------------------------------------

    void menuUpdateApp();
    void menuDoubleclickApp();
    // The table's double action for the record ("DoubleClickAppAction").
    void performDoubleClickAction(const AppInfoPtr &app, int action);
    void menuOpenAppMenu();
    void menuOpenAppInfo();
    // Prints the table onto the printer (a PDF file in tests); false when the
    // printer could not be painted on.
    bool menuPrint(QPrinter *printer);
    // Stores the branch (empty: the main branch) for the record and rescans it.
    void branchSelected(const AppInfoPtr &app, const QString &branchBID);
    // Fills the menu with the record's release branches (the main branch first),
    // the chosen one checked, each choosing itself with branchSelected; false
    // (and the menu empty) when the record has no alternative branches. The
    // context menu's branch submenu and the newest-version cell's pull-down.
    bool setupBranchSelectorPopup(QMenu *menu, const AppInfoPtr &app);
    // The pull-down of the newest-version cell (made on first use).
    QMenu *branchSelectorPopup();
    // Finder tag names of the listed records beginning with the text (any case).
    QStringList tagCompletions(const QString &substring) const;
    // A field of tags separated by commas offers tagCompletions for the tag
    // being typed (the text after the last comma); choosing one puts it in
    // place of that text.
    void completeTagsIn(QLineEdit *field);
    // Asks, asks the running applications to quit, updates everything eligible
    // and shuts the computer down when done. False when the user cancelled.
    bool menuAutoUpdateAndShutdown();
    // The applications menuAutoUpdateAndShutdown asks to quit.
    static QList<Platform::Workspace::RunningApplication> applicationsToQuitBeforeShutdown(
        const QList<Platform::Workspace::RunningApplication> &running);
    void menuSetFinderComments();
    void menuUpdateByLaunchingApp();
    void menuUpdateByOpeningHomepage();
    // The guidance for an application the program cannot update itself.
    void menuUpdateByManualUpdate();
    // Opens the installer a "file://" Finder comment names, marks the record as
    // waiting for it and has the engine watch the application; without one, the
    // vendor's updater of an application that has one; otherwise a beep.
    void menuUpdateByLaunchingUpdater();
    // The Discover view by the item's tag: 0 asks for a name and searches for it,
    // 1 shows the view as it is, any other the list of the most popular
    // applications (discoverSearchRequested / discoverSiteRequested).
    void menuDiscoverSearchForApp(int tag);
    // The information sheet or the problem report (without the refusal for an
    // ignored update) of a record, for a request from outside the window.
    void openAppInfo(const AppInfoPtr &app);
    void openAppFeedback(const AppInfoPtr &app);
    // The address a Finder comment names for the scheme ("file://" or
    // "https://"): its first word; empty when the comment begins otherwise.
    static QString addressInFinderComment(const QString &comment, const QString &scheme);

    // ---- The folder and ignore lists of the settings (MainWindowActions.cpp) ----------

    // The lists, by the tag of their buttons.
    enum FolderList : int { FoldersToScanList = 0, ExcludedFoldersList = 1, IgnoredAppsList = 2 };
    // Asks for a folder (or an application for the ignore list) and adds it.
    void addFolderClicked(int tag);
    // Removes the entry (a stored path) from the list.
    void removeFolderClicked(int tag, const QString &entry);
    // Asks, then resets the list to its factory contents.
    void resetFolderClicked(int tag);
    // Each answers whether the entry was stored; a refusal is an alert.
    bool addScanFolder(const QString &path);
    bool addIgnoreFolder(const QString &path);
    void addIgnoreApp(const QString &path);
    void removeScanFolder(const QString &entry);
    void removeIgnoreFolder(const QString &entry);
    void removeIgnoreApp(const QString &entry);
    // The message refusing a new scan folder; empty when it may be added.
    static QString scanFolderRefusal(const QString &path);
    // The entries of a list as stored.
    static QStringList folderListEntries(int tag);

    // ---- Looks from the settings --------------------------------------------------------

    void listFontsChanged(bool reload = false);
    void listColorsChanged(bool reload = false);
    void displayColumnOptionsChanged(bool reload = false);
    void scanArrowsChanged();
    void defaultDoubleClickActionChanged();
    int doubleClickAction() const { return m_doubleClickAction; }

    // ---- The engine's scans and updates -------------------------------------------------

    void scanDidPrepare();
    void scanDidBegin();
    // Each scanned application's row: the list is filtered again once for all
    // the applications scanned while the main thread was busy (a first scan of
    // thousands of applications would otherwise sort the list once per
    // application).
    void scanDidStopScanningApp(const Platform::Notification &notification);
    void scanDidFinish();
    // The last and the next full scan's dates in their fields.
    void updateScanTimes();
    void updateDidBegin();
    void updateDidStartUpdatingApp(const AppInfoPtr &app);
    void updateDidStopUpdatingApp();
    void updateDidModifyQueue();
    void updateDidFinish();
    // How the running update's row shows a progress report.
    static ProgressSnapshot snapshotOf(const UpdateProgressReport &report);
    // ---- Starting updates, and the update-progress sheet ----------------------------------

    // Who answers an update's questions and hears of its problems; nothing: the
    // program's interaction (the application delegate's in the desktop program).
    void setUpdateInteraction(Velkora::Interaction interaction) { m_updateInteraction = std::move(interaction); }
    Velkora::Interaction updateInteraction() const;
    // The four Quick Update and Update Selected buttons, and the table's height
    // (updateQuickUpdateVisibility).
    void updateQuickUpdateButtons();
    // The per-application menu button and the Quick Update information button.
    void updateLowerRightButtons() { updateLowerRightButtons(nullptr); }
    // The same, with the engine's suggested records when the caller has them.
    void updateLowerRightButtons(const AppInfoList *suggested);
    // Hides (true) or shows the box of update buttons; the table takes its room.
    void adjustTableHeight(bool hideBox);
    bool increased() const { return m_increased; }
    // Quick Update: the search is emptied and the suggested rows selected.
    void buttonQuickUpdatePressed();
    // Update Selected: every selected record is updated quietly.
    void buttonUpdateAllSelectedPressed();
    // Why nothing qualifies for Quick Update, at the pointer.
    void quickUpdateInfoButtonClicked();
    QString quickUpdateInfoText() const;
    // A row's update button: aborts the record's running update, cancels its
    // queued one, else updates it interactively. Refused (a beep) while scanning.
    void buttonUpdateSelectionPressed(const AppInfoPtr &app);
    // What the last row button or Update Selected started or why not (tests, logs).
    CommandResult lastUpdateResult() const { return m_lastUpdateResult; }
    // The sheet: shown by the user ("UpdateSheetVisible" 1), hidden by the user
    // ("UpdateSheetVisible" 0, "ShowUpdateProgressPanelHelp" 1); its abort button.
    void openUpdateSheetClicked();
    void minimizeUpdateProgressPanel();
    void abortUpdateProgressPanel();
    void showUpdateProgressHelp();
    // The checklist of the running update's download (nothing for an empty address).
    void updateProgressPanelSecurityMessagesWithApp(const AppInfoPtr &app, const QString &url);

    // ---- Scans from the window ----------------------------------------------------------------

    // The scan button: a manual scan of everything; refused while updating.
    void refreshAllClicked();
    // The scan-options menu by its item's tag: 1 outdated, 2 modified, 3 both,
    // 4 the selected applications, 5 everything.
    void scanMenuClicked(int tag);

    // ---- Applications dropped on the table ----------------------------------------------------

    // The scan-error texts by code, for dropped applications whose scan failed.
    void setScanErrorMessages(QMap<int, QString> messages) { m_scanErrorMessages = std::move(messages); }
    // Offered when the last file is an application bundle (".app").
    bool validateDrop(const QList<QUrl> &urls) const;
    // Adds and scans the dropped applications; false (nothing added) while
    // scanning or updating. A link counts as the bundle it leads to. Listed ones
    // beep; ones in an illegal place (a system, library or home folder, a whole
    // disk, inside another bundle) are refused with an alert.
    bool acceptDrop(const QList<QUrl> &urls);
    // The dropped paths whose scan has not been reported yet.
    QStringList appsAddedViaDragAndDrop() const { return m_appsAddedViaDragAndDrop; }
    // The alert text for a dropped application whose scan failed.
    QString dropScanFailureText(const QString &path, const ScanError &error) const;

    // ---- First-use help ------------------------------------------------------------------

    // The picture pointing at the information buttons; null when none is shown.
    QLabel *popupExplanationImage() const { return m_popupExplanationImage; }
    void hideHelpOverlay();

    // ---- Event log ----------------------------------------------------------------------

    void addEvent(const QString &event);
    QString getEventLog() const { return m_eventLog.join(QLatin1Char('|')); }
    QStringList eventLog() const { return m_eventLog; }

    // ---- States the view shows ------------------------------------------------------------

    bool isEmpty() const { return m_isEmpty; }
    bool hasOutdatedApps() const { return m_hasOutdatedApps; }
    bool hasSelectedApps() const { return m_hasSelectedApps; }
    bool hasWritePermissionToBundle() const { return m_hasWritePermissionToBundle; }
    bool isScanning() const { return m_isScanning; }
    bool didScanRecently() const { return m_didScanRecently; }
    bool displayCurrentDate() const { return m_model->looks().displayCurrentDate; }
    bool displayNewestDate() const { return m_model->looks().displayNewestDate; }
    bool displayTrackingOptions() const { return m_model->looks().displayTrackingOptions; }
    bool hiddenOptionDisplayVersionOrangeIfNewer() const { return m_model->looks().orangeIfNewer; }
    QFont systemFont() const { return m_model->looks().systemFont; }
    QFont boldSystemFont() const { return m_model->looks().boldSystemFont; }
    // The scan-dates timer; null when the dates are absolute.
    QTimer *scanDatesTimer() const { return m_scanDatesTimer; }

    // ---- Outlets (the Apps view's controls, made by loadAppsView) ---------------------------

    QPointer<QWidget> window;
    QPointer<QWidget> appsView;
    QPointer<MyTableView> tableView;
    // The table and what lies over it (the empty state, the scan overlay).
    QPointer<QWidget> tableHolder;
    QPointer<QLabel> emptyStateView;
    QPointer<QLineEdit> searchField;
    QPointer<QPushButton> selectAllButton;
    QPointer<QPushButton> selectOutdatedButton;
    QPointer<QAbstractButton> currentFilter;
    QPointer<QComboBox> filterPopupButton;
    QPointer<QToolButton> filterPresetButton;
    QPointer<QZBindableMenu> filterPresetShowMenu;
    QPointer<QZBindableMenu> filterPresetPopupMenu;
    QPointer<CustomFilterPanel> customFilterPanel;
    // Where the scan button and its menu stand (the top bar's left end).
    QPointer<QWidget> scanControls;
    QPointer<QToolButton> contextMenuButton;
    // The per-application menu (the window's, given by its owner).
    QPointer<QMenu> contextMenu;
    QPointer<QLabel> infoTextField;
    QPointer<QLabel> lastScanTextField;
    QPointer<QLabel> nextScanTextField;
    // The box under the table that holds the update buttons.
    QPointer<QWidget> box;
    // The scan overlay over the table, shown while the view shows a scan.
    QPointer<ScanArrowContainer> scanArrowContainer;
    // The scan button and its menu of scan options.
    QPointer<QToolButton> scanButton;
    QPointer<QMenu> scanMenu;
    // The update buttons in the box, and the information button beside them.
    QPointer<QPushButton> quickUpdateButtonBig;
    QPointer<QPushButton> quickUpdateButtonSmall;
    QPointer<QPushButton> updateSelectedButtonBig;
    QPointer<QPushButton> updateSelectedButtonSmall;
    QPointer<QToolButton> quickUpdateInfoButton;
    // Shows the update-progress sheet while updates run.
    QPointer<QPushButton> openUpdateSheetButton;
    QPointer<UpdateProgressPanel> updateProgressPanel;

signals:
    // The selection changed: at least one row, one row whose update can start,
    // one row that can be installed again (the menus follow these).
    void selectionStateChanged(bool appSelected, bool updateSelectedApp, bool canReinstallSelectedApp);
    // A link of the summary line ("LinkTokenShowIgnoredApps", "LinkTokenShowHiddenApps").
    void linkClicked(const QString &token);
    // The information button, the update button or the running update's stop
    // button of a row.
    void infoButtonClicked(const AppInfoPtr &app);
    void updateButtonClicked(const AppInfoPtr &app);
    void stopButtonClicked(const AppInfoPtr &app);
    // A double click on a row, with the action "DoubleClickAppAction" chose
    // (action 0, the information sheet, the view opens itself).
    void rowDoubleClicked(const AppInfoPtr &app, int action);
    // isEmpty, hasOutdatedApps, hasSelectedApps or isScanning changed.
    void statesChanged();
    // A change of the folder or ignore lists that only a scan can apply.
    void settingsNeedRescan();
    // The Discover view is asked to search for an application by name, or to
    // show an address (empty: as it is).
    void discoverSearchRequested(const QString &appName);
    void discoverSiteRequested(const QString &url);

protected:
    // Keeps the window's frame in the settings as it moves and changes size.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void observe(const QString &name, const void *object, Platform::NotificationCenter::Handler handler);
    void setIsEmpty(bool value);
    void setIsScanning(bool value);
    void applySortIndicator();
    QList<Velkora::SortDescriptor> sortDescriptors() const;
    void restoreColumns();
    void saveColumns() const;
    void restoreFrame();
    void saveFrame() const;
    void showHelpOverlayIfDue();
    void placeHelpOverlay();
    void followScanProgress();
    void followUpdateProgress();
    void noteListChanged();
    // The engine's records in the table's sort (the whole list sorted once per
    // change of the list or the sort).
    AppInfoList inTableOrder(const AppInfoList &records, const AppInfoList &all);
    // A record of the engine's list changed in place.
    void appInfoDidChange(int index, Velkora::AppInfoChanges changes);
    bool isOutdatedFilterOn() const;
    // What the update buttons know of the record; one snapshot of the running
    // applications serves a whole pass over the list.
    UpdateButtonRules::AppFacts factsOf(const AppInfoPtr &app, AppQuitHelper::RunningSnapshot &running) const;
    void showUpdateSheet();
    void hideUpdateSheet();
    void selectDroppedRowLater(const AppInfoPtr &app);
    // The filter step without letting the selection go first (filter() lets it go).
    void showFilteredRows();
    // The selected rows in ascending order.
    std::vector<int> sortedSelectedRows() const;
    // The buttons and the menus' enabling follow the selection as it is.
    void showSelectionState();
    // Filters once for the applications scanned since the last time.
    void showScannedApps();
    // The filter step after records were brought up to date (a scan, an
    // update's end): the selected applications stay selected where they are
    // still listed, a record made again (old, new; also one whose row waits for
    // showScannedApps) standing for the one it replaces, and the keyboard stays
    // on its application. Rows still selected after the step are left as they
    // are (no selectionChanged); others are chosen in one go, one range per run
    // of neighbouring rows.
    void filterKeepingSelection(const std::vector<std::pair<AppInfoPtr, AppInfoPtr>> &madeAgain = {});
    // Closes the information sheet when it is open on the window.
    void closeInfoSheet();

    Velkora *m_engine;
    AppTableModel *m_model;
    QString m_filterString;
    bool m_didSetup = false;
    bool m_loadedView = false;
    QStringList m_eventLog;
    QSet<int> m_savedTableSelection;
    bool m_hasSavedTableSelection = false;
    QString m_sortKey;
    bool m_sortAscending = true;
    // The engine's whole list in the table's sort; brought up to date at the
    // next filter step when stale. During a scan the sort reads again only the
    // keys of records new to it or announced as changed; afterwards, all.
    AppInfoList m_sortedAppInfos;
    bool m_sortIsStale = true;
    std::unique_ptr<KeptSortOrder> m_keptSort;   // none: the sort descriptors changed
    QSet<const AppInfo *> m_changedSinceSort;
    int m_doubleClickAction = 0;
    bool m_isEmpty = false;
    bool m_hasOutdatedApps = false;
    bool m_hasSelectedApps = false;
    bool m_hasWritePermissionToBundle = false;
    bool m_isScanning = false;
    bool m_didScanRecently = false;
    QPointer<QTimer> m_scanDatesTimer;
    QPointer<QLabel> m_popupExplanationImage;
    QPointer<ProgressTracker> m_scanProgressTracker;
    QPointer<Platform::Progress> m_scanProgress;   // the one the tracker follows
    QPointer<AppInfoSheetController> m_infoSheets;
    std::vector<Platform::NotificationCenter::Token> m_observers;
    QMetaObject::Connection m_columnsSaver;
    bool m_columnsRestored = false;
    bool m_increased = false;
    // During the set-up the update buttons wait for its end: they are set once,
    // from the state it leaves, instead of at each of its steps.
    bool m_updateButtonsHeld = false;
    Velkora::Interaction m_updateInteraction;
    CommandResult m_lastUpdateResult = CommandResult::Started;
    QMap<int, QString> m_scanErrorMessages;
    QStringList m_appsAddedViaDragAndDrop;
    // Scanned applications (old and new record) whose rows wait for the next filtering.
    std::vector<std::pair<AppInfoPtr, AppInfoPtr>> m_scannedSinceFilter;
    // When scanned rows and the scan's progress were last shown (invalid: not
    // yet), and whether the progress waits to be shown.
    QElapsedTimer m_scannedRowsShown;
    QElapsedTimer m_scanProgressShown;
    bool m_scanProgressPending = false;
    std::vector<AppInfoPtr> m_droppedToSelect;
    bool m_hasHomepage = true;
    bool m_contextMenuReady = false;
    QPointer<QMenu> m_branchSelectorPopup;
};
