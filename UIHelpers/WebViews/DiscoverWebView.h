// The web view of the main window's Discover view: the product website's pages
// of applications. It names the program to the website (its own user agent),
// keeps navigation on the website (other addresses, and the website's home page,
// open in the default browser), and shows itself again only once a page of the
// website's application-updates section has finished loading.
//
//   view->setAlphaValue(0);                 // hidden until a page of the section is there
//   view->loadURL(website.resolved(QUrl("app_updates/discover.html")));
//   view->loadHTMLString(offlinePage);      // a page given as text
//
// Main thread.
#pragma once

#include "Marlolib/Mac/QZWKWebView.h"
#include "UIHelpers/InfoPanels/WebViews.h"

#include <QPointer>
#include <QString>
#include <QUrl>

class DiscoverWebView : public QZWKWebView, public DiscoverView {
    Q_OBJECT
public:
    explicit DiscoverWebView(QWidget *parent = nullptr);

    // The view behind a Discover view the window holds (null when it is the
    // stand-in of a program without web views).
    static DiscoverWebView *from(DiscoverView *view) { return dynamic_cast<DiscoverWebView *>(view); }

    QWidget *widget() override { return this; }

    // The website's address as the window knows it; kept, not read.
    QString velkoraWebsite;
    void setVelkoraWebsite(const QString &address) override { velkoraWebsite = address; }

    void loadURL(const QUrl &url) override;
    void loadHTMLString(const QString &html) override;
    // What was asked for last (an address, or a page given as text), and how
    // many loads were asked for.
    QUrl requestedURL() const { return m_requestedURL; }
    QString loadedHTMLString() const { return m_loadedHTML; }
    int loadCount() const { return m_loads; }

    // 0 fully transparent to 1 opaque.
    double alphaValue() const { return m_alpha; }
    void setAlphaValue(double alpha) override;

    // "Velkora/<version> <build>".
    static QString userAgent();
    // The paths of the website's application-updates section.
    static const QStringList &sectionMarkers();

    // Whether a navigation to the address stays in the view; one that does not
    // is handed to the browser when it is a web or mail address.
    bool acceptNavigation(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
    void newWindowRequested(const QUrl &url) override;

    // The view after a page finished loading: opaque when the page's path lies
    // in the section.
    void didFinishNavigation();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QUrl m_requestedURL;
    QString m_loadedHTML;
    int m_loads = 0;
    double m_alpha = 1;
    QPointer<QWidget> m_cover;
};
