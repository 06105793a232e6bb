// Two outside products' paid-upgrade probes, and what is known of Apple-silicon builds.
#include "DataModel/AppInfo.h"

#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/Clock.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"

#include <QRegularExpression>

using namespace marlo;

const QString AppInfo::kBetterTouchToolBundleIdentifier = QStringLiteral("com.hegenberg.BetterTouchTool");

namespace {

// Licence records are property-list dictionaries:
//   BetterTouchTool: every "*.bttlicense" file in its Application Support folder,
//     with "licenseType" (a lifetime licence names "lifetime" in it, in any case)
//     and "purchaseDate" (a date, or an ISO 8601 text);
//   Sketch: ".license" in its Application Support folder, with "valid" (boolean)
//     and "updatesExpirationDate" (a date, or an ISO 8601 text).
const QString kBetterTouchToolFolder = QStringLiteral("~/Library/Application Support/BetterTouchTool");
const QString kBetterTouchToolRecordSuffix = QStringLiteral(".bttlicense");
const QString kSketchRecord = QStringLiteral("~/Library/Application Support/com.bohemiancoding.sketch3/.license");

// Free updates last this long after the latest BetterTouchTool purchase (730 days).
constexpr qint64 kBetterTouchToolUpdatePeriodSeconds = 63072000;

// A missing file, an unreadable one and one whose root is not a dictionary all end up as an empty
// map, which the probes treat as no licence.
QVariantMap licenceRecord(const QString &path)
{
    const QVariant plist = Platform::plistFromFile(path);
    return plist.typeId() == QMetaType::QVariantMap ? plist.toMap() : QVariantMap();
}

// Text that is not in ISO form gives an invalid date, as does any other kind of value, so callers
// must test isValid before comparing.
QDateTime dateValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QDateTime) return value.toDateTime();
    if (value.typeId() == QMetaType::QString) return QDateTime::fromString(value.toString(), Qt::ISODate);
    return QDateTime();
}

} // namespace

bool AppInfo::betterTouchToolProbePredictsPaidUpgrade()
{
    const QString folder = Platform::expandTilde(kBetterTouchToolFolder);
    // Stays at this value when no record has a usable date, and the comparison at the end then
    // runs against distantPast plus the update period.
    QDateTime latestPurchase = distantPast();
    for (const QString &name : directoryContents(folder)) {
        if (!name.endsWith(kBetterTouchToolRecordSuffix)) continue;
        const QVariantMap record = licenceRecord(folder + QLatin1Char('/') + name);
        if (record.isEmpty()) continue;
        // One lifetime licence settles the answer at once, whatever dates the other records carry.
        if (record.value(QStringLiteral("licenseType")).toString().contains(QLatin1String("lifetime"), Qt::CaseInsensitive))
            return false;
        const QDateTime purchased = dateValue(record.value(QStringLiteral("purchaseDate")));
        if (purchased.isValid() && purchased > latestPurchase) latestPurchase = purchased;
    }
    // Only the latest purchase counts: with purchases 800 and 100 days ago, updates last another
    // 630 days and the result is false.
    return Platform::Clock::now() > latestPurchase.addSecs(kBetterTouchToolUpdatePeriodSeconds);
}

bool AppInfo::sketchProbePredictsPaidUpgrade()
{
    const QVariantMap record = licenceRecord(Platform::expandTilde(kSketchRecord));
    // Remains the expiry unless the record is marked valid and names a readable date, so an
    // invalid licence is judged exactly like none.
    QDateTime expiry = distantPast();
    if (record.value(QStringLiteral("valid")).toBool()) {
        const QDateTime named = dateValue(record.value(QStringLiteral("updatesExpirationDate")));
        if (named.isValid()) expiry = named;
    }
    return Platform::Clock::now() > expiry;
}

// --- Apple-silicon builds --------------------------------------------------------------

int AppInfo::fetchARMVersionDetails() const
{
    // The quotes are part of the search text, so "arm64" in quotes does not match.
    static const QString kQuotedArm = QStringLiteral("\"arm\"");
    const auto cask = updateInfoCask();
    // Either sign is enough, and both are checked before the product page because that needs a
    // download. hasUpdate then only decides between the two known states.
    if (configFileEntry().feedURLForARM().isValid() || (cask && cask->caskfileContents().contains(kQuotedArm)))
        return hasUpdate() != NoUpdateOrIgnored ? ARMVersionKnownUpdatePending : ARMVersionKnownNoUpdate;
    // Downloads a page on each call that gets this far, as no result is stored here.
    return databaseContainsARMVersion() ? ARMVersionOnWebsite : ARMVersionUnknown;
}

QUrl AppInfo::productWebsiteURL()
{
    // A configured address replaces the built-in one as a whole; an empty setting counts as none.
    const QString configured = defaultString(QStringLiteral("HiddenOptionWebsiteURL"));
    return QUrl(configured.isEmpty() ? QStringLiteral("https://www.ombrisk.com") : configured);
}

bool AppInfo::databaseContainsARMVersion() const
{
    QUrl page = productWebsiteURL();
    // Trailing slashes are cut so that the joined path has no double slash: "/shop/" becomes
    // "/shop", and "/" becomes empty.
    QString base = page.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // The reduced identifier contains no slash, so it stays a single folder name in the path.
    page.setPath(base + QStringLiteral("/app_updates/appinfo/") + normalizeBundleID(bundleIdentifier())
                 + QStringLiteral("/index.html"));
    const QByteArray data = download(page);
    // An empty answer counts as no such build, so a failed download looks the same as a page
    // without the text.
    if (data.isEmpty()) return false;
    return string(data).contains(QLatin1String("AppleSilicon(ARM)"));
}

QString AppInfo::normalizeBundleID(const QString &bundleIdentifier)
{
    // Built once, thread-safe (static local initialisation).
    static const QRegularExpression kDisallowed(QStringLiteral("[^abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\\-_.]"));
    // Has to run after the other removal, which can expose a leading point: "$.com.foo" becomes
    // ".com.foo" and then "com.foo". An identifier made only of points ends up empty.
    static const QRegularExpression kLeadingPoints(QStringLiteral("^\\.+"));
    QString reduced = bundleIdentifier;
    reduced.remove(kDisallowed);
    reduced.remove(kLeadingPoints);
    return reduced;
}
