// The platform's shared spell checker.
//
// Here it is Hunspell with the dictionaries installed on the system (Debian's
// hunspell-* packages in "/usr/share/hunspell", and the folders of DICPATH before
// it, as Hunspell's own tools look). The library and each dictionary are loaded
// by their first use, not with the program. Any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace Platform {

class SpellChecker {
public:
    // A word's place in a text, in UTF-16 units.
    struct WordRange {
        qsizetype location = 0;
        qsizetype length = 0;
        bool operator==(const WordRange &) const = default;
    };

    // The first misspelled word that begins at or after `start`, checked with
    // the dictionary of `language` (a dictionary name such as "en_US", or a
    // language such as "en" or "de-CH"); empty: the automatic choice below.
    // Words with digits in them are not checked. Nothing when the rest of the text
    // has no misspelled word, or when no dictionary serves (logged once).
    static std::optional<WordRange> checkSpelling(const QString &text, qsizetype start, const QString &language = {});

    // The dictionary the automatic choice takes for a text: the one of the text's
    // own language (LanguageRecognizer), else of the user's first preferred
    // language that has one, else an English one; null when none is installed.
    static QString dictionaryForText(const QString &text);
    // The dictionary that serves a language ("en-GB": "en_GB", else another
    // "en_…"); null when none does.
    static QString dictionaryForLanguage(const QString &language);
    // The installed dictionaries by name ("en_US"), sorted.
    static QStringList availableDictionaries();
};

} // namespace Platform
