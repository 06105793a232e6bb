/*
 * Pulls pieces from the reader in a loop and hands each one on only after checking its offset and
 * size against the count of bytes taken so far.
 */
#include "Installation/PrivilegedTools/PackageEntryData.h"

namespace PackageEntryData {

bool read(const std::function<Piece()> &next, const QString &entry, qint64 declared, const TakeBytes &take, QString *why)
{
    qint64 at = 0;   // the bytes of the entry read so far
    for (;;) {
        const Piece piece = next();
        if (piece.kind == Piece::Kind::End) return true;
        if (piece.kind == Piece::Kind::Failed) {
            *why = QStringLiteral("the package's entry %1 could not be read: %2").arg(entry, piece.error);
            return false;
        }
        // Skipped before the offset check, so an empty piece with an odd offset cannot fail the
        // entry.
        if (piece.size <= 0) continue;
        if (piece.offset != at) {
            *why = QStringLiteral("Error - the package's entry %1 is damaged: a piece of its data begins at byte %2, "
                                  "not where the one before it ended (byte %3).")
                       .arg(entry)
                       .arg(piece.offset)
                       .arg(at);
            return false;
        }
        // Comparing with what remains avoids a sum that could overflow: with 100 declared and 90
        // read, 10 more pass and 11 are refused.
        if (declared >= 0 && piece.size > declared - at) {
            *why = QStringLiteral("Error - the package's entry %1 holds more than its table of contents declares (%2 bytes).")
                       .arg(entry)
                       .arg(declared);
            return false;
        }
        if (!take(piece.bytes, piece.size, why)) return false;
        at += piece.size;
    }
}

} // namespace PackageEntryData
