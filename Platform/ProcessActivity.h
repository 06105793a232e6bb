// Work during which the computer must not fall asleep by itself (a scan, an
// update), as a process activity that disables idle system sleep on a Mac.
//
// Here it is a "block" inhibitor lock of logind for "idle" (org.freedesktop.login1
// on the system bus), taken when the activity begins and let go when it ends (the
// activity object goes away). The lock is asked for without waiting; an answer
// that comes after the activity ended is let go at once. Where there is no system
// bus or no logind, or logind refuses, the activity holds nothing: that is logged
// the first time only and never stops the work.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace Platform {

class ProcessActivity {
public:
    // Begins an activity with the reason shown to the user ("Velkora Scan").
    // Main thread.
    static std::unique_ptr<ProcessActivity> begin(const QString &reason);
    ~ProcessActivity();
    ProcessActivity(const ProcessActivity &) = delete;
    ProcessActivity &operator=(const ProcessActivity &) = delete;

    QString reason() const;
    // Whether logind's lock is held (its answer may come after begin returned).
    bool holdsInhibitor() const;

    // Asks the service on the given connection instead of logind on the system bus
    // (tests); a disconnected connection restores the default. Also forgets that a
    // failure was logged.
    static void setConnection(const QDBusConnection &connection,
                              const QString &service = QStringLiteral("org.freedesktop.login1"));

    struct State;

private:
    ProcessActivity() = default;
    std::shared_ptr<State> m_state;
};

} // namespace Platform
