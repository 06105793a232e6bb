/*
 * Reads and writes the tags, label colour and comment of local files through extended attributes.
 * Reading tags first tries a cache keyed by the URL text, then decodes the property list and
 * stores the dictionary for the next caller. Writing tags changes two attributes in turn, the tag
 * list and then the label bits of the Finder flags, and drops the cached entry once the list is
 * written. Comments take the same property list route but are not cached. A URL that is not a
 * local file gives an empty result or is ignored.
 */
#include "Inventory/FinderTags.h"

#include "Marlolib/Marlolib/Log.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/PropertyList.h"
#include "Platform/Workspace.h"

#include <QCache>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <mutex>

using namespace marlo;

namespace {

const QString kTagsAttribute = QStringLiteral("com.apple.metadata:_kMDItemUserTags");
const QString kFinderInfoAttribute = QStringLiteral("com.apple.FinderInfo");
const QString kCommentAttribute = QStringLiteral("com.apple.metadata:kMDItemFinderComment");

constexpr int kFinderInfoSize = 32;
constexpr int kFinderFlagsOffset = 8;
// Label 6 is stored as 6 << 1 = 0x000C. The other flag bits do not belong to the label and must
// survive a write.
constexpr quint16 kLabelMask = 0x000E;

// The process-wide tag cache (entries may be dropped when it is full).
std::mutex g_cacheMutex;
// Each entry has cost 1, so at most 4096 dictionaries are held. Callers hold g_cacheMutex even for
// a lookup, because QCache::object also changes the order of use.
QCache<QString, TagDictionary> &tagCache()
{
    static QCache<QString, TagDictionary> cache(4096);
    return cache;
}

void forgetCachedTags(const QUrl &url)
{
    std::lock_guard lock(g_cacheMutex);
    // The key must be the same url.toString() text that tags() uses, or a stale entry would stay
    // behind.
    tagCache().remove(url.toString());
}

// A leading decimal integer as a Mac text reads it: blanks, a sign and digits;
// 0 when there is none.
qint64 integerValue(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    qsizetype end = i;
    if (end < text.size() && (text.at(end) == u'-' || text.at(end) == u'+')) ++end;
    while (end < text.size() && text.at(end).isDigit() && text.at(end).unicode() < 128) ++end;
    bool ok = false;
    // " 6x" gives 6 and "-2" gives -2. A lone sign, or a number too large for 64 bits, fails here
    // and gives 0.
    const qint64 value = text.mid(i, end - i).toLongLong(&ok);
    return ok ? value : 0;
}

QString describe(const QUrl &url) { return url.toString(); }

} // namespace

QByteArray cPath(const QUrl &fileURL) { return fileURL.toLocalFile().toUtf8(); }

TagDictionary tags(const QUrl &fileURL)
{
    if (!fileURL.isLocalFile()) return {};
    {
        std::lock_guard lock(g_cacheMutex);
        // The dictionary is copied under the lock, since another thread could make the cache
        // delete the object right afterwards. The lock ends with this block, so the file itself is
        // read without it.
        if (const TagDictionary *cached = tagCache().object(fileURL.toString())) return *cached;
    }
    const QString path = fileURL.toLocalFile();
    int error = 0;
    const long long size = Platform::ExtendedAttributes::size(path, kTagsAttribute, &error);
    // A missing attribute or file is an ordinary case and is not logged. These empty answers are
    // not cached, so the attribute is looked up again next time.
    if (size < 1) {
        if (error != Platform::ExtendedAttributes::kAttributeNotFound && error != ENOENT)
            xq_log_level(3, "An error occurred reading the file tags: errno %d", error);
        return {};
    }
    QByteArray bytes;
    if (!Platform::ExtendedAttributes::read(path, kTagsAttribute, &bytes, &error)) {
        xq_log_level(3, "An error occurred reading the file tags: errno %d", error);
        return {};
    }
    QString parseError;
    const QVariant list = Platform::plistFromData(bytes, &parseError);
    if (!list.isValid()) {
        xq_log_level(3, "An error ocurred serializing the file tags: %@", parseError);
        return {};
    }
    const QStringList labels = Platform::Workspace::sharedWorkspace()->fileLabels();
    TagDictionary result;
    for (const QVariant &entry : list.toList()) {
        // "Red", a line feed and "6" give the name Red with index 6. A bare name takes its
        // position among the workspace labels, or kNotFound when it is not one of them. If a name
        // occurs twice, the later entry replaces the earlier.
        const QStringList pieces = entry.toString().split(u'\n');
        const QString &name = pieces.first();
        qint64 index = TagColor::kNotFound;
        if (pieces.size() == 1) {
            const qsizetype labelIndex = labels.indexOf(name);
            if (labelIndex >= 0) index = labelIndex;
        }
        else index = integerValue(pieces.at(1));
        result.insert(name, TagColor(index));
    }
    std::lock_guard lock(g_cacheMutex);
    // The cache owns this copy and deletes it when the entry is dropped or replaced.
    tagCache().insert(fileURL.toString(), new TagDictionary(result));
    return result;
}

// The two attributes are written separately. If the tag list fails, the label and the cache stay
// as they were; if the label fails, the new tags remain on the file. An empty dictionary is
// written as an empty list and clears the label.
void setTags(const QUrl &fileURL, const TagDictionary &tags)
{
    if (!fileURL.isLocalFile()) return;
    const QString path = fileURL.toLocalFile();
    QVariantList texts;
    qint64 label = -1;
    // QMap iterates in key order, so the last coloured tag is the last by name: Blue with 4 and
    // Red with 6 give label 6, whichever was added first.
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        const qint64 index = it.value().colorIndex();
        if (index == TagColor::kNotFound) {
            // Without a number the next read looks the name up among the labels, so a tag named
            // like a label comes back with that label's index.
            texts << it.key();
            continue;
        }
        texts << it.key() + QStringLiteral("\n") + QString::number(index);
        // Only the eight label colours fit the Finder flags.
        if (index >= 0 && index <= 7) label = index;
    }
    QString serialError;
    const QByteArray bytes = Platform::plistToData(texts, Platform::PlistFormat::Binary, &serialError);
    if (bytes.isEmpty()) {
        xq_log_level(3, "An error ocurred whilst serializing the file tags: %@", serialError);
        return;
    }
    int error = 0;
    if (!Platform::ExtendedAttributes::write(path, kTagsAttribute, bytes, &error)) {
        xq_log_level(3, "An error ocurred whilst setting the file tags: errno %d", error);
        return;
    }

    // The whole 32-byte record is written back, so the stored bytes are copied in first. A shorter
    // record is filled up with zeros and a longer one is cut.
    QByteArray info(kFinderInfoSize, '\0');
    QByteArray stored;
    if (Platform::ExtendedAttributes::read(path, kFinderInfoAttribute, &stored, &error))
        info.replace(0, qMin<qsizetype>(stored.size(), kFinderInfoSize), stored.left(kFinderInfoSize));
    else if (error != Platform::ExtendedAttributes::kAttributeNotFound) {
        xq_log_level(3, "An error ocurred reading the xattr com.apple.FinderInfo: errno %d", error);
        // The tag list has already changed, so the cached entry must go even though the label is
        // not set.
        forgetCachedTags(fileURL);
        return;
    }
    auto *flagsBytes = reinterpret_cast<uchar *>(info.data() + kFinderFlagsOffset);
    quint16 flags = qFromBigEndian<quint16>(flagsBytes);
    flags &= quint16(~kLabelMask);
    // Stored flags 0x0402 are masked to 0x0400 and become 0x040C with label 6. Without a label the
    // three bits stay 0.
    if (label >= 0) flags |= quint16((label << 1) & kLabelMask);
    qToBigEndian<quint16>(flags, flagsBytes);
    if (!Platform::ExtendedAttributes::write(path, kFinderInfoAttribute, info, &error))
        xq_log_level(3, "An error occurred whilst setting the xattrcom.apple.FinderInfo: errno %d", error);
    forgetCachedTags(fileURL);
}

QString finderComments(const QUrl &fileURL)
{
    if (!fileURL.isLocalFile()) return QString();
    const QString path = fileURL.toLocalFile();
    int error = 0;
    const long long size = Platform::ExtendedAttributes::size(path, kCommentAttribute, &error);
    if (size < 1) {
        // Unlike in tags(), ENOENT is logged here too.
        if (error != Platform::ExtendedAttributes::kAttributeNotFound)
            xq_log_level(3, "Error: unable to get xattr %@ size errno %d (%@)", kCommentAttribute, error, describe(fileURL));
        return QString();
    }
    QByteArray bytes;
    if (!Platform::ExtendedAttributes::read(path, kCommentAttribute, &bytes, &error)) {
        xq_log_level(3, "Error: getxattr %@ failed errno %d (%@)", kCommentAttribute, error, describe(fileURL));
        return QString();
    }
    const QVariant value = Platform::plistFromData(bytes);
    if (!value.isValid()) {
        xq_log_level(3, "Error: propertyListWithData failed %@ %@", bytes, describe(fileURL));
        return QString();
    }
    return value.toString();
}

void setFinderComments(const QUrl &fileURL, const QString &comment)
{
    if (!fileURL.isLocalFile() || fileURL.toLocalFile().isEmpty()) return;
    const QString path = fileURL.toLocalFile();
    int error = 0;
    bool ok = false;
    QString failure;
    if (comment.isEmpty()) {
        ok = Platform::ExtendedAttributes::remove(path, kCommentAttribute, &error);
    }
    else {
        const QByteArray bytes = Platform::plistToData(comment, Platform::PlistFormat::Binary, &failure);
        // When serialising yields no bytes the write is skipped, so the old comment stays.
        ok = !bytes.isEmpty() && Platform::ExtendedAttributes::write(path, kCommentAttribute, bytes, &error);
    }
    if (!ok) {
        if (failure.isEmpty()) failure = QString::fromLocal8Bit(strerror(error));
        xq_log_level(3, "An error ocurred whilst setting the Finder Comments: %@",
                     QVariantMap{{QStringLiteral("errno"), error}, {QStringLiteral("message"), failure}});
    }
}
