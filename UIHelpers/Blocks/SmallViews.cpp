/*
 * Draws the windows' small widgets and adapts line edits. Setters store a value and ask for a
 * repaint; paintEvent then hands the stored values to drawing functions that table cells can call
 * as well. The background view is moved out of its owner into the window, whose size is followed
 * through an event filter. Pasting goes through a helper object that catches the field's events
 * before the field sees them. Helpers belong to Qt parents, and QPointers cover a window that is
 * destroyed first.
 */
#include "UIHelpers/Blocks/SmallViews.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "UIHelpers/Blocks/Colors.h"
#include "Marlolib/Marlolib/Format.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>

// ---- TagColorsView

TagColorsView::TagColorsView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void TagColorsView::setFirstColor(const QColor &color)
{
    m_colors[0] = color;
    update();
}

void TagColorsView::setSecondColor(const QColor &color)
{
    m_colors[1] = color;
    update();
}

void TagColorsView::setThirdColor(const QColor &color)
{
    m_colors[2] = color;
    update();
}

QSize TagColorsView::sizeHint() const
{
    return QSize(20, 10);
}

namespace {

// The rim of a dot: the same hue and alpha, a little more saturated and darker.
QColor rimColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    float h, s, v, a;
    rgb.getHsvF(&h, &s, &v, &a);
    if (h < 0) h = 0;   // grey has no hue
    // fromHsvF gives an invalid colour for a saturation or value outside 0 to 1, hence the limits:
    // 0.95 becomes 1.0, not 1.05, and black stays at value 0.
    return QColor::fromHsvF(h, std::min(1.0f, s + 0.1f), std::max(0.0f, v - 0.05f), a);
}

} // namespace

// Works from the bottom dot up, so later dots cover earlier ones. In bounds of 20 x 10 with all
// colours set, d is 10 and the dots span x 10 to 20, 5 to 15 and 0 to 10.
void TagColorsView::paintDots(QPainter &painter, const QRectF &b, const std::array<QColor, 3> &colors)
{
    const double d = std::min(b.width(), b.height());
    const double y = b.y() + (b.height() - d) / 2;
    double x = b.x() + 10;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 2; i >= 0; --i) {
        const QColor &color = colors[size_t(i)];
        // A skipped colour leaves x alone, so the next one takes its place: with just the first
        // and third set, the third stands at 10 and the first at 5.
        if (!color.isValid()) continue;
        painter.save();
        const QRectF r(x, y, d, d);
        if (i > 0) {
            // Cut where the next dot, 5 further left and on top, will lie, one point apart.
            QPainterPath clip;
            // Odd-even filling keeps what lies in exactly one of the two circles. The brush paints
            // inside r alone, so r without the circle at x - 4 remains. That circle ends one point
            // to the right of a dot at x - 5, which makes the gap.
            clip.setFillRule(Qt::OddEvenFill);
            clip.addEllipse(QRectF(x - 4, y, d, d));
            clip.addEllipse(r);
            painter.setClipPath(clip);
        }
        painter.setBrush(rimColor(color));
        painter.drawEllipse(r);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(x + 1, y + 1, d - 2, d - 2));
        painter.restore();
        x -= 5;
    }
}

void TagColorsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintDots(painter, QRectF(rect()), m_colors);
}

// ---- ToggleButton

ToggleButton::ToggleButton(QWidget *parent) : ToggleButton(QString(), parent) {}

ToggleButton::ToggleButton(const QString &title, QWidget *parent) : QPushButton(title, parent)
{
    QFont f = font();
    f.setPixelSize(kPlainFontSize);
    setFont(f);
}

// Goes by way of the plain frame, so the same look twice changes nothing. A plain frame at (10,
// 20), 100 x 27, turns grey as (15, 16), 90 x 33, and turning it back gives the first frame
// exactly. The height of `current` is ignored.
QRect ToggleButton::frameForLook(const QRect &current, bool wasGrey, bool grey)
{
    // The plain frame the button has or had.
    const QRect plain = wasGrey ? QRect(current.x() - 5, current.y() + 4, current.width() + 10, kPlainHeight)
                                : QRect(current.x(), current.y(), current.width(), kPlainHeight);
    if (grey) return QRect(plain.x() + 5, plain.y() - 4, plain.width() - 10, kGreyHeight);
    return plain;
}

void ToggleButton::setIsGrey(bool isGrey)
{
    // Read before it is overwritten: geometry() still belongs to the old look, and frameForLook
    // has to know which one that was.
    const bool wasGrey = m_isGrey;
    m_isGrey = isGrey;
    QFont f = font();
    f.setPixelSize(isGrey ? kGreyFontSize : kPlainFontSize);
    setFont(f);
    setGeometry(frameForLook(geometry(), wasGrey, isGrey));
    update();
}

void ToggleButton::paintLook(QPainter &painter, const QStyleOptionButton &option, bool grey, const QWidget *widget)
{
    QStyle *style = widget ? widget->style() : QApplication::style();
    if (!grey) {
        style->drawControl(QStyle::CE_PushButton, &option, &painter, widget);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = option.state & QStyle::State_Enabled;
    const bool down = option.state & QStyle::State_Sunken;
    QColor fill = Colors::greyButtonFill();
    if (down) fill = fill.darker(115);
    painter.setPen(QPen(Colors::greyButtonBorder(), 1));
    painter.setBrush(fill);
    // The half points put the one-point border on whole pixels. A frame 33 high shows a button 26
    // high, centred in it.
    const QRectF r = QRectF(option.rect).adjusted(0.5, 3.5, -0.5, -3.5);
    painter.drawRoundedRect(r, 5, 5);
    QColor text = Colors::greyButtonText();
    if (!enabled) text.setAlphaF(0.45f);
    painter.setPen(text);
    // The text is cut by the option's metrics but drawn in the painter's font, so a caller has to
    // set both from the same font.
    painter.drawText(option.rect, Qt::AlignCenter | Qt::TextSingleLine,
                     option.fontMetrics.elidedText(option.text, Qt::ElideRight, option.rect.width() - 8));
    painter.restore();
}

void ToggleButton::paintEvent(QPaintEvent *event)
{
    if (!m_isGrey) {
        QPushButton::paintEvent(event);
        return;
    }
    QStyleOptionButton option;
    initStyleOption(&option);
    QPainter painter(this);
    paintLook(painter, option, true, this);
}

// ---- ColoredToggleButton

ColoredToggleButton::ColoredToggleButton(QWidget *parent) : ColoredToggleButton(QString(), parent) {}

ColoredToggleButton::ColoredToggleButton(const QString &title, QWidget *parent) : ToggleButton(title, parent)
{
    setFont(titleFont());
}

QFont ColoredToggleButton::defaultTitleFont(bool bold)
{
    QFont font = QApplication::font();
    font.setPixelSize(kPlainFontSize);
    font.setBold(bold);
    return font;
}

// Worked out at each call, so a button without a font of its own follows later changes of the
// application font when it repaints.
QFont ColoredToggleButton::titleFont() const { return m_titleFont.value_or(defaultTitleFont()); }

void ColoredToggleButton::setTitleFont(const QFont &font)
{
    m_titleFont = font;
    setFont(font);
    update();
}

void ColoredToggleButton::setTitleColor(const QColor &color)
{
    m_titleColor = color;
    // setIsGrey puts its own pixel size on the widget's font; this brings the title font back.
    setFont(titleFont());
    update();
}

// Draws everything itself, without the style. The title is measured with the painter's font, not
// with the option's metrics as in paintLook, so the painter must carry the title font before the
// call.
void ColoredToggleButton::paintColored(QPainter &painter, const QStyleOptionButton &option, const QColor &titleColor)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = option.state & QStyle::State_Enabled;
    const bool down = option.state & QStyle::State_Sunken;
    // The plain look's frame: a small rounded button, a little inside the cell.
    const QRectF r = QRectF(option.rect).adjusted(0.5, 2.5, -0.5, -2.5);
    painter.setPen(QPen(Colors::coloredButtonBorder(), 1));
    painter.setBrush(down ? Colors::coloredButtonFill().lighter(140) : Colors::coloredButtonFill());
    painter.drawRoundedRect(r, 5, 5);
    // The ring lies inside the border. Table cells build their option without the focus state and
    // so show none.
    if (option.state & QStyle::State_HasFocus) {
        painter.setPen(QPen(option.palette.color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 4, 4);
    }
    QColor text = titleColor.isValid() ? titleColor : Colors::popoverButtonTitle();
    if (!enabled) text.setAlphaF(text.alphaF() / 2);
    painter.setPen(text);
    const QFontMetrics metrics(painter.font());
    painter.drawText(option.rect, Qt::AlignCenter | Qt::TextSingleLine,
                     metrics.elidedText(option.text, Qt::ElideRight, option.rect.width() - 8));
    painter.restore();
}

void ColoredToggleButton::paintEvent(QPaintEvent *)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    QPainter painter(this);
    painter.setFont(titleFont());
    paintColored(painter, option, m_titleColor);
}

// ---- CustomBackgroundView

CustomBackgroundView::CustomBackgroundView(QWidget *parent) : QWidget(parent) {}

void CustomBackgroundView::setBackgroundColor(const QColor &color)
{
    m_color = color;
    update();
}

void CustomBackgroundView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_color);
}

// ---- CustomBackgroundFrameView

CustomBackgroundFrameView::CustomBackgroundFrameView(QWidget *parent) : QWidget(parent)
{
    m_background = new CustomBackgroundView(this);
    m_background->setGeometry(rect());
    // Virtual calls made during the base constructor do not reach this class's event(), so a
    // parent given at once has to be handled here.
    if (parent) viewDidMoveToWindow();
}

// If the window was destroyed first, it deleted the background as its child; the QPointer is then
// null and the delete does nothing.
CustomBackgroundFrameView::~CustomBackgroundFrameView()
{
    // The background view may live in the window; it goes with this view.
    delete m_background.data();
}

QColor CustomBackgroundFrameView::backgroundColor() const
{
    return m_background ? m_background->backgroundColor() : QColor();
}

void CustomBackgroundFrameView::setBackgroundColor(const QColor &color)
{
    if (m_background) m_background->setBackgroundColor(color);
}

bool CustomBackgroundFrameView::event(QEvent *event)
{
    // Landing in a window: a new parent, or the first showing after an ancestor moved.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) viewDidMoveToWindow();
    return QWidget::event(event);
}

// Moves the background only when the window differs from the remembered one. Show events can come
// often, and the early return keeps them from restacking the background each time.
void CustomBackgroundFrameView::viewDidMoveToWindow()
{
    if (!m_background) return;
    // window() of a view without a parent is the view itself, which does not count as being in a
    // window.
    QWidget *window = parentWidget() ? this->window() : nullptr;
    if (window == m_window) return;
    if (m_window) m_window->removeEventFilter(this);
    m_window = window;
    if (!window) {
        m_background->setParent(this);
        m_background->setGeometry(QRect());
        return;
    }
    // The order matters: setParent() hides the widget and puts it among new siblings, so lower()
    // and show() have to follow it.
    m_background->setParent(window);
    m_background->setGeometry(window->rect());
    m_background->lower();
    m_background->show();
    window->installEventFilter(this);
}

bool CustomBackgroundFrameView::eventFilter(QObject *watched, QEvent *event)
{
    // Sizable in width and height with the window.
    if (watched == m_window && event->type() == QEvent::Resize && m_background)
        m_background->setGeometry(m_window->rect());
    return QWidget::eventFilter(watched, event);
}

// ---- AccessibilityGroupingView

AccessibilityGroupingView::AccessibilityGroupingView(QWidget *parent) : QWidget(parent)
{
    marlo::setAccessibleRoleOfClass("AccessibilityGroupingView", QAccessible::Grouping);
}

void enableClearButton(QLineEdit *field)
{
    field->setClearButtonEnabled(true);
    // The button is the field's own tool button, made when the option is turned on.
    for (QToolButton *button : field->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
        button->setAccessibleName(marlo::localized(QStringLiteral("Clear")));
}

namespace {

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x0085) || c == QChar::LineSeparator
           || c == QChar::ParagraphSeparator || c == QLatin1Char('\v') || c == QLatin1Char('\f');
}

// Line breaks at the text's ends go, each run of them inside becomes one blank.
QString asOneLine(const QString &text)
{
    QString line;
    line.reserve(text.size());
    // A break is remembered and written as a blank when another character follows, so breaks at
    // the end vanish. "\nab\r\n\ncd\n" gives "ab cd", and text made of breaks alone gives an empty
    // string.
    bool breakPending = false;
    for (const QChar c : text) {
        if (isLineBreak(c)) {
            breakPending = !line.isEmpty();
            continue;
        }
        if (breakPending) line += QLatin1Char(' ');
        breakPending = false;
        line += c;
    }
    return line;
}

// Pastes into a field as one line, each paste one step that Undo takes back:
// the paste key, the field's own menu's Paste and a middle click (the
// selection's text).
class OneLinePaste : public QObject {
public:
    // The field is the parent and deletes this object along with itself, so the plain pointer
    // needs no guard.
    explicit OneLinePaste(QLineEdit *field) : QObject(field), m_field(field) { field->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_field || m_field->isReadOnly()) return false;
        // Returning true keeps the event from the field, which would otherwise paste the text
        // again with its breaks.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste)) {
            paste(QClipboard::Clipboard);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton
            && QGuiApplication::clipboard()->supportsSelection()) {
            // With a selection left in place, insert() would replace it instead of adding the text
            // at the cursor.
            m_field->deselect();
            paste(QClipboard::Selection);
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            QMenu *menu = m_field->createStandardContextMenu();
            // popup() returns at once, so the menu has to outlive this call and frees itself when
            // it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            // Its Paste item is the one the field's own paste follows (named
            // by its slot's signature in this toolkit's version).
            for (QAction *item : menu->actions())
                if (disconnect(item, &QAction::triggered, m_field, &QLineEdit::paste)
                    || disconnect(item, SIGNAL(triggered()), m_field, SLOT(paste())))
                    connect(item, &QAction::triggered, this, [this] { paste(QClipboard::Clipboard); });
            menu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
        return false;
    }

private:
    void paste(QClipboard::Mode mode)
    {
        const QString line = asOneLine(QGuiApplication::clipboard()->text(mode));
        // Nothing to insert and nothing selected makes no undo step. An empty line with a
        // selection goes on, and insert() then removes the selected text.
        if (line.isEmpty() && !m_field->hasSelectedText()) return;
        endUndoStep();
        m_field->insert(line);
        endUndoStep();
    }
    // The typing before (or after) a paste is an undo step of its own, as the
    // field makes it when the cursor moves. (Replacing a selection is one anyway.)
    void endUndoStep()
    {
        // Moving the cursor would drop the selection that insert() is to replace, and an empty
        // field has no second position to move to.
        if (m_field->hasSelectedText() || m_field->text().isEmpty()) return;
        const int at = m_field->cursorPosition();
        // One place away and back: from 5 to 4 to 5, or from 0 to 1 to 0. The text is not empty
        // here, so that neighbour exists.
        m_field->setCursorPosition(at > 0 ? at - 1 : at + 1);
        m_field->setCursorPosition(at);
    }

    QLineEdit *m_field;
};

} // namespace

void keepOnOneLine(QLineEdit *field) { new OneLinePaste(field); }
