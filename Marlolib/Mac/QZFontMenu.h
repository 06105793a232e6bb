// A font menu whose items show each font in itself, and the pop-up button that
// shows the chosen font's name as plain text.
#pragma once

#include <QComboBox>
#include <QMenu>

class QZFontMenu : public QMenu {
    Q_OBJECT
public:
    using QMenu::QMenu;

    // Inserts the item (its text names a font) at the index, shown in that font at
    // 12 points; an item whose font cannot be made is left out (logged at level 5).
    // Answers whether it was inserted.
    bool insertItem(QAction *item, int index);
};

class QZFontPopUpButtonCell : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    // Adds a font's name, listed in that font.
    void addFontItem(const QString &fontName);
    // The title of the current item as plain text.
    QString attributedTitle() const { return currentText(); }
};
