#include "UIHelpers/Blocks/ObservedProgress.h"

#include <QMutex>
#include <QProgressBar>
#include <QThread>

#include <algorithm>
#include <cmath>

ProgressSnapshot ProgressSnapshot::of(const Platform::Progress &progress)
{
    ProgressSnapshot s;
    const qint64 total = progress.totalUnitCount();
    const qint64 completed = progress.completedUnitCount();
    s.indeterminate = total < 0;
    s.finished = total > 0 && completed >= total;
    s.fraction = total > 0 ? std::clamp(double(completed) / double(total), 0.0, 1.0) : 0.0;
    return s;
}

// What the progress's thread and the tracker's thread share. The progress side
// posts to the tracker only under the lock and only while the tracker lives; the
// tracker clears itself under the same lock before it goes, and a call still
// queued for it is dropped with it.
struct ProgressTracker::Link {
    QMutex mutex;
    ProgressTracker *tracker = nullptr;
    Platform::Progress *progress = nullptr;
    ProgressSnapshot latest;
    bool gone = false;
    bool queued = false;

    // Under the lock: has the tracker take the latest news, through its event
    // queue from another thread; on its own thread answers the tracker, to be
    // called directly once the lock is released (it can only end on that thread).
    ProgressTracker *notify()
    {
        if (!tracker) return nullptr;
        if (QThread::currentThread() == tracker->thread()) return tracker;
        if (!queued) {
            queued = true;
            ProgressTracker *target = tracker;
            QMetaObject::invokeMethod(target, [target] { target->deliver(); }, Qt::QueuedConnection);
        }
        return nullptr;
    }
};

ProgressTracker::ProgressTracker(Platform::Progress *progress, Apply apply, Gone gone, QObject *parent)
    : QObject(parent), m_link(std::make_shared<Link>()), m_apply(std::move(apply)), m_gone(std::move(gone))
{
    m_link->tracker = this;
    m_link->progress = progress;
    if (!progress) {
        m_link->gone = true;
        return;
    }
    const std::shared_ptr<Link> link = m_link;
    // Both run on the thread that changes or destroys the progress.
    m_changed = connect(progress, &Platform::Progress::changed, progress, [link, progress] {
        const ProgressSnapshot state = ProgressSnapshot::of(*progress);
        ProgressTracker *direct;
        {
            QMutexLocker lock(&link->mutex);
            link->latest = state;
            direct = link->notify();
        }
        if (direct) direct->deliver();
    }, Qt::DirectConnection);
    m_destroyed = connect(progress, &QObject::destroyed, [link] {
        ProgressTracker *direct;
        {
            QMutexLocker lock(&link->mutex);
            link->progress = nullptr;
            link->gone = true;
            direct = link->notify();
        }
        if (direct) direct->deliver();
    });
    // Read after connecting, so no change between the two is missed; a change
    // queued meanwhile already holds a state as new as this one.
    const ProgressSnapshot first = ProgressSnapshot::of(*progress);
    {
        QMutexLocker lock(&m_link->mutex);
        if (!m_link->queued) m_link->latest = first;
    }
    if (m_apply) m_apply(first);
}

ProgressTracker::~ProgressTracker()
{
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->tracker = nullptr;
    }
    disconnect(m_changed);
    disconnect(m_destroyed);
}

Platform::Progress *ProgressTracker::progress() const
{
    QMutexLocker lock(&m_link->mutex);
    return m_link->progress;
}

void ProgressTracker::deliver()
{
    ProgressSnapshot state;
    bool gone;
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->queued = false;
        state = m_link->latest;
        gone = m_link->gone;
    }
    if (!gone) {
        if (m_apply) m_apply(state);
        return;
    }
    // Once only.
    Gone done = std::move(m_gone);
    m_gone = nullptr;
    m_apply = nullptr;
    if (done) done();
}

namespace {

const char kTrackerName[] = "observedProgressTracker";

ProgressTracker *trackerOf(const QProgressBar *indicator)
{
    return indicator ? indicator->findChild<ProgressTracker *>(QLatin1String(kTrackerName), Qt::FindDirectChildrenOnly)
                     : nullptr;
}

void showState(QProgressBar *bar, const ProgressSnapshot &state)
{
    if (state.indeterminate) {
        // A range of 0 to 0 is the bar's busy (spinning) look.
        bar->setRange(0, 0);
        return;
    }
    bar->setRange(0, kObservedProgressMaximum);
    const double fraction = state.finished ? 1.0 : state.fraction;
    bar->setValue(int(std::lround(fraction * kObservedProgressMaximum)));
}

void putAtRest(QProgressBar *bar)
{
    if (bar->maximum() == 0) {
        bar->setRange(0, kObservedProgressMaximum);
        bar->setValue(0);
    }
}

} // namespace

void setObservedProgress(QProgressBar *indicator, Platform::Progress *progress)
{
    if (!indicator) return;
    delete trackerOf(indicator);
    if (!progress) return;
    indicator->setRange(0, kObservedProgressMaximum);
    auto *tracker = new ProgressTracker(
        progress, [indicator](const ProgressSnapshot &state) { showState(indicator, state); },
        [indicator] {
            putAtRest(indicator);
            // Unbound; the tracker goes once the current call has returned.
            if (ProgressTracker *tracker = trackerOf(indicator)) {
                tracker->setObjectName(QString());
                tracker->deleteLater();
            }
        },
        indicator);
    tracker->setObjectName(QLatin1String(kTrackerName));
}

Platform::Progress *observedProgress(const QProgressBar *indicator)
{
    const ProgressTracker *tracker = trackerOf(indicator);
    return tracker ? tracker->progress() : nullptr;
}
