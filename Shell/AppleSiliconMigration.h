// What the Apple-silicon migration assistant shows, without its window: the
// engine's records that contain arm64 code, and one check per record that does
// not, telling whether and how an Apple-silicon version can be had.
//
// The assistant follows the engine's list: a record that leaves it drops its
// check, a record that comes without arm64 code gets a new check, queued on the
// assistant's own queue. The queue runs one check at a time off the main thread
// and pauses 1 s after each, so the product website is not asked in a burst.
// Results, list changes and progress arrive on the main thread. Main thread.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class AppInfo;
class Velkora;

// The check of one record without arm64 code.
class AppleSiliconCheck {
public:
    explicit AppleSiliconCheck(std::shared_ptr<AppInfo> appInfo) : m_appInfo(std::move(appInfo)) {}

    const std::shared_ptr<AppInfo> &appInfo() const { return m_appInfo; }
    // The result text; null until the check has run (main thread).
    QString availability() const { return m_availability; }
    // Whether the check has run (main thread).
    bool finished() const { return m_finished; }

    // Works out how an Apple-silicon version can be had (may ask the product
    // website) on the calling background thread, hands the text to the main
    // thread (then `delivered` runs there), and sleeps 1 s.
    void fetchAvailability(std::function<void()> delivered);

    // The text of a value of AppInfo::fetchARMVersionDetails; null outside 0 to 3.
    static QString availabilityText(int value);
    static constexpr double kPauseAfterCheck = 1;
    // The named point of that pause (Platform::Clock::sleepFor), passed by the checking thread.
    static constexpr const char *kPausePoint = "Apple-silicon check: pause after a check";

private:
    std::shared_ptr<AppInfo> m_appInfo;
    QString m_availability;
    bool m_finished = false;
};

class AppleSiliconMigration : public QObject {
    Q_OBJECT
public:
    using AppInfoPtr = std::shared_ptr<AppInfo>;
    using CheckPtr = std::shared_ptr<AppleSiliconCheck>;

    // Observes the engine's list from now on (the records listed now count as
    // come).
    explicit AppleSiliconMigration(Velkora *engine, QObject *parent = nullptr);
    // Drops the checks not started yet; a running one ends on its own.
    ~AppleSiliconMigration() override;

    // The listed records with arm64 code, in the list's order.
    const QList<AppInfoPtr> &siliconApps() const { return m_siliconApps; }
    // The checks, by display name (the locale's order, digits as numbers).
    const QList<CheckPtr> &rosettaChecks() const { return m_rosettaChecks; }

    // Checks queued so far and checks done.
    qint64 totalUnitCount() const { return m_totalUnitCount; }
    qint64 completedUnitCount() const { return m_completedUnitCount; }
    // The checks done, for display.
    qint64 appsScannedCount() const { return m_completedUnitCount; }

    // Reinstalls the checks' records that can be updated; for the others the
    // system beeps. Answers how many were refused.
    int reinstall(const QList<CheckPtr> &checks);
    // Whether any of the checks' records can be reinstalled.
    static bool canReinstallAny(const QList<CheckPtr> &checks);
    // What reinstalling a record does (the engine's reinstall by default).
    void setReinstaller(std::function<void(const AppInfoPtr &)> reinstaller) { m_reinstaller = std::move(reinstaller); }

    // Compares the engine's list with the one seen last and brings the lists up
    // to date (called on every change of the engine's list).
    void engineListChanged();

signals:
    void siliconAppsChanged();
    // The checks were added, removed or rearranged.
    void rosettaChecksChanged();
    // A check got its result.
    void checkFinished(const std::shared_ptr<AppleSiliconCheck> &check);
    void progressChanged(qint64 completed, qint64 total);

private:
    struct Queue;
    void enqueue(const CheckPtr &check);
    void rearrange();

    QPointer<Velkora> m_engine;
    QList<AppInfoPtr> m_seen;
    QList<AppInfoPtr> m_siliconApps;
    QList<CheckPtr> m_rosettaChecks;
    qint64 m_totalUnitCount = 0;
    qint64 m_completedUnitCount = 0;
    std::shared_ptr<Queue> m_queue;
    std::function<void(const AppInfoPtr &)> m_reinstaller;
};
