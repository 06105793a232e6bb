// Where an application's release notes come from, and which page the sheet's
// release-notes view receives.
#include "UIHelpers/InfoPanels/AppInfoPanelHelper.h"

#include "Inventory/ConfigFileInventoryLookup.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/PathHelpers.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Sources/CGIInfoHelper.h"
#include "Sources/CaskHelper.h"
#include "Sources/ServiceSettings.h"
#include "Sources/SparkleFeedParser.h"
#include "UIHelpers/InfoPanels/MarkdownHelper.h"
#include "UIHelpers/InfoPanels/ReleaseNotesPages.h"
#include "UIHelpers/InfoPanels/WebViews.h"
#include "UIHelpers/InfoPanels/SafeHTML.h"

#include <QFileInfo>
#include <QTabWidget>
#include <QUrl>

#include <functional>

using namespace marlo;

namespace {

using Target = std::shared_ptr<ReleaseNotesTarget>;
using App = std::shared_ptr<AppInfo>;

// The entry's "embeddable release notes": its integer value, 0 when absent.
int embeddableKind(const AppInfo &app)
{
    // An absent value and a stored 0 both come out as 0 here, so callers that must tell them apart
    // ask hasEmbeddableValue as well.
    return ConfigFileInventoryLookup::integerOfEntryValue(app.configFileEntry().embeddableReleaseNotes()).value_or(0);
}

// True for a stored 0 too. The link rule relies on this: an entry with the value 0 skips the
// plain-text test and, not being above 0, the redirect as well.
bool hasEmbeddableValue(const AppInfo &app) { return app.configFileEntry().embeddableReleaseNotes().isValid(); }

QString textOf(const QByteArray &data) { return data.isNull() ? QString() : QString::fromUtf8(data); }

// The file-hosting service's website ("https://sourceforge.net/").
QString fileHostingPrefix()
{
    // The closing slash matters twice: loadCaskNotes appends "projects/..." directly to this text,
    // and its prefix test then matches the complete host name instead of the beginning of a longer
    // one.
    QString site = serviceSetting(kFileHostingURLKey);
    if (!site.endsWith(QLatin1Char('/'))) site += QLatin1Char('/');
    return site;
}

// The product website's host and port followed by the path of its text extraction.
QString extractionMarker()
{
    // The marker carries no scheme, because it is searched for inside links that may begin with
    // http or https. QUrl::port() gives -1 when the address names no port, so a site on
    // "localhost:8080" yields "localhost:8080/cgi-bin/extract_text", and one without a port just
    // host and path.
    const QUrl site = CGIInfoHelper::websiteURL();
    QString authority = site.host();
    if (site.port() > 0) authority += QLatin1Char(':') + QString::number(site.port());
    return authority + QStringLiteral("/cgi-bin/extract_text");
}

// A parser of the feed text, with every release's notes made safe and version
// texts escaped (the combined page shows both); nothing when the text is no feed.
std::unique_ptr<SparkleFeedParser> safeParser(const QByteArray &data, const QString &feedURL)
{
    // A null parser is handed back as it is, so callers must test the result before they read its
    // releases.
    auto parser = SparkleFeedParser::initWithFeedData(data, feedURL);
    if (!parser) return parser;
    // Null notes are left alone, so a release without notes stays recognisable as such.
    auto clean = [](SparkleFeedItem &item) {
        if (!item.releaseNotes.isNull()) item.releaseNotes = AppInfoPanelHelper::safeNotes(item.releaseNotes);
        // Version texts are compared, so only those holding markup characters change.
        for (QString *version : {&item.shortVersionString, &item.bundleVersion}) {
            if (!version->isNull() && SafeHTML::escaped(*version) != *version) *version = SafeHTML::escaped(*version);
        }
    };
    // The loop takes references because the parser's own items must change; copies would leave the
    // vendor's markup in what the parser combines later.
    for (SparkleFeedItem &item : parser->itemsArray) clean(item);
    return parser;
}

// The combined notes' scripts carry the opening's nonce.
QString withNonce(const QString &combined, const QString &nonce)
{
    // The replacement hits the exact spelling of the tag, single quotes included; a script tag
    // written differently gets no nonce. It would also mark a matching tag inside vendor notes, so
    // the notes have to be sanitised before they are combined, which safeParser does. The copy is
    // needed because QString::replace changes its object in place.
    return QString(combined).replace(QStringLiteral("<script type='text/javascript'>"),
                                     QStringLiteral("<script nonce='") + nonce + QStringLiteral("' type='text/javascript'>"));
}

// Plain-text release notes: fetched (percent-encoded first unless it is the
// product website's extraction), shown as text, or the link page.
void showPlainTextNotes(const QString &link, const QString &explanation, const Target &target)
{
    // The download blocks, so it runs off the main thread. The lambdas capture by value because
    // the caller's references may be gone by the time they run.
    dispatch_async_back([link, explanation, target] {
        // This is the percent-encoding function for addresses, not SafeHTML::escaped, which deals
        // with markup.
        const QString address = link.contains(extractionMarker()) ? link : escaped(link);
        const QString text = textOf(download(address));
        dispatch_async_main([link, explanation, target, text] {
            // An empty text stands for a failed download as well as an empty document; both lead
            // to the link page, which receives the link as it was given, not the encoded address.
            if (!text.isEmpty())
                AppInfoPanelHelper::fillWebViewWithStaticReleaseNotes(target, ReleaseNotesPages::plainTextContent(text), explanation);
            else AppInfoPanelHelper::fillWebViewWithExternalReleaseNoteLink(target, link, explanation);
        });
    });
}

// The feed test (background queue): the text at the address taken as an appcast
// only when it looks like one; then its newest release's notes for the running
// system go through the appcast rule, and a feed that does not parse gives the
// unavailable notice with the error text. Anything else: `notAFeed` on the main
// thread.
void showNotesOfFeed(const QString &address, const QString &explanation, const App &app, const Target &target,
                     std::function<void()> notAFeed)
{
    // Blocks until the download ends, so callers must already be on the background queue.
    const QByteArray data = download(address);
    // A failed download yields a text without the two markers and therefore also ends in
    // `notAFeed`, not in the error notice below.
    if (!AppInfoPanelHelper::textLooksLikeFeed(textOf(data))) {
        dispatch_async_main(std::move(notAFeed));
        return;
    }
    const auto parser = safeParser(data, address);
    // A feed that parses but offers no release for the running system takes the same way as one
    // that does not parse: the notice with the error text.
    if (parser && parser->newestItemForCurrentOS) {
        // Link and notes are copied out because the parser is destroyed when this function
        // returns, possibly before the main thread runs the lambda.
        const QString link = parser->newestItemForCurrentOS->releaseNotesLink;
        const QString notes = parser->newestItemForCurrentOS->releaseNotes;
        dispatch_async_main([link, notes, explanation, app, target] {
            AppInfoPanelHelper::_fillWebViewFromSparkleReleaseNotesLink(link, app, notes, explanation, target);
        });
        return;
    }
    const QString withError = explanation + QStringLiteral("<br><br>") + ReleaseNotesPages::feedErrorText();
    dispatch_async_main([withError, app, target] { AppInfoPanelHelper::fillWebViewWithUnavailableNotice(target, withError, app); });
}

// The cask's release notes (background queue; pages on the main thread).
void loadCaskNotes(const App &app, const QString &explanation, const Target &target)
{
    // The record may have no cask information; the empty text then leads to the download below.
    QString text = app->updateInfoCask() ? app->updateInfoCask()->caskfileContents() : QString();
    const ConfigFileEntry entry = app->configFileEntry();
    if (text.isEmpty()) {
        XQ_CHECK_FAILED("caskfileContents.length", app->bundleIdentifier());
        text = CaskHelper::downloadCaskfile(entry.caskName().toString(),
                                            ConfigFileInventoryLookup::integerOfEntryValue(entry.appUsesStagedUpdates()).value_or(0),
                                            2.0, 1, 3.0, false);
    }
    // If the download gave nothing either, both addresses stay null, the next two tests fail and
    // the notice for an empty feed is shown.
    const QString feed = text.isEmpty() ? QString() : CaskHelper::getAppcastURLFromCaskfile(text);
    const QString atom = text.isEmpty() ? QString() : CaskHelper::getGithubAtomFeedURLFromCaskfile(text);

    // The Atom address wins over an appcast named in the same cask. Its ending "/releases.atom"
    // becomes "/releases", the project's releases page, and the link rule takes over. The flag
    // false keeps that rule from trying the page as an appcast.
    if (!atom.isEmpty()) {
        const QString releases = QString(atom).replace(QStringLiteral("/releases.atom"), QStringLiteral("/releases"));
        dispatch_async_main([releases, explanation, app, target] {
            AppInfoPanelHelper::_fillWebViewFromReleaseNotesLink(releases, explanation, app, target, false);
        });
        return;
    }
    const QString fileHosting = fileHostingPrefix();
    if (feed.startsWith(fileHosting) && feed.contains(QLatin1String("rss?path=/"))) {
        const QStringList parts = split(CaskHelper::getDownloadURLFromCaskfile(text), QStringLiteral("/"));
        // A missing part counts as empty, since QList::at must not be called with an index past
        // the end.
        auto part = [&parts](int i) { return i < parts.size() ? parts.at(i) : QString(); };
        const QString page = fileHosting + makeString("projects/%@/files/%@/%@/", part(3), part(4), part(5));
        dispatch_async_main([page, explanation, target] {
            AppInfoPanelHelper::fillWebViewWithExternalReleaseNoteLink(target, page, explanation);
        });
        return;
    }
    if (feed.isEmpty()) {
        dispatch_async_main([explanation, app, target] { AppInfoPanelHelper::fillWebViewWithUnavailableNotice(target, explanation, app); });
        return;
    }
    // Called directly, without another dispatch, because this function already runs on the
    // background queue. Unlike in the link rule, an address that is no appcast gives the notice
    // and not a link page.
    showNotesOfFeed(feed, explanation, app, target,
                    [explanation, app, target] { AppInfoPanelHelper::fillWebViewWithUnavailableNotice(target, explanation, app); });
}

} // namespace

bool AppInfoPanelHelper::textLooksLikeLink(const QString &text)
{
    // Just the beginning "http" is tested, not a valid address. The text is not trimmed, so an
    // address followed by a line break is taken for notes; so is "http support added", because of
    // its blanks. A null text is no link.
    return count(text, QStringLiteral("\n")) == 0 && count(text, QStringLiteral(" ")) == 0 &&
           count(text, QStringLiteral("<")) == 0 && text.startsWith(QLatin1String("http"));
}

bool AppInfoPanelHelper::textLooksLikeFeed(const QString &text)
{
    // Both markers are required: an ordinary RSS feed lacks the version attribute and is not taken
    // for an appcast. The comparison is case-sensitive.
    return text.contains(QLatin1String("<rss")) && text.contains(QLatin1String("sparkle:version"));
}

QString AppInfoPanelHelper::safeNotes(const QString &html)
{
    // The length is measured in UTF-16 units before sanitising: 150000 pass whole, 150001 are cut
    // and get the ellipsis. Cutting comes first, so a tag split by the cut still goes through the
    // sanitiser, and the ellipsis is added outside its result. Notes read from a feed can pass
    // here twice, in safeParser and again in the appcast rule, so the sanitiser has to cope with
    // its own output.
    if (html.size() <= kMaximumNotesLength) return SafeHTML::sanitized(html);
    return SafeHTML::sanitized(html.left(kMaximumNotesLength)) + QStringLiteral(" \u2026");
}

// ---- entry

void AppInfoPanelHelper::loadWebViewContentForPanel(QWidget *sheet, const std::shared_ptr<AppInfo> &app)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!sheet || !app) return;
    // Worked out here, once, because it must run on the main thread; the routing carries the text
    // along through its background steps.
    const QString explanation = setupAppExplanation(*app);
    tabView = viewWithClass<QTabWidget>(sheet);
    QWidget *firstTab = tabView && tabView->count() > 0 ? tabView->widget(0) : nullptr;
    ReleaseNotesView *view = WebViews::releaseNotesViewIn(firstTab);
    if (!view) {
        xq_log_level(3, "Error: the sheet has no release-notes view");
        return;
    }
    // A new target is made for this opening, and the background reads capture the target, not the
    // view or the helper. It holds the opening's nonce and combined notes, which must not be mixed
    // with those of another opening. The callback uses a static method and so does not depend on
    // this helper's lifetime.
    auto target = view->makeReleaseNotesTarget([](const QString &fragment) { AppInfoPanelHelper::_setupInformationOverlay(fragment); });
    loadReleaseNotes(target, app, explanation);
}

void AppInfoPanelHelper::loadReleaseNotes(const std::shared_ptr<ReleaseNotesTarget> &target, const std::shared_ptr<AppInfo> &app,
                                          const QString &explanation)
{
    // The view is reused and the notes may arrive much later. Without these two calls the previous
    // application's page, or a reading view switched on for it, would remain until then.
    target->enableReadability(false);
    target->loadPage(QStringLiteral(""));
    const ConfigFileEntry entry = app->configFileEntry();
    const int source = app->updateInfoSource();

    // The store's texts are already in the record, so nothing is fetched. Missing facts are passed
    // as null texts. The filler does not sanitise, so appStoreContent has to deliver finished
    // HTML.
    if (source == UpdateInfoSourceMacAppStore) {
        const auto mas = app->updateInfoMAS();
        const auto newest = app->newestVersion();
        const QString content = ReleaseNotesPages::appStoreContent(mas ? mas->trackName() : QString(),
                                                                   newest ? newest->svs() : QString(),
                                                                   mas ? mas->releaseNotes() : QString());
        fillWebViewWithDynamicReleaseNotes(target, content, explanation);
        return;
    }

    if (source == UpdateInfoSourceSparkleFeed) {
        const auto sparkle = app->updateInfoSparkle();
        const QString link = sparkle ? sparkle->releaseNotesLink() : QString();
        const QString text = sparkle ? sparkle->releaseNotes() : QString();
        // With a notes link the record's own text serves as interim content. Without one that text
        // is not used: the feed is read again, since it can supply the notes of several releases
        // since the installed version.
        if (!link.isEmpty()) {
            _fillWebViewFromSparkleReleaseNotesLink(link, app, text, explanation, target);
            return;
        }
        const QString feedURL = entry.feedURL().toString();
        dispatch_async_back([feedURL, app, explanation, target] {
            const QByteArray data = download(feedURL);
            // No data means the feed could not be read. The offline text is shown without the
            // explanation, and the configured release-notes page is not tried.
            if (data.isEmpty()) {
                dispatch_async_main([target] {
                    fillWebViewWithStaticReleaseNotes(target, ReleaseNotesPages::offlineText(), QString());
                });
                return;
            }
            const auto parser = safeParser(data, feedURL);
            QString notes;
            bool isCombined = false;
            if (parser) {
                const auto installed = app->installedVersion();
                const ConfigFileEntry entry = app->configFileEntry();
                // The first choice is one page with the notes since the installed version. A null
                // result means there is nothing to combine, and the newest release's own notes are
                // taken. The entry is a local copy whose address is passed, so it must outlive
                // this call.
                const QString combined = parser->releaseNoteAmalgamateSinceBundleVersion(
                    installed ? installed->bv() : QString(), installed ? installed->svs() : QString(), true, &entry);
                isCombined = !combined.isNull();
                if (isCombined) notes = withNonce(combined, target->scriptNonce);
                else if (parser->newestItemForCurrentOS) notes = parser->newestItemForCurrentOS->releaseNotes;
            }
            dispatch_async_main([notes, isCombined, app, explanation, target] {
                // Must be set before the next call: the appcast rule recognises the combined page
                // by comparing its text with this field. Otherwise the page would go through
                // safeNotes like vendor notes, which could cut it and treat its own scripts as
                // foreign markup.
                if (isCombined) target->combinedNotes = notes;
                // If the feed did not parse, `notes` is null here and the rule falls back to the
                // configured page or the unavailable notice.
                _fillWebViewFromSparkleReleaseNotesLink(QString(), app, notes, explanation, target);
            });
        });
        return;
    }

    // Store and appcast records have returned by now. For the remaining sources a configured page
    // takes precedence over what the cask says; it may itself be an appcast, hence the flag true.
    const QString configured = entry.releasenotesURL().toString();
    if (!configured.isEmpty()) {
        _fillWebViewFromReleaseNotesLink(configured, explanation, app, target, true);
        return;
    }
    if (source == UpdateInfoSourceVersionedCask || source == UpdateInfoSourceCaskDB) {
        // loadCaskNotes may download the cask and a feed, both blocking, so it must not run on the
        // main thread.
        dispatch_async_back([app, explanation, target] { loadCaskNotes(app, explanation, target); });
        return;
    }
    fillWebViewWithUnavailableNotice(target, explanation, app);
}

// ---- the link rule

void AppInfoPanelHelper::_fillWebViewFromReleaseNotesLink(const QString &link, const QString &explanation,
                                                          const std::shared_ptr<AppInfo> &app,
                                                          const std::shared_ptr<ReleaseNotesTarget> &target,
                                                          bool couldBeSparkleFeed)
{
    XQ_ASSERT_MAIN_THREAD();
    // Tested before the entry's embeddable value, so a releases page is converted to HTML even
    // when the entry asks for embedding.
    if (MarkdownHelper::isGithubReleasesLink(link)) {
        dispatch_async_back([link, explanation, target] {
            const QString html = MarkdownHelper::githubReleaseNotesToHTML(link);
            dispatch_async_main([link, explanation, target, html] {
                // If the conversion yields nothing, the link page leads to the newest release:
                // "/owner/app/releases" becomes "/owner/app/releases/latest".
                if (!html.isEmpty()) fillWebViewWithStaticReleaseNotes(target, safeNotes(html), explanation);
                else
                    fillWebViewWithExternalReleaseNoteLink(
                        target, QString(link).replace(QStringLiteral("/releases"), QStringLiteral("/releases/latest")),
                        explanation);
            });
        });
        return;
    }

    const int kind = embeddableKind(*app);
    // The guess from the link's ending applies when the entry says nothing. A link to
    // "CHANGES.txt" is shown as text without a value and embedded with the value 1; with the value
    // 0 it goes on to the feed test, if that is allowed, or to the link page.
    if (!hasEmbeddableValue(*app) &&
        (link.endsWith(QLatin1String("NEWS")) || link.endsWith(QLatin1String(".txt")) || link.contains(extractionMarker()))) {
        showPlainTextNotes(link, explanation, target);
        return;
    }
    if (kind > 0) {
        fillWebViewWithRedirectToLink(target, link, explanation, app);
        return;
    }
    // The suffix is taken from the path alone, so a query does not disturb it: "notes.HTML?v=2"
    // gives "html". Looking for "htm" covers "htm", "html" and "xhtml". Such pages are not
    // downloaded for the feed test; "xml", "php" or no suffix at all are.
    const QString extension = QFileInfo(QUrl(link).path()).suffix().toLower();
    if (couldBeSparkleFeed && !extension.contains(QLatin1String("htm"))) {
        dispatch_async_back([link, explanation, app, target] {
            showNotesOfFeed(link, explanation, app, target,
                            [link, explanation, target] { fillWebViewWithExternalReleaseNoteLink(target, link, explanation); });
        });
        return;
    }
    fillWebViewWithExternalReleaseNoteLink(target, link, explanation);
}

// ---- the appcast rule

void AppInfoPanelHelper::_fillWebViewFromSparkleReleaseNotesLink(const QString &link, const std::shared_ptr<AppInfo> &app,
                                                                 const QString &releaseNotes, const QString &explanation,
                                                                 const std::shared_ptr<ReleaseNotesTarget> &target)
{
    XQ_ASSERT_MAIN_THREAD();
    if (link.isEmpty()) {
        if (releaseNotes.isEmpty()) {
            const QString configured = app->configFileEntry().releasenotesURL().toString();
            // The flag false ends a possible circle: the link rule can test this address as a
            // feed, and a feed without notes leads back here. With the test switched off the
            // second round ends in a page.
            if (!configured.isEmpty()) _fillWebViewFromReleaseNotesLink(configured, explanation, app, target, false);
            else fillWebViewWithUnavailableNotice(target, explanation, app);
        } else if (textLooksLikeLink(releaseNotes)) {
            // Notes that consist of an address alone are offered as a link; as page text they
            // would tell the reader nothing.
            fillWebViewWithExternalReleaseNoteLink(target, releaseNotes, explanation);
        } else {
            // The combined page made for this opening is already safe; vendor notes are made so here.
            const QString safe = !target->combinedNotes.isNull() && releaseNotes == target->combinedNotes
                                     ? releaseNotes
                                     : safeNotes(releaseNotes);
            fillWebViewWithDynamicReleaseNotes(target, safe, explanation);
        }
        return;
    }
    // With both a link and real notes, the notes fill the view until the linked page takes over.
    // Notes that are just an address are dropped in favour of the link.
    if (releaseNotes.isEmpty() || textLooksLikeLink(releaseNotes)) fillWebViewWithRedirectToLink(target, link, explanation, app);
    else fillWebViewWithTemporaryLoadingMessage(target, releaseNotes, link, explanation, app);
}

// ---- the page fillers

namespace {

// After a redirect or interim page: the reading view for entries of kind 2, 0.01 s
// later; the site of the link becomes the view's own.
void handOverToLink(const Target &target, const QString &link, const AppInfo &app)
{
    // The reading view has to be switched on before the remote address is set, and both happen in
    // the same delayed call to keep that order. Other kinds leave it off, as loadReleaseNotes set
    // it.
    if (embeddableKind(app) == 2) {
        dispatch_after_main([target, link] {
            target->enableReadability(true);
            target->setRemoteHTMLURL(link);
        }, 0.01f);
    } else {
        target->setRemoteHTMLURL(link);
    }
}

} // namespace

void AppInfoPanelHelper::fillWebViewWithTemporaryLoadingMessage(const std::shared_ptr<ReleaseNotesTarget> &target,
                                                                const QString &text, const QString &link,
                                                                const QString &explanation,
                                                                const std::shared_ptr<AppInfo> &app)
{
    XQ_ASSERT_MAIN_THREAD();
    // The explanation goes to the overlay, because the linked page replaces the interim page and
    // would take the explanation away with it.
    if (!explanation.isEmpty()) target->showInformationOverlay(explanation);
    const QString safe = safeNotes(text);
    if (CGIInfoHelper::isOnline()) {
        target->loadPage(ReleaseNotesPages::interimPage(link, safe));
        handOverToLink(target, link, *app);
    } else {
        // Offline, the vendor's notes are still worth showing, so they stay as the final page and
        // no handover to the link takes place. The explanation is null here because the overlay
        // already has it.
        target->loadPage(ReleaseNotesPages::plainPage(QString(), safe));
    }
}

void AppInfoPanelHelper::fillWebViewWithRedirectToLink(const std::shared_ptr<ReleaseNotesTarget> &target, const QString &link,
                                                       const QString &explanation, const std::shared_ptr<AppInfo> &app)
{
    // As with the interim page, the explanation must survive the change to the linked page, so it
    // is shown in the overlay and left out of the offline page below.
    if (!explanation.isEmpty()) target->showInformationOverlay(explanation);
    if (CGIInfoHelper::isOnline()) {
        target->loadPage(ReleaseNotesPages::redirectPage(link));
        handOverToLink(target, link, *app);
    } else {
        target->loadPage(ReleaseNotesPages::styledPage(QString(), ReleaseNotesPages::offlineText()));
    }
}

void AppInfoPanelHelper::fillWebViewWithExternalReleaseNoteLink(const std::shared_ptr<ReleaseNotesTarget> &target,
                                                                const QString &link, const QString &explanation)
{
    XQ_ASSERT_MAIN_THREAD();
    // The explanation is built into the content here, since this page stays in the view and does
    // not hand over to the link.
    target->loadPage(ReleaseNotesPages::styledLinkPage(ReleaseNotesPages::linkPageContent(link, explanation)));
}

void AppInfoPanelHelper::fillWebViewWithStaticReleaseNotes(const std::shared_ptr<ReleaseNotesTarget> &target,
                                                           const QString &safeHTML, const QString &explanation)
{
    // Nothing is escaped or sanitised at this point; callers pass vendor texts through safeNotes
    // or plainTextContent first.
    target->loadPage(ReleaseNotesPages::styledPage(explanation, safeHTML));
}

void AppInfoPanelHelper::fillWebViewWithDynamicReleaseNotes(const std::shared_ptr<ReleaseNotesTarget> &target,
                                                            const QString &safeHTML, const QString &explanation)
{
    // Inserts the HTML unchanged, as the combined notes need, whose scripts already carry the
    // nonce. Other notes must have gone through safeNotes before.
    target->loadPage(ReleaseNotesPages::plainPage(explanation, safeHTML));
}

void AppInfoPanelHelper::fillWebViewWithUnavailableNotice(const std::shared_ptr<ReleaseNotesTarget> &target,
                                                          const QString &explanation, const std::shared_ptr<AppInfo> &app)
{
    // The plain notice is loaded at once, so the view is not blank during the homepage lookup,
    // which may take time and therefore runs in the background.
    target->loadPage(ReleaseNotesPages::styledPage(explanation, ReleaseNotesPages::unavailableText()));
    dispatch_async_back([target, explanation, app] {
        const QUrl homepage = app->homepageURL();
        // Without a homepage the first notice simply remains.
        if (homepage.isEmpty()) return;
        const QString address = homepage.toString();
        dispatch_async_main([target, explanation, address] {
            // Loading replaces the whole page, so the explanation has to be passed again or it
            // would disappear with the first notice.
            target->loadPage(ReleaseNotesPages::styledPage(explanation, ReleaseNotesPages::unavailableWithHomepageText(address)));
        });
    });
}
