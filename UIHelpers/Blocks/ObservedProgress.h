// Progress indicators that follow a progress object.
//
//   setObservedProgress(bar, progress);   // bar shows progress from now on
//   setObservedProgress(bar, nullptr);    // and no longer
//
// The bar takes the progress's fraction (its maximum stands for 1.0), spins while
// the progress is indeterminate and is full once the work is finished. Any thread
// may change the progress: the bar is changed on the main thread, at once when the
// change is made there, else through the main queue (several changes in a row are
// folded into the latest). A progress object that goes away while observed leaves
// the bar at rest (no spinning, its last value) and unbound; the binding never
// keeps the progress alive, and ends with the bar.
//
// ProgressTracker is the observation itself, for views that have no bar of their
// own (a table cell painted by its delegate): it hands each new state to a
// function on its own thread.
#pragma once

#include "Platform/Progress.h"

#include <QObject>

#include <functional>
#include <memory>

class QProgressBar;

// A progress object's state as an indicator shows it.
struct ProgressSnapshot {
    double fraction = 0;        // 0 to 1 (clamped)
    bool indeterminate = false;
    bool finished = false;      // a total above 0, completed reached it
    bool operator==(const ProgressSnapshot &) const = default;

    static ProgressSnapshot of(const Platform::Progress &progress);
};

class ProgressTracker : public QObject {
    Q_OBJECT
public:
    using Apply = std::function<void(const ProgressSnapshot &state)>;
    using Gone = std::function<void()>;

    // Runs `apply` with the progress's state at once and after every change, and
    // `gone` once when the progress object is destroyed; both on the tracker's
    // thread (the thread it was made on, normally the main thread) and never after
    // the tracker has ended.
    ProgressTracker(Platform::Progress *progress, Apply apply, Gone gone = {}, QObject *parent = nullptr);
    ~ProgressTracker() override;

    // The observed progress; null once it went away.
    Platform::Progress *progress() const;

private:
    struct Link;
    void deliver();

    std::shared_ptr<Link> m_link;
    Apply m_apply;
    Gone m_gone;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_destroyed;
};

// The value of a bound bar that stands for 1.0 (its range is 0 to this).
inline constexpr int kObservedProgressMaximum = 10000;

// Binds the bar to the progress (null: unbinds it, leaving the bar as it is). A
// new binding replaces the bar's earlier one, which stops at once.
void setObservedProgress(QProgressBar *indicator, Platform::Progress *progress);
// The progress the bar follows; null when none (or it went away).
Platform::Progress *observedProgress(const QProgressBar *indicator);
