// Alerts shown to the user through the process's alert presenter
// (Platform/AlertPresenter.h): message boxes in the windowed programs, the
// terminal in the command-line ones, a scripted presenter in tests.
//
// Modal functions answer the button pressed: 1000, 1001 or 1002 for the first,
// second or third button; -1 when a don't-ask-again alert is not shown because the
// user ticked its box earlier. Empty button titles are left out; with no button an
// "OK" button is shown, which answers 1000. Every alert writes its texts (and a
// modal one its answer) to the log at level 3.
#pragma once

#include "Marlolib/Marlolib/ErrorFeedback.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QFont;
class QTextLayout;

namespace marlo {

// A button title, optionally with the key that presses the button.
struct AlertButtonTitle {
    AlertButtonTitle() = default;
    AlertButtonTitle(const QString &text) : title(text) {}
    AlertButtonTitle(const char *text) : title(QString::fromUtf8(text)) {}
    AlertButtonTitle(const QString &text, const QString &key) : title(text), keyEquivalent(key) {}
    QString title;
    QString keyEquivalent;
};

// ---- Modal alerts (main thread) ----

// The base of the family; a null icon shows the application's icon.
int alert_customicon(const QString &title, const QString &message, const AlertButtonTitle &firstButton,
                     const AlertButtonTitle &secondButton, const QString &thirdButton, const QImage &icon);
int alert(const QString &title, const QString &message, const QString &firstButton, const QString &secondButton,
          const QString &thirdButton);
// Titled with the application's name.
int alert_apptitled(const QString &message, const QString &firstButton, const QString &secondButton,
                    const QString &thirdButton);

// An alert with a don't-ask-again box, whose state (1 ticked, 0 not) is stored in
// the integer setting `key`. Answers -1 without showing anything while the setting
// is not 0.
int _alert_dontwarnagain_prefs(const QString &key, const QString &title, const QString &message,
                               const AlertButtonTitle &firstButton, const AlertButtonTitle &secondButton,
                               const QString &checkboxTitle);

// An alert with a checkbox below the message; up to three buttons from the list.
// The box's state when the button was pressed (1 ticked, 0 not) comes back through
// `checkboxState`.
int alert_checkbox(const QString &title, const QString &message, const QStringList &buttons,
                   const QString &checkboxTitle, int *checkboxState);

// An alert with an empty one-line text field (masked when `secure`); up to three
// buttons from the list. The typed text comes back through `result`.
int _alert_input(const QString &prompt, const QStringList &buttons, QString *result, bool secure);
int alert_input(const QString &prompt, const QStringList &buttons, QString *result);
// An alert with a scrolling text area that shows `text` and hands the edited text
// back through it.
int alert_inputtext(const QString &prompt, const QStringList &buttons, QString *text);

// ---- Don't-warn-again-ever alerts (any thread; they run on the main thread,
// inline there, otherwise queued) ----

// The setting "_<identifier>_asked" keeps the box's state; while it is not 0 the
// alert is not shown.
void alert_dontwarnagain_ever(const QString &identifier, const QString &title, const QString &message,
                              const QString &button, const QString &checkboxTitle);
// The same as a non-modal alert; only a ticked box is stored.
void alert_nonmodal_dontwarnagain_ever(const QString &identifier, const QString &title, const QString &message,
                                       const QString &button, const QString &checkboxTitle);

// The settings key of a don't-warn-again-ever identifier: "_<identifier>_asked".
QString alert_dontwarnagain_key(const QString &identifier);

// ---- Non-modal alerts (main thread; they return at once) ----

void alert_nonmodal(const QString &title, const QString &message, const QString &button);
// A null icon shows the image named "AppIcon"; `done` (may be empty) runs after the
// button closed the window.
void alert_nonmodal_customicon_block(const QString &title, const QString &message, const QString &button,
                                     const QImage &icon, std::function<void()> done);
// With a checkbox; `done` receives its state (0 or 1) when the button is pressed.
void alert_nonmodal_checkbox(const QString &title, const QString &message, const QString &button,
                             const QString &checkboxTitle, int initialState, std::function<void(int state)> done);

// What the forms with an icon come to: the icon as a variant holding a QImage
// (invalid: the application's icon), so that the forms without one need no
// image (their callers may load no GUI library).
int _alert_withicon(const QString &title, const QString &message, const AlertButtonTitle &firstButton,
                    const AlertButtonTitle &secondButton, const QString &thirdButton, const QVariant &icon);
void _alert_nonmodal_withicon(const QString &title, const QString &message, const QString &button, const QVariant &icon,
                              std::function<void()> done);

// The height the text needs in the font when laid out at the given width
// (_layOutMessageText): 0 for an empty text; the empty line after a final line
// break does not count.
double _attributedStringHeightForWidth(const QString &text, const QFont &font, double width);

// The text laid out in lines of the given width as the Mac lays out the message of
// an alert: a line breaks at white space and at each line break; a word (a run
// without white space, such as a path or an address) that would be broken moves
// whole to the next line when it fits on one, so a path is never broken after a
// slash needlessly, and only a word wider than a line is broken. One layout per
// paragraph, its lines placed one under another from the top.
struct MessageTextLayout {
    MessageTextLayout();
    MessageTextLayout(MessageTextLayout &&) noexcept;
    MessageTextLayout &operator=(MessageTextLayout &&) noexcept;
    ~MessageTextLayout();
    std::vector<std::unique_ptr<QTextLayout>> paragraphs;
    double height = 0;     // of all lines
    QStringList lines;     // the text of each line, without its trailing blanks
};
MessageTextLayout _layOutMessageText(const QString &text, const QFont &font, double width);

} // namespace marlo
