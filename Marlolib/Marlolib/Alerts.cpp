#include "Marlolib/Marlolib/Alerts.h"

#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/AlertPresenter.h"

#include <QStringList>

#include <cstdlib>

namespace marlo {

int alert(const QString &title, const QString &message, const QString &defaultButton, const QString &alternateButton,
          const QString &otherButton)
{
    Platform::AlertRequest r;
    r.title = title;
    r.message = message;
    for (const QString &b : {defaultButton, alternateButton, otherButton})
        if (!b.isEmpty()) r.buttons << b;
    return Platform::AlertPresenter::current()->present(r).button;
}

int alert_apptitled(const QString &message, const QString &defaultButton, const QString &alternateButton,
                    const QString &otherButton)
{
    return alert(xq ? xq->appName() : QString(), message, defaultButton, alternateButton, otherButton);
}

void alert_feedback_fatal(const QString &error, const QString &information)
{
    xq_log_level(0, "Fatal: %@ %@", error, information);
    Platform::AlertRequest r;
    r.title = xq ? xq->appName() : QString();
    r.message = error;
    r.informativeText = information;
    r.style = Platform::AlertStyle::Critical;
    r.buttons << QStringLiteral("Quit");
    Platform::AlertPresenter::current()->present(r);
    std::exit(1);
}

} // namespace marlo
