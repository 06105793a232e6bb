// Filling the information sheet's fields for one application.
#include "UIHelpers/InfoPanels/AppInfoPanelHelper.h"

#include "Installation/LaunchUpdaterHelper.h"
#include "Inventory/ConfigFileInventoryLookup.h"
#include "Inventory/InfoPlistHelper.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZURLButton.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/DateHelpers.h"
#include "Marlolib/Marlolib/DictionaryHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/Bundle.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/CaskHelper.h"
#include "UIHelpers/Blocks/TooltipControls.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QUrl>

using namespace marlo;

namespace {

// The text is localised, so a field cannot be tested for "N/A" by comparing it with the English
// literal. The link buttons look for an address scheme instead (see isAddress).
QString na() { return localized(QStringLiteral("N/A")); }
QString synthesized() { return localized(QStringLiteral("  [synthesized]")); }

// Tests presence, not truth: a setting stored as false or 0 is still a valid QVariant and counts
// as set. Every use of isSet below, the platinum test among them, follows this rule.
bool isSet(const QVariant &value) { return value.isValid(); }

// Gives a null text both for an invalid date and for the distant-past placeholder of the
// application record, so that callers can test the result with isEmpty and choose their own
// substitute: "N/A", the feed's own date text or a blank field.
QString shortDate(const QDateTime &date)
{
    if (!date.isValid() || date <= AppInfo::distantPast()) return QString();
    return shortDateString(date);
}

// Shows a text in a field of any of the sheet's kinds.
void setFieldText(QWidget *field, const QString &text)
{
    if (!field) return;
    // The tooltip field is tried first, so that its own setter takes the text even if the class
    // also passes for one of the plain kinds below. A widget of some other kind is left untouched.
    if (auto *tooltipField = qobject_cast<QZTooltipTextField *>(field)) tooltipField->setStringValue(text);
    else if (auto *line = qobject_cast<QLineEdit *>(field)) line->setText(text);
    else if (auto *label = qobject_cast<QLabel *>(field)) label->setText(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(field)) button->setText(shownAsWritten(text));
}

// Reads back what setFieldText put into a field. The group fillers use it to make a link button
// open exactly what the field beside it shows, so the field has to be filled before its link. A
// null widget or an unknown kind gives a null text.
QString fieldText(QWidget *field)
{
    if (auto *line = qobject_cast<QLineEdit *>(field)) return line->text();
    if (auto *label = qobject_cast<QLabel *>(field)) return label->text();
    // Qt takes a single ampersand in a button's text as the shortcut marker and a doubled one as
    // the character itself. The doubled form is undone here: a button holding "A && B" reads back
    // as "A & B".
    if (auto *button = qobject_cast<QAbstractButton *>(field)) return button->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    return QString();
}

// The views of one part of the sheet, by tag; a missing field is skipped.
class Fields {
public:
    explicit Fields(QWidget *view) : m_view(view) {}
    // The search stays inside the one view given. Both tabs use the tags 1 to 9, so a Fields
    // object has to be built on a tab, not on the whole sheet, to reach the right copy.
    QWidget *operator[](int tag) const { return m_view ? assertedViewWithTag(m_view, tag) : nullptr; }
    void setText(int tag, const QString &text) const { setFieldText((*this)[tag], text); }
    QString text(int tag) const { return fieldText((*this)[tag]); }
    void setToolTip(int tag, const QString &tip) const
    {
        if (QWidget *view = (*this)[tag]) view->setToolTip(tip);
    }
    // A link button's target, and its tooltip when given.
    void setLink(int tag, const QString &target, std::optional<QString> tip = std::nullopt) const
    {
        // Does nothing when the tag is missing or belongs to another kind of widget. Without a tip
        // the button's present tooltip stays; an empty tip, by contrast, clears it. The button is
        // also disabled when the target has no scheme, so a target left from an earlier
        // application cannot linger behind an active button.
        auto *button = qobject_cast<QZURLButton *>((*this)[tag]);
        if (!button) return;
        button->targetURL = target;
        button->setEnabled(isAddress(target));
        if (tip) button->setToolTip(*tip);
    }
    // A link button can be pressed only with an address to open ("N/A" and an
    // empty field have none).
    static bool isAddress(const QString &target) { return !QUrl(target).scheme().isEmpty(); }
    void setTitle(int tag, const QString &title) const
    {
        if (auto *button = qobject_cast<QAbstractButton *>((*this)[tag])) button->setText(shownAsWritten(title));
    }
    // An empty name, or a name that yields no image, removes the icon. This matters because the
    // sheet is reused: the icon of the application shown before would otherwise remain.
    void setImage(int tag, const QString &imageName) const
    {
        auto *button = qobject_cast<QAbstractButton *>((*this)[tag]);
        if (!button) return;
        const QImage image = imageName.isEmpty() ? QImage() : imageNamed(imageName);
        button->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
    }

private:
    QWidget *m_view;
};

// A value that counts only as a non-empty text; "N/A" otherwise. Localised either way.
QString infoValue(const InfoDictionary &info, const QString &key, bool *present = nullptr)
{
    // The type is checked as well as the content: a property list that holds the version as the
    // number 42 instead of the text "42" gives "N/A" and sets present to false.
    const QVariant value = info.value(key);
    const bool ok = value.typeId() == QMetaType::QString && !value.toString().isEmpty();
    if (present) *present = ok;
    return localized(ok ? value.toString() : QStringLiteral("N/A"));
}

// The bundle's facts in one tab.
void fillBundleFacts(const Fields &fields, const AppInfo &app, const InfoDictionary &info)
{
    // Called once for each tab with the same facts. Each of the tags 1 to 9 is written on every
    // call, with "N/A" where a fact is missing, so nothing of the previous application survives in
    // the reused sheet.
    const ConfigFileEntry entry = app.configFileEntry();
    const QString display = app.displayName();
    const QString name = app.filesystemName();
    // The two names are shown together only when they really differ. Name "Foo" with display name
    // "Foo.app" shows "Foo", because the display name without its last extension matches; name
    // "Foo" with display name "Bar" shows "Bar (Foo)".
    const bool sameName = name == display || name == QFileInfo(display).completeBaseName();
    fields.setText(1, sameName ? name : makeString("%@ (%@)", display, name));

    fields.setText(2, infoValue(info, QStringLiteral("CFBundleGetInfoString")));
    bool hasValue = false;
    QString version = infoValue(info, QStringLiteral("CFBundleShortVersionString"), &hasValue);
    // The marker is added only to a real value, so that "N/A" never carries it. The general fix-up
    // setting marks both version and build; each of the two copy settings marks just its own
    // field.
    if (hasValue && (isSet(entry.shouldFixupVersionInformation()) || isSet(entry.shouldCopyGIStoSVS()))) version += synthesized();
    fields.setText(3, version);
    // The flag is written anew by this call, so the test that follows concerns the build and no
    // longer the version.
    QString build = infoValue(info, QStringLiteral("CFBundleVersion"), &hasValue);
    if (hasValue && (isSet(entry.shouldFixupVersionInformation()) || isSet(entry.shouldCopyGIStoBV()))) build += synthesized();
    fields.setText(4, build);

    const QString date = shortDate(InfoPlistHelper::getExecutableCreationDate(app.path(), info));
    // The tilde presents the date as approximate. The empty case is tested first, since a tilde
    // with nothing behind it would otherwise be shown.
    fields.setText(5, date.isEmpty() ? na() : makeString("~ %@", date));
    fields.setText(6, infoValue(info, QStringLiteral("NSHumanReadableCopyright")));
    const QString minimum = app.minimumOS();
    fields.setText(7, minimum.isEmpty() ? na() : minimum);

    // The condition groups as (changed or has a base identifier), then the choice: either one
    // alone is enough to show the original identifier instead of the current one. The result
    // appears only in the tooltip of the location field, with the marker when the identifier was
    // fixed up.
    QString identifier = app.didChangeBundleID() || !app.baseBid().isEmpty() ? app.realOriginalBundleIdentifier()
                                                                            : app.bundleIdentifier();
    if (app.didFixupBundleID()) identifier += synthesized();
    if (QWidget *location = fields[8]) {
        // The field may show the path cut in the middle: the tooltip holds it
        // whole, above the bundle identifier.
        setFieldText(location, app.path());
        location->setToolTip(app.path() + QLatin1Char('\n') + identifier);
    }
    // The text is copied first because replace works in place. "Developer ID Application: Foo"
    // becomes "Developer ID: Foo"; a signature of another form passes unchanged.
    const QString signature = QString(app.codesignSignature()).replace(QStringLiteral("Developer ID Application"), QStringLiteral("Developer ID"));
    fields.setText(9, signature.isEmpty() ? na() : signature);
}

// ---- the source groups

void fillAppStoreGroup(const Fields &f, const AppInfo &app)
{
    // The store record can be null. Its fields are then still written, with empty texts, "N/A" or
    // 0.00 MB, so that the values of the application shown before are overwritten.
    const auto mas = app.updateInfoMAS();
    const ConfigFileEntry entry = app.configFileEntry();
    const auto newest = app.newestVersion();
    f.setText(100, mas ? mas->trackName() : QString());
    QString version = newest ? newest->svs() : QString();
    // Unlike the marker settings of the bundle facts, this one is judged by its number: absent
    // counts as 0, and only exactly 1 adds the marker.
    if (ConfigFileInventoryLookup::integerOfEntryValue(entry.shouldFixupAppstore()).value_or(0) == 1) version += synthesized();
    f.setText(101, version);
    f.setText(102, mas ? mas->formattedPrice() : QString());
    // The size arrives in bytes and is divided by 1024 * 1024: 52428800 bytes give 50.00 MB.
    const double megabytes = mas ? double(mas->fileSizeBytes().toLongLong()) / 1048576.0 : 0.0;
    f.setText(103, makeLocalizedString("%.2f MB (compressed)", megabytes));
    f.setText(104, mas ? mas->sellerName() : QString());
    // The average decides whether a rating is shown at all. With an average but no count, the
    // count reads "0"; with a count but no average, the field is "N/A".
    if (mas && mas->averageUserRating().isValid())
        f.setText(105, makeLocalizedString("%.1f Stars (%@ Ratings)", mas->averageUserRating().toDouble(),
                                           mas->userRatingCount().isValid() ? mas->userRatingCount().toString() : QStringLiteral("0")));
    else f.setText(105, na());
    f.setText(106, shortDate(app.newestReleaseDate()));
    f.setText(107, mas ? mas->minimumOsVersion() : QString());
    f.setText(108, mas ? mas->sellerUrl() : QString());
    // Read back from field 108, which has to be filled first. An empty seller address leaves the
    // button disabled.
    f.setLink(121, f.text(108));
    const QString store = mas ? mas->trackViewUrl() : QString();
    // The button opens the store address whole, query included; only the tooltip is cut at the
    // first question mark.
    f.setLink(130, store, store.contains(QLatin1Char('?')) ? store.section(QLatin1Char('?'), 0, 0) : QString());
    f.setToolTip(110, localized(QStringLiteral("This information is provided directly by Apple's Mac App Store where this app is available.")));
    f.setToolTip(111, localized(QStringLiteral(
        "Since this info is provided directly by the Mac App Store it should be 100% accurate. The only possible (but very "
        "rare) problems are:\n1.) The Mac App Store can take up to 24 hours to make released updates available, depending "
        "on the country. However, Velkora tries to ask the Mac App Store of your local country for information to minimize "
        "possible discrepancies\n2.) In very rare cases the Mac App Store has allowed apps to have different version "
        "information in-app than in-store. This can cause an up-to-date app to show up as having an update available.")));
    f.setToolTip(112, localized(QStringLiteral(
        "Velkora cannot update any apps that are available only in the Mac App Store but it should be straightforward to "
        "update them using the Mac App Store. Note that if you click the 'Open AppStore' button in Velkora then Velkora "
        "should automatically know once the app is updated.")));
}

// A text of the appcast record: empty when absent, "N/A" for "(null)".
QString appcastText(const QString &value)
{
    // A null text means that the record lacks the value, while "(null)" is a literal text found in
    // the record. The two are kept apart: the first shows a blank field, the second "N/A". An
    // empty text that is not null passes through as it is.
    if (value.isNull()) return QStringLiteral("");
    return value == QLatin1String("(null)") ? na() : value;
}

void fillAppcastGroup(const Fields &f, const AppInfo &app)
{
    // Fields 304 and 333 are written before the links 320 and 334, which read them back. The
    // homepage is not known here: its field is blanked at the end and filled later by
    // populateInfoPanel.
    const auto sparkle = app.updateInfoSparkle();
    const ConfigFileEntry entry = app.configFileEntry();
    const QString released = shortDate(app.newestReleaseDate());
    // The application's own release date wins. Only when it yields nothing is the feed's date
    // shown, and then as the feed wrote it, without reformatting.
    f.setText(301, !released.isEmpty() ? released : appcastText(sparkle ? sparkle->pubDate() : QString()));
    f.setText(302, appcastText(sparkle ? sparkle->shortVersionString() : QString()));
    f.setText(303, appcastText(sparkle ? sparkle->bundleVersion() : QString()));
    f.setText(304, appcastText(sparkle ? sparkle->downloadURL() : QString()));
    // An invalid value stands for an unknown size and shows as "N/A". A size of 0 is valid and
    // would read 0.00 MB.
    const QVariant size = sparkle ? sparkle->downloadSize() : QVariant();
    f.setText(305, size.isValid() ? makeLocalizedString("%.2f MB (compressed)", size.toDouble() / 1048576.0) : na());
    f.setText(306, sparkle && !sparkle->downloadSignatureDSA().isNull() ? sparkle->downloadSignatureDSA() : QStringLiteral(""));
    const QString minimum = sparkle ? sparkle->minimumSystemVersion() : QString();
    // The feed's own requirement comes first. Otherwise the configured value is taken as the
    // number after "10.": 13 gives "macOS 10.13". With neither, the field is "N/A".
    if (!minimum.isNull() && minimum != QLatin1String("(null)")) f.setText(307, minimum);
    else if (isSet(entry.feedHasOSDependency())) f.setText(307, makeString("macOS 10.%@", entry.feedHasOSDependency()));
    else f.setText(307, na());

    const QString notesLink = sparkle ? sparkle->releaseNotesLink() : QString();
    // The feed's link takes precedence over the configured address.
    const QString notes = !notesLink.isEmpty() ? notesLink : entry.releasenotesURL().toString();
    const QString domain = AppInfoPanelHelper::productWebsiteDomain();
    // Notes on the product's own website are shown as "N/A". The test for an empty domain is
    // needed because contains is true for an empty text: without it, an unknown domain would hide
    // every address. The link set from this field is then disabled, as "N/A" has no scheme.
    f.setText(333, notes.isEmpty() || (!domain.isEmpty() && notes.contains(domain)) ? na() : notes);
    f.setLink(334, f.text(333), f.text(333));
    f.setLink(320, f.text(304), f.text(304));
    const QString feed = entry.feedURL().toString();
    f.setLink(330, feed, feed);
    // The button carries the feed address as an associated value. Without a feed it is given an
    // invalid value rather than an empty text, which also replaces the address of the application
    // shown before.
    if (QWidget *button = f[310]) setAssociatedValue(button, feed.isNull() ? QVariant() : QVariant(feed));
    f.setToolTip(310, localized(QStringLiteral(
        "The information about this update has been provided directly by the vendor of this application via a so-called "
        "'app-cast feed'.")));
    f.setToolTip(311, localized(QStringLiteral(
        "Since this info is provided directly by the vendor of this application it should be 100% accurate and be "
        "available at the very moment that the update is 'released'. The only possible (but very rare) problems "
        "are:\n1.) If the developer of the app forgets to update the 'app-cast' an update will not show up inside "
        "Velkora and in the 'Check for Updates' function built into the app itself.\n2.) Some developers of popular "
        "apps do a 'staged rollout' to make sure that not all users update at the same time. This could cause delays of "
        "a few days for the update to show up.\n3.) Sometimes a developer abandons an 'app-cast' and moves to "
        "alternative methods of distributing or updating apps.\nIf you are sure the update-info for this app is "
        "out-of-date, please let us know through the 'Report App Feedback' feature.")));
    f.setToolTip(312, localized(QStringLiteral(
        "All apps with app-casts should be updatable full-automatically using Velkora. If the update does not work please "
        "let us know through the 'Report App Feedback' feature.")));
    // Blanked now because the homepage arrives later, if at all; the previous application's
    // address would otherwise stay visible.
    f.setText(308, QStringLiteral(""));
}

// Whose cask facts (download, checksum, release notes) the cask group's fields
// hold: a property of the sheet's first tab, which lives as long as the sheet.
const char *const kCaskFactsOwner = "caskFactsOwner";
// Path and identifier together name the owner: two copies of one application in different folders
// count as different, and so does another application put at the same path.
QString caskFactsOwner(const AppInfo &app) { return app.path() + QLatin1Char('|') + app.bundleIdentifier(); }

// The cask group's fields that need the cask text. Without a text, the download,
// checksum and release notes stay as they are.
void fillCaskGroupFromText(QWidget *tab, const Fields &f, const AppInfo &app, const QString &text)
{
    // Runs on the main thread once the background fetch has ended, with an empty text if the fetch
    // failed. Everything that does not depend on the text is written in either case.
    const auto cask = app.updateInfoCask();
    const ConfigFileEntry entry = app.configFileEntry();
    const QString newestName = app.newestFilesystemName();
    f.setText(200, newestName.isEmpty() ? na() : newestName);
    f.setText(201, cask ? cask->recoveredShortVersionString() : QString());
    f.setText(202, cask ? cask->recoveredBundleVersion() : QString());
    f.setText(233, shortDate(app.newestReleaseDate()));
    // The owner is recorded only together with fresh facts. populateInfoPanel compares it at the
    // next opening to decide whether the three fields may keep their text, so writing one without
    // the other would let them show another application's facts.
    if (!text.isEmpty()) {
        f.setText(204, CaskHelper::getDownloadURLFromCaskfile(text));
        const QString sha = CaskHelper::getSHA256FromCaskfile(text);
        f.setText(205, sha.isEmpty() ? na() : sha);
        const QString notes = entry.releasenotesURL().toString();
        const QString domain = AppInfoPanelHelper::productWebsiteDomain();
        f.setText(206, notes.isEmpty() || (!domain.isEmpty() && notes.contains(domain)) ? na() : notes);
        tab->setProperty(kCaskFactsOwner, caskFactsOwner(app));
    }
    // The requirement is not among the facts that are kept: without a cask text it falls back to
    // "N/A", even when the download field still holds its earlier value.
    const QString requirement = text.isEmpty() ? QString() : CaskHelper::getOSRequirementOfMatchingVariantFromCaskfile(text);
    f.setText(207, requirement.isEmpty() ? na() : requirement);
    // Both links are rebuilt from the fields, whether these were just filled or kept from before.
    // After a failed fetch with cleared fields the texts are empty and the buttons are disabled.
    f.setLink(220, f.text(204), f.text(204));
    f.setLink(221, f.text(206));
    f.setText(215, localized(QStringLiteral("(Velkora Team)")));
    f.setToolTip(210, localized(QStringLiteral("The information about this update has been collected by the Velkora-Team.")));
    f.setTitle(211, localized(QStringLiteral("Platinum")));
    f.setToolTip(211, localized(QStringLiteral(
        "Since this info has been collected by the awesome team behind Velkora, it should be 100% accurate. If you notice "
        "that this information is not correct or the update installs a different version than displayed here let us know "
        "through the 'Report App Feedback' feature.")));
    f.setToolTip(212, localized(QStringLiteral(
        "All apps with this type of information should be updatable full-automatically using Velkora. If the update does "
        "not work please let us know through the 'Report App Feedback' feature.")));
}

void fillDatabaseGroup(const Fields &f, const AppInfo &app)
{
    // The record can be null; the texts taken from it are then empty and the number of users reads
    // "0".
    const auto db = app.updateInfoDB();
    const ConfigFileEntry entry = app.configFileEntry();
    const QString newestName = app.newestFilesystemName();
    const QString count = db && db->duplicateCount().isValid() ? db->duplicateCount().toString() : QStringLiteral("0");
    f.setText(400, newestName.isEmpty() ? na() : newestName);
    f.setText(401, db ? db->getInfoString() : QString());
    f.setText(402, db ? db->shortVersionString() : QString());
    f.setText(403, db ? db->bundleVersion() : QString());
    f.setText(430, shortDate(app.newestReleaseDate()));
    f.setText(405, makeLocalizedString("%@ Velkora users use this version", count));
    f.setText(406, db ? db->humanReadableCopyright() : QString());
    f.setText(407, db ? db->minimumSystemVersion() : QString());
    // Decides the rating shown by 411 and 415. Both branches set title, icon and tooltip in full,
    // since the button may still hold those of the other rating from an earlier opening.
    const bool platinum = isSet(entry.isPlatinumSupportApp());
    f.setText(415, platinum ? localized(QStringLiteral("(Velkora Platinum DB)")) : localized(QStringLiteral("(Velkora DB)")));
    f.setToolTip(410, makeLocalizedString(
                          "This version is in use by %@ other Velkora users and has been submitted to and retrieved from the "
                          "Velkora database.",
                          count));
    if (platinum) {
        f.setTitle(411, localized(QStringLiteral("Platinum")));
        f.setImage(411, QStringLiteral("icon_mainwindow_info_2"));
        f.setToolTip(411, localized(QStringLiteral(
            "Information about this update has been submitted by other users of Velkora. Since this app is on our "
            "'platinum support list', we have added special support to make sure that no beta-versions of this app are "
            "ever added to our database. Therefore this information should be 100% correct.")));
    } else {
        f.setTitle(411, localized(QStringLiteral("Silver")));
        f.setImage(411, QString());
        f.setToolTip(411, localized(QStringLiteral(
            "Information about this update has been submitted by other users of Velkora. This is generally accurate for "
            "nearly all apps, however, in some cases there can be problems:\n1.) Some apps publish beta releases that "
            "cannot be filtered automatically.\n2.) Some apps have broken version numbers that cannot be compared.\n3.) "
            "Some apps are so unpopular that there are no users that have the most recent version installed.\nIf you are "
            "sure this version information is not correct then please let us know through the 'Report App Feedback' "
            "feature.")));
    }
    // Cleared up front because only one of the three cases below, the one with a known reason,
    // sets an icon.
    f.setImage(412, QString());
    // The updater test comes first: an application with its own updater shows that hint even if an
    // explanation for not being updatable is configured as well.
    if (LaunchUpdaterHelper::isLaunchUpdaterApp(app)) {
        f.setTitle(412, localized(QStringLiteral("Update with Updater-App")));
        f.setToolTip(412, localized(QStringLiteral(
            "Velkora cannot update this app directly but can offer you to launch the vendor-supplied update-app so that "
            "you can easily update the app yourself.")));
    } else {
        f.setTitle(412, localized(QStringLiteral("Manually Updatable")));
        const QVariant reason = entry.unupdatableExplanation();
        if (isSet(reason)) {
            f.setToolTip(412, makeLocalizedString("Velkora cannot automatically update this app because %@", reason));
            f.setImage(412, QStringLiteral("icon_mainwindow_info_3"));
        } else {
            f.setToolTip(412, localized(QStringLiteral("Velkora cannot automatically update this app yet.")));
        }
    }
    f.setText(408, QStringLiteral(""));
}

void fillCaskDatabaseGroup(const Fields &f, const AppInfo &app)
{
    // Combines the database's version facts with a download address from the cask text. The
    // address is not available yet, so field 504 is blanked here and filled by the answer in
    // populateInfoPanel; likewise 508 for the homepage.
    const auto db = app.updateInfoDB();
    const ConfigFileEntry entry = app.configFileEntry();
    const QString newestName = app.newestFilesystemName();
    const QString count = db && db->duplicateCount().isValid() ? db->duplicateCount().toString() : QStringLiteral("0");
    f.setText(500, newestName.isEmpty() ? na() : newestName);
    f.setText(501, db ? db->getInfoString() : QString());
    f.setText(502, db ? db->shortVersionString() : QString());
    f.setText(503, db ? db->bundleVersion() : QString());
    f.setText(533, shortDate(app.newestReleaseDate()));
    f.setText(505, makeLocalizedString("%@ Velkora users use this version", count));
    f.setText(507, db ? db->minimumSystemVersion() : QString());
    f.setText(504, QStringLiteral(""));
    f.setText(515, localized(QStringLiteral("(Velkora Team & Database)")));
    f.setTitle(510, localized(QStringLiteral("Velkora Team & DB")));
    f.setToolTip(510, localized(QStringLiteral(
        "The information about this update combines version information from our database with download-link information "
        "collected by our Velkora team.")));
    // Gold and its tooltip are the starting point, and the cases below change only what differs.
    // Platinum support keeps the title and replaces the tooltip; it is tested first, so an
    // application with both settings stays Gold. A cask without a version turns to Bronze. With
    // neither setting the check is reported and Gold stays as set here.
    f.setTitle(511, localized(QStringLiteral("Gold")));
    f.setToolTip(511, localized(QStringLiteral(
        "This information should be correct with very high certainty. However, if you are sure this version information is "
        "not entirely correct then please let us know through the 'Report App Feedback' feature.")));
    if (isSet(entry.isPlatinumSupportApp())) {
        f.setToolTip(511, localized(QStringLiteral(
            "Since this app is on our 'platinum support list', we have added special support to make sure that no "
            "beta-versions of this app are ever added to our database. However, if you are sure this version information "
            "is not entirely correct then please let us know through the 'Report App Feedback' feature.")));
    } else if (isSet(entry.caskHasNoVersion())) {
        f.setTitle(511, localized(QStringLiteral("Bronze")));
        f.setToolTip(511, localized(QStringLiteral(
            "This information should be correct for most apps, but since information from two sources is combined there "
            "is a slight chance the update URL will not actually install the latest version or that the displayed latest "
            "version is not actually available. So, if you are sure this version information is not correct then please "
            "let us know through the 'Report App Feedback' feature.")));
    } else {
        XQ_CHECK_FAILED("0", app.bundleIdentifier());
    }
    f.setToolTip(512, localized(QStringLiteral(
        "All apps with this type of information should be updatable full-automatically using Velkora. If the update does "
        "not work please let us know through the 'Report App Feedback' feature.")));
    f.setText(508, QStringLiteral(""));
}

// The homepage field and link button of a source's group.
struct HomepageSlots {
    int field;
    int button;
};
// The App Store has no entry because its group fills its own seller address (108 and 121) at once.
// For it, and for an unknown source, populateInfoPanel skips the homepage lookup altogether.
std::optional<HomepageSlots> homepageSlots(int source)
{
    switch (source) {
    case UpdateInfoSourceSparkleFeed: return HomepageSlots{308, 321};
    case UpdateInfoSourceVersionedCask: return HomepageSlots{208, 222};
    case UpdateInfoSourceCaskDB: return HomepageSlots{508, 521};
    case UpdateInfoSourceDB: return HomepageSlots{408, 420};
    default: return std::nullopt;
    }
}

} // namespace

AppInfoPanelHelper::AppInfoPanelHelper(QObject *parent) : QObject(parent) {}
AppInfoPanelHelper::~AppInfoPanelHelper() = default;

// Stamps an answer with the number of the current opening. It has to be called on the main thread,
// before the background work starts: a stamp taken later could carry the number of a newer opening
// and let old data into the sheet.
AppInfoPanelHelper::OpeningAnswer AppInfoPanelHelper::answerOfThisOpening(const QString &fetch, const QString &bundleIdentifier)
{
    XQ_ASSERT_MAIN_THREAD();
    OpeningAnswer answer;
    answer.m_helper = this;
    answer.m_opening = m_opening;
    answer.m_fetch = fetch;
    answer.m_bundleIdentifier = bundleIdentifier;
    return answer;
}

void AppInfoPanelHelper::OpeningAnswer::operator()(std::function<void(AppInfoPanelHelper *)> fill) const
{
    // May be called from a background thread; the comparison and the filling both run on the main
    // thread, where the counter is also raised, so no lock is needed. If opening 4 asks for a cask
    // text and opening 5 begins before it arrives, 4 differs from 5 and the text is dropped, even
    // when both openings show the same application.
    dispatch_async_main([helper = m_helper, opening = m_opening, fetch = m_fetch, bundleIdentifier = m_bundleIdentifier,
                         fill = std::move(fill)] {
        if (!helper || helper->m_opening != opening) {
            xq_log_level(LogLevelNotice, "Info: dropping the %@ of an earlier opening of the information sheet for app: %@",
                         fetch, bundleIdentifier);
            return;
        }
        fill(helper.data());
    });
}

// Returns 0 for a source without a group; sourceGroup relies on 0 not being a usable tag.
int AppInfoPanelHelper::sourceGroupAnchorTag(int updateInfoSource)
{
    switch (updateInfoSource) {
    case UpdateInfoSourceMacAppStore: return 101;
    case UpdateInfoSourceVersionedCask: return 201;
    case UpdateInfoSourceSparkleFeed: return 301;
    case UpdateInfoSourceDB: return 401;
    case UpdateInfoSourceCaskDB: return 501;
    default: return 0;
    }
}

QWidget *AppInfoPanelHelper::sourceGroup(QWidget *firstTab, int updateInfoSource)
{
    const int anchor = sourceGroupAnchorTag(updateInfoSource);
    QWidget *field = anchor && firstTab ? assertedViewWithTag(firstTab, anchor) : nullptr;
    // The climb of three parents mirrors the nesting in the sheet's layout. If a layer is added or
    // removed there, this count has to change too, or hiding and showing would hit the wrong
    // widget. A chain that ends early gives null.
    for (int level = 0; field && level < 3; ++level) field = field->parentWidget();
    return field;
}

QString AppInfoPanelHelper::productWebsiteDomain()
{
    QString host = CGIInfoHelper::websiteURL().host();
    if (host.startsWith(QLatin1String("www."))) host = host.mid(4);
    return host;
}

// Fills the reused sheet in two phases. What the record already holds is written at once; cask
// text and homepage are fetched in the background and written through an OpeningAnswer, which
// discards them if the sheet has been opened again meanwhile. Old values therefore have to be
// blanked or disabled in the first phase, because the second may not happen.
void AppInfoPanelHelper::populateInfoPanel(QWidget *sheet, const std::shared_ptr<AppInfo> &app)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!sheet || !app) return;
    xq_log_level(3, "Info: opening AppInfo for app: %@", app->bundleIdentifier());
    // Raised before anything is requested, so that answers still under way for the previous
    // opening become outdated from here on. A call with a null sheet or record returns earlier and
    // leaves them valid.
    ++m_opening;

    tabView = viewWithClass<QTabWidget>(sheet);
    if (!tabView || tabView->count() == 0) {
        xq_log_level(3, "Error: the information sheet has no tabs");
        return;
    }
    QWidget *firstTab = tabView->widget(0);
    // The last tab counts as the second. In a sheet with a single tab both pointers name the same
    // widget, which is then simply filled twice.
    secondTab = tabView->widget(tabView->count() - 1);
    // The first scroll area found has to be a text view; otherwise the cast gives null and the
    // overlay is left alone. It starts hidden, as it may still show from the previous opening.
    additionalInfoScrollView = qobject_cast<QTextEdit *>(viewWithClass<QAbstractScrollArea>(firstTab));
    if (additionalInfoScrollView) additionalInfoScrollView->hide();

    // Each non-zero answer of hasUpdate opens the first tab with the source's details; 0 opens the
    // application's settings.
    tabView->setCurrentIndex(app->hasUpdate() != 0 ? 0 : 1);

    // Long Spanish texts: smaller captions.
    if (preferredLocalization().startsWith(QLatin1String("es"))) {
        QFont small = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        small.setPointSize(10);
        for (QWidget *tab : {firstTab, secondTab.data()})
            for (int tag = 1001; tag <= 1072; ++tag)
                if (QWidget *view = assertedViewWithTag(tab, tag)) view->setFont(small);
        for (int tag : {56001, 56002}) {
            QWidget *view = assertedViewWithTag(secondTab, tag);
            // These two captions are expected to exist, but the pointer is tested again so that a
            // missing one is only skipped.
            XQ_ASSERT_INFO(view, QStringLiteral("tf2"));
            if (view) view->setFont(small);
        }
    }

    for (QWidget *tab : {firstTab, secondTab.data()}) {
        const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(app->path(), {true, true, true, true});
        fillBundleFacts(Fields(tab), *app, info);
    }

    fillSettingsUI(app);
    fillWebInfoUI(app);

    // The source groups: only the record's shows.
    for (int source : {1, 2, 3, 4, 5})
        if (QWidget *group = sourceGroup(firstTab, source)) group->hide();
    // All groups were hidden just before, since another one may be open from the last application.
    // A source without an anchor yields no group, and the sheet then shows none.
    const int source = app->updateInfoSource();
    if (QWidget *group = sourceGroup(firstTab, source)) group->show();
    const Fields fields(firstTab);
    switch (source) {
    case UpdateInfoSourceMacAppStore: fillAppStoreGroup(fields, *app); break;
    case UpdateInfoSourceSparkleFeed: fillAppcastGroup(fields, *app); break;
    case UpdateInfoSourceDB: fillDatabaseGroup(fields, *app); break;
    case UpdateInfoSourceVersionedCask:
    case UpdateInfoSourceCaskDB: {
        if (source == UpdateInfoSourceCaskDB) fillCaskDatabaseGroup(fields, *app);
        else {
            fields.setText(208, QStringLiteral(""));
            // The download, checksum and release notes keep their text while the
            // cask text cannot be had, but only when it is this application's:
            // another application's facts never show here.
            if (firstTab->property(kCaskFactsOwner).toString() != caskFactsOwner(*app)) {
                for (int tag : {204, 205, 206}) fields.setText(tag, QStringLiteral(""));
                firstTab->setProperty(kCaskFactsOwner, QVariant());
            }
        }
        // The widget can be destroyed while the fetch runs, so it is held by a guarded pointer and
        // tested again in the answer. The record is captured as a shared pointer, which keeps it
        // alive for the background work.
        QPointer<QWidget> tab(firstTab);
        const OpeningAnswer answer = answerOfThisOpening(QStringLiteral("cask text"), app->bundleIdentifier());
        dispatch_async_back([app, tab, source, answer] {
            // The text stored with the record is preferred; a download is tried only when there is
            // none. The result may still be empty, and the answer is delivered all the same.
            QString text = app->updateInfoCask() ? app->updateInfoCask()->caskfileContents() : QString();
            if (text.isEmpty()) {
                XQ_CHECK_FAILED("caskfileContents.length", app->bundleIdentifier());
                const ConfigFileEntry entry = app->configFileEntry();
                text = CaskHelper::downloadCaskfile(
                    entry.caskName().toString(),
                    ConfigFileInventoryLookup::integerOfEntryValue(entry.appUsesStagedUpdates()).value_or(0), 2.0, 1, 3.0, false);
            }
            answer([app, tab, source, text](AppInfoPanelHelper *) {
                if (!tab) return;
                const Fields f(tab);
                // The cask group takes an empty text too, since its version, date and caption
                // fields still have to be written. The combined group needs the text for nothing
                // but the download address, so without one field 504 stays blank.
                if (source == UpdateInfoSourceVersionedCask) {
                    fillCaskGroupFromText(tab, f, *app, text);
                } else if (!text.isEmpty()) {
                    f.setText(504, CaskHelper::getDownloadURLFromCaskfile(text));
                    f.setLink(520, f.text(504), f.text(504));
                }
            });
        });
        break;
    }
    default: break;
    }

    const auto homepage = homepageSlots(source);
    if (homepage) {
        // Disabled before it is known whether a lookup will follow, so that the button cannot open
        // the previous application's homepage while offline, without a homepage or during the
        // wait.
        if (QWidget *button = fields[homepage->button]) button->setEnabled(false);
    }
    if (homepage && app->hasHomepage() && CGIInfoHelper::isOnline()) {
        // Both widgets are looked up now on the main thread and used much later; the guarded
        // pointers become null if either is destroyed in between, and each is tested separately.
        QPointer<QWidget> field = fields[homepage->field];
        QPointer<QWidget> button = fields[homepage->button];
        const OpeningAnswer answer = answerOfThisOpening(QStringLiteral("homepage"), app->bundleIdentifier());
        dispatch_async_back([app, field, button, answer] {
            // Asked for on the background thread, so that a slow lookup does not hold up the
            // sheet.
            const QString address = app->homepageURL().toString();
            answer([address, field, button](AppInfoPanelHelper *) {
                // Without an address nothing more is needed: the field was blanked and the button
                // disabled during the first phase.
                if (address.isEmpty()) return;
                if (field) setFieldText(field, address);
                if (auto *link = qobject_cast<QZURLButton *>(button.data())) {
                    link->targetURL = address;
                    link->setToolTip(address);
                    link->setEnabled(Fields::isAddress(address));
                }
            });
        });
    }
}
