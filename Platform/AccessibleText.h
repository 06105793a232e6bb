// What a screen reader reads of the program's windows, read through the toolkit's
// accessibility tree (as the Mac's accessibility clients read its elements).
#pragma once

#include <QList>
#include <QStringList>

class QAccessibleInterface;

namespace Platform {

// What a screen reader reads of the element and everything in it, in the order
// of the tree: one line per element it shows, its name, then its value when it has
// one of its own (a field reads "Version: 1.0"). Elements not shown are left out;
// so are ones with neither name nor value.
QStringList readAloud(QAccessibleInterface *element);

// The same of each shown window of the process, in the order the toolkit lists
// them; empty without a graphical application. Main thread.
QList<QStringList> readAloudShownWindows();

// From now on the application's element has its open menus among its children,
// after its windows, as the Mac's application element has them: a screen reader
// that reads the program from the application down finds the items of a menu
// that a right click or a button opened, and can choose them. The menus of a
// menu bar and the submenus are reached through their items as before. Once per
// process, main thread; nothing without a graphical application.
void listOpenMenusInApplicationElement();

} // namespace Platform
