// The web view that shows release notes (in the information sheet; the popover's
// release notes use it too). Built on the library's web view (two-stage load of a
// bundle page and a remote page, border, links to the browser), it adds pages
// given as text, the reading-view switch, and the release-notes navigation
// policy: the view stays on the release-notes site (the same last two host
// labels as `remoteHTMLURL`), and every other clicked link, every download and
// every new window goes to the default browser.
#pragma once

#include "Marlolib/Mac/QZWKWebView.h"
#include "UIHelpers/ReleaseNotesTarget.h"

#include <QPointer>

#include <functional>
#include <memory>

class ReleasenotesWebView : public QZWKWebView {
    Q_OBJECT
public:
    explicit ReleasenotesWebView(QWidget *parent = nullptr);

    // A page given as text, without a base address.
    void loadHTMLString(const QString &html);
    // The page last given as text (null before the first).
    QString loadedHTMLString() const { return m_loadedHTML; }

    // The reading view, switched before loading. The reading view's scripts are
    // not part of this view yet; it keeps the switch's position.
    void enableReadability(bool flag);
    bool readabilityEnabled() const { return m_readability; }

    // The release-notes site: its remote page after the first show, and the site
    // of the navigation policy from then on.
    void setRemoteHTMLURL(const QString &url) { remoteHTMLURL = url; }

    // A new opening's notes begin: targets made for earlier ones stop taking pages.
    quint64 beginNewContent() { return ++m_contentGeneration; }
    quint64 contentGeneration() const { return m_contentGeneration; }

    // Downloads by the extension of the target's path; a target whose host has
    // other last two labels than the expected one's; addresses with fewer than
    // three "/": all answer NO.
    static bool _hasSameDomainAndIsNoDownload(const QString &expected, const QString &actual);
    // The extensions that count as downloads.
    static const QStringList &downloadExtensions();

    bool acceptNavigation(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
    void newWindowRequested(const QUrl &url) override;

private:
    QString m_loadedHTML;
    bool m_readability = false;
    quint64 m_contentGeneration = 0;
};

// The release-notes target of one opening of the sheet: its pages go to the view
// while the view shows this opening's notes; the overlay is shown by the given
// function.
class WebViewReleaseNotesTarget : public ReleaseNotesTarget {
public:
    WebViewReleaseNotesTarget(ReleasenotesWebView *view, std::function<void(const QString &)> showOverlay);
    bool isCurrent() const override;

protected:
    void loadHTMLString(const QString &html) override;
    void doEnableReadability(bool on) override;
    void doSetRemoteHTMLURL(const QString &link) override;
    void doShowInformationOverlay(const QString &explanation) override;

private:
    QPointer<ReleasenotesWebView> m_view;
    quint64 m_generation = 0;
    std::function<void(const QString &)> m_showOverlay;
};
