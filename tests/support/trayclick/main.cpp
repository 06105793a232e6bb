// velkora_tray_click: the pointer of scripts/demo.sh on the virtual display.
//
//   velkora_tray_click [--click | --click-at <x>,<y>] [--wait <width>x<height> [--save <file.png>
//                      [--painted <x>,<y>,<width>,<height>]]] [--timeout <seconds>]
//
// --click waits for the tray host's item and clicks it; --click-at clicks that
// point of the screen; --wait waits for a shown
// top-level window of that size (a height of 0: any height) that was not shown
// before, prints its place as <width>x<height>+<x>+<y> and, with --save, writes
// a picture of it once it has painted. --painted names a part of the window (in
// the window's own coordinates) that paints after the rest, such as a web view:
// the picture waits until that part too shows more than one colour and no longer
// what lay beneath it. Ends with 1 when what it waits for does not come within
// the time (default 20 s).
#include "tests/support/TestSupport.h"
#include "tests/support/TrayHost.h"
#include "tests/support/WindowTesting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    bool click = false;
    std::optional<QPoint> clickAt;
    QSize wanted;
    QString save;
    QRect painted;
    int timeout = 20000;
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--click")) click = true;
        else if (args.at(i) == QLatin1String("--click-at") && i + 1 < args.size()) {
            const QStringList parts = args.at(++i).split(QLatin1Char(','));
            if (parts.size() == 2) clickAt = QPoint(parts.at(0).toInt(), parts.at(1).toInt());
        }
        else if (args.at(i) == QLatin1String("--wait") && i + 1 < args.size()) {
            const QStringList parts = args.at(++i).split(QLatin1Char('x'));
            if (parts.size() == 2) wanted = QSize(parts.at(0).toInt(), parts.at(1).toInt());
        } else if (args.at(i) == QLatin1String("--save") && i + 1 < args.size()) save = args.at(++i);
        else if (args.at(i) == QLatin1String("--painted") && i + 1 < args.size()) {
            const QStringList parts = args.at(++i).split(QLatin1Char(','));
            if (parts.size() == 4) painted = QRect(parts.at(0).toInt(), parts.at(1).toInt(), parts.at(2).toInt(), parts.at(3).toInt());
        }
        else if (args.at(i) == QLatin1String("--timeout") && i + 1 < args.size()) timeout = int(args.at(++i).toDouble() * 1000);
        else {
            std::fprintf(stderr, "usage: velkora_tray_click [--click | --click-at <x>,<y>] [--wait <width>x<height> [--save <file.png> "
                                 "[--painted <x>,<y>,<width>,<height>]]] [--timeout <seconds>]\n");
            return 2;
        }
    }
    const QList<QRect> before = TestSupport::shownTopLevelWindowRects();
    // The screen as it was before the window showed: a window that has not
    // painted yet still shows what lay there (the display keeps no background of
    // its own), which can stay unchanged for long while a loaded machine starts
    // a web view. Taken again while the window is awaited, since what lies there
    // can change meanwhile (another window of the program opening first).
    QScreen *screen = QGuiApplication::primaryScreen();
    const auto grabScreen = [&] { return !save.isEmpty() && screen ? screen->grabWindow(0).toImage() : QImage(); };
    QImage screenBefore = grabScreen();
    if (click) {
        std::optional<QRect> item;
        if (!TestSupport::runEventLoopUntil([&] { return (item = TestSupport::answeringTrayItemRect()).has_value(); }, timeout)) {
            std::fprintf(stderr, "velkora_tray_click: no item in the tray host\n");
            return 1;
        }
        if (!TestSupport::clickOnDisplay(item->center())) {
            std::fprintf(stderr, "velkora_tray_click: the display cannot be clicked\n");
            return 1;
        }
    }
    if (clickAt && !TestSupport::clickOnDisplay(*clickAt)) {
        std::fprintf(stderr, "velkora_tray_click: the display cannot be clicked\n");
        return 1;
    }
    if (!wanted.isValid() || wanted.width() <= 0) return 0;
    // A shown window of that size that was not there before.
    const auto newWindow = [&]() -> std::optional<QRect> {
        for (const QRect &rect : TestSupport::shownTopLevelWindowRects())
            if (rect.width() == wanted.width() && (wanted.height() == 0 || rect.height() == wanted.height()) && !before.contains(rect))
                return rect;
        return std::nullopt;
    };
    // A screen taken before a look that found no window was taken before the
    // window showed.
    std::optional<QRect> shown;
    const bool found = TestSupport::runEventLoopUntil(
        [&] {
            const QImage screenNow = grabScreen();
            if ((shown = newWindow())) return true;
            screenBefore = screenNow;
            return false;
        },
        timeout);
    if (!found) return 1;
    // The late part of the window at `place` shows more than one colour, and not
    // what lay there before the window came.
    const auto partPainted = [&](const QRect &place, const QImage &picture) {
        if (painted.isNull()) return true;
        const QImage part = picture.copy(painted);
        return !TestSupport::isBlank(part) && (screenBefore.isNull() || part != screenBefore.copy(painted.translated(place.topLeft())));
    };
    // The picture once the window has painted: unchanged for 300 ms, in the
    // same place and of the same size. A window that is moved or resized
    // after it shows (its contents arriving late on a loaded machine) is
    // followed and waited for again.
    if (!save.isEmpty()) {
        QImage picture;
        QElapsedTimer unchanged;
        const bool settled = screen && TestSupport::runEventLoopUntil(
            [&] {
                const std::optional<QRect> now = newWindow();
                if (!now) {
                    unchanged.invalidate();
                    return false;
                }
                const QImage current = screen->grabWindow(0, now->x(), now->y(), now->width(), now->height()).toImage();
                if (*now != *shown || current != picture || !unchanged.isValid()) {
                    shown = now;
                    picture = current;
                    unchanged.start();
                    return false;
                }
                return unchanged.elapsed() >= 300 && !TestSupport::isBlank(picture)
                       && (screenBefore.isNull() || picture != screenBefore.copy(*now)) && partPainted(*now, picture);
            },
            timeout);   // a loaded machine can take long to paint a web view
        if (!settled || !picture.save(save, "PNG")) {
            const char *why = !settled ? (!newWindow()                                ? "the window closed"
                                          : TestSupport::isBlank(picture)             ? "the window stayed blank"
                                          : picture == screenBefore.copy(*shown)      ? "the window never painted"
                                          : !partPainted(*shown, picture)             ? "its late part never painted"
                                                                                      : "the window kept changing")
                                       : "the file could not be written";
            std::fprintf(stderr, "velkora_tray_click: no picture written to %s (%s; last seen at %dx%d+%d+%d)\n", qPrintable(save), why,
                         shown->width(), shown->height(), shown->x(), shown->y());
            return 1;
        }
    }
    std::printf("%dx%d+%d+%d\n", shown->width(), shown->height(), shown->x(), shown->y());
    return 0;
}
