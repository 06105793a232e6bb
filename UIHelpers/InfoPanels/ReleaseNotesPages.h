// The pages the release-notes view of the information sheet receives, and their
// texts. Every value a page puts into its markup must already be safe: links and
// plain texts escaped (SafeHTML::escaped), vendor markup sanitized
// (SafeHTML::sanitized); the explanation is the sheet's own fragment.
#pragma once

#include <QString>

namespace ReleaseNotesPages {

// The styled page: explanation (may be null), then the content; readable in a
// dark appearance, long words wrapped.
QString styledPage(const QString &explanation, const QString &content);
// The styled page holding only the content (the explanation already in it).
QString styledLinkPage(const QString &content);
// The plain page: explanation, then the content; no dark-appearance rules.
QString plainPage(const QString &explanation, const QString &content);
// A page that goes on to the link at once (the link is escaped here).
QString redirectPage(const QString &link);
// A page that shows the text meanwhile and goes on to the link at once (the link
// is escaped here; the text must be safe).
QString interimPage(const QString &link, const QString &safeText);

// The link page's content: "You can find Release-Notes ... here:" and the link
// (escaped here), after the explanation when there is one.
QString linkPageContent(const QString &link, const QString &explanation);
// The App Store's notes under the store name and the newest version (all three
// plain texts, escaped here; line breaks kept).
QString appStoreContent(const QString &trackName, const QString &version, const QString &notes);
// A plain-text file's text as page content (escaped; line breaks kept).
QString plainTextContent(const QString &text);

// A page of the program in the window's font: the pages name the Mac's system
// font (-apple-system, or Arial on the pages that only pass on to a link) at
// 13 pixels; the window's family (letters, digits, blanks, "-", "_" and "."
// kept) goes first and its pixel size replaces the 13. Frames the page writes
// itself get the same.
QString inWindowFont(const QString &page, const QString &family, int pixelSize);

QString offlineText();
QString feedErrorText();
QString unavailableText();
// The unavailable text with a sentence pointing to the homepage (escaped here).
QString unavailableWithHomepageText(const QString &homepage);
// Shown instead of a page too long for the view.
QString tooLongText();

} // namespace ReleaseNotesPages
