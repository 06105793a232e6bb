/*
 * Shows pages of the product website and sorts each navigation into one that stays in the view and
 * one that goes to the browser or is dropped. A load, by address or as text, records the request
 * and leaves the transparency alone. The page's loadFinished signal then leads to
 * didFinishNavigation, which can turn a view faded by setAlphaValue opaque again. The helpers at
 * the top hold the address rules that acceptNavigation applies in order.
 */
#include "UIHelpers/WebViews/DiscoverWebView.h"

#include "DataModel/AppInfo.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/URLHelpers.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <algorithm>

using namespace marlo;

namespace {

// The Discover views' profile: the program's user agent, nothing kept on disk.
QWebEngineProfile *discoverProfile()
{
    // Shared by the views and owned by the application object; the QPointer turns null when that
    // deletes the profile, so a later call makes a new one instead of using a dangling pointer.
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile(QCoreApplication::instance());
        profile->setHttpUserAgent(DiscoverWebView::userAgent());
    }
    return profile;
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool mayOpenOutside(const QUrl &url) { return isWebAddress(url) || url.scheme().toLower() == QLatin1String("mailto"); }

// The website's home page: https, its host, path "/".
bool isHomeAddress(const QUrl &url, const QString &host)
{
    return url.scheme().toLower() == QLatin1String("https") && url.host().compare(host, Qt::CaseInsensitive) == 0 &&
           url.port(-1) == -1 && (url.path().isEmpty() || url.path() == QLatin1String("/")) && !url.hasQuery() &&
           !url.hasFragment();
}

// The address lies on the website: its host is the website's or one below it.
bool isOnWebsite(const QUrl &url, const QString &host)
{
    if (host.isEmpty() || !isWebAddress(url)) return false;
    const QString target = url.host().toLower();
    return target == host || target.endsWith(QLatin1Char('.') + host);
}

} // namespace

DiscoverWebView::DiscoverWebView(QWidget *parent) : QZWKWebView(discoverProfile(), parent)
{
    setObjectName(QStringLiteral("discoverView"));
    setAccessibleName(localized(QStringLiteral("Discover")));
    page()->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    page()->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    connect(page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // A failed load changes nothing, so a view hidden before it stays hidden.
        if (ok) didFinishNavigation();
    });
}

QString DiscoverWebView::userAgent()
{
    return makeString("Velkora/%@ %i", xq ? xq->appVersionString() : QString(), xq ? xq->appBuildNumber() : 0);
}

const QStringList &DiscoverWebView::sectionMarkers()
{
    static const QStringList markers = {QStringLiteral("/app_updates/index"), QStringLiteral("app_updates/search"),
                                        QStringLiteral("app_updates/top")};
    return markers;
}

void DiscoverWebView::loadURL(const QUrl &url)
{
    ++m_loads;
    m_requestedURL = url;
    // Only one of address and text describes the latest request, so each kind of load clears the
    // other.
    m_loadedHTML.clear();
    load(url);
}

void DiscoverWebView::loadHTMLString(const QString &html)
{
    ++m_loads;
    m_requestedURL.clear();
    m_loadedHTML = html;
    setHtml(html, QUrl());
}

void DiscoverWebView::setAlphaValue(double alpha)
{
    m_alpha = std::clamp(alpha, 0.0, 1.0);
    // The page draws through a surface of its own, so the view is faded by a
    // cover in the window's colour laid over it.
    if (m_alpha >= 1) {
        if (m_cover) m_cover->hide();
        return;
    }
    if (!m_cover) {
        m_cover = new QWidget(this);
        m_cover->setObjectName(QStringLiteral("discoverCover"));
        m_cover->setAutoFillBackground(true);
    }
    QPalette colours = m_cover->palette();
    QColor background = palette().color(QPalette::Window);
    // The cover's opacity is the complement: alpha 0.25 gives a cover of 0.75, alpha 0 hides the
    // page fully.
    background.setAlphaF(float(1 - m_alpha));
    colours.setColor(QPalette::Window, background);
    m_cover->setPalette(colours);
    m_cover->setGeometry(rect());
    m_cover->raise();
    m_cover->show();
}

void DiscoverWebView::resizeEvent(QResizeEvent *event)
{
    QZWKWebView::resizeEvent(event);
    // No layout manages the cover, so it has to follow the view's size here.
    if (m_cover) m_cover->setGeometry(rect());
}

bool DiscoverWebView::acceptNavigation(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    const QString target = url.toString();
    if (target == QLatin1String("about:blank")) return true;
    // The view's own pages given as text.
    if (url.scheme() == QLatin1String("data")) return type == QWebEnginePage::NavigationTypeTyped && isMainFrame;
    const QString host = AppInfo::productWebsiteURL().host().toLower();
    if (isOnWebsite(url, host) && !isHomeAddress(url, host)) return true;
    // A frame of a page that loads something else is not the user's choice:
    // nothing is opened for it.
    if (!isMainFrame && type != QWebEnginePage::NavigationTypeLinkClicked) return false;
    // Reached by main-frame navigations of any type, redirects included, and by link clicks in a
    // frame. Schemes other than http, https and mailto are dropped.
    if (mayOpenOutside(url)) open(url);
    return false;
}

void DiscoverWebView::newWindowRequested(const QUrl &url)
{
    if (mayOpenOutside(url)) open(url);
}

void DiscoverWebView::didFinishNavigation()
{
    // The path leaves out query and fragment, so a marker there does not count;
    // /en/app_updates/top.html matches the third one. Without a match the transparency stays as it
    // was.
    const QString path = url().path();
    for (const QString &marker : sectionMarkers())
        if (path.contains(marker)) {
            setAlphaValue(1);
            return;
        }
}
