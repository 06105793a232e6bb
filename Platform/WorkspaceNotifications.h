// The workspace's notification centre: sleep, wake and desktop changes.
//
// Sleep and wake come from logind: its Manager's "PrepareForSleep" signal on the
// system bus (true before the computer sleeps, false after it woke) becomes
// "NSWorkspaceWillSleepNotification" and "NSWorkspaceDidWakeNotification",
// posted on the main thread. Only the logind service itself is listened to.
// Tests post the notifications directly, or point the monitor at a bus of
// their own.
#pragma once

#include "Platform/NotificationCenter.h"

#include <QString>

class QDBusConnection;

namespace Platform {

extern const QString NSWorkspaceWillSleepNotification;
extern const QString NSWorkspaceDidWakeNotification;
extern const QString NSWorkspaceActiveSpaceDidChangeNotification;
// A volume got a new name; user info: the old and the new volume's file URLs.
extern const QString NSWorkspaceDidRenameVolumeNotification;
extern const QString NSWorkspaceVolumeOldURLKey;
extern const QString NSWorkspaceVolumeURLKey;

// The centre the workspace posts on (not the default local centre).
NotificationCenter *workspaceNotificationCenter();

class SleepWakeMonitor {
public:
    // Listens to logind on the system bus, once per process; false when the bus
    // cannot be reached (then only posted notifications arrive).
    static bool ensureStarted();
    // Listens to the service's "PrepareForSleep" on the given connection instead
    // (replaces an earlier listener). Signals from any other sender are ignored.
    static bool startOnConnection(const QDBusConnection &connection,
                                  const QString &service = QStringLiteral("org.freedesktop.login1"));
    static void stop();
};

} // namespace Platform
