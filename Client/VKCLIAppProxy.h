// The client's end of the command-line protocol: sends the scan and update
// requests to the desktop program and turns its events into calls of the
// callbacks below (on the main thread, while the caller turns the run loop with
// tick()). Events of other processes than the desktop program the client talks
// to are ignored once that program is named (setPeerProcessIdentifier).
#pragma once

#include "Platform/DistributedNotificationCenter.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

struct VKCLIAppProxyScanFlags {
    bool outdated = false;   // rescan the applications with a known update
    bool modified = false;   // rescan the applications whose executable changed
};

struct VKCLIAppProxyUpdateFlags {
    bool forcePreferredLanguage = false;
    bool forceLibreOfficeEnglishLanguage = false;
    bool forceMajorVersionUpdate = false;
    bool forceReplaceMASWithNonMASUpdate = false;
};

class VKCLIAppProxy {
public:
    // The one proxy of the process, created on first use (main thread).
    static VKCLIAppProxy *sharedAppProxy();

    // Observes the nine events on the centre (the session bus's by default).
    explicit VKCLIAppProxy(Platform::DistributedNotificationCenter *center = nullptr);
    ~VKCLIAppProxy();
    VKCLIAppProxy(const VKCLIAppProxy &) = delete;
    VKCLIAppProxy &operator=(const VKCLIAppProxy &) = delete;

    // Each is read when its event arrives; all start as empty blocks.
    std::function<void()> onScanFailedToStart;
    std::function<void()> onScanDidPrepare;
    std::function<void()> onScanDidBegin;
    std::function<void(const QString &appName)> onScanDidStartScanningApp;
    std::function<void(const QString &appName, bool updatesAvailable)> onScanDidStopScanningApp;
    std::function<void()> onScanDidFinish;
    std::function<void(const QString &appPath)> onUpdateDidStartUpdatingApp;
    // errorText is null when the event carried "" (success).
    std::function<void(const QString &appPath, const QString &errorText)> onUpdateDidStopUpdatingAppWithError;
    std::function<void(const QString &appPath, const QVariant &percent)> onUpdateDidUpdateAppToPercent;

    // Posts scanRequest: allAppsKey = neither flag, and the two flags.
    void startScanWithFlags(VKCLIAppProxyScanFlags flags);
    // Posts updateRequest for the path with the four force flags.
    void updateAppAtPath(const QString &path, const VKCLIAppProxyUpdateFlags *flags);

    // Turns the main run loop for half a second (a program delay: scaled in tests).
    void tick();

    // Events are taken only from this process from now on; 0 takes any process of the user.
    void setPeerProcessIdentifier(qint64 pid) { m_peerProcessIdentifier = pid; }
    qint64 peerProcessIdentifier() const { return m_peerProcessIdentifier; }

    // The observation tokens, in the order of the event table.
    QList<Platform::DistributedNotificationCenter::Token> observers;

private:
    void observe(const QString &name, std::function<void(const QVariantMap &userInfo)> handler);

    Platform::DistributedNotificationCenter *m_center;
    qint64 m_peerProcessIdentifier = 0;
};
