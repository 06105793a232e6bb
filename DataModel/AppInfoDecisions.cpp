// The questions asked of a record before an update is offered, explained or run.
#include "DataModel/AppInfo.h"

#include "DataModel/ConfigFile.h"
#include "DataModel/VersionComparators.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Platform/SystemFacts.h"

using namespace marlo;

namespace {

// The callers test for exactly 1 and -1, so a comparator that returned other positive or negative
// numbers would break them.
int compareVersions(const QString &a, const QString &b)
{
    return QZSUStandardVersionComparator::defaultComparator()->compareVersion(a, b);
}

// The address in a text; invalid when it is none.
QUrl urlOf(const QString &text) { return URL(text); }

// A text of the lookup or of a record that is long enough to be an address.
bool isUsableAddress(const QString &text) { return text.size() >= 5; }

// Anything but a QVariantList gives an empty list, and items that are not texts are dropped
// without notice.
QStringList textItems(const QVariant &value)
{
    QStringList items;
    if (value.typeId() != QMetaType::QVariantList) return items;
    for (const QVariant &item : value.toList())
        if (item.typeId() == QMetaType::QString) items << item.toString();
    return items;
}

} // namespace

// --- Homepage -------------------------------------------------------------------------

bool AppInfo::hasHomepage() const
{
    // Answers without any network access. A yes does not promise an address: the dynamic text may
    // not parse, or the App Store lookup that homepageURL may need can fail.
    const ConfigFileEntry entry = configFileEntry();
    if (entry.dynamicHomepageURL().isValid() || entry.caskName().isValid()) return true;
    if (!ConfigFile::homepageForBundleIdentifier(bundleIdentifier()).isEmpty()) return true;
    return updateInfoSource() == UpdateInfoSourceMacAppStore;
}

QUrl AppInfo::homepageURL() const
{
    const ConfigFileEntry entry = configFileEntry();
    const QVariant dynamic = entry.dynamicHomepageURL();
    if (dynamic.isValid()) {
        const QUrl url = urlOf(dynamic.toString());
        // An unusable dynamic address does not end the search; the listed homepage is tried next.
        if (url.isValid()) return url;
    }
    const QUrl listed = urlOf(ConfigFile::homepageForBundleIdentifier(bundleIdentifier()));
    if (listed.isValid()) return listed;
    if (updateInfoSource() != UpdateInfoSourceMacAppStore) return QUrl();

    // The record's own addresses come first, the seller's before the store page, because they
    // spare the blocking lookup below.
    if (const auto mas = updateInfoMAS()) {
        if (isUsableAddress(mas->sellerUrl())) return urlOf(mas->sellerUrl());
        if (isUsableAddress(mas->trackViewUrl())) return urlOf(mas->trackViewUrl());
    }
    // Reached only for an App Store item whose record is absent or has no address of at least 5
    // characters.
    const QVariantList results = AppInfoServices::appStoreLookup(
        bundleIdentifier(), QStringLiteral("us"), entry.shouldUseOldMASLookupForAppleArcade().toBool());
    if (results.isEmpty()) return QUrl();
    const QVariantMap first = results.first().toMap();
    const QString seller = first.value(QStringLiteral("sellerUrl")).toString();
    return urlOf(isUsableAddress(seller) ? seller : first.value(QStringLiteral("trackViewUrl")).toString());
}

// --- Note before updating ---------------------------------------------------------------

QString AppInfo::updateExplanation() const
{
    // After an identifier change without a base identifier, the note of the original identifier's
    // entry wins over the current one, even when its text is empty.
    if (didChangeBundleID() && baseBid().isEmpty()) {
        const QVariant override = originalConfigFileEntry().overrideExplanation();
        if (override.isValid()) return override.toString();
    }
    const QString text = configFileEntry().updateExplanation().toString();
    if (text.isEmpty()) return QString();
    const QStringList parts = text.split(QLatin1Char('|'));
    // Only a text with exactly two bars is read as "kind|argument|note"; any other is shown whole.
    // A note containing a bar of its own would make four parts and appear with its prefix.
    if (parts.size() != 3) return text;
    const QString &kind = parts.at(0);
    // For "mu" the middle part is ignored and the note depends on the mislabelled-version flag
    // alone.
    if (kind == QLatin1String("mu")) return isMislabedVersion() ? parts.at(2) : QString();
    if (kind == QLatin1String("bv")) {
        const auto installed = installedVersion();
        // With "bv|200|Note" and an installed bv of 150, 200 compares as newer and "Note" is
        // shown; at 200 or above nothing is.
        return compareVersions(parts.at(1), installed ? installed->bv() : QString()) == 1 ? parts.at(2) : QString();
    }
    return QString();
}

// --- Update column ---------------------------------------------------------------------------

qint32 AppInfo::updateType() const
{
    // Comes first so that records without an update never reach the licence-file probes in
    // couldBePaidUpgrade.
    if (hasUpdate() == NoUpdateOrIgnored) return UpdateTypeNoUpdate;
    // Used as an offset: in UpdateType each free value is its paid value plus 1, so a free
    // vendor-updater item gets 2 + 1 = 3. Reordering the enum breaks this sum.
    const qint32 free = couldBePaidUpgrade() ? 0 : 1;
    if (supportedForUpdating()) return UpdateTypeSupportedPaid + free;
    if (AppInfoServices::isLaunchUpdaterApp(*this)) return UpdateTypeVendorUpdaterPaid + free;
    if (updateInfoSource() == UpdateInfoSourceMacAppStore) return UpdateTypeAppStorePaid + free;
    return UpdateTypeUnsupportedPaid + free;
}

bool AppInfo::couldBePaidUpgrade() const
{
    const ConfigFileEntry entry = configFileEntry();
    // The presence of the isFree entry counts, not its value. An override explanation on the
    // original identifier's entry cancels it, and the checks below decide.
    if (entry.isFree().isValid() && !originalConfigFileEntry().overrideExplanation().isValid()) return false;

    const QString bid = bundleIdentifier();
    // These two products are decided by their licences alone; version changes and paid releases
    // are not considered for them.
    if (bid == kBetterTouchToolBundleIdentifier) return betterTouchToolProbePredictsPaidUpgrade();
    if (bid.startsWith(QLatin1String("com.bohemiancoding.sketch"))) return sketchProbePredictsPaidUpgrade();

    // The local pointer keeps this version object alive and the same throughout, even if another
    // thread replaces the property.
    const auto installed = installedVersion();
    const QStringList paidReleases = textItems(entry.paidReleases());
    const VersionNumber::Versions installedTexts = installed && !paidReleases.isEmpty() ? installed->versions()
                                                                                       : VersionNumber::Versions();
    const QString &installedSVS = installedTexts.svs;
    const QString &installedBV = installedTexts.bv;
    bool boundaryPassed = false;
    for (const QString &item : paidReleases) {
        if (!item.contains(QLatin1Char('|'))) continue;
        const QString svsBoundary = item.section(QLatin1Char('|'), 0, 0);
        const QString bvBoundary = item.section(QLatin1Char('|'), 1, 1);
        // An item is "svs|bv", and an empty side is not tested. With "5.0|", an installed 4.9 lies
        // below the boundary and counts as passed, while 5.1 does not. One match is enough.
        if ((!bvBoundary.isEmpty() && compareVersions(installedBV, bvBoundary) == -1)
            || (!svsBoundary.isEmpty() && compareVersions(installedSVS, svsBoundary) == -1)) {
            boundaryPassed = true;
            break;
        }
    }
    const auto newest = newestVersion();
    const bool majorChange = installed && installed->didChangeMajorVersion(newest.get());
    return majorChange || didChangeBundleID() || boundaryPassed;
}

// --- Confirmations -----------------------------------------------------------------------------

bool AppInfo::needsConfirmationAboutMultilingualUpdates() const
{
    const ConfigFileEntry entry = configFileEntry();
    if (!entry.shouldAskUserAboutMultilingualCaskUpdate().isValid()) return false;
    // An empty language list gives a null text, which does not match "en-", so the checks go on. A
    // bare "en" does not match either.
    const QString firstLanguage = Platform::SystemFacts::preferredLanguages().value(0);
    if (firstLanguage.startsWith(QLatin1String("en-"))) return false;
    // A nonzero setting under this identifier's key means that the question was already put; this
    // method only reads it.
    if (defaultInt(makeString("_VKT|%@_asked", bundleIdentifier())) != 0) return false;
    return entry.caskName().isValid();
}

bool AppInfo::needsConfirmationAboutLibreofficeUpdates() const
{
    if (!bundleIdentifier().startsWith(QLatin1String("org.libreoffice.script"))) return false;
    QString folder = path();
    while (folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    // One name without "en-US" is enough for a yes, as it points to resources of another language.
    // An empty listing gives no.
    for (const QString &name : directoryContents(folder + QStringLiteral("/Contents/Resources/registry/res")))
        if (!name.contains(QLatin1String("en-US"))) return true;
    return false;
}

bool AppInfo::packageUnreliablePreferGUIInstaller() const
{
    const auto cask = updateInfoCask();
    if (!cask) return false;
    // The stanza's presence decides; its value is not looked at.
    return AppInfoServices::caskStanza(QStringLiteral("package-unreliable-prefer-gui-installer"),
                                       cask->caskfileContents())
        .isValid();
}

// --- Unattended updates -----------------------------------------------------------------------------

bool AppInfo::isEligibleForAutoUpdate() const
{
    // Replacing the bundle ourselves, or through the privileged helper when that needs rights.
    const auto canReplaceBundle = [this] {
        // The helper is asked only when rights are needed, so a replaceable bundle is eligible
        // without a working helper.
        if (!AppInfoServices::needsSystemAuthorizationAccess(path())) return true;
        return AppInfoServices::privilegedHelperIsWorking();
    };
    // An appcast record settles the answer by itself: the cask checks below are not reached, even
    // when a cask record exists too.
    if (updateInfoSparkle()) {
        if (configFileEntry().feedContainsInstallerOrPKG().isValid()) return false;
        return canReplaceBundle();
    }
    const auto cask = updateInfoCask();
    if (!cask || packageUnreliablePreferGUIInstaller()) return false;
    const QString type = AppInfoServices::downloadTypeFromCaskfile(cask->caskfileContents()).toString();
    if (type == QLatin1String("app")) return canReplaceBundle();
    // A package needs both the working helper and the setting "PKGHandling" at exactly 1.
    if (type == QLatin1String("pkg"))
        return AppInfoServices::privilegedHelperIsWorking() && defaultInt(QStringLiteral("PKGHandling")) == 1;
    if (type == QLatin1String("installer")) return false;
    // An unknown or missing download type ends here and needs the helper, even if the bundle
    // itself could be replaced without rights.
    return AppInfoServices::privilegedHelperIsWorking();
}
