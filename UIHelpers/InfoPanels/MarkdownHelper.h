// Markdown turned into XHTML (libsoldout), and the release notes of a project's
// latest release on the code-hosting service, read from its REST interface and
// turned into HTML.
//
// The HTML is the renderer's: markup written in the Markdown passes through as it
// stands, so a page that shows it must make it safe first (UIHelpers/InfoPanels/SafeHTML.h).
#pragma once

#include <QString>

class MarkdownHelper {
public:
    // The XHTML of the Markdown; null for a null text and when nothing comes out.
    static QString markdownToHTML(const QString &markdown);

    // For a link to the releases of a project on the code-hosting service's
    // website ("<site>/<owner>/<project>/releases"): GET "<api>/repos/<owner>/
    // <project>/releases/latest", the answer's "body" as Markdown, single line
    // breaks kept as breaks, converted to HTML. Null for any other link and when
    // the answer is no JSON object, has a null or empty "body", or converts to
    // nothing (a refusal such as a rate limit among them). Blocks on the network:
    // call it off the main thread.
    static QString githubReleaseNotesToHTML(const QString &link);

    // Whether the link is one of a project's releases on the code-hosting
    // service's website (the setting's address, then "/", ending in "/releases").
    static bool isGithubReleasesLink(const QString &link);
    // The REST address of the latest release for such a link; null for any other.
    static QString githubLatestReleaseAPIURL(const QString &link);

    // The Markdown given to the converter at most; longer text is cut at a line.
    // (The service keeps release texts shorter; the converter's time grows with
    // the square of some texts' length.)
    static constexpr qsizetype kMaximumMarkdownLength = 128 * 1024;
};
