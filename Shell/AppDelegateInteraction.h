// How the desktop program talks to the user: the alert presenter's messages,
// questions and notifications, with the update's confirmations asked the way
// the application delegate asks them (a request started from the main window,
// the popover or a notification carries this interaction).
//
//   - a major or possibly paid upgrade: the custom alert window, its team text
//     showing the record's explanation and its installed copies; Continue goes on;
//   - the download's language: the application comes to the front and the
//     question is logged as a modal run; the "don't ask again" box is kept by
//     the request (setting "_VKT|<bundle identifier>_asked");
//   - replacing an App Store copy, the office suite's English download, failed
//     checks and skipped updates: as every other alert and notification.
//
// Main thread for questions, as for every interaction.
#pragma once

#include "Marlolib/Marlolib/UserInteraction.h"

#include <QString>

class AlertWindowController;
class AppInfo;

class AppDelegateInteraction : public marlo::AlertUserInteraction {
public:
    void ask(const marlo::UserQuestion &question, marlo::UserReply reply) override;

    // What the major-update window shows under its fixed text: the record's
    // explanation, followed by its installed copies when there are two or more;
    // `hasExplanation` tells whether the team's label belongs over it.
    struct MajorUpdateWarning {
        QString text;
        bool hasExplanation = false;
        bool isEmpty() const { return text.isEmpty(); }
    };
    static MajorUpdateWarning majorUpdateWarning(const AppInfo &app);
    // Fills the custom window for the record: the warning text, or the short
    // window when there is nothing to show; Cancel has the focus.
    static void fillMajorUpdateWindow(AlertWindowController &window, const AppInfo &app);

private:
    // The custom window's answer as the question's button: 1000 Continue, 1001 Cancel.
    static int askMajorUpdate(const AppInfo &app);
};
