// Texts written in the sources reach the screen as written: the sources are
// UTF-8, so a text with characters beyond ASCII ("…", "✅") must never be read as
// Latin-1, which shows each of its bytes as a character of its own ("â€¦"). Qt
// reads a plain char text as UTF-8 (QString, tr, QStringLiteral, fromUtf8);
// Latin-1 is read by QString::fromLatin1, QLatin1String(View), QLatin1Char and
// "_L1". This test finds such texts in every source of the tree:
//  - a text beyond ASCII given to a Latin-1 conversion directly;
//  - a text beyond ASCII in a table whose entries a Latin-1 conversion reads
//    further on: the list of a range-for whose variable is converted, a list or
//    array converted by its name, a field of a table of structs converted by its
//    name (as "Advanced Schedule…" of the scan-interval pop-up once was).
#include "tests/support/SourceScan.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using TestSupport::SourceLiteral;

// The commas at the top level of code[from, to), brackets and literals (blanked
// in the masked code) left aside.
int topLevelCommas(const QByteArray &code, qsizetype from, qsizetype to)
{
    int depth = 0, commas = 0;
    for (qsizetype k = from; k < to; ++k) {
        const char c = code.at(k);
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if (c == ')' || c == ']' || c == '}') --depth;
        else if (c == ',' && depth == 0) ++commas;
    }
    return commas;
}

// The offset of the bracket that closes the one at `open` (the end when none).
qsizetype closingOf(const QByteArray &code, qsizetype open)
{
    int depth = 0;
    for (qsizetype k = open; k < code.size(); ++k) {
        const char c = code.at(k);
        if (c == '(' || c == '[' || c == '{') ++depth;
        else if ((c == ')' || c == ']' || c == '}') && --depth == 0) return k;
    }
    return code.size();
}

// The names a struct's fields are declared with, in order (member functions left out).
QStringList fieldNames(const QString &body)
{
    QStringList names;
    for (const QString &declaration : body.split(QLatin1Char(';'))) {
        if (declaration.contains(QLatin1Char('('))) continue;
        for (QString declarator : declaration.split(QLatin1Char(','))) {
            declarator = declarator.section(QLatin1Char('='), 0, 0).section(QLatin1Char('['), 0, 0).trimmed();
            const QRegularExpressionMatch name = QRegularExpression(QStringLiteral(R"(([A-Za-z_]\w*)\s*$)")).match(declarator);
            if (name.hasMatch()) names << name.captured(1);
        }
    }
    return names;
}

// What reads the table entry at the literal: the names it is reached by (the
// loop variable, the table's name, the struct field), and where they count (the
// rest of the scope around the table). Empty when the literal is in no table the
// check understands.
struct Slot {
    QStringList names;
    qsizetype from = 0, to = 0;
};
Slot slotOf(const QByteArray &code, const SourceLiteral &literal)
{
    static const QRegularExpression rangeFor(QStringLiteral(R"(\bfor\s*\([^;{}]*?([A-Za-z_]\w*)\s*:\s*$)"));
    static const QRegularExpression declared(QStringLiteral(R"(([A-Za-z_]\w*)\s*(\[[^\]]*\])?\s*=?\s*$)"));
    const QList<qsizetype> &open = literal.openBrackets;
    Slot slot;
    if (open.isEmpty() || code.at(open.last()) != '{') return slot;
    const qsizetype list = open.last();
    const int index = topLevelCommas(code, list + 1, literal.offset);
    const QString before = QString::fromUtf8(code.left(list)).trimmed();
    qsizetype table = list;
    // How many brackets out the scope lies: a range-for's list is read in the
    // loop's body, beyond the for's parentheses.
    int outward = 1;
    const QRegularExpressionMatch loop = rangeFor.match(before);
    if (loop.hasMatch()) {
        slot.names << loop.captured(1);
        outward = 2;
    } else if (open.size() >= 2 && code.at(open.at(open.size() - 2)) == '{'
               && (before.endsWith(QLatin1Char('{')) || before.endsWith(QLatin1Char(',')))) {
        // A row of a table of structs: the table's name and the row's field.
        table = open.at(open.size() - 2);
        const QString head = QString::fromUtf8(code.left(table)).trimmed();
        const QRegularExpressionMatch name = declared.match(head);
        if (!name.hasMatch() || !head.endsWith(QLatin1Char('='))) return slot;
        slot.names << name.captured(1);
        QString type = head.left(name.capturedStart()).trimmed();
        QString body;
        if (type.endsWith(QLatin1Char('}'))) {
            // An unnamed struct declared with its table.
            const qsizetype close = type.size() - 1;
            const qsizetype start = type.lastIndexOf(QStringLiteral("struct"));
            if (start < 0) return slot;
            body = type.mid(type.indexOf(QLatin1Char('{'), start) + 1, close - type.indexOf(QLatin1Char('{'), start) - 1);
        } else {
            const QRegularExpressionMatch typeName =
                QRegularExpression(QStringLiteral(R"(([A-Za-z_]\w*)\s*>?\s*$)")).match(type);
            if (!typeName.hasMatch()) return slot;
            const QRegularExpressionMatch definition =
                QRegularExpression(QStringLiteral(R"(\bstruct\s+%1\s*\{)").arg(typeName.captured(1))).match(QString::fromUtf8(code));
            if (definition.hasMatch()) {
                const qsizetype brace = QString::fromUtf8(code).left(definition.capturedEnd() - 1).toUtf8().size();
                body = QString::fromUtf8(code.mid(brace + 1, closingOf(code, brace) - brace - 1));
            }
        }
        const QStringList fields = fieldNames(body);
        if (index < fields.size()) slot.names << fields.at(index);
    } else {
        // A list or array by its name.
        const QRegularExpressionMatch name = declared.match(before);
        if (!name.hasMatch()) return slot;
        slot.names << name.captured(1);
    }
    // Where the table's scope ends: the bracket around it, or the file's end.
    const int level = int(open.indexOf(table));
    slot.from = table;
    slot.to = level >= outward ? closingOf(code, open.at(level - outward)) : code.size();
    return slot;
}

// The names that the Latin-1 conversions in code[from, to) read: for
// fromLatin1(row.title) "row" and "title", for fromLatin1(titles[i]) "titles".
QSet<QString> namesReadAsLatin1(const QByteArray &code, qsizetype from, qsizetype to)
{
    static const QRegularExpression conversion(
        QStringLiteral(R"(\b(?:fromLatin1|QLatin1StringView|QLatin1String|QLatin1Char)\s*\(\s*([A-Za-z_][\w.\->\[\]]*))"));
    static const QRegularExpression separator(QStringLiteral(R"(\.|->)"));
    QSet<QString> names;
    for (const QRegularExpressionMatch &m : conversion.globalMatch(QString::fromUtf8(code.mid(from, to - from)))) {
        const QStringList parts = m.captured(1).split(separator, Qt::SkipEmptyParts);
        if (parts.isEmpty()) continue;
        names << parts.first().section(QLatin1Char('['), 0, 0) << parts.last().section(QLatin1Char('['), 0, 0);
    }
    return names;
}

// "<line>: <why>" for each text that would be read as Latin-1.
QStringList latin1Readings(const QByteArray &source)
{
    static const QRegularExpression direct(
        QStringLiteral(R"((fromLatin1|QLatin1StringView|QLatin1String|QLatin1Char|QLatin1Literal)\s*\(\s*$)"));
    const TestSupport::ScannedSource scanned = TestSupport::scanSource(source);
    QStringList found;
    for (const SourceLiteral &literal : scanned.literals) {
        if (!literal.isNarrow() || !literal.hasNonAscii()) continue;
        const QRegularExpressionMatch call = direct.match(QString::fromUtf8(literal.before));
        if (call.hasMatch() || literal.after.startsWith("_L1")) {
            found << QStringLiteral("%1: read as Latin-1 by %2").arg(literal.line).arg(call.hasMatch() ? call.captured(1) : QStringLiteral("_L1"));
            continue;
        }
        const Slot slot = slotOf(scanned.maskedCode, literal);
        const QSet<QString> read = namesReadAsLatin1(scanned.maskedCode, slot.from, slot.to);
        for (const QString &name : slot.names) {
            if (!read.contains(name)) continue;
            found << QStringLiteral("%1: in a table whose \"%2\" is read as Latin-1").arg(literal.line).arg(name);
            break;
        }
    }
    return found;
}

} // namespace

TEST(TextLiterals, TheCheckFindsTextsReadAsLatin1)
{
    struct Case {
        const char *name;
        QByteArray source;
        QStringList readings;
    };
    const Case cases[] = {
        {"a table read as Latin-1",
         "for (const char *title : {\"Daily\", \"Weekly\",\n  \"Advanced Schedule\xe2\x80\xa6\"})\n"
         "    box->addItem(localized(QString::fromLatin1(title)));\n",
         {QStringLiteral("2: in a table whose \"title\" is read as Latin-1")}},
        {"the same table read as UTF-8",
         "for (const char *title : {\"Daily\", \"Advanced Schedule\xe2\x80\xa6\"})\n"
         "    box->addItem(localized(QString::fromUtf8(title)));\n",
         {}},
        {"a direct conversion", "const QString a = QString::fromLatin1( \"caf\xc3\xa9\");\nQLatin1String(\"\xe2\x9c\x85\");\n",
         {QStringLiteral("1: read as Latin-1 by fromLatin1"), QStringLiteral("2: read as Latin-1 by QLatin1String")}},
        {"a Latin-1 literal operator", "auto s = \"\xe2\x80\xa6\"_L1;\n", {QStringLiteral("1: read as Latin-1 by _L1")}},
        {"an escaped byte is meant as Latin-1", "QString::fromLatin1(\"caf\\xe9\");\n", {}},
        {"texts given to UTF-8 readers beside a Latin-1 conversion",
         "QString k = QString::fromLatin1(key);\nmakeString(\"Downloading\xe2\x80\xa6\", n);\n"
         "const QStringList l{QStringLiteral(\"Scan\xe2\x80\xa6\"), u\"Stop\xe2\x80\xa6\"_s};\n",
         {}},
        {"comments do not count", "// fromLatin1(\"\xe2\x80\xa6\")\n/* {\"\xe2\x80\xa6\"} */ QLatin1String(name);\n", {}},
        {"a table in a file without Latin-1 readings", "const char *titles[] = {\"Scan\xe2\x80\xa6\"};\n", {}},
        {"a field of a table of structs",
         "void f() {\n  const struct { int tag; const char *title; } rows[] = {{1, \"Old\"}, {2, \"New\xe2\x80\xa6\"}};\n"
         "  for (const auto &row : rows) add(QString::fromLatin1(row.title));\n}\n",
         {QStringLiteral("2: in a table whose \"title\" is read as Latin-1")}},
        {"a field of the same name read as Latin-1 elsewhere",
         "struct Case { const char *name; const char *text; };\n"
         "void a() { const Case cases[] = {{\"x\", \"Installed \xe2\x9c\x85\"}}; use(QString::fromUtf8(cases[0].text)); }\n"
         "void b() { for (const auto &c : others) use(QString::fromLatin1(c.text)); }\n",
         {}},
        {"another field of the row is read as Latin-1",
         "void f() {\n  const Case cases[] = {{\"id\", \"Cr\xc3\xa9\x65\"}};\n  for (auto &c : cases) g(QString::fromLatin1(c.id), QString::fromUtf8(c.text));\n}\n"
         "struct Case { const char *id; const char *text; };\n",
         {}},
        {"a dictionary inside a row", "const Case cases[] = {{\"bid\", {{\"Copyright\", \"Cr\xc3\xa9\x65\"}}}};\nQString::fromLatin1(c.bid);\n", {}},
        {"an array read by its name", "const char *titles[] = {\"Scan\xe2\x80\xa6\"};\nQString t = QString::fromLatin1(titles[i]);\n",
         {QStringLiteral("1: in a table whose \"titles\" is read as Latin-1")}},
        {"a raw literal", "QString::fromLatin1(R\"x(\xe2\x80\xa6)x\");\n", {QStringLiteral("1: read as Latin-1 by fromLatin1")}},
    };
    for (const Case &c : cases) EXPECT_EQ(latin1Readings(c.source), c.readings) << c.name;
}

// Every source of the tree: the programs, their tests, the benchmarks, the fuzz
// targets and the tools.
TEST(TextLiterals, NoTextBeyondAsciiIsReadAsLatin1)
{
    const QString root = QStringLiteral(VELKORA_SOURCE_DIR);
    const QStringList files = TestSupport::sourceFiles(root);
    ASSERT_GT(files.size(), 100);
    QStringList readings;
    for (const QString &relative : files) {
        QFile file(root + QLatin1Char('/') + relative);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
        for (const QString &reading : latin1Readings(file.readAll())) readings << relative + QLatin1Char(':') + reading;
    }
    EXPECT_TRUE(readings.isEmpty()) << readings.join(QLatin1Char('\n')).toStdString();
}
