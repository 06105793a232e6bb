/*
 * Builds text with one format over its whole length, turns it into HTML, finds images in the
 * application's resources and measures laid-out text. The attributedString functions only fill a
 * QTextCharFormat; toHtml later reads back the properties that were set and writes them as inline
 * CSS. namedImage and sizeUsingFont stand apart from this and keep no state.
 */
#include "Marlolib/Marlolib/StringDisplayHelpers.h"

#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/SmallHelpers.h"
#include "Platform/Bundle.h"

#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>

namespace marlo {

QString AttributedString::toHtml() const
{
    QString style;
    if (format.hasProperty(QTextFormat::ForegroundBrush))
        style += QStringLiteral("color:%1;").arg(format.foreground().color().name(QColor::HexArgb));
    if (format.hasProperty(QTextFormat::FontFamilies) || format.hasProperty(QTextFormat::FontPointSize)) {
        const QFont f = format.font();
        style += QStringLiteral("font-family:'%1';").arg(f.family().toHtmlEscaped());
        // A font sized in pixels reports a point size of -1, so no size is written for it.
        if (f.pointSizeF() > 0) style += QStringLiteral("font-size:%1pt;").arg(f.pointSizeF());
        if (f.bold()) style += QStringLiteral("font-weight:bold;");
    }
    if (format.fontUnderline()) style += QStringLiteral("text-decoration:underline;");
    // Both values go into one arg call, so a "%1" or "%2" inside the text is not taken for a
    // placeholder.
    QString body = QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text.toHtmlEscaped());
    if (format.isAnchor() && !format.anchorHref().isEmpty())
        body = QStringLiteral("<a href=\"%1\">%2</a>").arg(format.anchorHref().toHtmlEscaped(), body);
    return body;
}

QImage namedImage(const QString &name)
{
    if (name.isEmpty()) return {};
    Platform::Bundle *main = Platform::Bundle::main();
    // A name with a slash is not looked up and goes straight to the logged failure.
    if (main && !name.contains(QLatin1Char('/'))) {
        const QString base = main->resourcePath() + QLatin1Char('/') + name;
        // The bare name comes first, so a name that already carries its extension is found as it
        // is.
        for (const char *ext : {"", ".png", ".tiff", ".tif", ".jpg", ".jpeg", ".gif", ".bmp", ".icns", ".svg"}) {
            const QString candidate = base + QLatin1String(ext);
            if (!QFileInfo(candidate).isFile()) continue;
            const QImage image(candidate);
            // A file that does not decode as an image does not end the search; the next extension
            // is tried.
            if (!image.isNull()) return image;
        }
    }
    xq_log_level(3, QStringLiteral("Error: there is no named image with name: %@"), name);
    return {};
}

AttributedString attributedStringWithColor(const QString &text, const QColor &color)
{
    AttributedString s{text, {}};
    s.format.setForeground(color);
    return s;
}

AttributedString attributedStringWithFont(const QString &text, const QFont &font)
{
    AttributedString s{text, {}};
    s.format.setFont(font);
    return s;
}

AttributedString attributedStringWithHyperlink(const QString &text, const QUrl &url)
{
    AttributedString s{text, {}};
    s.format.setAnchor(true);
    s.format.setAnchorHref(url.toString(QUrl::FullyEncoded));
    s.format.setForeground(makeColor(0, 0, 1, 1));
    s.format.setFontUnderline(true);
    s.format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    return s;
}

QSizeF sizeUsingFont(const QString &text, const QFont &font, double maxWidth)
{
    // Laying out text needs the fonts of a running GUI application.
    if (text.isNull() || !qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return {0, 0};
    QTextDocument document;
    document.setDefaultFont(font);
    document.setPlainText(text);
    document.setTextWidth(maxWidth);
    QSizeF used(0, 0);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QRectF r = document.documentLayout()->blockBoundingRect(block);
        if (QTextLayout *layout = block.layout()) {
            // The natural width of the widest line counts, not maxWidth, so short text gets a
            // narrow result.
            for (int i = 0; i < layout->lineCount(); ++i)
                used.setWidth(std::max(used.width(), layout->lineAt(i).naturalTextWidth()));
        }
        // Blocks are stacked downwards, so the largest bottom edge is the height used.
        used.setHeight(std::max(used.height(), r.bottom()));
    }
    return used;
}

} // namespace marlo
