#include "Platform/AccessibleText.h"

#include <QAccessible>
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

} // namespace Platform
