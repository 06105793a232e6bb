/*
 * Finds misspelled words by cutting a text at Unicode word boundaries and asking Hunspell about
 * each word. checkSpelling first picks a dictionary name from the given language or from the text,
 * maps it to a file path, and then loads that dictionary or takes it from g_loaded. Hunspell's
 * functions are reached through pointers looked up at first use, so a missing library shows as a
 * logged error and no result. The folders are searched again on each call, but dictionaries once
 * loaded stay. One mutex covers loading, checking and the shared state.
 */
#include "Platform/SpellChecker.h"

#include "Platform/LanguageRecognizer.h"
#include "Platform/LoadableModule.h"
#include "Platform/PlatformLog.h"
#include "Platform/SystemFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTextBoundaryFinder>

#include <hunspell.h>

#include <iconv.h>

#include <mutex>

namespace Platform {

namespace {

const char *const kLibraryFile = "libhunspell-1.7.so.0";

struct Hunspell {
    decltype(&::Hunspell_create) create = nullptr;
    decltype(&::Hunspell_spell) spell = nullptr;
    decltype(&::Hunspell_get_dic_encoding) encoding = nullptr;
    QString error;
    // The three functions are of use only together; one missing symbol makes the whole library
    // count as absent.
    bool loaded() const { return create && spell && encoding; }
};

const Hunspell &hunspell()
{
    // Runs once, even with several threads arriving together. A failed load is kept as well and
    // not tried again in this run.
    static const Hunspell library = [] {
        Hunspell h;
        const QString file = QString::fromLatin1(kLibraryFile);
        h.create = reinterpret_cast<decltype(h.create)>(loadableModuleSymbol(file, "Hunspell_create", &h.error));
        h.spell = reinterpret_cast<decltype(h.spell)>(loadableModuleSymbol(file, "Hunspell_spell", &h.error));
        h.encoding = reinterpret_cast<decltype(h.encoding)>(loadableModuleSymbol(file, "Hunspell_get_dic_encoding", &h.error));
        return h;
    }();
    return library;
}

// Where dictionaries lie: the folders of DICPATH, then the system's.
QStringList dictionaryFolders()
{
    // With DICPATH "/a::/b" the result is /a, /b and the system's folder; when it is unset, the
    // system's folder alone.
    QStringList folders = qEnvironmentVariable("DICPATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    folders << QStringLiteral("/usr/share/hunspell");
    return folders;
}

// Dictionary name to the path of its files without the extension; the first
// folder that has a name wins.
QMap<QString, QString> installedDictionaries()
{
    QMap<QString, QString> found;
    for (const QString &folder : dictionaryFolders()) {
        const QDir dir(folder);
        for (const QFileInfo &dic : dir.entryInfoList({QStringLiteral("*.dic")}, QDir::Files | QDir::Readable)) {
            const QString base = dic.absolutePath() + QLatin1Char('/') + dic.completeBaseName();
            // A .dic file without its .aff file is passed over and does not claim the name, so a
            // complete pair in a later folder can still serve.
            if (!found.contains(dic.completeBaseName()) && QFileInfo::exists(base + QStringLiteral(".aff")))
                found.insert(dic.completeBaseName(), base);
        }
    }
    return found;
}

// One loaded dictionary. Hunspell's objects are not safe for use from several
// threads at once: every check holds the mutex.
struct Dictionary {
    Hunhandle *handle = nullptr;
    QByteArray encoding;
};

// Guards g_loaded, g_reportedMissing and the use of the Hunspell handles.
std::mutex g_mutex;
QMap<QString, Dictionary> g_loaded;   // by path, never freed: they serve the whole run
bool g_reportedMissing = false;

// The caller must hold g_mutex, also while it uses the returned pointer, which points into
// g_loaded.
Dictionary *loadedDictionary(const QString &basePath)
{
    auto it = g_loaded.find(basePath);
    // An entry without a handle records an earlier failure: the load is not repeated and the error
    // is logged once per dictionary.
    if (it != g_loaded.end()) return it->handle ? &*it : nullptr;
    Dictionary dictionary;
    const Hunspell &h = hunspell();
    if (h.loaded()) {
        dictionary.handle = h.create(QFile::encodeName(basePath + QStringLiteral(".aff")).constData(),
                                     QFile::encodeName(basePath + QStringLiteral(".dic")).constData());
        // Upper case, so that encodedWord's comparison with "UTF-8" also holds for a dictionary
        // that spells it in lower case.
        if (dictionary.handle) dictionary.encoding = QByteArray(h.encoding(dictionary.handle)).toUpper();
    }
    if (!dictionary.handle)
        platformLog(3, QStringLiteral("Error: the spell checker cannot load %1: %2")
                           .arg(basePath, h.error.isEmpty() ? QStringLiteral("unreadable dictionary") : h.error));
    it = g_loaded.insert(basePath, dictionary);
    return it->handle ? &*it : nullptr;
}

// The word in the dictionary's encoding; null when it has no such characters.
QByteArray encodedWord(const QString &word, const QByteArray &encoding)
{
    if (encoding == "UTF-8" || encoding == "UTF8") return word.toUtf8();
    iconv_t converter = ::iconv_open(encoding.constData(), "UTF-8");
    if (converter == iconv_t(-1)) return {};
    QByteArray in = word.toUtf8();
    // Room for four bytes for each UTF-8 byte, and some spare. "Käse" has 5 bytes, so 24 are
    // reserved; in ISO 8859-1 it takes 4, outLeft ends at 20, and the truncation below keeps 24 -
    // 20 = 4.
    QByteArray out(in.size() * 4 + 4, '\0');
    char *inPtr = in.data();
    char *outPtr = out.data();
    size_t inLeft = size_t(in.size());
    size_t outLeft = size_t(out.size());
    const size_t done = ::iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    ::iconv_close(converter);
    if (done == size_t(-1)) return {};
    out.truncate(out.size() - qsizetype(outLeft));
    return out;
}

bool isCorrect(Dictionary &dictionary, const QString &word)
{
    const QByteArray encoded = encodedWord(word, dictionary.encoding);
    // A word that cannot be written in the dictionary's encoding cannot be in the dictionary, so
    // it counts as misspelled.
    return !encoded.isEmpty() && hunspell().spell(dictionary.handle, encoded.constData()) != 0;
}

// Takes words with at least one letter and no digit: "don't" is checked, "B2B" and "--" are not.
bool shouldCheck(const QString &word)
{
    bool letter = false;
    for (const QChar c : word) {
        if (c.isDigit()) return false;
        letter = letter || c.isLetter();
    }
    return letter;
}

} // namespace

QStringList SpellChecker::availableDictionaries() { return installedDictionaries().keys(); }

// Tries the exact name, the language's home country, the bare code, then the first name in sorted
// order with that code. "de-CH" looks for de_CH, de_DE, de, then another "de_" name. "sv" finds
// sv_SE by the last step, as its guessed home "sv_SV" does not exist.
QString SpellChecker::dictionaryForLanguage(const QString &language)
{
    QString wanted = language;
    wanted.replace(QLatin1Char('-'), QLatin1Char('_'));
    if (wanted.isEmpty()) return {};
    const QStringList names = availableDictionaries();
    if (names.contains(wanted)) return wanted;
    const QString code = wanted.section(QLatin1Char('_'), 0, 0).toLower();
    // The language's own country first ("de_DE"), American English for English.
    const QString home = code == QLatin1String("en") ? QStringLiteral("en_US") : code + QLatin1Char('_') + code.toUpper();
    if (names.contains(home)) return home;
    if (names.contains(code)) return code;
    for (const QString &name : names)
        if (name.startsWith(code + QLatin1Char('_'))) return name;
    return {};
}

QString SpellChecker::dictionaryForText(const QString &text)
{
    QString name = dictionaryForLanguage(LanguageRecognizer::dominantLanguage(text));
    for (const QString &preferred : SystemFacts::preferredLanguages()) {
        // Tested at the top of the loop, so a dictionary found for the text's own language is not
        // replaced by a preferred one.
        if (!name.isEmpty()) break;
        name = dictionaryForLanguage(preferred);
    }
    if (name.isEmpty()) name = dictionaryForLanguage(QStringLiteral("en"));
    return name;
}

std::optional<SpellChecker::WordRange> SpellChecker::checkSpelling(const QString &text, qsizetype start, const QString &language)
{
    if (start < 0 || start >= text.size()) return std::nullopt;
    const QString name = language.isEmpty() ? dictionaryForText(text) : dictionaryForLanguage(language);
    const QString path = installedDictionaries().value(name);
    // Taken after the folders have been searched, and held until the text has been checked.
    std::lock_guard lock(g_mutex);
    Dictionary *dictionary = path.isEmpty() ? nullptr : loadedDictionary(path);
    if (!dictionary) {
        // Only a missing dictionary is logged here, once per run whatever the language; one that
        // fails to load was already logged by loadedDictionary.
        if (path.isEmpty() && !g_reportedMissing) {
            g_reportedMissing = true;
            platformLog(3, QStringLiteral("Error: the spell checker has no dictionary for %1")
                               .arg(language.isEmpty() ? QStringLiteral("this text") : language));
        }
        return std::nullopt;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(start);
    // A start inside a word skips the rest of that word: in "teh cat" with start 1 the search
    // moves to 3, and the first word checked is "cat" at 4.
    if (!finder.isAtBoundary()) finder.toNextBoundary();
    while (finder.position() >= 0 && finder.position() < text.size()) {
        const qsizetype begin = finder.position();
        // Read before toNextBoundary, which moves the finder on. Stretches of spaces or
        // punctuation do not start an item and are skipped.
        const bool wordBegins = finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem;
        const qsizetype end = finder.toNextBoundary();
        if (end < 0) break;
        if (!wordBegins) continue;
        const QString word = text.mid(begin, end - begin);
        // The range counts from the beginning of the whole text, not from start: "a teh" gives
        // location 2 and length 3.
        if (shouldCheck(word) && !isCorrect(*dictionary, word)) return WordRange{begin, end - begin};
    }
    return std::nullopt;
}

} // namespace Platform
