// The language detection and the spell checker, on real texts with the system's
// models and its English dictionary, and on small dictionaries of the test's own
// (DICPATH) for the choice of dictionary and the dictionary's encoding.
#include "Platform/LanguageRecognizer.h"
#include "Platform/SpellChecker.h"
#include "Platform/SystemFacts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using Platform::LanguageRecognizer;
using Platform::SpellChecker;

namespace {

// A dictionary of the given words in a folder of its own, in UTF-8 or Latin-1.
void writeDictionary(const QString &folder, const QString &name, const QStringList &words, bool latin1 = false)
{
    const QByteArray encoding = latin1 ? "ISO8859-1" : "UTF-8";
    ASSERT_TRUE(TestSupport::writeFile(folder + QLatin1Char('/') + name + QStringLiteral(".aff"), "SET " + encoding + "\n"));
    QByteArray dic = QByteArray::number(words.size()) + '\n';
    for (const QString &word : words) dic += (latin1 ? word.toLatin1() : word.toUtf8()) + '\n';
    ASSERT_TRUE(TestSupport::writeFile(folder + QLatin1Char('/') + name + QStringLiteral(".dic"), dic));
}

// DICPATH names the folder while it lives.
struct DictionaryPath {
    explicit DictionaryPath(const QString &folder) { qputenv("DICPATH", folder.toUtf8()); }
    ~DictionaryPath() { qunsetenv("DICPATH"); }
};

std::optional<QString> misspelledAt(const QString &text, qsizetype start, const QString &language = {})
{
    const auto range = SpellChecker::checkSpelling(text, start, language);
    if (!range) return std::nullopt;
    return text.mid(range->location, range->length);
}

} // namespace

TEST(LanguageRecognizer, TellsTheLanguageOfRealTexts)
{
    struct Case {
        const char *text;
        const char *language;   // nullptr: cannot tell
    };
    const Case cases[] = {
        {"This update fixes a crash when the window is closed while a download is still running.", "en"},
        {"Dieses Update behebt einen Absturz, wenn das Fenster geschlossen wird, während ein Download läuft.", "de"},
        {"Cette mise à jour corrige un plantage lorsque la fenêtre est fermée pendant un téléchargement.", "fr"},
        {"Esta actualización corrige un fallo al cerrar la ventana mientras se descarga un archivo.", "es"},
        {"このアップデートでは、ダウンロード中にウィンドウを閉じるとクラッシュする問題を修正しました。", "ja"},
        {"", nullptr},
        {"   \n\t ", nullptr},
        {"1.2.3 (4567) 2024-05-06", nullptr},
    };
    for (const Case &c : cases) {
        const QString found = LanguageRecognizer::dominantLanguage(QString::fromUtf8(c.text));
        if (c.language) {
            EXPECT_EQ(found, QString::fromLatin1(c.language)) << c.text;
        } else {
            EXPECT_TRUE(found.isNull()) << c.text << " gave " << found.toStdString();
        }
    }
}

TEST(SpellChecker, FindsTheMisspelledWordsOfAnEnglishTextInTurn)
{
    ASSERT_TRUE(SpellChecker::availableDictionaries().contains(QStringLiteral("en_US")));
    // An emoji (two units) before the words: places count UTF-16 units.
    const QString text = QString::fromUtf8("✅ Teh update dosn't brake anything; versoin 2b3 is fine.");
    const auto first = SpellChecker::checkSpelling(text, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (SpellChecker::WordRange{2, 3}));
    EXPECT_EQ(misspelledAt(text, first->location + first->length), QStringLiteral("dosn't"));
    // "brake" is a word (a wrong one, but spelled right); "2b3" has digits.
    const qsizetype afterVersoin = text.indexOf(QStringLiteral("versoin")) + 7;
    EXPECT_EQ(misspelledAt(text, text.indexOf(QStringLiteral("brake"))), QStringLiteral("versoin"));
    EXPECT_EQ(misspelledAt(text, afterVersoin), std::nullopt);
    // A start inside a word goes on from the next word.
    EXPECT_EQ(misspelledAt(text, 3), QStringLiteral("dosn't"));
    EXPECT_EQ(misspelledAt(text, text.size()), std::nullopt);
    EXPECT_EQ(misspelledAt(text, -1), std::nullopt);
    EXPECT_EQ(misspelledAt(QStringLiteral("Hello, World! Update everything now."), 0), std::nullopt);
    EXPECT_EQ(misspelledAt(QString(), 0), std::nullopt);
}

TEST(SpellChecker, ChoosesTheDictionaryOfTheLanguage)
{
    const QString folder = TestSupport::makeTempDir(QStringLiteral("dictionaries"));
    for (const char *name : {"de_CH", "de_DE", "en_GB", "pt_BR", "fr"}) writeDictionary(folder, QString::fromLatin1(name), {QStringLiteral("wort")});
    // A dictionary without its affix file is none.
    ASSERT_TRUE(TestSupport::writeFile(folder + QStringLiteral("/it_IT.dic"), "1\nparola\n"));
    DictionaryPath path(folder);
    struct Case {
        const char *language;
        const char *dictionary;   // "": none
    };
    const Case cases[] = {
        {"de", "de_DE"},   {"de-CH", "de_CH"}, {"de_AT", "de_DE"}, {"en", "en_US"}, {"en-GB", "en_GB"},
        {"en-AU", "en_US"}, {"pt", "pt_BR"},   {"fr-CA", "fr"},    {"it", ""},      {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SpellChecker::dictionaryForLanguage(QString::fromLatin1(c.language)), QString::fromLatin1(c.dictionary)) << c.language;
    EXPECT_FALSE(SpellChecker::availableDictionaries().contains(QStringLiteral("it_IT")));

    // The automatic choice: the text's language, else the preferred one, else English.
    const QString german = QStringLiteral("Dieses Update behebt einen Absturz, wenn das Fenster geschlossen wird.");
    const QString italian = QStringLiteral("Questo aggiornamento corregge un arresto anomalo alla chiusura della finestra.");
    EXPECT_EQ(SpellChecker::dictionaryForText(german), QStringLiteral("de_DE"));
    Platform::SystemFacts::setPreferredLanguages({QStringLiteral("pt-BR"), QStringLiteral("en-GB")});
    EXPECT_EQ(SpellChecker::dictionaryForText(italian), QStringLiteral("pt_BR"));
    Platform::SystemFacts::setPreferredLanguages({QStringLiteral("it-IT")});
    EXPECT_EQ(SpellChecker::dictionaryForText(italian), QStringLiteral("en_US"));
    Platform::SystemFacts::setPreferredLanguages({});
    // The German text against the German dictionary of one word.
    EXPECT_EQ(misspelledAt(QStringLiteral("Wort Absturz"), 0, QStringLiteral("de")), QStringLiteral("Absturz"));
}

TEST(SpellChecker, ChecksWordsInTheDictionarysOwnEncoding)
{
    const QString folder = TestSupport::makeTempDir(QStringLiteral("latin1"));
    writeDictionary(folder, QStringLiteral("xx_XX"), {QString::fromUtf8("café"), QStringLiteral("menu")}, true);
    DictionaryPath path(folder);
    EXPECT_EQ(misspelledAt(QString::fromUtf8("menu café cafe"), 0, QStringLiteral("xx_XX")), QStringLiteral("cafe"));
    // A word the encoding cannot hold is not in the dictionary.
    EXPECT_EQ(misspelledAt(QString::fromUtf8("café кафе"), 0, QStringLiteral("xx_XX")), QString::fromUtf8("кафе"));
}
