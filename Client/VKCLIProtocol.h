// The command-line protocol between velkora_client and the desktop program:
// two requests and nine events, each a distributed notification named by a
// fixed UUID text, with its arguments in the user info under fixed UUID keys.
// Values are texts and numbers (booleans, integers, doubles); a missing key
// reads as NO (or nothing). The client's end is VKCLIAppProxy, the desktop
// program's end the listener CLIHelper.
#pragma once

#include <QString>

namespace VKCLIProtocol {

// Requests, client to desktop program.
extern const QString scanRequest;              // allAppsKey, outdatedAppsKey, modifiedAppsKey
extern const QString updateRequest;            // appPathKey and the four force keys

// Events, desktop program to client.
extern const QString scanFailedToStartEvent;
extern const QString scanDidPrepareEvent;
extern const QString scanDidBeginEvent;
extern const QString appScanStartedEvent;      // appNameKey
extern const QString appScanFinishedEvent;     // appNameKey, updatesAvailableKey
extern const QString scanDidFinishEvent;
extern const QString updateStartedEvent;       // appPathKey
extern const QString updateProgressEvent;      // appPathKey, percentKey
extern const QString updateResultEvent;        // appPathKey, errorTextKey ("" is success)

// User-info keys.
extern const QString allAppsKey;
extern const QString outdatedAppsKey;
extern const QString modifiedAppsKey;
extern const QString appPathKey;
extern const QString forcePreferredLanguageKey;
extern const QString forceLibreOfficeEnglishLanguageKey;
extern const QString forceMajorVersionUpdateKey;
extern const QString forceReplaceMASWithNonMASUpdateKey;
extern const QString appNameKey;
extern const QString updatesAvailableKey;
extern const QString percentKey;
extern const QString errorTextKey;

// The desktop program's bundle identifier (its settings domain, and how the
// client finds it running).
extern const QString desktopProgramBundleIdentifier;   // "com.ombrisk.Velkora"
// The session-bus name the listener holds while it listens: the client waits
// for it before sending a request, and takes events only from its holder.
extern const QString listenerBusName;                  // "com.ombrisk.Velkora.CommandLineListener"

// A boolean argument: YES only for a true boolean or a non-zero number.
bool boolValue(const QVariant &value);

} // namespace VKCLIProtocol
