/*
 * Checks how application records are turned into dictionaries of short keys and back, and how
 * lists of them are saved to and loaded from a property-list file. Most tests build records with
 * one helper, push them through the dictionary form or the list file, and compare fields, bytes or
 * file names afterwards. Others write a file by hand, so that the reader is tested without the
 * writer. The file tests work in a temporary directory and also look at which files stand beside
 * the list, because a load that leaves something out must first put a copy there. One test runs a
 * second thread against a record, and two hand the saved file to outside programs.
 */
#include "DataModel/AppInfoPersistence.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Platform/KeyedArchive.h"
#include "Platform/PropertyList.h"
#include "tests/support/BinaryPlistBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Recorders.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WithoutRootRights.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace marlo;

using namespace TestSupport;

namespace {

// Builds a record with nearly every property set, varied by the index. Name, path and identifiers
// contain the index, so records with different indexes never collide as duplicate paths in a list.
// The same index gives the same saved form each time, which the byte comparisons rely on.
std::shared_ptr<AppInfo> fullRecord(int i)
{
    auto app = std::make_shared<AppInfo>();
    app->setFilesystemName(QStringLiteral("Example %1").arg(i));
    app->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Example %1.app").arg(i)));
    app->setBundleIdentifier(QStringLiteral("com.example.app%1").arg(i));
    // Odd indexes get an original identifier and even ones a null text, so a list of several
    // records covers both cases.
    app->setOriginalBundleIdentifier(i % 2 ? QStringLiteral("com.example.orig%1").arg(i) : QString());
    app->setBaseBid(QString());
    // The empty second text is the bundle version. It is saved as the marker "|xqnull|" and reads
    // back as null, not as an empty text. The last argument is the token used in cache keys.
    app->setInstalledVersion(VersionNumber::newWithSVS(QStringLiteral("2.%1").arg(i), QStringLiteral(""),
                                                       QStringLiteral("2.%1").arg(i), QStringLiteral("2.%1").arg(i)));
    app->setNewestVersion(VersionNumber::newWithSVS(QStringLiteral("3.0"), QStringLiteral("300"), QStringLiteral("3.0 (300)")));
    app->setHasUpdate(UpdateAvailable);
    app->setSupportedForUpdating(true);
    app->setSoftwareType(1);
    app->setIgnoreLine(QStringLiteral("Example 3.0"));
    app->setInstalledReleaseDate(QDateTime::fromSecsSinceEpoch(1700000000LL + i, Qt::UTC));   // XML dates keep whole seconds
    // An invalid date has no form of its own in the file: it is saved as the distant past and
    // reads back as that.
    app->setNewestReleaseDate(QDateTime());
    app->setNewestFilesystemName(QStringLiteral("Example"));
    app->setUpdateInfoSource(UpdateInfoSourceSparkleFeed);
    // The current time differs from run to run, but the scan date has no key in the saved form, so
    // it cannot disturb comparisons of saved bytes.
    app->setScanDate(QDateTime::currentDateTimeUtc());
    // The file size is given as text on purpose: after a round trip it is expected as the number
    // 123456.
    auto mas = UpdateInfoMAS::initWithMASDictionary({{"averageUserRating", 4.25}, {"trackName", "Example"},
                                                     {"fileSizeBytes", "123456"}});
    mas->setDropReason(qint64(MASDropReasonHiddenMinorUpdate));
    app->setUpdateInfoMAS(mas);
    SparkleFeedItem item;
    item.bundleVersion = QStringLiteral("300");
    item.downloadURL = QStringLiteral("https://example.com/e.zip");
    item.downloadSize = QStringLiteral("1000");
    app->setUpdateInfoSparkle(UpdateInfoSparkle::initWithSparkleFeedItem(item));
    // The null third text is the recovered bundle version, which must still be null after the
    // archive is read back.
    app->setUpdateInfoCask(UpdateInfoCask::initWithContents(QStringLiteral("{\"a\":1}"), QStringLiteral("https://x/c"),
                                                            QString(), QStringLiteral("3.0")));
    app->setUpdateInfoDB(UpdateInfoDB::initWithDBDictionary({{"CFBundleVersion", "300"}, {"DuplicateCount", qint64(1)}}));
    return app;
}

} // namespace

// Pins the saved form key by key. The expected key list is in alphabetical order because a
// QVariantMap sorts its keys, so a new key has to be inserted at its sorted place.
TEST(AppInfoSavedForm, WritesTheTwentySixKeysWithMarkersAndDefaults)
{
    const auto app = fullRecord(1);
    const QVariantMap d = app->codableDictionary();
    EXPECT_EQ(d.keys(), (QStringList{"bb", "bid", "bv", "ct", "hu", "id", "ig", "mi", "n", "nb", "nd", "ni", "nn",
                                     "ns", "nv", "oid", "p", "st", "su", "sv", "uic", "uid", "uim", "uis", "ut", "v"}));
    EXPECT_EQ(d.value("sv"), QVariant(QStringLiteral("2.1")));
    EXPECT_EQ(d.value("bv"), QVariant(QStringLiteral("|xqnull|")));   // empty bundle version
    EXPECT_EQ(d.value("ct"), QVariant(QStringLiteral("2.1")));
    EXPECT_EQ(d.value("nv"), QVariant(QStringLiteral("3.0 (300)")));
    EXPECT_EQ(d.value("bb"), QVariant(QStringLiteral("")));
    EXPECT_EQ(d.value("oid"), QVariant(QStringLiteral("com.example.orig1")));
    // The helper sets an invalid newest release date, and the dictionary must hold a real date in
    // its place.
    EXPECT_EQ(d.value("nd"), QVariant(AppInfo::distantPast()));
    EXPECT_EQ(d.value("hu"), QVariant(qint64(1)));
    EXPECT_EQ(d.value("su"), QVariant(true));
    EXPECT_EQ(d.value("p"), QVariant(QStringLiteral("/Applications/Example 1.app")));
    // Each source record is nested as a binary property list inside a data value; "bplist00" is
    // the header of that format.
    for (const char *key : {"uim", "uis", "uic", "uid"}) EXPECT_TRUE(d.value(key).toByteArray().startsWith("bplist00")) << key;

    // A record with nothing set must still write all 26 keys. Nulls take two forms: the parts and
    // the token of a version use the marker, while the other texts become empty strings.
    const auto empty = std::make_shared<AppInfo>();
    const QVariantMap e = empty->codableDictionary();
    EXPECT_EQ(e.size(), 26);
    for (const char *key : {"sv", "bv", "ct", "ns", "nb"}) EXPECT_EQ(e.value(key), QVariant(QStringLiteral("|xqnull|"))) << key;
    for (const char *key : {"v", "nv", "n", "p", "nn", "bid", "bb", "oid", "ig"}) EXPECT_EQ(e.value(key), QVariant(QStringLiteral(""))) << key;
    // A source record that is not there is written as empty data, so the type under these keys is
    // the same with or without one. Both type and emptiness are checked, since a missing value
    // would also convert to an empty byte array.
    for (const char *key : {"uim", "uis", "uic", "uid"}) {
        EXPECT_EQ(e.value(key).typeId(), QMetaType::QByteArray) << key;
        EXPECT_TRUE(e.value(key).toByteArray().isEmpty()) << key;
    }
}

// A list as an earlier version of the program wrote it reads back field by field.
TEST(AppInfoListFile, AStoredListReadsFieldByField)
{
    const QString dir = makeTempDir();
    const QString path = QDir(dir).filePath(QStringLiteral("savedAppInfo3.plist"));
    // Only this nested archive is made by the program's own code; the XML around it is fixed text,
    // so a change to the list writer cannot hide a change in what the reader accepts.
    const QByteArray cask = archivedDataWithRootObject(
        *UpdateInfoCask::initWithContents(QStringLiteral("{}"), QString(), QStringLiteral("77"), QStringLiteral("7.7")));
    // Values that could be mixed up differ from each other: the installed version has "2.1",
    // "2.1-token" and "2.1 (beta)" under three keys, so reading one key into the wrong field makes
    // a check below fail.
    const QByteArray stored = QByteArray(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><array><dict>"
        "<key>bb</key><string>com.example.base</string>"
        "<key>bid</key><string>|ss|com.example.saver</string>"
        "<key>bv</key><string>|xqnull|</string>"
        "<key>ct</key><string>2.1-token</string>"
        "<key>hu</key><integer>1</integer>"
        "<key>id</key><date>2023-11-14T22:13:20Z</date>"
        "<key>ig</key><string>Saver 3.0</string>"
        "<key>mi</key><true/>"
        "<key>n</key><string>Saver</string>"
        "<key>nb</key><string>300</string>"
        "<key>nd</key><date>0001-01-01T00:00:00Z</date>"
        "<key>ni</key><true/>"
        "<key>nn</key><string>Saver Pro</string>"
        "<key>ns</key><string>3.0</string>"
        "<key>nv</key><string>3.0 (300)</string>"
        "<key>oid</key><string>com.example.saver</string>"
        "<key>p</key><string>/Library/Screen Savers/Saver.saver</string>"
        "<key>st</key><integer>2</integer>"
        "<key>su</key><true/>"
        "<key>sv</key><string>2.1</string>"
        "<key>uic</key><data>") + cask.toBase64() + QByteArray("</data>"
        "<key>uid</key><data></data>"
        "<key>uim</key><data></data>"
        "<key>uis</key><data></data>"
        "<key>ut</key><integer>3</integer>"
        "<key>v</key><string>2.1 (beta)</string>"
        "</dict></array></plist>\n");
    ASSERT_TRUE(writeFile(path, stored));
    const auto result = AppInfoListFile::load(path);
    ASSERT_EQ(result.status, AppInfoListFile::LoadStatus::Loaded);
    ASSERT_EQ(result.records.size(), 1);
    // Nothing was left out, so no copy was made. The three empty data values thus count as absent
    // source records and not as refused ones.
    EXPECT_TRUE(result.keptCopyPath.isNull());
    const auto &r = result.records.first();
    EXPECT_EQ(r->baseBid(), QStringLiteral("com.example.base"));
    // The "|ss|" prefix is part of the identifier and must come through untouched, unlike the
    // "|xqnull|" marker, which is turned into null.
    EXPECT_EQ(r->bundleIdentifier(), QStringLiteral("|ss|com.example.saver"));
    EXPECT_TRUE(r->installedVersion()->bv().isNull());
    EXPECT_EQ(r->installedVersion()->versionTokenForCache(), QStringLiteral("2.1-token"));
    EXPECT_EQ(r->hasUpdate(), 1);
    // 1700000000 seconds after the epoch is 2023-11-14T22:13:20Z, the date under "id" above.
    EXPECT_EQ(r->installedReleaseDate(), QDateTime::fromSecsSinceEpoch(1700000000LL, Qt::UTC));
    EXPECT_EQ(r->ignoreLine(), QStringLiteral("Saver 3.0"));
    EXPECT_TRUE(r->isMislabedVersion());
    EXPECT_EQ(r->filesystemName(), QStringLiteral("Saver"));
    EXPECT_EQ(r->newestVersion()->bv(), QStringLiteral("300"));
    EXPECT_EQ(r->newestReleaseDate(), AppInfo::distantPast());
    EXPECT_TRUE(r->haveNoVersionInformation());
    EXPECT_EQ(r->newestFilesystemName(), QStringLiteral("Saver Pro"));
    EXPECT_EQ(r->newestVersion()->svs(), QStringLiteral("3.0"));
    EXPECT_EQ(r->newestVersion()->distinguishableVersion(), QStringLiteral("3.0 (300)"));
    EXPECT_EQ(r->originalBundleIdentifier(), QStringLiteral("com.example.saver"));
    EXPECT_EQ(r->path(), QStringLiteral("/Library/Screen Savers/Saver.saver"));
    EXPECT_EQ(r->softwareType(), 2);
    EXPECT_TRUE(r->supportedForUpdating());
    EXPECT_EQ(r->installedVersion()->svs(), QStringLiteral("2.1"));
    ASSERT_TRUE(r->updateInfoCask());
    // The inner archive was really decoded: "77" appears nowhere in the plain XML, only in the
    // base64 data.
    EXPECT_EQ(r->updateInfoCask()->recoveredBundleVersion(), QStringLiteral("77"));
    EXPECT_FALSE(r->updateInfoDB());
    EXPECT_FALSE(r->updateInfoMAS());
    EXPECT_FALSE(r->updateInfoSparkle());
    EXPECT_EQ(r->updateInfoSource(), 3);
    EXPECT_EQ(r->installedVersion()->distinguishableVersion(), QStringLiteral("2.1 (beta)"));
}

TEST(AppInfoSavedForm, ReadingFollowsTheTable)
{
    // A round trip is not an exact copy. The checks below name the differences: an empty bundle
    // version becomes null, an invalid date becomes the distant past, and the scan date is lost.
    const auto back = AppInfo::initWithCodableDictionary(fullRecord(1)->codableDictionary());
    EXPECT_EQ(back->installedVersion()->svs(), QStringLiteral("2.1"));
    EXPECT_TRUE(back->installedVersion()->bv().isNull());
    EXPECT_EQ(back->installedVersion()->versionTokenForCache(), QStringLiteral("2.1"));
    // The "ct" key stores the token of the installed version only; the newest version comes back
    // without one.
    EXPECT_TRUE(back->newestVersion()->versionTokenForCache().isNull());
    EXPECT_FALSE(back->scanDate().isValid());
    EXPECT_EQ(back->newestReleaseDate(), AppInfo::distantPast());
    ASSERT_TRUE(back->updateInfoMAS());
    EXPECT_EQ(back->updateInfoMAS()->dropReason(), QVariant(qint64(3)));
    EXPECT_EQ(back->updateInfoMAS()->fileSizeBytes(), QVariant(qint64(123456)));
    ASSERT_TRUE(back->updateInfoCask());
    EXPECT_TRUE(back->updateInfoCask()->recoveredBundleVersion().isNull());

    // Missing, wrongly typed and out-of-range values.
    TestSupport::FailedCheckRecorder quiet;
    // Each entry breaks a different rule: 257 does not fit in eight bits, 2.9 is not whole, "YES"
    // and "3" are texts where a flag or number belongs, and "uim" is data that is no archive. Keys
    // not listed here are missing altogether.
    const QVariantMap odd{
        {"hu", qint64(257)}, {"st", QStringLiteral("3")}, {"ut", 2.9}, {"sv", qint64(5)}, {"v", QVariantList{}},
        {"n", QVariantMap{}}, {"ni", qint64(2)}, {"su", QStringLiteral("YES")}, {"id", QStringLiteral("2024")},
        {"uim", QByteArray("garbage")}, {"uis", QStringLiteral("not data")}, {"p", QStringLiteral("")},
    };
    // Counts source archives that hold data but cannot be accepted; the caller passes a pointer to
    // receive it, and other calls here leave it out.
    int refused = 0;
    const auto r = AppInfo::initWithCodableDictionary(odd, &refused);
    // Small numbers keep their low eight bits: 257 - 256 = 1.
    EXPECT_EQ(r->hasUpdate(), 1);
    EXPECT_EQ(r->softwareType(), 0);
    EXPECT_EQ(r->updateInfoSource(), 2);
    // A number under a version key is not converted to the text "5"; the part is treated as
    // missing and becomes null.
    EXPECT_TRUE(r->installedVersion()->svs().isNull());
    EXPECT_TRUE(r->installedVersion()->distinguishableVersion().isNull());
    // Comparing with an empty text also succeeds for a null QString, so the next check is needed
    // to show that a wrongly typed name becomes empty and not null.
    EXPECT_EQ(r->filesystemName(), QStringLiteral(""));
    EXPECT_FALSE(r->filesystemName().isNull());
    EXPECT_TRUE(r->haveNoVersionInformation());
    EXPECT_FALSE(r->supportedForUpdating());
    EXPECT_EQ(r->installedReleaseDate(), AppInfo::distantPast());
    // An empty stored path must give no URL at all, and the path read from it is null.
    EXPECT_TRUE(r->URL().isEmpty());
    EXPECT_TRUE(r->path().isNull());
    EXPECT_FALSE(r->updateInfoMAS());
    EXPECT_FALSE(r->updateInfoSparkle());
    // Only "uim" counts. The text under "uis" is not data, so it is treated as absent rather than
    // as a refused archive.
    EXPECT_EQ(refused, 1);

    // An empty dictionary still yields a complete record with the same defaults, so callers need
    // not test for missing versions: both version objects are there with null parts.
    const auto empty = AppInfo::initWithCodableDictionary({});
    EXPECT_TRUE(empty->installedVersion()->svs().isNull());
    EXPECT_TRUE(empty->newestVersion()->distinguishableVersion().isNull());
    EXPECT_EQ(empty->bundleIdentifier(), QStringLiteral(""));
    EXPECT_EQ(empty->newestReleaseDate(), AppInfo::distantPast());
}

// The flags and small numbers of a record as other writers may have stored them:
// any property-list type, read the way the file holds it.
TEST(AppInfoListFile, FlagsAndSmallNumbersAreReadFromEveryStoredType)
{
    // The value is a whole XML element as text, so its type as well as its content is part of the
    // case.
    struct Case {
        const char *key;
        const char *value;   // as the file holds it
        int expected;
    };
    // Flags are true for each nonzero number, even 0.5 or 1e-300, and false for texts and dates.
    // Numbers drop their fraction toward zero and keep the low eight bits: 255.9 gives 255, 256
    // gives 0, and -1.5 becomes -1 and then 255. Reals outside the signed 64-bit range, such as
    // 1e19, give 0, as do texts and data.
    const Case cases[] = {
        {"su", "<true/>", 1},
        {"su", "<false/>", 0},
        {"su", "<integer>2</integer>", 1},
        {"su", "<integer>-1</integer>", 1},
        {"su", "<integer>0</integer>", 0},
        {"su", "<real>1</real>", 1},
        {"su", "<real>0.5</real>", 1},
        {"su", "<real>0</real>", 0},
        {"su", "<real>-0.0</real>", 0},
        {"su", "<string>1</string>", 0},
        {"su", "<date>2024-01-01T00:00:00Z</date>", 0},
        {"ni", "<real>2.5</real>", 1},
        {"ni", "<real>0.0</real>", 0},
        {"ni", "<true/>", 1},
        {"mi", "<real>1e-300</real>", 1},
        {"mi", "<integer>0</integer>", 0},
        {"mi", "<integer>9223372036854775807</integer>", 1},
        {"hu", "<integer>255</integer>", 255},
        {"hu", "<integer>256</integer>", 0},
        {"hu", "<integer>257</integer>", 1},
        {"hu", "<integer>-1</integer>", 255},
        {"hu", "<true/>", 1},
        {"hu", "<data>AQ==</data>", 0},
        {"st", "<real>255.9</real>", 255},
        {"st", "<real>256</real>", 0},
        {"st", "<real>-1.5</real>", 255},
        {"ut", "<real>2.9</real>", 2},
        {"ut", "<real>1e19</real>", 0},
        {"ut", "<real>-1e19</real>", 0},
        {"ut", "<string>3</string>", 0},
    };
    for (const Case &c : cases) {
        // The identifier is needed although no check looks at it: a record without one is dropped,
        // and the size check below would then fail.
        const QByteArray bytes = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><dict>"
                                            "<key>bid</key><string>com.example.flags</string><key>")
                                 + c.key + "</key>" + c.value + "</dict></array></plist>";
        // Parses the bytes directly, so the many cases need no file on disk.
        const auto r = AppInfoListFile::parse(bytes);
        ASSERT_EQ(r.records.size(), 1) << c.key << " " << c.value;
        const AppInfo &app = *r.records[0];
        const QByteArray key(c.key);
        // The last branch takes every key not named before it as "ut"; a case with a new key needs
        // a branch of its own here.
        const int read = key == "su"   ? int(app.supportedForUpdating())
                         : key == "ni" ? int(app.haveNoVersionInformation())
                         : key == "mi" ? int(app.isMislabedVersion())
                         : key == "hu" ? int(app.hasUpdate())
                         : key == "st" ? int(app.softwareType())
                                       : int(app.updateInfoSource());
        EXPECT_EQ(read, c.expected) << c.key << " " << c.value;
    }
}

// A foreign class in a source archive loses only that source record.
TEST(AppInfoSavedForm, ForeignArchiveLeavesOnlyThatRecordOut)
{
    // Starts from a complete dictionary, so the sources that are not tampered with show that the
    // rest of the record survives.
    QVariantMap d = fullRecord(2)->codableDictionary();
    Platform::KeyedObject foreign;
    foreign.className = QStringLiteral("NSTask");
    foreign.fields.insert(QStringLiteral("a"), QStringLiteral("/bin/sh"));
    // A well-formed archive whose class does not belong in a source record. It can be decoded as a
    // property list, so it is the class that makes it unacceptable.
    d.insert("uis", Platform::KeyedArchive::archive(foreign));
    d.insert("uid", d.value("uim"));   // an App Store archive where a database record belongs
    int refused = 0;
    const auto r = AppInfo::initWithCodableDictionary(d, &refused);
    // Both replaced archives are refused: the unknown class under "uis", and under "uid" a class
    // that is fine elsewhere but wrong for that key.
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(r->updateInfoMAS());
    EXPECT_FALSE(r->updateInfoSparkle());
    EXPECT_TRUE(r->updateInfoCask());
    EXPECT_FALSE(r->updateInfoDB());
    EXPECT_EQ(r->bundleIdentifier(), QStringLiteral("com.example.app2"));
}

// Follows a list through save, load and a second save. Equal bytes show that whatever the first
// save normalizes, such as an empty bundle version, is stable from then on.
TEST(AppInfoListFile, SaveLoadSaveGivesIdenticalBytesReadableByPlistutil)
{
    const QString dir = makeTempDir();
    const QString path = QDir(dir).filePath(AppInfoListFile::kFileName);
    QList<std::shared_ptr<AppInfo>> list;
    for (int i = 0; i < 20; ++i) list.append(fullRecord(i));
    // A record with only an identifier and a path has null versions, so it covers the markers and
    // empty data inside a real file. The bars in its identifier must not be taken for a marker.
    auto bare = std::make_shared<AppInfo>();
    bare->setBundleIdentifier(QStringLiteral("||Tool|tool"));
    bare->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/Tool.app")));
    list.append(bare);
    ASSERT_TRUE(AppInfoListFile::save(list, path));
    const QByteArray first = readFile(path);
    ASSERT_TRUE(first.startsWith("<?xml"));

    const auto loaded = AppInfoListFile::load(path);
    ASSERT_EQ(loaded.status, AppInfoListFile::LoadStatus::Loaded);
    ASSERT_EQ(loaded.records.size(), list.size());
    EXPECT_TRUE(loaded.keptCopyPath.isNull());
    // Order matters as well as content: record i of the loaded list has to match record i of the
    // saved one.
    for (int i = 0; i < list.size(); ++i) {
        EXPECT_EQ(loaded.records[i]->path(), list[i]->path());
        // Cache keys built from the path and token are the same after reading back.
        for (auto key : {AppInfo::CacheKey::DisplayName, AppInfo::CacheKey::ExecutableArchitectures,
                         AppInfo::CacheKey::MinimumOS, AppInfo::CacheKey::AutoUpdate})
            EXPECT_EQ(loaded.records[i]->cacheKey(key), list[i]->cacheKey(key));
    }
    // A null token appears in the key as "(null)". If the marker were read back as text, the key
    // would end in "|xqnull|" and no longer match the cached entry.
    EXPECT_EQ(loaded.records.last()->cacheKey(AppInfo::CacheKey::ExecutableArchitectures),
              QStringLiteral("EA|/Applications/Tool.app|(null)"));
    const QString second = QDir(dir).filePath(QStringLiteral("second.plist"));
    ASSERT_TRUE(AppInfoListFile::save(loaded.records, second));
    EXPECT_EQ(readFile(second), first);

    // The system tool reads the file and finds the records.
    const auto converted = runProgram(QStringLiteral("plistutil"), {QStringLiteral("-i"), path, QStringLiteral("-o"),
                                                                     QDir(dir).filePath(QStringLiteral("b.plist")), QStringLiteral("-f"), QStringLiteral("bin")});
    ASSERT_EQ(converted.exitCode, 0) << converted.err.toStdString();
    const QVariant viaTool = Platform::plistFromFile(QDir(dir).filePath(QStringLiteral("b.plist")));
    ASSERT_EQ(viaTool.toList().size(), list.size());
    EXPECT_EQ(viaTool.toList().first().toMap().value("nd").toDateTime(), AppInfo::distantPast());
    const QVariantMap viaToolFirst = viaTool.toList().first().toMap();
    const QVariantMap written = list.first()->codableDictionary();
    // Compares every key of the first record with what came back through the tool, nested archives
    // included.
    for (auto it = written.constBegin(); it != written.constEnd(); ++it)
        EXPECT_TRUE(viaToolFirst.value(it.key()) == it.value()) << it.key().toStdString();
}

// A save that fails midway leaves the list saved before.
TEST(AppInfoListFile, AFailedSaveKeepsTheSavedList)
{
    const QString dir = makeTempDir();
    const QString path = QDir(dir).filePath(AppInfoListFile::kFileName);
    // The short list serves as the saved state and also gives the size from which the limit below
    // is worked out.
    ASSERT_TRUE(AppInfoListFile::save({fullRecord(1)}, path));
    const QByteArray saved = readFile(path);
    QList<std::shared_ptr<AppInfo>> longer;
    for (int i = 0; i < 20; ++i) longer.append(fullRecord(i));
    AppInfoListFile::SaveError error;
    {
        // The limit allows 100 bytes more than the one-record list. Twenty records need far more,
        // so writing starts and then fails partway. The block confines the limit to this one save.
        TestSupport::FileSizeLimit limit(saved.size() + 100);
        // Without a working limit the save would succeed and the test would prove nothing.
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(AppInfoListFile::save(longer, path, &error));
    }
    EXPECT_EQ(error.errorNumber, EFBIG);
    EXPECT_EQ(error.code, 512);
    EXPECT_EQ(readFile(path), saved);
    // The unfinished temporary file must be gone too; the list is the only file left in the
    // directory.
    EXPECT_EQ(fileNames(dir), QStringList{QStringLiteral("savedAppInfo3.plist")});
}

// Tells a missing file from a damaged one. A missing list is a normal first start, while a damaged
// one gives no records, stays in place and is copied.
TEST(AppInfoListFile, DamagedFilesAreKeptAsideAndNeverDeleted)
{
    TestSupport::FailedCheckRecorder quiet;
    const QString dir = makeTempDir();
    const QString path = QDir(dir).filePath(AppInfoListFile::kFileName);
    EXPECT_EQ(AppInfoListFile::load(path).status, AppInfoListFile::LoadStatus::Missing);

    // The second entry passes its length, 9, because it begins with a NUL byte and would otherwise
    // be taken as empty. The last entry shows that an empty file counts as damaged, not as an
    // empty list.
    const std::vector<QByteArray> damaged = {
        QByteArray("<?xml version=\"1.0\"?><plist><array><dict><key>bid</key>"),   // cut short
        QByteArray("\x00\x01garbage", 9),
        Platform::plistToData(QVariantMap{{"bid", "x"}}, Platform::PlistFormat::XML),   // not a list
        QByteArray(),
    };
    for (const QByteArray &bytes : damaged) {
        ASSERT_TRUE(writeFile(path, bytes));
        const auto r = AppInfoListFile::load(path);
        EXPECT_EQ(r.status, AppInfoListFile::LoadStatus::Damaged);
        EXPECT_TRUE(r.records.isEmpty());
        EXPECT_EQ(readFile(path), bytes);
        ASSERT_FALSE(r.keptCopyPath.isEmpty());
        EXPECT_EQ(readFile(r.keptCopyPath), bytes);
        // Removes the copy so that each round begins with just the list in the directory.
        QFile::remove(r.keptCopyPath);
    }
}

// Duplicate paths: the first record of each path stays, the later ones are left
// out, and the file is copied aside before anything can overwrite it.
TEST(AppInfoListFile, DuplicatePathsAndMissingIdentifiersDropOnlyThoseRecords)
{
    TestSupport::FailedCheckRecorder quiet;
    const QString dir = makeTempDir();
    const QString path = QDir(dir).filePath(AppInfoListFile::kFileName);
    auto a = fullRecord(1);
    auto b = fullRecord(2);
    // Its identifier differs from that of the first record and only the path is shared, so it is
    // the path alone that decides what a duplicate is.
    auto dup = fullRecord(3);
    dup->setURL(a->URL());
    auto noId = fullRecord(4);
    noId->setBundleIdentifier(QString());
    QVariantList array;
    // Five elements are written, in the order kept, no identifier, kept, duplicate, not a
    // dictionary. Each loss has a counter of its own, and 5 - 3 = 2 records remain.
    for (const auto &r : {a, noId, b, dup}) array.append(r->codableDictionary());
    array.append(QStringLiteral("not a record"));
    // Writes the dictionaries directly instead of using the list's own save, because one element
    // is not a record at all.
    ASSERT_TRUE(Platform::plistToFile(array, path, Platform::PlistFormat::XML));
    const QByteArray original = readFile(path);

    const auto r = AppInfoListFile::load(path);
    // Dropped elements do not make the list damaged: the status stays Loaded, and the losses show
    // only in the counters and the kept copy.
    ASSERT_EQ(r.status, AppInfoListFile::LoadStatus::Loaded);
    ASSERT_EQ(r.records.size(), 2);
    EXPECT_EQ(r.records[0]->bundleIdentifier(), QStringLiteral("com.example.app1"));
    EXPECT_EQ(r.records[1]->bundleIdentifier(), QStringLiteral("com.example.app2"));
    EXPECT_EQ(r.elementsRead, 5);
    EXPECT_EQ(r.duplicatePaths, QStringList{a->path()});
    EXPECT_EQ(r.droppedWithoutIdentifier, 1);
    EXPECT_EQ(r.droppedNotADictionary, 1);
    EXPECT_FALSE(quiet.texts().isEmpty());
    ASSERT_FALSE(r.keptCopyPath.isEmpty());
    EXPECT_EQ(readFile(r.keptCopyPath), original);
    // Loading never writes back the shortened list; the file changes only with the next save.
    EXPECT_EQ(readFile(path), original);
    EXPECT_TRUE(QFileInfo(r.keptCopyPath).fileName().startsWith(QStringLiteral("savedAppInfo3-kept-")));
}

// Lists written by another program in the binary form: texts with NUL characters
// are kept; objects shared without bound and dates beyond any calendar make the
// list unreadable (kept aside); such an archived source record is left out alone.
TEST(AppInfoListFile, BinaryListsFromOtherWritersAreReadWithinBounds)
{
    TestSupport::FailedCheckRecorder quiet;
    const QString path = QDir(makeTempDir()).filePath(AppInfoListFile::kFileName);
    // The NUL stands in the middle, so code that treats the name as a C string would cut it to
    // "Ex".
    const QString nulName = QStringLiteral("Ex") + QChar(0) + QStringLiteral("ample");
    // Each level is an array that refers twice to the level below. With 40 levels the file holds
    // about 41 small objects, but following every reference would visit 2^40 texts, about a
    // million million.
    auto sharedChain = [](BinaryPlistBuilder &b, int levels) {
        int next = b.ascii("x");
        for (int i = 0; i < levels; ++i) next = b.array({next, next});
        return next;
    };
    // One record: bundle identifier, path, name, and one more entry from `extra`.
    auto list = [&](const std::function<QPair<int, int>(BinaryPlistBuilder &)> &extra) {
        BinaryPlistBuilder b;
        const QList<QPair<int, int>> entries{{b.ascii("bid"), b.ascii("com.example.nul")},
                                             {b.ascii("p"), b.ascii("/Applications/Example.app")},
                                             {b.ascii("n"), b.utf16(nulName)},
                                             extra(b)};
        return b.bytes(b.array({b.dict(entries)}));
    };
    // The extra entry is harmless here, so this list differs from the next ones only in that entry
    // and must load without loss.
    const QByteArray withNul = list([](BinaryPlistBuilder &b) { return qMakePair(b.ascii("ig"), b.ascii("")); });
    const QByteArray sharedValue = list([&](BinaryPlistBuilder &b) { return qMakePair(b.ascii("ig"), sharedChain(b, 40)); });
    // 1e300 seconds is a valid floating-point number but no date that a calendar can express.
    const QByteArray farDate = list([](BinaryPlistBuilder &b) { return qMakePair(b.ascii("id"), b.date(1e300)); });
    // The same chain, but inside an archive of its own that the list holds as plain data. The
    // outer list stays readable, so only this source record is lost.
    const QByteArray sharedArchive = list([&](BinaryPlistBuilder &b) {
        BinaryPlistBuilder archive;
        return qMakePair(b.ascii("uis"), b.data(archive.bytes(sharedChain(archive, 40))));
    });

    ASSERT_TRUE(writeFile(path, withNul));
    auto r = AppInfoListFile::load(path);
    ASSERT_EQ(r.status, AppInfoListFile::LoadStatus::Loaded);
    ASSERT_EQ(r.records.size(), 1);
    EXPECT_EQ(r.records[0]->filesystemName(), nulName);
    EXPECT_TRUE(r.keptCopyPath.isEmpty());

    // Here the bad value is part of the list itself, so the whole file counts as damaged, although
    // the record's other entries are good.
    for (const QByteArray &bytes : {sharedValue, farDate}) {
        ASSERT_TRUE(writeFile(path, bytes));
        r = AppInfoListFile::load(path);
        EXPECT_EQ(r.status, AppInfoListFile::LoadStatus::Damaged);
        ASSERT_FALSE(r.keptCopyPath.isEmpty());
        EXPECT_EQ(readFile(r.keptCopyPath), bytes);
        QFile::remove(r.keptCopyPath);
    }

    ASSERT_TRUE(writeFile(path, sharedArchive));
    r = AppInfoListFile::load(path);
    ASSERT_EQ(r.status, AppInfoListFile::LoadStatus::Loaded);
    ASSERT_EQ(r.records.size(), 1);
    EXPECT_EQ(r.refusedSourceRecords, 1);
    EXPECT_FALSE(r.records[0]->updateInfoSparkle());
    // Losing a single source record is enough for a copy, even though every application record was
    // loaded.
    EXPECT_FALSE(r.keptCopyPath.isEmpty());
}

// Whatever a load leaves out, the file is copied aside first; a clean load copies nothing.
TEST(AppInfoListFile, EachKindOfLossKeepsACopy)
{
    TestSupport::FailedCheckRecorder quiet;
    const QString dir = makeTempDir();
    const QString path = QDir(dir).filePath(AppInfoListFile::kFileName);
    // The first element of each list below. It is valid, so each count and copy depends on the
    // second element alone.
    const QVariantMap good = fullRecord(1)->codableDictionary();
    QVariantMap refusedRecord = fullRecord(2)->codableDictionary();
    refusedRecord.insert("uid", refusedRecord.value("uim"));   // an App Store archive where a database record belongs
    QVariantMap noIdentifier = fullRecord(3)->codableDictionary();
    // An empty identifier is treated like a missing one.
    noIdentifier.insert("bid", QStringLiteral(""));
    struct Case {
        const char *what;
        QVariant second;
        int records;
        bool kept;
    };
    // The record count and the copy are separate facts: with a refused source record both records
    // stay, yet a copy is kept. The duplicate case simply repeats the first element.
    const std::vector<Case> cases = {
        {"nothing lost", fullRecord(2)->codableDictionary(), 2, false},
        {"refused source record", refusedRecord, 2, true},
        {"no identifier", noIdentifier, 1, true},
        {"duplicate path", good, 1, true},
        {"not a dictionary", QStringLiteral("x"), 1, true},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(Platform::plistToFile(QVariantList{good, c.second}, path, Platform::PlistFormat::XML));
        const QByteArray original = readFile(path);
        const auto r = AppInfoListFile::load(path);
        EXPECT_EQ(r.records.size(), c.records) << c.what;
        EXPECT_EQ(!r.keptCopyPath.isEmpty(), c.kept) << c.what;
        if (c.kept) { EXPECT_EQ(readFile(r.keptCopyPath), original) << c.what; }
        // Counting the files also catches a copy that was made but not reported: a clean load
        // leaves 1 file, a load with losses exactly 2.
        EXPECT_EQ(fileNames(dir).size(), c.kept ? 2 : 1) << c.what;
        if (c.kept) QFile::remove(r.keptCopyPath);
    }
}

TEST(AppInfoListFile, WideDatesSurviveTheFile)
{
    const QString dir = makeTempDir();
    const QString path = QDir(dir).filePath(QStringLiteral("dates.plist"));
    // The years 1, 1900 and 2200 lie outside what signed 32-bit seconds since 1970 can hold, which
    // runs from December 1901 to January 2038. The last date is an ordinary one for comparison.
    const QVariantList dates{QVariant(AppInfo::distantPast()), QVariant(QDateTime(QDate(1900, 5, 6), QTime(7, 8, 9), Qt::UTC)),
                             QVariant(QDateTime(QDate(2200, 1, 2), QTime(3, 4, 5), Qt::UTC)),
                             QVariant(QDateTime::fromSecsSinceEpoch(1700000000LL, Qt::UTC))};
    // The two formats store dates differently, as text in XML and as a floating-point number of
    // seconds in binary, so each is checked by itself.
    for (auto format : {Platform::PlistFormat::XML, Platform::PlistFormat::Binary}) {
        ASSERT_TRUE(Platform::plistToFile(dates, path, format));
        const QVariantList back = Platform::plistFromFile(path).toList();
        ASSERT_EQ(back.size(), dates.size());
        for (int i = 0; i < dates.size(); ++i)
            EXPECT_EQ(back[i].toDateTime(), dates[i].toDateTime()) << back[i].toDateTime().toString(Qt::ISODate).toStdString();
    }
}

TEST(AppInfoSavedForm, PathsWithUrlCharactersComeBackUnchanged)
{
    // In a URL "#" and "?" would end the path and "%" starts an escape. The last path contains a
    // literal "%20" that must not turn into a space.
    const QStringList paths = {
        QStringLiteral("/Applications/C# Tool?.app"), QStringLiteral("/Applications/100% Fun.app"),
        QStringLiteral("/Users/ü/Applications/Ärger & Co.app"), QStringLiteral("/Applications/a%20b.app"),
    };
    for (const QString &p : paths) {
        auto app = std::make_shared<AppInfo>();
        app->setURL(QUrl::fromLocalFile(p));
        EXPECT_EQ(app->path(), p);
        const auto back = AppInfo::initWithCodableDictionary(app->codableDictionary());
        EXPECT_EQ(back->path(), p);
        // The display name key consists of the path without a token, so a changed path would make
        // the cached name unreachable.
        EXPECT_EQ(back->cacheKey(AppInfo::CacheKey::DisplayName), QStringLiteral("DN|") + p);
    }
}

// Each property is replaced as a whole: a reader on another thread sees the old or
// the new value, never a mixture, and never crashes.
TEST(AppInfoSavedForm, PropertiesAreReplacedWhole)
{
    auto app = std::make_shared<AppInfo>();
    // Both versions are created once and shared, because the reader compares pointers: anything
    // other than these two objects or null counts as an error.
    const auto v1 = VersionNumber::newWithSVS(QStringLiteral("1.0"), QStringLiteral("100"));
    const auto v2 = VersionNumber::newWithSVS(QStringLiteral("2.0"), QStringLiteral("200"));
    const QString n1 = QStringLiteral("first name"), n2 = QStringLiteral("a second, longer name");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Tests each property by itself. Name and version are set one after the other, so the reader
    // may rightly see a new version beside an old name, and no check links the two.
    std::thread reader([&] {
        while (!stop.load()) {
            const auto v = app->installedVersion();
            if (v && v != v1 && v != v2) ++bad;
            const QString n = app->filesystemName();
            // The two names differ in length, so a mixture of old and new text could not pass for
            // either. Null is allowed, as the reader may run before the first name is set.
            if (!n.isNull() && n != n1 && n != n2) ++bad;
            (void)app->codableDictionary();
        }
    });
    // Alternates between the two values on every pass. The database record switches between an
    // object and null, so building the dictionary in the reader meets a source record that
    // disappears while it works.
    for (int i = 0; i < 2000; ++i) {
        app->setInstalledVersion(i % 2 ? v1 : v2);
        app->setFilesystemName(i % 2 ? n1 : n2);
        app->setUpdateInfoDB(i % 2 ? std::make_shared<UpdateInfoDB>() : nullptr);
    }
    stop = true;
    // The reader uses the record and the counters of this function, so it must have ended before
    // the result is read and they go out of scope.
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

// The list is written record by record without dictionaries of values; the bytes
// must stay those of the dictionaries written as one property list.
TEST(AppInfoPersistence, ListBytesAreThoseOfTheCodableDictionaries)
{
    auto odd = std::make_shared<AppInfo>();   // nothing set: null texts, distant-past dates
    auto unusual = fullRecord(4);
    // Quotes, "&" and angle brackets show whether the direct writer escapes texts just as the
    // general one does, and the umlauts whether it encodes them alike.
    unusual->setFilesystemName(QStringLiteral("Ünïcode & <markup> \"quoted\""));
    unusual->setInstalledReleaseDate(QDateTime(QDate(1850, 6, 1), QTime(12, 0), Qt::UTC));   // beyond 32-bit seconds
    // Carries 123 milliseconds, which the XML form has no place for; both writers must drop them
    // in the same way.
    unusual->setNewestReleaseDate(QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC));
    // The null entry stands between real records. The writer has to skip it without leaving an
    // empty element, just as the loop below does.
    const QList<std::shared_ptr<AppInfo>> records{fullRecord(1), odd, nullptr, unusual, fullRecord(2)};
    QVariantList dictionaries;
    for (const auto &app : records)
        if (app) dictionaries.append(app->codableDictionary());
    const QByteArray expected = Platform::plistToData(dictionaries, Platform::PlistFormat::XML);
    EXPECT_EQ(AppInfoListFile::serialize(records), expected);
    const QString path = makeTempDir() + QStringLiteral("/savedAppInfo3.plist");
    ASSERT_TRUE(AppInfoListFile::save(records, path));
    EXPECT_EQ(readFile(path), expected);
    // An empty list is still a complete property list with an empty array, not an empty file,
    // which a load would call damaged.
    EXPECT_EQ(AppInfoListFile::serialize({}), Platform::plistToData(QVariantList{}, Platform::PlistFormat::XML));
}

// The saved list is a property list that other readers of the format read too:
// every date has its four-digit year, the distant past included. Lists written
// before, with the distant past as "1-01-01T00:00:00Z", still read.
TEST(AppInfoListFile, OtherReadersOfTheFormatReadTheList)
{
    const QString dir = makeTempDir();
    const QString path = QDir(dir).filePath(AppInfoListFile::kFileName);
    ASSERT_TRUE(AppInfoListFile::save({fullRecord(1), fullRecord(2)}, path));
    const QByteArray written = readFile(path);
    // The records have no newest release date, so the distant past is in the file. The second
    // check rules out the short form of its year.
    EXPECT_TRUE(written.contains("<date>0001-01-01T00:00:00Z</date>"));
    EXPECT_FALSE(written.contains("<date>1-"));

    // Prints one line per record from Python's own property-list reader, which shares no code with
    // the program.
    const ProcessResult python = runProgram(
        QStringLiteral("python3"),
        {QStringLiteral("-c"), QStringLiteral("import plistlib, sys\n"
                                              "records = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                              "for r in records: print(r['bid'], r['nd'].isoformat(), r['id'].isoformat(), len(r['uim']))"),
         path});
    if (python.exitCode == -1) GTEST_SKIP() << "python3 is not installed here";
    ASSERT_EQ(python.exitCode, 0) << python.err.constData();
    // The date under "id" is 1700000000 plus the index, hence 22:13:21 and 22:13:22. The length of
    // the "uim" data comes from a newly built record, which works because the same index gives an
    // archive of the same size.
    EXPECT_EQ(python.out, QByteArray("com.example.app1 0001-01-01T00:00:00 2023-11-14T22:13:21 ")
                              + QByteArray::number(fullRecord(1)->codableDictionary().value("uim").toByteArray().size())
                              + "\ncom.example.app2 0001-01-01T00:00:00 2023-11-14T22:13:22 "
                              + QByteArray::number(fullRecord(2)->codableDictionary().value("uim").toByteArray().size()) + "\n");

    QByteArray older = written;
    older.replace("<date>0001-01-01T00:00:00Z</date>", "<date>1-01-01T00:00:00Z</date>");
    // Makes sure the replacement found something; otherwise the load below would only read the
    // current form again.
    ASSERT_NE(older, written);
    ASSERT_TRUE(writeFile(path, older));
    const auto loaded = AppInfoListFile::load(path);
    ASSERT_EQ(loaded.status, AppInfoListFile::LoadStatus::Loaded);
    ASSERT_EQ(loaded.records.size(), 2);
    EXPECT_EQ(loaded.records[0]->newestReleaseDate(), AppInfo::distantPast());
    // The short year is understood and not counted as a loss, so no copy is made.
    EXPECT_TRUE(loaded.keptCopyPath.isNull());
}

// A list its user cannot read is never replaced: the load leaves it, saves are
// held back (said once), and once it can be read again the first save keeps a copy
// of it before writing the list. The file keeps its permissions throughout.
TEST(AppInfoListFile, AnUnreadableListIsLeftAsItIsUntilItCanBeRead)
{
    // Permission bits do not stop root from reading, so the test needs a run without those rights;
    // when the helper has done that, nothing is left to do here.
    if (reranWithoutRootRights()) return;
    const QString dir = makeTempDir();
    const QString path = QDir(dir).filePath(AppInfoListFile::kFileName);
    ASSERT_TRUE(AppInfoListFile::save({fullRecord(1), fullRecord(2)}, path));
    const QByteArray original = readFile(path);
    const QByteArray encoded = QFile::encodeName(path);
    ASSERT_EQ(::chmod(encoded.constData(), 0), 0);

    // Starts before the load, so that the count of messages below covers the load and all three
    // saves together.
    LogCapture log;
    const auto loaded = AppInfoListFile::load(path);
    EXPECT_EQ(loaded.status, AppInfoListFile::LoadStatus::Unreadable);
    EXPECT_TRUE(loaded.records.isEmpty());
    // Repeated saves have to be refused each time, not just once, and each must report the reason
    // to its caller even though the log mentions it only once.
    for (int i = 0; i < 3; ++i) {
        AppInfoListFile::SaveError error;
        EXPECT_FALSE(AppInfoListFile::save({fullRecord(3)}, path, &error));
        EXPECT_TRUE(error.heldBack);
        EXPECT_EQ(error.errorNumber, EACCES);
    }
    EXPECT_EQ(log.text().count(QStringLiteral("cannot be read")), 1) << log.text().toStdString();
    // No kept copy and no temporary file may appear while saves are held back.
    EXPECT_EQ(fileNames(dir), QStringList{AppInfoListFile::kFileName});
    struct stat st {};
    // The mode is still 0, so neither the load nor the saves changed the permissions in order to
    // get at the file.
    ASSERT_EQ(::stat(encoded.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u);

    ASSERT_EQ(::chmod(encoded.constData(), 0644), 0);
    // The content can be compared only now that reading is allowed again; it shows that the three
    // refused saves wrote nothing.
    EXPECT_EQ(readFile(path), original);
    // The records in the old file were never loaded, so this save would lose them for good. That
    // is why it has to copy the file before replacing it.
    ASSERT_TRUE(AppInfoListFile::save({fullRecord(3)}, path));
    const QStringList names = fileNames(dir);
    ASSERT_EQ(names.size(), 2);
    // The directory holds the list and one copy; the copy is found by the "-kept-" in its name.
    const QString kept = dir + QLatin1Char('/') + names.filter(QStringLiteral("-kept-")).value(0);
    EXPECT_EQ(readFile(kept), original);
    ASSERT_EQ(AppInfoListFile::load(path).records.size(), 1);
    ASSERT_EQ(::stat(encoded.constData(), &st), 0);
    // The list was replaced by a new one but has the 0644 of the file before it.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Readable from now on: saves write without keeping further copies.
    ASSERT_TRUE(AppInfoListFile::save({fullRecord(4)}, path));
    EXPECT_EQ(fileNames(dir).size(), 2);
}

// A save that was cut short leaves its temporary file; the next start removes it.
TEST(AppInfoListFile, ALoadRemovesTheTemporaryFileOfAnInterruptedSave)
{
    const QString dir = makeTempDir();
    const QString path = QDir(dir).filePath(AppInfoListFile::kFileName);
    ASSERT_TRUE(AppInfoListFile::save({fullRecord(1)}, path));
    // The list's own name followed by ".tmp-" and a suffix is what marks the file as a leftover of
    // a save.
    const QString left = path + QStringLiteral(".tmp-5f0a9x");
    ASSERT_TRUE(writeFile(left, "<?xml version=\"1.0\"?><plist><array><dict>"));
    // Sets the access and modification times back by 3600 seconds, so the file looks like the
    // remains of an earlier run and not like a save in progress.
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(left).constData(), old, 0), 0);
    // The one record comes from the complete list; the cut-off leftover is neither read in its
    // place nor a reason to call the list damaged.
    EXPECT_EQ(AppInfoListFile::load(path).records.size(), 1);
    EXPECT_EQ(fileNames(dir), QStringList{AppInfoListFile::kFileName});
}
