/*
 * Runs the window's Apps view: it builds the controls and turns engine notifications, filter
 * settings and user actions into rows, buttons and texts. loadAppsView() comes first, then
 * awakeFromNib(), whose setup() restores the saved state and subscribes to the engine. Rows are
 * set by showFilteredRows(), which sorts, filters and hands them to the table model; filter() lets
 * the selection go before it, filterKeepingSelection() carries it over. Scan results are collected
 * and shown in batches. These paths share the sort, the selection and the flag that holds the
 * update buttons back, and they run on the main thread.
 */
#include "UIHelpers/MainWindow/MainWindow.h"

#include "UIHelpers/MainWindow/AppActions.h"

#include "DataModel/SettingKeys.h"
#include "Engine/FilterPresetManager.h"
#include "Installation/PrivilegedInstallHelper.h"
#include "Inventory/AppIcons.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZBindableMenu.h"
#include "Marlolib/Mac/UserNotificationHelper.h"
#include "Marlolib/Mac/ValueTransformers.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/SystemFacts.h"
#include "UIHelpers/Blocks/SmallViews.h"
#include "UIHelpers/Blocks/TableCells.h"
#include "UIHelpers/Blocks/TextViewHelper.h"
#include "UIHelpers/InfoPanels/AppInfoSheetController.h"
#include "UIHelpers/MainWindow/AppListFilter.h"
#include "UIHelpers/MainWindow/CustomFilterPanel.h"
#include "UIHelpers/MainWindow/Settings/SettingsBinding.h"
#include "Engine/AppUpdateOperation.h"
#include "Installation/AppQuitHelper.h"
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Platform/Application.h"
#include "Platform/PropertyList.h"
#include "UIHelpers/Blocks/UpdateProgressHelpView.h"
#include "UIHelpers/MainWindow/UpdateProgressPanel.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QToolTip>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace marlo;
using namespace AppTableColumns;

namespace {

// Settings (those with a registered default are in DataModel/SettingKeys.h).
const QString kSelectFilterKey = QStringLiteral("SelectFilter");
const QString kInfoWindowOpenCountKey = QStringLiteral("InfoWindowOpenCount");
const QString kUsagesKey = QStringLiteral("marlolib_usages");
const QString kOrangeIfNewerKey = QStringLiteral("HiddenOptionDisplayVersionOrangeIfNewer");
const QString kAbsoluteScanDatesKey = QStringLiteral("HiddenOptionDisplayAbsoluteScanDates");
const QString kDisplayCurrentReleaseDateKey = QStringLiteral("DisplayCurrentReleaseDate");
const QString kDoubleClickAppActionKey = QStringLiteral("DoubleClickAppAction");
const QString kNextFullScanKey = QStringLiteral("NextFullScan");
const QString kUpdateSheetVisibleKey = QStringLiteral("UpdateSheetVisible");
const QString kShowUpdateProgressPanelHelpKey = QStringLiteral("ShowUpdateProgressPanelHelp");
const QString kAutoQuitMultiUpdatesKey = QStringLiteral("AutoQuitMultiUpdates");
// Where the window's frame and the table's columns are kept.
const QString kFrameAutosaveKey = QStringLiteral("NSWindow Frame MainWindow");
const QString kColumnsAutosaveKey = QStringLiteral("NSTableView Columns TableViewColumnsInfo");

// Local notifications.
const QString kFilterSettingsChangedNotification = QStringLiteral("FilterSettingsChanged");

// The first-use help overlay.
const QString kHelpOverlayImageName = QStringLiteral("overlay_help_infobutton");
// setup() compares with <, so 11 counted usages qualify and 10 do not.
constexpr int kHelpOverlayMinimumUsages = 11;
// Time at full strength. The fade follows, so the picture is gone after about 32 seconds unless an
// information sheet is opened earlier.
constexpr double kHelpOverlayShowSeconds = 30;
constexpr double kHelpOverlayFadeSeconds = 2;

// The scan dates are written relative to now and grow stale while the window stays open, so they
// are made again every ten minutes.
constexpr int kScanDatesTimerSeconds = 600;
// After the user started updates, the buttons follow the queue (ms).
constexpr int kRowUpdateRefreshDelay = 100;
constexpr int kSelectedUpdateRefreshDelay = 200;
// Scanned rows are shown at most this often (ms): a scan delivers results far
// faster than they can be read, and each showing sorts and filters the list.
constexpr qint64 kScannedRowsInterval = 100;
// A dropped application's row is selected this long after its scan (ms).
constexpr int kDroppedRowSelectDelay = 300;
// Scan-error codes whose explanation the drop alert adds.
constexpr int kScanErrorIgnored = 101;
constexpr int kScanErrorNotAnApp = 125;
// Twelve hours (43200 / 3600). updateScanTimes() compares with <, so a scan exactly that old no
// longer counts as recent.
constexpr qint64 kRecentScanSeconds = 43200;

// The filter pop-up's items (index = "UnsupportedHandling").
constexpr int kCustomFilterIndex = 3;

// Empty when the system names no language. The callers' startsWith() tests then fail and their
// usual sizes apply.
QString firstPreferredLocalization()
{
    const QStringList languages = Platform::SystemFacts::preferredLanguages();
    return languages.isEmpty() ? QString() : languages.first();
}

// Starts from the application's font, so the family follows the system. The size is in pixels, not
// points.
QFont systemFontOfSize(int pixels, bool bold = false)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// A stored value that does not turn into a colour gives an invalid QColor, which
// listColorsChanged() reports.
QColor colorSetting(const QString &key)
{
    static const KeyedColorUnarchiveFromData transformer;
    return transformer.transformedValue(defaultObject(key)).value<QColor>();
}

// The help picture when the bundle has none: a bubble pointing right, towards
// the information buttons.
QPixmap drawnHelpOverlay(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before anything is painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // In the 450 by 346 picture the bubble runs from x = 8 to 398 (8 + 450 - 60), which leaves 52
    // pixels at the right for the pointer.
    const QRectF bubble(8, 8, size.width() - 60, size.height() - 16);
    QPainterPath path;
    path.addRoundedRect(bubble, 18, 18);
    QPainterPath pointer;
    const double mid = bubble.center().y();
    // The pointer's base lies 2 pixels inside the bubble, so that united() joins both shapes into
    // one outline without a line between them.
    pointer.moveTo(bubble.right() - 2, mid - 22);
    pointer.lineTo(size.width() - 6, mid);
    pointer.lineTo(bubble.right() - 2, mid + 22);
    pointer.closeSubpath();
    path = path.united(pointer);
    painter.setPen(QPen(QColor(120, 120, 120), 2));
    painter.setBrush(QColor(255, 252, 220, 245));
    painter.drawPath(path);
    QFont font = QApplication::font();
    font.setPixelSize(20);
    painter.setFont(font);
    painter.setPen(QColor(40, 40, 40));
    painter.drawText(bubble.adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                     localized(QStringLiteral("Click the information button of an app to see what is new in its update, "
                                              "its release notes and its settings.")));
    return QPixmap::fromImage(image);
}

} // namespace

// ---- MyTableView

MyTableView::MyTableView(QWidget *parent) : QTableView(parent)
{
    // Rows are chosen whole: Tab goes on to the next control instead of the next cell.
    setTabKeyNavigation(false);
}

namespace {

// Reasons for which the focus leaves the table only for a while: a menu or
// popup opens over it, the menu bar takes the keys, or another window (a sheet,
// an alert, another program) becomes the active one. The table stays its
// window's focus, and the focus comes back to it for the same reason.
bool focusOnlyLent(Qt::FocusReason reason)
{
    return reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason || reason == Qt::MenuBarFocusReason;
}

// Reasons for which the user moves the keys to the table: a click, Tab or
// Backtab, a shortcut, or the window's first focus when it becomes the active
// one. The program itself putting the focus there (the window shows the Apps
// view again after another of its views) is none of them.
bool focusMovedByUser(Qt::FocusReason reason)
{
    // ActiveWindowFocusReason is in focusOnlyLent() too. Whether it means a first focus or a
    // return is decided by m_focusLent, not by the reason.
    return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
           || reason == Qt::ShortcutFocusReason || reason == Qt::ActiveWindowFocusReason;
}

} // namespace

void MyTableView::focusInEvent(QFocusEvent *event)
{
    // The user moves the keys to the table (a click, Tab, a shortcut, the
    // window's first focus): with no row selected, the first one is. The focus
    // only coming back (a menu, a sheet or another window closed) or given back
    // by the program (the Apps view shown again) leaves the selection as the
    // user left it, empty too.
    const bool returning = m_focusLent && focusOnlyLent(event->reason());
    // Used up at once: a later focus that no lent loss went before counts as a new arrival.
    m_focusLent = false;
    QAbstractItemModel *rows = model();
    if (!returning && focusMovedByUser(event->reason()) && rows && rows->rowCount() > 0 && selectionModel()
        && !selectionModel()->hasSelection())
        selectRow(0);
    viewport()->update();
    QTableView::focusInEvent(event);
}

void MyTableView::focusOutEvent(QFocusEvent *event)
{
    // Noted at each loss, for the next focusInEvent(). After a loss by Tab this is false, so
    // coming back by Tab selects the first row when none is selected.
    m_focusLent = focusOnlyLent(event->reason());
    QTableView::focusOutEvent(event);
}

void MyTableView::mousePressEvent(QMouseEvent *event)
{
    m_presses.pressed(event);
    // Held until the method ends, so that the selection changes made by the base class fall within
    // the click. tableViewSelectionDidChange() asks takingClick() to tell them from changes that
    // come from elsewhere.
    const auto click = m_presses.takeClick();
    QTableView::mousePressEvent(event);
}

void MyTableView::mouseMoveEvent(QMouseEvent *event)
{
    const auto click = m_presses.takeClick();
    QTableView::mouseMoveEvent(event);
}

void MyTableView::mouseReleaseEvent(QMouseEvent *event)
{
    {
        // The inner block ends the click before tableClicked() goes out, so a clearSelection() by
        // its handler is not taken for part of the click.
        const auto click = m_presses.takeClick();
        QTableView::mouseReleaseEvent(event);
    }
    // A click on a row's own button acts on that row and leaves the selection to
    // it: it does not let the one selected row go.
    if (event->button() == Qt::LeftButton && m_presses.releaseEndsAClick() && !isOnRowButton(event->position().toPoint()))
        emit tableClicked();
}

// The information column counts as a button over its whole cell; in the other columns a painted
// part that can be pressed has to lie under the position. The empty space below the rows is no
// button.
bool MyTableView::isOnRowButton(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) return false;
    return index.column() == InfoColumn
           || CellViewDelegate::pressablePartAt(index, visualRect(index), font(), pos).first != CellViewDelegate::Part::None;
}

void MyTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Its first press went elsewhere (a popover's or sheet's button over the
    // row, the click that closed the popover): the second press was a click.
    if (!m_presses.ownDoubleClick(event)) return marlo::ViewPresses::asPress(event, [this](QMouseEvent *press) { mousePressEvent(press); });
    m_presses.doubleClicked();
    const auto click = m_presses.takeClick();
    QTableView::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index.isValid()) return;
    // The second press chooses the row again where the first let it go (a click
    // on the one selected row clears the selection).
    marlo::selectRowOfDoubleClick(this, index);
    emit tableDoubleClicked(index.row());
}

namespace {

// The local file addresses among the dragged items.
QList<QUrl> fileURLsOf(const QMimeData *data)
{
    QList<QUrl> files;
    // Null data, or data without addresses, gives an empty list, which MainWindow::validateDrop()
    // refuses.
    if (!data || !data->hasUrls()) return files;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile()) files << url;
    return files;
}

} // namespace

// Entering is judged by the same rule as moving. The event can be passed on because
// QDragEnterEvent derives from QDragMoveEvent.
void MyTableView::dragEnterEvent(QDragEnterEvent *event) { dragMoveEvent(event); }

void MyTableView::dragMoveEvent(QDragMoveEvent *event)
{
    // The owner sets validateDrop; as long as it is unset, drags are refused.
    if (validateDrop && validateDrop(fileURLsOf(event->mimeData()))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void MyTableView::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = fileURLsOf(event->mimeData());
    // The addresses are judged once more at the drop itself. acceptDrop() stands last because it
    // acts: the short circuit keeps it from running for addresses that validateDrop() refuses.
    if (validateDrop && acceptDrop && validateDrop(urls) && acceptDrop(urls)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// ---- MainWindow

MainWindow::MainWindow(Velkora *engine, QObject *parent) : QObject(parent), m_engine(engine), m_model(new AppTableModel(this))
{
    // The state is read from the engine at each question and not stored, so a repaint is enough to
    // show a change of the queue. Without an engine the default state is returned.
    m_model->setUpdateStateProvider([this](const AppInfoPtr &app) {
        UpdateState state;
        if (!m_engine) return state;
        state.queued = m_engine->isUpdateQueuedForApp(app);
        // Compares the records themselves: another record of the same bundle is not the one being
        // updated.
        state.updating = m_engine->currentlyUpdatingApp() == app;
        return state;
    });
}

MainWindow::~MainWindow()
{
    addEvent(QStringLiteral("deallocPre"));
    if (m_scanDatesTimer) m_scanDatesTimer->stop();
    // Deleted here and not left to the QObject base, which is destroyed after this object's
    // members: the tracker's callback uses those members.
    delete m_scanProgressTracker.data();
    // The handlers capture this object, so they have to be gone before it is. The centre is shared
    // and lives on.
    for (auto token : m_observers) Platform::NotificationCenter::defaultCenter()->removeObserver(token);
    m_observers.clear();
    // May come after the unbinding in windowWillClose(), when the window was closed before it is
    // destroyed.
    if (filterPresetShowMenu) filterPresetShowMenu->unbind();
    if (filterPresetPopupMenu) filterPresetPopupMenu->unbind();
    addEvent(QStringLiteral("deallocPost"));
}

// Keeps the token, without which the destructor could not take the subscription back. A handler
// added to the centre directly would stay there after the window is gone.
void MainWindow::observe(const QString &name, const void *object, Platform::NotificationCenter::Handler handler)
{
    m_observers.push_back(Platform::NotificationCenter::defaultCenter()->addObserver(this, name, object, std::move(handler)));
}

// ---- The Apps view

QWidget *MainWindow::loadAppsView(QWidget *owningWindow)
{
    // A second call gives back the view built first and ignores the window passed with it.
    if (m_loadedView) return appsView;
    m_loadedView = true;
    // Kept before the widgets are made: the information sheets below are asked for by this window,
    // and restoreFrame(), saveFrame() and eventFilter() work on it later.
    window = owningWindow;

    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("appsView"));
    appsView = view;

    // The top bar: scan controls, the two toggles, the filter pop-up and the
    // preset menu, the per-application menu button and the search field.
    scanControls = new QWidget;
    scanControls->setObjectName(QStringLiteral("scanControls"));
    auto *scanLayout = new QHBoxLayout(scanControls);
    scanLayout->setContentsMargins(0, 0, 0, 0);
    scanButton = new QToolButton;
    scanButton->setObjectName(QStringLiteral("scanButton"));
    scanButton->setText(localized(QStringLiteral("Scan")));
    scanButton->setToolTip(localized(QStringLiteral("Scan for updates")));
    scanButton->setAccessibleName(localized(QStringLiteral("Scan for updates")));
    // The button's face starts the scan and its arrow opens the menu, so both ways need their own
    // connection.
    scanButton->setPopupMode(QToolButton::MenuButtonPopup);
    scanMenu = new QMenu(scanButton);
    scanMenu->setObjectName(QStringLiteral("scanMenu"));
    // scanMenuClicked() goes by the tag; the order here is merely the order shown.
    const struct {
        int tag;
        const char *title;
    } scanItems[] = {{5, "Scan All Apps"},
                     {1, "Scan Outdated Apps"},
                     {2, "Scan Modified Apps"},
                     {3, "Scan Outdated and Modified Apps"},
                     {4, "Rescan Selected Apps"}};
    for (const auto &entry : scanItems) {
        QAction *action = scanMenu->addAction(localized(QString::fromLatin1(entry.title)));
        setTag(action, entry.tag);
        // The lambda takes the number and not entry, which refers to an array that is gone once
        // this method returns.
        const int itemTag = entry.tag;
        connect(action, &QAction::triggered, this, [this, itemTag] { scanMenuClicked(itemTag); });
    }
    // The scan of all applications stands out.
    scanMenu->actions().first()->setFont(systemFontOfSize(12, true));
    scanButton->setMenu(scanMenu);
    connect(scanButton.data(), &QToolButton::clicked, this, [this] { refreshAllClicked(); });
    scanLayout->addWidget(scanButton);

    selectAllButton = new QPushButton(localized(QStringLiteral("All")));
    selectAllButton->setObjectName(QStringLiteral("selectAllButton"));
    selectOutdatedButton = new QPushButton(localized(QStringLiteral("Outdated")));
    selectOutdatedButton->setObjectName(QStringLiteral("selectOutdatedButton"));
    for (QPushButton *toggle : {selectAllButton.data(), selectOutdatedButton.data()}) {
        toggle->setCheckable(true);
        toggle->setAutoDefault(false);
        connect(toggle, &QPushButton::clicked, this, [this, toggle] { filterToggleButtonClicked(toggle); });
    }
    // Setting the check mark does not emit clicked(), so nothing is filtered while the view is
    // still being built. setup() switches to the other toggle if that was the saved one.
    selectAllButton->setChecked(true);
    currentFilter = selectAllButton.data();

    filterPopupButton = new QComboBox;
    filterPopupButton->setObjectName(QStringLiteral("filterPopupButton"));
    filterPopupButton->addItems({localized(QStringLiteral("Show All Apps")), localized(QStringLiteral("Hide App Store Apps")),
                                 localized(QStringLiteral("Hide Unupdatable Apps")), localized(QStringLiteral("Custom Filter…"))});
    filterPopupButton->setAccessibleName(localized(QStringLiteral("Filter")));
    // Bound after the items were added, so that there is an item for the stored index.
    SettingsBinding::bind(filterPopupButton.data(), kUnsupportedHandlingKey);
    // activated() comes with the user's choice, also when the same item is chosen again: "Custom
    // Filter…" chosen twice opens the sheet twice. setCurrentIndex() does not emit it, which is
    // why the menu commands call the handler themselves.
    connect(filterPopupButton.data(), &QComboBox::activated, this, [this] { filterPopUpButtonClicked(); });

    filterPresetShowMenu = new QZBindableMenu(view);
    filterPresetShowMenu->setObjectName(QStringLiteral("filterPresetShowMenu"));
    // The flag tells an item that leads to a submenu from a preset; the receiver loads nothing for
    // the former.
    connect(filterPresetShowMenu.data(), &QMenu::triggered, this,
            [this](QAction *item) { advancedFilterLoadPresetMI(QZBindableMenu::titleOf(item), item->menu() != nullptr); });
    filterPresetButton = new QToolButton;
    filterPresetButton->setObjectName(QStringLiteral("filterPresetButton"));
    filterPresetButton->setText(localized(QStringLiteral("Presets")));
    filterPresetButton->setPopupMode(QToolButton::InstantPopup);
    filterPresetButton->setMenu(filterPresetShowMenu);
    // Stays disabled until the menu reports titles, which can happen once setup() has bound it to
    // the presets.
    filterPresetButton->setEnabled(false);
    connect(filterPresetShowMenu.data(), &QZBindableMenu::menuTitlesChanged, this, [this] {
        if (filterPresetButton && filterPresetShowMenu) filterPresetButton->setEnabled(!filterPresetShowMenu->menuTitles().isEmpty());
    });

    contextMenuButton = new QToolButton;
    contextMenuButton->setObjectName(QStringLiteral("contextMenuButton"));
    contextMenuButton->setText(QStringLiteral("⋯"));
    contextMenuButton->setAccessibleName(localized(QStringLiteral("Actions")));
    contextMenuButton->setToolTip(localized(QStringLiteral("Actions")));
    contextMenuButton->setPopupMode(QToolButton::InstantPopup);

    searchField = new QLineEdit;
    searchField->setObjectName(QStringLiteral("searchField"));
    searchField->setPlaceholderText(localized(QStringLiteral("Search")));
    searchField->setAccessibleName(localized(QStringLiteral("Search")));
    enableClearButton(searchField);
    // A name copied from the table (with its line break) and pasted finds its row.
    keepOnOneLine(searchField);
    searchField->setMaximumWidth(220);
    // textChanged() also comes when code changes the text. buttonQuickUpdatePressed() therefore
    // blocks the field's signals while it clears it, and empties m_filterString itself.
    connect(searchField.data(), &QLineEdit::textChanged, this, &MainWindow::controlTextDidChange);

    auto *top = new QHBoxLayout;
    top->addWidget(scanControls);
    top->addSpacing(8);
    top->addWidget(selectAllButton);
    top->addWidget(selectOutdatedButton);
    top->addSpacing(8);
    top->addWidget(filterPopupButton);
    top->addWidget(filterPresetButton);
    top->addStretch();
    top->addWidget(contextMenuButton);
    top->addWidget(searchField);

    // The table, the empty state over it, and room for the scan overlay.
    tableHolder = new QWidget;
    tableHolder->setObjectName(QStringLiteral("tableHolder"));
    tableView = new MyTableView;
    tableView->setObjectName(QStringLiteral("tableView"));
    tableView->setAccessibleName(localized(QStringLiteral("Applications")));
    // setModel() gives the table a new selection model, so it has to come before the connection to
    // selectionModel() further down.
    tableView->setModel(m_model);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->setShowGrid(false);
    tableView->setAlternatingRowColors(true);
    tableView->setWordWrap(false);
    tableView->setTextElideMode(Qt::ElideRight);
    tableView->setIconSize(QSize(AppTableModel::kIconSize, AppTableModel::kIconSize));
    tableView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The hidden header still governs the row heights. They are fixed at kRowHeight, 36, which
    // leaves 4 pixels around the 32 pixel icons.
    tableView->verticalHeader()->setVisible(false);
    tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableView->verticalHeader()->setDefaultSectionSize(AppTableModel::kRowHeight);
    QHeaderView *header = tableView->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(24);
    // Starting widths in column order, until restoreColumns() puts saved ones in their place. A
    // new column needs an entry here: an element left out of the list would be 0.
    const int widths[ColumnCount] = {44, 280, 130, 150, 40, 140};
    for (int column = 0; column < ColumnCount; ++column) tableView->setColumnWidth(column, widths[column]);
    // This column takes the width the others leave, so the table fills the window without a
    // stretched last section.
    header->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(IconColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(InfoColumn, QHeaderView::Fixed);
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        // The header has moved its arrow by the time this signal comes. For a column that cannot
        // be sorted by, the arrow is put back on the sort in use.
        const auto prototype = sortPrototype(column);
        if (!prototype) {
            applySortIndicator();
            return;
        }
        // A click on the column in use turns its sort round; another column starts in its own
        // direction. Sorted ascending by one column, the next click there gives descending and the
        // one after it ascending again.
        const bool ascending = prototype->key == m_sortKey ? !m_sortAscending : prototype->ascending;
        setTableSort(prototype->key, ascending);
    });
    // The connection is kept so that windowWillClose() can cut it and windowWillShow() can make it
    // again.
    m_columnsSaver = connect(header, &QHeaderView::sectionResized, this, [this] { saveColumns(); });
    auto *cells = new CellViewDelegate(tableView);
    tableView->setItemDelegate(cells);
    tableView->setMouseTracking(true);
    connect(cells, &CellViewDelegate::updateButtonClicked, this, [this](const QModelIndex &index) {
        // From here on the record is passed and not the row, because starting an update can change
        // the rows.
        const AppInfoPtr app = m_model->appInfoAt(index.row());
        if (!app) return;
        emit updateButtonClicked(app);
        buttonUpdateSelectionPressed(app);
    });
    connect(cells, &CellViewDelegate::stopButtonClicked, this, [this](const QModelIndex &index) {
        const AppInfoPtr app = m_model->appInfoAt(index.row());
        if (!app) return;
        emit stopButtonClicked(app);
        // The running update's stop button is its row's button.
        buttonUpdateSelectionPressed(app);
    });
    // The newest-version cell's release-branch pull-down, below the cell.
    connect(cells, &CellViewDelegate::branchSelectorClicked, this, [this](const QModelIndex &index, const QRect &area) {
        const AppInfoPtr app = m_model->appInfoAt(index.row());
        QMenu *popup = branchSelectorPopup();
        if (!app || !popup || !setupBranchSelectorPopup(popup, app)) return;
        const QRect cell = tableView->visualRect(index);
        // The left edge is the cell's, the bottom that of the painted pull-down. Both are viewport
        // coordinates, so they are mapped to the screen for the popup.
        popup->popup(tableView->viewport()->mapToGlobal(QPoint(cell.left(), area.bottom())));
    });
    connect(cells, &CellViewDelegate::badgeClicked, this,
            [this](const QModelIndex &, const QString &badgeImageName) { sortByBadge(badgeImageName); });
    tableView->setAcceptDrops(true);
    tableView->viewport()->setAcceptDrops(true);
    tableView->setDragDropMode(QAbstractItemView::DropOnly);
    // A drop adds applications to the list and not at a position, so there is no place to mark.
    tableView->setDropIndicatorShown(false);
    tableView->validateDrop = [this](const QList<QUrl> &urls) { return validateDrop(urls); };
    tableView->acceptDrop = [this](const QList<QUrl> &urls) { return acceptDrop(urls); };
    connect(tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    connect(tableView.data(), &MyTableView::tableClicked, this, &MainWindow::tableClicked);
    // A click anywhere in this column's cell opens the sheet. That matches isOnRowButton(), which
    // keeps the same click from letting the selected row go.
    connect(tableView.data(), &MyTableView::clicked, this, [this](const QModelIndex &index) {
        if (index.column() == InfoColumn) {
            if (const AppInfoPtr app = m_model->appInfoAt(index.row())) emit infoButtonClicked(app);
        }
    });
    connect(tableView.data(), &MyTableView::tableDoubleClicked, this, [this](int row) {
        const AppInfoPtr app = m_model->appInfoAt(row);
        if (!app) return;
        emit rowDoubleClicked(app, m_doubleClickAction);
        performDoubleClickAction(app, m_doubleClickAction);
    });

    // The sheets of one application over the window: they act on the table's
    // selection, and the row of the record shown becomes the only selected one.
    m_infoSheets = AppInfoSheetController::forWindow(window);
    if (m_infoSheets) {
        // Three functions in this order: how many rows are selected, the first selected record,
        // and making a record's row the selected one. They run long after this method has
        // returned, so they look at tableView anew.
        m_infoSheets->setSelection(
            {[this] { return tableView && tableView->selectionModel() ? int(tableView->selectionModel()->selectedRows().size()) : 0; },
             [this] { return selectedAppInfo(); },
             [this](const AppInfoPtr &app) {
                 const int row = m_model->rowOf(app);
                 // A record that the filters hide has no row; the selection is left as it is then.
                 if (row < 0 || !tableView || !tableView->selectionModel()) return;
                 const QModelIndex index = m_model->index(row, 0);
                 tableView->selectionModel()->setCurrentIndex(
                     index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
             }});
        // Tags typed in the sheet complete from the tags of the listed applications.
        m_infoSheets->tagCompletions = [self = QPointer<MainWindow>(this)](const QString &typed) {
            // Guarded by hand: this function is stored in the controller, and unlike a connection
            // it is not cut when this object is destroyed.
            return self ? self->tagCompletions(typed) : QStringList();
        };
    }
    connect(this, &MainWindow::infoButtonClicked, this, [this](const AppInfoPtr &app) { appOpenInfoSheet(app); });

    emptyStateView = new QLabel(localized(QStringLiteral("All your apps are up-to-date!")));
    emptyStateView->setObjectName(QStringLiteral("emptyStateView"));
    emptyStateView->setAlignment(Qt::AlignCenter);
    // The label shares the table's grid cell and lies over it; clicks go through to the table.
    emptyStateView->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont emptyFont = emptyStateView->font();
    emptyFont.setPixelSize(20);
    emptyStateView->setFont(emptyFont);
    emptyStateView->hide();
    auto *holderLayout = new QGridLayout(tableHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(tableView, 0, 0);
    holderLayout->addWidget(emptyStateView, 0, 0);

    // Under the table: the summary, the scan dates and the box of update buttons.
    infoTextField = new QLabel;
    infoTextField->setObjectName(QStringLiteral("infoTextField"));
    infoTextField->setTextFormat(Qt::RichText);
    infoTextField->setWordWrap(true);
    infoTextField->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The links carry tokens of the list filter and not addresses, so they go to
    // textViewClickedOnLink() instead of a browser.
    infoTextField->setOpenExternalLinks(false);
    connect(infoTextField.data(), &QLabel::linkActivated, this, [this](const QString &link) { textViewClickedOnLink(link); });

    lastScanTextField = new QLabel;
    lastScanTextField->setObjectName(QStringLiteral("lastScanTextField"));
    nextScanTextField = new QLabel;
    nextScanTextField->setObjectName(QStringLiteral("nextScanTextField"));
    auto *dates = new QHBoxLayout;
    dates->addWidget(new QLabel(localized(QStringLiteral("Last Scan:"))));
    dates->addWidget(lastScanTextField);
    dates->addSpacing(16);
    dates->addWidget(new QLabel(localized(QStringLiteral("Next Scan:"))));
    dates->addWidget(nextScanTextField);
    dates->addStretch();

    // The box of update buttons: a row of its own under the table, so the table
    // takes its room when it is hidden; one group for a screen reader.
    box = new AccessibilityGroupingView;
    box->setObjectName(QStringLiteral("box"));
    box->setAccessibleName(localized(QStringLiteral("Update Buttons")));
    auto *boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    // The buttons start hidden; updateQuickUpdateButtons() decides which ones show. Each of the
    // two actions has a big and a small button with the same handler, so a change of one has to be
    // made for both.
    const auto makeButton = [](const QString &name, const QString &title, bool big) {
        auto *button = new QPushButton(title);
        button->setObjectName(name);
        button->setAutoDefault(false);
        QFont font = button->font();
        font.setPixelSize(big ? 15 : 12);
        font.setBold(big);
        button->setFont(font);
        button->setMinimumHeight(big ? 36 : 26);
        button->hide();
        return button;
    };
    quickUpdateButtonBig = makeButton(QStringLiteral("quickUpdateButtonBig"), localized(QStringLiteral("Quick Update")), true);
    quickUpdateButtonSmall = makeButton(QStringLiteral("quickUpdateButtonSmall"), localized(QStringLiteral("Quick Update")), false);
    updateSelectedButtonBig = makeButton(QStringLiteral("updateSelectedButtonBig"), localized(QStringLiteral("Update Selected")), true);
    updateSelectedButtonSmall =
        makeButton(QStringLiteral("updateSelectedButtonSmall"), localized(QStringLiteral("Update Selected")), false);
    boxLayout->addStretch(1);
    for (QPushButton *button : {quickUpdateButtonSmall.data(), updateSelectedButtonSmall.data(), quickUpdateButtonBig.data(),
                                updateSelectedButtonBig.data()})
        boxLayout->addWidget(button);
    boxLayout->addStretch(1);
    connect(quickUpdateButtonBig.data(), &QPushButton::clicked, this, [this] { buttonQuickUpdatePressed(); });
    connect(quickUpdateButtonSmall.data(), &QPushButton::clicked, this, [this] { buttonQuickUpdatePressed(); });
    connect(updateSelectedButtonBig.data(), &QPushButton::clicked, this, [this] { buttonUpdateAllSelectedPressed(); });
    connect(updateSelectedButtonSmall.data(), &QPushButton::clicked, this, [this] { buttonUpdateAllSelectedPressed(); });

    quickUpdateInfoButton = new QToolButton;
    quickUpdateInfoButton->setObjectName(QStringLiteral("quickUpdateInfoButton"));
    quickUpdateInfoButton->setText(QStringLiteral("?"));
    quickUpdateInfoButton->setToolTip(localized(QStringLiteral("Why is Quick Update not available?")));
    quickUpdateInfoButton->setAccessibleName(quickUpdateInfoButton->toolTip());
    quickUpdateInfoButton->hide();
    connect(quickUpdateInfoButton.data(), &QToolButton::clicked, this, [this] { quickUpdateInfoButtonClicked(); });
    openUpdateSheetButton = new QPushButton(localized(QStringLiteral("Show Update Progress")));
    openUpdateSheetButton->setObjectName(QStringLiteral("openUpdateSheetButton"));
    openUpdateSheetButton->setAutoDefault(false);
    openUpdateSheetButton->hide();
    connect(openUpdateSheetButton.data(), &QPushButton::clicked, this, [this] { openUpdateSheetClicked(); });

    auto *bottom = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->addWidget(infoTextField);
    texts->addLayout(dates);
    bottom->addLayout(texts, 1);
    bottom->addWidget(openUpdateSheetButton, 0, Qt::AlignBottom);
    bottom->addWidget(quickUpdateInfoButton, 0, Qt::AlignBottom);

    auto *layout = new QVBoxLayout(view);
    layout->addLayout(top);
    layout->addWidget(tableHolder, 1);
    layout->addWidget(box);
    layout->addLayout(bottom);

    // The update-progress sheet.
    updateProgressPanel = new UpdateProgressPanel(owningWindow ? owningWindow : view);
    connect(updateProgressPanel.data(), &UpdateProgressPanel::minimizeClicked, this, [this] { minimizeUpdateProgressPanel(); });
    connect(updateProgressPanel.data(), &UpdateProgressPanel::abortClicked, this, [this] { abortUpdateProgressPanel(); });

    // The custom-filter sheet.
    customFilterPanel = new CustomFilterPanel(owningWindow ? owningWindow : view);
    // Replaces the application-wide modality that the panel's constructor sets by setModal(true):
    // the sheet blocks its own window and leaves others usable.
    customFilterPanel->setWindowModality(Qt::WindowModal);
    // The panel made this menu and stays its parent; here it is merely referred to. It is bound to
    // the preset names when the sheet opens.
    filterPresetPopupMenu = customFilterPanel->presetMenu();
    connect(customFilterPanel.data(), &CustomFilterPanel::presetChosen, this, &MainWindow::advancedFilterLoadPreset);
    connect(customFilterPanel.data(), &CustomFilterPanel::savePresetClicked, this, &MainWindow::advancedFilterSavePreset);
    connect(customFilterPanel.data(), &CustomFilterPanel::resetPresetClicked, this, &MainWindow::advancedFilterResetPreset);
    connect(customFilterPanel.data(), &CustomFilterPanel::doneClicked, this, &MainWindow::advancedFilterDone);
    // Its tag fields complete the tag being typed from the listed applications' tags.
    completeTagsIn(customFilterPanel->hiddenTagsField());
    completeTagsIn(customFilterPanel->filteredTagsField());

    // From here on moves and resizes of the window reach eventFilter().
    if (owningWindow) owningWindow->installEventFilter(this);
    return view;
}

void MainWindow::awakeFromNib()
{
    if (!m_didSetup) {
        // Set before the call, so that awakeFromNib() coming again while setup() runs does not
        // start it a second time. It also lets eventFilter() begin to save the frame.
        m_didSetup = true;
        setup();
    }
    addEvent(QStringLiteral("awakeFromNib"));
}

// The order of the steps matters. The sort is read before the first filter step, the update
// buttons are held back until the records and looks are in place, and the columns are restored
// after the code above has changed their widths, so that the saved ones win.
void MainWindow::setup()
{
    XQ_ASSERT_INFO(m_loadedView, QStringLiteral("setup before the Apps view was loaded"));
    XQ_ASSERT(m_model->rows().isEmpty());

    // The sort the window had when it last closed.
    m_sortKey = defaultString(kSavedTableSortingKeyKey);
    // Stored as a number; 0 means descending.
    m_sortAscending = defaultInt(kSavedTableSortingAscendingKey) != 0;
    m_sortIsStale = true;
    // A kept order belongs to the descriptors it was made with, so it goes when the sort is read
    // anew. inTableOrder() makes the next one.
    m_keptSort.reset();

    // Whether the privileged helper is installed, found out in the background.
    dispatch_async_back([] { PrivilegedInstallHelper::recheckHelperInstalled(); });

    FilterPresetManager *presets = FilterPresetManager::sharedInstance();
    if (filterPresetShowMenu) filterPresetShowMenu->bindToObject(presets, "presetNames");

    // Several steps below lead to the update buttons, and working these out asks the engine for
    // its suggestions. While this is set, the two methods that show the buttons return at once.
    m_updateButtonsHeld = true;

    // The engine's scan and update state.
    if (m_engine && m_engine->isCurrentlyScanning()) scanDidBegin();
    else scanDidFinish();
    // An update that began before this object subscribed would go unnoticed otherwise, as its
    // start has been announced already.
    if (m_engine && m_engine->isCurrentlyUpdating()) updateDidStartUpdatingApp(m_engine->currentlyUpdatingApp());

    m_eventLog.clear();

    // Button fonts; Spanish titles run long.
    AppTableModel::Looks looks = m_model->looks();
    looks.systemFont = systemFontOfSize(11);
    looks.boldSystemFont = systemFontOfSize(firstPreferredLocalization().startsWith(QLatin1String("es")) ? 10 : 11, true);
    // The looks are taken as a copy, changed in part and set back whole, here and in the methods
    // that follow a setting. Starting from the model's present looks keeps the fields that a step
    // does not touch.
    m_model->setLooks(looks);

    defaultDoubleClickActionChanged();
    listFontsChanged();

    observe(TimerScheduleChangedNotification, nullptr, [this](const Platform::Notification &) { updateScanTimes(); });
    // The information sheet asks for a rescan of the shown (selected) application
    // when its release branch was changed.
    observe(QStringLiteral("AppRescanNotification"), nullptr, [this](const Platform::Notification &) { appRescanThisApp(); });

    // The other toggle needs no call, since loadAppsView() left it checked. The saved choice is
    // written back unchanged on the way.
    if (defaultInt(kSelectFilterKey) != 0 && selectOutdatedButton) filterToggleButtonClicked(selectOutdatedButton);

    restoreFrame();

    listColorsChanged();
    scanArrowsChanged();
    displayColumnOptionsChanged();

    if (m_engine) m_engine->setIsMainWindowShowing(true);

    // The engine's scans and updates.
    const void *engine = m_engine;
    observe(VelkoraScanDidPrepareNotification, engine, [this](const Platform::Notification &) { scanDidPrepare(); });
    observe(VelkoraScanDidBeginNotification, engine, [this](const Platform::Notification &) { scanDidBegin(); });
    observe(VelkoraScanDidStopScanningAppNotification, engine,
            [this](const Platform::Notification &n) { scanDidStopScanningApp(n); });
    observe(VelkoraScanDidFinishNotification, engine, [this](const Platform::Notification &) { scanDidFinish(); });
    observe(VelkoraUpdateDidBeginNotification, engine, [this](const Platform::Notification &) { updateDidBegin(); });
    observe(VelkoraUpdateDidStartUpdatingAppNotification, engine, [this](const Platform::Notification &) {
        updateDidStartUpdatingApp(m_engine ? m_engine->currentlyUpdatingApp() : nullptr);
    });
    observe(VelkoraUpdateDidStopUpdatingAppNotification, engine, [this](const Platform::Notification &) { updateDidStopUpdatingApp(); });
    observe(VelkoraUpdateDidModifyQueueNotification, engine, [this](const Platform::Notification &) { updateDidModifyQueue(); });
    observe(VelkoraUpdateDidFinishNotification, engine, [this](const Platform::Notification &) { updateDidFinish(); });
    if (m_engine) {
        // The list's own signals: the sorted list is made again at the next filter
        // step; a record changed in place repaints its row.
        connect(m_engine, &Velkora::allAppInfosChanged, this, [this] { noteListChanged(); });
        connect(m_engine, &Velkora::allAppInfosMoved, this, [this] { noteListChanged(); });
        connect(m_engine, &Velkora::allAppInfosReset, this, [this] {
            noteListChanged();
            // After a reset the records may answer other names, so the ones kept for searching and
            // showing are read again.
            m_model->forgetDisplayNames();
        });
        connect(m_engine, &Velkora::appInfoChanged, this,
                [this](int index, Velkora::AppInfoChanges changes) { appInfoDidChange(index, changes); });
    }

    // With scroll bars that always show, the name column gives up their width.
    if (tableView && !tableView->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, tableView)) {
        const int scroller = tableView->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tableView);
        tableView->setColumnWidth(NameColumn, std::max(60, tableView->columnWidth(NameColumn) - scroller));
    }

    // Taken from the model once more: fonts, colours and column options have been set since the
    // first copy, and setting that one back would undo them.
    AppTableModel::Looks withOrange = m_model->looks();
    withOrange.orangeIfNewer = defaultInt(kOrangeIfNewerKey) != 0;
    m_model->setLooks(withOrange);

    showHelpOverlayIfDue();

    // Released before the call below, which would return without doing anything otherwise.
    m_updateButtonsHeld = false;
    updateQuickUpdateButtons();
    m_hasWritePermissionToBundle = QFileInfo(Platform::Bundle::main()->bundlePath()).isWritable();

    // The scan overlay over the table, shown while the view shows a scan.
    if (tableHolder && !scanArrowContainer) {
        scanArrowContainer = new ScanArrowContainer(tableHolder);
        scanArrowContainer->setObjectName(QStringLiteral("scanArrowContainer"));
        scanArrowContainer->setTypeAndSizeFromSettings();
        // A scan may be running already: scanDidBegin() was called above, before the overlay
        // existed.
        scanArrowContainer->setVisible(m_isScanning);
    }
    followScanProgress();
    followUpdateProgress();

    if (defaultInt(kAbsoluteScanDatesKey) < 1) {
        QPointer<MainWindow> self(this);
        m_scanDatesTimer = new QTimer(this);
        m_scanDatesTimer->setInterval(kScanDatesTimerSeconds * 1000);
        connect(m_scanDatesTimer.data(), &QTimer::timeout, this, [self] {
            if (self) self->updateScanTimes();
        });
        m_scanDatesTimer->start();
    }

    // Late in the set-up, because saveColumns() stores nothing before this point: widths changed
    // until now do not overwrite the saved ones.
    restoreColumns();
    // restoreState() also brings back the arrow the header had when it was saved, so the arrow is
    // set again to the sort in use.
    applySortIndicator();

    // The per-application menu (given by the window's owner), the touch bar and the double click.
    setupContextMenu();
}

void MainWindow::toolbarItemSelected(int index)
{
    // Item 0 is the one this view answers to; the others leave its buttons and focus alone.
    if (index == 0) {
        updateLowerRightButtons();
        updateQuickUpdateButtons();
        // With nothing selected the focus stays where it is. The reason given is one that
        // focusMovedByUser() does not accept, so the table takes this as the program's doing.
        if (tableView && tableView->selectionModel() && tableView->selectionModel()->hasSelection())
            tableView->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::windowWillClose()
{
    addEvent(QStringLiteral("windowWillClosePre"));
    XQ_ASSERT_INFO(tableView, QStringLiteral("no table at close"));
    if (tableView) {
        if (SavedSortKeys.contains(m_sortKey)) {
            setDefaultString(kSavedTableSortingKeyKey, m_sortKey);
            setDefaultInt(kSavedTableSortingAscendingKey, m_sortAscending ? 1 : 0);
        } else {
            // The test is false in this branch, so this reports the key. The name sort is stored
            // in its place, so that the next start finds a key it can use; the stored direction
            // stays as it was.
            XQ_ASSERT_INFO(SavedSortKeys.contains(m_sortKey), m_sortKey);
            setDefaultString(kSavedTableSortingKeyKey, QStringLiteral("displayName"));
        }
        saveColumns();
        // What the closing window does to its columns is not the user's choice.
        disconnect(m_columnsSaver);
    }
    saveFrame();
    if (m_engine) m_engine->setIsMainWindowShowing(false);
    XQ_ASSERT_INFO(filterPresetPopupMenu && filterPresetShowMenu, QStringLiteral("preset menus missing at close"));
    if (filterPresetPopupMenu) filterPresetPopupMenu->unbind();
    if (filterPresetShowMenu) filterPresetShowMenu->unbind();
    // An open information sheet or problem report goes with the window, unsent.
    if (m_infoSheets) m_infoSheets->closeSheets();
    addEvent(QStringLiteral("windowWillClosePost"));
}

// Takes back what windowWillClose() undid. The tests keep a show that no close went before from
// connecting or binding a second time. The sheet's own preset menu is left out, as it is bound
// when the sheet opens.
void MainWindow::windowWillShow()
{
    addEvent(QStringLiteral("windowWillShow"));
    // A connection object tests false once it has been disconnected, as well as before it was
    // made.
    if (tableView && !m_columnsSaver)
        m_columnsSaver = connect(tableView->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { saveColumns(); });
    if (filterPresetShowMenu && !filterPresetShowMenu->isBound())
        filterPresetShowMenu->bindToObject(FilterPresetManager::sharedInstance(), "presetNames");
    if (m_engine) m_engine->setIsMainWindowShowing(true);
}

// ---- Rows and selection

MainWindow::AppInfoPtr MainWindow::selectedAppInfoAtIndex(int row) const { return m_model->appInfoAt(row); }

// The record of the topmost selected row, whichever row was clicked first; null when none is
// selected.
MainWindow::AppInfoPtr MainWindow::selectedAppInfo() const
{
    const std::vector<int> rows = sortedSelectedRows();
    return rows.empty() ? nullptr : m_model->appInfoAt(rows.front());
}

// From the top of the table down, whatever order the rows were chosen in.
MainWindow::AppInfoList MainWindow::allSelectedAppInfo() const
{
    AppInfoList selected;
    const std::vector<int> rows = sortedSelectedRows();
    selected.reserve(qsizetype(rows.size()));
    for (int row : rows)
        if (const AppInfoPtr app = m_model->appInfoAt(row)) selected << app;
    return selected;
}

std::vector<int> MainWindow::sortedSelectedRows() const
{
    std::vector<int> rows;
    QItemSelectionModel *selection = tableView ? tableView->selectionModel() : nullptr;
    if (!selection || !selection->hasSelection()) return rows;
    // Read off the ranges: the table chooses whole rows, so a range spans every
    // column and each of its rows counts. Asking the selection model row by row
    // (selectedRows) walks, and copies, every range for each row.
    const int lastColumn = m_model->columnCount() - 1;
    for (const QItemSelectionRange &range : selection->selection()) {
        // The ranges hold rows of the model they were made with; rows of another one would mean
        // nothing here.
        if (!range.isValid() || range.model() != m_model) continue;
        const bool wholeRows = range.left() == 0 && range.right() == lastColumn;
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (wholeRows || selection->isRowSelected(row)) rows.push_back(row);
    }
    // Overlapping ranges give a row twice. Sorting puts equal rows side by side, which unique()
    // needs: 5, 2, 3, 3, 4 becomes 2, 3, 4, 5.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// ---- The sheets of one application

void MainWindow::appOpenInfoSheet(const AppInfoPtr &app)
{
    XQ_ASSERT_MAIN_THREAD();
    // The picture points to the information buttons, so it has done its work once a sheet is
    // opened.
    hideHelpOverlay();
    if (m_infoSheets) m_infoSheets->appOpenInfoSheet(app);
}

AppInfoSheetController *MainWindow::infoSheets() const { return m_infoSheets; }

void MainWindow::closeInfoSheet()
{
    if (m_infoSheets && m_infoSheets->appInfoPanelHelper()) m_infoSheets->infoSelectionClosePressed(nullptr);
}

void MainWindow::appReportFeedback(const AppInfoPtr &app, bool force)
{
    if (m_infoSheets) m_infoSheets->appReportFeedback(app, force);
}

// ---- The filter step

bool MainWindow::isOutdatedFilterOn() const { return currentFilter && currentFilter == selectOutdatedButton.data(); }

QList<Velkora::SortDescriptor> MainWindow::sortDescriptors() const
{
    // A later descriptor counts where the earlier ones find two records equal. Of two records
    // without an installed release date, the installed versions decide, in the same direction.
    QList<Velkora::SortDescriptor> descriptors{{m_sortKey, m_sortAscending, {}}};
    // Versions order what the release dates leave tied (most records have none).
    if (m_sortKey == QLatin1String("installedReleaseDate"))
        descriptors << Velkora::SortDescriptor{QString(), m_sortAscending, compareInstalledVersions};
    else if (m_sortKey == QLatin1String("newestReleaseDate"))
        descriptors << Velkora::SortDescriptor{QString(), m_sortAscending, compareNewestVersions};
    return descriptors;
}

// Marks the order as stale and leaves the sorting to the next inTableOrder(), so several changes
// in a row cost one sort. The sorted list is emptied because its shared pointers would keep
// records alive that have left the engine's list. m_keptSort stays, since the sort itself is the
// same.
void MainWindow::noteListChanged()
{
    m_sortIsStale = true;
    m_sortedAppInfos.clear();
}

// Gives the records in the order of the current sort; all is the whole list they come from. With
// C, A, B as the sorted list and A and C as the records, the result is C, A.
MainWindow::AppInfoList MainWindow::inTableOrder(const AppInfoList &records, const AppInfoList &all)
{
    // The whole list is put in order once per change of the list or of the
    // sort; each filter step then keeps its records in that order.
    if (m_sortIsStale) {
        if (!m_keptSort) m_keptSort = std::make_unique<KeptSortOrder>(sortDescriptors());
        // During a scan the kept order is told which records changed in place since the last sort.
        // Outside a scan it gets no such set, so changes that were not noted are taken in as well.
        m_sortedAppInfos = m_isScanning ? m_keptSort->sorted(all, m_changedSinceSort) : m_keptSort->sorted(all);
        m_changedSinceSort.clear();
        m_sortIsStale = false;
    }
    // A set of addresses makes the look-up cheap for each record of the sorted list. The records
    // stay alive meanwhile through the list passed in.
    QSet<const AppInfo *> wanted;
    wanted.reserve(records.size());
    for (const AppInfoPtr &app : records) wanted.insert(app.get());
    AppInfoList ordered;
    ordered.reserve(records.size());
    for (const AppInfoPtr &app : std::as_const(m_sortedAppInfos))
        if (wanted.contains(app.get())) ordered << app;
    // A record the sorted list does not know yet (a change not announced):
    // these records are sorted on their own.
    if (ordered.size() != records.size()) return Velkora::sortWithSortDescriptors(records, sortDescriptors());
    return ordered;
}

// The filter step for changes after which the old selection no longer counts, such as a new search
// text or sort. Where the user's selection should survive, filterKeepingSelection() is the one to
// call.
void MainWindow::filter()
{
    XQ_ASSERT_MAIN_THREAD();
    // Cleared before the rows change. A reset of the model drops the selection without
    // selectionChanged(), and the buttons and menus that follow this signal would go on describing
    // the old one.
    if (tableView && tableView->selectionModel()) tableView->selectionModel()->clearSelection();
    showFilteredRows();
}

// Does nothing for the selection; the two callers take care of it, each in its own way.
void MainWindow::showFilteredRows()
{
    XQ_ASSERT_MAIN_THREAD();
    AppListFilter::Input input;
    if (m_engine) {
        input.all = m_engine->allAppInfos();
        // The engine's own filters have been applied to these records. The toggle and the search
        // text follow in AppListFilter::apply(), which gets the records in table order.
        input.engineFiltered = inTableOrder(m_engine->filteredAppInfos(), input.all);
        input.scanning = m_engine->isCurrentlyScanning();
    }
    input.outdatedOnly = isOutdatedFilterOn();
    input.searchText = m_filterString;
    input.displayName = [this](const AppInfoPtr &app) { return m_model->displayNameOf(app); };
    const AppListFilter::Result result = AppListFilter::apply(input);
    m_model->setRows(result.rows);
    m_hasOutdatedApps = result.hasOutdatedApps;
    setIsEmpty(result.isEmpty);
    emit statesChanged();
}

void MainWindow::filterSettingsChanged()
{
    XQ_ASSERT_MAIN_THREAD();
    filter();
    reloadData();
    updateSummaryText();
    // Posted last, so that a listener finds the rows and the summary already made with the new
    // settings.
    Platform::NotificationCenter::defaultCenter()->post(kFilterSettingsChangedNotification, nullptr);
}

// Paints the visible cells again. The rows stay those of the last filter step, so a change of the
// list needs that step first.
void MainWindow::reloadData()
{
    if (tableView) tableView->viewport()->update();
}

void MainWindow::reloadRow(int row)
{
    if (const AppInfoPtr app = m_model->appInfoAt(row)) m_model->appInfoChanged(app);
}

void MainWindow::updateSummaryText()
{
    XQ_ASSERT_MAIN_THREAD();
    if (!infoTextField) return;
    // Without an engine the counts keep their starting values and the text is made from those.
    AppListFilter::SummaryCounts counts;
    if (m_engine)
        counts = AppListFilter::countSummary(m_engine->allAppInfos(), m_engine->ignoredAppsCount(), m_engine->filteredAppInfos());
    const QString text = AppListFilter::summaryText(counts, isOutdatedFilterOn());

    // The first "ignored" and the first "hidden" become links, in the view's
    // colour and font.
    AttributedString summary(text);
    QTextCharFormat look;
    look.setForeground(infoTextField->palette().color(QPalette::WindowText));
    look.setFont(infoTextField->font());
    summary.addFormat(0, int(text.size()), look);
    for (const auto &[word, token] : {std::pair{AppListFilter::ignoredLinkWord(), QString::fromLatin1(AppListFilter::kShowIgnoredAppsToken)},
                                      std::pair{AppListFilter::hiddenLinkWord(), QString::fromLatin1(AppListFilter::kShowHiddenAppsToken)}}) {
        // The link covers exactly the word: found at position 10 with 7 letters, it spans 10 to
        // 16. A text without the word is reported with the language and shown without that link.
        const qsizetype at = text.indexOf(word);
        XQ_ASSERT_INFO(at >= 0, firstPreferredLocalization());
        if (at < 0) continue;
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(token);
        link.setForeground(infoTextField->palette().color(QPalette::Link));
        link.setFontUnderline(true);
        summary.addFormat(int(at), int(word.size()), link);
    }
    summary.setOn(infoTextField);
    infoTextField->setAccessibleName(text);
    updateQuickUpdateButtons();
}

// ---- Sorting

void MainWindow::applySortIndicator()
{
    if (!tableView) return;
    QHeaderView *header = tableView->horizontalHeader();
    const int column = columnForSortKey(m_sortKey);
    // The arrow merely shows a sort that is set elsewhere, so the header keeps its signals back
    // while it moves.
    const QSignalBlocker quiet(header);
    // A sort key without a column shows no arrow, which is what section -1 stands for.
    if (column < 0) header->setSortIndicator(-1, Qt::AscendingOrder);
    else header->setSortIndicator(column, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void MainWindow::setTableSort(const QString &key, bool ascending)
{
    // Key and direction have to be in place before the last call, whose filter step builds its
    // descriptors from them. The kept order was made with the former ones and is dropped.
    m_sortKey = key;
    m_sortAscending = ascending;
    m_sortIsStale = true;
    m_keptSort.reset();
    applySortIndicator();
    sortDescriptorsDidChange();
}

void MainWindow::sortDescriptorsDidChange()
{
    filter();
    reloadData();
}

// Reorders the rows as they stand and leaves m_sortKey alone, so the next filter step brings the
// table's own order back. A badge without a sort changes nothing.
void MainWindow::sortByBadge(const QString &badgeImageName)
{
    const auto sort = badgeSortFor(badgeImageName);
    if (!sort) return;
    const QString key = sort->key;
    const bool ascending = sort->ascending;
    // The lambda has its own copies of key and direction.
    m_model->sortRows([key, ascending](const AppInfo &a, const AppInfo &b) {
        // Two records that agree on the badge compare false both ways, so the stable sort keeps
        // their order. Descending puts those with the badge first: with, without, with becomes
        // with, with, without. Ascending puts those without it first.
        const bool x = badgeSortValue(a, key), y = badgeSortValue(b, key);
        return ascending ? (!x && y) : (x && !y);
    });
    reloadData();
}

// ---- Controls of the filters

void MainWindow::filterToggleButtonClicked(QAbstractButton *sender)
{
    if (!sender) return;
    // Both go off before the sender goes on. A click on the toggle that was on has just switched
    // it off, and this brings it back, so the pair behaves like radio buttons.
    if (selectAllButton) selectAllButton->setChecked(false);
    if (selectOutdatedButton) selectOutdatedButton->setChecked(false);
    sender->setChecked(true);
    setDefaultInt(kSelectFilterKey, selectOutdatedButton && selectOutdatedButton->isChecked() ? 1 : 0);
    // isOutdatedFilterOn() compares this pointer, so it has to be set before the filter step.
    currentFilter = sender;
    filter();
    reloadData();
    updateSummaryText();
}

void MainWindow::controlTextDidChange(const QString &text)
{
    XQ_ASSERT_MAIN_THREAD();
    // Stored before the filter step, which takes the search text from here and not from the field.
    m_filterString = text;
    filter();
    reloadData();
}

void MainWindow::filterPopUpButtonClicked()
{
    // The engine keeps copies of the settings. They are renewed first, as the filter step would
    // work with the previous choice otherwise.
    if (m_engine) m_engine->recacheNSDefaultsCache();
    // Items 0 to 2 filter at once. Item 3 opens the sheet, and the filter step waits until
    // advancedFilterDone().
    if (defaultInt(kUnsupportedHandlingKey) != kCustomFilterIndex) {
        filterSettingsChanged();
        return;
    }
    if (!customFilterPanel) return;
    const QString language = firstPreferredLocalization();
    const bool portuguese = language.startsWith(QLatin1String("pt-BR"));
    if (portuguese || language.startsWith(QLatin1String("es")) || language.startsWith(QLatin1String("it"))) {
        // The fonts are changed before open(), because the panel measures its notes when it is
        // shown.
        for (int viewTag : {1170, 1171})
            if (QWidget *view = assertedViewWithTag(customFilterPanel, viewTag)) view->setFont(systemFontOfSize(portuguese ? 12 : 8));
    }
    // The settings may have changed since the sheet was open last, for example by a preset loaded
    // from the menu in the top bar.
    SettingsBinding::refresh(customFilterPanel);
    customFilterPanel->open();
    // Bound at each opening, as windowWillClose() unbinds this menu and windowWillShow() binds the
    // other one again, not this.
    if (filterPresetPopupMenu) filterPresetPopupMenu->bindToObject(FilterPresetManager::sharedInstance(), "presetNames");
}

void MainWindow::advancedFilterDone()
{
    if (customFilterPanel) {
        // Takes the focus from a field still being edited, so that whatever waits for the end of
        // editing happens before the filter step below.
        if (QWidget *focused = customFilterPanel->focusWidget()) focused->clearFocus();
        customFilterPanel->done(QDialog::Accepted);
    }
    filterSettingsChanged();
}

void MainWindow::advancedFilterLoadPreset()
{
    if (!customFilterPanel) return;
    const QString name = customFilterPanel->selectedPresetTitle();
    const bool loaded = FilterPresetManager::sharedInstance()->loadFilterPreset(name);
    XQ_ASSERT_INFO(loaded, name);
    // Tells the controls bound to settings that these have changed beneath them. The sheet stays
    // open, and the rows follow when it ends.
    SettingsBinding::settingsChanged();
}

void MainWindow::advancedFilterLoadPresetMI(const QString &presetTitle, bool hasSubmenu)
{
    // Written by hand because the pop-up's signals are blocked while it moves, so the change of
    // its index is not announced to anyone who would store it.
    setDefaultInt(kUnsupportedHandlingKey, kCustomFilterIndex);
    if (filterPopupButton) {
        const QSignalBlocker quiet(filterPopupButton);
        filterPopupButton->setCurrentIndex(kCustomFilterIndex);
    }
    if (m_engine) m_engine->recacheNSDefaultsCache();
    if (hasSubmenu) return;
    const bool loaded = FilterPresetManager::sharedInstance()->loadFilterPreset(presetTitle);
    XQ_ASSERT_INFO(loaded, presetTitle);
    SettingsBinding::settingsChanged();
    filterSettingsChanged();
    UserNotificationHelper::sharedInstance()->displayUserNotification(
        localized(QStringLiteral("Custom Filter Preset Loaded")), makeLocalizedString("Loaded Preset: %@", presetTitle), 0);
}

void MainWindow::advancedFilterResetPreset()
{
    const int answer = alert(localized(QStringLiteral("Preset Reset")),
                             localized(QStringLiteral("Are you sure you want to delete all your safed custom filter presets?")),
                             localized(QStringLiteral("Cancel")), localized(QStringLiteral("Delete Presets")), QString());
    // The answers count up from 1000 in the order of the buttons, so 1001 is the second one,
    // "Delete Presets". With other answers the presets stay.
    if (answer == 1001) FilterPresetManager::sharedInstance()->resetFilterPreset();
}

void MainWindow::advancedFilterSavePreset()
{
    QString name;
    const int answer = alert_input(localized(QStringLiteral("Please enter a name for your new Advanced Filter Settings Preset:")),
                                   {localized(QStringLiteral("OK")), localized(QStringLiteral("Cancel"))}, &name);
    // 1000 is the first button, "OK".
    if (answer != 1000) return;
    // A preset without a name could not be told apart in the menus.
    if (name.trimmed().isEmpty()) {
        xq_log_level(3, "Info: no filter preset saved without a name");
        return;
    }
    // Saved without outer blanks, so that " Work" and "Work" do not become two entries that look
    // alike in the menus.
    FilterPresetManager::sharedInstance()->saveCurrentFilterPreset(name.trimmed());
}

void MainWindow::menuShowAllApps() { filterToggleButtonClicked(selectAllButton); }
void MainWindow::menuShowOutdatedApps() { filterToggleButtonClicked(selectOutdatedButton); }

namespace {

// With a pop-up, moving it carries the choice to the setting it is bound to; without one the
// setting is written directly. Neither way runs the filter, so the callers go on to
// filterPopUpButtonClicked().
void choosePopUpItem(QComboBox *popUp, int index)
{
    if (popUp) popUp->setCurrentIndex(index);
    else setDefaultInt(kUnsupportedHandlingKey, index);
}

} // namespace

void MainWindow::menuFilterShowAllApps()
{
    choosePopUpItem(filterPopupButton, 0);
    filterPopUpButtonClicked();
}

void MainWindow::menuFilterHideMASApps()
{
    choosePopUpItem(filterPopupButton, 1);
    filterPopUpButtonClicked();
}

void MainWindow::menuFilterHideUnapdateableApps()
{
    choosePopUpItem(filterPopupButton, 2);
    filterPopUpButtonClicked();
}

void MainWindow::menuFilterCustom()
{
    choosePopUpItem(filterPopupButton, kCustomFilterIndex);
    filterPopUpButtonClicked();
}

// ---- Table actions

void MainWindow::tableClicked()
{
    if (!tableView || !tableView->selectionModel()) return;
    // A click that leaves the same rows selected as the click before lets them go. A click on row
    // 4 saves {4}; a second one finds {4} again and clears it. A click on row 6 in between would
    // save {6} instead, and row 4 would need two clicks again.
    const QSet<int> selected = selectedRowSet();
    if (m_hasSavedTableSelection && selected == m_savedTableSelection) {
        tableView->selectionModel()->clearSelection();
        m_savedTableSelection.clear();
        m_hasSavedTableSelection = false;
    } else {
        m_savedTableSelection = selected;
        m_hasSavedTableSelection = true;
    }
}

QSet<int> MainWindow::selectedRowSet() const
{
    const std::vector<int> rows = sortedSelectedRows();
    return QSet<int>(rows.begin(), rows.end());
}

void MainWindow::tableViewSelectionDidChange()
{
    // Changed by anything but a click (the filter step, the keys, a command, the
    // focus coming to the table): the last click's selection is no longer the
    // one a click would find.
    if (tableView && !tableView->takingClick()) {
        m_savedTableSelection.clear();
        m_hasSavedTableSelection = false;
    }
    showSelectionState();
}

// Brings buttons and menus in line with the selection, without forgetting the last click's rows.
// filterKeepingSelection() uses it for that reason when the selected rows stayed but their records
// may have changed. statesChanged() goes out when the selection begins or ends, not when one
// record follows another.
void MainWindow::showSelectionState()
{
    updateLowerRightButtons();
    const bool appSelected = publishSelectionState();
    if (m_hasSelectedApps != appSelected) {
        m_hasSelectedApps = appSelected;
        emit statesChanged();
    }
    updateQuickUpdateButtons();
}

// Tells the menus what they may do with the first selected record, and returns whether there is
// one. Updating and installing again exclude each other: the first needs hasUpdate() to be
// nonzero, the second zero. A record being updated offers neither the first nor, while it still
// has its update, the second.
bool MainWindow::publishSelectionState()
{
    const AppInfoPtr selected = selectedAppInfo();
    const bool appSelected = selected != nullptr;
    const bool updating = m_engine && selected && m_engine->currentlyUpdatingApp() == selected;
    const bool updateSelectedApp = selected && !updating && selected->hasUpdate() != 0;
    const bool canReinstall = selected && selected->supportedForUpdating() && selected->hasUpdate() == 0;
    emit selectionStateChanged(appSelected, updateSelectedApp, canReinstall);
    return appSelected;
}

// One name per line in table order, with a line break after the last one too. With no row selected
// the clipboard gets an empty text.
void MainWindow::copy()
{
    QString text;
    for (const AppInfoPtr &app : allSelectedAppInfo()) text += app->displayName() + QLatin1Char('\n');
    QApplication::clipboard()->setText(text);
}

// ---- Looks

void MainWindow::listFontsChanged(bool reload)
{
    XQ_ASSERT_MAIN_THREAD();
    AppTableModel::Looks looks = m_model->looks();
    // Pointers into the local copy, so that the loop fills its fields. The keys below have to
    // stand in the same order.
    QFont *fonts[] = {&looks.column1Font, &looks.column2Font, &looks.column3Font};
    bool allThere = true;
    const QString keys[] = {kColumn1FontNameKey, kColumn2FontNameKey, kColumn3FontNameKey};
    for (int i = 0; i < 3; ++i) {
        const QString name = defaultString(keys[i]);
        if (name.isEmpty()) allThere = false;
        QFont font = QApplication::font();
        // An empty setting is reported below, and the column keeps the application's font family.
        // The size is 13 pixels in both cases.
        if (!name.isEmpty()) font.setFamily(name);
        font.setPixelSize(13);
        *fonts[i] = font;
    }
    XQ_ASSERT_INFO(allThere, QStringLiteral("self.column1Font && self.column2Font && self.column3Font"));
    m_model->setLooks(looks);
    if (reload) reloadData();
}

void MainWindow::listColorsChanged(bool reload)
{
    XQ_ASSERT_MAIN_THREAD();
    AppTableModel::Looks looks = m_model->looks();
    looks.greenColor = colorSetting(kGreenColorKey);
    looks.redColor = colorSetting(kRedColorKey);
    looks.grayColor = colorSetting(kGrayColorKey);
    looks.orangeColor = colorSetting(kOrangeColorKey);
    XQ_ASSERT_INFO(looks.greenColor.isValid() && looks.redColor.isValid() && looks.grayColor.isValid() && looks.orangeColor.isValid(),
                   QStringLiteral("self.greenColor && self.redColor && self.grayColor && self.orangeColor"));
    m_model->setLooks(looks);
    if (reload) reloadData();
}

void MainWindow::displayColumnOptionsChanged(bool reload)
{
    XQ_ASSERT_MAIN_THREAD();
    AppTableModel::Looks looks = m_model->looks();
    looks.displayNewestDate = defaultInt(kDisplayNewestReleaseDateKey) >= 1;
    looks.displayCurrentDate = defaultInt(kDisplayCurrentReleaseDateKey) >= 1;
    looks.displayTrackingOptions = defaultInt(kDisplayTrackingOptionsKey) >= 1;
    // The badge switches come from the engine's copies of the settings and not from the settings
    // themselves. Without an engine the former ones stay.
    if (m_engine) {
        const Velkora::CachedDefaults cached = m_engine->cachedDefaults();
        // Filled by position: the order has to match the fields of BadgeSettings, and a switch put
        // in the wrong place would still compile.
        looks.badges = {cached.displayAppBadges, cached.badge32Apps,  cached.badge64Apps,          cached.badgeIntelApps,
                        cached.badgeARMApps,     cached.badgeMASApps, cached.badgeDiscontinuedApps};
    }
    m_model->setLooks(looks);
    if (reload) reloadData();
}

void MainWindow::scanArrowsChanged()
{
    if (scanArrowContainer) scanArrowContainer->setTypeAndSizeFromSettings();
}

void MainWindow::defaultDoubleClickActionChanged()
{
    const qint64 action = defaultInt(kDoubleClickAppActionKey);
    // The actions run from 0 to 4; a stored 5 or -1 becomes 0. The range is tested before the
    // value is narrowed to int.
    m_doubleClickAction = action >= 0 && action <= 4 ? int(action) : 0;
}

// ---- Scans and updates

void MainWindow::setIsEmpty(bool value)
{
    m_isEmpty = value;
    if (emptyStateView) emptyStateView->setVisible(value);
}

void MainWindow::setIsScanning(bool value)
{
    m_isScanning = value;
    if (scanArrowContainer) {
        scanArrowContainer->setVisible(value);
        // The overlay has to lie above the table and the empty state, which share its parent.
        if (value) scanArrowContainer->raise();
    }
    emit statesChanged();
}

void MainWindow::scanDidPrepare()
{
    // The preparation is shown like a scan that has begun. When the notice of the beginning
    // follows, scanDidBegin() runs again and sets the same state once more.
    scanDidBegin();
    updateQuickUpdateButtons();
    scanArrowsChanged();
}

void MainWindow::scanDidBegin()
{
    XQ_ASSERT_MAIN_THREAD();
    setIsEmpty(false);
    setIsScanning(true);
    // A blank and not an empty text, which could let the label shrink and the table above it move.
    if (infoTextField) infoTextField->setText(QStringLiteral(" "));
    if (lastScanTextField) lastScanTextField->clear();
    if (nextScanTextField) nextScanTextField->clear();
    // An open menu was made for the records as they were before the scan, so it is closed.
    if (contextMenu && contextMenu->isVisible()) contextMenu->hide();
    if (contextMenuButton && contextMenuButton->menu() && contextMenuButton->menu()->isVisible()) contextMenuButton->menu()->hide();
}

void MainWindow::scanDidStopScanningApp(const Platform::Notification &notification)
{
    XQ_ASSERT_MAIN_THREAD();
    const auto oldApp = notification.userInfo.value(QStringLiteral("oldAppInfo")).value<AppInfoPtr>();
    const auto newApp = notification.userInfo.value(QStringLiteral("newAppInfo")).value<AppInfoPtr>();
    // The rows follow once the notifications already waiting have been taken in,
    // and not sooner than the interval after the rows shown last.
    if (m_scannedSinceFilter.empty()) {
        QPointer<MainWindow> self(this);
        // Before the first showing the interval counts as over, so the first batch goes out at
        // once. With 30 ms gone since the last showing, the remaining 70 are waited.
        const qint64 since = m_scannedRowsShown.isValid() ? m_scannedRowsShown.elapsed() : kScannedRowsInterval;
        if (since >= kScannedRowsInterval) {
            dispatch_async_main([self] {
                if (self) self->showScannedApps();
            });
        } else {
            QTimer::singleShot(int(kScannedRowsInterval - since), this, [self] {
                if (self) self->showScannedApps();
            });
        }
    }
    // Added after the test above, which takes an empty list as the sign that no showing is due
    // yet. Further results join the list and are shown with it.
    m_scannedSinceFilter.emplace_back(oldApp, newApp);

    // An application the user dropped on the table.
    const QString path = notification.userInfo.value(QStringLiteral("path")).toString();
    if (path.isEmpty() || !m_appsAddedViaDragAndDrop.contains(path)) return;
    // Taken off before the alert below, so that a later scan of the same path is not treated as a
    // drop again.
    m_appsAddedViaDragAndDrop.removeAll(path);
    const QVariant error = notification.userInfo.value(QStringLiteral("error"));
    if (error.isValid() && error.value<ScanError>().isSet()) {
        alert(localized(QStringLiteral("App Not Added")), dropScanFailureText(path, error.value<ScanError>()), localized(QStringLiteral("OK")),
              QString(), QString());
        return;
    }
    // Selected in showScannedApps(), as a new record has no row before the next filter step.
    if (newApp) m_droppedToSelect.push_back(newApp);
}

void MainWindow::showScannedApps()
{
    XQ_ASSERT_MAIN_THREAD();
    // Both lists are emptied before the rows change: results that arrive from now on form a new
    // batch and ask for a showing of their own.
    const auto scanned = std::exchange(m_scannedSinceFilter, {});
    const auto dropped = std::exchange(m_droppedToSelect, {});
    if (scanned.empty()) return;
    m_scannedRowsShown.start();
    std::vector<int> oldRows;
    oldRows.reserve(scanned.size());
    // Looked up before the filter step, after which the old records have lost their rows to the
    // new ones.
    for (const auto &[oldApp, newApp] : scanned) oldRows.push_back(m_model->rowOf(oldApp));
    filterKeepingSelection(scanned);
    // Rows that stayed in place are redrawn alone; anything else redraws the table.
    std::vector<int> sameRows;
    bool moved = false;
    // Old row 5 and new row 5 is redrawn alone. Old 5 and new 7, old 5 and none, or none and new 3
    // mean that other rows shifted too, and the search can stop. A record without a row before and
    // after changes nothing.
    for (size_t i = 0; i < scanned.size() && !moved; ++i) {
        const int newRow = m_model->rowOf(scanned[i].second);
        if (newRow >= 0 && newRow == oldRows[i]) sameRows.push_back(newRow);
        else if (oldRows[i] >= 0 || newRow >= 0) moved = true;
    }
    if (moved) reloadData();
    else
        for (const int row : sameRows) reloadRow(row);
    // A dropped application that the filters hide has no row, so nothing is selected for it.
    for (const AppInfoPtr &app : dropped)
        if (m_model->rowOf(app) >= 0) selectDroppedRowLater(app);
}

namespace {

// The rows (in ascending order, none twice) whole, as one range per run of
// neighbouring rows.
QItemSelection rowRuns(const QAbstractItemModel *model, const std::vector<int> &rows)
{
    QItemSelection runs;
    const int lastColumn = model->columnCount() - 1;
    // Rows 2, 3, 4 and 7 become two ranges, 2 to 4 and 7 to 7. Neighbours joined this way keep a
    // large selection down to a few ranges, which sortedSelectedRows() reads quickly.
    for (size_t first = 0; first < rows.size();) {
        size_t last = first;
        while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1) ++last;
        runs.append(QItemSelectionRange(model->index(rows[first], 0), model->index(rows[last], lastColumn)));
        first = last + 1;
    }
    return runs;
}

} // namespace

// Runs the filter step and selects the same records again, wherever their rows went. madeAgain
// pairs former records with those that took their place, so a selected application that was
// scanned again stays selected through its new record.
void MainWindow::filterKeepingSelection(const std::vector<std::pair<AppInfoPtr, AppInfoPtr>> &madeAgain)
{
    QItemSelectionModel *selection = tableView ? tableView->selectionModel() : nullptr;
    if (!selection) return filter();
    // Records made again whose rows still wait for their filter step count as well.
    QHash<const AppInfo *, AppInfoPtr> replacements;
    using Pairs = std::vector<std::pair<AppInfoPtr, AppInfoPtr>>;
    // The pairs of this step go in first and those still waiting after them: where a former record
    // is in both lists, insert() lets the later pair replace the earlier.
    for (const Pairs *list : {&madeAgain, static_cast<const Pairs *>(&m_scannedSinceFilter)})
        for (const auto &[oldApp, newApp] : *list)
            if (oldApp) replacements.insert(oldApp.get(), newApp);
    // A record without a pair stands for itself; one whose pair names no new record becomes null.
    const auto now = [&replacements](const AppInfoPtr &app) {
        const auto it = app ? replacements.constFind(app.get()) : replacements.constEnd();
        return it == replacements.constEnd() ? app : it.value();
    };
    // Selection, current record and the last click's rows are read before the filter step, since
    // afterwards the same row number can mean another record.
    const std::vector<int> rowsBefore = sortedSelectedRows();
    const QSet<int> savedBefore = m_savedTableSelection;
    const bool hadSaved = m_hasSavedTableSelection;
    AppInfoList selected;
    selected.reserve(qsizetype(rowsBefore.size()));
    for (const int row : rowsBefore) selected << now(m_model->appInfoAt(row));
    const AppInfoPtr current = now(m_model->appInfoAt(tableView->currentIndex().row()));
    // The selection stays through the step: rows kept in place keep it as they
    // are, and a list made anew lets it go without a word.
    showFilteredRows();
    std::vector<int> rows;
    rows.reserve(size_t(selected.size()));
    for (const AppInfoPtr &app : std::as_const(selected))
        if (const int row = m_model->rowOf(app); row >= 0) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // The current index is where the arrow keys go on from. It follows its record, and NoUpdate
    // keeps this from changing the selection.
    const int currentRow = m_model->rowOf(current);
    if (currentRow >= 0 && tableView->currentIndex().row() != currentRow)
        selection->setCurrentIndex(m_model->index(currentRow, 0), QItemSelectionModel::NoUpdate);
    const std::vector<int> rowsNow = sortedSelectedRows();
    if (rows == rowsNow) {
        // Nothing to choose again. Rows that a list made anew took with it are
        // a change of the selection all the same; rows kept tell what the menus
        // and buttons may do with their records as they are now.
        if (rowsNow != rowsBefore) tableViewSelectionDidChange();
        else if (!rowsNow.empty()) showSelectionState();
        return;
    }
    selection->select(rowRuns(m_model, rows), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The same rows chosen again: the last click's selection is still the one a click finds.
    if (hadSaved && rows == rowsBefore) {
        // select() above led to tableViewSelectionDidChange(), which forgot the last click's rows
        // because no click was under way. The copy made before the step is put back.
        m_savedTableSelection = savedBefore;
        m_hasSavedTableSelection = true;
    }
}

// setup() calls this as well when no scan is running, which fills the table for the first time.
void MainWindow::scanDidFinish()
{
    XQ_ASSERT_MAIN_THREAD();
    // Comes first, because inTableOrder() and the update buttons further down read m_isScanning.
    setIsScanning(false);
    // appInfoDidChange() does not sort or search again for names that change during a scan. Read
    // anew here, they count in the filter step below.
    m_model->forgetDisplayNames();
    // The order kept during the scan is checked against every record's keys.
    m_sortIsStale = true;
    filterKeepingSelection();
    reloadData();
    updateSummaryText();
    updateScanTimes();
}

void MainWindow::updateScanTimes()
{
    // scanDidBegin() has emptied both texts, and the timer must not fill them again before the
    // scan ends.
    if (m_engine && m_engine->isCurrentlyScanning()) return;
    const QVariantList scans = defaultArray(kLastFullScansKey);
    // The last entry is taken for the newest scan. An empty list or an entry that is no date gives
    // an invalid time: the text stays as it is, and the scan does not count as recent.
    const QDateTime last = scans.isEmpty() ? QDateTime() : scans.last().toDateTime();
    if (last.isValid()) {
        if (lastScanTextField) lastScanTextField->setText(relativeDateAndTimeString(last));
        m_didScanRecently = last.secsTo(Platform::Clock::now()) < kRecentScanSeconds;
    } else {
        m_didScanRecently = false;
    }
    const QDateTime next = defaultObject(kNextFullScanKey).toDateTime();
    if (next.isValid() && nextScanTextField) nextScanTextField->setText(relativeDateAndTimeString(next));
}

void MainWindow::updateDidBegin()
{
    XQ_ASSERT_MAIN_THREAD();
    // The icon of the previous batch would stay visible until the first new one has been read.
    if (updateProgressPanel) updateProgressPanel->setIcon(QImage());
    if (defaultInt(kUpdateSheetVisibleKey) == 1) {
        showUpdateProgressHelp();
        showUpdateSheet();
    }
    if (openUpdateSheetButton) openUpdateSheetButton->show();
    filter();
    reloadData();
}

void MainWindow::updateDidStartUpdatingApp(const AppInfoPtr &app)
{
    XQ_ASSERT_MAIN_THREAD();
    if (openUpdateSheetButton) openUpdateSheetButton->show();
    if (updateProgressPanel && app) {
        updateProgressPanel->showApp(app->displayName(), QImage());
        // The icon is read in the background and set if this is still the update shown.
        QPointer<MainWindow> self(this);
        // The closure's copy of app keeps the record alive while the icon is read. self is merely
        // handed through the background and looked at on the main thread.
        dispatch_async_back([self, app] {
            const QImage icon = AppIcons::iconOf(*app);
            dispatch_async_main([self, app, icon] {
                if (!self || !self->updateProgressPanel || !self->m_engine || self->m_engine->currentlyUpdatingApp() != app) return;
                self->updateProgressPanel->setIcon(icon);
            });
        });
    }
    filter();
    reloadData();
    updateQuickUpdateButtons();
}

void MainWindow::appInfoDidChange(int index, Velkora::AppInfoChanges changes)
{
    const AppInfoPtr app = m_engine ? m_engine->objectInAllAppInfosAtIndex(index) : nullptr;
    if (!app) return;
    // The row's cells again (its icon and display name are read anew).
    m_model->appInfoChanged(app);
    // Noted for the next sort: inTableOrder() passes the set to the kept order during a scan, and
    // empties it after each sort.
    m_changedSinceSort.insert(app.get());
    // What the menus may do with the selected record follows its new facts.
    if (app == selectedAppInfo()) publishSelectionState();
    // A new display name can move the row or take it into or out of the search.
    if (changes.testFlag(Velkora::DisplayNameChanged) && !m_isScanning) {
        // While a scan runs this is left to scanDidFinish(), which marks the order stale and
        // filters in any case. Otherwise a changed name matters when the table is sorted by it or
        // a search text is set.
        const bool sortedByName = m_sortKey == QLatin1String("displayName");
        if (sortedByName) noteListChanged();
        if (sortedByName || !m_filterString.isEmpty()) {
            filter();
            reloadData();
        }
    }
}

void MainWindow::updateDidStopUpdatingApp()
{
    filterKeepingSelection();
    reloadData();
}

void MainWindow::updateDidModifyQueue()
{
    filter();
    reloadData();
    updateQuickUpdateButtons();
}

void MainWindow::updateDidFinish()
{
    // "UpdateSheetVisible" keeps its value: the next batch opens the sheet again.
    hideUpdateSheet();
    if (openUpdateSheetButton) openUpdateSheetButton->hide();
    filterKeepingSelection();
    reloadData();
    updateSummaryText();
    updateQuickUpdateButtons();
}

// ---- Starting updates

Velkora::Interaction MainWindow::updateInteraction() const
{
    return m_updateInteraction ? m_updateInteraction : userInteraction();
}

// Collects what UpdateButtonRules cannot read off the record itself. The snapshot of running
// programs is passed in, so that one can serve all records of a loop. Without a record the facts
// keep their starting values.
UpdateButtonRules::AppFacts MainWindow::factsOf(const AppInfoPtr &app, AppQuitHelper::RunningSnapshot &running) const
{
    UpdateButtonRules::AppFacts facts;
    if (!app) return facts;
    facts.updatingOrQueued = m_engine && m_engine->isAppUpdatingOrQueued(app);
    facts.running = running.isRunning(*app);
    facts.existsOnDisk = !app->path().isEmpty() && QFileInfo::exists(app->path());
    return facts;
}

// Chooses which update buttons show, from four answers: whether the engine suggests anything,
// whether a scan runs, whether at least one selected record qualifies, and whether the selection
// is exactly the suggestion. It returns without a change while setup() holds the buttons back.
void MainWindow::updateQuickUpdateButtons()
{
    if (m_updateButtonsHeld) return;
    // A scan hides the buttons and the information button whatever is
    // suggested: the engine is not asked (a walk over every record, done for
    // each batch of rows a scan shows while rows are selected).
    const AppInfoList suggested = m_engine && !m_isScanning ? m_engine->suggestedQuickUpdateAppInfos() : AppInfoList();
    const bool autoQuit = defaultInt(kAutoQuitMultiUpdatesKey) > 0;
    bool qualifies = false;
    bool selectionIsSuggested = false;
    if (!suggested.isEmpty() && !m_isScanning) {
        const AppInfoList selected = allSelectedAppInfo();
        AppQuitHelper::RunningSnapshot running;
        for (const AppInfoPtr &app : selected) {
            if (UpdateButtonRules::qualifiesForUpdateNow(*app, factsOf(app, running), autoQuit)) {
                qualifies = true;
                break;
            }
        }
        // Compared as sets, since selection and suggestion come in orders of their own: A, B
        // selected and B, A suggested count as the same.
        const QSet<AppInfo *> selectedSet = [&] {
            QSet<AppInfo *> set;
            for (const AppInfoPtr &app : selected) set.insert(app.get());
            return set;
        }();
        QSet<AppInfo *> suggestedSet;
        for (const AppInfoPtr &app : suggested) suggestedSet.insert(app.get());
        selectionIsSuggested = selectedSet == suggestedSet;
    }
    const UpdateButtonRules::QuickUpdateButtons buttons =
        UpdateButtonRules::quickUpdateButtons(!suggested.isEmpty(), m_isScanning, qualifies, selectionIsSuggested);
    if (quickUpdateButtonBig) quickUpdateButtonBig->setVisible(buttons.quickUpdateBig);
    if (quickUpdateButtonSmall) quickUpdateButtonSmall->setVisible(buttons.quickUpdateSmall);
    if (updateSelectedButtonBig) updateSelectedButtonBig->setVisible(buttons.updateSelectedBig);
    if (updateSelectedButtonSmall) updateSelectedButtonSmall->setVisible(buttons.updateSelectedSmall);
    adjustTableHeight(buttons.tableEnlarged);
    // Passed on so that the engine is not asked twice. During a scan the list is empty because
    // nobody asked, not because nothing is suggested; the method called tests m_isScanning itself
    // for that reason.
    updateLowerRightButtons(&suggested);
}

void MainWindow::adjustTableHeight(bool hideBox)
{
    // m_increased is the state applied last; the same wish again leaves the layout alone.
    if (hideBox == m_increased) return;
    m_increased = hideBox;
    // The layout gives the box's height to the table when the box is hidden.
    if (box) box->setVisible(!hideBox);
}

// Without a list the engine is asked for its suggestions, but not before the cheaper tests passed:
// no row selected and no scan running.
void MainWindow::updateLowerRightButtons(const AppInfoList *suggested)
{
    if (m_updateButtonsHeld) return;
    const bool anySelected = tableView && tableView->selectionModel() && tableView->selectionModel()->hasSelection();
    if (contextMenuButton) contextMenuButton->setVisible(anySelected);
    if (!quickUpdateInfoButton) return;
    // The information button is for the case that nothing is suggested although some record has a
    // pending update, which is what quickUpdateInfoText() explains. The walk ends at the first
    // such record.
    bool show = false;
    if (!anySelected && !m_isScanning && m_engine
        && (suggested ? suggested->isEmpty() : m_engine->suggestedQuickUpdateAppInfos().isEmpty())) {
        // Every listed record counts, also one the filters or the search hide.
        for (const AppInfoPtr &app : m_engine->allAppInfos()) {
            if (UpdateButtonRules::hasPendingUpdate(*app, m_engine->isAppUpdatingOrQueued(app))) {
                show = true;
                break;
            }
        }
    }
    quickUpdateInfoButton->setVisible(show);
}

// Starts no update: it selects what the engine suggests and scrolls to the topmost of these rows.
// Updating begins with buttonUpdateAllSelectedPressed().
void MainWindow::buttonQuickUpdatePressed()
{
    XQ_ASSERT_MAIN_THREAD();
    if (searchField && !searchField->text().isEmpty()) {
        // A search text could hide suggested records, which would then have no row to select.
        // Signals are blocked because the filter step is run here, once.
        const QSignalBlocker quiet(searchField);
        searchField->clear();
        m_filterString.clear();
        filter();
        reloadData();
    }
    if (!tableView || !tableView->selectionModel() || !m_engine) return;
    QItemSelection selection;
    int first = -1;
    for (const AppInfoPtr &app : m_engine->suggestedQuickUpdateAppInfos()) {
        const int row = m_model->rowOf(app);
        if (row < 0) {
            // Suggested records are expected among the rows. One that is missing is reported and
            // left out, and the others are selected all the same.
            XQ_CHECK_FAILED("suggested app not among the rows", app->displayName());
            continue;
        }
        selection.select(m_model->index(row, 0), m_model->index(row, m_model->columnCount() - 1));
        // Keeps the topmost row, whatever order the suggestions come in: rows 8, 3 and 5 leave 3.
        if (first < 0 || row < first) first = row;
    }
    // One call with all ranges, so the buttons and menus follow a single change of the selection
    // and not one per record.
    tableView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (first >= 0) tableView->scrollTo(m_model->index(first, 0));
}

void MainWindow::buttonUpdateAllSelectedPressed()
{
    XQ_ASSERT_MAIN_THREAD();
    if (!m_engine) return;
    m_engine->updateApps(allSelectedAppInfo(), updateInteraction());
    QPointer<MainWindow> self(this);
    QTimer::singleShot(kSelectedUpdateRefreshDelay, this, [self] {
        if (self) self->updateQuickUpdateButtons();
    });
}

QString MainWindow::quickUpdateInfoText() const
{
    if (!m_engine) return QString();
    // The lambda refers to this snapshot; that is enough, as the text is finished before the
    // method returns.
    AppQuitHelper::RunningSnapshot running;
    return UpdateButtonRules::quickUpdateInfoText(
        m_engine->allAppInfos(), m_engine->suggestedQuickUpdateAppInfos(),
        [this, &running](const AppInfoPtr &app) { return factsOf(app, running); },
        defaultInt(kAutoQuitMultiUpdatesKey) > 0);
}

void MainWindow::quickUpdateInfoButtonClicked()
{
    QToolTip::showText(QCursor::pos(), quickUpdateInfoText(), quickUpdateInfoButton);
}

// Serves both buttons of a row. The sheet is closed first, also when the command is refused below.
// During a scan the user hears a beep and m_lastUpdateResult says why; otherwise an update is
// stopped if there is one to stop, and started if not.
void MainWindow::buttonUpdateSelectionPressed(const AppInfoPtr &app)
{
    XQ_ASSERT_MAIN_THREAD();
    closeInfoSheet();
    if (!m_engine) return;
    if (m_engine->isCurrentlyScanning()) {
        xq_log_level(3, "Error: skipping menuClicked because a scan is currently in progress");
        Platform::Application::beep();
        m_lastUpdateResult = CommandResult::Scanning;
        return;
    }
    if (!app) {
        XQ_CHECK_FAILED("row button without record", QString());
        return;
    }
    // An answer means that the press was a stop and is done with. An empty one lets it go on as a
    // start.
    if (const std::optional<CommandResult> stopped = AppActions::stopUpdate(m_engine, app)) {
        m_lastUpdateResult = *stopped;
        return;
    }
    m_lastUpdateResult = m_engine->updateApp(app, true, updateInteraction());
    QPointer<MainWindow> self(this);
    QTimer::singleShot(kRowUpdateRefreshDelay, this, [self] {
        if (self) self->updateQuickUpdateButtons();
    });
}

// ---- The update-progress sheet

void MainWindow::showUpdateSheet()
{
    if (!updateProgressPanel || updateProgressPanel->isVisible()) return;
    updateProgressPanel->open();
}

void MainWindow::hideUpdateSheet()
{
    if (!updateProgressPanel || !updateProgressPanel->isVisible()) return;
    updateProgressPanel->clearFocus();
    updateProgressPanel->hide();
}

void MainWindow::showUpdateProgressHelp()
{
    if (!updateProgressPanel) return;
    // The help shows while the setting is 0. Minimising the sheet sets it to 1, and the help stays
    // away from then on.
    updateProgressPanel->updateProgressHelpPopUp()->setVisible(defaultInt(kShowUpdateProgressPanelHelpKey) == 0);
}

void MainWindow::openUpdateSheetClicked()
{
    showUpdateProgressHelp();
    showUpdateSheet();
    // Remembered, so that updateDidBegin() opens the sheet by itself for the next batch.
    // Minimising it sets this back to 0.
    setDefaultInt(kUpdateSheetVisibleKey, 1);
    if (openUpdateSheetButton) openUpdateSheetButton->setDown(false);
}

void MainWindow::minimizeUpdateProgressPanel()
{
    hideUpdateSheet();
    setDefaultInt(kUpdateSheetVisibleKey, 0);
    setDefaultInt(kShowUpdateProgressPanelHelpKey, 1);
}

void MainWindow::abortUpdateProgressPanel()
{
    if (!m_engine) return;
    const AppInfoPtr running = m_engine->currentlyUpdatingApp();
    if (!running) return;
    m_lastUpdateResult = m_engine->abortRunningUpdate(running);
}

void MainWindow::updateProgressPanelSecurityMessagesWithApp(const AppInfoPtr &app, const QString &url)
{
    if (url.isEmpty() || !app || !updateProgressPanel) return;
    updateProgressPanel->setChecklist(
        UpdateButtonRules::securityChecklist(*app, url, UpdateButtonRules::SecuritySettings::fromDefaults()));
}

// ---- Scans from the window

void MainWindow::refreshAllClicked()
{
    XQ_ASSERT_MAIN_THREAD();
    if (!m_engine) return;
    if (m_engine->isCurrentlyUpdating()) {
        alert(localized(QStringLiteral("Scan Not Started")),
              localized(QStringLiteral("Please wait until all the updates are finished before starting a full-rescan")),
              localized(QStringLiteral("OK")), QString(), QString());
        return;
    }
    m_engine->forceManualRescan();
}

void MainWindow::scanMenuClicked(int tag)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!m_engine) return;
    if (AppActions::refuseScanWhileUpdating(
            m_engine, localized(QStringLiteral("Please wait until all the updates are finished before starting a scan"))))
        return;
    // True when the tag was one that needs nothing from the window. Tag 4 depends on the table's
    // selection, so it is handled below, and a tag that neither place knows is reported.
    if (AppActions::rescanForScanMenuTag(m_engine, tag)) return;
    if (tag == 4) {
        // As the menu's rescan: vanished bundles leave the list, busy ones are refused.
        const AppInfoList selected = allSelectedAppInfo();
        if (!selected.isEmpty()) appRescanThisApp(selected);
        return;
    }
    XQ_CHECK_FAILED("unknown scan menu tag", QString::number(tag));
}

// ---- Applications dropped on the table

bool MainWindow::validateDrop(const QList<QUrl> &urls) const
{
    // The last address stands for the whole drag while it moves; acceptDrop() goes through each of
    // them.
    if (urls.isEmpty() || !urls.last().isLocalFile()) return false;
    // A folder's address can end in a slash, which would hide the ending:
    // "/Applications/Example.app/" is judged as "/Applications/Example.app". The length test keeps
    // a lone "/" from being cut to nothing.
    QString path = urls.last().toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path.endsWith(QLatin1String(".app"));
}

bool MainWindow::acceptDrop(const QList<QUrl> &urls)
{
    XQ_ASSERT_MAIN_THREAD();
    // The list is being worked on during a scan or an update, so nothing is added then and the
    // table ignores the drop.
    if (!m_engine || m_engine->isCurrentlyScanning() || m_engine->isCurrentlyUpdating()) return false;
    QStringList collected;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile()) continue;
        // A link stands for the bundle it leads to: that bundle is judged, scanned
        // and later updated, so a link cannot bring in a bundle from a place that
        // is refused.
        QString path = QDir::cleanPath(url.toLocalFile());
        const QString real = QFileInfo(path).canonicalFilePath();
        // canonicalFilePath() is empty for a path that does not exist; the cleaned path is kept in
        // that case.
        if (!real.isEmpty()) path = real;
        bool listed = false;
        for (const AppInfoPtr &app : m_engine->allAppInfos()) {
            if (app->path() == path) {
                listed = true;
                break;
            }
        }
        if (listed) {
            Platform::Application::beep();
            continue;
        }
        // The folder test gets the path with a slash at its end, the bundle test without one. One
        // refusal is enough, and the remaining addresses are still looked at.
        if (DirectoryScanHelper::isIllegalScanFolder(path + QLatin1Char('/')) != 0 || DirectoryScanHelper::isIllegalAppFolder(path)) {
            xq_log_level(3, "Error: will not add app with illegal path: %@", path);
            alert_apptitled(localized(QStringLiteral("App Not Added: this app has an illegal path and will not be scanned by Velkora")),
                            localized(QStringLiteral("D'Oh")), QString(), QString());
            continue;
        }
        collected << path;
        // scanDidStopScanningApp() looks for the path the scan reports in this list, to select the
        // new row or to explain a failure. The entry therefore has to be the same resolved path
        // that is given to addApps().
        if (!m_appsAddedViaDragAndDrop.contains(path)) m_appsAddedViaDragAndDrop << path;
    }
    // With every address refused there is nothing to scan, and false makes the table ignore the
    // drop.
    if (collected.isEmpty()) return false;
    m_engine->addApps(collected);
    return true;
}

QString MainWindow::dropScanFailureText(const QString &path, const ScanError &error) const
{
    // A message kept for the code goes before the error's own description.
    QString reason = m_scanErrorMessages.value(error.code, error.description());
    XQ_ASSERT_INFO(!reason.contains(QLatin1String("XXX")), reason);
    QString message = makeLocalizedString("This app has not been added to Velkora because scanning it failed:\n%@", reason);
    QString explanation;
    if (error.code == kScanErrorIgnored) {
        // An explanation that came with the error is preferred; IgnoreHelper is asked when there
        // is none.
        explanation = error.userInfo.value(QStringLiteral("UserInfoIgnoreExplanation")).toString();
        if (explanation.isEmpty())
            explanation = IgnoreHelper::getIgnoreExplanationForApp(QFileInfo(path).completeBaseName(),
                                                                   error.userInfo.value(QStringLiteral("UserInfoIgnoreBundleID")).toString());
    } else if (error.code == kScanErrorNotAnApp) {
        // A value that is not a dictionary gives an empty map. None of the special keys is found
        // then, and the general explanation at the end applies.
        const QVariantMap plist = Platform::plistFromFile(path + QStringLiteral("/Contents/Info.plist")).toMap();
        if (plist.value(QStringLiteral("SensitiveCompanyInternalApp")).toLongLong() != 0)
            explanation = localized(QStringLiteral("This is a private internal app, not intended for public distribution"));
        else if (plist.contains(QStringLiteral("CrAppModeProfileDir")))
            explanation = localized(QStringLiteral("Ignored because this is not a real Mac app"));
        else
            explanation = localized(QStringLiteral("Ignored because this is not a supportable app"));
    }
    if (!explanation.isEmpty()) message = makeLocalizedString("%@\n\nIgnore-explanation: %@", message, explanation);
    return message;
}

// The row is looked up when the delay is over and not now, because filter steps in between can
// move or hide it.
void MainWindow::selectDroppedRowLater(const AppInfoPtr &app)
{
    QPointer<MainWindow> self(this);
    QTimer::singleShot(kDroppedRowSelectDelay, this, [self, app] {
        if (!self || !self->tableView) return;
        const int row = self->m_model->rowOf(app);
        if (row < 0) return;
        self->tableView->selectRow(row);
        self->tableView->scrollTo(self->m_model->index(row, 0));
    });
}

// ---- First-use help

void MainWindow::showHelpOverlayIfDue()
{
    // Due when the program has been used for a while but the count of opened information windows
    // is still 0. There have to be rows, since the picture points to their buttons, and no scan,
    // whose overlay would lie in the same place.
    if (defaultInt(kInfoWindowOpenCountKey) != 0 || defaultInt(kUsagesKey) < kHelpOverlayMinimumUsages || m_isScanning
        || m_model->rows().isEmpty() || !appsView)
        return;
    const QSize size(450, 346);
    QImage image = imageNamed(kHelpOverlayImageName);
    const QPixmap pixmap = image.isNull() ? drawnHelpOverlay(size)
                                          : QPixmap::fromImage(image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    auto *overlay = new QLabel(appsView);
    overlay->setObjectName(QStringLiteral("popupExplanationImage"));
    overlay->setPixmap(pixmap);
    overlay->setScaledContents(true);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_popupExplanationImage = overlay;
    placeHelpOverlay();
    // Lets eventFilter() place the picture again when the view is resized.
    appsView->installEventFilter(this);
    overlay->show();
    overlay->raise();

    QPointer<MainWindow> self(this);
    QPointer<QLabel> shown(overlay);
    dispatch_after_main(
        [self, shown] {
            // The picture may be gone by now: opening an information sheet hides it early.
            if (!self || !shown) return;
            // Two seconds are 2000 ms, which realDuration() may turn into another length. At 0 the
            // picture goes at once, without an animation.
            const qint64 fadeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      Platform::Clock::realDuration(std::chrono::milliseconds(qint64(kHelpOverlayFadeSeconds * 1000))))
                                      .count();
            if (fadeMs <= 0) {
                self->hideHelpOverlay();
                return;
            }
            // A widget inside a window has no opacity of its own to animate, so an effect does the
            // fading. The label takes ownership of it, and the animation is the label's child, so
            // both go with the picture.
            auto *effect = new QGraphicsOpacityEffect(shown);
            shown->setGraphicsEffect(effect);
            auto *fade = new QPropertyAnimation(effect, "opacity", shown);
            fade->setDuration(int(fadeMs));
            fade->setStartValue(1.0);
            fade->setEndValue(0.0);
            QObject::connect(fade, &QPropertyAnimation::finished, self, [self] {
                if (self) self->hideHelpOverlay();
            });
            fade->start(QAbstractAnimation::DeleteWhenStopped);
        },
        float(kHelpOverlayShowSeconds));
}

void MainWindow::placeHelpOverlay()
{
    if (!m_popupExplanationImage || !appsView) return;
    // 635 from the window's right edge, 40 above the view's bottom.
    const QSize size(450, 346);
    const int windowWidth = window ? window->width() : appsView->width();
    // In a window 1000 wide with a view 700 high, the left edge is 1000 - 635 = 365 and the top
    // 700 - 40 - 346 = 314.
    m_popupExplanationImage->setGeometry(windowWidth - 635, appsView->height() - 40 - size.height(), size.width(), size.height());
}

void MainWindow::hideHelpOverlay()
{
    if (!m_popupExplanationImage) return;
    m_popupExplanationImage->hide();
    // Not deleted directly, because this can run from the finished signal of the fade, whose
    // animation belongs to the label. With the pointer set to null, a second call does nothing.
    m_popupExplanationImage->deleteLater();
    m_popupExplanationImage = nullptr;
}

void MainWindow::followScanProgress()
{
    if (!m_engine) return;
    // Each scan step brings a progress object; the overlay follows the newest one.
    const auto follow = [this] {
        Platform::Progress *progress = m_engine->scanProgress();
        if (!progress || (m_scanProgressTracker && m_scanProgressTracker->progress() == progress)) return;
        // The old tracker goes before m_scanProgress is replaced, since its callback reads the
        // numbers through that pointer. The same object reported again keeps its tracker.
        delete m_scanProgressTracker.data();
        m_scanProgress = progress;
        // Each change repaints the overlay and the table under it: the overlay
        // shows the newest state at most once per interval, like the rows.
        const auto show = [this] {
            // Reset before the test below can return; left set, it would make the tracker's
            // callback skip the reports that follow.
            m_scanProgressPending = false;
            const Platform::Progress *source = m_scanProgress;
            if (!scanArrowContainer || !source) return;
            m_scanProgressShown.start();
            // Counts below 0 are shown as 0: cast to an unsigned number, -1 would become a huge
            // value.
            scanArrowContainer->setMaxValue(quint64(std::max<qint64>(0, source->totalUnitCount())));
            scanArrowContainer->setProgress(quint64(std::max<qint64>(0, source->completedUnitCount())));
            scanArrowContainer->setTitle(source->localizedDescription());
        };
        m_scanProgressTracker = new ProgressTracker(
            progress,
            [this, show](const ProgressSnapshot &) {
                // The showing that is already due reads the newest numbers when it runs, so
                // reports until then need nothing more.
                if (m_scanProgressPending) return;
                // With 40 ms gone since the last showing, the next one is due in 60. Before the
                // first showing the interval counts as over.
                const qint64 since = m_scanProgressShown.isValid() ? m_scanProgressShown.elapsed() : kScannedRowsInterval;
                if (since >= kScannedRowsInterval) {
                    show();
                    return;
                }
                m_scanProgressPending = true;
                QTimer::singleShot(int(kScannedRowsInterval - since), this, show);
            },
            {}, this);
    };
    connect(m_engine, &Velkora::scanProgressChanged, this, follow);
    // Called once by hand for a progress object that exists already, whose signal came before the
    // connection.
    follow();
}

void MainWindow::followUpdateProgress()
{
    if (!m_engine) return;
    // The row of the record being updated shows how far its update has come:
    // the worker's reports arrive here in order, as numbers.
    // The sheet shows the same reports, and the checklist once the download's
    // address is known.
    connect(m_engine, &Velkora::currentUpdateProgressed, this, [this](const AppInfoPtr &app, const UpdateProgressReport &report) {
        m_model->setUpdateProgress(snapshotOf(report));
        if (!updateProgressPanel) return;
        updateProgressPanel->showReport(report);
        const QUrl url(report.url);
        // Reports come in numbers, but the checklist is made anew when the address differs from
        // the one the panel already has.
        if (!report.url.isEmpty() && updateProgressPanel->targetURL() != url) {
            updateProgressPanel->setTargetURL(url);
            updateProgressPanelSecurityMessagesWithApp(app, report.url);
        }
    });
    // A new update (or none) starts from an empty bar.
    connect(m_engine, &Velkora::currentUpdateChanged, this, [this] {
        m_model->setUpdateProgress(snapshotOf(UpdateProgressReport{}));
        if (updateProgressPanel) updateProgressPanel->showReport(UpdateProgressReport{});
    });
}

// A known total decides by fractionCompleted(). Without one percent does: 40 gives 0.4, and 130 is
// cut to 1.0. With total 0 and percent -1 nothing is known, so the bar is indeterminate and its
// fraction 0.
ProgressSnapshot MainWindow::snapshotOf(const UpdateProgressReport &report)
{
    ProgressSnapshot state;
    state.indeterminate = report.total <= 0 && report.percent < 0;
    state.fraction = report.total > 0 ? std::clamp(report.fractionCompleted(), 0.0, 1.0)
                                      : report.percent >= 0 ? std::clamp(report.percent / 100.0, 0.0, 1.0)
                                                            : 0.0;
    state.finished = report.step == UpdateStep::Finished;
    return state;
}

// ---- Event log

void MainWindow::addEvent(const QString &event)
{
    // The last 200 events, each after the time it happened.
    m_eventLog << shortTimeString(Platform::Clock::now()) + QLatin1Char('_') + event;
    while (m_eventLog.size() > Velkora::kEventLogCapacity) m_eventLog.removeFirst();
}

// ---- Frame and column autosave

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Moves before the set-up are not saved, as they would overwrite the stored frame before
    // restoreFrame() has read it.
    if (watched == window && m_didSetup && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) saveFrame();
    if ((watched == window || watched == appsView) && event->type() == QEvent::Resize) placeHelpOverlay();
    // This filter merely watches; the base class lets the event go on to the widget.
    return QObject::eventFilter(watched, event);
}

void MainWindow::restoreFrame()
{
    if (!window) return;
    // saveFrame() writes eight numbers, of which the first four are used: "100 80 900 600 0 25
    // 1440 875" gives a window of 900 by 600 at 100, 80. The rest is the screen's area at that
    // time.
    const QStringList parts = defaultString(kFrameAutosaveKey).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 4) return;
    bool ok[4] = {};
    const QRect frame(parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2]), parts[3].toInt(&ok[3]));
    // One part that is not a number, or a frame without width or height, leaves the window where
    // it is.
    if (!(ok[0] && ok[1] && ok[2] && ok[3]) || frame.width() <= 0 || frame.height() <= 0) return;
    // Only as far as it fits the screens there are now.
    placeOnScreen(window, frame);
}

void MainWindow::saveFrame() const
{
    if (!window) return;
    const QRect frame = window->geometry();
    const QScreen *screen = window->screen();
    // Without a screen the last four numbers are 0, and the frame in front of them can still be
    // restored.
    const QRect area = screen ? screen->availableGeometry() : QRect();
    setDefaultString(kFrameAutosaveKey, makeString("%i %i %i %i %i %i %i %i", frame.x(), frame.y(), frame.width(), frame.height(),
                                                   area.x(), area.y(), area.width(), area.height()));
}

void MainWindow::restoreColumns()
{
    if (!tableView) return;
    // Set even when nothing has been stored yet, because from now on the user's own changes of the
    // columns are to be kept.
    m_columnsRestored = true;
    const QVariant saved = defaultObject(kColumnsAutosaveKey);
    if (saved.typeId() == QMetaType::QByteArray) {
        // What is put back here is stored already, so the header stays quiet and saveColumns() is
        // not called for it.
        const QSignalBlocker quiet(tableView->horizontalHeader());
        tableView->horizontalHeader()->restoreState(saved.toByteArray());
    }
}

void MainWindow::saveColumns() const
{
    // Only once the saved columns are back: what set-up does to them is not kept.
    if (tableView && m_columnsRestored) setDefaultObject(kColumnsAutosaveKey, tableView->horizontalHeader()->saveState());
}
