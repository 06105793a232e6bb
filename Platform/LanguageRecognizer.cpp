/*
 * Names the language of a text by passing its UTF-8 bytes to a libexttextcat classifier and
 * cutting the code out of the best match. The classifier is one shared object, built behind a once
 * flag when a text with a letter first arrives, then used by one caller at a time under its mutex.
 * If building fails, its handle stays null and later questions get a null string without another
 * try.
 */
#include "Platform/LanguageRecognizer.h"

#include "Platform/LoadableModule.h"
#include "Platform/PlatformLog.h"

#include <textcat.h>

#include <algorithm>
#include <mutex>

namespace Platform {

namespace {

const char *const kLibraryFile = "libexttextcat-2.0.so.0";
const char *const kModelsFolder = "/usr/share/libexttextcat/";

// The classifier with its models, made by the first question. A classification
// writes into the classifier's own buffers: one at a time.
struct Classifier {
    decltype(&::textcat_Classify) classify = nullptr;
    void *handle = nullptr;
    std::mutex mutex;
};

Classifier &classifier()
{
    static Classifier c;
    static std::once_flag once;
    std::call_once(once, [] {
        QString error;
        const QString file = QString::fromLatin1(kLibraryFile);
        const auto init = reinterpret_cast<decltype(&::special_textcat_Init)>(loadableModuleSymbol(file, "special_textcat_Init", &error));
        c.classify = reinterpret_cast<decltype(&::textcat_Classify)>(loadableModuleSymbol(file, "textcat_Classify", &error));
        const QByteArray folder(kModelsFolder);
        // Both symbols must resolve before the models load, so a set handle also means classify
        // can be called.
        if (init && c.classify) c.handle = init((folder + "fpdb.conf").constData(), folder.constData());
        if (!c.handle)
            platformLog(3, QStringLiteral("Error: the language detection is not available: %1")
                               .arg(error.isEmpty() ? QStringLiteral("no models in ") + QString::fromLatin1(kModelsFolder) : error));
    });
    return c;
}

} // namespace

QString LanguageRecognizer::dominantLanguage(const QString &text)
{
    // Digits and punctuation alone are in no language.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter(); })) return {};
    Classifier &c = classifier();
    if (!c.handle) return {};
    const QByteArray bytes = text.toUtf8();
    QByteArray answer;
    {
        // The lock also covers the copy into answer, because result points into buffers that the
        // next classification overwrites.
        std::lock_guard lock(c.mutex);
        const char *result = c.classify(c.handle, bytes.constData(), size_t(bytes.size()));
        if (result) answer = result;
    }
    // "[en--utf8][sco--utf8]", best first; "UNKNOWN" or "SHORT" when undecided.
    if (!answer.startsWith('[')) return {};
    // In the example the first ']' is at index 9, so mid(1, 8) gives "en--utf8", and the cut at
    // its first '-' leaves "en".
    const QByteArray best = answer.mid(1, answer.indexOf(']') - 1);
    const QByteArray language = best.left(best.indexOf('-'));
    return language.isEmpty() ? QString() : QString::fromLatin1(language);
}

} // namespace Platform
