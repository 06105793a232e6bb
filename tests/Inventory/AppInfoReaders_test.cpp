#include "DataModel/AppInfo.h"
#include "Inventory/AppInfoReaders.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "tests/DataModel/AppInfoFixtures.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

using AppInfoFixtures::recordAt;
using TestSupport::makeTempDir;

namespace {

class AppInfoReadersTest : public ::testing::Test {
protected:
    void SetUp() override { AppInfoReaders::install(); }
    void TearDown() override { AppInfoServices::reset(); }
};

} // namespace

TEST_F(AppInfoReadersTest, ArchitecturesOfAUniversalApplication)
{
    const QString path = QDir(makeTempDir()).filePath(QStringLiteral("Universal.app"));
    BundleFixtures::BundleSpec spec;
    spec.path = path;
    spec.info = {{"CFBundleIdentifier", "com.example.universal"}, {"CFBundleExecutable", "Universal"},
                 {"CFBundleShortVersionString", "2.0"}, {"LSMinimumSystemVersion", "10.13.6 "}};
    spec.executable = BundleFixtures::fatUniversal();
    ASSERT_TRUE(BundleFixtures::writeBundle(spec));
    const auto app = recordAt(path, QStringLiteral("200"));
    app->ensureCachedExecutableArchitectures(spec.info, QStringLiteral("200"));
    app->ensureCachedMinimumOS(spec.info, QStringLiteral("200"));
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
    const std::vector<Case> cases = {
        {QStringLiteral("10.13.6 "), QStringLiteral("10.13.6")},
        {qint64(11), QStringLiteral("11")},
        {QStringLiteral("10.9+"), QStringLiteral("10.9")},
        {QVariant(), QStringLiteral("")},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString path = QDir(makeTempDir()).filePath(QStringLiteral("Min%1.app").arg(n++));
        BundleFixtures::BundleSpec spec;
        spec.path = path;
        spec.info = {{"CFBundleIdentifier", "com.example.min"}, {"CFBundleExecutable", "Min"}};
        if (c.given.isValid()) spec.info.insert(QStringLiteral("LSMinimumSystemVersion"), c.given);
        spec.executable = BundleFixtures::thinX86_64(std::nullopt);
        ASSERT_TRUE(BundleFixtures::writeBundle(spec));
        const auto app = recordAt(path, QStringLiteral("1"));
        app->ensureCachedMinimumOS(spec.info, QStringLiteral("1"));
        EXPECT_EQ(app->minimumOS(), c.stored) << c.given.toString().toStdString();
    }
}
