// Reading C++ sources as the tests of the source tree need them: the string and
// character literals of a file with where they stand, and the code without its
// comments. Not a compiler: enough for sources written as this project writes
// them (no trigraphs, no literals built by the preprocessor).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace TestSupport {

struct SourceLiteral {
    int line = 0;                  // 1-based
    qsizetype offset = 0;          // of the opening quote in the file
    QByteArray prefix;             // "", "u8", "u", "U", "L", with "R" for a raw literal
    char quote = '"';              // '"' a string, '\'' a character
    QByteArray bytes;              // as written between the quotes (escapes not read)
    char enclosing = 0;            // the innermost open bracket around it: '(', '[', '{', or 0 for none
    QList<qsizetype> openBrackets; // the offsets of the brackets open around it, outermost first
    QByteArray before;             // the code before it on its line (other literals blanked)
    QByteArray after;              // the code right after it, to the end of the line

    bool isNarrow() const { return prefix.isEmpty() || prefix == "R" || prefix == "u8" || prefix == "u8R"; }
    bool hasNonAscii() const;
};

struct ScannedSource {
    QList<SourceLiteral> literals;
    // The text without comments (each comment becomes blanks, line breaks kept),
    // literals as written.
    QByteArray code;
    // The same with every literal's content blanked (same offsets), for searching
    // the code.
    QByteArray maskedCode;
};

ScannedSource scanSource(const QByteArray &text);

// The C++ sources below `root` (".h", ".hpp", ".cpp", ".cpp.in") in the given
// top folders (all when empty), as paths relative to `root`, sorted.
QStringList sourceFiles(const QString &root, const QStringList &folders = {});

// The text inside the parentheses that open at `open` (an index of '(' in
// `code`), nested brackets and literals kept; empty when they never close.
QByteArray argumentsAt(const QByteArray &code, qsizetype open);
// Splits an argument list at its top-level commas, each part trimmed.
QList<QByteArray> splitArguments(const QByteArray &arguments);

} // namespace TestSupport
