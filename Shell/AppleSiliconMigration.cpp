/*
 * Follows the engine's app list and keeps two lists from it: the records with arm64 code, and
 * checks for the records that came without. On each change signal engineListChanged compares the
 * new list with the last one, and enqueue passes new checks to a queue that one background drain
 * works off in order. Results and progress counts are posted back to the main thread, so lists,
 * texts and counters are changed there without a lock; the queue's mutex covers the queue's own
 * fields.
 */
#include "Shell/AppleSiliconMigration.h"

#include "DataModel/AppInfo.h"
#include "Engine/Velkora.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"

#include <QMutex>
#include <QSet>

#include <algorithm>
#include <deque>

using namespace marlo;

// ---- One check ------------------------------------------------------------------------------

QString AppleSiliconCheck::availabilityText(int value)
{
    switch (value) {
    case ARMVersionUnknown: return localized(QStringLiteral("Apple Silicon version not available"));
    case ARMVersionKnownUpdatePending: return localized(QStringLiteral("Apple Silicon version available by updating app"));
    case ARMVersionKnownNoUpdate: return localized(QStringLiteral("Apple Silicon version available by reinstalling app"));
    case ARMVersionOnWebsite: return localized(QStringLiteral("Apple Silicon version available"));
    default: return QString();
    }
}

void AppleSiliconCheck::fetchAvailability(std::function<void()> delivered)
{
    // The lookup runs on the calling thread, and just its number crosses to the main thread.
    // Without a record the value is -1, which has no text: m_availability stays null, yet
    // m_finished still turns true.
    const int value = m_appInfo ? m_appInfo->fetchARMVersionDetails() : -1;
    // The check object outlives the hand-over: the caller holds it shared.
    dispatch_async_main([this, value, delivered = std::move(delivered)] {
        const QString text = availabilityText(value);
        if (!text.isNull()) m_availability = text;
        m_finished = true;
        if (delivered) delivered();
    });
    // Sleeping after the hand-over lets the result show at once, while the next check waits
    // because this call holds the queue's thread.
    Platform::Clock::sleepFor(kPauseAfterCheck, kPausePoint);
}

// ---- The queue --------------------------------------------------------------------------------

// One check at a time, in order, on one background thread at a time. Nothing
// waits for it: a queue that is dropped only stops taking new work.
struct AppleSiliconMigration::Queue {
    QMutex mutex;
    std::deque<std::function<void()>> pending;
    bool running = false;
    bool stopped = false;

    // self must be the shared pointer to this same queue: the posted job holds it, so the queue
    // lives until drain returns even if the assistant is gone.
    void add(std::function<void()> work, const std::shared_ptr<Queue> &self)
    {
        QMutexLocker lock(&mutex);
        if (stopped) return;
        pending.push_back(std::move(work));
        if (running) return;
        running = true;
        Platform::postToBackground([self] { self->drain(); });
    }
    void drain()
    {
        for (;;) {
            std::function<void()> work;
            {
                QMutexLocker lock(&mutex);
                // Emptiness is tested and running cleared under one lock. Work added before that
                // is still found here, and work added after it sees running false and posts a new
                // drain, so none is left lying.
                if (stopped || pending.empty()) {
                    running = false;
                    return;
                }
                work = std::move(pending.front());
                pending.pop_front();
            }
            // Run without the lock, or add and stop on the main thread would wait for the whole
            // check and its pause.
            work();
        }
    }
    void stop()
    {
        QMutexLocker lock(&mutex);
        stopped = true;
        pending.clear();
    }
};

// ---- The assistant ------------------------------------------------------------------------------

AppleSiliconMigration::AppleSiliconMigration(Velkora *engine, QObject *parent)
    : QObject(parent), m_engine(engine), m_queue(std::make_shared<Queue>())
{
    // The program's interaction asks the update's questions and tells its
    // problems, as for an update asked for in the main window.
    m_reinstaller = [this](const AppInfoPtr &app) {
        if (!m_engine) return;
        const CommandResult result = m_engine->reinstallApp(app, marlo::userInteraction());
        xq_log_level(5, "Reinstall of %@ from the migration assistant: %@", app->displayName(), commandResultName(result));
    };
    if (engine) {
        connect(engine, &Velkora::allAppInfosChanged, this, [this] { engineListChanged(); });
        connect(engine, &Velkora::allAppInfosMoved, this, [this] { engineListChanged(); });
        connect(engine, &Velkora::allAppInfosReset, this, [this] { engineListChanged(); });
    }
    // Takes in the records already listed. No one can be connected yet, so a user of this class
    // must read the lists and counts once after construction.
    engineListChanged();
}

AppleSiliconMigration::~AppleSiliconMigration() { m_queue->stop(); }

void AppleSiliconMigration::engineListChanged()
{
    // Records are compared by address. m_seen still owns the old ones until it is replaced below,
    // so a new record cannot reuse an old address and pass as seen. If the engine is gone, the
    // list is empty and both lists empty with it.
    const QList<AppInfoPtr> now = m_engine ? m_engine->allAppInfos() : QList<AppInfoPtr>();
    QSet<const AppInfo *> nowSet, seenSet;
    for (const AppInfoPtr &app : now) nowSet.insert(app.get());
    for (const AppInfoPtr &app : std::as_const(m_seen)) seenSet.insert(app.get());

    // The records that left take their checks with them (their queued checks still run).
    const qsizetype before = m_rosettaChecks.size();
    m_rosettaChecks.removeIf([&](const CheckPtr &check) { return !nowSet.contains(check->appInfo().get()); });
    bool checksChanged = m_rosettaChecks.size() != before;
    // The records that came without arm64 code get a check each.
    for (const AppInfoPtr &app : now) {
        if (!app || seenSet.contains(app.get()) || app->hasARM()) continue;
        auto check = std::make_shared<AppleSiliconCheck>(app);
        m_rosettaChecks << check;
        // The total is not lowered when a record leaves, because its queued check still runs and
        // counts: with 5 queued and one record gone, progress still ends at 5 of 5.
        ++m_totalUnitCount;
        enqueue(check);
        checksChanged = true;
    }
    m_seen = now;

    QList<AppInfoPtr> silicon;
    for (const AppInfoPtr &app : now)
        if (app && app->hasARM()) silicon << app;
    const bool siliconChanged = silicon != m_siliconApps;
    m_siliconApps = silicon;

    if (checksChanged) {
        rearrange();
        emit rosettaChecksChanged();
        emit progressChanged(m_completedUnitCount, m_totalUnitCount);
    }
    if (siliconChanged) emit siliconAppsChanged();
}

namespace {

// Names in the order a user expects: case ignored, letters in the locale's
// order, runs of digits as numbers ("Tool 9" before "Tool 10").
int compareNames(const QString &a, const QString &b)
{
    const auto chunkEnd = [](const QString &text, qsizetype from) {
        const bool digits = text.at(from).isDigit();
        qsizetype end = from;
        while (end < text.size() && text.at(end).isDigit() == digits) ++end;
        return end;
    };
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const qsizetype ei = chunkEnd(a, i), ej = chunkEnd(b, j);
        const QStringView ca = QStringView(a).mid(i, ei - i), cb = QStringView(b).mid(j, ej - j);
        int order = 0;
        // Without leading zeros the longer number is the larger, and equal lengths compare digit
        // by digit, so long numbers cannot overflow: "9" against "10" gives -1, "007" against "7"
        // gives 0.
        if (ca.front().isDigit() && cb.front().isDigit()) {
            QStringView na = ca, nb = cb;
            while (na.size() > 1 && na.front() == QLatin1Char('0')) na = na.mid(1);
            while (nb.size() > 1 && nb.front() == QLatin1Char('0')) nb = nb.mid(1);
            order = na.size() != nb.size() ? (na.size() < nb.size() ? -1 : 1) : na.compare(nb);
        } else {
            order = QString::localeAwareCompare(ca.toString().toCaseFolded(), cb.toString().toCaseFolded());
        }
        if (order != 0) return order;
        i = ei;
        j = ej;
    }
    // At least one name has run out, and one with text left goes second: "App" against "App2"
    // gives 0 - 1 = -1. Both used up gives 0.
    return (i < a.size()) - (j < b.size());
}

} // namespace

void AppleSiliconMigration::rearrange()
{
    std::stable_sort(m_rosettaChecks.begin(), m_rosettaChecks.end(), [](const CheckPtr &a, const CheckPtr &b) {
        return compareNames(a->appInfo()->displayName(), b->appInfo()->displayName()) < 0;
    });
}

void AppleSiliconMigration::enqueue(const CheckPtr &check)
{
    // The work may run after the assistant is destroyed, so it holds a guarded pointer and tests
    // it on the main thread, where the assistant lives. The check is kept alive by its shared
    // pointer.
    QPointer<AppleSiliconMigration> self(this);
    m_queue->add(
        [check, self] {
            check->fetchAvailability([check, self] {
                if (self) emit self->checkFinished(check);
            });
            // Counted once the pause after the check is over.
            dispatch_async_main([self] {
                if (!self) return;
                ++self->m_completedUnitCount;
                emit self->progressChanged(self->m_completedUnitCount, self->m_totalUnitCount);
            });
        },
        m_queue);
}

bool AppleSiliconMigration::canReinstallAny(const QList<CheckPtr> &checks)
{
    return std::any_of(checks.begin(), checks.end(),
                       [](const CheckPtr &c) { return c && c->appInfo() && c->appInfo()->supportedForUpdating(); });
}

int AppleSiliconMigration::reinstall(const QList<CheckPtr> &checks)
{
    // Of three checks with one not updatable, two go to m_reinstaller, one beeps and 1 is
    // returned.
    int refused = 0;
    for (const CheckPtr &check : checks) {
        if (check && check->appInfo() && check->appInfo()->supportedForUpdating()) {
            if (m_reinstaller) m_reinstaller(check->appInfo());
        } else {
            Platform::Application::beep();
            ++refused;
        }
    }
    return refused;
}
