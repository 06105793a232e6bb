/*
 * Keeps a submenu in step with a list of titles that may be set directly or read from another
 * object's property. Every new list goes through setMenuTitles, which stores it under the mutex
 * and emits menuTitlesChanged; that queues refreshMenu on the main queue. The rebuild takes its
 * own copy of the titles and works out tags, shortcuts and action block from the place the submenu
 * has in its parent menu at that moment.
 */
#include "Marlolib/Mac/QZBindableMenu.h"

#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Queues.h"

#include <QMetaProperty>
#include <QPointer>

using namespace marlo;

namespace {
const char kTitleProperty[] = "boundTitle";
} // namespace

QString QZBindableMenu::titleOf(const QAction *item)
{
    if (!item) return QString();
    const QVariant title = item->property(kTitleProperty);
    return title.isValid() ? title.toString() : item->text();
}

QZBindableMenu::QZBindableMenu(QWidget *parent) : QMenu(parent)
{
    // The titles may change on any thread; the items are rebuilt on the main queue.
    connect(this, &QZBindableMenu::menuTitlesChanged, this, [this] {
        // The queued rebuild may run after the menu is gone, so it holds a guarded pointer. Quick
        // changes queue one rebuild apiece, and a rebuild shows the titles current when it runs.
        QPointer<QZBindableMenu> self(this);
        dispatch_async_main([self] {
            if (self) self->refreshMenu();
        });
    }, Qt::DirectConnection);
}

QZBindableMenu::~QZBindableMenu()
{
    XQ_ASSERT_INFO(!isBound(), makeString("<QZBindableMenu: %@>", title()));
    unbind();
}

QStringList QZBindableMenu::menuTitles() const
{
    QMutexLocker lock(&m_titlesMutex);
    return m_titles;
}

void QZBindableMenu::setMenuTitles(const QStringList &titles)
{
    {
        QMutexLocker lock(&m_titlesMutex);
        m_titles = titles;
    }
    // Emitted after the lock is released: a directly connected slot that calls menuTitles would
    // otherwise block on the same mutex.
    emit menuTitlesChanged();
}

bool QZBindableMenu::bindToObject(QObject *object, const char *property)
{
    if (!object || !property) return false;
    const int index = object->metaObject()->indexOfProperty(property);
    if (index < 0) return false;
    // The old binding is dropped after the checks, so a failed call leaves it in place.
    unbind();
    const QMetaProperty meta = object->metaObject()->property(index);
    m_boundObject = object;
    m_boundProperty = property;
    m_bound = true;
    if (meta.hasNotifySignal())
        m_binding = connect(object, meta.notifySignal(), this,
                            metaObject()->method(metaObject()->indexOfSlot("followBoundProperty()")));
    m_destroyedConnection = connect(object, &QObject::destroyed, this, [this] { unbind(); });
    followBoundProperty();
    return true;
}

void QZBindableMenu::unbind()
{
    if (m_binding) disconnect(m_binding);
    if (m_destroyedConnection) disconnect(m_destroyedConnection);
    m_binding = {};
    m_destroyedConnection = {};
    m_bound = false;
    m_boundObject = nullptr;
    m_boundProperty.clear();
}

void QZBindableMenu::followBoundProperty()
{
    // Unbinding clears the object but keeps the last titles in the menu.
    if (m_boundObject) setMenuTitles(m_boundObject->property(m_boundProperty.constData()).toStringList());
}

void QZBindableMenu::refreshMenu()
{
    clear();

    // The parent item is the item whose submenu this is; the key item the one before it.
    QAction *parentItem = nullptr;
    QMenu *parentMenu = nullptr;
    for (QObject *holder : menuAction()->associatedObjects()) {
        auto *menu = qobject_cast<QMenu *>(holder);
        if (menu && menu != this) {
            parentMenu = menu;
            parentItem = menuAction();
            break;
        }
    }
    QAction *keyItem = nullptr;
    if (parentItem) {
        const QList<QAction *> siblings = parentMenu->actions();
        const qsizetype at = siblings.indexOf(parentItem);
        if (at > 0) keyItem = siblings.at(at - 1);
    } else if (auto *menu = qobject_cast<QMenu *>(parentWidget())) {
        // Not yet attached to a parent item, the menu takes the last item of its parent widget's
        // menu as the key item.
        if (!menu->actions().isEmpty()) keyItem = menu->actions().last();
    }

    int digit = 0;
    Qt::KeyboardModifiers modifiers;
    if (keyItem && !keyItem->shortcut().isEmpty()) {
        const QKeyCombination combination = keyItem->shortcut()[0];
        if (combination.key() >= Qt::Key_1 && combination.key() <= Qt::Key_9) {
            digit = combination.key() - Qt::Key_0;
            modifiers = combination.keyboardModifiers();
        }
    }

    // This item has no stored title, tag or digit, and k does not count it.
    if (!firstMenuItemName.isEmpty()) addAction(localized(firstMenuItemName));
    const QStringList titles = menuTitles();
    const ActionBlock block = actionBlock(parentItem);
    for (int k = 1; k <= titles.size(); ++k) {
        QAction *item = addAction(shownAsWritten(titles.at(k - 1)));
        item->setProperty(kTitleProperty, titles.at(k - 1));
        item->setEnabled(true);
        if (block) setActionBlock(item, block);
        setTag(item, tag(parentItem) + k);
        // With digit 3 on the key item, items 1 to 6 get 4 to 9 with the same modifiers, and item
        // 7 gets none.
        if (digit > 0 && digit + k <= 9)
            item->setShortcut(QKeySequence(QKeyCombination(modifiers, Qt::Key(Qt::Key_0 + digit + k))));
    }
    if (parentItem) parentItem->setEnabled(!titles.isEmpty());
}
