// The data of one entry of a flat package, read as exactly its own bytes.
//
// libarchive's reader of flat packages (xar) hands an entry's data over in
// pieces, each with its offset in the entry, and ends it with an empty piece
// whose offset some versions of the reader (3.6.2, Debian 12's, among them)
// give as the bytes read from the whole package so far, every entry read
// before it counted. archive_read_data() fills the "hole" up to that offset
// with zeros, so an entry read that way grows by all the entries read before
// it. Here the pieces are taken in order, each piece that holds bytes where
// the one before ended; the offset of the empty end is not looked at; and an
// entry that yields more than its table of contents declares is refused as it
// passes the declared size, before the bytes past it are handed on.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace PackageEntryData {

// A piece of an entry's data as the reader hands it over.
struct Piece {
    enum class Kind {
        Bytes,    // `size` bytes at `bytes`, at `offset` in the entry (no bytes at all is a piece too)
        End,      // the entry's data has ended (its offset is not looked at)
        Failed,   // the reader failed: `error` says why
    };
    Kind kind = Kind::End;
    const char *bytes = nullptr;
    qint64 size = 0;
    qint64 offset = 0;
    QString error;
};

// Hands on `size` bytes of the entry: false stops the reading, with the reason in *why.
using TakeBytes = std::function<bool(const char *bytes, qint64 size, QString *why)>;

// Reads an entry's data from `next` (the reader's next piece) into `take`.
// `entry` names it in the reasons; `declared` is the size its table of
// contents declares, or -1 where it declares none. True when the entry was
// read to its end; else false with the reason: the reader's failure ("the
// package could not be read: ..."), a piece that does not begin where the one
// before ended or bytes past the declared size ("Error - ..."), or the reason
// `take` gave.
bool read(const std::function<Piece()> &next, const QString &entry, qint64 declared, const TakeBytes &take, QString *why);

} // namespace PackageEntryData
