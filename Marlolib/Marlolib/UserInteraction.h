// Everything the program's libraries say to or ask of the user goes through one
// interface, which each program implements in its own way: the desktop program
// with windows, the command-line listener from the keys of the request it
// serves, tests from a script. Nothing below the shell opens a window or waits
// in a nested event loop for an answer: a message is handed over and the call
// returns; a question is answered through a reply, which may run at once or
// much later (a sheet the user answers after a while).
//
// Who is asked: a request that carries an interaction of its own (an update or
// scan asked for from the command line) asks that one; everything else asks
// the program's, which the program installs at start (Programs/ProgramHooks).
//
// Threads: messages and notices may be given on any thread; questions are asked
// on the main thread, and every reply runs on the main thread, exactly once.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace marlo {

// The pictures of messages, questions and notices are QImages held in a QVariant
// (a QImage converts to one by itself): only what makes or shows a picture needs
// Qt Gui, and a program without windows passes none and loads no GUI library.

// Something the user reads and acknowledges; nothing waits for it.
struct UserMessage {
    // A stable name of the message ("ScanNotStarted", ...): implementations and
    // tests may tell messages apart by it; the texts are for showing.
    QString identifier;
    QString title;                 // empty: the program's name
    QString text;
    QString button;                // empty: "OK"
    // A "don't tell me again" box: shown only while the setting
    // "_<dontWarnAgainIdentifier>_asked" is 0; a ticked box sets it to 1.
    QString dontWarnAgainIdentifier;
    QString checkboxTitle;
    QVariant icon;                 // a QImage; none or a null image: the program's icon
    QVariantMap details;           // the facts it was built from ("errorCode", ...)
};

// A question. The first button answers 1000, the second 1001, the third 1002.
struct UserQuestion {
    QString identifier;            // a stable name, as for messages
    QString title;
    QString text;
    QStringList buttons;           // empty: a single "OK"
    // The button that says yes, go on (for implementations that answer for the
    // user); the last button always cancels.
    int affirmativeButton = 1000;
    QString checkboxTitle;         // empty: no box
    bool checkboxInitiallyChecked = false;
    QString accessoryText;         // shown under the text, addresses as links; empty: none
    QVariant icon;                 // a QImage; none or a null image: the program's icon
    // Shown without blocking the program: ask() returns at once and the reply
    // comes when a button was pressed. Such a question cannot be withdrawn.
    bool nonModal = false;
    // What the question is about (an application record) and the facts it was
    // built from ("languageCode", ...), for implementations that answer by
    // identifier instead of showing the texts.
    QVariant subject;
    QVariantMap details;
};

struct UserAnswer {
    int button = 1000;
    bool checkboxChecked = false;
    // The answer of a question that was taken back (withdrawQuestion) or could
    // not be asked.
    static constexpr int kWithdrawn = -1001;
};
using UserReply = std::function<void(const UserAnswer &answer)>;

// A system notification. `mode`: 0 always shown, 1 only while the program is not
// the active application, 2 never shown (the value of one of the
// "NotificationSetting..." settings, or 0).
struct UserNotice {
    QString identifier;
    QString title;
    QString body;
    QString subtitle;
    QVariant icon;                 // a QImage; none or a null image: no picture
    // Makes the picture when no icon is given, only for a notice that is shown:
    // a scan that finds many updates decodes no icon for notices kept quiet.
    std::function<QVariant()> makeIcon;
    QString category;              // an actionable category ("APP_UPDATE"); empty: none
    quint8 mode = 0;
    QVariantMap userInfo;          // handed back with the notification's action
    QVariantMap details;           // the facts it was built from ("errorCode", ...)
};

class UserInteraction {
public:
    virtual ~UserInteraction() = default;
    // Shows the message; returns at once.
    virtual void showMessage(const UserMessage &message) = 0;
    // Asks; `reply` runs later on the main thread (or before ask returns) with
    // the answer.
    virtual void ask(const UserQuestion &question, UserReply reply) = 0;
    // Takes back the open question of that identifier (its reason went away, for
    // instance the application it asks to quit has quit): its reply runs with
    // UserAnswer::kWithdrawn. Nothing happens when none is open.
    virtual void withdrawQuestion(const QString &identifier) { (void)identifier; }
    // Posts a system notification.
    virtual void notify(const UserNotice &notice) = 0;
};

// The program's interaction: the one installed at start, else the alert-presenter
// one below. Any thread.
std::shared_ptr<UserInteraction> userInteraction();
void setUserInteraction(std::shared_ptr<UserInteraction> interaction);
// Whether the program installed one (its wiring is checked by a test).
bool hasInstalledUserInteraction();

// Shorthands through the program's interaction (any thread).
void showUserMessage(const QString &identifier, const QString &title, const QString &text);
void postUserNotice(const QString &identifier, const QString &title, const QString &body, quint8 mode = 0);
// A message whose acknowledgement matters (main thread): `then` runs once the
// user has closed it, for instance to end the program after a fatal error.
void showUserMessageThen(const QString &identifier, const QString &title, const QString &text, std::function<void()> then);

// The interaction of a program with the process's alert presenter
// (Platform/AlertPresenter.h: message boxes in windowed programs, the terminal in
// command-line ones) and the user notifications: messages are shown without
// waiting, questions through the presenter (its answer is the reply), notices as
// user notifications.
class AlertUserInteraction : public UserInteraction {
public:
    void showMessage(const UserMessage &message) override;
    void ask(const UserQuestion &question, UserReply reply) override;
    void withdrawQuestion(const QString &identifier) override;
    void notify(const UserNotice &notice) override;

private:
    QString m_openQuestion;   // main thread
};

// An interaction that shows nothing: messages and notices go to the log,
// questions are answered with their last button (the cancelling one). For work
// nobody watches.
class LoggingUserInteraction : public UserInteraction {
public:
    void showMessage(const UserMessage &message) override;
    void ask(const UserQuestion &question, UserReply reply) override;
    void notify(const UserNotice &notice) override;
};

} // namespace marlo
