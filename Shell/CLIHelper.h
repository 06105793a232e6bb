// The desktop program's end of the command-line protocol (see
// Client/VKCLIProtocol.h): it takes the scan and update requests of
// velkora_client, turns them into engine calls, answers the engine's refusals
// (the commands' results) in the protocol's words, and relays the engine's scan
// and update notifications as protocol events. The engine asks and tells the
// user nothing on the desktop for these requests: a request's own interaction
// answers from its keys. While it listens it holds the bus name the client waits
// for. Requests come only from processes of the same user (the distributed
// centre drops the rest). Main thread.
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

    // Starts one update; every refusal is answered to the client.
    void updateApp(const Velkora::AppInfoPtr &appInfo, const QVariantMap &flags);
    // The answer to the client for a refused update request; a null text for a
    // request that was taken (its events follow).
    static QString refusalText(CommandResult result, const AppInfo &app);
    // Posts updateResultEvent for the record's path; a null text is sent as "" (success).
    void _updateDidStopUpdatingApp(const Velkora::AppInfoPtr &appInfo, const QString &error);

    // The tokens of the two observations on the distributed centre.
    std::vector<Platform::DistributedNotificationCenter::Token> observers;

    // Texts of the listener's own refusals (those without a fixed wording elsewhere).
    static QString unknownPathText();
    static QString runningAppText();
    static QString notStartedText();
    static QString offlineText();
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


    // The running update's progress (updateProgressEvent).
    void currentUpdateProgressed(const Velkora::AppInfoPtr &appInfo, const UpdateProgressReport &report);

    void post(const QString &event, const QVariantMap &userInfo = {});
    // User notifications are switched off for a command-line scan and back on 1 s after every scan.
    void enableUserNotificationsSoon();

    QPointer<Velkora> m_engine;
    InstallErrorTextLookup m_installErrorText;
    Platform::DistributedNotificationCenter *m_center;
    std::vector<Platform::NotificationCenter::Token> m_engineObservers;
    Velkora::AppInfoPtr m_lastProgressApp;
    double m_lastFraction = -1;
    bool m_holdsBusName = false;
    // What the engine tells the user about a command-line scan goes to the log.
    std::shared_ptr<marlo::UserInteraction> m_scanInteraction;
};


// The user interaction of one command-line update request: it answers the
// update's questions from the force keys of the request instead of asking the
// user, and sends every refusal and every problem the engine tells of to the
// client through the listener. One per update request.
class CLIAppUpdateOperationDelegate : public marlo::UserInteraction {
public:
    CLIAppUpdateOperationDelegate(const QVariantMap &flags, CLIHelper *helper, Velkora::AppInfoPtr appInfo);

    void showMessage(const marlo::UserMessage &message) override;
    void ask(const marlo::UserQuestion &question, marlo::UserReply reply) override;
    void notify(const marlo::UserNotice &notice) override;

    // Whether a text has been sent to the client.
    bool didAnswer() const { return m_didAnswer; }

private:
    bool flag(const QString &key) const;
    void send(const QString &text);

    QVariantMap m_flags;
    QPointer<CLIHelper> m_helper;
    Velkora::AppInfoPtr m_appInfo;
    bool m_didAnswer = false;
};
