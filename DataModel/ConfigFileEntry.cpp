/*
 * Answers questions about one application from its JSON object, whose keys are short codes. Most
 * getters pass their key to value() and return what is stored, unconverted, as a QVariant that is
 * invalid when the key is missing; callers therefore check the type themselves. The list getters
 * always give a list, empty when there is nothing usable. A few getters choose between a plain key
 * and one with the running system's number appended, through suffixedOrPlain() or thresholdRule(),
 * so their answer depends on the machine as well as on the entry.
 */
#include "DataModel/ConfigFileEntry.h"

#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Platform/PropertyList.h"

#include <QJsonValue>

using namespace marlo;

namespace {

// Reads a JSON value leniently as an integer: numbers, booleans, and strings by their leading
// digits. Null, arrays, objects and a missing key give 0.
long integerValueOf(const QJsonValue &v)
{
    // toInteger() returns the number itself when it is whole and fits; its argument is the
    // fallback for the rest, such as 14.5.
    if (v.isDouble()) return long(v.toInteger(Platform::integerFromReal(v.toDouble())));
    if (v.isBool()) return v.toBool() ? 1 : 0;
    if (v.isString()) {
        bool ok = false;
        // Only an optional sign and the ASCII digits after it are passed to toLong(), which would
        // reject the whole string for any trailing text. "15beta" gives 15 and " -3x" gives -3;
        // "beta" or a lone "+" leaves no number and gives 0.
        const QString s = v.toString().trimmed();
        qsizetype end = 0;
        if (end < s.size() && (s[end] == QLatin1Char('-') || s[end] == QLatin1Char('+'))) ++end;
        while (end < s.size() && s[end].unicode() >= '0' && s[end].unicode() <= '9') ++end;
        const long n = s.left(end).toLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

} // namespace

ConfigFileEntry::ConfigFileEntry(const QJsonObject &dictionary) : m_dict(dictionary) {}

// The second component of the version text: "10.15.7" gives 15. Text without a dot, or with a
// second part that is not a number, gives 0.
long ConfigFileEntry::runningSystemNumber()
{
    const QStringList parts = ourOSVersionWithout11.split(QLatin1Char('.'));
    return parts.size() >= 2 ? parts.at(1).toLong() : 0;
}

// Only a missing key gives an invalid QVariant; a key stored with JSON null still gives a valid
// one, so isValid() tells the two apart.
QVariant ConfigFileEntry::value(const char *key) const
{
    const auto it = m_dict.constFind(QLatin1StringView(key));
    if (it == m_dict.constEnd()) return {};
    return it->toVariant();
}

// A value that is not an array is treated like a missing one, so callers can loop over the result
// without checking it.
QVariantList ConfigFileEntry::list(const char *key) const
{
    const auto it = m_dict.constFind(QLatin1StringView(key));
    if (it == m_dict.constEnd() || !it->isArray()) return {};
    return it->toArray().toVariantList();
}

// The key for the running system wins over the general one: on system number 15, "ex" is looked up
// as "ex15" first and as "ex" only when that is missing. Presence decides, so an "ex15" holding
// null still hides "ex".
QVariant ConfigFileEntry::suffixedOrPlain(const char *plainKey) const
{
    const QString suffixed = QLatin1StringView(plainKey) + QString::number(runningSystemNumber());
    const auto it = m_dict.constFind(suffixed);
    if (it != m_dict.constEnd()) return it->toVariant();
    return value(plainKey);
}

// The plain value applies from the threshold system upwards; below it only a value for that exact
// system counts. With "fe" = A, "fe15" = B and "fd" = 16, system 15 gets B, system 16 gets A, and
// system 14 gets nothing. Unlike suffixedOrPlain(), it does not fall back to the plain value below
// the threshold.
QVariant ConfigFileEntry::thresholdRule(const char *plainKey, const char *thresholdKey) const
{
    const auto plain = m_dict.constFind(QLatin1StringView(plainKey));
    // The plain key has to exist even where the suffixed one would be used: "fe15" without "fe" is
    // never found.
    if (plain == m_dict.constEnd()) return {};
    // A missing threshold reads as 0, which is never above the system number, so the plain value
    // then applies everywhere.
    const long threshold = integerValueOf(m_dict.value(QLatin1StringView(thresholdKey)));
    const long n = runningSystemNumber();
    if (threshold > n) {
        const auto suffixed = m_dict.constFind(QLatin1StringView(plainKey) + QString::number(n));
        return suffixed == m_dict.constEnd() ? QVariant() : suffixed->toVariant();
    }
    return plain->toVariant();
}

QVariant ConfigFileEntry::caskName() const { return value("cn"); }
QVariant ConfigFileEntry::caskHasNoVersion() const { return value("nv"); }
QVariant ConfigFileEntry::caskHasVersionButNoSHA() const { return value("ns"); }
QVariant ConfigFileEntry::transformationNeededForBV() const { return value("tb"); }
QVariant ConfigFileEntry::transformationNeededForSVS() const { return value("ts"); }
QVariant ConfigFileEntry::hasMovedIntoAppstore() const { return value("ai"); }
QVariant ConfigFileEntry::hasMovedOutOfAppstore() const { return value("ao"); }
QVariant ConfigFileEntry::hadLatestVersionAvailableInAppstore() const { return value("al"); }
QVariant ConfigFileEntry::overrideExplanation() const { return value("oe"); }
QVariant ConfigFileEntry::unupdatableExplanation() const { return value("ue"); }
QVariant ConfigFileEntry::malwareExplanation() const { return value("me"); }
QVariant ConfigFileEntry::ignoreExplanation() const { return value("ie"); }
// May differ per system: "ex15" replaces "ex" on system 15.
QVariant ConfigFileEntry::updateExplanation() const { return suffixedOrPlain("ex"); }
QVariant ConfigFileEntry::expectedCodeSignature() const { return value("cs"); }
QVariant ConfigFileEntry::affiliateTracking() const { return value("at"); }
QVariant ConfigFileEntry::paidReleases() const { return value("pr"); }
QVariant ConfigFileEntry::dynamicHomepageURL() const { return suffixedOrPlain("dp"); }
QVariantList ConfigFileEntry::ignoredUpdates() const { return list("iu"); }
QVariantList ConfigFileEntry::mislabeledUpdates() const { return list("mu"); }
QVariantList ConfigFileEntry::mislabeledPatterns() const { return list("mi"); }
QVariantList ConfigFileEntry::ignoredPatterns() const { return list("ip"); }
// "fd" holds the lowest system number for which the plain "fe" is valid; feedHasOSDependency()
// returns that same value raw.
QVariant ConfigFileEntry::feedURL() const { return thresholdRule("fe", "fd"); }
// Read directly, so the "fd" threshold has no effect on it.
QVariant ConfigFileEntry::feedURLForARM() const { return value("feas"); }
QVariant ConfigFileEntry::alternativeSupportedBranches() const { return value("ab"); }
QVariant ConfigFileEntry::appUsesStagedUpdates() const { return value("st"); }
QVariant ConfigFileEntry::feedContainsInstallerOrPKG() const { return value("fg"); }
QVariant ConfigFileEntry::downloadIsForUpdateOnly() const { return value("ou"); }
QVariant ConfigFileEntry::mainBranchName() const { return value("mn"); }
QVariant ConfigFileEntry::releasenotesURL() const { return value("rn"); }
QVariant ConfigFileEntry::embeddableReleaseNotes() const { return value("er"); }
QVariant ConfigFileEntry::minimumUserPercentageForValidUpdate() const { return value("mp"); }
QVariant ConfigFileEntry::minimumOSForSendingToDB() const { return value("mo"); }
QVariant ConfigFileEntry::isPlatinumSupportApp() const { return value("pl"); }
QVariant ConfigFileEntry::platinumURL() const { return value("pu"); }
QVariant ConfigFileEntry::platinumPattern() const { return value("pp"); }
QVariant ConfigFileEntry::platinumPatternBVTransformation() const { return value("ppbt"); }
QVariant ConfigFileEntry::platinumPatternSVSTransformation() const { return value("ppst"); }
QVariant ConfigFileEntry::platinumPatternRemoveZeroes() const { return value("pprz"); }
QVariant ConfigFileEntry::_isLaunchUpdaterApp() const { return value("lu"); }
QVariant ConfigFileEntry::_launchUpdaterUpdaterPath() const { return value("luup"); }
QVariant ConfigFileEntry::_launchUpdaterUpdaterBID() const { return value("luub"); }
QVariant ConfigFileEntry::_launchUpdaterUpdaterName() const { return value("luun"); }
QVariant ConfigFileEntry::extensionChanged() const { return value("ec"); }
QVariant ConfigFileEntry::isFree() const { return value("fr"); }
QVariant ConfigFileEntry::doesNotHaveBuiltInUpdater() const { return value("nu"); }
// Returns the stored value, whereas ConfigFile::hasNonignoreEntryForBundleIdentifier looks only at
// whether "ig" exists. An entry with "ig" set to false is thus treated as ignored there but gives
// false here.
QVariant ConfigFileEntry::isIgnored() const { return value("ig"); }
QVariant ConfigFileEntry::isDiscontinued() const { return value("dc"); }
// This and the next two share the threshold "od", but each has its own suffixed key: below the
// threshold on system 15 they read "or15", "ora15" and "oro15".
QVariant ConfigFileEntry::isOverriddenToBundleID() const { return thresholdRule("or", "od"); }
QVariant ConfigFileEntry::isOverriddenToBundleIDAppStore() const { return thresholdRule("ora", "od"); }
QVariant ConfigFileEntry::isOverriddenToBundleIDOutOfStore() const { return thresholdRule("oro", "od"); }
QVariant ConfigFileEntry::shouldFixupAppstore() const { return value("af"); }
QVariant ConfigFileEntry::shouldUseOldMASLookupForAppleArcade() const { return value("ar"); }
QVariant ConfigFileEntry::shouldSwitchFeedBVandSVS() const { return value("sw"); }
QVariant ConfigFileEntry::shouldIgnoreBVInFeed() const { return value("fi"); }
QVariant ConfigFileEntry::shouldCopyGIStoBV() const { return value("gb"); }
QVariant ConfigFileEntry::shouldCopyGIStoSVS() const { return value("gs"); }
QVariant ConfigFileEntry::updateBundleName() const { return value("bn"); }
QVariant ConfigFileEntry::updateBundleExecutable() const { return value("be"); }
QVariant ConfigFileEntry::updatePathSuffix() const { return value("bp"); }
QVariant ConfigFileEntry::forceName() const { return value("fn"); }
QVariant ConfigFileEntry::installPath() const { return value("pa"); }
QVariant ConfigFileEntry::onlyContents() const { return value("oc"); }
QVariant ConfigFileEntry::shouldUseSpecialComparator() const { return value("sc"); }
QVariant ConfigFileEntry::shouldFixupBundleIdentifier() const { return value("fu"); }
QVariant ConfigFileEntry::shouldFixupVersionInformation() const { return value("fv"); }
QVariant ConfigFileEntry::shouldWarnOfMalware() const { return value("mw"); }
QVariant ConfigFileEntry::shouldUseFakeUserAgentForDownload() const { return value("da"); }
QVariant ConfigFileEntry::shouldUseCustomRefererForDownload() const { return value("re"); }
QVariant ConfigFileEntry::shouldUseCustomUserAgentForDownload() const { return value("ca"); }
QVariant ConfigFileEntry::shouldUseCustomUserAgentForFeed() const { return value("fa"); }
QVariant ConfigFileEntry::allowInstallerBidCheck() const { return value("ib"); }
QVariant ConfigFileEntry::preferInstaller() const { return value("pi"); }
QVariant ConfigFileEntry::skipInstaller() const { return value("si"); }
QVariant ConfigFileEntry::shouldAskUserAboutMultilingualCaskUpdate() const { return value("ml"); }
QVariant ConfigFileEntry::shouldFillMissingVersion() const { return value("va"); }
QVariant ConfigFileEntry::feedHasOSDependency() const { return value("fd"); }
// The threshold behind the three override getters, as stored; thresholdRule() reads it through
// integerValueOf(), so a string such as "16" works there as well.
QVariant ConfigFileEntry::overrideHasOSDependency() const { return value("od"); }
QVariant ConfigFileEntry::feedHasReliablePubDate() const { return value("fp"); }
QVariant ConfigFileEntry::fileDateIsUnreliable() const { return value("if"); }
QVariant ConfigFileEntry::requiresDeepDecompression() const { return value("dd"); }
QVariant ConfigFileEntry::copyInfoFromBundleID() const { return value("cp"); }

// Goes through feedURL(), so the answer can differ between systems: an entry below its threshold
// with no value for the running system has no valid feed. A stored text starting with "NOFEED_",
// in exactly this case, marks a feed that is not to be used. The rest of the text is not checked
// as a URL.
bool ConfigFileEntry::hasValidFeedURL() const
{
    const QVariant feed = feedURL();
    return feed.typeId() == QMetaType::QString && !feed.toString().startsWith(QLatin1String("NOFEED_"));
}

// The values have no labels, so their order is the only key to reading the line. The feed is the
// one chosen for the running system.
QString ConfigFileEntry::description() const
{
    return makeString("%@|%@|%@|%@|%@|%@|%@|%@", caskName(), caskHasNoVersion(), caskHasVersionButNoSHA(),
                      hasMovedIntoAppstore(), hasMovedOutOfAppstore(), feedURL(), releasenotesURL(), isFree());
}

QString ConfigFileEntry::descriptionLong() const
{
    // Arguments are matched to the placeholders by position, and the order differs from
    // description(): isFree() comes before the two URLs here.
    return makeString("CaskName: %@\nNoVersion: %@ VersionButNoSHA: %@ MovedInto: %@ MovedOutof: %@ Free: %@\nFeedURL: %@\nReleasenotes: %@",
                      caskName(), caskHasNoVersion(), caskHasVersionButNoSHA(), hasMovedIntoAppstore(),
                      hasMovedOutOfAppstore(), isFree(), feedURL(), releasenotesURL());
}
