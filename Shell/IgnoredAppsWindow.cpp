/*
 * Shows the ignored applications in a sortable table and lets the user take one off the ignore
 * list. Opening a scan hands a helper to a background queue; its reports come back through a
 * delegate, which passes them to the window, and the window feeds them to the model and to the
 * progress overlay. The scanning flag ties the parts together: it blocks a second scan and the
 * context menu until the finishing report clears it. The menu's actions work on the table's
 * selection, so the menu selects the clicked row before it opens.
 */
#include "Shell/IgnoredAppsWindow.h"

#include "Engine/Velkora.h"
#include "Inventory/AppIcons.h"
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Application.h"
#include "Platform/Workspace.h"
#include "UIHelpers/Blocks/ScanArrowContainer.h"
#include "UIHelpers/MainWindow/AppContextMenu.h"

#include <QAction>
#include <QCollator>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

using namespace marlo;

// ---- the rows

int IgnoredAppsTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_apps.size()); }

int IgnoredAppsTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

// Only the last suffix is dropped from the bundle's name, so "Foo 2.1.app" is shown as "Foo 2.1".
// The fallback words stand in for empty values in the display alone; the entry keeps its empty
// string, and sort() works with that. The icon column has no text and ends in the default case.
QString IgnoredAppsTableModel::text(const IgnoredAppInfo &app, int column)
{
    const auto orText = [](const QString &value, const char *fallback) {
        return value.isEmpty() ? localized(QString::fromLatin1(fallback)) : value;
    };
    switch (column) {
    case Application:
        return orText(QFileInfo(app.appPath).completeBaseName(), "ERROR");
    case Version:
        return orText(app.version, "N/A");
    case LatestVersion:
        return orText(app.latestVersion, "N/A");
    case Why:
        return orText(app.reasonForIgnoring, "ERROR");
    default:
        return QString();
    }
}

QVariant IgnoredAppsTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_apps.size()) return {};
    const IgnoredAppInfo &app = m_apps.at(index.row());
    if (index.column() == Icon) {
        // The icon column answers only the decoration role, and data that cannot be decoded leaves
        // the cell empty. The image is decoded and scaled on each request, as nothing is cached
        // here.
        if (role != Qt::DecorationRole || app.iconData.isEmpty()) return {};
        const QImage image = AppIcons::imageOfIconData(app.iconData);
        return image.isNull() ? QVariant() : QVariant(image.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return text(app, index.column());
    return {};
}

QVariant IgnoredAppsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The titles are indexed by Column, so they must follow the order of that enum; the empty one
    // belongs to the icon.
    static const char *titles[] = {"", "Application", "Version", "Latest Version", "Why"};
    return section >= 0 && section < ColumnCount ? localized(QString::fromLatin1(titles[section])) : QString();
}

// The keys are the stored values, not the shown ones: the icon column sorts by the full path and
// the application column by displayName, while the cell shows the bundle's file name. These two
// compare by the rules of the user's language without regard to case; the other columns compare
// character by character.
void IgnoredAppsTableModel::sort(int column, Qt::SortOrder order)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto key = [column](const IgnoredAppInfo &app) -> QString {
        switch (column) {
        case Icon: return app.appPath;
        case Application: return app.displayName;
        case Version: return app.version;
        case LatestVersion: return app.latestVersion;
        default: return app.reasonForIgnoring;
        }
    };
    const bool localisedCompare = column == Icon || column == Application;
    // Rows move all over the list, so the views are told of a full reset. That also drops the
    // table's selection.
    beginResetModel();
    std::stable_sort(m_apps.begin(), m_apps.end(), [&](const IgnoredAppInfo &a, const IgnoredAppInfo &b) {
        const int c = localisedCompare ? collator.compare(key(a), key(b)) : key(a).compare(key(b));
        // Descending order turns the comparison round instead of reversing the list. Both forms
        // are false for equal keys, which stable_sort needs, so entries with the same key keep
        // their earlier order in either direction.
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    endResetModel();
}

// The path identifies an entry. With A and B listed, a report for B renews row 1 in place and one
// for C adds row 2. Neither sorts the list again, so a new entry stays at the end until the next
// sort.
void IgnoredAppsTableModel::addOrReplace(const IgnoredAppInfo &app)
{
    for (int row = 0; row < m_apps.size(); ++row) {
        if (m_apps.at(row).appPath != app.appPath) continue;
        m_apps[row] = app;
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        return;
    }
    beginInsertRows(QModelIndex(), int(m_apps.size()), int(m_apps.size()));
    m_apps.append(app);
    endInsertRows();
}

void IgnoredAppsTableModel::removeAt(int row)
{
    if (row < 0 || row >= m_apps.size()) return;
    beginRemoveRows(QModelIndex(), row, row);
    m_apps.removeAt(row);
    endRemoveRows();
}

// ---- the table

void IgnoredAppsTableView::contextMenuEvent(QContextMenuEvent *event)
{
    // rowAt() gives -1 below the last row, and the window's menuForRow() answers that with no
    // menu. popup() returns at once, so the menu must outlive this handler; the window owns it.
    const std::optional<QPoint> position = contextMenuPosition(this, event);
    QMenu *menu = menuForRow && position ? menuForRow(rowAt(position->y())) : nullptr;
    if (menu) menu->popup(viewport()->mapToGlobal(*position));
}

// ---- the scan's reports reach the window while it lives

class IgnoredAppsWindowHelper::ScanDelegate : public IgnoredAppScanDelegate {
public:
    explicit ScanDelegate(IgnoredAppsWindowHelper *owner) : m_owner(owner) {}
    void scanDidBegin() override
    {
        if (m_owner) m_owner->scanDidBegin();
    }
    void scanDidFoundApp(const IgnoredAppInfo &app) override
    {
        if (m_owner) m_owner->scanDidFoundApp(app);
    }
    void scanDidFinish() override
    {
        if (m_owner) m_owner->scanDidFinish();
    }

private:
    // The pointer becomes null when the window is destroyed. The scan can still be running then,
    // since its task shares ownership of the helper, and the checks above turn the late reports
    // into nothing.
    QPointer<IgnoredAppsWindowHelper> m_owner;
};

// ---- the window

IgnoredAppsWindowHelper::IgnoredAppsWindowHelper(Velkora *engine, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_model(new IgnoredAppsTableModel(this))
    , m_table(new IgnoredAppsTableView)
    , m_overlay(nullptr)
    , m_contextMenu(new QMenu(this))
{
    setObjectName(QStringLiteral("IgnoredAppsWindow"));
    setWindowTitle(localized(QStringLiteral("Ignored Apps")));
    resize(760, 420);
    m_table->setObjectName(QStringLiteral("ignoredAppsTableView"));
    // A screen reader names the list as the window does.
    m_table->setAccessibleName(localized(QStringLiteral("Ignored Apps")));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSortingEnabled(true);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(IgnoredAppsTableModel::Icon, 28);
    m_table->setColumnWidth(IgnoredAppsTableModel::Application, 180);
    m_table->menuForRow = [this](int row) { return menuForRow(row); };
    // The list is still empty, so this sets the sort indicator and the column used at first;
    // applications found later are appended as they come in.
    m_table->sortByColumn(IgnoredAppsTableModel::Icon, Qt::AscendingOrder);

    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("ignoredAppsTableHolder"));
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(m_table);
    // The overlay is a child of the holder but not part of its layout, so it can lie over the
    // table instead of taking room beside it.
    m_overlay = new ScanArrowContainer(holder);
    m_overlay->setObjectName(QStringLiteral("ignoredAppsScanOverlay"));
    m_overlay->setTypeAndSizeFromSettings();
    m_overlay->setVisible(false);

    auto *explanation = new QLabel(localized(QStringLiteral(
        "These installed apps are not checked for updates. Right-click an app you ignored yourself to check it again.")));
    explanation->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(holder, 1);

    QAction *remove = m_contextMenu->addAction(localized(QStringLiteral("Remove from Ignore List")));
    // menuForRow() finds the remove item by this tag, so the two numbers must agree.
    setTag(remove, 1);
    remove->setObjectName(QStringLiteral("removeFromIgnoreListItem"));
    connect(remove, &QAction::triggered, this, [this] { removeAppFromIgnoreList(); });
    QAction *reveal = m_contextMenu->addAction(AppContextMenu::showInFinderTitle());
    reveal->setObjectName(QStringLiteral("showInFinderItem"));
    connect(reveal, &QAction::triggered, this, [this] { showInFinder(); });
    fitToScreen(this);
}

IgnoredAppsWindowHelper::~IgnoredAppsWindowHelper() = default;

void IgnoredAppsWindowHelper::scanArrowsChanged() { m_overlay->setTypeAndSizeFromSettings(); }

void IgnoredAppsWindowHelper::setIsScanning(bool scanning)
{
    m_isScanning = scanning;
    if (scanning) m_overlay->setTypeAndSizeFromSettings();
    m_overlay->setVisible(scanning);
    // raise() puts the overlay above the table, its sibling in the holder; it must not be covered
    // while the scan reports.
    if (scanning) m_overlay->raise();
}

void IgnoredAppsWindowHelper::scanAllIgnoredApps()
{
    XQ_ASSERT_MAIN_THREAD();
    if (m_isScanning) return;
    // Counted as scanning from the request on, so a second opening meanwhile starts nothing.
    m_isScanning = true;
    // The delegate is set before the task is queued, so the first report already has a receiver.
    // The task captures the helper and not the window, which keeps the helper alive until the scan
    // returns even if the window goes first. Only scanDidFinish() clears the flag set above, so
    // each scan has to end with that report.
    auto helper = std::make_shared<IgnoredAppScanHelper>();
    m_delegate = std::make_shared<ScanDelegate>(this);
    helper->setIgnAppScanDelegate(m_delegate);
    m_ignoredAppScanHelper = helper;
    dispatch_async_back([helper] { helper->scanIgnoredApps(); });
}

void IgnoredAppsWindowHelper::scanDidBegin()
{
    XQ_ASSERT_MAIN_THREAD();
    if (m_ignoredAppScanHelper) m_overlay->setMaxValue(m_ignoredAppScanHelper->allAppsNamberForScan());
    setIsScanning(true);
}

void IgnoredAppsWindowHelper::scanDidFoundApp(const IgnoredAppInfo &app)
{
    XQ_ASSERT_MAIN_THREAD();
    if (m_ignoredAppScanHelper) {
        // The total is read again with each report and set before the progress, so the progress is
        // shown against the current total.
        m_overlay->setMaxValue(m_ignoredAppScanHelper->allAppsNamberForScan());
        m_overlay->setProgress(m_ignoredAppScanHelper->currentScanAppNumber());
    }
    m_overlay->setTitle(makeLocalizedString("Scanning: %@", QFileInfo(app.appPath).completeBaseName()));
    m_model->addOrReplace(app);
}

void IgnoredAppsWindowHelper::scanDidFinish()
{
    XQ_ASSERT_MAIN_THREAD();
    // The flag is cleared before the signal goes out, so a receiver may start the next scan
    // straight from its slot.
    setIsScanning(false);
    emit scanFinished();
}

int IgnoredAppsWindowHelper::selectedRow() const
{
    const QModelIndexList rows = m_table->selectionModel() ? m_table->selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QMenu *IgnoredAppsWindowHelper::menuForRow(int row)
{
    if (m_isScanning || row < 0 || row >= m_model->rowCount()) return nullptr;
    // Both actions ask selectedRow() and know nothing of the click, so the clicked row has to be
    // selected first.
    if (selectedRow() != row) m_table->selectRow(row);
    // One removable entry among three enables the item on all three rows. Chosen on one of the
    // other two, it ends in the beep of removeAppFromIgnoreList().
    const bool anyRemovable = std::any_of(m_model->apps().begin(), m_model->apps().end(),
                                          [](const IgnoredAppInfo &app) { return app.canBeRemovedFromIgnoreList; });
    for (QAction *action : m_contextMenu->actions())
        if (tag(action) == 1) action->setEnabled(anyRemovable);
    return m_contextMenu;
}

void IgnoredAppsWindowHelper::showInFinder()
{
    const int row = selectedRow();
    if (row < 0) return;
    Platform::Workspace::sharedWorkspace()->activateFileViewerSelecting(m_model->apps().at(row).appPath);
}

void IgnoredAppsWindowHelper::removeAppFromIgnoreList()
{
    XQ_ASSERT_MAIN_THREAD();
    const int row = selectedRow();
    if (row < 0) return;
    // This is a copy because removeAt() below destroys the entry in the list while its path is
    // still needed.
    const IgnoredAppInfo app = m_model->apps().at(row);
    if (!app.canBeRemovedFromIgnoreList) {
        Platform::Application::beep();
        return;
    }
    const QFileInfo bundle(app.appPath);
    // Only an existing folder that scans may enter loses its ignore and its row here. The ignore
    // is lifted before the engine is given the path. Without an engine, or with a busy one, the
    // signal leaves the application to the next rescan.
    if (bundle.isDir() && !DirectoryScanHelper::isIllegalScanFolder(app.appPath) && !DirectoryScanHelper::isIllegalAppFolder(app.appPath)) {
        IgnoreHelper::removeAppIgnore(QUrl::fromLocalFile(app.appPath));
        m_model->removeAt(row);
        // While a scan or an update runs, the records are theirs: the next
        // rescan takes the application in.
        if (m_engine && !m_engine->isCurrentlyScanning() && !m_engine->isCurrentlyUpdating())
            m_engine->addUnignoredApps({app.appPath});
        else
            emit settingsDirtied();
        // Returning here keeps the signal below from being sent a second time.
        return;
    }
    // The ignore stays; the next rescan takes the lists as they are.
    emit settingsDirtied();
}
