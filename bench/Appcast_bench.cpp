// Reading a 2 MB appcast of 2,000 releases, beside its floor: a plain libxml2
// parse of the same bytes into a tree, nothing else. And expanding 10,000 cask
// version templates, beside the floor of replacing the same template texts with
// ready results.
//
// Run with --benchmark_enable_random_interleaving=true to interleave the
// repetitions of the program and its floor.
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Sources/CaskHelper.h"
#include "Sources/SparkleFeedParser.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <libxml/parser.h>

#include <algorithm>
#include <vector>

using namespace marlo;

namespace {

QByteArray appcast(int items)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
                     "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\" "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>\n<title>Example App</title>\n"
                     "<link>https://example.com/appcast.xml</link>\n<language>en</language>\n";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray version = QByteArray::number(i / 100) + '.' + QByteArray::number((i / 10) % 10) + '.' + QByteArray::number(i % 10);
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

const QByteArray &feedBytes()
{
    static const QByteArray bytes = [] {
        marlo::setupStartupGlobals();   // the running macOS, for the newest release of this Mac
        return appcast(2000);
    }();
    return bytes;
}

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

const QString kToken = QStringLiteral("12.4.1,20240507");

void BM_AppcastRead(benchmark::State &state)
{
    const QString url = QStringLiteral("https://example.com/appcast.xml");
    for (auto _ : state) {
        const auto parser = SparkleFeedParser::initWithFeedData(feedBytes(), url);
        if (!parser || parser->itemsArray.size() != 2000) state.SkipWithError("the feed was not read");
        benchmark::DoNotOptimize(parser.get());
    }
    state.counters["feed_bytes"] = double(feedBytes().size());
}

void BM_AppcastFloor(benchmark::State &state)
{
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(feedBytes().constData(), int(feedBytes().size()), nullptr, nullptr,
                                      XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
        if (!doc) state.SkipWithError("libxml2 did not parse the feed");
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}

void BM_TemplateExpansion(benchmark::State &state)
{
    for (auto _ : state) {
        for (const QString &stanza : stanzas()) benchmark::DoNotOptimize(CaskHelper::_replaceVersionInString(stanza, kToken));
    }
    state.counters["templates"] = double(stanzas().size());
}

void BM_TemplateFloor(benchmark::State &state)
{
    // Each stanza's template texts replaced by ready results: the search and the
    // replacement alone, without reading the modifiers.
    std::vector<std::vector<std::pair<QString, QString>>> ready;
    for (const QString &stanza : stanzas()) {
        std::vector<std::pair<QString, QString>> pairs;
        qsizetype from = 0;
        while ((from = stanza.indexOf(QLatin1String("#{version"), from)) >= 0) {
            const qsizetype end = stanza.indexOf(QLatin1Char('}'), stanza.indexOf(QLatin1Char(')'), from) >= 0 ? stanza.indexOf(QLatin1Char(')'), from) : from);
            pairs.emplace_back(stanza.mid(from, end - from + 1), kToken);
            from = end + 1;
        }
        ready.push_back(pairs);
    }
    for (auto _ : state) {
        for (qsizetype i = 0; i < stanzas().size(); ++i) {
            QString out = stanzas().at(i);
            for (const auto &[from, to] : ready[size_t(i)]) out.replace(from, to);
            benchmark::DoNotOptimize(out);
        }
    }
}

double minimumOf(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

} // namespace

BENCHMARK(BM_AppcastRead)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(8)->ComputeStatistics("min", minimumOf);
BENCHMARK(BM_AppcastFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(8)->ComputeStatistics("min", minimumOf);
BENCHMARK(BM_TemplateExpansion)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(8)->ComputeStatistics("min", minimumOf);
BENCHMARK(BM_TemplateFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(8)->ComputeStatistics("min", minimumOf);
BENCHMARK_MAIN();
