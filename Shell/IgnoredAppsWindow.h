// The ignored-applications window: the installed applications that scans leave
// out, with the reason for each, found by a scan of their own each time the
// window opens (a progress overlay covers the table meanwhile); an application
// taken off the ignore list is scanned again by the engine.
//
// The scan runs on the default-priority background queue and reports on the
// main thread; a window that has gone drops what is still to come. Only one
// scan runs at a time. Main thread only.
#pragma once

#include "Inventory/IgnoredAppScanHelper.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QTableView>
#include <QWidget>

#include <memory>

class QMenu;
class ScanArrowContainer;
class Velkora;

// The rows: one per ignored application, in the list's order.
class IgnoredAppsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Icon, Application, Version, LatestVersion, Why, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Sorting by a header sorts the list itself (later entries are appended).
    void sort(int column, Qt::SortOrder order) override;

    // What a column shows of a row.
    static QString text(const IgnoredAppInfo &app, int column);

    const QList<IgnoredAppInfo> &apps() const { return m_apps; }
    // Replaces the entry of the same path, else appends.
    void addOrReplace(const IgnoredAppInfo &app);
    void removeAt(int row);

private:
    QList<IgnoredAppInfo> m_apps;
};

// The table: no menu while a scan runs or off the rows.
class IgnoredAppsTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    std::function<QMenu *(int row)> menuForRow;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};

class IgnoredAppsWindowHelper : public QWidget {
    Q_OBJECT
public:
    explicit IgnoredAppsWindowHelper(Velkora *engine, QWidget *parent = nullptr);
    ~IgnoredAppsWindowHelper() override;

    // Starts a scan unless one runs.
    void scanAllIgnoredApps();
    bool isScanning() const { return m_isScanning; }
    void scanArrowsChanged();

    // The menu for a row (the clicked row becomes the selection); none while a
    // scan runs or off the rows. Its remove item (tag 1) is enabled when any
    // entry of the list can be removed.
    QMenu *menuForRow(int row);
    void showInFinder();
    void removeAppFromIgnoreList();

    IgnoredAppsTableModel *model() const { return m_model; }
    IgnoredAppsTableView *tableView() const { return m_table; }
    ScanArrowContainer *scanArrowContainer() const { return m_overlay; }
    QMenu *contextMenu() const { return m_contextMenu; }

    // The scan's reports (main thread).
    void scanDidBegin();
    void scanDidFoundApp(const IgnoredAppInfo &app);
    void scanDidFinish();

signals:
    void scanFinished();
    // An entry could not be taken off the list here: the settings count as
    // changed, for the next rescan.
    void settingsDirtied();

private:
    class ScanDelegate;
    void setIsScanning(bool scanning);
    int selectedRow() const;

    QPointer<Velkora> m_engine;
    IgnoredAppsTableModel *m_model;
    IgnoredAppsTableView *m_table;
    ScanArrowContainer *m_overlay;
    QMenu *m_contextMenu;
    bool m_isScanning = false;
    std::shared_ptr<IgnoredAppScanHelper> m_ignoredAppScanHelper;
    std::shared_ptr<ScanDelegate> m_delegate;
};
