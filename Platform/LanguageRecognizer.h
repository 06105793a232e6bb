// The platform's language detection: which language a text is written in.
//
// Here it is libexttextcat with the n-gram models of Debian's libexttextcat-data
// ("/usr/share/libexttextcat"); the library is loaded with its models by the
// first question, not with the program. Any thread.
#pragma once

#include <QString>

namespace Platform {

class LanguageRecognizer {
public:
    // The code of the language the text is most likely written in ("en", "de",
    // "zh"); null when it cannot be told (no letters, no model close enough) or
    // when the library or its models are missing (logged once).
    static QString dominantLanguage(const QString &text);
};

} // namespace Platform
