/*
 * Works out a replacement version for an installed application by the rule its fix-up type
 * selects. One switch holds the rules: a per-application row, the day of code signing, other keys
 * of the same Info.plist, or a timestamp found in the signature file. The per-application row is
 * handed all three out-values, while the other rules set at most the bundle version. A rule that
 * lacks its source leaves the out-values untouched, but the signing-date rules answer "0" when the
 * signature is empty or from another signer.
 */
#include "Inventory/VersionFixups.h"

#include "Inventory/ApplicationFixups/FixupSupport.h"
#include "Inventory/ApplicationFixups/VersionRows.h"
#include "Inventory/CodeSignature.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Platform/Description.h"

#include <QRegularExpression>
#include <QTimeZone>

using namespace marlo;
using namespace ApplicationFixups;

namespace {

const QString kGIS = QStringLiteral("CFBundleGetInfoString");

} // namespace

// Text before the first bracket may differ: "Old Name (AB12)" matches "New Name (AB12)". A name
// with a bracket of its own, as in "Tool (Mac) (AB12)", is compared from that first bracket on.
bool VersionFixups::signaturesMatch(const QString &expected, const QString &found)
{
    if (expected == found) return true;
    const qsizetype e = expected.indexOf(QLatin1Char('('));
    const qsizetype f = found.indexOf(QLatin1Char('('));
    if (e < 0 || f < 0) return false;
    return expected.mid(e + 1) == found.mid(f + 1);
}

void VersionFixups::_fixedVersionInformation(const QVariantMap &d, const QString &path, std::optional<QString> *bundleVersion,
                                             std::optional<QString> *shortVersionString,
                                             std::optional<QString> *getInfoString, int fixupType, const ConfigFileEntry &entry)
{
    // Out-values the caller does not want are directed to these locals, so the rules can write
    // without testing for null.
    std::optional<QString> ignoredB, ignoredS, ignoredG;
    const FixedVersions out{bundleVersion ? bundleVersion : &ignoredB, shortVersionString ? shortVersionString : &ignoredS,
                            getInfoString ? getInfoString : &ignoredG};
    const QVariant bundleIdentifier = d.value(QStringLiteral("CFBundleIdentifier"));

    switch (fixupType) {
    case VersionFixupPerApplication:
        if (!applyVersionRow(d, path, out)) XQ_CHECK_FAILED("0", textOf(bundleIdentifier));
        return;
    case VersionFixupCodesignDate:
    case VersionFixupBundleVersionAndCodesignDate: {
        QString exeSig = CodeSignatureHelper::getCodesignSignature(path, d);
        // Only the found text loses this prefix. An expected text that carries it can still match
        // through the bracket part, but not by plain equality.
        exeSig.remove(QStringLiteral("Developer ID Application: "));
        const QString expectedSig = textOf(entry.expectedCodeSignature());
        // An empty expectation is reported but does not end the rule: a signed application then
        // fails the match below and gets "0".
        if (expectedSig.isEmpty())
            reportErrorEvent(205, _makeDictionaryOfVariables("expectedSig, bundleIdentifier", expectedSig, bundleIdentifier));
        // Without a signature, or with one of another team, the date says nothing
        // about this build: the version is faked as "0".
        if (exeSig.isEmpty()) {
            *out.bundleVersion = QStringLiteral("0");
            xq_log_level(3, "Error: app has damaged version numbers but we cannot get version number from code-signature date because the signature seems empty - faking version '0': %@", path);
            return;
        }
        if (!signaturesMatch(expectedSig, exeSig)) {
            *out.bundleVersion = QStringLiteral("0");
            xq_log_level(3, "Error: app has damaged version numbers but we cannot get version number from code-signature date because the team does not match - faking version '0': %@ (expected: %@ found: %@)", path, expectedSig, exeSig);
            return;
        }
        // Read only once the signer has matched. The fixed zone gives the same day on every
        // machine; a signing at 23:30 GMT counts as the following day.
        const QDateTime exeDate = CodeSignatureHelper::getCodesignDate(path, d);
        // The day in the fixed zone one hour east of GMT (digits only, so the
        // locale does not matter).
        const QString exeString = exeDate.isValid() ? exeDate.toTimeZone(QTimeZone(3600)).toString(QStringLiteral("yyyy.MM.dd")) : QString();
        if (!exeDate.isValid() || exeString.isEmpty()) {
            const QVariant dateDescription = exeDate.isValid() ? QVariant(Platform::describeDate(exeDate)) : QVariant();
            reportErrorEvent(205, _makeDictionaryOfVariables("expectedSig, exeSig, bundleIdentifier, exeDate.description, exeString",
                                                                               expectedSig, exeSig, bundleIdentifier, dateDescription, exeString));
            // Without a usable date the version stays untouched, unlike the "0" given for a wrong
            // signer.
            return;
        }
        if (fixupType == VersionFixupCodesignDate) {
            *out.bundleVersion = exeString;
        } else {
            // A bundle version that is missing, empty or not text counts as "0", so the result
            // still begins with a number; "1.2" becomes "1.2." followed by the day.
            const QVariant b = d.value(kBV);
            const QString base = b.typeId() == QMetaType::QString && !b.toString().isEmpty() ? b.toString() : QStringLiteral("0");
            *out.bundleVersion = base + QStringLiteral(".") + exeString;
        }
        return;
    }
    // A short version "3.1" with bundle version "450" gives "3.1.450".
    case VersionFixupShortAndBundleVersion: {
        // A missing half would put "(null)" into the version: keep the version as read.
        if (!d.value(kSVS).isValid() || !d.value(kBV).isValid()) return;
        *out.bundleVersion = makeString("%@.%@", d.value(kSVS), d.value(kBV));
        return;
    }
    case VersionFixupGetInfoString:
        if (d.value(kGIS).isValid()) *out.bundleVersion = makeString("%@", d.value(kGIS));
        return;
    case VersionFixupLongVersionString:
        if (d.value(QStringLiteral("CFBundleLongVersionString")).isValid())
            *out.bundleVersion = makeString("%@", d.value(QStringLiteral("CFBundleLongVersionString")));
        return;
    case VersionFixupSignatureFileTimestamp: {
        QString text = readText(path + QStringLiteral("/Contents/_CodeSignature/CodeSignature"));
        if (text.isNull()) return;
        const qsizetype at = text.indexOf(QLatin1String("PropertyList"));
        // Continues behind the 12 letters of "PropertyList"; when the word does not occur, the
        // whole text is searched.
        if (at >= 0) text = text.mid(at + 12);
        const QRegularExpression re(QStringLiteral("20[0-9]{12}Z0"));
        QString last;
        // Of several timestamps the last one in the text counts.
        for (auto it = re.globalMatch(text); it.hasNext();) last = it.next().captured(0);
        // A match has 16 characters (14 digits and "Z0"), so the size test fails only when nothing
        // matched. Digits 20AABBCC at the front become "20AA.BB.CC"; the time of day is dropped.
        if (last.size() >= 11) *out.bundleVersion = makeString("%@.%@.%@", last.mid(0, 4), last.mid(4, 2), last.mid(6, 2));
        return;
    }
    // A type number without a rule changes nothing.
    default:
        return;
    }
}
