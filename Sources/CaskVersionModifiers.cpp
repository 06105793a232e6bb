/*
 * Expands "#{version...}" templates inside a text. CaskHelper::_replaceVersionInString finds each
 * template, cutTemplate marks its end, and chainOfTemplate turns its segments into modifier
 * objects through versionModifierForSegment. applyModifiers then passes the version through that
 * chain, and withExpansions writes the results back into the text. Parsed chains and compiled
 * patterns are kept in per-thread caches that hand out references, so a reference must be used up
 * before the same cache is asked again on that thread. A modifier that gives no result leaves its
 * template in the text, while a VersionTemplateFailure passes uncaught through all of these
 * functions to their caller.
 */
#include "Sources/CaskVersionModifiers.h"

#include "Marlolib/Marlolib/BoundedRegularExpression.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Sources/CaskHelper.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>
#include <QVariantMap>

#include <functional>

using namespace marlo;

namespace {

// Bumped at every argument list that does not parse (and is logged).
thread_local quint64 t_argumentFailures = 0;

// Field n (from 1) of the version, or null when it has fewer fields.
QString field(const QString &input, qsizetype n)
{
    // Empty fields are kept, so "1..3" has three fields and field 2 is empty. n must be at least
    // 1, as n - 1 is used as the list index.
    const QStringList fields = input.split(QLatin1Char('.'));
    if (n > fields.size()) return {};
    QString f = fields.at(n - 1).trimmed();
    const qsizetype comma = f.indexOf(QLatin1Char(','));
    // A build number after a comma belongs to no field: field 3 of "10.4.2 ,881" is cut to "2 ",
    // and the second trim makes it "2".
    if (comma >= 0) f.truncate(comma);
    return f.trimmed();
}

// Never less than 1, because splitting an empty text still gives one empty entry.
qsizetype fieldCount(const QString &input) { return input.split(QLatin1Char('.')).size(); }

// A parse failure looks like an empty list here. It can still be told apart through
// t_argumentFailures, which cachedChainOfTemplate compares.
QStringList argumentsOf(const QString &segment) { return parseArguments(segment).value_or(QStringList()); }

// The whole number a text begins with (blanks, a sign, digits); 0 when none.
qint64 leadingInteger(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype end = 0;
    if (end < t.size() && (t[end] == QLatin1Char('-') || t[end] == QLatin1Char('+'))) ++end;
    while (end < t.size() && t[end].isDigit() && t[end].unicode() < 128) ++end;
    bool ok = false;
    const qint64 n = t.left(end).toLongLong(&ok);
    // "-1" gives -1 and "2abc" gives 2. A lone sign, or a number too large for 64 bits, fails the
    // conversion and gives 0.
    return ok ? n : 0;
}

// The bounded expression of a pattern: cask stanzas are expanded again and again
// with the same few patterns. A small cache per thread.
const BoundedRegularExpression &compiledPattern(const QString &pattern)
{
    thread_local QHash<QString, std::shared_ptr<const BoundedRegularExpression>> cache;
    const auto found = cache.constFind(pattern);
    if (found != cache.constEnd()) return **found;
    // The whole cache is dropped rather than one entry, which bounds it at 256 patterns. This
    // destroys the expressions behind references returned earlier, so a caller must not hold one
    // across another call.
    if (cache.size() >= 256) cache.clear();
    auto expression = std::make_shared<const BoundedRegularExpression>(pattern);
    cache.insert(pattern, expression);
    // The local pointer ends here, but the cache shares ownership and keeps the expression alive.
    return *expression;
}

} // namespace

// ---- Text to list ----

std::shared_ptr<SplitModifier> SplitModifier::parse(const QString &segment)
{
    auto m = std::make_shared<SplitModifier>();
    const QStringList args = argumentsOf(segment);
    // Only the first argument counts. ".split()" yields no argument at all, so the delimiter stays
    // null.
    if (!args.isEmpty()) m->delimiter = args.first();
    return m;
}

std::optional<QStringList> SplitModifier::apply(const QString &input) const
{
    // Qt splits at an empty separator between all characters, so this case has to be caught before
    // the call below.
    if (delimiter.isEmpty()) return QStringList{input};
    return input.split(delimiter);
}

std::shared_ptr<CSVModifier> CSVModifier::parse(const QString &) { return std::make_shared<CSVModifier>(); }

// Empty entries are kept and nothing is trimmed: "1.2,,7" gives "1.2", "" and "7", so the indexes
// of later entries stay stable.
std::optional<QStringList> CSVModifier::apply(const QString &input) const { return input.split(QLatin1Char(',')); }

std::shared_ptr<CharModifier> CharModifier::parse(const QString &) { return std::make_shared<CharModifier>(); }

std::optional<QStringList> CharModifier::apply(const QString &input) const
{
    QStringList out;
    // Goes by UTF-16 unit, so a character outside the basic plane becomes two entries. An empty
    // input gives an empty list, which is the one way a list modifier here produces no entries.
    for (const QChar c : input) out.append(QString(c));
    return out;
}

// ---- Text to text with arguments ----

std::shared_ptr<SubModifier> SubModifier::parse(const QString &segment)
{
    auto m = std::make_shared<SubModifier>();
    const QStringList args = argumentsOf(segment);
    // The regex stays null, and apply() throws on that. The mistake thus surfaces when the chain
    // is run, not while it is built.
    if (args.size() != 2) return m;
    const QString pattern = args[0];
    if (pattern.startsWith(QLatin1String("%r{")))
        m->regex = removedSuffix(removedPrefix(pattern, QStringLiteral("%r{")), QStringLiteral("}"));
    else
        m->regex = removedSuffix(removedPrefix(pattern, QStringLiteral("/")), QStringLiteral("/"));
    // Null is reserved for missing arguments, so a pattern that is empty once its delimiters are
    // gone must become an empty but non-null text.
    if (m->regex.isNull()) m->regex = QStringLiteral("");
    QString substitute = args[1];
    // Rewrites "\1" as "$1" and so on. "\10" is already turned into "$10" at n = 1, because it
    // begins with "\1".
    for (int n = 1; n <= 10; ++n)
        substitute.replace(QStringLiteral("\\%1").arg(n), QStringLiteral("$%1").arg(n));
    m->substitute = substitute;
    return m;
}

std::optional<QString> SubModifier::apply(const QString &input) const
{
    if (regex.isNull()) throw VersionTemplateFailure(".sub( needs a pattern and a replacement");
    // A pattern that does not compile, or a search that runs out of bounds, gives no result.
    return compiledPattern(regex).replaceAll(input, substitute);
}

std::shared_ptr<TrModifier> TrModifier::parse(const QString &segment)
{
    auto m = std::make_shared<TrModifier>();
    const QStringList args = argumentsOf(segment);
    if (args.size() < 2) return m;
    // As in SubModifier, null means that arguments are missing. An empty first argument is made
    // non-null so that apply() returns the input instead of throwing.
    m->toReplace = args[0].isNull() ? QStringLiteral("") : args[0];
    m->substitute = args[1];
    return m;
}

std::optional<QString> TrModifier::apply(const QString &input) const
{
    if (toReplace.isNull()) throw VersionTemplateFailure(".tr( needs two arguments");
    // Replacing an empty text would make Qt insert the substitute around every character.
    if (toReplace.isEmpty()) return input;
    return QString(input).replace(toReplace, substitute);
}

std::shared_ptr<DeleteModifier> DeleteModifier::parse(const QString &segment)
{
    auto m = std::make_shared<DeleteModifier>();
    const QStringList args = argumentsOf(segment);
    // Any other number of arguments leaves the candidates empty, and apply() then returns the
    // input unchanged.
    if (args.size() != 1) return m;
    const QString set = args[0];
    const qsizetype dash = set.indexOf(QLatin1Char('-'));
    if (dash < 0) {
        for (const QChar c : set) m->candidates.append(QString(c));
        return m;
    }
    const QString from = set.left(dash).trimmed();
    const QString to = set.mid(dash + 1).trimmed();
    // Thrown while the chain is still being built, so nothing of this template enters the chain
    // cache.
    if (from.isEmpty() || to.isEmpty()) throw VersionTemplateFailure(".delete( range without an end");
    // Only the first character on each side counts, and both ends are included: "a-f" runs from 97
    // to 102 and gives six candidates. A reversed range gives none. The counter is an int, so a
    // range reaching 0xFFFF still ends.
    for (int code = from.at(0).unicode(); code <= to.at(0).unicode(); ++code) m->candidates.append(QString(QChar(code)));
    return m;
}

std::optional<QString> DeleteModifier::apply(const QString &input) const
{
    QSet<QChar> set;
    for (const QString &c : candidates)
        if (!c.isEmpty()) set.insert(c.at(0));
    QString out;
    for (const QChar c : input)
        if (!set.contains(c)) out.append(c);
    return out;
}

std::shared_ptr<ChompModifier> ChompModifier::parse(const QString &segment)
{
    auto m = std::make_shared<ChompModifier>();
    const QStringList args = argumentsOf(segment);
    if (!args.isEmpty()) m->toChomp = args.first();
    return m;
}

std::optional<QString> ChompModifier::apply(const QString &input) const
{
    // The tail goes once only: ".chomp('.0')" turns "1.0.0" into "1.0".
    if (toChomp.isEmpty() || !input.endsWith(toChomp)) return input;
    return input.left(input.size() - toChomp.size());
}

// ---- Text to text without arguments ----

std::optional<QString> AfterColonModifier::apply(const QString &input) const
{
    const qsizetype at = input.indexOf(QLatin1Char(':'));
    return at < 0 ? QStringLiteral("") : input.mid(at + 1);
}

std::optional<QString> BeforeColonModifier::apply(const QString &input) const { return splitBeforeFull(input, QStringLiteral(":")); }

std::optional<QString> MajorMinorPatchModifier::apply(const QString &input) const
{
    // The count is checked first because field() gives null for a missing field, and "1.2" would
    // otherwise come out as "1.2." with a dangling dot.
    if (fieldCount(input) < 3) return QStringLiteral("");
    return field(input, 1) + QLatin1Char('.') + field(input, 2) + QLatin1Char('.') + field(input, 3);
}

std::optional<QString> MajorMinorModifier::apply(const QString &input) const
{
    if (fieldCount(input) < 2) return QStringLiteral("");
    return field(input, 1) + QLatin1Char('.') + field(input, 2);
}

std::optional<QString> MinorPatchModifier::apply(const QString &input) const
{
    if (fieldCount(input) < 3) return QStringLiteral("");
    return field(input, 2) + QLatin1Char('.') + field(input, 3);
}

// Needs no count check, since every text has a field 1. "7,3" gives "7".
std::optional<QString> MajorModifier::apply(const QString &input) const { return field(input, 1); }

std::optional<QString> MinorModifier::apply(const QString &input) const
{
    return fieldCount(input) < 2 ? QStringLiteral("") : field(input, 2);
}

std::optional<QString> PatchModifier::apply(const QString &input) const
{
    return fieldCount(input) < 3 ? QStringLiteral("") : field(input, 3);
}

std::optional<QString> DotsToUnderscoresModifier::apply(const QString &input) const
{
    return QString(input).replace(QLatin1Char('.'), QLatin1Char('_'));
}

std::optional<QString> DotsToHyphensModifier::apply(const QString &input) const
{
    return QString(input).replace(QLatin1Char('.'), QLatin1Char('-'));
}

std::optional<QString> NoHyphensModifier::apply(const QString &input) const { return QString(input).remove(QLatin1Char('-')); }

std::optional<QString> NoDotsModifier::apply(const QString &input) const { return QString(input).remove(QLatin1Char('.')); }

std::optional<QString> HyphensToDotsModifier::apply(const QString &input) const
{
    return QString(input).replace(QLatin1Char('-'), QLatin1Char('.'));
}

std::optional<QString> AfterCommaModifier::apply(const QString &input) const
{
    const qsizetype at = input.indexOf(QLatin1Char(','));
    // Later commas stay in the result: "1.2,34,5" gives "34,5".
    return at < 0 ? QStringLiteral("") : input.mid(at + 1);
}

std::optional<QString> BeforeCommaModifier::apply(const QString &input) const { return splitBeforeFull(input, QStringLiteral(",")); }

std::optional<QString> DowncaseModifier::apply(const QString &input) const { return input.toLower(); }

// ---- List to text ----

std::shared_ptr<FirstModifier> FirstModifier::parse(const QString &) { return std::make_shared<FirstModifier>(); }

std::optional<QString> FirstModifier::apply(const QStringList &input) const
{
    // No result rather than a failure: applyModifiers then gives nothing and the template stays in
    // the text. AtIndexModifier, by contrast, throws on an empty list.
    if (input.isEmpty()) return std::nullopt;
    return input.first();
}

std::shared_ptr<LastModifier> LastModifier::parse(const QString &) { return std::make_shared<LastModifier>(); }

std::optional<QString> LastModifier::apply(const QStringList &input) const
{
    if (input.isEmpty()) return std::nullopt;
    return input.last();
}

std::shared_ptr<AtIndexModifier> AtIndexModifier::parse(const QString &segment)
{
    auto m = std::make_shared<AtIndexModifier>();
    QString inner = segment;
    const qsizetype open = inner.indexOf(QLatin1Char('['));
    if (open >= 0) inner = inner.mid(open + 1);
    const qsizetype close = inner.indexOf(QLatin1Char(']'));
    if (close >= 0) inner.truncate(close);
    // Text without a leading number, such as "[abc]", selects entry 0.
    m->index = leadingInteger(inner);
    return m;
}

std::optional<QString> AtIndexModifier::apply(const QStringList &input) const
{
    // With three entries, -1 becomes 2 and selects the last one, while -4 becomes -1 and is
    // refused by the next check.
    const qint64 at = index >= 0 ? index : input.size() + index;
    if (at < 0 || at >= input.size()) throw VersionTemplateFailure("index outside the list");
    return input.at(qsizetype(at));
}

// ---- The chain ----

std::shared_ptr<const VersionModifier> versionModifierForSegment(const QString &segment)
{
    using Parse = std::function<std::shared_ptr<const VersionModifier>(const QString &)>;
    // The order matters because the first matching prefix wins. ".major_minor_patch" must stand
    // before ".major_minor", and that before ".major"; likewise ".minor_patch" before ".minor". A
    // new name that begins with an existing one has to go above it.
    static const std::vector<std::pair<QString, Parse>> table{
        {QStringLiteral(".split("), &SplitModifier::parse},
        {QStringLiteral(".csv"), &CSVModifier::parse},
        {QStringLiteral(".chars"), &CharModifier::parse},
        {QStringLiteral(".sub("), &SubModifier::parse},
        {QStringLiteral(".tr("), &TrModifier::parse},
        {QStringLiteral(".delete("), &DeleteModifier::parse},
        {QStringLiteral(".chomp"), &ChompModifier::parse},
        {QStringLiteral(".after_colon"), &AfterColonModifier::parse},
        {QStringLiteral(".before_colon"), &BeforeColonModifier::parse},
        {QStringLiteral(".major_minor_patch"), &MajorMinorPatchModifier::parse},
        {QStringLiteral(".major_minor"), &MajorMinorModifier::parse},
        {QStringLiteral(".minor_patch"), &MinorPatchModifier::parse},
        {QStringLiteral(".major"), &MajorModifier::parse},
        {QStringLiteral(".minor"), &MinorModifier::parse},
        {QStringLiteral(".patch"), &PatchModifier::parse},
        {QStringLiteral(".dots_to_underscores"), &DotsToUnderscoresModifier::parse},
        {QStringLiteral(".dots_to_hyphens"), &DotsToHyphensModifier::parse},
        {QStringLiteral(".no_hyphens"), &NoHyphensModifier::parse},
        {QStringLiteral(".no_dots"), &NoDotsModifier::parse},
        {QStringLiteral(".hyphens_to_dots"), &HyphensToDotsModifier::parse},
        {QStringLiteral(".after_comma"), &AfterCommaModifier::parse},
        {QStringLiteral(".before_comma"), &BeforeCommaModifier::parse},
        {QStringLiteral(".downcase"), &DowncaseModifier::parse},
        {QStringLiteral(".first"), &FirstModifier::parse},
        {QStringLiteral(".last"), &LastModifier::parse},
    };
    for (const auto &[prefix, parse] : table)
        if (segment.startsWith(prefix)) return parse(segment);
    return nullptr;
}

std::optional<QString> applyModifiers(const QString &version, const VersionModifierChain &modifiers)
{
    // The plain "#{version}" has an empty chain and stands for the whole version.
    if (modifiers.empty()) return version;
    if (modifiers.front()->type() == kVersionModifierArrayToString) {
        xq_log_level(3, "Error: CaskHelper->applyModifiers: he first modifier must take a string!\n");
        return std::nullopt;
    }
    if (modifiers.back()->type() == kVersionModifierStringToArray) {
        xq_log_level(3, "Error: CaskHelper->applyModifiers: The last modifier must output a string!\n");
        return std::nullopt;
    }
    QString text = version;
    QStringList list;
    int previous = 0;   // the start
    for (const auto &modifier : modifiers) {
        const int kind = modifier->type();
        const bool takesText = kind == kVersionModifierStringToString || kind == kVersionModifierStringToArray;
        // Each modifier must take what the one before it gave. For "1.2,34.5" and ".csv[1].major",
        // the list is "1.2" and "34.5", the index picks "34.5" and the result is "34". With
        // ".csv.major" a text modifier would meet a list, so the chain is refused.
        const bool fits = takesText ? (previous == 0 || previous == kVersionModifierStringToString
                                       || previous == kVersionModifierArrayToString)
                                    : previous == kVersionModifierStringToArray;
        if (!fits) {
            xq_log_level(3, "Error: CaskHelper->applyModifiers: Unable to convert between types! Incorrect modifier array ordering!");
            return std::nullopt;
        }
        // The casts below rely on type() alone, so a modifier class must derive from the base that
        // matches the kind it reports.
        if (kind == kVersionModifierStringToString) {
            const std::optional<QString> r = static_cast<const StringToStringVersionModifier &>(*modifier).apply(text);
            if (!r) return std::nullopt;
            text = *r;
        } else if (kind == kVersionModifierStringToArray) {
            const std::optional<QStringList> r = static_cast<const StringToArrayVersionModifier &>(*modifier).apply(text);
            if (!r) return std::nullopt;
            list = *r;
        } else {
            const std::optional<QString> r = static_cast<const ArrayToStringVersionModifier &>(*modifier).apply(list);
            if (!r) return std::nullopt;
            text = *r;
        }
        previous = kind;
    }
    return text;
}

QString trimQuotations(const QString &text)
{
    QString t = text;
    if (t.startsWith(QLatin1Char('"'))) t.remove(0, 1);
    if (t.endsWith(QLatin1Char('"'))) t.chop(1);
    // Because double quotes went first, a double-quoted text inside single quotes keeps its double
    // quotes, while the reverse nesting loses both pairs.
    if (t.startsWith(QLatin1Char('\''))) t.remove(0, 1);
    if (t.endsWith(QLatin1Char('\''))) t.chop(1);
    return t;
}

std::optional<QStringList> parseArguments(const QString &segment)
{
    QStringList arguments;
    QList<QChar> stack;
    qsizetype start = -1;
    QChar quote;
    bool balanced = true;
    // `start` is the position of the "(" or "," before the argument. White space is trimmed before
    // the quotes, so blanks inside quotes survive, as in ".split(' ')".
    const auto argumentUpTo = [&](qsizetype end) { return trimQuotations(segment.mid(start + 1, end - start - 1).trimmed()); };
    for (qsizetype i = 0; i < segment.size() && balanced; ++i) {
        const QChar c = segment.at(i);
        // Inside quotes only the same quote character has a meaning, so commas and brackets there
        // neither separate nor nest.
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('(')) {
            stack.append(c);
            if (stack.size() == 1) start = i;
        } else if (c == QLatin1Char('[') || c == QLatin1Char('{')) {
            // Deepens the stack so that the comma in ".sub(/\d{1,3}/, '')" between 1 and 3 does
            // not separate arguments.
            stack.append(c);
        } else if (c == QLatin1Char(',') && stack.size() == 1 && stack.first() == QLatin1Char('(')) {
            arguments.append(argumentUpTo(i));
            start = i;
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            if (stack.isEmpty()) {
                balanced = false;
                break;
            }
            stack.removeLast();
            // Nothing between the last separator and ")" means no argument, so "()" gives an empty
            // list. In ".tr('.', '')" the quotes are there, and the second argument is an empty
            // text.
            if (c == QLatin1Char(')') && stack.isEmpty() && i - start > 1) arguments.append(argumentUpTo(i));
        }
    }
    if (!balanced || !stack.isEmpty() || !quote.isNull()) {
        // Callers that go through argumentsOf see only an empty list; this count is what keeps the
        // resulting chain out of the cache.
        ++t_argumentFailures;
        xq_log_level(3, "Error: CaskHelper->parseArguments: Parsing error. Bad input!");
        return std::nullopt;
    }
    return arguments;
}

// ---- The interpreter ----

namespace {

const QString &versionMarker()
{
    // Ends before any "." or "}", so it matches both "#{version}" and "#{version.major}". Its open
    // brace is the one cutTemplate starts its stack with.
    static const QString marker = QStringLiteral("#{version");
    return marker;
}

// Where the next "#{version" begins at or after `from`; -1 when none. A plain
// search for its first character: the general one prepares a table every call.
qsizetype findMarker(QStringView text, qsizetype from)
{
    const QString &marker = versionMarker();
    for (qsizetype at = text.indexOf(u'#', from); at >= 0; at = text.indexOf(u'#', at + 1))
        if (text.mid(at).startsWith(marker)) return at;
    return -1;
}

// Finds where the template at `at` ends (its closing brace), bracket by bracket;
// -1 when its brackets do not match or it does not end. With `segments`, also
// cuts it into its segments: a new one at every "." outside brackets.
qsizetype cutTemplate(const QString &text, qsizetype at, QStringList *segments)
{
    // Holds the marker's own brace from the start. The function returns as soon as the stack
    // empties, so last() is never asked of an empty stack. Quotes have no meaning here, unlike in
    // parseArguments, so brackets within them must match too.
    QVarLengthArray<char16_t, 16> stack{u'{'};
    if (segments) *segments = QStringList{QString()};
    for (qsizetype i = at + versionMarker().size(); i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'[' || c == u'(' || c == u'{') {
            stack.append(c);
        } else if (c == u']' || c == u')' || c == u'}') {
            const char16_t opener = c == u']' ? u'[' : c == u')' ? u'(' : u'{';
            if (stack.last() != opener) return -1;
            stack.removeLast();
            if (stack.isEmpty()) return i;
        } else if (c == u'.' && stack.size() == 1 && segments) {
            // The new segment is opened before the dot is appended below, so each one keeps its
            // leading dot: "#{version.csv[1]}" gives "" and ".csv[1]". Dots inside parentheses, as
            // in ".split('.')", are at a greater depth and do not cut.
            segments->append(QString());
        }
        if (segments) segments->last().append(QChar(c));
    }
    return -1;
}

// The modifiers a template names, in order.
VersionModifierChain chainOfTemplate(const QString &templateText)
{
    QStringList segments;
    // The result can be ignored, because the caller passes only templates that were already cut
    // successfully.
    cutTemplate(templateText, 0, &segments);
    VersionModifierChain chain;
    for (QString segment : segments) {
        std::shared_ptr<const VersionModifier> index;
        const qsizetype open = segment.lastIndexOf(QLatin1Char('['));
        // A trailing index is a modifier of its own and must follow the one it was attached to:
        // ".csv[1]" becomes CSVModifier, then AtIndexModifier.
        if (segment.endsWith(QLatin1Char(']')) && open >= 0) {
            index = AtIndexModifier::parse(segment.mid(open));
            segment.truncate(open);
        }
        // Segments that match no prefix add nothing. That includes the empty one before the first
        // dot, which is why "#{version}" yields an empty chain.
        if (std::shared_ptr<const VersionModifier> modifier = versionModifierForSegment(segment)) chain.push_back(modifier);
        if (index) chain.push_back(index);
    }
    return chain;
}

// The chain of a template, parsed once: casks are expanded again and again with
// the same few templates. A small cache per thread; a template whose arguments
// do not parse is parsed (and logged) anew each time.
const VersionModifierChain &cachedChainOfTemplate(const QString &templateText, VersionModifierChain &uncached)
{
    // The returned reference points either into this cache or to `uncached`. The first kind is
    // good only until the next call on this thread, which may clear or rearrange the cache; the
    // second lasts as long as the caller's variable.
    thread_local QHash<QString, VersionModifierChain> cache;
    const auto found = cache.constFind(templateText);
    if (found != cache.constEnd()) return *found;
    const quint64 failuresBefore = t_argumentFailures;
    VersionModifierChain chain = chainOfTemplate(templateText);
    if (t_argumentFailures != failuresBefore) {
        uncached = std::move(chain);
        return uncached;
    }
    if (cache.size() >= 256) cache.clear();
    return *cache.insert(templateText, std::move(chain));
}

// The private-use characters stringByReplacingMultipleStrings tags its keys with.
bool hasReplacementTag(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0xF8E0 && c.unicode() < 0xF8F0) return true;
    return false;
}

// Every occurrence of each template replaced by its expansion. When the templates
// are disjoint (none holds another) and no text holds the tags the general
// replacement uses, in one pass; otherwise through stringByReplacingMultipleStrings,
// whose result the pass equals where it is taken.
QString withExpansions(const QString &text, const QString &version, const std::vector<std::pair<QString, QString>> &expansions)
{
    // The version is checked as well, since the expansions are made from it.
    bool onePass = !hasReplacementTag(text) && !hasReplacementTag(version);
    // Each template starts with its own marker at 0, so the search from 1 finds only a marker
    // nested in its arguments.
    for (const auto &[templateText, expansion] : expansions)
        if (findMarker(templateText, 1) >= 0) onePass = false;
    if (!onePass) {
        QVariantMap results;
        for (const auto &[templateText, expansion] : expansions) results.insert(templateText, expansion);
        return stringByReplacingMultipleStrings(text, results);
    }
    QString out;
    out.reserve(text.size() + 16);
    // End of the part of the text already dealt with. For "app-#{version.major}.zip" and version
    // "3.1", the match is at 4 and 16 long: "app-" and "3" are written, `copied` becomes 20 and
    // the tail ".zip" follows.
    qsizetype copied = 0;
    for (qsizetype at = findMarker(text, 0); at >= 0;) {
        const QStringView rest = QStringView(text).mid(at);
        const std::pair<QString, QString> *match = nullptr;
        // There is no break, so the last of several equal templates wins, as the later insert does
        // in the map above.
        for (const auto &entry : expansions)
            if (rest.startsWith(entry.first)) match = &entry;
        // A template that could not be expanded has no entry. `copied` stays where it is, so its
        // text goes out unchanged with the next piece.
        if (!match) {
            at = findMarker(text, at + 1);
            continue;
        }
        out += QStringView(text).mid(copied, at - copied);
        out += match->second;
        copied = at + match->first.size();
        // The search goes on in the source text, so an expansion is never searched for templates
        // itself.
        at = findMarker(text, copied);
    }
    if (copied == 0) return text;
    out += QStringView(text).mid(copied);
    return out;
}

} // namespace

QString CaskHelper::_replaceVersionInString(const QString &text, const QString &version)
{
    const QString &marker = versionMarker();
    if (text.isNull()) return {};
    if (text.isEmpty()) return text;
    // Without a version, a text that needs one gives null, while a text without templates is still
    // usable.
    if (version.isNull()) return text.contains(marker) ? QString() : text;
    std::vector<std::pair<QString, QString>> expansions;   // template text → its expansion
    expansions.reserve(4);
    qsizetype from = 0;
    for (;;) {
        // The first search leaves out the last character. A marker ending there has no room for
        // its closing brace, and such a text comes back unchanged without the log message below.
        const qsizetype at = findMarker(from == 0 ? QStringView(text).left(text.size() - 1) : QStringView(text), from);
        if (at < 0) break;
        const qsizetype end = cutTemplate(text, at, nullptr);
        if (end < 0) {
            xq_log_level(3, "Error: CaskHelper->replaceVersionInString: Parsing error. Bad input!\n");
            // Ends the search but keeps the expansions found so far; they are still applied.
            break;
        }
        const QString templateText = text.mid(at, end - at + 1);
        // Declared in the loop body so that it outlives `chain`, which may refer to it.
        VersionModifierChain uncached;
        const VersionModifierChain &chain = cachedChainOfTemplate(templateText, uncached);
        if (const std::optional<QString> result = applyModifiers(version, chain)) {
            expansions.emplace_back(templateText, *result);
        } else {
            QStringList names;
            for (const auto &m : chain) names << m->name();
            xq_log_level(3, "Error: CaskHelperV1 failed to apply modifiers: %@  %@  %@", version,
                         QStringLiteral("(") + names.join(QStringLiteral(", ")) + QStringLiteral(")"), templateText);
        }
        // Continues behind the whole template, so one nested in its arguments is not expanded on
        // its own here.
        from = end + 1;
        if (from >= text.size()) break;
    }
    return expansions.empty() ? text : withExpansions(text, version, expansions);
}
