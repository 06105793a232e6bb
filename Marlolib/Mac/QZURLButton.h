// A button that opens a link: a web address, a web address still to be
// percent-encoded, a resource of the application bundle or a file, consulted in
// that order. Its context menu shows, opens or copies the web address.
#pragma once

#include <QPushButton>

class QMenu;

class QZURLButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QString targetURL MEMBER targetURL)
    Q_PROPERTY(QString escapedTargetURL MEMBER escapedTargetURL)
    Q_PROPERTY(QString resourceURL MEMBER resourceURL)
    Q_PROPERTY(QString fileURL MEMBER fileURL)
public:
    explicit QZURLButton(QWidget *parent = nullptr);

    QString targetURL;          // percent-encoded first only when it holds a space
    QString escapedTargetURL;   // always percent-encoded first
    QString resourceURL;        // name of a bundle resource
    QString fileURL;            // a file path

    // The context menu: "Show URL in Tooltip", "Open URL in Browser", "Copy URL to
    // Clipboard" (the caller owns it).
    QMenu *makeContextMenu();

public slots:
    void buttonClicked();
    void showClicked();
    void copyClicked();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};
