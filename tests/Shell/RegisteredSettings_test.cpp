/*
 * Checks the settings registered as defaults against a table written out by hand, which gives each
 * key a type and, where it can be known beforehand, a value. One test walks the table over the
 * registered defaults, another compares the two sets of keys, and a third shows that registered
 * values can be read but stay out of the file on disk. The remaining tests cover values left open
 * in the table, such as those that follow a commerce property list or a stored setting. The
 * fixture removes both of these afterwards, as they change what RegisteredSettings::defaults()
 * returns.
 */
#include "Marlolib/Mac/ValueTransformers.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/KeyedArchive.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "Shell/RegisteredSettings.h"
#include "tests/support/TestSupport.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

using namespace marlo;

namespace {

// Integer means a 64-bit LongLong, as typeOf maps it, so a default registered as a plain int fails
// the type check even when its number is right.
enum class Kind { Integer, Boolean, Text, Array, Dictionary, Date, Data };

// A row with an invalid value still has its presence and type checked; only the comparison of
// values is left out.
struct Row {
    const char *key;
    Kind kind;
    QVariant value;   // invalid: worked out on this computer (checked on its own)
};

// A QVariant holding an empty list or map is valid, so rows with kEmpty or kNone do have their
// value compared. Writing QVariant() there instead would quietly drop that check.
const QVariantList kEmpty;
const QVariantMap kNone;

// Every registered setting with its type and value.
const QList<Row> &table()
{
    // Built on the first call and shared by reference afterwards. The order of the rows is free,
    // because the test of the key set sorts both sides, but a key entered twice fails there: the
    // map returned by defaults() holds each key once, so the lists would differ in length.
    static const QList<Row> rows = {
        {"FoldersToScan", Kind::Array, QVariantList{QStringLiteral("/Applications/"), QStringLiteral("~/Applications/")}},
        {"FoldersToScanBookmarks", Kind::Dictionary, kNone},
        {"IgnoreFolders", Kind::Array, kEmpty},
        {"ScannedSoftware", Kind::Integer, 1},
        {"IgnoreApps", Kind::Array, kEmpty},
        {"IgnoreAppsExpiryEntries", Kind::Dictionary, kNone},
        {"IgnoreAppsUI", Kind::Array, kEmpty},
        {"IgnoreUpdates", Kind::Array, kEmpty},
        {"IgnoreExpiryEntries", Kind::Dictionary, kNone},
        {"IgnoreDuration", Kind::Integer, 2},
        {"IgnoredUpdatesReminderEnabled", Kind::Boolean, true},
        {"IgnoredUpdatesReminderWeeks", Kind::Integer, 2},
        {"IgnoredUpdatesReminderThreshold", Kind::Integer, 50},
        {"IgnoredUpdatesPurgingEnabled", Kind::Boolean, true},
        {"IgnoredUpdatesPurgingWeeks", Kind::Integer, 1},
        {"IgnoredAppsReminderEnabled", Kind::Boolean, true},
        {"IgnoredAppsReminderWeeks", Kind::Integer, 2},
        {"IgnoredAppsReminderThreshold", Kind::Integer, 30},
        {"ScanSpeedThrottling", Kind::Integer, 1},
        {"ScanImmediatelyThreshold", Kind::Integer, 7},
        {"SkipScheduledScan", Kind::Boolean, true},
        {"SkipScheduledScanWhenOnBattery", Kind::Boolean, false},
        {"LastFullScans", Kind::Array, kEmpty},
        {"AdvancedScanStartTime", Kind::Date, QVariant()},
        {"AdvancedScanTimingDays", Kind::Integer, 0},
        {"AdvancedScanTimingRetry", Kind::Integer, 1},
        {"AdvancedScanTimingRetryMaxRetries", Kind::Integer, 3},
        {"AdvancedScanTimingCatchup", Kind::Integer, 1},
        {"AdvancedScanTimingCatchupMinimumGap", Kind::Integer, 6},
        {"HideMinorMASUpdates", Kind::Boolean, QVariant()},
        {"UnsupportedHandling", Kind::Integer, 0},
        {"DisplayAppBadges", Kind::Boolean, true},
        {"BadgeDiscontinuedApps", Kind::Boolean, true},
        {"FilterPresets", Kind::Array, kEmpty},
        {"RenameApps", Kind::Integer, 1},
        {"RelaunchQuittedAppsAfterUpdate", Kind::Boolean, true},
        {"PKGHandling", Kind::Integer, 0},
        {"SecurityCheckSignatureTeamID", Kind::Integer, 1},
        {"SecurityCheckSignatureValidityKind", Kind::Integer, 1},
        {"SecurityQuarantineApps", Kind::Integer, 0},
        {"KeepOldBackupCount", Kind::Integer, 5},
        {"KeepNewBackupCount", Kind::Integer, 5},
        {"KeepOldBackupEntries", Kind::Array, kEmpty},
        {"KeepNewBackupEntries", Kind::Array, kEmpty},
        {"BackupOldLocation", Kind::Text, QStringLiteral("~/Library/Application Support/Velkora/OldAppBackups/")},
        {"BackupNewLocation", Kind::Text, QStringLiteral("~/Library/Application Support/Velkora/NewDownloadBackups/")},
        {"InstallerFoldersToClear", Kind::Array, kEmpty},
        {"HiddenOptionDownloadTimeLimit", Kind::Integer, 21600},
        {"HiddenOptionDownloadStallLimit", Kind::Integer, 120},
        {"HiddenOptionExtractionRatioLimit", Kind::Integer, 100},
        {"HiddenOptionExtractionSizeFloor", Kind::Integer, qint64(268435456)},
        {"NotificationSettingManualScanStarted", Kind::Integer, 1},
        {"NotificationSettingShowForHiddenApps", Kind::Boolean, true},
        {"NotificationSettingShowForScanWithoutUpdates", Kind::Boolean, true},
        {"BadgeMenuAndDockIcons", Kind::Boolean, true},
        {"DockIconStyle", Kind::Integer, 1},
        {"AnimatedScanArrow", Kind::Boolean, true},
        {"ScanArrowSize", Kind::Integer, 1},
        {"Column1FontName", Kind::Text, QVariant()},
        {"Column2FontName", Kind::Text, QVariant()},
        {"Column3FontName", Kind::Text, QVariant()},
        {"RedColor", Kind::Data, QVariant()},
        {"GreenColor", Kind::Data, QVariant()},
        {"GrayColor", Kind::Data, QVariant()},
        {"OrangeColor", Kind::Data, QVariant()},
        {"DisplayTrackingOptions", Kind::Integer, QVariant()},
        {"SavedTableSortingKey", Kind::Text, QStringLiteral("updateType")},
        {"SavedTableSortingAscending", Kind::Boolean, true},
        {"UpdatecheckMenuindex", Kind::Integer, 2},
        {"LaunchedVersions", Kind::Array, kEmpty},
        {"ErrorEvents", Kind::Array, kEmpty},
        {"AllowErrorreports", Kind::Boolean, true},
        {"CollectedStatsWeeks", Kind::Dictionary, kNone},
        {"CollectedStatsDays", Kind::Dictionary, kNone},
    };
    return rows;
}

QMetaType::Type typeOf(Kind kind)
{
    switch (kind) {
    case Kind::Integer: return QMetaType::LongLong;
    case Kind::Boolean: return QMetaType::Bool;
    case Kind::Text: return QMetaType::QString;
    case Kind::Array: return QMetaType::QVariantList;
    case Kind::Dictionary: return QMetaType::QVariantMap;
    case Kind::Date: return QMetaType::QDateTime;
    case Kind::Data: return QMetaType::QByteArray;
    }
    // Reached only by a value outside the enumerators. UnknownType is what an invalid QVariant
    // reports, so it matches no setting that holds something.
    return QMetaType::UnknownType;
}

class RegisteredSettingsTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too. A release date column left behind would change
    // DisplayTrackingOptions for later tests, and a commerce file left behind could change
    // HideMinorMASUpdates. Removing a file that is not there does no harm.
    void TearDown() override
    {
        removeDefault(kDisplayNewestReleaseDateKey);
        QFile::remove(commercePlist());
    }
    static QString commercePlist() { return Platform::macPath(QStringLiteral("/Library/Preferences/com.apple.commerce.plist")); }
    static void writeCommerce(const QVariantMap &values)
    {
        QDir().mkpath(QFileInfo(commercePlist()).absolutePath());
        // ASSERT_TRUE needs a function that returns void, and on failure it leaves this helper
        // only: the calling test is marked as failed but goes on.
        ASSERT_TRUE(Platform::plistToFile(values, commercePlist(), Platform::PlistFormat::Binary));
    }
};

} // namespace

TEST_F(RegisteredSettingsTest, EveryDefaultHasItsTypeAndValue)
{
    RegisteredSettings::registerDefaults();
    const QVariantMap registered = userDefaults->registeredDefaults();
    for (const Row &row : table()) {
        const QString key = QString::fromLatin1(row.key);
        SCOPED_TRACE(row.key);
        ASSERT_TRUE(registered.contains(key));
        // Compared by exact type id, because the comparison of values below is looser: QVariant
        // compares numbers across integer types, so the int 1 of a row equals a registered
        // LongLong 1.
        EXPECT_EQ(registered.value(key).typeId(), int(typeOf(row.kind)));
        if (row.value.isValid()) { EXPECT_EQ(registered.value(key), row.value); }
    }
}

TEST_F(RegisteredSettingsTest, TheTableHoldsExactlyTheseSettings)
{
    // Walking the table alone would miss a setting that is registered without a row. Comparing the
    // whole key lists catches that as well as a row without a setting.
    QStringList expected;
    for (const Row &row : table()) expected << QString::fromLatin1(row.key);
    expected.sort();
    QStringList keys = RegisteredSettings::defaults().keys();
    keys.sort();
    EXPECT_EQ(keys, expected);
}

TEST_F(RegisteredSettingsTest, RegisteredValuesAreReadButNeverWritten)
{
    RegisteredSettings::registerDefaults();
    EXPECT_EQ(defaultArray(kFoldersToScanKey),
              (QVariantList{QStringLiteral("/Applications/"), QStringLiteral("~/Applications/")}));
    EXPECT_EQ(defaultString(kSavedTableSortingKeyKey), QStringLiteral("updateType"));
    EXPECT_EQ(defaultInt(kNotificationSettingManualScanStartedKey), 1);
    EXPECT_EQ(defaultInt(QStringLiteral("NotificationSettingUpdateFound")), 0);   // not registered
    // A store of its own: nothing else has written to its file.
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/registered.plist");
    Platform::UserDefaults store(QStringLiteral("registered"), path);
    store.registerDefaults(RegisteredSettings::defaults());
    // Nothing is stored under this key in the new store, so the 1 can only come from the
    // registered values.
    EXPECT_EQ(store.objectForKey(kDockIconStyleKey).toLongLong(), 1);
    // One real write gives synchronize something to save. If registered values were saved too,
    // their keys would stand next to SomethingStored in the file read back below.
    store.setObject(QStringLiteral("SomethingStored"), 1);
    ASSERT_TRUE(store.synchronize());
    const QVariantMap onDisk = Platform::plistFromFile(path).toMap();
    EXPECT_EQ(onDisk.keys(), QStringList{QStringLiteral("SomethingStored")});
}

TEST_F(RegisteredSettingsTest, MinorAppStoreUpdatesAreHiddenWhenTheAppStoreUpdatesByItself)
{
    struct Case {
        const char *name;
        // nullopt means no file at all, which is a different case from a file without the
        // AutoUpdate key.
        std::optional<QVariantMap> commerce;
        bool hidden;
    };
    const QList<Case> cases = {
        {"automatic updates on", QVariantMap{{QStringLiteral("AutoUpdate"), true}}, true},
        {"automatic updates off", QVariantMap{{QStringLiteral("AutoUpdate"), false}}, false},
        {"no such value", QVariantMap{{QStringLiteral("Other"), true}}, false},
        {"no file", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file of the case before has to go first, or "no file" would read the property list
        // written for "no such value".
        QFile::remove(commercePlist());
        if (c.commerce) writeCommerce(*c.commerce);
        EXPECT_EQ(RegisteredSettings::appStoreUpdatesAutomatically(), c.hidden);
        // The default follows the file as it is at the time of the call, so defaults() is asked
        // again for each case.
        EXPECT_EQ(RegisteredSettings::defaults().value(kHideMinorMASUpdatesKey), QVariant(c.hidden));
    }
    // Bytes that are no property list count as automatic updates being off, just like a missing
    // file.
    ASSERT_TRUE(TestSupport::writeFile(commercePlist(), "damaged"));
    EXPECT_FALSE(RegisteredSettings::appStoreUpdatesAutomatically());
}

TEST_F(RegisteredSettingsTest, TrackingOptionsFollowTheStoredReleaseDateColumn)
{
    struct Case {
        QVariant stored;
        qint64 expected;
    };
    // Nothing stored and a stored 0 both give 1, while a stored 1 and a stored 2 both give 0. The
    // cases share one key, so defaults() has to be called after each change.
    for (const Case &c : QList<Case>{{QVariant(), 1}, {qint64(0), 1}, {qint64(1), 0}, {qint64(2), 0}}) {
        setDefaultObject(kDisplayNewestReleaseDateKey, c.stored);
        EXPECT_EQ(RegisteredSettings::defaults().value(kDisplayTrackingOptionsKey).toLongLong(), c.expected)
            << c.stored.toString().toStdString();
    }
}

TEST_F(RegisteredSettingsTest, ListColoursAreArchivedCalibratedColours)
{
    struct Case {
        QString key;
        QByteArray components;   // NSRGB as the archive holds it
    };
    const QVariantMap defaults = RegisteredSettings::defaults();
    const KeyedColorUnarchiveFromData transformer;
    // The explicit lengths keep the closing zero byte that the archive holds: "0.75 0.2 0.1" has
    // 12 characters, so 13 bytes are compared. Without a length QByteArray would stop before the
    // zero and the comparison would fail.
    for (const Case &c : QList<Case>{{kRedColorKey, QByteArray("0.75 0.2 0.1\0", 13)},
                                     {kGreenColorKey, QByteArray("0 0.6 0.3\0", 10)},
                                     {kGrayColorKey, QByteArray("0.6 0.6 0.6\0", 12)},
                                     {kOrangeColorKey, QByteArray("0.9 0.7 0.3\0", 12)}}) {
        SCOPED_TRACE(c.key.toStdString());
        const QByteArray data = defaults.value(c.key).toByteArray();
        const auto archived = Platform::KeyedArchive::unarchive(data, QStringLiteral("NSColor"));
        ASSERT_TRUE(archived.has_value());
        EXPECT_EQ(archived->fields.value(QStringLiteral("NSColorSpace")).toLongLong(), 1);
        EXPECT_EQ(archived->fields.value(QStringLiteral("NSRGB")).toByteArray(), c.components);
        // Matching fields are not enough: the transformer must also be able to turn the same bytes
        // back into a colour.
        EXPECT_TRUE(transformer.transformedValue(data).value<QColor>().isValid());
    }
}

TEST_F(RegisteredSettingsTest, ScheduledScanStartsAtNoonAndColumnsUseTheSystemFont)
{
    const QVariantMap defaults = RegisteredSettings::defaults();
    // Noon is meant on the computer's own clock, so the date is turned to local time first. Read
    // in UTC, the hour would shift with the time zone.
    EXPECT_EQ(defaults.value(kAdvancedScanStartTimeKey).toDateTime().toLocalTime().time(), QTime(12, 0));
    EXPECT_FALSE(defaults.value(kColumn1FontNameKey).toString().isEmpty());
    EXPECT_EQ(defaults.value(kColumn2FontNameKey), defaults.value(kColumn3FontNameKey));
    EXPECT_EQ(defaults.value(kColumn1FontNameKey).toString(), RegisteredSettings::systemFontName(true));
}
