/*
 * Lays out and paints table cells that are plain values, not widgets, and answers mouse and
 * keyboard for them. The delegate reads the value under CellViewRole and picks the code by its
 * type; other cells go to the base delegate, with an arrow added for a branch selector. Painting,
 * hit testing and tool tips ask the value's layout(), so the area drawn is the area that reacts. A
 * mouse press is remembered and becomes a signal on release, while keys reach the button signals
 * through an event filter on the view. Moving bars share one timer that painting keeps alive.
 */
#include "UIHelpers/Blocks/TableCells.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "UIHelpers/Blocks/Colors.h"
#include "UIHelpers/Blocks/SmallViews.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHash>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <set>

// ---- badges

namespace {

// The colour is held as a function and asked for when a badge is drawn, so building the table runs
// no colour code.
struct BadgeLook {
    const char *name;
    const char *label;
    QColor (*color)();
};
const BadgeLook kBadgeLooks[] = {
    {"appbadge_intel", "Intel", Colors::badgeIntel},
    {"appbadge_arm", "ARM", Colors::badgeARM},
    {"appbadge_64bit", "64", Colors::badge64Bit},
    {"appbadge_32bit", "32", Colors::badge32Bit},
    {"appbadge_appstore", "App Store", Colors::badgeAppStore},
    {"appbadge_discontinued", "Discontinued", Colors::badgeDiscontinued},
};

// Makes a pill-shaped badge for a name that has no image. A name outside the table is shown as it
// stands, on grey.
QImage drawnBadge(const QString &name, qreal dpr)
{
    const BadgeLook *look = nullptr;
    for (const BadgeLook &l : kBadgeLooks)
        if (name == QLatin1String(l.name)) look = &l;
    const QString label = look ? marlo::localized(QString::fromLatin1(look->label)) : name;
    QFont font = QApplication::font();
    font.setPixelSize(9);
    font.setBold(true);
    const QFontMetricsF metrics(font);
    const double height = AppNameTableCellView::kBadgeHeight;
    // Rounded up so that the label has room: a text 21.3 wide gives 31.3 and so 32 points, which
    // is 64 pixels at a ratio of 2.
    const double width = std::ceil(metrics.horizontalAdvance(label) + 10);
    QImage image(QSize(int(std::ceil(width * dpr)), int(std::ceil(height * dpr))), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter starts, so that everything below is drawn in points and not in
    // pixels.
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look ? look->color() : QColor(Qt::gray));
    const QRectF pill(0.5, 1.5, width - 1, height - 3);
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(pill, Qt::AlignCenter, label);
    return image;
}

} // namespace

// Images are kept for the life of the program under keys such as "appbadge_arm@2", so a drawn
// badge keeps the language and colour of its first drawing. The lock is held while an image is
// made; two threads asking for the same badge make it once.
QImage badgeImage(const QString &imageName, qreal devicePixelRatio)
{
    static QMutex mutex;
    static QHash<QString, QImage> cache;
    const QString key = imageName + QLatin1Char('@') + QString::number(devicePixelRatio);
    QMutexLocker lock(&mutex);
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
    QImage image = marlo::imageNamed(imageName);
    if (image.isNull()) image = drawnBadge(imageName, devicePixelRatio);
    cache.insert(key, image);
    return image;
}

namespace {

// The width a badge takes at the cell's badge height.
int badgeWidth(const QImage &image)
{
    if (image.isNull() || image.height() == 0) return 0;
    // The ratio of the sides is what counts, not the pixel density: an image three times as wide
    // as high takes three times kBadgeHeight.
    return int(std::lround(double(image.width()) * AppNameTableCellView::kBadgeHeight / image.height()));
}

bool anyColor(const std::array<QColor, 3> &colors)
{
    return std::any_of(colors.begin(), colors.end(), [](const QColor &c) { return c.isValid(); });
}

} // namespace

// ---- the name cell

QStringList AppNameTableCellView::visibleBadges() const
{
    QStringList names;
    // This is also the order from left to right in the cell. An empty name means that the badge is
    // absent.
    for (const QString *name : {&architectureBadge, &bitBadge, &appStoreBadge, &discontinuedBadge})
        if (!name->isEmpty()) names << *name;
    return names;
}

// Icon, badges and colour dots keep their full widths and the text takes what is left. In a cell
// 200 wide from x 0, with no icon or dots and one badge 30 wide, the text may take 170 minus three
// times kSpacing. `viewFont` counts when the cell has no font of its own.
AppNameTableCellView::Layout AppNameTableCellView::layout(const QRect &cell, const QFont &viewFont) const
{
    Layout l;
    const QFontMetrics metrics(font.value_or(viewFont));
    const int middle = cell.top() + cell.height() / 2;
    int x = cell.left() + kSpacing;
    if (!icon.isNull()) {
        l.icon = QRect(x, middle - kIconSize / 2, kIconSize, kIconSize);
        // QRect::right() is the last column inside the rectangle, hence the + 1 here and below.
        x = l.icon.right() + 1 + kSpacing;
    }
    QList<std::pair<QString, int>> badges;
    int partsWidth = 0;
    for (const QString &name : visibleBadges()) {
        const int w = badgeWidth(badgeImage(name));
        badges << std::make_pair(name, w);
        partsWidth += kSpacing + w;
    }
    const bool tags = anyColor(tagColors);
    if (tags) partsWidth += kSpacing + 20;
    // Held at 0 in a cell too narrow for the other parts; the text then vanishes and the badges
    // may pass the cell's end.
    const int available = std::max(0, cell.right() + 1 - kSpacing - partsWidth - x);
    // Short text takes just its own width, so the badges stand next to it and not at the cell's
    // right end.
    const int textWidth = std::min(available, metrics.horizontalAdvance(text));
    l.text = QRect(x, cell.top(), textWidth, cell.height());
    x += textWidth;
    for (const auto &[name, w] : badges) {
        x += kSpacing;
        l.badges << std::make_pair(name, QRect(x, middle - kBadgeHeight / 2, w, kBadgeHeight));
        x += w;
    }
    if (tags) l.tagColors = QRect(x + kSpacing, middle - 5, 20, 10);
    return l;
}

// Lays the cell out anew, so `cell` and `font` must be those it was painted with, or the
// rectangles shift. Gives an empty string where no badge lies.
QString AppNameTableCellView::badgeAt(const QRect &cell, const QFont &font, const QPoint &point) const
{
    for (const auto &[name, rect] : layout(cell, font).badges)
        if (rect.contains(point)) return name;
    return {};
}

// ---- the update cell

UpdateButtonCellView::Layout UpdateButtonCellView::layout(const QRect &cell) const
{
    Layout l;
    const int middle = cell.top() + cell.height() / 2;
    if (mode == Mode::Button) {
        // The plain frame is centred first and then turned into the one for the look. In a cell
        // from 0 to 40 its top is 20 - 13 = 7 and its height 27; the grey frame starts at 3 and is
        // 33 high.
        const QRect plain(cell.left() + kMargin, middle - ToggleButton::kPlainHeight / 2, cell.width() - 2 * kMargin,
                          ToggleButton::kPlainHeight);
        l.button = ToggleButton::frameForLook(plain, false, isGrey);
    } else if (mode == Mode::Progress) {
        l.stopButton = QRect(cell.right() + 1 - kMargin - kStopButtonSize, middle - kStopButtonSize / 2,
                             kStopButtonSize, kStopButtonSize);
        const int left = cell.left() + kMargin;
        // The bar ends kMargin before the stop button; in a very narrow cell its width is 0, not
        // negative.
        l.bar = QRect(left, middle - 4, std::max(0, l.stopButton.left() - kMargin - left), 8);
    }
    return l;
}

// ---- the delegate

CellViewDelegate::CellViewDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), m_view(view)
{
    m_busyTimer.setInterval(50);
    connect(&m_busyTimer, &QTimer::timeout, this, [this] {
        // A tick stops the timer when no moving bar was painted since the tick before. Otherwise
        // it clears the flag, advances the phase and asks for a repaint, which sets the flag again
        // if such a bar is still in view. Once the last one is scrolled away or finished, the
        // ticking ends by itself.
        if (!m_paintedBusy) {
            m_busyTimer.stop();
            return;
        }
        m_paintedBusy = false;
        ++m_busyPhase;
        if (m_view) m_view->viewport()->update();
    });
    if (m_view) m_view->installEventFilter(this);
}

// Tells what lies at a point from the value and the geometry alone. It reports a disabled button
// too; pressablePartAt() sorts that out.
std::pair<CellViewDelegate::Part, QString> CellViewDelegate::partAt(const QVariant &value, const QRect &cell,
                                                                    const QFont &font, const QPoint &point)
{
    if (value.userType() == qMetaTypeId<UpdateButtonCellView>()) {
        const auto c = value.value<UpdateButtonCellView>();
        const auto l = c.layout(cell);
        if (c.mode == UpdateButtonCellView::Mode::Button && l.button.contains(point)) return {Part::UpdateButton, {}};
        if (c.mode == UpdateButtonCellView::Mode::Progress && l.stopButton.contains(point)) return {Part::StopButton, {}};
    } else if (value.userType() == qMetaTypeId<AppNameTableCellView>()) {
        const QString badge = value.value<AppNameTableCellView>().badgeAt(cell, font, point);
        if (!badge.isEmpty()) return {Part::Badge, badge};
    }
    return {Part::None, {}};
}

// Gives the text together with the area it holds for. A disabled button has its tip as well, since
// `enabled` is not asked here.
std::pair<QString, QRect> CellViewDelegate::toolTipAt(const QVariant &value, const QRect &cell, const QPoint &point)
{
    if (value.userType() == qMetaTypeId<UpdateButtonCellView>()) {
        const auto c = value.value<UpdateButtonCellView>();
        const auto l = c.layout(cell);
        if (c.mode == UpdateButtonCellView::Mode::Button && l.button.contains(point)) return {c.toolTip, l.button};
        if (c.mode == UpdateButtonCellView::Mode::Progress && l.stopButton.contains(point))
            return {c.stopToolTip, l.stopButton};
        return {};
    }
    if (value.userType() == qMetaTypeId<AppNameTableCellView>())
        return {value.value<AppNameTableCellView>().toolTip, cell};
    return {};
}

void CellViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &given, const QModelIndex &index) const
{
    // Rows are chosen whole: the current cell gets no focus frame of its own (the
    // style would draw it around the empty text area beside an icon).
    QStyleOptionViewItem option(given);
    option.state &= ~QStyle::State_HasFocus;
    const QVariant value = index.data(CellViewRole);
    if (value.userType() == qMetaTypeId<AppNameTableCellView>())
        paintNameCell(*painter, option, value.value<AppNameTableCellView>());
    else if (value.userType() == qMetaTypeId<UpdateButtonCellView>())
        paintUpdateCell(*painter, option, index, value.value<UpdateButtonCellView>());
    else if (index.data(BranchSelectorRole).toBool()) {
        // The text leaves room for the pull-down's arrow at the right end.
        QStyleOptionViewItem text(option);
        // The text's last column is then right() - kBranchSelectorWidth, and branchSelectorArea()
        // starts one column further on, so the two meet without overlapping.
        text.rect.setRight(option.rect.right() - kBranchSelectorWidth);
        QStyledItemDelegate::paint(painter, text, index);
        QStyleOption arrow;
        // initFrom() also fills in a rectangle and a state from the widget, so the cell's own have
        // to be set after it.
        arrow.initFrom(option.widget ? option.widget : m_view);
        arrow.rect = branchSelectorArea(option.rect).adjusted(4, 0, -4, 0);
        arrow.state = option.state;
        const QWidget *widget = option.widget;
        (widget ? widget->style() : QApplication::style())->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, painter, widget);
    } else QStyledItemDelegate::paint(painter, option, index);
}

QRect CellViewDelegate::branchSelectorArea(const QRect &cell)
{
    return QRect(cell.right() - kBranchSelectorWidth + 1, cell.top(), kBranchSelectorWidth, cell.height());
}

namespace {

// The row's background (selection, alternating colours) as the style draws it.
void paintBackground(QPainter &painter, const QStyleOptionViewItem &option)
{
    // The style would place text and icon in its own way, so the copy loses both and the row's
    // ground alone is drawn.
    QStyleOptionViewItem plain(option);
    plain.text.clear();
    plain.icon = QIcon();
    plain.features &= ~QStyleOptionViewItem::HasDisplay;
    plain.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &plain, &painter, widget);
}

QColor textColorOf(const QStyleOptionViewItem &option, const QColor &own)
{
    // Selection goes before the cell's own colour, which might be hard to read on the highlight.
    if (option.state & QStyle::State_Selected) return option.palette.color(QPalette::HighlightedText);
    return own.isValid() ? own : option.palette.color(QPalette::Text);
}

} // namespace

void CellViewDelegate::paintNameCell(QPainter &painter, const QStyleOptionViewItem &option,
                                     const AppNameTableCellView &cell) const
{
    paintBackground(painter, option);
    // The layout, the painter and the metrics below all work with this font; if one of them used
    // another, the text would not match its rectangle.
    const QFont font = cell.font.value_or(option.font);
    const auto l = cell.layout(option.rect, font);
    painter.save();
    if (!l.icon.isNull()) painter.drawImage(l.icon, cell.icon);
    painter.setFont(font);
    painter.setPen(textColorOf(option, cell.textColor));
    // Shortened only when the layout gave it less than its width.
    const QFontMetrics metrics(font);
    const QString shown = metrics.horizontalAdvance(cell.text) <= l.text.width()
                              ? cell.text
                              : metrics.elidedText(cell.text, Qt::ElideRight, l.text.width());
    // Two points wider than laid out, since glyphs can reach past their advance width and
    // drawText() clips at the rectangle.
    painter.drawText(l.text.adjusted(0, 0, 2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const auto &[name, rect] : l.badges) painter.drawImage(rect, badgeImage(name));
    if (!l.tagColors.isNull()) TagColorsView::paintDots(painter, QRectF(l.tagColors), cell.tagColors);
    painter.restore();
}

namespace {

// The track serves twice, as the outline and as the clip that gives the square filling its round
// ends.
void paintBar(QPainter &painter, const QStyleOptionViewItem &option, const QRect &bar, const ProgressSnapshot &state,
              int busyPhase)
{
    const QPalette &palette = option.palette;
    const QRectF r = QRectF(bar).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = r.height() / 2;
    QPainterPath track;
    track.addRoundedRect(r, radius, radius);
    painter.setPen(QPen(palette.color(QPalette::Mid), 1));
    painter.setBrush(palette.color(QPalette::Base));
    painter.drawPath(track);
    painter.setClipPath(track);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.color(QPalette::Highlight));
    if (state.indeterminate) {
        // A chunk a third of the bar wide, moving right and coming round again.
        const double chunk = r.width() / 3;
        // With r 90 wide the chunk is 30 and the travel 120, so x runs from 30 left of the bar to
        // its right end. At 4 points a phase and 50 ms a tick, one round takes 30 ticks or 1.5
        // seconds.
        const double travel = r.width() + chunk;
        const double x = r.left() - chunk + std::fmod(busyPhase * 4.0, travel);
        painter.drawRect(QRectF(x, r.top(), chunk, r.height()));
    } else {
        const double fraction = state.finished ? 1.0 : state.fraction;
        painter.drawRect(QRectF(r.left(), r.top(), r.width() * fraction, r.height()));
    }
    // The stop button is painted next with the same painter and lies outside the track. The
    // restore() in paintUpdateCell brings back the earlier clip.
    painter.setClipping(false);
}

void paintStopButton(QPainter &painter, const QStyleOptionViewItem &option, const QRect &button, bool down)
{
    const QPalette &palette = option.palette;
    const QRectF r = QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor circle = palette.color(QPalette::Mid);
    if (down) circle = circle.darker(130);
    painter.setPen(Qt::NoPen);
    painter.setBrush(circle);
    painter.drawEllipse(r);
    painter.setPen(QPen(palette.color(QPalette::Base), 1.6, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = r.center();
    // In a circle 15 wide, the arms of the cross reach 3 points sideways and 3 up or down from the
    // centre.
    const double a = r.width() * 0.2;
    painter.drawLine(c + QPointF(-a, -a), c + QPointF(a, a));
    painter.drawLine(c + QPointF(-a, a), c + QPointF(a, -a));
}

} // namespace

void CellViewDelegate::paintUpdateCell(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                                       const UpdateButtonCellView &cell) const
{
    paintBackground(painter, option);
    const auto l = cell.layout(option.rect);
    // The pressed look follows the remembered press and not the mouse position, so it stays while
    // the button is held and the mouse moves off.
    const bool pressedHere = m_pressedIndex.isValid() && m_pressedIndex == index;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (cell.mode == UpdateButtonCellView::Mode::Button) {
        QStyleOptionButton button;
        button.rect = l.button;
        button.text = cell.title;
        button.palette = option.palette;
        QFont font = option.font;
        font.setPixelSize(cell.isGrey ? ToggleButton::kGreyFontSize : ToggleButton::kPlainFontSize);
        font.setBold(cell.bold);
        // Metrics and painter get the same font, because paintLook cuts the title with one and
        // draws it with the other.
        button.fontMetrics = QFontMetrics(font);
        button.state = QStyle::State_Raised;
        if (cell.enabled) button.state |= QStyle::State_Enabled;
        if (pressedHere && m_pressedPart == Part::UpdateButton) button.state |= QStyle::State_Sunken;
        painter.setFont(font);
        // A title colour wins over the grey look for the drawing, while the frame and the font
        // size still follow isGrey.
        if (cell.titleColor.isValid()) ColoredToggleButton::paintColored(painter, button, cell.titleColor);
        else ToggleButton::paintLook(painter, button, cell.isGrey, option.widget);
    } else if (cell.mode == UpdateButtonCellView::Mode::Progress) {
        paintBar(painter, option, l.bar, cell.progress, m_busyPhase);
        paintStopButton(painter, option, l.stopButton, pressedHere && m_pressedPart == Part::StopButton);
        if (cell.progress.indeterminate) {
            // Tells the next tick that a moving bar is in view. Starting an active timer would
            // begin its interval anew, so frequent repaints could hold the tick back.
            m_paintedBusy = true;
            if (!m_busyTimer.isActive()) m_busyTimer.start();
        }
    }
    painter.restore();
}

QSize CellViewDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant value = index.data(CellViewRole);
    if (value.userType() == qMetaTypeId<AppNameTableCellView>()) {
        const auto cell = value.value<AppNameTableCellView>();
        const QFont font = cell.font.value_or(option.font);
        // Laid out in a cell wide enough for everything.
        const auto l = cell.layout(QRect(0, 0, 100000, 20), font);
        // The parts follow each other from left to right, so the last one present marks the end. A
        // bare text 50 wide, without icon, asks for 50 plus twice kSpacing.
        int right = l.text.right();
        if (!l.badges.isEmpty()) right = l.badges.last().second.right();
        if (!l.tagColors.isNull()) right = l.tagColors.right();
        const int height = std::max({QFontMetrics(font).height() + 4, AppNameTableCellView::kBadgeHeight + 4, 20});
        return QSize(right + 1 + AppNameTableCellView::kSpacing, height);
    }
    if (value.userType() == qMetaTypeId<UpdateButtonCellView>()) {
        const auto cell = value.value<UpdateButtonCellView>();
        QFont font = option.font;
        font.setPixelSize(ToggleButton::kPlainFontSize);
        font.setBold(cell.bold);
        const int width = QFontMetrics(font).horizontalAdvance(cell.title) + 24 + 2 * UpdateButtonCellView::kMargin;
        // The height fits the grey frame for either look, so a row need not grow when the look
        // changes. In 35 points the grey frame runs from 0 to 33.
        return QSize(std::max(width, 90), ToggleButton::kGreyHeight + 2);
    }
    return QStyledItemDelegate::sizeHint(option, index);
}

// Narrows partAt() to what a click may act on. The selector's area is tested last, so a badge or
// an enabled button at the same point goes first.
std::pair<CellViewDelegate::Part, QString> CellViewDelegate::pressablePartAt(const QModelIndex &index, const QRect &cell,
                                                                             const QFont &font, const QPoint &point)
{
    const QVariant value = index.data(CellViewRole);
    auto [part, badge] = partAt(value, cell, font, point);
    if (part == Part::UpdateButton && !value.value<UpdateButtonCellView>().enabled) part = Part::None;
    if (part == Part::None && index.data(BranchSelectorRole).toBool() && branchSelectorArea(cell).contains(point))
        part = Part::BranchSelector;
    return {part, badge};
}

bool CellViewDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    const QEvent::Type type = event->type();
    // Qt sends a double click in place of the second press, so it counts as a press here;
    // otherwise the second of two quick clicks would be lost.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton) return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto [part, badge] = pressablePartAt(index, option.rect, option.font, mouse->position().toPoint());

    if (type != QEvent::MouseButtonRelease) {
        if (part == Part::None) return QStyledItemDelegate::editorEvent(event, model, option, index);
        // Kept as a persistent index, which follows its row when rows are inserted or moved before
        // the release.
        m_pressedIndex = index;
        m_pressedPart = part;
        m_pressedBadge = badge;
        if (m_view) m_view->update(index);
        return true;
    }
    // Release: a click when it ends on the part it began on.
    if (!m_pressedIndex.isValid() || m_pressedPart == Part::None) return QStyledItemDelegate::editorEvent(event, model, option, index);
    // The badge name is compared as well: pressing one badge and releasing on its neighbour is no
    // click, though both are Part::Badge.
    const bool same = m_pressedIndex == index && part == m_pressedPart && badge == m_pressedBadge;
    // The press is copied and cleared before a signal goes out. A slot may change the model or run
    // an event loop of its own, and it must not find a press still pending.
    const Part pressed = m_pressedPart;
    const QString pressedBadge = m_pressedBadge;
    const QPersistentModelIndex pressedIndex = m_pressedIndex;
    m_pressedIndex = QPersistentModelIndex();
    m_pressedPart = Part::None;
    m_pressedBadge.clear();
    if (m_view && pressedIndex.isValid()) m_view->update(pressedIndex);
    if (same) {
        if (pressed == Part::UpdateButton) emit updateButtonClicked(index);
        else if (pressed == Part::StopButton) emit stopButtonClicked(index);
        else if (pressed == Part::Badge) emit badgeClicked(index, pressedBadge);
        else if (pressed == Part::BranchSelector) emit branchSelectorClicked(index, branchSelectorArea(option.rect));
    }
    return true;
}

bool CellViewDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QVariant value = index.data(CellViewRole);
    if (value.userType() != qMetaTypeId<UpdateButtonCellView>() && value.userType() != qMetaTypeId<AppNameTableCellView>())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const auto [text, area] = toolTipAt(value, option.rect, event->pos());
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // The area is in the viewport's coordinates, hence the viewport as the widget. The tip goes
    // when the mouse leaves that area.
    QToolTip::showText(event->globalPos(), text, view->viewport(), area);
    return true;
}

// ---- the keyboard

std::pair<CellViewDelegate::Part, QModelIndex> CellViewDelegate::selectedRowButton() const
{
    if (!m_view || !m_view->model() || !m_view->selectionModel()) return {Part::None, {}};
    // selectedIndexes() names a row once for each selected column, and the set folds these
    // together. No row or several rows give no button.
    std::set<int> rows;
    for (const QModelIndex &index : m_view->selectionModel()->selectedIndexes()) rows.insert(index.row());
    if (rows.size() != 1) return {Part::None, {}};
    const QAbstractItemModel *model = m_view->model();
    // The first update cell from the left decides. If its button is disabled or it shows nothing,
    // the search ends there.
    for (int column = 0; column < model->columnCount(); ++column) {
        const QModelIndex index = model->index(*rows.begin(), column);
        const QVariant value = index.data(CellViewRole);
        if (value.userType() != qMetaTypeId<UpdateButtonCellView>()) continue;
        const auto cell = value.value<UpdateButtonCellView>();
        if (cell.mode == UpdateButtonCellView::Mode::Button && cell.enabled) return {Part::UpdateButton, index};
        if (cell.mode == UpdateButtonCellView::Mode::Progress) return {Part::StopButton, index};
        return {Part::None, {}};
    }
    return {Part::None, {}};
}

// Emits the signals a mouse click would, but without a remembered press and so without the pressed
// look. The result says whether there was a button to press.
bool CellViewDelegate::pressSelectedRowButton()
{
    const auto [part, index] = selectedRowButton();
    if (part == Part::UpdateButton) emit updateButtonClicked(index);
    else if (part == Part::StopButton) emit stopButtonClicked(index);
    return part != Part::None;
}

// Of the view's events, just the key presses that viewKeyPressed() takes are held back; the rest
// reach the view.
bool CellViewDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // The view is no editor: the styled delegate's filter of editors' keys must
    // not see its keys.
    if (watched == m_view) return event->type() == QEvent::KeyPress && viewKeyPressed(static_cast<QKeyEvent *>(event));
    return QStyledItemDelegate::eventFilter(watched, event);
}

bool CellViewDelegate::viewKeyPressed(QKeyEvent *key)
{
    // Enter on the keypad carries this modifier and would otherwise not count as a key without
    // modifiers.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool space = key->key() == Qt::Key_Space;
    const bool press = modifiers == Qt::NoModifier && (space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
    // Letters typed into the view find the row whose name they begin; a space
    // soon after one is part of that name.
    const bool typing = space ? m_lastTyped.isValid() && !m_lastTyped.hasExpired(QApplication::keyboardInputInterval())
                              : !key->text().isEmpty() && key->text().at(0).isPrint();
    // Shift is allowed, while Ctrl, Alt or Meta rule out typing. The key goes on to the view and
    // the clock starts again: "a" and a quick space both belong to the search, but a space after a
    // pause can press the button.
    if (typing && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        m_lastTyped.start();
        return false;
    }
    // Any other key ends the typed name, so a space straight after an arrow key presses and does
    // not search.
    m_lastTyped.invalidate();
    if (!press || selectedRowButton().first == Part::None) return false;
    // A key held down presses once.
    if (!key->isAutoRepeat()) pressSelectedRowButton();
    // Repeats are taken as well, so the view does not act on them while the key is held.
    return true;
}
