// What the updater shows the user and asks of them, one session at a time:
// checking, the update that was found, the download, the installation, and the
// outcome. StandardUserDriver shows it in windows; tests put a recorder in its
// place. Every call comes on the main thread; each reply runs once, later, on
// the main thread (never inside the call that asked).
#pragma once

#include "Marlolib/Mac/QZApplicationDelegate.h"
#include "SelfUpdate/UpdateFeed.h"

#include <QString>

#include <functional>

class UpdateUserDriver : public SelfUpdaterUserDriver {
public:
    enum class UpdateChoice {
        Install,
        SkipThisVersion,
        RemindMeLater,
        Dismissed,   // not shown: the application shows it itself (a user-initiated check follows)
    };
    enum class InstallChoice { InstallAndRelaunch, Cancel };

    // A check the user asked for is under way; `cancel` stops it.
    virtual void showCheckingForUpdates(std::function<void()> cancel) = 0;
    // A newer version. `userInitiated`: the user asked for the check; otherwise
    // it was found in the background, `immediateFocus` when the program asked
    // for that check itself (a window of its opened) rather than the schedule.
    virtual void showUpdateFound(const UpdateOffer &offer, bool userInitiated, bool immediateFocus,
                                 std::function<void(UpdateChoice)> reply) = 0;
    // The download begins; `cancel` stops it.
    virtual void showDownloadStarted(std::function<void()> cancel) = 0;
    // Bytes received and expected (-1: unknown).
    virtual void showDownloadProgress(qint64 received, qint64 expected) = 0;
    virtual void showExtractingUpdate() = 0;
    virtual void showReadyToInstall(const UpdateOffer &offer, std::function<void(InstallChoice)> reply) = 0;
    virtual void showInstallingUpdate() = 0;
    // A check the user asked for found nothing newer.
    virtual void showUpToDate(const UpdateOffer &versions, std::function<void()> acknowledged) = 0;
    virtual void showUpdateError(const QString &message, std::function<void()> acknowledged) = 0;
    // A further check was asked for while this session runs: its window to the front.
    virtual void showUpdateInFocus() = 0;
    // The session is over: its windows close.
    virtual void dismissUpdateInstallation() = 0;
};
