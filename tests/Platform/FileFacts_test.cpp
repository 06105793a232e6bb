// Readers of bytes that other programs leave beside files or hand over: Finder
// information, bookmarks, the Info.plist inside an executable and the disk-image
// tool's registry, each at the edges of what it accepts.
#include "Platform/Bookmark.h"
#include "Platform/DiskImages.h"
#include "Platform/EmbeddedInfoPlist.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/FinderInfo.h"
#include "Platform/PropertyList.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Platform;

namespace {

const QString kFinderInfo = QStringLiteral("com.apple.FinderInfo");

// Each call makes its file through a fresh makeTempDir call, so attributes or links that one case
// leaves behind don't reach the next.
QString newFile(const QString &name = QStringLiteral("item"))
{
    const QString path = TestSupport::makeTempDir(QStringLiteral("facts")) + QLatin1Char('/') + name;
    // EXPECT rather than ASSERT: the fatal form returns without a value, which does not compile in
    // a function that returns a QString.
    EXPECT_TRUE(TestSupport::writeFile(path, "x"));
    return path;
}

} // namespace

TEST(ExtendedAttributes, AnEmptyValueIsPresentAndEmpty)
{
    const QString file = newFile();
    ASSERT_TRUE(ExtendedAttributes::write(file, QStringLiteral("com.example.empty"), QByteArray()));
    EXPECT_EQ(ExtendedAttributes::size(file, QStringLiteral("com.example.empty")), 0);
    // Both outputs start with values the call has to replace. A read that succeeded without
    // touching them would leave "stale" and -1 and fail the checks below.
    QByteArray value("stale");
    int error = -1;
    EXPECT_TRUE(ExtendedAttributes::read(file, QStringLiteral("com.example.empty"), &value, &error));
    EXPECT_TRUE(value.isEmpty());
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(ExtendedAttributes::read(file, QStringLiteral("com.example.none"), &value, &error));
    EXPECT_EQ(error, ExtendedAttributes::kAttributeNotFound);

    // Removing: a present and a missing attribute are both gone after it; a missing file is an error.
    EXPECT_TRUE(ExtendedAttributes::remove(file, QStringLiteral("com.example.empty"), &error));
    // Size tells the two states apart: 0 is an attribute that is there but empty, -1 one that is
    // not there.
    EXPECT_EQ(ExtendedAttributes::size(file, QStringLiteral("com.example.empty")), -1);
    EXPECT_TRUE(ExtendedAttributes::remove(file, QStringLiteral("com.example.empty"), &error));
    EXPECT_FALSE(ExtendedAttributes::remove(file + QStringLiteral(".none"), QStringLiteral("com.example.empty"), &error));
    EXPECT_EQ(error, ENOENT);
}

// The flags are the big-endian word at bytes 8 and 9 of 32 bytes; shorter stored
// information counts as padded with zeros, longer as cut at 32.
TEST(FinderInfo, TheFlagsAreReadFromStoredInformationOfAnyLength)
{
    struct Case {
        int storedLength;   // -1: no attribute
        quint16 flags;
    };
    // With 9 bytes stored only the high byte of the flags exists, so 0x12 is joined by a padded
    // zero to 0x1200. With 10 or more both bytes are there and give 0x1234, and with 8 or fewer
    // neither is, which reads as 0 and not as a failure.
    for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{8, 0}, Case{9, 0x1200}, Case{10, 0x1234}, Case{32, 0x1234},
                         Case{40, 0x1234}}) {
        const QString file = newFile();
        // The filler is not zero, so flags read from a wrong offset would show 0x7f, and so would
        // a neighbouring byte lost by the later change. qMax turns the -1 of "no attribute" into
        // an empty array.
        QByteArray stored(qMax(c.storedLength, 0), '\x7f');
        if (c.storedLength > 8) stored[8] = '\x12';
        if (c.storedLength > 9) stored[9] = '\x34';
        if (c.storedLength >= 0) { ASSERT_TRUE(ExtendedAttributes::write(file, kFinderInfo, stored)); }
        // No case expects 0xffff, so flags left unwritten can't pass for a result.
        quint16 flags = 0xffff;
        int error = -1;
        EXPECT_TRUE(finderFlags(file, &flags, &error)) << c.storedLength;
        EXPECT_EQ(flags, c.flags) << c.storedLength;

        // Setting a flag keeps the other bytes; clearing one that is not set writes nothing.
        ASSERT_TRUE(changeFinderFlags(file, 0, FinderFlags::kIsInvisible));
        // The arguments are the flags to set, then those to clear. None of the cases has the
        // invisible flag set, so the stored length must stay as it was: 40 bytes are not cut to
        // 32, 8 are not padded, and a missing attribute is not created.
        EXPECT_EQ(ExtendedAttributes::size(file, kFinderInfo), c.storedLength < 0 ? -1 : c.storedLength) << c.storedLength;
        ASSERT_TRUE(changeFinderFlags(file, FinderFlags::kIsInvisible, 0));
        QByteArray after;
        ASSERT_TRUE(ExtendedAttributes::read(file, kFinderInfo, &after));
        // A change that does write stores exactly 32 bytes: 40 are cut, 8 are kept and followed by
        // 24 zeros, and a missing attribute becomes 32 zeros before the flag is added.
        QByteArray expected = stored.left(32).leftJustified(32, '\0');
        // The flag lies in the high byte of the big-endian word, which is byte 8: 0x12 becomes
        // 0x52, and a padded 0x00 becomes 0x40.
        expected[8] = char(expected[8] | 0x40);
        EXPECT_EQ(after.toHex(), expected.toHex()) << c.storedLength;
    }
}

TEST(Bookmark, OnlyDataOfTheSameItemAndWithinTheLimitResolves)
{
    const QString file = newFile();
    const QString link = QFileInfo(file).path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(file, link));
    struct stat st;
    // lstat looks at the item itself, the same way the bookmark of a link is expected to stand for
    // the link and not for its target.
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    // A bookmark built by hand from the three values that identify an item. The cases below change
    // one of them at a time, so a refusal can be put down to that value.
    const QVariantMap good{{QStringLiteral("path"), file}, {QStringLiteral("device"), qint64(st.st_dev)},
                           {QStringLiteral("inode"), qint64(st.st_ino)}};
    // XML data of exactly the given size: a padding entry fills it up.
    const auto ofSize = [&good](qsizetype size) {
        QVariantMap padded = good;
        padded.insert(QStringLiteral("padding"), QStringLiteral("p"));
        // The base is measured with one letter of padding already in it, hence the + 1 below. If
        // it came to 400 bytes, 65536 would need 65536 - 400 + 1 = 65137 letters. This works
        // because "p" is not escaped in XML, so each letter adds one byte.
        const qsizetype base = plistToData(padded, PlistFormat::XML).size();
        padded.insert(QStringLiteral("padding"), QString(size - base + 1, QLatin1Char('p')));
        const QByteArray data = plistToData(padded, PlistFormat::XML);
        EXPECT_EQ(data.size(), size);
        return data;
    };
    // An invalid QVariant stands for "without this key", which is how the case with no inode is
    // made.
    const auto with = [&good](const QString &key, const QVariant &value) {
        QVariantMap changed = good;
        if (value.isValid()) changed.insert(key, value);
        else changed.remove(key);
        return plistToData(changed, PlistFormat::Binary);
    };
    struct Case {
        const char *name;
        QByteArray data;
        QString path;
    };
    // The data is all made here, while the file and the link are still in place; the swap of the
    // file further down must stay after the loop. The link has an inode of its own, so its path
    // joined with the file's identity must not resolve, although following the link would lead to
    // that very file.
    const std::vector<Case> cases = {
        {"made for the item", bookmarkDataForPath(file), file},
        {"made for the link (not followed)", bookmarkDataForPath(link), link},
        {"65536 bytes", ofSize(65536), file},
        {"65537 bytes", ofSize(65537), QString()},
        {"another inode", with(QStringLiteral("inode"), qint64(st.st_ino) + 1), QString()},
        {"another device", with(QStringLiteral("device"), qint64(st.st_dev) + 1), QString()},
        {"no inode", with(QStringLiteral("inode"), QVariant()), QString()},
        {"the link's path with the file's identity", with(QStringLiteral("path"), link), QString()},
        {"a path not in its plain form", with(QStringLiteral("path"), QFileInfo(file).path() + QStringLiteral("/./item")), QString()},
        {"a relative path", with(QStringLiteral("path"), QStringLiteral("item")), QString()},
        {"no bookmark", QByteArray("garbage"), QString()},
    };
    // QString's == takes null and empty as equal, so an empty path in a case means only that
    // nothing was resolved. The last check of this test asks for null itself.
    for (const Case &c : cases) EXPECT_EQ(pathByResolvingBookmarkData(c.data), c.path) << c.name;
    EXPECT_TRUE(bookmarkDataForPath(QStringLiteral("item")).isEmpty());
    EXPECT_TRUE(bookmarkDataForPath(file + QStringLiteral(".none")).isEmpty());

    // The same path, another item: no longer resolves.
    const QByteArray before = bookmarkDataForPath(file);
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".old")));   // kept, so its inode is not used again
    ASSERT_TRUE(TestSupport::writeFile(file, "y"));
    EXPECT_TRUE(pathByResolvingBookmarkData(before).isNull());
}

namespace {

// A little-endian 64-bit ELF file of section headers only: the null section, the
// names, the Info.plist; laid out as header, names, Info.plist, section table.
struct ElfFile {
    Elf64_Ehdr header{};
    std::vector<Elf64_Shdr> sections;
    // The length is given because the text holds null bytes, at the first of which it would
    // otherwise end. It counts 1 + 9 + 1 + 12 + 1 = 24, which puts ".shstrtab" at offset 1 and
    // "__info_plist" at 11, the numbers layOut() uses as sh_name.
    QByteArray names = QByteArray("\0.shstrtab\0__info_plist\0", 24);
    QByteArray plist = "<plist><dict><key>CFBundleVersion</key><string>7</string></dict></plist>";
    int plistSection = 2;
    int extraSections = 0;   // empty sections put before the Info.plist's

    // Derives all offsets from the sizes of names and plist, so changes to those must come before
    // it, and fields meant to be wrong must be set after it, or they are overwritten. Unchanged,
    // the names start at 64, the Info.plist at 64 + 24 = 88 and the table at 88 + 72 = 160.
    void layOut()
    {
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = ELFCLASS64;
        header.e_ident[EI_DATA] = ELFDATA2LSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_type = ET_EXEC;
        header.e_ehsize = sizeof(Elf64_Ehdr);
        header.e_shentsize = sizeof(Elf64_Shdr);
        // The sections start zeroed and sh_type is not set for any of them, so the Info.plist has
        // to be found by its name alone. The extra ones have name offset 0, which is the empty
        // name.
        sections.assign(size_t(3 + extraSections), Elf64_Shdr{});
        plistSection = 2 + extraSections;
        sections[1].sh_name = 1;
        sections[1].sh_offset = sizeof(Elf64_Ehdr);
        sections[1].sh_size = quint64(names.size());
        Elf64_Shdr &info = sections[size_t(plistSection)];
        info.sh_name = 11;
        info.sh_offset = sections[1].sh_offset + sections[1].sh_size;
        info.sh_size = quint64(plist.size());
        header.e_shoff = info.sh_offset + info.sh_size;
        header.e_shnum = quint16(sections.size());
        header.e_shstrndx = 1;
    }

    QByteArray bytes() const
    {
        // The structures are copied as they lie in memory, so the fields match the little-endian
        // mark in e_ident on a little-endian host.
        QByteArray out(reinterpret_cast<const char *>(&header), sizeof(header));
        out += names;
        out += plist;
        out.resize(qsizetype(header.e_shoff), '\0');
        for (const Elf64_Shdr &s : sections) out.append(reinterpret_cast<const char *>(&s), sizeof(s));
        return out;
    }
};

} // namespace

TEST(EmbeddedInfoPlist, TheSectionIsFoundWithinTheLimitsOfTheFile)
{
    // Must stay a constant expression: the lambdas below use it without capturing it.
    const qsizetype kMiB = 1 << 20;
    struct Case {
        const char *name;
        std::function<void(ElfFile &)> content;   // before the layout
        std::function<void(ElfFile &)> fields;    // after it
        bool found;
        int cut = 0;   // bytes cut from the end of the file
    };
    // Limits are tested in pairs, the largest accepted value and the one after it. With 4096 - 3
    // extra sections the table has 4096 entries and the Info.plist is the last, so the whole table
    // must be searched. Growing names or plist with null bytes leaves the offsets 1 and 11 valid,
    // and the Info.plist still reads, as its text counts up to the first null byte.
    const std::vector<Case> cases = {
        {"plain", {}, {}, true},
        {"32-bit", {}, [](ElfFile &e) { e.header.e_ident[EI_CLASS] = ELFCLASS32; }, false},
        {"big-endian", {}, [](ElfFile &e) { e.header.e_ident[EI_DATA] = ELFDATA2MSB; }, false},
        {"another entry size", {}, [](ElfFile &e) { --e.header.e_shentsize; }, false},
        {"no sections", {}, [](ElfFile &e) { e.header.e_shnum = 0; }, false},
        {"the last section of 4096", [](ElfFile &e) { e.extraSections = 4096 - 3; }, {}, true},
        {"the last section of 4097", [](ElfFile &e) { e.extraSections = 4097 - 3; }, {}, false},
        {"names in the last section",
         {},
         [](ElfFile &e) {
             // From null, names, info the first swap gives names, null, info. The Info.plist thus
             // ends at index 0, so a search that skipped the first entry would miss it.
             std::swap(e.sections[1], e.sections[0]);
             std::swap(e.sections[0], e.sections[2]);   // info, null, names
             e.header.e_shstrndx = 2;
         },
         true},
        {"names past the last section", {}, [](ElfFile &e) { e.header.e_shstrndx = 3; }, false},
        {"a table short by one byte", {}, {}, false, 1},
        {"the names' last without its end", [](ElfFile &e) { e.names.chop(1); }, {}, true},
        {"a name just past the names", {}, [](ElfFile &e) { e.sections[2].sh_name = quint32(e.names.size()); }, false},
        {"names of 1 MiB", [](ElfFile &e) { e.names.resize(kMiB, '\0'); }, {}, true},
        {"names of 1 MiB and a byte", [](ElfFile &e) { e.names.resize(kMiB + 1, '\0'); }, {}, false},
        {"an Info.plist of 1 MiB", [](ElfFile &e) { e.plist.resize(kMiB, '\0'); }, {}, true},
        {"an Info.plist of 1 MiB and a byte", [](ElfFile &e) { e.plist.resize(kMiB + 1, '\0'); }, {}, false},
        {"an empty Info.plist section", {}, [](ElfFile &e) { e.sections[2].sh_size = 0; }, false},
        {"an Info.plist followed by other bytes", [](ElfFile &e) { e.plist += QByteArray("\0<junk", 6); }, {}, true},
    };
    const QString folder = TestSupport::makeTempDir(QStringLiteral("elf"));
    for (const Case &c : cases) {
        ElfFile elf;
        if (c.content) c.content(elf);
        elf.layOut();
        if (c.fields) c.fields(elf);
        QByteArray bytes = elf.bytes();
        bytes.chop(c.cut);
        // All cases overwrite the same path, so each answer has to come from what the file holds
        // at the time of the call.
        const QString path = folder + QStringLiteral("/tool");
        ASSERT_TRUE(TestSupport::writeFile(path, bytes));
        EXPECT_EQ(embeddedInfoPlist(path).value(QStringLiteral("CFBundleVersion")).toString(),
                  c.found ? QStringLiteral("7") : QString())
            << c.name;
    }
    // A file shorter than the ELF header.
    const QString path = folder + QStringLiteral("/short");
    ElfFile elf;
    elf.layOut();
    // 63 bytes, one fewer than the header needs.
    ASSERT_TRUE(TestSupport::writeFile(path, elf.bytes().left(sizeof(Elf64_Ehdr) - 1)));
    EXPECT_TRUE(embeddedInfoPlist(path).isEmpty());
}

// The registry the disk-image tool leaves: images are those "disk*" folders whose
// image.plist can be read; devices are named with or without "/dev/", volumes by
// their path with or without trailing slashes.
TEST(DiskImages, TheRegistryIsReadByItsNamesAndPaths)
{
    const QString registry = TestSupport::makeTempDir(QStringLiteral("images"));
    ASSERT_TRUE(QFile::setPermissions(registry, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    // The slashes at the end must be gone from what registryFolder() returns. The variable holds
    // for the whole process, which is why it is unset at the end.
    qputenv("VELKORA_ATTACHED_IMAGES", QFile::encodeName(registry + QStringLiteral("//")));
    // This folder is not created: a volume is found by the path in its image.plist, not by what is
    // on the disk.
    const QString volume = registry + QStringLiteral("/disk5/Volume");
    // A failed ASSERT in here leaves only the lambda, which has to return void for it to compile;
    // the test itself goes on.
    const auto write = [&registry](const QString &name, const QVariantMap &info) {
        ASSERT_TRUE(QDir().mkpath(registry + QLatin1Char('/') + name));
        ASSERT_TRUE(plistToFile(info, registry + QLatin1Char('/') + name + QStringLiteral("/image.plist"), PlistFormat::XML));
    };
    const auto entity = [](const QString &dev, const QString &path) {
        return QVariantMap{{QLatin1String(DiskImages::kDevEntryKey), dev}, {QLatin1String(DiskImages::kVolumePathKey), path}};
    };
    // The first entity is the whole disk, with an empty volume path. It can be found by its name
    // but must not be the answer to an empty path.
    write(QStringLiteral("disk5"), {{QLatin1String(DiskImages::kImagePathKey), QStringLiteral("/images/a.dmg")},
                                    {QLatin1String(DiskImages::kSystemEntitiesKey),
                                     QVariantList{entity(QStringLiteral("/dev/disk5"), QString()),
                                                  entity(QStringLiteral("/dev/disk5s1"), volume)}}});
    // A readable image.plist in a folder whose name does not begin with "disk". Neither the list,
    // the lookups nor detach may see it.
    write(QStringLiteral("other6"), {{QLatin1String(DiskImages::kSystemEntitiesKey),
                                      QVariantList{entity(QStringLiteral("/dev/disk6s1"), QStringLiteral("/other"))}}});
    ASSERT_TRUE(QDir().mkpath(registry + QStringLiteral("/disk7")));   // still being attached

    // The folder was opened to others: closed again before use.
    EXPECT_EQ(DiskImages::registryFolder(), registry);
    EXPECT_EQ(QFileInfo(registry).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    const QList<DiskImages::AttachedImage> images = DiskImages::attachedImages();
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].imagePath, QStringLiteral("/images/a.dmg"));

    struct Case {
        QString name;
        QString bsdName;   // of the volume found; null: none
    };
    // Only the full "/dev/" is taken off: without its first slash the name matches nothing, and
    // "/dev/" alone leaves no name to look for.
    const std::vector<Case> byName = {
        {QStringLiteral("disk5s1"), QStringLiteral("disk5s1")}, {QStringLiteral("/dev/disk5s1"), QStringLiteral("disk5s1")},
        {QStringLiteral("/dev/disk5"), QStringLiteral("disk5")}, {QStringLiteral("dev/disk5s1"), QString()},
        {QStringLiteral("/dev/"), QString()},                    {QStringLiteral("disk6s1"), QString()},
    };
    for (const Case &c : byName) {
        const auto found = DiskImages::volumeForBSDName(c.name);
        EXPECT_EQ(found ? found->bsdName : QString(), c.bsdName) << c.name.toStdString();
    }
    // Paths are compared in their plain form, so "/." at the end does no harm, and as a whole, so
    // "Volum" does not match "Volume".
    const std::vector<Case> byPath = {
        {volume, QStringLiteral("disk5s1")},           {volume + QStringLiteral("///"), QStringLiteral("disk5s1")},
        {volume + QStringLiteral("/."), QStringLiteral("disk5s1")}, {volume.chopped(1), QString()},
        {QStringLiteral("/other"), QString()},         {QString(), QString()},
    };
    for (const Case &c : byPath) {
        const auto found = DiskImages::volumeForPath(c.name);
        EXPECT_EQ(found ? found->bsdName : QString(), c.bsdName) << c.name.toStdString();
    }
    QString error;
    EXPECT_FALSE(DiskImages::detach(QStringLiteral("disk6s1"), &error));
    EXPECT_FALSE(error.isEmpty());
    // Naming the whole disk detaches the image with all its entities, and its folder leaves the
    // registry.
    EXPECT_TRUE(DiskImages::detach(QStringLiteral("/dev/disk5"), &error));
    EXPECT_FALSE(QFileInfo::exists(registry + QStringLiteral("/disk5")));
    EXPECT_TRUE(QFileInfo::exists(registry + QStringLiteral("/other6")));

    // A registry that is no folder is refused, with the reason.
    const QString file = registry + QStringLiteral("/other6/image.plist");
    // The file is still there because detaching disk5 left other6 alone.
    qputenv("VELKORA_ATTACHED_IMAGES", QFile::encodeName(file));
    // Cleared so that the reason from the failed detach above can't satisfy the check below.
    error.clear();
    EXPECT_TRUE(DiskImages::registryFolder(&error).isNull());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(DiskImages::attachedImages().isEmpty());

    // So is a closed folder of another user (who can be made its owner only by the superuser).
    const QString foreign = TestSupport::makeTempDir(QStringLiteral("foreign"));
    // Closed to others beforehand, so that the owner is the only ground left for refusing it.
    ASSERT_TRUE(QFile::setPermissions(foreign, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    if (::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0) {
        qputenv("VELKORA_ATTACHED_IMAGES", QFile::encodeName(foreign));
        error.clear();
        EXPECT_TRUE(DiskImages::registryFolder(&error).isNull());
        EXPECT_FALSE(error.isEmpty());
    }
    qunsetenv("VELKORA_ATTACHED_IMAGES");
}
