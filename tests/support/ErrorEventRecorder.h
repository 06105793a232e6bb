// Records the error events reported while it is alive (it is the installed
// collector), and the texts of failed checks among them (events 666).
#pragma once

#include "Marlolib/Marlolib/ErrorEvents.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

namespace TestSupport {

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
            events.append({code, info});
            if (code == 666) texts << info.value(QStringLiteral("assertion")).toString();
        });
    }
    ~ErrorEventRecorder() { marlo::setErrorEventCollector({}); }
    ErrorEventRecorder(const ErrorEventRecorder &) = delete;
    ErrorEventRecorder &operator=(const ErrorEventRecorder &) = delete;

    QList<int> codes() const
    {
        QList<int> out;
        for (const Event &e : events) out << e.code;
        return out;
    }
};

} // namespace TestSupport
