// Text for display: named images of the application, text with one colour, font
// or link over its whole length, and the size a text needs at a given width.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QTextCharFormat>
#include <QUrl>

namespace marlo {

// A text with one character format over its whole length (the attributes that are
// set are the ones the format carries).
struct AttributedString {
    QString text;
    QTextCharFormat format;

    // Rich text for labels and text views.
    QString toHtml() const;
};

// The image named so in the application's resources ("<name>", "<name>.png",
// ".tiff", ".jpg", ...); a null image (logged) when there is none.
QImage namedImage(const QString &name);

AttributedString attributedStringWithColor(const QString &text, const QColor &color);
AttributedString attributedStringWithFont(const QString &text, const QFont &font);
// Link to the URL, opaque pure blue, single underline.
AttributedString attributedStringWithHyperlink(const QString &text, const QUrl &url);

// The size of the used rectangle when the text is laid out in the font at the given
// width with unlimited height; (0, 0) when no layout can be made (no GUI application).
QSizeF sizeUsingFont(const QString &text, const QFont &font, double maxWidth);

} // namespace marlo
