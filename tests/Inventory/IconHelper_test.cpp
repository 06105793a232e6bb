/*
 * Checks how placeholder icons are recognised and what is used in their place. Recognition counts
 * white and other pixels of a 128 by 128 picture with the help of two masks, a ring and a sheet;
 * the helpers here paint pictures from those same masks so that the counts land exactly on either
 * side of a limit. The later tests write app bundles, with or without an executable, and look at
 * the icon that comes out. The mask sizes are pinned first because the painted counts are worked
 * out from them.
 */
#include "Inventory/IconHelper.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Platform/Workspace.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

using namespace marlo;

namespace {

// Collects the texts of failed checks while it lives. The hook holds this object's address, so the
// object must not be copied or moved; the destructor removes the hook before the list goes away.
struct RecordedChecks {
    QStringList texts;
    RecordedChecks() { xq_set_assert_hook([this](const QString &t) { texts << t; }); }
    ~RecordedChecks() { xq_set_assert_hook(nullptr); }
};

QImage filled(const QColor &colour, int side = 128)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// White on the mask's pixels, then `extraWhite` more white pixels outside both
// masks, over a blue picture.
QImage maskImage(bool (*inMask)(int, int), int extraWhite)
{
    QImage image = filled(QColor(20, 60, 200));
    for (int x = 0; x < 128; ++x)
        for (int y = 0; y < 128; ++y)
            if (inMask(x, y)) image.setPixel(x, y, qRgba(255, 255, 255, 255));
    // Both masks are skipped so that the extra pixels change the total and not the shapes. The
    // ring has 639 pixels, so a total of 1500 needs 861 more. A count of zero or less adds
    // nothing, and at most 9639 pixels lie outside both masks (16384 - 639 - 6611 + 505).
    for (int y = 0; y < 128 && extraWhite > 0; ++y)
        for (int x = 0; x < 128 && extraWhite > 0; ++x)
            if (!IconHelper::isInRingMask(x, y) && !IconHelper::isInSheetMask(x, y) && image.pixel(x, y) != qRgba(255, 255, 255, 255)) {
                image.setPixel(x, y, qRgba(255, 255, 255, 255));
                --extraWhite;
            }
    return image;
}

// All white except `notWhite` blue pixels outside the ring mask.
QImage whiteWithNotWhite(int notWhite)
{
    // The ring stays fully white, so the number of other pixels is what decides the result.
    QImage image = filled(Qt::white);
    for (int y = 0; y < 128 && notWhite > 0; ++y)
        for (int x = 0; x < 128 && notWhite > 0; ++x)
            if (!IconHelper::isInRingMask(x, y)) {
                image.setPixel(x, y, qRgba(20, 60, 200, 255));
                --notWhite;
            }
    return image;
}

int countMask(bool (*inMask)(int, int))
{
    int n = 0;
    for (int x = 0; x < 128; ++x)
        for (int y = 0; y < 128; ++y) n += inMask(x, y) ? 1 : 0;
    return n;
}

bool inBoth(int x, int y) { return IconHelper::isInRingMask(x, y) && IconHelper::isInSheetMask(x, y); }

} // namespace

TEST(IconHelper, MasksHaveTheirPixelCounts)
{
    // The next test repeats 639 and 6611 as constants; if a mask changes, its limits shift too and
    // both places need the new numbers.
    EXPECT_EQ(countMask(IconHelper::isInRingMask), 639);
    EXPECT_EQ(countMask(IconHelper::isInSheetMask), 6611);
    EXPECT_EQ(countMask(inBoth), 505);
    // Outside the picture nothing is in either mask, up to its last corner.
    for (const auto &[x, y] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{128, 0}, std::pair{0, 128}, std::pair{128, 127},
                               std::pair{127, 128}, std::pair{127, 127}}) {
        EXPECT_FALSE(IconHelper::isInRingMask(x, y)) << x << "," << y;
        EXPECT_FALSE(IconHelper::isInSheetMask(x, y)) << x << "," << y;
    }
    // The masks' own edges: the ring's first and last column, the sheet's bottom row.
    EXPECT_TRUE(IconHelper::isInRingMask(30, 59));
    EXPECT_TRUE(IconHelper::isInRingMask(97, 68));
    EXPECT_FALSE(IconHelper::isInRingMask(97, 69));
    EXPECT_TRUE(IconHelper::isInSheetMask(60, 117));
    EXPECT_FALSE(IconHelper::isInSheetMask(60, 118));
}

TEST(IconHelper, PlaceholdersAreRecognisedOnSyntheticImages)
{
    const int ringPixels = 639;
    const int sheetPixels = 6611;
    struct Case {
        const char *name;
        QImage image;
        bool placeholder;
    };
    // The red icon is given twice, at 128 and 256 pixels, and the size alone turns the answer to
    // true. The sheet by itself leaves 16384 - 6611 = 9773 other pixels, above the limit of 9001;
    // adding 772 white ones reaches it exactly, and 773 falls one short.
    const Case cases[] = {
        {"the desktop's prohibitory sign", Platform::Workspace::prohibitoryPlaceholderIcon(), true},
        {"the desktop's blank sheet", Platform::Workspace::blankSheetPlaceholderIcon(), true},
        {"all white: not enough else", filled(Qt::white), false},
        {"fully transparent: nothing white", filled(Qt::transparent), false},
        {"an ordinary coloured icon", filled(QColor(200, 30, 30)), false},
        {"not 128 pixels", filled(QColor(200, 30, 30), 256), true},
        // The ring: at least 1500 white pixels and more than 2000 others.
        {"ring, 1499 white", maskImage(IconHelper::isInRingMask, 1499 - ringPixels), false},
        {"ring, 1500 white", maskImage(IconHelper::isInRingMask, 1500 - ringPixels), true},
        {"ring, 2000 not white", whiteWithNotWhite(2000), false},
        {"ring, 2001 not white", whiteWithNotWhite(2001), true},
        // The sheet: at least 9001 pixels that are not white.
        {"sheet alone", maskImage(IconHelper::isInSheetMask, 0), true},
        {"sheet, 9001 not white", maskImage(IconHelper::isInSheetMask, 16384 - 9001 - sheetPixels), true},
        {"sheet, 9000 not white", maskImage(IconHelper::isInSheetMask, 16384 - 9000 - sheetPixels), false},
    };
    RecordedChecks checks;
    for (const Case &c : cases) EXPECT_EQ(IconHelper::isIncompatibleIcon(c.image), c.placeholder) << c.name;
    // Pictures that are turned down, and the one of the wrong size, must get their answer without
    // a failed check.
    EXPECT_TRUE(checks.texts.isEmpty()) << checks.texts.join(u'\n').toStdString();
}

TEST(IconHelper, EveryAcceptedPixelLayoutIsSampled)
{
    const QImage sheet = Platform::Workspace::blankSheetPlaceholderIcon();
    // The layouts differ in channel order, alpha, bytes per pixel and number type, yet white has
    // to be recognised as white in all of them.
    for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32, QImage::Format_RGBA8888,
                                  QImage::Format_RGB888, QImage::Format_RGBA16FPx4})
        EXPECT_TRUE(IconHelper::isIncompatibleIcon(sheet.convertToFormat(format))) << int(format);

    // Grey pixels have no RGB colour space: a failed check and no placeholder.
    RecordedChecks checks;
    EXPECT_FALSE(IconHelper::isIncompatibleIcon(sheet.convertToFormat(QImage::Format_Grayscale8)));
    EXPECT_FALSE(checks.texts.isEmpty());
    // Emptied so that the single text counted below belongs to the null image and not to the grey
    // one.
    checks.texts.clear();
    EXPECT_FALSE(IconHelper::isIncompatibleIcon(QImage()));
    EXPECT_EQ(checks.texts.size(), 1);
}

namespace {

// Info.plist names an executable in both variants; without withExecutable the file itself is
// missing, which makes the desktop show the prohibitory sign. Entries of extraInfo are inserted
// last and replace a basic entry with the same key.
QString makeIconApp(const QString &name, const QVariantMap &extraInfo, bool withExecutable)
{
    BundleFixtures::BundleSpec spec;
    spec.path = TestSupport::makeTempDir() + QStringLiteral("/") + name + QStringLiteral(".app");
    spec.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.") + name},
                 {QStringLiteral("CFBundleExecutable"), name}};
    for (auto it = extraInfo.cbegin(); it != extraInfo.cend(); ++it) spec.info.insert(it.key(), it.value());
    if (withExecutable) spec.executable = BundleFixtures::thinX86_64();
    EXPECT_TRUE(BundleFixtures::writeBundle(spec));
    return spec.path;
}

QImage imageOf(const QByteArray &png)
{
    QImage image;
    image.loadFromData(png, "PNG");
    return image;
}

} // namespace

TEST(IconHelper, TheBundlesOwnIconIsUsedWhenTheDesktopShowsIt)
{
    const QString app = makeIconApp(QStringLiteral("Green"), {{QStringLiteral("CFBundleIconFile"), QStringLiteral("AppIcon")}}, true);
    ASSERT_TRUE(TestSupport::writeFile(app + QStringLiteral("/Contents/Resources/AppIcon.icns"),
                                       BundleFixtures::icnsWithPNGs({{"ic08", 256}, {"ic07", 128}}, QColor(20, 160, 40))));
    const QImage icon = imageOf(IconHelper::pngIconDataForApp(app));
    // The file offers 256 and 128 pixels, and the result must have 128. An image that could not be
    // decoded has no size, so the ASSERT also stops the test before a pixel is read.
    ASSERT_EQ(icon.size(), QSize(128, 128));
    EXPECT_EQ(icon.pixelColor(64, 64), QColor(20, 160, 40));
}

// A bundle whose executable is missing shows the prohibitory sign; its own icon
// file, named without extension, is found with ".icns" appended.
TEST(IconHelper, APlaceholderFallsBackToTheDeclaredIconFile)
{
    const QString app = makeIconApp(QStringLiteral("Broken"), {{QStringLiteral("CFBundleIconFile"), QStringLiteral("AppIcon")}}, false);
    ASSERT_TRUE(TestSupport::writeFile(app + QStringLiteral("/Contents/Resources/AppIcon.icns"),
                                       BundleFixtures::icnsWithPNGs({{"ic07", 128}}, QColor(200, 30, 30))));
    // Confirms the starting point: the desktop does show a placeholder, so the red picture below
    // can only come from the declared file.
    EXPECT_TRUE(IconHelper::isIncompatibleIcon(Platform::Workspace::sharedWorkspace()->iconForFile(app)));
    const QImage icon = imageOf(IconHelper::pngIconDataForApp(app));
    ASSERT_EQ(icon.size(), QSize(128, 128));
    EXPECT_EQ(icon.pixelColor(64, 64), QColor(200, 30, 30));
}

TEST(IconHelper, APlaceholderWithoutDeclaredIconGivesNothing)
{
    // Here the desktop's icon is a placeholder and no icon file is declared, so there is nothing
    // to fall back to and the data is null, not a picture of the sign.
    EXPECT_TRUE(IconHelper::pngIconDataForApp(makeIconApp(QStringLiteral("Bare"), {}, false)).isNull());
    EXPECT_TRUE(IconHelper::_properIconForFile(TestSupport::makeTempDir() + QStringLiteral("/Missing.app")).isNull());
}

TEST(IconHelper, TheDeclaredIconIsReadOnlyFromTheResources)
{
    const QString outside = TestSupport::makeTempDir();
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    // The picture exists and can be read, so the null result below comes from its place outside
    // the bundle. The same picture is accepted further down when it lies in Resources, where the
    // name Plain finds Plain.png.
    ASSERT_TRUE(red.save(outside + QStringLiteral("/secret.png")));
    const QString app = makeIconApp(QStringLiteral("Sneaky"),
                                    {{QStringLiteral("CFBundleIconFile"), outside + QStringLiteral("/secret.png")}}, false);
    EXPECT_TRUE(IconHelper::_properIconForFile(app).isNull());
    const QString named = makeIconApp(QStringLiteral("Named"), {{QStringLiteral("CFBundleIconFile"), QStringLiteral("Plain")}}, false);
    // QImage::save does not create folders, so Resources has to exist first.
    ASSERT_TRUE(QDir().mkpath(named + QStringLiteral("/Contents/Resources")));
    ASSERT_TRUE(red.save(named + QStringLiteral("/Contents/Resources/Plain.png")));
    // The declared picture keeps its own 16 by 16 size at this stage.
    EXPECT_EQ(IconHelper::_properIconForFile(named).size(), QSize(16, 16));
}
