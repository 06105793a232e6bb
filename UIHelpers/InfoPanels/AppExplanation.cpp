// The explanation of an application's update beside its release notes, and the
// information overlay that shows it when the notes are a vendor's web page.
#include "UIHelpers/InfoPanels/AppInfoPanelHelper.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/StartupGlobals.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Platform/Application.h"
#include "Sources/CGIInfoHelper.h"
#include "UIHelpers/Blocks/Colors.h"
#include "UIHelpers/InfoPanels/SafeHTML.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

using namespace marlo;

// statusLine writes this run of 46 underscores and makeInformationOverlayText searches for the
// same run, so both must keep taking it from here.
QString AppInfoPanelHelper::statusSeparator() { return QString(46, QLatin1Char('_')); }
// The QPointer turns null when the view is deleted, which _setupInformationOverlay relies on.
QPointer<QTextEdit> AppInfoPanelHelper::additionalInfoScrollView;

namespace {

// The status markers a fragment begins with.
const QString kCheckMark = QStringLiteral("\u2705");
// The variation selector U+FE0F is part of the marker. statusLine has to write both code points,
// or the overlay does not recognise its line.
const QString kWarningSign = QStringLiteral("\u26A0\uFE0F");
const QString kProhibitedSign = QStringLiteral("\U0001F6AB");
// The zero-width space after the clock is part of the marker too, so the literal in statusLine
// must keep it.
const QString kClock = QStringLiteral("\U0001F554\u200B");

// The product website's FAQ page with the anchor.
QString faqAddress(const QString &anchor)
{
    // A slash is added where the address lacks one, so it gives the same link with or without a
    // final slash.
    QString site = CGIInfoHelper::websiteURL().toString();
    if (!site.endsWith(QLatin1Char('/'))) site += QLatin1Char('/');
    return site + QStringLiteral("velkora/faq.html#") + anchor;
}

// The presence of the entry counts, not its value: a stored false is valid and passes as well.
bool entryHas(const QVariant &value) { return value.isValid(); }

// The file name without its extension, lower-cased, letters only.
QString lettersOf(const QString &name)
{
    // The caller has already cut the extension. Dropping digits and signs means that "Editor 4"
    // and "editor-5" both become "editor", so a new version number in a name is not taken for a
    // new name.
    return stringByDeletingCharactersInSet(name.toLower(), nonLetterCharacterSet);
}

QString duplicateList(const AppInfo &app)
{
    // Path and version are escaped one by one, because the list goes into the page as markup and
    // its own line breaks must stay tags.
    QStringList entries;
    for (const auto &other : app.duplicateInstallations()) {
        const auto installed = other->installedVersion();
        entries.append(makeString("%@ (v: '%@')", SafeHTML::escaped(other->path()),
                                  SafeHTML::escaped(installed ? installed->distinguishableVersion() : QString())));
    }
    return entries.join(QStringLiteral("<br>"));
}

// The status line around the notes when no update is offered.
QString statusLine(const AppInfo &app, const QString &notes)
{
    const auto mas = app.updateInfoMAS();
    // Stays 0 when there is no store record or the record gives no reason.
    const qint64 dropReason = mas && mas->dropReason().isValid() ? mas->dropReason().toLongLong() : 0;
    const bool fromStore = app.updateInfoSource() == UpdateInfoSourceMacAppStore;
    // The first match wins: an ignored update is reported as ignored even if the store record also
    // has a drop reason. Whatever matches none of the three tests ends as up-to-date.
    if (app.hasIgnoredUpdate())
        return makeLocalizedString("\u26A0\uFE0F <b>This app has updates which are ignored</b><br>%@<br>%@",
                                   AppInfoPanelHelper::statusSeparator(), notes);
    if (fromStore && dropReason == MASDropReasonNeedsNewerOS)
        return makeLocalizedString("\U0001F6AB <b>There is an update but it is incompatible with your system</b><br>%@<br>%@",
                                   AppInfoPanelHelper::statusSeparator(), notes);
    if (fromStore && dropReason == MASDropReasonHiddenMinorUpdate)
        return makeLocalizedString("\u200B\U0001F554\u200B <b>There is a minor update which is hidden due to your settings</b><br>%@<br>%@",
                                   AppInfoPanelHelper::statusSeparator(), notes);
    return makeLocalizedString("\u2705 <b>This app is already up-to-date</b><br>%@<br><br>%@", AppInfoPanelHelper::statusSeparator(),
                               notes);
}

} // namespace

// Paragraphs are added in a fixed order: the record's own note, duplicates, a changed name, staged
// rollout, then at most one paragraph about the store, the identifier or a paid upgrade. Without
// an update the result goes under a status line. With an update and nothing to say it is an empty
// string.
QString AppInfoPanelHelper::setupAppExplanation(const AppInfo &app)
{
    const ConfigFileEntry entry = app.configFileEntry();
    QString text = QStringLiteral("");

    const QString note = app.updateExplanation();
    if (!note.isEmpty())
        text = makeLocalizedString("%@<font class='red'>Velkora Upgrade Explanation: %@</font><br><br>", QStringLiteral(""),
                                   SafeHTML::sanitized(note));

    // A list of one is not a duplicate. AppFeedbackPanelHelper::duplicateInstallations uses the
    // same threshold.
    if (app.duplicateInstallations().size() >= 2) {
        // The remark brings its own leading space, because its placeholder directly follows the
        // word "confusion". Otherwise an empty string fills the placeholder.
        const QString remark =
            defaultInt(QStringLiteral("SelectFilter")) != 0
                ? localized(QStringLiteral(" especially since you have opted to only display 'Outdated Apps' which will hide all up-to-date installations of this app"))
                : QStringLiteral("");
        // The text so far is passed as the first argument, so this assignment keeps the note in
        // front instead of replacing it.
        text = makeLocalizedString(
            "%@<font class='indigo'>Velkora Tip: You seem to have this app installed multiple times. If you are not aware "
            "of this, this could be a source of confusion%@. Velkora detected the following installations: "
            "<br>%@</font><br><br>",
            text, remark, duplicateList(app));
    }

    // A difference in case alone, such as "org.Tool" and "org.tool", does not count as a changed
    // identifier, even when the record says it changed.
    const bool identifierChanged =
        app.didChangeBundleID() && app.bundleIdentifier().toLower() != app.originalBundleIdentifier().toLower();
    const QString path = app.path();
    // Tells where the installed copy came from, and the receipt folder alone is enough. The
    // variable of the same name in statusLine asks which source supplied the update information,
    // so the two can differ.
    const bool fromStore = QFileInfo::exists(path + QStringLiteral("/Contents/_MASReceipt/receipt")) ||
                           QFileInfo::exists(path + QStringLiteral("/Contents/_MASReceipt/"));

    // completeBaseName cuts only the last suffix: "Editor 2.5.app" gives "Editor 2.5", not "Editor
    // 2".
    const QString oldName = QFileInfo(path).completeBaseName();
    const QString newName = app.newestFilesystemName();
    // If either name is empty there is nothing to compare, and no change is reported.
    const bool nameChanged = !oldName.isEmpty() && !newName.isEmpty() && lettersOf(oldName) != lettersOf(newName);
    if (nameChanged)
        text += makeLocalizedString(
            "<font class='blue'>Velkora Upgrade Info: the Name of this app has changed from '%@' to '%@', which could "
            "signify a major upgrade or that the app has been replaced by a new app with another name. Please read our "
            "policy on what Velkora will display as the latest version <a href='%@'>here</a></font><br><br>",
            SafeHTML::escaped(oldName), SafeHTML::escaped(newName), SafeHTML::escaped(faqAddress(QStringLiteral("LATESTVERSION"))));

    // This is a code and not a flag: 0 means no update, and the branches below tell several
    // nonzero kinds apart.
    const quint8 hasUpdate = app.hasUpdate();
    if (hasUpdate != 0 && entryHas(entry.appUsesStagedUpdates()))
        text += makeLocalizedString(
            "<font class='blue'>Velkora Update Info: according to our information updates for this app are rolled out in "
            "a 'staging' manner so the update may not be available for you yet. If you cannot find the update please "
            "check back later. More information about 'staged updates' is available <a href='%@'>here</a>.</font><br><br>",
            SafeHTML::escaped(faqAddress(QStringLiteral("TOOSOON"))));

    // The order of this chain matters because one branch at most is taken. This one needs the
    // plain update code, a store copy and a changed identifier together.
    if (hasUpdate == UpdateAvailable && fromStore && identifierChanged) {
        text += localized(QStringLiteral(
            "<font class='red'>Velkora Upgrade Info: the newest version of this app has been uploaded into the 'Mac App "
            "Store' as a separate app. This is often done because Apple disallows paid upgrades on the Mac App Store. To "
            "upgrade to the latest version, you'll have to 1.) download or purchase the newest version of the app and 2.) "
            "make sure to delete the old version of the app</font><br><br>"));
    } else if (hasUpdate == SpecialUpdateFromOOM2MAS) {
        text += localized(QStringLiteral(
            "<font class='red'>Velkora Upgrade Info: while you've downloaded this app from outside the 'Mac App Store', it "
            "seems that the newest version of this app is now available only in the 'Mac App Store'</font><br><br>"));
    } else if (hasUpdate != 0 && entryHas(entry.hadLatestVersionAvailableInAppstore())) {
        // Tested before the move out of the store, so a record with this entry gets this paragraph
        // even when its code is SpecialUpdateFromMAS2OOM.
        text += localized(QStringLiteral(
            "<font class='red'>Velkora Update Info: the latest version of this app was available exclusively in the 'Mac "
            "App Store'. Since this app is not available in the 'Mac App Store' anymore, and the latest version was never "
            "available anywhere else, it may be impossible to actually download this version from anywhere.</font><br><br>"));
    } else if (hasUpdate == SpecialUpdateFromMAS2OOM) {
        text += localized(QStringLiteral(
            "<font class='red'>Velkora Upgrade Info: while you've downloaded this app from the 'Mac App Store', it seems "
            "that the newest version of this app is now available only outside the 'Mac App Store'</font><br><br>"));
    } else if (!nameChanged) {
        // Reached only without a name change, whose paragraph already speaks of a major upgrade.
        // The update code is not tested here, so an identifier change can also be explained
        // beneath the status line of an app without an update.
        if (identifierChanged) {
            text += makeLocalizedString(
                "<font class='blue'>Velkora Upgrade Info: the 'Bundle Identifier' of this app has changed from '%@' to "
                "'%@', which often signifies a major upgrade. Please read our policy on what Velkora will display as the "
                "latest version <a href='%@'>here</a></font><br><br>",
                SafeHTML::escaped(app.realOriginalBundleIdentifier()), SafeHTML::escaped(app.realBundleIdentifier()),
                SafeHTML::escaped(faqAddress(QStringLiteral("LATESTVERSION"))));
        } else if (app.couldBePaidUpgrade() && app.updateExplanation().isNull()) {
            // A null explanation is required, so a record with a note of its own does not get this
            // general guess on top.
            text += AppInfoServices::isLaunchUpdaterApp(app)
                        ? localized(QStringLiteral(
                              "<font class='blue'>Velkora Upgrade Info: This update seems to be to a major new app "
                              "version. It may not be picked up by the updater in the usual way unless you explicitely "
                              "purchase the new version.</font><br><br>"))
                        : localized(QStringLiteral(
                              "<font class='blue'>Velkora Upgrade Info: This update seems to be to a major new app "
                              "version. If this is a commercial app, the update may require a new license.</font><br><br>"));
        }
    }

    // statusLine takes the collected paragraphs as its notes and puts its heading and the
    // separator in front of them.
    if (hasUpdate == 0) return statusLine(app, text);
    return text;
}

// ---- the information overlay

void AppInfoPanelHelper::makeInformationOverlayText(const QString &explanation, QTextDocument &document, bool dark)
{
    const QString html = escapedForHTML(explanation);
    const QColor textColor = dark ? QColor(Qt::white) : QColor(Qt::black);
    auto fontOfSize = [](int size) {
        QFont font(QStringLiteral("Helvetica"), size);
        // The fallback replaces the whole font, so the size has to be set again. The medium weight
        // applies to the fallback alone.
        if (!QFontDatabase::hasFamily(QStringLiteral("Helvetica"))) {
            font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
            font.setPointSize(size);
            font.setWeight(QFont::Medium);
        }
        return font;
    };
    // Chooses between two layouts: with a marker the status line is rebuilt as a heading, without
    // one the text goes under a general heading. The marker may stand anywhere in the text.
    const bool hasMarker = html.contains(kCheckMark) || html.contains(kWarningSign) || html.contains(kProhibitedSign) ||
                           html.contains(kClock);
    QTextCharFormat whole;
    whole.setForeground(textColor);
    if (!hasMarker) {
        const QString heading = escapedForHTML(localized(QStringLiteral("IMPORTANT INFORMATION:")));
        document.setHtml(makeString("%@<br>%@", heading, html));
        whole.setFont(fontOfSize(12));
        QTextCursor all(&document);
        all.select(QTextCursor::Document);
        // Merging puts this colour and font over those from the markup, while properties that
        // `whole` does not set, such as link targets, stay.
        all.mergeCharFormat(whole);
        // The heading alone in red: its characters lose every other attribute.
        QTextCursor head(&document);
        head.setPosition(0);
        // Measured on the unescaped heading, since cursor positions count shown characters and not
        // markup. The English heading has 22, so 0 to 22 is selected.
        head.setPosition(int(localized(QStringLiteral("IMPORTANT INFORMATION:")).size()), QTextCursor::KeepAnchor);
        QTextCharFormat red;
        red.setForeground(Colors::systemRed());
        // Has to come after the merge above, which would otherwise paint the heading in the text
        // colour again.
        head.setCharFormat(red);
        return;
    }

    document.setHtml(html);
    // The status line up to the end of the separator becomes the status heading.
    QString heading;
    // hasMarker guarantees one of the four signs, so the last branch can take the warning sign
    // without testing for it.
    if (html.contains(kCheckMark)) heading = localized(QStringLiteral("\n\u2705 This app is already up-to-date\n\n"));
    else if (html.contains(kProhibitedSign))
        heading = localized(QStringLiteral("\n\U0001F6AB There is an update but it is incompatible with your system\n\n"));
    else if (html.contains(kClock))
        heading = localized(QStringLiteral("\n\U0001F554\u200B There is a minor update which is hidden due to your settings\n\n"));
    else heading = localized(QStringLiteral("\n\u26A0\uFE0F This app has updates which are ignored\n\n"));
    // The plain text has one character for each document position, line breaks included, so an
    // index found in it can serve as a cursor position.
    const QString plain = document.toPlainText();
    const qsizetype separator = plain.indexOf(statusSeparator());
    QTextCursor cursor(&document);
    cursor.setPosition(0);
    // Selects from the start through the separator: one found at 33 gives 0 to 79, as 33 + 46 =
    // 79. insertText then replaces the selection.
    if (separator >= 0) cursor.setPosition(int(separator + statusSeparator().size()), QTextCursor::KeepAnchor);
    cursor.insertText(heading);   // without a separator the heading goes in front

    // Applied after the heading is inserted, so that the heading takes the colour and size as
    // well.
    whole.setFont(fontOfSize(13));
    QTextCursor all(&document);
    all.select(QTextCursor::Document);
    all.mergeCharFormat(whole);
    // The heading in bold, up to the first empty line.
    const qsizetype boldEnd = document.toPlainText().indexOf(QStringLiteral("\n\n"));
    // The single break that opens the heading is no empty line, so the search passes over it and
    // stops at the double break behind the heading.
    QTextCursor bold(&document);
    bold.setPosition(0);
    // characterCount includes the closing paragraph mark, so the last position a cursor can take
    // is one less.
    bold.setPosition(int(boldEnd >= 0 ? boldEnd : document.characterCount() - 1), QTextCursor::KeepAnchor);
    QTextCharFormat boldFormat;
    QFont boldFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    boldFont.setPointSize(13);
    boldFont.setBold(true);
    boldFormat.setFont(boldFont);
    // The merge changes the font and leaves the text colour set above.
    bold.mergeCharFormat(boldFormat);
}

void AppInfoPanelHelper::_setupInformationOverlay(const QString &explanation)
{
    QTextEdit *view = additionalInfoScrollView;
    if (!view) return;
    view->show();
    QTextDocument *document = view->document();
    // The colours are written into the document for the appearance of this moment. After a switch
    // between light and dark the text has to be made again.
    makeInformationOverlayText(explanation, *document, Platform::Application::effectiveAppearanceIsDark());
    // The breaks that close the explanation leave no empty lines under its text.
    QTextCursor end(document);
    // Breaks count as space characters too. The loop goes back one character at a time and stops
    // at the first visible one, or at position 0 when the text is blank.
    end.movePosition(QTextCursor::End);
    while (end.position() > 0 && document->characterAt(end.position() - 1).isSpace()) end.deletePreviousChar();
}
