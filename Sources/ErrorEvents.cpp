// The error-event queue of CGIInfoHelper: events collected in the setting
// "ErrorEvents" and posted to "errorreport.cgi".
#include "Sources/CGIInfoHelper.h"

#include "DataModel/ValueHelpers.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Clock.h"
#include "Platform/Description.h"
#include "Platform/HookSlot.h"
#include "Platform/HostFacts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTimeZone>

using namespace marlo;

namespace {

const QString kErrorEventsKey = QStringLiteral("ErrorEvents");

struct EventState {
    QMutex mutex;   // the queue setting's read-modify-write steps and the flags below
    // True from just before sendQueue is dispatched until it returns, which keeps it to one sender
    // at a time.
    bool sending = false;
    // Set when sending is requested while a sender runs; makes that sender read the queue once
    // more before it stops.
    bool sendAgain = false;
    bool reportedFullQueue = false;   // said once until an event fits again
    Platform::HookSlot<std::function<bool()>> onlineTest;
    Platform::HookSlot<std::function<void(const QString &, const QString &)>> notifier;
};

EventState &state()
{
    // Created on first use and never deleted, so a background sender still running while the
    // program ends finds a valid mutex.
    static EventState *s = new EventState;
    return *s;
}

QString sha1Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// The text cut to at most `limit` characters, ending in how long it was.
QString cutText(const QString &text, qsizetype limit)
{
    if (text.size() <= limit) return text;
    const QString note = QStringLiteral("… (cut from %1 characters)").arg(text.size());
    // The note counts towards the limit. 5000 characters at a limit of 1000 keep 972 characters
    // and get a note of 28, exactly 1000 together. The limit must be larger than the note.
    return text.left(limit - note.size()) + note;
}

// The value with every text in it cut to the detail limit.
QVariant withDetailsCut(const QVariant &value)
{
    // Descends into nested lists and maps; map keys and values of other types stay as they are.
    // This bounds each text, while errorEventInfoText bounds the sum.
    switch (value.typeId()) {
    case QMetaType::QString:
        return cutText(value.toString(), CGIInfoHelper::kErrorEventDetailLimit);
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant &item : list) item = withDetailsCut(item);
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) it.value() = withDetailsCut(it.value());
        return map;
    }
    default:
        return value;
    }
}

// The longest event text the queue keeps: the info text and the rest of the line.
constexpr qsizetype kEventTextLimit = CGIInfoHelper::kErrorEventInfoLimit + 512;

// The queue held within its bounds (call with the state's lock held). The events
// already there come first; true when anything had to change.
bool boundQueue(QVariantList *queue)
{
    bool changed = false;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < queue->size(); ++i) {
        QString text = (*queue)[i].toString();
        if (text.size() > kEventTextLimit) {
            text = cutText(text, kEventTextLimit);
            (*queue)[i] = text;
            changed = true;
        }
        characters += text.size();
        // The first event beyond either bound is dropped with everything after it, even if a
        // shorter later one would fit. With a count of 3, the event at index 3 fails and resize(3)
        // keeps indexes 0 to 2.
        if (i >= CGIInfoHelper::kErrorEventQueueCount || characters > CGIInfoHelper::kErrorEventQueueLimit) {
            queue->resize(i);
            return true;
        }
    }
    return changed;
}

// The queue, cut back to its bounds first where it is beyond them (lock held).
QVariantList boundedQueueLocked()
{
    QVariantList queue = defaultArray(kErrorEventsKey);
    // Writes the setting only when something was cut, so an ordinary read does not cause a write.
    if (boundQueue(&queue)) setDefaultArray(kErrorEventsKey, queue);
    return queue;
}

QStringList queuedEvents()
{
    // Needs the state's lock although it looks like a plain read, because reading may write the
    // shortened queue back.
    QStringList events;
    for (const QVariant &v : boundedQueueLocked()) events << v.toString();
    return events;
}

// Posts one event; true when the server answered (whatever it said).
bool postEvent(const QString &eventText)
{
    const QString value = CGIInfoHelper::encodedReportValue(cleanedForSendingToDB(eventText));
    const QUrl url =
        CGIInfoHelper::requestURL(CGIInfoHelper::backendURL(), QStringLiteral("errorreport.cgi"), {{QStringLiteral("input"), value}});
    int status = 0;
    CGIInfoHelper::post(url, 40, &status);
    // A status of 500 counts as delivered too, and sendQueue then removes the event. Only a
    // request without any status keeps it queued.
    return status > 0;
}

void sendQueue()
{
    EventState &s = state();
    for (;;) {
        QStringList pending;
        {
            // Takes a snapshot and lets go of the lock, so other threads can collect events during
            // the slow posts.
            QMutexLocker lock(&s.mutex);
            pending = queuedEvents();
        }
        bool stopped = false;
        for (const QString &event : pending) {
            // Waits before every event, the first included, which spaces the requests at least a
            // second apart.
            Platform::Clock::sleepFor(1.0);
            if (!postEvent(event)) {
                xq_log_level(4, "Warning: an error report did not reach the server; it stays queued");
                stopped = true;
                // The events after this one are not tried either; all of them wait for a later
                // _sendErrorReports().
                break;
            }
            QMutexLocker lock(&s.mutex);
            QVariantList queue = defaultArray(kErrorEventsKey);
            // Looks the event up by its text, since the queue may have changed while the lock was
            // free and an index from the snapshot could hit another event. If it is gone, nothing
            // is removed.
            const qsizetype at = queue.indexOf(QVariant(event));
            if (at >= 0) {
                queue.removeAt(at);
                setDefaultArray(kErrorEventsKey, queue);
            }
        }
        QMutexLocker lock(&s.mutex);
        // The decision to stop and the clearing of sending share one lock. A request from another
        // thread thus either comes before and sets sendAgain, or comes after and starts a new
        // sender. After a failed post there is no further round, even if one was requested.
        if (!stopped && s.sendAgain && !queuedEvents().isEmpty()) {
            s.sendAgain = false;
            continue;
        }
        s.sendAgain = false;
        s.sending = false;
        return;
    }
}

} // namespace

QString CGIInfoHelper::errorEventInfoText(const QVariantMap &info)
{
    QString error;
    const QByteArray json = writeJSON(withDetailsCut(QVariant(info)), &error);
    // If the details cannot be written as JSON, the writer's error text takes their place, so the
    // event is still collected.
    return cutText(json.isNull() ? error : QString::fromUtf8(json), kErrorEventInfoLimit);
}

QString CGIInfoHelper::errorEventText(int code, const QString &infoText, const QDateTime &date)
{
    // A fixed offset of 3600 seconds, independent of the computer's zone and without daylight
    // saving: 12:00:00 UTC becomes 13:00:00 in July as in January.
    const QString occurredAt = date.toTimeZone(QTimeZone(3600)).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    return makeString("errorCode %03i info: %@ occurredAt: %@ occurredFor: %@ occurredWith: %@", code, infoText,
                      occurredAt, uniqueIdentifierForDB(), xq ? xq->appVersionString() : QString());
}

void CGIInfoHelper::collectErrorEvent(int code, const QVariantMap &info)
{
    // Nothing thrown in here reaches the caller, which is often already handling a failure of its
    // own.
    try {
        // Stands before the permission and the duplicate test, so the notification appears on each
        // call even when reports are not allowed.
        if (defaultInt(QStringLiteral("HiddenOptionDisplayNotificationsForErrorEvents"))) {
            const auto notifier = state().notifier.get();
            const QString title = makeString("Velkora Error Event %i", code);
            const QString body = Platform::describe(withDetailsCut(QVariant(info)));
            if (notifier) notifier(title, body);
            else xq_log_level(3, "Notification: %@ - %@", title, body);
        }
        if (!defaultInt(QStringLiteral("AllowErrorreports"))) return;
        // Carries no date, so the marker made from it is the same whenever the same failure
        // happens again.
        const QString infoText = errorEventInfoText(info);
        // One event per code and details.
        const QString marker = QStringLiteral("ERT_") + sha1Hex(makeString("errorCode %03i info: %@", code, infoText));
        bool full = false;
        {
            QMutexLocker lock(&state().mutex);
            // Test and marking happen under one lock, so two threads cannot both queue the same
            // event. sendQueue leaves the marker standing, so a delivered event is not queued
            // again.
            if (defaultInt(marker) == 0) {
                QVariantList queue = defaultArray(kErrorEventsKey);
                const bool cut = boundQueue(&queue);
                const QString event = errorEventText(code, infoText, Platform::Clock::now());
                // The event is tried on a copy. If the bounds would cut anything, the copy is
                // discarded and the queue keeps its older events.
                QVariantList longer = queue;
                longer.append(event);
                if (!boundQueue(&longer)) {
                    setDefaultArray(kErrorEventsKey, longer);
                    // Set only once the event is stored; an event left out for lack of room can
                    // still be collected later.
                    setDefaultInt(marker, 1);
                    state().reportedFullQueue = false;
                } else {
                    if (cut) setDefaultArray(kErrorEventsKey, queue);
                    // The flag changes under the lock, but the warning is logged after it is
                    // released.
                    full = !state().reportedFullQueue;
                    state().reportedFullQueue = true;
                }
            }
        }
        if (full)
            xq_log_level(4, "Warning: the queue of error reports is full; error event %i and later ones are left out until it has room", code);
        // Must run after the lock is released, because it takes the same non-recursive mutex. It
        // is also reached for duplicates, which gives events left over from a failed round another
        // chance.
        _sendErrorReports();
    } catch (...) {
    }
}

void CGIInfoHelper::_sendErrorReports()
{
    EventState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        if (queuedEvents().isEmpty()) return;
        if (s.sending) {
            s.sendAgain = true;
            return;
        }
    }
    // Asked without the lock, since the installed test is foreign code that may take long. When
    // offline, the events simply stay queued.
    if (!isOnline()) return;
    {
        QMutexLocker lock(&s.mutex);
        // Tested again because another thread may have started a sender while the lock was free.
        if (s.sending) {
            s.sendAgain = true;
            return;
        }
        // Set before the dispatch, not inside sendQueue, so no second sender can start in between.
        s.sending = true;
    }
    dispatch_async_back(&sendQueue);
}

void CGIInfoHelper::setOnlineTest(std::function<bool()> test)
{
    state().onlineTest.set(std::move(test));
}

bool CGIInfoHelper::hasOnlineTest() { return state().onlineTest.isSet(); }

bool CGIInfoHelper::hasErrorEventNotifier() { return state().notifier.isSet(); }

bool CGIInfoHelper::isOnline()
{
    const std::function<bool()> test = state().onlineTest.get();
    // Without an installed test, one network interface that is up is enough. That does not prove
    // the server can be reached; sendQueue copes with posts that fail.
    return test ? test() : Platform::HostFacts::anyNetworkInterfaceIsUp();
}

void CGIInfoHelper::setErrorEventNotifier(std::function<void(const QString &, const QString &)> notifier)
{
    state().notifier.set(std::move(notifier));
}
