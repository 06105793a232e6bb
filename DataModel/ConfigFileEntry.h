// The rules of the configuration file for one bundle identifier, read through
// named accessors over the entry's short JSON keys.
//
// Every accessor gives the stored JSON value unchanged (a QVariant of the JSON
// type: QString, qint64/double, bool, QVariantList, QVariantMap), or an invalid
// QVariant when the key is absent; only the four list accessors ("iu", "mu",
// "mi", "ip") answer an empty list instead.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

// Holds one JSON object and has no setters, so an entry changes only when a whole other entry is
// assigned to it. Copying one is cheap, because QJsonObject shares its data until a copy is
// modified.
class ConfigFileEntry {
public:
    // A default entry holds an empty object, so every key counts as absent: the QVariant accessors
    // give an invalid value and the list accessors an empty list.
    ConfigFileEntry() = default;
    // Explicit, so that a bare JSON object is not turned into an entry unnoticed, for example when
    // it is passed to a function that takes an entry.
    explicit ConfigFileEntry(const QJsonObject &dictionary);

    // Refers to the member itself, so the reference must not outlive the entry. Copy the object
    // when the entry is a temporary.
    const QJsonObject &dictionary() const { return m_dict; }

    QVariant caskName() const;
    // For a flag, an absent key and a stored false both give false through toBool(); a caller that
    // must tell them apart has to test isValid() first.
    QVariant caskHasNoVersion() const;
    QVariant caskHasVersionButNoSHA() const;
    QVariant transformationNeededForBV() const;
    QVariant transformationNeededForSVS() const;
    QVariant hasMovedIntoAppstore() const;
    QVariant hasMovedOutOfAppstore() const;
    QVariant hadLatestVersionAvailableInAppstore() const;
    QVariant overrideExplanation() const;
    QVariant unupdatableExplanation() const;
    QVariant malwareExplanation() const;
    QVariant ignoreExplanation() const;
    QVariant updateExplanation() const;
    QVariant expectedCodeSignature() const;
    QVariant affiliateTracking() const;
    QVariant paidReleases() const;
    QVariant dynamicHomepageURL() const;
    // The list accessors let a caller loop without a validity test, at the price that an absent
    // key and a stored empty list look the same.
    QVariantList ignoredUpdates() const;
    QVariantList mislabeledUpdates() const;
    QVariantList mislabeledPatterns() const;
    QVariantList ignoredPatterns() const;
    QVariant feedURL() const;
    QVariant feedURLForARM() const;
    QVariant alternativeSupportedBranches() const;
    QVariant appUsesStagedUpdates() const;
    QVariant feedContainsInstallerOrPKG() const;
    QVariant downloadIsForUpdateOnly() const;
    QVariant mainBranchName() const;
    QVariant releasenotesURL() const;
    QVariant embeddableReleaseNotes() const;
    QVariant minimumUserPercentageForValidUpdate() const;
    QVariant minimumOSForSendingToDB() const;
    QVariant isPlatinumSupportApp() const;
    QVariant platinumURL() const;
    QVariant platinumPattern() const;
    QVariant platinumPatternBVTransformation() const;
    QVariant platinumPatternSVSTransformation() const;
    QVariant platinumPatternRemoveZeroes() const;
    // A leading underscore followed by a small letter is reserved only at global scope, so these
    // four names are legal as class members.
    QVariant _isLaunchUpdaterApp() const;
    QVariant _launchUpdaterUpdaterPath() const;
    QVariant _launchUpdaterUpdaterBID() const;
    QVariant _launchUpdaterUpdaterName() const;
    QVariant extensionChanged() const;
    QVariant isFree() const;
    QVariant doesNotHaveBuiltInUpdater() const;
    QVariant isIgnored() const;
    QVariant isDiscontinued() const;
    QVariant isOverriddenToBundleID() const;
    QVariant isOverriddenToBundleIDAppStore() const;
    QVariant isOverriddenToBundleIDOutOfStore() const;
    QVariant shouldFixupAppstore() const;
    QVariant shouldUseOldMASLookupForAppleArcade() const;
    QVariant shouldSwitchFeedBVandSVS() const;
    QVariant shouldIgnoreBVInFeed() const;
    QVariant shouldCopyGIStoBV() const;
    QVariant shouldCopyGIStoSVS() const;
    QVariant updateBundleName() const;
    QVariant updateBundleExecutable() const;
    QVariant updatePathSuffix() const;
    QVariant forceName() const;
    QVariant installPath() const;
    QVariant onlyContents() const;
    QVariant shouldUseSpecialComparator() const;
    QVariant shouldFixupBundleIdentifier() const;
    QVariant shouldFixupVersionInformation() const;
    QVariant shouldWarnOfMalware() const;
    QVariant shouldUseFakeUserAgentForDownload() const;
    QVariant shouldUseCustomRefererForDownload() const;
    QVariant shouldUseCustomUserAgentForDownload() const;
    QVariant shouldUseCustomUserAgentForFeed() const;
    QVariant allowInstallerBidCheck() const;
    QVariant preferInstaller() const;
    QVariant skipInstaller() const;
    QVariant shouldAskUserAboutMultilingualCaskUpdate() const;
    QVariant shouldFillMissingVersion() const;
    QVariant feedHasOSDependency() const;
    QVariant overrideHasOSDependency() const;
    QVariant feedHasReliablePubDate() const;
    QVariant fileDateIsUnreliable() const;
    QVariant requiresDeepDecompression() const;
    QVariant copyInfoFromBundleID() const;

    // A feed URL that does not begin with "NOFEED_".
    bool hasValidFeedURL() const;

    QString description() const;
    QString descriptionLong() const;

    // The running system's minor number in 10.x notation (macOS 14 gives 19),
    // from the engine's globals.
    static long runningSystemNumber();

private:
    QVariant value(const char *key) const;
    QVariantList list(const char *key) const;
    // Takes the plain key; the accessor built on it still follows the rule of an invalid QVariant
    // for an absent key.
    QVariant suffixedOrPlain(const char *plainKey) const;
    // Needs two keys of the same entry, the plain one and the one of its threshold. Both are const
    // char pointers, so swapped arguments would compile without a warning.
    QVariant thresholdRule(const char *plainKey, const char *thresholdKey) const;

    // The one piece of state. The accessors are const and hand out values, so nothing a caller
    // does with a result reaches back into this object.
    QJsonObject m_dict;
};
