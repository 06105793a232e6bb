/*
 * Runs the life of a window's information sheet and problem report. Opening the information sheet
 * passes a row of checks, then fills the panel through a helper that lives for that one opening;
 * closing it hides the panel, drops the helper and, depending on the sender's tag, moves on to the
 * report. The report has checks of its own and ends in showFeedbackPanel(), directly or after a
 * warning is answered. The panels are kept between openings, while m_helper also marks the
 * information sheet as open, so closing has to clear it.
 */
#include "UIHelpers/InfoPanels/AppInfoSheetController.h"

#include "Engine/Velkora.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Application.h"
#include "Sources/CGIInfoHelper.h"
#include "UIHelpers/InfoPanels/AppFeedbackPanel.h"
#include "UIHelpers/InfoPanels/AppInfoPanel.h"
#include "UIHelpers/InfoPanels/AppInfoPanelHelper.h"

#include <QDialog>
#include <QFileInfo>

using namespace marlo;

namespace {

// The slash is added only when the setting lacks one, so both spellings of the site address give
// the same result.
QString faqAddress(const QString &anchor)
{
    QString site = CGIInfoHelper::websiteURL().toString();
    if (!site.endsWith(QLatin1Char('/'))) site += QLatin1Char('/');
    return site + QStringLiteral("velkora/faq.html#") + anchor;
}

// Returns void so that a caller can refuse and leave in a single return statement.
void refuseInfoSheet(const char *reason)
{
    xq_log_message(3, QString::fromUtf8(reason));
    Platform::Application::beep();
}

} // namespace

// The window is the QObject parent, so the controller is destroyed along with it.
AppInfoSheetController::AppInfoSheetController(QWidget *window) : QObject(window), m_window(window) {}

AppInfoSheetController::~AppInfoSheetController() = default;

AppInfoSheetController *AppInfoSheetController::forWindow(QWidget *window)
{
    if (!window) return nullptr;
    // Only direct children are searched; a controller that belongs to a window nested in this one
    // must not be taken for this window's own.
    if (auto *existing = window->findChild<AppInfoSheetController *>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    return new AppInfoSheetController(window);
}

AppInfoPanelHelper *AppInfoSheetController::appInfoPanelHelper() const { return m_helper; }

AppInfoPanel *AppInfoSheetController::appInfoPanel()
{
    // The pointer is a QPointer and turns null if the panel is destroyed, in which case a new one
    // is made. The signals are connected only on creation; connecting on each call would run the
    // handlers several times per click.
    if (!m_infoPanel) {
        m_infoPanel = new AppInfoPanel(m_window);
        connect(m_infoPanel, &AppInfoPanel::closePressed, this, &AppInfoSheetController::infoSelectionClosePressed);
        connect(m_infoPanel, &AppInfoPanel::managePressed, this, &AppInfoSheetController::manageButtonClicked);
    }
    return m_infoPanel;
}

AppFeedbackPanel *AppInfoSheetController::appFeedbackPanel()
{
    if (!m_feedbackPanel) {
        m_feedbackPanel = new AppFeedbackPanel(m_window);
        connect(m_feedbackPanel, &AppFeedbackPanel::choiceClicked, this, &AppInfoSheetController::reportAppFeedbackChoiceButtonClicked);
        connect(m_feedbackPanel, &AppFeedbackPanel::finishPressed, this, &AppInfoSheetController::reportAppFeedbackFinished);
    }
    return m_feedbackPanel;
}

bool AppInfoSheetController::hasAttachedSheet() const
{
    if (!m_window) return false;
    // Sheets are made with the window as parent, so its direct children suffice. A panel kept
    // after closing is hidden and does not count.
    for (QWidget *child : m_window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal) return true;
    return false;
}

void AppInfoSheetController::endSheet(QWidget *sheet)
{
    if (!sheet) return;
    // Focus is taken away while the sheet still shows, so the focused field sees its focus-out
    // first; a QLineEdit, for example, emits editingFinished then. The sheet is hidden, not
    // deleted, because it is used again.
    if (QWidget *focused = sheet->focusWidget()) focused->clearFocus();
    sheet->hide();
}

// ---- the information sheet

void AppInfoSheetController::appOpenInfoSheet(const std::shared_ptr<AppInfo> &app)
{
    XQ_ASSERT_MAIN_THREAD();
    if (popupExplanationImage && popupExplanationImage->isVisible()) popupExplanationImage->hide();

    std::shared_ptr<AppInfo> record = app;
    // The selection callbacks are optional; without them the count is 0.
    const int selected = m_selection.selectedRowCount ? m_selection.selectedRowCount() : 0;
    if (record) {
        // With two or more rows selected the selection is left alone; otherwise the shown record's
        // row becomes the selected one.
        if (selected <= 1 && m_selection.selectOnly) m_selection.selectOnly(record);
    } else {
        // A call with neither record nor selection ends here, before the counter and the checks
        // below.
        if (selected == 0) return;
        record = m_selection.selectedAppInfo ? m_selection.selectedAppInfo() : nullptr;
    }

    // Raised before the checks, so a refused opening counts as well.
    setDefaultInt(QStringLiteral("InfoWindowOpenCount"), defaultInt(QStringLiteral("InfoWindowOpenCount")) + 1);

    if (hasAttachedSheet()) return refuseInfoSheet("Error: can't open app-info-window as long as other sheets are open");
    // Reached when no sheet is visible but infoSelectionClosePressed() has not yet cleared the
    // helper.
    if (m_helper) return refuseInfoSheet("Error: can't open app-info-window as it is already open");
    // Has to come before the next check, which uses the record.
    if (!record) return refuseInfoSheet("Error: can't open app-info-window for nonexisting appinfo");
    if (!QFileInfo::exists(record->path())) return refuseInfoSheet("Error: can't open app-info-window for app that has been removed");

    AppInfoPanel *panel = appInfoPanel();
    // Stored in the panel because infoSelectionClosePressed() reads the record back from there.
    panel->appInfo = record;
    m_helper = new AppInfoPanelHelper(this);
    m_helper->finderCommentsTextView = appFinderCommentsTextView;
    m_helper->tagCompletions = tagCompletions;
    m_helper->populateInfoPanel(panel, record);
    panel->open();
    m_helper->loadWebViewContentForPanel(panel, record);
    emit infoSheetOpened(record);
}

void AppInfoSheetController::infoSelectionClosePressed(QObject *sender)
{
    AppInfoPanel *panel = m_infoPanel;
    // Hidden before the report starts, so that the two sheets are not shown together. A null panel
    // is accepted.
    endSheet(panel);
    if (sender && tag(sender) == 5) {
        const std::shared_ptr<AppInfo> record = panel ? panel->appInfo : nullptr;
        XQ_ASSERT(record);
        if (record) appReportFeedback(record, false);
    }
    if (m_helper) {
        // The helper is detached at once but deleted only when control returns to the event loop,
        // since this call may come from within one of its own handlers.
        m_helper->detachFromSheet();
        m_helper->deleteLater();
    }
    // The QPointer would clear itself only after the delayed deletion, and until then
    // appOpenInfoSheet() would refuse to open the sheet again.
    m_helper = nullptr;
}

void AppInfoSheetController::manageButtonClicked()
{
    // A null sender carries no tag, so the sheet closes without starting a report.
    infoSelectionClosePressed(nullptr);
    if (openSettingsWithIgnoreTab) openSettingsWithIgnoreTab();
}

// ---- the problem report

void AppInfoSheetController::appReportFeedback(const std::shared_ptr<AppInfo> &app, bool force)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!app) return;
    const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(app->path(), {false, false, true, true});

    // Comes before the test of `force`, which therefore cannot get round it.
    const QString unsupported = Velkora::checkUnsupportedReason();
    if (!unsupported.isEmpty()) {
        UserMessage message;
        message.identifier = QStringLiteral("FeedbackUnsupportedCopy");
        message.title = QStringLiteral("Sorry, you cannot send any feedback because your copy is unsupported");
        message.text = unsupported;
        message.button = QStringLiteral("D'Oh");
        userInteraction()->showMessage(message);
        return;
    }
    if (!force && app->hasIgnoredUpdate()) {
        UserMessage message;
        message.identifier = QStringLiteral("FeedbackIgnoredUpdate");
        message.text = localized(QStringLiteral(
            "Sorry, you cannot send any feedback for this app since you've ignored the newest version of this app. Please "
            "reset the ignored updates from the settings tab before submitting feedback."));
        message.details = {{QStringLiteral("path"), app->path()}};
        userInteraction()->showMessage(message);
        return;
    }
    const auto installed = app->installedVersion();
    const QString scannedBuild = installed ? installed->bv() : QString();
    const QVariant build = info.value(QStringLiteral("CFBundleVersion"));
    const QString currentBuild = build.isValid() ? build.toString() : QString();
    const ConfigFileEntry entry = app->configFileEntry();
    // Compares the build from the scan with the one in the bundle: "200" against "210" refuses the
    // report. A missing build on either side skips the check, as does a configuration entry that
    // alters version information, because differing texts then prove no change.
    if (!scannedBuild.isEmpty() && !currentBuild.isEmpty() && !entry.transformationNeededForBV().isValid() &&
        !entry.shouldFixupVersionInformation().isValid() && scannedBuild != currentBuild) {
        UserMessage message;
        message.identifier = QStringLiteral("FeedbackAppChangedSinceScan");
        message.text = localized(QStringLiteral(
            "Sorry, you cannot send feedback because this app might have been changed since the last scan and the "
            "displayed information might be outdated. Please 're-scan' the app first before submitting feedback."));
        message.details = {{QStringLiteral("path"), app->path()},
                           {QStringLiteral("scannedBundleVersion"), scannedBuild},
                           {QStringLiteral("bundleVersion"), currentBuild}};
        userInteraction()->showMessage(message);
        return;
    }
    const auto duplicates = app->duplicateInstallations();
    // An empty list or a single entry opens the panel at once; the warning needs at least two.
    if (duplicates.size() < 2) return showFeedbackPanel(app);

    // Installed more than once: the warning, then the FAQ entry, then the panel.
    QStringList lines;
    for (const auto &other : duplicates) {
        const auto version = other->installedVersion();
        // An installation without a known version is still listed, with empty quotes.
        lines.append(makeString("%@ (Version: '%@')", other->path(), version ? version->distinguishableVersion() : QString()));
    }
    UserQuestion warning;
    warning.identifier = QStringLiteral("FeedbackDuplicateInstallations");
    warning.title = localized(QStringLiteral("App Installed Multiple Times"));
    warning.text = makeLocalizedString("You are trying to submit feedback for an app that you have installed multiple "
                                       "times:\n\n%@\n\nPlease read the FAQ entry on how Velkora handles apps that have "
                                       "been installed in multiple versions before proceeding!",
                                       lines.join(QLatin1Char('\n')));
    warning.buttons = {localized(QStringLiteral("OK"))};
    warning.subject = QVariant::fromValue(app);
    // The answer can arrive after the window and its controller are gone, so the controller is
    // held weakly. The record is captured as a shared pointer and stays alive until then.
    QPointer<AppInfoSheetController> self(this);
    userInteraction()->ask(warning, [self, app](const UserAnswer &answer) {
        // A withdrawn question opens neither the FAQ page nor the panel.
        if (!self || answer.button == UserAnswer::kWithdrawn) return;
        open(QUrl(faqAddress(QStringLiteral("DOUBLE1"))));
        self->showFeedbackPanel(app);
    });
}

void AppInfoSheetController::showFeedbackPanel(const std::shared_ptr<AppInfo> &app)
{
    AppFeedbackPanel *panel = appFeedbackPanel();
    // The panel is reused, so it is filled anew for the record before it opens.
    AppFeedbackPanelHelper::populateFeedbackPanel(panel, app);
    panel->open();
    panel->appInfo = app;
    emit feedbackSheetOpened(app);
}

void AppInfoSheetController::reportAppFeedbackChoiceButtonClicked(QObject *)
{
    AppFeedbackPanelHelper::updateFeedbackPanel(m_feedbackPanel);
}

void AppInfoSheetController::reportAppFeedbackFinished(QObject *sender)
{
    AppFeedbackPanel *panel = m_feedbackPanel;
    // endSheet() only hides the panel, so its contents can still be read for sending.
    endSheet(panel);
    if (sender && tag(sender) == 600) AppFeedbackPanelHelper::finishFeedbackPanel(panel);
}

void AppInfoSheetController::closeSheets()
{
    // The null senders match neither tag 5 nor tag 600, so no report is opened or sent.
    if (m_infoPanel && m_infoPanel->isVisible()) infoSelectionClosePressed(nullptr);
    if (m_feedbackPanel && m_feedbackPanel->isVisible()) reportAppFeedbackFinished(nullptr);
}
