#include "Platform/AccessibleText.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QGuiApplication>
#include <QThread>
#include <QWindow>

namespace Platform {

namespace {

// The tree holds the web engine's own interfaces too, whose classes carry no
// run-time type information: the undefined-behaviour checker cannot tell them
// from broken objects, so its type check is left out here.
__attribute__((no_sanitize("vptr")))
void readInto(QAccessibleInterface *element, QStringList &lines, int depth)
{
    if (!element || !element->isValid() || depth > 64 || element->state().invisible) return;
    const QString name = element->text(QAccessible::Name).simplified();
    const QString value = element->text(QAccessible::Value).simplified();
    QString line = name;
    if (!value.isEmpty() && value != name) line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + value;
    if (!line.isEmpty()) lines << line;
    for (int i = 0; i < element->childCount(); ++i) readInto(element->child(i), lines, depth + 1);
}

// The toolkit's application element lists the top-level windows but leaves
// popups out: a menu a right click opens belongs to no element's children. This
// one lists the open menus too, except those reached through an item of the menu
// bar or of another menu (their submenus).
class ApplicationWithOpenMenus : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(openMenus().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const QList<QAccessibleInterface *> menus = openMenus();
        return index - windows < menus.size() ? menus.at(index - windows) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const int window = QAccessibleApplication::indexOfChild(child);
        if (window >= 0) return window;
        const qsizetype menu = openMenus().indexOf(child);
        return menu < 0 ? -1 : QAccessibleApplication::childCount() + int(menu);
    }

private:
    static QList<QAccessibleInterface *> openMenus()
    {
        QList<QAccessibleInterface *> menus;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible() || window->type() != Qt::Popup) continue;
            QAccessibleInterface *menu = window->accessibleRoot();
            if (!menu || menu->role() != QAccessible::PopupMenu) continue;
            const QAccessibleInterface *owner = menu->parent();
            if (owner && owner->role() == QAccessible::MenuItem) continue;
            menus << menu;
        }
        return menus;
    }
};

QAccessibleInterface *applicationWithOpenMenus(const QString &, QObject *object)
{
    if (!object || object != QCoreApplication::instance()) return nullptr;
    return new ApplicationWithOpenMenus;
}

} // namespace

QStringList readAloud(QAccessibleInterface *element)
{
    QStringList lines;
    readInto(element, lines, 0);
    return lines;
}

QList<QStringList> readAloudShownWindows()
{
    QList<QStringList> windows;
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application || QThread::currentThread() != application->thread()) return windows;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->isVisible()) windows << readAloud(window->accessibleRoot());
    return windows;
}

void listOpenMenusInApplicationElement()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return;
    static const bool installed = [] {
        QAccessible::installFactory(applicationWithOpenMenus);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace Platform
