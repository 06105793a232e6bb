// Globals computed once at start from the system's facts.
#pragma once

#include "Platform/CharacterSet.h"

#include <QString>

namespace marlo {

// The running macOS version in the 11-and-later numbering ("14.5.0").
extern QString ourOSVersionWith11String;
// The running macOS version in 10.x notation (macOS 14.2 gives "10.19.2").
extern QString ourOSVersionWithout11;
// Every character except "0123456789".
extern Platform::CharacterSet nonNumericCharacterSet;
// Every character except "0123456789.".
extern Platform::CharacterSet nonNumericOrPointCharacterSet;
// Every character except the letters (of any script).
extern Platform::CharacterSet nonLetterCharacterSet;

// Computes the globals above from the platform's facts; called once at start and
// again by tests that change the system version.
void setupStartupGlobals();

} // namespace marlo
