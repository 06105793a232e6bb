// The desktop program's end of the command-line protocol (see
// Client/VKCLIProtocol.h): it takes the scan and update requests of
// velkora_client, turns them into engine calls, and relays the engine's scan and
// update notifications as protocol events. While it listens it holds the bus name
// the client waits for. Requests come only from processes of the same user (the
// distributed centre drops the rest). Main thread.
#pragma once

#include "Engine/AppUpdateOperation.h"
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


    // Follows the running update's progress (updateProgressEvent).
    void currentUpdateChanged();
    void progressChanged(Platform::Progress *progress);

    void post(const QString &event, const QVariantMap &userInfo = {});
    // User notifications are switched off for a command-line scan and back on 1 s after every scan.
    void enableUserNotificationsSoon();

    QPointer<Velkora> m_engine;
    InstallErrorTextLookup m_installErrorText;
    Platform::DistributedNotificationCenter *m_center;
    std::vector<Platform::NotificationCenter::Token> m_engineObservers;
    QMetaObject::Connection m_progressConnection;
    QPointer<Platform::Progress> m_followedProgress;
    double m_lastFraction = -1;
    bool m_holdsBusName = false;
};


// Answers an update's confirmations from the force keys of the command-line
// request instead of asking the user; every refusal is sent to the client
// through the listener. One per update request.
class CLIAppUpdateOperationDelegate : public AppUpdateOperationDelegate {
public:
    CLIAppUpdateOperationDelegate(const QVariantMap &flags, CLIHelper *helper);

    bool appUpdateOperationConfirmMajorAppUpdate(AppUpdateOperation &operation) override;
    bool appUpdateOperationConfirmMASOverwrite(AppUpdateOperation &operation) override;
    int appUpdateOperationConfirmMultilingualAppUpdate(AppUpdateOperation &operation, const QString &languageCode) override;
    int appUpdateOperationConfirmLibreOfficeUpdate(AppUpdateOperation &operation) override;
    void appUpdateOperationDidErrorWhileChecking(AppUpdateOperation &operation, const Platform::Error &error) override;
    void appUpdateOperationUpdateSkippedWithLocalizedMessage(AppUpdateOperation &operation, const QString &message) override;

    // Whether a text has been sent to the client.
    bool didAnswer() const { return m_didAnswer; }

    // The warning of a major upgrade, with the team's explanation and the other
    // installations when there are any.
    static QString majorUpdateText(const AppInfo &app);
    // The warning before the vendor's download replaces an App Store application.
    static QString masOverwriteText(const AppInfo &app);

private:
    bool flag(const QString &key) const;
    void send(AppUpdateOperation &operation, const QString &text);

    QVariantMap m_flags;
    QPointer<CLIHelper> m_helper;
    bool m_didAnswer = false;
};
