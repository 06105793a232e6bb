/*
 * Checks how Finder tags and comments are read from and written to a file's extended attributes.
 * Reading is tested on raw attributes put there by writeAttr, and writing by looking at the raw
 * bytes through readAttr, so an error shared by reader and writer cannot hide. Tags that were
 * found are cached while comments are read afresh, which is why the order of writes and reads
 * matters. Failures show up in the log, watched by a LogCapture that has to exist before the call.
 */
#include "Inventory/FinderTags.h"
#include "Platform/PropertyList.h"
#include "Platform/Workspace.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/xattr.h>

namespace {

QString newFile()
{
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/Item.app");
    EXPECT_TRUE(TestSupport::writeFile(path, "x"));
    return path;
}

// getxattr fails when the value does not fit the buffer, so an attribute above 4096 bytes comes
// back as a null array, just like a missing one.
QByteArray readAttr(const QString &path, const char *name)
{
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, buffer.data(), size_t(buffer.size()));
    return n < 0 ? QByteArray() : buffer.left(n);
}

bool writeAttr(const QString &path, const char *name, const QByteArray &value)
{
    return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

QByteArray tagList(const QStringList &texts)
{
    return Platform::plistToData(QVariant(texts), Platform::PlistFormat::Binary);
}

constexpr qint64 kNone = TagColor::kNotFound;

} // namespace

TEST(FinderTags, AFileWithoutTagsHasNoneAndNothingIsCached)
{
    const QString path = newFile();
    TestSupport::LogCapture log;
    EXPECT_TRUE(tags(QUrl::fromLocalFile(path)).isEmpty());
    EXPECT_TRUE(tags(QUrl::fromLocalFile(path + QStringLiteral(".missing"))).isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("file tags")));
    // Written past setTags, which would clear the cache. The next read still sees Work, so the
    // empty answer from before was not kept.
    ASSERT_TRUE(writeAttr(path, "user.com.apple.metadata:_kMDItemUserTags", tagList({QStringLiteral("Work\n2")})));
    EXPECT_EQ(tags(QUrl::fromLocalFile(path)).value(QStringLiteral("Work")).colorIndex(), 2);
}

TEST(FinderTags, StoredTextsBecomeNamesAndColourIndexes)
{
    const QString path = newFile();
    ASSERT_TRUE(writeAttr(path, "user.com.apple.metadata:_kMDItemUserTags",
                          tagList({QStringLiteral("Work\n6"), QStringLiteral("Red"), QStringLiteral("Project"),
                                   QStringLiteral("Twice\n1"), QStringLiteral("Twice\n3"), QStringLiteral("Odd\nx7")})));
    const TagDictionary t = tags(QUrl::fromLocalFile(path));
    // Red has no number but is itself a label name, so it gets that label's index 6; Project is no
    // label and gets none. The later of the two Twice entries wins. Odd has a second line that is
    // not a number, which gives 0 and not kNone.
    const QMap<QString, qint64> expected = {{QStringLiteral("Work"), 6}, {QStringLiteral("Red"), 6},
                                            {QStringLiteral("Project"), kNone}, {QStringLiteral("Twice"), 3},
                                            {QStringLiteral("Odd"), 0}};
    // Six texts make five names. The size is compared first because value() returns a default
    // TagColor for a name that is absent.
    ASSERT_EQ(t.size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(t.value(it.key()).colorIndex(), it.value()) << it.key().toStdString();
}

TEST(FinderTags, UnreadableTagsAreLoggedAndEmpty)
{
    const QString path = newFile();
    ASSERT_TRUE(writeAttr(path, "user.com.apple.metadata:_kMDItemUserTags", "not a property list"));
    TestSupport::LogCapture log;
    EXPECT_TRUE(tags(QUrl::fromLocalFile(path)).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("An error ocurred serializing the file tags:")));
}

TEST(FinderTags, ColoursComeFromTheLabelList)
{
    const QList<QColor> labels = Platform::Workspace::sharedWorkspace()->fileLabelColors();
    EXPECT_EQ(TagColor(6).color(), labels.at(6));
    // No colour and the out-of-range index 9 both fall back to entry 4 of the label list.
    EXPECT_EQ(TagColor(kNone).color(), labels.at(4));
    EXPECT_EQ(TagColor(9).color(), labels.at(4));
    EXPECT_EQ(Platform::Workspace::sharedWorkspace()->fileLabels().indexOf(QStringLiteral("Red")), 6);
}

// Two tags, one coloured 2: "Alpha\n2" and "Beta"; the Finder information is made
// with the label bits of 2 (byte 9 becomes 0x04) and nothing else.
TEST(FinderTags, WritingTagsSetsTheLabelBits)
{
    const QString path = newFile();
    setTags(QUrl::fromLocalFile(path), {{QStringLiteral("Alpha"), TagColor(2)}, {QStringLiteral("Beta"), TagColor()}});
    const QByteArray list = readAttr(path, "user.com.apple.metadata:_kMDItemUserTags");
    // plistFromData reads XML as well, so the binary form is checked by its header before the
    // content is decoded.
    EXPECT_TRUE(list.startsWith("bplist00"));
    EXPECT_EQ(Platform::plistFromData(list).toStringList(), QStringList({QStringLiteral("Alpha\n2"), QStringLiteral("Beta")}));
    QByteArray info(32, '\0');
    info[9] = 0x04;
    EXPECT_EQ(readAttr(path, "user.com.apple.FinderInfo"), info);
}

// The label is the index shifted left by one bit in byte 9: 5 becomes 0x0A and 7 becomes 0x0E.
// Tags are taken in key order, so B comes after A and decides, unless its index sets no label.
TEST(FinderTags, LabelBitsFollowTheLastColouredTag)
{
    struct Case {
        TagDictionary tags;
        quint8 byte9;
    };
    const Case cases[] = {
        {{{QStringLiteral("A"), TagColor(0)}}, 0x00},
        {{{QStringLiteral("A"), TagColor(1)}}, 0x02},
        {{{QStringLiteral("A"), TagColor(7)}}, 0x0E},
        {{{QStringLiteral("A"), TagColor(3)}, {QStringLiteral("B"), TagColor(5)}}, 0x0A},
        {{{QStringLiteral("A"), TagColor(5)}, {QStringLiteral("B"), TagColor(9)}}, 0x0A},   // 9 sets no label
        {{{QStringLiteral("A"), TagColor(3)}, {QStringLiteral("B"), TagColor(0)}}, 0x00},   // 0 is a label: none
        {{{QStringLiteral("A"), TagColor(9)}}, 0x00},
        {{}, 0x00},
    };
    for (const Case &c : cases) {
        const QString path = newFile();
        setTags(QUrl::fromLocalFile(path), c.tags);
        const QByteArray info = readAttr(path, "user.com.apple.FinderInfo");
        // Even an empty dictionary leaves a full 32-byte record. The size must be certain before
        // byte 9 is read, hence the ASSERT.
        ASSERT_EQ(info.size(), 32);
        EXPECT_EQ(quint8(info.at(9)), c.byte9) << (c.tags.isEmpty() ? std::string() : c.tags.firstKey().toStdString());
    }
}

TEST(FinderTags, OtherFinderInformationIsKept)
{
    const QString path = newFile();
    // Eight bytes of text, two flag bytes and 22 filler bytes make 32. Label 6 is stored as 0x0C
    // in byte 9; a tag without colour clears it, while 0x01 in byte 8 and the non-zero filler must
    // survive.
    QByteArray info("TEXTMACS", 8);
    info += QByteArray::fromHex("010C");   // a flag bit and label 6
    info += QByteArray(22, '\x5A');
    ASSERT_EQ(info.size(), 32);
    ASSERT_TRUE(writeAttr(path, "user.com.apple.FinderInfo", info));
    setTags(QUrl::fromLocalFile(path), {{QStringLiteral("Plain"), TagColor()}});
    QByteArray expected = info;
    expected[9] = 0x00;
    EXPECT_EQ(readAttr(path, "user.com.apple.FinderInfo"), expected);
}

TEST(FinderTags, WritingForgetsTheCachedTags)
{
    const QString path = newFile();
    const QUrl url = QUrl::fromLocalFile(path);
    setTags(url, {{QStringLiteral("First"), TagColor(1)}});
    // This read fills the cache, which the next step depends on: without it the attribute changed
    // below would be read directly.
    EXPECT_TRUE(tags(url).contains(QStringLiteral("First")));
    // Changed behind our back: the cached answer stays.
    ASSERT_TRUE(writeAttr(path, "user.com.apple.metadata:_kMDItemUserTags", tagList({QStringLiteral("Other")})));
    EXPECT_TRUE(tags(url).contains(QStringLiteral("First")));
    setTags(url, {{QStringLiteral("Second"), TagColor()}});
    // First and Other are both gone: setTags replaces the stored list instead of adding to it.
    EXPECT_EQ(tags(url).keys(), QStringList({QStringLiteral("Second")}));
}

TEST(FinderTags, CommentsRoundTripAndClear)
{
    const QString path = newFile();
    const QUrl url = QUrl::fromLocalFile(path);
    TestSupport::LogCapture log;
    EXPECT_TRUE(finderComments(url).isNull());
    setFinderComments(url, QStringLiteral("https://example.com/download\nkeep 2.x"));
    EXPECT_EQ(finderComments(url), QStringLiteral("https://example.com/download\nkeep 2.x"));
    EXPECT_EQ(Platform::plistFromData(readAttr(path, "user.com.apple.metadata:kMDItemFinderComment")).toString(),
              QStringLiteral("https://example.com/download\nkeep 2.x"));
    // Any property-list form is read.
    ASSERT_TRUE(writeAttr(path, "user.com.apple.metadata:kMDItemFinderComment",
                          Platform::plistToData(QStringLiteral("from XML"), Platform::PlistFormat::XML)));
    // The new text appears although the attribute was changed directly and the comment had been
    // read before, so comments are not cached as tags are.
    EXPECT_EQ(finderComments(url), QStringLiteral("from XML"));
    setFinderComments(url, QString());
    EXPECT_TRUE(finderComments(url).isNull());
    // Covers the whole sequence, including the read without an attribute and the clearing with a
    // null string: neither counts as an error.
    EXPECT_FALSE(log.contains(QStringLiteral("Error")));
}

TEST(FinderTags, CommentFailuresAreOnlyLogged)
{
    const QString path = newFile();
    ASSERT_TRUE(writeAttr(path, "user.com.apple.metadata:kMDItemFinderComment", "garbage"));
    TestSupport::LogCapture log;
    EXPECT_TRUE(finderComments(QUrl::fromLocalFile(path)).isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: propertyListWithData failed")));
    // Writing to a missing file gives the caller no exception to handle; the failure is visible in
    // the log.
    setFinderComments(QUrl::fromLocalFile(path + QStringLiteral(".missing")), QStringLiteral("note"));
    EXPECT_TRUE(log.contains(QStringLiteral("An error ocurred whilst setting the Finder Comments:")));
}
