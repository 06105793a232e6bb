/*
 * Builds the backend address of a cask, fetches its text from the prefetch cache or the network,
 * and reads stanzas out of it. The getters that take text run their work through readCask, which
 * parses the JSON, hands the map to a lambda and turns an exception into an empty result, so the
 * helpers beneath are free to throw. Stanza lookups pick the variant that fits this Mac and fall
 * back to the top level; that choice is worked out anew at each lookup, since no parsed cask is
 * kept. Methods that take a parsed map let these exceptions through to their caller. In the other
 * direction, a map is written back as JSON in the order given by knownStanzas.
 */
#include "Sources/CaskHelper.h"

#include "DataModel/VersionComparators.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/Clock.h"
#include "Platform/Description.h"
#include "Platform/SystemFacts.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/CaskVersionModifiers.h"
#include "Sources/HTTPTransfers.h"
#include "Sources/NetworkCacheManager.h"
#include "Sources/ServiceSettings.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>

using namespace marlo;

namespace {

// A stanza of a kind its reader cannot use.
struct CaskStanzaError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The cask text as a JSON object; nothing (logged by the JSON reader) otherwise.
std::optional<QVariantMap> parsedCask(const QString &text)
{
    bool ok = false;
    const QVariantMap cask = JSONDictionary(text.toUtf8(), &ok);
    if (!ok) return std::nullopt;
    return cask;
}

// Booleans count as numbers here, so a caller that treats them differently has to test for Bool
// itself, as textOf and the JSON writer do.
bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Bool: return true;
    default: return false;
    }
}

// A text stanza: a text as it is, a number as its decimal text, absent as null.
QString textOf(const QVariant &value, const QString &name)
{
    if (!value.isValid() || value.isNull()) return {};
    if (value.typeId() == QMetaType::QString) return value.toString();
    // Bool is excluded although isNumber accepts it, so a true or false where a text is expected
    // ends in the throw below instead of becoming a text.
    if (isNumber(value) && value.typeId() != QMetaType::Bool) return Platform::describe(value);
    throw CaskStanzaError(
        QStringLiteral("stanza \"%1\" is %2, not a text").arg(name, QString::fromLatin1(value.typeName())).toStdString());
}

QString stanzaText(const QString &name, const QVariantMap &cask)
{
    return textOf(CaskHelper::getVariantOrGlobalStanza(name, cask), name);
}

// An absent or null "revs" is an ordinary cask without variants and gives an empty list. One
// element that is not an object rejects the whole list, so callers never work on a partial set of
// variants.
QList<QVariantMap> variantsOf(const QVariantMap &cask)
{
    QList<QVariantMap> variants;
    const QVariant revs = cask.value(QStringLiteral("revs"));
    if (!revs.isValid() || revs.isNull()) return variants;
    if (revs.typeId() != QMetaType::QVariantList) throw CaskStanzaError("\"revs\" is not a list");
    for (const QVariant &v : revs.toList()) {
        if (v.typeId() != QMetaType::QVariantMap) throw CaskStanzaError("a variant of \"revs\" is not an object");
        variants.append(v.toMap());
    }
    return variants;
}

// The variant's own minimum macOS, else the cask's.
QString minimumOSOf(const QVariantMap &variant, const QVariantMap &cask)
{
    // Only a null text falls back to the cask's value. A "mios" of the wrong kind in the variant
    // throws and does not fall back.
    const QString own = textOf(variant.value(QStringLiteral("mios")), QStringLiteral("mios"));
    return own.isNull() ? textOf(cask.value(QStringLiteral("mios")), QStringLiteral("mios")) : own;
}

// Variants ordered by their own "mios", lowest first (none counts lowest; equal keep their order).
QList<QVariantMap> orderedByOwnMinimumOS(QList<QVariantMap> variants)
{
    // The list is taken by value, so the caller's order is untouched, also when textOf throws out
    // of the comparison. Callers rely on the stable order: first() is the earliest listed of the
    // lowest, last() the latest listed of the highest.
    const QZSUOSVersionComparator *comparator = QZSUOSVersionComparator::defaultComparator();
    std::stable_sort(variants.begin(), variants.end(), [comparator](const QVariantMap &a, const QVariantMap &b) {
        return comparator->compareVersion(textOf(a.value(QStringLiteral("mios")), QStringLiteral("mios")),
                                          textOf(b.value(QStringLiteral("mios")), QStringLiteral("mios")))
               < 0;
    });
    return variants;
}

// Gives the primary language: "de-AT" becomes "de", and a text without a dash such as "de" comes
// back whole.
QString beforeFirstDash(const QString &text) { return text.section(QLatin1Char('-'), 0, 0); }

// The second "-" field; null when there is none.
QString secondField(const QString &text)
{
    // "pt-BR" gives "BR" and "zh-Hans-CN" gives "Hans"; it is the field's position that counts,
    // not its meaning.
    const QStringList fields = text.split(QLatin1Char('-'));
    return fields.size() >= 2 ? fields.at(1) : QString();
}

// Writes the log entry and also fails a check with the same message, which carries the complete
// cask text. Method and line are those passed in by the getter, so the report points there and not
// at this helper.
void reportFailure(const char *method, int line, const QString &description, const QString &text)
{
    const QString message = makeString("exception during caskfile-parsing %@ %@", description, text);
    xq_log_level(3, "%@", message);
    xq_assert_failed(makeString("%@ %@ %i %@ INFO: %@", method, "Helpers/CaskHelper", line, "0", message));
}

// Runs a getter's work on the parsed cask; a failure is reported (when asked)
// and gives the empty result.
template <typename Result, typename Work>
Result readCask(const char *method, int line, const QString &text, bool report, Work work)
{
    // Parsing happens outside the try block: a text that is not a JSON object gives the empty
    // result without reportFailure, whatever the report flag says. Only failures inside the work
    // are subject to that flag.
    const std::optional<QVariantMap> cask = parsedCask(text);
    if (!cask) return Result();
    try {
        return work(*cask);
    } catch (const std::exception &e) {
        if (report) reportFailure(method, line, QString::fromUtf8(e.what()), text);
        return Result();
    }
}

// A getter of one text stanza as it stands.
QString textGetter(const char *method, int line, const QString &text, const QString &name)
{
    // Capturing name by reference holds because readCask runs the work before it returns; a
    // version that stored the lambda would need a copy.
    return readCask<QString>(method, line, text, true, [&name](const QVariantMap &cask) { return stanzaText(name, cask); });
}

// A getter of one text stanza with its templates expanded.
QString expandedGetter(const char *method, int line, const QString &text, const QString &name)
{
    // "vers" is looked up the same way as the stanza itself, so a variant with its own version has
    // its templates expanded with that version and not with the global one.
    return readCask<QString>(method, line, text, true, [&name](const QVariantMap &cask) {
        return CaskHelper::_replaceVersionInString(stanzaText(name, cask), stanzaText(QStringLiteral("vers"), cask));
    });
}

// Trailing slashes are dropped first so that "/Applications/Foo.app/" gives "Foo.app" and not an
// empty text. A lone "/" is left by the loop and gives an empty text; without a slash, lastIndexOf
// is -1 and the whole text is returned.
QString lastPathComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString withoutPathExtension(const QString &name)
{
    // The test is for greater than 0, so a name whose only dot is its first character, such as
    // ".foo", is not reduced to nothing.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// A text of a cask as the pretty JSON writes it.
QString quoted(const QString &text, bool escapeLineFeeds)
{
    // Backslashes must be doubled first. Done after the quotes, the step would double the
    // backslashes just added: a"b has to become a\"b, not a\\"b.
    QString t = text;
    t.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    t.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    if (escapeLineFeeds) t.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

QString plainNumber(const QVariant &v)
{
    // Booleans of variant stanzas reach this and come out as 1 or 0. The top level of the pretty
    // JSON writes true and false itself before it would get here.
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return Platform::describe(v);
}

} // namespace

// ---- Location, fetching, checking ----

QString CaskHelper::getCaskURLForCaskname(const QString &caskName, qint64 staging)
{
    // The leading "#" only selects the folder and is cut off again before the file name is built.
    const bool automatic = caskName.startsWith(QLatin1Char('#'));
    QString folder = automatic ? QStringLiteral("files/casks_automatic") : QStringLiteral("files/casks_manual");
    // Staging 3 goes back (3 - 1) * 86400 = 172800 seconds, two days; 0, 1 and negative values use
    // the plain folder. The day is taken in UTC, so the folder name does not depend on the time
    // zone of the Mac.
    if (staging >= 2)
        folder += QLatin1Char('_')
                  + Platform::Clock::now().toUTC().addSecs(-(staging - 1) * 86400).toString(QStringLiteral("yyyy-MM-dd"));
    const QString name = automatic ? caskName.mid(1) : caskName;
    const QUrl base = CGIInfoHelper::backendURL();
    QString path = base.path(QUrl::FullyDecoded);
    // A base path with or without a final slash leads to the same address, which matters beyond
    // the download because this address is also the key for looking up the prefetched cask.
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return QString::fromUtf8(URLHelper::URLWithHost(base.host(QUrl::FullyDecoded), path + folder + QLatin1Char('/') + name
                                                        + QStringLiteral(".rb"),
                                                    QString(), QString(), QString(), QString(), base.scheme(), base.port())
                                 .toEncoded());
}

bool CaskHelper::isCaskfileValid(const QString &text)
{
    // This looks only at the shape and does not parse, so a text that passes can still fail in
    // parsedCask. Leading white space, or more than one line feed after the closing brace, is
    // enough to be refused.
    if (text.size() < 6 || !text.startsWith(QLatin1Char('{'))) return false;
    return text.endsWith(QLatin1Char('}')) || text.endsWith(QLatin1String("}\n"));
}

QString CaskHelper::getCachedCaskfile(const QString &caskName, qint64 staging)
{
    const QString cached = NetworkCacheManager::sharedInstance()->getCacheForCaskURL(getCaskURLForCaskname(caskName, staging));
    // A cached text of the wrong shape is treated like a missing one, so the caller sees null in
    // both cases.
    return isCaskfileValid(cached) ? cached : QString();
}

QString CaskHelper::downloadCaskfile(const QString &caskName, qint64 staging, double timeout, int maximumRetries,
                                     double waitingTime, bool allowCache)
{
    return downloadCaskfileFromURL(getCaskURLForCaskname(caskName, staging), timeout, maximumRetries, waitingTime,
                                   allowCache);
}

QString CaskHelper::downloadCaskfileFromURL(const QString &url, double timeout, int maximumRetries, double waitingTime,
                                            bool allowCache)
{
    if (allowCache) {
        // A valid cached text ends the call without any network access; an invalid one is ignored
        // and the download goes ahead.
        const QString cached = NetworkCacheManager::sharedInstance()->getCacheForCaskURL(url);
        if (isCaskfileValid(cached)) return cached;
    }
    // The downloader gets the same shape check as the cache, so a body that is not a cask, such as
    // an HTML page, does not count as a result. A null body means that no attempt succeeded and is
    // passed on as a null text.
    const QByteArray body =
        HTTPRetryingDownloader().downloadURL(QUrl(url), timeout, maximumRetries, waitingTime, [](const QByteArray &data) {
            return isCaskfileValid(stringUTF8(data));
        });
    return body.isNull() ? QString() : stringUTF8(body);
}

const QStringList &CaskHelper::knownStanzas()
{
    // The list has two uses: names outside it are reported as unknown, and
    // _shotfileDictToPrettyJSON writes stanzas in this order and leaves out names it does not find
    // here. A new stanza therefore has to be added here, and its position decides where it is
    // written. "revs" is absent because both users handle it separately.
    static const QStringList names{
        QStringLiteral("vers"), QStringLiteral("v_sv"), QStringLiteral("v_bv"), QStringLiteral("hash"),
        QStringLiteral("link"), QStringLiteral("mios"), QStringLiteral("lang"), QStringLiteral("arch"),
        QStringLiteral("date"), QStringLiteral("size"), QStringLiteral("file"), QStringLiteral("type"),
        QStringLiteral("path"), QStringLiteral("comm"), QStringLiteral("feed"), QStringLiteral("feed-agent"),
        QStringLiteral("feed-contains"), QStringLiteral("feed-update"), QStringLiteral("feed-change-blacklisted"),
        QStringLiteral("feed-change-greylisted"), QStringLiteral("feed-contains-blacklisted"),
        QStringLiteral("feed-contains-stuck"), QStringLiteral("autoupdate-version-unavailable"),
        QStringLiteral("autoupdate-download-unavailable"),
        QStringLiteral("feed-useless-change-and-contains-blacklisted"),
        QStringLiteral("feed-useless-change-blacklisted-and-contains-ineffective"), QStringLiteral("feed-size-too-big"),
        QStringLiteral("feed-skip-github-release-check"), QStringLiteral("feed-include-unstable-in-github-release-check"),
        QStringLiteral("autoupdate-versioned-enabled"), QStringLiteral("autoupdate-enabled"),
        QStringLiteral("autoupdate-disabled"), QStringLiteral("package-will-remove-previous-installations"),
        QStringLiteral("package-will-remove-some-installations"),
        QStringLiteral("package-unreliable-prefer-gui-installer"), QStringLiteral("autoupdate-onlydate"),
        QStringLiteral("autoupdate-onlysize"), QStringLiteral("toolchain-copy-sv-from-installer"),
        QStringLiteral("toolchain-copy-bv-from-installer"), QStringLiteral("autoupdate-codesignature-invalid-ok"),
        QStringLiteral("autoupdate-change-without-higher-versions-ok")};
    return names;
}

QString CaskHelper::isCaskfileOnlyContainingKnownStanzas(const QString &text)
{
    const std::optional<QVariantMap> cask = parsedCask(text);
    if (!cask) {
        // readCask is not used here, so a text that cannot be parsed is reported explicitly. It
        // must return something other than null, because null stands for "everything is known".
        reportFailure("+[CaskHelper isCaskfileOnlyContainingKnownStanzas:]", __LINE__, QStringLiteral("not a JSON object"), text);
        return QStringLiteral("EXCEPTION");
    }
    // QVariantMap iterates in key order, so of several unknown names the alphabetically first is
    // returned. "revs" is passed over at both levels.
    const auto unknownIn = [](const QVariantMap &stanzas) -> QString {
        for (auto it = stanzas.constBegin(); it != stanzas.constEnd(); ++it)
            if (it.key() != QLatin1String("revs") && !knownStanzas().contains(it.key())) return it.key();
        return {};
    };
    try {
        QString unknown = unknownIn(*cask);
        // variantsOf runs even when the top level already had an unknown name, so a malformed
        // "revs" gives "EXCEPTION" and not that name. Otherwise the top level wins over the
        // variants, and an earlier variant over a later one.
        for (const QVariantMap &variant : variantsOf(*cask))
            if (unknown.isNull()) unknown = unknownIn(variant);
        return unknown;
    } catch (const std::exception &e) {
        reportFailure("+[CaskHelper isCaskfileOnlyContainingKnownStanzas:]", __LINE__, QString::fromUtf8(e.what()), text);
        return QStringLiteral("EXCEPTION");
    }
}

// ---- Variants ----

std::optional<QVariantMap> CaskHelper::_getMatchingVersionDict(const QVariantMap &cask)
{
    // Narrows the variants in steps: first by macOS, then by architecture, then by language or,
    // when no language is named, by the highest minimum macOS. The sets record which values occur
    // among the variants that passed the macOS test and decide which later steps apply.
    QList<QVariantMap> variants;
    QSet<QString> architectures, languages, systems;
    for (const QVariantMap &variant : variantsOf(cask)) {
        const QString minimumOS = minimumOSOf(variant, cask);
        // Skipping before the sets are filled matters: if the "arm" variant needs a newer macOS,
        // only "x64" is recorded, the architecture step below does not run, and an Apple silicon
        // Mac still gets the "x64" variant.
        if (QZSUOSVersionComparator::isSystemVersionNewerThanOurSystemVersion(minimumOS)) continue;
        variants.append(variant);
        const QString arch = textOf(variant.value(QStringLiteral("arch")), QStringLiteral("arch"));
        const QString lang = textOf(variant.value(QStringLiteral("lang")), QStringLiteral("lang"));
        if (!arch.isNull()) architectures.insert(arch);
        if (!lang.isNull()) languages.insert(lang);
        if (!minimumOS.isNull()) systems.insert(minimumOS);
    }
    // Only when both architectures are on offer is the other one removed. Variants without "arch",
    // or with some other value, stay. As both kinds were present, this step cannot empty the list.
    if (architectures.contains(QStringLiteral("arm")) && architectures.contains(QStringLiteral("x64"))) {
        const QString other = Platform::SystemFacts::isAppleSilicon() ? QStringLiteral("x64") : QStringLiteral("arm");
        variants.removeIf([&other](const QVariantMap &v) {
            return textOf(v.value(QStringLiteral("arch")), QStringLiteral("arch")) == other;
        });
    }
    // Reached with an empty list when the cask has no variants or all need a newer macOS. Lookups
    // then use the global stanzas.
    if (variants.isEmpty()) return std::nullopt;
    if (languages.isEmpty()) {
        // With minimums 10.13, 11 and 12 on macOS 11, the last was dropped above and 11 is chosen,
        // the highest that still runs. A "mios" inherited from the cask also fills the set, while
        // the sort compares only the variants' own values; among equals the last listed wins.
        if (!systems.isEmpty()) return orderedByOwnMinimumOS(variants).last();
        return variants.first();
    }
    const auto langOf = [](const QVariantMap &v) { return textOf(v.value(QStringLiteral("lang")), QStringLiteral("lang")); };
    const QStringList preferred = Platform::SystemFacts::preferredLanguages();
    // First pass: each preferred language is tried exactly and then by its primary part before the
    // next one gets a turn. With "fr-CA", "en-US" preferred and variants "en-US" and "fr", the
    // result is "fr", because the user's order outranks an exact match further down.
    for (const QString &language : preferred) {
        for (const QVariantMap &v : variants)
            if (langOf(v) == language) return v;
        const QString primary = beforeFirstDash(language);
        for (const QVariantMap &v : variants)
            if (langOf(v) == primary) return v;
    }
    // Second pass, looser: the same primary language with any region, so "pt-BR" accepts "pt-PT".
    // It starts only after the first pass failed for every preferred language; with "pt-BR",
    // "en-US" preferred and variants "pt-PT" and "en", "en" has already been returned.
    for (const QString &language : preferred) {
        const QString primary = beforeFirstDash(language);
        for (const QVariantMap &v : variants) {
            const QString lang = langOf(v);
            if (!lang.isEmpty() && !primary.isEmpty() && beforeFirstDash(lang) == primary) return v;
        }
    }
    // Third pass: a shared second field with a different language, so a user of "fr-CH" gets
    // "de-CH". Without the tests for empty, two texts lacking that field would compare equal and
    // "fr" would match "de".
    for (const QString &language : preferred) {
        const QString region = secondField(language);
        for (const QVariantMap &v : variants) {
            const QString variantRegion = secondField(langOf(v));
            if (!region.isEmpty() && !variantRegion.isEmpty() && variantRegion == region) return v;
        }
    }
    // No language fits, so the order in "revs" decides: the first variant left is the default.
    return variants.first();
}

QVariant CaskHelper::getGlobalStanza(const QString &name, const QVariantMap &cask) { return cask.value(name); }

QVariant CaskHelper::getVariantOrGlobalStanza(const QString &name, const QVariantMap &cask)
{
    const std::optional<QVariantMap> variant = _getMatchingVersionDict(cask);
    // Presence of the key decides, not its value: a variant that holds a null for the name hides
    // the global stanza, and the result reads as absent.
    if (variant && variant->contains(name)) return variant->value(name);
    return cask.value(name);
}

// ---- Getters ----

QString CaskHelper::getAppnameFromCaskfile(const QString &text)
{
    return readCask<QString>("+[CaskHelper getAppnameFromCaskfile:]", __LINE__, text, true, [](const QVariantMap &cask) {
        const QString type = stanzaText(QStringLiteral("type"), cask);
        // These types give no app name, and that is a normal empty result, not a reported failure.
        if (type == QLatin1String("pkg") || type == QLatin1String("installer")) return QString();
        const QString file = stanzaText(QStringLiteral("file"), cask);
        if (file.isNull()) return QString();
        // The extension is cut before the templates are expanded, so dots from the version are not
        // mistaken for one: "Foo #{version}.app" becomes "Foo #{version}" and then, with version
        // 1.2, "Foo 1.2".
        return _replaceVersionInString(withoutPathExtension(lastPathComponent(file)), stanzaText(QStringLiteral("vers"), cask));
    });
}

QString CaskHelper::getDownloadedFilenameFromCaskfile(const QString &text)
{
    return readCask<QString>("+[CaskHelper getDownloadedFilenameFromCaskfile:]", __LINE__, text, true, [](const QVariantMap &cask) {
        QString version = stanzaText(QStringLiteral("vers"), cask);
        // The six characters of ".TOKEN" are removed for the file name only: "1.2.TOKEN" expands
        // as "1.2" here, while expandedGetter uses the version with that ending.
        if (version.endsWith(QLatin1String(".TOKEN"))) version.chop(6);
        return _replaceVersionInString(stanzaText(QStringLiteral("file"), cask), version);
    });
}

QString CaskHelper::getInstallPathFromCaskfile(const QString &text)
{
    return expandedGetter("+[CaskHelper getInstallPathFromCaskfile:]", __LINE__, text, QStringLiteral("path"));
}

QString CaskHelper::getSHA256FromCaskfile(const QString &text)
{
    return textGetter("+[CaskHelper getSHA256FromCaskfile:]", __LINE__, text, QStringLiteral("hash"));
}

QString CaskHelper::getDownloadTokenFromCaskfile(const QString &text)
{
    // The token is "vers" as it stands, including a ".TOKEN" ending.
    return textGetter("+[CaskHelper getDownloadTokenFromCaskfile:]", __LINE__, text, QStringLiteral("vers"));
}

QVariant CaskHelper::getDownloadSizeFromCaskfile(const QString &text)
{
    // The size is returned in whatever kind the JSON had, without the check of textOf, so callers
    // must be ready for a text as well as a number.
    return readCask<QVariant>("+[CaskHelper getDownloadSizeFromCaskfile:]", __LINE__, text, true,
                              [](const QVariantMap &cask) { return getVariantOrGlobalStanza(QStringLiteral("size"), cask); });
}

QString CaskHelper::getAppSVFromCaskfile(const QString &text)
{
    return textGetter("+[CaskHelper getAppSVFromCaskfile:]", __LINE__, text, QStringLiteral("v_sv"));
}

QString CaskHelper::getAppBVFromCaskfile(const QString &text)
{
    return textGetter("+[CaskHelper getAppBVFromCaskfile:]", __LINE__, text, QStringLiteral("v_bv"));
}

QVariant CaskHelper::getStanza(const QString &name, const QString &text)
{
    // The requested stanza may be of any kind and is not checked. An exception can still come from
    // choosing the variant, for instance when "revs" is not a list.
    return readCask<QVariant>("+[CaskHelper getStanza:fromCaskfile:]", __LINE__, text, true,
                              [&name](const QVariantMap &cask) { return getVariantOrGlobalStanza(name, cask); });
}

QString CaskHelper::getUnprocessedDownloadURLFromCaskfile(const QString &text)
{
    return textGetter("+[CaskHelper getUnprocessedDownloadURLFromCaskfile:]", __LINE__, text, QStringLiteral("link"));
}

QString CaskHelper::getDownloadTypeFromCaskfile(const QString &text)
{
    const QString type = textGetter("+[CaskHelper getDownloadTypeFromCaskfile:]", __LINE__, text, QStringLiteral("type"));
    // textGetter also returns null for a cask that cannot be read, so "app" does not prove that
    // the cask was readable.
    return type.isNull() ? QStringLiteral("app") : type;
}

QString CaskHelper::getDownloadURLFromCaskfile(const QString &text)
{
    return expandedGetter("+[CaskHelper getDownloadURLFromCaskfile:]", __LINE__, text, QStringLiteral("link"));
}

QString CaskHelper::getUnprocessedAppcastURLFromCaskfile(const QString &text)
{
    return textGetter("+[CaskHelper getUnprocessedAppcastURLFromCaskfile:]", __LINE__, text, QStringLiteral("feed"));
}

QString CaskHelper::getAppcastURLFromCaskfile(const QString &text)
{
    // Expansion has to come before the replacements below, as those encode the braces that mark a
    // template. A template left unexpanded ends up with encoded braces.
    QString feed = expandedGetter("+[CaskHelper getAppcastURLFromCaskfile:]", __LINE__, text, QStringLiteral("feed"));
    if (!feed.isNull()) {
        feed.replace(QStringLiteral("\\["), QStringLiteral("["));
        feed.replace(QStringLiteral("\\]"), QStringLiteral("]"));
        // Escaped braces are handled before bare ones; the other way round, \} would turn into
        // \%7D and keep its backslash. In order, \{a\}{b} becomes %7Ba%7D%7Bb%7D. Escaped square
        // brackets only lose their backslash and are not percent-encoded.
        feed.replace(QStringLiteral("\\}"), QStringLiteral("%7D"));
        feed.replace(QStringLiteral("\\{"), QStringLiteral("%7B"));
        feed.replace(QLatin1Char('"'), QStringLiteral("%22"));
        feed.replace(QLatin1Char('}'), QStringLiteral("%7D"));
        feed.replace(QLatin1Char('{'), QStringLiteral("%7B"));
    }
    return feed;
}

QString CaskHelper::getGithubAtomFeedURLFromCaskfile(const QString &text)
{
    QString prefix = serviceSetting(kCodeHostingURLKey);
    // The closing slash makes the prefix test stop at the end of the host or path segment, so a
    // longer name that merely begins alike does not match.
    if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    QString feed = getAppcastURLFromCaskfile(text);
    // The download link is consulted only when there is no feed at all. A link of the form prefix
    // + "owner/app/releases/download/1.0/App.zip" is cut before "/releases/" and gives prefix +
    // "owner/app/releases.atom".
    if (feed.isNull()) {
        const QString link = getDownloadURLFromCaskfile(text);
        const qsizetype releases = link.indexOf(QLatin1String("/releases/"));
        if (link.startsWith(prefix) && releases >= 0) feed = link.left(releases) + QStringLiteral("/releases.atom");
    }
    // Applies to a feed from the cask too: one that lies elsewhere gives null, and the link is not
    // tried instead.
    return feed.startsWith(prefix) && feed.endsWith(QLatin1String("/releases.atom")) ? feed : QString();
}

QString CaskHelper::getPreferredLanguageFromCaskfile(const QString &text)
{
    // Failures are not reported here, so null can mean no matching variant, a variant without
    // "lang", or a cask that could not be read.
    return readCask<QString>("+[CaskHelper getPreferredLanguageFromCaskfile:]", __LINE__, text, false, [](const QVariantMap &cask) {
        const std::optional<QVariantMap> variant = _getMatchingVersionDict(cask);
        return variant ? textOf(variant->value(QStringLiteral("lang")), QStringLiteral("lang")) : QString();
    });
}

QString CaskHelper::getOSRequirementFromCaskfile(const QString &text)
{
    const QString requirement =
        readCask<QString>("+[CaskHelper getOSRequirementFromCaskfile:]", __LINE__, text, true, [](const QVariantMap &cask) {
            // All variants take part, also those this Mac cannot run, because the answer concerns
            // the cask as a whole. A variant without its own "mios" sorts first and makes the
            // global value the answer: 12 and none with a global 10.15 give 10.15, whereas 12 and
            // 11 give 11.
            const QList<QVariantMap> variants = variantsOf(cask);
            QString lowest;
            if (!variants.isEmpty())
                lowest = textOf(orderedByOwnMinimumOS(variants).first().value(QStringLiteral("mios")), QStringLiteral("mios"));
            return lowest.isEmpty() ? textOf(cask.value(QStringLiteral("mios")), QStringLiteral("mios")) : lowest;
        });
    // Turns an empty text into null, so callers have a single form of "no requirement".
    return requirement.isEmpty() ? QString() : requirement;
}

QString CaskHelper::getOSRequirementOfMatchingVariantFromCaskfile(const QString &text)
{
    // Unlike the getter above, this follows the variant chosen for this Mac, and failures stay
    // unreported. When no variant applies, the global "mios" is returned.
    return readCask<QString>("+[CaskHelper getOSRequirementOfMatchingVariantFromCaskfile:]", __LINE__, text, false,
                             [](const QVariantMap &cask) { return stanzaText(QStringLiteral("mios"), cask); });
}

// ---- Pretty JSON ----

QString CaskHelper::_shotfileDictToPrettyJSON(const QVariantMap &cask)
{
    // These five come first and are written as quoted text even if the map holds a number, so a
    // "vers" of 12 is written as "12".
    static const QStringList leading{QStringLiteral("vers"), QStringLiteral("v_sv"), QStringLiteral("v_bv"),
                                     QStringLiteral("hash"), QStringLiteral("link")};
    QString out = QStringLiteral("{\n");
    for (const QString &name : leading) {
        if (!cask.contains(name)) continue;
        out += QStringLiteral("  \"") + name + QStringLiteral("\":") + quoted(stringValue(cask.value(name)), false)
               + QStringLiteral(",\n");
    }
    if (cask.contains(QStringLiteral("revs"))) {
        out += QStringLiteral("  \"revs\": [\n");
        // toList and toMap do not throw: a "revs" that is no list is written as an empty one,
        // where variantsOf would raise an error.
        const QVariantList revs = cask.value(QStringLiteral("revs")).toList();
        for (qsizetype i = 0; i < revs.size(); ++i) {
            const QVariantMap variant = revs.at(i).toMap();
            out += QStringLiteral("    {\n");
            for (const QString &name : knownStanzas()) {
                if (!variant.contains(name)) continue;
                const QVariant value = variant.value(name);
                out += QStringLiteral("      \"") + name + QStringLiteral("\":")
                       + (isNumber(value) ? plainNumber(value) : quoted(stringValue(value), true)) + QStringLiteral(",\n");
            }
            // Each stanza ends in a comma and line feed, so the comma after the last one is taken
            // out and the line feed kept. A variant with no known stanza ends in "{" and a line
            // feed and is left alone.
            if (out.endsWith(QLatin1String(",\n"))) out.remove(out.size() - 2, 1);
            out += QStringLiteral("    }") + (i + 1 < revs.size() ? QStringLiteral(",\n") : QStringLiteral("\n"));
        }
        // The comma is written without knowing whether more stanzas follow; if none do, the
        // removal at the end takes it away.
        out += QStringLiteral("  ],\n");
    }
    for (const QString &name : knownStanzas()) {
        if (leading.contains(name) || !cask.contains(name)) continue;
        const QVariant value = cask.value(name);
        QString written;
        // Bool has to be tested before isNumber, which would accept it and write 1 or 0. Top-level
        // values of other kinds, such as null, lists or objects, are left out, whereas in a
        // variant every value that is not a number is written in quotes.
        if (value.typeId() == QMetaType::QString) written = quoted(value.toString(), true);
        else if (value.typeId() == QMetaType::Bool) written = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (isNumber(value)) written = plainNumber(value);
        else continue;
        out += QStringLiteral("  \"") + name + QStringLiteral("\":") + written + QStringLiteral(",\n");
    }
    // An empty map leaves only the opening brace and line feed, so there is no comma to remove.
    // The text ends in "}" without a line feed, one of the two endings isCaskfileValid accepts.
    if (out.endsWith(QLatin1String(",\n"))) out.remove(out.size() - 2, 1);
    return out + QStringLiteral("}");
}
