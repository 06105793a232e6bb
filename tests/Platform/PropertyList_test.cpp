#include "Platform/PropertyList.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <QSize>

using namespace Platform;

namespace {

QVariantMap sampleValue()
{
    QVariantMap inner;
    inner.insert(QStringLiteral("flag"), true);
    inner.insert(QStringLiteral("list"), QVariantList{qint64(1), QStringLiteral("two"), 3.5});
    QVariantMap m;
    m.insert(QStringLiteral("text"), QStringLiteral("Grüße \"quoted\" <tag> & more"));
    m.insert(QStringLiteral("empty"), QString(QLatin1String("")));
    m.insert(QStringLiteral("negative"), qint64(-42));
    m.insert(QStringLiteral("big"), qint64(9007199254740993LL));
    m.insert(QStringLiteral("real"), 0.1);
    m.insert(QStringLiteral("no"), false);
    m.insert(QStringLiteral("date"), QDateTime::fromSecsSinceEpoch(1765688400, Qt::UTC));
    m.insert(QStringLiteral("data"), QByteArray("\x00\x01\xff", 3));
    m.insert(QStringLiteral("inner"), inner);
    m.insert(QStringLiteral("emptyList"), QVariantList{});
    return m;
}

} // namespace

TEST(PropertyList, RoundTripsEveryValueTypeInBothForms)
{
    for (PlistFormat format : {PlistFormat::XML, PlistFormat::Binary}) {
        const QVariantMap value = sampleValue();
        QString error;
        const QByteArray bytes = plistToData(value, format, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        PlistFormat seen;
        const QVariant back = plistFromData(bytes, &error, &seen);
        ASSERT_EQ(back.typeId(), QMetaType::QVariantMap) << error.toStdString();
        EXPECT_EQ(seen, format);
        const QVariantMap m = back.toMap();
        EXPECT_EQ(m, value) << "format " << int(format);
        EXPECT_EQ(m.value(QStringLiteral("negative")).typeId(), QMetaType::LongLong);
        EXPECT_EQ(m.value(QStringLiteral("no")).typeId(), QMetaType::Bool);
        EXPECT_EQ(m.value(QStringLiteral("empty")).typeId(), QMetaType::QString);
    }
}

// Values of compatible types deep inside lists and dictionaries are written in
// their canonical form, and a one-entry "CF$UID" dictionary as a reference.
TEST(PropertyList, WritesNestedCompatibleValuesCanonically)
{
    const QVariantMap value{
        {QStringLiteral("outer"), QVariantList{QVariantMap{{QStringLiteral("int"), int(7)},
                                                           {QStringLiteral("names"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
                                                           {QStringLiteral("real"), 1.5f}}}},
        {QStringLiteral("ref"), QVariantMap{{QStringLiteral("CF$UID"), int(3)}}},
    };
    for (const Platform::PlistFormat format : {Platform::PlistFormat::XML, Platform::PlistFormat::Binary}) {
        const QVariant back = Platform::plistFromData(Platform::plistToData(value, format));
        const QVariantMap inner = back.toMap().value(QStringLiteral("outer")).toList().value(0).toMap();
        EXPECT_EQ(inner.value(QStringLiteral("int")).typeId(), QMetaType::LongLong);
        EXPECT_EQ(inner.value(QStringLiteral("int")).toLongLong(), 7);
        EXPECT_EQ(inner.value(QStringLiteral("names")), QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_EQ(inner.value(QStringLiteral("real")), QVariant(1.5));
        if (format == Platform::PlistFormat::Binary)
            EXPECT_EQ(back.toMap().value(QStringLiteral("ref")), QVariant(QVariantMap{{QStringLiteral("CF$UID"), qint64(3)}}));
    }
}

TEST(PropertyList, RejectsMalformedInput)
{
    const QList<QByteArray> bad = {
        QByteArray(),
        QByteArray("not a plist at all"),
        QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
        QByteArray("bplist00\x01\x02\x03", 11),
    };
    for (const QByteArray &b : bad) {
        QString error;
        EXPECT_FALSE(plistFromData(b, &error).isValid()) << b.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(PropertyList, RefusesValuesThatAreNoPropertyListType)
{
    QString error;
    QVariantMap m;
    m.insert(QStringLiteral("bad"), QVariant::fromValue(QSize(1, 2)));
    EXPECT_TRUE(plistToData(m, PlistFormat::XML, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(PropertyList, WrittenFilesAreReadableByPlistutil)
{
    const QString dir = TestSupport::makeTempDir();
    const QString path = dir + QStringLiteral("/sample.plist");
    ASSERT_TRUE(plistToFile(sampleValue(), path, PlistFormat::Binary));
    QProcess p;
    p.start(QStringLiteral("plistutil"), {QStringLiteral("-i"), path});
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(p.exitCode(), 0);
    const QByteArray xml = p.readAllStandardOutput();
    EXPECT_TRUE(xml.contains("<integer>-42</integer>")) << xml.toStdString();
    const QVariant back = plistFromData(xml);
    EXPECT_EQ(back.toMap(), sampleValue());
}
