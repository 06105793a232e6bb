// The application class of a program that can run without a Dock icon, and so
// without a main menu: it keeps the standard editing shortcuts working.
#pragma once

#include <QApplication>

class QKeyEvent;

class QZDocklessApplication : public QApplication {
    Q_OBJECT
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override;

    // Command (the Control key here) with exactly no other modifier and x, c, v, z
    // or a sends cut, copy, paste, undo or selectAll to the focused widget. True
    // when the widget handled it; the key event is then used up.
    static bool sendEditingShortcut(const QKeyEvent *event, QObject *firstResponder);
};
