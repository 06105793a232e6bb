// The information sheet's second tab: the application's own settings (Quick
// Update, automatic updating, release branch, ignored updates, Finder tags and
// comment), what the product website says about it, and the users' ratings and
// reviews with the form to post one.
#include "UIHelpers/InfoPanels/AppInfoPanelHelper.h"

#include "DataModel/UserConfigurableBranchTracking.h"
#include "Inventory/FinderTags.h"
#include "Inventory/IgnoreHelper.h"
#include "Marlolib/Mac/AppKitHelpers.h"
#include "Marlolib/Mac/QZHostInformation.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Marlolib/Mac/QZURLButton.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/StringDisplayHelpers.h"
#include "Marlolib/Marlolib/StringHelpers.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/NotificationCenter.h"
#include "Sources/VKDotNetWebsiteHelper.h"
#include "UIHelpers/InfoPanels/AppInfoSettingsTables.h"
#include "UIHelpers/InfoPanels/SafeHTML.h"
#include "UIHelpers/InfoPanels/TagTokenField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextCursor>
#include <QTextEdit>

using namespace marlo;

namespace {

const QString kAppRescanNotification = QStringLiteral("AppRescanNotification");

QString na() { return localized(QStringLiteral("N/A")); }

// A website fact that counts only as a non-empty text.
QString websiteText(const QVariantMap &info, const char *key)
{
    // The type test keeps out anything the website sends in another form: a number 9.99 under
    // "price" gives an empty string here, as a missing key does, and the caller then shows N/A.
    const QVariant value = info.value(QString::fromLatin1(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}


// Text goes in as plain text, so markup in a website answer shows as typed. The format has to be
// set on each call, because fillWebInfoUI switches the homepage label to rich text for its link. A
// null field, or one that is not a QLabel, is left alone.
void setLabel(QWidget *field, const QString &text)
{
    if (auto *label = qobject_cast<QLabel *>(field)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
}

// The target also decides whether the button can be used: an empty string disables it, which is
// how fillWebInfoUI clears a link while facts load or when there are none.
void setLinkTarget(QWidget *button, const QString &target)
{
    if (auto *link = qobject_cast<QZURLButton *>(button)) {
        link->targetURL = target;
        link->setToolTip(target);
        link->setEnabled(!target.isEmpty());
    }
}

// Reads any of the three kinds of text widget, so the form's callers need not know which one a tag
// stands for. A null or other widget gives a null string, which reviewFormProblem counts as not
// filled in.
QString fieldText(QWidget *field)
{
    if (auto *line = qobject_cast<QLineEdit *>(field)) return line->text();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) return plain->toPlainText();
    if (auto *text = qobject_cast<QTextEdit *>(field)) return text->toPlainText();
    return QString();
}

void clearField(QWidget *field)
{
    if (auto *line = qobject_cast<QLineEdit *>(field)) line->clear();
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) plain->clear();
}

// Appends text in a font to the end of the view, in the control text colour.
void appendText(QTextEdit *view, const QString &text, const QFont &font)
{
    // The format is handed over in full, so the new text takes nothing from what stands before it:
    // the description's bold 15 point name is followed by 14 point text that is not bold.
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(view->palette().color(QPalette::Text));
    // A cursor of its own on the document leaves the view's cursor and selection where they are.
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, format);
}

// The page's long description: element markup with line feeds where the page had
// line breaks. It shows with its markup (bold, lists, links), made safe first, in
// the font given and the view's text colour.
void appendMarkup(QTextEdit *view, const QString &markup, const QFont &font)
{
    QString html = SafeHTML::sanitized(markup);
    // HTML treats a line feed as plain white space, so without this the paragraphs would run
    // together. It comes after the sanitizing, so the sanitizer never sees the added breaks.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    // Remembers where the insertion begins, so the cursor can go back and select just the new
    // markup. Text that appendText put in earlier keeps its own font.
    const int start = cursor.position();
    cursor.insertHtml(html);
    cursor.setPosition(start);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    // Family and size are set one by one instead of with setFont, which would bring in the weight
    // too and flatten bold words in the markup. The size must be in points, as systemFont sets it;
    // a font sized in pixels reports -1 here.
    format.setFontFamilies(font.families());
    format.setFontPointSize(font.pointSizeF());
    format.setForeground(view->palette().color(QPalette::Text));
    // Merging changes just the properties set above and leaves the rest, such as bold and link
    // targets, as the markup made them. setCharFormat would replace them.
    cursor.mergeCharFormat(format);
}

QFont systemFont(int size, bool bold = false)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(size);
    font.setBold(bold);
    return font;
}

} // namespace

// Null when there is no second tab, as after detachFromSheet. Callers rely on this: they pass the
// result through qobject_cast or a null test and skip the widget, so late calls do nothing.
QWidget *AppInfoPanelHelper::secondTabView(int tag) const { return secondTab ? assertedViewWithTag(secondTab, tag) : nullptr; }

// ---- settings

QString AppInfoPanelHelper::ignoredUpdatesSummary(int count, int defunct)
{
    return makeLocalizedString("%d Ignored Updates [+ %d Defunct Ignores]", count, defunct);
}

// Fills the tab's widgets from the application and connects them to the slots below. It can run
// again on the same widgets, so each part drops its old connections before it makes new ones;
// otherwise one click would run its action twice.
void AppInfoPanelHelper::fillSettingsUI(const std::shared_ptr<AppInfo> &app)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!app || !secondTab) return;
    // The slots act on this member and not on a captured application, so it has to be set before
    // any of them is connected.
    m_settingsApp = app;

    // The switches: usable only where they apply, on only then.
    const auto fillSwitch = [this](int tag, bool applies, bool on, void (AppInfoPanelHelper::*action)(QCheckBox *)) {
        auto *box = qobject_cast<QCheckBox *>(secondTabView(tag));
        if (!box) return;
        QObject::disconnect(box, &QCheckBox::clicked, nullptr, nullptr);
        box->setEnabled(applies);
        // An option that is stored as on but does not apply shows as off and greyed. The stored
        // value stays as it was, because Qt emits clicked for a user's click and not for
        // setChecked.
        box->setChecked(on && applies);
        connect(box, &QCheckBox::clicked, this, [this, box, action] { (this->*action)(box); });
    };
    fillSwitch(10, app->supportedForUpdating(), app->quickUpdateEnabled(), &AppInfoPanelHelper::includeAppInQuickUpdateClicked);
    fillSwitch(10001, app->isEligibleForAutoUpdate(), app->autoUpdateEnabled(), &AppInfoPanelHelper::includeAppInAutoUpdateClicked);

    // The release branch: the main branch, then the alternatives the entry offers.
    if (auto *branches = qobject_cast<QComboBox *>(secondTabView(10002))) {
        QObject::disconnect(branches, &QComboBox::activated, nullptr, nullptr);
        branches->clear();
        const QString base = app->baseBidOrCurrentBid();
        const QString mainName = UserConfigurableBranchTracking::nameForMainBranch(base);
        // This first item carries no data. Its empty value stands for the main branch, both when
        // the choice is read below and when branchSelected stores it.
        branches->addItem(mainName.isEmpty() ? localized(QStringLiteral("Latest Version")) : mainName);
        // With the main branch alone there is nothing to choose, so the box stays disabled until
        // the loop adds an alternative.
        branches->setEnabled(false);
        for (const QVariant &item : UserConfigurableBranchTracking::alternativeSupportedBranchesForApp(base).value_or(QVariantList())) {
            const QVariantMap branch = item.toMap();
            branches->addItem(branch.value(QStringLiteral("bb")).toString(), branch.value(QStringLiteral("bi")));
            branches->setEnabled(true);
        }
        const QString chosen = UserConfigurableBranchTracking::userSelectedBranchBIDForAppAtPath(app->path(), base, false);
        const int index = chosen.isEmpty() ? -1 : branches->findData(chosen);
        // Falls back to the main branch when nothing was chosen or the chosen branch is no longer
        // offered. With two alternatives, a choice of the second is found at index 2; an unknown
        // one gives -1 and so index 0.
        branches->setCurrentIndex(index >= 0 ? index : 0);
        connect(branches, &QComboBox::activated, this, &AppInfoPanelHelper::branchSelected);
    }

    // The ignored updates of this application.
    QVariantMap ignored;
    int defunct = 0;
    const QVariantMap all = IgnoreHelper::getInfoForUserIgnores();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const QVariantMap info = it.value().toMap();
        // Ignores are matched by bundle identifier and not by path, so two copies of an
        // application with the same identifier list the same ones.
        if (info.value(QStringLiteral("bid")).toString() != app->bundleIdentifier()) continue;
        ignored.insert(it.key(), QVariantList{info});
        if (info.value(QStringLiteral("defunct")).toLongLong() != 0) ++defunct;
    }
    setLabel(secondTabView(11), ignoredUpdatesSummary(int(ignored.size()), defunct));
    if (auto *table = qobject_cast<QTableView *>(secondTabView(12))) {
        // The view does not own its model, and this object is the model's parent. The replaced
        // model is therefore deleted explicitly below, or one more would stay behind with each
        // filling.
        auto *model = new AppInfoTableHelper(ignored, this);
        QAbstractItemModel *previous = table->model();
        table->setModel(model);
        if (previous && previous != model) previous->deleteLater();
        // The row widgets can be placed only once the view has the new model: Qt ignores
        // setIndexWidget for an index that belongs to another model.
        for (int row = 0; row < model->rowCount(); ++row) table->setIndexWidget(model->index(row, 0), model->viewForTableColumn(0, row));
        appInfoTableHelper = model;
    }

    // Finder tags.
    if (auto *field = qobject_cast<TagTokenField *>(secondTabView(13))) {
        // Disconnected before the tokens are set. m_settingsApp is already the new application, so
        // a signal raised by the filling would otherwise have updateTags write to its file.
        QObject::disconnect(field, &TagTokenField::tokensEdited, nullptr, nullptr);
        field->setTokens(tags(app->URL()).keys());
        field->setCompletionSource(tagCompletions);
        connect(field, &TagTokenField::tokensEdited, this, &AppInfoPanelHelper::updateTags);
    }

    // The Finder comment.
    if (!finderCommentsTextView && secondTab)
        finderCommentsTextView = secondTab->findChild<QTextEdit *>(QStringLiteral("finderCommentsTextView"));
    if (finderCommentsTextView) {
        finderCommentsTextView->removeEventFilter(this);
        finderCommentsTextView->installEventFilter(this);
        const QString comment = finderComments(app->URL());
        finderCommentsTextView->setPlainText(comment.isNull() ? QString() : comment);
    }
}

// Cuts the links to the sheet's widgets before they go away. With m_settingsApp empty, the slots
// for switches, branch, tags and comment return at once, and with secondTab null the tag lookups
// give nothing.
void AppInfoPanelHelper::detachFromSheet()
{
    ++m_opening;   // answers still on their way are dropped
    // Has to come before the pointer is cleared, since the pointer is what leads to the view. From
    // here on, losing focus no longer saves a comment.
    if (finderCommentsTextView) finderCommentsTextView->removeEventFilter(this);
    finderCommentsTextView = nullptr;
    m_settingsApp.reset();
    secondTab = nullptr;
    tabView = nullptr;
}

bool AppInfoPanelHelper::eventFilter(QObject *watched, QEvent *event)
{
    // A text edit has no signal for the end of editing, so losing the focus stands for it. The
    // event is passed on and not consumed, so the view still handles it itself.
    if (watched == finderCommentsTextView.data() && event->type() == QEvent::FocusOut) textDidEndEditing();
    return QObject::eventFilter(watched, event);
}

void AppInfoPanelHelper::includeAppInQuickUpdateClicked(QCheckBox *box)
{
    if (!box || !m_settingsApp) return;
    // When clicked arrives, the box already has its new state, so isChecked is the value to store.
    m_settingsApp->setQuickUpdateEnabled(box->isChecked());
    QZPersistentCache::sharedCache()->save();
}

void AppInfoPanelHelper::includeAppInAutoUpdateClicked(QCheckBox *box)
{
    if (!box || !m_settingsApp) return;
    m_settingsApp->setAutoUpdateEnabled(box->isChecked());
    QZPersistentCache::sharedCache()->save();
}

void AppInfoPanelHelper::branchSelected(int itemIndex)
{
    auto *branches = qobject_cast<QComboBox *>(secondTabView(10002));
    if (!branches || !m_settingsApp || itemIndex < 0 || itemIndex >= branches->count()) return;
    // Item 0 has no data and so stores an empty string, which fillSettingsUI reads back as the
    // main branch. The choice is kept per path, unlike the ignored updates.
    UserConfigurableBranchTracking::setUserSelectedBranchBIDForAppAtPath(branches->itemData(itemIndex).toString(), m_settingsApp->path());
    // Posted after the choice is stored, so an observer that reads it during the rescan finds the
    // new branch.
    Platform::NotificationCenter::defaultCenter()->post(kAppRescanNotification, branches);
}

void AppInfoPanelHelper::updateTags(const QStringList &tokens)
{
    if (!m_settingsApp) return;
    const QUrl url = m_settingsApp->URL();
    const TagDictionary existing = tags(url);
    // Built afresh from the tokens, so a tag the user removed is simply absent. With tags Work and
    // Old on the file and tokens Work and New, the result holds Work in its present colour and New
    // with kNotFound; Old is gone.
    TagDictionary written;
    for (const QString &token : tokens) {
        // A name is one tag whatever it holds; a line break would split it when read.
        const QString name = TagTokenField::cleanToken(token);
        // The colour is looked up under the cleaned name, the same one that is written. Tokens
        // that clean to nothing are dropped, and two that clean to the same name become one tag.
        if (!name.isEmpty()) written.insert(name, existing.value(name, TagColor(TagColor::kNotFound)));
    }
    setTags(url, written);
}

void AppInfoPanelHelper::textDidEndEditing()
{
    if (!finderCommentsTextView || !m_settingsApp) return;
    if (QZHostInformation::haveAutomationPermissions(true)) {
        const QUrl url = m_settingsApp->URL();
        const QString comment = finderCommentsTextView->toPlainText();
        // The address and text are copied out first, because widgets may be used on the main
        // thread only. The comment is written even if the user left it unchanged.
        dispatch_async_back([url, comment] { setFinderComments(url, comment); });
        return;
    }
    UserMessage message;
    message.identifier = QStringLiteral("FinderCommentsNotPermitted");
    message.text = localized(QStringLiteral(
        "Comment support has been disabled because you have denied permissions to communicate with the Finder. Please allow "
        "Velkora to control the Finder, System Events and SystemUIServer in\nSystem Settings => Security & Privacy => Privacy "
        "=> Automation => Velkora"));
    message.button = localized(QStringLiteral("OK"));
    userInteraction()->showMessage(message);
}

// ---- website information

void AppInfoPanelHelper::fillWebInfoUI(const std::shared_ptr<AppInfo> &app)
{
    XQ_ASSERT_MAIN_THREAD();
    if (!app || !secondTab) return;
    if (auto *label = qobject_cast<QLabel *>(secondTabView(963))) {
        QFont font = label->font();
        font.setUnderline(true);
        label->setFont(font);
    }
    // A guarded pointer, because the answer arrives later and the view may have been destroyed by
    // then; it then reads as null and the description is skipped.
    QPointer<QTextEdit> description = qobject_cast<QTextEdit *>(viewWithClass<QTextEdit>(secondTab));
    if (description) {
        description->verticalScrollBar()->setValue(0);
        description->clear();
    }
    // Notice, form and table all stay hidden until the reviews arrive and getAndShowRateAndReviews
    // decides which one to show.
    hideNotice();
    hideReviewForm();
    hideReviewsTable();
    // Nothing of an earlier application stays while this one's facts load.
    for (int tag : {14, 15, 16, 17, 18, 19}) setLabel(secondTabView(tag), QString());
    setLinkTarget(secondTabView(964), QString());
    setLinkTarget(secondTabView(44), QString());

    // Made here and not in the background block, so that it belongs to the opening that asked.
    // detachFromSheet raises m_opening, and a late answer then does not reach a later sheet.
    const OpeningAnswer answer = answerOfThisOpening(QStringLiteral("website information"), app->bundleIdentifier());
    dispatch_async_back([answer, app, description] {
        const std::optional<QVariantMap> info = VKDotNetWebsiteHelper::appInfoFromWebByBundleID(app->bundleIdentifier());
        const QUrl homepage = app->homepageURL();
        answer([app, description, info, homepage](AppInfoPanelHelper *self) {
            if (!self->secondTab) return;
            const auto field = [self](int tag) { return self->secondTabView(tag); };
            if (info) {
                if (description) {
                    appendText(description, app->displayName() + QStringLiteral("\n"), systemFont(15, true));
                    appendText(description, makeString("%@\n\n", websiteText(*info, "shortDescription")), systemFont(14));
                    appendMarkup(description, websiteText(*info, "longDescription"), systemFont(12));
                    // Back to the top after the text has gone in, so that reading starts at the
                    // application's name.
                    description->verticalScrollBar()->setValue(0);
                }
                const struct {
                    int tag;
                    const char *key;
                } facts[] = {{15, "category"}, {16, "price"}, {17, "popularity"}, {18, "vendorName"}};
                // Each fact falls back on its own: an entry without a price shows N/A there and
                // still shows its category and vendor.
                for (const auto &fact : facts) {
                    const QString value = websiteText(*info, fact.key);
                    setLabel(field(fact.tag), value.isEmpty() ? na() : value);
                }
                setLinkTarget(field(964), websiteText(*info, "urlString"));
                if (homepage.isValid() && !homepage.isEmpty()) {
                    if (auto *label = qobject_cast<QLabel *>(field(14))) {
                        // Set directly, because setLabel would show the link's markup as plain
                        // text. The label names just the host, while the button and its tooltip
                        // carry the whole address.
                        label->setTextFormat(Qt::RichText);
                        label->setText(attributedStringWithHyperlink(homepage.host(), homepage).toHtml());
                    }
                    setLinkTarget(field(44), homepage.toString());
                } else {
                    setLabel(field(14), na());
                    setLinkTarget(field(44), QString());
                }
            } else {
                if (description) description->setPlainText(na());
                // Label 19, the average rating, is left out on purpose: the reviews are fetched
                // separately and fill it themselves, perhaps before this answer comes.
                for (int tag : {14, 15, 16, 17, 18}) setLabel(field(tag), na());
                setLinkTarget(field(964), QString());
                setLinkTarget(field(44), QString());
                // With no website entry this tab has little to show, so the sheet goes to its
                // first tab.
                if (self->tabView) self->tabView->setCurrentIndex(0);
            }
        });
    });

    // Runs beside the request above and not after it; either answer may come first, and neither
    // uses the other's result.
    getAndShowRateAndReviews(app->bundleIdentifier());

    m_reviewBundleIdentifier = app->bundleIdentifier();
    if (auto *button = qobject_cast<QPushButton *>(secondTabView(20))) {
        QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
        connect(button, &QPushButton::clicked, this, &AppInfoPanelHelper::ratingsAndReviewsClicked);
    }
    if (auto *button = qobject_cast<QPushButton *>(secondTabView(24))) {
        // Without this, filling the same sheet twice would leave two connections, and one click
        // would post the review twice.
        QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
        connect(button, &QPushButton::clicked, this, &AppInfoPanelHelper::postClicked);
    }
    if (auto *button = qobject_cast<QPushButton *>(secondTabView(25))) {
        QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
        connect(button, &QPushButton::clicked, this, &AppInfoPanelHelper::cancelClicked);
    }
}

// ---- ratings and reviews

void AppInfoPanelHelper::getAndShowRateAndReviews(const QString &bundleIdentifier)
{
    const OpeningAnswer answer = answerOfThisOpening(QStringLiteral("ratings and reviews"), bundleIdentifier);
    dispatch_async_back([answer, bundleIdentifier] {
        // A failed request and an application without reviews look the same from here on: both
        // give an empty list and lead to the notice.
        const QVariantList reviews = VKDotNetWebsiteHelper::reviews(bundleIdentifier).value_or(QVariantList());
        answer([reviews](AppInfoPanelHelper *self) {
            if (!self->secondTab) return;
            setLabel(self->secondTabView(19), VKDotNetWebsiteHelper::averageRatingFrom(reviews));
            if (reviews.isEmpty()) {
                self->showNotificationOnly();
                return;
            }
            auto *model = new ReviewsTableHelper(reviews, self);
            if (auto *table = qobject_cast<QTableView *>(self->secondTabView(21))) {
                // The same exchange of models as in fillSettingsUI: set the new one, delete the
                // old one, then place the row widgets.
                QAbstractItemModel *previous = table->model();
                table->setModel(model);
                if (previous && previous != model) previous->deleteLater();
                for (int row = 0; row < model->rowCount(); ++row)
                    table->setIndexWidget(model->index(row, 0), model->viewForTableColumn(0, row));
            }
            // Kept for cancelClicked, which asks this model whether there is a table to go back
            // to.
            self->reviewsTableHelper = model;
            self->showReviewsTableOnly();
        });
    });
}

void AppInfoPanelHelper::hideReviewsTable()
{
    QWidget *table = secondTabView(21);
    // What gets hidden is the container two levels above the table, with everything in it.
    // showReviewsTableOnly climbs the same way, so putting another widget between them in the
    // layout means changing both.
    QWidget *box = table && table->parentWidget() ? table->parentWidget()->parentWidget() : nullptr;
    if (box) box->hide();
}

void AppInfoPanelHelper::hideNotice()
{
    if (QWidget *notice = secondTabView(35)) notice->hide();
}

void AppInfoPanelHelper::hideReviewForm()
{
    // The form is reached as the parent of its user name field, so that field must stay a direct
    // child of the form's container.
    QWidget *name = secondTabView(27);
    if (name && name->parentWidget()) name->parentWidget()->hide();
}

// The sheet's default button, which Return presses outside the review form.
static void setDefaultButtonTakesReturn(QWidget *tabView, bool takesReturn)
{
    // The button is a child of the sheet and not of the second tab, so the search starts from the
    // tab view's parent.
    QWidget *sheet = tabView ? tabView->parentWidget() : nullptr;
    if (auto *button = qobject_cast<QPushButton *>(sheet ? assertedViewWithTag(sheet, 98778) : nullptr)) {
        button->setDefault(takesReturn);
        // Both flags have to change: in a dialog an auto-default button can become the default
        // again when it gets the focus, and Return would then press it.
        button->setAutoDefault(takesReturn);
    }
}

void AppInfoPanelHelper::showReviewsTableOnly()
{
    hideNotice();
    hideReviewForm();
    QWidget *table = secondTabView(21);
    QWidget *box = table && table->parentWidget() ? table->parentWidget()->parentWidget() : nullptr;
    if (box) box->show();
    setDefaultButtonTakesReturn(tabView, true);
}

void AppInfoPanelHelper::showNotificationOnly()
{
    hideReviewForm();
    hideReviewsTable();
    if (QWidget *notice = secondTabView(35)) notice->show();
}

void AppInfoPanelHelper::showReviewFormOnly()
{
    hideNotice();
    hideReviewsTable();
    QWidget *name = secondTabView(27);
    if (name && name->parentWidget()) name->parentWidget()->show();
    // While the form is open, Return typed in one of its fields must not press the sheet's button.
    // showReviewsTableOnly gives the key back.
    setDefaultButtonTakesReturn(tabView, false);
}

void AppInfoPanelHelper::ratingsAndReviewsClicked() { showReviewFormOnly(); }

void AppInfoPanelHelper::cancelClicked()
{
    if (reviewsTableHelper && !reviewsTableHelper->isEmpty()) showReviewsTableOnly();
    else showNotificationOnly();
}

QString AppInfoPanelHelper::reviewFormProblem(const QString &userName, const QString &email, const QString &title, const QString &text)
{
    // A null string means the form can be posted, and postClicked tests for exactly that with
    // isNull. Any other result is the message to show.
    if (!userName.isEmpty() && !title.isEmpty() && !text.isEmpty()) return QString();
    QStringList missing;
    if (userName.isEmpty()) missing << localized(QStringLiteral("User Name"));
    if (title.isEmpty()) missing << localized(QStringLiteral("Title"));
    if (text.isEmpty()) missing << localized(QStringLiteral("Review Text"));
    QString message = localized(missing.size() == 1 ? QStringLiteral("Mandatory field missed: ") : QStringLiteral("Mandatory fields missed: "));
    const QString joiner = localized(QStringLiteral(" and "));
    // With title and text missing, the English message reads "Mandatory fields missed: Title and
    // Review Text." The early return above rules out an empty list, so the last branch has exactly
    // three names.
    if (missing.size() == 1) message += missing.first();
    else if (missing.size() == 2) message += missing.at(0) + joiner + missing.at(1);
    else message += missing.at(0) + QStringLiteral(", ") + missing.at(1) + joiner + missing.at(2);
    message += QStringLiteral(".");
    if (!email.isEmpty() && !isValidEmail(email))
        message += localized(QStringLiteral("The entered e-mail address is not in a valid format."));
    return message;
}

QStringList AppInfoPanelHelper::postedReview(const QString &userName, const QString &email, const QString &title, int ratingIndex,
                                             const QString &text, const QString &bundleIdentifier)
{
    // The list has no keys, so the order is what gives each entry its meaning. The rating is the
    // combo box index plus one: index 0 is sent as "1" and index 4 as "5". Line feeds become
    // spaces, so the text goes out as a single line.
    return {userName, email, title, QString::asprintf("%ld", long(ratingIndex + 1)), QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')),
            bundleIdentifier};
}

void AppInfoPanelHelper::postClicked()
{
    const QString userName = fieldText(secondTabView(27));
    const QString email = fieldText(secondTabView(28));
    const QString title = fieldText(secondTabView(22));
    auto *rating = qobject_cast<QComboBox *>(secondTabView(26));
    const QString text = fieldText(secondTabView(23));
    const QString problem = reviewFormProblem(userName, email, title, text);
    if (!problem.isNull()) {
        UserMessage message;
        message.identifier = QStringLiteral("ReviewFormIncomplete");
        message.text = problem;
        message.button = localized(QStringLiteral("OK"));
        userInteraction()->showMessage(message);
        return;
    }
    // Copied now, so the review and the reload after it concern the same application even if the
    // member changes while the post is under way.
    const QString bundleIdentifier = m_reviewBundleIdentifier;
    // Without a rating box, index 4 is used, which postedReview turns into "5".
    const QStringList review = postedReview(userName, email, title, rating ? rating->currentIndex() : 4, text, bundleIdentifier);
    const OpeningAnswer answer = answerOfThisOpening(QStringLiteral("review post"), bundleIdentifier);
    dispatch_async_back([answer, review, bundleIdentifier] {
        const bool posted = VKDotNetWebsiteHelper::postReview(review);
        answer([posted, bundleIdentifier](AppInfoPanelHelper *self) {
            if (!self->secondTab) return;
            // The fields are left as they are on failure, so the user can try again without typing
            // the review anew.
            if (!posted) {
                UserMessage message;
                message.identifier = QStringLiteral("ReviewPostFailed");
                message.text = localized(QStringLiteral("Unable to post review. Please check your connection."));
                message.button = localized(QStringLiteral("OK"));
                userInteraction()->showMessage(message);
                return;
            }
            for (int tag : {27, 28, 22, 23}) clearField(self->secondTabView(tag));
            // Index 4 is the five-star entry, the same value postClicked falls back on.
            if (auto *stars = qobject_cast<QComboBox *>(self->secondTabView(26))) stars->setCurrentIndex(4);
            // Loads the reviews again, which also closes the form: the answer ends by showing
            // either the table or the notice, and both hide it.
            self->getAndShowRateAndReviews(bundleIdentifier);
        });
    });
}
