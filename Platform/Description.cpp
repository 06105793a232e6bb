/*
 * Turns a variant into message text by one recursive walk over its type. Scalars are written
 * directly, while lists and maps write each element through the same function one level deeper.
 * Strings are quoted only inside a collection, where bare text could be confused with the
 * punctuation around it; at the top level they appear unchanged. Types without a form of their own
 * fall back to their string conversion and finally to their type name in angle brackets.
 */
#include "Platform/Description.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

namespace Platform {

namespace {

// ASCII letters and digits, "_", ".", "/" and "$" may stand bare, so "a/b.txt" stays as it is and
// "a-b" is quoted. An empty string is quoted because it would otherwise be invisible.
bool needsQuotes(const QString &s)
{
    if (s.isEmpty()) return true;
    for (QChar c : s) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') && c != QLatin1Char('.')
            && c != QLatin1Char('/') && c != QLatin1Char('$'))
            return true;
    }
    return false;
}

QString quoted(const QString &s)
{
    if (!needsQuotes(s)) return s;
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        // The backslash is escaped along with the quote, so that an escape can be told from a
        // backslash in the text: a"b becomes "a\"b".
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        if (c == QLatin1Char('\n')) { out += QStringLiteral("\\n"); continue; }
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// The caller has already written the padding before the value, so a nested collection opens on the
// line of its key or item; pad serves only its closing bracket. One indent level is four spaces.
QString describeIndented(const QVariant &v, int indent, bool inCollection)
{
    const QString pad(indent * 4, QLatin1Char(' '));
    const QString innerPad((indent + 1) * 4, QLatin1Char(' '));
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("(null)");
    case QMetaType::QString:
        return inCollection ? quoted(v.toString()) : v.toString();
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        // Shortest means the fewest digits that read back as the same double, so 0.1 prints as
        // "0.1". A float is widened first and shows the digits of its widened value.
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDateTime:
        return describeDate(v.toDateTime());
    case QMetaType::QUrl:
        return v.toUrl().toString();
    case QMetaType::QByteArray: {
        const QByteArray d = v.toByteArray();
        // Up to 24 bytes are shown whole. Longer data shows its first 16 and last 8, so 30 bytes
        // leave out the 6 in the middle.
        if (d.size() <= 24) return QStringLiteral("{length = %1, bytes = 0x%2}").arg(d.size()).arg(QString::fromLatin1(d.toHex()));
        return QStringLiteral("{length = %1, bytes = 0x%2 ... %3}")
            .arg(d.size())
            .arg(QString::fromLatin1(d.left(16).toHex()), QString::fromLatin1(d.right(8).toHex()));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        // A string list is converted too, so its items arrive as string variants and get the same
        // quoting.
        const QVariantList l = v.toList();
        if (l.isEmpty()) return QStringLiteral("(\n%1)").arg(pad);
        QStringList parts;
        for (const QVariant &item : l) parts << innerPad + describeIndented(item, indent + 1, true);
        return QStringLiteral("(\n") + parts.join(QStringLiteral(",\n")) + QStringLiteral("\n") + pad + QStringLiteral(")");
    }
    case QMetaType::QVariantMap: {
        // The map iterates in key order, so equal maps give equal text. One entry "a b" with the
        // value 1 gives the line "a b" = 1; with its key in quotes.
        const QVariantMap m = v.toMap();
        if (m.isEmpty()) return QStringLiteral("{\n%1}").arg(pad);
        QString out = QStringLiteral("{\n");
        for (auto it = m.constBegin(); it != m.constEnd(); ++it)
            out += innerPad + quoted(it.key()) + QStringLiteral(" = ") + describeIndented(it.value(), indent + 1, true) + QStringLiteral(";\n");
        out += pad + QStringLiteral("}");
        return out;
    }
    default:
        // The types are named one by one because other types convert to an integer as well and
        // should reach the string conversion below.
        if (v.canConvert<qint64>() && (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong
                                       || v.typeId() == QMetaType::UInt || v.typeId() == QMetaType::ULongLong
                                       || v.typeId() == QMetaType::Long || v.typeId() == QMetaType::ULong
                                       || v.typeId() == QMetaType::Short || v.typeId() == QMetaType::UShort)) {
            // Unsigned 64-bit values keep their own path: from 2^63 on they would print as
            // negative through toLongLong.
            if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong) return QString::number(v.toULongLong());
            return QString::number(v.toLongLong());
        }
        if (v.canConvert<QString>()) return v.toString();
        return QStringLiteral("<%1>").arg(QString::fromLatin1(v.typeName()));
    }
}

} // namespace

QString describeDate(const QDateTime &date)
{
    if (!date.isValid()) return QStringLiteral("(null)");
    // The conversion to UTC is what makes the fixed " +0000" true; milliseconds are dropped.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

QString describe(const QVariant &value)
{
    return describeIndented(value, 0, false);
}

} // namespace Platform
