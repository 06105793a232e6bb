// The welcome wizard: five screens shown one after another in one window, the
// second of which asks how Velkora should run (button tag 1: in the menu bar,
// started at login; tag 2: in the Dock and the menu bar, scanning at once).
//
// The screens are shown in order by nextScreen(); a button with a tag above 0
// stores its tag as userChoice (a later press overwrites it, tag 0 keeps it).
// exitTour() closes the window and runs the finish block once. Closing the
// window in any other way runs the close block instead (start-up uses it to end
// the program, so the wizard comes back at the next start). Main thread.
//
//   auto *wizard = new WelcomeWizard;          // shown at once
//   wizard->setFinishBlock([] { ... read wizard->userChoice() ... });
#pragma once

#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;

// The first screen: what Velkora does.
class WelcomeWizardScreen1 : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeWizardScreen1(QWidget *parent = nullptr);
    QLabel *test = nullptr;   // the introduction
    QPushButton *continueButton = nullptr;
};

// The second screen: the two ways of running, each a large button whose
// pictures and texts lie over it.
class WelcomeWizardScreen2 : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeWizardScreen2(QWidget *parent = nullptr);
    QPointer<QPushButton> button1;   // tag 1
    QPointer<QPushButton> button2;   // tag 2

    // The view a click at the point (in this view's coordinates) reaches: inside
    // the frame of button1 that button, else inside the frame of button2 that
    // one, else the plain answer (the topmost child there, or this view).
    QWidget *hitTest(const QPoint &point);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// The third screen: the update buttons of the application list.
class WelcomeWizardScreen3 : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeWizardScreen3(QWidget *parent = nullptr);
    QPointer<QLabel> UpdateFeatureTitleString;
    QPointer<QLabel> UpdateFeatureString;
    QPointer<QLabel> ManualFeatureTitleString;
    QPointer<QLabel> InfoButtonFeatureTitleString;
    QPointer<QWidget> stackView;
    QPushButton *continueButton = nullptr;
};

// The fourth screen: ignoring updates and applications.
class WelcomeWizardScreen4 : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeWizardScreen4(QWidget *parent = nullptr);
    QPointer<QLabel> IgnoreFeatureTitleString;
    QPointer<QWidget> stackView;
    QPointer<QLabel> label;
    QPushButton *continueButton = nullptr;
};

// The last screen: ready to go.
class WelcomeWizardScreen5 : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeWizardScreen5(QWidget *parent = nullptr);
    QPushButton *finishButton = nullptr;   // exitTour
};

class WelcomeWizard : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int userChoice READ userChoice)
public:
    // Builds the window and its screens and shows the first screen at once, in
    // front of every other window.
    explicit WelcomeWizard(QWidget *parent = nullptr);
    ~WelcomeWizard() override;

    // Run once when the tour is finished (after the window closed).
    void setFinishBlock(std::function<void()> block) { m_finishBlock = std::move(block); }
    // Run once when the window is closed without finishing the tour.
    void setCloseBlock(std::function<void()> block) { m_closeBlock = std::move(block); }

    // The tag of the last pressed screen button whose tag is above 0; 0 for none.
    int userChoice() const { return m_userChoice; }
    // The index of the next screen to show (1 while the first one shows).
    int currentScreen() const { return m_currentScreen; }
    // The five screens, in order.
    const QList<QWidget *> &screens() const { return m_screens; }
    // The screen that shows now.
    QWidget *shownScreen() const;

    WelcomeWizardScreen1 *screen1 = nullptr;
    WelcomeWizardScreen2 *screen2 = nullptr;
    WelcomeWizardScreen3 *screen3 = nullptr;
    WelcomeWizardScreen4 *screen4 = nullptr;
    WelcomeWizardScreen5 *screen5 = nullptr;

    static constexpr int kWidth = 640;
    static constexpr int kHeight = 460;

public slots:
    // The sender is the pressed button (its "tag" property), or nothing.
    void nextScreen(QObject *sender);
    void exitTour();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void windowDidLoad();

    QStackedLayout *m_stack = nullptr;
    QList<QWidget *> m_screens;
    int m_userChoice = 0;
    int m_currentScreen = 0;
    bool m_finishing = false;
    std::function<void()> m_finishBlock;
    std::function<void()> m_closeBlock;
};
