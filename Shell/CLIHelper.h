// The desktop program's end of the command-line protocol (see
// Client/VKCLIProtocol.h): it takes the scan and update requests of
// velkora_client, turns them into engine calls, and relays the engine's scan and
// update notifications as protocol events. While it listens it holds the bus name
// the client waits for. Requests come only from processes of the same user (the
// distributed centre drops the rest). Main thread.
#pragma once

#include "Engine/Velkora.h"
#include "Platform/DistributedNotificationCenter.h"
#include "Platform/NotificationCenter.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class CLIHelper : public QObject {
    Q_OBJECT
public:
    // The install-error text of a code; empty when the table has none.
    using InstallErrorTextLookup = std::function<QString(int code)>;

    // The listener of the program (its engine, the delegate's install-error
    // texts), created on the first call.
    static CLIHelper *sharedInstance();

    CLIHelper(Velkora *engine, InstallErrorTextLookup installErrorText,
              Platform::DistributedNotificationCenter *center = nullptr);
    ~CLIHelper() override;

    // Checks and starts one update; every refusal is answered to the client.
    void updateApp(const Velkora::AppInfoPtr &appInfo, const QVariantMap &flags);
    // Posts updateResultEvent for the record's path; a null text is sent as "" (success).
    void _updateDidStopUpdatingApp(const Velkora::AppInfoPtr &appInfo, const QString &error);

    // The tokens of the two observations on the distributed centre.
    std::vector<Platform::DistributedNotificationCenter::Token> observers;

    // Texts of the listener's own refusals (those without a fixed wording elsewhere).
    static QString unknownPathText();
    static QString runningAppText();
    static QString notStartedText();
    static QString unknownInstallErrorText(qint64 code);

private:
    void scanRequest(const QVariantMap &userInfo);
    void updateRequest(const QVariantMap &userInfo);
    void _updateDidStopUpdatingAppAtPath(const QString &path, const QString &error);

    // Relays of the engine's notifications.
    void scanDidPrepare();
    void scanDidBegin();
    void scanDidStartScanningApp(const Platform::Notification &notification);
    void scanDidStopScanningApp(const Platform::Notification &notification);
    void scanDidFinish();
    void scanFailedToStart();
    void updateDidStartUpdatingApp(const Platform::Notification &notification);
    void updateDidStopUpdatingApp(const Platform::Notification &notification);


    void post(const QString &event, const QVariantMap &userInfo = {});
    // User notifications are switched off for a command-line scan and back on 1 s after every scan.
    void enableUserNotificationsSoon();

    QPointer<Velkora> m_engine;
    InstallErrorTextLookup m_installErrorText;
    Platform::DistributedNotificationCenter *m_center;
    std::vector<Platform::NotificationCenter::Token> m_engineObservers;
    QMetaObject::Connection m_progressConnection;
    bool m_holdsBusName = false;
};

