/*
 * Asks the user for an opinion of the application and leads on to rating buttons or a feedback
 * field. The constructor builds three pages in one frameless window, and showPage makes one of
 * them visible: the happy and problem answers switch pages, while the other buttons close the
 * window. Each of those closings passes through closeEvent, whose signal reaches windowWillClose
 * and runs closeBlock. Since that block may end the controller's life, handlers do their work with
 * members before they close the window.
 */
#include "Marlolib/Mac/QZRatingWindowController.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Bundle.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace marlo;

namespace {

// A missing key and an empty text both count as no page, because an invalid QVariant turns into an
// empty string.
bool hasPage(const QString &key)
{
    return !Platform::Bundle::main()->objectForInfoDictionaryKey(key).toString().isEmpty();
}

QLabel *textField(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return label;
}

QPushButton *button(QWidget *parent, const QString &title)
{
    return new QPushButton(shownAsWritten(title), parent);
}

} // namespace

// A frameless window has no title bar, so the controller has to supply its own close button.
// StrongFocus lets the window take keyboard focus by tabbing as well as by clicking.
QZEditableBorderlessWindow::QZEditableBorderlessWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setFocusPolicy(Qt::StrongFocus);
}

// The signal goes out before the base class handles the event, so receivers still find the window
// and its widgets alive.
void QZEditableBorderlessWindow::closeEvent(QCloseEvent *event)
{
    emit windowWillClose();
    QWidget::closeEvent(event);
}

// The picture replacements come first because the rating buttons fetch their icons by name further
// down. With no StoreProductPage but an AlternativetoProductPage, the name "icon-appstore" is
// given the other site's picture, and happyClicked later changes the button's text to match. With
// neither page, no picture is replaced and happyClicked disables the button.
QZRatingWindowController::QZRatingWindowController()
{
    // Stand-ins for missing rating sites' pictures.
    if (!hasPage(QStringLiteral("StoreProductPage")) && hasPage(QStringLiteral("AlternativetoProductPage")))
        setImageName(imageNamed(QStringLiteral("icon-alternativeto")), QStringLiteral("icon-appstore"));
    if (!hasPage(QStringLiteral("VelkoranetProductPage")) && hasPage(QStringLiteral("FilehorseProductPage")))
        setImageName(imageNamed(QStringLiteral("icon-filehorse")), QStringLiteral("icon-velkora"));

    const QString name = xq ? xq->appName() : QString();
    m_window = new QZEditableBorderlessWindow;
    // Closing also deletes the window, and with it the pages and buttons, which are its children.
    // Nothing may rely on them after a close.
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    m_window->setFixedSize(560, 320);
    auto *layout = new QVBoxLayout(m_window);

    auto *top = new QHBoxLayout;
    top->addStretch(1);
    closeButton = button(m_window, QStringLiteral("\u2715"));
    closeButton->setFlat(true);
    top->addWidget(closeButton);
    layout->addLayout(top);

    // The three pages share one vertical layout with equal stretch. Hidden widgets take no room in
    // a layout, so the visible page fills the space below the close button.
    initialView = new QWidget(m_window);
    auto *initial = new QVBoxLayout(initialView);
    // The label starts out empty, and introTextField and introText both point to it, so a change
    // through either shows in the same place.
    introTextField = textField(initialView, QString());
    introText = introTextField;
    initial->addWidget(introTextField, 1);
    auto *answers = new QHBoxLayout;
    happyButton = button(initialView, localized(QStringLiteral("Yes, I like it")));
    notsureButton = button(initialView, localized(QStringLiteral("Not sure")));
    problemButton = button(initialView, localized(QStringLiteral("I have problems")));
    answers->addWidget(happyButton);
    answers->addWidget(notsureButton);
    answers->addWidget(problemButton);
    initial->addLayout(answers);
    auto *later = new QHBoxLayout;
    notnowButton = button(initialView, localized(QStringLiteral("Not now")));
    dontshowButton = button(initialView, localized(QStringLiteral("Don't ask again")));
    dontshowButton->setFlat(true);
    later->addWidget(dontshowButton);
    later->addStretch(1);
    later->addWidget(notnowButton);
    initial->addLayout(later);
    layout->addWidget(initialView, 1);

    happyView = new QWidget(m_window);
    auto *happy = new QVBoxLayout(happyView);
    awesomeText = textField(happyView, makeLocalizedString("Awesome! Would you help %@ with a rating?", name));
    happy->addWidget(awesomeText, 1);
    rateappstoreButton = button(happyView, localized(QStringLiteral("    Rate on the App Store")));
    rateappstoreButton->setIcon(QPixmap::fromImage(imageNamed(QStringLiteral("icon-appstore"))));
    rateDownloadSiteButton = button(happyView, localized(QStringLiteral("    Rate on Velkora.net")));
    rateDownloadSiteButton->setIcon(QPixmap::fromImage(imageNamed(QStringLiteral("icon-velkora"))));
    happy->addWidget(rateappstoreButton);
    happy->addWidget(rateDownloadSiteButton);
    layout->addWidget(happyView, 1);

    angryView = new QWidget(m_window);
    auto *angry = new QVBoxLayout(angryView);
    sorryText = textField(angryView, localized(QStringLiteral("We are sorry to hear that. Please tell us what went wrong, so that we can fix it:")));
    angry->addWidget(sorryText);
    feedbackTextField = new QPlainTextEdit(angryView);
    angry->addWidget(feedbackTextField, 1);
    feedbackButton = button(angryView, localized(QStringLiteral("Send Feedback")));
    angry->addWidget(feedbackButton, 0, Qt::AlignRight);
    layout->addWidget(angryView, 1);

    connect(happyButton, &QPushButton::clicked, this, &QZRatingWindowController::happyClicked);
    connect(notsureButton, &QPushButton::clicked, this, &QZRatingWindowController::notsureClicked);
    connect(problemButton, &QPushButton::clicked, this, &QZRatingWindowController::problemsClicked);
    connect(notnowButton, &QPushButton::clicked, this, &QZRatingWindowController::notnowClicked);
    connect(closeButton, &QPushButton::clicked, this, &QZRatingWindowController::closeClicked);
    connect(dontshowButton, &QPushButton::clicked, this, &QZRatingWindowController::dontshowClicked);
    connect(rateDownloadSiteButton, &QPushButton::clicked, this, &QZRatingWindowController::rateDownloadSiteClicked);
    connect(rateappstoreButton, &QPushButton::clicked, this, &QZRatingWindowController::rateappstoreClicked);
    connect(feedbackButton, &QPushButton::clicked, this, &QZRatingWindowController::sendfeedbackClicked);
    // Every way of closing the window arrives through this one connection, so the button handlers
    // need not call closeBlock themselves.
    connect(m_window, &QZEditableBorderlessWindow::windowWillClose, this, &QZRatingWindowController::windowWillClose);
    // Must stay last: it shows the first page and sets fonts through the page, button and label
    // pointers assigned above.
    windowDidLoad();
}

// Disconnecting first keeps a late signal from reaching a controller that is being destroyed. The
// window is deleted later rather than at once, because this destructor may run from closeBlock,
// while the window is still inside its own closeEvent.
QZRatingWindowController::~QZRatingWindowController()
{
    if (m_window) {
        disconnect(m_window, nullptr, this, nullptr);
        m_window->deleteLater();
    }
}

void QZRatingWindowController::windowDidLoad()
{
    showPage(initialView);
    // Sizes in device-independent pixels, as the window is laid out.
    QFont buttons = m_window->font();
    // The fonts are copies of the window's font, so the family stays and only size and weight
    // change. closeButton and dontshowButton are not in the list and keep their default font.
    buttons.setPixelSize(18);
    buttons.setWeight(QFont::Light);
    for (QPushButton *b : {rateDownloadSiteButton, rateappstoreButton, notnowButton, happyButton, notsureButton, problemButton,
                           feedbackButton})
        b->setFont(buttons);
    QFont texts = m_window->font();
    texts.setPixelSize(14);
    texts.setWeight(QFont::Light);
    for (QLabel *t : {awesomeText, introText, sorryText}) t->setFont(texts);
}

void QZRatingWindowController::showPage(QWidget *page)
{
    // Exactly one page is visible as long as the argument is one of these three; any other pointer
    // would hide them all.
    for (QWidget *p : {initialView, happyView, angryView}) p->setVisible(p == page);
}

void QZRatingWindowController::showWindow()
{
    m_window->show();
    activateWindowIgnoringOtherApps(m_window);
}

void QZRatingWindowController::happyClicked()
{
    showPage(happyView);
    // Each button falls back in steps: its own site, then the replacement site with a new text,
    // then disabled. For example, with only FilehorseProductPage present, the first button is
    // disabled and the second reads "Rate on FileHorse". The tests must agree with those in the
    // constructor, or text and icon would name different sites.
    if (!hasPage(QStringLiteral("StoreProductPage"))) {
        if (hasPage(QStringLiteral("AlternativetoProductPage")))
            rateappstoreButton->setText(localized(QStringLiteral("    Rate on AlternativeTo")));
        else
            rateappstoreButton->setEnabled(false);
    }
    if (!hasPage(QStringLiteral("VelkoranetProductPage"))) {
        if (hasPage(QStringLiteral("FilehorseProductPage")))
            rateDownloadSiteButton->setText(localized(QStringLiteral("    Rate on FileHorse")));
        else
            rateDownloadSiteButton->setEnabled(false);
    }
}

void QZRatingWindowController::problemsClicked() { showPage(angryView); }
// "Not sure", "Not now" and the close button act alike: they store no setting, so nothing here
// keeps the question from being asked again.
void QZRatingWindowController::notsureClicked() { m_window->close(); }
void QZRatingWindowController::notnowClicked() { m_window->close(); }
void QZRatingWindowController::closeClicked() { m_window->close(); }

void QZRatingWindowController::rateDownloadSiteClicked()
{
    // The page is opened before the window closes, since closing runs closeBlock. The number
    // passed is the same whichever site the button's text names.
    if (xq) xq->openURL(6);
    m_window->close();
}

void QZRatingWindowController::rateappstoreClicked()
{
    if (xq) xq->openURL(5);
    m_window->close();
}

void QZRatingWindowController::sendfeedbackClicked()
{
    // The text has to be read before the close, which deletes the field. An empty text is passed
    // on as well.
    if (xq) xq->sendSupportRequestMail(feedbackTextField->toPlainText());
    m_window->close();
}

void QZRatingWindowController::dontshowClicked()
{
    // The name is fetched into a local before the close, so the question below needs no member of
    // this object. closeBlock has therefore already run when the alert appears.
    const QString name = xq ? xq->appName() : QString();
    m_window->close();
    // The window is gone; this controller may be too, once the alert returns.
    const int answer = alert(localized(QStringLiteral("Confirmation")),
                             makeLocalizedString("%@ asks for your feedback only rarely and at maximum only once per app-version. Are you sure you want to turn this off completely?", name),
                             localized(QStringLiteral("Cancel")), localized(QStringLiteral("Turn off feedback dialog")), QString());
    // Only the answer 1001 stores the setting; after any other answer it stays as it was, though
    // the rating window is closed all the same.
    if (answer == 1001) setDefaultInt(QStringLiteral("marlolib_dontaskagain"), 1);
}

void QZRatingWindowController::windowWillClose()
{
    // An unset closeBlock is skipped. Nothing follows the call, so no member is used after the
    // block returns.
    if (closeBlock) closeBlock();
}
