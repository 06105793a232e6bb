#include "tests/support/TrayHost.h"

#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include <X11/Xlib.h>

namespace TestSupport {

bool TrayHost::start(QString *error)
{
    stop();
    m_process = new QProcess;
    m_process->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                                QStringLiteral("--height"), QStringLiteral("24")});
    if (!m_process->waitForStarted(5000)) {
        *error = QStringLiteral("trayer is needed (scripts/packages.txt)");
        return false;
    }
    if (!runEventLoopUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) {
        *error = QStringLiteral("the display has no system tray");
        return false;
    }
    return true;
}

void TrayHost::stop()
{
    if (!m_process) return;
    m_process->terminate();
    if (!m_process->waitForFinished(3000)) m_process->kill();
    delete m_process;
    m_process = nullptr;
}

TrayHost *TrayHostTest::tray = nullptr;

void TrayHostTest::SetUpTestSuite()
{
    tray = new TrayHost;
    QString error;
    ASSERT_TRUE(tray->start(&error)) << error.toStdString();
}

void TrayHostTest::TearDownTestSuite()
{
    delete tray;
    tray = nullptr;
}

bool trayIconIsEmbedded(const QSystemTrayIcon *icon)
{
    if (!icon || !icon->isVisible()) return false;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return false;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") != 0) continue;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x11->display(), Window(w->winId()), &root, &parent, &children, &count)) continue;
        if (children) XFree(children);
        if (parent != 0 && parent != root) return true;
    }
    return false;
}

} // namespace TestSupport
