// The main window's frame: the tool bar whose items stand for the views the
// window switches between, the views themselves, and the window-size rules that
// come with each view.
//
// Tool bar positions (the index into toolbarItems()):
//   0 Apps (resizable)   1 Discover (resizable)   2 an empty placeholder
//   3 Settings (fixed)   4 Documentation (fixed)
#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>

#include <optional>

class CustomBackgroundFrameView;
class QAction;
class QActionGroup;
class QLabel;
class QStackedWidget;
class QTabWidget;
class QToolBar;

namespace MainWindowSizing {

enum Position : int { Apps = 0, Discover = 1, Placeholder = 2, Settings = 3, Documentation = 4, PositionCount = 5 };

// The fixed views' content and frame, and what the title bar and tool bar add.
inline constexpr int kFixedWidth = 840;
inline constexpr int kFixedContentHeight = 640;
inline constexpr int kChromeHeight = 66;
inline constexpr int kFixedFrameHeight = kFixedContentHeight + kChromeHeight;   // 706
// The resizable views' content limits.
inline constexpr int kMinContentWidth = 840;
inline constexpr int kMinContentHeight = 300;
inline constexpr int kMaxContentWidth = 5000;
inline constexpr int kMaxContentHeight = 3000;

struct Plan {
    QSize minimumContentSize;
    QSize maximumContentSize;
    std::optional<QRect> frame;         // the new frame; none: the frame stays
    std::optional<QSize> storedSize;    // width and content height to store first
};

// What switching to `position` does to a window whose frame is `frame`, coming
// from `leaving` (-1: no known view), with the stored size of the resizable
// views (0: none stored). Every new frame keeps the top edge where it was; the
// caller fits it to the screen.
Plan planForSwitch(int position, int leaving, const QRect &frame, qint64 savedWidth, qint64 savedHeight);

} // namespace MainWindowSizing

// The documentation window: its content view holds a tab view of help pages and
// is shown inside the main window at the Documentation position.
class DocumentationWindow : public QWidget {
    Q_OBJECT
public:
    explicit DocumentationWindow(QWidget *parent = nullptr);
    QWidget *contentView() const { return m_content; }
    QTabWidget *tabView() const { return m_tabs; }

private:
    QWidget *m_content;
    QTabWidget *m_tabs;
};

class MainWindowFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindowFrame(QWidget *parent = nullptr);

    QToolBar *toolbar() const { return m_toolbar; }
    // The five items in position order (position 2 has no view of its own).
    QList<QAction *> toolbarItems() const { return m_items; }
    // The item identifier of the selected item; empty when none is selected.
    QString selectedItemIdentifier() const;
    void setSelectedItemIdentifier(const QString &identifier);

    // The view shown now; setting a view shows it (adding it the first time).
    QWidget *contentView() const;
    void setContentView(QWidget *view);

    // The frame's size limits for a content size (the chrome above it added).
    void setContentMinMaxSize(const QSize &minimum, const QSize &maximum);

    // The colour under the whole window, the tool bar included: the palette's
    // window colour, following the palette.
    CustomBackgroundFrameView *ground() const { return m_ground; }

signals:
    // A tool bar item was chosen (its position).
    void toolbarItemChosen(int position);
    // The user or the program closes the window.
    void windowWillClose();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QToolBar *m_toolbar;
    QActionGroup *m_group;
    QList<QAction *> m_items;
    QStackedWidget *m_views;
    CustomBackgroundFrameView *m_ground = nullptr;
};
