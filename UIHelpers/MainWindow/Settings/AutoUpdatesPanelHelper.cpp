/*
 * Feeds a table with two checkbox columns and wraps it in a dialog with a search field. The dialog
 * keeps the full, sorted list of updatable records and hands the model either all of it or the
 * part that matches the search text. The model holds pointers to the same records, so a tick goes
 * through setData straight into the record without the dialog taking part. Rows change only
 * through setRows, which resets the model.
 */
#include "UIHelpers/MainWindow/Settings/AutoUpdatesPanelHelper.h"

#include "DataModel/AppInfo.h"
#include "Inventory/AppIcons.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Marlolib/Format.h"
#include "UIHelpers/Blocks/SmallViews.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

using namespace marlo;

// ---- the rows

int AutoUpdatesTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

// Cells have no children, so a valid parent gets zero rows and columns; Qt expects this of a flat
// table.
int AutoUpdatesTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant AutoUpdatesTableModel::data(const QModelIndex &index, int role) const
{
    // setRows takes any list, so a null entry is possible here and gives blank cells instead of a
    // crash.
    if (!index.isValid() || index.row() >= m_rows.size() || !m_rows.at(index.row())) return {};
    const AppInfo &app = *m_rows.at(index.row());
    switch (index.column()) {
    case Icon:
        if (role == Qt::DecorationRole) {
            // The aspect ratio is kept, so a 40 by 20 image becomes 20 by 10. A null image gives
            // an empty variant and the cell has no decoration.
            const QImage icon = AppIcons::iconOf(app);
            return icon.isNull() ? QVariant() : QVariant(icon.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
        return {};
    case Application:
        return role == Qt::DisplayRole ? QVariant(AutoUpdatesPanelHelper::nameOf(app)) : QVariant();
    case QuickUpdate:
        return role == Qt::CheckStateRole ? QVariant(app.quickUpdateEnabled() ? Qt::Checked : Qt::Unchecked) : QVariant();
    case AutoUpdate:
        // Not eligible: an empty, disabled box whatever the stored switch says.
        if (role == Qt::CheckStateRole) return app.isEligibleForAutoUpdate() && app.autoUpdateEnabled() ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::ToolTipRole && !app.isEligibleForAutoUpdate())
            return localized(QStringLiteral("This app is not eligible to be updated automatically"));
        return {};
    default:
        return {};
    }
}

// Quick update can be ticked in each row. The automatic update cell can be ticked only for an
// eligible application; otherwise, and for a null entry, it is disabled as well.
Qt::ItemFlags AutoUpdatesTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == QuickUpdate) flags |= Qt::ItemIsUserCheckable;
    if (index.column() == AutoUpdate) {
        if (m_rows.at(index.row()) && m_rows.at(index.row())->isEligibleForAutoUpdate()) flags |= Qt::ItemIsUserCheckable;
        else flags &= ~Qt::ItemIsEnabled;
    }
    return flags;
}

// Returns false when nothing was written. Eligibility is tested again although flags() already
// disables the cell, because flags only bind the view and a direct call gets past them.
bool AutoUpdatesTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= m_rows.size() || !m_rows.at(index.row())) return false;
    // Qt::Checked is 2, so a caller must pass that state: a plain true converts to 1 and switches
    // off.
    const bool on = value.toInt() == Qt::Checked;
    AppInfo &app = *m_rows.at(index.row());
    if (index.column() == QuickUpdate) app.setQuickUpdateEnabled(on);
    else if (index.column() == AutoUpdate && app.isEligibleForAutoUpdate()) app.setAutoUpdateEnabled(on);
    else return false;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant AutoUpdatesTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The titles stand in the order of the Column enum. The bound below is ColumnCount, not the
    // length of this array, so a new column needs a title here too.
    static const char *titles[] = {"", "Application", "Quick Update", "Automatic Update"};
    return section >= 0 && section < ColumnCount ? localized(QString::fromLatin1(titles[section])) : QString();
}

// The list comes by value, so the dialog's own full list stays intact when it is passed in. The
// reset invalidates existing indexes into the model.
void AutoUpdatesTableModel::setRows(Velkora::AppInfoList rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// ---- the sheet

Velkora::AppInfoList AutoUpdatesPanelHelper::supportedAppInfos(const Velkora::AppInfoList &all)
{
    // Null entries are dropped here, which lets the comparison below and filtered() dereference
    // each record without a test.
    Velkora::AppInfoList supported;
    for (const auto &app : all)
        if (app && app->supportedForUpdating()) supported << app;
    // Names that differ only in case, such as "Foo" and "foo", compare as equal; the stable sort
    // leaves them in the order of the incoming list.
    std::stable_sort(supported.begin(), supported.end(), [](const auto &a, const auto &b) {
        return a->filesystemName().compare(b->filesystemName(), Qt::CaseInsensitive) < 0;
    });
    return supported;
}

// Expects a list without null entries, as supportedAppInfos builds it, and keeps its order. A
// match in either name is enough: a record displayed as "Foo" and stored as "Bar" is found by
// "ba". Spaces are not trimmed, so they have to match too.
Velkora::AppInfoList AutoUpdatesPanelHelper::filtered(const Velkora::AppInfoList &records, const QString &searchText)
{
    const QString text = searchText.toLower();
    if (text.isEmpty()) return records;
    Velkora::AppInfoList shown;
    for (const auto &app : records)
        if (app->displayName().toLower().contains(text) || app->filesystemName().toLower().contains(text)) shown << app;
    return shown;
}

QString AutoUpdatesPanelHelper::nameOf(const AppInfo &app)
{
    if (!app.displayName().isEmpty()) return app.displayName();
    if (!app.filesystemName().isEmpty()) return app.filesystemName();
    return localized(QStringLiteral("ERROR"));
}

AutoUpdatesPanelHelper::AutoUpdatesPanelHelper(Velkora *engine, QWidget *parent)
    : QDialog(parent)
    , m_engine(engine)
    , m_supportedAppInfos(supportedAppInfos(engine ? engine->allAppInfos() : Velkora::AppInfoList()))
    , m_model(new AutoUpdatesTableModel(this))
    , m_table(new QTableView)
    , m_search(new QLineEdit)
{
    setObjectName(QStringLiteral("AutoUpdatesPanelHelper"));
    setWindowTitle(localized(QStringLiteral("Quick and Automatic Updates")));
    setWindowModality(Qt::WindowModal);
    m_table->setObjectName(QStringLiteral("autoUpdatesTableView"));
    // The model has to be set before the column widths, because the header has no sections to
    // resize until it knows the columns.
    m_table->setModel(m_model);
    m_table->verticalHeader()->hide();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setColumnWidth(AutoUpdatesTableModel::Icon, 28);
    m_table->setColumnWidth(AutoUpdatesTableModel::Application, 220);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(localized(QStringLiteral("Search")));
    m_search->setAccessibleName(localized(QStringLiteral("Search")));
    enableClearButton(m_search);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { searchFieldChanged(text); });
    auto *ok = new QPushButton(localized(QStringLiteral("OK")));
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { okClicked(); });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    // The table and the search field were created without a parent; adding them to this layout
    // makes the dialog their owner.
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_search);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    resize(620, 460);
    fitToScreen(this);
    m_model->setRows(m_supportedAppInfos);
}

// Filters the full list and not the rows on show, so deleting a character brings rows back.
void AutoUpdatesPanelHelper::searchFieldChanged(const QString &text) { m_model->setRows(filtered(m_supportedAppInfos, text)); }

void AutoUpdatesPanelHelper::reloadData()
{
    // The QPointer turns null when the engine is destroyed; the table is then empty.
    m_supportedAppInfos = supportedAppInfos(m_engine ? m_engine->allAppInfos() : Velkora::AppInfoList());
    m_model->setRows(filtered(m_supportedAppInfos, m_search->text()));
}

void AutoUpdatesPanelHelper::okClicked()
{
    QZPersistentCache::sharedCache()->save();
    accept();
    // Clearing a filled field emits textChanged, which already restores all rows. An empty field
    // emits nothing, so the rows are set explicitly below as well.
    m_search->clear();
    m_model->setRows(m_supportedAppInfos);
}
