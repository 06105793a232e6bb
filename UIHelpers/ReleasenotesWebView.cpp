/*
 * Decides for each address the release-notes view is about to visit whether it loads in place,
 * goes to the browser or is dropped; acceptNavigation tests the cases in order, so an earlier one
 * shields the later ones. Pages given as text arrive through a WebViewReleaseNotesTarget. Each
 * target made for a view takes the next generation number from it and stops being current once a
 * later target takes another or the view is destroyed.
 */
#include "UIHelpers/ReleasenotesWebView.h"

#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/Application.h"

#include <QFileInfo>

using namespace marlo;

namespace {

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The last two "."-separated labels of the third "/"-separated component (the
// host, with its port when given); the whole component when it has one label.
QString siteOf(const QString &address)
{
    // A host "a.b.c" followed by a path gives "b.c". With fewer than three parts, value(2) yields
    // an empty string instead of failing, and so does the function.
    const QStringList parts = address.split(QLatin1Char('/'));
    const QStringList labels = parts.value(2).split(QLatin1Char('.'));
    return labels.size() < 2 ? labels.join(QLatin1Char('.')) : labels.mid(labels.size() - 2).join(QLatin1Char('.'));
}

} // namespace

ReleasenotesWebView::ReleasenotesWebView(QWidget *parent) : QZWKWebView(parent) {}

void ReleasenotesWebView::loadHTMLString(const QString &html)
{
    m_loadedHTML = html;
    setHtml(html, QUrl());
}

void ReleasenotesWebView::enableReadability(bool flag) { m_readability = flag; }

const QStringList &ReleasenotesWebView::downloadExtensions()
{
    static const QStringList extensions = {
        QStringLiteral("pdf"), QStringLiteral("dmg"), QStringLiteral("zip"), QStringLiteral("tar"),
        QStringLiteral("gz"),  QStringLiteral("tgz"), QStringLiteral("bz2"), QStringLiteral("tbz"),
        QStringLiteral("xz"),  QStringLiteral("txz"), QStringLiteral("lzma"), QStringLiteral("pkg"),
    };
    return extensions;
}

bool ReleasenotesWebView::_hasSameDomainAndIsNoDownload(const QString &expected, const QString &actual)
{
    // Taking the path alone keeps dots in the host or query out of the test. suffix() gives what
    // follows the last dot, so "app.tar.gz" counts as "gz".
    const QString path = QUrl(actual).path();
    const QString extension = path.contains(QLatin1Char('.')) ? QFileInfo(path).suffix() : QString();
    if (!extension.isEmpty() && downloadExtensions().contains(extension)) return false;
    // Scheme and host alone hold two slashes; without a third one after the host the answer is
    // false even for equal hosts.
    if (expected.count(QLatin1Char('/')) < 3 || actual.count(QLatin1Char('/')) < 3) return false;
    const QString site = siteOf(expected);
    // Addresses with an empty host part both give an empty site, which must not count as a match.
    return !site.isEmpty() && site == siteOf(actual);
}

bool ReleasenotesWebView::acceptNavigation(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    const QString target = url.toString();
    if (target == QLatin1String("about:blank")) return true;
    // The view's own pages given as text.
    if (url.scheme() == QLatin1String("data")) return type == QWebEnginePage::NavigationTypeTyped && isMainFrame;
    const bool isLinkClick = type == QWebEnginePage::NavigationTypeLinkClicked;
    // The Command key (Control here) sends any link but a step back or forward to the browser.
    if (isLinkClick && (Platform::Application::currentModifiers() & Qt::ControlModifier) &&
        type != QWebEnginePage::NavigationTypeBackForward) {
        if (isWebAddress(url)) open(url);
        return false;
    }
    const QUrl local = bundlePageURL();
    // An empty prefix would match every address, hence the isEmpty() test. Matching by prefix also
    // accepts the bundle page with a fragment or query added.
    if (!local.isEmpty() && target.startsWith(local.toString())) return true;
    const QString remote = remotePageURL().toString();
    if (isWebAddress(url)) {
        if (!remote.isEmpty() && _hasSameDomainAndIsNoDownload(remote, target)) return true;
        // A web address reached without a click, such as a redirect, loads here whatever its site;
        // past this point the navigation is a clicked link.
        if (!isLinkClick) return true;
    } else if (!isLinkClick) {
        return false;   // no other kind of address loads here
    }
    xq_log_level(3, "Opening external URL: %@", target);
    if (isWebAddress(url) || url.scheme() == QLatin1String("mailto")) open(url);
    return false;
}

void ReleasenotesWebView::newWindowRequested(const QUrl &url)
{
    // A link that asks for a new window opens in the browser; the view stays.
    if (isWebAddress(url)) open(url);
}

// ---- WebViewReleaseNotesTarget

WebViewReleaseNotesTarget::WebViewReleaseNotesTarget(ReleasenotesWebView *view, std::function<void(const QString &)> showOverlay)
    : m_view(view), m_generation(view ? view->beginNewContent() : 0), m_showOverlay(std::move(showOverlay))
{
}

bool WebViewReleaseNotesTarget::isCurrent() const { return m_view && m_view->contentGeneration() == m_generation; }

// These forwarding methods use m_view without a test, so they need a live view, which isCurrent()
// establishes.
void WebViewReleaseNotesTarget::loadHTMLString(const QString &html) { m_view->loadHTMLString(html); }
void WebViewReleaseNotesTarget::doEnableReadability(bool on) { m_view->enableReadability(on); }
void WebViewReleaseNotesTarget::doSetRemoteHTMLURL(const QString &link) { m_view->setRemoteHTMLURL(link); }
void WebViewReleaseNotesTarget::doShowInformationOverlay(const QString &explanation)
{
    if (m_showOverlay) m_showOverlay(explanation);
}
