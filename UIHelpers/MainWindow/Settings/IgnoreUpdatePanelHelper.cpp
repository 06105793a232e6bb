/*
 * Turns the stored lines of ignored updates into table rows and writes the list back once rows are
 * deleted. refresh() reads the setting and the details known for its lines, has ignoreUpdateRow()
 * build the rows, sorts them and hands them to the model. From then on the model holds the working
 * copy: deleteSelectedClicked() takes rows out of it and writeChanges() derives the new setting
 * from the rows left. So refresh() has to run before writeChanges(), because an unfilled model
 * would store an empty list.
 */
#include "UIHelpers/MainWindow/Settings/IgnoreUpdatePanelHelper.h"

#include "Engine/Velkora.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "UIHelpers/Blocks/Colors.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPalette>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

using namespace marlo;

namespace {

const QString kIgnoreUpdatesKey = QStringLiteral("IgnoreUpdates");

// Counts from the end, 1 being the last part, so that a '|' inside the leading part does not shift
// the others. In "a|2.0|MAS" part 1 is "MAS" and part 2 is "2.0"; a position before the start
// gives an empty string.
QString part(const QStringList &parts, int fromEnd) { return parts.value(parts.size() - fromEnd); }

} // namespace

IgnoreUpdateRow ignoreUpdateRow(const QString &line, const QVariantMap &info)
{
    IgnoreUpdateRow row;
    row.item = line;
    const QStringList parts = line.split(QLatin1Char('|'));
    const QVariantMap details = info.value(line).toMap();
    // A line without details gets state 1, not installed.
    row.defunctState = int(details.value(QStringLiteral("defunct"), 1).toLongLong());
    if (parts.size() < 3) {
        // Not a line the program writes: shown whole, as an entry that does not apply.
        row.app = line;
        row.update = line;
        // State 0 would draw the line as one still in use, so it becomes 2; a 1 from missing
        // details stays.
        if (row.defunctState == 0) row.defunctState = 2;
    } else {
        const QString kind = part(parts, 1);
        // The last part picks the format: "a|2.0|MAS" reads "2.0 [MAS]", "a|3.1|foo|CASK" reads
        // "3.1 (foo) [Team]", and without a known kind "a|2.0|200" reads "2.0 (200) [DB]".
        if (kind == QLatin1String("MAS")) row.update = makeString("%@ [MAS]", part(parts, 2));
        else if (kind == QLatin1String("SPARKLE")) row.update = makeString("%@ [Sparkle]", part(parts, 2));
        else if (kind == QLatin1String("CASK")) row.update = makeString("%@ (%@) [Team]", part(parts, 3), part(parts, 2));
        else row.update = makeString("%@ (%@) [DB]", part(parts, 2), part(parts, 1));
        const QString name = details.value(QStringLiteral("name")).toString();
        // Without a known name, all but the last two parts stand in for it: "a|b|2.0|MAS" gives
        // "a|b".
        row.app = name.isEmpty() ? QStringList(parts.mid(0, parts.size() - 2)).join(QLatin1Char('|')) : name;
    }
    const QDateTime expiry = IgnoreHelper::getTimeLimitForUpdateIgnore(line);
    row.expiry = expiry.isValid() ? shortDateString(expiry) : localized(QStringLiteral("N/A"));
    switch (row.defunctState) {
    case 0: row.defunct = localized(QStringLiteral("No")); break;
    case 1: row.defunct = localized(QStringLiteral("Yes (Not Installed)")); break;
    default: row.defunct = localized(QStringLiteral("Yes (Not In Use)")); break;
    }
    return row;
}

// ---- the rows

int IgnoreUpdatesTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

// The table is flat: a valid parent is a cell, and cells have no children.
int IgnoreUpdatesTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 4; }

QVariant IgnoreUpdatesTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const IgnoreUpdateRow &row = m_rows.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case 0: return row.app;
        case 1: return row.update;
        case 2: return row.expiry;
        case 3: return row.defunct;
        default: return {};
        }
    }
    if (role == Qt::ForegroundRole) {
        return QBrush(row.defunctState != 0 ? Colors::systemRed() : QPalette().color(QPalette::Text));
    }
    return {};
}

QVariant IgnoreUpdatesTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char *titles[] = {"App", "Ignored Update", "Expires", "Defunct"};
    return section >= 0 && section < 4 ? localized(QString::fromLatin1(titles[section])) : QString();
}

void IgnoreUpdatesTableModel::setRows(QList<IgnoreUpdateRow> rows)
{
    // The reset makes the view drop its selection and its indexes, so row numbers taken before
    // this call must not be used on the new rows.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// ---- the table and its commands

IgnoreUpdatePanelHelper::IgnoreUpdatePanelHelper(Velkora *engine, QWidget *parent)
    : QWidget(parent)
    , m_engine(engine)
    , m_model(new IgnoreUpdatesTableModel(this))
    , m_table(new QTableView)
{
    setObjectName(QStringLiteral("ignoreUpdatePanelHelper"));
    m_table->setObjectName(QStringLiteral("ignoredUpdatesTableView"));
    m_table->setModel(m_model);
    // Whole rows are selected because selectedRows() of the selection model reports a row only
    // when all its columns are selected.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(0, 200);
    m_table->setColumnWidth(1, 170);

    const auto button = [this](const char *name, const char *title, void (IgnoreUpdatePanelHelper::*action)()) {
        auto *b = new QPushButton(shownAsWritten(localized(QString::fromLatin1(title))));
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, action);
        return b;
    };
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(button("selectAllIgnoresButton", "Select All", &IgnoreUpdatePanelHelper::selectAllClicked));
    buttons->addWidget(button("selectDefunctIgnoresButton", "Select Defunct", &IgnoreUpdatePanelHelper::selectDefunctClicked));
    buttons->addStretch(1);
    buttons->addWidget(button("deleteSelectedIgnoresButton", "Delete Selected", &IgnoreUpdatePanelHelper::deleteSelectedClicked));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
}

void IgnoreUpdatePanelHelper::refresh()
{
    const QVariantMap info = IgnoreHelper::getInfoForUserIgnores();
    QList<IgnoreUpdateRow> rows;
    for (const QVariant &value : defaultArray(kIgnoreUpdatesKey)) rows << ignoreUpdateRow(value.toString(), info);
    // The stable sort keeps entries of the same application in their stored order.
    std::stable_sort(rows.begin(), rows.end(), [](const IgnoreUpdateRow &a, const IgnoreUpdateRow &b) {
        return a.app.compare(b.app, Qt::CaseInsensitive) < 0;
    });
    m_model->setRows(rows);
}

void IgnoreUpdatePanelHelper::writeChanges()
{
    QStringList lines;
    for (const IgnoreUpdateRow &row : m_model->rows()) lines << row.item;
    QSet<QString> stored;
    for (const QVariant &value : defaultArray(kIgnoreUpdatesKey)) stored.insert(value.toString());
    // Compared as sets, since refresh() sorts the rows: a stored order of "b", "a" against rows
    // "a", "b" is no change and writes nothing.
    if (QSet<QString>(lines.begin(), lines.end()) == stored) return;
    QVariantList values;
    for (const QString &line : lines) values << line;
    setDefaultArray(kIgnoreUpdatesKey, values);
    // Told once the new list is stored and before the signal goes out; an engine that has gone is
    // skipped.
    if (m_engine) m_engine->recacheNSDefaultsCache();
    emit settingsDirtied();
}

QList<int> IgnoreUpdatePanelHelper::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows()) rows << index.row();
    // The selection model gives rows in no promised order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void IgnoreUpdatePanelHelper::selectAllClicked() { m_table->selectAll(); }

void IgnoreUpdatePanelHelper::selectDefunctClicked()
{
    QItemSelection selection;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_model->rows().at(row).defunctState != 0) selection.select(m_model->index(row, 0), m_model->index(row, 3));
    // Replaces the selection the user had; when no row is defunct the table ends up with nothing
    // selected.
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void IgnoreUpdatePanelHelper::deleteSelectedClicked()
{
    XQ_ASSERT_MAIN_THREAD();
    // Read before setRows(), whose reset clears the selection. With nothing selected all rows are
    // kept.
    const QList<int> selected = selectedRows();
    QList<IgnoreUpdateRow> rows;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (!selected.contains(row)) rows << m_model->rows().at(row);
    m_model->setRows(rows);
    m_table->clearSelection();
    writeChanges();
}
