// The picture of an installed application for the icon reports: PNG data of
// exactly 128 x 128 pixels. The desktop's icon for the bundle is preferred; when
// that is one of the system's placeholders (a white prohibitory sign over a
// coloured picture, or a blank white sheet), the icon file the bundle's
// Info.plist names is used instead. Stateless; callable from any thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class IconHelper {
public:
    // PNG data of the bundle's 128-pixel icon, or null.
    static QByteArray pngIconDataForApp(const QString &path);
    // The image of the icon file that the bundle's own Info.plist names, or null.
    static QImage _properIconForFile(const QString &path);
    // Whether the image is one of the placeholders (or not 128 x 128 pixels).
    static bool isIncompatibleIcon(const QImage &image);

    // The sampled pixel masks (column x, row y; row 0 at the top): the ring with
    // its bar, and the sheet.
    static bool isInRingMask(int x, int y);
    static bool isInSheetMask(int x, int y);
};
