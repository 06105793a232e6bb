/*
 * Connects the client to the desktop program through distributed notifications. Requests to scan
 * or update are posted, and the events that come back are unpacked and passed to the callbacks the
 * client has set. Posting does not wait for a result, so the client calls tick() repeatedly to let
 * its event loop run. The proxy must not outlive its notification center, which it uses again on
 * destruction.
 */
#include "Client/VKCLIAppProxy.h"

#include "Client/VKCLIProtocol.h"
#include "Platform/Clock.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>

using namespace VKCLIProtocol;

VKCLIAppProxy *VKCLIAppProxy::sharedAppProxy()
{
    // Created at the first call with the default center and not deleted here, so its observers
    // stay registered.
    static VKCLIAppProxy *proxy = new VKCLIAppProxy();
    return proxy;
}

// Every callback starts as one that does nothing, so a caller sets only those it needs. A null
// center selects the default one.
VKCLIAppProxy::VKCLIAppProxy(Platform::DistributedNotificationCenter *center)
    : onScanFailedToStart([] {}),
      onScanDidPrepare([] {}),
      onScanDidBegin([] {}),
      onScanDidStartScanningApp([](const QString &) {}),
      onScanDidStopScanningApp([](const QString &, bool) {}),
      onScanDidFinish([] {}),
      onUpdateDidStartUpdatingApp([](const QString &) {}),
      onUpdateDidStopUpdatingAppWithError([](const QString &, const QString &) {}),
      onUpdateDidUpdateAppToPercent([](const QString &, const QVariant &) {}),
      m_center(center ? center : Platform::DistributedNotificationCenter::defaultCenter())
{
    observers.reserve(9);
    // A callback left empty by the caller does nothing.
    auto call = [](const auto &callback, auto &&...args) {
        if (callback) callback(args...);
    };
    // The handlers look the callback up in the proxy when the event arrives, so a callback
    // assigned after construction, or replaced later, takes effect.
    observe(scanFailedToStartEvent, [this, call](const QVariantMap &) { call(onScanFailedToStart); });
    observe(scanDidPrepareEvent, [this, call](const QVariantMap &) { call(onScanDidPrepare); });
    observe(scanDidBeginEvent, [this, call](const QVariantMap &) { call(onScanDidBegin); });
    observe(appScanStartedEvent, [this, call](const QVariantMap &info) {
        call(onScanDidStartScanningApp, info.value(appNameKey).toString());
    });
    observe(appScanFinishedEvent, [this, call](const QVariantMap &info) {
        call(onScanDidStopScanningApp, info.value(appNameKey).toString(), boolValue(info.value(updatesAvailableKey)));
    });
    observe(scanDidFinishEvent, [this, call](const QVariantMap &) { call(onScanDidFinish); });
    observe(updateStartedEvent, [this, call](const QVariantMap &info) {
        call(onUpdateDidStartUpdatingApp, info.value(appPathKey).toString());
    });
    observe(updateProgressEvent, [this, call](const QVariantMap &info) {
        // The percentage is passed on as received; if the notification lacks it, the callback gets
        // an invalid QVariant.
        call(onUpdateDidUpdateAppToPercent, info.value(appPathKey).toString(), info.value(percentKey));
    });
    observe(updateResultEvent, [this, call](const QVariantMap &info) {
        const QString text = info.value(errorTextKey).toString();
        // An empty or missing error text arrives as a null string, so the callback sees one form
        // for "no text".
        call(onUpdateDidStopUpdatingAppWithError, info.value(appPathKey).toString(), text.isEmpty() ? QString() : text);
    });
}

VKCLIAppProxy::~VKCLIAppProxy()
{
    // The registered handlers hold a bare pointer to this proxy, so they have to be gone before it
    // is.
    for (auto token : observers) m_center->removeObserver(token);
}

void VKCLIAppProxy::observe(const QString &name, std::function<void(const QVariantMap &)> handler)
{
    observers.append(m_center->addObserver(name, QString(), [this, handler](const Platform::DistributedNotification &n) {
        // A peer of 0 accepts events from any sender; another value drops those of other
        // processes. It is tested at delivery, so a change also applies to observers registered
        // earlier.
        if (m_peerProcessIdentifier != 0 && n.senderProcessIdentifier != m_peerProcessIdentifier) return;
        handler(n.userInfo);
    }));
}

void VKCLIAppProxy::startScanWithFlags(VKCLIAppProxyScanFlags flags)
{
    // All applications are requested exactly when neither filter is set: no flags give all = true,
    // while outdated alone gives all = false and outdated = true.
    m_center->post(scanRequest, QString(),
                   {{allAppsKey, !(flags.outdated || flags.modified)},
                    {outdatedAppsKey, flags.outdated},
                    {modifiedAppsKey, flags.modified}},
                   true);
}

void VKCLIAppProxy::updateAppAtPath(const QString &path, const VKCLIAppProxyUpdateFlags *flags)
{
    const VKCLIAppProxyUpdateFlags none;
    // Null means no options; the local defaults live until the post below has read them.
    if (!flags) flags = &none;
    m_center->post(updateRequest, QString(),
                   {{appPathKey, path},
                    {forcePreferredLanguageKey, flags->forcePreferredLanguage},
                    {forceLibreOfficeEnglishLanguageKey, flags->forceLibreOfficeEnglishLanguage},
                    {forceMajorVersionUpdateKey, flags->forceMajorVersionUpdate},
                    {forceReplaceMASWithNonMASUpdateKey, flags->forceReplaceMASWithNonMASUpdate}},
                   true);
}

// Waits about half a second on the program's clock while a local event loop handles this thread's
// events. Callbacks may therefore run inside this call.
void VKCLIAppProxy::tick()
{
    using namespace std::chrono;
    const auto turn = duration_cast<milliseconds>(Platform::Clock::realDuration(milliseconds(500)));
    QEventLoop loop;
    // The wait lasts at least 10 ms, so a clock that shrinks the 500 ms to 3 still waits 10 and a
    // caller's loop does not spin. The timer is bound to the loop and ends it.
    QTimer::singleShot(std::max<milliseconds::rep>(turn.count(), 10), &loop, &QEventLoop::quit);
    loop.exec();
}
