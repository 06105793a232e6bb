/*
 * Assembles the HTML pages and messages shown in place of, or around, release notes. Content
 * functions escape the plain text and links they receive, and page functions wrap finished HTML in
 * a head with styles. The page functions insert explanation and content unchanged, so these must
 * already be fit to show as HTML. inWindowFont() comes last: it edits a finished page by searching
 * for exact pieces of its style text.
 */
#include "UIHelpers/InfoPanels/ReleaseNotesPages.h"

#include "Marlolib/Marlolib/Format.h"
#include "UIHelpers/InfoPanels/SafeHTML.h"

using namespace marlo;

namespace {

// inWindowFont() looks for "font-family: -apple-system, " and "font-size: 13px;" literally; if the
// spelling or spacing changes here, its replacements silently stop working.
const QString kStyledHead = QStringLiteral(
    "<html><style>body {overflow-wrap: break-word; font-family: -apple-system, BlinkMacSystemFont, Helvetica, Arial, "
    "sans-serif; font-size: 13px;line-height:1.5;} font.blue { color:blue } font.red {color:red} font.indigo "
    "{color:indigo} @media (prefers-color-scheme: dark) {body { color: #dedede; background: #242527;} font.blue "
    "{color:#81b4f9} font.red {color:#e48070} font.indigo {color:#a39bf3} a {color: #6191e7} a:hover {color: "
    "#8dabe0}}</style>");

// Unlike the styled head, this one has no dark colours and does not break overlong words.
const QString kPlainHead = QStringLiteral(
    "<html><style>body {font-family: -apple-system, BlinkMacSystemFont, Helvetica, Arial, sans-serif; font-size: "
    "13px;line-height:1.5;} font.blue { color:blue } font.red {color:red} font.indigo {color:indigo}</style>");

// The page's slots are filled in one pass, so a value holding "%@" stays as it is.
QString body(const QString &explanation, const QString &content)
{
    // Null parts become empty strings first; styledLinkPage() relies on this for its missing
    // explanation.
    return makeString("<body>%@%@</body></html>", explanation.isNull() ? QStringLiteral("") : explanation,
                      content.isNull() ? QStringLiteral("") : content);
}

QString withBreaks(const QString &escapedText)
{
    // Has to run after escaping, otherwise the inserted <br> tags would be escaped and appear as
    // text.
    return QString(escapedText).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

} // namespace

namespace ReleaseNotesPages {

QString styledPage(const QString &explanation, const QString &content) { return kStyledHead + body(explanation, content); }

QString styledLinkPage(const QString &content) { return kStyledHead + body(QString(), content); }

QString plainPage(const QString &explanation, const QString &content) { return kPlainHead + body(explanation, content); }

QString redirectPage(const QString &link)
{
    // A refresh delay of 0 sends the view on to the link at once; the text shows only while that
    // page loads. The link is escaped because it sits inside a quoted attribute.
    return makeLocalizedString(
        "<html><head> <meta http-equiv=\"Refresh\" content=\"0; url=%@\"><style>body {overflow-wrap: break-word; "
        "font-family: Arial, sans-serif; font-size: 13px;line-height:1.5;} @media (prefers-color-scheme: "
        "dark){body{color: #dedede; background: #242527;}}</style></head><body> Please wait while the release notes "
        "are loaded\u2026 </body></html>",
        SafeHTML::escaped(link));
}

// Only the link is escaped here. The text goes in as HTML, so the caller must have prepared it.
QString interimPage(const QString &link, const QString &safeText)
{
    return makeLocalizedString(
        "<html><head> <meta http-equiv=\"Refresh\" content=\"0; url=%@\"><style>body {overflow-wrap: break-word; "
        "font-family: Arial, sans-serif; font-size: 13px;line-height:1.5;} @media (prefers-color-scheme: "
        "dark){body{color: #dedede; background: #242527;}}</style></head><body> %@ <br><br> Please wait while more "
        "complete release notes are being loaded\u2026 </body></html>",
        SafeHTML::escaped(link), safeText);
}

QString linkPageContent(const QString &link, const QString &explanation)
{
    // Escaped once and used twice, as the address and as the visible text.
    const QString safe = SafeHTML::escaped(link);
    const QString text = makeLocalizedString("You can find Release-Notes for this update here:<br><a href='%@'>%@</a>", safe, safe);
    // The explanation goes in front as HTML, without escaping.
    return explanation.isEmpty() ? text : explanation + text;
}

QString appStoreContent(const QString &trackName, const QString &version, const QString &notes)
{
    // Line breaks are converted in the notes only; the name and version stay on the heading's
    // line.
    return makeString("<h3>%@ %@</h3><br><br>%@", SafeHTML::escaped(trackName), SafeHTML::escaped(version),
                      withBreaks(SafeHTML::escaped(notes)));
}

QString plainTextContent(const QString &text) { return withBreaks(SafeHTML::escaped(text)); }

QString inWindowFont(const QString &page, const QString &family, int pixelSize)
{
    QString name;
    // The name is placed between double quotes in the style sheet, so characters that could end
    // the string or the rule, such as quotes, semicolons and angle brackets, are dropped: My"Font;
    // becomes MyFont.
    for (const QChar c : family)
        if (c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')) name += c;
    QString out = page;
    // A name with nothing left after filtering keeps the page's own fonts.
    if (!name.trimmed().isEmpty()) {
        const QString first = QStringLiteral("font-family: \"") + name.trimmed() + QStringLiteral("\", ");
        // The family is put in front of the list, so the former fonts remain as fallbacks. The
        // second replacement serves the redirect and interim pages, whose list starts with Arial.
        out.replace(QStringLiteral("font-family: -apple-system, "), first + QStringLiteral("-apple-system, "));
        out.replace(QStringLiteral("font-family: Arial, "), first + QStringLiteral("Arial, "));
    }
    // With 15 the rule becomes "font-size: 15px;"; zero or a negative size leaves 13px.
    if (pixelSize > 0) out.replace(QStringLiteral("font-size: 13px;"), QStringLiteral("font-size: %1px;").arg(pixelSize));
    return out;
}

QString offlineText() { return localized(QStringLiteral("Sorry, these release notes need a working internet connection to display.")); }

QString feedErrorText() { return localized(QStringLiteral("An error occurred. You can try loading these release notes.")); }

QString unavailableText()
{
    return localized(QStringLiteral("Sorry, release-notes for this app either unavailable, or we don't have any info about it."));
}

// The result contains markup, so it belongs in a page as it is; escaping it again would show the
// tags.
QString unavailableWithHomepageText(const QString &homepage)
{
    const QString safe = SafeHTML::escaped(homepage);
    return makeLocalizedString(
        "Sorry, release-notes for this app either unavailable, or we don't have any info about it.<br><br>However, you "
        "may be able to find information about this update on their homepage:<br><a href='%@'>%@</a>",
        safe, safe);
}

QString tooLongText() { return localized(QStringLiteral("These release notes are too long to be shown here.")); }

} // namespace ReleaseNotesPages
