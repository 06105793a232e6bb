/*
 * Counts usages in the settings and decides from them when to show the rating window, runs the
 * application's own updater through objects made by registered factories, and opens windows that
 * are built by name on first use. The factories lie in process-wide statics and have to be
 * registered before initUpdateCheck or openWindow looks for them. The update interval is stored as
 * an index into a table of days. Both the stored index at startup and a menu choice pass through
 * applyUpdateCheckIndex, which checks the range, sets up the updater and saves the index.
 */
#include "Marlolib/Mac/QZApplicationDelegate.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZRatingWindowController.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/CrashReporting.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Termination.h"
#include "Platform/Clock.h"
#include "Platform/HookSlot.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>

#include <cmath>

using namespace marlo;

// The stored setting and the menu items' tags are positions in this table, so reordering it
// changes the meaning of saved choices. Index 3, for example, is 7 days.
const QList<int> QZApplicationDelegate::updateCheckIntervalDays = {0, 1, 2, 7, 14, 28};

namespace {

const QString kIntervalKey = QStringLiteral("UpdatecheckMenuindex");

// Both factories are set together, so a new updater factory given without a user-driver factory
// does not keep the previous one.
struct UpdaterFactories {
    QZApplicationDelegate::UpdaterFactory updater;
    QZApplicationDelegate::UserDriverFactory userDriver;
};

Platform::HookSlot<UpdaterFactories> &updaterFactories()
{
    static Platform::HookSlot<UpdaterFactories> slot;
    return slot;
}

// Built on the first call, so a window can be registered even while other files' static objects
// are being initialised.
QHash<QString, std::function<QWidget *(QZApplicationDelegate *)>> &windowFactories()
{
    static QHash<QString, std::function<QWidget *(QZApplicationDelegate *)>> factories;
    return factories;
}

// Takes the full 64-bit value so that the range is tested before the index is narrowed to int;
// 4294967296 would otherwise turn into 0.
bool validIntervalIndex(qint64 index) { return index >= 0 && index < QZApplicationDelegate::updateCheckIntervalDays.size(); }

} // namespace

QZApplicationDelegate::QZApplicationDelegate() { setMarlolibAppDelegate(this); }

QZApplicationDelegate::~QZApplicationDelegate()
{
    // Another delegate may have registered itself since; its registration is left alone.
    if (marlolibAppDelegate() == this) setMarlolibAppDelegate(nullptr);
    if (m_ratingWindowController) delete m_ratingWindowController.data();
}

void QZApplicationDelegate::setUpdaterFactory(UpdaterFactory updater, UserDriverFactory userDriver)
{
    updaterFactories().set({std::move(updater), std::move(userDriver)});
}

bool QZApplicationDelegate::hasUpdaterFactory() { return bool(updaterFactories().get().updater); }

const QString SelfUpdater::kLastCheckTimeKey = QStringLiteral("SULastCheckTime");

void QZApplicationDelegate::checkAndReportCrashesContaining(const QStringList &mustContain,
                                                            const QStringList &blacklistedStrings, const QString &mailAddress)
{
    CheckAndReportCrashes(mailAddress, mustContain, blacklistedStrings);
}

void QZApplicationDelegate::checkAndReportCrashesContaining(const QStringList &mustContain, const QString &mailAddress)
{
    CheckAndReportCrashes(mailAddress, mustContain, std::nullopt);
}

QString QZApplicationDelegate::usageVersion() const { return xq ? xq->appVersionString() : QString(); }

void QZApplicationDelegate::setMinimumUsagesForRating(qint64 value)
{
    // An unchanged value emits no signal.
    if (value == m_minimumUsagesForRating) return;
    m_minimumUsagesForRating = value;
    emit isRateableChanged();
}

bool QZApplicationDelegate::isRateable() const
{
    // The initial minimum of 0 means not rateable, whatever the count. With a minimum of 10, 10
    // usages answer false and 11 answer true.
    return m_minimumUsagesForRating >= 1 && defaultInt(QStringLiteral("marlolib_usages")) > m_minimumUsagesForRating;
}

void QZApplicationDelegate::increaseUsagesBy(qint64 usages, qint64 ratingMinimum, qint64 feedbackThreshold,
                                             const QString &feedbackText, bool allowFeedbackNow, bool forceFeedbackNow)
{
    setMinimumUsagesForRating(ratingMinimum);
    const QString version = usageVersion();
    // Each version has a counter of its own, such as marlolib_2.1_usages. The feedback threshold
    // is measured on it and so starts again with a new version, while the total count feeds
    // isRateable.
    const QString versionUsagesKey = makeString("marlolib_%@_usages", version);
    setDefaultInt(QStringLiteral("marlolib_usages"), defaultInt(QStringLiteral("marlolib_usages")) + usages);
    setDefaultInt(versionUsagesKey, defaultInt(versionUsagesKey) + usages);
    if (!allowFeedbackNow) return;

    const QString askedKey = makeString("marlolib_%@_asked", version);
    const QDateTime lastAsked = defaultObject(QStringLiteral("marlolib_askdate")).toDateTime();
    const QDateTime now = Platform::Clock::now();
    // All conditions must hold: no opt-out is stored, this version has not asked yet, its own
    // count has reached the threshold, and the last question is more than 8467200 seconds (98
    // days) ago. Without a valid last date the waiting time counts as over.
    const bool due = defaultInt(QStringLiteral("marlolib_dontaskagain")) == 0 && defaultInt(askedKey) == 0 &&
                     defaultInt(versionUsagesKey) >= feedbackThreshold &&
                     (!lastAsked.isValid() || lastAsked.secsTo(now) > 8467200);
    if (due) {
        // Recorded before the window appears, so closing it without an answer still uses up this
        // version's question. A forced showing that is not due skips this and leaves the schedule
        // as it was.
        setDefaultInt(askedKey, 1);
        setDefaultObject(QStringLiteral("marlolib_askdate"), now);
    } else if (!forceFeedbackNow) {
        return;
    }

    const QString text = QString(feedbackText)
                             .replace(QStringLiteral("[USAGES_ASKREVIEW]"), QString::number(feedbackThreshold))
                             .replace(QStringLiteral("[APPNAME]"), xq ? xq->appName() : QString());
    if (!m_ratingWindowController) {
        m_ratingWindowController = new QZRatingWindowController;
        // The block may outlive the delegate, so it holds a guarded pointer that turns null
        // instead of a plain this.
        QPointer<QZApplicationDelegate> self(this);
        m_ratingWindowController->closeBlock = [self] {
            if (!self || !self->m_ratingWindowController) return;
            // The block belongs to the controller and is running right now, so deletion waits for
            // the event loop. Clearing the pointer makes the next showing build a new controller.
            self->m_ratingWindowController->deleteLater();
            self->m_ratingWindowController = nullptr;
        };
    }
    m_ratingWindowController->showWindow();
    m_ratingWindowController->introTextField->setText(text);
}

void QZApplicationDelegate::openURL(QObject *sender)
{
    if (xq) xq->openURL(tag(sender) & 0xFF);
}

void QZApplicationDelegate::registerWindow(const QString &name, std::function<QWidget *(QZApplicationDelegate *)> factory)
{
    windowFactories().insert(name, std::move(factory));
}

void QZApplicationDelegate::openWindow(QPointer<QWidget> &field, const QString &name)
{
    // The guarded pointer turns null when the window is destroyed, so the window is built again at
    // the next opening; otherwise the existing one is shown.
    if (!field) {
        const auto factory = windowFactories().value(name);
        if (factory) field = factory(this);
    }
    if (!field) {
        const bool exists = xq && QFileInfo::exists(xq->resDir() + QStringLiteral("/Base.lproj/") + name + QStringLiteral(".nib"));
        xq_log_level(3, "Error: openWindow:nibName:(%@) failed %i", name, int(exists));
        return;
    }
    field->show();
    activateWindowIgnoringOtherApps(field);
}

void QZApplicationDelegate::terminate(QObject *) { terminateApplication(); }

void QZApplicationDelegate::checkForUpdatesAction(QObject *)
{
    if (m_updater) m_updater->checkForUpdates();
    else xq_log_level(5, "Warning: the updater is not available");
}

void QZApplicationDelegate::initUpdateCheck()
{
    const UpdaterFactories factories = updaterFactories().get();
    // Only a framework that is there but gives no object is a failed check.
    if (factories.updater) {
        // On a repeated call the old updater has to go first, since it was given a raw pointer to
        // the user driver.
        m_updater.reset();
        m_userDriver.reset();
        // This class does not itself implement the delegate interface, so the cast gives null
        // unless the object's actual class does.
        if (factories.userDriver) {
            // The delegate of the desktop program answers the updater's windows.
            m_userDriver = factories.userDriver(dynamic_cast<SelfUpdaterUserDriverDelegate *>(this));
            const bool userDriver = bool(m_userDriver);
            XQ_ASSERT(userDriver);
        }
        m_updater = factories.updater(m_userDriver.get());
        const bool updater = bool(m_updater);
        XQ_ASSERT(updater);
        if (m_updater) m_updater->start();
    }
    // Runs after the updater was created so that the stored interval reaches it. Without an
    // updater this only checks the index and stores it again.
    applyUpdateCheckIndex(defaultInt(kIntervalKey));
}

void QZApplicationDelegate::applyUpdateCheckIndex(qint64 index)
{
    // A stored index out of range is ignored instead of read past the table.
    if (!validIntervalIndex(index)) {
        xq_log_level(3, "Error: update-check interval index %lli is out of range", static_cast<long long>(index));
        return;
    }
    const int days = updateCheckIntervalDays.at(int(index));
    if (m_updater) {
        // Index 0 gives 0 days: automatic checks go off and the updater's interval stays as it is.
        // Index 3 gives 7 days, an interval of 604800 seconds.
        m_updater->setAutomaticallyChecksForUpdates(days >= 1);
        if (days >= 1) m_updater->setUpdateCheckInterval(days * 86400.0);
    }
    // Reached only by a valid index, so a bad one never replaces the stored choice.
    setDefaultInt(kIntervalKey, index);
}

void QZApplicationDelegate::setUpdateCheck(QObject *sender)
{
    applyUpdateCheckIndex(tag(sender));
    if (auto *item = qobject_cast<QAction *>(sender)) {
        // The ticks are refreshed in the first menu that holds the item. They are read back from
        // the updater, so they show what is in effect even when the tag was refused.
        for (QObject *holder : item->associatedObjects()) {
            if (auto *menu = qobject_cast<QMenu *>(holder)) {
                selectCurrentUpdateIntervalMenuItem(menu);
                break;
            }
        }
    }
}

void QZApplicationDelegate::selectCurrentUpdateIntervalMenuItem(QMenu *menu)
{
    if (!menu) return;
    double current = 0;
    if (m_updater) {
        // Automatic checks that are off read as 0, which matches the 0 days of index 0, so that
        // item gets the tick.
        current = m_updater->automaticallyChecksForUpdates() ? m_updater->updateCheckInterval() : 0;
    } else {
        // Without an updater the stored choice is what the menu shows.
        const qint64 index = defaultInt(kIntervalKey);
        current = validIntervalIndex(index) ? updateCheckIntervalDays.at(int(index)) * 86400.0 : 0;
    }
    for (QAction *item : menu->actions()) {
        const int index = tag(item);
        // The largest table value, 28 days or 2419200 seconds, is still exact as a float, so the
        // tolerance does not blur neighbouring entries. An interval that is not in the table ticks
        // no item, and an item with a tag out of range is unticked.
        const bool ticked =
            validIntervalIndex(index) && std::fabs(float(current) - float(updateCheckIntervalDays.at(index) * 86400.0)) < 0.0001f;
        // Has to come before setChecked, since an action that is not checkable shows no tick.
        item->setCheckable(true);
        item->setChecked(ticked);
    }
}
