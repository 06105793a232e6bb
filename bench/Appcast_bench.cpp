// Reading a 2 MB appcast of 2,000 releases, beside its floor: libxml2 parses the
// same bytes into a tree and every item's fields and enclosure attributes are
// taken out into plain structures. And expanding 10,000 cask version templates,
// beside the floor of the same expansion done directly: each "#{version...}"
// found, its chain of modifiers applied to the version text with std::string
// (std::regex, compiled once per pattern, for sub), the result put in its place.
//
// The repetitions of the program and its floor are interleaved.
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Sources/CaskHelper.h"
#include "Sources/SparkleFeedParser.h"

#include "bench/Interleaving.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <libxml/parser.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace marlo;

namespace {

// Builds the feed purely from the item number, so each run measures the same bytes. The releases
// differ in version, link, length and build number, while the long description differs only in the
// version it names.
QByteArray appcast(int items)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
                     "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\" "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>\n<title>Example App</title>\n"
                     "<link>https://example.com/appcast.xml</link>\n<language>en</language>\n";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Spreads the number over three parts: item 1234 gives 12, 3 and 4, so "12.3.4". The
        // versions are distinct and rise with the item number.
        const QByteArray version = QByteArray::number(i / 100) + '.' + QByteArray::number((i / 10) % 10) + '.' + QByteArray::number(i % 10);
        // Items 0, 3, 6 and so on ask for system 15.0 and the others for 11.0, so the feed mixes
        // two requirements. Item 1234 gets 11.0, a length of 40001234 and the build number 2234.
        xml += "<item>\n<title>Version " + version + "</title>\n"
               "<pubDate>Tue, 07 May 2024 10:00:00 +0000</pubDate>\n"
               "<sparkle:minimumSystemVersion>" + (i % 3 == 0 ? QByteArray("15.0") : QByteArray("11.0")) + "</sparkle:minimumSystemVersion>\n"
               "<sparkle:releaseNotesLink>https://example.com/notes/" + n + ".html</sparkle:releaseNotesLink>\n"
               "<description><![CDATA[<h2>What's new in " + version + "</h2><ul><li>Faster exports of large "
               "documents</li><li>Fixed a crash when opening files from network volumes</li><li>Improved "
               "translations</li><li>Many small fixes and improvements to the user interface</li></ul><p>Thanks to "
               "everyone who sent feedback. Full details are on our website, together with the notes of every "
               "earlier release, and in the help menu of the application itself.</p>]]></description>\n"
               "<enclosure url=\"https://downloads.example.com/app/Example-" + version + ".zip\" length=\"" +
               QByteArray::number(40000000 + i) + "\" type=\"application/octet-stream\" sparkle:version=\"" +
               QByteArray::number(1000 + i) + "\" sparkle:shortVersionString=\"" + version +
               "\" sparkle:edSignature=\"F3vq2s2O7yhZTVn4n8b0o0Fq7GmWn0cwxJ3J0uLzS2yYbgUqfVZ0zN1u0m5aQk4Wq3h5b0c7d9e1f2a3b4c5d6e7f8g9h0==\"/>\n"
               "</item>\n";
    }
    return xml + "</channel>\n</rss>\n";
}

// The feed is made on the first call and shared by the program's benchmark and its floor. Since
// both get their bytes through here, the startup globals are set before either of them parses
// anything.
const QByteArray &feedBytes()
{
    static const QByteArray bytes = [] {
        marlo::setupStartupGlobals();   // the running macOS, for the newest release of this Mac
        return appcast(2000);
    }();
    return bytes;
}

// Eight shapes repeated in turn, 1,250 of each in 10,000. Between them they use each modifier that
// expanded() knows; a shape with a new modifier needs a branch there too, or the floor would leave
// that modifier out.
const QStringList &stanzas()
{
    static const QStringList all = [] {
        const QStringList shapes{
            QStringLiteral("https://dl.example.com/app/#{version}/App-#{version.before_comma}.dmg"),
            QStringLiteral("https://dl.example.com/#{version.after_comma}/App_#{version.before_comma.dots_to_underscores}.zip"),
            QStringLiteral("App #{version.major}.app"),
            QStringLiteral("https://x.example.com/#{version.csv.first}/#{version.csv.last}/App.dmg"),
            QStringLiteral("https://x.example.com/v#{version.major_minor}/App-#{version.sub(/\\.\\d+$/, '')}.pkg"),
            QStringLiteral("https://x.example.com/#{version.split(',')[1]}/App-#{version.tr('.', '')}.dmg"),
            QStringLiteral("/Applications/App #{version.major}.app"),
            QStringLiteral("https://x.example.com/App-#{version.no_dots.before_comma}.zip"),
        };
        QStringList out;
        for (int i = 0; i < 10000; ++i) out << shapes[i % shapes.size()];
        return out;
    }();
    return all;
}

// Has a comma and three dotted parts, so that the modifiers have something to work on:
// before_comma gives "12.4.1", after_comma gives "20240507" and major_minor gives "12.4".
const QString kToken = QStringLiteral("12.4.1,20240507");

void BM_AppcastRead(benchmark::State &state)
{
    const QString url = QStringLiteral("https://example.com/appcast.xml");
    for (auto _ : state) {
        const auto parser = SparkleFeedParser::initWithFeedData(feedBytes(), url);
        // The timed work is the complete reading of the feed, from the bytes to the parser's list
        // of items. The count check keeps a feed that was read only in part from passing as a fast
        // result.
        if (!parser || parser->itemsArray.size() != 2000) state.SkipWithError("the feed was not read");
        benchmark::DoNotOptimize(parser.get());
    }
    state.counters["feed_bytes"] = double(feedBytes().size());
}

// The values of one release as the text found in the feed. Dates and numbers are not converted,
// which keeps the floor to parsing and copying.
struct FloorItem {
    std::string title, date, minimumSystem, notes, description, url, length, type, version, shortVersion, signature;
};

// libxml2 returns a newly allocated string that joins the text and CDATA parts below the node,
// which is how the description arrives whole. It is copied and released here; a null result
// becomes an empty string.
std::string textOf(xmlNodePtr node)
{
    xmlChar *text = xmlNodeGetContent(node);
    std::string out = text ? reinterpret_cast<const char *>(text) : "";
    xmlFree(text);
    return out;
}

void BM_AppcastFloor(benchmark::State &state)
{
    for (auto _ : state) {
        // The options let the parser build a tree even from damaged XML, keep its messages quiet
        // and forbid network access. If there is still no tree, the loops below have nothing to
        // visit and the item count reports the error as well.
        xmlDocPtr doc = xmlReadMemory(feedBytes().constData(), int(feedBytes().size()), nullptr, nullptr,
                                      XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
        if (!doc) state.SkipWithError("libxml2 did not parse the feed");
        std::vector<FloorItem> items;
        // Starts at the children of the rss element, so the channel is the element met here and
        // the items are one level deeper. The line breaks between elements are text nodes, which
        // the type checks pass over.
        for (xmlNodePtr channel = doc ? xmlDocGetRootElement(doc)->children : nullptr; channel; channel = channel->next) {
            if (channel->type != XML_ELEMENT_NODE) continue;
            for (xmlNodePtr item = channel->children; item; item = item->next) {
                if (item->type != XML_ELEMENT_NODE || xmlStrcmp(item->name, BAD_CAST "item") != 0) continue;
                FloorItem out;
                for (xmlNodePtr f = item->children; f; f = f->next) {
                    if (f->type != XML_ELEMENT_NODE) continue;
                    // libxml2 keeps the namespace prefix apart from the name, so
                    // "sparkle:minimumSystemVersion" is compared as "minimumSystemVersion". The
                    // same holds for the attributes: "version" below matches "sparkle:version".
                    const auto is = [f](const char *name) { return xmlStrcmp(f->name, BAD_CAST name) == 0; };
                    if (is("title")) out.title = textOf(f);
                    else if (is("pubDate")) out.date = textOf(f);
                    else if (is("minimumSystemVersion")) out.minimumSystem = textOf(f);
                    else if (is("releaseNotesLink")) out.notes = textOf(f);
                    else if (is("description")) out.description = textOf(f);
                    else if (is("enclosure")) {
                        for (xmlAttrPtr a = f->properties; a; a = a->next) {
                            // An attribute's value is held in child nodes. This joins them into a
                            // new string with entities replaced, which has to be freed after
                            // copying; an attribute without a value gives null and is stored as
                            // empty text.
                            xmlChar *v = xmlNodeListGetString(doc, a->children, 1);
                            std::string value = v ? reinterpret_cast<const char *>(v) : "";
                            xmlFree(v);
                            const auto named = [a](const char *name) { return xmlStrcmp(a->name, BAD_CAST name) == 0; };
                            if (named("url")) out.url = std::move(value);
                            else if (named("length")) out.length = std::move(value);
                            else if (named("type")) out.type = std::move(value);
                            else if (named("version")) out.version = std::move(value);
                            else if (named("shortVersionString")) out.shortVersion = std::move(value);
                            else if (named("edSignature")) out.signature = std::move(value);
                        }
                    }
                }
                items.push_back(std::move(out));
            }
        }
        if (items.size() != 2000) state.SkipWithError("the floor did not find every item");
        benchmark::DoNotOptimize(items);
        // The items hold copies of their text, so nothing in them points into the tree when it is
        // freed. Freeing belongs to the timed work, since each pass parses into a new tree.
        xmlFreeDoc(doc);
    }
}

void BM_TemplateExpansion(benchmark::State &state)
{
    for (auto _ : state) {
        // One iteration expands the whole set of 10,000 templates, so the reported time is for the
        // set and not for a single template.
        for (const QString &stanza : stanzas()) benchmark::DoNotOptimize(CaskHelper::_replaceVersionInString(stanza, kToken));
    }
    state.counters["templates"] = double(stanzas().size());
}

// Gives one part more than there are separators, empty ones included: "12.4.1" at '.' gives three
// parts and "a," at ',' gives "a" and "". Empty text gives one empty part, so the first part
// exists in every case.
std::vector<std::string> splitAt(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1) parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

// Puts back at most `count` leading parts: "12", "4" and "1" with a count of 2 give "12.4". With
// fewer parts than that, all of them are used.
std::string joined(const std::vector<std::string> &parts, size_t count, char separator)
{
    std::string out;
    for (size_t i = 0; i < std::min(count, parts.size()); ++i) out += (i ? std::string(1, separator) : "") + parts[i];
    return out;
}

// The modifiers of "#{version.a.b(...)}" applied in turn.
std::string expanded(const std::string &expression, const std::string &token, std::map<std::string, std::regex> &regexes)
{
    // The running text, which each modifier reads and replaces. csv and split fill only the list
    // beside it; first, last or an index then picks the new text from there. For
    // "version.csv.last" the list is "12.4.1" and "20240507", and the value ends as "20240507".
    std::string value = token;
    std::vector<std::string> list;   // after csv or split
    // Starts just behind the word "version". A bare "version" has no dot there, so the loop does
    // not run and the token comes back unchanged.
    size_t at = std::string("version").size();
    while (at < expression.size() && expression[at] == '.') {
        size_t end = at + 1;
        int depth = 0;
        // A modifier reaches to the next dot or bracket outside parentheses. The depth count keeps
        // the dot in "tr('.', '')" and those in a sub pattern from cutting the modifier short.
        while (end < expression.size() && (depth > 0 || (expression[end] != '.' && expression[end] != '['))) {
            if (expression[end] == '(') ++depth;
            if (expression[end] == ')') --depth;
            ++end;
        }
        const std::string modifier = expression.substr(at + 1, end - at - 1);
        // Picks the n-th text between single quotes, counted from 0: for "tr('.', '')" argument 0
        // is "." and argument 1 is empty. An argument that isn't there also gives empty text.
        const auto argument = [&modifier](int n) {
            std::vector<std::string> quoted;
            for (size_t q = modifier.find('\''); q != std::string::npos; q = modifier.find('\'', modifier.find('\'', q + 1) + 1))
                quoted.push_back(modifier.substr(q + 1, modifier.find('\'', q + 1) - q - 1));
            return n < int(quoted.size()) ? quoted[size_t(n)] : std::string();
        };
        // Without a comma find returns npos, and substr then keeps the whole text. after_comma on
        // the next line has to test for that case itself and gives empty text.
        if (modifier == "before_comma") value = value.substr(0, value.find(','));
        else if (modifier == "after_comma") value = value.find(',') == std::string::npos ? "" : value.substr(value.find(',') + 1);
        else if (modifier == "dots_to_underscores") std::replace(value.begin(), value.end(), '.', '_');
        else if (modifier == "no_dots") value.erase(std::remove(value.begin(), value.end(), '.'), value.end());
        else if (modifier == "major") value = splitAt(value, '.')[0];
        else if (modifier == "major_minor") value = joined(splitAt(value, '.'), 2, '.');
        else if (modifier == "csv") list = splitAt(value, ',');
        else if (modifier == "first") value = list.empty() ? "" : list.front();
        else if (modifier == "last") value = list.empty() ? "" : list.back();
        else if (modifier.rfind("sub(/", 0) == 0) {
            // The pattern lies between the opening "sub(/", five characters long, and the last
            // slash of the modifier.
            const std::string pattern = modifier.substr(5, modifier.rfind('/') - 5);
            // Compiling a std::regex is costly, so each pattern is compiled when first met and
            // then kept in the caller's map. Only the first match is replaced. The pattern in the
            // templates needs digits up to the end of the text, so it finds nothing in
            // "12.4.1,20240507" and leaves it as it is.
            auto found = regexes.find(pattern);
            if (found == regexes.end()) found = regexes.emplace(pattern, std::regex(pattern)).first;
            value = std::regex_replace(value, found->second, argument(0), std::regex_constants::format_first_only);
        } else if (modifier.rfind("tr(", 0) == 0) {
            // Replaces each character found in the first argument by the one at the same place in
            // the second, and drops it when the second is too short. With '.' and '' the token
            // becomes "1241,20240507".
            const std::string from = argument(0), to = argument(1);
            std::string out;
            for (char c : value) {
                const size_t k = from.find(c);
                if (k == std::string::npos) out += c;
                else if (k < to.size()) out += to[k];
            }
            value = out;
        } else if (modifier.rfind("split(", 0) == 0) {
            // Only the first character of the argument separates, and a comma is used when the
            // argument is empty.
            list = splitAt(value, argument(0).empty() ? ',' : argument(0)[0]);
            // The scan above stopped at the bracket, so the index is read here and `end` moves
            // behind the closing bracket for a modifier that may follow. "[1]" picks "20240507";
            // an index past the list gives empty text. Without a bracket the value stays as it was
            // and only the list is filled.
            if (end < expression.size() && expression[end] == '[') {
                const size_t index = size_t(std::atoi(expression.c_str() + end + 1));
                value = index < list.size() ? list[index] : "";
                end = expression.find(']', end) + 1;
            }
        }
        at = end;
    }
    return value;
}

void BM_TemplateFloor(benchmark::State &state)
{
    // The texts and the token are converted to std::string ahead of the timing, so the floor
    // measures the expansion alone. The regex map also lives outside the loop, which lets later
    // iterations reuse the compiled patterns.
    std::vector<std::string> texts;
    for (const QString &stanza : stanzas()) texts.push_back(stanza.toStdString());
    const std::string token = kToken.toStdString();
    std::map<std::string, std::regex> regexes;
    for (auto _ : state) {
        for (const std::string &text : texts) {
            std::string out;
            size_t from = 0;
            // Each pass handles one template. In "App #{version.major}.app" it is found at 4 and
            // its brace at 19, so "App " and "12" are appended and the search goes on at 20.
            for (size_t at; (at = text.find("#{version", from)) != std::string::npos;) {
                // The expression ends at the brace that closes it (quotes may hold braces).
                size_t end = at + 2;
                bool quoted = false;
                // A brace counts as the end only outside single quotes, and each quote met
                // switches between the two states.
                while (end < text.size() && (quoted || text[end] != '}')) {
                    if (text[end] == '\'') quoted = !quoted;
                    ++end;
                }
                out += text.substr(from, at - from) + expanded(text.substr(at + 2, end - at - 2), token, regexes);
                from = end + 1;
            }
            // Appends what follows the last template, or the whole text if there was none. After a
            // template without a closing brace `from` is one past the length, where substr would
            // throw; the limit turns that into an empty rest.
            out += text.substr(std::min(from, text.size()));
            benchmark::DoNotOptimize(out);
        }
    }
}

// Used as an extra statistic over the repetitions. The smallest time is the one least disturbed by
// other activity on the machine. The list must not be empty, since the result of min_element is
// dereferenced.
double minimumOf(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

} // namespace

// Eight repetitions of at least one second each give the "min" statistic its values. The program's
// benchmarks and their floors are registered with the same settings so that their minimums can be
// compared.
BENCHMARK(BM_AppcastRead)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(8)->ComputeStatistics("min", minimumOf);
BENCHMARK(BM_AppcastFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(8)->ComputeStatistics("min", minimumOf);
BENCHMARK(BM_TemplateExpansion)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(8)->ComputeStatistics("min", minimumOf);
BENCHMARK(BM_TemplateFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(8)->ComputeStatistics("min", minimumOf);
VELKORA_INTERLEAVED_BENCHMARK_MAIN()
