#include "UIHelpers/Blocks/TooltipControls.h"

#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Format.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>

using namespace marlo;

namespace {

// The help tag: shown once at the pointer for this click. An empty text still
// counts as shown (Qt shows nothing for it).
void showHelp(QWidget *control, const QString &text)
{
    QToolTip::showText(QCursor::pos(), text.isNull() ? QStringLiteral("") : text, control);
}

} // namespace

void putPlainTextOnClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    auto *data = new QMimeData;
    data->setText(text);   // "text/plain" and nothing else
    clipboard->setMimeData(data);
}

// ---- QZTooltipButton

QZTooltipButton::QZTooltipButton(QWidget *parent) : QPushButton(parent) {}
QZTooltipButton::QZTooltipButton(const QString &title, QWidget *parent) : QPushButton(title, parent) {}

void QZTooltipButton::showContextHelp() { showHelp(this, toolTip()); }

void QZTooltipButton::copyAssociatedValue()
{
    const QVariant value = associatedValue(this);
    if (!value.isValid()) return;
    putPlainTextOnClipboard(value.toString());
}

// The button's own click handling is left out, so a click sends no action. The
// help shows once the button is released: a tip shown earlier would go away with
// the release.
void QZTooltipButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) copyAssociatedValue();
    event->accept();
}

void QZTooltipButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) showContextHelp();
    event->accept();
}

void QZTooltipButton::keyPressEvent(QKeyEvent *event)
{
    // The keyboard's press of the button shows the help as a click does.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        showContextHelp();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void QZTooltipButton::contextMenuEvent(QContextMenuEvent *event)
{
    // No menu: the right click copies (see mousePressEvent); a keyboard's menu key
    // does the same.
    if (event->reason() == QContextMenuEvent::Keyboard) copyAssociatedValue();
    event->accept();
}

// ---- QZTooltipTextField

QZTooltipTextField::QZTooltipTextField(QWidget *parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setFrame(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void QZTooltipTextField::setStringValue(const QString &text)
{
    setToolTip(text);
    setAccessibleDescription(text);
    setText(text);
    setCursorPosition(0);
}

QRect QZTooltipTextField::textArea() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    // The line edit's own margins around its text: 2 at the sides, 1 above and below.
    return style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins()).adjusted(2, 1, -2, -1);
}

QString QZTooltipTextField::displayedText() const
{
    const QString shown = text();
    if (hasFocus() || echoMode() != QLineEdit::Normal) return shown;
    const int width = textArea().width();
    return fontMetrics().horizontalAdvance(shown) <= width ? shown : fontMetrics().elidedText(shown, Qt::ElideMiddle, width);
}

void QZTooltipTextField::paintEvent(QPaintEvent *event)
{
    const QString shown = displayedText();
    if (shown == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(textArea(), int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextSingleLine, shown);
}

void QZTooltipTextField::showContextHelp() { showHelp(this, text()); }

QMenu *QZTooltipTextField::makeContextMenu()
{
    auto *menu = new QMenu;
    connect(menu->addAction(localized(QStringLiteral("Copy Checksum"))), &QAction::triggered, this,
            &QZTooltipTextField::copyClicked);
    return menu;
}

void QZTooltipTextField::copyClicked() { putPlainTextOnClipboard(text()); }

void QZTooltipTextField::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void QZTooltipTextField::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        showContextHelp();
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void QZTooltipTextField::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = makeContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}
