/*
 * Turns alert requests into Qt windows and the user's action back into a response. present()
 * splits on hasInput: a request with input becomes a small dialog, the rest a QMessageBox, and
 * both block in exec() until there is an answer. A non-modal request gets a window of its own that
 * holds the completion until its button is pressed. Button codes are 1000 plus the index in the
 * title list, so the order of that list has to survive whatever order the buttons are drawn in.
 * The message box on screen is kept in one shared pointer, through which abortModal() ends it.
 */
#include "Marlolib/Mac/WidgetAlertPresenter.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/MessageLabel.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Platform/AccessibleText.h"
#include "Platform/Application.h"
#include "Platform/OpenPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

using namespace marlo;

namespace {

// The list is never empty, so callers may take first() or the last index without a check.
QStringList buttonTitles(const Platform::AlertRequest &r)
{
    return r.buttons.isEmpty() ? QStringList{localized(QStringLiteral("OK"))} : r.buttons;
}

// The code of the button that Escape or closing the window stands for: the
// "Cancel" button when there is one, else the last.
int dismissCode(const QStringList &titles)
{
    // The comparison is with the localized word, so the titles must be localized too. "Save",
    // "Don't Save", "Cancel" gives 1000 + 2 = 1002; "Yes", "No" has no Cancel and gives 1000 + 2 -
    // 1 = 1001.
    const int cancel = int(titles.indexOf(localized(QStringLiteral("Cancel"))));
    return 1000 + (cancel >= 0 ? cancel : int(titles.size()) - 1);
}

QKeySequence keySequence(const QString &key)
{
    // QKeySequence reads a string as key names such as "Ctrl+S", so the control characters for
    // Return and Escape are mapped by hand.
    if (key == QLatin1String("\r")) return QKeySequence(Qt::Key_Return);
    if (key == QLatin1String("\x1b")) return QKeySequence(Qt::Key_Escape);
    return QKeySequence(key);
}

QPixmap alertIcon(const Platform::AlertRequest &r)
{
    // A variant that holds no image gives a null one, which starts the fallbacks: the named image,
    // then the application's icon, then an empty pixmap that makes the caller use a standard icon.
    QImage image = r.icon.value<QImage>();
    if (image.isNull()) image = imageNamed(QStringLiteral("AppIcon"));
    if (image.isNull()) image = Platform::Application::applicationIconImage();
    if (image.isNull()) return {};
    // The longer side becomes 64, so a 128 x 64 image is shown as 64 x 32.
    return QPixmap::fromImage(image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Brings the dialog to the front once its modal run has shown it.
void bringToFrontWhenShown(QDialog *dialog)
{
    // The zero timer fires once an event loop runs, which is the one exec() starts, so this may be
    // called before exec(). With the dialog as context, the call is dropped if the dialog is
    // destroyed first.
    QTimer::singleShot(0, dialog, [dialog] { activateWindowIgnoringOtherApps(dialog); });
}

// The message box being shown modally, for abortModal.
QPointer<QMessageBox> &currentModalBox()
{
    // A QPointer turns null by itself when its box is destroyed, so no stale address stays behind.
    // The function returns a reference because presentMessageBox assigns through it.
    static QPointer<QMessageBox> box;
    return box;
}

// The text as rich text whose web addresses are links.
QString withLinks(const QString &text)
{
    static const QRegularExpression address(QStringLiteral(R"((https?://[^\s<>"]+))"));
    // Escaping comes first: markup in the text then shows as plain characters, and the tags added
    // below are not escaped themselves. Rich text folds line breaks into spaces, hence the <br>.
    QString html = text.toHtmlEscaped();
    html.replace(address, QStringLiteral("<a href=\"\\1\">\\1</a>"));
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

// The title and the message of the box in a column of the alert's text width, laid
// out as the Mac lays out an alert: the box's own labels give way to message
// labels in their places, so a path stays whole on a line where it fits one. The
// box's text and informative text stay as they were set.
void layOutTextsAsMacAlert(QMessageBox &box)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid) return;
    for (const char *name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        // These are the object names QMessageBox gives its inner labels. The informative label is
        // absent when no informative text was set; index is then -1 and the name is skipped.
        QLabel *own = box.findChild<QLabel *>(QLatin1String(name));
        const int index = own ? grid->indexOf(own) : -1;
        if (index < 0 || own->text().isEmpty()) continue;
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        // The new label takes over the exact cells of the old one, which stays in the grid but,
        // being hidden, takes no room.
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        auto *label = new MessageLabel(own->text(), &box);
        label->setObjectName(QLatin1String(name) + QStringLiteral("_shown"));
        label->setFont(own->font());
        // The font is set before the height is asked for, so that the height belongs to the font
        // in use.
        label->setFixedSize(WidgetAlertPresenter::kTextWidth, label->heightForWidth(WidgetAlertPresenter::kTextWidth));
        own->hide();
        grid->addWidget(label, row, column, rowSpan, columnSpan, Qt::AlignLeft | Qt::AlignTop);
    }
}

Platform::AlertResponse presentMessageBox(const Platform::AlertRequest &r)
{
    QMessageBox box;
    // Without a title the message moves up to be the main text and is not repeated below. Title
    // "Delete?", message "A" and informative text "B" show "Delete?" above "A", an empty line and
    // "B".
    box.setText(r.title.isEmpty() ? r.message : r.title);
    QString informative = r.title.isEmpty() ? QString() : r.message;
    if (!r.informativeText.isEmpty())
        informative += (informative.isEmpty() ? QString() : QStringLiteral("\n\n")) + r.informativeText;
    box.setInformativeText(informative);
    const QPixmap icon = alertIcon(r);
    if (!icon.isNull()) box.setIconPixmap(icon);
    else box.setIcon(r.style == Platform::AlertStyle::Critical ? QMessageBox::Critical : QMessageBox::Warning);

    const QStringList titles = buttonTitles(r);
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < titles.size(); ++i) {
        // The box may arrange its buttons by role and platform; the buttons list keeps them in
        // title order, and the response code is taken from there.
        QPushButton *b = box.addButton(shownAsWritten(titles.at(i)), i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
        // value() gives an empty string past the end, so the key list may be shorter than the
        // title list.
        const QString key = r.keyEquivalents.value(i);
        if (!key.isEmpty()) b->setShortcut(keySequence(key));
        buttons << b;
    }
    box.setDefaultButton(static_cast<QPushButton *>(buttons.first()));
    // Without an explicit escape button, QMessageBox ignores Escape and closing when it cannot
    // find one from the roles. The code less 1000 is a valid index because the title list is never
    // empty.
    box.setEscapeButton(buttons.at(dismissCode(titles) - 1000));

    QCheckBox *suppression = nullptr;
    if (!r.suppressionText.isEmpty()) {
        suppression = new QCheckBox(shownAsWritten(r.suppressionText));
        suppression->setChecked(r.suppressionInitiallyChecked);
        box.setCheckBox(suppression);
    }
    if (!r.accessoryText.isEmpty()) {
        auto *accessory = new QLabel(withLinks(r.accessoryText), &box);
        accessory->setTextFormat(Qt::RichText);
        accessory->setWordWrap(true);
        accessory->setOpenExternalLinks(true);
        accessory->setTextInteractionFlags(Qt::TextBrowserInteraction);
        accessory->setAutoFillBackground(false);
        // rowCount() is one past the last row, so the text gets a new row at the bottom.
        if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) grid->addWidget(accessory, grid->rowCount(), 1);
    }
    // This works from the labels as they stand in the grid, so it comes after the texts and the
    // check box are set.
    layOutTextsAsMacAlert(box);
    bringToFrontWhenShown(&box);
    // exec() runs an event loop in which another alert may open. The inner one puts the outer box
    // back when it ends, so abortModal() again reaches the box that is in front.
    QPointer<QMessageBox> previous = currentModalBox();
    currentModalBox() = &box;
    box.exec();
    currentModalBox() = previous;

    Platform::AlertResponse response;
    // After done() without a click there is no clicked button; the index is -1 and the dismiss
    // code stands in. An abort ends this way too, and the next line but one replaces that code.
    const int index = int(buttons.indexOf(box.clickedButton()));
    response.button = index >= 0 ? 1000 + index : dismissCode(titles);
    if (box.property("velkoraAborted").toBool()) response.button = Platform::AlertPresenter::kAlertAbortedResponse;
    response.suppressionChecked = suppression && suppression->isChecked();
    return response;
}

// An alert with a one-line text field (310 x 24) or a scrolling text area
// (310 x 200); the first button is the rightmost and the default.
Platform::AlertResponse presentInputDialog(const Platform::AlertRequest &r)
{
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    auto *prompt = new QLabel(r.title, &dialog);
    QFont bold = prompt->font();
    bold.setBold(true);
    prompt->setFont(bold);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    if (!r.message.isEmpty()) {
        auto *message = new QLabel(r.message, &dialog);
        message->setWordWrap(true);
        layout->addWidget(message);
    }
    QLineEdit *field = nullptr;
    QPlainTextEdit *area = nullptr;
    if (r.multilineInput) {
        area = new QPlainTextEdit(&dialog);
        area->setFrameShape(QFrame::NoFrame);
        area->setMinimumSize(310, 200);
        area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setPlainText(r.inputText);
        layout->addWidget(area, 1);
    } else {
        field = new QLineEdit(&dialog);
        field->setFixedSize(310, 24);
        if (r.secureInput) field->setEchoMode(QLineEdit::Password);
        field->setText(r.inputText);
        layout->addWidget(field);
    }
    const QStringList titles = buttonTitles(r);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // Added from last to first, so that the first title ends up rightmost: "OK", "Cancel" are laid
    // out as Cancel, OK while their codes stay 1000 and 1001.
    for (int i = int(titles.size()) - 1; i >= 0; --i) {
        auto *b = new QPushButton(shownAsWritten(titles.at(i)), &dialog);
        const QString key = r.keyEquivalents.value(i);
        if (!key.isEmpty()) b->setShortcut(keySequence(key));
        if (i == 0) b->setDefault(true);
        // The index is captured by value, since the loop changes it before a click. The code
        // becomes the result of exec().
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, i] { dialog.done(1000 + i); });
        row->addWidget(b);
    }
    layout->addLayout(row);
    if (field) field->setFocus();
    else area->setFocus();
    bringToFrontWhenShown(&dialog);
    const int result = dialog.exec();

    Platform::AlertResponse response;
    // Escape or closing makes exec() return QDialog::Rejected, which is 0 and so below the button
    // codes. For "OK", "Cancel" the answer is then 1001.
    response.button = result >= 1000 ? result : dismissCode(titles);
    // The text is handed back whichever button was pressed, so a caller has to look at the code
    // before using it.
    response.inputText = field ? field->text() : area->toPlainText();
    return response;
}

} // namespace

Platform::AlertResponse WidgetAlertPresenter::present(const Platform::AlertRequest &request)
{
    // The input dialog does not read the request's icon, check box or accessory text; those belong
    // to the message box.
    if (request.hasInput) return presentInputDialog(request);
    return presentMessageBox(request);
}

void WidgetAlertPresenter::abortModal()
{
    QMessageBox *box = currentModalBox();
    if (!box) return;
    // The mark is read once exec() returns, and it makes the response the aborted code instead of
    // the dismiss code.
    box->setProperty("velkoraAborted", true);
    box->done(QDialog::Rejected);
}

void WidgetAlertPresenter::presentNonModal(const Platform::AlertRequest &request, Platform::AlertCompletion done)
{
    auto *window = new FakeAlertWindow(request, std::move(done));
    window->show();
    activateWindowIgnoringOtherApps(window);
}

namespace {
// An application is a folder here: the panel lists folders, hands back one
// whose name ends in ".app" and opens any other that is chosen.
QString chooseApplication(const Platform::OpenPanelRequest &request)
{
    QString folder = request.directory;
    // Each round opens a new panel in the folder chosen last, so choosing a plain folder steps
    // into it. Cancelling at any depth ends the loop with an empty string.
    for (;;) {
        QFileDialog panel(nullptr, request.message, folder);
        panel.setObjectName(QStringLiteral("applicationOpenPanel"));
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::DontUseNativeDialog);
        if (panel.exec() != QDialog::Accepted) return QString();
        const QString chosen = panel.selectedFiles().value(0);
        if (chosen.isEmpty()) return QString();
        if (Platform::openPanelTakes(request, chosen)) return chosen;
        folder = chosen;
    }
}
} // namespace

void WidgetAlertPresenter::install()
{
    // A screen reader announces the window of a non-modal alert as an alert (a
    // plain window would be read as an unnamed pane).
    marlo::setAccessibleRoleOfClass("FakeAlertWindow", QAccessible::AlertMessage);
    Platform::AlertPresenter::setCurrent(std::make_shared<WidgetAlertPresenter>());
    // A scripted presenter chosen by the environment records what the windows say.
    Platform::ScriptedAlertPresenter::setWindowReader(Platform::readAloudShownWindows);
    Platform::OpenPanel::setPresenter([](const Platform::OpenPanelRequest &request) -> QString {
        if (request.applicationsOnly) return chooseApplication(request);
        // Folders alone are asked for here; a request that allows both files and folders gets the
        // file dialog below.
        if (request.canChooseDirectories && !request.canChooseFiles)
            return QFileDialog::getExistingDirectory(nullptr, request.message, request.directory);
        return QFileDialog::getOpenFileName(nullptr, request.message, request.directory);
    });
    Platform::SavePanel::setPresenter([](const Platform::SavePanelRequest &request) -> QString {
        // completeBaseName() drops just the last extension: with no directory, a hidden extension
        // and the name "notes.tar.gz", the dialog starts at "notes.tar" in the home folder.
        const QString start = (request.directory.isEmpty() ? QDir::homePath() : request.directory) + QLatin1Char('/') +
                              (request.extensionHidden ? QFileInfo(request.fileName).completeBaseName() : request.fileName);
        return QFileDialog::getSaveFileName(nullptr, QString(), start);
    });
}

namespace {
// Frames are given from the lower-left corner, as the layout was drawn; Qt counts
// from the top.
QRect frame(int windowHeight, int x, int y, int w, int h) { return QRect(x, windowHeight - y - h, w, h); }
} // namespace

FakeAlertWindow::FakeAlertWindow(const Platform::AlertRequest &request, Platform::AlertCompletion done)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_done(std::move(done))
{
    // The window system holds an open alert; closing it releases it.
    setAttribute(Qt::WA_DeleteOnClose);
    const bool withCheckbox = !request.suppressionText.isEmpty();
    QFont messageFont = font();
    messageFont.setPixelSize(11);
    // Measured with the same font and width the message label gets below, or the window height
    // would not fit the text.
    const double measured = _attributedStringHeightForWidth(request.message, messageFont, WidgetAlertPresenter::kTextWidth);
    // A minimum text height plus fixed room for the rest. A plain message measuring 14 gives 30 +
    // 100 = 130; one measuring 80.6 with a checkbox gives 80 + 120 = 200.
    const int H = withCheckbox ? int(std::max(measured, 50.0)) + 120 : int(std::max(measured, 30.0)) + 100;
    setFixedSize(420, H);
    setWindowTitle(request.title);
    setAccessibleDescription(request.message);

    auto *title = new QLabel(request.title, this);
    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(14);
    title->setFont(bold);
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    title->setGeometry(frame(H, 100, H - 30, 300, 17));

    // Laid out as it was measured.
    auto *message = new MessageLabel(request.message, this);
    message->setFont(messageFont);
    // Both forms start the message 40 below the top, and its height is 10 more than the text
    // height in H, which covers the fraction cut off there. For a plain window with H = 130 the
    // label is 40 high.
    message->setGeometry(withCheckbox ? frame(H, 97, 70, WidgetAlertPresenter::kTextWidth, H - 110) : frame(H, 97, 50, WidgetAlertPresenter::kTextWidth, H - 90));

    auto *icon = new QLabel(this);
    icon->setGeometry(frame(H, 20, H - 80, 64, 64));
    // The checkbox form passes over the request's icon and goes straight to the named image.
    QImage image = withCheckbox ? QImage() : request.icon.value<QImage>();
    if (image.isNull()) image = imageNamed(QStringLiteral("AppIcon"));
    if (!image.isNull())
        icon->setPixmap(QPixmap::fromImage(image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));

    if (withCheckbox) {
        // m_checkbox stays null in the plain form; buttonPressed() tells the two forms apart by
        // that.
        m_checkbox = new QCheckBox(shownAsWritten(request.suppressionText), this);
        m_checkbox->setChecked(request.suppressionInitiallyChecked);
        m_checkbox->setGeometry(frame(H, 105, 55, 310, 24));
    }

    // The window has a single button, so just the first title is used.
    m_button = new QPushButton(shownAsWritten(buttonTitles(request).first()), this);
    m_button->setGeometry(frame(H, 315, 12, 90, 30));
    m_button->setDefault(true);
    connect(m_button, &QPushButton::clicked, this, &FakeAlertWindow::buttonPressed);

    if (const QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(420 / 2, H / 2));
}

void FakeAlertWindow::keyPressEvent(QKeyEvent *event)
{
    // Return (or Enter) presses the button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A default button answers Return by itself only inside a QDialog, and this is a plain
        // QWidget. click() takes the same path as the mouse, through buttonPressed().
        m_button->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FakeAlertWindow::buttonPressed()
{
    // The checkbox form reports its state before the window closes; the plain form
    // closes first and then runs the caller's block.
    Platform::AlertResponse response;
    response.suppressionChecked = m_checkbox && m_checkbox->isChecked();
    // Taken out of the member first, so that the completion runs at most once and does not depend
    // on the window after close(). A moved-from std::function has no defined content, hence the
    // explicit null.
    Platform::AlertCompletion done = std::move(m_done);
    m_done = nullptr;
    if (m_checkbox) {
        if (done) done(response);
        close();
    } else {
        close();
        if (done) done(response);
    }
}
