/*
 * Shows the migration assistant's two app lists as tables, with a progress line below. The window
 * creates the assistant, and two models read their rows straight from its lists without keeping a
 * copy; its signals reset the models, repaint a finished check's cell and refresh the titles and
 * the progress. A right-click in the second table goes to menuForEvent, which settles the
 * selection and enables the reinstall item, and the menu's actions read the selection again when
 * triggered. The assistant has to exist before the models, and the models before the column widths
 * are set.
 */
#include "Shell/AppleSiliconMigrationAssistantController.h"

#include "DataModel/AppInfo.h"
#include "DataModel/VersionNumber.h"
#include "Engine/Velkora.h"
#include "Inventory/AppIcons.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Platform/Application.h"
#include "Platform/Workspace.h"
#include "UIHelpers/MainWindow/AppContextMenu.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace marlo;

namespace {

constexpr int kIconSide = 20;

// The icon is scaled to fit 40 by 40 pixels, twice the 20 it is shown at, so it stays sharp on a
// display with two pixels per point. No image gives an empty icon.
QIcon iconOf(const AppInfo &app)
{
    const QImage image = AppIcons::iconOf(app);
    if (image.isNull()) return {};
    return QIcon(QPixmap::fromImage(image.scaled(kIconSide * 2, kIconSide * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

QString versionOf(const AppInfo &app)
{
    const std::shared_ptr<VersionNumber> version = app.installedVersion();
    return version ? version->distinguishableVersion() : QString();
}

void setUpTable(QTableView *table, const QString &name, const QString &accessibleName)
{
    table->setObjectName(name);
    table->setAccessibleName(accessibleName);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setIconSize(QSize(kIconSide, kIconSide));
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(kIconSide + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setHighlightSections(false);
}

QLabel *makeSectionTitle(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

// ---- The rows ---------------------------------------------------------------------------------

AppleSiliconAppsModel::AppleSiliconAppsModel(AppleSiliconMigration *assistant, Kind kind, QObject *parent)
    : QAbstractTableModel(parent), m_assistant(assistant), m_kind(kind)
{
    // The assistant reports that a list changed but not which rows, so the model resets as a
    // whole; the view then loses its selection.
    if (kind == Kind::Silicon) {
        connect(assistant, &AppleSiliconMigration::siliconAppsChanged, this, [this] {
            beginResetModel();
            endResetModel();
        });
        return;
    }
    connect(assistant, &AppleSiliconMigration::rosettaChecksChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(assistant, &AppleSiliconMigration::checkFinished, this,
            [this](const AppleSiliconMigration::CheckPtr &check) {
                // Sorting may have moved the check since it was queued, so its row is looked up
                // now. It is -1 when the record has left the list meanwhile, and then nothing is
                // repainted.
                const int row = int(m_assistant->rosettaChecks().indexOf(check));
                if (row >= 0) emit dataChanged(index(row, 1), index(row, 1));
            });
}

int AppleSiliconAppsModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat, so a valid parent has no children. If the assistant is destroyed before
    // the model, there are no rows.
    if (parent.isValid() || !m_assistant) return 0;
    return int(m_kind == Kind::Silicon ? m_assistant->siliconApps().size() : m_assistant->rosettaChecks().size());
}

int AppleSiliconAppsModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid()) return 0;
    return m_kind == Kind::Silicon ? 3 : 2;
}

std::shared_ptr<AppInfo> AppleSiliconAppsModel::appInfoAt(int row) const
{
    // data relies on this range test: an invalid index has row -1 and gets no record.
    if (!m_assistant || row < 0 || row >= rowCount()) return nullptr;
    return m_kind == Kind::Silicon ? m_assistant->siliconApps().at(row) : m_assistant->rosettaChecks().at(row)->appInfo();
}

AppleSiliconMigration::CheckPtr AppleSiliconAppsModel::checkAt(int row) const
{
    if (!m_assistant || m_kind != Kind::Rosetta || row < 0 || row >= rowCount()) return nullptr;
    return m_assistant->rosettaChecks().at(row);
}

QVariant AppleSiliconAppsModel::data(const QModelIndex &index, int role) const
{
    const std::shared_ptr<AppInfo> app = appInfoAt(index.row());
    if (!app) return {};
    if (index.column() == 0) {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return app->displayName();
        if (role == Qt::DecorationRole) return iconOf(*app);
        if (role == Qt::ToolTipRole) return app->path();
        return {};
    }
    // The other columns give the same text for the cell, its tooltip and accessibility, so a text
    // cut off in a narrow cell can still be read in full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole) return {};
    if (m_kind == Kind::Silicon) return index.column() == 1 ? versionOf(*app) : app->path();
    // The check cannot be null here, as appInfoAt found a record in the same row. A finished check
    // without a text leaves the cell empty instead of showing "Checking…" for ever.
    const AppleSiliconMigration::CheckPtr check = checkAt(index.row());
    if (!check->finished()) return localized(QStringLiteral("Checking…"));
    return check->availability();
}

QVariant AppleSiliconAppsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == 0) return localized(QStringLiteral("Name"));
    if (m_kind == Kind::Rosetta) return localized(QStringLiteral("Apple Silicon Version"));
    return section == 1 ? localized(QStringLiteral("Version")) : localized(QStringLiteral("Location"));
}

// ---- The second list's table ----------------------------------------------------------------------

MigrationAppsTableView::MigrationAppsTableView(QWidget *parent) : QTableView(parent) {}

void MigrationAppsTableView::contextMenuEvent(QContextMenuEvent *event)
{
    const std::optional<QPoint> position = marlo::contextMenuPosition(this, event);
    QMenu *menu = menuForEvent && position ? menuForEvent(*position) : nullptr;
    if (!menu) return;
    // The point is in viewport coordinates, so the viewport maps it; the table itself would be off
    // by its header's height. popup returns at once, so the menu has to outlive this call, as the
    // window's own menu does.
    menu->popup(viewport()->mapToGlobal(*position));
    event->accept();
}

// ---- The window ---------------------------------------------------------------------------------

AppleSiliconMigrationAssistantController::AppleSiliconMigrationAssistantController(Velkora *engine, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("AppleSiliconMigrationAssistant"));
    setWindowTitle(localized(QStringLiteral("Apple Silicon Migration Assistant")));
    // Its constructor already takes in the engine's list and queues the checks, so they begin when
    // the window is made, shown or not. The signals sent then reach no one here, which is why the
    // titles and the progress are set once by hand at the end.
    m_assistant = new AppleSiliconMigration(engine, this);
    m_siliconModel = new AppleSiliconAppsModel(m_assistant, AppleSiliconAppsModel::Kind::Silicon, this);
    m_rosettaModel = new AppleSiliconAppsModel(m_assistant, AppleSiliconAppsModel::Kind::Rosetta, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    auto *intro = new QLabel(localized(QStringLiteral("Apps without Apple Silicon code run through Rosetta, more slowly and with more energy. Velkora checks for each of them whether an Apple Silicon version can be had. Right-click an app to show it in the Finder or to reinstall it.")),
                             this);
    intro->setObjectName(QStringLiteral("intro"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_siliconTitle = makeSectionTitle(this, QStringLiteral("siliconTitle"));
    layout->addWidget(m_siliconTitle);
    m_siliconTable = new QTableView(this);
    setUpTable(m_siliconTable, QStringLiteral("siliconTable"), localized(QStringLiteral("Apps with Apple Silicon code")));
    m_siliconTable->setModel(m_siliconModel);
    layout->addWidget(m_siliconTable, 1);

    m_rosettaTitle = makeSectionTitle(this, QStringLiteral("rosettaTitle"));
    layout->addWidget(m_rosettaTitle);
    m_rosettaTable = new MigrationAppsTableView(this);
    setUpTable(m_rosettaTable, QStringLiteral("rosettaTable"), localized(QStringLiteral("Apps running through Rosetta")));
    m_rosettaTable->setModel(m_rosettaModel);
    // The table hands the click to the window, which owns the menu and can look up the checks
    // behind the rows.
    m_rosettaTable->menuForEvent = [this](const QPoint &position) { return menuForEvent(position); };
    layout->addWidget(m_rosettaTable, 1);

    auto *progressRow = new QHBoxLayout;
    m_progressIndicator = new QProgressBar(this);
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    m_progressIndicator->setAccessibleName(localized(QStringLiteral("Apps checked")));
    m_progressIndicator->setTextVisible(false);
    m_progressText = new QLabel(this);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    progressRow->addWidget(m_progressIndicator, 1);
    progressRow->addWidget(m_progressText);
    layout->addLayout(progressRow);

    m_contextMenu = new QMenu(this);
    m_contextMenu->setObjectName(QStringLiteral("contextMenu"));
    QAction *reveal = m_contextMenu->addAction(AppContextMenu::showInFinderTitle());
    reveal->setObjectName(QStringLiteral("showInFinderItem"));
    connect(reveal, &QAction::triggered, this, &AppleSiliconMigrationAssistantController::contextMenuShowInFinder);
    m_reinstallItem = m_contextMenu->addAction(localized(QStringLiteral("Reinstall")));
    m_reinstallItem->setObjectName(QStringLiteral("reinstallItem"));
    setTag(m_reinstallItem, 1);
    connect(m_reinstallItem, &QAction::triggered, this, &AppleSiliconMigrationAssistantController::contextMenuReinstall);

    connect(m_assistant, &AppleSiliconMigration::progressChanged, this,
            &AppleSiliconMigrationAssistantController::updateProgress);
    connect(m_assistant, &AppleSiliconMigration::siliconAppsChanged, this,
            &AppleSiliconMigrationAssistantController::updateCounts);
    connect(m_assistant, &AppleSiliconMigration::rosettaChecksChanged, this,
            &AppleSiliconMigrationAssistantController::updateCounts);
    // Column widths need the model's columns, so they come after setModel. The last column
    // stretches, so the second table needs a width for column 0 alone.
    for (QTableView *table : {m_siliconTable, static_cast<QTableView *>(m_rosettaTable)}) {
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
        table->setColumnWidth(0, 260);
    }
    m_siliconTable->setColumnWidth(1, 110);
    updateCounts();
    updateProgress(m_assistant->completedUnitCount(), m_assistant->totalUnitCount());
    resize(760, 600);
    fitToScreen(this);
}

AppleSiliconMigrationAssistantController::~AppleSiliconMigrationAssistantController() = default;

void AppleSiliconMigrationAssistantController::showWindow()
{
    show();
    activateWindowIgnoringOtherApps(this);
}

void AppleSiliconMigrationAssistantController::updateCounts()
{
    m_siliconTitle->setText(makeLocalizedString("Apps with Apple Silicon support (%li)", qint64(m_assistant->siliconApps().size())));
    // This counts rows, finished or not. It can be lower than the total in the progress line,
    // which keeps the checks of records that have left the list.
    m_rosettaTitle->setText(makeLocalizedString("Apps running through Rosetta (%li)", qint64(m_assistant->rosettaChecks().size())));
}

void AppleSiliconMigrationAssistantController::updateProgress(qint64 completed, qint64 total)
{
    // A maximum of 0 would turn the bar into a busy indicator, so a total of 0 gives maximum 1 and
    // value 0, an empty bar. The maximum goes first because QProgressBar ignores a value beyond
    // it.
    m_progressIndicator->setMaximum(int(qMax<qint64>(total, 1)));
    m_progressIndicator->setValue(int(total > 0 ? completed : 0));
    m_progressText->setText(makeLocalizedString("%li of %li apps checked", completed, total));
}

QList<AppleSiliconMigration::CheckPtr> AppleSiliconMigrationAssistantController::selectedChecks() const
{
    QList<AppleSiliconMigration::CheckPtr> checks;
    // selectedRows need not come in row order, so the rows are sorted to work from top to bottom.
    // The checks are returned as shared pointers and stay valid if the list changes afterwards.
    QModelIndexList rows = m_rosettaTable->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &row : std::as_const(rows))
        if (auto check = m_rosettaModel->checkAt(row.row())) checks << check;
    return checks;
}

QMenu *AppleSiliconMigrationAssistantController::menuForEvent(const QPoint &position)
{
    const QModelIndex clicked = m_rosettaTable->indexAt(position);
    if (!clicked.isValid()) return nullptr;
    QItemSelectionModel *selection = m_rosettaTable->selectionModel();
    // A click inside the selection keeps it, so the menu acts on all of it: with rows 2 to 4
    // selected, a click on 3 keeps the three, while a click on 7 leaves row 7 alone selected.
    if (!selection->isRowSelected(clicked.row(), QModelIndex()))
        selection->select(clicked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Must follow the selection change, since selectedChecks reads the new selection. One
    // updatable app is enough to enable the item.
    m_reinstallItem->setEnabled(AppleSiliconMigration::canReinstallAny(selectedChecks()));
    return m_contextMenu;
}

void AppleSiliconMigrationAssistantController::contextMenuShowInFinder()
{
    // All of them in one request: the file manager shows them selected together.
    QStringList paths;
    for (const auto &check : selectedChecks())
        if (check->appInfo()) paths << check->appInfo()->path();
    // With no path the request is not made at all. The beep stands for both an empty selection and
    // a request that failed.
    if (paths.isEmpty() || !Platform::Workspace::sharedWorkspace()->activateFileViewerSelectingPaths(paths))
        Platform::Application::beep();
}

// The list is built before the first reinstall, so changes to the assistant's checks during the
// loop do not disturb it. The returned count is not needed here, because each refused app has
// already beeped.
void AppleSiliconMigrationAssistantController::contextMenuReinstall() { m_assistant->reinstall(selectedChecks()); }
