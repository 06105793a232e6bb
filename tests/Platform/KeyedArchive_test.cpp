/*
 * Checks how a KeyedObject becomes an NSKeyedArchiver property list and comes back, and which
 * archives the reader turns away. Two sources feed the tests: sampleRecord() goes through
 * KeyedArchive::archive, while handMadeArchive() puts the object list together itself, so that
 * heavily shared arrays, extreme dates and references at the edge of the list can be tried. Both
 * end in KeyedArchive::unarchive, which takes the expected root class, further class names to
 * accept and a place for an error text. Each test builds its own data, so their order does not
 * matter.
 */
#include "Platform/KeyedArchive.h"
#include "Platform/PropertyList.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>

#include <cmath>
#include <limits>

using Platform::KeyedArchive;
using Platform::KeyedObject;

namespace {

// Holds one field for each kind of value the tests need: text, nothing, integer, real, list, map,
// date and bytes. The date is given in UTC, so the local time zone plays no part. "b" is inserted
// with an invalid QVariant rather than left out, because the round trip tells a field without a
// value from a missing field.
KeyedObject sampleRecord()
{
    KeyedObject o;
    o.className = QStringLiteral("UpdateInfoSparkle");
    o.fields.insert(QStringLiteral("a"), QStringLiteral("1234"));
    o.fields.insert(QStringLiteral("b"), QVariant());                 // archived as nothing
    o.fields.insert(QStringLiteral("c"), qint64(-7));
    o.fields.insert(QStringLiteral("d"), QStringLiteral("1234"));     // same text twice
    o.fields.insert(QStringLiteral("e"), 2.5);
    o.fields.insert(QStringLiteral("f"), QVariantList{QStringLiteral("x"), qint64(1)});
    o.fields.insert(QStringLiteral("g"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}});
    o.fields.insert(QStringLiteral("h"), QDateTime::fromSecsSinceEpoch(1765688400, Qt::UTC));
    o.fields.insert(QStringLiteral("i"), QByteArray("\x01\x02", 2));
    return o;
}

// A reference is a map with the single key "CF$UID", whose number is a position in "$objects".
QVariant uid(qint64 index) { return QVariantMap{{QStringLiteral("CF$UID"), index}}; }

// An archive of a "Thing" whose field "a" holds `value`: a list of the objects
// (after "$null" and the root at 1; classes are appended) built by `objects`,
// which answers the index of the value.
QByteArray handMadeArchive(const std::function<qint64(QVariantList &, const std::function<qint64(const QString &)> &)> &objects)
{
    // Position 1 is held by an empty value until the root can be written, since the root needs the
    // index that `objects` has yet to answer.
    QVariantList list{QStringLiteral("$null"), QVariant()};
    QHash<QString, qint64> classes;
    // Answers the index of a class description and appends it on first use, so a name is listed
    // once however often it is asked for. The call may therefore lengthen `list`: take an index
    // from list.size() after it, not before.
    const auto classRef = [&](const QString &name) {
        if (!classes.contains(name)) {
            list.append(QVariantMap{{QStringLiteral("$classname"), name},
                                    {QStringLiteral("$classes"), QVariantList{name, QStringLiteral("NSObject")}}});
            classes.insert(name, list.size() - 1);
        }
        return classes.value(name);
    };
    const qint64 value = objects(list, classRef);
    // classRef may append here and move the list's storage. That is fine because C++17 evaluates
    // the right side of an assignment before list[1] on the left.
    list[1] = QVariantMap{{QStringLiteral("a"), uid(value)}, {QStringLiteral("$class"), uid(classRef(QStringLiteral("Thing")))}};
    const QVariantMap plist{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                            {QStringLiteral("$version"), qint64(100000)},
                            {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(1)}}},
                            {QStringLiteral("$objects"), list}};
    return Platform::plistToData(plist, Platform::PlistFormat::Binary);
}

// `levels` arrays, each holding the next one twice, around the text "x".
QByteArray sharedArrayArchive(int levels)
{
    // The file grows by one small array per level while the expanded value doubles: 3 levels give
    // 8 copies of "x" when read in full.
    return handMadeArchive([levels](QVariantList &list, const auto &classRef) {
        list.append(QStringLiteral("x"));
        qint64 next = list.size() - 1;
        for (int i = 0; i < levels; ++i) {
            // The argument is built before append runs, so in the first round the NSArray class
            // lands at 3 and the array itself at 4. Reading the size afterwards gives the array's
            // index in either case; the next array is at 5.
            list.append(QVariantMap{{QStringLiteral("NS.objects"), QVariantList{uid(next), uid(next)}},
                                    {QStringLiteral("$class"), uid(classRef(QStringLiteral("NSArray")))}});
            next = list.size() - 1;
        }
        return next;
    });
}

QByteArray dateArchive(double seconds)
{
    // The seconds go in as a raw double, which lets a test store values that no QDateTime could
    // hold.
    return handMadeArchive([seconds](QVariantList &list, const auto &classRef) {
        list.append(QVariantMap{{QStringLiteral("NS.time"), seconds},
                                {QStringLiteral("$class"), uid(classRef(QStringLiteral("NSDate")))}});
        return list.size() - 1;
    });
}

} // namespace

TEST(KeyedArchive, RoundTripKeepsValuesAndNothingStaysNothing)
{
    const KeyedObject in = sampleRecord();
    const QByteArray bytes = KeyedArchive::archive(in);
    QString error;
    const auto out = KeyedArchive::unarchive(bytes, QStringLiteral("UpdateInfoSparkle"), {}, &error);
    ASSERT_TRUE(out) << error.toStdString();
    EXPECT_EQ(*out, in);
    // The two checks belong together: reading "b" as text yields nothing, yet the key is still
    // there.
    EXPECT_FALSE(out->text(QStringLiteral("b")).has_value());
    EXPECT_TRUE(out->fields.contains(QStringLiteral("b")));
    // Archiving the decoded record gives the same bytes again.
    EXPECT_EQ(KeyedArchive::archive(*out), bytes);
}

TEST(KeyedArchive, LayoutIsThePlatformsKeyedArchive)
{
    const QVariantMap plist = Platform::plistFromData(KeyedArchive::archive(sampleRecord())).toMap();
    EXPECT_EQ(plist.value(QStringLiteral("$archiver")).toString(), QStringLiteral("NSKeyedArchiver"));
    EXPECT_EQ(plist.value(QStringLiteral("$version")).toLongLong(), 100000);
    const QVariantList objects = plist.value(QStringLiteral("$objects")).toList();
    ASSERT_FALSE(objects.isEmpty());
    EXPECT_EQ(objects.first().toString(), QStringLiteral("$null"));
    // Follows "$top", "root" and "CF$UID" to the root's position instead of assuming that it is 1.
    const qint64 rootIdx = plist.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root")).toMap().value(QStringLiteral("CF$UID")).toLongLong();
    const QVariantMap root = objects.at(int(rootIdx)).toMap();
    // Index 0 is the "$null" entry checked above, which is how a field without a value is written.
    EXPECT_EQ(root.value(QStringLiteral("b")).toMap().value(QStringLiteral("CF$UID")).toLongLong(), 0);
    // The fields hold references, so equal values mean that "a" and "d" point to the same object:
    // the text "1234" is stored once.
    EXPECT_EQ(root.value(QStringLiteral("a")), root.value(QStringLiteral("d")));
    const qint64 classIdx = root.value(QStringLiteral("$class")).toMap().value(QStringLiteral("CF$UID")).toLongLong();
    EXPECT_EQ(objects.at(int(classIdx)).toMap().value(QStringLiteral("$classname")).toString(), QStringLiteral("UpdateInfoSparkle"));
    // plistutil reads it too.
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/a.plist");
    TestSupport::writeFile(path, KeyedArchive::archive(sampleRecord()));
    QProcess p;
    p.start(QStringLiteral("plistutil"), {QStringLiteral("-i"), path});
    // Also fails when plistutil cannot be started, so the tool has to be installed where the tests
    // run.
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_TRUE(p.readAllStandardOutput().contains("NSKeyedArchiver"));
}

TEST(KeyedArchive, SecureReadingRefusesForeignOrMalformedArchives)
{
    KeyedObject nested = sampleRecord();
    KeyedObject foreign;
    foreign.className = QStringLiteral("SomethingElse");
    foreign.fields.insert(QStringLiteral("x"), QStringLiteral("y"));
    nested.fields.insert(QStringLiteral("z"), QVariant::fromValue(foreign));

    // Starts from a good archive and replaces the root reference with 9999, far past the end of
    // the short object list. The rest stays intact, so the reference is the reason for the
    // refusal.
    QByteArray outOfRange = KeyedArchive::archive(sampleRecord());
    QVariantMap plist = Platform::plistFromData(outOfRange).toMap();
    QVariantMap top;
    top.insert(QStringLiteral("root"), QVariantMap{{QStringLiteral("CF$UID"), qint64(9999)}});
    plist.insert(QStringLiteral("$top"), top);
    outOfRange = Platform::plistToData(plist, Platform::PlistFormat::Binary);

    struct Case {
        const char *what;
        QByteArray data;
        QString rootClass;
    };
    const Case cases[] = {
        {"root of another class", KeyedArchive::archive(sampleRecord()), QStringLiteral("UpdateInfoMAS")},
        {"class not allowed inside", KeyedArchive::archive(nested), QStringLiteral("UpdateInfoSparkle")},
        {"reference out of range", outOfRange, QStringLiteral("UpdateInfoSparkle")},
        {"plain property list", Platform::plistToData(QVariantMap{{QStringLiteral("a"), 1}}, Platform::PlistFormat::Binary), QStringLiteral("UpdateInfoSparkle")},
        {"garbage", QByteArray("bplist00garbage"), QStringLiteral("UpdateInfoSparkle")},
    };
    // A refusal has two halves: no object comes back, and the error text is filled in.
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(KeyedArchive::unarchive(c.data, c.rootClass, {}, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    // The nested class is accepted once it is allowed.
    EXPECT_TRUE(KeyedArchive::unarchive(KeyedArchive::archive(nested), QStringLiteral("UpdateInfoSparkle"), {QStringLiteral("SomethingElse")}));
}

// A reference may name the last object of the list, not one past it.
TEST(KeyedArchive, ReferencesReachTheLastObjectAndNoFurther)
{
    // With `past` 0 the class "Thing" is at 2 and "last" at 3, the end of a list of 4. With `past`
    // 1 the root refers to 4, the first index that does not exist. Asking for the class beforehand
    // matters: otherwise handMadeArchive would append it after "last", and index 4 would be valid.
    for (const auto &[past, readable] : {std::pair{0, true}, std::pair{1, false}}) {
        const QByteArray archive = handMadeArchive([past](QVariantList &list, const auto &classRef) {
            classRef(QStringLiteral("Thing"));
            list.append(QStringLiteral("last"));
            return list.size() - 1 + past;
        });
        QString error;
        const auto decoded = KeyedArchive::unarchive(archive, QStringLiteral("Thing"), {}, &error);
        EXPECT_EQ(bool(decoded), readable) << past << ": " << error.toStdString();
        if (decoded) { EXPECT_EQ(decoded->fields.value(QStringLiteral("a")), QVariant(QStringLiteral("last"))); }
    }
}

TEST(KeyedArchive, TypedReadsReportAWrongKind)
{
    const KeyedObject o = sampleRecord();
    bool wrong = false;
    EXPECT_FALSE(o.text(QStringLiteral("c"), &wrong));
    EXPECT_TRUE(wrong);
    // Cleared by hand before each read that is checked, so a flag left over from the previous read
    // cannot satisfy the test.
    wrong = false;
    EXPECT_FALSE(o.number(QStringLiteral("a"), &wrong));
    EXPECT_TRUE(wrong);
    wrong = false;
    EXPECT_EQ(o.number(QStringLiteral("c"), &wrong)->toLongLong(), -7);
    EXPECT_EQ(*o.text(QStringLiteral("a"), &wrong), QStringLiteral("1234"));
    // A missing field gives nothing but is not a wrong kind. The flag stays false through all
    // three reads since it was last cleared.
    EXPECT_FALSE(o.text(QStringLiteral("missing"), &wrong));
    EXPECT_FALSE(wrong);
}

TEST(KeyedArchive, SharedObjectsAreExpandedOnlyWithinTheBudget)
{
    // A few levels of sharing are read in full.
    const auto small = KeyedArchive::unarchive(sharedArrayArchive(3), QStringLiteral("Thing"));
    ASSERT_TRUE(small);
    QVariant inner = small->fields.value(QStringLiteral("a"));
    // Two steps lead from the outermost of three arrays to the innermost. Taking the second
    // element each time shows that the repeated reference was expanded as well as the first.
    for (int i = 0; i < 2; ++i) inner = inner.toList().value(1);
    EXPECT_EQ(inner.toList(), (QVariantList{QStringLiteral("x"), QStringLiteral("x")}));
    // Forty levels would be 2^40 objects.
    QString error;
    EXPECT_FALSE(KeyedArchive::unarchive(sharedArrayArchive(40), QStringLiteral("Thing"), {}, &error));
    // Checking the wording ties the refusal to the object budget rather than to some other fault
    // in the archive.
    EXPECT_TRUE(error.contains(QLatin1String("too many"))) << error.toStdString();
}

TEST(KeyedArchive, DatesBeyondAnyCalendarRefuseTheArchive)
{
    // A negative time with a fraction lies before the property list epoch: -1.5 seconds must
    // become 1500 milliseconds less than the epoch, with neither the sign nor the half second
    // lost.
    const auto ok = KeyedArchive::unarchive(dateArchive(-1.5), QStringLiteral("Thing"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->fields.value(QStringLiteral("a")).toDateTime(),
              QDateTime::fromMSecsSinceEpoch(Platform::kPlistEpochOffset * 1000 - 1500, Qt::UTC));
    // The first two are finite but far outside what a 64-bit millisecond count can hold. NaN needs
    // its own case because it compares false with any bound, so a check written as "too small or
    // too large" would let it pass.
    for (double bad : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        QString error;
        EXPECT_FALSE(KeyedArchive::unarchive(dateArchive(bad), QStringLiteral("Thing"), {}, &error)) << bad;
        EXPECT_FALSE(error.isEmpty());
    }
}
