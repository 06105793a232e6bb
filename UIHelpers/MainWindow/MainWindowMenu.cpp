// The main window's per-application menu (the table's right click and the menu
// button share one menu), the touch bar's model, the double click, and the menu
// commands the application delegate forwards to the window.
#include "UIHelpers/MainWindow/MainWindow.h"

#include "DataModel/UserConfigurableBranchTracking.h"
#include "Installation/LaunchUpdaterHelper.h"
#include "Installation/ManualUpdateHelper.h"
#include "Inventory/FinderTags.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Application.h"
#include "Platform/Paths.h"
#include "Platform/Workspace.h"
#include "UIHelpers/MainWindow/AppTableColumns.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QSet>
#include <QStringListModel>
#include <QToolButton>

using namespace marlo;
using namespace AppContextMenu;

namespace {

// The fingerprint of the selection a menu was opened for, kept on the menu
// while it is open.
const char *const kFingerprintProperty = "selectionFingerprint";
// Both identifiers are skipped by applicationsToQuitBeforeShutdown, so neither this application
// nor the Finder is asked to quit.
const QString kOwnBundleIdentifier = QStringLiteral("com.ombrisk.Velkora");
const QString kFinderBundleIdentifier = QStringLiteral("com.apple.finder");

// Searches depth first and returns the first match; an action that carries a submenu is tested
// itself before the entries below it. Returns null when the menu is null or holds no such tag.
QAction *actionWithTag(QMenu *menu, int tag)
{
    if (!menu) return nullptr;
    for (QAction *action : menu->actions()) {
        // Separators carry no data, and an invalid QVariant converts to 0. Without the validity
        // test a search for tag 0 would return the first separator.
        if (action->data().isValid() && action->data().toInt() == tag) return action;
        if (QMenu *sub = action->menu())
            if (QAction *inner = actionWithTag(sub, tag)) return inner;
    }
    return nullptr;
}

// Opens what a "file://" address of a Finder comment names (a Mac location):
// an application is launched, anything else (a package, a disk image) handed to
// its handler.
bool openInstallerOfComment(const QString &address)
{
    const QUrl url(address);
    if (!url.isLocalFile()) return false;
    const QString path = Platform::macPath(QDir::cleanPath(url.toLocalFile()));
    const QFileInfo item(path);
    if (!item.exists()) return false;
    Platform::Workspace *workspace = Platform::Workspace::sharedWorkspace();
    // An application bundle is a folder, so both conditions must hold; a plain file that merely
    // ends in ".app" goes to its handler instead.
    if (item.isDir() && path.endsWith(QLatin1String(".app"))) return workspace->launchApplication(path);
    return workspace->openURL(QUrl::fromLocalFile(path));
}

} // namespace

// ---- The table's right click

void MyTableView::contextMenuEvent(QContextMenuEvent *event)
{
    // No menu appears without a position or before setupContextMenu has set tableDelegate. The
    // position is in viewport coordinates, which both indexAt in menuForEvent and mapToGlobal
    // below expect.
    const std::optional<QPoint> position = contextMenuPosition(this, event);
    QMenu *menu = tableDelegate && position ? tableDelegate->menuForEvent(*position) : nullptr;
    if (!menu) return;
    menu->popup(viewport()->mapToGlobal(*position));
}

// Prepares the shared menu for a right click and returns it, or null during a scan and for a click
// below the last row. The caller shows it.
QMenu *MainWindow::menuForEvent(const QPoint &position)
{
    if (m_isScanning || !tableView || !contextMenu) return nullptr;
    const QModelIndex index = tableView->indexAt(position);
    if (!index.isValid()) return nullptr;
    QItemSelectionModel *selection = tableView->selectionModel();
    // A click on an unselected row makes that row the whole selection. A click inside a selection
    // of, say, five rows leaves all five selected, so the command applies to them together.
    if (selection && !selection->isRowSelected(index.row(), QModelIndex())) tableView->selectRow(index.row());
    // This has to follow the selection change above, because the item states are computed from the
    // rows selected at this moment.
    updateContextMenuItems(contextMenu);
    return contextMenu;
}

// ---- Building and updating the menu

void MainWindow::setupContextMenu()
{
    // Set before the early return, so the table gets its delegate even when the menu is already
    // built.
    if (tableView) tableView->tableDelegate = this;
    // Building twice would double the items and the connections, and a single click would then run
    // its command twice.
    if (m_contextMenuReady || !contextMenu) return;
    m_contextMenuReady = true;
    QMenu *menu = contextMenu;
    for (const MenuLayoutItem &item : menuLayout()) {
        // Tag 0 in the layout stands for a separator, which gets no data and so is invisible to
        // actionWithTag.
        if (item.tag == 0) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(shownAsWritten(item.title));
        action->setData(item.tag);
        action->setObjectName(QStringLiteral("contextMenuItem%1").arg(item.tag));
        // These three items open a submenu. The two temporary ignore menus have fixed entries,
        // made here once.
        if (item.tag == TagIgnoreUpdateTemporarily || item.tag == TagIgnoreAppTemporarily || item.tag == TagBranchSelector) {
            auto *sub = new QMenu(menu);
            action->setMenu(sub);
            // The branch submenu stays empty here; setupBranchSelectorPopup refills it for the
            // selected application on each menu update.
            if (item.tag == TagBranchSelector) continue;
            const int first = item.tag == TagIgnoreUpdateTemporarily ? TagFirstTemporaryUpdateIgnore : TagFirstTemporaryAppIgnore;
            for (int index = 1; index <= 9; ++index) {
                QAction *entry = sub->addAction(shownAsWritten(temporaryIgnoreTitle(index)));
                // The nine entries take consecutive tags: entry 1 gets the first tag of its range,
                // entry 4 gets first + 3. The index can thus be recovered from the tag alone, so
                // the ranges of the two menus must not overlap.
                entry->setData(first + index - 1);
                entry->setObjectName(QStringLiteral("contextMenuItem%1").arg(first + index - 1));
            }
        }
    }
    // One handler serves the whole menu, since QMenu::triggered also reports actions chosen in its
    // submenus.
    connect(menu, &QMenu::triggered, this, [this, menu](QAction *action) {
        // Branch entries carry a bundle identifier instead of a tag and have their own connection.
        // Read as a number, such a string would give 0 and reach menuClicked as a bogus tag.
        if (action->property("branchItem").toBool()) return;
        if (action->data().isValid()) menuClicked(action->data().toInt(), menu);
    });
    // Runs on each opening, whether the menu was opened by the right click, the button or
    // menuOpenAppMenu.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuWillOpen(menu); });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        // The chosen item's action runs after the menu hid: the fingerprint goes
        // once that has run.
        QPointer<QMenu> closing(menu);
        // The window or the menu may be destroyed before the queued call runs, hence guarded
        // pointers instead of the raw ones.
        QPointer<MainWindow> self(this);
        QMetaObject::invokeMethod(
            this, [self, closing] { if (self && closing) self->menuDidClose(closing); }, Qt::QueuedConnection);
    });
    // The button starts disabled and follows statesChanged from then on: it is enabled while
    // something is selected and no scan runs.
    if (contextMenuButton) {
        contextMenuButton->setEnabled(false);
        connect(this, &MainWindow::statesChanged, this, [this] {
            if (contextMenuButton) contextMenuButton->setEnabled(m_hasSelectedApps && !m_isScanning);
        });
    }
    updateContextMenuItems(menu);
}

// Brings titles, enabled states and visibility in line with the current selection. It is cheap to
// repeat and is called both before the menu is shown and again from menuWillOpen.
void MainWindow::updateContextMenuItems(QMenu *menu)
{
    if (!menu) return;
    const AppInfoList selected = allSelectedAppInfo();
    // Either source is enough: the window's own flag or the engine's report.
    const bool scanning = m_isScanning || (m_engine && m_engine->isCurrentlyScanning());
    m_hasHomepage = homepageFlag(selected);
    const QMap<int, ItemState> states = menuState(selected, scanning);
    for (auto it = states.begin(); it != states.end(); ++it) {
        QAction *action = actionWithTag(menu, it.key());
        // menuState may describe tags that this menu does not hold; these are passed over.
        if (!action) continue;
        // An empty title means that the item keeps the text it has.
        if (!it->title.isEmpty()) action->setText(shownAsWritten(it->title));
        action->setEnabled(it->enabled);
        action->setVisible(it->visible);
    }

    // The release branches of one selected application.
    QAction *branches = actionWithTag(menu, TagBranchSelector);
    if (!branches || !branches->menu()) return;
    // Branches are offered for exactly one selected application. With none or several, null is
    // passed, which empties the submenu and yields false.
    const bool offered = setupBranchSelectorPopup(branches->menu(), selected.size() == 1 ? selected.first() : nullptr);
    branches->setVisible(offered);
    // During a scan the item stays visible but disabled, so the menu keeps its shape.
    branches->setEnabled(offered && !scanning);
}

// Rebuilds the submenu from scratch and tells whether there is anything to choose. On false the
// menu is left empty and the caller hides the item.
bool MainWindow::setupBranchSelectorPopup(QMenu *menu, const AppInfoPtr &app)
{
    if (!menu) return false;
    // Clearing comes before the checks, so entries of a previously selected application cannot
    // linger when this one has no branches.
    menu->clear();
    const QString base = app ? app->baseBidOrCurrentBid() : QString();
    const std::optional<QVariantList> alternatives =
        app ? UserConfigurableBranchTracking::alternativeSupportedBranchesForApp(base) : std::nullopt;
    if (!app || !alternatives || alternatives->isEmpty()) return false;
    // An empty result means that no alternative branch was chosen, which is shown as the main
    // branch being checked.
    const QString chosen = UserConfigurableBranchTracking::userSelectedBranchBIDForAppAtPath(app->path(), base, false);
    const auto addBranch = [this, menu, app](const QString &title, const QString &branchBID, bool checked) {
        QAction *item = menu->addAction(shownAsWritten(title));
        // Marks the entry for the handler in setupContextMenu, which must not treat its data as a
        // command tag.
        item->setProperty("branchItem", true);
        item->setCheckable(true);
        item->setChecked(checked);
        item->setData(branchBID);
        connect(item, &QAction::triggered, this, [this, app, branchBID] { branchSelected(app, branchBID); });
    };
    const QString mainName = UserConfigurableBranchTracking::nameForMainBranch(base);
    // The main branch is represented by an empty identifier; choosing it hands that empty string
    // to branchSelected. A generic title stands in when the branch has no name.
    addBranch(mainName.isEmpty() ? localized(QStringLiteral("Latest Version")) : mainName, QString(), chosen.isEmpty());
    for (const QVariant &entry : *alternatives) {
        const QVariantMap branch = entry.toMap();
        const QString bid = branch.value(QStringLiteral("bi")).toString();
        // The test for an empty choice keeps an entry without an identifier from being checked
        // alongside the main branch.
        addBranch(branch.value(QStringLiteral("bb")).toString(), bid, !chosen.isEmpty() && bid == chosen);
    }
    return true;
}

// Created on first use and owned by the table; null as long as there is no table. The menu is
// handed out without being filled here.
QMenu *MainWindow::branchSelectorPopup()
{
    if (!m_branchSelectorPopup && tableView) {
        m_branchSelectorPopup = new QMenu(tableView);
        m_branchSelectorPopup->setObjectName(QStringLiteral("branchSelectorPopup"));
    }
    return m_branchSelectorPopup;
}

// Refreshes the items and records which selection they describe. menuClicked hands that record to
// guardFor, which can then tell that the selection changed while the menu was open.
void MainWindow::menuWillOpen(QMenu *menu)
{
    if (!menu) return;
    updateContextMenuItems(menu);
    const AppInfoList selected = allSelectedAppInfo();
    if (selected.isEmpty()) {
        // An invalid value removes the property, so a fingerprint from an earlier opening cannot
        // be compared by mistake.
        menu->setProperty(kFingerprintProperty, QVariant());
        return;
    }
    menu->setProperty(kFingerprintProperty, selectionFingerprint(selected));
}

// Called through the event queue after the menu hid; from then on menuClicked finds no fingerprint
// on this menu.
void MainWindow::menuDidClose(QMenu *menu)
{
    if (menu) menu->setProperty(kFingerprintProperty, QVariant());
}

// ---- Running a command

void MainWindow::menuClicked(int tag, QMenu *menu, bool fromTouchBar)
{
    XQ_ASSERT_MAIN_THREAD();
    const AppInfoList selected = allSelectedAppInfo();
    std::optional<QString> fingerprint;
    // Without a menu, or with one that has no fingerprint, the optional stays empty and guardFor
    // has no earlier selection to compare with.
    if (menu && menu->property(kFingerprintProperty).isValid()) fingerprint = menu->property(kFingerprintProperty).toString();
    const bool scanning = m_engine && m_engine->isCurrentlyScanning();
    switch (guardFor(selected, fingerprint, scanning)) {
    case Guard::NoSelection:
    // Both cases end silently: the command would have no target, or a different one from what the
    // user saw when the menu opened.
    case Guard::SelectionChanged:
        return;
    case Guard::Scanning:
        xq_log_level(3, "Error: skipping menuClicked because a %@ is currently in progress",
                     m_engine && m_engine->isCurrentlyUpdating() ? QStringLiteral("UPDATE") : QStringLiteral("SCAN"));
        Platform::Application::beep();
        return;
    case Guard::Run:
        break;
    }
    // Besides the command, the dispatch carries the index of the chosen ignore period, used by the
    // two ignore commands.
    const Dispatch dispatch = dispatchForTag(tag, fromTouchBar);
    switch (dispatch.command) {
    case Command::Reveal: revealAppsInFinder(selected); break;
    case Command::IgnoreApps: appIgnoreTheseApps(selected, dispatch.ignoreIndex); break;
    case Command::IgnoreUpdates: appIgnoreTheseUpdates(selected, dispatch.ignoreIndex); break;
    case Command::Rescan: appRescanThisApp(selected); break;
    case Command::RescanAfterConfigFile: appRescanThisAppAfterUpdatingConfigFile(selected); break;
    // A report concerns one application, so just the first of the selection is used.
    case Command::ReportFeedback: appReportFeedback(selected.first(), false); break;
    case Command::Launch: {
        QPointer<MainWindow> self(this);
        for (const AppInfoPtr &app : selected)
            dispatch_async_main([self, app] {
                if (self) self->appLaunchThisApp(app);
            });
        break;
    }
    case Command::OpenHomepage:
        for (const AppInfoPtr &app : selected) appOpenHomepage(app);
        break;
    case Command::MoveToTrash:
        for (const AppInfoPtr &app : selected) moveToTrash(app);
        break;
    case Command::OpenInfo:
        for (const AppInfoPtr &app : selected) emit infoButtonClicked(app);
        break;
    // menuUpdateApp takes no list; it reads the selection again and treats one application
    // differently from several.
    case Command::Update: menuUpdateApp(); break;
    case Command::None: XQ_CHECK_FAILED("0", makeString("menuClicked: no command for tag %i", tag)); break;
    }
}

// The qualified name is needed: inside the class, the unqualified one would find this method
// itself.
QList<TouchBarButton> MainWindow::touchBarButtons() const { return AppContextMenu::touchBarButtons(allSelectedAppInfo()); }

// ---- The double click

void MainWindow::performDoubleClickAction(const AppInfoPtr &app, int action)
{
    if (!app) return;
    switch (action) {
    case 1: appRescanThisApp(AppInfoList{app}); break;
    case 2: appShowInFinder(app); break;
    case 3: appLaunchThisApp(app); break;
    case 4: appOpenHomepage(app); break;
    default: emit infoButtonClicked(app); break;
    }
}

// The selection is read when the delayed call runs, about a hundredth of a second later, and not
// at the click itself. If nothing is selected by then, nothing happens.
void MainWindow::menuDoubleclickApp()
{
    QPointer<MainWindow> self(this);
    dispatch_after_main(
        [self] {
            if (!self) return;
            if (const AppInfoPtr app = self->selectedAppInfo()) self->performDoubleClickAction(app, self->m_doubleClickAction);
        },
        0.01f);
}

// ---- Menu commands

void MainWindow::menuUpdateApp()
{
    const AppInfoList selected = allSelectedAppInfo();
    if (selected.size() < 2) {
        // The row's own update button: update, cancel the queued one or stop the running one.
        if (const AppInfoPtr app = selectedAppInfo()) buttonUpdateSelectionPressed(app);
        return;
    }
    if (m_engine) m_engine->updateApps(selected, userInteraction());
}

// Opens the shared menu without a mouse position, at the lower right corner of the application's
// name cell. visualRect is in viewport coordinates, hence the viewport's mapToGlobal.
void MainWindow::menuOpenAppMenu()
{
    const AppInfoPtr app = selectedAppInfo();
    if (!app || !tableView || !contextMenu) return;
    const QRect cell = tableView->visualRect(m_model->index(m_model->rowOf(app), AppTableColumns::NameColumn));
    updateContextMenuItems(contextMenu);
    contextMenu->popup(tableView->viewport()->mapToGlobal(cell.bottomRight()));
}

void MainWindow::menuOpenAppInfo()
{
    if (const AppInfoPtr app = selectedAppInfo()) openAppInfo(app);
}

void MainWindow::openAppInfo(const AppInfoPtr &app)
{
    // As the row's information button.
    if (app) emit infoButtonClicked(app);
}

// Passes true as the second argument, where the report command of the context menu passes false.
void MainWindow::openAppFeedback(const AppInfoPtr &app)
{
    if (app) appReportFeedback(app, true);
}

// Prints by enlarging the live table to its full height, rendering it strip by strip and restoring
// it. Returns false without a printer or table, when painting cannot begin, or when ending it
// fails.
bool MainWindow::menuPrint(QPrinter *printer)
{
    if (!printer || !tableView) return false;
    QPainter painter;
    if (!painter.begin(printer)) return false;
    // The whole table, not only what is scrolled into view: laid out at its full
    // height for the print run, then page by page.
    const QSize shown = tableView->size();
    const int rows = m_model->rowCount();
    // Header, rows and both frame edges: a 24 pixel header, 100 rows of 20 and a frame of 1 give
    // 24 + 2000 + 2 = 2026. This relies on rows having the default height.
    const int fullHeight = tableView->horizontalHeader()->height() + rows * tableView->verticalHeader()->defaultSectionSize()
                           + 2 * tableView->frameWidth();
    const Qt::ScrollBarPolicy policy = tableView->verticalScrollBarPolicy();
    // A visible scroll bar would take width from the columns and appear on paper.
    tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolled to the top, so that the first strip starts with the first row.
    tableView->verticalScrollBar()->setValue(0);
    tableView->resize(shown.width(), std::max(fullHeight, 1));
    const QRectF page = printer->pageLayout().paintRectPixels(printer->resolution());
    // Fits the table's width to the page: 2400 printer pixels for an 800 pixel table give a scale
    // of 3. The lower bound of 1 avoids a division by zero.
    const double scale = page.width() / std::max(1, shown.width());
    // The page height in table pixels: 3300 printer pixels at scale 3 hold 1100. The 2026 pixels
    // of the example then take two pages, the second with the remaining 926. At least 1 is needed,
    // or the loop would never advance.
    const int pageHeight = std::max(1, int(page.height() / scale));
    painter.scale(scale, scale);
    for (int top = 0; top < fullHeight; top += pageHeight) {
        // The printer starts with a page already open, so a new one is requested from the second
        // strip on.
        if (top > 0) printer->newPage();
        // render places the top left corner of the source region at the target offset, so each
        // strip begins at the top of its page.
        tableView->render(&painter, QPoint(0, 0), QRegion(0, top, shown.width(), std::min(pageHeight, fullHeight - top)),
                          QWidget::DrawChildren);
    }
    tableView->resize(shown);
    tableView->setVerticalScrollBarPolicy(policy);
    return painter.end();
}

// The choice is stored before the rescan, so that the scan finds the new branch. An empty
// identifier stands for the main branch.
void MainWindow::branchSelected(const AppInfoPtr &app, const QString &branchBID)
{
    if (!app) return;
    UserConfigurableBranchTracking::setUserSelectedBranchBIDForAppAtPath(branchBID, app->path());
    appRescanThisApp(AppInfoList{app});
}

// Gathers the tags found on the known applications that begin with the typed text, ignoring case.
// Duplicates are dropped by exact spelling, so "Work" and "work" can both appear. Empty text
// matches all tags.
QStringList MainWindow::tagCompletions(const QString &substring) const
{
    QSet<QString> seen;
    QStringList found;
    if (!m_engine) return found;
    const QString typed = substring.toLower();
    for (const AppInfoPtr &app : m_engine->allAppInfos()) {
        const TagDictionary appTags = tags(app->URL());
        for (auto it = appTags.begin(); it != appTags.end(); ++it)
            if (it.key().toLower().startsWith(typed) && !seen.contains(it.key())) {
                seen.insert(it.key());
                found << it.key();
            }
    }
    return found;
}

// Offers completion for the last of several comma separated tags. Model and completer belong to
// the field and go with it. Call it once per field, since a second call would add another
// completer with its own connections.
void MainWindow::completeTagsIn(QLineEdit *field)
{
    if (!field) return;
    auto *choices = new QStringListModel(field);
    auto *completer = new QCompleter(choices, field);
    completer->setObjectName(QStringLiteral("tagCompleter"));
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    // setWidget is used instead of QLineEdit::setCompleter, which would match against the entire
    // text and replace all of it with the chosen tag.
    completer->setWidget(field);
    // The tag being typed: after the last comma, without the blanks before it.
    const auto typedTag = [](const QString &text) {
        // For "work, ho" the part after the comma is " ho", trimmed to "ho". Without a comma
        // lastIndexOf gives -1, so the text is taken from position 0.
        return text.mid(text.lastIndexOf(QLatin1Char(',')) + 1).trimmed();
    };
    // textEdited reports the user's typing but not setText, so inserting a chosen tag below does
    // not reopen the list.
    connect(field, &QLineEdit::textEdited, completer, [this, completer, choices, typedTag](const QString &text) {
        const QString typed = typedTag(text);
        // An empty tag has to be caught here, because tagCompletions would answer it with the full
        // list, for instance right after a comma.
        choices->setStringList(typed.isEmpty() ? QStringList() : tagCompletions(typed));
        completer->setCompletionPrefix(typed);
        if (choices->rowCount() > 0) completer->complete();
        else completer->popup()->hide();
    });
    connect(completer, qOverload<const QString &>(&QCompleter::activated), field, [field](const QString &tag) {
        const QString text = field->text();
        const qsizetype comma = text.lastIndexOf(QLatin1Char(','));
        // Keeps everything up to the last comma: choosing "home" for "work, ho" gives "work,
        // home".
        field->setText(comma < 0 ? tag : text.left(comma + 1) + QLatin1Char(' ') + tag);
        // The field's setting follows a finished edit.
        emit field->editingFinished();
    });
}

// Filters the running applications down to those that may be asked to quit. It terminates nothing
// itself; menuAutoUpdateAndShutdown does that with the result.
QList<Platform::Workspace::RunningApplication> MainWindow::applicationsToQuitBeforeShutdown(
    const QList<Platform::Workspace::RunningApplication> &running)
{
    // Against a fixture tree (VELKORA_ROOT) the computer is that tree and the
    // home folder: applications running from anywhere else are not its own.
    const QString root = Platform::macRoot();
    const QString home = Platform::homeDirectory();
    const auto inside = [](const QString &path, const QString &folder) {
        // The added slash makes this a test on whole folder names: "/Users/ann" contains
        // "/Users/ann/Tool.app" but not "/Users/anna/Tool.app".
        return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
    };
    QList<Platform::Workspace::RunningApplication> quit;
    for (const auto &app : running) {
        if (app.bundleIdentifier == kOwnBundleIdentifier || app.bundleIdentifier == kFinderBundleIdentifier) continue;
        // The path is turned back from its mapped form first; under a fixture root it would
        // otherwise not begin with "/System".
        if (Platform::unmappedMacPath(app.bundlePath).startsWith(QLatin1String("/System"))) continue;
        // With an empty root this restriction does not apply.
        if (!root.isEmpty() && !inside(app.bundlePath, root) && !inside(app.bundlePath, home)) continue;
        quit << app;
    }
    return quit;
}

bool MainWindow::menuAutoUpdateAndShutdown()
{
    const int answer = alert(localized(QStringLiteral("Are you sure you want to proceed?")),
                             localized(QStringLiteral("This will quit all open apps, make sure you have saved everything before proceeding.")),
                             localized(QStringLiteral("Continue")), localized(QStringLiteral("Cancel")), QString());
    // 1000 is the answer for the first button, here Continue. Anything else leaves before a single
    // application is asked to quit.
    if (answer != 1000) return false;
    Platform::Workspace *workspace = Platform::Workspace::sharedWorkspace();
    const qint64 self = QCoreApplication::applicationPid();
    for (const auto &app : applicationsToQuitBeforeShutdown(workspace->runningApplications()))
        if (app.processIdentifier != self) workspace->terminate(app);
    // Comes after the loop, so the quit requests go out before the engine starts updating.
    if (m_engine) m_engine->autoUpdateAppsIfNeededWithAction(1);
    return true;
}

// Asks once and writes the same text to all selected applications. A confirmed empty text is
// passed on as well.
void MainWindow::menuSetFinderComments()
{
    const AppInfoList selected = allSelectedAppInfo();
    if (selected.isEmpty()) return;
    QString text;
    const int answer = alert_inputtext(localized(QStringLiteral("Please enter the Finder Comments to be set for all selected Apps:")),
                                       {localized(QStringLiteral("OK")), localized(QStringLiteral("Cancel"))}, &text);
    if (answer != 1000) return;
    for (const AppInfoPtr &app : selected) {
        const QUrl url = app->URL();
        // Writing happens off the main thread. The task holds copies of the URL and text and does
        // not touch the window, which may close meanwhile.
        dispatch_async_back([url, text] { setFinderComments(url, text); });
    }
}

QString MainWindow::addressInFinderComment(const QString &comment, const QString &scheme)
{
    if (!comment.startsWith(scheme)) return QString();
    qsizetype end = 0;
    while (end < comment.size() && !QStringLiteral(" \n\r\t").contains(comment.at(end))) ++end;
    return comment.left(end);
}

void MainWindow::menuUpdateByLaunchingApp()
{
    const AppInfoPtr app = selectedAppInfo();
    if (!app) return;
    appLaunchThisApp(app);
    // The update happens inside the launched application, so the engine is asked to watch for it.
    if (m_engine) m_engine->watchForExternalUpdateOfApp(app, std::nullopt, 1);
}

void MainWindow::menuUpdateByOpeningHomepage()
{
    const AppInfoPtr app = selectedAppInfo();
    if (!app) return;
    // An address at the start of the Finder comment takes precedence over the application's
    // homepage.
    const QString address = addressInFinderComment(finderComments(app->URL()), QStringLiteral("https://"));
    if (!address.isEmpty()) {
        Platform::Workspace::sharedWorkspace()->openURL(QUrl(address));
        return;
    }
    appOpenHomepage(app);
}

void MainWindow::menuUpdateByManualUpdate()
{
    if (const AppInfoPtr app = selectedAppInfo()) ManualUpdateHelper::manualUpdate(app);
}

// Tries the installer named in the Finder comment first, then a known updater application, and
// beeps if there is neither.
void MainWindow::menuUpdateByLaunchingUpdater()
{
    const AppInfoPtr app = selectedAppInfo();
    if (!app) return;
    const QString address = addressInFinderComment(finderComments(app->URL()), QStringLiteral("file://"));
    if (!address.isEmpty()) {
        // A named installer that cannot be opened ends the command; it does not fall back to the
        // updater application.
        if (!openInstallerOfComment(address)) {
            xq_log_level(3, "Error: could not open the installer of the Finder comment: %@", address);
            Platform::Application::beep();
            return;
        }
        if (m_engine) m_engine->watchForExternalUpdateOfApp(app, std::nullopt, 1);
        // Set before the change is announced, so that whoever redraws the row already finds the
        // flag.
        app->setAppIsWaitingForInstaller(true);
        // The row's button now shows that the update is expected from outside.
        if (m_engine) m_engine->appInfoDidChange(app, Velkora::UpdateStateChanged);
        return;
    }
    if (LaunchUpdaterHelper::isLaunchUpdaterApp(*app)) {
        LaunchUpdaterHelper::launchUpdater(app);
        return;
    }
    Platform::Application::beep();
}

// Tag 0 asks for a name to search, tag 1 requests the site without an address, and any other tag
// requests the list of popular applications.
void MainWindow::menuDiscoverSearchForApp(int tag)
{
    if (tag == 0) {
        QString name;
        const int answer = alert_input(localized(QStringLiteral("Search for App named:")),
                                       {localized(QStringLiteral("Search")), localized(QStringLiteral("Cancel"))}, &name);
        if (answer == 1000) emit discoverSearchRequested(name);
        return;
    }
    if (tag == 1) {
        emit discoverSiteRequested(QString());
        return;
    }
    // The leading slash makes resolved replace the whole path of the product website while keeping
    // its scheme and host.
    emit discoverSiteRequested(
        AppInfo::productWebsiteURL().resolved(QUrl(QStringLiteral("/app_updates/top-250-mac-apps.html"))).toString());
}
