// The explanation of an update beside its release notes, and the overlay that
// shows it over a vendor's page.
#include "UIHelpers/InfoPanels/AppInfoPanelHelper.h"
#include "tests/UIHelpers/InfoPanels/InfoPanelTesting.h"

#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/StartupGlobals.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace InfoPanelTesting;

namespace {

// Turns records into explanation fragments and looks for the sentences that must, or must not, be
// in them. The AppExplanation tests build records under this one identifier, which is also the key
// of the database entry and the start of the ignore line. setupAppExplanation combines the record,
// the entry and what AppInfoServices and the defaults supply into HTML, so those have to be in
// place before it is called. The last test hands such fragments to makeInformationOverlayText and
// examines the finished document.
const QString kBundleIdentifier = QStringLiteral("com.example.tool");
// Serves as the exact result for a record without an update and as input for the overlay, which
// turns the part before the separator into a heading.
QString upToDate()
{
    return QStringLiteral("\u2705 <b>This app is already up-to-date</b><br>") + AppInfoPanelHelper::statusSeparator() +
           QStringLiteral("<br><br>");
}

// The newest version is ahead of the installed one even when hasUpdate is 0, so the status line
// can be seen to follow the flag and not a comparison of 1.1 with 1.0.
std::shared_ptr<AppInfo> record(const QString &fileName = QStringLiteral("Tool.app"), quint8 hasUpdate = 0)
{
    auto app = std::make_shared<AppInfo>();
    app->setBundleIdentifier(kBundleIdentifier);
    app->setURL(QUrl::fromLocalFile(TestSupport::rootDir() + QStringLiteral("/Applications/") + fileName));
    app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("1.0"), QStringLiteral("10")));
    app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("1.1"), QStringLiteral("11")));
    app->setHasUpdate(hasUpdate);
    return app;
}

// The fragment of a record whose entry is given (free, so no paid-upgrade note by default).
QString explanationOf(const std::shared_ptr<AppInfo> &app, const QByteArray &entry = R"({"fr":1})")
{
    // Has to live until the explanation is built, as the entry is needed during that call.
    EntriesScope entries({{kBundleIdentifier, entry}});
    return AppInfoPanelHelper::setupAppExplanation(*app);
}

} // namespace

TEST(AppExplanation, WithoutUpdateTheStatusLineSaysWhy)
{
    marlo::setupStartupGlobals();
    // Compared as std::string so that a mismatch is printed as readable text.
    EXPECT_EQ(explanationOf(record()).toStdString(), upToDate().toStdString());

    auto store = record();
    store->setUpdateInfoSource(UpdateInfoSourceMacAppStore);
    // The record shares this object, so a new reason set through mas shows in the next explanation
    // without being handed to the record again.
    auto mas = std::make_shared<UpdateInfoMAS>();
    store->setUpdateInfoMAS(mas);
    mas->setDropReason(qint64(MASDropReasonNeedsNewerOS));
    EXPECT_TRUE(explanationOf(store).startsWith(QStringLiteral("\U0001F6AB <b>There is an update but it is incompatible with your system</b><br>")));
    mas->setDropReason(qint64(MASDropReasonHiddenMinorUpdate));
    EXPECT_TRUE(explanationOf(store).startsWith(
        QStringLiteral("\u200B\U0001F554\u200B <b>There is a minor update which is hidden due to your settings</b><br>")));

    auto ignored = record();
    // Identifier and newest version joined by a bar. The provider below lists the same line, which
    // makes the update count as ignored.
    ignored->setIgnoreLine(QStringLiteral("com.example.tool|1.1"));
    AppInfoServices::setIgnoredUpdatesProvider([](const AppInfo &) { return QStringList{QStringLiteral("com.example.tool|1.1")}; });
    // Built while the provider is still set; after the reset the ignore line would no longer come
    // from it.
    const QString text = explanationOf(ignored);
    AppInfoServices::reset();
    EXPECT_TRUE(text.startsWith(QStringLiteral("\u26A0\uFE0F <b>This app has updates which are ignored</b><br>") +
                                AppInfoPanelHelper::statusSeparator() + QStringLiteral("<br>")));
}

TEST(AppExplanation, NotesTable)
{
    marlo::setupStartupGlobals();   // the letters of names
    const QString faq = QStringLiteral("/velkora/faq.html#");
    struct Case {
        const char *name;
        QString fileName;
        quint8 hasUpdate;
        QString newestName;
        QByteArray entry;
        QStringList contains;
        QStringList lacks;
    };
    // "Tool 2" and "tool-3" are both "tool" once digits, case, blank and hyphen are set aside, so
    // no change of name is reported, while "Tool" to "Other Tool" is one. With "al" in the entry,
    // hasUpdate 3 gives the note that the app is now in the store, and 1 the note that it was
    // there. The paid-upgrade note appears for an empty entry and gives way to a database note or
    // a changed name.
    const std::vector<Case> cases = {
        {"database note (markup made safe)", "Tool.app", 1, {}, R"({"fr":1,"ex":"Read <b>this</b><script>x</script>"})",
         {"<font class='red'>Velkora Upgrade Explanation: Read <b>this</b></font><br><br>"}, {"<script"}},
        {"name changed in letters", "Tool.app", 1, "Other Tool", R"({"fr":1})",
         {"the Name of this app has changed from 'Tool' to 'Other Tool'", faq + "LATESTVERSION"}, {}},
        {"name changed only in digits, case and blanks", "Tool 2.app", 1, "tool-3", R"({"fr":1})", {}, {"the Name of this app"}},
        {"a name with markup is shown as text", "<b>Tool.app", 1, "New", R"({"fr":1})", {"from '&#60;b&#62;Tool' to 'New'"}, {"<b>Tool"}},
        {"staged roll-out", "Tool.app", 1, {}, R"({"fr":1,"st":3})", {"rolled out in a 'staging' manner", faq + "TOOSOON"}, {}},
        {"no staged note without an update", "Tool.app", 0, {}, R"({"fr":1,"st":3})", {}, {"staging"}},
        {"only in the store wins over withdrawn", "Tool.app", 3, {}, R"({"fr":1,"al":1})",
         {"is now available only in the 'Mac App Store'"}, {"exclusively"}},
        {"store only, withdrawn", "Tool.app", 1, {}, R"({"fr":1,"al":1})", {"was available exclusively in the 'Mac App Store'"}, {}},
        {"only outside the store", "Tool.app", 2, {}, R"({"fr":1})", {"now available only outside the 'Mac App Store'"}, {}},
        {"a possible paid upgrade", "Tool.app", 1, {}, R"({})", {"This update seems to be to a major new app version. If this is a commercial app"}, {}},
        {"no paid-upgrade note with a database note", "Tool.app", 1, {}, R"({"ex":"note"})", {}, {"major new app version"}},
        {"a changed name leaves out the paid-upgrade note", "Tool.app", 1, "Other", R"({})", {"the Name of this app"}, {"major new app version"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto app = record(c.fileName, c.hasUpdate);
        // Replaces the 1.1 from record(): from 1.0 to 3.0 the first number changes, as suits the
        // rows about a "major new app version".
        app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("3.0"), QStringLiteral("30")));
        // The {} in the table makes a null string, and such a row leaves the newest name unset.
        if (!c.newestName.isNull()) app->setNewestFilesystemName(c.newestName);
        const QString text = explanationOf(app, c.entry);
        for (const QString &part : c.contains) EXPECT_TRUE(text.contains(part)) << text.toStdString();
        for (const QString &part : c.lacks) EXPECT_FALSE(text.contains(part)) << text.toStdString();
        // The check mark belongs to the up-to-date line, so it must open the text where hasUpdate
        // is 0 and must not where there is an update.
        EXPECT_EQ(text.startsWith(QStringLiteral("\u2705")), c.hasUpdate == 0);
    }
}

TEST(AppExplanation, IdentifierChangesAndTheStoreCopy)
{
    auto app = record(QStringLiteral("Tool.app"), UpdateAvailable);
    app->setOriginalBundleIdentifier(QStringLiteral("com.example.oldtool"));
    const QString changed = explanationOf(app);
    EXPECT_TRUE(changed.contains(QStringLiteral("the 'Bundle Identifier' of this app has changed from 'com.example.oldtool' to 'com.example.tool'")))
        << changed.toStdString();

    // The same with a store receipt in the bundle: the newest version is a separate store app.
    ASSERT_TRUE(QDir().mkpath(app->path() + QStringLiteral("/Contents/_MASReceipt")));
    const QString store = explanationOf(app);
    // Other tests use the same path through record(), and a receipt left there could change their
    // texts.
    QDir(app->path()).removeRecursively();
    EXPECT_TRUE(store.contains(QStringLiteral("has been uploaded into the 'Mac App Store' as a separate app")));
    EXPECT_FALSE(store.contains(QStringLiteral("'Bundle Identifier'")));
}

TEST(AppExplanation, DuplicateInstallationsWithTheFilterRemark)
{
    auto first = record(QStringLiteral("Tool.app"));
    // The same identifier at another path counts as a second installation. The "&" in the name
    // shows that paths are escaped for HTML: it comes out as "&amp;".
    auto second = record(QStringLiteral("Old/Tool & Co.app"));
    second->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("0.9"), QStringLiteral("9")));
    // Held over all three calls below, which therefore go to setupAppExplanation directly and not
    // through explanationOf.
    EntriesScope entries({{kBundleIdentifier, R"({"fr":1})"}});
    AppInfoServices::setAllAppInfosProvider([first, second] { return QList<std::shared_ptr<AppInfo>>{first, second}; });
    // At 1 the note on duplicates gains the remark about 'Outdated Apps'; at 0 the note stays and
    // the remark goes.
    marlo::setDefaultInt(QStringLiteral("SelectFilter"), 1);
    const QString withFilter = AppInfoPanelHelper::setupAppExplanation(*first);
    marlo::setDefaultInt(QStringLiteral("SelectFilter"), 0);
    const QString withoutFilter = AppInfoPanelHelper::setupAppExplanation(*first);
    // The same record alone in the list: the note depends on the list, not on the record.
    AppInfoServices::setAllAppInfosProvider([first] { return QList<std::shared_ptr<AppInfo>>{first}; });
    const QString single = AppInfoPanelHelper::setupAppExplanation(*first);
    marlo::removeDefault(QStringLiteral("SelectFilter"));

    EXPECT_TRUE(withFilter.contains(QStringLiteral("You seem to have this app installed multiple times")));
    EXPECT_TRUE(withFilter.contains(QStringLiteral("especially since you have opted to only display 'Outdated Apps'")));
    EXPECT_TRUE(withFilter.contains(QStringLiteral("/Applications/Old/Tool &amp; Co.app (v: '")));
    EXPECT_FALSE(withoutFilter.contains(QStringLiteral("Outdated Apps")));
    EXPECT_TRUE(withoutFilter.contains(QStringLiteral("installed multiple times")));
    EXPECT_FALSE(single.contains(QStringLiteral("installed multiple times")));
}

TEST(InformationOverlay, HeadingForNotesAndForStatusLines)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    QTextDocument notes;
    // With false as the last argument the body comes out black; the call further down passes true
    // and gets white.
    AppInfoPanelHelper::makeInformationOverlayText(QStringLiteral("<font class='blue'>Caf\u00e9 note</font><br><br>"), notes, false);
    EXPECT_TRUE(notes.toPlainText().startsWith(QStringLiteral("IMPORTANT INFORMATION:\nCaf\u00e9 note")));
    QTextCursor first(&notes);
    // charFormat describes the character before the cursor, so position 1 reads the first letter
    // of the heading.
    first.setPosition(1);
    EXPECT_NE(first.charFormat().foreground().color(), QColor(Qt::black));   // the heading is red
    QTextCursor body(&notes);
    // The heading has 22 characters and the line break is one more, so with the "C" this is
    // position 24, and the cursor reads the first letter of the note. It is black although the
    // fragment gives it the class 'blue'.
    body.setPosition(int(QStringLiteral("IMPORTANT INFORMATION:\nC").size()));
    EXPECT_EQ(body.charFormat().foreground().color(), QColor(Qt::black));

    QTextDocument status;
    AppInfoPanelHelper::makeInformationOverlayText(upToDate() + QStringLiteral("More"), status, true);
    const QString heading = QStringLiteral("\n\u2705 This app is already up-to-date\n\n");
    EXPECT_TRUE(status.toPlainText().startsWith(heading)) << status.toPlainText().toStdString();
    EXPECT_TRUE(status.toPlainText().endsWith(QStringLiteral("More")));
    EXPECT_FALSE(status.toPlainText().contains(AppInfoPanelHelper::statusSeparator()));
    QTextCursor bold(&status);
    // Line break, mark and blank are one UTF-16 unit each, so position 3 reads the blank in front
    // of "This": the bold type covers the heading before its first word too.
    bold.setPosition(3);
    EXPECT_EQ(bold.charFormat().fontWeight(), QFont::Bold);
    QTextCursor after(&status);
    // characterCount includes the closing paragraph mark. Two less puts the cursor before the last
    // "e" of "More", so it reads the "r", inside the body.
    after.setPosition(status.characterCount() - 2);
    EXPECT_NE(after.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(after.charFormat().foreground().color(), QColor(Qt::white));

    // A marker without a separator: the heading goes in front, nothing fails.
    QTextDocument odd;
    // The marker alone decides the wording: the heading's sentence appears though the fragment
    // does not contain it.
    AppInfoPanelHelper::makeInformationOverlayText(QStringLiteral("\U0001F6AB without separator"), odd, false);
    EXPECT_TRUE(odd.toPlainText().startsWith(QStringLiteral("\n\U0001F6AB There is an update but it is incompatible")));
}
