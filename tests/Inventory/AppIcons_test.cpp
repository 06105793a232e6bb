// The application records' icons: the picture a scan keeps of a bundle (JPEG
// 2000 data in the persistent cache), the image shown of it, and the readers of
// icon files and JPEG 2000 data behind them.
#include "DataModel/AppInfo.h"
#include "Inventory/AppIconImage.h"
#include "Inventory/AppIcons.h"
#include "Marlolib/Mac/QZPersistentCache.h"
#include "Platform/PropertyList.h"
#include "Platform/Workspace.h"
#include "tests/DataModel/AppInfoFixtures.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QtEndian>

#include <functional>

using namespace TestSupport;

using AppInfoFixtures::recordAt;

// The filler keeps JPEG 2000 data of a 40 by 40 picture of the bundle's icon,
// which the image shown is made of; a record without data shows none, a bundle
// that is gone gets none, and the data goes with the record's other facts.
TEST(AppIcons, TheIconIsKeptAsJPEG2000DataOfA40PixelPicture)
{
    BundleFixtures::BundleSpec spec;
    spec.path = QDir(makeTempDir()).filePath(QStringLiteral("Universal.app"));
    spec.info = {{"CFBundleIdentifier", "com.example.universal"}, {"CFBundleIconFile", "AppIcon"}};
    ASSERT_TRUE(BundleFixtures::writeBundle(spec));
    ASSERT_TRUE(writeFile(spec.path + QStringLiteral("/Contents/Resources/AppIcon.icns"),
                          BundleFixtures::icnsWithPNGs({{"ic07", 128}, {"ic11", 32}})));
    const auto app = recordAt(spec.path, QStringLiteral("200"));
    EXPECT_TRUE(AppIcons::iconOf(*app).isNull());
    AppIcons::ensureCachedIconData(*app);

    // The icon: JPEG 2000 data of a 40 by 40 image.
    const QByteArray icon = app->iconData();
    ASSERT_FALSE(icon.isEmpty());
    EXPECT_TRUE(icon.mid(4, 8) == QByteArray("jP  \r\n\x87\n", 8)) << icon.left(12).toHex().toStdString();
    EXPECT_TRUE(icon.contains("ihdr"));
    const int ihdr = int(icon.indexOf("ihdr"));
    EXPECT_EQ(qFromBigEndian<quint32>(icon.constData() + ihdr + 4), 40u);   // height
    EXPECT_EQ(qFromBigEndian<quint32>(icon.constData() + ihdr + 8), 40u);   // width
    const QImage shown = AppIcons::iconOf(*app);
    ASSERT_EQ(shown.size(), QSize(40, 40));
    const QColor middle = shown.pixelColor(20, 20);
    EXPECT_NEAR(middle.red(), 200, 12);
    EXPECT_NEAR(middle.green(), 30, 12);
    EXPECT_NEAR(middle.alpha(), 255, 3);


    app->deleteCachedIconData();
    EXPECT_TRUE(app->iconData().isEmpty());
    EXPECT_TRUE(AppIcons::iconOf(*app).isNull());

    const auto gone = recordAt(QStringLiteral("/nonexistent/Gone.app"), QStringLiteral("1"));
    AppIcons::ensureCachedIconData(*gone);
    EXPECT_TRUE(gone->iconData().isEmpty());
}

// A bundle without a readable icon of its own keeps the picture the desktop shows
// for it: the generic application icon (a damaged icon file is no icon).
TEST(AppIcons, ABundleWithoutItsOwnIconKeepsTheGenericApplicationIcon)
{
    TestSupport::FailedCheckRecorder checks;
    const QImage generic = AppIconImage::resizedImage(Platform::Workspace::genericApplicationIcon(), 40);
    struct Case {
        const char *name;
        QVariantMap info;
        QByteArray iconFile;   // Contents/Resources/Icon.icns; null: none
    };
    const std::vector<Case> cases = {
        {"no icon named", {{"CFBundleIdentifier", "com.example.bare"}}, QByteArray()},
        {"named but missing", {{"CFBundleIdentifier", "com.example.missing"}, {"CFBundleIconFile", "Icon"}}, QByteArray()},
        {"damaged icon file", {{"CFBundleIdentifier", "com.example.broken"}, {"CFBundleIconFile", "Icon.icns"}},
         QByteArray("icns\x00\x00\x00\x10garbage!", 16)},
    };
    for (const Case &c : cases) {
        BundleFixtures::BundleSpec spec;
        spec.path = QDir(makeTempDir()).filePath(QStringLiteral("Plain.app"));
        spec.info = c.info;
        ASSERT_TRUE(BundleFixtures::writeBundle(spec));
        if (!c.iconFile.isNull()) { ASSERT_TRUE(writeFile(spec.path + QStringLiteral("/Contents/Resources/Icon.icns"), c.iconFile)); }
        const auto app = recordAt(spec.path, QStringLiteral("1"));
        AppIcons::ensureCachedIconData(*app);
        const QImage shown = AppIcons::iconOf(*app);
        ASSERT_EQ(shown.size(), QSize(40, 40)) << c.name;
        // The stored picture is the generic icon (JPEG 2000 is lossy: compare the middle).
        const QColor got = shown.pixelColor(20, 20), want = generic.pixelColor(20, 20);
        EXPECT_LE(qAbs(got.red() - want.red()) + qAbs(got.green() - want.green()) + qAbs(got.blue() - want.blue()), 30) << c.name;
    }
    EXPECT_TRUE(checks.texts().isEmpty());
}

TEST(AppIconImage, IcnsIsReadWithoutAGuiApplication)
{
    const QString file = QDir(makeTempDir()).filePath(QStringLiteral("i.icns"));
    ASSERT_TRUE(writeFile(file, BundleFixtures::icnsWithPNGs({{"ic11", 32}, {"ic08", 256}, {"ic07", 128}})));
    const QImage image = AppIconImage::largestImageOfIcns(file);
    EXPECT_EQ(image.size(), QSize(256, 256));
    const QImage wide = AppIconImage::resizedImage(QImage(100, 50, QImage::Format_ARGB32), 40);
    EXPECT_EQ(wide.size(), QSize(40, 40));
    QImage pattern(16, 8, QImage::Format_RGBA8888);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) pattern.setPixelColor(x, y, QColor(x * 16, y * 32, 128, 255 - x));
    const QImage lossless = AppIconImage::imageFromJpeg2000Data(AppIconImage::jpeg2000Data(pattern, 1.0));
    EXPECT_EQ(lossless, pattern);
    // The data is kept for the whole run: it holds no spare room.
    for (double factor : {1.0, 0.95}) {
        const QByteArray data = AppIconImage::jpeg2000Data(AppIconImage::resizedImage(pattern, 40), factor);
        EXPECT_EQ(data.capacity(), data.size()) << factor;
    }
    EXPECT_TRUE(AppIconImage::imageFromJpeg2000Data(QByteArray("\0\0\0\x0cjP  garbage", 16)).isNull());
    EXPECT_EQ(AppIconImage::iconCompressionFactor(), 0.95);
}

// The icon data follows the picture it was made of: kept while the icon file is
// the same, made again when the file was rewritten or another one is named.
TEST(AppIcons, IconDataIsMadeAgainOnlyWhenItsPictureChanged)
{
    BundleFixtures::BundleSpec spec;
    spec.path = QDir(makeTempDir()).filePath(QStringLiteral("Painted.app"));
    spec.info = {{"CFBundleIdentifier", "com.example.painted"}, {"CFBundleIconFile", "AppIcon"}};
    ASSERT_TRUE(BundleFixtures::writeBundle(spec));
    const QString icns = spec.path + QStringLiteral("/Contents/Resources/AppIcon.icns");
    const auto app = recordAt(spec.path, QStringLiteral("1"));
    const auto middle = [&app] { return AppIcons::iconOf(*app).pixelColor(20, 20); };
    QZPersistentCache *cache = QZPersistentCache::sharedCache();

    ASSERT_TRUE(writeFile(icns, BundleFixtures::icnsWithPNGs({{"ic07", 128}}, QColor(200, 30, 30))));
    AppIcons::ensureCachedIconData(*app);
    EXPECT_NEAR(middle().red(), 200, 12);
    const QByteArray first = app->iconData();

    // Unchanged: the data stays as it is, even data kept before its picture was
    // recorded with it.
    const QByteArray planted("\0\0\0\x0cjP  planted", 16);
    cache->setObjectForKeyedSubscript(planted, app->cacheKey(AppInfo::CacheKey::IconData));
    cache->setObjectForKeyedSubscript(QVariant(), app->cacheKey(AppInfo::CacheKey::IconSource));
    AppIcons::ensureCachedIconData(*app);
    EXPECT_EQ(app->iconData(), planted);
    cache->setObjectForKeyedSubscript(first, app->cacheKey(AppInfo::CacheKey::IconData));
    AppIcons::ensureCachedIconData(*app);
    EXPECT_EQ(app->iconData(), first);

    // The file rewritten with another picture (and size): made again.
    ASSERT_TRUE(writeFile(icns, BundleFixtures::icnsWithPNGs({{"ic07", 128}, {"ic08", 256}}, QColor(30, 30, 200))));
    AppIcons::ensureCachedIconData(*app);
    EXPECT_NEAR(middle().blue(), 200, 12);
    EXPECT_NEAR(middle().red(), 30, 12);

    // Another record of a bundle without an icon, and a third: the generic picture's data, alike.
    BundleFixtures::BundleSpec bare;
    bare.info = {{"CFBundleIdentifier", "com.example.bare"}};
    QByteArray generic;
    for (const char *name : {"Bare1.app", "Bare2.app"}) {
        bare.path = QDir(makeTempDir()).filePath(QString::fromLatin1(name));
        ASSERT_TRUE(BundleFixtures::writeBundle(bare));
        const auto plain = recordAt(bare.path, QStringLiteral("1"));
        AppIcons::ensureCachedIconData(*plain);
        if (generic.isNull()) generic = plain->iconData();
        EXPECT_EQ(plain->iconData(), generic) << name;
    }
    EXPECT_FALSE(generic.isEmpty());
}

// The background caching skips a record whose icon data is current: every
// change of the picture the bundle shows must still count as one.
TEST(AppIcons, IconDataIsCurrentOnlyWhileItsPictureIsTheSame)
{
    BundleFixtures::BundleSpec spec;
    spec.path = QDir(makeTempDir()).filePath(QStringLiteral("Current.app"));
    spec.info = {{"CFBundleIdentifier", "com.example.current"}, {"CFBundleIconFile", "AppIcon"}};
    ASSERT_TRUE(BundleFixtures::writeBundle(spec));
    const QString resources = spec.path + QStringLiteral("/Contents/Resources/");
    ASSERT_TRUE(writeFile(resources + QStringLiteral("AppIcon.icns"), BundleFixtures::icnsWithPNGs({{"ic07", 128}}, QColor(200, 30, 30))));
    const auto app = recordAt(spec.path, QStringLiteral("1"));
    QZPersistentCache *cache = QZPersistentCache::sharedCache();
    const QString sourceKey = app->cacheKey(AppInfo::CacheKey::IconSource);

    EXPECT_FALSE(AppIcons::cachedIconDataIsCurrent(*app));   // no data yet
    struct Case {
        const char *name;
        std::function<void()> change;   // after the data was made
    };
    const std::vector<Case> cases = {
        {"the icon file rewritten", [&] {
             ASSERT_TRUE(writeFile(resources + QStringLiteral("AppIcon.icns"),
                                   BundleFixtures::icnsWithPNGs({{"ic07", 128}, {"ic08", 256}}, QColor(30, 30, 200))));
         }},
        {"another icon file named", [&] {
             ASSERT_TRUE(writeFile(resources + QStringLiteral("Other.icns"), BundleFixtures::icnsWithPNGs({{"ic07", 128}})));
             QVariantMap info = spec.info;
             info.insert(QStringLiteral("CFBundleIconFile"), QStringLiteral("Other"));
             ASSERT_TRUE(Platform::plistToFile(info, spec.path + QStringLiteral("/Contents/Info.plist"), Platform::PlistFormat::XML));
         }},
        {"a custom icon", [&] {
             QImage custom(64, 64, QImage::Format_ARGB32);
             custom.fill(Qt::green);
             ASSERT_TRUE(Platform::Workspace::sharedWorkspace()->setIcon(custom, spec.path));
         }},
        {"the data without its source", [&] { cache->setObjectForKeyedSubscript(QVariant(), sourceKey); }},
        {"the data removed", [&] { app->deleteCachedIconData(); }},
    };
    for (const Case &c : cases) {
        AppIcons::ensureCachedIconData(*app);
        EXPECT_TRUE(AppIcons::cachedIconDataIsCurrent(*app)) << c.name;
        c.change();
        EXPECT_FALSE(AppIcons::cachedIconDataIsCurrent(*app)) << c.name;
        const QVariant before = cache->objectForKeyedSubscript(sourceKey);
        AppIcons::ensureCachedIconData(*app);
        EXPECT_NE(cache->objectForKeyedSubscript(sourceKey), before) << c.name;   // the filler saw it too
        EXPECT_TRUE(AppIcons::cachedIconDataIsCurrent(*app)) << c.name;
    }

    // Gone: nothing to do, as the filler does nothing for it.
    ASSERT_TRUE(QDir(spec.path).removeRecursively());
    EXPECT_TRUE(AppIcons::cachedIconDataIsCurrent(*app));
    app->deleteCachedIconData();
}

// Of an .icns file of PNG images the smallest of at least the asked side is
// read; without one, or without a side asked, the largest.
TEST(AppIconImage, TheSmallestImageOfTheAskedSideIsRead)
{
    const QString file = QDir(makeTempDir()).filePath(QStringLiteral("sizes.icns"));
    ASSERT_TRUE(writeFile(file, BundleFixtures::icnsWithPNGs({{"ic08", 256}, {"icp5", 32}, {"ic07", 128}, {"icp6", 64}})));
    struct Case {
        int minimumSide;
        int side;
    };
    for (const Case c : {Case{80, 128}, Case{64, 64}, Case{1, 32}, Case{300, 256}, Case{0, 256}})
        EXPECT_EQ(Platform::Workspace::imageOfIconFile(file, c.minimumSide).width(), c.side) << c.minimumSide;
    EXPECT_TRUE(Platform::Workspace::imageOfIconFile(file + QStringLiteral(".missing"), 80).isNull());

    // The elements are walked within the length the file declares, up to a broken
    // element length; an element of no bytes is passed over.
    const auto png = [](int side) {
        return BundleFixtures::icnsWithPNGs({{"ic07", side}}).mid(16);
    };
    const auto icns = [](const QList<std::pair<QByteArray, QByteArray>> &elements, qint64 lengthChange) {
        QByteArray bytes = BundleFixtures::icnsOfElements(elements);
        qToBigEndian(quint32(bytes.size() + lengthChange), bytes.data() + 4);
        return bytes;
    };
    // An element of 7 bytes, too short for its own header, after the first.
    QByteArray brokenAfter128 = icns({{"ic07", png(128)}, {"junk", QByteArray()}, {"icp6", png(64)}}, 0);
    qToBigEndian(quint32(7), brokenAfter128.data() + 8 + 8 + png(128).size() + 4);
    struct Walk {
        const char *name;
        QByteArray bytes;
        int side;   // of the image read when 64 pixels are asked
    };
    const std::vector<Walk> walks = {
        {"declared length exact", icns({{"ic07", png(128)}, {"icp6", png(64)}}, 0), 64},
        {"declared length one byte short", icns({{"ic07", png(128)}, {"icp6", png(64)}}, -1), 128},
        {"declared length beyond the file", icns({{"ic07", png(128)}, {"icp6", png(64)}}, 1000), 64},
        {"an empty element first", icns({{"info", QByteArray()}, {"ic07", png(128)}, {"icp6", png(64)}}, 0), 64},
        {"a broken element length", brokenAfter128, 128},
    };
    for (const Walk &w : walks) {
        ASSERT_TRUE(writeFile(file, w.bytes));
        EXPECT_EQ(Platform::Workspace::imageOfIconFile(file, 64).width(), w.side) << w.name;
    }
}

// Decoded pictures are at most 4096 pixels wide and high; a bare code stream reads
// like the same picture in its container.
TEST(AppIconImage, JPEG2000PicturesAreReadWithinTheirLimits)
{
    struct Case {
        QSize size;
        bool read;
    };
    for (const Case c : {Case{{4096, 1}, true}, Case{{4097, 1}, false}, Case{{1, 4096}, true}, Case{{1, 4097}, false}}) {
        QImage image(c.size, QImage::Format_RGBA8888);
        image.fill(QColor(10, 200, 30));
        const QImage read = AppIconImage::imageFromJpeg2000Data(AppIconImage::jpeg2000Data(image, 1.0));
        EXPECT_EQ(read.isNull() ? QSize() : read.size(), c.read ? c.size : QSize()) << c.size.width() << "x" << c.size.height();
    }
    QImage pattern(16, 8, QImage::Format_RGBA8888);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) pattern.setPixelColor(x, y, QColor(x * 16, y * 32, 128, 255 - x));
    const QByteArray boxed = AppIconImage::jpeg2000Data(pattern, 1.0);
    const qsizetype box = boxed.indexOf("jp2c");
    ASSERT_GT(box, 0);
    EXPECT_EQ(AppIconImage::imageFromJpeg2000Data(boxed.mid(box + 4)), pattern);
    EXPECT_TRUE(AppIconImage::imageFromJpeg2000Data(boxed.mid(box + 4).left(11)).isNull());
}

// The data of the last 256 icon files is kept: the oldest goes when the 257th
// arrives, not before.
TEST(AppIconImage, TheDataOfTheLast256IconFilesIsKept)
{
    using Kind = Platform::Workspace::IconSource::Kind;
    const QString folder = makeTempDir();
    const auto picture = [&folder](const QString &name, const QColor &colour) {
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(colour);
        const QString file = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(image.save(file, "PNG"));
        return file;
    };
    const auto redness = [](const QByteArray &data) { return AppIconImage::imageFromJpeg2000Data(data).pixelColor(2, 2).red(); };
    // The first source's file is painted over under the same identity: only data
    // made again shows it.
    const Platform::Workspace::IconSource first{Kind::IconFile, picture(QStringLiteral("first.png"), Qt::red), QStringLiteral("first")};
    EXPECT_GT(redness(AppIconImage::encodedIcon(first, 4, 1.0)), 200);
    picture(QStringLiteral("first.png"), Qt::blue);
    const QString other = picture(QStringLiteral("other.png"), Qt::green);
    for (int i = 1; i <= 256; ++i) {
        AppIconImage::encodedIcon({Kind::IconFile, other, QStringLiteral("other %1").arg(i)}, 4, 1.0);
        if (i == 255) { EXPECT_GT(redness(AppIconImage::encodedIcon(first, 4, 1.0)), 200); }
    }
    EXPECT_LT(redness(AppIconImage::encodedIcon(first, 4, 1.0)), 50);
}

// The declared icon file is looked for in the bundle's resources only, with
// ".icns" added to a name without extension.
TEST(AppIconImage, TheDeclaredIconFileIsFoundInTheResources)
{
    BundleFixtures::BundleSpec spec;
    spec.path = QDir(makeTempDir()).filePath(QStringLiteral("Named.app"));
    spec.info = {{"CFBundleIdentifier", "com.example.named"}};
    ASSERT_TRUE(BundleFixtures::writeBundle(spec));
    const QString resources = spec.path + QStringLiteral("/Contents/Resources/");
    for (const char *name : {"AppIcon.icns", "Picture.png", "Plain"})
        ASSERT_TRUE(writeFile(resources + QLatin1String(name), BundleFixtures::icnsWithPNGs({{"ic07", 16}})));
    ASSERT_TRUE(writeFile(spec.path + QStringLiteral("/Contents/Outside.icns"), "x"));
    struct Case {
        QString declared;
        QString found;   // in the resources; null: none
    };
    const std::vector<Case> cases = {
        {QStringLiteral("AppIcon"), QStringLiteral("AppIcon.icns")},
        {QStringLiteral("AppIcon.icns"), QStringLiteral("AppIcon.icns")},
        {QStringLiteral("Picture.png"), QStringLiteral("Picture.png")},
        {QStringLiteral("Picture"), QString()},
        {QStringLiteral("Plain"), QString()},   // ".icns" is added: Plain.icns is missing
        {QStringLiteral("../AppIcon"), QStringLiteral("AppIcon.icns")},
        {QStringLiteral("../Outside.icns"), QString()},
        {QString(), QString()},
    };
    for (const Case &c : cases) {
        spec.info.insert(QStringLiteral("CFBundleIconFile"), c.declared);
        ASSERT_TRUE(Platform::plistToFile(spec.info, spec.path + QStringLiteral("/Contents/Info.plist"), Platform::PlistFormat::XML));
        EXPECT_EQ(AppIconImage::iconFileOfBundle(spec.path), c.found.isNull() ? QString() : resources + c.found)
            << c.declared.toStdString();
    }
    EXPECT_TRUE(AppIconImage::iconFileOfBundle(QString()).isNull());
}
