// Content-blocking rule lists: what compiles and what is refused, which requests
// a list blocks, and the packed form the rule lists are shipped in.
#include "Marlolib/Mac/ContentRuleList.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <lzma.h>

namespace {

// Compiles a list under the fixed identifier "Test". A refused list comes back as a null pointer
// with the reason in error, so a caller that goes on to use the list has to check it first.
std::shared_ptr<const ContentRuleList> compile(const char *json, QString *error = nullptr)
{
    return ContentRuleListStore::defaultStore().compileContentRuleList(QStringLiteral("Test"), QString::fromUtf8(json), error);
}

// Packs data into the older .lzma container with a single lzma_code call. LZMA_FINISH says that
// all input is present, and the call ends with LZMA_STREAM_END only if the whole result fits in
// the buffer. The extra 1024 bytes leave room for the header and for short inputs that do not
// shrink, the empty one included.
QByteArray packed(const QByteArray &data)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    EXPECT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
    QByteArray out(int(data.size() + 1024), '\0');
    stream.next_in = reinterpret_cast<const uint8_t *>(data.constData());
    stream.avail_in = size_t(data.size());
    stream.next_out = reinterpret_cast<uint8_t *>(out.data());
    stream.avail_out = size_t(out.size());
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    // avail_out counts the bytes left unused, so the difference is the packed length. Had 5900
    // bytes of a 6024-byte buffer been left, 124 would be kept.
    out.resize(qsizetype(out.size() - qsizetype(stream.avail_out)));
    lzma_end(&stream);
    return out;
}

} // namespace

TEST(ContentRuleList, CompilesTheRuleFormatAndRefusesWhatItCannotApply)
{
    struct Case {
        const char *what;
        const char *json;
        bool compiles;
    };
    // One bad rule refuses the list. A known action that has no effect here still compiles, while
    // an unknown one does not. A selector containing a brace is refused because it could close its
    // own style block and add rules of its own.
    const Case cases[] = {
        {"hiding and blocking", R"([{"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":"#cookie-notice"}},
                                    {"trigger":{"url-filter":"tracker\\.js$","if-domain":["*example.com"]},"action":{"type":"block"}}])", true},
        {"no rules", "[]", true},
        {"actions without effect here", R"([{"trigger":{"url-filter":".*"},"action":{"type":"block-cookies"}}])", true},
        {"not JSON", "[{", false},
        {"not an array", R"({"trigger":{}})", false},
        {"no trigger", R"([{"action":{"type":"block"}}])", false},
        {"no url-filter", R"([{"trigger":{},"action":{"type":"block"}}])", false},
        {"a filter that is no regular expression", R"([{"trigger":{"url-filter":"(["},"action":{"type":"block"}}])", false},
        {"an unknown action", R"([{"trigger":{"url-filter":".*"},"action":{"type":"redirect"}}])", false},
        {"hiding without selector", R"([{"trigger":{"url-filter":".*"},"action":{"type":"css-display-none"}}])", false},
        {"a selector that leaves its block", R"([{"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":"a} body{display:none"}}])", false},
        {"a domain list of numbers", R"([{"trigger":{"url-filter":".*","if-domain":[1]},"action":{"type":"block"}}])", false},
    };
    for (const Case &c : cases) {
        // Declared anew for each case, so a message left by an earlier refusal cannot pass for
        // this one's.
        QString error;
        const auto list = compile(c.json, &error);
        EXPECT_EQ(list != nullptr, c.compiles) << c.what << ": " << error.toStdString();
        if (!c.compiles) {
            EXPECT_FALSE(error.isEmpty()) << c.what;
        }
    }
}

TEST(ContentRuleList, BlocksMatchingRequestsOfTheNamedPagesOnly)
{
    // In the raw string both backslashes reach the JSON parser, which turns them into one, so the
    // filter sees an escaped, literal dot.
    const auto list = compile(R"([
        {"trigger":{"url-filter":"tracker\\.js$","if-domain":["*example.com"]},"action":{"type":"block"}},
        {"trigger":{"url-filter":"^https://ads\\.","unless-domain":["ads-friend.org"]},"action":{"type":"block"}},
        {"trigger":{"url-filter":"Banner","url-filter-is-case-sensitive":true},"action":{"type":"block"}},
        {"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":".cookie-bar"}}])");
    ASSERT_NE(list, nullptr);
    struct Case {
        const char *request;
        const char *page;
        bool blocked;
    };
    // "*example.com" covers the domain itself and its subdomains. The query "?v=2" defeats the "$"
    // after "tracker.js". The ads rule applies on all pages but ads-friend.org, and "banner.png"
    // escapes the case-sensitive "Banner". The last rule matches notes.css too, but it only hides
    // elements, so the request goes through.
    const Case cases[] = {
        {"https://cdn.example.net/tracker.js", "https://www.example.com/notes", true},
        {"https://cdn.example.net/tracker.js", "https://example.com/notes", true},
        {"https://cdn.example.net/tracker.js", "https://example.org/notes", false},
        {"https://cdn.example.net/tracker.js?v=2", "https://www.example.com/notes", false},
        {"https://ads.example.net/a.png", "https://example.org/", true},
        {"https://ads.example.net/a.png", "https://ads-friend.org/", false},
        {"https://cdn.example.net/Banner.png", "https://example.org/", true},
        {"https://cdn.example.net/banner.png", "https://example.org/", false},
        {"https://cdn.example.net/notes.css", "https://www.example.com/", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(list->blocksRequest(QUrl(QString::fromLatin1(c.request)), QUrl(QString::fromLatin1(c.page))), c.blocked)
            << c.request << " on " << c.page;
    EXPECT_TRUE(list->hidingScript().contains(QStringLiteral(".cookie-bar")));
    // Without a hiding rule the script is null, not merely empty of selectors.
    EXPECT_TRUE(compile(R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}}])")->hidingScript().isNull());
}

TEST(ContentRuleList, ShippedListsAreUnpackedWithinTheirLimit)
{
    const QByteArray text = QByteArray(R"([{"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":"#a"}}])");
    QString error;
    EXPECT_EQ(lzmaDecompressed(packed(text), 1024, &error), text) << error.toStdString();
    EXPECT_EQ(lzmaDecompressed(packed(QByteArray()), 1024, &error), QByteArray(""));
    // The limit applies to the unpacked size: 5000 equal bytes pack into far less than 1024, yet
    // unpacking them is refused. A null array marks the failure, and the message names the limit.
    EXPECT_TRUE(lzmaDecompressed(packed(QByteArray(5000, 'x')), 1024, &error).isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("1024"))) << error.toStdString();
    EXPECT_TRUE(lzmaDecompressed(QByteArray("plain text, not packed"), 1024, &error).isNull());
    // Twenty bytes hold the 13-byte header and only the start of the data, so this covers a stream
    // that begins well and breaks off.
    EXPECT_TRUE(lzmaDecompressed(packed(text).left(20), 1024, &error).isNull());
}
