// The sheet in which the user turns two switches of each application that can be
// updated off or on: quick update (chosen by the Quick Update command) and
// automatic update (updated without asking while automatic updating is on;
// only for applications eligible for it). A search field narrows the list by
// displayed or file-system name, ignoring case. A switch changes the record at
// once, in memory; OK writes the persistent cache.
//
// Each opening takes the list of records from the engine as it is then (the
// sheet lives as long as the main window, which closing only hides) and shows
// the switches as they are. Main thread only.
#pragma once

#include "Engine/Velkora.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>

class QLineEdit;
class QTableView;

class AutoUpdatesTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Icon, Application, QuickUpdate, AutoUpdate, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const Velkora::AppInfoList &rows() const { return m_rows; }
    void setRows(Velkora::AppInfoList rows);

private:
    Velkora::AppInfoList m_rows;
};

class AutoUpdatesPanelHelper : public QDialog {
    Q_OBJECT
public:
    explicit AutoUpdatesPanelHelper(Velkora *engine, QWidget *parent = nullptr);

    // The records that can be updated, sorted by file-system name ignoring case.
    static Velkora::AppInfoList supportedAppInfos(const Velkora::AppInfoList &all);
    // The records whose displayed name, else file-system name, contains the text (any case).
    static Velkora::AppInfoList filtered(const Velkora::AppInfoList &records, const QString &searchText);
    // The name column: the displayed name, else the file-system name, else "ERROR".
    static QString nameOf(const AppInfo &app);

    void searchFieldChanged(const QString &text);
    void okClicked();
    // Each opening: the engine's updatable records as they are now, narrowed by
    // the search text, with their switches.
    void reloadData();

    QTableView *tableView() const { return m_table; }
    QLineEdit *searchField() const { return m_search; }
    AutoUpdatesTableModel *model() const { return m_model; }

private:
    QPointer<Velkora> m_engine;
    Velkora::AppInfoList m_supportedAppInfos;
    AutoUpdatesTableModel *m_model;
    QTableView *m_table;
    QLineEdit *m_search;
};
