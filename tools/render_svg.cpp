// Renders a picture drawn as SVG into a PNG of the given size (the build makes
// the bundle's images with it):
//
//   render_svg <picture.svg> <picture.png> <width> <height>
//
// Texts in a picture are laid out with the fonts of the machine that builds.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: render_svg <picture.svg> <picture.png> <width> <height>\n");
        return 2;
    }
    // Fonts need an application object, no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    const QString source = QFile::decodeName(argv[1]);
    const QString target = QFile::decodeName(argv[2]);
    bool widthOK = false, heightOK = false;
    const int width = QByteArray(argv[3]).toInt(&widthOK);
    const int height = QByteArray(argv[4]).toInt(&heightOK);
    if (!widthOK || !heightOK || width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        std::fprintf(stderr, "render_svg: the size %s x %s is no size\n", argv[3], argv[4]);
        return 2;
    }
    QSvgRenderer renderer(source);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render_svg: %s is no picture\n", argv[1]);
        return 1;
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter);
    painter.end();
    if (!image.save(target, "PNG")) {
        std::fprintf(stderr, "render_svg: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
