#include "Platform/AlertPresenter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace Platform {

namespace {
QMutex &currentMutex() { static QMutex m; return m; }
std::shared_ptr<AlertPresenter> &currentStorage() { static std::shared_ptr<AlertPresenter> p; return p; }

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
    if (const char *answers = std::getenv("VELKORA_SCRIPTED_ALERT_ANSWERS")) {
        for (const QString &a : QString::fromLatin1(answers).split(QLatin1Char(','), Qt::SkipEmptyParts))
            scripted->enqueue(a.trimmed().toInt());
    }
    return scripted;
}
} // namespace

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
        if (!currentStorage()) currentStorage() = scriptedFromEnvironment();
        return;
    }
    currentStorage() = std::move(presenter);
}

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
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    AlertResponse resp;
    resp.suppressionChecked = r.suppressionInitiallyChecked;
    if (buttons.size() > 1 && isatty(STDIN_FILENO)) {
        for (int i = 0; i < buttons.size(); ++i)
            std::fprintf(stderr, "  [%d] %s\n", i + 1, buttons.at(i).toUtf8().constData());
        std::fprintf(stderr, "Choose 1-%d: ", int(buttons.size()));
        std::fflush(stderr);
        std::string line;
        if (std::getline(std::cin, line)) {
            const int n = std::atoi(line.c_str());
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

ScriptedAlertPresenter::ScriptedAlertPresenter(QString recordFile) : m_recordFile(std::move(recordFile)) {}

AlertResponse ScriptedAlertPresenter::present(const AlertRequest &r)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(r);
    AlertResponse resp;
    resp.suppressionChecked = r.suppressionInitiallyChecked;
    if (!m_answers.isEmpty()) {
        const AlertResponse given = m_answers.takeFirst();
        resp.button = given.button;
        resp.suppressionChecked = resp.suppressionChecked || given.suppressionChecked;
        resp.inputText = given.inputText;
    }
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
        QFile f(m_recordFile);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
            f.write("\n");
        }
    }
    return resp;
}

void ScriptedAlertPresenter::enqueue(const AlertResponse &response)
{
    QMutexLocker lock(&m_mutex);
    m_answers.append(response);
}

void ScriptedAlertPresenter::enqueue(int button)
{
    AlertResponse r;
    r.button = button;
    enqueue(r);
}

QList<AlertRequest> ScriptedAlertPresenter::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

void ScriptedAlertPresenter::clear()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
    m_answers.clear();
}

} // namespace Platform
