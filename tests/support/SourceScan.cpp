#include "tests/support/SourceScan.h"

#include <QDir>
#include <QDirIterator>

#include <algorithm>

namespace TestSupport {

namespace {

bool isIdentifierByte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The identifier that ends right before `at` (a literal's prefix, or a number
// before a digit separator).
QByteArray identifierBefore(const QByteArray &text, qsizetype at)
{
    qsizetype start = at;
    while (start > 0 && isIdentifierByte(text.at(start - 1))) --start;
    return text.mid(start, at - start);
}

bool isLiteralPrefix(const QByteArray &word)
{
    static const QList<QByteArray> prefixes{"u8", "u", "U", "L", "R", "u8R", "uR", "UR", "LR"};
    return prefixes.contains(word);
}

} // namespace

bool SourceLiteral::hasNonAscii() const
{
    return std::any_of(bytes.cbegin(), bytes.cend(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
}

ScannedSource scanSource(const QByteArray &text)
{
    ScannedSource out;
    out.code = text;
    QList<char> brackets;
    QList<qsizetype> bracketOffsets;
    QList<qsizetype> lineStarts{0};
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == '\n') lineStarts << i + 1;
    const auto lineOf = [&lineStarts](qsizetype at) {
        return int(std::upper_bound(lineStarts.cbegin(), lineStarts.cend(), at) - lineStarts.cbegin());
    };
    // Literals found so far as [start, end) ranges of their contents, for the bare code.
    QList<QPair<qsizetype, qsizetype>> contents;

    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text.at(i);
        const char next = i + 1 < text.size() ? text.at(i + 1) : '\0';
        if (c == '/' && next == '/') {
            const qsizetype end = text.indexOf('\n', i);
            const qsizetype stop = end < 0 ? text.size() : end;
            for (qsizetype k = i; k < stop; ++k) out.code[k] = ' ';
            i = stop;
            continue;
        }
        if (c == '/' && next == '*') {
            const qsizetype end = text.indexOf("*/", i + 2);
            const qsizetype stop = end < 0 ? text.size() : end + 2;
            for (qsizetype k = i; k < stop; ++k)
                if (text.at(k) != '\n') out.code[k] = ' ';
            i = stop;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            brackets << c;
            bracketOffsets << i;
            ++i;
            continue;
        }
        if (c == ')' || c == ']' || c == '}') {
            if (!brackets.isEmpty()) {
                brackets.removeLast();
                bracketOffsets.removeLast();
            }
            ++i;
            continue;
        }
        if (c != '"' && c != '\'') {
            ++i;
            continue;
        }
        QByteArray prefix = identifierBefore(text, i);
        if (!isLiteralPrefix(prefix)) {
            // A digit separator (1'000) or a quote after a name is no literal's start.
            if (c == '\'' && !prefix.isEmpty()) {
                ++i;
                continue;
            }
            prefix.clear();
        }
        SourceLiteral literal;
        literal.line = lineOf(i);
        literal.offset = i;
        literal.prefix = prefix;
        literal.quote = c;
        literal.enclosing = brackets.isEmpty() ? 0 : brackets.last();
        literal.openBrackets = bracketOffsets;
        qsizetype start = i + 1;
        qsizetype end = start;
        if (prefix.endsWith('R') && c == '"') {
            const qsizetype open = text.indexOf('(', start);
            const QByteArray delimiter = ')' + text.mid(start, open - start) + '"';
            const qsizetype close = open < 0 ? -1 : text.indexOf(delimiter, open + 1);
            start = open + 1;
            end = close < 0 ? text.size() : close;
            i = close < 0 ? text.size() : close + delimiter.size();
        } else {
            while (end < text.size() && text.at(end) != c && text.at(end) != '\n') end += text.at(end) == '\\' ? 2 : 1;
            end = std::min(end, text.size());
            i = end + 1;
        }
        literal.bytes = text.mid(start, end - start);
        contents << qMakePair(start, end);
        out.literals << literal;
    }

    // The masked code: literal contents blanked, line breaks kept.
    out.maskedCode = out.code;
    for (const auto &[start, end] : contents)
        for (qsizetype k = start; k < end; ++k)
            if (text.at(k) != '\n') out.maskedCode[k] = ' ';

    // Each literal's surroundings on its line, other literals blanked.
    for (SourceLiteral &literal : out.literals) {
        const qsizetype lineStart = lineStarts.at(literal.line - 1);
        literal.before = out.maskedCode.mid(lineStart, literal.offset - lineStart - literal.prefix.size());
        const qsizetype afterStart = literal.offset + 1 + literal.bytes.size() + 1;
        const qsizetype lineEnd = text.indexOf('\n', afterStart);
        literal.after = out.maskedCode.mid(afterStart, (lineEnd < 0 ? text.size() : lineEnd) - afterStart);
    }
    return out;
}

QStringList sourceFiles(const QString &root, const QStringList &folders)
{
    QStringList files;
    const QStringList tops = folders.isEmpty() ? QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot) : folders;
    for (const QString &top : tops) {
        // Build folders and the repository's own data are no sources.
        if (top.startsWith(QLatin1String("build")) || top.startsWith(QLatin1Char('.'))) continue;
        QDirIterator it(root + QLatin1Char('/') + top,
                        {QStringLiteral("*.h"), QStringLiteral("*.hpp"), QStringLiteral("*.cpp"), QStringLiteral("*.cpp.in")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
    }
    files.sort();
    return files;
}

QByteArray argumentsAt(const QByteArray &code, qsizetype open)
{
    if (open < 0 || open >= code.size() || code.at(open) != '(') return {};
    int depth = 0;
    char quote = 0;
    for (qsizetype k = open; k < code.size(); ++k) {
        const char c = code.at(k);
        if (quote) {
            if (c == '\\') ++k;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || (c == '\'' && !(k > 0 && isIdentifierByte(code.at(k - 1))))) quote = c;
        else if (c == '(' || c == '[' || c == '{') ++depth;
        else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) return code.mid(open + 1, k - open - 1);
        }
    }
    return {};
}

QList<QByteArray> splitArguments(const QByteArray &arguments)
{
    QList<QByteArray> parts;
    int depth = 0;
    char quote = 0;
    qsizetype from = 0;
    for (qsizetype k = 0; k < arguments.size(); ++k) {
        const char c = arguments.at(k);
        if (quote) {
            if (c == '\\') ++k;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '"') quote = c;
        else if (c == '(' || c == '[' || c == '{') ++depth;
        else if (c == ')' || c == ']' || c == '}') --depth;
        else if (c == ',' && depth == 0) {
            parts << arguments.mid(from, k - from).trimmed();
            from = k + 1;
        }
    }
    if (!arguments.trimmed().isEmpty()) parts << arguments.mid(from).trimmed();
    return parts;
}

} // namespace TestSupport
