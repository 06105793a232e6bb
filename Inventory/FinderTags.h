// Finder tags, label colours and comments of files, kept where the Finder keeps
// them: in extended attributes (under "user." + the Mac name on Linux).
//
//   "com.apple.metadata:_kMDItemUserTags"   binary property list: an array of
//       texts, a tag name alone or the name, a line feed and its colour index
//   "com.apple.FinderInfo"                   32 bytes; the label colour in bits
//       1 to 3 of the big-endian Finder flags at offset 8
//   "com.apple.metadata:kMDItemFinderComment" property list holding the text
//
// Failures are logged and answered with an empty result; nothing throws. Tags
// read are cached per file (entries may be dropped); writing a file's tags
// forgets its entry.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QMap>
#include <QString>
#include <QUrl>

#include <limits>

class TagColor {
public:
    // The index of a tag without colour.
    static constexpr qint64 kNotFound = std::numeric_limits<qint64>::max();

    explicit TagColor(qint64 colorIndex = kNotFound) : m_colorIndex(colorIndex) {}   // initWithColorIndex

    qint64 colorIndex() const { return m_colorIndex; }
    // The label colour of the index; a tag without colour (or an index beyond the
    // labels) answers the colour at index 4.
    QColor color() const;

    bool operator==(const TagColor &other) const { return m_colorIndex == other.m_colorIndex; }

private:
    qint64 m_colorIndex;
};

// Tag name -> colour.
using TagDictionary = QMap<QString, TagColor>;

// The file's tags; empty when it has none or they cannot be read.
TagDictionary tags(const QUrl &fileURL);
// Writes the tags and sets the label colour to that of the last coloured tag
// (indexes 0 to 7; others are kept in the tags but set no label).
void setTags(const QUrl &fileURL, const TagDictionary &tags);
// The path as the attribute calls take it (UTF-8).
QByteArray cPath(const QUrl &fileURL);

// The file's comment, or null.
QString finderComments(const QUrl &fileURL);
// Sets the comment; an empty text removes it. Failures are only logged.
void setFinderComments(const QUrl &fileURL, const QString &comment);
