// The web view that shows release notes: in the information sheet and in the
// menu-bar popover's release-notes popup. Built on the library's web view
// (two-stage load of a bundle page and a remote page, border), it adds:
//   - a content-blocking rule list that hides cookie notices (compiled on the
//     first show from "content-blocker-cookie-notices.json.lzma");
//   - the reading view: scripts "readability.js" and "inject.js" that reduce a
//     page to its text when switched on, and report back how the page is shown,
//     which takes the loading curtain away;
//   - pages given as text, and release notes from outside (text or address)
//     made safe and capped before they are loaded; both in the view's font
//     where they name no font of their own;
//   - the release-notes navigation policy: the view stays on the release-notes
//     site (the same last two host labels as `remoteHTMLURL`), and every other
//     clicked link, every download and every new window goes to the default
//     browser; pages cannot move the view to another site on their own, except
//     the program's own redirect and interim pages, whose refresh goes to the
//     address handed over with setRemoteHTMLURL (a PDF document included).
//
//   auto *view = new ReleasenotesWebView(parent);
//   view->enableReadability(false);                    // before each page
//   view->loadReleaseNotesURL(QUrl(link));             // a release-notes address, or
//   view->loadReleaseNotesHTML(vendorHTML);            // vendor HTML, or
//   view->loadHTMLString(page);                        // a page the program made
//
// Main thread.
#pragma once

#include "Marlolib/Mac/QZWKWebView.h"
#include "UIHelpers/InfoPanels/ReleaseNotesTarget.h"
#include "UIHelpers/InfoPanels/WebViews.h"

#include <QPointer>

#include <functional>
#include <memory>

class QMenu;
class QWebEngineScript;

class ReleasenotesWebView : public QZWKWebView, public ReleaseNotesView {
    Q_OBJECT
public:
    explicit ReleasenotesWebView(QWidget *parent = nullptr);
    ~ReleasenotesWebView() override;

    // The view behind a release-notes view the windows hold (null when it is
    // the stand-in of a program without web views).
    static ReleasenotesWebView *from(ReleaseNotesView *view) { return dynamic_cast<ReleasenotesWebView *>(view); }

    QWidget *widget() override { return this; }
    std::shared_ptr<ReleaseNotesTarget> makeReleaseNotesTarget(std::function<void(const QString &)> showOverlay) override;

    // A page given as text, without a base address, drawn in the view's font
    // (ReleaseNotesPages::inWindowFont). A page too long for the view is replaced
    // by a short notice.
    void loadHTMLString(const QString &html) override;
    // The page last given as text (null before the first).
    QString loadedHTMLString() const { return m_loadedHTML; }

    // Release notes from outside. HTML is reduced to harmless markup, cut to
    // kMaximumNotesLength characters (the page then says so) and shown in the
    // view's page style without script. An address is loaded when it is a web
    // address; any other address shows a notice instead. Both answer whether the
    // notes themselves are shown.
    bool loadReleaseNotesHTML(const QString &html) override;
    bool loadReleaseNotesURL(const QUrl &url) override;
    static constexpr qsizetype kMaximumNotesLength = 150000;

    // The reading view, switched before loading: the next pages are reduced to
    // their text (true) or shown as they are (false).
    void enableReadability(bool flag) override;
    bool readabilityEnabled() const { return m_readability; }
    // The flag scripts added so far, in order (one per call).
    QStringList readabilityFlagScripts() const { return m_flagScripts; }

    // The loading curtain: a view that covers the page while it loads. Setting a
    // new one removes the old one; the view takes it over.
    void setCurtainView(QWidget *curtain);
    QWidget *curtainView() const { return m_curtain; }
    // Puts the curtain over the whole view (following its size) / takes it away.
    void showLoadingCurtain();
    void hideLoadingCurtain();
    bool loadingCurtainShown() const;

    // The page's developer tools may be opened from its context menu, and the
    // view draws its background.
    void enableDeveloperExtras();
    bool developerExtrasEnabled() const { return m_developerExtras; }

    // Whether the cookie-notice rules are in force (the first show compiles them).
    bool contentBlockingActive() const { return m_contentBlockingActive; }

    // The release-notes site: its remote page after the first show, and the site
    // of the navigation policy from then on. Set after a page given as text, it
    // hands that page's address over: the refresh of the program's redirect or
    // interim page goes there only then (one that came before it goes now).
    void setRemoteHTMLURL(const QString &url);
    // The refresh of the page given last came before its address was handed over.
    bool refreshWaitsForHandOver() const { return m_refreshWaiting; }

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

    // A click or key press of the user in the view: the next link activation
    // is the user's (the view notes this itself; tests call it for links they
    // decide directly). A link activation without one is the page's own.
    void noteUserInput() { ++m_userInputs; }

    // The context menu as shown: the page's own without "Reload".
    void willOpenMenu(QMenu *menu);

    // Names of the resources the view reads.
    static const QString kContentBlockerResource;   // "content-blocker-cookie-notices.json.lzma"
    static const QString kContentBlockerIdentifier; // "ContentBlockingRules"
    static const QString kScriptMessageHandlerName; // "readabilitywebview"

signals:
    // A script reported how the page is shown: "readability_output" or
    // "nonreadability_output".
    void scriptMessageReceived(const QString &type);
    // A page tried to send the view to another site by itself.
    void navigationRefused(const QUrl &url);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class ScriptMessageHandler;

    void setUpContentBlocking();
    // The engine's default fonts become the view's own.
    void useWindowFont();
    void didReceiveScriptMessage(const QVariantMap &body);
    void downloadRequested(const QUrl &url);
    void addUserScript(const QString &name, const QString &source, int injectionPoint);
    bool startsNavigation(QWebEnginePage::NavigationType type, bool isMainFrame);
    // The page shown is one the program gave as text.
    bool showsOwnPage() const;

    QString m_loadedHTML;
    bool m_readability = false;
    bool m_readabilityInstalled = false;
    bool m_didSetUp = false;
    bool m_contentBlockingActive = false;
    bool m_developerExtras = false;
    // A load the view accepted has not committed yet.
    bool m_navigationPending = false;
    // The page given as text had its address handed over; its refresh came first
    // and waits for that.
    bool m_handedOver = false;
    bool m_refreshWaiting = false;
    // User inputs seen, and how many of them link activations have used.
    quint64 m_userInputs = 0;
    quint64 m_usedUserInputs = 0;
    QStringList m_flagScripts;
    QPointer<QWidget> m_curtain;
    ScriptMessageHandler *m_scriptHandler = nullptr;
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
