// Logging with levels.
//
// xq_log_level(3, "Error: could not read %@", path) formats like makeString and
// sends the message to the log file (once turned on, up to its level), and then
// either to the per-level settings ring and the system log (desktop program) or
// to the terminal (the command-line programs).
#pragma once

#include "Marlolib/Marlolib/Format.h"

#include <QString>
#include <QUrl>

namespace marlo {

enum LogLevel : int {
    LogLevelEmergency = 0,
    LogLevelAlert = 1,
    LogLevelCritical = 2,
    LogLevelError = 3,
    LogLevelWarning = 4,
    LogLevelNotice = 5,
    LogLevelInfo = 6,
    LogLevelDebug = 7,
};

enum class LogDestination { Desktop, Terminal };

// Chosen by the program at start (the library singleton sets it); Terminal until then.
void xq_log_set_destination(LogDestination destination);
LogDestination xq_log_destination();

// The level's name as it appears in the log file ("Error", "Notice", ...).
QString xq_log_level_name(int level);

// Writes one already formatted message.
void xq_log_message(int level, const QString &message);

template <typename... Args>
void xq_log_level(int level, const QString &format, const Args &...args)
{
    if constexpr (sizeof...(Args) == 0) xq_log_message(level, formatWithArguments(format, {}));
    else xq_log_message(level, makeString(format, args...));
}

// Turns the log file on: creates it when missing, cuts it to its last `sizeLimit`
// bytes when larger (0: no limit), keeps it open and writes levels up to
// `minimumLevel` to it.
void xq_log_enablecapturetofile(const QUrl &fileURL, quint64 sizeLimit, int minimumLevel);

// Stores an already formatted message in the 43-slot general settings ring.
void log_to_prefs(const QString &message);

// For tests: forgets the ring positions and closes the log file, as at process start.
void xq_log_reset_for_testing();

// Whether the system log's socket takes connections: asked at the first line and
// then at most once a minute, since without a log daemon every line sent would
// try to connect again. Lines go to the system log only while it is reachable.
bool xq_log_system_log_reachable();
// For tests: the socket asked for (a null path: the system's), asked again at once.
void xq_log_set_system_log_path_for_testing(const QByteArray &path);

// Internal stages of xq_log_level.
void _xq_log_tologfile(int level, const QString &message);
void _xq_log_toprefs(int level, const QString &message);

} // namespace marlo
