/*
 * Puts the question about a major update either in this dialog or as a request to the current
 * alert presenter, with the same title, message and results. runModal chooses the way. In the
 * window the endings go through done(), whose argument exec() hands back: the button slots,
 * reject() and closeEvent each lead to it with their own value. The warning text has to be set, or
 * collapsed, before runModal, because the presenter path reads it from the widgets.
 */
#include "UIHelpers/Blocks/AlertWindowController.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/WidgetAlertPresenter.h"
#include "Marlolib/Marlolib/Format.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Application.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

using namespace marlo;

// One source for the window title, the bold heading and the presenter's request, so the three
// cannot differ.
QString AlertWindowController::titleText()
{
    return localized(QStringLiteral("Major App Update"));
}

QString AlertWindowController::messageText()
{
    return localized(QStringLiteral(
        "This update seems to be to a major new app version. If this is a commercial app, the update may require a "
        "new license. Please continue only if you are sure that this is a free app or that your existing license "
        "ensures you can use the new version."));
}

AlertWindowController::AlertWindowController(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CustomAlertWindow"));
    setWindowTitle(titleText());
    setModal(true);
    setFixedSize(kWidth, kHeight);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);

    auto *top = new QHBoxLayout;
    top->setSpacing(16);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("iconView"));
    icon->setFixedSize(64, 64);
    // The named image is tried first, then the application's own icon. If both are null, the label
    // stays empty but still takes its 64 by 64 pixels.
    QImage image = imageNamed(QStringLiteral("AppIcon"));
    if (image.isNull()) image = Platform::Application::applicationIconImage();
    if (!image.isNull())
        icon->setPixmap(QPixmap::fromImage(image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    top->addWidget(icon, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto *title = new QLabel(titleText(), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPixelSize(14);
    title->setFont(bold);
    texts->addWidget(title);
    auto *message = new QLabel(messageText(), this);
    message->setObjectName(QStringLiteral("messageLabel"));
    QFont small = message->font();
    small.setPixelSize(12);
    message->setFont(small);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    texts->addWidget(message);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    m_teamInfoLabelText = new QLabel(localized(QStringLiteral("Our team has added this important information to this update:")), this);
    m_teamInfoLabelText->setObjectName(QStringLiteral("teamInfoLabelText"));
    QFont label = m_teamInfoLabelText->font();
    label.setPixelSize(12);
    label.setBold(true);
    m_teamInfoLabelText->setFont(label);
    layout->addWidget(m_teamInfoLabelText);

    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("warningMessageView"));
    frame->setFrameShape(QFrame::StyledPanel);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    m_warningMessage = new QTextEdit(frame);
    m_warningMessage->setObjectName(QStringLiteral("warningMessage"));
    m_warningMessage->setReadOnly(true);
    m_warningMessage->setFrameShape(QFrame::NoFrame);
    m_warningMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont warning = m_warningMessage->font();
    warning.setPixelSize(12);
    m_warningMessage->setFont(warning);
    // White on a dark palette, black otherwise.
    QPalette palette = m_warningMessage->palette();
    palette.setColor(QPalette::Text, Platform::Application::effectiveAppearanceIsDark() ? Qt::white : Qt::black);
    m_warningMessage->setPalette(palette);
    frameLayout->addWidget(m_warningMessage);
    m_warningMessageView = frame;
    layout->addWidget(frame, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(localized(QStringLiteral("Cancel")), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_continueButton = new QPushButton(localized(QStringLiteral("Continue")), this);
    m_continueButton->setObjectName(QStringLiteral("continueButton"));
    // The order in this list is the order on screen. As auto-default buttons, whichever of the two
    // has the focus is pressed by Return.
    for (QPushButton *b : {m_cancelButton, m_continueButton}) {
        b->setMinimumWidth(90);
        b->setAutoDefault(true);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(m_cancelButton, &QPushButton::clicked, this, &AlertWindowController::cancelButtonClicked);
    connect(m_continueButton, &QPushButton::clicked, this, &AlertWindowController::continueButtonClicked);
    m_cancelButton->setFocus();
    fitToScreen(this);
}

// To be called at most once and before runModal: each call takes another 90 pixels off, so a
// height of 330 becomes 240, and a second call would leave 150. The hidden frame also makes
// runThroughPresenter leave the text out.
void AlertWindowController::collapseWarningText()
{
    m_warningMessageView->hide();
    m_teamInfoLabelText->hide();
    const QRect frame = geometry();
    // With a fixed size the minimum and maximum are equal, so a plain resize would have no effect;
    // the limits themselves must move.
    setFixedSize(frame.width(), frame.height() - kCollapsedHeightChange);
    setGeometry(QRect(frame.topLeft(), size()));
}

void AlertWindowController::cancelButtonClicked()
{
    done(0);
}

void AlertWindowController::continueButtonClicked()
{
    done(1);
}

// The base handler is not called, because it would go through reject(), which counts as Cancel
// here. The visibility test keeps a late close from replacing the result of a run that has already
// ended.
void AlertWindowController::closeEvent(QCloseEvent *event)
{
    // The close button stops the modal run (not a Cancel); the window closes.
    if (isVisible()) done(kModalResponseStop);
    event->accept();
}

void AlertWindowController::reject()
{
    // Escape is the Cancel button.
    cancelButtonClicked();
}

int AlertWindowController::runModal()
{
    if (!dynamic_cast<WidgetAlertPresenter *>(Platform::AlertPresenter::current())) return runThroughPresenter();
    // Brought to the front once the modal run has shown it.
    QTimer::singleShot(0, this, [this] { activateWindowIgnoringOtherApps(this); });
    // Set again, since the caller may have moved the focus after construction.
    m_cancelButton->setFocus();
    return exec();
}

int AlertWindowController::runThroughPresenter()
{
    Platform::AlertRequest request;
    request.title = titleText();
    request.message = messageText();
    // Tests isHidden() and not isVisible(): the dialog is not shown on this path, so isVisible()
    // would be false for the frame even without a collapse.
    if (!m_warningMessageView->isHidden()) request.informativeText = m_warningMessage->toPlainText();
    // The order fixes the answers below: the first button is 1000, the second 1001. Swapping them
    // would turn a refusal into consent.
    request.buttons = {m_cancelButton->text(), m_continueButton->text()};
    request.style = Platform::AlertStyle::Warning;
    const int button = Platform::AlertPresenter::current()->present(request).button;
    if (button == 1000) return 0;
    if (button == 1001) return 1;
    // Other answers count as closing the window: 1002, for instance, gives -1000.
    return kModalResponseStop;
}
