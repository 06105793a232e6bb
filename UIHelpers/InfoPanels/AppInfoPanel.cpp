/*
 * Builds the widget tree of a two-tab dialog about one application and leaves its value fields
 * empty. The constructor calls the free builder functions below, which create labels, fields and
 * buttons and give them numeric tags and object names; code that fills or reads the panel finds a
 * control by these, so both are part of its interface. Source groups, the overlay, the reviews
 * table, the notice and the review form start hidden and wait to be shown. One caption counter
 * runs through both tabs, so the order of the builder calls fixes the caption tags. Report, Close
 * and a dismissed dialog end in the same closePressed signal, told apart by its sender; the panel
 * does not close itself.
 */
#include "UIHelpers/InfoPanels/AppInfoPanel.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZURLButton.h"
#include "Marlolib/Marlolib/Format.h"
#include "UIHelpers/InfoPanels/WebViews.h"
#include "UIHelpers/Blocks/TooltipControls.h"

#include "UIHelpers/InfoPanels/TagTokenField.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace marlo;

namespace {

// Chooses the widget class in makeField and, in addRows, whether the field stretches over the cell
// (Text, LongText) or keeps its own width (Link).
enum class Kind {
    Text,       // a label of plain text
    LongText,   // a field whose tooltip is its text (checksums, addresses)
    Link,       // a link button alone
};

// One row of a block of facts: a caption (tagged from 1001 on, for the fonts of
// long translations), the value field with its tag, and optionally a link button
// beside it.
struct Row {
    // Untranslated UTF-8 text; makeField and addRows translate it when the row is built. The row
    // keeps a bare pointer, so string literals, which live as long as the program, are what
    // belongs here.
    const char *caption;
    int tag;
    Kind kind;
    // Tag of the extra button beside the field. Since 0 means no button, 0 cannot serve as a real
    // link tag. A row of Kind::Link leaves it 0, because its field is itself the button and
    // carries the row's own tag.
    int linkTag;            // 0: none
    // Used in two places: as the text of the extra button when linkTag is set, and as the text of
    // the field itself for Kind::Link. Rows with neither pass nullptr.
    const char *linkTitle;  // of the link button
};

// Creates the value widget as a child of the cell but does not lay it out; addRows does that.
// Whatever the kind, the result has the row's tag and the matching object name, so tag 204 is also
// "field204".
QWidget *makeField(const Row &row, QWidget *cell)
{
    QWidget *field = nullptr;
    if (row.kind == Kind::Link) {
        auto *button = new QZURLButton(cell);
        button->setText(shownAsWritten(localized(QString::fromUtf8(row.linkTitle))));
        field = button;
    } else if (row.kind == Kind::LongText) {
        auto *text = new QZTooltipTextField(cell);
        text->setAccessibleName(localized(QString::fromUtf8(row.caption)));
        field = text;
    } else {
        auto *label = new QLabel(cell);
        // QLabel guesses the format by default and would render a value that looks like markup;
        // plain text shows it literally.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        field = label;
    }
    setTag(field, row.tag);
    field->setObjectName(QStringLiteral("field%1").arg(row.tag));
    // A link button reads as its title, a text as the value it shows, a field
    // as its caption with its text as value.
    return field;
}

// A grid of rows inside `body`: caption | cell (field, link button). Each field
// lies in a cell of its own, so the group is three levels above it.
void addRows(QWidget *body, QGridLayout *grid, const QList<Row> &rows, int &captionTag)
{
    // Continues below whatever the caller has already placed. In a source group rows 0 and 1 hold
    // the buttons and the source label, so the first fact lands on row 2. A new QGridLayout
    // already counts one row, so the bundle's facts start at row 1, below an empty row 0.
    int line = grid->rowCount();
    for (const Row &row : rows) {
        // The caption names its field for screen readers (its buddy).
        auto *caption = new QLabel(shownAsWritten(localized(QString::fromUtf8(row.caption))), body);
        caption->setTextFormat(Qt::PlainText);
        caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
        ++captionTag;
        // The counter is raised before use and shared by reference between calls, so starting from
        // 1000 the first caption gets 1001. The first tab uses 1001 to 1056 and the second 1057 to
        // 1065. Captions past 1072 would stay untagged though the counter goes on. Inserting a row
        // shifts the tags of all captions after it.
        if (captionTag <= 1072) setTag(caption, captionTag);
        // Part of the fixed nesting field, cell, body, group. Code that climbs from a field to its
        // group counts these parents, so a further wrapper here would make it stop one level
        // short.
        auto *cell = new QWidget(body);
        auto *cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(4);
        QWidget *field = makeField(row, cell);
        // With a buddy set, QLabel treats an ampersand in its text as a shortcut mark even in
        // plain text; the caption's text went through shownAsWritten above.
        caption->setBuddy(field);
        // A link button alone keeps its own width, as the link buttons beside fields do.
        cellLayout->addWidget(field, row.kind == Kind::Link ? 0 : 1);
        if (row.kind == Kind::Link) cellLayout->addStretch(1);
        // The button is a sibling of the field in the same cell, with a tag and a "link" name of
        // its own, so the two can be found and changed separately: the "Download:" row of group
        // 200 has field 204 and button 220.
        if (row.linkTag) {
            auto *button = new QZURLButton(cell);
            button->setText(shownAsWritten(localized(QString::fromUtf8(row.linkTitle))));
            setTag(button, row.linkTag);
            button->setObjectName(QStringLiteral("link%1").arg(row.linkTag));
            cellLayout->addWidget(button, 0);
        }
        grid->addWidget(caption, line, 0);
        grid->addWidget(cell, line, 1);
        ++line;
    }
}

// The bundle's facts (tags 1 to 9; 8 is the location, 9 the signature).
QWidget *makeBundleFacts(QWidget *parent, int &captionTag)
{
    // Called once for each tab, so tags 1 to 9 and the names "field1" to "field9" occur twice in
    // the panel. A search for one of them has to begin at the tab's page, not at the panel.
    auto *body = new QWidget(parent);
    auto *grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(1, 1);
    addRows(body, grid,
            {{"Name:", 1, Kind::Text, 0, nullptr},
             {"Get Info:", 2, Kind::Text, 0, nullptr},
             {"Version:", 3, Kind::Text, 0, nullptr},
             {"Build:", 4, Kind::Text, 0, nullptr},
             {"Date:", 5, Kind::Text, 0, nullptr},
             {"Copyright:", 6, Kind::Text, 0, nullptr},
             {"Minimum macOS:", 7, Kind::Text, 0, nullptr},
             {"Location:", 8, Kind::LongText, 0, nullptr},
             {"Signature:", 9, Kind::Text, 0, nullptr}},
            captionTag);
    return body;
}

// One source group: its title, a row of explanatory buttons (x10 source, x11 the
// tier badge, x12 updatability), the source label (x15), then its facts.
QGroupBox *makeSourceGroup(QWidget *parent, int base, const QString &title, const QString &badge,
                           const QString &sourceLabel, const QList<Row> &rows, int &captionTag)
{
    // The title, badge and source label arrive already translated, whereas the captions in the
    // rows are translated later by addRows. QGroupBox reads a single ampersand in its title as a
    // shortcut mark, which matters for a title such as "Velkora Team & Database"; hence the call
    // of shownAsWritten.
    auto *group = new QGroupBox(shownAsWritten(title), parent);
    // The name uses base + 1, not base: the group with base 300 is "sourceGroup301". Its buttons
    // are tagged 310, 311 and 312 and its source label 315, so the tags of the rows must keep
    // clear of these.
    group->setObjectName(QStringLiteral("sourceGroup%1").arg(base + 1));
    auto *groupLayout = new QVBoxLayout(group);
    auto *body = new QWidget(group);
    auto *grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(1, 1);

    auto *buttons = new QWidget(body);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    const struct {
        int tag;
        QString title;
    } infoButtons[] = {{base + 10, localized(QStringLiteral("Source"))},
                       {base + 11, badge},
                       {base + 12, localized(QStringLiteral("Updatable"))}};
    // The buttons read as their titles, which the sheet's helper changes.
    for (const auto &info : infoButtons) {
        auto *button = new QZTooltipButton(shownAsWritten(info.title), buttons);
        setTag(button, info.tag);
        button->setObjectName(QStringLiteral("info%1").arg(info.tag));
        buttonRow->addWidget(button);
    }
    buttonRow->addStretch(1);
    // Spans both columns, so the width of the buttons does not widen the caption column. The
    // source label below spans them for the same reason.
    grid->addWidget(buttons, 0, 0, 1, 2);
    // The source label on a line of its own, so a long one is never cut.
    auto *label = new QLabel(sourceLabel, body);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTag(label, base + 15);
    label->setObjectName(QStringLiteral("sourceLabel%1").arg(base + 15));
    grid->addWidget(label, 1, 0, 1, 2);
    // Has to follow the two addWidget calls above, because addRows takes its first free line from
    // the grid's row count.
    addRows(body, grid, rows, captionTag);
    groupLayout->addWidget(body);
    // A hidden widget takes no room in a box layout, so the groups that are shown later move up
    // directly under the bundle's facts.
    group->hide();
    return group;
}


// A bold heading of the second tab.
QLabel *heading(const char *title, int tagValue, QWidget *parent)
{
    // Needs no shownAsWritten: without a buddy a plain-text QLabel shows an ampersand as it is, as
    // in "Ratings & Reviews".
    auto *label = new QLabel(localized(QString::fromUtf8(title)), parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    // 0 means that the heading gets no tag at all.
    if (tagValue) setTag(label, tagValue);
    return label;
}

// Returns the widget it was given with its own type, so that a control can be created, marked and
// added to a layout in one expression. An empty accessible name is not set, which leaves the
// widget's default: a button or check box is then read by its text.
template <typename T>
T *tagged(T *widget, int tagValue, const QString &name, const QString &accessibleName = QString())
{
    setTag(widget, tagValue);
    widget->setObjectName(name);
    if (!accessibleName.isEmpty()) widget->setAccessibleName(accessibleName);
    return widget;
}

// Uses the same "field" naming as makeField, so values on both tabs are found the same way. Unlike
// the text labels made there, these do not wrap.
QLabel *valueLabel(int tagValue, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return tagged(label, tagValue, QStringLiteral("field%1").arg(tagValue));
}

// The settings column: the bundle's facts, the update settings (Quick Update,
// automatic updating, release branch), the ignored updates, tags and comment.
QWidget *makeSettingsColumn(QWidget *parent, int &captionTag)
{
    auto *column = new QWidget(parent);
    // The same width as the left column of the first tab, so the bundle's facts keep their place
    // when the tabs are switched; change both together.
    column->setFixedWidth(430);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeBundleFacts(column, captionTag));
    layout->addWidget(heading("Update Settings", 56001, column));
    layout->addWidget(tagged(new QCheckBox(localized(QStringLiteral("Include in Quick Update")), column), 10,
                             QStringLiteral("quickUpdateCheckBox")));
    layout->addWidget(tagged(new QCheckBox(localized(QStringLiteral("Include in automatic updating")), column), 10001,
                             QStringLiteral("autoUpdateCheckBox")));
    auto *branchRow = new QHBoxLayout;
    branchRow->addWidget(new QLabel(localized(QStringLiteral("Release Branch:")), column));
    branchRow->addWidget(tagged(new QComboBox(column), 10002, QStringLiteral("branchPopUp"), localized(QStringLiteral("Release Branch"))), 1);
    layout->addLayout(branchRow);
    // The ignored updates' summary, and the way to the settings' ignore lists.
    auto *ignoresRow = new QHBoxLayout;
    ignoresRow->addWidget(valueLabel(11, column), 1);
    // Tag 0 does not distinguish this button; the constructor finds it by its object name to
    // connect it.
    ignoresRow->addWidget(tagged(new QPushButton(localized(QStringLiteral("Manage\u2026")), column), 0,
                                 QStringLiteral("manageButton")));
    layout->addLayout(ignoresRow);
    auto *ignored = tagged(new QTableView(column), 12, QStringLiteral("ignoredUpdatesTable"), localized(QStringLiteral("Ignored Updates")));
    ignored->horizontalHeader()->hide();
    // The header is hidden but still governs the column widths, so this makes the last column fill
    // the table.
    ignored->horizontalHeader()->setStretchLastSection(true);
    ignored->verticalHeader()->hide();
    ignored->setSelectionMode(QAbstractItemView::NoSelection);
    ignored->setFixedHeight(66);
    layout->addWidget(ignored);
    layout->addWidget(new QLabel(localized(QStringLiteral("Finder Tags:")), column));
    layout->addWidget(tagged(new TagTokenField(column), 13, QStringLiteral("tagTokenField"), localized(QStringLiteral("Finder Tags"))));
    layout->addWidget(new QLabel(localized(QStringLiteral("Finder Comment:")), column));
    auto *comment = new QTextEdit(column);
    comment->setObjectName(QStringLiteral("finderCommentsTextView"));
    comment->setAccessibleName(localized(QStringLiteral("Finder Comment")));
    // Pasted or dropped text loses its formatting, so the editor holds nothing that a plain-text
    // comment could not keep.
    comment->setAcceptRichText(false);
    comment->setFixedHeight(54);
    layout->addWidget(comment);
    layout->addStretch(1);
    return column;
}

// The review form (the parent of the user-name field 27).
QWidget *makeReviewForm(QWidget *parent)
{
    auto *form = new QWidget(parent);
    form->setObjectName(QStringLiteral("reviewForm"));
    auto *grid = new QGridLayout(form);
    grid->setContentsMargins(0, 0, 0, 0);
    // The caption becomes the field's accessible name, since the visible label that addRow makes
    // is not tied to the field as a buddy. The form is captured by value because it is a pointer
    // that the lambda only passes on.
    const auto line = [form](int tagValue, const char *name, const char *caption) {
        auto *field = new QLineEdit(form);
        return tagged(field, tagValue, QString::fromLatin1(name), localized(QString::fromUtf8(caption)));
    };
    // Captured by reference and raised after each field, so the five addRow calls fill rows 0 to 4
    // and the buttons below use row 5. A new field belongs before the buttons are added.
    int row = 0;
    const auto addRow = [&](const char *caption, QWidget *field) {
        grid->addWidget(new QLabel(localized(QString::fromUtf8(caption)), form), row, 0, Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(field, row++, 1);
    };
    addRow("User Name:", line(27, "reviewUserNameField", "User Name"));
    addRow("E-Mail (optional):", line(28, "reviewEmailField", "E-Mail"));
    addRow("Title:", line(22, "reviewTitleField", "Title"));
    auto *rating = tagged(new QComboBox(form), 26, QStringLiteral("reviewRatingPopUp"), localized(QStringLiteral("Rating")));
    // Each entry is the star character repeated, so the list index is one less than the rating:
    // index 0 is one star, and index 4, preselected below, is five.
    for (int stars = 1; stars <= 5; ++stars) rating->addItem(QString(stars, QChar(0x2605)));
    rating->setCurrentIndex(4);
    addRow("Rating:", rating);
    auto *text = tagged(new QPlainTextEdit(form), 23, QStringLiteral("reviewTextView"), localized(QStringLiteral("Review Text")));
    text->setFixedHeight(70);
    addRow("Review:", text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(tagged(new QPushButton(localized(QStringLiteral("Cancel")), form), 25, QStringLiteral("reviewCancelButton")));
    buttons->addWidget(tagged(new QPushButton(localized(QStringLiteral("Post Review")), form), 24, QStringLiteral("reviewPostButton")));
    grid->addLayout(buttons, row, 0, 1, 2);
    // Takes turns with the reviews table and the notice; makeInformationColumn puts all three in
    // the same part of the column.
    form->hide();
    return form;
}

// The information column: the product website's description and facts, then
// the ratings with the reviews, the notice of no reviews or the review form.
QWidget *makeInformationColumn(QWidget *parent)
{
    auto *column = new QWidget(parent);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *headingRow = new QHBoxLayout;
    headingRow->addWidget(heading("Information", 56002, column));
    headingRow->addStretch(1);
    headingRow->addWidget(tagged(new QLabel(localized(QStringLiteral("More on our website:")), column), 963, QStringLiteral("websiteLabel")));
    auto *website = tagged(new QZURLButton(column), 964, QStringLiteral("websitePageButton"), localized(QStringLiteral("Open Website Page")));
    website->setText(localized(QStringLiteral("Open")));
    headingRow->addWidget(website);
    layout->addLayout(headingRow);
    // Must stay the first QTextEdit made on this tab, because the settings column has one too, for
    // the Finder comment. The review text is a QPlainTextEdit, which is a different class and does
    // not count in such a search.
    auto *description = new QTextEdit(column);
    description->setObjectName(QStringLiteral("websiteDescriptionView"));
    description->setAccessibleName(localized(QStringLiteral("Description")));
    description->setReadOnly(true);
    layout->addWidget(description, 1);

    auto *facts = new QGridLayout;
    facts->setVerticalSpacing(2);
    facts->setColumnStretch(1, 1);
    // The order here is the order on screen; the tags continue those of the settings column, which
    // end at 13.
    const struct {
        const char *caption;
        int tag;
    } rows[] = {{"Homepage:", 14}, {"Category:", 15}, {"Price:", 16}, {"Popularity:", 17}, {"Vendor:", 18}};
    int line = 0;
    for (const auto &row : rows) {
        facts->addWidget(new QLabel(localized(QString::fromUtf8(row.caption)), column), line, 0, Qt::AlignRight);
        QLabel *value = valueLabel(row.tag, column);
        // The homepage is the one fact that may contain markup, so text put into it needs its
        // special characters escaped. The label does not open a link by itself; a separate button,
        // tag 44, stands beside it.
        if (row.tag == 14) {
            value->setTextFormat(Qt::RichText);
            value->setOpenExternalLinks(false);
            auto *cell = new QHBoxLayout;
            cell->addWidget(value, 1);
            auto *open = tagged(new QZURLButton(column), 44, QStringLiteral("homepageButton"), localized(QStringLiteral("Open Homepage")));
            open->setText(localized(QStringLiteral("Open")));
            cell->addWidget(open);
            // The value and its button share one grid cell through a nested layout. Both branches
            // raise the line exactly once, so the following facts keep their rows.
            facts->addLayout(cell, line++, 1);
        } else {
            facts->addWidget(value, line++, 1);
        }
    }
    layout->addLayout(facts);

    auto *ratingRow = new QHBoxLayout;
    ratingRow->addWidget(heading("Ratings & Reviews", 0, column));
    ratingRow->addWidget(new QLabel(localized(QStringLiteral("Average:")), column));
    ratingRow->addWidget(valueLabel(19, column));
    ratingRow->addStretch(1);
    ratingRow->addWidget(tagged(new QPushButton(localized(QStringLiteral("Write a Review…")), column), 20, QStringLiteral("writeReviewButton")));
    layout->addLayout(ratingRow);

    // The reviews table lies two levels below the view that shows or hides it.
    auto *tableBox = new QWidget(column);
    tableBox->setObjectName(QStringLiteral("reviewsBox"));
    auto *tableBoxLayout = new QVBoxLayout(tableBox);
    tableBoxLayout->setContentsMargins(0, 0, 0, 0);
    auto *tableFrame = new QWidget(tableBox);
    auto *tableFrameLayout = new QVBoxLayout(tableFrame);
    tableFrameLayout->setContentsMargins(0, 0, 0, 0);
    auto *reviews = tagged(new QTableView(tableFrame), 21, QStringLiteral("reviewsTable"), localized(QStringLiteral("Reviews")));
    reviews->horizontalHeader()->hide();
    reviews->horizontalHeader()->setStretchLastSection(true);
    reviews->verticalHeader()->hide();
    // The height of a review's row, set through the vertical header, which keeps control of row
    // heights even while hidden.
    reviews->verticalHeader()->setDefaultSectionSize(64);
    reviews->setSelectionMode(QAbstractItemView::NoSelection);
    tableFrameLayout->addWidget(reviews);
    tableBoxLayout->addWidget(tableFrame);
    // Hidden like the notice and the form below, so at first the description takes the spare
    // height. Each of the three has stretch 1 and shares that height equally with the description
    // once it is shown.
    tableBox->hide();
    layout->addWidget(tableBox, 1);

    auto *notice = tagged(new QLabel(localized(QStringLiteral("There are no reviews for this app yet. Be the first to write one!")), column),
                          35, QStringLiteral("noReviewsNotice"));
    notice->setAlignment(Qt::AlignCenter);
    notice->hide();
    layout->addWidget(notice, 1);
    layout->addWidget(makeReviewForm(column), 1);
    return column;
}

} // namespace

// Builds the first tab, then the second, then the button row. Later steps depend on earlier ones:
// the caption counter runs on from tab to tab, and the Manage button must exist before it is
// looked up.
AppInfoPanel::AppInfoPanel(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("appInfoPanel"));
    setWindowTitle(localized(QStringLiteral("App Info")));
    // Blocks the parent window while the panel is open, but not unrelated windows. Qt applies a
    // change of modality only when a window is next shown, so it is set here, before the first
    // showing.
    setWindowModality(Qt::WindowModal);
    resize(940, 680);
    // Passed by reference to each builder that makes captions. It must not be reset between the
    // tabs, or the captions of the second would repeat the tags of the first.
    int captionTag = 1000;   // the captions are tagged 1001 on

    auto *layout = new QVBoxLayout(this);
    m_tabView = new QTabWidget(this);
    m_tabView->setObjectName(QStringLiteral("infoTabView"));
    layout->addWidget(m_tabView, 1);

    // The first tab: the update.
    auto *first = new QWidget(m_tabView);
    auto *firstLayout = new QHBoxLayout(first);
    auto *left = new QWidget(first);
    left->setFixedWidth(430);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(makeBundleFacts(left, captionTag));

    // Each source has a hundred of its own: fields, buttons and links of this group lie from 100
    // to 130. "Store Page:" is a link alone, so 130 is the tag of the button itself, while "Seller
    // Website:" has text field 108 and a separate button 121.
    leftLayout->addWidget(makeSourceGroup(left, 100, localized(QStringLiteral("Mac App Store")), localized(QStringLiteral("Platinum")),
                                          localized(QStringLiteral("(Mac App Store)")),
                                          {{"Name:", 100, Kind::Text, 0, nullptr},
                                           {"Version:", 101, Kind::Text, 0, nullptr},
                                           {"Price:", 102, Kind::Text, 0, nullptr},
                                           {"Size:", 103, Kind::Text, 0, nullptr},
                                           {"Seller:", 104, Kind::Text, 0, nullptr},
                                           {"Rating:", 105, Kind::Text, 0, nullptr},
                                           {"Released:", 106, Kind::Text, 0, nullptr},
                                           {"Minimum macOS:", 107, Kind::Text, 0, nullptr},
                                           {"Seller Website:", 108, Kind::LongText, 121, "Open"},
                                           {"Store Page:", 130, Kind::Link, 0, "Open in App Store"}},
                                          captionTag));
    // Tags only identify fields and say nothing about position: "Released:" has 233 and stands
    // between 202 and 204. Rows can be moved by reordering the list, with their tags unchanged,
    // though the caption tags follow the new order.
    leftLayout->addWidget(makeSourceGroup(left, 200, localized(QStringLiteral("Velkora Team")), localized(QStringLiteral("Platinum")),
                                          localized(QStringLiteral("(Velkora Team)")),
                                          {{"Name:", 200, Kind::Text, 0, nullptr},
                                           {"Version:", 201, Kind::Text, 0, nullptr},
                                           {"Build:", 202, Kind::Text, 0, nullptr},
                                           {"Released:", 233, Kind::Text, 0, nullptr},
                                           {"Download:", 204, Kind::LongText, 220, "Open"},
                                           {"SHA-256:", 205, Kind::LongText, 0, nullptr},
                                           {"Release Notes:", 206, Kind::LongText, 221, "Open"},
                                           {"Minimum macOS:", 207, Kind::Text, 0, nullptr},
                                           {"Homepage:", 208, Kind::LongText, 222, "Open"}},
                                          captionTag));
    // "Release Notes:" and "App-Cast:" use 333, 334 and 330, outside the run of 301 to 308. Check
    // a new tag against the link tags and against 310, 311, 312 and 315, which makeSourceGroup
    // assigns.
    leftLayout->addWidget(makeSourceGroup(left, 300, localized(QStringLiteral("Vendor App-Cast")), localized(QStringLiteral("Platinum")),
                                          localized(QStringLiteral("(Vendor App-Cast)")),
                                          {{"Released:", 301, Kind::Text, 0, nullptr},
                                           {"Version:", 302, Kind::Text, 0, nullptr},
                                           {"Build:", 303, Kind::Text, 0, nullptr},
                                           {"Download:", 304, Kind::LongText, 320, "Open"},
                                           {"Size:", 305, Kind::Text, 0, nullptr},
                                           {"Signature:", 306, Kind::LongText, 0, nullptr},
                                           {"Minimum macOS:", 307, Kind::Text, 0, nullptr},
                                           {"Release Notes:", 333, Kind::LongText, 334, "Open"},
                                           {"App-Cast:", 330, Kind::Link, 0, "Open App-Cast"},
                                           {"Homepage:", 308, Kind::LongText, 321, "Open"}},
                                          captionTag));
    leftLayout->addWidget(makeSourceGroup(left, 400, localized(QStringLiteral("Velkora Database")), localized(QStringLiteral("Silver")),
                                          localized(QStringLiteral("(Velkora DB)")),
                                          {{"Name:", 400, Kind::Text, 0, nullptr},
                                           {"Get Info:", 401, Kind::Text, 0, nullptr},
                                           {"Version:", 402, Kind::Text, 0, nullptr},
                                           {"Build:", 403, Kind::Text, 0, nullptr},
                                           {"Released:", 430, Kind::Text, 0, nullptr},
                                           {"Users:", 405, Kind::Text, 0, nullptr},
                                           {"Copyright:", 406, Kind::Text, 0, nullptr},
                                           {"Minimum macOS:", 407, Kind::Text, 0, nullptr},
                                           {"Homepage:", 408, Kind::LongText, 420, "Open"}},
                                          captionTag));
    leftLayout->addWidget(makeSourceGroup(left, 500, localized(QStringLiteral("Velkora Team & Database")), localized(QStringLiteral("Gold")),
                                          localized(QStringLiteral("(Velkora Team & Database)")),
                                          {{"Name:", 500, Kind::Text, 0, nullptr},
                                           {"Get Info:", 501, Kind::Text, 0, nullptr},
                                           {"Version:", 502, Kind::Text, 0, nullptr},
                                           {"Build:", 503, Kind::Text, 0, nullptr},
                                           {"Released:", 533, Kind::Text, 0, nullptr},
                                           {"Users:", 505, Kind::Text, 0, nullptr},
                                           {"Minimum macOS:", 507, Kind::Text, 0, nullptr},
                                           {"Download:", 504, Kind::LongText, 520, "Open"},
                                           {"Homepage:", 508, Kind::LongText, 521, "Open"}},
                                          captionTag));
    // Takes up the spare height, so the visible groups stay at the top instead of spreading out.
    leftLayout->addStretch(1);
    firstLayout->addWidget(left);

    // The overlay (the first scroll view of the tab), then the release notes.
    auto *right = new QWidget(first);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    m_overlay = new QTextBrowser(right);
    m_overlay->setObjectName(QStringLiteral("informationOverlay"));
    // Without this QTextBrowser would try to load a clicked link into itself and replace the
    // notice. A click still emits anchorClicked, for a receiver to handle.
    m_overlay->setOpenLinks(false);
    m_overlay->setAccessibleName(localized(QStringLiteral("Important Information")));
    // As tall as its text (at most 190), so the release notes begin right below it.
    m_overlay->setFixedHeight(190);
    // The height computed below counts the text and the frame but no scroll bar, which would cover
    // the last line.
    m_overlay->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Adds the frame's two edges to the text height, rounded up, and caps the sum. With a frame 1
    // wide, a text 80.4 high gives 81 + 2 = 83, while one 240 high gives 242 and is held at 190,
    // where it scrolls. The connection belongs to the present document's layout, so giving the
    // overlay another document would end the resizing; setting new text does not.
    connect(m_overlay->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, m_overlay,
            [overlay = m_overlay](const QSizeF &size) {
                overlay->setFixedHeight(std::min(190, int(std::ceil(size.height())) + 2 * overlay->frameWidth()));
            });
    m_overlay->hide();
    rightLayout->addWidget(m_overlay);
    m_webView = WebViews::makeReleaseNotesView(right);
    m_webView->widget()->setObjectName(QStringLiteral("releaseNotesView"));
    m_webView->widget()->setAccessibleName(localized(QStringLiteral("Release Notes")));
    rightLayout->addWidget(m_webView->widget(), 1);
    firstLayout->addWidget(right, 1);
    m_tabView->addTab(first, localized(QStringLiteral("Update")));

    // The second tab: the application. Its information column is made before
    // the settings column (so the description is the tab's first text view) and
    // shown on the right.
    auto *second = new QWidget(m_tabView);
    auto *secondLayout = new QHBoxLayout(second);
    QWidget *information = makeInformationColumn(second);
    // The caption counter goes on here after the 56 captions of the first tab. The information
    // column does not use it, so building that column first does not change the numbers.
    QWidget *settings = makeSettingsColumn(second, captionTag);
    // The place on screen comes from the order of these two calls, whereas a search among the
    // children follows the order in which they were created; the two orders differ on purpose.
    secondLayout->addWidget(settings, 0);
    secondLayout->addWidget(information, 1);
    m_tabView->addTab(second, localized(QStringLiteral("App")));

    auto *buttons = new QHBoxLayout;
    m_report = new QPushButton(localized(QStringLiteral("Report a Problem\u2026")), this);
    m_report->setObjectName(QStringLiteral("reportProblemButton"));
    setTag(m_report, 5);
    m_close = new QPushButton(localized(QStringLiteral("Close")), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    // Return presses Close unless another push button has the focus.
    m_close->setDefault(true);
    setTag(m_close, 98778);
    buttons->addWidget(m_report);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    // Report uses the same signal as Close; the receiver has to compare the sender with the
    // buttons to know which was pressed.
    connect(m_report, &QPushButton::clicked, this, [this] { emit closePressed(m_report); });
    // The button is made inside makeSettingsColumn, which returns just the column, so it is looked
    // up by name. If the name there changes, the test skips the connection without any message and
    // the button does nothing; rename both together.
    if (auto *manage = findChild<QPushButton *>(QStringLiteral("manageButton")))
        connect(manage, &QPushButton::clicked, this, &AppInfoPanel::managePressed);
    connect(m_close, &QPushButton::clicked, this, [this] { emit closePressed(m_close); });
    // Comes last, when all the content that determines the size the panel needs is in place.
    fitToScreen(this);
}

// Reached by Escape and by closing the window, since QDialog turns both into reject. The base
// method is not called, so the panel stays open until the receiver of the signal closes it; the
// null sender tells it that no button was pressed.
void AppInfoPanel::reject() { emit closePressed(nullptr); }
