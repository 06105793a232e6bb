// Cask version templates ("#{version.before_comma.major_minor}"): the first line of
// the input is the version token, the rest the text with templates.
#include "fuzz/FuzzSupport.h"
#include "Sources/CaskHelper.h"
#include "Sources/CaskVersionModifiers.h"

VELKORA_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf(QLatin1Char('\n'));
    const QString version = newline < 0 ? QString() : input.left(newline);
    const QString text = newline < 0 ? input : input.mid(newline + 1);
    try {
        CaskHelper::_replaceVersionInString(text, version);
    } catch (const VersionTemplateFailure &) {
        // The documented answer to a template that cannot be expanded.
    }
    return 0;
}
