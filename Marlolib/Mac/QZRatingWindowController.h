// The window that now and then asks how the user likes the application: a first
// question, a page with rating offers (App Store or download site) and a feedback
// form that sends a support request.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// A window without a title bar that still takes the keyboard.
class QZEditableBorderlessWindow : public QWidget {
    Q_OBJECT
public:
    explicit QZEditableBorderlessWindow(QWidget *parent = nullptr);
    bool canBecomeKeyWindow() const { return true; }

signals:
    void windowWillClose();

protected:
    void closeEvent(QCloseEvent *event) override;
};

class QZRatingWindowController : public QObject {
    Q_OBJECT
public:
    QZRatingWindowController();
    ~QZRatingWindowController() override;

    QWidget *window() const { return m_window; }
    void showWindow();

    // Runs when the window closes (in any way).
    std::function<void()> closeBlock;

    QLabel *introTextField = nullptr;
    QWidget *initialView = nullptr;
    QWidget *happyView = nullptr;
    QWidget *angryView = nullptr;
    QPlainTextEdit *feedbackTextField = nullptr;
    QPushButton *rateDownloadSiteButton = nullptr;
    QPushButton *rateappstoreButton = nullptr;
    QPushButton *notnowButton = nullptr;
    QPushButton *happyButton = nullptr;
    QPushButton *notsureButton = nullptr;
    QPushButton *problemButton = nullptr;
    QPushButton *feedbackButton = nullptr;
    QLabel *awesomeText = nullptr;
    QLabel *introText = nullptr;
    QLabel *sorryText = nullptr;
    QPushButton *closeButton = nullptr;
    QPushButton *dontshowButton = nullptr;

public slots:
    void happyClicked();
    void notsureClicked();
    void problemsClicked();
    void notnowClicked();
    void closeClicked();
    void dontshowClicked();
    void rateDownloadSiteClicked();
    void rateappstoreClicked();
    void sendfeedbackClicked();
    void windowWillClose();

private:
    void windowDidLoad();
    void showPage(QWidget *page);

    QPointer<QZEditableBorderlessWindow> m_window;
};
