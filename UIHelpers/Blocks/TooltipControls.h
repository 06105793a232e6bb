// Two controls whose tooltip can be read by clicking instead of waiting for the
// pointer to rest: a button that shows its tooltip on a click and copies a hidden
// value (its associated value) on a right click, and a text field that always
// carries its own text as tooltip, shows it on a click and offers "Copy Checksum"
// on a right click. The information sheet uses them for the explanation buttons of
// its source groups and for long values such as checksums.
#pragma once

#include <QLineEdit>
#include <QPushButton>

class QMenu;

class QZTooltipButton : public QPushButton {
    Q_OBJECT
public:
    explicit QZTooltipButton(QWidget *parent = nullptr);
    explicit QZTooltipButton(const QString &title, QWidget *parent = nullptr);

    // Shows the tooltip (or an empty help tag) at the pointer; never a click.
    void showContextHelp();
    // Puts the associated value on the clipboard as plain text; nothing without one.
    void copyAssociatedValue();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};

// A text too long for the field shows cut in the middle with "…", so its
// beginning and its end stay in view; while the field has the keyboard focus it
// shows the text itself, to move through. The whole text is always its tooltip
// and, for screen readers, its value and description.
class QZTooltipTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit QZTooltipTextField(QWidget *parent = nullptr);

    // Sets the tooltip and the accessible description to the text, then the text.
    void setStringValue(const QString &text);
    QString stringValue() const { return text(); }
    // What the field shows now: the text, or the text cut in the middle.
    QString displayedText() const;

    // Shows the field's text as help at the pointer.
    void showContextHelp();
    // The right-click menu: one item, "Copy Checksum" (the caller owns it).
    QMenu *makeContextMenu();

public slots:
    // Puts the field's text on the clipboard as plain text.
    void copyClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Where the text is drawn, as the line edit draws it.
    QRect textArea() const;
};

// Puts the text on the clipboard with the plain-text type only.
void putPlainTextOnClipboard(const QString &text);
