/*
 * Turns a click into one opened link: buttonClicked takes the first non-empty address property and
 * ignores the rest, so a set targetURL hides the others. The constructor ties the button's own
 * click to that slot, and the context menu's open entry uses it too, while the show and copy
 * entries read targetURL alone.
 */
#include "Marlolib/Mac/QZURLButton.h"

#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/Bundle.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QToolTip>

using namespace marlo;

QZURLButton::QZURLButton(QWidget *parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, &QZURLButton::buttonClicked);
}

void QZURLButton::buttonClicked()
{
    if (!targetURL.isEmpty()) {
        // Only a space triggers encoding, so an address already holding "%20" is not encoded
        // twice.
        const QString text = targetURL.contains(QLatin1Char(' ')) ? escaped(targetURL) : targetURL;
        open(QUrl(text));
    } else if (!escapedTargetURL.isEmpty()) {
        open(QUrl(escaped(escapedTargetURL)));
    } else if (!resourceURL.isEmpty()) {
        const QString path = Platform::Bundle::main()->resourcePath() + QLatin1Char('/') + resourceURL;
        // A resource missing from the bundle makes the click do nothing.
        if (QFileInfo::exists(path)) open(QUrl::fromLocalFile(path));
    } else if (!fileURL.isEmpty()) {
        open(QUrl::fromLocalFile(fileURL));
    } else {
        xq_log_level(5, "QZURLButton clicked but no data!");
    }
}

QMenu *QZURLButton::makeContextMenu()
{
    auto *menu = new QMenu(this);
    connect(menu->addAction(localized(QStringLiteral("Show URL in Tooltip"))), &QAction::triggered, this,
            &QZURLButton::showClicked);
    connect(menu->addAction(localized(QStringLiteral("Open URL in Browser"))), &QAction::triggered, this,
            &QZURLButton::buttonClicked);
    connect(menu->addAction(localized(QStringLiteral("Copy URL to Clipboard"))), &QAction::triggered, this,
            &QZURLButton::copyClicked);
    return menu;
}

void QZURLButton::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = makeContextMenu();
    // popup() returns at once, so the menu cannot be deleted here; without this attribute each
    // right-click would leave another child on the button.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void QZURLButton::showClicked() { QToolTip::showText(QCursor::pos(), targetURL.isNull() ? QString() : targetURL, this); }

void QZURLButton::copyClicked()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(targetURL);
}
