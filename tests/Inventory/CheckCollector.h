// Collects the texts of failed internal checks (error events with code 666)
// while it is alive.
#pragma once

#include "Marlolib/Marlolib/StartupGlobals.h"

#include <QStringList>
#include <QVariantMap>

struct CheckCollector {
    QStringList texts;
    CheckCollector()
    {
        marlo::setErrorEventCollector([this](int code, const QVariantMap &info) {
            if (code == 666) texts << info.value(QStringLiteral("assertion")).toString();
        });
    }
    ~CheckCollector() { marlo::setErrorEventCollector({}); }
    CheckCollector(const CheckCollector &) = delete;
    CheckCollector &operator=(const CheckCollector &) = delete;
};
