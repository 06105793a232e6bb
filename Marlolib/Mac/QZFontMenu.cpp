/*
 * Shows font names in their own typeface, in a menu and in a combo box. The menu checks the font
 * database first; the combo box adds the name unchecked.
 */
#include "Marlolib/Mac/QZFontMenu.h"

#include "Marlolib/Marlolib/Log.h"

#include <QFontDatabase>

using namespace marlo;

namespace {
bool fontExists(const QString &name) { return QFontDatabase::families().contains(name, Qt::CaseInsensitive); }
} // namespace

bool QZFontMenu::insertItem(QAction *item, int index)
{
    if (!item) return false;
    const QString name = item->text();
    if (!fontExists(name)) {
        xq_log_level(5, "Warning: font with name '%@' is damaged and can not be instantiated.", name);
        return false;
    }
    item->setFont(QFont(name, 12));
    // A negative index or one past the end appends: with three items, both -1 and 3 do.
    const QList<QAction *> items = actions();
    if (index >= 0 && index < items.size()) insertAction(items.at(index), item);
    else addAction(item);
    return true;
}

void QZFontPopUpButtonCell::addFontItem(const QString &fontName)
{
    addItem(fontName);
    setItemData(count() - 1, QFont(fontName, 12), Qt::FontRole);
}
