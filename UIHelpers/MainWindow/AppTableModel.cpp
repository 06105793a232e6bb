/*
 * Serves the application table's rows to Qt views. setRows takes a list that is already filtered
 * and keeps a map from each record's address to its row; data() then answers each cell from the
 * record, the current looks and the update state asked through a callback. Icons and display names
 * are kept between calls, so appInfoChanged has to be called when a record changes, or the old
 * ones stay on show. Changes reach the view as dataChanged where rows keep their places, and as a
 * model reset otherwise.
 */
#include "UIHelpers/MainWindow/AppTableModel.h"

#include "DataModel/UserConfigurableBranchTracking.h"
#include "Inventory/AppIcons.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Inventory/FinderTags.h"
#include "Platform/Workspace.h"
#include "UIHelpers/Blocks/TableCells.h"
#include "UIHelpers/Blocks/UpdateButtonToolTipHelper.h"

#include <QPainter>

#include <algorithm>

using namespace marlo;
using namespace AppTableColumns;

namespace {

// The running update's stop button (the "✕" beside its bar): its tooltip, and its
// name for a screen reader.
QString stopButtonText() { return localized(QStringLiteral("Stop the update")); }

} // namespace

// Pixmaps are kept by the icon's bytes, so records with equal data share one and it is decoded and
// scaled once. Data that cannot be decoded gets the placeholder, which is stored as well, so the
// failed decoding is not repeated.
QPixmap RowIcons::ofData(const QByteArray &data)
{
    const auto it = m_pixmaps.constFind(data);
    if (it != m_pixmaps.constEnd()) return *it;
    const QImage image = AppIcons::imageOfIconData(data);
    const QPixmap pixmap = image.isNull() ? AppTableModel::placeholderIcon()
                                          : QPixmap::fromImage(image.scaled(AppTableModel::kIconSize, AppTableModel::kIconSize,
                                                                            Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_pixmaps.insert(data, pixmap);
    return pixmap;
}

// erase() returns the next entry, so the iterator is advanced in one way or the other, never both.
void RowIcons::keepOnly(const QSet<QByteArray> &data)
{
    for (auto it = m_pixmaps.begin(); it != m_pixmaps.end();)
        it = data.contains(it.key()) ? std::next(it) : m_pixmaps.erase(it);
}

AppTableModel::AppTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void AppTableModel::setLooks(const Looks &looks)
{
    // The looks change how cells are drawn, not which rows exist, so a redraw is enough and the
    // view keeps selection and scroll position.
    m_looks = looks;
    refreshAll();
}

void AppTableModel::setRows(const AppInfoList &rows)
{
    // Records replaced in their rows (a rescan): only those rows change, and the
    // view keeps its place. Rows that moved, came or went reset the model.
    std::vector<int> replaced;
    bool inPlace = !m_rows.isEmpty() && rows.size() == m_rows.size();
    for (int i = 0; inPlace && i < rows.size(); ++i) {
        if (rows.at(i) == m_rows.at(i)) continue;
        // A different record that already has a row means that rows moved. From A, B, C the list
        // A, D, C replaces row 1 in place, while A, C, B finds C in the map and resets.
        if (!rows.at(i) || m_rowOf.contains(rows.at(i).get())) inPlace = false;
        else replaced.push_back(i);
    }
    if (inPlace) {
        for (const int row : replaced) {
            // The old record's key has to be removed before its row is overwritten, since the key
            // is read from that row. Left behind, it would make rowOf answer for a record that is
            // no longer shown.
            m_rowOf.remove(m_rows.at(row).get());
            m_rows[row] = rows.at(row);
            m_rowOf.insert(m_rows.at(row).get(), row);
        }
        forgetRecordsGone();
        // Unchanged rows are redrawn all the same, as a reset would redraw them.
        if (replaced.empty()) refreshAll();
        // Neighbouring rows are joined into one signal: replaced rows 2, 3, 4 and 7 send two, for
        // 2 to 4 and for 7. The rows and the map are already up to date, because views may read
        // them back during the signal.
        for (size_t first = 0; first < replaced.size();) {
            size_t last = first;
            while (last + 1 < replaced.size() && replaced[last + 1] == replaced[last] + 1) ++last;
            emit dataChanged(index(replaced[first], 0), index(replaced[last], ColumnCount - 1));
            first = last + 1;
        }
        return;
    }
    // Rows and map change together between begin and end, so no view reads one with the other out
    // of date.
    beginResetModel();
    m_rows = rows;
    m_rowOf.clear();
    m_rowOf.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i) m_rowOf.insert(m_rows.at(i).get(), i);
    forgetRecordsGone();
    endResetModel();
}

// Clearing is put off until a store has clearly outgrown the rows: with 100 rows it starts above
// 264 entries. Records that are merely filtered out are still alive and keep their entries; the
// rest are recognised by their expired reference.
void AppTableModel::forgetRecordsGone()
{
    // Icons and names of records that left the list go with them.
    if (m_icons.size() > 2 * m_rows.size() + 64 || m_rowIcons.size() > 2 * m_rows.size() + 64) {
        QSet<QByteArray> kept;
        for (auto it = m_icons.begin(); it != m_icons.end();) {
            if (it.value().record.expired()) {
                it = m_icons.erase(it);
            } else {
                // The data of living records is collected first, so a pixmap shared with a record
                // that is gone survives as long as one of its users does.
                kept.insert(it.value().data);
                ++it;
            }
        }
        m_rowIcons.keepOnly(kept);
    }
    if (m_names.size() > 2 * m_rows.size() + 64) {
        for (auto it = m_names.begin(); it != m_names.end();)
            it = it.value().record.expired() ? m_names.erase(it) : std::next(it);
    }
}

AppTableModel::AppInfoPtr AppTableModel::appInfoAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}

int AppTableModel::rowOf(const AppInfoPtr &app) const { return app ? m_rowOf.value(app.get(), -1) : -1; }

// Sorts a copy and hands it to setRows, so the map and signals are handled in one place. The sort
// is stable: records that compare equal keep their present order. lessThan must be a strict
// ordering, and rows must not be null, as both sides are dereferenced.
void AppTableModel::sortRows(const std::function<bool(const AppInfo &, const AppInfo &)> &lessThan)
{
    AppInfoList sorted = m_rows;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const AppInfoPtr &a, const AppInfoPtr &b) { return lessThan(*a, *b); });
    setRows(sorted);
}

void AppTableModel::appInfoChanged(const AppInfoPtr &app)
{
    // What is kept of a record goes even when it has no row: the search reads
    // the display names of every record.
    m_icons.remove(app.get());
    m_names.remove(app.get());
    // The stored icon and name are gone by now, so when the view answers the signal it reads fresh
    // ones from the record.
    const int row = rowOf(app);
    if (row < 0) return;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// Progress arrives often, so an equal snapshot is dropped and only the update cell of updating
// rows is redrawn. Without a state callback the value is stored and no signal is sent.
void AppTableModel::setUpdateProgress(const ProgressSnapshot &progress)
{
    if (progress == m_updateProgress) return;
    m_updateProgress = progress;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (!m_updateState || !m_updateState(m_rows.at(row)).updating) continue;
        emit dataChanged(index(row, UpdateColumn), index(row, UpdateColumn));
    }
}

void AppTableModel::refreshAll()
{
    // An empty table would give a last row of -1 and thus an invalid index.
    if (m_rows.isEmpty()) return;
    emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1));
}

QString AppTableModel::displayNameOf(const AppInfoPtr &app) const
{
    if (!app) return QString();
    const auto it = m_names.constFind(app.get());
    // The key is a bare address, which a new record may reuse after the old one is destroyed. The
    // expired reference reveals that case, and the insert below then replaces the stale name.
    if (it != m_names.constEnd() && !it->record.expired()) return it->name;
    const QString name = app->displayName();
    m_names.insert(app.get(), {app, name});
    return name;
}

// Qt asks for the children of a cell through a valid parent; a flat table must answer 0 there.
int AppTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int AppTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString AppTableModel::dateText(const QDateTime &date) const { return date.isValid() ? shortDateString(date) : QString(); }

// A row or column outside the table gives an empty value, as does a role that a column does not
// serve. CellViewRole hands over a whole cell description for painting, while the other roles
// carry single parts of it, such as text, font or tooltip.
QVariant AppTableModel::data(const QModelIndex &index, int role) const
{
    const AppInfoPtr app = appInfoAt(index.row());
    if (!app || index.column() < 0 || index.column() >= ColumnCount) return {};
    if (role == AppInfoRole) return QVariant::fromValue(app);

    switch (index.column()) {
    case IconColumn:
        if (role == Qt::DecorationRole) return iconFor(app);
        if (role == Qt::ToolTipRole) return app->path();
        if (role == Qt::AccessibleTextRole) return nameText(*app);
        return {};

    case NameColumn: {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return nameText(displayNameOf(app), app->filesystemName());
        if (role == Qt::FontRole) return m_looks.column1Font;
        if (role == CellViewRole) {
            const Badges badges = badgesFor(*app, m_looks.badges);
            AppNameTableCellView cell;
            cell.text = nameText(displayNameOf(app), app->filesystemName());
            cell.font = m_looks.column1Font;
            cell.toolTip = nameToolTip(*app, badges);
            cell.architectureBadge = badges.architectureBadge;
            cell.bitBadge = badges.bitBadge;
            cell.appStoreBadge = badges.appStoreBadge;
            cell.discontinuedBadge = badges.discontinuedBadge;
            // Up to three tag colours, the last tags first.
            const QList<TagColor> colors = tags(app->URL()).values();
            // Counts back from the end: with five tags the cell gets those at 4, 3 and 2, with one
            // tag just that one.
            for (int i = 0; i < 3 && i < colors.size(); ++i) cell.tagColors[i] = colors.at(colors.size() - 1 - i).color();
            return QVariant::fromValue(cell);
        }
        if (role == Qt::ToolTipRole || role == BadgeNamesRole) {
            const Badges badges = badgesFor(*app, m_looks.badges);
            if (role == Qt::ToolTipRole) return nameToolTip(*app, badges);
            QStringList names;
            for (const QString &name : {badges.architectureBadge, badges.bitBadge, badges.appStoreBadge, badges.discontinuedBadge})
                if (!name.isEmpty()) names << name;
            return names;
        }
        return {};
    }

    case InstalledColumn: {
        if (role == VersionTextRole) return installedVersionText(*app);
        // Version and date are offered singly through their own roles and joined by a line break
        // for display. With dates switched off, or a record without a valid date, the version
        // stands alone.
        if (role == ReleaseDateTextRole) return m_looks.displayCurrentDate ? dateText(app->installedReleaseDate()) : QString();
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            const QString version = installedVersionText(*app);
            if (!m_looks.displayCurrentDate) return version;
            const QString date = dateText(app->installedReleaseDate());
            return date.isEmpty() ? version : version + QLatin1Char('\n') + date;
        }
        if (role == Qt::FontRole) return m_looks.column2Font;
        return {};
    }

    case NewestColumn: {
        const NewestVersion newest = newestVersionFor(*app, m_looks.orangeIfNewer);
        if (role == VersionTextRole) return newest.text;
        if (role == VersionColorRole) return int(newest.color);
        if (role == BranchSelectorRole) {
            // Release dates and tracking options share the column: the dates win.
            if (!m_looks.displayTrackingOptions || m_looks.displayNewestDate) return false;
            // A null or an empty list of branches both mean that there is nothing to choose, so no
            // selector appears.
            const auto branches = UserConfigurableBranchTracking::alternativeSupportedBranchesForApp(app->baseBidOrCurrentBid());
            return branches && !branches->isEmpty();
        }
        if (role == ReleaseDateTextRole) return m_looks.displayNewestDate ? dateText(app->newestReleaseDate()) : QString();
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            if (!m_looks.displayNewestDate) return newest.text;
            const QString date = dateText(app->newestReleaseDate());
            return date.isEmpty() ? newest.text : newest.text + QLatin1Char('\n') + date;
        }
        if (role == Qt::ForegroundRole) {
            switch (newest.color) {
            case VersionColor::Green: return m_looks.greenColor;
            case VersionColor::Red: return m_looks.redColor;
            case VersionColor::Gray: return m_looks.grayColor;
            case VersionColor::Orange: return m_looks.orangeColor;
            }
        }
        if (role == Qt::FontRole) return m_looks.column3Font;
        return {};
    }

    case InfoColumn:
        if (role == InfoIconNameRole) return infoIconName(*app);
        if (role == Qt::DecorationRole) return infoIcon(infoIconName(*app));
        if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole) return localized(QStringLiteral("Information"));
        return {};

    case UpdateColumn: {
        // Roles this column does not serve leave before the state callback and the button rules
        // run, as views ask for many roles per cell.
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::AccessibleDescriptionRole
            && role != UpdateButtonTitleRole && role != UpdateButtonModeRole && role != Qt::FontRole && role != CellViewRole)
            return {};
        // Without a callback the default state is neither queued nor updating, so the button
        // depends on the record alone.
        const UpdateState state = m_updateState ? m_updateState(app) : UpdateState{};
        const UpdateButton button = updateButtonFor(*app, state);
        if (role == UpdateButtonModeRole) return int(button.mode);
        if (role == CellViewRole) return QVariant::fromValue(updateCellFor(*app, button, m_updateProgress));
        if (role == Qt::FontRole) return button.bold ? m_looks.boldSystemFont : m_looks.systemFont;
        if (role == Qt::AccessibleTextRole) return updateCellAccessibleText(button, m_updateProgress);
        if (role == Qt::AccessibleDescriptionRole) return updateKeyDescription(button, state);
        // During an update or without a button the display text is empty; the accessible text
        // above still speaks the progress.
        return button.mode == UpdateButton::Mode::Button ? button.title : QString();
    }
    }
    return {};
}

QVariant AppTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
    switch (section) {
    case NameColumn: return localized(QStringLiteral("Application"));
    case InstalledColumn: return localized(QStringLiteral("Installed"));
    case NewestColumn: return localized(QStringLiteral("Newest Version"));
    case UpdateColumn: return localized(QStringLiteral("Update"));
    // The information column shows no heading but gives its name to screen readers. The icon
    // column gets an empty text for both.
    default: return role == Qt::AccessibleTextRole && section == InfoColumn ? localized(QStringLiteral("Information")) : QString();
    }
}

Qt::ItemFlags AppTableModel::flags(const QModelIndex &index) const
{
    // The invalid index stands for the area outside the items, so drops are accepted by the table
    // as a whole. Rows can be dragged but are no drop targets themselves.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

// Two stores work together: the first finds a record's pixmap without reading its icon data, the
// second shares pixmaps between records with equal data. As with the names, an expired reference
// means the address was reused.
QPixmap AppTableModel::iconFor(const AppInfoPtr &app) const
{
    const auto it = m_icons.constFind(app.get());
    if (it != m_icons.constEnd() && !it->record.expired()) return it->pixmap;
    const QByteArray data = app->iconData();
    const QPixmap pixmap = m_rowIcons.ofData(data);
    // The data is kept beside the pixmap so that forgetRecordsGone can tell which entries of
    // m_rowIcons are still in use.
    m_icons.insert(app.get(), {app, data, pixmap});
    return pixmap;
}

QString AppTableModel::progressText(const ProgressSnapshot &progress)
{
    if (progress.indeterminate) return localized(QStringLiteral("Updating\u2026"));
    // The fraction runs from 0 to 1 and is rounded to whole percent: 0.456 reads "Updating: 46%".
    // The last percent sign has no digit after it, so arg() leaves it as text.
    return QStringLiteral("%1 %2%").arg(localized(QStringLiteral("Updating:"))).arg(qRound(progress.fraction * 100));
}

QString AppTableModel::updateCellAccessibleText(const UpdateButton &button, const ProgressSnapshot &progress)
{
    // The stop button is painted inside the cell and has no accessible item here, so its name is
    // added to the progress text.
    if (button.mode == UpdateButton::Mode::Progress) return progressText(progress) + QStringLiteral(", ") + stopButtonText();
    return button.mode == UpdateButton::Mode::Button ? button.title : QString();
}

UpdateButtonCellView AppTableModel::updateCellFor(const AppInfo &app, const UpdateButton &button, const ProgressSnapshot &progress)
{
    UpdateButtonCellView cell;
    cell.mode = button.mode == UpdateButton::Mode::Button     ? UpdateButtonCellView::Mode::Button
                : button.mode == UpdateButton::Mode::Progress ? UpdateButtonCellView::Mode::Progress
                                                              : UpdateButtonCellView::Mode::Hidden;
    cell.title = button.title;
    cell.enabled = button.enabled;
    cell.isGrey = button.isGrey;
    cell.bold = button.bold;
    // The helper is asked only when updateButtonFor set the flag, which it does for records the
    // program can update itself.
    if (button.hasToolTip) cell.toolTip = UpdateButtonToolTipHelper::toolTipForAppInfo(app);
    cell.progress = progress;
    cell.stopToolTip = stopButtonText();
    return cell;
}

QPixmap AppTableModel::placeholderIcon()
{
    // Built on first use and then shared. A QPixmap needs a running GUI application, so this must
    // not be called from static initialisation.
    static const QPixmap icon = [] {
        QImage image = Platform::Workspace::genericApplicationIcon();
        if (image.isNull()) {
            image = QImage(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(150, 150, 150), 1.5));
            painter.setBrush(QColor(230, 230, 230));
            // The inset of 3 on each side leaves room for the pen, which is drawn half outside the
            // rectangle.
            painter.drawRoundedRect(QRectF(3, 3, kIconSize - 6, kIconSize - 6), 6, 6);
        }
        return QPixmap::fromImage(image.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }();
    return icon;
}

QPixmap AppTableModel::infoIcon(const QString &name)
{
    // Kept by name for the life of the program, drawn images included. The hash has no lock, so
    // calls belong on the GUI thread, like other work with pixmaps.
    static QHash<QString, QPixmap> icons;
    const auto it = icons.constFind(name);
    if (it != icons.constEnd()) return *it;
    QImage image = imageNamed(name);
    if (image.isNull()) {
        // A round "i" in grey (no update), blue (an update) or orange (read first).
        const QColor color = name.endsWith(QLatin1Char('1'))   ? QColor(150, 150, 150)
                             : name.endsWith(QLatin1Char('2')) ? QColor(0, 122, 255)
                                                               : QColor(230, 140, 20);
        // Drawn at 40 pixels and halved below, which smooths the circle and the letter. The
        // geometry here is in those doubled units.
        image = QImage(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(4, 4, 32, 32));
        painter.setPen(Qt::white);
        QFont font;
        font.setPixelSize(22);
        font.setBold(true);
        font.setItalic(true);
        painter.setFont(font);
        painter.drawText(QRectF(4, 4, 32, 32), Qt::AlignCenter, QStringLiteral("i"));
    }
    const QPixmap pixmap = QPixmap::fromImage(image.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icons.insert(name, pixmap);
    return pixmap;
}
