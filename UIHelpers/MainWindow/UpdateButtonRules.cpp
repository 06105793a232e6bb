/*
 * Decides from plain values what the update buttons, the Quick Update information text and the
 * security checklist show. hasPendingUpdate is the base rule: qualifiesForUpdateNow narrows it by
 * the running state, and quickUpdateInfoText uses it to pick the records it explains. The caller
 * supplies the facts a record lacks, as flags or through a FactsOf callback. No state is kept
 * between calls: fromDefaults reads the stored settings, and securityChecklist takes them as a
 * parameter.
 */
#include "UIHelpers/MainWindow/UpdateButtonRules.h"

#include "DataModel/ConfigFileEntry.h"
#include "DataModel/UpdateInfo.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Sources/CaskHelper.h"

using namespace marlo;

namespace UpdateButtonRules {

// Matched as a substring of the download address by securityChecklist, so scheme and host play no
// part.
const QString kUnofficialMirrorPath = QStringLiteral("wavecut-builds/wavecut-mirror");

bool hasPendingUpdate(const AppInfo &app, bool updatingOrQueued)
{
    // hasUpdate is a number, not a flag: values other than 0 count as an update, and
    // quickUpdateInfoText singles out 2.
    return app.hasUpdate() != 0 && app.supportedForUpdating() && !updatingOrQueued;
}

bool qualifiesForUpdateNow(const AppInfo &app, const AppFacts &facts, bool autoQuitMultiUpdates)
{
    // With autoQuitMultiUpdates false, a running app fails here while hasPendingUpdate still holds
    // for it, which is why quickUpdateInfoText can list it with a reason.
    return hasPendingUpdate(app, facts.updatingOrQueued) && (autoQuitMultiUpdates || !facts.running);
}

QuickUpdateButtons quickUpdateButtons(bool hasSuggestions, bool scanning, bool selectionQualifies, bool selectionIsSuggested)
{
    QuickUpdateButtons buttons;
    // The flags start out false, so each branch sets just what it shows. Here the selection is not
    // looked at.
    if (!hasSuggestions || scanning) {
        buttons.tableEnlarged = true;
        return buttons;
    }
    if (!selectionQualifies) {
        buttons.quickUpdateBig = true;
    } else if (selectionIsSuggested) {
        // One big button is enough when selection and suggestion match; with three apps suggested
        // and one of them selected, the small pair below appears instead.
        buttons.updateSelectedBig = true;
    } else {
        buttons.quickUpdateSmall = true;
        buttons.updateSelectedSmall = true;
    }
    return buttons;
}

bool showsQuickUpdateInfoButton(bool anySelected, bool scanning, bool hasSuggestions, bool anyPendingUpdate)
{
    return !anySelected && !scanning && !hasSuggestions && anyPendingUpdate;
}

QString quickUpdateInfoText(const AppInfoList &listed, const AppInfoList &suggested, const FactsOf &factsOf,
                            bool autoQuitMultiUpdates)
{
    QString text = localized(QStringLiteral("QuickUpdate Info:\n\n"));
    for (const AppInfoPtr &app : listed) {
        // Records are compared by shared pointer, so a second AppInfo object for the same app
        // would not count as suggested.
        if (!app || suggested.contains(app)) continue;
        const AppFacts facts = factsOf ? factsOf(app) : AppFacts{};
        if (!hasPendingUpdate(*app, facts.updatingOrQueued)) continue;
        const QString name = app->displayName();
        // The text so far is the first argument of the format, so each call yields the old text
        // plus one line. The tests below are independent: an app with auto-updates disabled that
        // is also removed from disk gets two lines.
        const auto reason = [&](const char *format) { text = makeLocalizedString(format, text, name); };
        if (!app->quickUpdateEnabled())
            reason("%@%@: not available for 'Quick Update' selection because auto-updates have been manually disabled for this app\n");
        if (app->hasUpdate() == 2)
            reason("%@%@: not available for 'Quick Update' selection because you've downloaded this app in the Mac App Store, but "
                   "the update is only available outside the Mac App Store\n");
        if (app->couldBePaidUpgrade())
            reason("%@%@: not available for 'Quick Update' selection because this could be a major and/or paid upgrade\n");
        if (!app->updateExplanation().isEmpty())
            reason("%@%@: not available for 'Quick Update' selection because there is an important explanation for this update\n");
        if (app->needsConfirmationAboutMultilingualUpdates())
            reason("%@%@: not available for 'Quick Update' selection because you need to confirm which language you want to "
                   "install\n");
        if (app->needsConfirmationAboutLibreofficeUpdates())
            reason("%@%@: not available for 'Quick Update' selection because you need to confirm that LibreOffice should be "
                   "overwritten with the English version\n");
        if (!facts.existsOnDisk)
            reason("%@%@: not available for 'Quick Update' selection because it seems to have been removed\n");
        if (facts.running && !autoQuitMultiUpdates)
            reason("%@%@: not available for 'Quick Update' selection because it is currently running and you've opted to skip "
                   "running apps when updating multiple apps\n");
        text += QLatin1Char('\n');
    }
    return text;
}

SecuritySettings SecuritySettings::fromDefaults()
{
    SecuritySettings settings;
    settings.quarantine = defaultInt(QStringLiteral("SecurityQuarantineApps")) != 0;
    settings.signatureValidity = defaultInt(QStringLiteral("SecurityCheckSignatureValidity")) != 0;
    settings.signatureChange = defaultInt(QStringLiteral("SecurityDisallowChangedSignature")) != 0;
    settings.teamID = defaultInt(QStringLiteral("SecurityCheckSignatureTeamID")) != 0;
    settings.checksum = defaultInt(QStringLiteral("SecurityDisallowUnexpectedChecksum")) != 0;
    return settings;
}

QStringList securityChecklist(const AppInfo &app, const QString &url, const SecuritySettings &settings)
{
    QStringList lines;
    if (!url.contains(kUnofficialMirrorPath)) lines << localized(QStringLiteral("✅ Download from official location"));
    if (url.startsWith(QLatin1String("https://"))) lines << localized(QStringLiteral("✅ Encrypted network connection"));
    if (settings.quarantine) lines << localized(QStringLiteral("✅ Update quarantining enabled"));
    if (settings.signatureValidity) lines << localized(QStringLiteral("✅ Code-Signature validity check enabled"));
    if (settings.signatureChange) lines << localized(QStringLiteral("✅ Code-Signature change check enabled"));
    // The setting alone is not enough: without an expected team ID there is nothing to name, and
    // the line is left out.
    if (settings.teamID) {
        const QString team = app.configFileEntry().expectedCodeSignature().toString();
        if (!team.isEmpty()) lines << makeLocalizedString("✅ Vendor TeamID verification: %@", team);
    }
    // A checksum is looked up for versioned cask records alone. A missing cask, an empty result
    // and the literal ":no_check" each leave the line out, as there is no value to show.
    if (settings.checksum && app.updateInfoSource() == UpdateInfoSourceVersionedCask) {
        const auto cask = app.updateInfoCask();
        const QString sha = cask ? CaskHelper::getSHA256FromCaskfile(cask->caskfileContents()) : QString();
        if (!sha.isEmpty() && sha != QLatin1String(":no_check"))
            lines << makeLocalizedString("✅ Download Checksum verification: %@", sha);
    }
    return lines;
}

} // namespace UpdateButtonRules
