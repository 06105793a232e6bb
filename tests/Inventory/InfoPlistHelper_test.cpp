/*
 * Reads application bundles from disk into a single dictionary and checks what the reader merges,
 * corrects, prefixes or refuses. The tests describe a bundle, write it below the test root, read
 * it back and compare single keys; an empty dictionary is the sign for refused or unreadable.
 * Where a bundle lies matters as much as what it holds, because the folder decides the type prefix
 * of the identifier. The simulated processor and the configuration lookup apply beyond a single
 * object, so the fixture resets the first around each test, and the test that replaces the second
 * puts a default one back.
 */
#include "Inventory/DirectoryScanHelper.h"
#include "Inventory/InfoPlistHelper.h"
#include "Inventory/InventoryConfigLookup.h"
#include "Platform/PropertyList.h"
#include "Platform/SystemFacts.h"
#include "tests/support/BinaryPlistBuilder.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringEncoder>

#include <limits>

using namespace marlo;

using namespace BundleFixtures;

namespace {

const QString kBid = QStringLiteral("CFBundleIdentifier");

QString root() { return TestSupport::rootDir(); }
QString home() { return TestSupport::homeDir(); }

// Has an identifier, so none needs to be made up, and an executable name that no refusal rule
// catches. Tests add, replace or remove just the key they are about.
QVariantMap basicInfo(const QString &bid)
{
    return {{kBid, bid}, {QStringLiteral("CFBundleName"), QStringLiteral("Thing")},
            {QStringLiteral("CFBundleExecutable"), QStringLiteral("Thing")},
            {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")}};
}

// Leaves the two fix-up options at their defaults, which are on: the lookup test gets corrected
// values through this helper and has to call the reader directly to switch them off.
InfoDictionary readBundle(const QString &path, bool block = true, bool prefix = true)
{
    return InfoPlistHelper::dictionaryWithInfoPlistOfApp(path, {.blockUnwantedApps = block, .applyTypePrefix = prefix});
}

// Gives each test a folder named after it, so bundles with the same name in different tests can't
// overwrite each other, and starts each test as an Intel machine.
class InfoPlistHelperTest : public testing::Test {
protected:
    void SetUp() override
    {
        Platform::SystemFacts::setAppleSilicon(false);
        m_dir = root() + QStringLiteral("/Applications/") + QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir().mkpath(m_dir);
    }
    void TearDown() override { Platform::SystemFacts::setAppleSilicon(false); }

    // The .app ending is part of the setup: the last test shows that a .plugin in such a folder
    // sets off reports.
    QString app(const QString &name) const { return m_dir + QLatin1Char('/') + name + QStringLiteral(".app"); }

    QString m_dir;
};

} // namespace

TEST_F(InfoPlistHelperTest, LocalisationsMergeUnderTheInfoPlistAndKeepOverrides)
{
    BundleSpec spec;
    spec.path = app(QStringLiteral("Loc"));
    spec.info = basicInfo(QStringLiteral("com.example.loc"));
    spec.info.insert(QStringLiteral("CFBundleDisplayName"), QStringLiteral("Main Name"));
    spec.info.insert(QStringLiteral("NSHumanReadableCopyright"), QString());
    spec.localisations[QString()] = {{QStringLiteral("Base"), QStringLiteral("from base")}, {QStringLiteral("Shared"), QStringLiteral("base")}};
    // The empty Shared text is here to meet the filled one above: an empty localised text must not
    // wipe out a value that an earlier source supplied.
    spec.localisations[QStringLiteral("en")] = {{QStringLiteral("CFBundleDisplayName"), QStringLiteral("Localised Name")},
                                                {QStringLiteral("Shared"), QString()},
                                                {QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("(c) Example")}};
    // The strings files are written as UTF-16, so the merge also depends on the reader recognising
    // their encoding.
    spec.stringsEncoding = StringsEncoding::UTF16LE;
    spec.rootInfoPlist = QVariantMap{{QStringLiteral("RootOnly"), QStringLiteral("root")}};
    ASSERT_TRUE(writeBundle(spec));

    const InfoDictionary d = readBundle(spec.path);
    ASSERT_FALSE(d.isEmpty());
    // A filled value in the Info.plist wins over the localised one, which is kept beside it under
    // the same key with ".override" added. Code that wants the localised name has to ask for that
    // second key.
    EXPECT_EQ(d.value(QStringLiteral("CFBundleDisplayName")), QStringLiteral("Main Name"));
    EXPECT_EQ(d.value(QStringLiteral("CFBundleDisplayName.override")), QStringLiteral("Localised Name"));
    EXPECT_EQ(d.value(QStringLiteral("Shared")), QStringLiteral("base"));              // empty text never replaces
    EXPECT_EQ(d.value(QStringLiteral("Shared.override")), QString(QLatin1String(""))); // but is kept as override
    EXPECT_EQ(d.value(QStringLiteral("NSHumanReadableCopyright")), QStringLiteral("(c) Example"));
    EXPECT_EQ(d.value(QStringLiteral("Base.override")), QStringLiteral("from base"));
    EXPECT_EQ(d.value(QStringLiteral("RootOnly.override")), QStringLiteral("root"));
    // Only keys found in the additional sources get an override entry; the identifier occurs in
    // none of them.
    EXPECT_FALSE(d.contains(QStringLiteral("CFBundleIdentifier.override")));
    // An ordinary application has neither a type nor the mark of a corrected identifier. Both keys
    // are absent, not set to zero or false.
    EXPECT_FALSE(d.contains(kXQAppTypeKey));
    EXPECT_FALSE(d.contains(kXQDidFixupBIDKey));
}

TEST_F(InfoPlistHelperTest, CountryLocalisationIsReadBeforeEnglish)
{
    BundleSpec spec;
    spec.path = app(QStringLiteral("Country"));
    spec.info = basicInfo(QStringLiteral("com.example.country"));
    // OnlyGerman has no English counterpart. It shows that the German texts are read at all, since
    // the display name from them is replaced later.
    spec.localisations[QStringLiteral("de")] = {{QStringLiteral("CFBundleDisplayName"), QStringLiteral("Deutsch")},
                                                {QStringLiteral("OnlyGerman"), QStringLiteral("ja")}};
    spec.localisations[QStringLiteral("en")] = {{QStringLiteral("CFBundleDisplayName"), QStringLiteral("English")}};
    ASSERT_TRUE(writeBundle(spec));
    // A default-constructed QLocale is a copy of the current default. It is put back right after
    // the reading, because the default holds for the whole process.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const InfoDictionary d = readBundle(spec.path);
    QLocale::setDefault(saved);
    // Read later means stronger here: English replaces the German name, while a key that only the
    // German file has survives.
    EXPECT_EQ(d.value(QStringLiteral("CFBundleDisplayName")), QStringLiteral("English"));
    EXPECT_EQ(d.value(QStringLiteral("OnlyGerman")), QStringLiteral("ja"));
}

TEST_F(InfoPlistHelperTest, TextKeysBecomeText)
{
    struct Case {
        const char *name;
        QVariant value;
        QString expected;
    };
    // A list is joined with a space, so 1 and 2 become "1 2", and true becomes "1", not "true".
    const std::vector<Case> cases = {
        {"number", qint64(42), QStringLiteral("42")},
        {"array", QVariantList{QStringLiteral("1"), QStringLiteral("2")}, QStringLiteral("1 2")},
        {"bool", true, QStringLiteral("1")},
        {"real", 1.5, QStringLiteral("1.5")},
        {"text", QStringLiteral("3.1"), QStringLiteral("3.1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BundleSpec spec;
        spec.path = app(QStringLiteral("Text-%1").arg(QString::fromLatin1(c.name)));
        spec.info = basicInfo(QStringLiteral("com.example.text"));
        spec.info.insert(QStringLiteral("CFBundleVersion"), c.value);
        spec.info.insert(QStringLiteral("LSApplicationCategoryType"), c.value);
        spec.info.insert(QStringLiteral("OtherKey"), c.value);
        // The binary form stores numbers, booleans and reals as typed values, so the conversion to
        // text has to happen in the reader.
        spec.form = PlistForm::Binary;
        ASSERT_TRUE(writeBundle(spec));
        const InfoDictionary d = readBundle(spec.path);
        EXPECT_EQ(d.value(QStringLiteral("CFBundleVersion")), QVariant(c.expected));
        EXPECT_EQ(d.value(QStringLiteral("LSApplicationCategoryType")), QVariant(c.expected));
        EXPECT_EQ(d.value(QStringLiteral("OtherKey")), Platform::normalizedPlistValue(c.value)); // other keys keep their type
    }
}

TEST_F(InfoPlistHelperTest, TypePrefixesByLocation)
{
    // Two optionals because there are three outcomes: no identifier means refused, an identifier
    // without a type means an ordinary application, and both together mean software with a type
    // prefix.
    struct Case {
        QString path;
        bool applyPrefix;
        std::optional<QString> bid;  // nothing: refused
        std::optional<qint64> type;
    };
    const QString userLib = home() + QStringLiteral("/Library");
    const QString lib = root() + QStringLiteral("/Library");
    // The pairs mark the limits of the matching. "Screen Savers Old" counts like "Screen Savers",
    // lower-case "audio/plug-ins" matches too, and a vendor folder in between does no harm.
    // Helper.app in Application Support is refused only while prefixes are applied, whereas
    // WDDesktop.app in the same place is accepted under its own type.
    const std::vector<Case> cases = {
        {userLib + QStringLiteral("/Screen Savers/Stars.saver"), true, QStringLiteral("|ss|com.example.x"), 2},
        {userLib + QStringLiteral("/Screen Savers Old/Stars.saver"), true, QStringLiteral("|ss|com.example.x"), 2},
        {lib + QStringLiteral("/Audio/Plug-Ins/VST3/Vendor/Synth.vst3"), true, QStringLiteral("|av|com.example.x"), 7},
        {lib + QStringLiteral("/audio/plug-ins/clap/Synth.clap"), true, QStringLiteral("|al|com.example.x"), 28},
        {lib + QStringLiteral("/PreferencePanes/Pane.prefPane"), true, QStringLiteral("|pp|com.example.x"), 4},
        {root() + QStringLiteral("/Applications/Adobe Photoshop 2024/Plug-ins/Filter.plugin"), true, QStringLiteral("|ad|com.example.x"), 27},
        {lib + QStringLiteral("/Application Support/Vendor/Helper.app"), true, std::nullopt, std::nullopt},
        {lib + QStringLiteral("/Application Support/Vendor/Helper.app"), false, QStringLiteral("com.example.x"), std::nullopt},
        {lib + QStringLiteral("/Application Support/WDDesktop.app"), true, QStringLiteral("|fa|com.example.x"), 20},
        {home() + QStringLiteral("/Library/AutoMounterHelper/AutoMounterHelper.app"), true, QStringLiteral("|fa|com.example.x"), 20},
        {root() + QStringLiteral("/Applications/Plain.app"), true, QStringLiteral("com.example.x"), std::nullopt},
        // Only the Library folder itself, not a folder whose name begins the same.
        {root() + QStringLiteral("/LibraryX/Vendor/Helper.app"), true, QStringLiteral("com.example.x"), std::nullopt},
        {root() + QStringLiteral("/LibraryX/Screen Savers/Stars.saver"), true, QStringLiteral("com.example.x"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Each bundle has the same identifier, so a difference in the result can come only from
        // the path or the flag.
        ASSERT_TRUE(makeOtherSoftware(c.path, QStringLiteral("com.example.x")));
        const InfoDictionary d = readBundle(c.path, true, c.applyPrefix);
        if (!c.bid) {
            EXPECT_TRUE(d.isEmpty());
            continue;
        }
        EXPECT_EQ(d.value(kBid), *c.bid);
        // A missing key reads as an invalid QVariant, so the empty optional is turned into one for
        // the comparison.
        EXPECT_EQ(d.value(kXQAppTypeKey), c.type ? QVariant(*c.type) : QVariant());
    }
    // The result has two ways of being empty that must be kept apart: nullopt refuses the bundle,
    // while an empty string accepts it without a prefix.
    EXPECT_EQ(InfoPlistHelper::_typePrefixForPath(lib + QStringLiteral("/Application Support/Vendor/X.app"), true), std::nullopt);
    EXPECT_EQ(InfoPlistHelper::_typePrefixForPath(lib + QStringLiteral("/Application Support/Vendor/X.app"), false), QString());
    // Pins the length of the list, so adding or dropping a fixed location has to be matched here.
    EXPECT_EQ(DirectoryScanHelper::fixedLocationPaths().size(), 19);
}

TEST_F(InfoPlistHelperTest, MissingIdentifierIsMadeFromNameAndExecutable)
{
    struct Case {
        QVariantMap info;
        QString expected;
    };
    // The made-up form is two bars, name, bar, executable. Semicolon and ampersand are dropped, so
    // "My;App" and "run&go" give "||MyApp|rungo". An empty identifier counts as missing, an absent
    // executable is written as "(null)", a name that is a list becomes "BrokenAppValue", and the
    // number 7 is used as text.
    const std::vector<Case> cases = {
        {{{QStringLiteral("CFBundleName"), QStringLiteral("My;App")}, {QStringLiteral("CFBundleExecutable"), QStringLiteral("run&go")}},
         QStringLiteral("||MyApp|rungo")},
        {{{QStringLiteral("CFBundleName"), QStringLiteral("Only")}, {kBid, QString()}}, QStringLiteral("||Only|(null)")},
        {{{QStringLiteral("CFBundleName"), QVariantList{QStringLiteral("a")}}, {QStringLiteral("CFBundleExecutable"), qint64(7)}},
         QStringLiteral("||BrokenAppValue|7")},
    };
    int n = 0;
    for (const Case &c : cases) {
        BundleSpec spec;
        spec.path = app(QStringLiteral("NoId%1").arg(n++));
        spec.info = c.info;
        ASSERT_TRUE(writeBundle(spec));
        const InfoDictionary d = readBundle(spec.path);
        EXPECT_EQ(d.value(kBid), c.expected);
        // The mark lets later code tell a made-up identifier from one that the bundle really
        // carries.
        EXPECT_EQ(d.value(kXQDidFixupBIDKey), QVariant(true));
    }
}

TEST_F(InfoPlistHelperTest, RefusalsOfUnwantedBundles)
{
    // Two flags for each case, because some refusals can be switched off by the caller and others
    // can't.
    struct Case {
        const char *name;
        QVariantMap extra;
        bool refusedWhenBlocking;
        bool refusedWhenNotBlocking;
    };
    // The internal key refuses a bundle whatever the caller asks for, and its value counts, not
    // its presence: 1 and the text "1" refuse, 0 does not. The web shims and the installer are
    // refused only while blocking is on.
    const std::vector<Case> cases = {
        {"internal", {{QStringLiteral("SensitiveCompanyInternalApp"), qint64(1)}}, true, true},
        {"internal text", {{QStringLiteral("SensitiveCompanyInternalApp"), QStringLiteral("1")}}, true, true},
        {"internal zero", {{QStringLiteral("SensitiveCompanyInternalApp"), qint64(0)}}, false, false},
        {"web shim", {{QStringLiteral("CrAppModeProfileDir"), QStringLiteral("Profile 1")}}, true, false},
        {"shim loader", {{QStringLiteral("CFBundleExecutable"), QStringLiteral("app_mode_loader")}}, true, false},
        {"installer", {{QStringLiteral("CFBundleExecutable"), QStringLiteral("installbuilder.sh")}}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BundleSpec spec;
        spec.path = app(QString::fromLatin1(c.name));
        spec.info = basicInfo(QStringLiteral("com.example.refuse"));
        // insert() replaces an existing value, so the cases that name an executable override
        // "Thing" from basicInfo().
        for (auto it = c.extra.constBegin(); it != c.extra.constEnd(); ++it) spec.info.insert(it.key(), it.value());
        ASSERT_TRUE(writeBundle(spec));
        // The same bundle is read twice, so the option alone explains a different result.
        EXPECT_EQ(readBundle(spec.path, true).isEmpty(), c.refusedWhenBlocking);
        EXPECT_EQ(readBundle(spec.path, false).isEmpty(), c.refusedWhenNotBlocking);
    }
}

TEST_F(InfoPlistHelperTest, IOSApplications)
{
    BundleSpec ios;
    ios.path = app(QStringLiteral("Phone"));
    ios.info = basicInfo(QStringLiteral("com.example.phone"));
    ios.info.insert(QStringLiteral("LSRequiresIPhoneOS"), true);
    ASSERT_TRUE(writeBundle(ios));
    // A copy with another path and other keys, written as a bundle of its own. The identifier
    // stays the same in all three, so only the platform keys separate them.
    BundleSpec both = ios;
    both.path = app(QStringLiteral("Both"));
    both.info.remove(QStringLiteral("LSRequiresIPhoneOS"));
    // MacOSX in the list is what keeps this bundle readable on Intel; the next one lists iPhoneOS
    // alone and is refused.
    both.info.insert(QStringLiteral("CFBundleSupportedPlatforms"), QVariantList{QStringLiteral("MacOSX"), QStringLiteral("iPhoneOS")});
    ASSERT_TRUE(writeBundle(both));

    BundleSpec phoneOnly = both;
    phoneOnly.path = app(QStringLiteral("PhoneOnly"));
    phoneOnly.info.insert(QStringLiteral("CFBundleSupportedPlatforms"), QVariantList{QStringLiteral("iPhoneOS")});
    ASSERT_TRUE(writeBundle(phoneOnly));

    EXPECT_TRUE(readBundle(ios.path).isEmpty());                       // Intel: refused
    EXPECT_TRUE(readBundle(phoneOnly.path).isEmpty());
    EXPECT_EQ(readBundle(both.path).value(kBid), QStringLiteral("com.example.phone"));

    Platform::SystemFacts::setAppleSilicon(true);
    EXPECT_TRUE(readBundle(ios.path).isEmpty());                       // not wrapped
    // Adding this one file changes the outcome for the very bundle refused a moment ago. An Apple
    // processor alone is not enough, the wrapper metadata has to be there as well.
    ASSERT_TRUE(TestSupport::writeFile(ios.path + QStringLiteral("/Wrapper/iTunesMetadata.plist"),
                                       plistBytes(QVariantMap{{QStringLiteral("itemId"), qint64(1)}}, PlistForm::XML)));
    const InfoDictionary d = readBundle(ios.path);
    // An accepted phone application gets a type prefix although it lies in an ordinary application
    // folder, so here the kind of bundle decides and not the location.
    EXPECT_EQ(d.value(kBid), QStringLiteral("|io|com.example.phone"));
    EXPECT_EQ(d.value(kXQAppTypeKey), QVariant(qint64(14)));
}

TEST_F(InfoPlistHelperTest, MinimumByArchitecture)
{
    BundleSpec spec;
    spec.path = app(QStringLiteral("Arch"));
    spec.info = basicInfo(QStringLiteral("com.example.arch"));
    spec.info.insert(QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("10.13"));
    // Both processors are listed with values on either side of 10.13. On Intel 10.9 is lower and
    // changes nothing; taking the arm64 entry by mistake would give 11.0.
    spec.info.insert(QStringLiteral("LSMinimumSystemVersionByArchitecture"), QVariantMap{{QStringLiteral("arm64"), QStringLiteral("11.0")},
                                                                                          {QStringLiteral("x86_64"), QStringLiteral("10.9")}});
    ASSERT_TRUE(writeBundle(spec));
    EXPECT_EQ(readBundle(spec.path).value(QStringLiteral("LSMinimumSystemVersion")), QStringLiteral("10.13"));   // only ever raised
    BundleSpec intel = spec;
    intel.path = app(QStringLiteral("ArchIntel"));
    // With 10.15 above the general 10.13, the Intel value now takes over.
    intel.info.insert(QStringLiteral("LSMinimumSystemVersionByArchitecture"), QVariantMap{{QStringLiteral("x86_64"), QStringLiteral("10.15")}});
    ASSERT_TRUE(writeBundle(intel));
    EXPECT_EQ(readBundle(intel.path).value(QStringLiteral("LSMinimumSystemVersion")), QStringLiteral("10.15"));
    // Stays on for the rest of the test, so the bundles written below are judged by their arm64
    // entry of 11.0. TearDown switches it off.
    Platform::SystemFacts::setAppleSilicon(true);
    EXPECT_EQ(readBundle(spec.path).value(QStringLiteral("LSMinimumSystemVersion")), QStringLiteral("11.0"));

    spec.path = app(QStringLiteral("ArchNoMin"));
    spec.info.remove(QStringLiteral("LSMinimumSystemVersion"));
    ASSERT_TRUE(writeBundle(spec));
    // With no general minimum to compare against, the value for the processor is used as it is.
    EXPECT_EQ(readBundle(spec.path).value(QStringLiteral("LSMinimumSystemVersion")), QStringLiteral("11.0"));

    // Versions compare by the standard rule without anything installed: a beta
    // is older than its release.
    spec.path = app(QStringLiteral("ArchBeta"));
    spec.info.insert(QStringLiteral("LSMinimumSystemVersion"), QStringLiteral("11.0b1"));
    ASSERT_TRUE(writeBundle(spec));
    // 11.0b1 ranks below 11.0, so the arm64 entry raises it. A comparison that ignored the beta
    // part would see two equal versions and leave 11.0b1 in place.
    EXPECT_EQ(readBundle(spec.path).value(QStringLiteral("LSMinimumSystemVersion")), QStringLiteral("11.0"));
}

TEST(InventoryVersionComparison, IsTheStandardComparatorWithoutInstallation)
{
    struct Case {
        QString first, second;
        int expected;
    };
    // Parts are compared as numbers, so 1.10 is above 1.9 because 10 is greater than 9, although
    // plain text order says the opposite. A text without digits and an empty one both rank below a
    // real version. The results must be exactly -1, 0 or 1, not just of the right sign.
    const std::vector<Case> cases = {
        {"1.0b1", "1.0", -1}, {"v2.0", "1.9", 1}, {"1.10", "1.9", 1}, {"2.0", "2.0", 0}, {"?", "0.1", -1}, {"", "1", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(inventoryCompareVersions(c.first, c.second), c.expected) << c.first.toStdString() << " " << c.second.toStdString();
}

TEST_F(InfoPlistHelperTest, NulCharactersAreRemovedFromShownTexts)
{
    BundleSpec spec;
    spec.path = app(QStringLiteral("Nul"));
    spec.info = basicInfo(QStringLiteral("com.example.nul"));
    // The old text form can carry NUL characters (\000); the other forms' writer cannot.
    spec.rawInfoPlist = QByteArray("{ CFBundleIdentifier = com.example.nul; CFBundleName = Nul;\n"
                                   "  NSHumanReadableCopyright = \"(c) 2024\\000 X\";\n"
                                   "  CFBundleGetInfoString = \"\\0001.0\"; }\n");
    ASSERT_TRUE(writeBundle(spec));
    const InfoDictionary d = readBundle(spec.path);
    // The doubled backslash puts the escape itself into the file, where the plist parser turns it
    // into a NUL. An escape takes three octal digits, so in "\\0001.0" the 1 already belongs to
    // the text and "1.0" remains.
    EXPECT_EQ(d.value(QStringLiteral("NSHumanReadableCopyright")), QStringLiteral("(c) 2024 X"));
    EXPECT_EQ(d.value(QStringLiteral("CFBundleGetInfoString")), QStringLiteral("1.0"));
}

// Binary Info.plist files can hold what our writer never writes: NUL characters
// (kept in keys, removed from the shown texts), shared objects and any number as
// a date.
TEST_F(InfoPlistHelperTest, BinaryInfoPlistsFromOtherWriters)
{
    // The callback returns key and value as object numbers handed out by the builder, not as
    // texts. The check inside is an EXPECT because an ASSERT can't be used in a function that
    // returns a value.
    auto bundle = [this](const QString &name, const std::function<QList<QPair<int, int>>(BinaryPlistBuilder &)> &extra) {
        BinaryPlistBuilder b;
        QList<QPair<int, int>> entries{{b.ascii("CFBundleIdentifier"), b.ascii("com.example.binary")},
                                       {b.ascii("CFBundleExecutable"), b.ascii("Thing")}};
        entries += extra(b);
        BundleSpec spec;
        spec.path = app(name);
        spec.rawInfoPlist = b.bytes(b.dict(entries));
        EXPECT_TRUE(writeBundle(spec));
        return readBundle(spec.path);
    };
    const InfoDictionary nul = bundle(QStringLiteral("Nul"), [](BinaryPlistBuilder &b) {
        // The length is given because the text would otherwise end at its NUL: 18 letters, the NUL
        // and the x make 20.
        return QList<QPair<int, int>>{{b.ascii(QByteArray("CFBundleIdentifier\0x", 20)), b.ascii("com.example.other")},
                                      {b.ascii("NSHumanReadableCopyright"), b.utf16(QStringLiteral("(c)") + QChar(0) + QStringLiteral(" 2024"))}};
    });
    // If the reader cut keys at the NUL, the second key would become CFBundleIdentifier as well
    // and could replace the real identifier.
    EXPECT_EQ(nul.value(kBid), QStringLiteral("com.example.binary"));
    EXPECT_EQ(nul.value(QStringLiteral("CFBundleIdentifier") + QChar(0) + QStringLiteral("x")), QStringLiteral("com.example.other"));
    EXPECT_EQ(nul.value(QStringLiteral("NSHumanReadableCopyright")), QStringLiteral("(c) 2024"));

    const InfoDictionary shared = bundle(QStringLiteral("Shared"), [](BinaryPlistBuilder &b) {
        int next = b.ascii("x");
        // Each array refers to the one before it twice, so about forty small objects describe 2 to
        // the power of 40 texts, over a million million. The reader has to give up instead of
        // expanding them.
        for (int i = 0; i < 40; ++i) next = b.array({next, next});
        return QList<QPair<int, int>>{{b.ascii("Huge"), next}};
    });
    EXPECT_TRUE(shared.isEmpty());

    const InfoDictionary farDate = bundle(QStringLiteral("FarDate"), [](BinaryPlistBuilder &b) {
        return QList<QPair<int, int>>{{b.ascii("BuildDate"), b.date(-1e300)}};
    });
    // One date outside the usable range makes the whole file unreadable, not just the key that
    // holds it.
    EXPECT_TRUE(farDate.isEmpty());
}

// In C++, converting a real that doesn't fit the integer type is undefined. The range therefore
// has to be checked first: fractions are cut off, so 2.9 gives 2, not-a-number gives 0, and values
// that are too large or too small stop at the limits.
TEST(InfoValues, RealsReadAsIntegersWithoutOverflow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(InfoValues::integerValue(2.9), 2);
    EXPECT_EQ(InfoValues::integerValue(nan), 0);
    EXPECT_EQ(InfoValues::integerValue(1e300), std::numeric_limits<qint64>::max());
    EXPECT_EQ(InfoValues::integerValue(-1e300), std::numeric_limits<qint64>::min());
}

TEST_F(InfoPlistHelperTest, EveryPlistFormAndBadInput)
{
    const QVariantMap info = basicInfo(QStringLiteral("com.example.forms"));
    QStringEncoder utf16(QStringConverter::Utf16LE);
    // The XML declaration has to name the encoding that the bytes will really have, so it is
    // changed before the text is encoded.
    const QString xmlText = QString::fromUtf8(plistBytes(info, PlistForm::XML)).replace(QStringLiteral("UTF-8"), QStringLiteral("UTF-16"));
    // The encoder is created without the option for a byte order mark, so the two mark bytes are
    // put in front by hand.
    const QByteArray utf16Xml = QByteArray("\xFF\xFE") + QByteArray(utf16.encode(xmlText));
    QString latinXml = QString::fromUtf8(plistBytes(QVariantMap{{kBid, QStringLiteral("com.example.forms")},
                                                                 {QStringLiteral("CFBundleName"), QString::fromUtf8("Caf\u00e9")}},
                                                     PlistForm::XML));
    // In Latin-1 the accented letter is a single byte that is not valid UTF-8 on its own. The name
    // comes out right only if the reader follows the declared encoding.
    latinXml.replace(QStringLiteral("UTF-8"), QStringLiteral("ISO-8859-1"));

    struct Case {
        const char *name;
        std::optional<QByteArray> bytes;   // nothing: no Info.plist at all
        bool readable;
    };
    // The list and the bare text are valid property lists and still count as unreadable, because
    // an Info.plist needs a dictionary at its root. A missing file and an empty one are separate
    // cases with the same result.
    const std::vector<Case> cases = {
        {"xml", plistBytes(info, PlistForm::XML), true},
        {"binary", plistBytes(info, PlistForm::Binary), true},
        {"old text", plistBytes(info, PlistForm::OldStyle), true},
        {"utf-16 xml is rescued", utf16Xml, true},
        {"latin-1 xml", latinXml.toLatin1(), true},
        {"empty", QByteArray(), false},
        {"garbage", QByteArray("\x01\x02\x03 not a plist {{{", 20), false},
        {"array root", plistBytes(QVariantList{QStringLiteral("a")}, PlistForm::XML), false},
        {"text root", plistBytes(QStringLiteral("just text"), PlistForm::Binary), false},
        {"truncated binary", plistBytes(info, PlistForm::Binary).left(30), false},
        {"missing", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BundleSpec spec;
        spec.path = app(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        spec.writeInfoPlist = c.bytes.has_value();
        if (c.bytes) spec.rawInfoPlist = *c.bytes;
        // Each bundle gets a real executable, also the one without an Info.plist, so a lack of
        // program code can't be the reason for a refusal.
        spec.executable = thinX86_64();
        spec.executableName = QStringLiteral("Thing");
        ASSERT_TRUE(writeBundle(spec));
        const InfoDictionary d = readBundle(spec.path);
        EXPECT_EQ(!d.isEmpty(), c.readable);
        if (c.readable) {
            EXPECT_EQ(d.value(kBid), QStringLiteral("com.example.forms"));
        }
        // Wrapping the name makes this a comparison of contents; two plain char pointers would be
        // compared by address.
        if (QByteArray(c.name) == "latin-1 xml") {
            EXPECT_EQ(d.value(QStringLiteral("CFBundleName")), QString::fromUtf8("Caf\u00e9"));
        }
    }
    // An empty path and a folder that doesn't exist end like an unreadable file, with an empty
    // dictionary.
    EXPECT_TRUE(readBundle(QString()).isEmpty());
    EXPECT_TRUE(readBundle(m_dir + QStringLiteral("/Nothing.app")).isEmpty());
}

TEST_F(InfoPlistHelperTest, ProvisionalIdentifier)
{
    const QString pane = home() + QStringLiteral("/Library/PreferencePanes/Pane.prefPane");
    BundleSpec spec;
    spec.path = pane;
    spec.info = basicInfo(QStringLiteral("com.example.pane"));
    ASSERT_TRUE(writeBundle(spec));
    // The quick way adds the same prefix by location as the full reader, so the two identifiers
    // can be compared with each other.
    EXPECT_EQ(InfoPlistHelper::provisionalBundleIdentifierOfApp(pane), QStringLiteral("|pp|com.example.pane"));

    spec.path = app(QStringLiteral("Plain"));
    ASSERT_TRUE(writeBundle(spec));
    EXPECT_EQ(InfoPlistHelper::provisionalBundleIdentifierOfApp(spec.path), QStringLiteral("com.example.pane"));

    spec.path = app(QStringLiteral("Binary"));
    spec.form = PlistForm::Binary;
    ASSERT_TRUE(writeBundle(spec));
    // The plist is complete and the full reader handles this form, yet there is no quick answer. A
    // caller must take nullopt as "not found this way", not as "has no identifier".
    EXPECT_EQ(InfoPlistHelper::provisionalBundleIdentifierOfApp(spec.path), std::nullopt);

    spec.path = app(QStringLiteral("Last"));
    spec.form = PlistForm::XML;
    // Valid XML, but the identifier is the last entry. The quick way needs another key after it
    // before it accepts the value.
    spec.rawInfoPlist = QByteArray("<plist><dict><key>CFBundleIdentifier</key><string>x</string></dict></plist>");
    ASSERT_TRUE(writeBundle(spec));
    EXPECT_EQ(InfoPlistHelper::provisionalBundleIdentifierOfApp(spec.path), std::nullopt); // no following <key>
    EXPECT_EQ(InfoPlistHelper::provisionalBundleIdentifierOfApp(app(QStringLiteral("Missing"))), std::nullopt);
}

namespace {
// Stands in for the configuration with answers that reveal the order of the steps. The identifier
// is corrected first, from com.example.fix to com.example.fix|t3, and the version rule is filed
// under the corrected form, so it is found only if the reader asks with the new identifier.
class FakeLookup : public InventoryConfigLookup {
public:
    std::optional<int> bundleIdentifierFixupType(const QString &bid) const override
    {
        if (bid == QLatin1String("com.example.fix")) return 3;
        return std::nullopt;
    }
    QString fixedBundleIdentifier(const QVariantMap &info, const QString &, int type) const override
    {
        // Puts the type number into the result, which shows that the 3 from the first method was
        // handed on.
        return info.value(QStringLiteral("CFBundleIdentifier")).toString() + QStringLiteral("|t%1").arg(type);
    }
    std::optional<int> versionFixupType(const QString &bid) const override
    {
        if (bid == QLatin1String("com.example.fix|t3")) return 7;
        // Announces a version rule for which fixedVersionInformation() then supplies nothing. This
        // covers the case where a rule exists but has no effect.
        if (bid == QLatin1String("com.example.none")) return 1;
        return std::nullopt;
    }
    InventoryVersionFixup fixedVersionInformation(const QVariantMap &, const QString &, int type, const QString &bid) const override
    {
        InventoryVersionFixup f;
        if (type == 7 && bid == QLatin1String("com.example.fix|t3")) f.shortVersionString = QStringLiteral("2.5");
        return f;
    }
};
} // namespace

TEST_F(InfoPlistHelperTest, ConfigurationFixupsThroughTheLookup)
{
    // Takes effect outside this test's own objects, so a default lookup is installed again at the
    // end.
    setInventoryConfigLookup(std::make_shared<FakeLookup>());
    BundleSpec spec;
    spec.path = app(QStringLiteral("Fix"));
    spec.info = basicInfo(QStringLiteral("com.example.fix"));
    ASSERT_TRUE(writeBundle(spec));
    InfoDictionary d = readBundle(spec.path);
    EXPECT_EQ(d.value(kBid), QStringLiteral("com.example.fix|t3"));
    EXPECT_EQ(d.value(kXQDidFixupBIDKey), QVariant(true));
    // The bundle says 1.0; type 7 together with the corrected identifier gives 2.5.
    EXPECT_EQ(d.value(QStringLiteral("CFBundleShortVersionString")), QStringLiteral("2.5"));
    EXPECT_EQ(d.value(kXQDidFixupVersionKey), QVariant(true));

    // Switched off by the caller.
    d = InfoPlistHelper::dictionaryWithInfoPlistOfApp(spec.path, {.fixupBundleIdentifier = false, .fixupVersionNumbers = false});
    EXPECT_EQ(d.value(kBid), QStringLiteral("com.example.fix"));
    EXPECT_FALSE(d.contains(kXQDidFixupVersionKey));

    spec.path = app(QStringLiteral("None"));
    spec.info = basicInfo(QStringLiteral("com.example.none"));
    ASSERT_TRUE(writeBundle(spec));
    d = readBundle(spec.path);
    // The rule of type 1 delivers no version, so the bundle's own stays and the mark is not set.
    // The mark means that a value was changed, not that a rule was found.
    EXPECT_EQ(d.value(QStringLiteral("CFBundleShortVersionString")), QStringLiteral("1.0"));
    EXPECT_FALSE(d.contains(kXQDidFixupVersionKey));
    setInventoryConfigLookup(std::make_shared<InventoryConfigLookup>());
}

TEST_F(InfoPlistHelperTest, FailedChecksAreReportedAndTheWorkGoesOn)
{
    // Collects the reports while it exists; the reference below is a shorter name for the same
    // list, so clearing one clears the other.
    TestSupport::ErrorEventRecorder checks;
    QStringList &reported = checks.texts;
    // Not an application, in an ordinary folder: kept, with a report.
    const QString plugin = m_dir + QStringLiteral("/Odd.plugin");
    ASSERT_TRUE(makeOtherSoftware(plugin, QStringLiteral("com.example.odd")));
    EXPECT_EQ(readBundle(plugin).value(kBid), QStringLiteral("com.example.odd"));
    // The exact count matters as much as the texts: a single reading sets off two different
    // checks. Being an ASSERT, it also protects the access by index below.
    ASSERT_EQ(reported.size(), 2);
    EXPECT_TRUE(reported.at(0).contains(QStringLiteral("missingTypePrefix: 1 ") + plugin)) << reported.at(0).toStdString();
    EXPECT_TRUE(reported.at(1).contains(QStringLiteral("apptypeBidPrefix.length INFO: ") + plugin)) << reported.at(1).toStdString();
    EXPECT_TRUE(reported.at(1).contains(QStringLiteral("/Applications/ 000"))) << reported.at(1).toStdString();

    // Inside a Library folder without a type folder: refused, with a report.
    reported.clear();
    const QString helper = root() + QStringLiteral("/Library/Vendor/Tool.app");
    ASSERT_TRUE(makeApp(helper, QStringLiteral("com.example.tool")));
    // Same missing prefix as for the plugin, opposite outcome: within Library an unknown location
    // leads to refusal, elsewhere the bundle is kept under its plain identifier.
    EXPECT_TRUE(readBundle(helper).isEmpty());
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported.at(0).contains(QStringLiteral(" 0 INFO: ") + helper)) << reported.at(0).toStdString();
}
