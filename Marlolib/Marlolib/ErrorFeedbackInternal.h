// What the error feedback and the support mail (ErrorFeedback.cpp,
// SupportMail.cpp) share inside the library.
#pragma once

#include <QByteArray>
#include <QString>

namespace marlo::feedback {

// A text of the main bundle's Info.plist; null when it is missing or no text.
QString infoPlistString(const QString &key);
// The application's name, and the one the mails' subjects use (the delegate's own, if any).
QString appName();
QString mailAppName();
// The bytes of the settings file; null when it is missing, empty or unreadable.
QByteArray settingsFileBytes();

} // namespace marlo::feedback
