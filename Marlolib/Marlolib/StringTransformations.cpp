// The longer text transformations declared in StringHelpers.h.
#include "Marlolib/Marlolib/StringHelpers.h"

#include "Platform/SpellChecker.h"

#include <QRegularExpression>

namespace marlo {

using Platform::CharacterSet;

// A single cursor moves through the text. The outer loop builds one row per round, and the inner
// loop copies plain stretches and then acts on the delimiter, quote or line break that stopped it.
// A quote toggles the quoted state anywhere in a field, so x"1,2"y gives the one field x1,2y. A
// quote left open runs to the end of the text.
QList<QStringList> parsedDSVWithDelimiter(const QString &text, QChar delimiter)
{
    QList<QStringList> rows;
    if (text.isEmpty()) return rows;
    const CharacterSet newlines = CharacterSet::newlines();
    const CharacterSet whitespace = CharacterSet::whitespace();
    const QChar quote(u'"');
    auto isStop = [&](QChar c) { return c == delimiter || c == quote || newlines.contains(c); };
    // The delimiter is tested first because a tab may be both delimiter and whitespace; skipping
    // it would swallow the empty fields between two tabs.
    auto isSkip = [&](QChar c) { return c != delimiter && whitespace.contains(c); };

    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        QString field;
        QStringList row;
        bool inQuotes = false;
        for (;;) {
            const qsizetype start = pos;
            while (pos < n && !isStop(text.at(pos))) ++pos;
            field += QStringView(text).mid(start, pos - start);
            if (pos >= n) break;
            const QChar c = text.at(pos);
            if (newlines.contains(c)) {
                // A whole run of line breaks is consumed at once, so CR LF ends a row only once
                // and blank lines give no rows. Within quotes the run is kept in the field
                // unchanged.
                const qsizetype breakStart = pos;
                while (pos < n && newlines.contains(text.at(pos))) ++pos;
                if (!inQuotes) break;
                field += QStringView(text).mid(breakStart, pos - breakStart);
            } else if (c == quote) {
                ++pos;
                // Inside quotes a doubled quote stands for one literal quote: "say ""hi""" yields
                // say "hi". The second quote must be consumed here, or the next round would take
                // it as a closing quote.
                if (inQuotes && pos < n && text.at(pos) == quote) {
                    field += quote;
                    ++pos;
                } else {
                    inQuotes = !inQuotes;
                }
            } else {   // the delimiter
                ++pos;
                if (inQuotes) {
                    field += delimiter;
                } else {
                    // An empty field before a delimiter keeps its place as an empty, non-null
                    // text, so a,,b gives three fields. The whitespace skipped afterwards lets a
                    // quote that follows ", " still open a quoted field.
                    row.append(field.isNull() ? QStringLiteral("") : field);
                    field.clear();
                    while (pos < n && isSkip(text.at(pos))) ++pos;
                }
            }
        }
        // The last field of a row has no delimiter after it and is added here only when it holds
        // something: "a,b," gives two fields, and a row with no fields is dropped.
        if (!field.isEmpty()) row.append(field);
        if (!row.isEmpty()) rows.append(row);
    }
    return rows;
}

// Works in two phases: every key found is first tagged with a marker behind it, then each tagged
// key is exchanged for its value. With a→b and b→a, "ab" becomes "ba", because the inserted b
// carries no marker.
QString stringByReplacingMultipleStrings(const QString &text, const QVariantMap &replacements)
{
    if (text.isNull()) return {};
    // Sixteen private-use characters: no key of real text contains them, so tagging
    // one key never touches the marker of another (a marker of letters and digits
    // would be corrupted by single-letter keys).
    static const QString marker = [] {
        QString m;
        for (char16_t u = 0xF8E0; u < 0xF8F0; ++u) m.append(QChar(u));
        return m;
    }();
    QList<std::pair<QString, QString>> entries;
    for (auto it = replacements.constBegin(); it != replacements.constEnd(); ++it) {
        // An empty key would match at every position. Values of other types, numbers included, are
        // skipped rather than converted.
        if (it.key().isEmpty() || it.value().typeId() != QMetaType::QString) continue;
        entries.append({it.key(), it.value().toString()});
    }
    QString out = text;
    // All tagging must be finished before the first value goes in, otherwise keys occurring inside
    // inserted values would be tagged too.
    for (const auto &[key, value] : entries) out.replace(key, key + marker);
    bool changed = true;
    while (changed) {
        changed = false;
        for (const auto &[key, value] : entries) {
            const QString tagged = key + marker;
            if (!out.contains(tagged)) continue;
            out.replace(tagged, value);
            changed = true;
        }
    }
    return out;
}

// The ampersands of inserted entities are not escaped again: "<&" becomes "&lt;&amp;". An entity
// already in the text does get escaped, so "&lt;" turns into "&amp;lt;".
QString escapedForXML(const QString &text)
{
    static const QVariantMap table = {
        {QStringLiteral("\""), QStringLiteral("&quot;")}, {QStringLiteral("&"), QStringLiteral("&amp;")},
        {QStringLiteral("'"), QStringLiteral("&#39;")},   {QStringLiteral("<"), QStringLiteral("&lt;")},
        {QStringLiteral(">"), QStringLiteral("&gt;")},
    };
    return stringByReplacingMultipleStrings(text, table);
}

// Markup characters such as & and < pass through unchanged. To escape both, call escapedForXML
// first; in the other order it would escape the ampersands inserted here.
QString escapedForHTML(const QString &text)
{
    static const QVariantMap table = [] {
        // The position in this list is the offset from U+00C0, so entries must not be moved or
        // removed: Eacute at index 9 belongs to U+00C9. The two null entries hold the places of
        // the multiplication and division signs, which are not letters.
        static const char *const names[] = {
            "Agrave", "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Ccedil", "Egrave", "Eacute", "Ecirc",
            "Euml", "Igrave", "Iacute", "Icirc", "Iuml", "ETH", "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde",
            "Ouml", nullptr, "Oslash", "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute", "THORN", "szlig",
            "agrave", "aacute", "acirc", "atilde", "auml", "aring", "aelig", "ccedil", "egrave", "eacute", "ecirc",
            "euml", "igrave", "iacute", "icirc", "iuml", "eth", "ntilde", "ograve", "oacute", "ocirc", "otilde",
            "ouml", nullptr, "oslash", "ugrave", "uacute", "ucirc", "uuml", "yacute", "thorn", "yuml",
        };
        QVariantMap m;
        for (int i = 0; i < 64; ++i) {
            if (!names[i]) continue;
            m.insert(QString(QChar(char16_t(0xC0 + i))), QStringLiteral("&%1;").arg(QLatin1String(names[i])));
        }
        return m;
    }();
    return stringByReplacingMultipleStrings(text, table);
}

// Only whitespace and line breaks start a new word, so "o'neil-SMITH" becomes "O'neil-smith". Case
// is mapped unit by unit, which keeps the length of the text.
QString capitalizedString(const QString &text)
{
    if (text.isNull()) return {};
    const CharacterSet separators = CharacterSet::whitespaceAndNewlines();
    QString out;
    out.reserve(text.size());
    bool wordStart = true;
    for (QChar c : text) {
        if (separators.contains(c)) {
            out += c;
            wordStart = true;
        } else {
            out += wordStart ? c.toUpper() : c.toLower();
            wordStart = false;
        }
    }
    return out;
}

namespace {
void replaceRegex(QString &text, const QString &pattern, const QString &replacement)
{
    // With Unicode properties, \W and \s know non-ASCII characters; without them an accented
    // letter would count as a word boundary. An invalid pattern leaves the text as it is.
    const QRegularExpression re(pattern, QRegularExpression::UseUnicodePropertiesOption);
    if (re.isValid()) text.replace(re, replacement);
}
} // namespace

QString capitalizedStringWithUppercaseWords(const QString &text, const QStringList &uppercaseWords)
{
    if (text.isNull()) return {};
    QString out = capitalizedString(text);
    // The text is already capitalized, so each word is searched in that form: "usa" is found as
    // "Usa" and becomes "USA".
    for (const QString &w : uppercaseWords)
        replaceRegex(out, QStringLiteral("(\\W)%1(\\W)").arg(capitalizedString(w)),
                     QStringLiteral("\\1%1\\2").arg(w.toUpper()));
    // The first pass needs a character after the word, so a word ending the text is handled here,
    // as in "made in usa".
    for (const QString &w : uppercaseWords)
        replaceRegex(out, QStringLiteral("(\\W)%1(\\Z)").arg(capitalizedString(w)), QStringLiteral("\\1%1").arg(w.toUpper()));
    return out;
}

QString titlecaseStringWithLowercaseWords(const QString &text, const QStringList &lowercaseWords,
                                          const QStringList &uppercaseWords)
{
    if (text.isNull()) return {};
    QString out = capitalizedStringWithUppercaseWords(text, uppercaseWords);
    // A word is lowered only between whitespace, and not when the character before that whitespace
    // is a colon, comma, semicolon or hyphen. The first and last words therefore keep their
    // capitals: "the end: the story of a cat" becomes "The End: The Story of a Cat" with the list
    // of titlecaseString.
    for (const QString &w : lowercaseWords)
        replaceRegex(out, QStringLiteral("([^:,;,-]\\s)%1(\\s)").arg(capitalizedString(w)),
                     QStringLiteral("\\1%1\\2").arg(w.toLower()));
    return out;
}

QString titlecaseString(const QString &text)
{
    static const QStringList smallWords = {
        QStringLiteral("a"),    QStringLiteral("an"),   QStringLiteral("the"),  QStringLiteral("and"),
        QStringLiteral("but"),  QStringLiteral("for"),  QStringLiteral("nor"),  QStringLiteral("or"),
        QStringLiteral("so"),   QStringLiteral("yet"),  QStringLiteral("at"),   QStringLiteral("by"),
        QStringLiteral("for"),  QStringLiteral("in"),   QStringLiteral("of"),   QStringLiteral("off"),
        QStringLiteral("on"),   QStringLiteral("out"),  QStringLiteral("to"),   QStringLiteral("up"),
        QStringLiteral("via"),  QStringLiteral("to"),   QStringLiteral("c"),    QStringLiteral("ca"),
        QStringLiteral("etc"),  QStringLiteral("e.g."), QStringLiteral("i.e."), QStringLiteral("vs."),
        QStringLiteral("vs"),   QStringLiteral("v"),    QStringLiteral("down"), QStringLiteral("from"),
        QStringLiteral("into"), QStringLiteral("like"), QStringLiteral("near"), QStringLiteral("onto"),
        QStringLiteral("over"), QStringLiteral("than"), QStringLiteral("with"), QStringLiteral("upon"),
    };
    // With no uppercase words given, acronyms lose their capitals: "NASA" comes out as "Nasa".
    return titlecaseStringWithLowercaseWords(text, smallWords, {});
}

// Treats the text as one unit, unlike capitalizedString: "hELLO World" becomes "Hello world".
QString propercaseString(const QString &text)
{
    if (text.isNull()) return {};
    if (text.isEmpty()) return QStringLiteral("");
    return text.left(1).toUpper() + text.mid(1).toLower();
}

// Each line is compared with the last one kept, so only neighbours collapse: a, a, b, a gives a,
// b, a. Runs of blank lines shrink to one.
QString stringByDeduplicatingSuccessiveIdenticalLines(const QString &text)
{
    if (text.isNull()) return {};
    QStringList kept;
    for (const QString &line : lines(text))
        if (kept.isEmpty() || kept.back() != line) kept.append(line);
    return kept.join(QLatin1Char('\n'));
}

std::optional<QStringList> misspelledWords(const QString &text, const QStringList &ignoredWords)
{
    if (text.isEmpty()) return std::nullopt;
    // The automatic language is the text's: chosen once for the whole search.
    const QString dictionary = Platform::SpellChecker::dictionaryForText(text);
    QStringList found;
    qsizetype position = 0;
    while (const auto word = Platform::SpellChecker::checkSpelling(text, position, dictionary)) {
        const QString misspelled = text.mid(word->location, word->length);
        if (!containsString(ignoredWords, misspelled, true)) found.append(misspelled);
        // The location counts from the start of the text, not from the search position. Moving
        // past the word, ignored or not, keeps the search from finding it again.
        position = word->location + word->length;
    }
    if (found.isEmpty()) return std::nullopt;
    return found;
}

} // namespace marlo
