// A web view for a page of the application bundle, a page from the network, or a
// bundle page followed by a network page. It loads by itself when first shown, can
// zoom the first page and scroll to an anchor, keeps navigation inside its own
// pages and hands other web links to the default browser.
//
// Set the properties before the view is first shown.
#pragma once

#include <QColor>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QZWKWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit QZWKWebView(QWidget *parent = nullptr);
    ~QZWKWebView() override;

    // Name of an HTML resource of the application bundle (no extension added),
    // loaded first.
    QString localHTMLName;
    // Web address loaded after the bundle page (or at once without one);
    // "$(CFBundleIdentifier)" stands for the application's bundle identifier.
    QString remoteHTMLURL;
    // Zoom of the first page that finishes loading; cleared once applied.
    std::optional<double> zoomFactor;
    // Identifier of an element to scroll to (only without a remote address).
    QString scrollToAnchor;
    // Scroll-wheel events go to the parent instead of the page.
    bool disableScrolling = false;
    // Only link clicks leave for the browser; other navigations stay in the view.
    bool openOnlyClicksInBrowser = false;

    bool didFinishInitialNavigation() const;

    // Gives the view its border: a 1-point grey line, darker in a dark appearance.
    void awakeFromNib();
    QColor borderColor() const { return m_borderColor; }

    // The addresses the view keeps to itself.
    QUrl bundlePageURL() const;
    QUrl remotePageURL() const;

    // Whether a navigation to the address stays in the view; an address that does
    // not is opened in the browser when it is a web address.
    bool shouldNavigateInView(const QUrl &url, bool isLinkClick);

    // The decision on every navigation of the view's page (a page that asks for a
    // new window is decided by newWindowRequested instead). Views with a policy of
    // their own replace these two; by default both ask shouldNavigateInView, a new
    // window as a link click.
    virtual bool acceptNavigation(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame);
    virtual void newWindowRequested(const QUrl &url);

    // Whether a wheel event is handed on: scrolling is disabled or a zoom other
    // than 1 is still pending.
    bool scrollWheelGoesToParent() const;

    // The address lies within the base: same scheme, host and port, and a path
    // equal to the base's or below it on a "/" boundary.
    static bool urlIsWithin(const QUrl &url, const QUrl &base);

signals:
    void initialNavigationFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct SharedState {
        std::atomic<bool> finished{false};
        std::atomic<bool> alive{true};
    };

    void startInitialLoading();
    void navigationFinished(bool ok);
    void markInitialNavigationFinished();

    std::shared_ptr<SharedState> m_state = std::make_shared<SharedState>();
    std::mutex m_onceMutex;
    bool m_startedLoading = false;
    QColor m_borderColor;
};
