/*
 * Runs the record's fillers on bundles written to temporary folders and checks both what the
 * getters return and the raw entries left in the shared persistent cache. A test goes from a
 * fixture bundle to its info dictionary, then to a record for the same path, then to the fillers.
 * A raw key is a two-letter prefix and the path, followed by the version token for each entry
 * checked here except the codesign kind. The cases also fix which missing facts are stored as
 * empty values and which leave no entry.
 */
#include "DataModel/AppInfo.h"
#include "Inventory/AppIcons.h"
#include "Inventory/AppInfoReaders.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Inventory/InfoPlistHelper.h"
#include "tests/DataModel/AppInfoFixtures.h"
#include "tests/Inventory/SignatureFixtures.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using AppInfoFixtures::recordAt;
using TestSupport::makeTempDir;

namespace {

// Installs the readers before each test and resets the services after it, even when an ASSERT ends
// the test early, since GoogleTest still calls TearDown then. The persistent cache is not emptied
// here, so tests are kept apart by the paths in their keys.
class AppInfoReadersTest : public ::testing::Test {
protected:
    void SetUp() override { AppInfoReaders::install(); }
    void TearDown() override { AppInfoServices::reset(); }
};

// Looks at the entry itself, past the getters, so a test can tell a stored empty value (valid)
// from no entry at all (an invalid QVariant).
QVariant cachedValue(const QString &key) { return QZPersistentCache::sharedCache()->objectForKeyedSubscript(key); }

} // namespace

// Every filler the scan calls, on a bundle signed like a downloaded application.
TEST_F(AppInfoReadersTest, EveryFillerStoresItsFactOfASignedBundle)
{
    SignatureFixtures::SigningOptions o;
    o.entitlements = SignatureFixtures::entitlementsSandboxed(true).toUtf8();
    // Whole seconds in UTC: the date read back is compared for equality below, so any shift of
    // zone or rounding on the way would show.
    o.signingTime = QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), QTimeZone::utc());
    const QString path = SignatureFixtures::makeBundle(makeTempDir(), QStringLiteral("Notes"), o);
    const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(path);
    const auto app = recordAt(path, QStringLiteral("7"));
    // The options leave commonName alone, so this text has to follow any change of the fixture's
    // default signer.
    const QString signer = QStringLiteral("Developer ID Application: Quill Harbor Ltd (QH7K2M9X4P)");

    app->ensureCachedDisplayName();
    AppIcons::ensureCachedIconData(*app);
    app->ensureCachedCodesignKind(info);
    // The token is the one the record was made with, and it becomes the last part of the keys
    // checked below.
    app->ensureCachedCodesignSignature(info, QStringLiteral("7"));
    app->ensureCachedCodesignDate(info, QStringLiteral("7"));
    app->ensureCachedExecutableArchitectures(info, QStringLiteral("7"));
    app->ensureCachedMinimumOS(info, QStringLiteral("7"));

    EXPECT_EQ(app->displayName(), QStringLiteral("Notes"));
    EXPECT_FALSE(app->iconData().isEmpty());   // the generic application icon
    EXPECT_EQ(cachedValue("CS|" + path), QVariant(qint64(3)));   // signed, sandbox entitlement in the tail
    EXPECT_EQ(app->codesignKind(), 3);
    EXPECT_EQ(cachedValue("SI|" + path + "|7"), QVariant(signer));
    EXPECT_EQ(app->codesignSignature(), signer);
    EXPECT_EQ(app->codesignDate(), *o.signingTime);
    EXPECT_EQ(cachedValue("EA|" + path + "|7"), QVariant(qint64(1)));   // x86_64
    EXPECT_TRUE(app->hasIntel() && app->has64Bit() && !app->hasARM());
    EXPECT_EQ(cachedValue("MI|" + path + "|7"), QVariant(QStringLiteral("")));   // none declared
    // The quick form answers from the cache, and computes and stores for a new token.
    EXPECT_EQ(AppInfo::getCachedOrQuicklyCalculateCodesignSignature(path, QStringLiteral("7"), info), signer);
    // Nothing was stored for token 8, so the signer has to be worked out from the bundle again and
    // then kept under a key of its own.
    EXPECT_EQ(AppInfo::getCachedOrQuicklyCalculateCodesignSignature(path, QStringLiteral("8"), info), signer);
    EXPECT_EQ(cachedValue("SI|" + path + "|8"), QVariant(signer));
}

// Being unsigned is an answer, not a failure: kind 0 and an empty signer are stored as valid
// values, while a missing date leaves no entry.
TEST_F(AppInfoReadersTest, AnUnsignedBundleStoresKindZeroAndAnEmptySigner)
{
    const QString path = SignatureFixtures::makeBundle(makeTempDir(), QStringLiteral("Plain"), {}, false);
    const InfoDictionary info = InfoPlistHelper::dictionaryWithInfoPlistOfApp(path);
    const auto app = recordAt(path, QStringLiteral("1"));
    app->ensureCachedCodesignKind(info);
    app->ensureCachedCodesignSignature(info, QStringLiteral("1"));
    app->ensureCachedCodesignDate(info, QStringLiteral("1"));
    EXPECT_EQ(cachedValue("CS|" + path), QVariant(qint64(0)));
    EXPECT_EQ(cachedValue("SI|" + path + "|1"), QVariant(QStringLiteral("")));
    EXPECT_FALSE(cachedValue("SD|" + path + "|1").isValid());   // no date: nothing, the next scan tries again
    // The quick form stores only a signer it found.
    EXPECT_TRUE(AppInfo::getCachedOrQuicklyCalculateCodesignSignature(path, QStringLiteral("2"), info).isNull());
    EXPECT_FALSE(cachedValue("SI|" + path + "|2").isValid());
}

TEST_F(AppInfoReadersTest, ArchitecturesOfAUniversalApplication)
{
    const QString path = QDir(makeTempDir()).filePath(QStringLiteral("Universal.app"));
    BundleFixtures::BundleSpec spec;
    spec.path = path;
    // The minimum version ends in a space, which the filler has to drop before storing it.
    spec.info = {{"CFBundleIdentifier", "com.example.universal"}, {"CFBundleExecutable", "Universal"},
                 {"CFBundleShortVersionString", "2.0"}, {"LSMinimumSystemVersion", "10.13.6 "}};
    spec.executable = BundleFixtures::fatUniversal();
    ASSERT_TRUE(BundleFixtures::writeBundle(spec));
    const auto app = recordAt(path, QStringLiteral("200"));
    app->ensureCachedExecutableArchitectures(spec.info, QStringLiteral("200"));
    app->ensureCachedMinimumOS(spec.info, QStringLiteral("200"));
    // 17 is 1 + 16: the x86_64 bundle above stores 1, and the 16 comes with the ARM code, so
    // hasIntel and hasARM both hold.
    EXPECT_EQ(app->executableArchitectures(), 17);
    EXPECT_TRUE(app->has64Bit() && app->hasIntel() && app->hasARM());
    EXPECT_EQ(app->minimumOS(), QStringLiteral("10.13.6"));
    // The signature readers answer for it too (an unsigned executable).
    EXPECT_EQ(AppInfoServices::codesignKind(path, spec.info), QVariant(qint64(0)));
}

TEST_F(AppInfoReadersTest, AMissingBundleStoresNoArchitecturesAndAnEmptyMinimum)
{
    // No architectures are stored, so the next scan tries again.
    const auto gone = recordAt(QStringLiteral("/nonexistent/Gone.app"), QStringLiteral("1"));
    gone->ensureCachedExecutableArchitectures({}, QStringLiteral("1"));
    EXPECT_FALSE(QZPersistentCache::sharedCache()->objectForKeyedSubscript(QStringLiteral("EA|/nonexistent/Gone.app|1")).isValid());
    // Unlike the architectures, the minimum can be answered without the bundle: a dictionary that
    // declares none gives an empty string, stored as a valid value.
    gone->ensureCachedMinimumOS({}, QStringLiteral("1"));
    EXPECT_EQ(QZPersistentCache::sharedCache()->objectForKeyedSubscript(QStringLiteral("MI|/nonexistent/Gone.app|1")),
              QVariant(QStringLiteral("")));
}

TEST_F(AppInfoReadersTest, MinimumOSKeepsDigitsAndPoints)
{
    struct Case {
        QVariant given;
        QString stored;
    };
    // A plus sign or space at the end goes, so "10.9+" is kept as 10.9. An integer from the
    // property list becomes text, 11 giving "11".
    const std::vector<Case> cases = {
        {QStringLiteral("10.13.6 "), QStringLiteral("10.13.6")},
        {qint64(11), QStringLiteral("11")},
        {QStringLiteral("10.9+"), QStringLiteral("10.9")},
        {QVariant(), QStringLiteral("")},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets its own bundle, Min0.app to Min3.app, so a minimum cached for one cannot
        // answer for the next.
        const QString path = QDir(makeTempDir()).filePath(QStringLiteral("Min%1.app").arg(n++));
        BundleFixtures::BundleSpec spec;
        spec.path = path;
        spec.info = {{"CFBundleIdentifier", "com.example.min"}, {"CFBundleExecutable", "Min"}};
        // An invalid value means that the key is left out of the property list, not written empty.
        if (c.given.isValid()) spec.info.insert(QStringLiteral("LSMinimumSystemVersion"), c.given);
        spec.executable = BundleFixtures::thinX86_64(std::nullopt);
        ASSERT_TRUE(BundleFixtures::writeBundle(spec));
        const auto app = recordAt(path, QStringLiteral("1"));
        app->ensureCachedMinimumOS(spec.info, QStringLiteral("1"));
        EXPECT_EQ(app->minimumOS(), c.stored) << c.given.toString().toStdString();
    }
}
