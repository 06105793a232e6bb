/*
 * Builds the main window with its tool bar and stacked content views, the documentation page, and
 * the arithmetic for the window's size when the view changes. The frame does not switch views by
 * itself: a click only emits the chosen position, and its receiver is expected to set the view and
 * the limits. The sizing function works from its arguments alone and returns a plan without
 * touching a window. Its content sizes leave out the title bar and tool bar, while its frames
 * include them, so the chrome height is added or taken off wherever the two meet.
 */
#include "Shell/MainWindowFrame.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "UIHelpers/Blocks/SmallViews.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

using namespace marlo;

namespace MainWindowSizing {

// What a case does not assign keeps Plan's defaults. Thus a switch between Apps and Discover sets
// the limits but, for a window that is wide enough and not at the fixed height, no frame.
Plan planForSwitch(int position, int leaving, const QRect &frame, qint64 savedWidth, qint64 savedHeight)
{
    Plan plan;
    // Screen coordinates grow downwards, so keeping x and y holds the upper left corner in place
    // and lets the lower edge move.
    const auto keepingTop = [&](int width, int height) { return QRect(frame.x(), frame.y(), width, height); };
    if (position == Apps || position == Discover) {
        plan.minimumContentSize = QSize(kMinContentWidth, kMinContentHeight);
        plan.maximumContentSize = QSize(kMaxContentWidth, kMaxContentHeight);
        // A window at the fixed views' height, or leaving one of them (on a
        // screen too small for their height), comes from one of them: it gets
        // the stored size back.
        const bool atFixedHeight = std::fabs(float(frame.height()) - float(kFixedFrameHeight)) < 0.0001f
                                   || leaving == Settings || leaving == Documentation;
        // Zero in either saved value counts as no stored size, and the width check then decides: a
        // window narrower than the fixed width is widened to it, a wider one stays as it is.
        if (atFixedHeight && savedHeight != 0 && savedWidth != 0)
            plan.frame = keepingTop(int(savedWidth), int(savedHeight) + kChromeHeight);
        else if (frame.width() < kFixedWidth)
            plan.frame = keepingTop(kFixedWidth, kFixedFrameHeight);
        return plan;
    }
    if (position == Settings || position == Documentation) {
        // The size is taken only when coming from a resizable view; going from Settings to
        // Documentation must not overwrite it with the fixed one. With a chrome height of 66, a
        // frame of 1000 by 766 is stored as 1000 by 700, and handing that back on the return gives
        // 700 + 66 = 766 again.
        if (leaving == Apps || leaving == Discover) plan.storedSize = QSize(frame.width(), frame.height() - kChromeHeight);
        // Equal minimum and maximum sizes keep the user from resizing these views.
        plan.minimumContentSize = plan.maximumContentSize = QSize(kFixedWidth, kFixedContentHeight);
        plan.frame = keepingTop(kFixedWidth, kFixedFrameHeight);
    }
    // The placeholder position matches neither case and gets here with an untouched plan.
    return plan;
}

} // namespace MainWindowSizing

// ---- DocumentationWindow

DocumentationWindow::DocumentationWindow(QWidget *parent) : QWidget(parent), m_content(new QWidget), m_tabs(new QTabWidget)
{
    setObjectName(QStringLiteral("DocumentationWindow"));
    setWindowTitle(localized(QStringLiteral("Documentation")));
    m_content->setObjectName(QStringLiteral("documentationView"));
    m_tabs->setObjectName(QStringLiteral("documentationTabView"));
    const auto page = [this](const QString &title, const QString &text) {
        auto *view = new QTextBrowser;
        view->setOpenExternalLinks(false);
        // Set as plain text, the page shows its line breaks as written and reads nothing in it as
        // markup.
        view->setPlainText(text);
        m_tabs->addTab(view, shownAsWritten(title));
    };
    page(localized(QStringLiteral("Apps")),
         localized(QStringLiteral("The Apps view lists every application Velkora found in the folders it scans, with the "
                                  "installed and the newest version. Red versions have an update, green ones are up to "
                                  "date and grey ones are unknown to every update source.\n\nAll and Outdated choose "
                                  "between every application and those with updates; the filter menu hides App Store "
                                  "applications, those Velkora cannot update, or what a custom filter says; the search "
                                  "field narrows the list by name.")));
    page(localized(QStringLiteral("Scanning")),
         localized(QStringLiteral("Velkora scans on its schedule and whenever you ask. A scan reads every application's "
                                  "version and asks the update sources for the newest one.")));
    page(localized(QStringLiteral("Updating")),
         localized(QStringLiteral("An update downloads the new version, checks its signature and replaces the "
                                  "application, keeping a backup of the old one.")));
    auto *inner = new QVBoxLayout(m_content);
    inner->addWidget(m_tabs);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_content);
}

// ---- MainWindowFrame

MainWindowFrame::MainWindowFrame(QWidget *parent)
    : QMainWindow(parent), m_toolbar(new QToolBar), m_group(new QActionGroup(this)), m_views(new QStackedWidget)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Velkora"));
    // The window must survive being closed, since closeEvent() only hides it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The main window's own context menu offers this action for hiding the tool bar; while the
    // action is invisible, the entry is missing there.
    m_toolbar->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, m_toolbar);
    m_group->setExclusive(true);

    struct Item {
        const char *identifier;
        const char *title;
    };
    // The index in this table is the position that toolbarItemChosen() reports, so the rows must
    // follow the order of the positions in MainWindowSizing, the separator's row included.
    const Item items[] = {{"AppsToolbarItem", "Apps"},
                          {"DiscoverToolbarItem", "Discover"},
                          {"PlaceholderToolbarItem", ""},
                          {"SettingsToolbarItem", "Settings"},
                          {"DocumentationToolbarItem", "Documentation"}};
    for (int position = 0; position < MainWindowSizing::PositionCount; ++position) {
        const Item &item = items[position];
        QAction *action = nullptr;
        if (position == MainWindowSizing::Placeholder) {
            action = m_toolbar->addSeparator();
        } else {
            action = m_toolbar->addAction(shownAsWritten(localized(QString::fromLatin1(item.title))));
            action->setCheckable(true);
            m_group->addAction(action);
            // triggered() comes from the user's choice and not from setChecked(), so
            // setSelectedItemIdentifier() can mark an item without reporting it as chosen.
            connect(action, &QAction::triggered, this, [this, position] { emit toolbarItemChosen(position); });
        }
        action->setObjectName(QString::fromLatin1(item.identifier));
        m_items << action;
    }
    m_views->setObjectName(QStringLiteral("contentViews"));
    setCentralWidget(m_views);
    // It lays its colour under the window's children; it takes no room itself.
    m_ground = new CustomBackgroundFrameView(this);
    m_ground->setObjectName(QStringLiteral("windowGround"));
    m_ground->setFixedSize(0, 0);
    m_ground->setBackgroundColor(palette().color(QPalette::Window));
}

bool MainWindowFrame::event(QEvent *event)
{
    // The toolkit makes the native window anew when a view that draws on another
    // kind of surface (the Discover view's web view) first comes into it. The
    // sheets and alerts made before still belong to the old one, gone: they would
    // open beneath the window and leave it to the clicks. Each belongs to the
    // window of its parent again.
    if (event->type() == QEvent::WinIdChange && windowHandle()) {
        // The search goes through all levels, as a sheet may belong to a widget deep inside a
        // view. Ordinary child widgets are passed over, and so are windows that have no native
        // window yet.
        for (QWidget *attached : findChildren<QWidget *>())
            if (attached->isWindow() && attached->windowHandle() && attached->parentWidget())
                attached->windowHandle()->setTransientParent(attached->parentWidget()->window()->windowHandle());
    }
    // The event goes on to the base class in every case; the work above is only an addition.
    return QMainWindow::event(event);
}

void MainWindowFrame::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // A change of palette, such as between light and dark, would otherwise leave the old colour.
    // The background is made last in the constructor, hence the check.
    if (event->type() == QEvent::PaletteChange && m_ground) m_ground->setBackgroundColor(palette().color(QPalette::Window));
}

QString MainWindowFrame::selectedItemIdentifier() const
{
    QAction *checked = m_group->checkedAction();
    return checked ? checked->objectName() : QString();
}

void MainWindowFrame::setSelectedItemIdentifier(const QString &identifier)
{
    // The separator is in the list too but cannot be checked, so it is skipped.
    for (QAction *item : std::as_const(m_items))
        if (item->isCheckable()) item->setChecked(item->objectName() == identifier);
}

QWidget *MainWindowFrame::contentView() const { return m_views->currentWidget(); }

void MainWindowFrame::setContentView(QWidget *view)
{
    if (!view) return;
    // A view is added once, and the stack then owns it. Views shown earlier stay in the stack,
    // hidden, so coming back to one finds it in its former state.
    if (m_views->indexOf(view) < 0) m_views->addWidget(view);
    m_views->setCurrentWidget(view);
}

void MainWindowFrame::setContentMinMaxSize(const QSize &minimum, const QSize &maximum)
{
    // The frames count the title bar and tool bar as 66 high, whatever they
    // measure on this desktop.
    const QSize chrome(0, MainWindowSizing::kChromeHeight);
    // The limits apply to the whole window, so a content height of 700 becomes 766 here.
    setMinimumSize(minimum + chrome);
    setMaximumSize(maximum + chrome);
}

void MainWindowFrame::closeEvent(QCloseEvent *event)
{
    // Receivers hear of the closing while the window is still open.
    emit windowWillClose();
    // Kept for the next opening, with its native window: its information sheet
    // holds the web view of the release notes.
    hideInsteadOfClosing(this, event);
}
