// The client's reader of the saved application list.
#include "Client/VKCLIAppInfoReader.h"
#include "Client/VKCLIOutput.h"
#include "DataModel/AppInfoPersistence.h"
#include "Platform/PropertyList.h"
#include "tests/support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// QStringLiteral joins its pieces at compile time, so VELKORA_SOURCE_DIR has to expand to a plain
// string literal.
const QString kFixture = QStringLiteral(VELKORA_SOURCE_DIR "/tests/fixtures/client/savedAppInfo3.plist");

// What one call of the reader leaves behind. The error starts at -1, which no test here expects,
// so a call that forgets to write its error code cannot pass for a success with 0.
struct Read {
    std::unique_ptr<VKCLIAppInfoReader> reader;
    int error = -1;
    QString printed;
};

Read read(const QString &path)
{
    Read r;
    // The sink appends instead of assigning, so a message printed in several pieces is still
    // collected whole.
    VKCLISetOutputSink([&r](const QString &text) { r.printed += text; });
    r.reader = VKCLIAppInfoReader::ReaderForInfoFileAtPath(path, &r.error);
    // The sink holds a reference to the local r. It has to be dropped before the function returns,
    // or later output would write through a dangling reference.
    VKCLISetOutputSink({});
    return r;
}

QString writeList(const QVariant &root)
{
    // The root can be a value of another type than a list, which lets a test store a well-formed
    // property list of the wrong shape. EXPECT is used because the ASSERT macros cannot be used in
    // a function that returns a value.
    const QString path = TestSupport::makeTempDir(QStringLiteral("list")) + QStringLiteral("/savedAppInfo3.plist");
    EXPECT_TRUE(Platform::plistToFile(root, path, Platform::PlistFormat::XML));
    return path;
}

QVariantMap record(const QString &path, const QString &bid, const QDateTime &newestRelease = {})
{
    // The name is the last part of the path, so "/A.app" gives "A.app". The key "nd" is added just
    // for a valid date; without one the record has no such key.
    QVariantMap d{{QStringLiteral("p"), path}, {QStringLiteral("bid"), bid}, {QStringLiteral("n"), path.section(u'/', -1)}};
    if (newestRelease.isValid()) d.insert(QStringLiteral("nd"), newestRelease);
    return d;
}

QStringList names(const VKCLIAppInfoReader &reader, int order)
{
    // The names are collected in the order of the callbacks. An order number that leads to no
    // callback therefore shows up as an empty list.
    QStringList out;
    reader.iterateAppInfoInOrder(order, [&out](const VKCLIAppInfoReader::AppInfoPtr &app) { out << app->filesystemName(); });
    return out;
}

} // namespace

TEST(VKCLIAppInfoReader, ReadsTheSavedListInItsOrders)
{
    const Read r = read(kFixture);
    // This has to stop the test on failure, since the lines below dereference the reader.
    ASSERT_NE(r.reader, nullptr);
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(r.printed.isEmpty());
    // The record without a bundle identifier is left out.
    EXPECT_EQ(names(*r.reader, 0), (QStringList{"Alpha.app", "Store.app", "Steady.app", "Locked.app", "Saver.saver"}));
    // Order 1 gives the names descending: Store, Steady, Saver, Locked, Alpha.
    EXPECT_EQ(names(*r.reader, 1), (QStringList{"Store.app", "Steady.app", "Saver.saver", "Locked.app", "Alpha.app"}));
    // Order 2 is the sequence that the list command prints, with the newest release first.
    EXPECT_EQ(names(*r.reader, 2), (QStringList{"Store.app", "Steady.app", "Alpha.app", "Locked.app", "Saver.saver"}));
    // Numbers just outside 0 to 2 call back for nothing; they do not fall back to one of the known
    // orders.
    EXPECT_TRUE(names(*r.reader, 3).isEmpty());
    EXPECT_TRUE(names(*r.reader, -1).isEmpty());
}

TEST(VKCLIAppInfoReader, ReadsWhatTheEngineSaves)
{
    auto app = std::make_shared<AppInfo>();
    app->setBundleIdentifier(QStringLiteral("com.example.one"));
    app->setURL(QUrl::fromLocalFile(QStringLiteral("/Applications/One.app")));
    app->setFilesystemName(QStringLiteral("One.app"));
    app->setHasUpdate(1);
    const QString path = TestSupport::makeTempDir(QStringLiteral("saved")) + QStringLiteral("/savedAppInfo3.plist");
    // The file is written by the saving code itself and not by hand, so a change of keys on one
    // side alone makes this test fail.
    ASSERT_TRUE(AppInfoListFile::save({app}, path));
    const Read r = read(path);
    ASSERT_NE(r.reader, nullptr);
    // Checked with ASSERT because first() must not be called on an empty list.
    ASSERT_EQ(r.reader->allAppInfos.size(), 1);
    EXPECT_EQ(r.reader->allAppInfos.first()->path(), QStringLiteral("/Applications/One.app"));
    EXPECT_EQ(r.reader->allAppInfos.first()->hasUpdate(), 1);
}

TEST(VKCLIAppInfoReader, Failures)
{
    struct Case {
        const char *what;
        QString path;
        int error;
        QString printed;
    };
    const QString dir = TestSupport::makeTempDir(QStringLiteral("bad"));
    TestSupport::writeFile(dir + QStringLiteral("/garbage.plist"), "not a property list");
    const QDateTime day(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    // Error 2 is a missing file, 1 is content that is no list, whether unparsable or just of the
    // wrong type, and 3 is a repeated path. In the last case the two records of /A.app have
    // different identifiers and another record between them, so the path alone decides and the two
    // need not be neighbours.
    const std::vector<Case> cases = {
        {"missing", dir + QStringLiteral("/none.plist"), 2, QStringLiteral("[FATAL] Didn't find saved file!\n")},
        {"garbage", dir + QStringLiteral("/garbage.plist"), 1, QStringLiteral("[FATAL] File likely corrupt!!\n")},
        {"dictionary at the top", writeList(QVariantMap{{QStringLiteral("p"), QStringLiteral("/x")}}), 1,
         QStringLiteral("[FATAL] File likely corrupt!!\n")},
        {"two records of one path",
         writeList(QVariantList{record(QStringLiteral("/A.app"), QStringLiteral("a")), record(QStringLiteral("/B.app"), QStringLiteral("b"), day),
                                record(QStringLiteral("/A.app"), QStringLiteral("c"))}),
         3, QStringLiteral("[FATAL] Found duplicate entries!!\n")},
    };
    for (const Case &c : cases) {
        const Read r = read(c.path);
        EXPECT_EQ(r.reader, nullptr) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.printed, c.printed) << c.what;
    }
}

TEST(VKCLIAppInfoReader, RecordsWithoutIdentifierDoNotCountAsDuplicates)
{
    // Two entries share /A.app, but the first has no identifier and is dropped before duplicates
    // are looked for. The plain string is skipped as well, which leaves one app and no error 3.
    const Read r = read(writeList(QVariantList{record(QStringLiteral("/A.app"), QString()), record(QStringLiteral("/A.app"), QStringLiteral("a")),
                                               QStringLiteral("not a dictionary")}));
    ASSERT_NE(r.reader, nullptr);
    EXPECT_EQ(r.reader->allAppInfos.size(), 1);
}

TEST(VKCLIAppInfoReader, AnEmptyListCallsNothing)
{
    const Read r = read(writeList(QVariantList{}));
    // An empty list is a valid file: it gives a reader without apps, not a failure.
    ASSERT_NE(r.reader, nullptr);
    for (int order : {0, 1, 2}) EXPECT_TRUE(names(*r.reader, order).isEmpty());
}
