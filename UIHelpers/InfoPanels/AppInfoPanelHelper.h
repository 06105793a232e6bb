// The information sheet of one application: what its bundle says, what the source
// of its update says about the newest version (with the source's tier badge and
// explanatory tooltips), the homepage, the release notes and the explanation of
// what is special about the update.
//
// The sheet window (AppInfoPanel.h) is laid out once and reused; for every opening
// its owner makes a new helper, which fills the fields (populateInfoPanel), and,
// once the sheet shows, loads the release notes (loadWebViewContentForPanel).
// Fields are found by their tag (marlo::assertedViewWithTag).
//
// The release notes are routed by the class methods below to one of a few pages
// (ReleaseNotesPages.h): the App Store's text, the appcast's notes or notes page,
// the configured release-notes page, the cask's feed, the project's latest release
// on the code-hosting service (Markdown), a plain-text file, a link page, an
// offline text or an "unavailable" notice. Network reads run on the background
// queue; every page is handed to the view on the main thread. Vendor texts never
// reach a page unescaped or unsanitised, and every page forbids script except its
// own (SafeHTML.h).
#pragma once

#include "DataModel/AppInfo.h"
#include "UIHelpers/InfoPanels/ReleaseNotesTarget.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class AppInfoTableHelper;
class ReviewsTableHelper;
class QCheckBox;
class QTabWidget;
class QTextDocument;
class QTextEdit;
class QWidget;

class AppInfoPanelHelper : public QObject {
    Q_OBJECT
public:
    explicit AppInfoPanelHelper(QObject *parent = nullptr);
    ~AppInfoPanelHelper() override;

    // The sheet's Finder-comment view (the sheet's settings part uses it).
    QPointer<QTextEdit> finderCommentsTextView;
    // The sheet's tab view and the view of its last tab (set while filling).
    QPointer<QTabWidget> tabView;
    QPointer<QWidget> secondTab;

    // ---- contents -----------------------------------------------------------

    // Fills the sheet for the record: bundle facts in both tabs, the group of the
    // record's update source, the homepage (looked up in the background), the
    // first tab when an update is offered, else the second. Main thread.
    void populateInfoPanel(QWidget *sheet, const std::shared_ptr<AppInfo> &app);
    // ---- the second tab: settings, website information, reviews (AppInfoPanelSettings.cpp)

    // The record's switches (Quick Update, automatic updating), its release
    // branch, its ignored updates, Finder tags and comment. Main thread.
    void fillSettingsUI(const std::shared_ptr<AppInfo> &app);
    // The product website's facts (looked up in the background; without them every
    // field says "N/A" and the first tab shows) and the users' ratings and reviews.
    void fillWebInfoUI(const std::shared_ptr<AppInfo> &app);
    // Loads the ratings and reviews in the background and shows the table or the
    // notice of none.
    void getAndShowRateAndReviews(const QString &bundleIdentifier);

    // The sheet closed: the helper lets go of its views and record (late answers
    // and edits of a later opening no longer reach it).
    void detachFromSheet();

    // The two tables' models while the sheet shows them.
    QPointer<AppInfoTableHelper> appInfoTableHelper;
    QPointer<ReviewsTableHelper> reviewsTableHelper;
    // Known tag names for a typed beginning (the window's list), offered while
    // typing a tag; none when unset.
    std::function<QStringList(const QString &)> tagCompletions;

    // The controls' actions.
    void includeAppInQuickUpdateClicked(QCheckBox *box);
    void includeAppInAutoUpdateClicked(QCheckBox *box);
    // The branch of the pop-up's item (its data; none for the main branch) is
    // stored and "AppRescanNotification" posted.
    void branchSelected(int itemIndex);
    void updateTags(const QStringList &tokens);
    // The comment view lost the focus: the comment is written (when the Finder may
    // be automated).
    void textDidEndEditing();
    void ratingsAndReviewsClicked();
    void postClicked();
    void cancelClicked();

    // Exactly one of table, notice and form shows.
    void showReviewsTableOnly();
    void showNotificationOnly();
    void showReviewFormOnly();
    void hideReviewsTable();
    void hideNotice();
    void hideReviewForm();

    // What is wrong with a review form (the alert's text), or null when it can be
    // posted: the missing mandatory fields, and with them a bad e-mail address.
    static QString reviewFormProblem(const QString &userName, const QString &email, const QString &title, const QString &text);
    // The review as the website helper posts it: name, e-mail, title, stars ("1"
    // to "5" from the pop-up index), text on one line, bundle identifier.
    static QStringList postedReview(const QString &userName, const QString &email, const QString &title, int ratingIndex,
                                    const QString &text, const QString &bundleIdentifier);
    // The summary above the ignored-updates table, from the rows and the defunct ones.
    static QString ignoredUpdatesSummary(int count, int defunct);

    // The group (source 1 to 5) that shows the source's facts: three levels above
    // its anchor field (101, 201, 301, 401, 501); null for source 0 or an unknown one.
    static QWidget *sourceGroup(QWidget *firstTab, int updateInfoSource);
    // The anchor tag of a source's group; 0 for none.
    static int sourceGroupAnchorTag(int updateInfoSource);
    // The product website's domain ("ombrisk.com"): release-notes addresses on it
    // are not shown.
    static QString productWebsiteDomain();

    // ---- release notes --------------------------------------------------------

    // Empties the sheet's release-notes view and routes the record's notes to it.
    // Main thread.
    void loadWebViewContentForPanel(QWidget *sheet, const std::shared_ptr<AppInfo> &app);
    // The routing itself, to any target (the sheet's view, or a test's recorder).
    static void loadReleaseNotes(const std::shared_ptr<ReleaseNotesTarget> &target, const std::shared_ptr<AppInfo> &app,
                                 const QString &explanation);

    // The link rule: the code-hosting service's releases, plain text, an embedded
    // or redirected page, a feed behind the link, or a link page.
    static void _fillWebViewFromReleaseNotesLink(const QString &link, const QString &explanation,
                                                 const std::shared_ptr<AppInfo> &app,
                                                 const std::shared_ptr<ReleaseNotesTarget> &target, bool couldBeSparkleFeed);
    // The appcast rule for a notes link and/or notes text (either may be null).
    static void _fillWebViewFromSparkleReleaseNotesLink(const QString &link, const std::shared_ptr<AppInfo> &app,
                                                        const QString &releaseNotes, const QString &explanation,
                                                        const std::shared_ptr<ReleaseNotesTarget> &target);
    // The page fillers.
    static void fillWebViewWithTemporaryLoadingMessage(const std::shared_ptr<ReleaseNotesTarget> &target,
                                                       const QString &text, const QString &link,
                                                       const QString &explanation, const std::shared_ptr<AppInfo> &app);
    static void fillWebViewWithRedirectToLink(const std::shared_ptr<ReleaseNotesTarget> &target, const QString &link,
                                              const QString &explanation, const std::shared_ptr<AppInfo> &app);
    static void fillWebViewWithExternalReleaseNoteLink(const std::shared_ptr<ReleaseNotesTarget> &target,
                                                       const QString &link, const QString &explanation);
    // The styled page (dark-appearance rules) and the plain page, each with the
    // explanation (may be null) above HTML that is already safe.
    static void fillWebViewWithStaticReleaseNotes(const std::shared_ptr<ReleaseNotesTarget> &target,
                                                  const QString &safeHTML, const QString &explanation);
    static void fillWebViewWithDynamicReleaseNotes(const std::shared_ptr<ReleaseNotesTarget> &target,
                                                   const QString &safeHTML, const QString &explanation);
    static void fillWebViewWithUnavailableNotice(const std::shared_ptr<ReleaseNotesTarget> &target,
                                                 const QString &explanation, const std::shared_ptr<AppInfo> &app);

    // Whether a notes text is only a web address (one line, no blank, no "<",
    // beginning with "http").
    static bool textLooksLikeLink(const QString &text);
    // A text taken for an appcast: it holds "<rss" and "sparkle:version".
    static bool textLooksLikeFeed(const QString &text);
    // The most characters of vendor notes a page shows; longer notes are cut.
    static constexpr qsizetype kMaximumNotesLength = 150000;
    // Vendor notes (HTML) made safe for a page, cut to kMaximumNotesLength.
    static QString safeNotes(const QString &html);

    // ---- explanation and overlay --------------------------------------------------

    // The HTML fragment that tells what is special about the record's update:
    // the database's note, duplicate installations, a changed name or identifier,
    // staged roll-outs, moves into or out of the App Store, a possible paid
    // upgrade, and without an update a status line saying why not. Never null.
    // Main thread (reads the file system and the settings).
    static QString setupAppExplanation(const AppInfo &app);
    // Shows the fragment in the information overlay beside the release notes.
    static void _setupInformationOverlay(const QString &explanation);
    // The overlay's text for a fragment, built into the document: with a red
    // heading "IMPORTANT INFORMATION:", or a status line's bold heading in place of
    // the line. `dark` chooses the text colour.
    static void makeInformationOverlayText(const QString &explanation, QTextDocument &document, bool dark);
    // The process-wide overlay: the first scroll view of the most recently filled
    // sheet's first tab (a text view).
    static QPointer<QTextEdit> additionalInfoScrollView;

    // The separator between a status line and the notes (46 underscores).
    static QString statusSeparator();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Where the answer of one background fetch goes: to the opening that started
    // it. The sheet is reused, so an answer that comes after the sheet closed or
    // opened again (for this or another application) is dropped, with a log line.
    class OpeningAnswer {
    public:
        // Runs `fill` on the main queue while the opening lasts. Any thread.
        void operator()(std::function<void(AppInfoPanelHelper *)> fill) const;

    private:
        friend class AppInfoPanelHelper;
        QPointer<AppInfoPanelHelper> m_helper;
        quint64 m_opening = 0;
        QString m_fetch;
        QString m_bundleIdentifier;
    };
    // The answer of a fetch the current opening starts now for the application
    // (main thread); `fetch` names it in the log.
    OpeningAnswer answerOfThisOpening(const QString &fetch, const QString &bundleIdentifier);

    QWidget *secondTabView(int tag) const;
    std::shared_ptr<AppInfo> m_settingsApp;
    QString m_reviewBundleIdentifier;
    // Counts the openings this helper filled; a new opening and the closing of
    // the sheet each make the earlier answers stale.
    quint64 m_opening = 0;
};
