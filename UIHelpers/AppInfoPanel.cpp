/*
 * Builds the application info dialog as a fixed set of fields that carry tags and object names but
 * no values yet. Tables of Row entries drive it: the constructor hands each table to
 * makeSourceGroup, or calls makeBundleFacts with its built-in one, both pass the rows to addRows,
 * and addRows has makeField create the value widget. One caption counter runs through all these
 * calls, so the order of construction decides the caption tags. The source groups and the
 * information overlay start hidden. The dialog does not close itself: its two buttons and reject()
 * just emit closePressed.
 */
#include "UIHelpers/AppInfoPanel.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZURLButton.h"
#include "Marlolib/Marlolib/Format.h"
#include "UIHelpers/ReleasenotesWebView.h"
#include "UIHelpers/TooltipControls.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

using namespace marlo;

namespace {

// Picks the widget makeField creates. For Link the button is itself the value field, so it carries
// the row's tag and not a linkTag.
enum class Kind {
    Text,       // a label of plain text
    LongText,   // a field whose tooltip is its text (checksums, addresses)
    Link,       // a link button alone
};

// One row of a block of facts: a caption (tagged from 1001 on, for the fonts of
// long translations), the value field with its tag, and optionally a link button
// beside it.
struct Row {
    // An untranslated UTF-8 text; addRows shows its translation, and makeField reuses it as the
    // field's accessible name.
    const char *caption;
    // Also part of the object name: tag 204 gives "field204".
    int tag;
    Kind kind;
    int linkTag;            // 0: none
    // Read when linkTag is not 0 or when kind is Link; in other rows it may be nullptr.
    const char *linkTitle;  // of the link button
};

// The new field is a child of the cell, but placing it in the cell's layout is left to addRows. It
// holds no value yet; its tag and object name are the handles by which it can be found.
QWidget *makeField(const Row &row, QWidget *cell)
{
    QWidget *field = nullptr;
    if (row.kind == Kind::Link) {
        auto *button = new QZURLButton(cell);
        button->setText(localized(QString::fromUtf8(row.linkTitle)));
        field = button;
    } else if (row.kind == Kind::LongText) {
        auto *text = new QZTooltipTextField(cell);
        field = text;
    } else {
        auto *label = new QLabel(cell);
        // Plain text, so a value containing something like "<b>" appears literally and is not
        // rendered as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        field = label;
    }
    setTag(field, row.tag);
    field->setObjectName(QStringLiteral("field%1").arg(row.tag));
    // The caption is a separate label, so the field gets its text as well, for screen readers. On
    // the Link row the button therefore shows "Open in App Store" but is announced as "Store
    // Page:" (both translated).
    field->setAccessibleName(localized(QString::fromUtf8(row.caption)));
    return field;
}

// A grid of rows inside `body`: caption | cell (field, link button). Each field
// lies in a cell of its own, so the group is three levels above it.
void addRows(QWidget *body, QGridLayout *grid, const QList<Row> &rows, int &captionTag)
{
    // A source group has already put its buttons in row 0, so rowCount() is 1 there and the facts
    // start below them.
    int line = grid->rowCount();
    for (const Row &row : rows) {
        auto *caption = new QLabel(localized(QString::fromUtf8(row.caption)), body);
        caption->setTextFormat(Qt::PlainText);
        caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
        // Counted for each row, whether or not a tag is then set. The tables in this dialog add up
        // to 64 rows, so the tags run from 1001 to 1064 and stay under the limit tested next.
        ++captionTag;
        if (captionTag <= 1072) setTag(caption, captionTag);
        auto *cell = new QWidget(body);
        auto *cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(4);
        // The stretch gives the field the spare width of the cell; a link button beside it keeps
        // its natural size.
        cellLayout->addWidget(makeField(row, cell), 1);
        // Row 204, for example, gets "field204" and beside it the button "link220"; with linkTag 0
        // the field has the cell to itself.
        if (row.linkTag) {
            auto *button = new QZURLButton(cell);
            button->setText(localized(QString::fromUtf8(row.linkTitle)));
            button->setAccessibleName(button->text());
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
    // Used for both tabs, so the tags 1 to 9 and the names "field1" to "field9" occur twice in the
    // dialog. A lookup has to start from the page of the wanted tab to hit the right field.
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
    // base is the hundred of the group's tags: 300 gives the object name "sourceGroup301", the
    // info buttons 310 to 312 and the label 315. The tags in rows must keep clear of those button
    // and label numbers. The group itself gets no tag, so 301 remains free for a field.
    auto *group = new QGroupBox(title, parent);
    group->setObjectName(QStringLiteral("sourceGroup%1").arg(base + 1));
    auto *groupLayout = new QVBoxLayout(group);
    auto *body = new QWidget(group);
    auto *grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(1, 1);

    // A child of body, not of the group, which puts the info buttons and the source label as deep
    // below the group as the fields are: three levels.
    auto *buttons = new QWidget(body);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    const struct {
        int tag;
        QString title;
    } infoButtons[] = {{base + 10, localized(QStringLiteral("Source"))},
                       {base + 11, badge},
                       {base + 12, localized(QStringLiteral("Updatable"))}};
    for (const auto &info : infoButtons) {
        auto *button = new QZTooltipButton(info.title, buttons);
        setTag(button, info.tag);
        button->setObjectName(QStringLiteral("info%1").arg(info.tag));
        button->setAccessibleName(info.title);
        buttonRow->addWidget(button);
    }
    auto *label = new QLabel(sourceLabel, buttons);
    label->setTextFormat(Qt::PlainText);
    setTag(label, base + 15);
    label->setObjectName(QStringLiteral("sourceLabel%1").arg(base + 15));
    buttonRow->addWidget(label, 1);
    // Spans the caption and the value column of row 0.
    grid->addWidget(buttons, 0, 0, 1, 2);
    addRows(body, grid, rows, captionTag);
    groupLayout->addWidget(body);
    // Hidden explicitly, so showing the dialog does not reveal the group; it needs a show() of its
    // own.
    group->hide();
    return group;
}

} // namespace

AppInfoPanel::AppInfoPanel(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("appInfoPanel"));
    setWindowTitle(localized(QStringLiteral("App Info")));
    // Blocks the parent window while open, but not unrelated windows of the application.
    setWindowModality(Qt::WindowModal);
    resize(940, 680);
    // Passed by reference through each block below, so inserting a row renumbers the captions
    // after it: the first bundle block takes 1001 to 1009, the first source group 1010 to 1019,
    // and the second group starts at 1020.
    int captionTag = 1000;   // the captions are tagged 1001 on

    auto *layout = new QVBoxLayout(this);
    m_tabView = new QTabWidget(this);
    m_tabView->setObjectName(QStringLiteral("infoTabView"));
    layout->addWidget(m_tabView, 1);

    // The first tab: the update.
    auto *first = new QWidget(m_tabView);
    auto *firstLayout = new QHBoxLayout(first);
    auto *left = new QWidget(first);
    // Fixed, so long values cannot take width from the release notes, which get whatever remains.
    left->setFixedWidth(430);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(makeBundleFacts(left, captionTag));

    // The one table with a Link row: tag 130 is the button itself, while the website row has field
    // 108 with the separate link button 121 beside it.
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
    // The tags do not simply follow the row order: the release date is 233 here, not 203, and the
    // link buttons count from 220. Code that looks up a field needs the exact number from the
    // table.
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
    // Here 333 is the release notes, with link button 334, and the release date is 301. In the
    // groups based on 200 and 500 the tag ending in 33 is the date, so a tag cannot be carried
    // from one group to another by changing its hundred.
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
    // Download has tag 504 yet stands after 507: the position in the table sets the order on
    // screen, the tag just identifies the field.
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
    // Keeps the visible groups together at the top; hidden ones take no room in the layout.
    leftLayout->addStretch(1);
    firstLayout->addWidget(left);

    // The overlay (the first scroll view of the tab), then the release notes.
    auto *right = new QWidget(first);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    // While it is hidden, the release notes have the whole column; once shown, it takes at most
    // 190 pixels of the height.
    m_overlay = new QTextBrowser(right);
    m_overlay->setObjectName(QStringLiteral("informationOverlay"));
    // A clicked link does not navigate inside the overlay. The browser just emits anchorClicked,
    // and opening the address is up to whoever handles that signal.
    m_overlay->setOpenLinks(false);
    m_overlay->setMaximumHeight(190);
    m_overlay->setAccessibleName(localized(QStringLiteral("Important Information")));
    m_overlay->hide();
    rightLayout->addWidget(m_overlay);
    m_webView = new ReleasenotesWebView(right);
    m_webView->setObjectName(QStringLiteral("releaseNotesView"));
    m_webView->setAccessibleName(localized(QStringLiteral("Release Notes")));
    rightLayout->addWidget(m_webView, 1);
    firstLayout->addWidget(right, 1);
    m_tabView->addTab(first, localized(QStringLiteral("Update")));

    // The second tab: the application.
    auto *second = new QWidget(m_tabView);
    auto *secondLayout = new QVBoxLayout(second);
    // The field tags repeat those of the first tab, but the captions go on counting, from 1056 to
    // 1064.
    secondLayout->addWidget(makeBundleFacts(second, captionTag));
    const struct {
        int tag;
        const char *title;
    } headings[] = {{56001, "Update Settings"}, {56002, "Information"}};
    // These labels do not advance captionTag; their tags lie far outside the ranges of the fields
    // and captions.
    for (const auto &heading : headings) {
        auto *label = new QLabel(localized(QString::fromUtf8(heading.title)), second);
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        setTag(label, heading.tag);
        secondLayout->addWidget(label);
    }
    secondLayout->addStretch(1);
    m_tabView->addTab(second, localized(QStringLiteral("App")));

    auto *buttons = new QHBoxLayout;
    m_report = new QPushButton(localized(QStringLiteral("Report a Problem\u2026")), this);
    m_report->setObjectName(QStringLiteral("reportProblemButton"));
    // The "Date:" field has tag 5 too, on both tabs; the object name tells the button apart.
    setTag(m_report, 5);
    m_close = new QPushButton(localized(QStringLiteral("Close")), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    // Return presses Close unless another auto-default button has the focus.
    m_close->setDefault(true);
    buttons->addWidget(m_report);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    // The signal carries the pressed button, so one handler can tell a report from a close.
    // Nothing is hidden here; that is left to the receiver.
    connect(m_report, &QPushButton::clicked, this, [this] { emit closePressed(m_report); });
    connect(m_close, &QPushButton::clicked, this, [this] { emit closePressed(m_close); });
}

// Replaces QDialog's own reject(), which would hide the dialog. Escape arrives here, and so does
// the window's close button through QDialog's default close handling, which ignores the close
// while the dialog is still visible. The null argument means that no button was pressed, so a
// receiver must test it before use.
void AppInfoPanel::reject() { emit closePressed(nullptr); }
