// The name and update cells painted by the delegate: their layout, clicks on their
// parts, tooltips, a running update's bar, and a picture of a few rows.
#include "UIHelpers/Blocks/ObservedProgress.h"
#include "UIHelpers/Blocks/SmallViews.h"
#include "UIHelpers/Blocks/TableCells.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTesting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolTip>

namespace {

// Fixture for tests that create widgets. The cast gives null both when there is no application
// object and when there is only a QCoreApplication, and the skip in SetUp then keeps the test body
// from running, so no widget is built without a QApplication.
class TableCells : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    }
};

// Builds a name cell with no icon, two badges and two dots, the third colour being left invalid.
// The name also goes into the tooltip's path: "Tessera" gives "/Applications/Tessera.app [Apple
// Silicon]", which the tooltip test compares in full.
AppNameTableCellView nameCell(const QString &text)
{
    AppNameTableCellView cell;
    cell.text = text;
    cell.toolTip = QStringLiteral("/Applications/%1.app [Apple Silicon]").arg(text);
    cell.architectureBadge = QStringLiteral("appbadge_arm");
    cell.bitBadge = QStringLiteral("appbadge_64bit");
    cell.tagColors = {QColor(Qt::red), QColor(Qt::blue), QColor()};
    return cell;
}

// The same, with a plain blue icon.
AppNameTableCellView nameCellWithIcon(const QString &text)
{
    AppNameTableCellView cell = nameCell(text);
    cell.icon = QImage(32, 32, QImage::Format_ARGB32);
    // A QImage made from a size has undefined pixels until it is filled, so the fill also makes
    // the painted rows the same from run to run.
    cell.icon.fill(QColor(90, 140, 220));
    return cell;
}

// Builds an update cell in button mode. The tests also call it with an empty title just to ask
// layout() for the button's rectangle, which holds as long as the title has no say in the
// geometry; the grey look does change it.
UpdateButtonCellView buttonCell(const QString &title, bool grey = false, bool enabled = true)
{
    UpdateButtonCellView cell;
    cell.mode = UpdateButtonCellView::Mode::Button;
    cell.title = title;
    cell.isGrey = grey;
    cell.enabled = enabled;
    cell.toolTip = QStringLiteral("Download Host: downloads.example.com (2.5 MB)");
    return cell;
}

// Builds an update cell that shows a running update. An empty snapshot is enough where only the
// places of the bar and the stop button are wanted, since the tests expect these not to depend on
// the fraction.
UpdateButtonCellView progressCell(const ProgressSnapshot &state)
{
    UpdateButtonCellView cell;
    cell.mode = UpdateButtonCellView::Mode::Progress;
    cell.progress = state;
    cell.stopToolTip = QStringLiteral("Cancel Update");
    return cell;
}

// A table of two columns (name, update) painted by the delegate.
struct CellTable {
    // The model is declared before the view, so it is destroyed after it and the view never
    // outlives the data it shows.
    QStandardItemModel model{0, 2};
    QTableView view;
    // Owned by the view through its parent; setItemDelegate() itself takes no ownership. The tests
    // keep this pointer to spy on the signals and to call paint() directly.
    CellViewDelegate *delegate;

    CellTable()
    {
        delegate = new CellViewDelegate(&view);
        view.setItemDelegate(delegate);
        view.setModel(&model);
        view.setMouseTracking(true);
        view.verticalHeader()->setDefaultSectionSize(36);
        view.verticalHeader()->hide();
        view.setColumnWidth(0, 300);
        view.setColumnWidth(1, 150);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        model.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Update")});
    }
    // Stores each cell as a whole value in a QVariant under CellViewRole, where the delegate finds
    // it. The items are made with new and not deleted here because appendRow() hands them to the
    // model.
    void addRow(const AppNameTableCellView &name, const UpdateButtonCellView &update)
    {
        auto *n = new QStandardItem;
        n->setData(QVariant::fromValue(name), CellViewRole);
        auto *u = new QStandardItem;
        u->setData(QVariant::fromValue(update), CellViewRole);
        model.appendRow({n, u});
    }
    // Sizes the view before it is shown, then runs the event loop until it is visible, so that
    // cellRect() is asked about a table that has been laid out. The two columns take 300 + 150 =
    // 450 of the 470 points, so both fit without scrolling sideways.
    void show()
    {
        view.resize(470, 240);
        view.show();
        TestSupport::runEventLoopUntil([this] { return view.isVisible(); });
    }
    // The rectangle is in the viewport's coordinates, the same ones the mouse and help events use,
    // so a layout computed from it gives points that can be clicked as they are.
    QRect cellRect(int row, int column) const { return view.visualRect(model.index(row, column)); }
};

} // namespace

TEST_F(TableCells, NameCellPutsBadgesAfterTheNameAndTheDotsLast)
{
    const QFont font = QApplication::font();
    const AppNameTableCellView cell = nameCell(QStringLiteral("Tessera"));
    const QRect wide(0, 0, 400, 30);
    const auto l = cell.layout(wide, font);
    EXPECT_TRUE(l.icon.isNull());
    // In a wide cell the name gets exactly the width its text needs, not the rest of the cell;
    // that is why the badges follow the name directly.
    EXPECT_EQ(l.text.width(), QFontMetrics(font).horizontalAdvance(QStringLiteral("Tessera")));
    ASSERT_EQ(l.badges.size(), 2);
    EXPECT_EQ(l.badges[0].first, QStringLiteral("appbadge_arm"));
    EXPECT_EQ(l.badges[1].first, QStringLiteral("appbadge_64bit"));
    // QRect::right() is the last column inside the rectangle, left + width - 1, so the 1 steps to
    // the first free column before the spacing is added.
    EXPECT_EQ(l.badges[0].second.left(), l.text.right() + 1 + AppNameTableCellView::kSpacing);
    EXPECT_GT(l.badges[1].second.left(), l.badges[0].second.right());
    EXPECT_EQ(l.tagColors.size(), QSize(20, 10));
    EXPECT_GT(l.tagColors.left(), l.badges[1].second.right());
    // Both centres are rounded down: the cell's rows 0 to 29 give 14, and a dot rectangle 10 high
    // starting at row 10 covers 10 to 19, which gives 14 too.
    EXPECT_EQ(l.tagColors.center().y(), wide.center().y());

    // A narrow cell shortens the name, never pushes the parts out.
    const QRect narrow(0, 0, 120, 30);
    const auto n = cell.layout(narrow, font);
    EXPECT_LT(n.text.width(), l.text.width());
    EXPECT_LE(n.tagColors.right(), narrow.right());
    // Without colours the dots take no room; with an icon the name moves right.
    AppNameTableCellView plain;
    plain.text = QStringLiteral("Tessera");
    // The image is left unfilled because layout() looks at no pixels here: a non-null icon is
    // enough to reserve its place, and 32 x 32 pixels still get a 16 x 16 slot.
    plain.icon = QImage(32, 32, QImage::Format_ARGB32);
    const auto p = plain.layout(wide, font);
    EXPECT_TRUE(p.tagColors.isNull());
    EXPECT_EQ(p.icon.size(), QSize(16, 16));
    EXPECT_GT(p.text.left(), p.icon.right());
}

TEST_F(TableCells, UpdateCellPlacesButtonOrBarAndStopButton)
{
    const QRect cell(200, 36, 150, 36);
    const auto plain = buttonCell(QStringLiteral("Update App")).layout(cell);
    // The button leaves 6 points free on each side, 150 - 12 = 138. Its 27 points of height in a
    // cell of 36 leave 9 to share out, 5 above (36 + 5 = 41) and 4 below.
    EXPECT_EQ(plain.button, QRect(206, 41, 138, 27));
    const auto grey = buttonCell(QStringLiteral("Cancel Update"), true).layout(cell);
    // The painted cell must use the same change of frame as the ToggleButton widget. With the
    // offsets that widget's own test expects, (206, 41, 138, 27) becomes (211, 37, 128, 33).
    EXPECT_EQ(grey.button, ToggleButton::frameForLook(plain.button, false, true));
    const auto bar = progressCell({0.4, false, false}).layout(cell);
    EXPECT_TRUE(bar.button.isNull());
    EXPECT_EQ(bar.stopButton.right(), cell.right() - UpdateButtonCellView::kMargin);
    EXPECT_LT(bar.bar.right(), bar.stopButton.left());
    // A cell whose mode was never set has no button, so its rectangle is null and there is nothing
    // to hit.
    UpdateButtonCellView hidden;
    EXPECT_TRUE(hidden.layout(cell).button.isNull());
}

TEST_F(TableCells, ClicksReachTheirPartOnlyWhenPressedAndReleasedOnIt)
{
    CellTable table;
    table.addRow(nameCell(QStringLiteral("Tessera")), buttonCell(QStringLiteral("Update App")));
    table.addRow(nameCell(QStringLiteral("Orvel")), buttonCell(QStringLiteral("Waiting…"), false, false));
    table.addRow(nameCell(QStringLiteral("Brindle")), progressCell({0.5, false, false}));
    table.show();
    QSignalSpy update(table.delegate, &CellViewDelegate::updateButtonClicked);
    QSignalSpy stop(table.delegate, &CellViewDelegate::stopButtonClicked);
    QSignalSpy badge(table.delegate, &CellViewDelegate::badgeClicked);
    QWidget *viewport = table.view.viewport();

    // The delegate paints the button, so there is no child widget to click. The test works out the
    // rectangle with the same layout() from the cell's place in the viewport and sends the mouse
    // events to the viewport.
    const QRect button0 = buttonCell(QString()).layout(table.cellRect(0, 1)).button;
    QTest::mouseClick(viewport, Qt::LeftButton, {}, button0.center());
    ASSERT_EQ(update.count(), 1);
    EXPECT_EQ(update.at(0).at(0).value<QModelIndex>().row(), 0);

    // Pressed on the button, released beside it: no click.
    QTest::mousePress(viewport, Qt::LeftButton, {}, button0.center());
    // The spies are not reset between the steps, so a count that stays at 1 means this release in
    // the name column added no second signal.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, table.cellRect(0, 0).center());
    EXPECT_EQ(update.count(), 1);

    // A disabled button takes no click.
    const QRect button1 = buttonCell(QString()).layout(table.cellRect(1, 1)).button;
    QTest::mouseClick(viewport, Qt::LeftButton, {}, button1.center());
    EXPECT_EQ(update.count(), 1);

    const QRect stop2 = progressCell({}).layout(table.cellRect(2, 1)).stopButton;
    QTest::mouseClick(viewport, Qt::LeftButton, {}, stop2.center());
    ASSERT_EQ(stop.count(), 1);
    EXPECT_EQ(stop.at(0).at(0).value<QModelIndex>().row(), 2);

    // Where the badges are depends on the width of the name, so this layout needs the row's own
    // text and the view's font; another name would move the click off the badge.
    const auto nameLayout = nameCell(QStringLiteral("Orvel")).layout(table.cellRect(1, 0), table.view.font());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, nameLayout.badges[1].second.center());
    ASSERT_EQ(badge.count(), 1);
    EXPECT_EQ(badge.at(0).at(0).value<QModelIndex>().row(), 1);
    // The signal carries the badge's name after the index, which tells apart the badges of one
    // row: the second rectangle must report the second badge.
    EXPECT_EQ(badge.at(0).at(1).toString(), QStringLiteral("appbadge_64bit"));
    // A click on the name itself is the table's (it selects the row).
    QTest::mouseClick(viewport, Qt::LeftButton, {}, nameLayout.text.center());
    // value(0) gives an invalid index, whose row is -1, when nothing is selected, so a missing
    // selection fails the comparison instead of reading past the end of the list.
    EXPECT_EQ(table.view.selectionModel()->selectedRows().value(0).row(), 1);
    EXPECT_EQ(badge.count(), 1);
}

// Space or Return on the one selected row presses its update cell's button as a
// click does: the update button when it is enabled, a running update's stop
// button; nothing for a disabled or hidden button, no selection, several rows,
// or a key with a modifier, and then the view's own key handling goes on.
TEST_F(TableCells, SpaceOrReturnOnTheSelectedRowPressesItsButton)
{
    CellTable table;
    table.addRow(nameCell(QStringLiteral("Tessera")), buttonCell(QStringLiteral("Update App")));
    table.addRow(nameCell(QStringLiteral("Orvel")), buttonCell(QStringLiteral("Waiting…"), false, false));
    table.addRow(nameCell(QStringLiteral("Brindle")), progressCell({0.5, false, false}));
    table.addRow(nameCell(QStringLiteral("Quill")), UpdateButtonCellView{});
    // As the application tables: rows chosen several at a time, no cell editing.
    table.view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // QStandardItem is editable by default and a table view starts editing on any key, so without
    // this Space or a letter could open an editor instead of reaching the handling under test.
    table.view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    table.show();
    enum class Pressed { Update, Stop, Nothing };
    struct Case {
        const char *what;
        QList<int> selected;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Pressed pressed;
    };
    // Enter on the keypad arrives with KeypadModifier set and must still press the button, so a
    // plain check for "no modifiers" would be too strict. Shift and Ctrl must block the press.
    const Case cases[] = {
        {"Space on an enabled button", {0}, Qt::Key_Space, Qt::NoModifier, Pressed::Update},
        {"Return on it", {0}, Qt::Key_Return, Qt::NoModifier, Pressed::Update},
        {"Enter of the keypad", {0}, Qt::Key_Enter, Qt::KeypadModifier, Pressed::Update},
        {"Space on a running update", {2}, Qt::Key_Space, Qt::NoModifier, Pressed::Stop},
        {"Return on it", {2}, Qt::Key_Return, Qt::NoModifier, Pressed::Stop},
        {"a disabled button", {1}, Qt::Key_Space, Qt::NoModifier, Pressed::Nothing},
        {"no button", {3}, Qt::Key_Return, Qt::NoModifier, Pressed::Nothing},
        {"no selection", {}, Qt::Key_Space, Qt::NoModifier, Pressed::Nothing},
        {"two rows", {0, 2}, Qt::Key_Space, Qt::NoModifier, Pressed::Nothing},
        {"Shift+Space extends the selection", {0}, Qt::Key_Space, Qt::ShiftModifier, Pressed::Nothing},
        {"Ctrl+Return", {0}, Qt::Key_Return, Qt::ControlModifier, Pressed::Nothing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        table.view.clearSelection();
        for (int row : c.selected) table.view.selectionModel()->select(table.model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current cell without touching the selection. For "no selection",
        // value(0, 0) falls back to row 0, whose button is enabled: the current cell sits on a
        // button that could be pressed, and still nothing may happen, because the selection
        // decides.
        table.view.selectionModel()->setCurrentIndex(table.model.index(c.selected.value(0, 0), 0), QItemSelectionModel::NoUpdate);
        // New spies for each case start from zero, so the counts below belong to this one key
        // press.
        QSignalSpy update(table.delegate, &CellViewDelegate::updateButtonClicked);
        QSignalSpy stop(table.delegate, &CellViewDelegate::stopButtonClicked);
        QTest::keyClick(&table.view, c.key, c.modifiers);
        EXPECT_EQ(update.count(), c.pressed == Pressed::Update ? 1 : 0);
        EXPECT_EQ(stop.count(), c.pressed == Pressed::Stop ? 1 : 0);
        const QSignalSpy &fired = c.pressed == Pressed::Stop ? stop : update;
        // EXPECT_EQ lets the test go on after a failure, so the empty check keeps at(0) from
        // reading a signal that never came. The index expected is in column 1, the update cell,
        // though the current cell is in column 0.
        if (c.pressed != Pressed::Nothing && !fired.isEmpty())
            EXPECT_EQ(fired.at(0).at(0).value<QModelIndex>(), table.model.index(c.selected.at(0), 1));
    }

    // Without a button to press, Space is the view's: it selects the current row.
    table.view.clearSelection();
    // Row 3 holds a default update cell without a button. It is made current but not selected, so
    // a selected row 3 afterwards can only come from the view handling Space itself.
    table.view.selectionModel()->setCurrentIndex(table.model.index(3, 0), QItemSelectionModel::NoUpdate);
    QTest::keyClick(&table.view, Qt::Key_Space);
    EXPECT_EQ(table.view.selectionModel()->selectedRows().value(0).row(), 3);

    // A key held down presses once.
    table.view.selectRow(0);
    QSignalSpy update(table.delegate, &CellViewDelegate::updateButtonClicked);
    for (bool repeat : {false, true, true}) {
        // keyClick() sends a press and a release and cannot mark a press as repeated, so the
        // events are built by hand: one first press and two auto-repeats with no release between
        // them, as from a key held down. Three events must give one signal.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), repeat);
        QApplication::sendEvent(&table.view, &press);
    }
    EXPECT_EQ(update.count(), 1);
}

// A space typed right after a letter belongs to the name being typed (the view
// finds the row it begins): it presses no button. On its own it does.
TEST_F(TableCells, ASpaceInATypedNameIsNoPress)
{
    CellTable table;
    table.addRow(nameCell(QStringLiteral("Tessera")), buttonCell(QStringLiteral("Update App")));
    table.view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    table.show();
    const int interval = QApplication::keyboardInputInterval();
    // The interval decides how long after a letter the next key still counts as part of the same
    // typed name. Ten minutes keeps a slow run from ending the typing early. The setting is
    // application-wide, so the old value is put back at the end.
    QApplication::setKeyboardInputInterval(600000);
    // Row 0 is selected and its button enabled, so each Space below would press it if the typing
    // before it did not count.
    table.view.selectRow(0);
    QSignalSpy update(table.delegate, &CellViewDelegate::updateButtonClicked);
    QTest::keyClick(&table.view, Qt::Key_T, Qt::NoModifier);
    QTest::keyClick(&table.view, Qt::Key_Space);
    // The second Space checks that the first one did not end the typing: a space goes on with the
    // name just as a letter does.
    QTest::keyClick(&table.view, Qt::Key_Space);
    EXPECT_EQ(update.count(), 0);
    // Any other key ends the typing.
    QTest::keyClick(&table.view, Qt::Key_Down);
    // Selecting the row again makes the last Space start from one selected row, whatever Down did
    // to the selection.
    table.view.selectRow(0);
    QTest::keyClick(&table.view, Qt::Key_Space);
    EXPECT_EQ(update.count(), 1);
    QApplication::setKeyboardInputInterval(interval);
}

TEST_F(TableCells, TooltipsBelongToTheirParts)
{
    // All the cases share this one rectangle, and the layouts are computed from it, so their
    // points match what toolTipAt() works out from the same rectangle.
    const QRect cell(0, 0, 150, 36);
    const QVariant button = QVariant::fromValue(buttonCell(QStringLiteral("Update App")));
    const QVariant running = QVariant::fromValue(progressCell({0.3, false, false}));
    const QVariant name = QVariant::fromValue(nameCell(QStringLiteral("Tessera")));
    const auto buttonLayout = buttonCell(QString()).layout(cell);
    const auto runningLayout = progressCell({}).layout(cell);
    struct Case {
        // Only a reference is kept, so the three variants above must live as long as the table of
        // cases.
        const QVariant &value;
        QPoint at;
        QString text;
    };
    // A button's tooltip covers only the button: in this cell it starts at (6, 5), so (2, 2)
    // misses it. The name cell's tooltip covers the whole cell, which the point near the lower
    // right corner checks.
    const Case cases[] = {
        {button, buttonLayout.button.center(), QStringLiteral("Download Host: downloads.example.com (2.5 MB)")},
        {button, QPoint(2, 2), QString()},   // beside the button: none
        {running, runningLayout.stopButton.center(), QStringLiteral("Cancel Update")},
        {running, runningLayout.bar.center(), QString()},
        {name, QPoint(140, 30), QStringLiteral("/Applications/Tessera.app [Apple Silicon]")},
    };
    for (const Case &c : cases) EXPECT_EQ(CellViewDelegate::toolTipAt(c.value, cell, c.at).first, c.text);

    // Shown by the table over the button.
    CellTable table;
    table.addRow(nameCell(QStringLiteral("Tessera")), buttonCell(QStringLiteral("Update App")));
    table.show();
    QWidget *viewport = table.view.viewport();
    const QPoint p = buttonCell(QString()).layout(table.cellRect(0, 1)).button.center();
    // The event needs the same point twice, in the viewport's coordinates to find the cell and in
    // screen coordinates to place the tip. Sending it directly avoids waiting for the hover delay.
    QHelpEvent event(QEvent::ToolTip, p, viewport->mapToGlobal(p));
    QApplication::sendEvent(viewport, &event);
    EXPECT_TRUE(TestSupport::runEventLoopUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Download Host: downloads.example.com (2.5 MB)"));
    // The tooltip is shared by the whole application, so it is hidden here and does not linger
    // into later tests.
    QToolTip::hideText();
}

// A model row that follows a running update through a tracker, as the tables do.
TEST_F(TableCells, RunningUpdateCellFollowsItsProgress)
{
    CellTable table;
    table.addRow(nameCell(QStringLiteral("Brindle")), progressCell({}));
    Platform::Progress progress(100);
    QStandardItem *item = table.model.item(0, 1);
    // The callback keeps a bare pointer to an item the model owns. That holds because the tracker
    // is declared after the table and the progress, and so is destroyed before both.
    ProgressTracker tracker(&progress, [item](const ProgressSnapshot &state) {
        // The whole cell is replaced at each report, not changed in place: setData() is what tells
        // the view to repaint it.
        item->setData(QVariant::fromValue(progressCell(state)), CellViewRole);
    });
    // 40 of 100 units give 0.4. No event loop runs between this and the check, so the tracker has
    // to report before the setter returns.
    progress.setCompletedUnitCount(40);
    EXPECT_DOUBLE_EQ(item->data(CellViewRole).value<UpdateButtonCellView>().progress.fraction, 0.4);
    // A negative total means the amount of work is unknown, so no fraction can be computed and the
    // cell must turn indeterminate.
    progress.setTotalUnitCount(-1);
    EXPECT_TRUE(item->data(CellViewRole).value<UpdateButtonCellView>().progress.indeterminate);
}

// Rows are chosen whole: the current cell is painted as any other, with no focus
// frame inside the row (beside an icon it showed as a stray box).
TEST_F(TableCells, TheCurrentCellDrawsNoFocusFrame)
{
    TestSupport::ScopedPalette light(TestSupport::ScopedPalette::Light);
    CellTable table;
    table.addRow(nameCellWithIcon(QStringLiteral("Tessera")), buttonCell(QStringLiteral("Update App")));
    // This row has no value under CellViewRole, only an ordinary icon and text, so the delegate's
    // handling of plain items is checked along with its own cells.
    auto *iconOnly = new QStandardItem;
    QPixmap icon(32, 32);
    icon.fill(QColor(200, 80, 40));
    iconOnly->setData(QIcon(icon), Qt::DecorationRole);
    table.model.appendRow({iconOnly, new QStandardItem(QStringLiteral("1.0"))});
    table.view.setIconSize(QSize(32, 32));
    table.show();
    for (const QModelIndex &index : {table.model.index(0, 0), table.model.index(1, 0), table.model.index(1, 1)}) {
        QStyleOptionViewItem option;
        option.initFrom(&table.view);
        option.widget = &table.view;
        option.rect = QRect(QPoint(0, 0), QSize(120, 36));
        option.decorationSize = QSize(32, 32);
        option.state |= QStyle::State_Enabled | QStyle::State_Active;
        // Paints the cell on a fresh white image, adding the focus state on request. Everything
        // else is the same for both calls, so comparing the images pixel by pixel shows any trace
        // of a focus frame.
        const auto paint = [&](bool focused) {
            QImage image(option.rect.size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QStyleOptionViewItem shown(option);
            if (focused) shown.state |= QStyle::State_HasFocus;
            QPainter painter(&image);
            table.delegate->paint(&painter, shown, index);
            return image;
        };
        EXPECT_EQ(paint(true), paint(false)) << index.row() << "," << index.column();
    }
}

TEST_F(TableCells, RowsOfCellsPicture)
{
    // A fixed light palette keeps the picture from depending on the system's colour scheme; it
    // lasts until the end of the test.
    TestSupport::ScopedPalette light(TestSupport::ScopedPalette::Light);
    CellTable table;
    table.addRow(nameCellWithIcon(QStringLiteral("Tessera")), buttonCell(QStringLiteral("Update App")));
    // The four rows differ on purpose: an icon with an enabled button, a store badge with the grey
    // look, a discontinued app without dots beside a running bar, and a bare name without a
    // button, which is also the selected row.
    AppNameTableCellView second = nameCell(QStringLiteral("Orvel Studio"));
    second.architectureBadge = QStringLiteral("appbadge_intel");
    second.bitBadge.clear();
    second.appStoreBadge = QStringLiteral("appbadge_appstore");
    second.tagColors = {QColor(230, 70, 60), QColor(250, 190, 40), QColor(60, 170, 90)};
    table.addRow(second, buttonCell(QStringLiteral("Cancel Update"), true));
    AppNameTableCellView third = nameCell(QStringLiteral("Brindle"));
    third.discontinuedBadge = QStringLiteral("appbadge_discontinued");
    third.bitBadge = QStringLiteral("appbadge_32bit");
    third.tagColors = {QColor(), QColor(), QColor()};
    table.addRow(third, progressCell({0.4, false, false}));
    AppNameTableCellView fourth;
    fourth.text = QStringLiteral("Quillworth");
    table.addRow(fourth, UpdateButtonCellView());
    table.view.selectRow(3);
    table.show();
    const QImage picture = TestSupport::saveScreenshot(&table.view, QStringLiteral("table_cells"));
    ASSERT_FALSE(picture.isNull());
    // The picture is measured in device pixels, so on a screen with a ratio of 2 it is 940 x 480;
    // dividing by the ratio gives back the size set in show().
    EXPECT_EQ(picture.size() / picture.devicePixelRatio(), QSize(470, 240));
    EXPECT_FALSE(TestSupport::isBlank(picture));
}
