/*
 * Tests one UTF-16 unit at a time against a predicate or, where none is set, a list of characters,
 * and applies the inversion last. A character beyond the 16-bit range comes as two surrogates,
 * each judged by itself.
 */
#include "Platform/CharacterSet.h"

namespace Platform {

CharacterSet CharacterSet::fromCharacters(const QString &characters)
{
    CharacterSet s;
    s.m_chars = characters;
    return s;
}

CharacterSet CharacterSet::fromPredicate(std::function<bool(QChar)> predicate)
{
    CharacterSet s;
    s.m_predicate = std::move(predicate);
    return s;
}

CharacterSet CharacterSet::whitespace()
{
    return fromPredicate([](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; });
}

CharacterSet CharacterSet::newlines()
{
    return fromPredicate([](QChar c) {
        const char16_t u = c.unicode();
        return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
    });
}

CharacterSet CharacterSet::whitespaceAndNewlines()
{
    const CharacterSet ws = whitespace();
    const CharacterSet nl = newlines();
    // The sets are captured by value, since the returned predicate outlives these locals.
    return fromPredicate([ws, nl](QChar c) { return ws.contains(c) || nl.contains(c); });
}

CharacterSet CharacterSet::decimalDigits()
{
    return fromPredicate([](QChar c) { return c.category() == QChar::Number_DecimalDigit; });
}

CharacterSet CharacterSet::alphanumerics()
{
    return fromPredicate([](QChar c) { return c.isLetterOrNumber() || c.isMark(); });
}

CharacterSet CharacterSet::inverted() const
{
    CharacterSet s = *this;
    // Flipped rather than set, so inverting twice gives the first set again.
    s.m_inverted = !m_inverted;
    return s;
}

bool CharacterSet::contains(QChar c) const
{
    // A default-constructed set has neither predicate nor characters: it contains nothing, and its
    // inverse everything.
    const bool in = m_predicate ? m_predicate(c) : m_chars.contains(c);
    return m_inverted ? !in : in;
}

} // namespace Platform
