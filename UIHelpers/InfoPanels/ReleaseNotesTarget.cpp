/*
 * Hands pages and view settings on to the concrete view's hooks only while isCurrent() answers
 * true, so a call that arrives too late simply has no effect.
 */
#include "UIHelpers/InfoPanels/ReleaseNotesTarget.h"

#include "UIHelpers/InfoPanels/ReleaseNotesPages.h"
#include "UIHelpers/InfoPanels/SafeHTML.h"

#include <QUrl>

ReleaseNotesTarget::ReleaseNotesTarget() : scriptNonce(SafeHTML::makeNonce()) {}
ReleaseNotesTarget::~ReleaseNotesTarget() = default;

void ReleaseNotesTarget::loadPage(const QString &page)
{
    if (!isCurrent()) return;
    // The policy goes in before measuring, so its own length counts too. Encoding turns "<" into
    // the three bytes "%3C", so markup reaches the limit well before its character count does.
    QString html = SafeHTML::withContentPolicy(page, scriptNonce);
    // The view takes a page as a percent-encoded address of limited length.
    if (QUrl::toPercentEncoding(html).size() > kMaximumEncodedPageBytes)
        html = SafeHTML::withContentPolicy(ReleaseNotesPages::styledPage(QString(), ReleaseNotesPages::tooLongText()), scriptNonce);
    loadHTMLString(html);
}

void ReleaseNotesTarget::enableReadability(bool on)
{
    if (isCurrent()) doEnableReadability(on);
}

void ReleaseNotesTarget::setRemoteHTMLURL(const QString &link)
{
    if (isCurrent()) doSetRemoteHTMLURL(link);
}

void ReleaseNotesTarget::showInformationOverlay(const QString &explanation)
{
    if (isCurrent()) doShowInformationOverlay(explanation);
}
