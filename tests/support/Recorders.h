// Recorders of what the code under test reports: failed checks and error events.
#pragma once

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/ErrorEvents.h"

#include <QList>
#include <QMutex>
#include <QStringList>
#include <QVariantMap>

namespace TestSupport {

// Records the texts of the failed checks reported while it is alive (it is the
// installed assertion hook; nothing is logged or sent).
class FailedCheckRecorder {
public:
    FailedCheckRecorder()
    {
        marlo::xq_set_assert_hook([this](const QString &text) {
            QMutexLocker lock(&m_mutex);
            m_texts << text;
        });
    }
    ~FailedCheckRecorder() { marlo::xq_set_assert_hook(nullptr); }
    FailedCheckRecorder(const FailedCheckRecorder &) = delete;
    FailedCheckRecorder &operator=(const FailedCheckRecorder &) = delete;

    QStringList texts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_texts;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_texts;
};

// Records the error events reported while it is alive (it is the installed
// collector), and the texts of failed checks among them (events 666): failed
// checks go through _assert_logtoserver, as in the desktop program.
struct ErrorEventRecorder {
    struct Event {
        int code = 0;
        QVariantMap info;
    };
    QList<Event> events;
    QStringList texts;   // the "assertion" details of events 666

    ErrorEventRecorder()
    {
        marlo::setErrorEventCollector([this](int code, const QVariantMap &info) {
            QMutexLocker lock(&mutex);
            events.append({code, info});
            if (code == 666) texts << info.value(QStringLiteral("assertion")).toString();
        });
        marlo::xq_set_assert_hook(marlo::_assert_logtoserver);
    }
    ~ErrorEventRecorder()
    {
        marlo::xq_set_assert_hook(nullptr);
        marlo::setErrorEventCollector({});
    }
    ErrorEventRecorder(const ErrorEventRecorder &) = delete;
    ErrorEventRecorder &operator=(const ErrorEventRecorder &) = delete;

    QMutex mutex;   // held while an event is recorded
};

} // namespace TestSupport
