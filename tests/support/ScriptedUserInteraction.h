// A user interaction for tests: it records every message, question and notice
// and answers questions from a script (by identifier, else the next queued
// answer, else the first button), at once or, for a question marked to wait,
// only when the test replies.
#pragma once

#include "Marlolib/Marlolib/UserInteraction.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QStringList>

class ScriptedUserInteraction : public marlo::UserInteraction {
public:
    // The answer to every question of that identifier.
    void answer(const QString &identifier, int button, bool checkboxChecked = false)
    {
        QMutexLocker lock(&m_mutex);
        marlo::UserAnswer a;
        a.button = button;
        a.checkboxChecked = checkboxChecked;
        m_byIdentifier.insert(identifier, a);
    }
    // The answer to the next question without one of its own.
    void enqueue(int button)
    {
        QMutexLocker lock(&m_mutex);
        marlo::UserAnswer a;
        a.button = button;
        m_queue.append(a);
    }
    // Questions of that identifier stay open until reply() answers them.
    void holdAnswers(const QString &identifier)
    {
        QMutexLocker lock(&m_mutex);
        m_held << identifier;
    }
    // Answers the oldest held question; false when none is open.
    bool reply(int button, bool checkboxChecked = false)
    {
        marlo::UserReply pending;
        {
            QMutexLocker lock(&m_mutex);
            if (m_open.isEmpty()) return false;
            pending = m_open.takeFirst().second;
        }
        marlo::UserAnswer a;
        a.button = button;
        a.checkboxChecked = checkboxChecked;
        pending(a);
        return true;
    }
    int openQuestions() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_open.size());
    }

    void showMessage(const marlo::UserMessage &message) override
    {
        QMutexLocker lock(&m_mutex);
        m_messages << message;
    }
    void ask(const marlo::UserQuestion &question, marlo::UserReply reply) override
    {
        marlo::UserAnswer a;
        {
            QMutexLocker lock(&m_mutex);
            m_questions << question;
            if (m_held.contains(question.identifier)) {
                m_open.append({question.identifier, std::move(reply)});
                return;
            }
            if (m_byIdentifier.contains(question.identifier)) a = m_byIdentifier.value(question.identifier);
            else if (!m_queue.isEmpty()) a = m_queue.takeFirst();
        }
        reply(a);
    }
    void withdrawQuestion(const QString &identifier) override
    {
        marlo::UserReply pending;
        {
            QMutexLocker lock(&m_mutex);
            for (qsizetype i = 0; i < m_open.size(); ++i) {
                if (m_open.at(i).first != identifier) continue;
                pending = m_open.takeAt(i).second;
                break;
            }
        }
        if (!pending) return;
        marlo::UserAnswer a;
        a.button = marlo::UserAnswer::kWithdrawn;
        pending(a);
    }
    void notify(const marlo::UserNotice &notice) override
    {
        QMutexLocker lock(&m_mutex);
        m_notices << notice;
    }

    QList<marlo::UserMessage> messages() const
    {
        QMutexLocker lock(&m_mutex);
        return m_messages;
    }
    QList<marlo::UserQuestion> questions() const
    {
        QMutexLocker lock(&m_mutex);
        return m_questions;
    }
    QList<marlo::UserNotice> notices() const
    {
        QMutexLocker lock(&m_mutex);
        return m_notices;
    }
    // The identifiers of everything recorded, in order within each kind:
    // messages, then questions, then notices.
    QStringList identifiers() const
    {
        QMutexLocker lock(&m_mutex);
        QStringList out;
        for (const auto &m : m_messages) out << m.identifier;
        for (const auto &q : m_questions) out << q.identifier;
        for (const auto &n : m_notices) out << n.identifier;
        return out;
    }

private:
    mutable QMutex m_mutex;
    QHash<QString, marlo::UserAnswer> m_byIdentifier;
    QList<marlo::UserAnswer> m_queue;
    QStringList m_held;
    QList<std::pair<QString, marlo::UserReply>> m_open;
    QList<marlo::UserMessage> m_messages;
    QList<marlo::UserQuestion> m_questions;
    QList<marlo::UserNotice> m_notices;
};
