// The modal alert window "CustomAlertWindow" that asks before a major update: a
// fixed warning about licences, an optional scrollable text from the team, and
// the buttons Cancel and Continue.
//
//   AlertWindowController alert;
//   alert.warningMessage()->setPlainText(explanation);   // or collapseWarningText()
//   if (alert.runModal() == 1) ...                        // Continue
//
// runModal answers 1 for Continue, 0 for Cancel (also Escape) and
// kModalResponseStop when the window is closed by its close button; the caller
// counts everything but 1 as refusal. The Cancel button has the focus, so Return
// cancels.
//
// The window is shown only where the process presents alerts in windows (the
// widget alert presenter). Under another presenter (the scripted one of the tests,
// the terminal one) the same question goes to that presenter as an alert with the
// buttons "Cancel" and "Continue" (answers 1000 and 1001), so a caller's tests
// answer it like any alert.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTextEdit;

class AlertWindowController : public QDialog {
    Q_OBJECT
public:
    explicit AlertWindowController(QWidget *parent = nullptr);

    QTextEdit *warningMessage() const { return m_warningMessage; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *continueButton() const { return m_continueButton; }
    QLabel *teamInfoLabelText() const { return m_teamInfoLabelText; }
    // The frame around the scrolling warning text.
    QWidget *warningMessageView() const { return m_warningMessageView; }

    // Hides the team's text and its label and makes the window that much
    // (kCollapsedHeightChange) lower, keeping its place and width.
    void collapseWarningText();
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 330;
    static constexpr int kCollapsedHeightChange = 90;

    // Shows the window modally and answers how it ended (see above).
    int runModal();
    static constexpr int kModalResponseStop = -1000;

    // The fixed texts of the window.
    static QString titleText();
    static QString messageText();

public slots:
    void cancelButtonClicked();
    void continueButtonClicked();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    int runThroughPresenter();

    QTextEdit *m_warningMessage = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_continueButton = nullptr;
    QLabel *m_teamInfoLabelText = nullptr;
    QWidget *m_warningMessageView = nullptr;
};
