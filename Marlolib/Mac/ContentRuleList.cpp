/*
 * Turns a JSON list of content rules into something a web page can apply, and unpacks LZMA data.
 * compileContentRuleList checks the text and builds a ContentRuleList or fails as a whole. addTo
 * then puts that list to work on a page in two ways: hidingScript becomes a script that adds a
 * style sheet, and an interceptor asks blocksRequest about requests. lzmaDecompressed stands apart
 * and shares no state with the rules.
 */
#include "Marlolib/Mac/ContentRuleList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <lzma.h>

namespace {

// An action type outside this list makes the whole rule list fail to compile.
const QStringList kKnownActions = {QStringLiteral("block"), QStringLiteral("css-display-none"),
                                   QStringLiteral("block-cookies"), QStringLiteral("make-https"),
                                   QStringLiteral("ignore-previous-rules")};

// The host must come in lower case, since only the domains are lowered here. A leading "*" takes
// in subdomains: "*example.com" matches "example.com" and "a.example.com" but not
// "notexample.com", because the dot is put back before the ending is compared. The script in
// hidingScript repeats this test, so change both together.
bool hostMatches(const QString &host, const QStringList &domains)
{
    for (QString domain : domains) {
        domain = domain.toLower();
        if (domain.startsWith(QLatin1Char('*'))) {
            domain.remove(0, 1);
            if (host == domain || host.endsWith(QLatin1Char('.') + domain)) return true;
        } else if (host == domain) {
            return true;
        }
    }
    return false;
}

// An empty domain list sets no condition. When both lists are given the page has to pass both, so
// a host in each of them is refused.
bool pageMatches(const ContentRuleList::Rule &rule, const QUrl &pageURL)
{
    const QString host = pageURL.host().toLower();
    if (!rule.ifDomain.isEmpty() && !hostMatches(host, rule.ifDomain)) return false;
    if (!rule.unlessDomain.isEmpty() && hostMatches(host, rule.unlessDomain)) return false;
    return true;
}

// A missing value is an empty list and no error. The flag is only ever cleared, so one flag can
// gather the result of several calls; the caller sets it to true first.
QStringList stringList(const QJsonValue &value, bool *ok)
{
    QStringList list;
    if (value.isUndefined()) return list;
    if (!value.isArray()) {
        *ok = false;
        return list;
    }
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString()) *ok = false;
        list << item.toString();
    }
    return list;
}

// Shares ownership of the list, so the rules live as long as the interceptor that reads them.
class BlockingInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    BlockingInterceptor(std::shared_ptr<const ContentRuleList> list, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent), m_list(std::move(list))
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (m_list->blocksRequest(info.requestUrl(), info.firstPartyUrl())) info.block(true);
    }

private:
    std::shared_ptr<const ContentRuleList> m_list;
};

} // namespace

bool ContentRuleList::blocksRequest(const QUrl &url, const QUrl &pageURL) const
{
    // Filters are tried against the percent-encoded address: a space in a path is seen as "%20".
    const QString address = url.toString(QUrl::FullyEncoded);
    for (const Rule &rule : m_rules)
        if (rule.type == QLatin1String("block") && pageMatches(rule, pageURL) && rule.urlFilter.match(address).hasMatch())
            return true;
    return false;
}

// Writes the hiding rules as JSON into a script that picks the matching ones when it runs, by the
// location of its own frame. Empty when no rule hides anything, and addTo then installs no script.
QString ContentRuleList::hidingScript() const
{
    QJsonArray rules;
    for (const Rule &rule : m_rules) {
        if (rule.type != QLatin1String("css-display-none")) continue;
        rules.append(QJsonObject{{QStringLiteral("f"), rule.urlFilterSource},
                                 {QStringLiteral("c"), rule.caseSensitive},
                                 {QStringLiteral("d"), QJsonArray::fromStringList(rule.ifDomain)},
                                 {QStringLiteral("u"), QJsonArray::fromStringList(rule.unlessDomain)},
                                 {QStringLiteral("s"), rule.selector}});
    }
    if (rules.isEmpty()) return {};
    // Each selector gets a block of its own, so one the engine does not know
    // leaves the others working.
    static const QString body = QStringLiteral(R"JS((function () {
  var rules = %1;
  var href = location.href, host = location.hostname.toLowerCase();
  function among(list) {
    return list.some(function (d) {
      d = d.toLowerCase();
      if (d.charAt(0) === '*') { d = d.slice(1); return host === d || host.endsWith('.' + d); }
      return host === d;
    });
  }
  var css = [];
  rules.forEach(function (r) {
    try { if (!new RegExp(r.f, r.c ? '' : 'i').test(href)) return; } catch (e) { return; }
    if (r.d.length && !among(r.d)) return;
    if (r.u.length && among(r.u)) return;
    css.push(r.s + ' { display: none !important; }');
  });
  if (!css.length) return;
  function add() {
    var style = document.createElement('style');
    style.textContent = css.join('\n');
    (document.head || document.documentElement).appendChild(style);
  }
  if (document.documentElement) add(); else document.addEventListener('DOMContentLoaded', add, { once: true });
})();)JS");
    // The JSON goes in by a single replacement, so a "%1" inside a filter or selector stays as it
    // is. The script text itself must hold no other such marker.
    return body.arg(QString::fromUtf8(QJsonDocument(rules).toJson(QJsonDocument::Compact)));
}

void ContentRuleList::addTo(QWebEnginePage *page) const
{
    if (!page) return;
    const QString script = hidingScript();
    if (!script.isEmpty()) {
        QWebEngineScript hiding;
        hiding.setName(QStringLiteral("ContentRuleList:") + m_identifier);
        // This early the document may have no root element yet, which is why the script can wait
        // for DOMContentLoaded before adding its style.
        hiding.setInjectionPoint(QWebEngineScript::DocumentCreation);
        // A world apart from the page's own scripts: they share the document but not the
        // variables.
        hiding.setWorldId(QWebEngineScript::ApplicationWorld);
        hiding.setRunsOnSubFrames(true);
        hiding.setSourceCode(script);
        page->scripts().insert(hiding);
    }
    const bool blocks = std::any_of(m_rules.begin(), m_rules.end(), [](const Rule &r) { return r.type == QLatin1String("block"); });
    // The interceptor gets its own copy of the list, so this object may go away first. The page
    // does not take ownership of an interceptor it is given; being its parent is what deletes it.
    if (blocks) page->setUrlRequestInterceptor(new BlockingInterceptor(std::make_shared<ContentRuleList>(*this), page));
}

ContentRuleListStore &ContentRuleListStore::defaultStore()
{
    static ContentRuleListStore store;
    return store;
}

// All or nothing: the first bad rule gives null and a reason, and no partial list. The error text
// is left alone on success. An empty array compiles to a list without rules.
std::shared_ptr<const ContentRuleList> ContentRuleListStore::compileContentRuleList(const QString &identifier,
                                                                                  const QString &encodedList, QString *error)
{
    const auto fail = [error](const QString &reason) -> std::shared_ptr<const ContentRuleList> {
        if (error) *error = reason;
        return nullptr;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(encodedList.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) return fail(parseError.errorString());
    if (!document.isArray()) return fail(QStringLiteral("the rule list is not an array"));

    auto list = std::make_shared<ContentRuleList>();
    list->m_identifier = identifier;
    int index = 0;
    for (const QJsonValue &value : document.array()) {
        // Counted from 0, so a fault in the third rule reads "rule 2: ".
        const QString where = QStringLiteral("rule %1: ").arg(index++);
        const QJsonObject trigger = value.toObject().value(QStringLiteral("trigger")).toObject();
        const QJsonObject action = value.toObject().value(QStringLiteral("action")).toObject();
        // An entry that is no object reads as an empty one and so ends here too.
        if (trigger.isEmpty() || action.isEmpty()) return fail(where + QStringLiteral("no trigger or action"));
        ContentRuleList::Rule rule;
        const QJsonValue filter = trigger.value(QStringLiteral("url-filter"));
        if (!filter.isString()) return fail(where + QStringLiteral("no url-filter"));
        rule.urlFilterSource = filter.toString();
        // Case is ignored unless the value is a true boolean.
        rule.caseSensitive = trigger.value(QStringLiteral("url-filter-is-case-sensitive")).toBool(false);
        rule.urlFilter = QRegularExpression(rule.urlFilterSource, rule.caseSensitive ? QRegularExpression::NoPatternOption
                                                                                     : QRegularExpression::CaseInsensitiveOption);
        // Checked now because an invalid expression would later match nothing without a word.
        if (!rule.urlFilter.isValid()) return fail(where + QStringLiteral("url-filter: ") + rule.urlFilter.errorString());
        bool ok = true;
        rule.ifDomain = stringList(trigger.value(QStringLiteral("if-domain")), &ok);
        rule.unlessDomain = stringList(trigger.value(QStringLiteral("unless-domain")), &ok);
        if (!ok) return fail(where + QStringLiteral("a domain list that is not a list of texts"));
        rule.type = action.value(QStringLiteral("type")).toString();
        if (!kKnownActions.contains(rule.type)) return fail(where + QStringLiteral("unknown action type ") + rule.type);
        if (rule.type == QLatin1String("css-display-none")) {
            rule.selector = action.value(QStringLiteral("selector")).toString().trimmed();
            if (rule.selector.isEmpty()) return fail(where + QStringLiteral("no selector"));
            // The selector goes into a style sheet: it may not close or open blocks.
            if (rule.selector.contains(QLatin1Char('{')) || rule.selector.contains(QLatin1Char('}')) ||
                rule.selector.contains(QLatin1Char('<')))
                return fail(where + QStringLiteral("selector with a brace"));
        }
        list->m_rules.push_back(std::move(rule));
    }
    return list;
}

// Takes both .xz and .lzma data and stops at the end of the first stream. A failure returns a null
// array.
QByteArray lzmaDecompressed(const QByteArray &data, qsizetype maximumSize, QString *error)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    // The decoder's memory use is not limited here; maximumSize bounds the output alone.
    if (lzma_auto_decoder(&stream, UINT64_MAX, 0) != LZMA_OK) {
        if (error) *error = QStringLiteral("the decoder cannot start");
        return {};
    }
    QByteArray out;
    char buffer[64 * 1024];
    stream.next_in = reinterpret_cast<const uint8_t *>(data.constData());
    stream.avail_in = size_t(data.size());
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK) {
        stream.next_out = reinterpret_cast<uint8_t *>(buffer);
        stream.avail_out = sizeof buffer;
        // The whole input is handed over at the start, hence LZMA_FINISH. Input cut short then
        // ends in an error code instead of looping for more.
        result = lzma_code(&stream, LZMA_FINISH);
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        // Tested after each piece, so the output passes the limit by at most one buffer before it
        // is dropped. With a limit of 100000, a first full piece of 65536 bytes is kept and a
        // second, making 131072, fails. Exactly the limit is accepted.
        if (out.size() > maximumSize) {
            lzma_end(&stream);
            if (error) *error = QStringLiteral("more than %1 bytes").arg(maximumSize);
            return {};
        }
    }
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) {
        if (error) *error = QStringLiteral("not LZMA data (%1)").arg(int(result));
        return {};
    }
    // Data that unpacks to nothing gives an empty but not null array, which tells it from a
    // failure.
    if (out.isNull()) out = QByteArray("");
    return out;
}
