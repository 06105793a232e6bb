// The model of the application table: one row per record of the window's row
// list, the six columns of AppTableColumns. Rows change only through setRows
// (the filter step) and sortRows (the badge sort); a record that changed in place
// updates its row.
//
// The name and update cells are answered as painted cell values under
// CellViewRole (UIHelpers/Blocks/TableCells.h); every cell also answers its plain texts
// and pictures. Icons are decoded, and display names read, once per record and
// kept while the record is listed.
#pragma once

#include "DataModel/AppInfo.h"
#include "UIHelpers/Blocks/ObservedProgress.h"
#include "UIHelpers/Blocks/TableCells.h"
#include "UIHelpers/MainWindow/AppTableColumns.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QSet>

#include <functional>
#include <memory>

// The row pictures of icon data (AppInfo::iconData), kIconSize square: each
// distinct data decoded and scaled once, so records made again of the same
// bundle and records showing the same picture share one.
class RowIcons {
public:
    // The record's picture; the placeholder when it has none that decodes.
    QPixmap of(const AppInfo &app) { return ofData(app.iconData()); }
    QPixmap ofData(const QByteArray &data);
    // Every picture but those of this data goes.
    void keepOnly(const QSet<QByteArray> &data);
    qsizetype size() const { return m_pixmaps.size(); }

private:
    QHash<QByteArray, QPixmap> m_pixmaps;
};

class AppTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using AppInfoPtr = std::shared_ptr<AppInfo>;
    using AppInfoList = QList<AppInfoPtr>;

    enum Role : int {
        AppInfoRole = Qt::UserRole + 1,   // the record (QVariant of AppInfoPtr)
        VersionTextRole,                  // a version column's version text
        ReleaseDateTextRole,              // a version column's date text (empty when not shown)
        VersionColorRole,                 // the newest column's AppTableColumns::VersionColor (int)
        InfoIconNameRole,                 // the information column's image name
        UpdateButtonTitleRole,            // the update column's title (empty when hidden)
        UpdateButtonModeRole,             // AppTableColumns::UpdateButton::Mode (int)
        BadgeNamesRole,                   // the name column's visible badges (QStringList)
        // BranchSelectorRole (TableCells.h): the newest column shows the release-branch pull-down.
    };

    // How the cells look, from the settings.
    struct Looks {
        QFont column1Font, column2Font, column3Font;
        QFont systemFont, boldSystemFont;
        QColor greenColor, redColor, grayColor, orangeColor;
        bool displayCurrentDate = false;
        bool displayNewestDate = false;
        bool displayTrackingOptions = false;
        bool orangeIfNewer = false;
        AppTableColumns::BadgeSettings badges;
    };

    // What the engine says of a record's update (queued, being updated).
    using UpdateStateProvider = std::function<AppTableColumns::UpdateState(const AppInfoPtr &)>;

    explicit AppTableModel(QObject *parent = nullptr);

    void setUpdateStateProvider(UpdateStateProvider provider) { m_updateState = std::move(provider); }
    // How far the running update has come (its record's bar shows it).
    void setUpdateProgress(const ProgressSnapshot &progress);
    ProgressSnapshot updateProgress() const { return m_updateProgress; }

    const Looks &looks() const { return m_looks; }
    // Repaints every row.
    void setLooks(const Looks &looks);

    // The rows. New records in the rows of the ones they replace change those
    // rows alone; any other change of the rows resets the model.
    const AppInfoList &rows() const { return m_rows; }
    void setRows(const AppInfoList &rows);
    AppInfoPtr appInfoAt(int row) const;
    // The row of that very record; -1 when it has none.
    int rowOf(const AppInfoPtr &app) const;
    // Reorders the rows (the same records) stably by `lessThan`.
    void sortRows(const std::function<bool(const AppInfo &, const AppInfo &)> &lessThan);

    // The record's cells changed: its icon and display name are forgotten, and
    // its row (if it has one) is repainted.
    void appInfoChanged(const AppInfoPtr &app);

    // The record's display name, read once and kept while the record lives
    // (the search reads it for every record at every letter typed).
    QString displayNameOf(const AppInfoPtr &app) const;
    // Every kept display name is read again when next asked for.
    void forgetDisplayNames() { m_names.clear(); }
    // Every row's cells again.
    void refreshAll();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The pictures the cells show for records without an icon and for the
    // information column ("icon_mainwindow_info_1" ...): the bundle's image of that
    // name, else one drawn here.
    static QPixmap placeholderIcon();
    // The painted update cell of a record with this button, the running
    // update's bar at `progress`.
    static UpdateButtonCellView updateCellFor(const AppInfo &app, const AppTableColumns::UpdateButton &button,
                                              const ProgressSnapshot &progress);
    // What a screen reader reads of the running update's bar: "Updating…", or
    // "Updating: 40%" once the share done is known.
    static QString progressText(const ProgressSnapshot &progress);
    // The update cell's name for a screen reader: the button's title, or a
    // running update's bar and then its stop button (a cell is one element for a
    // screen reader: the painted buttons have none of their own).
    static QString updateCellAccessibleText(const AppTableColumns::UpdateButton &button, const ProgressSnapshot &progress);
    static QPixmap infoIcon(const QString &name);
    static constexpr int kIconSize = 32;
    static constexpr int kRowHeight = 36;

private:
    QPixmap iconFor(const AppInfoPtr &app) const;
    // Icons and names of records that left the list go with them.
    void forgetRecordsGone();
    QString dateText(const QDateTime &date) const;

    AppInfoList m_rows;
    QHash<const AppInfo *, int> m_rowOf;
    Looks m_looks;
    UpdateStateProvider m_updateState;
    ProgressSnapshot m_updateProgress{0, true, false};
    // Decoded icons by record; an entry whose record went away is made again.
    struct CachedIcon {
        std::weak_ptr<AppInfo> record;
        QByteArray data;
        QPixmap pixmap;
    };
    mutable QHash<const AppInfo *, CachedIcon> m_icons;
    mutable RowIcons m_rowIcons;   // of the data of the records in m_icons
    struct CachedName {
        std::weak_ptr<AppInfo> record;
        QString name;
    };
    mutable QHash<const AppInfo *, CachedName> m_names;
};
