// A stand-in for logind (org.freedesktop.login1 on the test's session bus): its
// inhibitor locks ("Inhibit") and shutting down ("PowerOff"). Each lock is one end
// of a pipe handed to the caller; the lock is held while the caller keeps that end
// open, as with logind. It runs on a thread of its own, so blocking calls to it
// work from anywhere.
#pragma once

#include <QList>
#include <QString>

#include <memory>

namespace TestSupport {

class FakeLogind {
public:
    struct Lock {
        QString what, who, why, mode;
    };

    // Takes the service name on the session bus and points Platform::ProcessActivity
    // and Platform::SystemPower at it.
    FakeLogind();
    // Gives the name back and points both at the system bus again.
    ~FakeLogind();
    bool isRunning() const;

    // Every lock asked for so far, in order.
    QList<Lock> requests() const;
    // How many of them the callers still hold.
    int heldLocks() const;
    // Answers the next requests with an error instead of a lock.
    void refuse(bool refuse);

    // The "interactive" argument of every PowerOff asked for, in order.
    QList<bool> powerOffs() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace TestSupport
