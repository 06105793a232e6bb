// Alerts shown to the user through the process's alert presenter.
#pragma once

#include <QString>

namespace marlo {

// A modal alert with a title and a message; answers 1000, 1001 or 1002 for the
// first, second or third button. Empty button texts are left out; with no button
// an "OK" button is shown.
int alert(const QString &title, const QString &message, const QString &defaultButton, const QString &alternateButton,
          const QString &otherButton);

// A modal alert titled with the application's name; answers 1000, 1001 or 1002
// for the first, second or third button. Empty button texts are left out; with no
// button an "OK" button is shown.
int alert_apptitled(const QString &message, const QString &defaultButton, const QString &alternateButton,
                    const QString &otherButton);

// Shows a fatal error and ends the process with exit status 1.
[[noreturn]] void alert_feedback_fatal(const QString &error, const QString &information);

} // namespace marlo
