/*
 * Holds the presenter that the whole process shows its alerts through, and implements two of them.
 * The terminal one prints to standard error and reads a choice if someone can type it. The
 * scripted one takes its answers from a queue, remembers the requests and can append each alert to
 * a record file. The current presenter is chosen on first use, with the environment's script going
 * before the terminal, and a script set there can't be replaced later.
 */
#include "Platform/AlertPresenter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace Platform {

namespace {
// Guards currentStorage(); take it before touching the pointer.
QMutex &currentMutex() { static QMutex m; return m; }
std::shared_ptr<AlertPresenter> &currentStorage() { static std::shared_ptr<AlertPresenter> p; return p; }

// Guarantees at least one button, so the terminal's count and the record never see an empty list.
QStringList effectiveButtons(const AlertRequest &r)
{
    return r.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : r.buttons;
}
} // namespace

namespace {
// The scripted presenter the environment asks for (VELKORA_SCRIPTED_ALERTS); null
// when it asks for none. Called with the lock held.
std::shared_ptr<AlertPresenter> scriptedFromEnvironment()
{
    const char *record = std::getenv("VELKORA_SCRIPTED_ALERTS");
    if (!record || !*record) return nullptr;
    auto scripted = std::make_shared<ScriptedAlertPresenter>(QString::fromLocal8Bit(record));
    // Answers are button codes in the order of the alerts: "1001, 1000" answers the first with the
    // second button and the next with the first. Text that is no number becomes 0.
    if (const char *answers = std::getenv("VELKORA_SCRIPTED_ALERT_ANSWERS")) {
        for (const QString &a : QString::fromLatin1(answers).split(QLatin1Char(','), Qt::SkipEmptyParts))
            scripted->enqueue(a.trimmed().toInt());
    }
    return scripted;
}
} // namespace

// The storage keeps ownership; the plain pointer is good only as long as that presenter stays
// installed.
AlertPresenter *AlertPresenter::current()
{
    QMutexLocker lock(&currentMutex());
    auto &p = currentStorage();
    if (!p) p = scriptedFromEnvironment();
    if (!p) p = std::make_shared<TerminalAlertPresenter>();
    return p.get();
}

void AlertPresenter::setCurrent(std::shared_ptr<AlertPresenter> presenter)
{
    QMutexLocker lock(&currentMutex());
    // A scripted presenter chosen by the environment stays in place.
    if (std::getenv("VELKORA_SCRIPTED_ALERTS")) {
        // Creates the scripted presenter now if no alert has needed it yet; the presenter passed
        // in is dropped.
        if (!currentStorage()) currentStorage() = scriptedFromEnvironment();
        return;
    }
    currentStorage() = std::move(presenter);
}

// For presenters without a non-modal form: it blocks like present(), and `done` runs before the
// call returns.
void AlertPresenter::presentNonModal(const AlertRequest &request, AlertCompletion done)
{
    const AlertResponse response = present(request);
    if (done) done(response);
}

AlertResponse TerminalAlertPresenter::present(const AlertRequest &r)
{
    const QStringList buttons = effectiveButtons(r);
    QString text;
    if (!r.title.isEmpty()) text += r.title + QStringLiteral(": ");
    text += r.message;
    if (!r.informativeText.isEmpty()) text += QStringLiteral("\n") + r.informativeText;
    if (!r.accessoryText.isEmpty()) text += QStringLiteral("\n") + r.accessoryText;
    // Standard error keeps the alert out of output that another program may be reading from
    // standard output.
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    AlertResponse resp;
    resp.suppressionChecked = r.suppressionInitiallyChecked;
    // Asks only when there is a real choice and standard input is a terminal. Otherwise the
    // response keeps its default button, so a run from a script or a pipe does not hang here.
    if (buttons.size() > 1 && isatty(STDIN_FILENO)) {
        for (int i = 0; i < buttons.size(); ++i)
            std::fprintf(stderr, "  [%d] %s\n", i + 1, buttons.at(i).toUtf8().constData());
        std::fprintf(stderr, "Choose 1-%d: ", int(buttons.size()));
        std::fflush(stderr);
        std::string line;
        if (std::getline(std::cin, line)) {
            const int n = std::atoi(line.c_str());
            // Choice 1 becomes 1000 and choice 2 becomes 1001. Anything out of range, or text,
            // which atoi reads as 0, leaves the default button.
            if (n >= 1 && n <= buttons.size()) resp.button = 999 + n;
        }
        if (r.hasInput) {
            std::fprintf(stderr, "Text: ");
            if (std::getline(std::cin, line)) resp.inputText = QString::fromStdString(line);
        }
    } else if (r.hasInput) {
        resp.inputText = r.inputText;
    }
    return resp;
}

namespace {
QMutex &windowReaderMutex() { static QMutex m; return m; }
ScriptedAlertPresenter::WindowReader &windowReaderStorage() { static ScriptedAlertPresenter::WindowReader r; return r; }
// Returns a copy, so the reader is called without the lock and may itself take a while or set
// another reader.
ScriptedAlertPresenter::WindowReader windowReader()
{
    QMutexLocker lock(&windowReaderMutex());
    return windowReaderStorage();
}
} // namespace

void ScriptedAlertPresenter::setWindowReader(WindowReader reader)
{
    QMutexLocker lock(&windowReaderMutex());
    windowReaderStorage() = std::move(reader);
}

ScriptedAlertPresenter::ScriptedAlertPresenter(QString recordFile) : m_recordFile(std::move(recordFile)) {}

AlertResponse ScriptedAlertPresenter::present(const AlertRequest &r)
{
    // What the windows behind the alert say, when the environment asks for it.
    QJsonArray windows;
    const WindowReader reader = windowReader();
    const bool readWindows = reader && !m_recordFile.isEmpty() && !qEnvironmentVariableIsEmpty("VELKORA_SCRIPTED_ALERTS_READ_WINDOWS");
    // Read before m_mutex is taken, so code reached through the reader can use this presenter
    // without a deadlock.
    if (readWindows)
        for (const QStringList &window : reader()) windows.append(QJsonArray::fromStringList(window));
    QMutexLocker lock(&m_mutex);
    // Stored before any waiting, so requests() already lists an alert that is still open.
    m_requests.append(r);
    AlertResponse resp;
    resp.suppressionChecked = r.suppressionInitiallyChecked;
    // -1 means answer at once; zero or more is the longest wait for an abort, in milliseconds.
    int waitForAbort = -1;
    if (!m_answers.isEmpty()) {
        const Answer answer = m_answers.takeFirst();
        const AlertResponse &given = answer.response;
        resp.button = given.button;
        // A scripted answer can tick the box but not untick one that starts out ticked.
        resp.suppressionChecked = resp.suppressionChecked || given.suppressionChecked;
        resp.inputText = given.inputText;
        waitForAbort = answer.waitForAbortMilliseconds;
    }
    if (waitForAbort >= 0 && r.modal) {
        m_waitingForAbort = true;
        // Cleared for each wait, so an abort meant for an earlier alert can't end this one.
        m_abortRequested = false;
        // abortModal() takes the same mutex and may be called from the events processed below, on
        // this very thread. Holding the lock here would deadlock.
        lock.unlock();
        QElapsedTimer timer;
        timer.start();
        bool aborted = false;
        // With a wait of 500, the loop ends at an abort or after about half a second, and then the
        // queued button stands. A wait of 0 skips the loop.
        while (timer.elapsed() < waitForAbort) {
            // Keeps the program's events running as a real modal alert would, so that the code
            // which withdraws the question gets its turn.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            {
                QMutexLocker again(&m_mutex);
                if (m_abortRequested) {
                    aborted = true;
                    break;
                }
            }
            QThread::msleep(2);
        }
        lock.relock();
        m_waitingForAbort = false;
        if (aborted) resp.button = kAlertAbortedResponse;
    }
    // An answer without text returns the field's preset text, as if the user had left it
    // unchanged.
    if (r.hasInput && resp.inputText.isEmpty()) resp.inputText = r.inputText;
    if (!m_recordFile.isEmpty()) {
        QJsonObject o;
        o.insert(QStringLiteral("title"), r.title);
        o.insert(QStringLiteral("message"), r.message);
        o.insert(QStringLiteral("informativeText"), r.informativeText);
        o.insert(QStringLiteral("buttons"), QJsonArray::fromStringList(effectiveButtons(r)));
        o.insert(QStringLiteral("answer"), resp.button);
        o.insert(QStringLiteral("modal"), r.modal);
        if (!r.suppressionText.isEmpty()) o.insert(QStringLiteral("suppression"), r.suppressionText);
        if (!r.accessoryText.isEmpty()) o.insert(QStringLiteral("accessory"), r.accessoryText);
        if (readWindows) o.insert(QStringLiteral("windows"), windows);
        QFile f(m_recordFile);
        // Appends one compact JSON object per line. The mutex is still held, so alerts from
        // several threads don't mix their lines. If the file can't be opened, the alert is
        // answered all the same.
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
            f.write("\n");
        }
    }
    return resp;
}

void ScriptedAlertPresenter::abortModal()
{
    QMutexLocker lock(&m_mutex);
    // An abort while nothing is waiting is ignored and not saved up for the next alert.
    if (m_waitingForAbort) m_abortRequested = true;
}

void ScriptedAlertPresenter::enqueue(const AlertResponse &response)
{
    QMutexLocker lock(&m_mutex);
    m_answers.append({response, -1});
}

void ScriptedAlertPresenter::enqueueWaitingForAbort(int button, int milliseconds)
{
    AlertResponse r;
    r.button = button;
    QMutexLocker lock(&m_mutex);
    // Negative waits are raised to 0, because -1 would mark the answer as one that doesn't wait.
    m_answers.append({r, std::max(0, milliseconds)});
}

void ScriptedAlertPresenter::enqueue(int button)
{
    AlertResponse r;
    r.button = button;
    // The other overload takes the lock; taking it here as well would deadlock.
    enqueue(r);
}

QList<AlertRequest> ScriptedAlertPresenter::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

// Forgets past requests and unused answers, but leaves a wait in progress alone: its answer has
// already left the queue.
void ScriptedAlertPresenter::clear()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
    m_answers.clear();
}

} // namespace Platform
