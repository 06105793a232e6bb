// The two tables of the information sheet's second tab: the application's
// ignored updates and the users' reviews of it.
//
// Each is a one-column model the tab's table view shows; every row is a small
// view of its own (viewForTableColumn), which the table places in its cell.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class QWidget;

// The ignored updates of one application: ignore line -> a list whose first
// member is that line's information ({"bid", "name", "defunct"}).
class AppInfoTableHelper : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit AppInfoTableHelper(const QVariantMap &ignoredUpdates, QObject *parent = nullptr);

    QVariantMap ignoredUpdates;
    QStringList keys;   // the lines, in the map's order

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The row's view (a label named "ignVersion"); null beyond the rows or for a
    // column other than the first.
    QWidget *viewForTableColumn(int column, int row) const;

    // What a row shows for its ignore line: the version and, in parentheses, the
    // build or the store's mark ("2.0 (MAS)", "2.0 (200)"); the line itself when
    // it has fewer parts.
    static QString displayTextForIgnoreLine(const QString &line);
    // Whether the row's ignore no longer applies (shown in red).
    bool isDefunct(int row) const;
};

// The reviews of one application as the review service gives them (maps with
// "title", "created_date", "description", "rating"; anything else shows empty).
class ReviewsTableHelper : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ReviewsTableHelper(const QVariantList &reviews, QObject *parent = nullptr);

    QVariantList reviews;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The row's view (named "reviews") with title (tag 31), stars (32), date (33)
    // and text (34); null beyond the rows or for another column.
    QWidget *viewForTableColumn(int column, int row) const;

    // As many "★" as the rating's whole value when it is above 0, else empty.
    static QString ratingToAsterisksFrom(const QVariant &rating);
    // "on " and the first ten characters of the review's date; empty without one.
    static QString dateText(const QVariant &createdDate);
    bool isEmpty() const { return reviews.isEmpty(); }

private:
    QVariantMap review(int row) const;
};
