// The Apple-silicon migration assistant window ("AppleSiliconMigrationAssistant"):
// the applications that already contain arm64 code, and those that run through
// Rosetta with a line on whether and how an Apple-silicon version can be had;
// the second list's context menu reveals applications in the file manager or
// reinstalls them. A bar shows the checks done out of the checks queued. Made
// once by the application delegate and shown again on later uses. Main thread.
#pragma once

#include "Shell/AppleSiliconMigration.h"

#include <QAbstractTableModel>
#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <QWidget>

class QAction;
class QLabel;
class QProgressBar;

// The rows of the first list (name, version, path) or of the second (name,
// availability).
class AppleSiliconAppsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Kind { Silicon, Rosetta };
    AppleSiliconAppsModel(AppleSiliconMigration *assistant, Kind kind, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The record of a row; nothing outside the rows.
    std::shared_ptr<AppInfo> appInfoAt(int row) const;
    // The check of a row of the second list; nothing otherwise.
    AppleSiliconMigration::CheckPtr checkAt(int row) const;

private:
    QPointer<AppleSiliconMigration> m_assistant;
    Kind m_kind;
};

// The second list's table: its context menu belongs to the row under the mouse.
class MigrationAppsTableView : public QTableView {
    Q_OBJECT
public:
    explicit MigrationAppsTableView(QWidget *parent = nullptr);
    // The menu for a click at the point (viewport coordinates): none without a
    // row there; otherwise a row that is not selected becomes the only selected
    // one first, and the menu comes with its reinstall item (tag 1) enabled when
    // a selected application can be reinstalled.
    std::function<QMenu *(const QPoint &position)> menuForEvent;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};

class AppleSiliconMigrationAssistantController : public QWidget {
    Q_OBJECT
public:
    explicit AppleSiliconMigrationAssistantController(Velkora *engine, QWidget *parent = nullptr);
    ~AppleSiliconMigrationAssistantController() override;

    // Shows the window in front.
    void showWindow();

    AppleSiliconMigration *assistant() const { return m_assistant; }
    QTableView *siliconTable() const { return m_siliconTable; }
    MigrationAppsTableView *rosettaTable() const { return m_rosettaTable; }
    QProgressBar *progressIndicator() const { return m_progressIndicator; }
    QMenu *contextMenu() const { return m_contextMenu; }
    QAction *reinstallItem() const { return m_reinstallItem; }
    // The menu of the second list for a click at the point (see MigrationAppsTableView).
    QMenu *menuForEvent(const QPoint &position);
    // The checks of the selected rows of the second list.
    QList<AppleSiliconMigration::CheckPtr> selectedChecks() const;

public slots:
    void contextMenuShowInFinder();
    void contextMenuReinstall();

private:
    void updateProgress(qint64 completed, qint64 total);
    void updateCounts();

    AppleSiliconMigration *m_assistant = nullptr;
    AppleSiliconAppsModel *m_siliconModel = nullptr;
    AppleSiliconAppsModel *m_rosettaModel = nullptr;
    QTableView *m_siliconTable = nullptr;
    MigrationAppsTableView *m_rosettaTable = nullptr;
    QLabel *m_siliconTitle = nullptr;
    QLabel *m_rosettaTitle = nullptr;
    QProgressBar *m_progressIndicator = nullptr;
    QLabel *m_progressText = nullptr;
    QMenu *m_contextMenu = nullptr;
    QAction *m_reinstallItem = nullptr;
};
