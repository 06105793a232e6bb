// An application's appcast: the XML document, its releases, the choice of the
// newest ones and the release-note page.
#include "fuzz/FuzzSupport.h"
#include "Sources/SparkleFeedParser.h"

VELKORA_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    SparkleFeedParser::isValidFeedData(input);
    const auto parser = SparkleFeedParser::initWithFeedData(input, QStringLiteral("https://feeds.example.com/app.xml"));
    if (parser) {
        parser->releaseNoteAmalgamateSinceBundleVersion(QStringLiteral("1"), QStringLiteral("1.0"), true, nullptr);
        parser->releaseNoteAmalgamateSinceBundleVersion(QStringLiteral("1"), QStringLiteral("1.0"), false, nullptr);
    }
    return 0;
}
