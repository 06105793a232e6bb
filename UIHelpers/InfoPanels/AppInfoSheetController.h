// Opening and closing the two sheets of a window that concern one application:
// the information sheet and the problem report. A window that shows
// applications (the main window, the menu-bar popover) keeps one controller and
// calls it from its rows, menus and buttons:
//
//   AppInfoSheetController::forWindow(window)->appOpenInfoSheet(app);
//   AppInfoSheetController::forWindow(window)->appReportFeedback(app, false);
//
// A window with a table tells the controller about its selection (setSelection),
// so that a command without a record acts on the selected one and the row of the
// record shown becomes the selection.
//
// Both sheets are window-modal dialogs over the window, made on first use and
// reused. At most one information sheet is open, and none opens while another
// sheet is attached; every refusal to open it is a log line and the system beep.
// A problem report is refused with a message through the program's user
// interaction when the copy is unsupported, when the update is ignored (unless
// forced), or when the application changed since the scan; an application
// installed more than once gets a warning first, and the panel opens once the
// warning is answered.
#pragma once

#include "DataModel/AppInfo.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class AppFeedbackPanel;
class AppInfoPanel;
class AppInfoPanelHelper;
class QTextEdit;
class QWidget;

class AppInfoSheetController : public QObject {
    Q_OBJECT
public:
    // What the window knows of its table.
    struct Selection {
        // How many rows are selected.
        std::function<int()> selectedRowCount;
        // The selected record (the first of several); null without a selection.
        std::function<std::shared_ptr<AppInfo>()> selectedAppInfo;
        // Makes the record's row the only selected one, when it is among the rows.
        std::function<void(const std::shared_ptr<AppInfo> &)> selectOnly;
    };

    explicit AppInfoSheetController(QWidget *window);
    ~AppInfoSheetController() override;

    // The window's controller, made (as the window's child) on first use.
    static AppInfoSheetController *forWindow(QWidget *window);

    QWidget *window() const { return m_window; }
    void setSelection(Selection selection) { m_selection = std::move(selection); }
    // A first-use help overlay of the window, hidden when a sheet opens.
    QPointer<QWidget> popupExplanationImage;
    // The Finder-comment view handed to each new information sheet's helper.
    QPointer<QTextEdit> appFinderCommentsTextView;
    // Opens the settings on their ignore tab (the information sheet's "Manage").
    std::function<void()> openSettingsWithIgnoreTab;
    // The tag names the window knows for a typed beginning, offered while a tag is
    // typed in the information sheet; none when unset.
    std::function<QStringList(const QString &)> tagCompletions;

    AppInfoPanel *appInfoPanel();
    AppFeedbackPanel *appFeedbackPanel();
    // The information sheet's helper while the sheet is open, else null.
    AppInfoPanelHelper *appInfoPanelHelper() const;

    // Opens the information sheet for the record, or (null) for the selected one.
    void appOpenInfoSheet(const std::shared_ptr<AppInfo> &app = nullptr);
    // Closes the information sheet; a sender with tag 5 goes on to the problem report.
    void infoSelectionClosePressed(QObject *sender);
    // Closes the information sheet and opens the settings on their ignore tab.
    void manageButtonClicked();
    // Opens the problem report for the record; `force` skips the refusal for an
    // ignored update.
    void appReportFeedback(const std::shared_ptr<AppInfo> &app, bool force);
    void reportAppFeedbackChoiceButtonClicked(QObject *sender);
    // Closes the problem report; only Send (tag 600) sends it.
    void reportAppFeedbackFinished(QObject *sender);
    // Closes whichever of the two sheets is open, sending nothing.
    void closeSheets();

    // Whether a sheet (a window-modal dialog) is attached to the window now.
    bool hasAttachedSheet() const;

signals:
    // The information sheet was shown with its contents (tests, pictures).
    void infoSheetOpened(const std::shared_ptr<AppInfo> &app);
    // The problem report was shown.
    void feedbackSheetOpened(const std::shared_ptr<AppInfo> &app);

private:
    void endSheet(QWidget *sheet);
    void showFeedbackPanel(const std::shared_ptr<AppInfo> &app);

    QPointer<QWidget> m_window;
    Selection m_selection;
    QPointer<AppInfoPanel> m_infoPanel;
    QPointer<AppFeedbackPanel> m_feedbackPanel;
    QPointer<AppInfoPanelHelper> m_helper;
};
