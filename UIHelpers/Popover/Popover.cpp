/*
 * Draws a popup with a toolbar above and below and one of three faces between: a message that
 * nothing is pending, a message that a scan is running, or a table of applications with updates.
 * Engine notifications and signals come in through the constructor's subscriptions. They make
 * filter() rebuild m_filteredAppInfos, after which a face is chosen or reloadTable() hands the
 * list to the model. filter() alone leaves the table as it was, so callers that want the rows to
 * follow must reload too. Table gestures and menu commands go back to the engine, to shared
 * actions or to the host's callbacks. The host also supplies the hide and resize functions through
 * which the popup changes its place on the screen.
 */
#include "UIHelpers/Popover/Popover.h"

#include "Engine/AppUpdateOperation.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "UIHelpers/MainWindow/AppActions.h"
#include "UIHelpers/MainWindow/AppContextMenu.h"
#include "UIHelpers/MainWindow/AppTableColumns.h"
#include "UIHelpers/MainWindow/AppTableModel.h"
#include "UIHelpers/Blocks/Colors.h"
#include "UIHelpers/MainWindow/MainWindow.h"
#include "UIHelpers/InfoPanels/MarkdownHelper.h"
#include "UIHelpers/InfoPanels/WebViews.h"
#include "UIHelpers/Blocks/ResizingScrollableTextViewController.h"
#include "UIHelpers/Blocks/SmallViews.h"
#include "UIHelpers/Blocks/TableCells.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QCursor>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

using namespace marlo;
using namespace PopoverRules;

namespace {

// Holds a list of dates, of which lastFullScan() takes the last entry. The next key holds a single
// value that is read as one date.
const QString kLastFullScansKey = QStringLiteral("LastFullScans");
const QString kNextFullScanKey = QStringLiteral("NextFullScan");
const QString kFilterSettingsChangedNotification = QStringLiteral("FilterSettingsChanged");
// The heights of the two toolbars (together the face's 85 points besides rows).
constexpr int kTopToolbarHeight = 38;
// Whatever the top bar does not use. With the 85 points named above, 85 - 38 leaves 47, so
// changing one bar's height moves the other's and keeps the total the same.
constexpr int kBottomToolbarHeight = kChromeHeight - kTopToolbarHeight;

// Gives an invalid date when no scan is on record, since last() must not be called on an empty
// list. Callers test isValid() to tell "never scanned" from a real time.
QDateTime lastFullScan()
{
    const QVariantList scans = defaultArray(kLastFullScansKey);
    return scans.isEmpty() ? QDateTime() : scans.last().toDateTime();
}

} // namespace

// ---- The table's model: five columns (icon, name, versions, information, update)

class PopoverTableModel : public QAbstractTableModel {
public:
    using AppInfoPtr = Velkora::AppInfoPtr;
    // The order is the order on screen and also the index into PopoverCellIdentifiers, so a new
    // column has to be placed the same way in both. ColumnCount stays last because its value
    // serves as the number of columns.
    enum Column { IconColumn = 0, NameColumn, VersionColumn, InfoColumn, UpdateColumn, ColumnCount };

    // The engine may be null: the methods that use it check first, and the rows then show no
    // queued or running state.
    PopoverTableModel(Velkora *engine, QObject *parent) : QAbstractTableModel(parent), m_engine(engine) {}

    // Replaces the whole list through a model reset. A reset drops the view's selection and
    // current cell and makes m_abortButton invalid, so reloadTable() saves the first two
    // beforehand and puts them back, while the abort index returns when the running row's cell is
    // next asked for.
    void setRows(const Velkora::AppInfoList &rows)
    {
        beginResetModel();
        m_rows = rows;
        // Pictures of records no longer listed go, now and then.
        if (m_icons.size() > 2 * m_rows.size() + 16) {
            // The threshold keeps this from running at every reload: with 10 rows it takes more
            // than 2 * 10 + 16 = 36 stored pictures. Pictures are kept by their icon data, so two
            // records with the same data share one entry in the set.
            QSet<QByteArray> shown;
            for (const AppInfoPtr &app : m_rows) shown.insert(app->iconData());
            m_icons.keepOnly(shown);
        }
        endResetModel();
    }
    const Velkora::AppInfoList &rows() const { return m_rows; }
    // Null for a row outside the list, -1 included. Callers pass rows from view indexes and
    // signals without a range check and rely on testing the result instead.
    AppInfoPtr appInfoAt(int row) const { return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr; }
    // Gives -1 for a record that is not listed, null included, because filter() puts no null
    // entries into the list.
    int rowOf(const AppInfoPtr &app) const { return int(m_rows.indexOf(app)); }
    // There is one snapshot for the whole table, as it belongs to the one application being
    // updated. Just that row's update cell is announced as changed, so frequent progress reports
    // do not redraw the other rows. With nothing running, the lookup gives -1 and the snapshot is
    // merely stored.
    void setUpdateProgress(const ProgressSnapshot &progress)
    {
        m_progress = progress;
        const AppInfoPtr running = m_engine ? m_engine->currentlyUpdatingApp() : nullptr;
        const int row = rowOf(running);
        if (row >= 0) emit dataChanged(index(row, UpdateColumn), index(row, UpdateColumn));
    }
    void refreshAll()
    {
        // Without the check an empty table would produce a bottom row of -1 and so an invalid
        // index in the signal.
        if (!m_rows.isEmpty()) emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1));
    }

    // A table has no child rows, so Qt's convention asks for 0 under a valid parent; the same
    // holds for the column count.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // The cell identifiers, under Qt::UserRole.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::UserRole && section >= 0 && section < ColumnCount)
            return PopoverCellIdentifiers.at(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    // The update cell whose stop button aborts the running update, set when
    // that row's cell is made; invalid while no row shows one.
    QModelIndex abortButton() const { return m_abortButton; }

    // Answers for one cell, by role first and then by column. It is const but not free of effects:
    // asking for the update cell's CellViewRole also moves m_abortButton. Past the null check
    // below, app can be used in all the branches.
    QVariant data(const QModelIndex &index, int role) const override
    {
        const AppInfoPtr app = index.isValid() ? appInfoAt(index.row()) : nullptr;
        if (!app) return {};
        // Answered before the column is looked at, so any cell of a row leads to its record.
        if (role == AppTableModel::AppInfoRole) return QVariant::fromValue(app);
        switch (index.column()) {
        case IconColumn:
            if (role == Qt::DecorationRole) return iconFor(app);
            // The icon has no text of its own, so a screen reader gets the application's name here
            // as well.
            if (role == Qt::AccessibleTextRole) return AppTableColumns::nameText(*app);
            return {};
        case NameColumn:
            if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return AppTableColumns::nameText(*app);
            if (role == Qt::FontRole) {
                QFont font = QApplication::font();
                font.setPointSizeF(13);
                font.setBold(true);
                return font;
            }
            return {};
        case VersionColumn:
            if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
                const auto installed = app->installedVersion();
                const auto newest = app->newestVersion();
                // A version that is not known leaves its side of the arrow empty, so an
                // application with no installed version reads " → 2.0".
                return makeString("%@ → %@", installed ? installed->distinguishableVersion() : QString(),
                                  newest ? newest->distinguishableVersion() : QString());
            }
            if (role == Qt::ForegroundRole) return QApplication::palette().color(QPalette::PlaceholderText);
            return {};
        case InfoColumn: {
            // Other roles leave before infoButtonFor() is called, since a view asks for many roles
            // per cell. The decoration must stay invalid where there is no button:
            // PopoverTableView::mouseReleaseEvent takes a valid one as the sign that the click hit
            // a button.
            if (role != Qt::DecorationRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole) return {};
            const InfoButton button = infoButtonFor(*app, AppInfo::productWebsiteURL().host());
            if (button.kind == InfoButton::Kind::None) return {};
            // Fitted into 22 by 22 with its proportions kept, which leaves room inside the 34
            // point column set in buildView().
            if (role == Qt::DecorationRole) return AppTableModel::infoIcon(button.imageName).scaled(22, 22, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            return button.toolTip;
        }
        case UpdateColumn: {
            if (role != CellViewRole && role != Qt::AccessibleTextRole && role != Qt::AccessibleDescriptionRole
                && role != Qt::DisplayRole)
                return {};
            // Without an engine the state keeps its defaults and the button is worked out from the
            // application alone.
            AppTableColumns::UpdateState state;
            if (m_engine) {
                state.queued = m_engine->isUpdateQueuedForApp(app);
                state.updating = m_engine->currentlyUpdatingApp() == app;
            }
            AppTableColumns::UpdateButton button = AppTableColumns::updateButtonFor(*app, state);
            const bool progress = button.mode == AppTableColumns::UpdateButton::Mode::Progress;
            if (role == Qt::AccessibleTextRole) return AppTableModel::updateCellAccessibleText(button, m_progress);
            if (role == Qt::AccessibleDescriptionRole) return AppTableColumns::updateKeyDescription(button, state);
            // Plain text is given just for a real button. In the other modes the display role is
            // an empty string, while the two accessible roles above have already returned their
            // own text.
            if (role != CellViewRole) return button.mode == AppTableColumns::UpdateButton::Mode::Button ? button.title : QString();
            // The row being updated shows its stop button: the popover's abort button.
            if (progress) m_abortButton = index;
            else if (m_abortButton == index) m_abortButton = QPersistentModelIndex();
            // The popover's own face: a ColoredToggleButton, "Cancel Update" included.
            button.isGrey = false;
            UpdateButtonCellView cell = AppTableModel::updateCellFor(*app, button, m_progress);
            cell.titleColor = Colors::popoverButtonTitle();
            return QVariant::fromValue(cell);
        }
        default: return {};
        }
    }

private:
    QPixmap iconFor(const AppInfoPtr &app) const { return m_icons.of(*app); }

    // Not owned, and may be null.
    Velkora *m_engine;
    Velkora::AppInfoList m_rows;
    // Passed to every update cell that is built, and replaced as a whole by setUpdateProgress().
    ProgressSnapshot m_progress{0, true, false};
    // Mutable because data() is const and looks pictures up through iconFor(). setRows() is where
    // entries are dropped again.
    mutable RowIcons m_icons;
    // Persistent, so that it follows its row if rows shift and turns invalid at a reset instead of
    // pointing at another application.
    mutable QPersistentModelIndex m_abortButton;
};

// ---- The table view

PopoverTableView::PopoverTableView(QWidget *parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("pendingUpdatesTableView"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be chosen together, and most commands work on all of them;
    // tableDoubleClicked() is the exception and wants exactly one.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Rows cannot change height. resizeForPendingUpdatesMode() works out the popup's height from
    // the number of rows alone, which holds just as long as they are all kRowHeight tall.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With scrolling by pixel the scroll bar's value is a pixel offset, which popoverDidClose()
    // stores and restoreAfterShow() sets again.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(AppTableModel::kIconSize, AppTableModel::kIconSize));
    // Rows are chosen whole: Tab goes on to the next control instead of the next cell.
    setTabKeyNavigation(false);
}

// Lets the base class settle the selection first and then tells what the release meant: an
// information button, or an ordinary click. The inner block ends the object from takeClick()
// before any signal goes out, so a selection change made by a slot, such as the clearSelection()
// in tableClicked(), does not fall within it.
void PopoverTableView::mouseReleaseEvent(QMouseEvent *event)
{
    {
        const auto click = m_presses.takeClick();
        QTableView::mouseReleaseEvent(event);
    }
    // A right or middle button release ends here, without clicked(), so it cannot trigger the
    // clearing of the selection in tableClicked().
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    // A press on an information button returns before clicked() and so takes no part in the
    // click-again-to-clear rule. Cells of this column without a button carry no valid decoration
    // and count as ordinary clicks.
    if (index.isValid() && index.column() == PopoverTableModel::InfoColumn && index.data(Qt::DecorationRole).isValid()) {
        emit infoButtonClicked(index.row(), visualRect(index));
        return;
    }
    if (m_presses.releaseEndsAClick()) emit clicked();
}

// The press is recorded before the base class handles it, and `click` lives until the handler is
// done. Selection changes made in between reach tableViewSelectionDidChange() while takingClick()
// can still answer for them.
void PopoverTableView::mousePressEvent(QMouseEvent *event)
{
    m_presses.pressed(event);
    const auto click = m_presses.takeClick();
    QTableView::mousePressEvent(event);
}

// Dragging over rows changes the selection too, so it is wrapped in the same way as a press.
void PopoverTableView::mouseMoveEvent(QMouseEvent *event)
{
    const auto click = m_presses.takeClick();
    QTableView::mouseMoveEvent(event);
}

// A double click that m_presses does not accept as its own is handed back as a plain press and
// goes through mousePressEvent() above, with its bookkeeping. Otherwise the base class runs, the
// row is chosen again and the row number is announced.
void PopoverTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!m_presses.ownDoubleClick(event)) return marlo::ViewPresses::asPress(event, [this](QMouseEvent *press) { mousePressEvent(press); });
    m_presses.doubleClicked();
    // The cell is looked up before the base class acts on the event, and the same index then
    // serves both the selection and the signal.
    const QModelIndex index = indexAt(event->position().toPoint());
    const auto click = m_presses.takeClick();
    QTableView::mouseDoubleClickEvent(event);
    // The second press chooses the row again where the first let it go (a click
    // on the one selected row clears the selection), so the double click opens it.
    if (event->button() == Qt::LeftButton) marlo::selectRowOfDoubleClick(this, index);
    // The update column is left out so that pressing its button twice quickly does not also open
    // the information sheet.
    if (index.isValid() && index.column() != PopoverTableModel::UpdateColumn) emit doubleClicked(index.row());
}

// The two shortcuts are consumed here and turned into signals. Any other key goes to the base
// class, which accepts or ignores it by itself; accept() is therefore reached for the shortcuts
// alone.
void PopoverTableView::keyPressEvent(QKeyEvent *event)
{
    const QKeySequence key(event->keyCombination());
    if (key == AppContextMenu::updateAppShortcut()) emit updateShortcutPressed();
    else if (key == AppContextMenu::showAppInfoShortcut()) emit infoShortcutPressed();
    else return QTableView::keyPressEvent(event);
    event->accept();
}

// A request away from any row is still sent, with row -1. The menu then opens for no application,
// and its commands end at the range check in menuClicked().
void PopoverTableView::contextMenuEvent(QContextMenuEvent *event)
{
    const std::optional<QPoint> position = marlo::contextMenuPosition(this, event);
    const QModelIndex index = position ? indexAt(*position) : QModelIndex();
    emit contextMenuRequested(index.isValid() ? index.row() : -1, position ? viewport()->mapToGlobal(*position) : event->globalPos());
}

// ---- Construction

Popover::Popover(Velkora *engine, QWidget *parent) : QWidget(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("Popover"));
    // A screen reader names the popup after the program.
    setAccessibleName(QStringLiteral("Velkora"));
    systemFont = QApplication::font();
    systemFont.setPointSizeF(11);
    boldSystemFont = systemFont;
    boldSystemFont.setBold(true);
    // Uses the full height of the screen that contains the pointer. If none does, the empty result
    // is passed on to rowLimit(), which then decides without a height.
    screenHeightUnderPointer = []() -> std::optional<double> {
        const QPoint pointer = QCursor::pos();
        for (QScreen *screen : QGuiApplication::screens())
            if (screen->geometry().contains(pointer)) return double(screen->geometry().height());
        return std::nullopt;
    };
    buildView();
    // The starting size. Later changes of the popup's size are requested through
    // m_resizePopoverCallback.
    resize(kMessageFaceWidth, kMessageFaceHeight);
    // The first face, while the callbacks are still the empty ones.
    if (m_engine && m_engine->isCurrentlyScanning()) setScanningModeForApp(QString());
    else refreshPopoverDispay(true);

    observe(TimerScheduleChangedNotification, nullptr, [this](const Platform::Notification &) { updateScanTimes(); });
    observe(kFilterSettingsChangedNotification, nullptr, [this](const Platform::Notification &) { refreshPopoverDispay(true); });
    // Without an engine the popup stays usable: filter() gives an empty list, so the face for no
    // updates is shown, and the handlers below are not needed.
    if (!m_engine) return;
    observe(VelkoraScanDidPrepareNotification, m_engine, [this](const Platform::Notification &) { scanDidPrepare(); });
    observe(VelkoraScanDidBeginNotification, m_engine, [this](const Platform::Notification &) { scanDidBegin(); });
    observe(VelkoraScanDidFinishNotification, m_engine, [this](const Platform::Notification &) { scanDidFinish(); });
    // The list has to be filtered before the table is reloaded, because reloadTable() shows
    // m_filteredAppInfos as it finds it.
    const auto filterAndReload = [this](const Platform::Notification &) {
        XQ_ASSERT_MAIN_THREAD();
        filter();
        reloadTable();
    };
    observe(VelkoraUpdateDidBeginNotification, m_engine, filterAndReload);
    observe(VelkoraUpdateDidStartUpdatingAppNotification, m_engine, filterAndReload);
    observe(VelkoraUpdateDidStopUpdatingAppNotification, m_engine, [this](const Platform::Notification &) { updateDidStopUpdatingApp(); });
    // The end of an update run can empty the list, so the face is chosen anew here instead of just
    // reloading rows. The statistics are read again as well, since they count updates.
    observe(VelkoraUpdateDidFinishNotification, m_engine, [this](const Platform::Notification &) {
        XQ_ASSERT_MAIN_THREAD();
        refreshPopoverDispay(false);
        updateStatsLabels();
    });
    // Queueing can change which applications are suggested for a quick update, so the button is
    // brought up to date after the rows.
    observe(VelkoraUpdateDidModifyQueueNotification, m_engine, [this, filterAndReload](const Platform::Notification &n) {
        filterAndReload(n);
        updateQuickUpdateVisibility();
    });
    connect(m_engine, &Velkora::scanProgressChanged, this, &Popover::scanProgressChanged);
    // Called once by hand for a scan that already has its progress object when the popup is made,
    // as its signal would have come earlier.
    scanProgressChanged();
    // Records that change outside a scan (ignored, removed, an update done).
    connect(m_engine, &Velkora::allAppInfosChanged, this, &Popover::listChanged);
    connect(m_engine, &Velkora::allAppInfosMoved, this, &Popover::listChanged);
    connect(m_engine, &Velkora::allAppInfosReset, this, &Popover::listChanged);
    connect(m_engine, &Velkora::appInfoChanged, this, &Popover::listChanged);
    connect(m_engine, &Velkora::currentUpdateProgressed, this, [this](const AppInfoPtr &, const UpdateProgressReport &report) {
        m_model->setUpdateProgress(MainWindow::snapshotOf(report));
    });
}

Popover::~Popover()
{
    // The tracker's callback reads members of this object. As a child it would go only in the base
    // class's destructor, when those members no longer exist, so it is deleted here.
    delete m_scanProgressTracker.data();
    // The handlers capture a plain this, so a notification arriving after destruction would use a
    // dead object.
    for (auto token : m_observers) Platform::NotificationCenter::defaultCenter()->removeObserver(token);
}

// Keeps the token of each subscription for the destructor. Subscribing to the notification centre
// without going through here would leave a handler behind.
void Popover::observe(const QString &name, const void *object, Platform::NotificationCenter::Handler handler)
{
    m_observers.push_back(Platform::NotificationCenter::defaultCenter()->addObserver(this, name, object, std::move(handler)));
}

namespace {

// The tool tip is also the accessible name. That matters for buttons whose text is a bare symbol,
// such as "▾" and "⚙", which a screen reader could not announce usefully.
QToolButton *toolButton(QWidget *parent, const QString &name, const QString &text, const QString &toolTip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    return button;
}

// Plain text keeps Qt from guessing at markup, so characters such as < in a status line are shown
// as they are.
QLabel *smallLabel(QWidget *parent, const QString &name, const QFont &font)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The tag in the action's data is what the triggered handlers work with. Actions made without it,
// such as the heading of the scan menu, have invalid data and are passed over.
QAction *taggedAction(QMenu *menu, const QString &title, int tag)
{
    QAction *action = menu->addAction(shownAsWritten(title));
    action->setData(tag);
    return action;
}

} // namespace

void Popover::buildView()
{
    // No margins and no spacing, so that the two bars and the content add up to the popup's height
    // exactly.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Top toolbar: open, scan (with its menu), search, settings.
    topToolbarView = new QWidget(this);
    topToolbarView->setObjectName(QStringLiteral("topToolbarView"));
    topToolbarView->setFixedHeight(kTopToolbarHeight);
    auto *top = new QHBoxLayout(topToolbarView);
    top->setContentsMargins(8, 4, 8, 4);
    openButton = toolButton(topToolbarView, QStringLiteral("openButton"), localized(QStringLiteral("Open Velkora")),
                            localized(QStringLiteral("Open the main window")));
    scanButton = toolButton(topToolbarView, QStringLiteral("scanButton"), localized(QStringLiteral("Start Scan")),
                            localized(QStringLiteral("Scan all apps for updates")));
    scanOptionsButton = toolButton(topToolbarView, QStringLiteral("scanOptionsButton"), QStringLiteral("▾"),
                                   localized(QStringLiteral("Scan options")));
    searchButton = toolButton(topToolbarView, QStringLiteral("searchButton"), localized(QStringLiteral("Search")),
                              localized(QStringLiteral("Search for an app on the website")));
    settingsButton = toolButton(topToolbarView, QStringLiteral("settingsButton"), QStringLiteral("⚙"), localized(QStringLiteral("Settings")));
    top->addWidget(openButton);
    top->addStretch(1);
    top->addWidget(scanButton);
    top->addWidget(scanOptionsButton);
    top->addWidget(searchButton);
    top->addWidget(settingsButton);

    // One menu with three ways in: the arrow button, a click on the scan button with the Control
    // modifier, and the button at the bottom right. Its items behave alike from each.
    scanMenu = new QMenu(this);
    scanMenu->setObjectName(QStringLiteral("scanMenu"));
    QAction *title = scanMenu->addAction(localized(QStringLiteral("Scan Options")));
    title->setEnabled(false);
    QFont titleFont = QApplication::font();
    titleFont.setPointSizeF(13);
    titleFont.setBold(true);
    title->setFont(titleFont);
    taggedAction(scanMenu, localized(QStringLiteral("Rescan Apps with Updates")), 1);
    taggedAction(scanMenu, localized(QStringLiteral("Rescan Modified Apps")), 2);
    taggedAction(scanMenu, localized(QStringLiteral("Rescan Apps with Updates or Modifications")), 3);
    taggedAction(scanMenu, localized(QStringLiteral("Rescan Selected Apps")), 4);
    taggedAction(scanMenu, localized(QStringLiteral("Rescan All Apps")), 5);
    // Items are enabled or disabled at each opening, since the rows and the selection may have
    // changed since the last one.
    connect(scanMenu, &QMenu::aboutToShow, this, &Popover::scanMenuWillOpen);
    connect(scanMenu, &QMenu::triggered, this, [this](QAction *action) {
        if (action->data().isValid()) startScanMenuItemClicked(action->data().toInt());
    });

    settingsMenu = new QMenu(this);
    settingsMenu->setObjectName(QStringLiteral("settingsMenu"));
    connect(settingsMenu->addAction(localized(QStringLiteral("About Velkora"))), &QAction::triggered, this, &Popover::aboutMenuItemClicked);
    connect(settingsMenu->addAction(localized(QStringLiteral("Help"))), &QAction::triggered, this, &Popover::helpMenuItemClicked);
    connect(settingsMenu->addAction(localized(QStringLiteral("Settings…"))), &QAction::triggered, this, &Popover::preferencesMenuItemClicked);
    settingsMenu->addSeparator();
    connect(settingsMenu->addAction(localized(QStringLiteral("Quit Velkora"))), &QAction::triggered, this, &Popover::quitMenuItemClicked);

    connect(openButton, &QToolButton::clicked, this, &Popover::openButtonClicked);
    connect(scanButton, &QToolButton::clicked, this, &Popover::scanButtonClicked);
    connect(scanOptionsButton, &QToolButton::clicked, this, [this] { scanMenu->popup(scanOptionsButton->mapToGlobal(QPoint(0, scanOptionsButton->height()))); });
    connect(searchButton, &QToolButton::clicked, this, &Popover::searchButtonClicked);
    connect(settingsButton, &QToolButton::clicked, this, [this] { settingsMenu->popup(settingsButton->mapToGlobal(QPoint(0, settingsButton->height()))); });

    // The content area holds exactly one of the two face views.
    contentView = new QWidget(this);
    contentView->setObjectName(QStringLiteral("contentView"));
    auto *content = new QVBoxLayout(contentView);
    content->setContentsMargins(0, 0, 0, 0);

    // The message's light texts stand on the resources' background colour.
    auto *ground = new CustomBackgroundView(contentView);
    ground->setBackgroundColor(Colors::namedColor(QStringLiteral("BackgroundColor")));
    updateStatusView = ground;
    updateStatusView->setObjectName(QStringLiteral("updateStatusView"));
    auto *status = new QVBoxLayout(updateStatusView);
    updateStatusTextField = new QLabel(updateStatusView);
    updateStatusTextField->setObjectName(QStringLiteral("updateStatusTextField"));
    updateStatusTextField->setAlignment(Qt::AlignCenter);
    // The message is written as HTML, so setMessageText() has to escape the text it puts in.
    updateStatusTextField->setTextFormat(Qt::RichText);
    status->addWidget(updateStatusTextField);

    pendingUpdatesView = new QWidget(contentView);
    pendingUpdatesView->setObjectName(QStringLiteral("pendingUpdatesView"));
    auto *pending = new QVBoxLayout(pendingUpdatesView);
    pending->setContentsMargins(0, 0, 0, 0);
    pendingUpdatesTableView = new PopoverTableView(pendingUpdatesView);
    pendingUpdatesTableView->setAccessibleName(localized(QStringLiteral("Updates")));
    m_model = new PopoverTableModel(m_engine, this);
    // The model must be set before the selection is connected further down: setModel() gives the
    // view a new selection model, and a connection to an earlier one would be lost. The header's
    // columns also exist only from here on.
    pendingUpdatesTableView->setModel(m_model);
    auto *cells = new CellViewDelegate(pendingUpdatesTableView);
    pendingUpdatesTableView->setItemDelegate(cells);
    QHeaderView *header = pendingUpdatesTableView->horizontalHeader();
    header->setMinimumSectionSize(20);
    header->resizeSection(PopoverTableModel::IconColumn, 44);
    // The name column takes the width that the fixed columns leave over, which keeps the row as
    // wide as the popup without a horizontal scroll bar.
    header->setSectionResizeMode(PopoverTableModel::NameColumn, QHeaderView::Stretch);
    header->resizeSection(PopoverTableModel::VersionColumn, 150);
    header->resizeSection(PopoverTableModel::InfoColumn, 34);
    // Wide enough for the longest bold title ("Manual Upgrade").
    header->resizeSection(PopoverTableModel::UpdateColumn, 132);
    pending->addWidget(pendingUpdatesTableView);
    pendingUpdatesView->hide();
    content->addWidget(updateStatusView);
    content->addWidget(pendingUpdatesView);

    connect(cells, &CellViewDelegate::updateButtonClicked, this, [this](const QModelIndex &index) {
        buttonUpdatePressed(m_model->appInfoAt(index.row()));
    });
    // The index is not used, as the engine runs one update at a time and the stop button means
    // that one.
    connect(cells, &CellViewDelegate::stopButtonClicked, this, [this](const QModelIndex &) { buttonCancelUpdatePressed(); });
    // The main window's shortcuts for the selected row: its button (as Space and
    // Return press it) and its information sheet (as a double click opens it).
    connect(pendingUpdatesTableView, &PopoverTableView::updateShortcutPressed, cells, &CellViewDelegate::pressSelectedRowButton);
    // tableDoubleClicked() does not look at the row it is given but at the selection, so the
    // shortcut does nothing unless exactly one row is chosen.
    connect(pendingUpdatesTableView, &PopoverTableView::infoShortcutPressed, this, [this] {
        tableDoubleClicked(pendingUpdatesTableView->currentIndex().row());
    });
    connect(pendingUpdatesTableView, &PopoverTableView::clicked, this, &Popover::tableClicked);
    connect(pendingUpdatesTableView, &PopoverTableView::doubleClicked, this, &Popover::tableDoubleClicked);
    connect(pendingUpdatesTableView, &PopoverTableView::infoButtonClicked, this,
            [this](int row, const QRect &rect) { infoButtonPressed(row, rect); });
    // Covers changes by mouse, by keyboard and by selectRows() alike. The handler tells them apart
    // with takingClick().
    connect(pendingUpdatesTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &Popover::tableViewSelectionDidChange);

    // The per-application menu of a right click.
    contextMenu = new QMenu(this);
    contextMenu->setObjectName(QStringLiteral("popoverContextMenu"));
    taggedAction(contextMenu, AppContextMenu::showInFinderTitle(), AppContextMenu::TagShowInFinder);
    taggedAction(contextMenu, localized(QStringLiteral("Launch App")), AppContextMenu::TagLaunch);
    taggedAction(contextMenu, localized(QStringLiteral("Open Homepage")), AppContextMenu::TagOpenHomepage);
    contextMenu->addSeparator();
    taggedAction(contextMenu, localized(QStringLiteral("Rescan App")), AppContextMenu::TagRescan);
    taggedAction(contextMenu, localized(QStringLiteral("Rescan App after Updating the Configuration")), AppContextMenu::TagRescanAfterConfigFile);
    contextMenu->addSeparator();
    taggedAction(contextMenu, localized(QStringLiteral("Ignore This Update")), AppContextMenu::TagIgnoreUpdate);
    QMenu *ignoreUpdateFor = contextMenu->addMenu(localized(QStringLiteral("Ignore This Update for…")));
    // The title is found by the tag's distance from 19, so tag 21 gets title number 2. The submenu
    // for whole applications below subtracts 29 instead, so its tag 31 gets the same title number
    // 2.
    for (int tag = AppContextMenu::TagFirstTemporaryUpdateIgnore; tag <= AppContextMenu::TagLastTemporaryUpdateIgnore; ++tag)
        taggedAction(ignoreUpdateFor, AppContextMenu::temporaryIgnoreTitle(tag - 19), tag);
    taggedAction(contextMenu, localized(QStringLiteral("Ignore App")), AppContextMenu::TagIgnoreApp);
    QMenu *ignoreAppFor = contextMenu->addMenu(localized(QStringLiteral("Ignore App for…")));
    for (int tag = AppContextMenu::TagFirstTemporaryAppIgnore; tag <= AppContextMenu::TagLastTemporaryAppIgnore; ++tag)
        taggedAction(ignoreAppFor, AppContextMenu::temporaryIgnoreTitle(tag - 29), tag);
    contextMenu->addSeparator();
    taggedAction(contextMenu, localized(QStringLiteral("Report a Problem…")), AppContextMenu::TagReportFeedback);
    taggedAction(contextMenu, localized(QStringLiteral("Move to Trash")), AppContextMenu::TagMoveToTrash);
    connect(pendingUpdatesTableView, &PopoverTableView::contextMenuRequested, this, [this](int row, const QPoint &pos) {
        // Set before the menu opens, as the triggered handler reads it. It is a weak reference: it
        // does not keep a record alive that the engine drops while the menu is open. A request on
        // no row stores null.
        m_clickedAppInfo = m_model->appInfoAt(row);
        contextMenu->popup(pos);
    });
    // The command goes to the application clicked, wherever its row is by now
    // (the list may change while the menu is open); to none when it has left.
    connect(contextMenu, &QMenu::triggered, this, [this](QAction *action) {
        const AppInfoPtr clicked = m_clickedAppInfo.lock();
        if (action->data().isValid()) menuClicked(action->data().toInt(), clicked ? m_model->rowOf(clicked) : -1);
    });

    // Bottom toolbar: status line, statistics or the quick-select button, and the
    // settings-options button.
    bottomToolbarView = new QWidget(this);
    bottomToolbarView->setObjectName(QStringLiteral("bottomToolbarView"));
    bottomToolbarView->setFixedHeight(kBottomToolbarHeight);
    auto *bottom = new QHBoxLayout(bottomToolbarView);
    bottom->setContentsMargins(10, 4, 10, 4);
    // The two status lines are one group for a screen reader.
    auto *statusGroup = new AccessibilityGroupingView(bottomToolbarView);
    statusGroup->setObjectName(QStringLiteral("statusGroup"));
    statusGroup->setAccessibleName(localized(QStringLiteral("Status")));
    auto *statusLines = new QVBoxLayout(statusGroup);
    statusLines->setContentsMargins(0, 0, 0, 0);
    statusLines->setSpacing(2);
    appStatusTextField1 = smallLabel(statusGroup, QStringLiteral("appStatusTextField1"), systemFont);
    appStatusTextField2 = smallLabel(statusGroup, QStringLiteral("appStatusTextField2"), systemFont);
    statusLines->addWidget(appStatusTextField1);
    statusLines->addWidget(appStatusTextField2);
    auto *statsLines = new QVBoxLayout;
    statsLines->setSpacing(2);
    statsTextField1 = smallLabel(bottomToolbarView, QStringLiteral("statsTextField1"), systemFont);
    statsTextField2 = smallLabel(bottomToolbarView, QStringLiteral("statsTextField2"), systemFont);
    statsTextField1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statsTextField2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statsLines->addWidget(statsTextField1);
    statsLines->addWidget(statsTextField2);
    // Takes turns with the two statistics labels in the same place; updateQuickUpdateVisibility()
    // shows one or the other.
    autoSelectButton = new QPushButton(localized(QStringLiteral("Quick Select")), bottomToolbarView);
    autoSelectButton->setObjectName(QStringLiteral("autoSelectButton"));
    autoSelectButton->hide();
    connect(autoSelectButton, &QPushButton::clicked, this, [this] {
        // The property is set together with the button's title, so what the press does agrees with
        // what the button says, without comparing translated text.
        if (autoSelectButton->property("updatesSelection").toBool()) updateSelectionButtonGotClick();
        else quickSelectButtonGotClick();
    });
    settingsOptionsButton = new QPushButton(QStringLiteral("…"), bottomToolbarView);
    settingsOptionsButton->setObjectName(QStringLiteral("settingsOptionsButton"));
    settingsOptionsButton->setToolTip(localized(QStringLiteral("Scan options")));
    settingsOptionsButton->setAccessibleName(settingsOptionsButton->toolTip());
    settingsOptionsButton->setFixedWidth(28);
    // Hidden until popoverDidShow() decides, from the time of the last full scan, whether it is
    // wanted.
    settingsOptionsButton->hide();
    connect(settingsOptionsButton, &QPushButton::clicked, this,
            [this] { scanMenu->popup(settingsOptionsButton->mapToGlobal(QPoint(0, settingsOptionsButton->height()))); });
    // The stretch gives spare width to the status lines, so the button and the statistics stay at
    // the right.
    bottom->addWidget(statusGroup, 1);
    bottom->addWidget(autoSelectButton);
    bottom->addLayout(statsLines);
    bottom->addWidget(settingsOptionsButton);

    outer->addWidget(topToolbarView);
    outer->addWidget(contentView, 1);
    outer->addWidget(bottomToolbarView);
}

// An empty function is replaced by one that does nothing. The commands can then call
// m_hidePopoverCallback directly, where calling an empty std::function would throw.
void Popover::setHidePopoverCallback(std::function<void()> callback)
{
    m_hidePopoverCallback = callback ? std::move(callback) : [] {};
}

void Popover::setResizePopoverCallback(std::function<void(int, int)> callback)
{
    m_resizePopoverCallback = callback ? std::move(callback) : [](int, int) {};
    // The size of the face now, as soon as the host can resize.
    QPointer<Popover> self(this);
    // Runs after this setter has returned. The pointer is checked because the popup may be gone by
    // then, and the face is read at that moment, not at the time of the call.
    dispatch_async_main([self] {
        if (!self) return;
        if (self->m_face == Face::PendingUpdates) self->resizeForPendingUpdatesMode();
        else self->m_resizePopoverCallback(kMessageFaceWidth, kMessageFaceHeight);
    });
}

// ---- Faces

void Popover::refreshPopoverDispay(bool full)
{
    XQ_ASSERT_MAIN_THREAD();
    filter();
    if (m_filteredAppInfos.isEmpty()) setNoUpdatesMode();
    else setPendingUpdatesMode();
    if (full) updateQuickUpdateVisibility();
}

// Rebuilds m_filteredAppInfos from the engine's filtered list, keeping records whose hasUpdate()
// is anything but 0. The counts and the height follow at once, but the model's rows do not. Until
// reloadTable() runs, row numbers in this list and in the table can differ.
void Popover::filter()
{
    XQ_ASSERT_MAIN_THREAD();
    m_filteredAppInfos.clear();
    if (m_engine)
        for (const AppInfoPtr &app : m_engine->filteredAppInfos())
            if (app->hasUpdate() != 0) m_filteredAppInfos << app;
    updateAppStatus();
    resizeForPendingUpdatesMode();
}

// Hides before it shows. With both views visible for a moment, the layout would have to make room
// for the two together.
void Popover::swapFace(QWidget *shown, QWidget *hidden)
{
    hidden->hide();
    shown->show();
}

// Stores the message in any case, so that showEvent() can catch up with the newest one if the
// popup is hidden now.
void Popover::showMessage(const Message &message)
{
    m_message = message;
    // A hidden popover sets its text when it is shown: a scan changes the
    // message once per application.
    m_messageIsShown = isVisible();
    if (m_messageIsShown) setMessageText();
}

// Builds the rich text from up to three parts, of which an empty one leaves no span behind. The
// flag is set here so that showEvent() does not build the same text twice.
void Popover::setMessageText()
{
    const Message &message = m_message;
    m_messageIsShown = true;
    // Light, bold green and semibold parts of 18 points, centred.
    const auto part = [](const QString &text, const char *style) {
        return text.isEmpty() ? QString() : QStringLiteral("<span style=\"%1\">%2</span>").arg(QLatin1String(style), text.toHtmlEscaped());
    };
    // The three parts are filled in by a single arg() call. Chained calls would look for
    // placeholders in text already inserted, and a name containing "%2" would then be altered.
    updateStatusTextField->setText(
        QStringLiteral("<div align=\"center\" style=\"font-size:18pt;\">%1%2%3</div>")
            .arg(part(message.prefix, "font-weight:300; color:#dedede;"), part(message.highlight, "font-weight:700; color:#24e710;"),
                 part(message.suffix, "font-weight:600; color:#dedede;")));
}

// The face is recorded first, so that a later filter() does not ask for the height of a list that
// is not on view.
void Popover::setNoUpdatesMode()
{
    XQ_ASSERT_MAIN_THREAD();
    m_face = Face::NoUpdates;
    swapFace(updateStatusView, pendingUpdatesView);
    m_resizePopoverCallback(kMessageFaceWidth, kMessageFaceHeight);
    showMessage(noUpdatesMessage());
    updateAppStatus();
}

// Called with an empty name when a scan is prepared or begins, and then again for each application
// the progress object names. Repeating it is cheap while the popup is hidden, since showMessage()
// just stores the text.
void Popover::setScanningModeForApp(const QString &appName)
{
    XQ_ASSERT_MAIN_THREAD();
    m_face = Face::Scanning;
    swapFace(updateStatusView, pendingUpdatesView);
    m_resizePopoverCallback(kMessageFaceWidth, kMessageFaceHeight);
    showMessage(scanningMessage(appName));
}

void Popover::setPendingUpdatesMode()
{
    // m_face has to change before the resize at the end, which does nothing under another face.
    // That is also why the request filter() made just before may have had no effect when coming
    // from a message face.
    XQ_ASSERT_MAIN_THREAD();
    m_face = Face::PendingUpdates;
    swapFace(pendingUpdatesView, updateStatusView);
    reloadTable();
    // Puts the keyboard in the table, where the arrow keys and the two shortcuts are handled.
    pendingUpdatesTableView->setFocus();
    updateAppStatus();
    resizeForPendingUpdatesMode();
}

// The one face whose height depends on its content. The message faces use a fixed size, so the
// call returns at once for them, and filter() may call it under any face.
void Popover::resizeForPendingUpdatesMode()
{
    if (m_face != Face::PendingUpdates) return;
    const std::optional<int> limit = rowLimit(screenHeightUnderPointer ? screenHeightUnderPointer() : std::nullopt);
    const int height = pendingUpdatesHeight(int(m_filteredAppInfos.size()), limit);
    // The face keeps the width it has.
    m_resizePopoverCallback(width(), height);
}

// Gives the model the new list and restores the selection and current cell by record, since row
// numbers do not survive the change. With A, B, C listed and B chosen at row 1, the removal of A
// puts B at row 0, and it is chosen there.
void Popover::reloadTable()
{
    // Has to be read before setRows(): afterwards the selection is gone and the old rows no longer
    // lead to their records.
    const AppInfoList selected = allSelectedAppInfo();
    // The keyboard's place stays on its record too (a screen reader's as well).
    const QModelIndex current = pendingUpdatesTableView->currentIndex();
    const AppInfoPtr currentApp = current.isValid() ? m_model->appInfoAt(current.row()) : nullptr;
    m_model->setRows(m_filteredAppInfos);
    // NoUpdate moves the current cell without touching the selection, which is restored separately
    // below. A record that has left the list gives -1, and the current cell stays unset.
    if (const int row = m_model->rowOf(currentApp); currentApp && row >= 0)
        pendingUpdatesTableView->selectionModel()->setCurrentIndex(m_model->index(row, current.column()), QItemSelectionModel::NoUpdate);
    // Chosen records that are no longer listed drop out without notice; the others keep their
    // selection.
    QList<int> rows;
    for (const AppInfoPtr &app : selected)
        if (const int row = m_model->rowOf(app); row >= 0) rows << row;
    if (!rows.isEmpty()) selectRows(rows);
    // The rows made anew let the selection go without a word: where the chosen
    // records are not where the last click left them, that click's selection is
    // no longer the one a click would find.
    std::sort(rows.begin(), rows.end());
    if (rows != m_savedTableSelection) forgetClickedSelection();
}

// The flag goes together with the list because an empty list can also be a saved selection, after
// a click beside the rows. The flag tells that case from having nothing saved.
void Popover::forgetClickedSelection()
{
    m_savedTableSelection.clear();
    m_hasSavedTableSelection = false;
}

// Reacts to changes in the records outside a scan. It changes the face just when the list has
// become empty or stopped being so, and otherwise reloads the rows in place.
void Popover::listChanged()
{
    // A scan shows its own face until it ends.
    if (m_face == Face::Scanning || (m_engine && m_engine->isCurrentlyScanning())) return;
    const Face before = m_face;
    filter();
    // True when the list and the face disagree. From the message face with one update now found,
    // false != true; from the table with nothing left, true != false. In both cases the face is
    // chosen again.
    if (m_filteredAppInfos.isEmpty() != (before == Face::NoUpdates)) refreshPopoverDispay(true);
    else if (m_face == Face::PendingUpdates) reloadTable();
}

// ---- Engine events

void Popover::scanDidPrepare()
{
    // Set before the last call here, which reads it and shows the statistics in place of the
    // quick-select button until scanDidFinish() clears it.
    m_isCurrentlyScanning = true;
    setScanningModeForApp(QString());
    updateQuickUpdateVisibility();
}

// Puts the message back to the one without a name, in case one has been shown since the scan was
// prepared.
void Popover::scanDidBegin()
{
    XQ_ASSERT_MAIN_THREAD();
    setScanningModeForApp(QString());
}

void Popover::scanProgressChanged()
{
    // Each scan step brings a progress object; the face follows the newest one.
    Platform::Progress *progress = m_engine ? m_engine->scanProgress() : nullptr;
    // The signal can come again for the same object; its tracker is then kept. For a new object
    // the old tracker is deleted first, so just one of them drives the face.
    if (!progress || (m_scanProgressTracker && m_scanProgressTracker->progress() == progress)) return;
    delete m_scanProgressTracker.data();
    // The callback may run after the progress object has gone, so it holds a guarded pointer
    // instead of the plain one.
    QPointer<Platform::Progress> source(progress);
    m_scanProgressTracker = new ProgressTracker(
        progress,
        [this, source](const ProgressSnapshot &) {
            // A report that arrives after the scan has ended must not bring the scanning face back
            // over the result.
            if (!source || !m_engine || !m_engine->isCurrentlyScanning()) return;
            const QVariant name = source->userInfo().value(QStringLiteral("appName"));
            // Reports without a name leave the message as it is.
            if (name.isValid()) setScanningModeForApp(name.toString());
        },
        {}, this);
}

void Popover::scanDidFinish()
{
    XQ_ASSERT_MAIN_THREAD();
    // Cleared before the refresh, because updateQuickUpdateVisibility() would otherwise still see
    // a scan and keep the quick-select button hidden.
    m_isCurrentlyScanning = false;
    refreshPopoverDispay(true);
}

// Refreshes the rows and then lowers the window for the short time until
// restoreAfterUpdateChange() raises it again.
void Popover::updateDidStopUpdatingApp()
{
    XQ_ASSERT_MAIN_THREAD();
    filter();
    reloadTable();
    lowerPopoverWindowLevel();
    restoreAfterUpdateChange();
}

// Waits a tenth of a second before it brings the quick-select button up to date and raises the
// window. Used after an update has stopped and after one has been asked for.
void Popover::restoreAfterUpdateChange()
{
    QPointer<Popover> self(this);
    dispatch_after_main([self] {
        if (!self) return;
        self->updateQuickUpdateVisibility();
        self->restorePopoverWindowLevel();
    }, 0.1f);
}

// ---- Showing and closing

void Popover::showEvent(QShowEvent *event)
{
    // Catches up with a message that was stored while the popup was hidden, before the base class
    // goes on with showing it.
    if (!m_messageIsShown) setMessageText();
    QWidget::showEvent(event);
    // As a child inside another widget the popup has no window level to manage and no position to
    // restore, so the rest is for the window alone.
    if (!isWindow()) return;
    popoverWillShow();
    QPointer<Popover> self(this);
    // Put off until the showing is done. By then the popup may have been destroyed or hidden
    // again, hence the two checks.
    dispatch_async_main([self] {
        if (self && self->isVisible()) self->popoverDidShow();
    });
}

void Popover::closeEvent(QCloseEvent *event)
{
    // Kept for the next opening, with its native window: its release-notes
    // window holds a web view.
    hideInsteadOfClosing(this, event);
}

void Popover::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for instance when a window is minimised. It
    // is not a closing, so the stored selection and scroll position are left alone.
    if (isWindow() && !event->spontaneous()) popoverDidClose();
}

// Has its counterpart in restoreAfterShow(), which turns drawing on again. A new way of showing
// the popup has to reach both, or the table stays blank.
void Popover::popoverWillShow()
{
    // The opening runs without loading rows; they come back once shown.
    pendingUpdatesTableView->setUpdatesEnabled(false);
}

void Popover::popoverDidShow()
{
    // The lowered mode may have been set while there was no native window to apply it to; now
    // there is one.
    if (m_loweredWindowLevelMode) lowerPopoverWindowLevel();
    Platform::Application::activateIgnoringOtherApps();
    // The program's front window is the popover, over its other windows.
    if (isWindow()) {
        raise();
        activateWindow();
    }
    QPointer<Popover> self(this);
    // Put off once more, so that the table returns after the work below. restoreAfterShow() also
    // turns its drawing on again, so this must not be skipped.
    dispatch_async_main([self] {
        if (self) self->restoreAfterShow();
    });
    updateQuickUpdateVisibility();
    settingsOptionsButton->setVisible(showsSettingsOptionsButton(lastFullScan(), Platform::Clock::now()));
    if (m_host.forceUpdateCheck) {
        // The function is copied so that the queued call does not depend on the popup still being
        // there. The helper check below does the same for the background queue.
        const auto check = m_host.forceUpdateCheck;
        dispatch_async_main([check] { check(); });
    }
    updateStatsLabels();
    updateScanTimes();
    if (m_host.recheckHelperInstalled) {
        const auto recheck = m_host.recheckHelperInstalled;
        dispatch_async_back([recheck] { recheck(); });
    }
}

// Turns drawing on and brings back what popoverDidClose() stored. The selection is matched by
// bundle identifier and not by record, since a scan in the meantime may have replaced the records.
void Popover::restoreAfterShow()
{
    pendingUpdatesTableView->setUpdatesEnabled(true);
    if (!m_cachedSelectedAppInfos.isEmpty()) {
        QList<int> rows;
        for (int row = 0; row < m_filteredAppInfos.size(); ++row) {
            const QString id = m_filteredAppInfos.at(row)->bundleIdentifier();
            // Records without an identifier could match each other wrongly, so they are not chosen
            // again.
            if (id.isEmpty()) continue;
            for (const AppInfoPtr &cached : std::as_const(m_cachedSelectedAppInfos))
                if (cached->bundleIdentifier() == id) {
                    rows << row;
                    break;
                }
        }
        // These numbers come from m_filteredAppInfos and fit the table as long as it has been
        // reloaded since the last filter(). If nothing matched, the list is empty and the
        // selection is cleared.
        selectRows(rows);
    }
    // The top of the stored rectangle is the scroll bar's old value. The bar limits it to its own
    // range, so a list that has become shorter ends up at its last page.
    pendingUpdatesTableView->verticalScrollBar()->setValue(m_cachedScrollRect.top());
}

// Stores the scroll position and the chosen records for the next opening. The records are held by
// shared pointers and so stay alive while the popup is closed.
void Popover::popoverDidClose()
{
    const QScrollBar *bar = pendingUpdatesTableView->verticalScrollBar();
    m_cachedScrollRect = QRect(0, bar->value(), pendingUpdatesTableView->viewport()->width(), pendingUpdatesTableView->viewport()->height());
    m_cachedSelectedAppInfos = allSelectedAppInfo();
}

int Popover::windowLevel() const { return m_loweredWindowLevelMode ? kLoweredWindowLevel : kRaisedWindowLevel; }

// Lets other windows, such as alerts, come in front of the popup. The mode is remembered even
// without a native window, and popoverDidShow() applies it later.
void Popover::lowerPopoverWindowLevel()
{
    m_loweredWindowLevelMode = true;
    // The platform window changes its level in place (the widget keeps its state).
    if (QWindow *window = windowHandle()) window->setFlag(Qt::WindowStaysOnTopHint, false);
}

// The mode is a single flag and not a count, so one call undoes any number of lowerings before it.
// Code that lowers the window around a dialog should not call something that restores it in
// between.
void Popover::restorePopoverWindowLevel()
{
    m_loweredWindowLevelMode = false;
    if (QWindow *window = windowHandle()) window->setFlag(Qt::WindowStaysOnTopHint, true);
}

// Lowers the window while the alert is up, so that a popup that stays on top cannot cover it.
void Popover::alertFramed(const QString &title, const QString &message)
{
    lowerPopoverWindowLevel();
    alert(title, message, localized(QStringLiteral("OK")), QString(), QString());
    restorePopoverWindowLevel();
}

// ---- Toolbar and menu commands

void Popover::openButtonClicked()
{
    m_hidePopoverCallback();
    // A copy of the host's functions, so that the queued call works without the popup. Hiding
    // comes first, and the main window opens in a later turn of the event loop.
    const Host host = m_host;
    dispatch_async_main([host] {
        if (host.openMainWindow) host.openMainWindow(true);
        if (host.fixupInaccessibleMenubar) host.fixupInaccessibleMenubar();
    });
}

// A plain click rescans everything. With the Control modifier held, the scan menu opens below the
// button and nothing is started.
void Popover::scanButtonClicked()
{
    if (Platform::Application::currentModifiers() & Qt::ControlModifier) {
        scanMenu->popup(scanButton ? scanButton->mapToGlobal(QPoint(0, scanButton->height())) : QCursor::pos());
        return;
    }
    if (m_engine) m_engine->forceManualRescanWithSelection(Velkora::kSelectAll);
}

void Popover::searchButtonClicked()
{
    lowerPopoverWindowLevel();
    QString text;
    const int answer = alert_input(localized(QStringLiteral("Search for App named:")),
                                   {localized(QStringLiteral("Search")), localized(QStringLiteral("Cancel"))}, &text);
    restorePopoverWindowLevel();
    // Any answer but 1000 ends here: the popup stays open and no search is made. Otherwise the
    // main window is opened first, so that the search has a place to appear.
    if (answer != 1000) return;
    m_hidePopoverCallback();
    if (m_host.openMainWindow) m_host.openMainWindow(false);
    if (m_host.openDiscoverSearchForApp) m_host.openDiscoverSearchForApp(text);
}

// Opens the same documentation window as the help command, which passes 1 where this passes 0.
void Popover::aboutMenuItemClicked()
{
    m_hidePopoverCallback();
    if (m_host.openDocumentationWindow) m_host.openDocumentationWindow(0);
}

void Popover::helpMenuItemClicked()
{
    m_hidePopoverCallback();
    if (m_host.openDocumentationWindow) m_host.openDocumentationWindow(1);
}

void Popover::preferencesMenuItemClicked()
{
    m_hidePopoverCallback();
    if (m_host.openPreferencesWindow) m_host.openPreferencesWindow();
}

void Popover::quitMenuItemClicked()
{
    lowerPopoverWindowLevel();
    // Copied so that the delayed call, a quarter of a second later, does not need the popup.
    const auto terminate = m_host.terminate;
    dispatch_after_main([terminate] {
        if (terminate) terminate();
    }, 0.25f);
}

// Goes through the menu's tags in steps: a running update refuses them all, rescanForScanMenuTag()
// then deals with the tags it knows, and tag 4 for the selected rows is what remains to be done
// here.
void Popover::startScanMenuItemClicked(int tag)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!m_engine) return;
    if (AppActions::refuseScanWhileUpdating(
            m_engine, localized(QStringLiteral("Please wait until all the updates are finished before starting a full-rescan"))))
        return;
    if (AppActions::rescanForScanMenuTag(m_engine, tag)) return;
    if (tag != 4) {
        XQ_CHECK_FAILED("0", makeString("unknown scan menu tag %i", tag));
        return;
    }
    // The selected rows after a fresh configuration file.
    AppInfoList missing, kept;
    // The selection is copied once for the loop. The alert may let other events run, and a change
    // of selection during that time does not affect which applications are visited.
    for (const AppInfoPtr &app : allSelectedAppInfo()) {
        if (m_engine->isAppUpdatingOrQueued(app)) {
            // One alert per application that is busy; the loop then goes on, so the rest of the
            // selection is still rescanned.
            alertFramed(localized(QStringLiteral("App Not Rescanned")),
                        localized(QStringLiteral("You can not rescan an app that is currently updating or queued to be updated.")));
            continue;
        }
        // An application whose bundle is no longer on the disk is taken out of the engine instead
        // of being rescanned.
        if (!AppActions::bundleExists(app->path())) missing << app;
        else kept << app;
    }
    if (!missing.isEmpty()) m_engine->removeApps(missing);
    if (!kept.isEmpty()) m_engine->rescanAppsAfterUpdatingConfigFile(kept, QStringLiteral("appRescanThisAppAfterUpdatingConfigFilePOSS"));
}

// Tag 4 needs a selection and tag 3 at least one row. The other items are not touched here and
// stay as they were.
void Popover::scanMenuWillOpen()
{
    for (QAction *action : scanMenu->actions()) {
        if (!action->data().isValid()) continue;
        const int tag = action->data().toInt();
        if (tag == 4) action->setEnabled(!allSelectedAppInfo().isEmpty());
        else if (tag == 3) action->setEnabled(m_model->rowCount() > 0);
    }
}

// ---- Status line and statistics

void Popover::updateAppStatus()
{
    if (!lastFullScan().isValid()) {
        appStatusTextField1->setText(neverScannedLine1());
        appStatusTextField2->setText(neverScannedLine2());
        return;
    }
    updateScanTimes();
    const qulonglong installed = m_engine ? qulonglong(m_engine->allAppInfos().size()) : 0;
    appStatusTextField2->setText(countsLine(installed, qulonglong(m_filteredAppInfos.size())));
}

// Also called when the timer's schedule changes and when the popup is shown, because the relative
// wording of the date goes stale. It leaves the text for "never scanned" alone.
void Popover::updateScanTimes()
{
    XQ_ASSERT_MAIN_THREAD();
    if (!lastFullScan().isValid()) return;
    appStatusTextField1->setText(makeLocalizedString("Last Scan: %@", scanDateString()));
    const QDateTime next = defaultObject(kNextFullScanKey).toDateTime();
    appStatusTextField1->setToolTip(next.isValid() ? makeLocalizedString("Next Scan: %@", relativeDateAndTimeString(next))
                                                   : localized(QStringLiteral("Next Scan: not scheduled")));
}

QString Popover::scanDateString()
{
    const QDateTime last = lastFullScan();
    return last.isValid() ? relativeDateAndTimeString(last) : QString();
}

void Popover::updateStatsLabels()
{
    statsTextField1->clear();
    statsTextField2->clear();
    statsTextField1->setText(makeLocalizedString("Updates Past Week: %i", int(getUsageStatsWeek())));
    statsTextField2->setText(makeLocalizedString("Updates Past Month: %i", int(getUsageStatsMonth())));
}

// The week is counted from the entries kept under the key for days, and the month below from those
// under the key for weeks, so the two numbers come from separate records.
qint64 Popover::getUsageStatsWeek() { return usageStatsWeek(defaultDict(QStringLiteral("CollectedStatsDays")), Platform::Clock::now()); }
qint64 Popover::getUsageStatsMonth() { return usageStatsMonth(defaultDict(QStringLiteral("CollectedStatsWeeks")), Platform::Clock::now()); }

// ---- Table

Popover::AppInfoPtr Popover::selectedAppInfoAtIndex(int row) const { return m_model->appInfoAt(row); }

// Null once the record has been dropped, or when the last right click was on no row.
Popover::AppInfoPtr Popover::clickedAppInfo() const { return m_clickedAppInfo.lock(); }

// Returns the chosen records from top to bottom, whatever the order in which they were chosen. The
// sort is needed because selectedRows() promises no order. The checks at the start allow a call
// before the table has its model.
Popover::AppInfoList Popover::allSelectedAppInfo() const
{
    AppInfoList selected;
    if (!pendingUpdatesTableView || !pendingUpdatesTableView->selectionModel()) return selected;
    QModelIndexList rows = pendingUpdatesTableView->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : rows)
        if (const AppInfoPtr app = selectedAppInfoAtIndex(index.row())) selected << app;
    return selected;
}

// Replaces the selection in a single step, so that listeners are told once and not per row. Rows
// outside the table are skipped, and an empty list clears the selection.
void Popover::selectRows(const QList<int> &rows)
{
    QItemSelection selection;
    for (int row : rows)
        if (row >= 0 && row < m_model->rowCount()) selection.select(m_model->index(row, 0), m_model->index(row, PopoverTableModel::ColumnCount - 1));
    pendingUpdatesTableView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Makes a second click on the same selection clear it. A click on row 2 saves {2}; the next one
// finds {2} again, clears the selection and forgets it; a third chooses row 2 and saves it anew.
// The lists are sorted so that the comparison does not depend on the order of choosing.
void Popover::tableClicked()
{
    XQ_ASSERT_MAIN_THREAD();
    QList<int> rows;
    for (const QModelIndex &index : pendingUpdatesTableView->selectionModel()->selectedRows()) rows << index.row();
    std::sort(rows.begin(), rows.end());
    if (m_hasSavedTableSelection && rows == m_savedTableSelection) {
        pendingUpdatesTableView->clearSelection();
        forgetClickedSelection();
        return;
    }
    m_savedTableSelection = rows;
    m_hasSavedTableSelection = true;
}

// Works on the selection and not on the row passed in, and does nothing unless exactly one row is
// chosen. The record is noted in m_infoMarked, which the feedback command in menuClicked() looks
// at later.
void Popover::tableDoubleClicked(int)
{
    XQ_ASSERT_MAIN_THREAD();
    const AppInfoList selected = allSelectedAppInfo();
    if (selected.size() != 1) return;
    m_hidePopoverCallback();
    m_infoMarked << selected.first();
    if (m_host.openAppSheet) m_host.openAppSheet(selected.first(), true);
}

void Popover::tableViewSelectionDidChange()
{
    // Changed by anything but a click (the list made anew without the rows, the
    // keys, quick select): the last click's selection is no longer the one a
    // click would find.
    if (!pendingUpdatesTableView->takingClick()) forgetClickedSelection();
    // The button's title and action depend on which rows are chosen, so any change of selection
    // has to pass through here.
    updateQuickUpdateVisibility();
}

void Popover::infoButtonPressed(int row, const QRect &buttonRect)
{
    const AppInfoPtr app = m_model->appInfoAt(row);
    if (!app) return;
    // Worked out by the same call as the picture in the model's InfoColumn, so the action matches
    // what was drawn there.
    const InfoButton button = infoButtonFor(*app, AppInfo::productWebsiteURL().host());
    switch (button.kind) {
    case InfoButton::Kind::ReleaseNotes:
        buttonReleasenotesSelectionPressed(app, button.releaseNotesURL, button.releaseNotesText, buttonRect);
        break;
    case InfoButton::Kind::AppInfo: buttonInfoSelectionPressed(app); break;
    case InfoButton::Kind::None: break;
    }
}

void Popover::buttonInfoSelectionPressed(const AppInfoPtr &app)
{
    XQ_ASSERT_MAIN_THREAD();
    m_hidePopoverCallback();
    m_infoMarked << app;
    if (m_host.openAppSheet) m_host.openAppSheet(app, true);
}

void Popover::makeReleaseNotesPopover()
{
    // Made at the first use and kept, so its views are set up once and reused for later
    // applications. What one application sets in them lasts until it is set again.
    if (releaseNotesPopover) return;
    // A panel of the program (clicks into it leave the menu-bar popover open)
    // that closes on a click elsewhere.
    releaseNotesPopover = new QDialog(this, Qt::Popup | Qt::FramelessWindowHint);
    releaseNotesPopover->setObjectName(QStringLiteral("releaseNotesPopover"));
    m_releaseNotesStack = new QStackedLayout(releaseNotesPopover);
    m_releaseNotesStack->setContentsMargins(0, 0, 0, 0);
    releaseNotesWebView = WebViews::makeReleaseNotesView(releaseNotesPopover);
    releaseNotesWebView.widget()->setObjectName(QStringLiteral("releaseNotesWebView"));
    releaseNotesTextViewController = new ResizingScrollableTextViewController(releaseNotesPopover);
    releaseNotesTextViewController->setObjectName(QStringLiteral("releaseNotesTextViewController"));
    releaseNotesTextViewController->resize(kReleaseNotesSize.width(), 100);
    m_releaseNotesStack->addWidget(releaseNotesWebView.widget());
    m_releaseNotesStack->addWidget(releaseNotesTextViewController);
    QPointer<QDialog> popup(releaseNotesPopover);
    connect(releaseNotesTextViewController, &ResizingScrollableTextViewController::preferredContentSizeChanged, this,
            [this, popup](const QSize &size) {
                // Only the text page follows its content's size. While the web view is in front, a
                // late size change of the text must not resize the popup.
                if (popup && m_releaseNotesStack->currentWidget() == releaseNotesTextViewController) popup->resize(size);
            });
}

// Shows one of the two pages and places the window to the right of the button, or to the left when
// the right has no room, centred on the button's height as far as the screen allows.
void Popover::showReleaseNotesContent(QWidget *content, const QSize &size, const QRect &buttonRect)
{
    m_releaseNotesStack->setCurrentWidget(content);
    releaseNotesPopover->resize(size);
    // Beside the button, preferring its right-hand edge, kept on the screen.
    const QRect anchor = buttonRect.isValid() ? buttonRect : QRect(pendingUpdatesTableView->viewport()->rect().center(), QSize(1, 1));
    QPoint place = pendingUpdatesTableView->viewport()->mapToGlobal(QPoint(anchor.right() + 1, anchor.center().y() - size.height() / 2));
    // The screen of the button: the place itself may lie beyond the screen's edge.
    QScreen *screen = QGuiApplication::screenAt(pendingUpdatesTableView->viewport()->mapToGlobal(anchor.center()));
    if (!screen) screen = pendingUpdatesTableView->screen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is the last pixel inside, hence the + 1. On a screen 1440 wide, a button
        // from 1066 to 1100 and a popup 400 wide give 1100 + 400 = 1500, which is too far, so the
        // popup starts at 1066 - 400 = 666.
        if (place.x() + size.width() > area.right() + 1)
            place.setX(pendingUpdatesTableView->viewport()->mapToGlobal(anchor.topLeft()).x() - size.width());
        // The inner qMax covers a popup larger than the screen: the upper limit would fall below
        // the lower one, and qBound needs them in order. The left and top edges then stay visible.
        place.setX(qBound(area.left(), place.x(), qMax(area.left(), area.right() + 1 - size.width())));
        place.setY(qBound(area.top(), place.y(), qMax(area.top(), area.bottom() + 1 - size.height())));
    }
    releaseNotesPopover->move(place);
    releaseNotesPopover->show();
    releaseNotesPopover->raise();
}

// Decides how the notes are shown and opens them beside the button. Notes from the code-hosting
// service arrive later from a background queue and take the place of whatever the switch below has
// shown.
void Popover::buttonReleasenotesSelectionPressed(const AppInfoPtr &app, const QString &link, const QString &text, const QRect &buttonRect)
{
    XQ_ASSERT_MAIN_THREAD();
    const QVariant embeddable = app ? app->configFileEntry().embeddableReleaseNotes() : QVariant();
    // A setting that is missing has to stay apart from one that is 0, so it becomes an empty
    // optional and not the 0 that toInt() would give.
    const std::optional<int> kind = embeddable.isValid() && !embeddable.isNull() ? std::optional<int>(embeddable.toInt()) : std::nullopt;
    const ReleaseNotesRoute route = releaseNotesRoute(link, text, kind);
    m_lastReleaseNotesRoute = route;
    // Numbers the presses so that late answers can be recognised. If request 4 is still being
    // converted when another button makes it 5, the answer to 4 finds a different number and is
    // dropped.
    const quint64 request = ++m_releaseNotesRequest;
    makeReleaseNotesPopover();
    // The web view is shared by all the applications, so the mode an earlier one turned on is
    // switched off before the route decides again.
    releaseNotesWebView->enableReadability(false);

    // Release notes of a project on the code-hosting service: its latest
    // release's text, converted on the side; the latest release's page when
    // that yields nothing. Meanwhile the steps below show what they can.
    if (route.githubReleases) {
        QPointer<Popover> self(this);
        // The conversion runs away from the main thread. The result goes back to it before any
        // widget is touched, with the values it needs copied along.
        dispatch_async_back([self, link, request, buttonRect] {
            const QString html = MarkdownHelper::githubReleaseNotesToHTML(link);
            dispatch_async_main([self, link, html, request, buttonRect] {
                if (!self || request != self->m_releaseNotesRequest || !self->releaseNotesWebView) return;
                if (!html.isEmpty()) self->releaseNotesWebView->loadReleaseNotesHTML(html);
                else self->releaseNotesWebView->loadReleaseNotesURL(QUrl(githubLatestReleasePage(link)));
                self->showReleaseNotesContent(self->releaseNotesWebView.widget(), kReleaseNotesSize, buttonRect);
            });
        });
    }
    switch (route.kind) {
    case ReleaseNotesRoute::Kind::LoadURL:
        if (route.readability) releaseNotesWebView->enableReadability(true);
        releaseNotesWebView->loadReleaseNotesURL(QUrl(route.url));
        showReleaseNotesContent(releaseNotesWebView.widget(), kReleaseNotesSize, buttonRect);
        break;
    case ReleaseNotesRoute::Kind::LoadHTML:
        // Text from the vendor's feed: made safe and capped by the view.
        releaseNotesWebView->loadReleaseNotesHTML(route.text);
        showReleaseNotesContent(releaseNotesWebView.widget(), kReleaseNotesSize, buttonRect);
        break;
    case ReleaseNotesRoute::Kind::PlainText:
        releaseNotesTextViewController->setText(route.text);
        // The preferred size depends on the text, so the text has to be set first.
        showReleaseNotesContent(releaseNotesTextViewController, releaseNotesTextViewController->preferredContentSize(), buttonRect);
        break;
    case ReleaseNotesRoute::Kind::Close:
        // Hides notes that are still open from an earlier press. When the route also asks for the
        // service's notes, the answer from the background can open the window again.
        releaseNotesPopover->hide();
        break;
    }
}

// The same button starts an update and stops one. A scan refuses the press with a beep; otherwise
// stopUpdate() is tried first, and only if it has nothing to report is a new update started.
// m_lastUpdateResult holds the outcome in each of the three cases.
void Popover::buttonUpdatePressed(const AppInfoPtr &app)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!m_engine || !app) return;
    if (m_engine->isCurrentlyScanning()) {
        xq_log_level(5, "Warning: skipping menuClicked because a scan is currently in progress");
        Platform::Application::beep();
        m_lastUpdateResult = CommandResult::Scanning;
        return;
    }
    if (const std::optional<CommandResult> stopped = AppActions::stopUpdate(m_engine, app)) {
        m_lastUpdateResult = *stopped;
        return;
    }
    // Lowered before the update is asked for, so that a question put to the user is not covered by
    // the popup. restoreAfterUpdateChange() raises it again shortly after.
    lowerPopoverWindowLevel();
    m_lastUpdateResult = m_engine->updateApp(app, true, userInteraction());
    restoreAfterUpdateChange();
}

QModelIndex Popover::updateAbortButton() const { return m_model ? m_model->abortButton() : QModelIndex(); }

void Popover::buttonCancelUpdatePressed()
{
    if (!m_engine) return;
    // The engine is asked for the running update at the time of the press. If it has ended in the
    // meantime, nothing is stopped.
    if (const AppInfoPtr running = m_engine->currentlyUpdatingApp()) m_lastUpdateResult = m_engine->abortRunningUpdate(running);
}

Popover::AppInfoList Popover::suggestedQuickUpdateAppInfos() const
{
    AppInfoList suggested;
    if (!m_engine) return suggested;
    // The popover's own rows, by the engine's rule, leaving out an update that
    // waits for its installer.
    AppQuitHelper::RunningSnapshot running;
    for (const AppInfoPtr &app : m_filteredAppInfos)
        if (!app->appIsWaitingForInstaller() && m_engine->isQuickUpdateSuggestion(app, &running)) suggested << app;
    return suggested;
}

// Chooses the suggested rows but starts nothing. The new selection leads to
// updateQuickUpdateVisibility(), which turns the button into "Update Selected", so a second press
// starts the updates. filter() may be ahead of the table here; records without a row give -1 and
// are left out.
void Popover::quickSelectButtonGotClick()
{
    filter();
    QList<int> rows;
    for (const AppInfoPtr &app : suggestedQuickUpdateAppInfos())
        if (const int row = m_model->rowOf(app); row >= 0) rows << row;
    selectRows(rows);
}

void Popover::updateSelectionButtonGotClick()
{
    if (!m_engine) return;
    m_engine->updateApps(allSelectedAppInfo(), userInteraction());
}

// Shows either the statistics or the button, never both. The statistics win when the table is
// empty, during a scan, or when there is nothing to suggest.
void Popover::updateQuickUpdateVisibility()
{
    const auto showStats = [this] {
        autoSelectButton->hide();
        statsTextField1->show();
        statsTextField2->show();
    };
    if (m_model->rowCount() == 0 || m_isCurrentlyScanning) return showStats();
    const AppInfoList suggested = suggestedQuickUpdateAppInfos();
    if (suggested.isEmpty()) return showStats();
    statsTextField1->hide();
    statsTextField2->hide();
    autoSelectButton->show();
    autoSelectButton->setEnabled(true);
    const AppInfoList selected = allSelectedAppInfo();
    // True when something is chosen and all of it is among the suggestions. With A, B and C
    // suggested, choosing A and B gives "Update Selected"; adding D, or choosing nothing, gives
    // "Quick Select".
    bool allSuggested = !selected.isEmpty();
    for (const AppInfoPtr &app : selected)
        if (!suggested.contains(app)) allSuggested = false;
    autoSelectButton->setText(allSuggested ? localized(QStringLiteral("Update Selected")) : localized(QStringLiteral("Quick Select")));
    autoSelectButton->setProperty("updatesSelection", allSuggested);
}

// ---- The per-application menu

void Popover::menuClicked(int tag, int clickedRow)
{
    XQ_ASSERT_MAIN_THREAD();
    if (clickedRow < 0 || clickedRow >= m_model->rowCount()) return;
    const bool clickedIsSelected = pendingUpdatesTableView->selectionModel()->isRowSelected(clickedRow, QModelIndex());
    if (!clickedIsSelected) selectRows({clickedRow});
    const AppInfoList selected = allSelectedAppInfo();
    if (selected.isEmpty()) return;
    if (m_engine && m_engine->isCurrentlyScanning()) {
        xq_log_level(5, "Warning: skipping menuClicked because a %@ is currently in progress",
                     m_engine->isCurrentlyUpdating() ? QStringLiteral("UPDATE") : QStringLiteral("SCAN"));
        Platform::Application::beep();
        return;
    }
    using AppContextMenu::Command;
    const AppContextMenu::Dispatch dispatch = AppContextMenu::dispatchForTag(tag, false);
    switch (dispatch.command) {
    case Command::Reveal: AppActions::revealInFinder(selected); break;
    case Command::IgnoreApps: appIgnoreTheseApps(selected, dispatch.ignoreIndex); break;
    case Command::IgnoreUpdates: appIgnoreTheseUpdates(selected, dispatch.ignoreIndex); break;
    case Command::Rescan: appRescanThisApp(selected); break;
    case Command::RescanAfterConfigFile: appRescanThisAppAfterUpdatingConfigFile(selected); break;
    case Command::ReportFeedback: {
        // A report concerns one application, so the topmost of the selection is taken. The flag
        // tells the host whether its information sheet has been opened from here before.
        const AppInfoPtr first = selected.first();
        bool info = false;
        // The marks are weak references. One whose record has gone gives null, which cannot equal
        // the selected record.
        for (const auto &marked : std::as_const(m_infoMarked))
            if (marked.lock() == first) info = true;
        if (m_host.openAppSheet) m_host.openAppSheet(first, info);
        break;
    }
    case Command::Launch:
        // Each launch is queued separately with its own copy of the record, so the menu's handler
        // returns without waiting for any of them.
        for (const AppInfoPtr &app : selected) dispatch_async_main([app] { AppActions::launch(app); });
        break;
    case Command::OpenHomepage:
        for (const AppInfoPtr &app : selected) AppActions::openHomepage(app);
        break;
    case Command::MoveToTrash:
        for (const AppInfoPtr &app : selected) AppActions::moveToTrash(m_engine, app);
        break;
    // Reached by a tag whose command has no case above, which means that the menu and this switch
    // no longer agree.
    default: XQ_CHECK_FAILED("0", makeString("menuClicked: no command for tag %i", tag)); break;
    }
}

void Popover::appIgnoreTheseApps(const AppInfoList &apps, int temporarily) { AppActions::ignoreApps(m_engine, apps, temporarily); }

void Popover::appIgnoreTheseUpdates(const AppInfoList &apps, int temporarily)
{
    AppActions::ignoreUpdates(m_engine, apps, temporarily, QStringLiteral("appIgnoreThisUpdatePO"));
}

void Popover::appRescanThisApp(const AppInfoList &apps) { AppActions::rescan(m_engine, apps, QStringLiteral("appRescanThisAppPO")); }

void Popover::appRescanThisAppAfterUpdatingConfigFile(const AppInfoList &apps)
{
    AppActions::rescanAfterUpdatingConfigFile(m_engine, apps, QStringLiteral("appRescanThisAppAfterUpdatingConfigFilePORS"));
}
