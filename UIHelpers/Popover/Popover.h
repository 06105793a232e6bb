// The menu-bar popover: the small window under the menu-bar item. It shows one
// of three faces: every application is up to date, a scan is running (with the
// name of the application being scanned), or the table of the applications
// with an update, with its update buttons, release notes, quick select and
// per-application menu. Toolbars above and below open the main window, start
// scans, search the product website and quit; the bottom one carries the last
// and next scan, the counts and the updates of the past week and month.
//
// The application delegate makes the controller once and hands it to the
// VisibilityManager, which shows and hides it from the menu-bar item; the
// delegate's blocks (hidePopoverCallback, resizePopoverCallback) close the
// popover and give it its size, and `host` says how to open the delegate's
// windows. The controller follows the engine's notifications and row signals
// for the whole run. Main thread only.
#pragma once

#include "Engine/Velkora.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Platform/NotificationCenter.h"
#include "UIHelpers/InfoPanels/WebViews.h"
#include "UIHelpers/Popover/PopoverRules.h"

#include <QFont>
#include <QModelIndexList>
#include <QPointer>
#include <QRect>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class ProgressTracker;
class QDialog;
class QLabel;
class QStackedLayout;
class ResizingScrollableTextViewController;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class PopoverTableModel;

// The table of the pending-updates face: reports single and double clicks, the
// information button, the right click and the main window's shortcuts for the
// selected row (update, information).
class PopoverTableView : public QTableView {
    Q_OBJECT
public:
    explicit PopoverTableView(QWidget *parent = nullptr);

signals:
    void clicked();
    void doubleClicked(int row);
    void infoButtonClicked(int row, const QRect &buttonRect);
    void contextMenuRequested(int row, const QPoint &globalPos);
    void updateShortcutPressed();
    void infoShortcutPressed();

public:
    // Whether the list is taking a click in (its press, a drag, its release): a
    // change of the selection meanwhile is the click's.
    bool takingClick() const { return m_presses.takingClick(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // A double click acts only when both its presses came to the list.
    marlo::ViewPresses m_presses;
};

class Popover : public QWidget {
    Q_OBJECT
public:
    using AppInfoPtr = Velkora::AppInfoPtr;
    using AppInfoList = Velkora::AppInfoList;

    // What the application delegate does for the popover.
    struct Host {
        // The main window (sender: nothing, or the popover itself).
        std::function<void(bool fromPopover)> openMainWindow;
        // The main window with a record's information sheet (`info`) or its
        // problem report.
        std::function<void(const AppInfoPtr &app, bool info)> openAppSheet;
        std::function<void(int tab)> openDocumentationWindow;
        std::function<void()> openPreferencesWindow;
        std::function<void(const QString &name)> openDiscoverSearchForApp;
        std::function<void()> terminate;
        // The program's own update check.
        std::function<void()> forceUpdateCheck;
        // The privileged helper's state is read again (on a background queue).
        std::function<void()> recheckHelperInstalled;
        // Makes the menu bar reachable again after opening a window (menu-bar-only mode).
        std::function<void()> fixupInaccessibleMenubar;
    };

    enum class Face { NoUpdates, Scanning, PendingUpdates };

    explicit Popover(Velkora *engine, QWidget *parent = nullptr);
    ~Popover() override;

    Velkora *engine() const { return m_engine; }
    void setHost(Host host) { m_host = std::move(host); }

    // Closes the hosting popover; called before windows, sheets or searches open.
    void setHidePopoverCallback(std::function<void()> callback);
    // Asks the host for this content size; applied at once for the current face.
    void setResizePopoverCallback(std::function<void(int width, int height)> callback);

    // ---- Faces ---------------------------------------------------------------------

    Face face() const { return m_face; }
    PopoverRules::Message message() const { return m_message; }
    // Filters, then shows the no-updates or the pending-updates face; with
    // `full` the quick-select button follows too.
    void refreshPopoverDispay(bool full);
    // The rows: the engine's filtered records that have an update, in its order.
    void filter();
    const AppInfoList &filteredAppInfos() const { return m_filteredAppInfos; }
    void setNoUpdatesMode();
    void setScanningModeForApp(const QString &appName);
    void setPendingUpdatesMode();
    // The pending-updates face's size from the row count and the screen under
    // the pointer.
    void resizeForPendingUpdatesMode();
    // The screen height the row limit reads (the screen holding the pointer);
    // none when the pointer is on no screen. Replaceable for tests.
    std::function<std::optional<double>()> screenHeightUnderPointer;

    // ---- Showing and closing ----------------------------------------------------------

    void popoverWillShow();
    void popoverDidShow();
    void popoverDidClose();
    bool isCurrentlyScanning() const { return m_isCurrentlyScanning; }
    bool loweredWindowLevelMode() const { return m_loweredWindowLevelMode; }
    int windowLevel() const;
    void lowerPopoverWindowLevel();
    void restorePopoverWindowLevel();

    // ---- Toolbar and menu commands ---------------------------------------------------

    void openButtonClicked();
    void scanButtonClicked();
    void searchButtonClicked();
    void aboutMenuItemClicked();
    void helpMenuItemClicked();
    void preferencesMenuItemClicked();
    void quitMenuItemClicked();
    // The scan menu's commands by tag: 1 outdated, 2 modified, 3 either, 4 the
    // selected rows after a fresh configuration file, 5 everything.
    void startScanMenuItemClicked(int tag);
    // Enabling of the scan menu's items (4: a selected row, 3: any row).
    void scanMenuWillOpen();

    // ---- Status line and statistics ----------------------------------------------------

    void updateAppStatus();
    void updateScanTimes();
    void updateStatsLabels();
    static QString scanDateString();
    static qint64 getUsageStatsWeek();
    static qint64 getUsageStatsMonth();

    // ---- Table, buttons and actions ------------------------------------------------------

    AppInfoList allSelectedAppInfo() const;
    AppInfoPtr selectedAppInfoAtIndex(int row) const;
    void selectRows(const QList<int> &rows);
    void tableClicked();
    void forgetClickedSelection();
    void tableDoubleClicked(int row);
    void tableViewSelectionDidChange();
    // The information button of a row: release notes (in the child popover) or
    // the information sheet.
    void infoButtonPressed(int row, const QRect &buttonRect = QRect());
    void buttonInfoSelectionPressed(const AppInfoPtr &app);
    void buttonReleasenotesSelectionPressed(const AppInfoPtr &app, const QString &link, const QString &text,
                                            const QRect &buttonRect = QRect());
    // The route the last release-notes request took (tests, logs).
    PopoverRules::ReleaseNotesRoute lastReleaseNotesRoute() const { return m_lastReleaseNotesRoute; }
    void buttonUpdatePressed(const AppInfoPtr &app);
    void buttonCancelUpdatePressed();
    // The cell of the row being updated whose stop button aborts the update (the
    // engine's currently updating record); invalid while no row shows one.
    QModelIndex updateAbortButton() const;
    void quickSelectButtonGotClick();
    void updateSelectionButtonGotClick();
    void updateQuickUpdateVisibility();
    AppInfoList suggestedQuickUpdateAppInfos() const;
    // What the last update button started or why not (tests, logs).
    CommandResult lastUpdateResult() const { return m_lastUpdateResult; }
    // The per-application menu's commands on the selected rows (the row
    // clicked becomes the selection when it is not selected); -1: no row.
    void menuClicked(int tag, int clickedRow);
    // The application of the row the last right click was on (the one its menu
    // acts on); none when the click was on no row or the application has left.
    AppInfoPtr clickedAppInfo() const;
    void appIgnoreTheseApps(const AppInfoList &apps, int temporarily);
    void appIgnoreTheseUpdates(const AppInfoList &apps, int temporarily);
    void appRescanThisApp(const AppInfoList &apps);
    void appRescanThisAppAfterUpdatingConfigFile(const AppInfoList &apps);

    // ---- Outlets --------------------------------------------------------------------------

    QPointer<QWidget> topToolbarView, bottomToolbarView, contentView;
    QPointer<QWidget> updateStatusView;
    QPointer<QLabel> updateStatusTextField;
    QPointer<QWidget> pendingUpdatesView;
    QPointer<PopoverTableView> pendingUpdatesTableView;
    QPointer<QToolButton> openButton, scanButton, scanOptionsButton, searchButton, settingsButton;
    QPointer<QPushButton> settingsOptionsButton, autoSelectButton;
    QPointer<QMenu> scanMenu, settingsMenu, contextMenu;
    QPointer<QLabel> appStatusTextField1, appStatusTextField2, statsTextField1, statsTextField2;
    // The child popover of a row's release notes (made on first use) and its two
    // contents: the web view for addresses and HTML, the growing text view for
    // plain text.
    QPointer<QDialog> releaseNotesPopover;
    WebViewPointer<ReleaseNotesView> releaseNotesWebView;
    QPointer<ResizingScrollableTextViewController> releaseNotesTextViewController;
    QFont systemFont, boldSystemFont;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildView();
    void observe(const QString &name, const void *object, Platform::NotificationCenter::Handler handler);
    void showMessage(const PopoverRules::Message &message);
    void setMessageText();
    void swapFace(QWidget *shown, QWidget *hidden);
    void reloadTable();
    void scanDidPrepare();
    void scanDidBegin();
    void scanProgressChanged();
    void scanDidFinish();
    void updateDidStopUpdatingApp();
    // 0.1 s later: the quick-select button follows and the level comes back.
    void restoreAfterUpdateChange();
    void listChanged();
    void restoreAfterShow();
    void alertFramed(const QString &title, const QString &message);
    void makeReleaseNotesPopover();
    void showReleaseNotesContent(QWidget *content, const QSize &size, const QRect &buttonRect);

    Velkora *m_engine;
    Host m_host;
    std::function<void()> m_hidePopoverCallback = [] {};
    std::function<void(int, int)> m_resizePopoverCallback = [](int, int) {};
    PopoverTableModel *m_model = nullptr;
    AppInfoList m_filteredAppInfos;
    Face m_face = Face::NoUpdates;
    PopoverRules::Message m_message;
    bool m_messageIsShown = true;   // the status text shows m_message
    bool m_isCurrentlyScanning = false;
    bool m_loweredWindowLevelMode = false;
    QList<int> m_savedTableSelection;
    bool m_hasSavedTableSelection = false;
    AppInfoList m_cachedSelectedAppInfos;
    QRect m_cachedScrollRect;
    // Records whose information sheet was asked for (the problem-report command
    // then opens the sheet).
    QList<std::weak_ptr<AppInfo>> m_infoMarked;
    std::weak_ptr<AppInfo> m_clickedAppInfo;
    CommandResult m_lastUpdateResult = CommandResult::Started;
    PopoverRules::ReleaseNotesRoute m_lastReleaseNotesRoute;
    quint64 m_releaseNotesRequest = 0;
    QStackedLayout *m_releaseNotesStack = nullptr;
    QPointer<ProgressTracker> m_scanProgressTracker;
    std::vector<Platform::NotificationCenter::Token> m_observers;
};
