// A stand-in for logind's inhibitor locks ("Inhibit" of org.freedesktop.login1 on
// the test's session bus). Each lock is one end of a pipe handed to the caller;
// the lock is held while the caller keeps that end open, as with logind. It runs
// on a thread of its own, so blocking calls to it work from anywhere.
#pragma once

#include <QList>
#include <QString>

#include <memory>

namespace TestSupport {

class FakeInhibitor {
public:
    struct Lock {
        QString what, who, why, mode;
    };

    // Takes the service name on the session bus and points Platform::ProcessActivity at it.
    FakeInhibitor();
    // Gives the name back and points the activities at the system bus again.
    ~FakeInhibitor();
    bool isRunning() const;

    // Every lock asked for so far, in order.
    QList<Lock> requests() const;
    // How many of them the callers still hold.
    int heldLocks() const;
    // Answers the next requests with an error instead of a lock.
    void refuse(bool refuse);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace TestSupport
