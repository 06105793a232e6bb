/*
 * Builds the identifier that tells apart products sharing one bundle identifier.
 * _fixedBundleIdentifier is the way in: it hands type 1 to the per-application rows and types 2 to
 * 28 to genericDiscriminator, joins the answer to the identifier and checks the result. The
 * generic rules read the Info.plist dictionary, files in the bundle, its signature, or facts of
 * the running system. Rules 25 and 27 use the system version and language, so one bundle can get
 * different identifiers on two machines.
 */
#include "Inventory/BundleIdentifierFixups.h"

#include "DataModel/ValueHelpers.h"
#include "Inventory/ApplicationFixups/BundleIdentifierRows.h"
#include "Inventory/ApplicationFixups/FixupSupport.h"
#include "Inventory/CodeSignature.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Marlolib/Marlolib/StringHelpers.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>

using namespace marlo;
using namespace ApplicationFixups;

namespace {

const QString kName = QStringLiteral("CFBundleName");
const QString kExecutable = QStringLiteral("CFBundleExecutable");

// Only the letters a-z and A-Z of a text value; null for nothing.
QString lettersOf(const QVariant &v)
{
    if (!v.isValid()) return {};
    // A value that textOf has no text for is described as text first, so its letters still count.
    const QString text = textOf(v).isNull() ? Platform::describe(v) : textOf(v);
    QString out;
    for (QChar c : text)
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) out += c;
    return out;
}

// The signer's name without "Developer ID Application: " and the team in parentheses.
QString teamName(const QVariantMap &d, const QString &path)
{
    // Reads the executable on each call, first its tail and, if no signer is found there, the
    // embedded signature. "Developer ID Application: Example (AB12)" ends up as "Example".
    const QString signer = CodeSignatureHelper::getCodesignSignature(path, d);
    if (signer.isNull()) return {};
    return splitBeforeFull(splitAfterFull(signer, QStringLiteral("Developer ID Application: ")), QStringLiteral(" (")).trimmed();
}

// Joins manufacturer and name of the audio components in the order of the list, with nothing
// between two components: "Abcd.One" and "Abcd.Two" give "Abcd.OneAbcd.Two" before cleaning. A
// reordered list therefore gives another discriminator, and a missing one gives "default".
QString audioComponents(const QVariantMap &d)
{
    QString text;
    for (const QVariant &element : d.value(QStringLiteral("AudioComponents")).toList()) {
        if (element.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap c = element.toMap();
        text += makeString("%@.%@", c.value(QStringLiteral("manufacturer")), c.value(QStringLiteral("name")));
    }
    return text.isEmpty() ? QStringLiteral("default") : cleaned(text);
}

QString languageOfProgram()
{
    const QStringList languages = QLocale::system().uiLanguages();
    const QString first = languages.isEmpty() ? QStringLiteral("en") : languages.first();
    // Cuts the region off in both spellings, so "de-DE" and "de_DE" each give "de".
    return first.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
}

} // namespace

// The returned text becomes part of the identifier, so changing a case changes the identifier of
// each bundle that uses its rule. Cases such as 9, 17 and 18 return text without passing it
// through cleaned(), and its characters are then looked at by the checks in
// _fixedBundleIdentifier.
QString BundleIdentifierFixups::genericDiscriminator(const QVariantMap &d, const QString &path, int fixupType)
{
    const QVariant name = d.value(kName);
    const QVariant executable = d.value(kExecutable);
    const QVariant nameOverride = d.value(QStringLiteral("CFBundleName.override"));
    switch (fixupType) {
    case 2: return makeString("%@", cleaned(executable));
    case 3: return makeString("%@", cleaned(name));
    case 4: return makeString("%@.%@", cleaned(name), cleaned(executable));
    case 5: return makeString("%@.%@.%@", cleaned(name), cleaned(executable), cleaned(teamName(d, path)));
    case 6: return makeString("%@", cleaned(teamName(d, path)));
    case 7: return makeString("%@", cleaned(d.value(QStringLiteral("CFBundleDevelopmentRegion"))));
    case 8: return makeString("%@", cleaned(d.value(QStringLiteral("CFBundleIconFile"))));
    case 9: return makeString("%@", nameOverride);
    case 10: return makeString("%@", cleaned(d.value(QStringLiteral("CFBundleSignature"))));
    // Takes the last component of the feed address without its extension: an address ending in
    // "/beta/appcast.xml" gives "appcast", and one ending in "/beta/" gives "beta". A missing
    // feed, or one without "http", gives "none".
    case 11: {
        QString feed = textOf(d.value(QStringLiteral("SUFeedURL")));
        feed.remove(QLatin1Char('"'));
        if (!feed.contains(QLatin1String("http"))) return QStringLiteral("none");
        QString last = feed;
        while (last.size() > 1 && last.endsWith(QLatin1Char('/'))) last.chop(1);
        last = last.mid(last.lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
        // A dot at position 0 stays, as cutting there would leave an empty name.
        if (dot > 0) last = last.left(dot);
        return makeString("%@", cleaned(last));
    }
    case 12:
    case 26: return makeString("%@", lettersOf(d.value(QStringLiteral("NSHumanReadableCopyright"))));
    case 13: return makeString("%@", cleaned(d.value(QStringLiteral("CFBundleDisplayName"))));
    case 14: {
        QStringList names;
        for (const QString &entry : directoryContents(path + QStringLiteral("/Contents/Resources/"))) {
            if (!entry.endsWith(QLatin1String(".lproj"))) continue;
            if (entry == QLatin1String("Base.lproj") || entry == QLatin1String("en.lproj") || entry == QLatin1String("English.lproj")) continue;
            // 6 is the length of ".lproj", so "fr.lproj" adds "fr".
            names << entry.left(entry.size() - 6);
        }
        if (names.isEmpty()) return QStringLiteral("default");
        // Sorting makes the result independent of the order in which the folder is listed; "fr"
        // and "de" give "de.fr".
        std::sort(names.begin(), names.end());
        return names.join(QLatin1Char('.'));
    }
    case 15: return InfoPlistHelper::_sortedArchitectureNames(path);
    case 16: return makeString("%@.%@", executable, InfoPlistHelper::_sortedArchitectureNames(path));
    case 17: {
        const QString text = readText(path + QStringLiteral("/Contents/Resources/Localizable.strings"));
        // The search is literal, so the spacing around the equals sign must match. A missing
        // marker or a missing closing quote with semicolon gives the text "(null)", not a null
        // string.
        const QString marker = QStringLiteral("\"DIALOG_TILE\" = \"");
        const qsizetype at = text.indexOf(marker);
        if (at < 0) return QStringLiteral("(null)");
        const QString rest = text.mid(at + marker.size());
        const qsizetype end = rest.indexOf(QLatin1String("\";"));
        return end < 0 ? QStringLiteral("(null)") : rest.left(end);
    }
    // Unlike rule 9, which uses the override alone, this one falls back to CFBundleName when the
    // override is empty or not a string.
    case 18: {
        if (nameOverride.typeId() == QMetaType::QString && !nameOverride.toString().isEmpty()) return nameOverride.toString();
        return makeString("%@", name);
    }
    case 19: return audioComponents(d);
    case 20: return QStringLiteral("cpu_x86");
    case 21: {
        const QString extension = QFileInfo(path).suffix();
        return extension.isEmpty() ? QStringLiteral("default") : extension;
    }
    // Keeps the part before the first dot, so "12.3.1" gives "12"; a value without text is
    // formatted whole, with no cut.
    case 22: {
        const QString S = textOf(d.value(kSVS));
        return S.isNull() ? makeString("%@", d.value(kSVS)) : S.section(QLatin1Char('.'), 0, 0);
    }
    case 23: {
        const QString B = textOf(d.value(kBV));
        return B.isNull() ? makeString("%@", d.value(kBV)) : B.section(QLatin1Char('.'), 0, 0);
    }
    case 24: return makeString("%@", lettersOf(d.value(QStringLiteral("CFBundleGetInfoString"))));
    // Takes the second field as a number: "10.15.7" would give "15", and a missing or non-numeric
    // field gives "0".
    case 25: return QString::number(ourOSVersionWithout11.section(QLatin1Char('.'), 1, 1).toLongLong());
    case 27: return languageOfProgram();
    case 28: return makeString("%@.%@.%@", cleaned(name), cleaned(executable), cleaned(audioComponents(d)));
    default: return {};
    }
}

QString BundleIdentifierFixups::_fixedBundleIdentifier(const QVariantMap &d, const QString &path, int fixupType)
{
    const QString bundleIdentifier = textOf(d.value(QStringLiteral("CFBundleIdentifier")));
    QString result = bundleIdentifier;
    if (fixupType == 1) {
        const BundleIdentifierRowResult row = perApplicationDiscriminator(d, path);
        // Leaves before the checks below, so an identifier without a rule is not tested for "&" or
        // ";".
        if (!row.hasRow) return bundleIdentifier;
        // A row may replace the identifier altogether; otherwise its discriminator is appended,
        // and a null one leaves the identifier as it was.
        if (row.wholeIdentifier) result = row.discriminator;
        else if (!row.discriminator.isNull()) result = bundleIdentifier + QLatin1Char('|') + row.discriminator;
    } else if (fixupType >= 2 && fixupType <= 28) {
        // With type 22 and a value of "12.3.1", "com.example.app" becomes "com.example.app|12".
        result = bundleIdentifier + QLatin1Char('|') + genericDiscriminator(d, path, fixupType);
    }

    // A separator at the end is the sign of an empty discriminator, which would tell nothing
    // apart.
    if (result.endsWith(QLatin1Char('|'))) XQ_CHECK_FAILED("bundleIdentifier.lastChar != '|'", result);
    if (result.contains(QLatin1Char('&'))) XQ_CHECK_FAILED("![bundleIdentifier contains:@\"&\"]", result);
    if (result.contains(QLatin1Char(';'))) XQ_CHECK_FAILED("![bundleIdentifier contains:@\";\"]", result);
    return result;
}
