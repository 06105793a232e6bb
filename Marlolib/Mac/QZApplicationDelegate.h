// The base of the desktop application's delegate: usage counting with the rating
// window, the interval menu of the application's own update checks, the menu
// commands that open the fixed pages and mails, windows by name, and the check
// for crash reports. Main thread only.
#pragma once

#include "Marlolib/Mac/QZRatingWindowController.h"
#include "Marlolib/Marlolib/ErrorFeedback.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;

// What the updater's standard windows ask the application.
class SelfUpdaterUserDriverDelegate {
public:
    virtual ~SelfUpdaterUserDriverDelegate() = default;
    // Whether the updater shows an update it found on its schedule by itself;
    // `immediateFocus`: it would be shown in front at once.
    virtual bool standardUserDriverShouldHandleShowingScheduledUpdate(bool immediateFocus) = 0;
    // The updater is about to show an update; `handleShowingUpdate`: it shows it
    // itself. `alertWindow` is its update window (null when none is open).
    virtual void standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate, QWidget *alertWindow) = 0;
};

// The standard windows through which the updater talks to the user.
class SelfUpdaterUserDriver {
public:
    virtual ~SelfUpdaterUserDriver() = default;
};

// The framework that updates the application itself (SelfUpdate/): it verifies
// an update's signature before it installs it, and keeps the time of its last
// check (a date) in the setting kLastCheckTimeKey.
class SelfUpdater {
public:
    static const QString kLastCheckTimeKey;   // "SULastCheckTime"

    virtual ~SelfUpdater() = default;
    // Starts the updater; false when it could not start (the caller goes on).
    virtual bool start() = 0;
    // A check the user asked for: its window shows what was found.
    virtual void checkForUpdates() = 0;
    // A check without a window unless an update is found.
    virtual void checkForUpdatesInBackground() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual double updateCheckInterval() const = 0;   // seconds
    virtual void setUpdateCheckInterval(double seconds) = 0;
};

class QZApplicationDelegate : public QObject, public MarlolibAppDelegate {
    Q_OBJECT
    Q_PROPERTY(bool isRateable READ isRateable NOTIFY isRateableChanged)
public:
    QZApplicationDelegate();
    ~QZApplicationDelegate() override;

    // The days of the update-check interval indexes 0 to 5 (0: no automatic checks).
    static const QList<int> updateCheckIntervalDays;

    // What initUpdateCheck creates the framework's two objects with: the standard
    // user driver (given the delegate that answers its questions), then the
    // updater that shows through it. Without an updater factory there is no
    // updater; without a user-driver factory the updater gets none.
    using UserDriverFactory = std::function<std::unique_ptr<SelfUpdaterUserDriver>(SelfUpdaterUserDriverDelegate *delegate)>;
    using UpdaterFactory = std::function<std::unique_ptr<SelfUpdater>(SelfUpdaterUserDriver *userDriver)>;
    static void setUpdaterFactory(UpdaterFactory updater, UserDriverFactory userDriver = {});
    // Whether a framework is there to create one.
    static bool hasUpdaterFactory();

    void checkAndReportCrashesContaining(const QStringList &mustContain, const QStringList &blacklistedStrings,
                                         const QString &mailAddress);
    void checkAndReportCrashesContaining(const QStringList &mustContain, const QString &mailAddress);

    // Counts usages and, now and then, shows the rating window.
    void increaseUsagesBy(qint64 usages, qint64 ratingMinimum, qint64 feedbackThreshold, const QString &feedbackText,
                          bool allowFeedbackNow, bool forceFeedbackNow);

    qint64 minimumUsagesForRating() const { return m_minimumUsagesForRating; }
    void setMinimumUsagesForRating(qint64 value);
    // The total usage count is greater than a rating minimum of at least 1.
    bool isRateable() const;

    QZRatingWindowController *ratingWindowController() const { return m_ratingWindowController; }

    // Windows by name: a factory builds the window the first time it is opened.
    static void registerWindow(const QString &name, std::function<QWidget *(QZApplicationDelegate *owner)> factory);
    void openWindow(QPointer<QWidget> &field, const QString &name);

    SelfUpdater *updater() const { return m_updater.get(); }
    SelfUpdaterUserDriver *userDriver() const { return m_userDriver.get(); }

public slots:
    // The sender's "tag" (its low 8 bits) names the page: 1 to 6.
    void openURL(QObject *sender);
    // Ends the application (the delegate of the desktop program asks first).
    virtual void terminate(QObject *sender);
    void checkForUpdatesAction(QObject *sender);
    void initUpdateCheck();
    // The sender's "tag" is the interval index.
    void setUpdateCheck(QObject *sender);
    void selectCurrentUpdateIntervalMenuItem(QMenu *menu);

signals:
    void isRateableChanged();

protected:
    // The version whose usages are counted ("CFBundleShortVersionString").
    virtual QString usageVersion() const;

private:
    void applyUpdateCheckIndex(qint64 index);

    // The updater goes before the user driver it shows through.
    std::unique_ptr<SelfUpdaterUserDriver> m_userDriver;
    std::unique_ptr<SelfUpdater> m_updater;
    qint64 m_minimumUsagesForRating = 0;
    QPointer<QZRatingWindowController> m_ratingWindowController;
};
