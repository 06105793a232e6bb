// Sets of characters (UTF-16 units), possibly inverted ("every character except ...").
#pragma once

#include <QChar>
#include <QString>

#include <functional>

namespace Platform {

class CharacterSet {
public:
    CharacterSet() = default;
    static CharacterSet fromCharacters(const QString &characters);
    static CharacterSet fromPredicate(std::function<bool(QChar)> predicate);
    static CharacterSet whitespace();              // space and tab class, no line breaks
    static CharacterSet newlines();                // LF, CR, NEL, LS, PS, VT, FF
    static CharacterSet whitespaceAndNewlines();
    static CharacterSet decimalDigits();           // the Unicode decimal-digit class
    static CharacterSet alphanumerics();           // letters, marks and digits of any script

    CharacterSet inverted() const;
    bool contains(QChar c) const;

private:
    QString m_chars;
    std::function<bool(QChar)> m_predicate;
    bool m_inverted = false;
};

} // namespace Platform
