/*
 * Checks how an app record reads, fills and clears its facts in the shared persistent cache. Keys
 * have the form family|path|build token, except that the display name is kept per path, whatever
 * the build. Getters read the cache and fall back when nothing is kept; the ensureCached methods
 * store a value while the key is still empty, and the deleteCached methods take it out again. The
 * cache is one object for the whole process, so each test works on bundle paths of its own.
 */
#include "DataModel/AppInfo.h"

#include "Marlolib/Mac/QZPersistentCache.h"
#include "tests/DataModel/AppInfoFixtures.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace TestSupport;

using AppInfoFixtures::recordAt;

namespace {

// Executable readers answering fixed facts while alive (the inventory's real
// readers are tested with it).
struct FixedExecutableReaders {
    // Both lambdas copy their answer, so it outlives the constructor's arguments. They ignore path
    // and dictionary, which lets a test pass an empty dictionary.
    FixedExecutableReaders(QVariant architectures, QVariant minimumOS)
    {
        AppInfoServices::setExecutableReaders([=](const QString &, const InfoDictionary &) { return architectures; },
                                              [=](const QString &, const InfoDictionary &) { return minimumOS; });
    }
    // Takes the readers out at the end of the scope, so code after it runs in the state without
    // readers.
    ~FixedExecutableReaders() { AppInfoServices::reset(); }
};

} // namespace

// Nothing is written for this path, so each getter has to supply its own default: a name taken
// from the path, 0, or an empty, null or invalid value.
TEST(AppInfoCache, GettersGiveFallbacksWithoutEntries)
{
    const auto app = recordAt(QStringLiteral("/Applications/Nothing.app"), QString());
    EXPECT_EQ(app->displayName(), QStringLiteral("Nothing"));
    EXPECT_TRUE(app->iconData().isEmpty());
    EXPECT_EQ(app->executableArchitectures(), 0);
    EXPECT_FALSE(app->has32Bit() || app->has64Bit() || app->hasIntel() || app->hasARM());
    EXPECT_EQ(app->codesignKind(), 0);
    EXPECT_TRUE(app->codesignSignature().isNull());
    EXPECT_TRUE(app->minimumOS().isNull());
    EXPECT_FALSE(app->codesignDate().isValid());
    // A null build token appears in the key as the text (null), not as an empty part.
    EXPECT_EQ(app->cacheKey(AppInfo::CacheKey::ExecutableArchitectures), QStringLiteral("EA|/Applications/Nothing.app|(null)"));
}

// Writes raw values under the record's key and reads them back through the four tests. By the
// table, 1 counts as 64-bit Intel, 2 as 32-bit Intel, 8 as 32-bit alone and 16 as 64-bit ARM, so
// 17 = 16 + 1 answers yes to 64-bit, Intel and ARM. The value 4 matches none of them, and 256 + 16
// = 272 leaves 16 after the cut.
TEST(AppInfoCache, ArchitectureBitsAndTests)
{
    const auto app = recordAt(QStringLiteral("/Applications/Arch.app"), QStringLiteral("5"));
    struct Case {
        qint64 bits;
        bool b32, b64, intel, arm;
    };
    const std::vector<Case> cases = {
        {17, false, true, true, true}, {1, false, true, true, false}, {2, true, false, true, false},
        {8, true, false, false, false}, {16, false, true, false, true}, {4, false, false, false, false},
        {256 + 16, false, true, false, true},   // cut to 8 bits
    };
    for (const Case &c : cases) {
        // One record serves for the whole table because the getters go back to the cache instead
        // of remembering an earlier answer.
        QZPersistentCache::sharedCache()->setObjectForKeyedSubscript(c.bits, app->cacheKey(AppInfo::CacheKey::ExecutableArchitectures));
        EXPECT_EQ(app->has32Bit(), c.b32) << c.bits;
        EXPECT_EQ(app->has64Bit(), c.b64) << c.bits;
        EXPECT_EQ(app->hasIntel(), c.intel) << c.bits;
        EXPECT_EQ(app->hasARM(), c.arm) << c.bits;
    }
}

TEST(AppInfoCache, FillersStoreOnceAndRemoversClear)
{
    const QString apps = makeTempDir();
    const QString path = QDir(apps).filePath(QStringLiteral("Universal.app"));
    BundleFixtures::BundleSpec spec;
    spec.path = path;
    spec.info = {{"CFBundleIdentifier", "com.example.universal"}, {"CFBundleExecutable", "Universal"},
                 {"CFBundleShortVersionString", "2.0"}, {"LSMinimumSystemVersion", "10.13.6 "},
                 {"CFBundleIconFile", "AppIcon"}};
    spec.executable = BundleFixtures::fatUniversal();
    ASSERT_TRUE(BundleFixtures::writeBundle(spec));
    ASSERT_TRUE(writeFile(path + QStringLiteral("/Contents/Resources/AppIcon.icns"),
                          BundleFixtures::icnsWithPNGs({{"ic07", 128}, {"ic11", 32}})));

    // These answers decide the result, whatever the executable written above holds. The trailing
    // blank in the minimum version shows that the filler trims it.
    FixedExecutableReaders readers(qint64(17), QStringLiteral("10.13.6 "));
    const auto app = recordAt(path, QStringLiteral("200"));
    const QVariantMap info = spec.info;
    app->ensureCachedDisplayName();
    // The token passed here must equal the record's own, 200, or the value would land under a key
    // that the getters do not read.
    app->ensureCachedExecutableArchitectures(info, QStringLiteral("200"));
    app->ensureCachedMinimumOS(info, QStringLiteral("200"));
    EXPECT_EQ(app->displayName(), QStringLiteral("Universal"));
    EXPECT_EQ(app->executableArchitectures(), 17);
    EXPECT_TRUE(app->has64Bit() && app->hasIntel() && app->hasARM());
    EXPECT_FALSE(app->has32Bit());
    EXPECT_EQ(app->minimumOS(), QStringLiteral("10.13.6"));

    // A filler does nothing while its key has a value.
    QZPersistentCache::sharedCache()->setObjectForKeyedSubscript(QStringLiteral("Custom"), app->cacheKey(AppInfo::CacheKey::DisplayName));
    app->ensureCachedDisplayName();
    EXPECT_EQ(app->displayName(), QStringLiteral("Custom"));

    // A new build has its own token-keyed facts; the path-keyed ones stay.
    const auto newer = recordAt(path, QStringLiteral("201"));
    // The key for build 201 has no entry, so this is the fallback 0 and not the 17 kept for build
    // 200.
    EXPECT_EQ(newer->executableArchitectures(), 0);
    EXPECT_EQ(newer->displayName(), QStringLiteral("Custom"));

    app->deleteCachedDisplayName();
    app->deleteCachedExecutableArchitectures();
    app->deleteCachedMinimumOS();
    EXPECT_EQ(app->displayName(), QStringLiteral("Universal"));   // back to the file-system name
    EXPECT_EQ(app->executableArchitectures(), 0);
    // Null stands for no entry; a stored but unknown minimum would be an empty text instead.
    EXPECT_TRUE(app->minimumOS().isNull());
}

// The bundles are not created on disk, so the name comes from the path alone. A whole .app ending
// is dropped, while Example.application, whose ending merely starts with the same letters, stays
// as it is.
TEST(AppInfoCache, DisplayNameAndMissingBundles)
{
    struct Case {
        QString file;
        QString expected;
    };
    const std::vector<Case> cases = {{"Example.app", "Example"}, {"Example.application", "Example.application"},
                                     {"Saver.saver", "Saver.saver"}};
    for (const Case &c : cases) {
        const auto app = recordAt(QDir(makeTempDir()).filePath(c.file), QStringLiteral("1"));
        app->ensureCachedDisplayName();
        EXPECT_EQ(app->displayName(), c.expected);
    }
}

TEST(AppInfoCache, ExecutableFillersStoreWhatTheReadersAnswer)
{
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    // Builds the key by hand and reads the cache directly, since a getter's fallback would hide
    // whether 0 was stored or nothing at all.
    auto stored = [cache](const char *family, const QString &token) {
        return cache->objectForKeyedSubscript(QStringLiteral("%1|/Applications/Readers.app|%2").arg(QLatin1String(family), token));
    };
    const auto app = recordAt(QStringLiteral("/Applications/Readers.app"), QStringLiteral("1"));
    struct Case {
        QVariant architectures, minimumOS;   // what the readers answer
        QVariant storedArchitectures, storedMinimumOS;
    };
    const std::vector<Case> cases = {
        {qint64(17), QStringLiteral("10.13.6 "), qint64(17), QStringLiteral("10.13.6")},
        {qint64(1), QStringLiteral("10.9+"), qint64(1), QStringLiteral("10.9")},
        {QVariant(), QVariant(), QVariant(), QStringLiteral("")},   // none: no architectures, empty minimum
        {qint64(0), qint64(11), qint64(0), QStringLiteral("")},     // a minimum that is no text counts as none
    };
    int n = 0;
    for (const Case &c : cases) {
        // The fillers write under the token passed to them, not under the record's own, so every
        // case gets a separate key. The increment happens here, so a failure message shows a
        // number one above the token.
        const QString token = QString::number(n++);
        FixedExecutableReaders readers(c.architectures, c.minimumOS);
        app->ensureCachedExecutableArchitectures({}, token);
        app->ensureCachedMinimumOS({}, token);
        // An invalid answer leaves the architecture key empty, whereas 0 is a real value and is
        // stored.
        EXPECT_EQ(stored("EA", token), c.storedArchitectures) << n;
        // The minimum key is filled in every case, with empty text when there is no usable answer.
        // A trailing blank or plus sign is cut off: 10.9+ becomes 10.9.
        EXPECT_EQ(stored("MI", token), c.storedMinimumOS) << n;
    }
    // Without readers the fillers store nothing, so a later run with readers fills in.
    app->ensureCachedExecutableArchitectures({}, QStringLiteral("none"));
    app->ensureCachedMinimumOS({}, QStringLiteral("none"));
    // Invalid means no entry at all, unlike the empty text stored when a reader is there but has
    // no answer.
    EXPECT_FALSE(stored("EA", QStringLiteral("none")).isValid());
    EXPECT_FALSE(stored("MI", QStringLiteral("none")).isValid());
    // A stored value is kept.
    FixedExecutableReaders later(qint64(2), QStringLiteral("12.0"));
    app->ensureCachedExecutableArchitectures({}, QStringLiteral("0"));
    // Token 0 received 17 in the first case above, and the 2 of the later readers must not replace
    // it.
    EXPECT_EQ(stored("EA", QStringLiteral("0")), QVariant(qint64(17)));
}


// The background caching leaves a record alone only when the display name, the
// signature's kind and the architectures of its present build are all kept.
TEST(AppInfoCache, NameKindAndArchitecturesAreKeptOnlyWhenAllThreeAre)
{
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    const auto app = recordAt(QStringLiteral("/Applications/Kept.app"), QStringLiteral("7"));
    const QString keys[] = {app->cacheKey(AppInfo::CacheKey::DisplayName), app->cacheKey(AppInfo::CacheKey::CodesignKind),
                            app->cacheKey(AppInfo::CacheKey::ExecutableArchitectures)};
    // Presence is what counts here: the number 1 serves even as a display name.
    for (const QString &key : keys) cache->setObjectForKeyedSubscript(qint64(1), key);
    EXPECT_TRUE(app->hasCachedNameKindAndArchitectures(QStringLiteral("7")));
    // Another build's architectures are not kept.
    EXPECT_FALSE(app->hasCachedNameKindAndArchitectures(QStringLiteral("8")));
    for (const QString &missing : keys) {
        // Storing an invalid value empties the key. The value is put back below before the next
        // round, so exactly one of the three is missing at a time.
        cache->setObjectForKeyedSubscript(QVariant(), missing);
        EXPECT_FALSE(app->hasCachedNameKindAndArchitectures(QStringLiteral("7"))) << missing.toStdString();
        cache->setObjectForKeyedSubscript(qint64(1), missing);
    }
    // The cache outlives this test, so its entries are taken out by hand.
    for (const QString &key : keys) cache->setObjectForKeyedSubscript(QVariant(), key);
}
