// The look the package installer takes at a flat package's table of contents
// (its XML text, as it is inflated) before libarchive's reader of flat packages
// (xar) reads it, and the bounds the table is held to.
//
// libarchive reads the whole table as the first entry is read, in one call
// that looks at nothing else, and keeps every entry the table names until then:
// some 400 bytes for each, however short its text ("<file/>", seven bytes, is
// one), and its full path. It builds an entry's path from the pieces of text
// its XML reader hands it for the entry's name, and for every piece it appends
// the path of the folder the entry lies in, a "/" and the piece: a name cut
// into pieces by markup inside it (a comment, a processing instruction,
// character data, an element, a reference, which XML readers hand over as text
// of its own) has its folder's path copied once for each piece. So a table is
// refused that names more entries (and extended attributes), a longer name or
// path, or more bytes of paths in all than the bounds below, each path counted
// as libarchive builds it.
#pragma once

#include "Installation/PrivilegedTools/RequestRules.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <string>
#include <vector>

namespace PackageTableScan {

// The most text a package's table of contents may hold: as many entries as a
// request may bring items (RequestRules::kItemLimit, two million), each at
// eight bytes of text. A real package's table names a few files for each
// component, each entry with its checksums a few hundred bytes: kilobytes in
// all, far below.
inline constexpr quint64 kTableOfContentsLimit = quint64(RequestRules::kItemLimit) * 8;

// The most entries (and extended attributes), bytes of a name, of a path and
// of all paths a table may hold. The most they let through (as many entries as
// may be, and paths of every byte they allow) keeps the reading at some 250 MB
// of memory and a second or two (bench/PackageInstaller_bench); a real
// package's table names tens of entries.
inline constexpr quint64 kTableEntryLimit = 500000;
inline constexpr quint64 kTableNameLimit = 255;             // bytes of a name, as a file system takes it
inline constexpr quint64 kTablePathLimit = 1024;            // bytes of an entry's path
inline constexpr quint64 kTablePathBytesLimit = 16000000;   // bytes of all its entries' paths
// Extended attributes of one entry: libarchive walks an entry's list of them
// to its end for each one it adds, so their time grows with the square of
// their number (100,000 on one entry take 15 seconds, 500,000 minutes). A real
// entry has a handful.
inline constexpr quint64 kTableEntryAttributeLimit = 64;

// Looks at the text of a table of contents piece by piece as it is inflated,
// its state carried from one piece to the next, so that where the text is cut
// changes nothing. It counts the entries the table names (every "file"
// element, at any depth) and their extended attributes (an "ea" element within
// a "file" one, which libarchive keeps some 250 bytes for, counted with the
// entries), the bytes of every name (the text of a "name" element, the text of
// elements inside it too) and each entry's path as libarchive builds it: the
// path of the file it lies in and a "/" for every piece of its name's text
// (its first piece's counted as the entry begins), and the pieces themselves.
// An entry's path is added to the bytes of paths as its element ends.
//
// A piece of a name ends wherever markup comes between its bytes: a comment, a
// processing instruction, the start or the end of character data, an element
// opening or closing (the name's own end too: a second "name" element of the
// same file goes on its path), and a reference ("&amp;", "&#38;") or a line
// break, which make a piece of their own. That is as many pieces as any XML
// reader libarchive may be built with hands over, never fewer. Text is counted
// as it is written: a reference counts as its five bytes, never fewer than it
// stands for. The table is taken as UTF-8 XML: one that begins with anything
// but "<" (another encoding, a byte-order mark), holds a NUL byte, declares
// another encoding or a document type (whose entities could stand for more
// than their text) is refused as well.
class TableOfContentsScan {
public:
    // Looks at the next piece of text: false, with the reason, once the table
    // passes a bound (and for every piece after that).
    bool pass(const unsigned char *text, std::size_t size, QString *why);

private:
    enum class State { Text, Open, TagName, Tag, Quoted, EndTag, Bang, Comment, CharacterData, Instruction };

    bool refuse(const QString &reason);
    bool step(unsigned char c);
    bool tagNameByte(unsigned char c);
    bool opened();
    bool closed();
    // A byte of text within a name; `inReference` where it belongs to a reference.
    bool textOfName(unsigned char c, bool inReference);
    bool nameByte();
    bool pathGrows(quint64 bytes);
    bool declaredEncodingIsUtf8();

    struct OpenFile {
        quint64 outerDepth;   // the elements open around it since the file it lies in
        quint64 path;         // its path as libarchive builds it, so far
        quint64 pieces;       // of its name's text so far
        quint64 attributes;   // its "ea" elements so far
    };
    State m_state = State::Text;
    quint64 m_offset = 0;
    std::string m_local;           // of the element's name being read: its first five bytes after any prefix
    bool m_selfClosing = false;
    unsigned char m_quote = 0;
    int m_matched = 0;             // bytes of the awaited marker seen
    char m_kind = 0;               // after "<!": 'c' a comment, 'd' character data
    bool m_declaring = false;
    QByteArray m_declaration;
    std::vector<OpenFile> m_files; // the files open, outermost first (as deep as a path allows)
    quint64 m_otherDepth = 0;      // other elements open since the innermost file
    quint64 m_nameDepth = 0;       // within a name: its element and those open inside it
    quint64 m_nameBytes = 0;
    bool m_nameOfFile = false;     // the name being read is the innermost file's
    bool m_inPiece = false;        // the last byte was text of a name, and the next one goes on its piece
    bool m_inReference = false;    // within a reference in a name's text
    quint64 m_entries = 0;
    quint64 m_pathBytes = 0;
    QString m_refusal;
};

} // namespace PackageTableScan
