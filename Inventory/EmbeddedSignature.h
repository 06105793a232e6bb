// The code signature embedded in a Mach-O executable, read by our own parser.
//
// The walk: the Mach-O header (thin, or the first slice of a 32-bit fat file that
// carries a signature) -> the LC_CODE_SIGNATURE load command -> the SuperBlob
// (magic 0xfade0cc0) -> its CodeDirectory (0xfade0c02: identifier, team identifier,
// hashes), entitlements (0xfade7171) and CMS wrapper (0xfade0b01). The CMS part is
// parsed with OpenSSL for the certificates, the signing-time attribute and the
// time stamp of an attached time-stamp token.
//
// Every offset and length is checked against the bytes actually present; damaged
// or hostile input gives "no signature" (present == false), never a crash.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct SignatureCertificate {
    QString commonName;
    QString organizationalUnit;
    QString issuerCommonName;
    QByteArray der;
};

struct CodeDirectoryInfo {
    quint32 version = 0;
    quint32 flags = 0;
    quint32 hashOffset = 0;
    quint32 nSpecialSlots = 0;
    quint32 nCodeSlots = 0;
    quint64 codeLimit = 0;
    quint8 hashSize = 0;
    quint8 hashType = 0;
    quint8 pageSizeLog2 = 0;
    QString identifier;
    QString teamIdentifier;      // empty when the directory has none
    QByteArray bytes;            // the whole CodeDirectory blob

    // The hash stored in a slot: code slots count from 0, special slots are
    // negative (-1 Info.plist, -2 requirements, -3 resource directory, -5
    // entitlements). Empty when the slot does not exist.
    QByteArray slotHash(int slot) const;
};

struct EmbeddedSignature {
    bool present = false;          // a SuperBlob with a readable CodeDirectory was found
    qint64 sliceOffset = 0;        // where the signed Mach-O image starts in the file
    qint64 signatureOffset = 0;    // file offset of the SuperBlob
    CodeDirectoryInfo codeDirectory;
    QByteArray entitlements;       // the XML property list text, when present
    QByteArray cms;                // the CMS signature (DER), when present
    bool cmsParsed = false;        // the CMS part was read by OpenSSL
    std::vector<SignatureCertificate> certificates;   // leaf first when the signer is known
    QDateTime signingTime;         // the signed signing-time attribute (UTC)
    QDateTime timestamp;           // the time of an attached time-stamp token (UTC)

    // The signer certificate's common name, or a null text.
    QString signerCommonName() const;
};

class EmbeddedSignatureReader {
public:
    // Reads the signature of the executable at `path` (only the header, the load
    // commands and the signature are read); files larger than the limit are not read.
    static EmbeddedSignature readFile(const QString &path, qint64 maximumSize = 16LL * 1024 * 1024 * 1024);

    // Reads the signature from the bytes of a whole executable.
    static EmbeddedSignature readData(const QByteArray &file);

    // Parses a SuperBlob on its own (no Mach-O around it).
    static EmbeddedSignature readSuperBlob(const QByteArray &blob);

    // Fills the certificates and times of `signature` from its CMS bytes.
    static void parseCMS(EmbeddedSignature &signature);

    // Verifies the CMS signature over the CodeDirectory bytes (certificate trust
    // is not checked). False when there is no CMS part or it does not verify.
    static bool verifyCMS(const EmbeddedSignature &signature);
};
