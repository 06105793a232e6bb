/*
 * Builds styled texts as plain strings plus a list of format ranges, and turns them into a
 * QTextDocument only when they are shown. The text builders lay a base format over the whole
 * string first, where they want one, then a narrower one for a link or a red part. An
 * AttributedString keeps these ranges in the order laid, and fillDocument() replays them in that
 * order, which decides who wins on overlaps. A text view gets its own document filled, while a
 * label gets HTML from a temporary one. Separately, a walk over a widget tree resizes text fields
 * by a locale-dependent amount.
 */
#include "UIHelpers/Blocks/TextViewHelper.h"

#include "Marlolib/Mac/QZURLButton.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "UIHelpers/Blocks/Colors.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

// ---- AttributedString

void AttributedString::addFormat(int start, int length, const QTextCharFormat &format)
{
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = length;
    range.format = format;
    m_formats << range;
}

// The end is exclusive: a range with start 4 and length 3 covers positions 4, 5 and 6. A position
// outside all ranges gives an empty format.
QTextCharFormat AttributedString::formatAt(int position) const
{
    QTextCharFormat merged;
    for (const QTextLayout::FormatRange &range : m_formats)
        if (position >= range.start && position < range.start + range.length) merged.merge(range.format);
    return merged;
}

QString AttributedString::linkAt(int position) const
{
    const QTextCharFormat format = formatAt(position);
    return format.isAnchor() ? format.anchorHref() : QString();
}

// The flag tells an alignment set to left from none set, since the field starts as left too;
// without it fillDocument() and the label keep their own alignment.
void AttributedString::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    m_hasAlignment = true;
}

void AttributedString::fillDocument(QTextDocument *document) const
{
    document->clear();
    QTextCursor cursor(document);
    if (m_hasAlignment) {
        QTextBlockFormat block;
        block.setAlignment(m_alignment);
        cursor.setBlockFormat(block);
    }
    // The explicit empty format keeps the new text from taking over a format left at the cursor;
    // all styling comes from the ranges below.
    cursor.insertText(m_text, QTextCharFormat());
    for (const QTextLayout::FormatRange &range : m_formats) {
        cursor.setPosition(range.start);
        cursor.setPosition(range.start + range.length, QTextCursor::KeepAnchor);
        // Merging, not setting, leaves properties of earlier ranges in place, so a link keeps the
        // colour and font of the base text beneath it.
        cursor.mergeCharFormat(range.format);
    }
    if (m_hasAlignment) {
        // Every paragraph of the text (line breaks make new ones).
        cursor.select(QTextCursor::Document);
        QTextBlockFormat block;
        block.setAlignment(m_alignment);
        cursor.mergeBlockFormat(block);
    }
}

QString AttributedString::toHtml() const
{
    QTextDocument document;
    fillDocument(&document);
    return document.toHtml();
}

void AttributedString::setOn(QTextEdit *view) const
{
    if (!view) return;
    // Links carry tokens, not addresses: the view reports them, its owner acts.
    if (auto *browser = qobject_cast<QTextBrowser *>(view)) {
        browser->setOpenLinks(false);
        browser->setOpenExternalLinks(false);
    }
    fillDocument(view->document());
}

void AttributedString::setOn(QLabel *label) const
{
    if (!label) return;
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(false);
    label->setText(toHtml());
    // Only the horizontal part is replaced; the label keeps its vertical alignment.
    if (m_hasAlignment) label->setAlignment(m_alignment | (label->alignment() & Qt::AlignVertical_Mask));
}

// ---- TextViewHelper

namespace {

// Lays `format` over the first exact occurrence of `part`; a part that does not
// occur is a failed check, and the text stays as it is.
void styleFirstOccurrence(AttributedString &result, const QString &part, const QTextCharFormat &format)
{
    const qsizetype at = result.text().indexOf(part, 0, Qt::CaseSensitive);
    // indexOf() finds an empty part at 0, so emptiness needs its own test.
    if (part.isEmpty() || at < 0) {
        XQ_CHECK_FAILED("range.location != NSNotFound", result.text());
        return;
    }
    result.addFormat(int(at), int(part.size()), format);
}

// Lays colour and font over the whole text as the first range, so that formats added afterwards
// override them.
AttributedString baseText(const QString &text, const QColor &color, const QFont &font, Qt::Alignment align)
{
    AttributedString result(text);
    QTextCharFormat base;
    base.setForeground(color);
    base.setFont(font);
    result.addFormat(0, int(text.size()), base);
    result.setAlignment(align);
    return result;
}

} // namespace

QFont TextViewHelper::smallMenuFont()
{
    QFont font = QApplication::font("QMenu");
    font.setPixelSize(9);
    return font;
}

AttributedString TextViewHelper::getAttributedStringForText(const QString &text, const QString &linkPart,
                                                            const QString &token, const QWidget *textView,
                                                            Qt::Alignment align)
{
    QColor color;
    if (const auto *edit = qobject_cast<const QTextEdit *>(textView)) {
        const QTextCharFormat current = edit->currentCharFormat();
        // Only a colour set explicitly counts; otherwise the colour stays invalid and the named
        // one below is used.
        if (current.hasProperty(QTextFormat::ForegroundBrush)) color = current.foreground().color();
    }
    if (!color.isValid()) color = Colors::namedColor(QStringLiteral("xqLabelColorDark"));
    // Without a view this is false, so the null pointer is never asked for its font.
    const bool ownFont = textView && textView->objectName() != QLatin1String("lastScanTextView");
    const QFont font = ownFont ? textView->font() : smallMenuFont();
    AttributedString result = baseText(text, color, font, align);
    // A null part means no link is wanted. An empty but non-null part goes on and is reported as a
    // failed check.
    if (!linkPart.isNull()) {
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(token);
        styleFirstOccurrence(result, linkPart, link);
    }
    return result;
}

AttributedString TextViewHelper::getAttributedStringForText(const QString &text, const QString &redPart,
                                                            Qt::Alignment align)
{
    QFont font = QApplication::font();
    font.setPixelSize(11);
    AttributedString result = baseText(text, QApplication::palette().color(QPalette::Text), font, align);
    QTextCharFormat red;
    red.setForeground(Colors::systemRed());
    styleFirstOccurrence(result, redPart, red);
    return result;
}

QTextCharFormat TextViewHelper::getAttributesForRedHyperLink()
{
    QTextCharFormat format;
    format.setForeground(Colors::systemRed());
    // A user property has no effect in Qt by itself; code showing the text must read it to change
    // the cursor. The format sets no anchor either, so linkAt() finds no link from it alone.
    format.setProperty(kCursorProperty, int(Qt::PointingHandCursor));
    format.setFontUnderline(true);
    return format;
}

AttributedString TextViewHelper::italicizeWords(const QStringList &words, const QString &text,
                                                const QMap<QString, int> &occurrenceOrder, const QFont &font,
                                                bool boldStyle)
{
    AttributedString result(text);
    QFont styled(font);
    styled.setItalic(true);
    styled.setBold(boldStyle);
    QTextCharFormat format;
    // Sets the complete font, so family and size come from the given font as well as the italic.
    format.setFont(styled);
    for (const QString &word : words) {
        const int wanted = occurrenceOrder.value(word, 1);
        if (wanted <= 0 || word.isEmpty()) continue;
        qsizetype from = 0;
        for (int n = 1;; ++n) {
            const qsizetype at = text.indexOf(word, from, Qt::CaseInsensitive);
            if (at < 0) break;
            if (n == wanted) {
                result.addFormat(int(at), int(word.size()), format);
                break;
            }
            // Continues behind the match, so occurrences never overlap: for "an" in "banana" the
            // first is at 1, the search resumes at 3, and the second is at 3. Matches inside
            // longer words count too.
            from = at + word.size();
        }
    }
    return result;
}

int TextViewHelper::fontSizeChangeForCurrentLocale()
{
    // The name has the form "de_DE", so a prefix test covers a language in all its countries.
    const QString identifier = QLocale().name();
    for (const char *prefix : {"it", "de", "nl", "fr", "pt", "es"})
        if (identifier.startsWith(QLatin1String(prefix))) return -2;
    if (identifier.startsWith(QLatin1String("ru"))) return -3;
    return 0;
}

namespace {

// The font of the same family at the larger of 10 and its size plus the change, in
// the unit the font is given in.
QFont resized(QFont font, int change)
{
    // pixelSize() is -1 for a font given in points. With a change of -3, size 12 gives 9 and is
    // raised to 10; with 0, size 9 also becomes 10.
    if (font.pixelSize() > 0) font.setPixelSize(std::max(10, font.pixelSize() + change));
    else font.setPointSizeF(std::max(10.0, font.pointSizeF() + change));
    return font;
}

// Adjusts the descendants but not the view itself, and descends through widgets of other kinds to
// reach nested fields. The change applies to the current size, so a second run shrinks again: 14
// becomes 12, then 10.
void adjustTree(QWidget *view, int change)
{
    for (QObject *child : view->children()) {
        auto *subview = qobject_cast<QWidget *>(child);
        if (!subview) continue;
        if (qobject_cast<QLabel *>(subview) || qobject_cast<QLineEdit *>(subview) || qobject_cast<QZURLButton *>(subview))
            subview->setFont(resized(subview->font(), change));
        adjustTree(subview, change);
    }
}

} // namespace

void TextViewHelper::adjustFontSizeForTextFieldsInView(QWidget *view)
{
    if (view) adjustTree(view, fontSizeChangeForCurrentLocale());
}
