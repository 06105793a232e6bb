/*
 * Puts the stages of an update session before the user and carries the answers back. One alert
 * window asks about an offered version, and one status window, created on first need and reused,
 * covers checking, downloading, unpacking, the install question and installing. The buttons act
 * through two stored callbacks, m_cancel and m_installReply, which the driver sets or clears as
 * stages change, so a click can only answer what is still being asked. Answers leave through
 * dispatch_async_main rather than from inside a click handler. Where the current alert presenter
 * is not the widget one, the two questions become alert requests instead of windows.
 * dismissUpdateInstallation drops the callbacks and both windows.
 */
#include "SelfUpdate/StandardUserDriver.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Bundle.h"
#include "Platform/ByteCountFormatter.h"
#include "Platform/HttpTransfer.h"
#include "Platform/Workspace.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace marlo;

namespace {

// Cap on the body of downloaded release notes, passed to the request as maxBodyBytes.
constexpr qint64 kMaximumReleaseNotesBytes = 1024 * 1024;
// Longest notes text put into an alert request, which gets plain text instead of the scrolling
// browser; the ellipsis comes on top of it.
constexpr int kPlainNotesLength = 1500;

// The text is selectable so that a version or an error can be copied. Word wrap makes the height
// depend on the width, which is why the windows fix their width and ask sizeHint() only for the
// height.
QLabel *plainLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);   // versions and names from the feed are shown as written
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Changes the visible text and the accessible name together, so a screen reader does not keep
// announcing the text of an earlier stage.
void setText(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setAccessibleName(text);
}

QPushButton *button(const QString &objectName, const QString &title, QWidget *parent)
{
    // Qt reads a single "&" in a button title as the mark of a shortcut letter, so it is doubled
    // to be shown: "Save & Quit" becomes "Save && Quit". The accessible name takes the title
    // undoubled.
    auto *b = new QPushButton(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    b->setObjectName(objectName);
    b->setAccessibleName(title);
    // In a QDialog push buttons are auto-default, so Return would press whichever has the focus.
    // With that off, Return goes to the button given setDefault(true).
    b->setAutoDefault(false);
    return b;
}

// The program's icon where it has one, else the style's information icon.
QLabel *iconLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("icon"));
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) icon = parent->style()->standardIcon(QStyle::SP_MessageBoxInformation);
    label->setPixmap(icon.pixmap(64, 64));
    label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    label->setFixedWidth(80);
    return label;
}

// The window of the updater: its title, named for screen readers.
void setUpWindow(QDialog *window, const QString &objectName)
{
    window->setObjectName(objectName);
    window->setWindowTitle(localized(QStringLiteral("Software Update")));
    window->setAccessibleName(window->windowTitle());
    window->setModal(false);
}

// A window's first line: bold, `scale` times the size of the others.
QLabel *boldTitle(QWidget *parent, double scale)
{
    QLabel *label = plainLabel(QStringLiteral("title"), parent);
    QFont bold = label->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * scale);
    label->setFont(bold);
    return label;
}

// The program's icon at the left, the texts with the buttons under them at the right.
void layOut(QDialog *window, QVBoxLayout *text, QHBoxLayout *buttons, int width)
{
    // Both layouts arrive without a parent; adding them here hands them, and the widgets they
    // hold, to the window's own layout.
    text->addLayout(buttons);
    auto *layout = new QHBoxLayout(window);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addWidget(iconLabel(window));
    layout->addLayout(text, 1);
    window->setFixedWidth(width);
}

// Needs the window's final size, so callers show the window first and move it afterwards. On an
// available area of 1440 by 875 at the origin, the centre is (719, 437), and a window of 400 by
// 200 goes to (519, 337). Without a screen the window stays where it is.
void centerOnScreen(QWidget *window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

// Turns notes into text for an alert. Markup is rendered through a QTextDocument and read back, so
// tags do not appear as text. Trimming comes before measuring: a text of 1500 characters after
// trimming stays whole, while one of 1501 is cut to 1500 plus an ellipsis.
QString plainNotes(const QString &notes)
{
    QString text = notes;
    if (Qt::mightBeRichText(notes)) {
        QTextDocument document;
        document.setHtml(notes);
        text = document.toPlainText();
    }
    text = text.trimmed();
    if (text.size() > kPlainNotesLength) text = text.left(kPlainNotesLength) + QStringLiteral("…");
    return text;
}

} // namespace

// ---- Release notes

ReleaseNotesBrowser::ReleaseNotesBrowser(QWidget *parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("releaseNotes"));
    setAccessibleName(localized(QStringLiteral("Release Notes")));
    // With both settings off, a click neither navigates the browser away from the notes nor opens
    // anything by itself; it only emits anchorClicked. The handler passes web and mail links to
    // the workspace and ignores other schemes, including a bare "#section" link, whose scheme is
    // empty.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("mailto"))
            Platform::Workspace::sharedWorkspace()->openURL(url);
    });
}

// Uses the same test for markup as plainNotes, so the window and the alert agree on what counts as
// HTML. Plain notes go through setPlainText to keep their line breaks.
void ReleaseNotesBrowser::setNotes(const QString &notes)
{
    if (Qt::mightBeRichText(notes)) setHtml(notes);
    else setPlainText(notes);
}

// QTextBrowser asks here for whatever the document refers to, such as images and style sheets. The
// empty answer means the notes are shown from their own text alone, with nothing read from disk or
// fetched.
QVariant ReleaseNotesBrowser::loadResource(int, const QUrl &) { return {}; }

// ---- "A new version is available"

UpdateAlertWindow::UpdateAlertWindow(const UpdateOffer &offer, const QString &appName, QWidget *parent) : QDialog(parent)
{
    setUpWindow(this, QStringLiteral("updateAlertWindow"));
    m_title = boldTitle(this, 1.15);
    setText(m_title, StandardUserDriver::updateFoundTitle(appName));
    m_message = plainLabel(QStringLiteral("message"), this);
    setText(m_message, StandardUserDriver::updateFoundMessage(appName, offer));
    m_notesLabel = plainLabel(QStringLiteral("releaseNotesLabel"), this);
    QFont notesFont = m_notesLabel->font();
    notesFont.setBold(true);
    m_notesLabel->setFont(notesFont);
    setText(m_notesLabel, localized(QStringLiteral("Release Notes:")));
    m_notes = new ReleaseNotesBrowser(this);
    m_notes->setMinimumHeight(220);
    m_notesLabel->setBuddy(m_notes);

    m_skip = button(QStringLiteral("skipButton"), localized(QStringLiteral("Skip This Version")), this);
    m_remind = button(QStringLiteral("remindButton"), localized(QStringLiteral("Remind Me Later")), this);
    m_install = button(QStringLiteral("installButton"), localized(QStringLiteral("Install")), this);
    m_install->setDefault(true);
    connect(m_skip, &QPushButton::clicked, this, [this] { choose(UpdateUserDriver::UpdateChoice::SkipThisVersion); });
    connect(m_remind, &QPushButton::clicked, this, [this] { choose(UpdateUserDriver::UpdateChoice::RemindMeLater); });
    connect(m_install, &QPushButton::clicked, this, [this] { choose(UpdateUserDriver::UpdateChoice::Install); });

    auto *text = new QVBoxLayout;
    text->addWidget(m_title);
    text->addWidget(m_message);
    text->addSpacing(8);
    text->addWidget(m_notesLabel);
    text->addWidget(m_notes, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_skip);
    buttons->addStretch(1);
    buttons->addWidget(m_remind);
    buttons->addWidget(m_install);
    text->addSpacing(8);
    layOut(this, text, buttons, kWidth);
    resize(kWidth, sizeHint().height());
}

// Blank notes hide both the heading and the browser, and the window then shrinks to the height
// that is left. Text that arrives later brings them back, so this can be called again after a
// loading message.
void UpdateAlertWindow::setReleaseNotes(const QString &notes)
{
    const bool shown = !notes.trimmed().isEmpty();
    m_notesLabel->setVisible(shown);
    m_notes->setVisible(shown);
    if (shown) m_notes->setNotes(notes);
    resize(kWidth, sizeHint().height());
}

// For the driver's own words, such as the loading message, which take the place of the notes. They
// are set as plain text, without the guess about markup that setNotes makes.
void UpdateAlertWindow::setReleaseNotesMessage(const QString &message)
{
    m_notesLabel->setVisible(true);
    m_notes->setVisible(true);
    m_notes->setPlainText(message);
}

// Escape and the window's close button both reach a QDialog through reject(), so leaving the
// window without pressing a button counts as "Remind Me Later" and the updater still gets an
// answer.
void UpdateAlertWindow::reject() { choose(UpdateUserDriver::UpdateChoice::RemindMeLater); }

// The single way out for all three buttons and reject(). m_answered lets just the first answer
// through, so a second click or an Escape that follows cannot send another choice for the same
// offer.
void UpdateAlertWindow::choose(UpdateUserDriver::UpdateChoice choice)
{
    if (m_answered) return;
    m_answered = true;
    hide();
    emit chosen(choice);
}

// ---- Checking, downloading, installing

UpdateStatusWindow::UpdateStatusWindow(const QString &appName, QWidget *parent) : QDialog(parent), m_appName(appName)
{
    setUpWindow(this, QStringLiteral("updateStatusWindow"));
    m_title = boldTitle(this, 1.0);
    m_detail = plainLabel(QStringLiteral("detail"), this);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progress"));
    m_bar->setTextVisible(false);
    m_cancel = button(QStringLiteral("cancelButton"), localized(QStringLiteral("Cancel")), this);
    m_install = button(QStringLiteral("installButton"), localized(QStringLiteral("Install and Relaunch")), this);
    connect(m_cancel, &QPushButton::clicked, this, &UpdateStatusWindow::cancelRequested);
    connect(m_install, &QPushButton::clicked, this, &UpdateStatusWindow::installRequested);

    auto *text = new QVBoxLayout;
    text->addWidget(m_title);
    text->addWidget(m_bar);
    text->addWidget(m_detail);
    text->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_install);
    layOut(this, text, buttons, kWidth);
    // Starts in a complete state, so the window has its texts and the right buttons before the
    // driver names a stage.
    showChecking();
}

// An empty detail line is hidden, not left as a gap, and the height is recomputed because wrapped
// texts differ in length between stages. The bar shows no text of its own, so it takes the title
// as its accessible name.
void UpdateStatusWindow::setTexts(const QString &title, const QString &detail)
{
    setText(m_title, title);
    setText(m_detail, detail);
    m_detail->setVisible(!detail.isEmpty());
    m_bar->setAccessibleName(title);
    resize(kWidth, sizeHint().height());
}

// Like the other stage methods, sets the bar and both buttons completely, so it does not matter
// which stage was shown before. The range 0 to 0 makes QProgressBar show a busy indicator instead
// of a share.
void UpdateStatusWindow::showChecking()
{
    setTexts(localized(QStringLiteral("Checking for updates…")), QString());
    m_bar->setVisible(true);
    m_bar->setRange(0, 0);
    m_cancel->setEnabled(true);
    m_install->setVisible(false);
}

// An expected size of zero or less means the size is unknown: the detail is then just the amount
// received and the bar is busy. A negative received count is shown as zero.
void UpdateStatusWindow::showDownloading(qint64 received, qint64 expected)
{
    const QString done = Platform::ByteCountFormatter::stringFromByteCount(qMax<qint64>(received, 0));
    const QString detail = expected > 0
                               ? makeLocalizedString("%@ of %@", done, Platform::ByteCountFormatter::stringFromByteCount(expected))
                               : done;
    setTexts(localized(QStringLiteral("Downloading update…")), detail);
    m_bar->setVisible(true);
    if (expected > 0) {
        // Whole thousandths: a range in bytes would overflow an int for large downloads.
        m_bar->setRange(0, 1000);
        // The multiplication is done in 64 bits before dividing: 3,500,000 of 14,000,000 bytes
        // gives 250 of 1000. The bounds hold the value in range when more arrives than was
        // announced.
        m_bar->setValue(int(qBound(qint64(0), received * 1000 / expected, qint64(1000))));
    } else {
        m_bar->setRange(0, 0);
    }
    m_bar->setAccessibleDescription(detail);
    m_cancel->setEnabled(true);
    m_install->setVisible(false);
}

void UpdateStatusWindow::showExtracting()
{
    setTexts(localized(QStringLiteral("Verifying and unpacking update…")), QString());
    m_bar->setVisible(true);
    m_bar->setRange(0, 0);
    // Disabling Cancel also stops Escape and the close button, because reject() looks at this
    // button's state.
    m_cancel->setEnabled(false);
    m_install->setVisible(false);
}

// Here Cancel and Install stand side by side and answer the same question, so the bar gives way to
// them. Install becomes the default button, which Return presses.
void UpdateStatusWindow::showReadyToInstall(const QString &version)
{
    setTexts(localized(QStringLiteral("Ready to Install")),
             makeLocalizedString("%@ %@ has been downloaded and verified. %@ will quit and open again.", m_appName, version,
                                 m_appName));
    m_bar->setVisible(false);
    m_cancel->setEnabled(true);
    m_install->setVisible(true);
    m_install->setDefault(true);
}

void UpdateStatusWindow::showInstalling()
{
    setTexts(localized(QStringLiteral("Installing update…")), QString());
    m_bar->setVisible(true);
    m_bar->setRange(0, 0);
    m_cancel->setEnabled(false);
    m_install->setVisible(false);
}

// Does not call QDialog::reject(), so the window stays open until the driver hides it. Escape or
// the close button asks for a cancel where the Cancel button would, and does nothing during
// unpacking and installing.
void UpdateStatusWindow::reject()
{
    if (m_cancel->isEnabled()) emit cancelRequested();
}

// ---- The driver

StandardUserDriver::StandardUserDriver(const QString &hostBundlePath, SelfUpdaterUserDriverDelegate *delegate)
    : m_delegate(delegate)
{
    const Platform::Bundle bundle(hostBundlePath);
    m_appName = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    if (m_appName.isEmpty()) m_appName = QStringLiteral("Velkora");
}

// The windows are created without a parent, so nothing else deletes them. They are deleted
// directly, not by deleteLater(), and deleting a null pointer does nothing.
StandardUserDriver::~StandardUserDriver()
{
    delete m_alert.data();
    delete m_status.data();
}

QString StandardUserDriver::updateFoundTitle(const QString &appName)
{
    return makeLocalizedString("A new version of %@ is available!", appName);
}

QString StandardUserDriver::updateFoundMessage(const QString &appName, const UpdateOffer &offer)
{
    return makeLocalizedString("%@ %@ is now available; you have %@. Would you like to install it now?", appName, offer.version,
                               offer.installedVersion);
}

// Decides how questions are asked. With any other presenter in place, offers and the install
// question go to it as alert requests, so whoever answers alerts there also answers these.
bool StandardUserDriver::showsWindows()
{
    return dynamic_cast<WidgetAlertPresenter *>(Platform::AlertPresenter::current()) != nullptr;
}

// Creates the status window on first use and connects its buttons once. The handlers look up the
// callbacks at the time of the click, which lets one window serve each stage of a session.
UpdateStatusWindow *StandardUserDriver::statusWindowShown()
{
    if (!m_status) {
        m_status = new UpdateStatusWindow(m_appName);
        connect(m_status, &UpdateStatusWindow::cancelRequested, this, [this] {
            // The install question comes first, because cancelling there is an answer to it and
            // not the stopping of a download. std::exchange empties the member before the call is
            // queued, so a second click finds nothing left to call.
            if (m_installReply) {
                const auto reply = std::exchange(m_installReply, {});
                dispatch_async_main([reply] { reply(InstallChoice::Cancel); });
            } else if (m_cancel) {
                const auto cancel = std::exchange(m_cancel, {});
                // The callback runs later, so the window shows at once that the click was taken
                // and accepts no second one.
                m_status->titleLabel()->setText(localized(QStringLiteral("Cancelling…")));
                m_status->cancelButton()->setEnabled(false);
                dispatch_async_main(cancel);
            }
        });
        connect(m_status, &UpdateStatusWindow::installRequested, this, [this] {
            if (!m_installReply) return;
            const auto reply = std::exchange(m_installReply, {});
            dispatch_async_main([reply] { reply(InstallChoice::InstallAndRelaunch); });
        });
    }
    // Centres only when the window comes up from hidden; a window the user has moved is not pulled
    // back at the next stage.
    if (!m_status->isVisible()) {
        m_status->show();
        centerOnScreen(m_status);
    }
    return m_status;
}

// Can run inside the window's own chosen signal, so the window is deleted later and not while its
// code is still on the stack. hide() does not pass through reject(), so an alert closed this way
// sends no choice.
void StandardUserDriver::closeAlertWindow()
{
    if (!m_alert) return;
    m_alert->hide();
    m_alert->deleteLater();
    m_alert = nullptr;
}

void StandardUserDriver::showCheckingForUpdates(std::function<void()> cancel)
{
    m_cancel = std::move(cancel);
    // Must be cleared, since the Cancel button prefers an install reply to m_cancel and would
    // otherwise answer an earlier question.
    m_installReply = {};
    statusWindowShown()->showChecking();
    activateWindowIgnoringOtherApps(m_status);
}

void StandardUserDriver::showUpdateFound(const UpdateOffer &offer, bool userInitiated, bool immediateFocus,
                                         std::function<void(UpdateChoice)> reply)
{
    // An update found in the background: the application may show it itself.
    if (!userInitiated && m_delegate && !m_delegate->standardUserDriverShouldHandleShowingScheduledUpdate(immediateFocus)) {
        m_delegate->standardUserDriverWillHandleShowingUpdate(false, m_alert);
        // The updater still gets an answer, Dismissed, though no window of this driver was shown.
        dispatch_async_main([reply] { reply(UpdateChoice::Dismissed); });
        return;
    }
    m_cancel = {};
    // Only hidden, so that the download can use the same window again if the user chooses to
    // install.
    if (m_status) m_status->hide();
    closeAlertWindow();

    if (!showsWindows()) {
        if (m_delegate) m_delegate->standardUserDriverWillHandleShowingUpdate(true, nullptr);
        Platform::AlertRequest request;
        request.title = updateFoundTitle(m_appName);
        request.message = updateFoundMessage(m_appName, offer);
        request.informativeText = plainNotes(offer.item.releaseNotes);
        request.buttons = {localized(QStringLiteral("Install")), localized(QStringLiteral("Skip This Version")),
                           localized(QStringLiteral("Remind Me Later"))};
        request.style = Platform::AlertStyle::Informational;
        request.modal = false;
        Platform::AlertPresenter::current()->presentNonModal(request, [reply](const Platform::AlertResponse &response) {
            // Follows the order of request.buttons: 1000 is the first button, 1001 the second.
            // Whatever else comes back counts as "Remind Me Later", so an unexpected answer
            // neither installs nor skips a version. A change to the order of the buttons must be
            // made here too.
            const UpdateChoice choice = response.button == 1000   ? UpdateChoice::Install
                                        : response.button == 1001 ? UpdateChoice::SkipThisVersion
                                                                  : UpdateChoice::RemindMeLater;
            dispatch_async_main([reply, choice] { reply(choice); });
        });
        return;
    }

    m_alert = new UpdateAlertWindow(offer, m_appName);
    connect(m_alert, &UpdateAlertWindow::chosen, this, [this, reply](UpdateChoice choice) {
        closeAlertWindow();
        dispatch_async_main([reply, choice] { reply(choice); });
    });
    // Comes before show(), so the window first appears with its notes, the loading message or
    // neither, already at the matching height.
    loadReleaseNotes(offer);
    if (m_delegate) m_delegate->standardUserDriverWillHandleShowingUpdate(true, m_alert);
    m_alert->show();
    centerOnScreen(m_alert);
    if (userInitiated || immediateFocus) activateWindowIgnoringOtherApps(m_alert);
}

// Notes carried in the offer win over a link. Without them, only an https link is fetched; a
// missing or malformed link, or one with another scheme, hides the notes. Needs m_alert to be set.
void StandardUserDriver::loadReleaseNotes(const UpdateOffer &offer)
{
    // Numbers each load, so a reply can be matched to the alert it was meant for. If a second
    // offer raises the count from 1 to 2, the reply to request 1 is dropped.
    const quint64 request = ++m_notesRequest;
    if (!offer.item.releaseNotes.trimmed().isEmpty()) {
        m_alert->setReleaseNotes(offer.item.releaseNotes);
        return;
    }
    const QUrl link(offer.item.releaseNotesLink, QUrl::StrictMode);
    if (offer.item.releaseNotesLink.isEmpty() || link.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        m_alert->setReleaseNotes(QString());
        return;
    }
    m_alert->setReleaseNotesMessage(localized(QStringLiteral("Loading release notes…")));
    Platform::HttpRequest notes(link);
    notes.httpsOnly = true;
    notes.maxBodyBytes = kMaximumReleaseNotesBytes;
    notes.timeoutSeconds = 30;
    QPointer<StandardUserDriver> self(this);
    Platform::performHttpRequestAsync(notes, [self, request](const Platform::HttpResponse &response) {
        // The reply may come after the driver or the alert has gone, or when the alert belongs to
        // a newer offer; the three tests cover these in turn.
        if (!self || !self->m_alert || request != self->m_notesRequest) return;
        if (response.succeeded() && response.status == 200) self->m_alert->setReleaseNotes(QString::fromUtf8(response.body));
        else self->m_alert->setReleaseNotesMessage(localized(QStringLiteral("The release notes could not be loaded.")));
    });
}

void StandardUserDriver::showDownloadStarted(std::function<void()> cancel)
{
    m_cancel = std::move(cancel);
    m_installReply = {};
    // No size is known yet, so -1 gives a busy bar until progress reports an expected size.
    statusWindowShown()->showDownloading(0, -1);
}

// Updates the window only if there is one. A report that comes after the session was dismissed
// therefore does not bring a window back.
void StandardUserDriver::showDownloadProgress(qint64 received, qint64 expected)
{
    if (m_status) m_status->showDownloading(received, expected);
}

void StandardUserDriver::showExtractingUpdate()
{
    m_cancel = {};
    statusWindowShown()->showExtracting();
}

void StandardUserDriver::showReadyToInstall(const UpdateOffer &offer, std::function<void(InstallChoice)> reply)
{
    // The download is over, so from here Cancel may only answer the install question.
    m_cancel = {};
    if (!showsWindows()) {
        if (m_status) m_status->hide();
        Platform::AlertRequest request;
        request.title = localized(QStringLiteral("Ready to Install"));
        request.message = makeLocalizedString("%@ %@ has been downloaded and verified. %@ will quit and open again.", m_appName,
                                              offer.version, m_appName);
        request.buttons = {localized(QStringLiteral("Install and Relaunch")), localized(QStringLiteral("Cancel"))};
        request.style = Platform::AlertStyle::Informational;
        request.modal = false;
        Platform::AlertPresenter::current()->presentNonModal(request, [reply](const Platform::AlertResponse &response) {
            // Only the first button installs; any other response cancels.
            const InstallChoice choice = response.button == 1000 ? InstallChoice::InstallAndRelaunch : InstallChoice::Cancel;
            dispatch_async_main([reply, choice] { reply(choice); });
        });
        return;
    }
    // Stored before the window shows its Install button, whose handler does nothing without a
    // reply.
    m_installReply = std::move(reply);
    statusWindowShown()->showReadyToInstall(offer.version);
    activateWindowIgnoringOtherApps(m_status);
}

void StandardUserDriver::showInstallingUpdate()
{
    m_cancel = {};
    m_installReply = {};
    statusWindowShown()->showInstalling();
}

// The request lists no buttons, and any response to it counts as the acknowledgement.
void StandardUserDriver::showUpToDate(const UpdateOffer &versions, std::function<void()> acknowledged)
{
    m_cancel = {};
    if (m_status) m_status->hide();
    Platform::AlertRequest request;
    request.title = localized(QStringLiteral("You're up to date!"));
    request.message = makeLocalizedString("%@ %@ is the newest version.", m_appName, versions.installedVersion);
    request.style = Platform::AlertStyle::Informational;
    request.modal = false;
    Platform::AlertPresenter::current()->presentNonModal(request, [acknowledged](const Platform::AlertResponse &) {
        dispatch_async_main(acknowledged);
    });
}

// Can follow any stage, so it drops both callbacks and takes down both windows before the alert
// appears. None of the dropped callbacks is called; only acknowledged is.
void StandardUserDriver::showUpdateError(const QString &message, std::function<void()> acknowledged)
{
    m_cancel = {};
    m_installReply = {};
    if (m_status) m_status->hide();
    closeAlertWindow();
    Platform::AlertRequest request;
    request.title = localized(QStringLiteral("Update Error"));
    request.message = message;
    request.style = Platform::AlertStyle::Warning;
    request.modal = false;
    Platform::AlertPresenter::current()->presentNonModal(request, [acknowledged](const Platform::AlertResponse &) {
        dispatch_async_main(acknowledged);
    });
}

// The offer takes precedence over the status window, and a hidden window is passed over, not shown
// again.
void StandardUserDriver::showUpdateInFocus()
{
    if (m_alert && m_alert->isVisible()) activateWindowIgnoringOtherApps(m_alert);
    else if (m_status && m_status->isVisible()) activateWindowIgnoringOtherApps(m_status);
}

// Ends the display of a session without calling any callback. Raising m_notesRequest makes a notes
// reply still under way count as outdated. The status window is discarded too, and
// statusWindowShown() builds a new one for the next session.
void StandardUserDriver::dismissUpdateInstallation()
{
    m_cancel = {};
    m_installReply = {};
    ++m_notesRequest;
    closeAlertWindow();
    if (m_status) {
        m_status->hide();
        m_status->deleteLater();
        m_status = nullptr;
    }
}
