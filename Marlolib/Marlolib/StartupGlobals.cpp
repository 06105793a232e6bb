/*
 * Fills the version strings and the inverted character sets in one call; before
 * setupStartupGlobals has run the strings are null, and a further call replaces all the values.
 */
#include "Marlolib/Marlolib/StartupGlobals.h"

#include "Platform/SystemFacts.h"

namespace marlo {

QString ourOSVersionWith11String;
QString ourOSVersionWithout11;
Platform::CharacterSet nonNumericCharacterSet;
Platform::CharacterSet nonNumericOrPointCharacterSet;
Platform::CharacterSet nonLetterCharacterSet;

void setupStartupGlobals()
{
    Platform::OSVersion v = Platform::SystemFacts::osVersion();
    // A system reported as 10.16 is renumbered to 11.0, and 10.17 to 11.1.
    if (v.major == 10 && v.minor >= 16) {
        v.major = 11;
        v.minor -= 16;
    }
    ourOSVersionWith11String = QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
    // Major 11 maps to minor 16, so 14.2.1 gives "10.19.2"; the patch number is dropped.
    if (v.major >= 11) ourOSVersionWithout11 = QStringLiteral("10.%1.%2").arg(v.major + 5).arg(v.minor);
    else ourOSVersionWithout11 = QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
    nonNumericCharacterSet = Platform::CharacterSet::fromCharacters(QStringLiteral("0123456789")).inverted();
    nonNumericOrPointCharacterSet = Platform::CharacterSet::fromCharacters(QStringLiteral("0123456789.")).inverted();
    nonLetterCharacterSet = Platform::CharacterSet::fromPredicate([](QChar c) { return c.isLetter(); }).inverted();
}

} // namespace marlo
