/*
 * Checks what AppInfo derives from its own fields and from the providers plugged into
 * AppInfoServices, from reduced identifiers and duplicates to download sources, vendor groups,
 * texts and update switches. Table tests run their rows through makeApp, which builds a record
 * with just an identifier and a location. Tests that need outside data install a provider first,
 * and since providers are shared by the whole process, they call reset when the data is no longer
 * wanted. A failed internal check does not stop the code under test; a recorder collects its text
 * so that a case can demand or rule out a report.
 */
#include "DataModel/AppInfo.h"

#include "DataModel/ConfigFile.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Platform/Paths.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

using namespace marlo;

namespace {

// Only the identifier and the location are filled in, so anything else a test reads has its
// initial value unless the test sets it.
std::shared_ptr<AppInfo> makeApp(const QString &bid, const QString &path = QStringLiteral("/Applications/Example.app"))
{
    auto app = std::make_shared<AppInfo>();
    app->setBundleIdentifier(bid);
    app->setURL(QUrl::fromLocalFile(path));
    return app;
}

} // namespace

// Reduction removes a four-character prefix such as "|ss|" and then cuts at the next "|", so
// "|pp|com.example.pane|beta" becomes "com.example.pane". An "&" is no separator and stays.
// Malformed input still gives a result but is also reported: "|abcde.f" loses "|abc" and becomes
// "de.f". A body that starts with "||" gives an empty identifier without a report, while a single
// bar after the prefix, as in "|ss||x", is reported.
TEST(AppInfoIdentity, IdentifierReductionTable)
{
    struct Case {
        QString bid;
        QString expected;
        bool check;   // a failed internal check is reported
    };
    const std::vector<Case> cases = {
        {QStringLiteral("com.example.app"), QStringLiteral("com.example.app"), false},
        {QStringLiteral("|ss|com.example.saver"), QStringLiteral("com.example.saver"), false},
        {QStringLiteral("com.example.app|stable"), QStringLiteral("com.example.app"), false},
        {QStringLiteral("|pp|com.example.pane|beta"), QStringLiteral("com.example.pane"), false},
        {QStringLiteral("||Tool|tool"), QStringLiteral(""), false},
        {QStringLiteral("|fa|||Tool|tool"), QStringLiteral(""), false},
        {QStringLiteral("com.example.app&beta"), QStringLiteral("com.example.app&beta"), false},
        {QStringLiteral("|io|com.example.ios&x|y"), QStringLiteral("com.example.ios&x"), false},
        {QStringLiteral("|abcde.f"), QStringLiteral("de.f"), true},          // fourth character is no "|"
        {QStringLiteral("|ss||x"), QStringLiteral(""), true},               // begins with "|" after the prefix
        {QStringLiteral("|ss"), QStringLiteral(""), true},                   // too short for a prefix
        {QStringLiteral("|ss|"), QStringLiteral(""), true},
        {QStringLiteral("|ss|x"), QStringLiteral("x"), false},               // the shortest prefixed identifier
        {QStringLiteral(""), QStringLiteral(""), false},
    };
    for (const Case &c : cases) {
        // A fresh recorder for each row keeps one row's reports from being counted for the next.
        TestSupport::FailedCheckRecorder recorder;
        const auto app = makeApp(c.bid);
        EXPECT_EQ(app->realBundleIdentifier(), c.expected) << c.bid.toStdString();
        // QString treats null and empty as equal, so the comparison above would let a null string
        // pass. The result has to be empty but not null.
        EXPECT_FALSE(app->realBundleIdentifier().isNull()) << c.bid.toStdString();
        // The identifier has been reduced twice by now, so the check looks for the presence of a
        // report and not for a number of them.
        EXPECT_EQ(!recorder.texts().isEmpty(), c.check) << c.bid.toStdString();
        // A report must quote the full identifier as it was set, so that its source can be found.
        for (const QString &t : recorder.texts()) EXPECT_TRUE(t.contains(c.bid)) << t.toStdString();
    }
}

// An empty or null original falls back to the current identifier, and then nothing counts as
// changed. The comparison respects the type prefix: "|ss|com.example.a" and "|pp|com.example.a"
// reduce to the same text, yet both flags are set. Adding "&beta" is not a change, but adding
// ".beta" is. In the last row "|ss|" is too short to have a prefix, so only the identifier flag is
// set.
TEST(AppInfoIdentity, OriginalIdentifierAndChanges)
{
    struct Case {
        QString bid, original;
        QString realOriginal;
        bool changedBID, changedType;
        QString prefix;
    };
    const std::vector<Case> cases = {
        {"com.example.app&beta", "com.example.app", "com.example.app", false, false, QString()},
        {"com.example.app.beta", "com.example.app", "com.example.app", true, false, QString()},
        {"com.example.app", "|pp|com.example.pane", "com.example.pane", true, true, QString()},
        {"|ss|com.example.a", "|pp|com.example.a", "com.example.a", true, true, "|ss|"},
        {"|ss|com.example.a", "|ss|com.example.b", "com.example.b", true, false, "|ss|"},
        {"com.example.app", "", "com.example.app", false, false, QString()},
        {"|ss|com.example.x|d", QString(), "com.example.x", false, false, "|ss|"},
        {"||Tool|tool", "abc", "abc", true, false, QString()},
        {"|ss|x", "|pp|x", "x", true, true, "|ss|"},   // the shortest prefixed identifiers
        {"|ss|", "|pp|x", "x", true, false, QString()},
    };
    for (const Case &c : cases) {
        const auto app = makeApp(c.bid);
        app->setOriginalBundleIdentifier(c.original);
        EXPECT_EQ(app->realOriginalBundleIdentifier(), c.realOriginal) << c.bid.toStdString();
        EXPECT_EQ(app->didChangeBundleID(), c.changedBID) << c.bid.toStdString();
        EXPECT_EQ(app->didChangeSoftwareType(), c.changedType) << c.bid.toStdString();
        EXPECT_EQ(app->softwareTypePrefix(), c.prefix) << c.bid.toStdString();
    }
    const auto app = makeApp(QStringLiteral("com.example.app"));
    // The current identifier stands in until a base identifier is set.
    EXPECT_EQ(app->baseBidOrCurrentBid(), QStringLiteral("com.example.app"));
    app->setBaseBid(QStringLiteral("com.example.base"));
    EXPECT_EQ(app->baseBidOrCurrentBid(), QStringLiteral("com.example.base"));
}

TEST(AppInfoIdentity, SoftwareTypeNames)
{
    const auto app = makeApp(QStringLiteral("a"));
    const std::vector<std::pair<int, QString>> cases = {
        {1, "app"}, {2, "Screen Saver"}, {7, "VST plugin"}, {14, "iOS App"}, {20, "Hidden App"}, {28, "CLAP Plugin"}};
    for (const auto &[type, name] : cases) {
        app->setSoftwareType(quint8(type));
        EXPECT_EQ(app->softwareTypeName(), name);
    }
    // The recorder starts after the valid types, so the two reports counted at the end belong to 0
    // and 29, the values just outside the range 1 to 28. Both fall back to the name of type 1.
    TestSupport::FailedCheckRecorder recorder;
    app->setSoftwareType(0);
    EXPECT_EQ(app->softwareTypeName(), QStringLiteral("app"));
    app->setSoftwareType(29);
    EXPECT_EQ(app->softwareTypeName(), QStringLiteral("app"));
    EXPECT_EQ(recorder.texts().size(), 2);
}

// The record d is carried through a series of states, so the order of the steps matters: it starts
// without a source, gains a cask, then an appcast that takes precedence, and finally loses the
// cask.
TEST(AppInfoSources, DuplicatesDownloadsAndIgnoredUpdates)
{
    // The first three records share identifier and type, so only their locations set them apart.
    // The suffixes of a and c differ in letter case alone and the two are grouped, while the .vst
    // bundle b stays separate.
    auto a = makeApp(QStringLiteral("com.example.vst"), QStringLiteral("/Library/Audio/Plug-Ins/VST3/A.vst3"));
    auto b = makeApp(QStringLiteral("com.example.vst"), QStringLiteral("/Library/Audio/Plug-Ins/VST/A.vst"));
    auto c = makeApp(QStringLiteral("com.example.vst"), QStringLiteral("/Library/Audio/Plug-Ins/VST3/Copy.VST3"));
    auto d = makeApp(QStringLiteral("com.example.other"), QStringLiteral("/Applications/D.app"));
    for (const auto &x : {a, b, c}) x->setSoftwareType(7);
    const QList<std::shared_ptr<AppInfo>> list{a, b, c, d};
    // The lambda keeps its own copy of the list, so the provider holds on to these records until
    // reset is called.
    AppInfoServices::setAllAppInfosProvider([list] { return list; });
    // The result includes the record that was asked and follows the order of the list, so a list
    // of one means that there is no duplicate.
    EXPECT_EQ(a->duplicateInstallations(), (QList<std::shared_ptr<AppInfo>>{a, c}));
    EXPECT_EQ(b->duplicateInstallations(), (QList<std::shared_ptr<AppInfo>>{b}));
    EXPECT_EQ(d->duplicateInstallations(), (QList<std::shared_ptr<AppInfo>>{d}));

    // Appcast first, then the cask through the cask reader.
    EXPECT_TRUE(d->downloadURL().isEmpty());
    EXPECT_FALSE(d->downloadSize().isValid());
    EXPECT_FALSE(d->hasInstallerOrPKG());
    d->setUpdateInfoCask(UpdateInfoCask::initWithContents(QStringLiteral("{cask}"), QString(), QString(), QString()));
    // These readers ignore the text they are given and return fixed values, so "{cask}" need not
    // be parseable. The test is about the answers arriving in the three getters.
    AppInfoServices::setCaskReaders([](const QString &) { return QVariant(QStringLiteral("https://example.com/c.dmg")); },
                                    [](const QString &) { return QVariant(qint64(77)); },
                                    [](const QString &) { return QVariant(QStringLiteral("pkg")); });
    EXPECT_EQ(d->downloadURL(), QUrl(QStringLiteral("https://example.com/c.dmg")));
    EXPECT_EQ(d->downloadSize(), QVariant(qint64(77)));
    EXPECT_TRUE(d->hasInstallerOrPKG());
    SparkleFeedItem item;
    item.downloadURL = QStringLiteral("https://example.com/s.pkg");
    item.downloadSize = QStringLiteral("12");
    // Both sources are present from here on, and the appcast wins for address and size. Its size
    // comes in as the text "12" and goes out as a qint64.
    d->setUpdateInfoSparkle(UpdateInfoSparkle::initWithSparkleFeedItem(item));
    EXPECT_EQ(d->downloadURL(), QUrl(QStringLiteral("https://example.com/s.pkg")));
    EXPECT_EQ(d->downloadSize(), QVariant(qint64(12)));
    // With the cask still set, its reader's "pkg" answer could satisfy the next check by itself.
    d->setUpdateInfoCask(nullptr);
    EXPECT_TRUE(d->hasInstallerOrPKG());   // the appcast's address ends with "pkg"

    d->setIgnoreLine(QStringLiteral("Example 2.0"));
    // The ignored state needs two things: an ignore line that is in the provided list, and no
    // available update. The steps below take them away one at a time.
    AppInfoServices::setIgnoredUpdatesProvider([](const AppInfo &) { return QStringList{QStringLiteral("Example 2.0")}; });
    EXPECT_TRUE(d->hasIgnoredUpdate());
    d->setHasUpdate(UpdateAvailable);
    EXPECT_FALSE(d->hasIgnoredUpdate());
    AppInfoServices::reset();
    // Putting the update state back leaves the absent provider as the only reason for the next
    // answer.
    d->setHasUpdate(NoUpdateOrIgnored);
    EXPECT_FALSE(d->hasIgnoredUpdate());
    EXPECT_FALSE(d->isDiscontinued());   // no configuration file: an empty entry
}

// Every vendor test on identifiers as they stand in the configuration file, each
// record built from the entry it is looked up under.
TEST(AppInfoSources, VendorUpdaterTests)
{
    // The enumeration is unscoped so that a vendor can be printed as a number when a case fails.
    enum Vendor { None, Adobe, Acrobat, Office, Waves, XLN, Utility, Toontrack, Steinberg, Battle, Epson };
    struct Case {
        QString bid;
        Vendor vendor;
    };
    // Near misses stand beside hits because letter case and prefixes count differently for each
    // vendor. com.microsoft.Word is an office application but com.microsoft.word is not, and
    // COM.Steinberg.dorico passes where NET.steinberg.x fails. A WaveShell with the prefix "|av|"
    // counts, one with "|au|" does not.
    const std::vector<Case> cases = {
        {"com.adobe.Photoshop", Adobe}, {"adobe.AdobeDigitalEditions", Adobe},
        {"com.adobe.Reader", Acrobat}, {"com.adobe.Acrobat.Pro", Acrobat},
        {"com.microsoft.Word", Office}, {"com.microsoft.Excel", Office}, {"com.microsoft.Powerpoint", Office},
        {"com.microsoft.Outlook", Office}, {"com.microsoft.onenote.mac", Office}, {"com.microsoft.word", None},
        {"com.WavesAudio.WaveShell1-VST3.14", Waves}, {"|av|com.WavesAudio.WaveShell1-AAX.14", Waves},
        {"|au|com.WavesAudio.WaveShell1-AU.14", None},
        {"com.xlnaudio.addictivedrums2", XLN}, {"|vs|com.xlnaudio.addictivekeys", XLN},
        {"com.bresink.system.tinkertool", Utility}, {"com.bresink.system.SystemInformation", Utility},
        {"com.Bresink.x", None},
        {"com.toontrack.superior3", Toontrack}, {"|vs|com.toontrack.ezdrummer3", Toontrack},
        {"com.steinberg.cubase13", Steinberg}, {"COM.Steinberg.dorico", Steinberg}, {"net.steinberg.dorico5", Steinberg},
        {"NET.steinberg.x", None},
        {"com.blizzard.worldofwarcraft", Battle}, {"unity.Blizzard Entertainment.Hearthstone", Battle},
        {"com.epson.scanner.EpsonScan2", Epson}, {"com.EPSON.x", Epson},
        {"com.example.editor", None},
    };
    QJsonObject mapping;
    // All identifiers share one configuration, so each record has to find its own entry among the
    // others.
    for (const Case &c : cases) mapping.insert(c.bid, QJsonObject{{QStringLiteral("lu"), 1}});
    const auto config = std::make_shared<ConfigFile>(QJsonObject{{QStringLiteral("bundleIDMapping"), mapping}});
    AppInfoServices::setConfigFileProvider([config] { return config; });
    for (const Case &c : cases) {
        const auto app = makeApp(c.bid);
        // A valid value shows that the entry was found under the full identifier, prefix included.
        // Without it the vendor answers would come from a record that lacks its entry.
        ASSERT_TRUE(app->configFileEntry()._isLaunchUpdaterApp().isValid()) << c.bid.toStdString();
        const std::vector<std::pair<Vendor, bool>> answers = {
            {Adobe, app->isAdobeAutoupdaterApp()}, {Acrobat, app->isAcrobatReaderAutoupdaterApp()},
            {Office, app->isMicrosoftOfficeApp()}, {Waves, app->isWavesaudioAutoupdaterApp()},
            {XLN, app->isXLNAudioAutoupdaterApp()}, {Utility, app->isUtilityVendorAutoupdaterApp()},
            {Toontrack, app->isToontrackAutoupdaterApp()}, {Steinberg, app->isSteinbergAutoupdaterApp()},
            {Battle, app->isBattleNetAutoupdaterApp()}, {Epson, app->isEpsonAutoupdaterApp()},
        };
        // For None the right-hand side is false throughout, so all ten tests must say no; for any
        // other row exactly one must say yes. With com.adobe.Reader, the Acrobat test has to be
        // true and the Adobe test false.
        for (const auto &[vendor, answer] : answers)
            EXPECT_EQ(answer, vendor == c.vendor) << c.bid.toStdString() << " test " << vendor;
    }
    AppInfoServices::reset();
}

// The office suite's subscription is known by any one of seven entries of its
// group container; the names are the ones the suite writes.
TEST(AppInfoSources, OfficeSubscriptionMarkers)
{
    // The closing slash matters because entry names are appended to this text directly.
    const QString folder = Platform::expandTilde(QStringLiteral("~/Library/Group Containers/UBF8T346G9.Office/"));
    const QStringList entries = {
        "com.microsoft.Office365.plist",
        "com.microsoft.e0E2OUQxNUY1LTAxOUQtNDQwNS04QkJELTAxQTI5M0JBOTk4O.plist",
        "e0E2OUQxNUY1LTAxOUQtNDQwNS04QkJELTAxQTI5M0JBOTk4O",
        "com.microsoft.Office365V2.plist",
        "com.microsoft.O4kTOBJ0M5ITQxATLEJkQ40SNwQDNtQUOxATL1YUNxQUO2E0e.plist",
        "O4kTOBJ0M5ITQxATLEJkQ40SNwQDNtQUOxATL1YUNxQUO2E0e",
        "Licenses",
    };
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    // A file with a similar name makes sure that neither the folder itself nor just any content in
    // it is enough.
    TestSupport::writeFile(folder + QStringLiteral("com.microsoft.Office.plist"), "not a marker");
    EXPECT_FALSE(AppInfo::isMicrosoftOffice365());
    // Only one marker exists at a time, so each has to be sufficient alone. The check after its
    // removal also shows that the answer is read from disk again and not remembered.
    for (const QString &entry : entries) {
        // A folder counts as much as a file.
        if (entry == QLatin1String("Licenses")) ASSERT_TRUE(QDir().mkpath(folder + entry));
        else ASSERT_TRUE(TestSupport::writeFile(folder + entry, "x"));
        EXPECT_TRUE(AppInfo::isMicrosoftOffice365()) << entry.toStdString();
        // The two kinds need different calls, as QFile::remove does not delete a folder.
        QFileInfo(folder + entry).isDir() ? QDir(folder + entry).removeRecursively() : QFile::remove(folder + entry);
        EXPECT_FALSE(AppInfo::isMicrosoftOffice365()) << entry.toStdString();
    }
}

TEST(AppInfoTexts, DescriptionsPrintAbsentValuesAsNull)
{
    const auto app = makeApp(QStringLiteral("com.example.app"));
    app->setFilesystemName(QStringLiteral("Example"));
    // The line break inside the version has to come out as a space, because the long text ends its
    // fields with line breaks and the short one is a single line.
    app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("1.0\nb"), QStringLiteral("100"),
                                                       QStringLiteral("1.0\nb")));
    app->setHasUpdate(UpdateAvailable);
    app->setUpdateInfoSource(UpdateInfoSourceSparkleFeed);
    // Noon in UTC is expected as 13:00 in the long text, one hour ahead and with no offset printed
    // beside it.
    app->setInstalledReleaseDate(QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC));
    // Unset values still take up their place as "(null)", so a field keeps its position between
    // the bars whatever else is missing.
    EXPECT_EQ(app->description(),
              QStringLiteral("Example|1.0 b|2|(null)|/Applications/Example.app|com.example.app|(null)|1|0|(null)|(null)|(null)"));
    const QString longText = app->descriptionLong();
    EXPECT_TRUE(longText.contains(QStringLiteral("Installed Version: 1.0 b|100\n")));
    EXPECT_TRUE(longText.contains(QStringLiteral("Installed Version Date: 2024-03-01T13:00\n")));
    EXPECT_TRUE(longText.contains(QStringLiteral("Type: SparkleFeed\n")));
    EXPECT_TRUE(longText.contains(QStringLiteral("Update: UpdateAvailable\n")));
    EXPECT_TRUE(longText.contains(QStringLiteral("Newest Version: (null)|(null)\n")));
    // The last field has no line break after it, unlike the ones checked above.
    EXPECT_TRUE(longText.endsWith(QStringLiteral("IgnoreLine: (null)")));
}

// A switch belongs to the identifier and not to the record: the value set through app is seen by
// moved, which has another path. An absent value reads as yes, so the first two checks rely on
// nothing being stored yet for this identifier.
TEST(AppInfoSwitches, DefaultToYesAndFollowTheIdentifier)
{
    const auto app = makeApp(QStringLiteral("com.example.switch"));
    EXPECT_TRUE(app->autoUpdateEnabled());
    EXPECT_TRUE(app->quickUpdateEnabled());
    app->setAutoUpdateEnabled(false);
    EXPECT_FALSE(app->autoUpdateEnabled());
    EXPECT_TRUE(app->quickUpdateEnabled());
    const auto moved = makeApp(QStringLiteral("com.example.switch"), QStringLiteral("/Applications/Moved.app"));
    EXPECT_FALSE(moved->autoUpdateEnabled());
    // The two keys differ only in their prefix and contain no path, which is why the switches are
    // independent of each other and shared by a moved copy.
    EXPECT_EQ(app->cacheKey(AppInfo::CacheKey::AutoUpdate), QStringLiteral("SAU|com.example.switch"));
    EXPECT_EQ(app->cacheKey(AppInfo::CacheKey::QuickUpdate), QStringLiteral("SQU|com.example.switch"));
}
