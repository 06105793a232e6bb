// Small services of the desktop program's delegate: the usage statistics, the
// homepages list, the texts of a support-request mail and the checks of the
// program's own updater.
#include "Shell/AppDelegate.h"

#include "Engine/Velkora.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/Description.h"
#include "Platform/Dispatch.h"
#include "Shell/HomepagesList.h"
#include "Shell/UsageStatistics.h"

#include <QFile>
#include <QWidget>

#include <atomic>

using namespace marlo;

namespace {

// The homepages refresh belongs to the delegate of its time: a delegate that goes
// away ends the chain (a later delegate starts its own).
std::atomic<quint64> g_homepagesChain{0};

void refreshHomepagesAndRearm(quint64 chain)
{
    if (g_homepagesChain.load() != chain) return;
    XQ_ASSERT_BACK_THREAD();
    HomepagesList::refresh(HomepagesList::filePath(), HomepagesList::sourceURL(), Platform::Clock::now());
    // The next refresh is a date two days ahead: never without pause, whatever the clock's scale.
    Platform::postToBackgroundForDate([chain] { refreshHomepagesAndRearm(chain); },
                                      qint64(HomepagesList::kRefreshInterval * 1e9));
}

} // namespace

void AppDelegate::updateUsageStats() { UsageStatistics::countSuccessfulUpdate(Platform::Clock::now()); }

void AppDelegate::updateHomepagesFromServer() { refreshHomepagesAndRearm(g_homepagesChain.load()); }

void AppDelegate::startHomepagesRefresh(double delay)
{
    const quint64 chain = g_homepagesChain.load();
    dispatch_after_back([chain] { refreshHomepagesAndRearm(chain); }, float(delay));
}

void AppDelegate::endHomepagesRefresh() { ++g_homepagesChain; }

std::optional<QString> AppDelegate::customSupportRequestPreferences() const
{
    QByteArray preferences;
    if (xq) {
        QFile file(xq->prefsURL().toLocalFile());
        if (file.open(QIODevice::ReadOnly)) preferences = file.readAll();
    }
    QStringList records;
    if (m_vk)
        for (const auto &app : m_vk->allAppInfos()) records << app->description();
    const QString list = Platform::describe(QVariant(records));
    return makeString("Preferences (BASE64): %@ \nAppInfos (BASE64); %@", base64String(preferences), base64String(list.toUtf8()));
}

std::optional<QString> AppDelegate::customSupportRequestText() const
{
    if (!Velkora::checkUnsupportedReason().isEmpty())
        return localized(QStringLiteral("\n\nThis copy of Velkora is unsupported and will not work properly.\n\n"));
    return localized(QStringLiteral("<Insert Support Request Here>")) +
           localized(QStringLiteral("\n\n[Please do not submit issues about support for apps displayed in Velkora's App-list this way. Instead, please right click on the affected app and select 'Report App Feedback']"));
}

void AppDelegate::forceUpdateCheck()
{
    SelfUpdater *selfUpdater = updater();
    if (!selfUpdater) {
        // Without an update framework there is nothing to ask; a framework that
        // gave no updater is a failed check.
        if (hasUpdaterFactory()) XQ_CHECK_FAILED("updater != nil", QString());
        else xq_log_level(5, "Info: no own updater in this build, no update check");
        return;
    }
    const QVariant stored = defaultObject(SelfUpdater::kLastCheckTimeKey);
    const QDateTime last = stored.typeId() == QMetaType::QDateTime ? stored.toDateTime() : QDateTime();
    if (last.isValid() && last.secsTo(Platform::Clock::now()) < kUpdateCheckInterval) return;
    xq_log_level(5, "Info: the last update check lies further back than the scheduled interval, forcing an update check");
    selfUpdater->checkForUpdatesInBackground();
}

bool AppDelegate::standardUserDriverShouldHandleShowingScheduledUpdate(bool immediateFocus)
{
    if (immediateFocus) return true;
    return !Platform::Application::isActive() &&
           Platform::Application::activationPolicy() != Platform::ActivationPolicy::Accessory;
}

void AppDelegate::standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate, QWidget *alertWindow)
{
    if (!handleShowingUpdate && updater()) updater()->checkForUpdates();
    if (!alertWindow) return;
    // The update window stays until the user answers it: no close, minimise or resize.
    alertWindow->setWindowFlag(Qt::WindowCloseButtonHint, false);
    alertWindow->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    alertWindow->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    alertWindow->setFixedSize(alertWindow->size());
    fitToScreen(alertWindow);
}
