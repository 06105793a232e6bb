/*
 * Formats text in the manner of printf, with arguments wrapped in FormatArg so that their type is
 * known at run time. formatWithArguments scans the format once, parses each conversion into a Spec
 * and fetches its argument. Text conversions go through asText and applyWidth, while numbers are
 * handed to snprintf with a rebuilt format. The same wrapped arguments also feed the dictionaries
 * of named values used for error details.
 */
#include "Marlolib/Marlolib/Format.h"

#include "Platform/Bundle.h"

#include <QStringList>

#include <cstdio>
#include <string>

namespace marlo {

// Converts by the stored kind, not by the conversion asked for, so a mismatch gives a converted
// value and not a misread one. A double loses its fraction (3.9 gives 3). Text differs by kind:
// "12ab" gives 12 as a C string but 0 as an object.
long long FormatArg::asSigned() const
{
    switch (m_kind) {
    case Kind::Signed: return m_i;
    case Kind::Unsigned: return (long long)m_u;
    case Kind::Double: return (long long)m_d;
    case Kind::Pointer: return (long long)(quintptr)m_p;
    case Kind::Object: return m_obj.toLongLong();
    case Kind::CString: return m_cstr ? std::atoll(m_cstr) : 0;
    }
    return 0;
}

// A negative signed value wraps to 64 bits, so -1 becomes 18446744073709551615; formatNumber
// narrows it again where needed.
unsigned long long FormatArg::asUnsigned() const
{
    switch (m_kind) {
    case Kind::Signed: return (unsigned long long)m_i;
    case Kind::Unsigned: return m_u;
    case Kind::Double: return (unsigned long long)m_d;
    case Kind::Pointer: return (unsigned long long)(quintptr)m_p;
    case Kind::Object: return m_obj.toULongLong();
    case Kind::CString: return m_cstr ? std::strtoull(m_cstr, nullptr, 10) : 0;
    }
    return 0;
}

double FormatArg::asDouble() const
{
    switch (m_kind) {
    case Kind::Signed: return double(m_i);
    case Kind::Unsigned: return double(m_u);
    case Kind::Double: return m_d;
    case Kind::Object: return m_obj.toDouble();
    case Kind::CString: return m_cstr ? std::atof(m_cstr) : 0;
    case Kind::Pointer: return 0;
    }
    return 0;
}

// A null C string or pointer prints as "(null)". Booleans are stored as signed numbers and print
// as 1 or 0.
QString FormatArg::asText() const
{
    switch (m_kind) {
    case Kind::Signed: return QString::number(m_i);
    case Kind::Unsigned: return QString::number(m_u);
    case Kind::Double: return Platform::describe(QVariant(m_d));
    case Kind::Object: return Platform::describe(m_obj);
    case Kind::CString: return m_cstr ? QString::fromUtf8(m_cstr) : QStringLiteral("(null)");
    case Kind::Pointer: return m_p ? QStringLiteral("0x%1").arg(quintptr(m_p), 0, 16) : QStringLiteral("(null)");
    }
    return {};
}

namespace {

// One parsed conversion. A width or precision of -1 means not given, which differs from a
// precision of 0.
struct Spec {
    QString flags;
    int width = -1;
    int precision = -1;
    QString length;
    QChar conversion;
};

// Pads text with spaces and never cuts it: width 5 turns "ab" into three spaces and "ab", or "ab"
// and three spaces with the "-" flag. The "0" flag has no effect here.
QString applyWidth(const QString &text, const Spec &spec)
{
    if (spec.width <= 0 || text.size() >= spec.width) return text;
    const QString pad(spec.width - text.size(), QLatin1Char(' '));
    return spec.flags.contains(QLatin1Char('-')) ? text + pad : pad + text;
}

// Rebuilds a C format from the Spec, always with "ll" for integers because FormatArg widens them
// to 64 bits. For "%-5i" and 42 the format becomes "%-5lld" and the result is "42" with three
// spaces after it.
QString formatNumber(const Spec &spec, const FormatArg &arg)
{
    std::string f = "%";
    f += spec.flags.toStdString();
    if (spec.width >= 0) f += std::to_string(spec.width);
    if (spec.precision >= 0) f += "." + std::to_string(spec.precision);
    const char conv = char(spec.conversion.toLatin1());
    char buf[512];
    switch (conv) {
    case 'd':
    case 'i':
        f += "lld";
        std::snprintf(buf, sizeof buf, f.c_str(), arg.asSigned());
        break;
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
        // An int of -1 has been widened to 64 bits by now. Without a length modifier it is cut
        // back to 32 bits, so "%x" prints ffffffff; with "%lx" all 64 bits remain.
        unsigned long long v = arg.asUnsigned();
        // A narrower length modifier cuts the value like printf would.
        if (spec.length == QLatin1String("hh")) v &= 0xff;
        else if (spec.length == QLatin1String("h")) v &= 0xffff;
        else if (spec.length.isEmpty() && arg.kind() == FormatArg::Kind::Signed) v &= 0xffffffffULL;
        f += "ll";
        f += conv;
        std::snprintf(buf, sizeof buf, f.c_str(), v);
        break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        f += conv;
        std::snprintf(buf, sizeof buf, f.c_str(), arg.asDouble());
        break;
    // formatWithArguments passes only the conversions handled above; this branch keeps buf a valid
    // empty string.
    default:
        buf[0] = 0;
    }
    return QString::fromLatin1(buf);
}

} // namespace

// Arguments left over are ignored. A missing one prints "(null)" for text conversions, 0x0 for
// "%p" and nothing at all for numbers.
QString formatWithArguments(const QString &format, const std::vector<FormatArg> &args)
{
    QString out;
    out.reserve(format.size() + 16 * int(args.size()));
    size_t nextArg = 0;
    const int n = format.size();
    // Positions count from 1, and 0 means the next unused argument. An explicit position does not
    // move nextArg.
    auto takeArg = [&](int position) -> const FormatArg * {
        size_t idx = position > 0 ? size_t(position - 1) : nextArg++;
        if (idx >= args.size()) return nullptr;
        return &args[idx];
    };
    for (int i = 0; i < n; ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        // A single percent sign at the very end is dropped.
        if (i + 1 >= n) break;
        int j = i + 1;
        if (format.at(j) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            i = j;
            continue;
        }
        Spec spec;
        int position = 0;
        // "n$" position
        {
            // The digits count as a position only when "$" follows: "%2$@" takes the second
            // argument, while in "%12i" j stays put and the digits are read again as the width.
            int k = j;
            int num = 0;
            while (k < n && format.at(k).isDigit()) num = num * 10 + format.at(k++).digitValue();
            if (k < n && k > j && format.at(k) == QLatin1Char('$')) {
                position = num;
                j = k + 1;
            }
        }
        // The apostrophe flag is accepted but not passed on, so numbers come out without digit
        // grouping.
        while (j < n && QStringLiteral("-+ #0'").contains(format.at(j))) {
            if (format.at(j) != QLatin1Char('\'')) spec.flags += format.at(j);
            ++j;
        }
        if (j < n && format.at(j) == QLatin1Char('*')) {
            // The width argument comes before the value in the list, so it has to be taken first:
            // "%*i" with 5 and 42 pads 42 to five places. A negative width means left-aligned, so
            // -8 becomes "-" with width 8.
            const FormatArg *w = takeArg(0);
            spec.width = w ? int(w->asSigned()) : 0;
            if (spec.width < 0) { spec.flags += QLatin1Char('-'); spec.width = -spec.width; }
            ++j;
        } else {
            // The first digit replaces the -1, so "12" goes from -1 to 1 to 12; no digits leave it
            // at not given.
            int w = -1;
            while (j < n && format.at(j).isDigit()) w = (w < 0 ? 0 : w * 10) + format.at(j++).digitValue();
            spec.width = w;
        }
        if (j < n && format.at(j) == QLatin1Char('.')) {
            ++j;
            if (j < n && format.at(j) == QLatin1Char('*')) {
                const FormatArg *p = takeArg(0);
                // A negative precision from an argument is treated by the later checks as not
                // given.
                spec.precision = p ? int(p->asSigned()) : 0;
                ++j;
            } else {
                // A point without digits means precision 0, as in printf.
                int p = 0;
                while (j < n && format.at(j).isDigit()) p = p * 10 + format.at(j++).digitValue();
                spec.precision = p;
            }
        }
        while (j < n && QStringLiteral("hlqLzjt").contains(format.at(j))) spec.length += format.at(j++);
        // The format ended in the middle of a conversion; what was read of it is dropped.
        if (j >= n) break;
        spec.conversion = format.at(j);
        i = j;
        const char conv = char(spec.conversion.toLatin1());
        const FormatArg *arg = nullptr;
        switch (conv) {
        case '@':
        case 's':
        case 'S': {
            arg = takeArg(position);
            QString text = arg ? arg->asText() : QStringLiteral("(null)");
            // For text, the precision is a maximum length: "%.3@" prints "abc" for "abcdef". It is
            // applied before padding.
            if (spec.precision >= 0 && text.size() > spec.precision) text.truncate(spec.precision);
            out += applyWidth(text, spec);
            break;
        }
        case 'c':
        case 'C': {
            arg = takeArg(position);
            // "%c" takes the low 8 bits as a Latin-1 character, "%C" the low 16 bits as one UTF-16
            // unit.
            const unsigned long long v = arg ? arg->asUnsigned() : 0;
            QString text = conv == 'c' ? QString(QChar(char(v & 0xff))) : QString(QChar(char16_t(v & 0xffff)));
            if (conv == 'c' && (v & 0xff) >= 0x80) text = QString::fromLatin1(QByteArray(1, char(v & 0xff)));
            out += applyWidth(text, spec);
            break;
        }
        case 'p': {
            arg = takeArg(position);
            // When no pointer is stored, the number is used instead, so an integer of 255 prints
            // as 0xff.
            out += applyWidth(QStringLiteral("0x%1").arg(arg ? quintptr(arg->asPointer() ? quintptr(arg->asPointer()) : quintptr(arg->asUnsigned())) : 0, 0, 16), spec);
            break;
        }
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
            arg = takeArg(position);
            if (!arg) break;
            out += formatNumber(spec, *arg);
            break;
        }
        default:
            // Unknown conversion: keep the text as written.
            out += QLatin1Char('%');
            out += spec.conversion;
            break;
        }
    }
    return out;
}

// A null text stays null, so that it still prints as "(null)" later.
QString localized(const QString &text)
{
    if (text.isNull()) return text;
    return Platform::Bundle::main()->localizedString(text);
}

// C strings and pointers are stored as text, so the dictionary never holds an address that may
// outlive its target. Null texts reach this point as invalid objects, since the FormatArg
// constructor turns them into one.
QVariant variableValue(const FormatArg &arg)
{
    switch (arg.kind()) {
    case FormatArg::Kind::Signed: return QVariant(qint64(arg.asSigned()));
    case FormatArg::Kind::Unsigned: return QVariant(qint64(arg.asUnsigned()));
    case FormatArg::Kind::Double: return QVariant(arg.asDouble());
    case FormatArg::Kind::CString:
    case FormatArg::Kind::Pointer:
        return arg.asText();
    case FormatArg::Kind::Object:
        if (!arg.asObject().isValid()) return QStringLiteral("(null)");
        return arg.asObject();
    }
    return {};
}

// Pairs names and values by position; surplus ones on either side are dropped, and a repeated name
// keeps its last value. For "a, f(b, c)" the names are "a" and "f(b, c)", because the second comma
// lies at depth 1.
QVariantMap makeDictionaryOfVariablesFromList(const char *names, const std::vector<FormatArg> &values)
{
    QVariantMap out;
    if (!names) return out;
    // Split on commas that are not inside brackets or quotes, so expressions such as
    // f(a, b) stay one name.
    QStringList parts;
    QString current;
    int depth = 0;
    bool inQuote = false;
    for (const QChar c : QString::fromUtf8(names)) {
        if (c == QLatin1Char('"')) inQuote = !inQuote;
        // Brackets and commas inside quotes are plain text and must not change the depth or split
        // a name.
        if (!inQuote) {
            if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) ++depth;
            if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) --depth;
            if (c == QLatin1Char(',') && depth == 0) {
                parts << current;
                current.clear();
                continue;
            }
        }
        current += c;
    }
    // No comma follows the last name, so it is added here.
    parts << current;
    const size_t count = std::min(size_t(parts.size()), values.size());
    for (size_t i = 0; i < count; ++i) {
        out.insert(parts.at(int(i)).trimmed(), variableValue(values[i]));
    }
    return out;
}

} // namespace marlo
