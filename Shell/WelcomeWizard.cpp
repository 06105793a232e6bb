/*
 * Builds the tour window and its screens from labels, pictures and buttons, and takes the user
 * through them to the finish. The helpers lay out a screen in a fixed item order that addContent()
 * relies on. The screens leave their buttons unconnected; the wizard's constructor connects them,
 * so a press reaches nextScreen() with the button as sender, or exitTour() on the last screen. A
 * button's tag carries the user's choice to the wizard. Which block runs at the end hangs on
 * m_finishing, which exitTour() sets while it closes the window.
 */
#include "Shell/WelcomeWizard.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Platform/Application.h"
#include "UIHelpers/Blocks/TextViewHelper.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace marlo;

namespace {

constexpr int kMargin = 36;
constexpr int kPictureSide = 96;
constexpr int kChoicePictureSide = 48;

// Word wrap is on, so a long translation grows downwards instead of widening the window. The
// object name identifies the label among the children of its screen.
QLabel *makeLabel(const QString &text, QWidget *parent, const QString &name, int pointSize = 13, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

QLabel *makeTitle(const QString &text, QWidget *parent)
{
    QLabel *title = makeLabel(text, parent, QStringLiteral("title"), 22, true);
    title->setAlignment(Qt::AlignHCenter);
    return title;
}

// The program's picture, when it has one.
QLabel *makePicture(QWidget *parent, int side, const QImage &image = Platform::Application::applicationIconImage())
{
    auto *picture = new QLabel(parent);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setFixedSize(side, side);
    // With a null image the label stays empty but keeps its fixed size, so the layout around it is
    // the same with or without a picture.
    if (!image.isNull())
        picture->setPixmap(QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return picture;
}

// A screen's button that sends nextScreen (or exitTour) to the wizard; tag 0.
QPushButton *makeScreenButton(const QString &title, QWidget *parent, const QString &name)
{
    auto *button = new QPushButton(shownAsWritten(title), parent);
    button->setObjectName(name);
    // The accessible name gets the plain title, because the visible text has been through
    // shownAsWritten().
    button->setAccessibleName(title);
    button->setDefault(true);
    button->setMinimumWidth(160);
    // nextScreen() stores only tags above 0, so a press on this button moves on without touching
    // the user's choice.
    setTag(button, 0);
    return button;
}

// The screen's frame: title on top, the content, the button bottom right.
QVBoxLayout *frameScreen(QWidget *screen, const QString &title, QPushButton *button)
{
    // A layout made with the screen as its parent becomes that screen's layout, so callers need
    // not install the returned pointer.
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(kMargin, kMargin - 8, kMargin, kMargin - 12);
    layout->setSpacing(14);
    layout->addWidget(makeTitle(title, screen));
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    // The second screen passes no button. The row is still added with its stretch alone, so the
    // item count that addContent() reckons with stays the same.
    if (button) bottom->addWidget(button);
    // The content goes between title and buttons.
    layout->addStretch();
    // Title, stretch and button row make three items. addContent() therefore inserts its first
    // widget at 3 - 2 = 1, right below the title, and the next at 4 - 2 = 2, so content appears in
    // the order of the calls. Another item added after the stretch would shift that position.
    layout->addLayout(bottom);
    return layout;
}

// Inserts a widget or layout before the stretch and the button row.
void addContent(QVBoxLayout *layout, QWidget *widget) { layout->insertWidget(layout->count() - 2, widget); }

// The column of feature texts of a screen.
QWidget *makeStackView(QWidget *screen)
{
    auto *view = new QWidget(screen);
    view->setObjectName(QStringLiteral("stackView"));
    // The screens that use this view fetch the layout back with a static_cast to QVBoxLayout, so
    // its type must not change here alone.
    auto *stack = new QVBoxLayout(view);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    return view;
}

// The text as its field shows it, with the words styled.
void setStyledText(QLabel *field, const QString &sentence, const QStringList &words, const QMap<QString, int> &order,
                   bool bold)
{
    // The field's current font goes into the styled text, which is why the screens call
    // adjustFontSizeForTextFieldsInView() before they style their fields. The order map says which
    // occurrence of a word is meant, where that matters.
    TextViewHelper::italicizeWords(words, sentence, order, field->font(), bold).setOn(field);
}

} // namespace

// ---- The screens ---------------------------------------------------------------------------

WelcomeWizardScreen1::WelcomeWizardScreen1(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WelcomeWizardScreen1"));
    continueButton = makeScreenButton(localized(QStringLiteral("Take the Tour")), this, QStringLiteral("continueButton"));
    QVBoxLayout *layout = frameScreen(this, localized(QStringLiteral("Welcome to Velkora")), continueButton);
    auto *picture = makePicture(this, kPictureSide);
    // addContent() takes a widget, so the picture sits in a row widget of its own. The stretches
    // on both sides keep the fixed-size picture in the middle.
    auto *row = new QWidget(this);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addStretch();
    rowLayout->addWidget(picture);
    rowLayout->addStretch();
    addContent(layout, row);
    test = makeLabel(localized(QStringLiteral("Velkora finds the updates of the apps on your Mac and installs them for you: apps from the App Store, apps with an updater of their own and apps you downloaded from the web.\n\nThis short tour shows how Velkora works and lets you choose how it should run.")),
                     this, QStringLiteral("test"));
    test->setAlignment(Qt::AlignHCenter);
    addContent(layout, test);
}

namespace {

// One way of running: a large button with a picture, a title and an
// explanation lying over it (the screen routes clicks on them to the button).
QPushButton *makeChoice(QWidget *screen, QGridLayout *grid, int row, int tag, const QImage &image, const QString &title,
                        const QString &text)
{
    auto *button = new QPushButton(screen);
    button->setObjectName(QStringLiteral("button%1").arg(tag));
    button->setAccessibleName(title);
    button->setMinimumHeight(96);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The tag must be above 0, or nextScreen() would not store this choice.
    setTag(button, tag);
    // The grid belongs to the holder widget of the second screen, so adding the button moves it
    // from the screen to that holder. hitTest() allows for this by asking the button for its
    // parent.
    grid->addWidget(button, row, 0);

    auto *content = new QWidget(screen);
    content->setObjectName(QStringLiteral("choiceContent%1").arg(tag));
    auto *layout = new QHBoxLayout(content);
    layout->setContentsMargins(18, 10, 18, 10);
    layout->setSpacing(16);
    layout->addWidget(makePicture(content, kChoicePictureSide, image));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(makeLabel(title, content, QStringLiteral("choiceTitle%1").arg(tag), 14, true));
    texts->addWidget(makeLabel(text, content, QStringLiteral("choiceText%1").arg(tag), 12));
    layout->addLayout(texts, 1);
    // The content goes into the same grid cell as the button. Both share the cell's area, and the
    // row becomes high enough for the wrapped texts, which makes the button grow with them.
    grid->addWidget(content, row, 0);
    // Without this the stacking order would depend on the order of creation. The content must lie
    // on top, or the button would paint over the picture and texts.
    content->raise();
    return button;
}

} // namespace

WelcomeWizardScreen2::WelcomeWizardScreen2(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WelcomeWizardScreen2"));
    // No continue button here: pressing one of the choices is what moves the tour on.
    QVBoxLayout *layout = frameScreen(this, localized(QStringLiteral("How should Velkora run?")), nullptr);
    QLabel *intro = makeLabel(localized(QStringLiteral("Choose what suits you best. You can change it at any time in Settings.")),
                              this, QStringLiteral("intro"));
    intro->setAlignment(Qt::AlignHCenter);
    addContent(layout, intro);
    auto *choices = new QWidget(this);
    // This grid makes the holder widget the parent of the buttons and their contents, as
    // makeChoice() adds them.
    auto *grid = new QGridLayout(choices);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(14);
    // The row numbers start at 0 and the tags at 1, because 0 means that nothing was chosen.
    button1 = makeChoice(this, grid, 0, 1, imageNamed(QStringLiteral("welcome_menubar")),
                         localized(QStringLiteral("In the menu bar (recommended)")),
                         localized(QStringLiteral("Velkora starts when you log in, stays out of the Dock and looks for updates in the background.")));
    button2 = makeChoice(this, grid, 1, 2, Platform::Application::applicationIconImage(),
                         localized(QStringLiteral("In the Dock and the menu bar")),
                         localized(QStringLiteral("Velkora shows in the Dock and looks for updates as soon as you open it.")));
    addContent(layout, choices);
    TextViewHelper::adjustFontSizeForTextFieldsInView(this);
}

// A button's geometry is in the coordinates of its parent, the holder widget, so the point is
// mapped from the screen to that parent before the test. Only the frame counts, so a point on a
// text lying over the button still gives the button. The null checks cover buttons that have been
// deleted.
QWidget *WelcomeWizardScreen2::hitTest(const QPoint &point)
{
    if (button1 && button1->geometry().contains(button1->parentWidget()->mapFrom(this, point))) return button1;
    if (button2 && button2->geometry().contains(button2->parentWidget()->mapFrom(this, point))) return button2;
    // childAt() gives null where no child lies, and the screen itself is the answer then, so
    // callers never get null.
    QWidget *child = childAt(point);
    return child ? child : this;
}

void WelcomeWizardScreen2::mousePressEvent(QMouseEvent *event)
{
    // A press on a view lying over a choice button reaches the screen: it belongs
    // to the button underneath.
    auto *button = qobject_cast<QPushButton *>(hitTest(event->position().toPoint()));
    // The last test is needed because a failed cast gives null, which would equal a deleted
    // button's null pointer and pass the comparison.
    if (event->button() == Qt::LeftButton && (button == button1 || button == button2) && button) {
        // The down state shows the press and also tells mouseReleaseEvent() which button the press
        // began on.
        button->setDown(true);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// Completes a press that mousePressEvent() began, by looking for the button that is still down. If
// neither is down, the release goes to the base class.
void WelcomeWizardScreen2::mouseReleaseEvent(QMouseEvent *event)
{
    for (QPushButton *button : {button1.data(), button2.data()}) {
        if (!button || !button->isDown()) continue;
        // The button is let go in any case, also when the release happens elsewhere or comes from
        // another mouse button, so it cannot stay stuck in its pressed look.
        button->setDown(false);
        // Only a left release over the same button counts, so dragging off it cancels the choice.
        // click() emits clicked, and the wizard's connection then calls nextScreen().
        if (event->button() == Qt::LeftButton && hitTest(event->position().toPoint()) == button) button->click();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

WelcomeWizardScreen3::WelcomeWizardScreen3(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WelcomeWizardScreen3"));
    continueButton = makeScreenButton(localized(QStringLiteral("Continue")), this, QStringLiteral("continueButton"));
    QVBoxLayout *layout = frameScreen(this, localized(QStringLiteral("Updating your apps")), continueButton);
    stackView = makeStackView(this);
    auto *stack = static_cast<QVBoxLayout *>(stackView->layout());
    // These labels start empty; setStyledText() fills them further down, once their fonts are
    // settled.
    UpdateFeatureTitleString = makeLabel(QString(), stackView, QStringLiteral("UpdateFeatureTitleString"), 14);
    UpdateFeatureString = makeLabel(QString(), stackView, QStringLiteral("UpdateFeatureString"), 14);
    ManualFeatureTitleString = makeLabel(QString(), stackView, QStringLiteral("ManualFeatureTitleString"), 14);
    InfoButtonFeatureTitleString = makeLabel(QString(), stackView, QStringLiteral("InfoButtonFeatureTitleString"), 14);
    // The order in this list is the order on the screen from top to bottom.
    for (QLabel *field : {UpdateFeatureTitleString.data(), UpdateFeatureString.data(), ManualFeatureTitleString.data(),
                          InfoButtonFeatureTitleString.data()})
        stack->addWidget(field);
    addContent(layout, stackView);

    // Must come before the styling below, which reads each field's font when it is called.
    TextViewHelper::adjustFontSizeForTextFieldsInView(this);
    // The second " Update " is the button's name; the first is the verb.
    setStyledText(UpdateFeatureTitleString,
                  localized(QStringLiteral("To update an app to its Latest Version, click the Update button next to it")),
                  {localized(QStringLiteral(" Update "))}, {{localized(QStringLiteral(" Update ")), 2}}, true);
    // The order map is empty here and below, since each of these words occurs just once in its
    // English sentence.
    setStyledText(UpdateFeatureString,
                  localized(QStringLiteral("Externally updatable apps have an Open AppStore / Updater button instead")),
                  {localized(QStringLiteral("Open AppStore / Updater"))}, {}, false);
    setStyledText(ManualFeatureTitleString,
                  localized(QStringLiteral("If the app is unsupported, try the Manual Update button")),
                  {localized(QStringLiteral("Manual Update"))}, {}, true);
    setStyledText(InfoButtonFeatureTitleString,
                  localized(QStringLiteral("To learn more about an update, use the round info button")),
                  {localized(QStringLiteral("info"))}, {}, true);
}

WelcomeWizardScreen4::WelcomeWizardScreen4(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WelcomeWizardScreen4"));
    continueButton = makeScreenButton(localized(QStringLiteral("Continue")), this, QStringLiteral("continueButton"));
    QVBoxLayout *layout = frameScreen(this, localized(QStringLiteral("Ignoring updates")), continueButton);
    stackView = makeStackView(this);
    auto *stack = static_cast<QVBoxLayout *>(stackView->layout());
    // This text has no styled words, so it is set directly, while the second label waits for
    // setStyledText().
    label = makeLabel(localized(QStringLiteral("Not interested in an update, or in an app at all? Right-click the app in the list and choose to ignore this update, every update of the app, or the app itself.")),
                      stackView, QStringLiteral("label"), 14);
    IgnoreFeatureTitleString = makeLabel(QString(), stackView, QStringLiteral("IgnoreFeatureTitleString"), 14);
    stack->addWidget(label);
    stack->addWidget(IgnoreFeatureTitleString);
    addContent(layout, stackView);

    TextViewHelper::adjustFontSizeForTextFieldsInView(this);
    // Both words are styled in one call, as a second call would set the field's text anew.
    setStyledText(IgnoreFeatureTitleString,
                  localized(QStringLiteral("Visit the Ignores tab in Settings to reconsider at any time")),
                  {localized(QStringLiteral("Ignores")), localized(QStringLiteral("Settings"))}, {}, true);
}

WelcomeWizardScreen5::WelcomeWizardScreen5(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WelcomeWizardScreen5"));
    // It has tag 0 like the continue buttons, but the wizard connects it to exitTour() instead of
    // nextScreen().
    finishButton = makeScreenButton(localized(QStringLiteral("Start Using Velkora")), this, QStringLiteral("finishButton"));
    QVBoxLayout *layout = frameScreen(this, localized(QStringLiteral("You're all set")), finishButton);
    auto *row = new QWidget(this);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addStretch();
    rowLayout->addWidget(makePicture(this, kPictureSide));
    rowLayout->addStretch();
    addContent(layout, row);
    QLabel *text = makeLabel(localized(QStringLiteral("Velkora now looks at the apps on your Mac and tells you which ones can be updated.")),
                             this, QStringLiteral("text"));
    text->setAlignment(Qt::AlignHCenter);
    addContent(layout, text);
    TextViewHelper::adjustFontSizeForTextFieldsInView(this);
}

// ---- The wizard ----------------------------------------------------------------------------

WelcomeWizard::WelcomeWizard(QWidget *parent) : QWidget(parent, Qt::Window)
{
    // A screen reader announces the wizard as a dialog named by its title (a plain
    // top-level widget would be read as an unnamed pane).
    setAccessibleRoleOfClass("WelcomeWizard", QAccessible::Dialog);
    setObjectName(QStringLiteral("WelcomeWizard"));
    setWindowTitle(localized(QStringLiteral("Welcome to Velkora")));
    setFixedSize(kWidth, kHeight);
    // The stack shows one screen at a time and is still empty here; windowDidLoad() fills it.
    m_stack = new QStackedLayout(this);

    // The screens are children of the wizard and are deleted with it.
    screen1 = new WelcomeWizardScreen1(this);
    screen2 = new WelcomeWizardScreen2(this);
    screen3 = new WelcomeWizardScreen3(this);
    screen4 = new WelcomeWizardScreen4(this);
    screen5 = new WelcomeWizardScreen5(this);
    // Each connection captures its own button and hands it over as the sender, which lets
    // nextScreen() read the tag. The last screen is left out, as nothing follows it.
    for (QPushButton *button : {screen1->continueButton, screen2->button1.data(), screen2->button2.data(),
                                screen3->continueButton, screen4->continueButton})
        connect(button, &QPushButton::clicked, this, [this, button] { nextScreen(button); });
    connect(screen5->finishButton, &QPushButton::clicked, this, &WelcomeWizard::exitTour);

    fitToScreen(this);
    // Comes after the connections, because it shows the window. The wizard is thus already visible
    // when the caller gets to set the finish and close blocks.
    windowDidLoad();
    xq_log_level(5, "WelcomeWizard did load %@", windowTitle());
}

// Destroying the wizard runs neither block, since only exitTour() and closeEvent() call them.
WelcomeWizard::~WelcomeWizard() = default;

void WelcomeWizard::windowDidLoad()
{
    // m_screens decides the order of the tour, and nextScreen() can only show screens that are in
    // the stack too, so both are filled from the same list.
    m_screens = {screen1, screen2, screen3, screen4, screen5};
    for (QWidget *screen : std::as_const(m_screens)) m_stack->addWidget(screen);
    // Without a sender no choice is stored. The first screen becomes current and m_currentScreen
    // goes from 0 to 1, before the window appears.
    nextScreen(nullptr);
    show();
    activateWindowIgnoringOtherApps(this);
}

QWidget *WelcomeWizard::shownScreen() const { return m_stack->currentWidget(); }

// m_currentScreen is the index of the screen to show next, one ahead of the visible one. On the
// second screen it is 2: pressing the button with tag 2 stores choice 2, shows m_screens.at(2),
// which is the third screen, and leaves the counter at 3.
void WelcomeWizard::nextScreen(QObject *sender)
{
    const int senderTag = sender ? tag(sender) : 0;
    if (senderTag > 0) m_userChoice = senderTag;
    // After the fifth screen the counter is 5, the size of the list, and further calls change no
    // screen. A tag above 0 has been stored by then all the same.
    if (m_currentScreen >= m_screens.size()) return;
    m_stack->setCurrentWidget(m_screens.at(m_currentScreen));
    ++m_currentScreen;
}

void WelcomeWizard::exitTour()
{
    // close() calls closeEvent() before it returns, and the flag tells it that the tour was
    // finished, so that the close block does not run.
    m_finishing = true;
    close();
    m_finishing = false;
    // Taken out first: the block may replace or release this wizard.
    std::function<void()> block = std::exchange(m_finishBlock, nullptr);
    // A finished tour also drops the close block, so closing the window again later cannot run it.
    m_closeBlock = nullptr;
    // The last statement on purpose: no member may be used after the block, which may have
    // released the wizard.
    if (block) block();
}

void WelcomeWizard::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // On this path exitTour() takes care of both blocks.
    if (m_finishing) return;
    std::function<void()> block = std::exchange(m_closeBlock, nullptr);
    // The block was moved out of its member before the call, so a second close finds none and it
    // runs at most once.
    if (block) block();
}
