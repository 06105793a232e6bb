/*
 * Checks which update feed addresses are reported for an installed application. Each test builds a
 * small bundle on disk, may write a settings file for its identifier, passes the Info.plist values
 * separately and compares the resulting "SPARKLEREPORT2|identifier|address" lines. Addresses come
 * from the feed key in the settings or Info.plist, from an app secret found in the executable, or
 * from the update service's base address. Settings files and the search marker belong to an
 * identifier and outlast a single call, so each test uses its own identifier and the order of
 * steps within a test matters.
 */
#include "Marlolib/Marlolib/Defaults.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "Sources/ServiceSettings.h"
#include "Sources/SparkleFeedDetectionHelper.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace marlo;

namespace {

// 36 characters in groups of 8-4-4-4-12, lower case. The tests derive their broken variants and
// file sizes from it.
const QByteArray kSecret = "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f";

// Writes the settings file of another application, where the detection looks for that
// application's own feed key. The ASSERT leaves this helper but not the calling test, and it
// compiles here because the function returns void.
void writeForeignDefaults(const QString &domain, const QVariantMap &values)
{
    const QString file = Platform::UserDefaults::defaultPathForDomain(domain);
    QDir().mkpath(QFileInfo(file).path());
    ASSERT_TRUE(Platform::plistToFile(values, file, Platform::PlistFormat::Binary));
}

// An application with the given framework folders (paths below Contents/Frameworks).
QString makeApp(const QString &bid, const QStringList &frameworkFiles, const QVariantMap &extraInfo = {},
                const QByteArray &executable = BundleFixtures::thinX86_64())
{
    // The bundle goes into a temporary folder of its own, so one test can build several bundles
    // with the same identifier and different frameworks.
    const QString path = TestSupport::makeTempDir(QStringLiteral("feeds")) + QLatin1Char('/') + bid + QStringLiteral(".app");
    BundleFixtures::BundleSpec spec;
    spec.path = path;
    spec.info = {{QStringLiteral("CFBundleIdentifier"), bid},
                 {QStringLiteral("CFBundleExecutable"), QStringLiteral("Main")},
                 {QStringLiteral("CFBundleVersion"), QStringLiteral("7")}};
    // Inserted after the defaults, so a value given by the caller replaces the default of the same
    // key.
    spec.info.insert(extraInfo);
    spec.executable = executable;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(BundleFixtures::writeBundle(spec));
    for (const QString &file : frameworkFiles) {
        const QString full = path + QStringLiteral("/Contents/Frameworks/") + file;
        // A trailing slash asks for an empty folder, anything else for a file with placeholder
        // bytes. The difference matters for AppCenter, where the folder alone does not start a
        // search.
        if (file.endsWith(QLatin1Char('/'))) QDir().mkpath(full);
        else {
            QDir().mkpath(QFileInfo(full).path());
            TestSupport::writeFile(full, "binary");
        }
    }
    return path;
}

// The dictionary handed to the detection in place of the bundle's Info.plist. A feed key given
// here is not in the file that makeApp wrote, so the two must be kept in step by hand where that
// matters.
InfoDictionary infoOf(const QString &bid, const QVariantMap &extra = {})
{
    InfoDictionary info{{QStringLiteral("CFBundleIdentifier"), bid}, {QStringLiteral("CFBundleExecutable"), QStringLiteral("Main")}};
    info.insert(extra);
    return info;
}

} // namespace

// A secret counts when a NUL follows it directly and no further hex digit stands before it. Both
// the in-memory form and the file form are checked.
TEST(SparkleFeedDetection, AppSecretsAreNulTerminatedLowerCaseUUIDs)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QStringList secrets;
    };
    const QByteArray upper = kSecret.toUpper();
    // "xx" may stand before a secret because x is no hex digit, while "a" turns the first group
    // into nine digits and spoils the match. The misplaced dash gives groups of 9 and 3 with the
    // total length unchanged. Repeated secrets are returned as often as they occur. The NUL is
    // added as QByteArray(1, '\0') because a string literal would end at it.
    const Case cases[] = {
        {"secret then NUL", "xx" + kSecret + QByteArray(1, '\0') + "yy", {QString::fromLatin1(kSecret)}},
        {"upper case", "xx" + upper + QByteArray(1, '\0'), {}},
        {"followed by another byte", "xx" + kSecret + "g", {}},
        {"at the end without NUL", "xx" + kSecret, {}},
        {"a longer run of digits", "a" + kSecret + QByteArray(1, '\0'), {}},
        {"dash out of place", QByteArray("3f2a9c1e7-b4d-4e8a-9c0f-1a2b3c4d5e6f") + QByteArray(1, '\0'), {}},
        {"two in a row", kSecret + QByteArray(1, '\0') + kSecret + QByteArray(1, '\0'),
         {QString::fromLatin1(kSecret), QString::fromLatin1(kSecret)}},
    };
    for (const Case &c : cases) EXPECT_EQ(SparkleFeedDetectionHelper::appSecretsInData(c.bytes), c.secrets) << c.name;

    // The file form reads in pieces: a secret across a piece boundary is found too.
    const QString file = TestSupport::makeTempDir() + QStringLiteral("/exe");
    // The filler is 1048566 bytes long, so the secret has 10 characters before the 1 MiB mark and
    // 26 after it. The letter z is no hex digit and cannot run into the first group.
    QByteArray big((1 << 20) - 10, 'z');
    big += kSecret + QByteArray(1, '\0');
    TestSupport::writeFile(file, big);
    EXPECT_EQ(SparkleFeedDetectionHelper::appSecretsInFile(file), QStringList{QString::fromLatin1(kSecret)});
    // 1000 bytes or less are not searched.
    TestSupport::writeFile(file, kSecret + QByteArray(1000 - kSecret.size(), '\0'));
    // 36 characters and 964 NULs make exactly 1000 bytes, so the well-formed secret is passed over
    // for the file's size alone.
    EXPECT_TRUE(SparkleFeedDetectionHelper::appSecretsInFile(file).isEmpty());
    // One NUL more gives 1001 bytes, and the same secret is found.
    TestSupport::writeFile(file, kSecret + QByteArray(1001 - kSecret.size(), '\0'));
    EXPECT_EQ(SparkleFeedDetectionHelper::appSecretsInFile(file).size(), 1);
}

TEST(SparkleFeedDetection, FeedKeysOfSettingsAndInfoPlist)
{
    const QString bid = QStringLiteral("com.example.feeds-one");
    const QString feed = QStringLiteral("https://example.com/appcast.xml");
    writeForeignDefaults(bid, {{QStringLiteral("SUFeedURL"), feed}});
    // Without an update framework nothing is looked at.
    const QString plain = makeApp(bid, {});
    // The feed is present in both the settings and the Info.plist values, so the empty result can
    // only come from the missing framework.
    EXPECT_TRUE(SparkleFeedDetectionHelper::getSparkleFeedsForApp(plain, infoOf(bid, {{QStringLiteral("SUFeedURL"), feed}}), QString())
                    .isEmpty());

    // The same address in the settings and the Info.plist gives one line.
    const QString app = makeApp(bid, {QStringLiteral("Sparkle.framework/")});
    EXPECT_EQ(SparkleFeedDetectionHelper::getSparkleFeedsForApp(app, infoOf(bid, {{QStringLiteral("SUFeedURL"), feed}}), QString()),
              QStringList{QStringLiteral("SPARKLEREPORT2|com.example.feeds-one|https://example.com/appcast.xml")});

    // An Info.plist feed that does not begin with "http" is not taken; the same
    // value in the settings is.
    const QString relative = QStringLiteral("feeds/appcast.xml");
    // The settings still hold the https address, which accounts for the one line. Had the relative
    // value been taken as well, there would be two.
    EXPECT_EQ(SparkleFeedDetectionHelper::getSparkleFeedsForApp(app, infoOf(bid, {{QStringLiteral("SUFeedURL"), relative}}), QString()),
              QStringList{QStringLiteral("SPARKLEREPORT2|com.example.feeds-one|https://example.com/appcast.xml")});
    // Now both places hold the relative value. The Info.plist still contributes nothing, so the
    // single line comes from the settings.
    writeForeignDefaults(bid, {{QStringLiteral("SUFeedURL"), relative}});
    EXPECT_EQ(SparkleFeedDetectionHelper::getSparkleFeedsForApp(app, infoOf(bid, {{QStringLiteral("SUFeedURL"), relative}}), QString()),
              QStringList{QStringLiteral("SPARKLEREPORT2|com.example.feeds-one|feeds/appcast.xml")});

    // A framework that only qualifies contributes the feed keys alone.
    const QString hockey = makeApp(bid, {QStringLiteral("HockeySDK.framework/")});
    // No feed is passed in the Info.plist values here. The line comes from the settings file
    // written above, which is still in place.
    EXPECT_EQ(SparkleFeedDetectionHelper::getSparkleFeedsForApp(hockey, infoOf(bid), QString()),
              QStringList{QStringLiteral("SPARKLEREPORT2|com.example.feeds-one|feeds/appcast.xml")});
}

TEST(SparkleFeedDetection, AppDistributionSecretsAreSearchedOnce)
{
    // This base ends in a slash and the expected address has a single slash before "v0.1", so the
    // path is joined without doubling it.
    setDefaultString(kAppDistributionFeedURLKey, QStringLiteral("https://distribution.test/"));
    const QString bid = QStringLiteral("com.example.feeds-secret");
    // 2037 bytes in all, above the size below which executables are not searched. The x filler is
    // no hex digit, so the secret starts cleanly.
    const QByteArray executable = QByteArray(2000, 'x') + kSecret + QByteArray(1, '\0');
    const QString marker = QStringLiteral("SRT2_A_") + bid;

    // Only the framework folder, not its binary: not searched, the marker stays 0.
    const QString folderOnly = makeApp(bid, {QStringLiteral("AppCenter.framework/")}, {}, executable);
    // This case has to come first: once the marker is 1 the result would be empty for any bundle
    // with this identifier.
    EXPECT_TRUE(SparkleFeedDetectionHelper::getSparkleFeedsForApp(folderOnly, infoOf(bid), QString()).isEmpty());
    EXPECT_EQ(defaultInt(marker), 0);

    const QString app = makeApp(bid, {QStringLiteral("AppCenter.framework/Versions/A/AppCenter")}, {}, executable);
    EXPECT_EQ(SparkleFeedDetectionHelper::getSparkleFeedsForApp(app, infoOf(bid), QString()),
              QStringList{QStringLiteral("SPARKLEREPORT2|com.example.feeds-secret|https://distribution.test/v0.1/public/sparkle/apps/")
                          + QString::fromLatin1(kSecret)});
    EXPECT_EQ(defaultInt(marker), 1);
    // Never again for this identifier, even for another version.
    EXPECT_TRUE(SparkleFeedDetectionHelper::getSparkleFeedsForApp(app, infoOf(bid), QString()).isEmpty());
    // The marker stays at 1, so a later test that expects a search needs another identifier.
    removeDefault(kAppDistributionFeedURLKey);
}

TEST(SparkleFeedDetection, UpdateServiceFeedAndTheFeedToIgnore)
{
    // Written without a trailing slash, unlike the distribution address above. The expected line
    // shows a slash, the identifier and ".xml" added to it.
    setDefaultString(kUpdateServiceFeedURLKey, QStringLiteral("https://updates.test"));
    const QString bid = QStringLiteral("com.example.feeds-service");
    writeForeignDefaults(bid, {{QStringLiteral("SUFeedURL"), QStringLiteral("http://example.com/cast.xml")}});
    const QString app = makeApp(bid, {QStringLiteral("DevMateKit.framework/Versions/A/DevMateKit")});
    const QString own = QStringLiteral("SPARKLEREPORT2|com.example.feeds-service|http://example.com/cast.xml");
    const QString service = QStringLiteral("SPARKLEREPORT2|com.example.feeds-service|https://updates.test/com.example.feeds-service.xml");
    // The order is part of the check: the application's own feed first, then the one of the update
    // service.
    EXPECT_EQ(SparkleFeedDetectionHelper::getSparkleFeedsForApp(app, infoOf(bid), QString()), (QStringList{own, service}));

    struct Case {
        const char *feedToIgnore;
        QStringList lines;
    };
    const Case cases[] = {
        {"https://example.com/cast.xml", {service}},   // differs only in its scheme: left out
        {"http://example.com/other.xml", {own, service}},
        {"no-colon-here", {}},                           // nothing can be compared: nothing reported
    };
    // The same bundle can be asked repeatedly, because these feeds are not held back by a marker
    // as the secret search is.
    for (const Case &c : cases)
        EXPECT_EQ(SparkleFeedDetectionHelper::getSparkleFeedsForApp(app, infoOf(bid), QString::fromLatin1(c.feedToIgnore)), c.lines)
            << c.feedToIgnore;
    removeDefault(kUpdateServiceFeedURLKey);
}
