/*
 * Exercises the four update records in three stages: filling them from a source, storing them as
 * keyed archives, and reusing an archive once it is made. The first tests feed dictionaries, a
 * feed item or raw JSON into the init functions and compare the accessors. The archive tests then
 * send records through archivedDataWithRootObject and unarchivedRecordFromData, comparing fields
 * by index or by stored letter. Hand-built archives and altered KeyedObjects cover what a record
 * must accept or refuse. The last part concerns the field store, which holds the finished archive
 * and has to drop it when a field changes.
 */
#include "DataModel/UpdateInfo.h"

#include "Marlolib/Marlolib/DataHelpers.h"
#include "Platform/KeyedArchive.h"
#include "Platform/PropertyList.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QVariantList>

#include <functional>
#include <limits>

using Platform::KeyedArchive;
using Platform::KeyedObject;

// The size may arrive as text or as a number, and both must end as a qint64 within the signed
// 32-bit range. A result of zero counts as no size, so the field stays an invalid QVariant.
TEST(UpdateInfoMAS, FileSizeBytesIsRead32BitAndKeptOnlyWhenNotZero)
{
    // An invalid given value stands for a key that is missing from the answer.
    struct Case {
        QVariant given;
        QVariant expected;   // invalid: absent
    };
    // Text is read as leading blanks, an optional sign, then digits up to the first other
    // character: "  42 MB" gives 42, and "abc" gives zero and so nothing. Values outside the range
    // are clamped, not wrapped: "2147483648" gives 2147483647. The characters '/' and ':' sit
    // directly before '0' and after '9' in ASCII, so "9/" and ":9" test both edges of the digit
    // check. The real number 1234.9 loses its fraction.
    const std::vector<Case> cases = {
        {QVariant(), QVariant()},
        {QVariant(qint64(0)), QVariant()},
        {QVariant(QStringLiteral("0")), QVariant()},
        {QVariant(QStringLiteral("12345678")), QVariant(qint64(12345678))},
        {QVariant(QStringLiteral("  42 MB")), QVariant(qint64(42))},
        {QVariant(QStringLiteral("99999999999")), QVariant(qint64(2147483647))},
        {QVariant(QStringLiteral("-99999999999")), QVariant(qint64(-2147483648LL))},
        {QVariant(QStringLiteral("2147483646")), QVariant(qint64(2147483646))},
        {QVariant(QStringLiteral("2147483647")), QVariant(qint64(2147483647))},
        {QVariant(QStringLiteral("2147483648")), QVariant(qint64(2147483647))},
        {QVariant(QStringLiteral("21474836470")), QVariant(qint64(2147483647))},
        {QVariant(QStringLiteral("-2147483647")), QVariant(qint64(-2147483647LL))},
        {QVariant(QStringLiteral("-2147483648")), QVariant(qint64(-2147483648LL))},
        {QVariant(QStringLiteral("-2147483649")), QVariant(qint64(-2147483648LL))},
        {QVariant(QStringLiteral("+7")), QVariant(qint64(7))},
        {QVariant(QStringLiteral("0009")), QVariant(qint64(9))},
        {QVariant(QStringLiteral("9/")), QVariant(qint64(9))},
        {QVariant(QStringLiteral(":9")), QVariant()},
        {QVariant(QStringLiteral("/9")), QVariant()},
        {QVariant(qint64(5000000000LL)), QVariant(qint64(2147483647))},
        {QVariant(qint64(2147483647)), QVariant(qint64(2147483647))},
        {QVariant(qint64(2147483648LL)), QVariant(qint64(2147483647))},
        {QVariant(qint64(-2147483648LL)), QVariant(qint64(-2147483648LL))},
        {QVariant(qint64(-2147483649LL)), QVariant(qint64(-2147483648LL))},
        {QVariant(qint64(31337)), QVariant(qint64(31337))},
        {QVariant(1234.9), QVariant(qint64(1234))},
        {QVariant(QStringLiteral("abc")), QVariant()},
    };
    for (const Case &c : cases) {
        QVariantMap answer;
        // Inserting an invalid QVariant would create the key with an empty value, which is a
        // different input from a missing key.
        if (c.given.isValid()) answer.insert(QStringLiteral("fileSizeBytes"), c.given);
        const auto r = UpdateInfoMAS::initWithMASDictionary(answer);
        // The given value is printed on failure because the rows share this one line.
        EXPECT_EQ(r->fileSizeBytes(), c.expected) << c.given.toString().toStdString();
        // Filling a record from a lookup must leave the drop reason unset, whatever the size was.
        EXPECT_FALSE(r->dropReason().isValid());
    }
}

// Values of the expected kind are copied as they are, while a value of another kind leaves a text
// field null instead of being converted: sellerName is given the number 7 and must not become "7".
TEST(UpdateInfoMAS, CopiesTheLookupValuesAndBuildsTheStoreAddress)
{
    // The address in trackViewUrl carries a second "https:" in its query so that the store address
    // can show how many places are replaced.
    QVariantMap answer{
        {QStringLiteral("averageUserRating"), 4.5},
        {QStringLiteral("averageUserRatingForCurrentVersion"), 4.0},
        {QStringLiteral("userRatingCount"), qint64(120)},
        {QStringLiteral("userRatingCountForCurrentVersion"), qint64(12)},
        {QStringLiteral("formattedPrice"), QStringLiteral("Free")},
        {QStringLiteral("trackName"), QStringLiteral("Example")},
        {QStringLiteral("trackViewUrl"), QStringLiteral("https://apps.example.com/app/id1?mt=12&x=https:")},
        {QStringLiteral("sellerName"), qint64(7)},   // not a text: stays absent
        {QStringLiteral("releaseNotes"), QString()},
    };
    const auto r = UpdateInfoMAS::initWithMASDictionary(answer);
    EXPECT_EQ(r->averageUserRating(), QVariant(4.5));
    EXPECT_EQ(r->userRatingCount(), QVariant(qint64(120)));
    EXPECT_EQ(r->averageUserRatingForCurrentVersion(), QVariant(4.0));
    EXPECT_EQ(r->userRatingCountForCurrentVersion(), QVariant(qint64(12)));
    EXPECT_EQ(r->formattedPrice(), QStringLiteral("Free"));
    EXPECT_TRUE(r->sellerName().isNull());
    // The key minimumOsVersion is not in the answer at all, and this ends in the same null text as
    // a value of the wrong kind.
    EXPECT_TRUE(r->minimumOsVersion().isNull());
    // Both occurrences of "https:" become "macappstore:", the one at the end of the query as well
    // as the scheme. Replacing only the prefix would fail here.
    EXPECT_EQ(r->macAppStoreURL(), QStringLiteral("macappstore://apps.example.com/app/id1?mt=12&x=macappstore:"));

    // A record without a trackViewUrl must give a null address, not a bare scheme.
    UpdateInfoMAS empty;
    EXPECT_TRUE(empty.macAppStoreURL().isNull());
}

// The feed gives the size as text, and here it is read over the full 64-bit range, unlike the
// 32-bit store size. Zero and unreadable text again leave the field absent.
TEST(UpdateInfoSparkle, CopiesTheItemAndReadsTheSizeAsInteger)
{
    struct Case {
        QString size;
        QVariant expected;
    };
    // The rows step across both ends of qint64: "9223372036854775808" is one too large and is held
    // at 9223372036854775807. The lowest value is written with numeric_limits because C++ reads
    // the digits before it applies the minus, and 9223372036854775808 does not fit a long long
    // literal. In "--12" the second sign is not a digit, so nothing is read.
    const std::vector<Case> cases = {
        {QString(), QVariant()},
        {QStringLiteral("bytes: 12"), QVariant()},
        {QStringLiteral("0"), QVariant()},
        {QStringLiteral("104857600"), QVariant(qint64(104857600))},
        {QStringLiteral("99999999999999999999"), QVariant(qint64(9223372036854775807LL))},
        {QStringLiteral("9223372036854775806"), QVariant(qint64(9223372036854775806LL))},
        {QStringLiteral("9223372036854775807"), QVariant(qint64(9223372036854775807LL))},
        {QStringLiteral("9223372036854775808"), QVariant(qint64(9223372036854775807LL))},
        {QStringLiteral("9223372036854775810"), QVariant(qint64(9223372036854775807LL))},
        {QStringLiteral("-9223372036854775807"), QVariant(qint64(-9223372036854775807LL))},
        {QStringLiteral("-9223372036854775808"), QVariant(std::numeric_limits<qint64>::min())},
        {QStringLiteral("-9223372036854775809"), QVariant(std::numeric_limits<qint64>::min())},
        {QStringLiteral("\t 12 bytes"), QVariant(qint64(12))},
        {QStringLiteral("--12"), QVariant()},
    };
    for (const Case &c : cases) {
        SparkleFeedItem item;
        item.bundleVersion = QStringLiteral("1203");
        item.shortVersionString = QStringLiteral("1.2.3");
        item.downloadURL = QStringLiteral("https://example.com/a.zip");
        // Deliberately different from bundleVersion, so the check for "1203" below fails if the
        // record takes its bundle version from this member.
        item.versionToCompare = QStringLiteral("9999");
        item.downloadSize = c.size;
        const auto r = UpdateInfoSparkle::initWithSparkleFeedItem(item);
        EXPECT_EQ(r->downloadSize(), c.expected) << c.size.toStdString();
        EXPECT_EQ(r->bundleVersion(), QStringLiteral("1203"));
        EXPECT_EQ(r->shortVersionString(), QStringLiteral("1.2.3"));
        // The item was given no publication date, and the record must keep that as a null text,
        // not an empty one.
        EXPECT_TRUE(r->pubDate().isNull());
    }
}

TEST(UpdateInfoDB, CopiesTheDatabaseKeys)
{
    // The record's accessors have other names than the database keys, so each check below pairs a
    // key with its field: CFBundleVersion, for example, has to arrive in bundleVersion.
    const auto r = UpdateInfoDB::initWithDBDictionary({
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("3.0")},
        {QStringLiteral("CFBundleVersion"), QStringLiteral("300")},
        {QStringLiteral("DuplicateCount"), qint64(2)},
        {QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("(c) Example")},
    });
    EXPECT_EQ(r->shortVersionString(), QStringLiteral("3.0"));
    EXPECT_EQ(r->bundleVersion(), QStringLiteral("300"));
    EXPECT_EQ(r->duplicateCount(), QVariant(qint64(2)));
    EXPECT_EQ(r->humanReadableCopyright(), QStringLiteral("(c) Example"));
    // CFBundleGetInfoString and LSMinimumSystemVersion were left out of the dictionary above, so
    // their fields must be null.
    EXPECT_TRUE(r->getInfoString().isNull());
    EXPECT_TRUE(r->minimumSystemVersion().isNull());
}

// Every key the records read from a peer's answer, pinned by the bytes the peer
// sends: a store lookup and an entry of the product database, read as the
// program reads them.
TEST(UpdateInfo, EveryKeyOfThePeersAnswersReachesItsField)
{
    // The size is quoted text while the counts are plain numbers, so this answer passes through
    // both ways of reading a number.
    const QByteArray lookup = R"({"resultCount":1,"results":[{"kind":"mac-software","bundleId":"com.example.app",)"
                              R"("averageUserRating":4.5,"averageUserRatingForCurrentVersion":3.25,"userRatingCount":120,)"
                              R"("userRatingCountForCurrentVersion":12,"fileSizeBytes":"52428800","formattedPrice":"Free",)"
                              R"("minimumOsVersion":"11.0","releaseNotes":"Fixes","sellerName":"Example Ltd",)"
                              R"("sellerUrl":"https://example.com","trackName":"Example",)"
                              R"("trackViewUrl":"https://apps.example.com/app/id1?mt=12"}]})";
    const QByteArray database = R"([{"CFBundleGetInfoString":"3.0, (c) Example","CFBundleShortVersionString":"3.0",)"
                                R"("CFBundleVersion":"300","DuplicateCount":2,"FileDate1":null,"FileDate2":null,)"
                                R"("LSMinimumSystemVersion":"10.15","NSHumanReadableCopyright":"(c) Example Ltd"}])";
    bool ok = false;
    const QVariantList results = marlo::JSONDictionary(lookup, &ok).value(QStringLiteral("results")).toList();
    ASSERT_TRUE(ok);
    // The list must be known to hold an entry before first() is called, since that call requires a
    // list that is not empty. The ASSERT form leaves the test at this point.
    ASSERT_EQ(results.size(), 1);
    const auto mas = UpdateInfoMAS::initWithMASDictionary(results.first().toMap());
    const QVariantList entries = marlo::JSONArray(database, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(entries.size(), 1);
    const auto db = UpdateInfoDB::initWithDBDictionary(entries.first().toMap());

    // Each row holds the peer's key, the value read and the value expected. The counts go through
    // toLongLong so that the comparison does not depend on which number type the JSON reader
    // produced. fileSizeBytes is compared directly, because the record itself turns the text
    // "52428800" into a qint64.
    const std::pair<const char *, std::pair<QVariant, QVariant>> fields[] = {
        {"averageUserRating", {mas->averageUserRating(), 4.5}},
        {"averageUserRatingForCurrentVersion", {mas->averageUserRatingForCurrentVersion(), 3.25}},
        {"userRatingCount", {mas->userRatingCount().toLongLong(), qint64(120)}},
        {"userRatingCountForCurrentVersion", {mas->userRatingCountForCurrentVersion().toLongLong(), qint64(12)}},
        {"fileSizeBytes", {mas->fileSizeBytes(), qint64(52428800)}},
        {"formattedPrice", {mas->formattedPrice(), QStringLiteral("Free")}},
        {"minimumOsVersion", {mas->minimumOsVersion(), QStringLiteral("11.0")}},
        {"releaseNotes", {mas->releaseNotes(), QStringLiteral("Fixes")}},
        {"sellerName", {mas->sellerName(), QStringLiteral("Example Ltd")}},
        {"sellerUrl", {mas->sellerUrl(), QStringLiteral("https://example.com")}},
        {"trackName", {mas->trackName(), QStringLiteral("Example")}},
        {"trackViewUrl", {mas->trackViewUrl(), QStringLiteral("https://apps.example.com/app/id1?mt=12")}},
        {"CFBundleGetInfoString", {db->getInfoString(), QStringLiteral("3.0, (c) Example")}},
        {"CFBundleShortVersionString", {db->shortVersionString(), QStringLiteral("3.0")}},
        {"CFBundleVersion", {db->bundleVersion(), QStringLiteral("300")}},
        {"DuplicateCount", {db->duplicateCount().toLongLong(), qint64(2)}},
        {"LSMinimumSystemVersion", {db->minimumSystemVersion(), QStringLiteral("10.15")}},
        {"NSHumanReadableCopyright", {db->humanReadableCopyright(), QStringLiteral("(c) Example Ltd")}},
    };
    // The key is printed on a mismatch, which tells the row at fault within the table.
    for (const auto &[key, values] : fields) EXPECT_EQ(values.first, values.second) << key;
}

// Each record comes back from its archive with the same fields, absent ones absent
// and empty texts empty.
TEST(UpdateInfoArchive, EveryRecordRoundTrips)
{
    // The values sit at edges: the largest 32-bit size, an empty text, text outside ASCII with a
    // line break, and a count of zero. Zero set through the setter has to survive, unlike a zero
    // size read from a lookup. Fields not set here check that absence survives too.
    UpdateInfoMAS mas;
    mas.setAverageUserRating(3.75);
    mas.setFileSizeBytes(qint64(2147483647));
    mas.setFormattedPrice(QStringLiteral(""));
    mas.setReleaseNotes(QStringLiteral("• Fixes\n• Ünïcode ✓"));
    mas.setTrackViewUrl(QStringLiteral("https://apps.example.com/app/id1"));
    mas.setUserRatingCount(qint64(0));
    // The enumerator is cast to qint64 because the type of each field is compared below as well as
    // its value.
    mas.setDropReason(qint64(MASDropReasonNeedsNewerOS));
    const auto mas2 = unarchivedRecordFromData<UpdateInfoMAS>(archivedDataWithRootObject(mas));
    // Reading returns a null pointer on refusal, so the test has to stop here before the record is
    // used.
    ASSERT_TRUE(mas2);
    for (std::size_t i = 0; i < UpdateInfoMAS::FieldCount; ++i) {
        EXPECT_EQ(mas2->fields().value(i), mas.fields().value(i)) << UpdateInfoMAS::kFields[i].key;
        // QVariant compares numbers by value across types, so a qint64 that came back as a double
        // could pass the check above. Comparing the type ids closes that gap.
        EXPECT_EQ(mas2->fields().value(i).typeId(), mas.fields().value(i).typeId()) << UpdateInfoMAS::kFields[i].key;
    }
    EXPECT_TRUE(mas2->formattedPrice().isEmpty());
    // A null QString also reports isEmpty, so only the two checks together prove that the empty
    // price did not turn into an absent one.
    EXPECT_FALSE(mas2->formattedPrice().isNull());
    EXPECT_TRUE(mas2->sellerName().isNull());

    SparkleFeedItem item;
    item.bundleVersion = QStringLiteral("500");
    // This is 2 to the power of 53 plus 1, the first positive whole number a double cannot hold.
    // If the size passed through a double on its way, it would come back as 9007199254740992.
    item.downloadSize = QStringLiteral("9007199254740993");
    item.releaseNotes = QStringLiteral("<p>notes</p>");
    const auto sp = UpdateInfoSparkle::initWithSparkleFeedItem(item);
    const auto sp2 = unarchivedRecordFromData<UpdateInfoSparkle>(archivedDataWithRootObject(*sp));
    ASSERT_TRUE(sp2);
    for (std::size_t i = 0; i < UpdateInfoSparkle::FieldCount; ++i)
        EXPECT_EQ(sp2->fields().value(i), sp->fields().value(i)) << UpdateInfoSparkle::kFields[i].key;
    EXPECT_EQ(sp2->downloadSize(), QVariant(qint64(9007199254740993LL)));

    // The second argument, the address, is null on purpose: it must come back null while its
    // neighbours keep their texts, which also shows that the arguments land in the right fields.
    const auto cask = UpdateInfoCask::initWithContents(QStringLiteral("{\"vers\":\"1.0\"}"), QString(),
                                                      QStringLiteral("100"), QStringLiteral("1.0"));
    const auto cask2 = unarchivedRecordFromData<UpdateInfoCask>(archivedDataWithRootObject(*cask));
    ASSERT_TRUE(cask2);
    EXPECT_EQ(cask2->caskfileContents(), QStringLiteral("{\"vers\":\"1.0\"}"));
    EXPECT_TRUE(cask2->caskfileURL().isNull());
    EXPECT_EQ(cask2->recoveredBundleVersion(), QStringLiteral("100"));
    EXPECT_EQ(cask2->recoveredShortVersionString(), QStringLiteral("1.0"));

    // Only two fields are set, so the loop below mostly compares absent values with absent values,
    // which must not come back as empty text or zero.
    UpdateInfoDB db;
    db.setDuplicateCount(qint64(3));
    db.setBundleVersion(QStringLiteral("7"));
    const auto db2 = unarchivedRecordFromData<UpdateInfoDB>(archivedDataWithRootObject(db));
    ASSERT_TRUE(db2);
    for (std::size_t i = 0; i < UpdateInfoDB::FieldCount; ++i)
        EXPECT_EQ(db2->fields().value(i), db.fields().value(i)) << UpdateInfoDB::kFields[i].key;
}

namespace {

// The text of a keyed archive (XML form) as the platform's archiver writes it:
// texts are objects of their own, numbers stand inline in the record.
QByteArray archiveText(const char *className, const QList<QPair<QString, QVariant>> &fields)
{
    // A keyed archive refers to an object by its index in the $objects array, and this builds such
    // a reference.
    auto uid = [](int i) { return QStringLiteral("<dict><key>CF$UID</key><integer>%1</integer></dict>").arg(i); };
    QString record, texts;
    // Index 0 of $objects is "$null" and index 1 is the record, so texts start at 2. After the
    // loop the counter points just past the last text, where the class description stands: with
    // two texts they take 2 and 3, and the class is 4.
    int next = 2;
    for (const auto &[key, value] : fields) {
        record += QStringLiteral("<key>%1</key>").arg(key);
        if (value.typeId() == QMetaType::QString) {
            // The reference and the text must be added in the same step, because a text's index is
            // nothing more than its position in the order of appending.
            record += uid(next++);
            // Escaping keeps the XML well formed when a text contains an ampersand or an angle
            // bracket.
            texts += QStringLiteral("<string>%1</string>").arg(value.toString().toHtmlEscaped());
        } else if (value.typeId() == QMetaType::Double) {
            record += QStringLiteral("<real>%1</real>").arg(value.toDouble());
        } else {
            record += QStringLiteral("<integer>%1</integer>").arg(value.toLongLong());
        }
    }
    // All the parts are passed to a single arg call, which replaces the markers in one pass. With
    // chained calls, a "%2" inside a field's text would itself be replaced. The class name fills
    // %5 in both places, as $classname and as the first entry of $classes.
    const QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>$archiver</key><string>NSKeyedArchiver</string><key>$version</key><integer>100000</integer>"
        "<key>$top</key><dict><key>root</key>%1</dict>"
        "<key>$objects</key><array><string>$null</string><dict>%2<key>$class</key>%3</dict>%4"
        "<dict><key>$classname</key><string>%5</string><key>$classes</key><array><string>%5</string>"
        "<string>NSObject</string></array></dict></array></dict></plist>\n")
        .arg(uid(1), record, uid(next), texts, QLatin1String(className));
    return text.toUtf8();
}

// One field of a stored record: its letter in the archive, a value, and the
// record's own accessors for it.
template <typename Record>
struct StoredField {
    const char *letter;
    QVariant value;
    std::function<QVariant(const Record &)> get;
    std::function<void(Record &, const QVariant &)> set;
};

// The value is made from the accessor's name, so sellerName is stored as "sellerName text". As the
// texts differ between fields, two swapped letters show up as a mismatch. The getter wraps its
// QString in a QVariant to fit the common signature.
#define TEXT_FIELD(R, letter, name, setter) \
    StoredField<R>{letter, QStringLiteral(#name " text"), [](const R &r) { return QVariant(r.name()); }, \
                   [](R &r, const QVariant &v) { r.setter(v.toString()); }}
// Number accessors already return a QVariant and their setters take one, so the value passes
// through without conversion and keeps its type.
#define NUMBER_FIELD(R, letter, value, name, setter) \
    StoredField<R>{letter, QVariant(value), [](const R &r) { return r.name(); }, [](R &r, const QVariant &v) { r.setter(v); }}

// Archives written by other versions read field by field, and a record writes
// each field under the same letter.
template <typename Record>
void checkStoredLetters(const char *className, const std::vector<StoredField<Record>> &fields)
{
    // Several tests of different record types run through this helper, so the class name is
    // attached to each failure.
    SCOPED_TRACE(className);
    // One pass over the list prepares both directions: stored feeds the hand-written archive,
    // while written and expected serve the check of what the record itself writes.
    QList<QPair<QString, QVariant>> stored;
    QVariantMap expected;
    Record written;
    for (const auto &f : fields) {
        stored.append({QString::fromLatin1(f.letter), f.value});
        expected.insert(QString::fromLatin1(f.letter), f.value);
        f.set(written, f.value);
    }
    QString error;
    // Reading direction: the archive is built without the record's own writer, so an error made
    // alike in writing and reading cannot cancel itself out.
    const auto read = unarchivedRecordFromData<Record>(archiveText(className, stored), &error);
    ASSERT_TRUE(read) << error.toStdString();
    for (const auto &f : fields) EXPECT_EQ(f.get(*read), f.value) << f.letter;

    // Writing direction: the bytes are decoded into a plain object, without the record's own
    // reader, so the letters can be seen as stored.
    const auto archived = KeyedArchive::unarchive(archivedDataWithRootObject(written), QString::fromLatin1(className));
    ASSERT_TRUE(archived);
    // The whole maps are compared, so a letter too many fails just as a wrong one does. A new
    // field therefore needs its own row in the caller's list.
    EXPECT_EQ(archived->fields, expected);
}

} // namespace

TEST(UpdateInfoArchive, EveryFieldKeepsItsStoredLetter)
{
    using M = UpdateInfoMAS;
    // The letters run from a to l and continue with n; m is not used. They are the stored format,
    // so changing one would make existing archives read into the wrong field or lose the value.
    checkStoredLetters<M>("UpdateInfoMAS", {
        NUMBER_FIELD(M, "a", 4.5, averageUserRating, setAverageUserRating),
        NUMBER_FIELD(M, "b", 3.25, averageUserRatingForCurrentVersion, setAverageUserRatingForCurrentVersion),
        NUMBER_FIELD(M, "c", qint64(123456), fileSizeBytes, setFileSizeBytes),
        TEXT_FIELD(M, "d", formattedPrice, setFormattedPrice),
        TEXT_FIELD(M, "e", minimumOsVersion, setMinimumOsVersion),
        TEXT_FIELD(M, "f", releaseNotes, setReleaseNotes),
        TEXT_FIELD(M, "g", sellerName, setSellerName),
        TEXT_FIELD(M, "h", sellerUrl, setSellerUrl),
        TEXT_FIELD(M, "i", trackName, setTrackName),
        TEXT_FIELD(M, "j", trackViewUrl, setTrackViewUrl),
        NUMBER_FIELD(M, "k", qint64(120), userRatingCount, setUserRatingCount),
        NUMBER_FIELD(M, "l", qint64(12), userRatingCountForCurrentVersion, setUserRatingCountForCurrentVersion),
        NUMBER_FIELD(M, "n", qint64(3), dropReason, setDropReason),
    });
    using S = UpdateInfoSparkle;
    // Here the letters run from a to i without a gap. The same letter means different fields in
    // different records: c is the size here and the bundle version in the database record.
    checkStoredLetters<S>("UpdateInfoSparkle", {
        TEXT_FIELD(S, "a", bundleVersion, setBundleVersion),
        TEXT_FIELD(S, "b", downloadSignatureDSA, setDownloadSignatureDSA),
        NUMBER_FIELD(S, "c", qint64(104857600), downloadSize, setDownloadSize),
        TEXT_FIELD(S, "d", downloadURL, setDownloadURL),
        TEXT_FIELD(S, "e", minimumSystemVersion, setMinimumSystemVersion),
        TEXT_FIELD(S, "f", pubDate, setPubDate),
        TEXT_FIELD(S, "g", releaseNotes, setReleaseNotes),
        TEXT_FIELD(S, "h", releaseNotesLink, setReleaseNotesLink),
        TEXT_FIELD(S, "i", shortVersionString, setShortVersionString),
    });
    using C = UpdateInfoCask;
    // The letter c is skipped between the address and the recovered bundle version, so the letters
    // cannot be derived from a field's position.
    checkStoredLetters<C>("UpdateInfoCask", {
        TEXT_FIELD(C, "a", caskfileContents, setCaskfileContents),
        TEXT_FIELD(C, "b", caskfileURL, setCaskfileURL),
        TEXT_FIELD(C, "d", recoveredBundleVersion, setRecoveredBundleVersion),
        TEXT_FIELD(C, "e", recoveredShortVersionString, setRecoveredShortVersionString),
    });
    using D = UpdateInfoDB;
    // The refusal tests further down rely on these letters: a, b, c, e and f hold texts, and d
    // holds the only number.
    checkStoredLetters<D>("UpdateInfoDB", {
        TEXT_FIELD(D, "a", getInfoString, setGetInfoString),
        TEXT_FIELD(D, "b", shortVersionString, setShortVersionString),
        TEXT_FIELD(D, "c", bundleVersion, setBundleVersion),
        NUMBER_FIELD(D, "d", qint64(2), duplicateCount, setDuplicateCount),
        TEXT_FIELD(D, "e", minimumSystemVersion, setMinimumSystemVersion),
        TEXT_FIELD(D, "f", humanReadableCopyright, setHumanReadableCopyright),
    });
}

// The archive names the record's class and stores each field under its letter.
TEST(UpdateInfoArchive, ArchiveLayoutNamesTheClassAndLetters)
{
    // Only one of the four fields is set, to show what is written for the others.
    UpdateInfoCask cask;
    cask.setCaskfileURL(QStringLiteral("https://example.com/c.json"));
    const QByteArray data = archivedDataWithRootObject(cask);
    // The first bytes mark a binary property list. The hand-written archives above use the XML
    // form instead, and reading has to take both.
    ASSERT_TRUE(data.startsWith("bplist00"));
    const auto obj = KeyedArchive::unarchive(data, QStringLiteral("UpdateInfoCask"));
    ASSERT_TRUE(obj);
    // Fields without a value are stored under their letters too, so all four keys are expected.
    // The map returns its keys sorted, which is why they can be compared as a list.
    EXPECT_EQ(obj->fields.keys(), (QStringList{"a", "b", "d", "e"}));
    EXPECT_EQ(obj->text(QStringLiteral("b")), QStringLiteral("https://example.com/c.json"));
    // The key a is present, as just checked, but its value is the archive's nil, which decodes to
    // an invalid QVariant.
    EXPECT_FALSE(obj->fields.value(QStringLiteral("a")).isValid());
}

// A record keeps its archive between saves, but every change of a field, text or
// number, set through the record or its field store, makes a new one.
TEST(UpdateInfoArchive, KeptArchiveFollowsEveryChange)
{
    UpdateInfoSparkle sparkle;
    sparkle.setShortVersionString(QStringLiteral("1.0"));
    const QByteArray first = archivedDataWithRootObject(sparkle);
    // With no change in between, the second call must give the same bytes.
    EXPECT_EQ(archivedDataWithRootObject(sparkle), first);

    sparkle.setShortVersionString(QStringLiteral("2.0"));
    const QByteArray second = archivedDataWithRootObject(sparkle);
    // If the setter did not drop the kept archive, the old bytes would be returned and version 1.0
    // would be saved again.
    EXPECT_NE(second, first);
    EXPECT_EQ(unarchivedRecordFromData<UpdateInfoSparkle>(second)->shortVersionString(), QStringLiteral("2.0"));

    // By now the record holds the archive made for "2.0", so this checks that setting a number
    // discards it as setting a text does.
    sparkle.setDownloadSize(qint64(42));
    EXPECT_EQ(unarchivedRecordFromData<UpdateInfoSparkle>(archivedDataWithRootObject(sparkle))->downloadSize(), QVariant(qint64(42)));

    // This goes past the record's setters, so the field store itself has to notice the change. The
    // null text clears the field, and that must reach the new archive.
    sparkle.fields().setText(UpdateInfoSparkle::ShortVersionString, QString());
    EXPECT_TRUE(unarchivedRecordFromData<UpdateInfoSparkle>(archivedDataWithRootObject(sparkle))->shortVersionString().isNull());

    // Setting the same value again is a change too; the archive stays right.
    UpdateInfoDB db;
    // Whether the archive is rebuilt after the second, identical set is not checked; only the
    // bytes have to match.
    db.setBundleVersion(QStringLiteral("5"));
    const QByteArray before = archivedDataWithRootObject(db);
    db.setBundleVersion(QStringLiteral("5"));
    EXPECT_EQ(archivedDataWithRootObject(db), before);
}

// A record made again from the same facts (as a rescan makes it) takes the archive
// its predecessor keeps; any difference of kind or value, or a predecessor
// without a current archive, leaves the archive to be made again.
TEST(UpdateInfoArchive, ARecordMadeAgainFromTheSameValuesTakesTheKeptArchive)
{
    using Set = std::function<void(UpdateInfoSparkle &)>;
    // The facts shared by both records. Each case then alters the new record, the old one, or
    // neither.
    const Set base = [](UpdateInfoSparkle &r) {
        r.setShortVersionString(QStringLiteral("2.0"));
        r.setDownloadURL(QStringLiteral("https://example.com/a.zip"));
        r.setDownloadSize(qint64(5));
    };
    const Set none = [](UpdateInfoSparkle &) {};
    // The last flag is the expected outcome: true when the new record should take over the old
    // archive without encoding anything itself.
    struct Case {
        const char *name;
        Set changeNew;          // applied to the new record after base
        Set changeOldAfter;     // applied to the old record after its archive was made
        bool oldArchived;
        bool adopted;
    };
    // The case with another kind of number sets 5.0 against the stored qint64 5. The two are equal
    // in value, but they are archived as different types, so adopting the old bytes would change
    // the field's type.
    const Case cases[] = {
        {"same values", none, none, true, true},
        {"another text", [](UpdateInfoSparkle &r) { r.setDownloadURL(QStringLiteral("https://example.com/b.zip")); }, none, true, false},
        {"a text gone", [](UpdateInfoSparkle &r) { r.setDownloadURL(QString()); }, none, true, false},
        {"a number of another kind", [](UpdateInfoSparkle &r) { r.setDownloadSize(5.0); }, none, true, false},
        {"the old record never archived", none, none, false, false},
        {"the old record changed since", none, [](UpdateInfoSparkle &r) { r.setReleaseNotes(QStringLiteral("x")); }, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateInfoSparkle old;
        base(old);
        // Asking for the archive is what makes the old record keep one. Where this is skipped, the
        // empty bytes are not compared later, since that case expects no adoption.
        const QByteArray oldArchive = c.oldArchived ? archivedDataWithRootObject(old) : QByteArray();
        // This has to follow the archiving above, so that the old record once had an archive which
        // no longer matches its fields.
        c.changeOldAfter(old);
        UpdateInfoSparkle made;
        base(made);
        c.changeNew(made);
        // Adoption comes after the new record's last change, because a field set later would
        // discard the adopted archive again.
        made.fields().adoptArchiveOf(old.fields());
        bool madeAgain = false;
        // The function passed in runs only if the store has no current archive, so the flag tells
        // whether the bytes were adopted or made.
        const QByteArray bytes = made.fields().archive([&] {
            madeAgain = true;
            return KeyedArchive::archive(made.encodeWithCoder());
        });
        EXPECT_EQ(madeAgain, !c.adopted);
        if (c.adopted) EXPECT_EQ(bytes, oldArchive);
        // Either way the archive is the one of the new record's values.
        EXPECT_EQ(bytes, KeyedArchive::archive(made.encodeWithCoder()));
    }

    // -0.0 and 0.0, and a null and an empty text, are kept apart.
    UpdateInfoSparkle zero, minusZero;
    // 0.0 == -0.0 is true in floating-point comparison, so a plain test for equality would wrongly
    // let one record take the other's archive.
    zero.setDownloadSize(0.0);
    minusZero.setDownloadSize(-0.0);
    // The result is dropped; the call is needed so that this record has an archive to offer.
    // Without it the check would pass for the wrong reason.
    archivedDataWithRootObject(zero);
    minusZero.fields().adoptArchiveOf(zero.fields());
    bool madeAgain = false;
    // The returned "x" is a mere filler, as only the fact that the function was called matters.
    minusZero.fields().archive([&] { madeAgain = true; return QByteArray("x"); });
    EXPECT_TRUE(madeAgain);

    UpdateInfoCask nullText, emptyText;
    // The raw values are placed in the store directly, one for each of the cask's four fields. A
    // null and an empty QString compare equal in Qt, so the store must tell them apart by more
    // than equality.
    nullText.fields().assignAllUnshared({QVariant(QString()), QVariant(), QVariant(), QVariant()});
    emptyText.fields().assignAllUnshared({QVariant(QStringLiteral("")), QVariant(), QVariant(), QVariant()});
    archivedDataWithRootObject(nullText);
    emptyText.fields().adoptArchiveOf(nullText.fields());
    // The flag is still true from the check on zeros and has to be cleared, or the next check
    // could not fail.
    madeAgain = false;
    emptyText.fields().archive([&] { madeAgain = true; return QByteArray("x"); });
    EXPECT_TRUE(madeAgain);
}

// Secure reading: another class at the root, a nested foreign class, or a field of
// the wrong kind refuses the record.
TEST(UpdateInfoArchive, ForeignOrMistypedArchivesAreRefused)
{
    // One valid archive serves as the starting point: the altered copies below differ from this
    // record in a single field, so a refusal can be traced to that change.
    UpdateInfoDB db;
    db.setBundleVersion(QStringLiteral("7"));
    const QByteArray dbData = archivedDataWithRootObject(db);

    QString error;
    // The bytes are valid but name another record's class, so reading must fail and also give a
    // reason. The next call for the Sparkle record leaves the error argument out.
    EXPECT_FALSE(unarchivedRecordFromData<UpdateInfoMAS>(dbData, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(unarchivedRecordFromData<UpdateInfoSparkle>(dbData));

    KeyedObject foreign;
    foreign.className = QStringLiteral("NSTask");
    foreign.fields.insert(QStringLiteral("launchPath"), QStringLiteral("/bin/sh"));
    EXPECT_FALSE(unarchivedRecordFromData<UpdateInfoDB>(KeyedArchive::archive(foreign)));

    // Here the root class is right and the foreign object sits inside field a, so checking the
    // root alone would not be enough.
    KeyedObject nested = db.encodeWithCoder();
    nested.fields.insert(QStringLiteral("a"), QVariant::fromValue(foreign));
    EXPECT_FALSE(unarchivedRecordFromData<UpdateInfoDB>(KeyedArchive::archive(nested)));

    // The letter d is the duplicate count. The text "3" could be converted to a number, but stored
    // archives are held to the exact kind, unlike the lookup answers, where text is accepted for
    // the size.
    KeyedObject textAsNumber = db.encodeWithCoder();
    textAsNumber.fields.insert(QStringLiteral("d"), QStringLiteral("3"));
    EXPECT_FALSE(unarchivedRecordFromData<UpdateInfoDB>(KeyedArchive::archive(textAsNumber)));

    // The opposite direction: c is the bundle version, a text, and the number 7 must not be turned
    // into "7".
    KeyedObject numberAsText = db.encodeWithCoder();
    numberAsText.fields.insert(QStringLiteral("c"), qint64(7));
    EXPECT_FALSE(unarchivedRecordFromData<UpdateInfoDB>(KeyedArchive::archive(numberAsText)));

    KeyedObject listAsText = db.encodeWithCoder();
    listAsText.fields.insert(QStringLiteral("a"), QVariantList{QStringLiteral("x")});
    EXPECT_FALSE(unarchivedRecordFromData<UpdateInfoDB>(KeyedArchive::archive(listAsText)));

    // A correct header with no valid content behind it, and then no bytes at all: both must end in
    // a null result.
    EXPECT_FALSE(unarchivedRecordFromData<UpdateInfoDB>(QByteArray("bplist00garbage")));
    EXPECT_FALSE(unarchivedRecordFromData<UpdateInfoDB>(QByteArray()));
    // A well-formed property list that lacks the structure of a keyed archive, so parsing succeeds
    // and the refusal has to come from the next step.
    const QByteArray plainPlist = Platform::plistToData(QVariantMap{{"a", 1}}, Platform::PlistFormat::Binary);
    EXPECT_FALSE(unarchivedRecordFromData<UpdateInfoDB>(plainPlist));
    // The untouched archive still reads.
    EXPECT_TRUE(unarchivedRecordFromData<UpdateInfoDB>(dbData));
}

namespace {

// Reads `data` both ways: straight from the archive, and from the object the
// archive decodes to; both must answer alike, error texts included.
template <typename Record>
void expectReadAlike(const std::string &what, const QByteArray &data, const QString &expectedError = {})
{
    SCOPED_TRACE(what);
    QString directError, objectError;
    // The direct way, with its own error text, so that neither path can overwrite the other's
    // answer.
    const auto direct = unarchivedRecordFromData<Record>(data, &directError);
    std::shared_ptr<Record> viaObject;
    // The second way has two steps, decoding and then reading the fields. The record is read only
    // if decoding succeeded, so the error text is that of the step that failed.
    if (const auto obj = KeyedArchive::unarchive(data, QString::fromLatin1(Record::kClassName), {}, &objectError))
        viaObject = Record::initWithCoder(*obj, &objectError);
    // Both must succeed or both must fail. The two error texts are printed because one side alone
    // would not show which path disagreed. The ASSERT also protects the use of viaObject below, as
    // direct and viaObject are then null together.
    ASSERT_EQ(bool(direct), bool(viaObject)) << directError.toStdString() << " / " << objectError.toStdString();
    EXPECT_EQ(directError, objectError);
    // An empty expected error means that only agreement is checked, not which answer is given.
    // Cases that must fail for a certain reason pass the text.
    if (!expectedError.isEmpty()) { EXPECT_EQ(directError, expectedError); }
    if (!direct) return;
    for (std::size_t i = 0; i < Record::kFields.size(); ++i) {
        const QVariant a = direct->fields().value(i), b = viaObject->fields().value(i);
        EXPECT_EQ(a, b) << Record::kFields[i].key;
        // Needed besides the value check, because a boolean, a whole number and a real number of
        // the same value compare equal as QVariants.
        EXPECT_EQ(a.typeId(), b.typeId()) << Record::kFields[i].key;
    }
}

} // namespace

// Reading a record straight from its archive answers as decoding the archive's
// object and reading the record from it: the same records, the same refusals,
// and, where several things are wrong, the same first error.
TEST(UpdateInfoArchive, DirectReadingAnswersAsReadingTheDecodedObject)
{
    // The sample covers the states a text can have: set, explicitly null, empty, and not touched
    // at all, as fields a and c are.
    UpdateInfoDB db;
    db.setShortVersionString(QStringLiteral("5.0"));
    db.setDuplicateCount(qint64(2));
    db.setMinimumSystemVersion(QString());
    db.setHumanReadableCopyright(QString(""));   // empty, not absent
    const KeyedObject base = db.encodeWithCoder();
    // Builds an archive from a copy of the base object with some entries changed. Inserting
    // replaces the value of an existing letter and adds an unknown one, and base itself stays as
    // it is for the next case. Keys are read as UTF-8 so that one outside ASCII can be given as
    // bytes.
    auto with = [&base](std::initializer_list<std::pair<const char *, QVariant>> changes) {
        KeyedObject o = base;
        for (const auto &[key, value] : changes) o.fields.insert(QString::fromUtf8(key), value);
        return KeyedArchive::archive(o);
    };
    KeyedObject foreign;
    foreign.className = QStringLiteral("NSTask");
    // Builds the expected refusal text, which names the letter of the field, so a case can pin
    // which of several wrong fields was reported.
    auto kindError = [](const char *key) {
        return QStringLiteral("field \"%1\" of UpdateInfoDB holds a value of another kind").arg(QLatin1String(key));
    };

    expectReadAlike<UpdateInfoDB>("our record", archivedDataWithRootObject(db));
    // The count may be a real number, and a nil under a text's letter is a stored value, not a
    // missing key.
    expectReadAlike<UpdateInfoDB>("real number, nil text",
                                  with({{"d", 2.5}, {"a", QVariant()}}));
    expectReadAlike<UpdateInfoDB>("boolean number", with({{"d", true}}));
    // The keys cover a longer name, one outside ASCII, a capital A that differs from field a only
    // in case, and the empty key. A reader that matched on the first byte or ignored case would
    // put a value in the wrong field.
    expectReadAlike<UpdateInfoDB>("keys of no field are ignored",
                                  with({{"zz", qint64(1)}, {"\xc3\xa9", QStringLiteral("x")}, {"A", qint64(1)}, {"", qint64(1)}}));
    expectReadAlike<UpdateInfoDB>("number as text", with({{"c", qint64(7)}}), kindError("c"));
    expectReadAlike<UpdateInfoDB>("text as number", with({{"d", QStringLiteral("3")}}), kindError("d"));
    // Both f and b are of the wrong kind. The error must name b, which comes first in the order of
    // the fields, although f is listed first here.
    expectReadAlike<UpdateInfoDB>("two wrong: the first field's error", with({{"f", qint64(1)}, {"b", QVariantList{}}}),
                                  kindError("b"));
    expectReadAlike<UpdateInfoDB>("date as text",
                                  with({{"a", QDateTime::fromSecsSinceEpoch(0)}}), kindError("a"));
    expectReadAlike<UpdateInfoDB>("data as text", with({{"e", QByteArray("x")}}), kindError("e"));
    expectReadAlike<UpdateInfoDB>("dictionary as text", with({{"a", QVariantMap{{"k", 1}}}}), kindError("a"));
    // A refused class anywhere wins over a field of the wrong kind before it.
    expectReadAlike<UpdateInfoDB>("wrong kind, then a foreign class",
                                  with({{"a", qint64(1)}, {"z", QVariant::fromValue(foreign)}}),
                                  QStringLiteral("class NSTask is not allowed here"));
    expectReadAlike<UpdateInfoDB>("foreign class in a field", with({{"d", QVariant::fromValue(foreign)}}),
                                  QStringLiteral("class NSTask is not allowed here"));
    // The fields are left as they were and only the class name differs, so the refusal can come
    // from nothing but the class.
    KeyedObject other = base;
    other.className = QStringLiteral("UpdateInfoMAS");
    expectReadAlike<UpdateInfoDB>("root of another record class", KeyedArchive::archive(other),
                                  QStringLiteral("class UpdateInfoMAS is not allowed here"));
    // The archive is parsed as a property list and written again as XML, so the content is the
    // same in the other format.
    expectReadAlike<UpdateInfoDB>("XML form", Platform::plistToData(Platform::plistFromData(archivedDataWithRootObject(db)),
                                                                    Platform::PlistFormat::XML));
    expectReadAlike<UpdateInfoDB>("no archive", Platform::plistToData(QVariantList{qint64(1)}, Platform::PlistFormat::Binary));
    // A binary property list ends in a 32-byte trailer that says where its tables are. Cutting 40
    // bytes removes the whole trailer and some of the data before it.
    expectReadAlike<UpdateInfoDB>("damaged", archivedDataWithRootObject(db).chopped(40));

    // The direct reading works from each record's own table of fields, so the remaining record
    // types need a sample too.
    const std::vector<std::pair<std::string, QByteArray>> others = {
        {"App Store", archivedDataWithRootObject(*UpdateInfoMAS::initWithMASDictionary(
                          {{"averageUserRating", 4.5}, {"userRatingCount", qint64(3)}, {"trackName", "X"}}))},
        {"appcast", archivedDataWithRootObject(*UpdateInfoSparkle::initWithSparkleFeedItem(
                        SparkleFeedItem{.bundleVersion = QStringLiteral("1"), .downloadSize = QStringLiteral("9")}))},
        {"cask", archivedDataWithRootObject(*UpdateInfoCask::initWithContents(QStringLiteral("c"), QString(), QStringLiteral("1"), QString()))},
    };
    // The record type is a template argument and must be fixed at compile time, so the samples are
    // taken by index and not in a loop.
    expectReadAlike<UpdateInfoMAS>(others[0].first, others[0].second);
    expectReadAlike<UpdateInfoSparkle>(others[1].first, others[1].second);
    expectReadAlike<UpdateInfoCask>(others[2].first, others[2].second);
    // A real record of the wrong type, to compare the refusals for a class other than the database
    // record.
    expectReadAlike<UpdateInfoCask>("App Store archive read as a cask", others[0].second);
}

// A record read from an archive is unchanged: it is archived once and that
// archive kept, until a field changes.
TEST(UpdateInfoArchive, ReadRecordIsArchivedOnceUntilChanged)
{
    UpdateInfoSparkle written;
    written.setShortVersionString(QStringLiteral("1.0"));
    written.setDownloadSize(qint64(7));
    const auto read = unarchivedRecordFromData<UpdateInfoSparkle>(archivedDataWithRootObject(written));
    ASSERT_TRUE(read);
    const QByteArray first = archivedDataWithRootObject(*read);
    // Writing the read record again must give the original bytes, so loading and saving alone does
    // not alter a stored archive.
    EXPECT_EQ(first, archivedDataWithRootObject(written));
    // Comparing addresses and not contents proves that no second archive was made, since
    // QByteArray copies share one buffer. The variable first keeps that buffer alive, so a new
    // archive could not land at the same address by chance.
    EXPECT_EQ(archivedDataWithRootObject(*read).constData(), first.constData());   // the kept one

    // The change affects only what the record keeps. The bytes held in first stay as they were,
    // which is what makes the comparison below meaningful.
    read->setShortVersionString(QStringLiteral("2.0"));
    const QByteArray changed = archivedDataWithRootObject(*read);
    EXPECT_NE(changed, first);
    EXPECT_EQ(unarchivedRecordFromData<UpdateInfoSparkle>(changed)->shortVersionString(), QStringLiteral("2.0"));
}
