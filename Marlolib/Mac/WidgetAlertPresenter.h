// The alert presenter of the windowed programs: modal alerts as message boxes
// (with their check box for don't-ask-again), alerts with a text field or text area
// as small dialogs, and non-modal alerts as windows of their own that stay open
// until their button is pressed. The title and message of a message box and the
// message of a non-modal alert stand in a column 300 points wide, laid out as the
// Mac lays out an alert (MessageLabel).
#pragma once

#include "Platform/AlertPresenter.h"

#include <QWidget>

class QCheckBox;
class QPushButton;

class WidgetAlertPresenter : public Platform::AlertPresenter {
public:
    // The width of an alert's texts.
    static constexpr int kTextWidth = 300;

    Platform::AlertResponse present(const Platform::AlertRequest &request) override;
    void presentNonModal(const Platform::AlertRequest &request, Platform::AlertCompletion done) override;
    void abortModal() override;

    // Makes the widget presenter the process's presenter, and a file dialog the
    // process's open panel (windowed programs call this before anything may show
    // an alert); a scripted presenter that the environment chose instead reads
    // the windows behind its alerts for its records.
    static void install();
};

// The window of a non-modal alert: 420 points wide (sizes are in device-independent
// pixels, fonts sized in the same unit), a title bar without controls,
// the icon at the left, title and message at the right, the button at the lower
// right (Return presses it) and, for the checkbox form, a checkbox above it.
class FakeAlertWindow : public QWidget {
    Q_OBJECT
public:
    FakeAlertWindow(const Platform::AlertRequest &request, Platform::AlertCompletion done);

    QPushButton *button() const { return m_button; }
    QCheckBox *checkbox() const { return m_checkbox; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buttonPressed();

    Platform::AlertCompletion m_done;
    QPushButton *m_button = nullptr;
    QCheckBox *m_checkbox = nullptr;
};
