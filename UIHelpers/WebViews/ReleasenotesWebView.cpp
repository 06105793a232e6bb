#include "UIHelpers/WebViews/ReleasenotesWebView.h"

#include "Marlolib/Mac/ContentRuleList.h"
#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/URLHelpers.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "UIHelpers/InfoPanels/ReleaseNotesPages.h"
#include "UIHelpers/InfoPanels/SafeHTML.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QMenu>
#include <QResizeEvent>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

using namespace marlo;

const QString ReleasenotesWebView::kContentBlockerResource = QStringLiteral("content-blocker-cookie-notices.json.lzma");
const QString ReleasenotesWebView::kContentBlockerIdentifier = QStringLiteral("ContentBlockingRules");
const QString ReleasenotesWebView::kScriptMessageHandlerName = QStringLiteral("readabilitywebview");

namespace {

// The rule list is small; anything that unpacks to more is not ours.
constexpr qsizetype kMaximumRuleListBytes = 4 * 1024 * 1024;

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Addresses the desktop may be handed: web pages and mail.
bool mayOpenOutside(const QUrl &url) { return isWebAddress(url) || url.scheme().toLower() == QLatin1String("mailto"); }

// The last two "."-separated labels of the third "/"-separated component (the
// host, with its port when given); the whole component when it has one label.
QString siteOf(const QString &address)
{
    const QStringList parts = address.split(QLatin1Char('/'));
    const QStringList labels = parts.value(2).split(QLatin1Char('.'));
    return labels.size() < 2 ? labels.join(QLatin1Char('.')) : labels.mid(labels.size() - 2).join(QLatin1Char('.'));
}

QString resourceText(const QString &name, QString *error)
{
    QFile file(Platform::Bundle::main()->resourcePath() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace

// The object the page's scripts post their messages to (in the scripts' own
// world, which the page's scripts cannot reach).
class ReleasenotesWebView::ScriptMessageHandler : public QObject {
    Q_OBJECT
public:
    explicit ScriptMessageHandler(ReleasenotesWebView *view) : QObject(view), m_view(view) {}
    Q_INVOKABLE void postMessage(const QVariantMap &body) { m_view->didReceiveScriptMessage(body); }

private:
    ReleasenotesWebView *m_view;
};

ReleasenotesWebView::ReleasenotesWebView(QWidget *parent) : QZWKWebView(parent)
{
    // Pages never open windows by script. The engine's one plug-in is its PDF
    // viewer: release notes that are a PDF document show in the view.
    QWebEngineSettings *settings = page()->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    useWindowFont();
    connect(page(), &QWebEnginePage::urlChanged, this, [this] { m_navigationPending = false; });
    connect(page(), &QWebEnginePage::loadFinished, this, [this] { m_navigationPending = false; });
    connect(page()->profile(), &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest *download) {
        if (download->page() != page()) return;
        download->cancel();
        downloadRequested(download->url());
    });
}

ReleasenotesWebView::~ReleasenotesWebView() = default;

void ReleasenotesWebView::setRemoteHTMLURL(const QString &url)
{
    remoteHTMLURL = url;
    // The address the page given last leads to.
    m_handedOver = !url.isEmpty();
    if (!m_handedOver || !m_refreshWaiting) return;
    m_refreshWaiting = false;
    const QUrl notes = remotePageURL();
    if (isWebAddress(notes)) load(notes);
}

bool ReleasenotesWebView::showsOwnPage() const { return page()->url().scheme() == QLatin1String("data"); }

void ReleasenotesWebView::loadHTMLString(const QString &html)
{
    m_handedOver = false;
    m_refreshWaiting = false;
    m_loadedHTML = html;
    // The engine takes a page given as text as a data address of limited length.
    if (QUrl::toPercentEncoding(html).size() > ReleaseNotesTarget::kMaximumEncodedPageBytes) {
        m_loadedHTML = SafeHTML::withContentPolicy(ReleaseNotesPages::styledPage(QString(), ReleaseNotesPages::tooLongText()));
    }
    const QFontInfo shown(font());
    setHtml(ReleaseNotesPages::inWindowFont(m_loadedHTML, shown.family(), shown.pixelSize()), QUrl());
}

void ReleasenotesWebView::useWindowFont()
{
    // Text that no style names a font for (a vendor's page without style, the
    // generic sans-serif family) is drawn in the window's font, not the engine's
    // serif default.
    const QFontInfo shown(font());
    QWebEngineSettings *settings = page()->settings();
    settings->setFontFamily(QWebEngineSettings::StandardFont, shown.family());
    settings->setFontFamily(QWebEngineSettings::SansSerifFont, shown.family());
    settings->setFontSize(QWebEngineSettings::DefaultFontSize, shown.pixelSize());
}

void ReleasenotesWebView::changeEvent(QEvent *event)
{
    QZWKWebView::changeEvent(event);
    if (event->type() == QEvent::FontChange) useWindowFont();
}

bool ReleasenotesWebView::loadReleaseNotesHTML(const QString &html)
{
    QString content;
    if (html.size() > kMaximumNotesLength) {
        content = SafeHTML::sanitized(html.left(kMaximumNotesLength)) + QStringLiteral(" \u2026<p><i>") +
                  SafeHTML::escaped(localized(QStringLiteral("Only the beginning of these release notes is shown."))) +
                  QStringLiteral("</i></p>");
    } else {
        content = SafeHTML::sanitized(html);
    }
    loadHTMLString(SafeHTML::withContentPolicy(ReleaseNotesPages::styledPage(QString(), content)));
    return true;
}

bool ReleasenotesWebView::loadReleaseNotesURL(const QUrl &url)
{
    if (!isWebAddress(url) || url.host().isEmpty()) {
        xq_log_level(3, "Release notes address refused: %@", url.toString());
        loadHTMLString(SafeHTML::withContentPolicy(ReleaseNotesPages::styledPage(QString(), ReleaseNotesPages::unavailableText())));
        return false;
    }
    load(url);
    return true;
}

// ---- The first show: content blocking, then the two-stage load

void ReleasenotesWebView::showEvent(QShowEvent *event)
{
    if (!m_didSetUp) {
        m_didSetUp = true;
        setUpContentBlocking();
    }
    QZWKWebView::showEvent(event);
}

void ReleasenotesWebView::setUpContentBlocking()
{
    QString error;
    QFile file(Platform::Bundle::main()->resourcePath() + QLatin1Char('/') + kContentBlockerResource);
    std::shared_ptr<const ContentRuleList> list;
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
    } else {
        const QByteArray data = lzmaDecompressed(file.readAll(), kMaximumRuleListBytes, &error);
        const QString text = data.isNull() ? QString() : stringUTF8(data);
        if (!data.isNull() && text.isNull()) error = QStringLiteral("not UTF-8 text");
        if (!text.isNull()) list = ContentRuleListStore::defaultStore().compileContentRuleList(kContentBlockerIdentifier, text, &error);
    }
    if (!list) {
        xq_log_level(3, "Error compiling content-blocker rule (%@)", error);
        return;
    }
    list->addTo(page());
    m_contentBlockingActive = true;
}

// ---- The reading view

void ReleasenotesWebView::addUserScript(const QString &name, const QString &source, int injectionPoint)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::InjectionPoint(injectionPoint));
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    page()->scripts().insert(script);
}

void ReleasenotesWebView::enableReadability(bool flag)
{
    if (!m_readabilityInstalled) {
        m_readabilityInstalled = true;
        // The scripts and their message handler live in a world of their own:
        // the page's scripts can neither read nor change the switch nor post
        // messages in their name.
        m_scriptHandler = new ScriptMessageHandler(this);
        auto *channel = new QWebChannel(this);
        channel->registerObject(kScriptMessageHandlerName, m_scriptHandler);
        page()->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
        QFile bridge(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (bridge.open(QIODevice::ReadOnly))
            addUserScript(QStringLiteral("qwebchannel.js"), QString::fromUtf8(bridge.readAll()), QWebEngineScript::DocumentCreation);
        for (const QString &name : {QStringLiteral("readability.js"), QStringLiteral("inject.js")}) {
            QString error;
            const QString source = resourceText(name, &error);
            if (source.isNull()) {
                // The page is shown as it is; only the reading view is missing.
                xq_log_level(3, "Error reading script %@ (%@)", name, error);
                continue;
            }
            addUserScript(name, source, QWebEngineScript::DocumentReady);
        }
    }
    m_readability = flag;
    const QString source = flag ? QStringLiteral("inject_js_enabled = true;") : QStringLiteral("inject_js_enabled = false;");
    m_flagScripts << source;
    // Each call adds one more; they run in the order added, so the latest wins.
    addUserScript(QStringLiteral("inject_js_enabled %1").arg(m_flagScripts.size()), source, QWebEngineScript::DocumentCreation);
}

void ReleasenotesWebView::didReceiveScriptMessage(const QVariantMap &body)
{
    if (!m_readabilityInstalled) return;
    const QString type = body.value(QStringLiteral("type")).toString();
    if (type != QLatin1String("readability_output") && type != QLatin1String("nonreadability_output")) return;
    emit scriptMessageReceived(type);
    QPointer<ReleasenotesWebView> self(this);
    dispatch_after_main([self] {
        if (self && self->m_curtain) self->hideLoadingCurtain();
    }, 0.5f);
}

// ---- The loading curtain

void ReleasenotesWebView::setCurtainView(QWidget *curtain)
{
    if (m_curtain == curtain) return;
    if (m_curtain) {
        m_curtain->hide();
        m_curtain->deleteLater();
    }
    m_curtain = curtain;
    if (curtain) {
        curtain->hide();
        curtain->setParent(this);
    }
}

void ReleasenotesWebView::showLoadingCurtain()
{
    if (!m_curtain) return;
    m_curtain->setGeometry(rect());
    m_curtain->raise();
    m_curtain->show();
}

void ReleasenotesWebView::hideLoadingCurtain()
{
    if (m_curtain) m_curtain->hide();
}

bool ReleasenotesWebView::loadingCurtainShown() const { return m_curtain && !m_curtain->isHidden(); }

void ReleasenotesWebView::resizeEvent(QResizeEvent *event)
{
    QZWKWebView::resizeEvent(event);
    if (m_curtain) m_curtain->setGeometry(rect());
}

void ReleasenotesWebView::enableDeveloperExtras()
{
    m_developerExtras = true;
    page()->setBackgroundColor(palette().color(QPalette::Base));
}

// ---- Context menu

void ReleasenotesWebView::willOpenMenu(QMenu *menu)
{
    if (!menu) return;
    QAction *reload = page()->action(QWebEnginePage::Reload);
    for (QAction *action : menu->actions()) {
        QString title = action->text();
        title.remove(QLatin1Char('&'));
        if (action == reload || title == QLatin1String("Reload")) menu->removeAction(action);
    }
    if (!m_developerExtras) menu->removeAction(page()->action(QWebEnginePage::InspectElement));
}

void ReleasenotesWebView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    willOpenMenu(menu);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- Navigation policy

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
    const QString path = QUrl(actual).path();
    const QString extension = path.contains(QLatin1Char('.')) ? QFileInfo(path).suffix() : QString();
    if (!extension.isEmpty() && downloadExtensions().contains(extension)) return false;
    if (expected.count(QLatin1Char('/')) < 3 || actual.count(QLatin1Char('/')) < 3) return false;
    const QString site = siteOf(expected);
    return !site.isEmpty() && site == siteOf(actual);
}

bool ReleasenotesWebView::acceptNavigation(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    const QString target = url.toString();
    if (target == QLatin1String("about:blank")) return true;
    // The view's own pages given as text.
    if (url.scheme() == QLatin1String("data")) {
        if (type != QWebEnginePage::NavigationTypeTyped || !isMainFrame) return false;
        return startsNavigation(type, isMainFrame);
    }
    const bool isLinkClick = type == QWebEnginePage::NavigationTypeLinkClicked;
    // A link activation is the user's when a click or key press of theirs came
    // first; the engine reports a page's own script navigations as link
    // activations too.
    const bool byUser = isLinkClick && m_userInputs > m_usedUserInputs;
    if (byUser) m_usedUserInputs = m_userInputs;
    // The Command key (Control here) sends any link but a step back or forward to the browser.
    if (byUser && (Platform::Application::currentModifiers() & Qt::ControlModifier)) {
        if (mayOpenOutside(url)) open(url);
        return false;
    }
    const QUrl local = bundlePageURL();
    if (!local.isEmpty() && target.startsWith(local.toString())) return startsNavigation(type, isMainFrame);
    // The refresh of the program's own redirect or interim page goes to the
    // release notes once their address was handed over; one that comes first
    // waits for it (see setRemoteHTMLURL).
    if (isWebAddress(url) && isMainFrame && type == QWebEnginePage::NavigationTypeRedirect && !m_navigationPending &&
        showsOwnPage()) {
        if (!m_handedOver) {
            m_refreshWaiting = true;
            return false;
        }
        m_navigationPending = true;   // the server's redirects of this load are followed
        return true;
    }
    const QString remote = remotePageURL().toString();
    if (isWebAddress(url)) {
        if (!remote.isEmpty() && _hasSameDomainAndIsNoDownload(remote, target)) return startsNavigation(type, isMainFrame);
        // A page that sends the view elsewhere by itself (script, refresh) is
        // not followed, nor handed on; the server's own redirects of a load are
        // followed.
        const bool byPage = isLinkClick ? !byUser
                                        : isMainFrame && type == QWebEnginePage::NavigationTypeRedirect && !m_navigationPending;
        if (byPage) {
            xq_log_level(3, "Refusing navigation by the page to %@", target);
            emit navigationRefused(url);
            return false;
        }
        if (!isLinkClick) return startsNavigation(type, isMainFrame);
    } else if (!byUser) {
        return false;   // no other kind of address loads here, and only a user's click hands it on
    }
    xq_log_level(3, "Opening external URL: %@", target);
    if (mayOpenOutside(url)) open(url);
    return false;
}

bool ReleasenotesWebView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
        noteUserInput();
        break;
    default:
        break;
    }
    return QZWKWebView::eventFilter(watched, event);
}

bool ReleasenotesWebView::startsNavigation(QWebEnginePage::NavigationType type, bool isMainFrame)
{
    // Until the page commits, a redirect belongs to this load (the server's).
    if (isMainFrame && type != QWebEnginePage::NavigationTypeRedirect) m_navigationPending = true;
    return true;
}

void ReleasenotesWebView::newWindowRequested(const QUrl &url)
{
    // A link that asks for a new window opens in the browser; the view stays.
    if (isWebAddress(url)) open(url);
}

void ReleasenotesWebView::downloadRequested(const QUrl &url)
{
    // Every download goes to the browser; the view keeps what it shows, except
    // the program's page that waits for the notes: it says where they are.
    xq_log_level(3, "Opening external URL: %@", url.toString());
    if (isWebAddress(url)) open(url);
    if (showsOwnPage() && m_handedOver)
        loadHTMLString(SafeHTML::withContentPolicy(
            ReleaseNotesPages::styledLinkPage(ReleaseNotesPages::linkPageContent(url.toString(), QString()))));
}

std::shared_ptr<ReleaseNotesTarget> ReleasenotesWebView::makeReleaseNotesTarget(std::function<void(const QString &)> showOverlay)
{
    return std::make_shared<WebViewReleaseNotesTarget>(this, std::move(showOverlay));
}

// ---- WebViewReleaseNotesTarget

WebViewReleaseNotesTarget::WebViewReleaseNotesTarget(ReleasenotesWebView *view, std::function<void(const QString &)> showOverlay)
    : m_view(view), m_generation(view ? view->beginNewContent() : 0), m_showOverlay(std::move(showOverlay))
{
}

bool WebViewReleaseNotesTarget::isCurrent() const { return m_view && m_view->contentGeneration() == m_generation; }

void WebViewReleaseNotesTarget::loadHTMLString(const QString &html) { m_view->loadHTMLString(html); }
void WebViewReleaseNotesTarget::doEnableReadability(bool on) { m_view->enableReadability(on); }
void WebViewReleaseNotesTarget::doSetRemoteHTMLURL(const QString &link) { m_view->setRemoteHTMLURL(link); }
void WebViewReleaseNotesTarget::doShowInformationOverlay(const QString &explanation)
{
    if (m_showOverlay) m_showOverlay(explanation);
}

#include "ReleasenotesWebView.moc"
