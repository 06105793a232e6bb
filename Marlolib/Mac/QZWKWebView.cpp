/*
 * Loads a bundle page and then a network page, and puts the navigations of the page to a policy.
 * The first showEvent queues startInitialLoading; the end of the bundle load reaches
 * navigationFinished, which marks the shared state finished, and a wait that polls this state then
 * queues the remote load. The page class passes navigations to acceptNavigation and new-window
 * links to newWindowRequested, and by default both end in shouldNavigateInView. The state sits
 * behind a shared_ptr so that the wait can outlive the view.
 */
#include "Marlolib/Mac/QZWKWebView.h"

#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Shutdown.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QWebEnginePage>

#include <chrono>
#include <cmath>

using namespace marlo;

namespace {

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// An unset zoom and one within 0.0001 of 1 both count as no zoom: 1.00005 is ignored, 1.25 is not.
bool zoomDiffersFromOne(const std::optional<double> &zoom) { return zoom && std::fabs(*zoom - 1.0) >= 0.0001; }

// The view's page: every navigation asks the view.
class QZWKWebPage : public QWebEnginePage {
public:
    QZWKWebPage(QZWKWebView *view) : QWebEnginePage(view), m_view(view) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        return m_view->acceptNavigation(url, type, isMainFrame);
    }

    // A link that asks for a new window is decided like a click in the view; the
    // throw-away page that receives it never shows anything.
    QWebEnginePage *createWindow(WebWindowType) override
    {
        // createWindow is not told the address, so this page exists to receive the navigation and
        // learn it there.
        auto *catcher = new LinkCatcher(m_view);
        return catcher;
    }

private:
    class LinkCatcher : public QWebEnginePage {
    public:
        explicit LinkCatcher(QZWKWebView *view) : QWebEnginePage(view), m_view(view) {}

    protected:
        bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
        {
            if (m_view) m_view->newWindowRequested(url);
            // One address is all the page is for. It is deleted later, not at once, because the
            // engine is still inside this call.
            deleteLater();
            return false;
        }

    private:
        QPointer<QZWKWebView> m_view;
    };

    QZWKWebView *m_view;
};

} // namespace

QZWKWebView::QZWKWebView(QWidget *parent) : QWebEngineView(parent)
{
    // The page is set before the connection, or loadFinished would be taken from the view's
    // default page.
    setPage(new QZWKWebPage(this));
    connect(page(), &QWebEnginePage::loadFinished, this, &QZWKWebView::navigationFinished);
    awakeFromNib();
}

// Ends a wait that is still polling; the state itself lives on through the waiter's own
// shared_ptr.
QZWKWebView::~QZWKWebView() { m_state->alive = false; }

void QZWKWebView::awakeFromNib()
{
    const double white = Platform::Application::effectiveAppearanceIsDark() ? 0.27 : 0.72;
    m_borderColor = QColor::fromRgbF(float(white), float(white), float(white), 1.0f);
    setContentsMargins(1, 1, 1, 1);
    update();
}

bool QZWKWebView::didFinishInitialNavigation() const { return m_state->finished; }

QUrl QZWKWebView::bundlePageURL() const
{
    if (localHTMLName.isEmpty()) return {};
    return QUrl::fromLocalFile(Platform::Bundle::main()->resourcePath() + QLatin1Char('/') + localHTMLName);
}

QUrl QZWKWebView::remotePageURL() const
{
    if (remoteHTMLURL.isEmpty()) return {};
    // Without the global engine object the placeholder is replaced by nothing.
    const QString identifier = xq ? xq->appBundleIdentifier() : QString();
    return QUrl(QString(remoteHTMLURL).replace(QStringLiteral("$(CFBundleIdentifier)"), identifier));
}

bool QZWKWebView::urlIsWithin(const QUrl &url, const QUrl &base)
{
    if (!url.isValid() || !base.isValid()) return false;
    if (url.scheme().compare(base.scheme(), Qt::CaseInsensitive) != 0) return false;
    if (url.host().compare(base.host(), Qt::CaseInsensitive) != 0) return false;
    if (url.port(-1) != base.port(-1)) return false;
    // Dot segments are resolved first, so "/docs/../other" does not pass as lying below "/docs".
    const QString path = url.adjusted(QUrl::NormalizePathSegments).path();
    QString basePath = base.adjusted(QUrl::NormalizePathSegments).path();
    if (basePath.isEmpty()) basePath = QStringLiteral("/");
    if (path == basePath || (path.isEmpty() && basePath == QLatin1String("/"))) return true;
    // The closing slash sets the boundary: base "/help" covers "/help/a" but not "/helpdesk".
    const QString prefix = basePath.endsWith(QLatin1Char('/')) ? basePath : basePath + QLatin1Char('/');
    return path.startsWith(prefix);
}

bool QZWKWebView::shouldNavigateInView(const QUrl &url, bool isLinkClick)
{
    const QUrl local = bundlePageURL();
    const QUrl remote = remotePageURL();
    // The view's own pages are tested first: a bundle page has a file address, which the web
    // address test below would refuse.
    if (!local.isEmpty() && urlIsWithin(url, local)) return true;
    if (!remote.isEmpty() && urlIsWithin(url, remote)) return true;
    if (url.toString() == QLatin1String("about:blank")) return true;
    if (!isWebAddress(url)) return false;   // never followed nor handed on
    // With the flag set, a redirect or a script's navigation stays here and a click goes on to the
    // browser.
    if (openOnlyClicksInBrowser && !isLinkClick) return true;
    open(url);
    return false;
}

bool QZWKWebView::acceptNavigation(const QUrl &url, QWebEnginePage::NavigationType type, bool)
{
    return shouldNavigateInView(url, type == QWebEnginePage::NavigationTypeLinkClicked);
}

void QZWKWebView::newWindowRequested(const QUrl &url) { shouldNavigateInView(url, true); }

bool QZWKWebView::scrollWheelGoesToParent() const { return disableScrolling || zoomDiffersFromOne(zoomFactor); }

void QZWKWebView::showEvent(QShowEvent *event)
{
    QWebEngineView::showEvent(event);
    {
        // The flag makes the initial load happen once, however often the view is hidden and shown
        // again.
        std::lock_guard<std::mutex> lock(m_onceMutex);
        if (m_startedLoading) return;
        m_startedLoading = true;
    }
    QPointer<QZWKWebView> self(this);
    dispatch_async_main([self] {
        // The view may be deleted before the queued call runs; the QPointer is null then.
        if (self) self->startInitialLoading();
    });
}

void QZWKWebView::startInitialLoading()
{
    const QUrl local = bundlePageURL();
    // Without a bundle page there is nothing to wait for, so the state is marked finished and the
    // wait below ends at its first check.
    if (!local.isEmpty()) load(local);
    else markInitialNavigationFinished();

    const QUrl remote = remotePageURL();
    if (!remote.isEmpty()) {
        // The remote page follows the bundle page once that has finished loading.
        QPointer<QZWKWebView> self(this);
        std::shared_ptr<SharedState> state = m_state;
        dispatch_after_back([self, state, remote] {
            // Polls the shared state every 50 ms and not the view, which may be destroyed
            // meanwhile; the view is touched only in the block queued for the main thread.
            while (state->alive && !state->finished)
                if (!Platform::waitUnlessShuttingDown(std::chrono::milliseconds(50))) return;   // the program ends
            if (!state->alive) return;
            dispatch_async_main([self, remote] {
                if (self) self->load(remote);
            });
        }, 0.05f);
        // A remote address ends the method here, so the anchor below is not used with one.
        return;
    }
    if (!scrollToAnchor.isEmpty()) {
        QPointer<QZWKWebView> self(this);
        QString anchor = scrollToAnchor;
        // Backslashes are doubled before quotes are escaped; the other way round the backslash
        // added for a quote would be doubled too. "it's" becomes "it\'s".
        anchor.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
        // Half a second after the load began; a page that is still loading then is
        // scrolled once it has finished.
        dispatch_after_main([self, anchor] {
            if (!self) return;
            const QString script = makeString("document.getElementById('%@').scrollIntoView(true);", anchor);
            if (self->didFinishInitialNavigation()) {
                self->page()->runJavaScript(script);
                return;
            }
            // The handle is known only after connect returns, so the lambda shares it through a
            // pointer and can disconnect itself after one run.
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = connect(self.data(), &QZWKWebView::initialNavigationFinished, self.data(), [self, script, connection] {
                disconnect(*connection);
                if (self) self->page()->runJavaScript(script);
            });
        }, 0.5f);
    }
}

void QZWKWebView::navigationFinished(bool ok)
{
    if (ok && zoomDiffersFromOne(zoomFactor)) {
        // A zoom of 1.25 is written as "1.2500". The reset keeps later pages unzoomed and gives
        // the wheel back to the page unless disableScrolling is set; after a failed load the zoom
        // stays pending for the next good one.
        page()->runJavaScript(QStringLiteral("document.documentElement.style.zoom = \"%1\"").arg(*zoomFactor, 0, 'f', 4));
        zoomFactor.reset();
    }
    // A page that failed to load counts as finished too, so a remote page waiting
    // for it is not held back for ever.
    markInitialNavigationFinished();
}

void QZWKWebView::markInitialNavigationFinished()
{
    // Later loads end up here too; exchange lets only the first emit the signal.
    if (m_state->finished.exchange(true)) return;
    emit initialNavigationFinished();
}

void QZWKWebView::paintEvent(QPaintEvent *event)
{
    QWebEngineView::paintEvent(event);
    QPainter painter(this);
    painter.setPen(m_borderColor);
    // A one-pixel pen draws one pixel beyond the rectangle's width and height, so the right and
    // bottom edges are moved in to stay visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool QZWKWebView::event(QEvent *event)
{
    // The page draws into a child widget, which receives the wheel events.
    if (event->type() == QEvent::ChildPolished) {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child && child->isWidgetType()) child->installEventFilter(this);
    }
    return QWebEngineView::event(event);
}

bool QZWKWebView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && scrollWheelGoesToParent()) {
        if (QWidget *next = parentWidget()) QCoreApplication::sendEvent(next, event);
        // The event is swallowed even without a parent, so the page does not scroll.
        return true;
    }
    return QWebEngineView::eventFilter(watched, event);
}
