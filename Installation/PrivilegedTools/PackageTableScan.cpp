/*
 * Walks a package's XML table of contents byte by byte and refuses it as soon as it goes past a
 * limit on entries, extended attributes, name lengths or path lengths, or is not plain UTF-8 XML.
 * No tree is built: step() keeps a small state machine, and opened() and closed() keep a stack of
 * the open "file" elements with a running path length for each. Path lengths follow the way
 * libarchive assembles them, repeated folder prefixes included. The first refusal is kept and ends
 * the scan for good.
 */
#include "Installation/PrivilegedTools/PackageTableScan.h"

#include <utility>

namespace PackageTableScan {

bool TableOfContentsScan::pass(const unsigned char *text, std::size_t size, QString *why)
{
    // State lives in members, so the text may come in chunks cut anywhere, even inside a tag.
    // After a refusal no further byte is looked at, and each later call gives the same reason
    // again. True means only that nothing has been refused so far, not that the document is
    // complete.
    for (std::size_t i = 0; m_refusal.isEmpty() && i < size; ++i) step(text[i]);
    if (m_refusal.isEmpty()) return true;
    *why = QStringLiteral("Error - the package's table of contents %1.").arg(m_refusal);
    return false;
}

// Returns false so that a check can refuse and leave in one statement; pass() goes by the stored
// reason, not by that result.
bool TableOfContentsScan::refuse(const QString &reason)
{
    m_refusal = reason;
    return false;
}

bool TableOfContentsScan::step(unsigned char c)
{
    // UTF-16 text has a NUL beside each ASCII character, so it ends here or at the "<" check
    // below, before its bytes could be misread as markup.
    if (c == 0) return refuse(QStringLiteral("holds a NUL byte: it is no UTF-8 text"));
    if (m_offset++ == 0 && c != '<') return refuse(QStringLiteral("does not begin with \"<\": it is no UTF-8 XML text"));
    switch (m_state) {
    case State::Text:
        if (c == '<') {
            // Markup: whatever text follows it begins a piece of its own.
            m_state = State::Open;
            m_inPiece = false;
            m_inReference = false;
            return true;
        }
        if (m_nameDepth == 0) return true;
        if (c == '&') {
            // A reference is a piece of its own, counted by its raw bytes: "&amp;" adds five to
            // the name though it stands for one character.
            m_inReference = true;
            m_inPiece = false;
            return nameByte();
        }
        if (m_inReference && c == ';') {
            m_inReference = false;
            const bool kept = nameByte();
            m_inPiece = false;
            return kept;
        }
        return textOfName(c, m_inReference);
    case State::Open:
        if (c == '/') m_state = State::EndTag;
        else if (c == '!') {
            m_state = State::Bang;
            m_matched = 0;
        } else if (c == '?') {
            m_state = State::Instruction;
            // The offset has already been raised for this byte, so 2 means the "?" is the second
            // byte of the text.
            m_declaring = m_offset == 2;   // the XML declaration, at the very start
            m_declaration.clear();
            m_matched = 0;
        } else {
            m_state = State::TagName;
            m_local.clear();
            return tagNameByte(c);
        }
        return true;
    case State::TagName:
        return tagNameByte(c);
    case State::Tag:
        if (c == '>') return opened();
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::Quoted;
        }
        // Overwritten by each byte outside quotes, so only a "/" right before the ">" closes the
        // element; one inside a quoted value never gets here.
        m_selfClosing = c == '/';
        return true;
    case State::Quoted:
        if (c == m_quote) m_state = State::Tag;
        return true;
    case State::EndTag:
        if (c == '>') {
            m_state = State::Text;
            return closed();
        }
        return true;
    case State::Bang: {
        // "<!--" begins a comment, "<![CDATA[" text; anything else declares.
        if (m_matched == 0) m_kind = c == '-' ? 'c' : c == '[' ? 'd' : 0;
        const char *expected = m_kind == 'c' ? "--" : m_kind == 'd' ? "[CDATA[" : nullptr;
        if (!expected || c != uchar(expected[m_matched])) return refuse(QStringLiteral("declares a document type or entities"));
        if (expected[++m_matched] == '\0') {
            m_state = m_kind == 'c' ? State::Comment : State::CharacterData;
            m_matched = 0;
        }
        return true;
    }
    case State::Comment:
        // The dash count starts at 0 after the opening "<!--", so those dashes cannot also serve
        // as the end: "<!-->" leaves the comment open.
        if (c == '>' && m_matched >= 2) m_state = State::Text;
        m_matched = c == '-' ? m_matched + 1 : 0;
        return true;
    case State::CharacterData:
        // Its text counts as the element's, its closing "]]" too; its end
        // ends the piece.
        if (c == '>' && m_matched >= 2) {
            m_state = State::Text;
            m_inPiece = false;
            return true;
        }
        m_matched = c == ']' ? m_matched + 1 : 0;
        return m_nameDepth > 0 ? textOfName(c, false) : true;
    case State::Instruction:
        if (c == '>' && m_matched == 1) {
            m_state = State::Text;
            return !m_declaring || declaredEncodingIsUtf8();
        }
        m_matched = c == '?' ? 1 : 0;
        if (m_declaring) {
            if (m_declaration.size() >= 256) return refuse(QStringLiteral("begins with an XML declaration longer than 256 bytes"));
            m_declaration += char(c);
        }
        return true;
    }
    return true;
}

// A byte of an element's name; the part after a prefix ("x:file") is what
// libarchive goes by, and all that is kept of it is whether it is "file",
// "name" or "ea".
bool TableOfContentsScan::tagNameByte(unsigned char c)
{
    if (c == '>') return opened();
    if (c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        m_selfClosing = c == '/';
        m_state = State::Tag;
    } else if (c == ':') {
        m_local.clear();
    } else if (m_local.size() <= 4) {
        // Up to five bytes are kept, one more than "file" or "name" has, so that "filename" is
        // held as "filen" and does not pass for "file".
        m_local += char(c);
    }
    return true;
}

bool TableOfContentsScan::opened()
{
    m_state = State::Text;
    const bool closes = std::exchange(m_selfClosing, false);
    if (m_nameDepth > 0) {
        // An element inside a name: its text is the name's.
        if (!closes) ++m_nameDepth;
        return true;
    }
    // Only an "ea" directly inside a "file" counts; with another element open between them
    // m_otherDepth is above 0.
    const bool attribute = m_local == "ea" && !m_files.empty() && m_otherDepth == 0;
    if (m_local == "file" || attribute) {
        if (++m_entries > kTableEntryLimit)
            return refuse(QStringLiteral("names more entries and extended attributes than a package may need (more than %1)")
                              .arg(kTableEntryLimit));
    }
    if (attribute && ++m_files.back().attributes > kTableEntryAttributeLimit)
        return refuse(QStringLiteral("gives an entry more extended attributes than a package may need (more than %1)")
                          .arg(kTableEntryAttributeLimit));
    if (m_local == "file") {
        // Its path begins with the path of the file it lies in and a "/".
        const bool nested = !m_files.empty();
        // Read before push_back(), after which back() is the new entry.
        const quint64 folderPath = nested ? m_files.back().path : 0;
        // m_otherDepth counts the open elements inside the innermost file only, so the outer count
        // is put by here and closed() restores it.
        m_files.push_back({m_otherDepth, 0, 0, 0});
        m_otherDepth = 0;
        if (nested && !pathGrows(folderPath + 1)) return false;
        return !closes || closed();
    }
    if (m_local == "name") {
        m_nameDepth = closes ? 0 : 1;
        m_nameBytes = 0;
        // A name deeper down, such as one inside an "ea", is still held to the name limit but adds
        // nothing to the path.
        m_nameOfFile = !m_files.empty() && m_otherDepth == 0;
        return true;
    }
    if (!closes) ++m_otherDepth;
    return true;
}

// End tags are matched by depth alone, innermost first: the name, then other elements, then the
// file. A file's path length joins the total only here, once it is final. An end tag with nothing
// open changes nothing.
bool TableOfContentsScan::closed()
{
    if (m_nameDepth > 0) {
        --m_nameDepth;
    } else if (m_otherDepth > 0) {
        --m_otherDepth;
    } else if (!m_files.empty()) {
        m_pathBytes += m_files.back().path;
        if (m_pathBytes > kTablePathBytesLimit)
            return refuse(QStringLiteral("holds more bytes of paths than a package may need (more than %1)").arg(kTablePathBytesLimit));
        m_otherDepth = m_files.back().outerDepth;
        m_files.pop_back();
    }
    return true;
}

// A line break is handed over as text of its own by some XML readers: a piece
// by itself.
bool TableOfContentsScan::textOfName(unsigned char c, bool inReference)
{
    if ((c != '\n' && c != '\r') || inReference) return nameByte();
    m_inPiece = false;
    const bool kept = nameByte();
    m_inPiece = false;
    return kept;
}

bool TableOfContentsScan::nameByte()
{
    if (++m_nameBytes > kTableNameLimit) return refuse(QStringLiteral("holds a name longer than %1 bytes").arg(kTableNameLimit));
    const bool begins = !std::exchange(m_inPiece, true);
    if (!m_nameOfFile) return true;
    // Every piece after the first has libarchive copy the path of the file it
    // lies in and a "/" again (the first one's were counted as it began).
    const bool copiesFolder = begins && ++m_files.back().pieces > 1 && m_files.size() > 1;
    // With a folder path of 3 bytes, a file in it starts at 4. The name "d&amp;e" has three
    // pieces: "d" makes 5, "&" adds 1 + 4 for 10, "amp;" makes 14, and "e" adds 5 again for 19.
    return pathGrows(1 + (copiesFolder ? m_files[m_files.size() - 2].path + 1 : 0));
}

bool TableOfContentsScan::pathGrows(quint64 bytes)
{
    m_files.back().path += bytes;
    return m_files.back().path <= kTablePathLimit || refuse(QStringLiteral("holds a path longer than %1 bytes").arg(kTablePathLimit));
}

// Whether the XML declaration names no encoding, or UTF-8.
bool TableOfContentsScan::declaredEncodingIsUtf8()
{
    const qsizetype at = m_declaration.indexOf("encoding");
    if (at < 0) return true;
    QByteArray rest = m_declaration.mid(at + 8).trimmed();
    if (!rest.startsWith('=')) return refuse(QStringLiteral("declares its encoding unreadably"));
    rest = rest.mid(1).trimmed();
    // Looks for the same quote that opens the value; -1 covers both an empty rest and a missing
    // closing quote, and is tested before at(0) is read.
    const qsizetype end = rest.isEmpty() ? -1 : rest.indexOf(rest.at(0), 1);
    if (end < 0 || (rest.at(0) != '"' && rest.at(0) != '\'')) return refuse(QStringLiteral("declares its encoding unreadably"));
    const QByteArray encoding = rest.mid(1, end - 1);
    return encoding.compare("UTF-8", Qt::CaseInsensitive) == 0
           || refuse(QStringLiteral("declares the encoding \"%1\": only UTF-8 is read").arg(QString::fromLatin1(encoding.left(64))));
}

} // namespace PackageTableScan
