/*
 * Turns a map of ignore lines and a list of review maps into two read-only, one-column table
 * models. A row's content is available in two forms: data() gives it as plain text for display and
 * accessibility, and viewForTableColumn() gives it as a widget that covers that text in the cell.
 * Both forms use the same static text functions, so a change to one of those functions reaches
 * both. The models keep the data given at construction and emit no change signals themselves.
 */
#include "UIHelpers/InfoPanels/AppInfoSettingsTables.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "UIHelpers/Blocks/Colors.h"

#include <QGridLayout>
#include <QLabel>
#include <QPalette>

#include <algorithm>

using namespace marlo;

namespace {

// A value the service sent as text: texts and numbers show, anything else
// (lists, maps, null) shows nothing.
QString textOf(const QVariant &value)
{
    // The type is checked first because toString() alone would also convert other kinds of value,
    // for instance a bool to "true".
    switch (value.typeId()) {
    case QMetaType::QString: return value.toString();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double: return value.toString();
    default: return QString();
    }
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    // QLabel's default format guesses whether a text is rich text; with PlainText, markup inside a
    // review or a version shows as typed.
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// ---- ignored updates

AppInfoTableHelper::AppInfoTableHelper(const QVariantMap &ignored, QObject *parent)
    : QAbstractTableModel(parent), ignoredUpdates(ignored), keys(ignored.keys())
{
}

// A valid parent means a cell of this flat table, and cells have no children, hence 0.
int AppInfoTableHelper::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(keys.size()); }
int AppInfoTableHelper::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 1; }

QString AppInfoTableHelper::displayTextForIgnoreLine(const QString &line)
{
    // The fields are read from the end, so extra leading ones do not matter. "id|2.0|200" gives
    // "2.0 (200)"; with a trailing "*", "id|2.0|MAS|*" steps one field further back and gives "2.0
    // (MAS)". The "*" counts as a marker only from three fields on.
    const QStringList parts = line.split(QLatin1Char('|'));
    if (parts.size() >= 3 && parts.last() == QLatin1String("*"))
        return makeString("%@ (%@)", parts.at(parts.size() - 3), parts.at(parts.size() - 2));
    if (parts.size() >= 2) return makeString("%@ (%@)", parts.at(parts.size() - 2), parts.last());
    return line;
}

bool AppInfoTableHelper::isDefunct(int row) const
{
    // The method is public, so it checks the row itself; a row outside the table counts as not
    // defunct.
    if (row < 0 || row >= keys.size()) return false;
    const QVariantList entry = ignoredUpdates.value(keys.at(row)).toList();
    // first() must not be called on an empty list. A missing entry or flag ends up as 0 below,
    // which means not defunct.
    const QVariantMap info = entry.isEmpty() ? QVariantMap() : entry.first().toMap();
    return info.value(QStringLiteral("defunct")).toLongLong() >= 1;
}

QVariant AppInfoTableHelper::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() >= keys.size()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return displayTextForIgnoreLine(keys.at(index.row()));
    if (role == Qt::ForegroundRole) return isDefunct(index.row()) ? Colors::systemRed() : QPalette().color(QPalette::WindowText);
    return {};
}

QWidget *AppInfoTableHelper::viewForTableColumn(int column, int row) const
{
    if (row < 0 || row >= keys.size() || column != 0) return nullptr;
    // Made without a parent, so the caller has to take ownership of the widget.
    QLabel *label = plainLabel(displayTextForIgnoreLine(keys.at(row)), nullptr);
    label->setObjectName(QStringLiteral("ignVersion"));
    label->setAutoFillBackground(true);   // over the cell's own text
    QPalette palette = label->palette();
    // The same colour rule as ForegroundRole in data(); keep the two alike.
    palette.setColor(QPalette::WindowText, isDefunct(row) ? Colors::systemRed() : QPalette().color(QPalette::WindowText));
    label->setPalette(palette);
    return label;
}

// ---- reviews

ReviewsTableHelper::ReviewsTableHelper(const QVariantList &list, QObject *parent) : QAbstractTableModel(parent), reviews(list) {}

int ReviewsTableHelper::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(reviews.size()); }
int ReviewsTableHelper::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 1; }

QVariantMap ReviewsTableHelper::review(int row) const
{
    if (row < 0 || row >= reviews.size()) return {};
    // An entry that is no map still keeps its row, so row numbers match the list; its fields then
    // all read as empty.
    return reviews.at(row).typeId() == QMetaType::QVariantMap ? reviews.at(row).toMap() : QVariantMap();
}

// Goes through textOf(), so a number and a text such as "4.7" both work. The fraction is cut, not
// rounded: 4.7 gives four stars, 0.9 gives none, and text that is no number counts as 0.
QString ReviewsTableHelper::ratingToAsterisksFrom(const QVariant &rating)
{
    // A rating is one to five stars; a larger number shows five.
    const qint64 stars = textOf(rating).isEmpty() ? 0 : qint64(textOf(rating).toDouble());
    if (stars <= 0) return QString();
    return QString(int(std::min<qint64>(stars, 5)), QChar(0x2605));
}

QString ReviewsTableHelper::dateText(const QVariant &createdDate)
{
    const QString date = textOf(createdDate);
    if (date.isEmpty()) return QString();
    // Ten characters are the day part of an ISO date: "2024-03-05T10:00:00Z" gives "on
    // 2024-03-05".
    return makeLocalizedString("on %@", date.left(10));
}

QVariant ReviewsTableHelper::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() >= reviews.size()) return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    const QVariantMap entry = review(index.row());
    // Missing fields stay in the list as empty strings, so the order of the lines does not shift.
    return QStringList{textOf(entry.value(QStringLiteral("title"))), ratingToAsterisksFrom(entry.value(QStringLiteral("rating"))),
                       dateText(entry.value(QStringLiteral("created_date"))), textOf(entry.value(QStringLiteral("description")))}
        .join(QLatin1Char('\n'));
}

QWidget *ReviewsTableHelper::viewForTableColumn(int column, int row) const
{
    if (row < 0 || row >= reviews.size() || column != 0) return nullptr;
    const QVariantMap entry = review(row);
    // The view has no parent until the caller places it; the labels are its children and go with
    // it.
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("reviews"));
    view->setAutoFillBackground(true);   // over the cell's own text
    auto *grid = new QGridLayout(view);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setVerticalSpacing(1);
    QLabel *title = plainLabel(textOf(entry.value(QStringLiteral("title"))), view);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    QLabel *stars = plainLabel(ratingToAsterisksFrom(entry.value(QStringLiteral("rating"))), view);
    QLabel *date = plainLabel(dateText(entry.value(QStringLiteral("created_date"))), view);
    QLabel *text = plainLabel(textOf(entry.value(QStringLiteral("description"))), view);
    text->setWordWrap(true);
    const struct {
        QLabel *label;
        int tag;
    } parts[] = {{title, 31}, {stars, 32}, {date, 33}, {text, 34}};
    for (const auto &part : parts) setTag(part.label, part.tag);
    grid->addWidget(title, 0, 0);
    grid->addWidget(stars, 0, 1, Qt::AlignRight);
    // The date and the description span both columns; only the title shares its row, with the
    // stars.
    grid->addWidget(date, 1, 0, 1, 2);
    grid->addWidget(text, 2, 0, 1, 2);
    // The title's column takes the spare width, which keeps the stars at the right edge.
    grid->setColumnStretch(0, 1);
    return view;
}
