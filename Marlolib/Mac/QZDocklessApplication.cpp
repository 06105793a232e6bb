/*
 * Catches key presses on their way to the focused widget and turns the editing shortcuts into
 * calls of its slots by name. A press that matches no shortcut, or whose widget lacks the slot,
 * takes Qt's normal route.
 */
#include "Marlolib/Mac/QZDocklessApplication.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QWidget>

bool QZDocklessApplication::sendEditingShortcut(const QKeyEvent *event, QObject *firstResponder)
{
    if (!event || !firstResponder || event->type() != QEvent::KeyPress) return false;
    // Only Command itself: Command-Shift-Z or Command-Option-C are other commands.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) return false;
    // The keypad flag was masked out above, since it tells where a key sits and is no modifier
    // held down.
    const char *action = nullptr;
    switch (event->key()) {
    case Qt::Key_X: action = "cut"; break;
    case Qt::Key_C: action = "copy"; break;
    case Qt::Key_V: action = "paste"; break;
    case Qt::Key_Z: action = "undo"; break;
    case Qt::Key_A: action = "selectAll"; break;
    default: return false;
    }
    // Handled when the widget has the action.
    if (firstResponder->metaObject()->indexOfMethod(QByteArray(action) + "()") < 0) return false;
    // The lookup beforehand keeps Qt from warning about a missing method.
    return QMetaObject::invokeMethod(firstResponder, action);
}

bool QZDocklessApplication::notify(QObject *receiver, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && receiver && receiver->isWidgetType() && receiver == focusWidget())
        if (sendEditingShortcut(static_cast<QKeyEvent *>(event), receiver)) return true;
    return QApplication::notify(receiver, event);
}
