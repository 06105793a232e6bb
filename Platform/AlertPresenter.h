// How the program puts an alert in front of the user.
//
// Windowed programs present alerts with message boxes, command-line programs on
// the terminal, and tests with a scripted presenter that records every alert and
// answers from a list. Buttons answer 1000, 1001, 1002 for the first, second and
// third button.
#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace Platform {

enum class AlertStyle { Informational, Warning, Critical };

struct AlertRequest {
    QString title;
    QString message;
    QString informativeText;
    QStringList buttons;            // empty: a single "OK"
    QStringList keyEquivalents;     // per button, the key that presses it; empty: none
    AlertStyle style = AlertStyle::Warning;
    QString suppressionText;        // text of a "don't ask again" box; empty: none
    bool suppressionInitiallyChecked = false;
    bool hasInput = false;          // shows a text field
    bool multilineInput = false;    // ... a scrolling text area instead of one line
    QString inputText;              // its initial text
    bool secureInput = false;
    QVariant icon;                  // a QImage; none: the application's icon
    QString accessoryText;          // shown under the message, web addresses as links; empty: none
    bool modal = true;
};

struct AlertResponse {
    int button = 1000;
    bool suppressionChecked = false;
    QString inputText;
};

using AlertCompletion = std::function<void(const AlertResponse &response)>;

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows a modal alert and answers when the user has pressed a button.
    virtual AlertResponse present(const AlertRequest &request) = 0;
    // Shows a non-modal alert and returns at once; `done` runs on the main thread
    // when a button was pressed. By default the modal form answers at once.
    virtual void presentNonModal(const AlertRequest &request, AlertCompletion done);
    // Stops the modal alert that is being shown (main thread): its present()
    // answers kAlertAbortedResponse. Nothing happens when none is shown.
    virtual void abortModal() {}
    static constexpr int kAlertAbortedResponse = -1001;

    // The process's presenter. Chosen at start-up: the scripted one when the
    // environment variable VELKORA_SCRIPTED_ALERTS names a record file, otherwise
    // the one a program installs (the terminal one until then).
    static AlertPresenter *current();
    static void setCurrent(std::shared_ptr<AlertPresenter> presenter);
};

// Prints the alert to standard error; when standard input is a terminal it asks
// for the button's number, otherwise it answers the first button.
class TerminalAlertPresenter : public AlertPresenter {
public:
    AlertResponse present(const AlertRequest &request) override;
};

// Records every request and answers from a queue (1000 when it is empty; the
// suppression box keeps its initial state unless the answer ticks it). When given
// a record file, each alert is appended to it as one line of JSON, so a test can
// read what a child process showed; when the environment variable
// VELKORA_SCRIPTED_ALERTS_READ_WINDOWS is set as well, the line also holds under
// "windows" what a screen reader reads of each window shown behind the alert, as
// the reader that a windowed program sets tells it (setWindowReader). A non-modal
// alert is answered at once, before presentNonModal returns.
class ScriptedAlertPresenter : public AlertPresenter {
public:
    explicit ScriptedAlertPresenter(QString recordFile = {});
    AlertResponse present(const AlertRequest &request) override;
    void abortModal() override;

    void enqueue(const AlertResponse &response);
    void enqueue(int button);
    // The next modal alert stays up (the main loop keeps running) until
    // abortModal() stops it; after `milliseconds` without that it answers `button`.
    void enqueueWaitingForAbort(int button, int milliseconds);
    QList<AlertRequest> requests() const;
    void clear();

    // What a screen reader reads of each shown window (one list of lines per
    // window), for the records; the windowed programs set it with their presenter
    // (Platform/AccessibleText.h), so that the others load no graphical library.
    using WindowReader = std::function<QList<QStringList>()>;
    static void setWindowReader(WindowReader reader);

private:
    struct Answer {
        AlertResponse response;
        int waitForAbortMilliseconds = -1;   // -1: answer at once
    };
    mutable QMutex m_mutex;
    QString m_recordFile;
    QList<Answer> m_answers;
    QList<AlertRequest> m_requests;
    bool m_waitingForAbort = false;
    bool m_abortRequested = false;
};

} // namespace Platform
