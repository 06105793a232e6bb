// Styled explanatory texts: a text with one part as a link that carries a token
// (the view's owner maps the token to an action), words in italic or bold italic
// chosen by their occurrence, a red part; and smaller fonts for languages whose
// translations run long. Main thread.
//
//   auto text = TextViewHelper::getAttributedStringForText(
//       localized("... See our privacy-policy."), localized("privacy-policy"),
//       "LinkTokenPrivacyPolicy", textView, Qt::AlignLeft);
//   text.setOn(textView);   // a QTextBrowser: anchorClicked(QUrl(token))
//   text.setOn(label);      // a QLabel: linkActivated(token)
#pragma once

#include <QFont>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextLayout>

class QLabel;
class QTextDocument;
class QTextEdit;
class QWidget;

// A text with character formats over parts of it and a paragraph alignment. A
// later format laid over a part wins where both set the same property.
class AttributedString {
public:
    AttributedString() = default;
    explicit AttributedString(const QString &text) : m_text(text) {}

    const QString &text() const { return m_text; }
    // Lays the format over [start, start + length).
    void addFormat(int start, int length, const QTextCharFormat &format);
    // Every format laid over parts, in the order they were laid.
    const QList<QTextLayout::FormatRange> &formats() const { return m_formats; }
    // What the character at the position carries: all formats over it, merged.
    QTextCharFormat formatAt(int position) const;
    // The link value (token) at the position; empty when none.
    QString linkAt(int position) const;

    bool hasAlignment() const { return m_hasAlignment; }
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);

    // Replaces the document's content with the styled text.
    void fillDocument(QTextDocument *document) const;
    QString toHtml() const;
    // Into a text view (its document) or a label (rich text; its links are not
    // opened but reported through linkActivated).
    void setOn(QTextEdit *view) const;
    void setOn(QLabel *label) const;

private:
    QString m_text;
    QList<QTextLayout::FormatRange> m_formats;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_hasAlignment = false;
};

class TextViewHelper {
public:
    // The text in the text view's style (its explicit text colour, else the named
    // colour "xqLabelColorDark"; its font, but the 9-point menu font for a view
    // named "lastScanTextView" or no view) with the alignment; the first exact
    // occurrence of `linkPart` (when given) links to `token`. A link part that
    // does not occur is reported as a failed check and the text has no link.
    static AttributedString getAttributedStringForText(const QString &text, const QString &linkPart,
                                                       const QString &token, const QWidget *textView,
                                                       Qt::Alignment align);
    // The text in the palette's text colour and the 11-point system font, its first
    // occurrence of `redPart` in the red of warnings (a missing part as above).
    static AttributedString getAttributedStringForText(const QString &text, const QString &redPart,
                                                       Qt::Alignment align);
    // A red link: red, underlined, with the pointing-hand cursor (kCursorProperty).
    static QTextCharFormat getAttributesForRedHyperLink();
    static constexpr int kCursorProperty = QTextFormat::UserProperty + 1;

    // The text without attributes but for the styled words: for each word (in
    // order, independently), its N-th case-insensitive occurrence (N from
    // `occurrenceOrder`, 1 when the word has no entry, 0 skips the word) takes the
    // font in italic, and bold too when `boldStyle`, otherwise exactly the
    // font's. Fewer than N occurrences style nothing.
    static AttributedString italicizeWords(const QStringList &words, const QString &text,
                                           const QMap<QString, int> &occurrenceOrder, const QFont &font,
                                           bool boldStyle);

    // Shrinks the fonts of the text fields (labels and line edits) and link buttons
    // in the view's tree for locales whose translations run long: "it", "de",
    // "nl", "fr", "pt", "es" by 2 points, "ru" by 3, never below 10 points (a
    // smaller font grows to 10 even for other locales).
    static void adjustFontSizeForTextFieldsInView(QWidget *view);
    // The change for the current locale (0, -2 or -3).
    static int fontSizeChangeForCurrentLocale();

    // The menu font at 9 points (the last-scan text and views without a font).
    static QFont smallMenuFont();
};
