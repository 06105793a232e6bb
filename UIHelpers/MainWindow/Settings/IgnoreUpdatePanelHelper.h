// The settings view's table of ignored updates: one row per entry of the setting
// "IgnoreUpdates" with the application, the ignored version, when the ignore
// expires and whether it still applies. Entries that no longer apply (or no
// longer read as an ignore line) are kept and drawn in red; the user can select
// them and delete the selected rows, which writes the setting back.
//
// Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QTableView;
class Velkora;

// One row: the texts of the four columns, the defunct state (0 in use, 1 no such
// application installed, 2 no longer applies) and the entry itself.
struct IgnoreUpdateRow {
    QString app, update, expiry, defunct;
    int defunctState = 0;
    QString item;
};
// The row of one entry, given what IgnoreHelper::getInfoForUserIgnores knows of it.
IgnoreUpdateRow ignoreUpdateRow(const QString &line, const QVariantMap &info);

class IgnoreUpdatesTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const QList<IgnoreUpdateRow> &rows() const { return m_rows; }
    void setRows(QList<IgnoreUpdateRow> rows);

private:
    QList<IgnoreUpdateRow> m_rows;
};

class IgnoreUpdatePanelHelper : public QWidget {
    Q_OBJECT
public:
    explicit IgnoreUpdatePanelHelper(Velkora *engine, QWidget *parent = nullptr);

    // Rebuilds the rows from "IgnoreUpdates" (sorted by application, ignoring case).
    void refresh();
    // Stores the rows' entries as "IgnoreUpdates" unless they are the same set.
    void writeChanges();
    void selectAllClicked();
    void selectDefunctClicked();
    void deleteSelectedClicked();

    QTableView *tableView() const { return m_table; }
    IgnoreUpdatesTableModel *model() const { return m_model; }
    QList<int> selectedRows() const;

signals:
    // The setting was written: only a rescan applies it.
    void settingsDirtied();

private:
    QPointer<Velkora> m_engine;
    IgnoreUpdatesTableModel *m_model;
    QTableView *m_table;
};
