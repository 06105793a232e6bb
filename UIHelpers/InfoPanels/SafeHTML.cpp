/*
 * Turns foreign markup or plain text into page content, and puts the script policy into finished
 * pages. sanitized() makes one forward pass over the input: it escapes the text between tags,
 * reads each tag with readAttributes() and never copies a tag as written, but rebuilds it from
 * fixed lists of names. A stack of open elements decides which end tags are written and is emptied
 * at the end, so the output stays balanced. escaped() is the separate path for text that holds no
 * markup. The policy functions work on whole pages and do not depend on either path.
 */
#include "UIHelpers/InfoPanels/SafeHTML.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QStringList>

namespace {

// Elements kept (their tags rebuilt), and the void ones among them.
const QSet<QString> &allowedElements()
{
    // Names stand in lower case because sanitized() lowers a tag's name before looking it up. An
    // element in neither this set nor droppedWithContents(), such as form or body, loses its tags
    // while its text stays. A void element added here must go into isVoidElement() as well, or
    // sanitized() would write an end tag for it.
    static const QSet<QString> names = {
        QStringLiteral("a"),       QStringLiteral("abbr"),    QStringLiteral("article"), QStringLiteral("b"),
        QStringLiteral("big"),     QStringLiteral("blockquote"), QStringLiteral("br"),   QStringLiteral("caption"),
        QStringLiteral("center"),  QStringLiteral("cite"),    QStringLiteral("code"),    QStringLiteral("dd"),
        QStringLiteral("del"),     QStringLiteral("details"), QStringLiteral("dfn"),     QStringLiteral("div"),
        QStringLiteral("dl"),      QStringLiteral("dt"),      QStringLiteral("em"),      QStringLiteral("figcaption"),
        QStringLiteral("figure"),  QStringLiteral("font"),    QStringLiteral("footer"),  QStringLiteral("h1"),
        QStringLiteral("h2"),      QStringLiteral("h3"),      QStringLiteral("h4"),      QStringLiteral("h5"),
        QStringLiteral("h6"),      QStringLiteral("header"),  QStringLiteral("hr"),      QStringLiteral("i"),
        QStringLiteral("img"),     QStringLiteral("ins"),     QStringLiteral("kbd"),     QStringLiteral("li"),
        QStringLiteral("mark"),    QStringLiteral("ol"),      QStringLiteral("p"),       QStringLiteral("pre"),
        QStringLiteral("q"),       QStringLiteral("s"),       QStringLiteral("samp"),    QStringLiteral("section"),
        QStringLiteral("small"),   QStringLiteral("span"),    QStringLiteral("strike"),  QStringLiteral("strong"),
        QStringLiteral("sub"),     QStringLiteral("summary"), QStringLiteral("sup"),     QStringLiteral("table"),
        QStringLiteral("tbody"),   QStringLiteral("td"),      QStringLiteral("tfoot"),   QStringLiteral("th"),
        QStringLiteral("thead"),   QStringLiteral("tr"),      QStringLiteral("tt"),      QStringLiteral("u"),
        QStringLiteral("ul"),      QStringLiteral("var"),     QStringLiteral("wbr"),
    };
    return names;
}

bool isVoidElement(const QString &name)
{
    return name == QLatin1String("br") || name == QLatin1String("hr") || name == QLatin1String("img") ||
           name == QLatin1String("wbr");
}

// Elements dropped together with everything up to their end tag: what runs, what
// embeds other documents or plug-ins, what the parser reads as raw text, and
// what belongs in a document's head.
const QSet<QString> &droppedWithContents()
{
    // sanitized() asks this set before the allowed one. The contents are skipped as raw text, not
    // parsed, so tags written inside a script or style do not reach the output.
    static const QSet<QString> names = {
        QStringLiteral("applet"),   QStringLiteral("audio"),    QStringLiteral("embed"),   QStringLiteral("frame"),
        QStringLiteral("frameset"), QStringLiteral("head"),     QStringLiteral("iframe"),  QStringLiteral("math"),
        QStringLiteral("noembed"),  QStringLiteral("noframes"), QStringLiteral("noscript"), QStringLiteral("object"),
        QStringLiteral("plaintext"), QStringLiteral("script"),  QStringLiteral("select"),  QStringLiteral("style"),
        QStringLiteral("svg"),      QStringLiteral("template"), QStringLiteral("textarea"), QStringLiteral("title"),
        QStringLiteral("video"),    QStringLiteral("xmp"),
    };
    return names;
}

// Attributes kept on any allowed element (besides href and src, see below).
const QSet<QString> &plainAttributes()
{
    // Style, id and event handlers such as onclick are absent and therefore dropped. A name added
    // here is written on any allowed element with its value escaped but not otherwise checked, so
    // an attribute that takes an address belongs beside href and src in rebuiltStartTag() instead.
    static const QSet<QString> names = {
        QStringLiteral("align"),   QStringLiteral("alt"),   QStringLiteral("border"),  QStringLiteral("cellpadding"),
        QStringLiteral("cellspacing"), QStringLiteral("class"), QStringLiteral("color"), QStringLiteral("colspan"),
        QStringLiteral("dir"),     QStringLiteral("face"),  QStringLiteral("height"),  QStringLiteral("lang"),
        QStringLiteral("open"),    QStringLiteral("rowspan"), QStringLiteral("size"),  QStringLiteral("start"),
        QStringLiteral("title"),   QStringLiteral("type"),  QStringLiteral("valign"),  QStringLiteral("width"),
    };
    return names;
}

// Open elements beyond this depth are dropped (their text stays).
constexpr int kMaximumDepth = 100;

// Deliberately narrower than QChar::isLetter(): in HTML only an ASCII letter after "<" begins a
// tag, so "<é" is text.
bool isASCIILetter(QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')); }
bool isASCIIDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isHexDigit(QChar c)
{
    return isASCIIDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
bool isHTMLSpace(QChar c)
{
    // QChar::isSpace() would also take characters such as the no-break space, which HTML counts as
    // part of a name or an unquoted value.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\f');
}

// The length of a character reference at `i` ("&amp;", "&#38;", "&#x26;"), or 0
// when the "&" begins none.
qsizetype entityLength(const QString &text, qsizetype i)
{
    // Only the form is checked, not whether the name exists, so "&foo;" counts as a reference of
    // length 5. For "&#x26;" the digits start at i + 3, j stops at i + 5 on the ";", and the
    // answer is 6.
    const qsizetype n = text.size();
    qsizetype j = i + 1;
    if (j < n && text.at(j) == QLatin1Char('#')) {
        ++j;
        const bool hex = j < n && (text.at(j) == QLatin1Char('x') || text.at(j) == QLatin1Char('X'));
        if (hex) ++j;
        // At most 8 digits are read. With a ninth the loop stops on a digit instead of ";", the
        // answer is 0 and the caller escapes the "&".
        const qsizetype start = j;
        while (j < n && j - start < 8 && (hex ? isHexDigit(text.at(j)) : isASCIIDigit(text.at(j)))) ++j;
        if (j == start) return 0;
    } else {
        const qsizetype start = j;
        while (j < n && j - start < 32 && (isASCIILetter(text.at(j)) || isASCIIDigit(text.at(j)))) ++j;
        // A name must start with a letter but may hold digits later, as in "&frac12;".
        if (j == start || !isASCIILetter(text.at(start))) return 0;
    }
    // The closing ";" is required, so "&lt" without it is no reference and comes out as "&amp;lt".
    return j < n && text.at(j) == QLatin1Char(';') ? j + 1 - i : 0;
}

// Appends text (or an attribute value) with references kept, "&lt;" and "&gt;"
// written as numeric references, and every markup character escaped.
void appendEscapedKeepingReferences(QString &out, const QString &text, qsizetype from, qsizetype to)
{
    // Keeping references avoids escaping them twice: "R&D &amp; 5 &lt; 6" becomes "R&amp;D &amp; 5
    // &#60; 6".
    for (qsizetype i = from; i < to; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('&')) {
            // entityLength() looks to the end of the whole text, not to `to`. A reference cut off
            // by `to` no longer ends in ";" after the qMin, so its "&" is escaped like a stray
            // one.
            const qsizetype length = qMin(entityLength(text, i), to - i);
            if (length > 0 && text.at(i + length - 1) == QLatin1Char(';')) {
                const QString reference = text.mid(i, length);
                if (reference.compare(QLatin1String("&lt;"), Qt::CaseInsensitive) == 0) out += QLatin1String("&#60;");
                else if (reference.compare(QLatin1String("&gt;"), Qt::CaseInsensitive) == 0) out += QLatin1String("&#62;");
                else out += reference;
                // Moves to the reference's ";"; the loop's own ++i then steps past it.
                i += length - 1;
            } else {
                out += QLatin1String("&amp;");
            }
        } else if (c == QLatin1Char('<')) {
            out += QLatin1String("&#60;");
        } else if (c == QLatin1Char('>')) {
            out += QLatin1String("&#62;");
        } else if (c == QLatin1Char('"')) {
            out += QLatin1String("&quot;");
        } else if (c == QLatin1Char('\'')) {
            out += QLatin1String("&#39;");
        } else if (c == QChar(0)) {
            out += QChar(0xFFFD);
        } else {
            out += c;
        }
    }
}

bool hasPrefixIgnoringCase(const QString &text, const char *prefix)
{
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// A link target the pages may carry: a web or mail address, or an anchor.
bool isAllowedLink(const QString &value)
{
    // The test runs on the raw value, with references not decoded. A scheme spelled with them,
    // such as "java&#115;cript:", matches no prefix and is refused, and so is a relative address.
    return hasPrefixIgnoringCase(value, "http://") || hasPrefixIgnoringCase(value, "https://") ||
           hasPrefixIgnoringCase(value, "mailto:") || value.startsWith(QLatin1Char('#'));
}

// A picture the pages may show: from the web, or a data: picture of a raster kind.
bool isAllowedPicture(const QString &value)
{
    // The ";" after the kind is part of the test: "data:image/png;base64,..." passes, while
    // "data:image/svg+xml;..." matches nothing and is refused.
    return hasPrefixIgnoringCase(value, "http://") || hasPrefixIgnoringCase(value, "https://") ||
           hasPrefixIgnoringCase(value, "data:image/png;") || hasPrefixIgnoringCase(value, "data:image/gif;") ||
           hasPrefixIgnoringCase(value, "data:image/jpeg;") || hasPrefixIgnoringCase(value, "data:image/webp;");
}

struct Attribute {
    QString name;
    QString value;   // raw, as written
};

// Reads a tag's attributes from `i` up to its ">" (quoted values may hold ">").
// Answers the position after ">", or -1 when the tag does not end.
qsizetype readAttributes(const QString &html, qsizetype i, QList<Attribute> &attributes)
{
    // Expects `i` just behind the tag's name. For ' title="a>b" open>' it collects title with the
    // value "a>b" and open with an empty value, then answers the position after the last ">".
    // Repeated names are all collected; rebuiltStartTag() sorts them out.
    const qsizetype n = html.size();
    while (i < n) {
        while (i < n && (isHTMLSpace(html.at(i)) || html.at(i) == QLatin1Char('/'))) ++i;
        if (i >= n) return -1;
        if (html.at(i) == QLatin1Char('>')) return i + 1;
        const qsizetype nameStart = i;
        // The first character may be "=" (then part of the name), as the parser reads it.
        ++i;
        while (i < n && !isHTMLSpace(html.at(i)) && html.at(i) != QLatin1Char('/') && html.at(i) != QLatin1Char('>') &&
               html.at(i) != QLatin1Char('='))
            ++i;
        Attribute attribute{html.mid(nameStart, i - nameStart).toLower(), QString()};
        // Looks ahead with a second index, because blanks may stand before the "=". When no "="
        // follows, `i` stays at the end of the name and the outer loop skips the blanks.
        qsizetype j = i;
        while (j < n && isHTMLSpace(html.at(j))) ++j;
        if (j < n && html.at(j) == QLatin1Char('=')) {
            ++j;
            while (j < n && isHTMLSpace(html.at(j))) ++j;
            if (j >= n) return -1;
            const QChar quote = html.at(j);
            if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
                // Only the same quote character ends the value. Without one the whole tag counts
                // as unfinished.
                const qsizetype end = html.indexOf(quote, j + 1);
                if (end < 0) return -1;
                attribute.value = html.mid(j + 1, end - j - 1);
                i = end + 1;
            } else {
                // An unquoted value ends at a blank or ">" but not at "/", so the slashes of an
                // address stay in it.
                const qsizetype start = j;
                while (j < n && !isHTMLSpace(html.at(j)) && html.at(j) != QLatin1Char('>')) ++j;
                attribute.value = html.mid(start, j - start);
                i = j;
            }
        }
        attributes.append(attribute);
    }
    return -1;
}

// The position after the end tag "</name ...>" that closes a dropped element, or
// the end of the text when there is none.
qsizetype skipPastEndTag(const QString &html, qsizetype from, const QString &name)
{
    // The search ignores nested elements of the same name and any quotes around the end tag: the
    // first match ends the skipping.
    const QString opening = QStringLiteral("</") + name;
    qsizetype i = from;
    while (true) {
        const qsizetype at = html.indexOf(opening, i, Qt::CaseInsensitive);
        if (at < 0) return html.size();
        const qsizetype after = at + opening.size();
        if (after >= html.size()) return html.size();
        const QChar c = html.at(after);
        // The name must end here. When "style" is skipped, "</styles>" does not match and the
        // search goes on behind it.
        if (isHTMLSpace(c) || c == QLatin1Char('>') || c == QLatin1Char('/')) {
            const qsizetype close = html.indexOf(QLatin1Char('>'), after);
            return close < 0 ? html.size() : close + 1;
        }
        i = after;
    }
}

QString rebuiltStartTag(const QString &name, const QList<Attribute> &attributes)
{
    // The name must already have passed allowedElements(), since it is written unescaped.
    // Attribute names are likewise written only after matching a fixed name.
    QString tag = QLatin1Char('<') + name;
    QSet<QString> written;
    for (const Attribute &attribute : attributes) {
        if (written.contains(attribute.name)) continue;   // the parser keeps the first one
        // Trimming comes before the checks because a leading blank would make the prefix tests
        // fail. The trimmed value is also the one written, so what was tested is what the page
        // gets.
        const QString value = attribute.value.trimmed();
        bool keep = false;
        // An address is kept only on the element it is meant for: href on a, src on img. With a
        // refused href the link's tag stays, without a target.
        if (attribute.name == QLatin1String("href")) keep = name == QLatin1String("a") && isAllowedLink(value);
        else if (attribute.name == QLatin1String("src")) keep = name == QLatin1String("img") && isAllowedPicture(value);
        else keep = plainAttributes().contains(attribute.name);
        if (!keep) continue;
        written.insert(attribute.name);
        tag += QLatin1Char(' ') + attribute.name + QStringLiteral("=\"");
        // Values are always written in double quotes, whatever the input used, and the quotes
        // inside them are escaped, so a value cannot end its attribute early.
        appendEscapedKeepingReferences(tag, value, 0, value.size());
        tag += QLatin1Char('"');
    }
    // A rel from the input is never kept, as it is not in plainAttributes(), so the tag cannot
    // carry two.
    if (name == QLatin1String("a") && written.contains(QStringLiteral("href")))
        tag += QStringLiteral(" rel=\"noopener noreferrer\"");
    return tag + QLatin1Char('>');
}

} // namespace

namespace SafeHTML {

QString escaped(const QString &text)
{
    // Unlike sanitized() this escapes each "&", so "&amp;" becomes "&amp;amp;" and shows as typed.
    // Apply it just once to a text.
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&#60;"); break;
        case '>': out += QLatin1String("&#62;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        case 0: out += QChar(0xFFFD); break;
        default: out += c;
        }
    }
    return out;
}

QString sanitized(const QString &html)
{
    QString out;
    out.reserve(html.size());
    // Each name on this stack has its start tag in `out` and still lacks its end tag. Void and
    // dropped elements are never put on it.
    QStringList open;   // the elements opened and not yet closed, innermost last
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        // Each round copies the text before the next "<" and then handles what that "<" begins.
        // Every branch moves `i` forward or leaves the loop, so the loop ends for any input.
        const qsizetype lt = html.indexOf(QLatin1Char('<'), i);
        const qsizetype textEnd = lt < 0 ? n : lt;
        appendEscapedKeepingReferences(out, html, i, textEnd);
        if (lt < 0) break;
        i = lt;
        // A "<" at the very end gives a null character here, which falls through to the stray "<"
        // case below.
        const QChar next = i + 1 < n ? html.at(i + 1) : QChar();
        if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
            // A comment, a declaration or a processing instruction: dropped.
            if (html.mid(i, 4) == QLatin1String("<!--")) {
                // A comment may hold ">", so it has to end at "-->". Without that end, the rest of
                // the input is dropped.
                const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
                i = end < 0 ? n : end + 3;
            } else {
                const qsizetype end = html.indexOf(QLatin1Char('>'), i + 2);
                i = end < 0 ? n : end + 1;
            }
            continue;
        }
        if (next == QLatin1Char('/')) {
            const qsizetype nameStart = i + 2;
            qsizetype j = nameStart;
            if (j < n && isASCIILetter(html.at(j))) {
                while (j < n && !isHTMLSpace(html.at(j)) && html.at(j) != QLatin1Char('/') && html.at(j) != QLatin1Char('>')) ++j;
            }
            // The name stays empty when no letter follows "</", as in "</>". Such a tag is dropped
            // up to its ">" and closes nothing.
            const QString name = html.mid(nameStart, j - nameStart).toLower();
            const qsizetype end = html.indexOf(QLatin1Char('>'), j);
            i = end < 0 ? n : end + 1;
            // Only an open element is closed, together with those opened inside it.
            const qsizetype at = name.isEmpty() ? -1 : open.lastIndexOf(name);
            // Given "<b><i>x</b>y", the stack is b, i when "</b>" arrives and b is at 0, so both
            // are closed: "<b><i>x</i></b>y". A later "</i>" finds nothing open and is dropped.
            if (at >= 0) {
                while (open.size() > at) out += QStringLiteral("</") + open.takeLast() + QLatin1Char('>');
            }
            continue;
        }
        // For text such as "a < b": only the "<" is consumed, and what follows is read again as
        // ordinary text.
        if (!isASCIILetter(next)) {
            out += QLatin1String("&#60;");
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && !isHTMLSpace(html.at(j)) && html.at(j) != QLatin1Char('/') && html.at(j) != QLatin1Char('>')) ++j;
        const QString name = html.mid(i + 1, j - i - 1).toLower();
        QList<Attribute> attributes;
        const qsizetype after = readAttributes(html, j, attributes);
        if (after < 0) break;   // a tag that never ends: the rest goes
        i = after;
        if (droppedWithContents().contains(name)) {
            // Starts behind the start tag's own ">", which readAttributes() found with quoted
            // values taken into account.
            i = skipPastEndTag(html, i, name);
            continue;
        }
        if (!allowedElements().contains(name)) continue;
        if (isVoidElement(name)) {
            out += rebuiltStartTag(name, attributes);
            continue;
        }
        // Void elements were written above and do not count. With 100 elements open, a further
        // start tag is left out, which bounds the nesting the page's parser has to handle.
        if (open.size() >= kMaximumDepth) continue;
        out += rebuiltStartTag(name, attributes);
        open.append(name);
    }
    while (!open.isEmpty()) out += QStringLiteral("</") + open.takeLast() + QLatin1Char('>');
    return out;
}

QString contentPolicyElement(const QString &scriptNonce)
{
    // The nonce goes into the attribute unescaped. makeNonce() yields base64, which holds no
    // quotes; a nonce from elsewhere must not hold any either.
    const QString scripts = scriptNonce.isEmpty() ? QStringLiteral("'none'") : QStringLiteral("'nonce-") + scriptNonce + QLatin1Char('\'');
    // What no directive names falls back to default-src 'none'. Inline styles are allowed, but an
    // inline script runs only when it carries the nonce.
    return QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src ") + scripts +
           QStringLiteral("; style-src 'unsafe-inline'; img-src http: https: data:; font-src http: https: data:; "
                          "frame-src 'none'; child-src 'none'; object-src 'none'; form-action 'none'; base-uri 'none'\">");
}

QString withContentPolicy(const QString &page, const QString &scriptNonce)
{
    const QString policy = contentPolicyElement(scriptNonce);
    // A policy in a meta element does not govern what stands before it, so it goes ahead of the
    // page's content. The test is exact: "<html>" is the 6 characters cut off, while a page
    // starting with "<html lang=...>" gets a new "<html>" in front.
    if (page.startsWith(QLatin1String("<html>"))) return QStringLiteral("<html>") + policy + page.mid(6);
    return QStringLiteral("<html>") + policy + page;
}

QString makeNonce()
{
    // Four 32-bit words from the system's random source make 16 bytes, or 24 characters of base64.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toBase64());
}

} // namespace SafeHTML
