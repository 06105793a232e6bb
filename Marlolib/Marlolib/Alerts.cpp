/*
 * Builds alert requests from titles, messages and button lists and passes them to the process's
 * current presenter. Modal functions wait in present() and return its button code; non-modal ones
 * hand over a completion that runs later. The don't-warn-again functions use one integer setting
 * both as gate and as store: it is checked before a request is built and written from the state of
 * the check box afterwards. The two that may be called from any thread do all of this inside a
 * block run on the main thread.
 */
#include "Marlolib/Marlolib/Alerts.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Dispatch.h"


namespace marlo {

namespace {

// Looked up anew for each alert, so a presenter set later takes effect with the next one.
Platform::AlertPresenter *presenter() { return Platform::AlertPresenter::current(); }

// For the log alone; the request keeps the line breaks of the text.
QString oneLine(const QString &text) { return strippedOfNewlines(text); }

void addButton(Platform::AlertRequest &r, const AlertButtonTitle &button)
{
    // Title and key are appended together, so both lists share one index. A skipped title moves
    // the later ones up: "Save", "", "Cancel" gives two buttons, and Cancel answers 1001, not
    // 1002.
    if (button.title.isEmpty()) return;
    r.buttons << button.title;
    r.keyEquivalents << button.keyEquivalent;
}

// An alert with a text field and up to three buttons from the list.
Platform::AlertRequest inputRequest(const QString &prompt, const QStringList &titles)
{
    Platform::AlertRequest r;
    r.title = prompt;
    // mid() copes with lists shorter than three. Each string becomes an AlertButtonTitle without a
    // key.
    for (const QString &title : titles.mid(0, 3)) addButton(r, title);
    r.hasInput = true;
    return r;
}

void onMainThread(std::function<void()> block)
{
    // On the main thread the block has finished when this returns, a modal alert included; from
    // another thread the caller goes on at once while the block waits in the queue.
    if (Platform::isMainThread()) block();
    else Platform::postToMain(std::move(block));
}

Platform::AlertRequest nonModalRequest(const QString &title, const QString &message, const QString &button)
{
    Platform::AlertRequest r;
    r.modal = false;
    r.title = title;
    r.message = message;
    addButton(r, button);
    return r;
}

} // namespace

// ---- modal alerts

int _alert_withicon(const QString &title, const QString &message, const AlertButtonTitle &firstButton,
                    const AlertButtonTitle &secondButton, const QString &thirdButton, const QVariant &icon)
{
    XQ_ASSERT_MAIN_THREAD();
    xq_log_level(3, "Alert: %@ - %@", oneLine(title), oneLine(message));
    Platform::AlertRequest r;
    r.title = title;
    r.message = message;
    r.icon = icon;
    addButton(r, firstButton);
    addButton(r, secondButton);
    addButton(r, thirdButton);
    // Blocks until the presenter has an answer, so the log line below marks the end of the alert.
    const int result = presenter()->present(r).button;
    xq_log_level(3, "Alert: finished %li", long(result));
    return result;
}

int alert(const QString &title, const QString &message, const QString &firstButton, const QString &secondButton,
          const QString &thirdButton)
{
    return _alert_withicon(title, message, firstButton, secondButton, thirdButton, QVariant());
}

int alert_apptitled(const QString &message, const QString &firstButton, const QString &secondButton,
                    const QString &thirdButton)
{
    // While there is no xq object the title is empty.
    return _alert_withicon(xq ? xq->appName() : QString(), message, firstButton, secondButton, thirdButton, QVariant());
}

int _alert_dontwarnagain_prefs(const QString &key, const QString &title, const QString &message,
                               const AlertButtonTitle &firstButton, const AlertButtonTitle &secondButton,
                               const QString &checkboxTitle)
{
    XQ_ASSERT_MAIN_THREAD();
    // Returns before anything is logged or built. -1 cannot be mistaken for a button, as those
    // codes start at 1000.
    if (defaultInt(key) != 0) return -1;
    xq_log_level(3, "Alert: %@ - %@", oneLine(title), oneLine(message));
    Platform::AlertRequest r;
    r.title = title;
    r.message = message;
    addButton(r, firstButton);
    addButton(r, secondButton);
    r.suppressionText = checkboxTitle;
    const Platform::AlertResponse answer = presenter()->present(r);
    xq_log_level(3, "Alert: finished %li", long(answer.button));
    // Stored whichever button was pressed. A ticked box writes 1, and the next call with this key
    // then stops at the check above; an unticked one writes 0 and the alert comes again.
    setDefaultInt(key, answer.suppressionChecked ? 1 : 0);
    return answer.button;
}

int alert_checkbox(const QString &title, const QString &message, const QStringList &buttons,
                   const QString &checkboxTitle, int *checkboxState)
{
    XQ_ASSERT_MAIN_THREAD();
    xq_log_level(3, "Alert: %@ - %@", oneLine(title), oneLine(message));
    Platform::AlertRequest r;
    r.title = title;
    r.message = message;
    for (const QString &button : buttons.mid(0, 3)) addButton(r, button);
    r.suppressionText = checkboxTitle;
    const Platform::AlertResponse answer = presenter()->present(r);
    xq_log_level(3, "Alert: finished %li", long(answer.button));
    // The state goes outward only: the value the caller had in checkboxState does not preset the
    // box. The pointer may be null.
    if (checkboxState) *checkboxState = answer.suppressionChecked ? 1 : 0;
    return answer.button;
}

int _alert_input(const QString &prompt, const QStringList &buttons, QString *result, bool secure)
{
    XQ_ASSERT_MAIN_THREAD();
    xq_log_level(3, "Alert Input: %@@", oneLine(prompt));
    Platform::AlertRequest r = inputRequest(prompt, buttons);
    r.secureInput = secure;
    const Platform::AlertResponse answer = presenter()->present(r);
    xq_log_level(3, "Alert Input: finished %li", long(answer.button));
    // Written whatever the button was, so after a cancel the caller's string is replaced as well;
    // the code tells whether to use it.
    if (result) *result = answer.inputText;
    return answer.button;
}

int alert_input(const QString &prompt, const QStringList &buttons, QString *result)
{
    return _alert_input(prompt, buttons, result, false);
}

int alert_inputtext(const QString &prompt, const QStringList &buttons, QString *text)
{
    XQ_ASSERT_MAIN_THREAD();
    xq_log_level(3, "Alert Inputtext: %@", oneLine(prompt));
    Platform::AlertRequest r = inputRequest(prompt, buttons);
    r.multilineInput = true;
    // The text goes both ways: it fills the area here and is overwritten with the edited text
    // after the alert. With a null pointer the area starts empty and the edit is not handed back.
    if (text) r.inputText = *text;
    const Platform::AlertResponse answer = presenter()->present(r);
    if (text) *text = answer.inputText;
    xq_log_level(3, "Alert Inputtext: finished %li %@", long(answer.button), answer.inputText);
    return answer.button;
}

// ---- don't-warn-again-ever alerts

QString alert_dontwarnagain_key(const QString &identifier) { return QStringLiteral("_%1_asked").arg(identifier); }

void alert_dontwarnagain_ever(const QString &identifier, const QString &title, const QString &message,
                              const QString &button, const QString &checkboxTitle)
{
    // Captured by copy, because a queued block runs after the caller's strings may be gone.
    onMainThread([=] {
        const QString key = alert_dontwarnagain_key(identifier);
        // Read inside the block rather than before queueing, so a call that had to wait sees what
        // an alert finished in the meantime has stored. For the identifier "update" the setting is
        // "_update_asked".
        if (defaultInt(key) != 0) return;
        Platform::AlertRequest r;
        r.title = title;
        r.message = message;
        addButton(r, button);
        r.suppressionText = checkboxTitle;
        xq_log_level(3, "Alert Dontwarnagainever: %@ - %@", oneLine(title), oneLine(message));
        const Platform::AlertResponse answer = presenter()->present(r);
        xq_log_level(3, "Alert Dontwarnagainever: finished");
        setDefaultInt(key, answer.suppressionChecked ? 1 : 0);
    });
}

void alert_nonmodal_dontwarnagain_ever(const QString &identifier, const QString &title, const QString &message,
                                       const QString &button, const QString &checkboxTitle)
{
    onMainThread([=] {
        const QString key = alert_dontwarnagain_key(identifier);
        if (defaultInt(key) != 0) return;
        xq_log_level(3, "Alert Dontwarnagainever: %@ - %@", oneLine(title), oneLine(message));
        // The two line breaks add one empty line to the measured message, since the one after a
        // final break is not counted. The key is captured by value, as the completion may run long
        // after this block has ended.
        alert_nonmodal_checkbox(title, message + QStringLiteral("\n\n"), button, checkboxTitle, 0, [key](int state) {
            xq_log_level(3, "Alert Dontwarnagainever: finished: %i", state);
            // An unticked box needs no write: the check above let the alert through because the
            // setting was 0.
            if (state != 0) setDefaultInt(key, state);
        });
    });
}

// ---- non-modal alerts

void alert_nonmodal(const QString &title, const QString &message, const QString &button)
{
    _alert_nonmodal_withicon(title, message, button, QVariant(), {});
}

void _alert_nonmodal_withicon(const QString &title, const QString &message, const QString &button, const QVariant &icon,
                              std::function<void()> done)
{
    XQ_ASSERT_MAIN_THREAD();
    Platform::AlertRequest r = nonModalRequest(title, message, button);
    r.icon = icon;
    xq_log_level(3, "Alert: nonmodal  %@ - %@", oneLine(title), oneLine(message));
    // The answer itself is dropped, as a single button leaves nothing to tell apart. The callback
    // may be empty, which is how alert_nonmodal passes it.
    presenter()->presentNonModal(r, [done = std::move(done)](const Platform::AlertResponse &) {
        if (done) done();
    });
}

void alert_nonmodal_checkbox(const QString &title, const QString &message, const QString &button,
                             const QString &checkboxTitle, int initialState, std::function<void(int state)> done)
{
    XQ_ASSERT_MAIN_THREAD();
    Platform::AlertRequest r = nonModalRequest(title, message, button);
    r.suppressionText = checkboxTitle;
    // Any value other than 0 ticks the box, but the completion reports 1 or 0: an initial state of
    // 2 left as it is comes back as 1.
    r.suppressionInitiallyChecked = initialState != 0;
    xq_log_level(3, "Alert: nonmodal checkbox %@ - %@", oneLine(title), oneLine(message));
    presenter()->presentNonModal(r, [done = std::move(done)](const Platform::AlertResponse &answer) {
        if (done) done(answer.suppressionChecked ? 1 : 0);
    });
}

} // namespace marlo
