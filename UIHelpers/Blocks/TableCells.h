// The cells of the application tables, painted by one delegate: no widget per
// cell, so thousands of rows stay light.
//
// A model answers, under CellViewRole, a value of one of the cell types below;
// CellViewDelegate paints it, shows its tooltips and reports clicks on its parts.
// Cells of other columns (plain texts, icons) are painted as the styled delegate
// paints them. Space or Return on the one selected row presses that row's update
// cell's button as a click does (the same signals), so the keyboard reaches it.
//
//   model:    return QVariant::fromValue(AppNameTableCellView{...});   // for CellViewRole
//   view:     auto *delegate = new CellViewDelegate(tableView);
//             tableView->setItemDelegate(delegate);
//             connect(delegate, &CellViewDelegate::updateButtonClicked, ...);
//
// An update cell that shows a running update takes its bar's state from a
// ProgressTracker (ObservedProgress.h) that the model keeps for that row and that
// signals the row changed.
#pragma once

#include "UIHelpers/Blocks/ObservedProgress.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QPersistentModelIndex>
#include <QRect>
#include <QStyledItemDelegate>
#include <QTimer>

#include <array>
#include <optional>
#include <utility>

class QAbstractItemView;
class QKeyEvent;

// The model role under which a cell's value is found.
inline constexpr int CellViewRole = Qt::UserRole + 0x4000;
// True when a plain cell carries the release-branch pull-down at its right end
// (the newest-version cell of an application with several branches).
inline constexpr int BranchSelectorRole = Qt::UserRole + 0x4001;

// The picture of an application badge by its image name ("appbadge_intel",
// "appbadge_arm", "appbadge_64bit", "appbadge_32bit", "appbadge_appstore",
// "appbadge_discontinued"): the bundle's image of that name when there is one,
// else a small labelled pill drawn here. 16 high at the device pixel ratio given.
QImage badgeImage(const QString &imageName, qreal devicePixelRatio = 2.0);

// The name cell: optional icon, the name, the badges right after it, then the
// Finder-tag dots. The name is shortened with "…" when the parts do not fit.
struct AppNameTableCellView {
    QImage icon;                    // none: no icon part
    QString text;
    std::optional<QFont> font;      // none: the view's font
    QColor textColor;               // invalid: the palette's text colour
    QString toolTip;                // of the whole cell
    // The badges by image name, in this order; an empty name hides the badge.
    QString architectureBadge;
    QString bitBadge;
    QString appStoreBadge;
    QString discontinuedBadge;
    // First, second and third tag colour; an invalid colour draws no dot, and with
    // none the dots take no room.
    std::array<QColor, 3> tagColors;

    struct Layout {
        QRect icon;
        QRect text;
        QList<std::pair<QString, QRect>> badges;   // image name, place
        QRect tagColors;                           // empty without colours
    };
    Layout layout(const QRect &cell, const QFont &font) const;
    QStringList visibleBadges() const;
    // The image name of the badge at the point; empty when none is there.
    QString badgeAt(const QRect &cell, const QFont &font, const QPoint &point) const;

    static constexpr int kIconSize = 16;
    static constexpr int kBadgeHeight = 16;
    static constexpr int kSpacing = 4;
};
Q_DECLARE_METATYPE(AppNameTableCellView)

// The update cell: nothing, the update button (a ToggleButton or
// ColoredToggleButton look), or the running update's bar with its stop button.
struct UpdateButtonCellView {
    enum class Mode { Hidden, Button, Progress };
    Mode mode = Mode::Hidden;
    QString title;
    bool enabled = true;
    bool isGrey = false;
    bool bold = false;
    // Valid: the button is a ColoredToggleButton with its title in this colour (the
    // popover's rows); otherwise the ToggleButton look that isGrey chooses.
    QColor titleColor;
    QString toolTip;                // of the button; none over the rest of the cell
    ProgressSnapshot progress;      // for Mode::Progress
    QString stopToolTip;

    struct Layout {
        QRect button;
        QRect bar;
        QRect stopButton;
    };
    Layout layout(const QRect &cell) const;

    static constexpr int kMargin = 6;
    static constexpr int kStopButtonSize = 16;
};
Q_DECLARE_METATYPE(UpdateButtonCellView)

class CellViewDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CellViewDelegate(QAbstractItemView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The parts of a cell a click can hit.
    enum class Part { None, UpdateButton, StopButton, Badge, BranchSelector };
    // Where a cell with BranchSelectorRole shows its pull-down.
    static QRect branchSelectorArea(const QRect &cell);
    static constexpr int kBranchSelectorWidth = 18;
    // The part of the cell at the point, and for a badge its image name.
    static std::pair<Part, QString> partAt(const QVariant &cellValue, const QRect &cell, const QFont &font,
                                           const QPoint &point);
    // The part a click at the point presses in the index's cell (laid out in
    // `cell` with `font`): as partAt, but an update button only while it is
    // enabled, and the release-branch pull-down where the cell has one.
    static std::pair<Part, QString> pressablePartAt(const QModelIndex &index, const QRect &cell, const QFont &font,
                                                    const QPoint &point);
    // The tooltip at the point and the area it belongs to: the button's (or the
    // stop button's) over it and none elsewhere in an update cell, the cell's
    // anywhere in a name cell. Empty text: none.
    static std::pair<QString, QRect> toolTipAt(const QVariant &cellValue, const QRect &cell, const QPoint &point);

    // The button a key presses on the view's one selected row: the update cell's
    // button when it shows enabled (UpdateButton), the running update's stop
    // button (StopButton), else None (a disabled or hidden button, no row or
    // several rows selected); with the update cell's index.
    std::pair<Part, QModelIndex> selectedRowButton() const;
    // Presses that button as a click on it does (updateButtonClicked or
    // stopButtonClicked); false when there is none. Space and Return on the view
    // come here; a window's own shortcut for the row's update may too.
    bool pressSelectedRowButton();

signals:
    // A press and release on the same enabled update button.
    void updateButtonClicked(const QModelIndex &index);
    void stopButtonClicked(const QModelIndex &index);
    void badgeClicked(const QModelIndex &index, const QString &badgeImageName);
    // The release-branch pull-down of the cell (`area` in the view's viewport).
    void branchSelectorClicked(const QModelIndex &index, const QRect &area);

protected:
    // The view's keys: Space (unless it continues a name being typed) and Return.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool viewKeyPressed(QKeyEvent *key);
    void paintNameCell(QPainter &painter, const QStyleOptionViewItem &option, const AppNameTableCellView &cell) const;
    void paintUpdateCell(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                         const UpdateButtonCellView &cell) const;

    QAbstractItemView *m_view;
    QPersistentModelIndex m_pressedIndex;
    Part m_pressedPart = Part::None;
    QString m_pressedBadge;
    // When a letter of a name was last typed into the view (its search).
    QElapsedTimer m_lastTyped;
    // Busy bars move while one was painted in the last tick.
    mutable QTimer m_busyTimer;
    mutable bool m_paintedBusy = false;
    int m_busyPhase = 0;
};
