/*
 * Builds the feedback dialog, fits its choices to one application record and turns the selected
 * choice into a report for the mail program or, with Shift held, the clipboard. Widgets are found
 * by number tags, which tie the constructor, populateFeedbackPanel and selectedChoice together.
 * The dialog itself just emits signals. Its owner has to set appInfo, fill the panel, enable
 * sending through updateFeedbackPanel and call finishFeedbackPanel, which does nothing without a
 * record and a choice.
 */
#include "UIHelpers/InfoPanels/AppFeedbackPanel.h"

#include "Installation/PrivilegedInstallHelper.h"
#include "Inventory/ConfigFileInventoryLookup.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorFeedback.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/SystemFacts.h"
#include "Platform/UserDefaults.h"
#include "Sources/CGIInfoHelper.h"
#include "UIHelpers/Blocks/TooltipControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeZone>
#include <QVBoxLayout>

using namespace marlo;

namespace {

// selectedChoice casts these tags to Choice, so they must stay equal to the values of that enum
// and to the tags given in the constructor.
constexpr int kChoiceTags[] = {100, 200, 300, 350, 400};

// A null panel gives a null view, and the helpers below then do nothing.
QWidget *view(QWidget *panel, int tag) { return panel ? assertedViewWithTag(panel, tag) : nullptr; }

void setShown(QWidget *panel, int tag, bool shown)
{
    if (QWidget *v = view(panel, tag)) v->setVisible(shown);
}
void setEnabled(QWidget *panel, int tag, bool enabled)
{
    if (QWidget *v = view(panel, tag)) v->setEnabled(enabled);
}
bool isShown(QWidget *panel, int tag)
{
    QWidget *v = view(panel, tag);
    // isHidden reports what setVisible(false) asked for. isVisible would be false for each note
    // while the dialog itself is not on screen yet, as when it is being filled.
    return v && !v->isHidden();
}
// Gives null when the tag belongs to another kind of widget, so callers test the result before
// use.
QLabel *label(QWidget *panel, int tag) { return qobject_cast<QLabel *>(view(panel, tag)); }

QString faqAddress(const QString &anchor)
{
    QString site = CGIInfoHelper::websiteURL().toString();
    if (!site.endsWith(QLatin1Char('/'))) site += QLatin1Char('/');
    return site + QStringLiteral("velkora/faq.html#") + anchor;
}

QString settingsFileReport()
{
    // Writes pending settings out first, because the report reads the file and not the values in
    // memory.
    if (userDefaults) userDefaults->synchronize();
    const QString path = xq ? xq->prefsPath() : (userDefaults ? userDefaults->filePath() : QString());
    const QByteArray bytes = path.isEmpty() ? QByteArray() : contents(path);
    // The bytes are deflated first and then encoded. To read them back, decode the base64 and
    // inflate without expecting a zlib header.
    return bytes.isNull() ? QString() : base64String(rawDeflate(bytes));
}

} // namespace

// ---- the panel

AppFeedbackPanel::AppFeedbackPanel(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("appFeedbackPanel"));
    setWindowTitle(localized(QStringLiteral("Report App Feedback")));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(560);
    auto *layout = new QVBoxLayout(this);

    auto *title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    setTag(title, 1);
    title->setObjectName(QStringLiteral("feedbackTitle"));
    layout->addWidget(title);

    auto addChoice = [this, layout](int tag, const char *text) {
        auto *button = new QRadioButton(shownAsWritten(localized(QString::fromUtf8(text))), this);
        setTag(button, tag);
        button->setObjectName(QStringLiteral("choice%1").arg(tag));
        // Qt emits clicked for a user's click but not for setChecked, so clearing the buttons in
        // populateFeedbackPanel does not send choiceClicked.
        connect(button, &QRadioButton::clicked, this, [this, button] { emit choiceClicked(button); });
        layout->addWidget(button);
    };
    auto addNote = [this, layout](int tag, const char *text) {
        auto *note = new QLabel(localized(QString::fromUtf8(text)), this);
        // Note 304 receives text from the application's record. As plain text, tags in it are
        // shown literally and not interpreted.
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setContentsMargins(24, 0, 0, 4);
        QFont small = note->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        note->setFont(small);
        setTag(note, tag);
        note->setObjectName(QStringLiteral("note%1").arg(tag));
        layout->addWidget(note);
    };
    // The tags group the notes under their choices: 101 to 103 explain 100, 201 and 202 explain
    // 200, 301 to 304 explain 300, and 351 to 355 explain 350. populateFeedbackPanel decides which
    // of them show.
    addChoice(100, "The update of this app failed");
    addNote(101, "Choose this when Velkora could not install the update of this app.");
    addNote(102, "Apps from the Mac App Store are updated by the App Store, not by Velkora.");
    addNote(103, "There is no update for this app that could have failed.");
    addChoice(200, "This app should be ignored");
    addNote(201, "Choose this when this is not a real app (a helper, a plug-in, a part of another app) and should not be listed.");
    addNote(202, "Apps from the Mac App Store cannot be reported as ones to ignore.");
    addChoice(300, "The offered update is wrong");
    addNote(301, "Choose this when the offered version does not exist, is a beta version or belongs to another product.");
    addNote(302, "Velkora has changed the bundle identifier of this app to find its updates.");
    addNote(303, "There is a known explanation for this update:");
    // Created empty, as its text depends on the application and is set while filling the panel.
    addNote(304, "");
    addChoice(350, "A newer version is missing");
    addNote(351, "Choose this when a newer version of this app is available that Velkora does not show.");
    addNote(352, "Velkora shows the versions that the Mac App Store offers for your country.");
    addNote(353, "This app is on our platinum support list: its versions are checked specially, so a wrong update is very unlikely.");
    addNote(355, "New versions of this kind of app can take a few days to be collected.");
    addChoice(400, "Something else");

    auto *buttons = new QHBoxLayout;
    m_cancel = new QPushButton(localized(QStringLiteral("Cancel")), this);
    m_cancel->setObjectName(QStringLiteral("feedbackCancelButton"));
    m_send = new QPushButton(localized(QStringLiteral("Send\u2026")), this);
    m_send->setObjectName(QStringLiteral("feedbackSendButton"));
    m_send->setDefault(true);
    // Through this tag populateFeedbackPanel disables the button and updateFeedbackPanel enables
    // it.
    setTag(m_send, 600);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_send);
    layout->addLayout(buttons);
    // The signal carries the pressed button, so the receiver can tell cancelling from sending.
    connect(m_cancel, &QPushButton::clicked, this, [this] { emit finishPressed(m_cancel); });
    connect(m_send, &QPushButton::clicked, this, [this] { emit finishPressed(m_send); });
    fitToScreen(this);
}

QRadioButton *AppFeedbackPanel::choice(int tag) const
{
    return qobject_cast<QRadioButton *>(assertedViewWithTag(const_cast<AppFeedbackPanel *>(this), tag));
}

// Escape and the window's close button arrive here. The base class is not called, so the dialog
// stays open until its owner hides it. The null button stands for neither of the two.
void AppFeedbackPanel::reject() { emit finishPressed(nullptr); }

// ---- filling the panel

void AppFeedbackPanelHelper::populateFeedbackPanel(QWidget *panel, const std::shared_ptr<AppInfo> &app)
{
    if (!panel || !app) return;
    const ConfigFileEntry entry = app->configFileEntry();
    const int source = app->updateInfoSource();

    // 1. Nothing of an earlier report stays.
    if (QLabel *title = label(panel, 1)) title->setText(makeLocalizedString("'%@' Feedback:", app->displayName()));
    for (int tag : kChoiceTags) {
        if (auto *button = qobject_cast<QAbstractButton *>(view(panel, tag))) {
            // An exclusive group does not let its checked button be unchecked, so exclusivity is
            // switched off for the change and on again afterwards.
            button->setAutoExclusive(false);
            button->setChecked(false);
            button->setAutoExclusive(true);
        }
    }
    // 350 is missing here because the branch without an update sets its state itself, and with an
    // update it is hidden.
    for (int tag : {100, 200, 300}) setEnabled(panel, tag, true);
    setShown(panel, 201, true);
    // These notes start hidden, and the steps below show just those that fit. Without this a
    // reused panel would keep notes from the previous application.
    for (int tag : {103, 202, 301, 302, 303, 304, 352, 353, 355}) setShown(panel, tag, false);
    if (QLabel *note = label(panel, 304)) note->setText(QStringLiteral(""));
    // Sending stays off until updateFeedbackPanel is called.
    setEnabled(panel, 600, false);

    // 2. and 3. The wrong-update or the missing-update choice.
    if (app->hasUpdate() != 0) {
        setShown(panel, 300, true);
        setShown(panel, 301, true);
        setShown(panel, 350, false);
        setShown(panel, 351, false);
        const QString explanation = app->updateExplanation();
        // The cases are tried in order and one applies. A known explanation or platinum support
        // also disables the choice and swaps its usual note for the reason. The two later cases
        // leave it enabled and add a note.
        if (!explanation.isNull()) {
            setShown(panel, 303, true);
            setShown(panel, 304, true);
            if (QLabel *note = label(panel, 304)) note->setText(explanation);
            setShown(panel, 301, false);
            setEnabled(panel, 300, false);
        } else if (entry.isPlatinumSupportApp().isValid()) {
            setShown(panel, 353, true);
            setShown(panel, 301, false);
            setEnabled(panel, 300, false);
        } else if (app->didChangeBundleID()) {
            setShown(panel, 302, true);
        } else if (!app->supportedForUpdating()) {
            setShown(panel, 304, true);
            if (QLabel *note = label(panel, 304))
                note->setText(localized(QStringLiteral(
                    "\n\nPlease check the app's website before submitting this report!\nMany updaters built into apps are "
                    "either 'late' or broken.")));
        }
    } else {
        setShown(panel, 300, false);
        setShown(panel, 301, false);
        setShown(panel, 350, true);
        // The choice stays visible but disabled, with note 352 giving the reason in place of 351.
        if (source == UpdateInfoSourceMacAppStore) {
            setShown(panel, 352, true);
            setEnabled(panel, 350, false);
            setShown(panel, 351, false);
        } else {
            setEnabled(panel, 350, true);
            setShown(panel, 351, true);
            if (source == UpdateInfoSourceVersionedCask) {
                setShown(panel, 355, true);
                // Within three days of the release (3 x 86400 = 259200 seconds) the choice is
                // disabled: two days are 172800 and disable it, four days are 345600 and do not. A
                // missing date or the distant past leaves it enabled.
                const QDateTime released = app->installedReleaseDate();
                if (released.isValid() && released > AppInfo::distantPast() &&
                    released.secsTo(Platform::Clock::now()) < 259200)
                    setEnabled(panel, 350, false);
            }
        }
    }

    // 4. The update-error choice.
    const long running = ConfigFileEntry::runningSystemNumber();
    // A missing or unreadable entry counts as 0 and so sets no requirement beyond the running
    // system.
    const long overrideOS = ConfigFileInventoryLookup::integerOfEntryValue(entry.overrideHasOSDependency()).value_or(0);
    const long feedOS = ConfigFileInventoryLookup::integerOfEntryValue(entry.feedHasOSDependency()).value_or(0);
    // Hides the failed-update choice when Velkora does not update this app itself. It stays for
    // store apps, and when an entry asks for a newer system than the running one. The early return
    // also skips the vendor note below.
    if (!app->supportedForUpdating() && source != UpdateInfoSourceMacAppStore && overrideOS <= running && feedOS <= running) {
        for (int tag : {100, 101, 102, 103}) setShown(panel, tag, false);
        return;
    }
    setShown(panel, 100, true);
    if (source == UpdateInfoSourceMacAppStore) {
        setShown(panel, 101, false);
        setShown(panel, 102, true);
        setShown(panel, 201, false);
        setShown(panel, 202, true);
        // Store apps can be reported neither as ones to ignore nor as failed updates. Both choices
        // stay visible, with notes 202 and 102 explaining why.
        setEnabled(panel, 200, false);
        setEnabled(panel, 100, false);
        return;
    }
    setShown(panel, 101, true);
    setShown(panel, 102, false);
    if (app->hasUpdate() != 0) {
        // Relies on step 2 having already decided about note 302. The vendor text is appended, so
        // an explanation or website hint already in note 304 is kept.
        if (entry.hasValidFeedURL() && !isShown(panel, 302)) {
            setShown(panel, 304, true);
            if (QLabel *note = label(panel, 304))
                note->setText(note->text() +
                              makeLocalizedString("\nNote that the update info about this app is provided directly by the "
                                                  "vendor and it's very unlikely that this official information is 'wrong':\n%@",
                                                  entry.feedURL()));
        }
    } else {
        // Without an update nothing can have failed, so the choice is disabled and 103 takes the
        // place of 101.
        setEnabled(panel, 100, false);
        setShown(panel, 103, true);
        setShown(panel, 101, false);
    }
}

// Does not check that a choice is made. finishFeedbackPanel tests that itself before it builds a
// report.
void AppFeedbackPanelHelper::updateFeedbackPanel(QWidget *panel) { setEnabled(panel, 600, true); }

std::optional<AppFeedbackPanelHelper::Choice> AppFeedbackPanelHelper::selectedChoice(QWidget *panel)
{
    for (int tag : kChoiceTags) {
        auto *button = qobject_cast<QAbstractButton *>(view(panel, tag));
        // The buttons exclude each other, so the first checked one is the only one. Without a
        // checked button the result is empty.
        if (button && button->isChecked()) return Choice(tag);
    }
    return std::nullopt;
}

// ---- the report

QString AppFeedbackPanelHelper::reportTypeText(Choice choice)
{
    switch (choice) {
    case UpdateError: return QStringLiteral("Update Error");
    case IgnoreApp: return QStringLiteral("Ignore App");
    case IgnoreUpdate: return QStringLiteral("Ignore Update");
    case MissingUpdate: return QStringLiteral("Missing Update");
    case Other: return QStringLiteral("Other");
    }
    // Reached for a value outside the enum, since the cases above cover the named choices.
    return QStringLiteral("Other");
}

QString AppFeedbackPanelHelper::prompt(Choice choice, const AppInfo &app)
{
    const QString details = QStringLiteral("Please explain the problem in detail. Screenshots may help.");
    switch (choice) {
    case IgnoreApp: return QStringLiteral("Please provide details on why this software should be ignored.");
    case IgnoreUpdate:
        // For an app that Velkora can update itself the general request is enough. Otherwise the
        // text first sends the user to the vendor's website.
        if (app.supportedForUpdating()) return details;
        return QStringLiteral("IMPORTANT: Please check the vendor's website before submitting this report. It is common for "
                              "an app's built-in updater to be behind: ") +
               faqAddress(QStringLiteral("TOOSOON")) + QStringLiteral("\n\nProviding additional details or screenshots may help.");
    case MissingUpdate: return QStringLiteral("Please provide details on the correct newest version.");
    case UpdateError:
    case Other: return details;
    }
    return details;
}

QString AppFeedbackPanelHelper::appIgnores(const AppInfo &app)
{
    // The bar ends the identifier, so "org.tool" matches "org.tool|2.0" but not "org.toolbox|2.0".
    const QString prefix = app.bundleIdentifier() + QLatin1Char('|');
    QStringList matching;
    for (const QVariant &entry : defaultArray(QStringLiteral("IgnoreUpdates"))) {
        const QString text = entry.toString();
        if (text.startsWith(prefix)) matching.append(text);
    }
    return matching.join(QLatin1Char(' '));
}

QString AppFeedbackPanelHelper::duplicateInstallations(const AppInfo &app)
{
    const auto others = app.duplicateInstallations();
    // makeReport also uses this empty result to leave the subject unmarked.
    if (others.size() < 2) return QStringLiteral("");
    QStringList entries;
    for (const auto &other : others) {
        const auto installed = other->installedVersion();
        entries.append(makeString("%@ (Version: '%@')", other->path(), installed ? installed->distinguishableVersion() : QString()));
    }
    return entries.join(QStringLiteral(" | "));
}

QString AppFeedbackPanelHelper::languageCode()
{
    // Asks for the system's locale and not the program's default one, so a locale set inside the
    // program does not alter the report.
    const QLocale locale = QLocale::system();
    return makeString("%@|%@|%@|%@", QLocale::territoryToCode(locale.territory()),
                      Platform::SystemFacts::preferredLanguages().join(QLatin1Char(' ')), locale.name(), locale.name());
}

QString AppFeedbackPanelHelper::configFileDate()
{
    const QVariant value = defaultObject(QStringLiteral("LastConfigFileUpdate"));
    // A missing value or one of another type gives a null string instead of a made-up date.
    if (value.typeId() != QMetaType::QDateTime) return QString();
    // The zone is a fixed offset of 3600 seconds from UTC without summer time: 12:00 UTC is
    // written as 13:00 in January and in July.
    return stringUsingFormat(value.toDateTime(), QStringLiteral("yyyy-MM-dd'T'HH:mm"), QTimeZone(3600));
}

AppFeedbackPanelHelper::Report AppFeedbackPanelHelper::makeReport(Choice choice, const AppInfo &app)
{
    const QString duplicates = duplicateInstallations(app);
    // The fifteen placeholders are filled strictly in order, so a new field needs its argument at
    // the same place. %li expects a long, hence the cast. The UUID field holds the SHA-1 of the
    // MAC address.
    QString body = makeString(
        "%@\n\n\n\nReport Type: %@\nAppInfo: %@\nAppConfig: %@\nAppIgnores: %@\nDuplicateInstallations: %@\nUUID: %@\n"
        "LanguageCode: %@\nErrorReports: %li\nConfigFileDate: %@\nLastFullScans: %@\nHardware: %@ [%@]\nSoftware: %@\nHelper: %@",
        prompt(choice, app), reportTypeText(choice), app.descriptionLong(), app.configFileEntry().descriptionLong(),
        appIgnores(app), duplicates, SHA1(QZHostInformation::macAddress()), languageCode(),
        static_cast<long>(defaultInt(QStringLiteral("AllowErrorreports"))), configFileDate(),
        makeString("%@", defaultArray(QStringLiteral("LastFullScans"))), _machineType(), architectureLabel(),
        operatingSystemVersionString(), PrivilegedInstallHelper::description());
    // Added before the replacements below, which leave it as it is because base64 uses neither of
    // the two characters.
    if (choice == UpdateError) body = makeString("%@\nUpdateErrorMessages: %@", body, settingsFileReport());
    // Must come before the next line, which would change the "?" and "&" in this text so that it
    // no longer matched.
    body.remove(QStringLiteral("?mt=12&uo=4"));
    // In a mailto link "&" and "?" separate fields, so the body carries look-alikes: "a?b=1&c=2"
    // becomes "a¿b=1ßc=2". Whoever reads addresses in a report has to turn them back. The
    // clipboard text contains them too.
    body.replace(QLatin1Char('&'), QChar(0x00DF)).replace(QLatin1Char('?'), QChar(0x00BF));

    QString subject = makeString("%@ v%@ (%i) App Problem Report [%@]", xq ? xq->appName() : QString(),
                                 xq ? xq->appVersionString() : QString(), xq ? xq->appBuildNumber() : 0, app.displayName());
    if (!duplicates.isEmpty()) subject += QStringLiteral(" DUPLICATE-INSTALLATIONS");
    return Report{makerSupportAddress(), subject, body};
}

QString AppFeedbackPanelHelper::mailLink(const Report &report)
{
    // Each part is encoded on its own, so nothing in a name can end the subject early.
    const QString link = mailtoURL(report.recipient, report.subject, report.body);
    // The limit applies to the encoded link, which is longer than the text: a single "ß" takes six
    // characters as "%C3%9F". A link of exactly the maximum length is left whole.
    return link.size() <= kMaximumMailLinkLength ? link : cutMailURL(link, kMaximumMailLinkLength);
}

QString AppFeedbackPanelHelper::clipboardText(const Report &report)
{
    // No length limit applies here, so this way delivers the complete body even when the mail link
    // would be cut.
    return makeString("RECIPIENT: %@\n\nSUBJECT: %@\n\nCONTENT: %@", report.recipient, report.subject, report.body);
}

void AppFeedbackPanelHelper::finishFeedbackPanel(QWidget *panel)
{
    // A null panel or another kind of widget gives null here, then no record, and the method
    // returns without a report.
    auto *feedback = qobject_cast<AppFeedbackPanel *>(panel);
    const std::shared_ptr<AppInfo> app = feedback ? feedback->appInfo : nullptr;
    const auto choice = selectedChoice(panel);
    if (!app || !choice) return;
    const Report report = makeReport(*choice, *app);
    // Shift is read when this runs and not when the button was pressed, so a delayed call could
    // miss it.
    if (Platform::Application::currentModifiers() & Qt::ShiftModifier) {
        putPlainTextOnClipboard(clipboardText(report));
        return;
    }
    openMailURL(mailLink(report));
}
