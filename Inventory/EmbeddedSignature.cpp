/*
 * Finds the code signature embedded in a Mach-O file, takes it apart and checks its CMS signature
 * on request. Bytes come through a RangeReader, so memory and files share one path: readWith picks
 * the image, findSignatureRange locates the signature data, parseSuperBlob splits it, and parseCMS
 * adds certificates and times. Sizes and offsets from the file are compared with the bytes at hand
 * before use, and without a usable code directory the result has `present` false. Reading proves
 * nothing about the signature; verifyCMS is a separate call made on the result.
 */
#include "Inventory/EmbeddedSignature.h"

#include <QFile>
#include <QTimeZone>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <ctime>
#include <functional>
#include <memory>

namespace {

// The first four bytes of an image are read as little-endian: a little-endian image shows the
// plain value, a big-endian one the reversed value. The fat header and the signature blobs are
// read as big-endian.
constexpr quint32 kMHMagic = 0xfeedface;
constexpr quint32 kMHCigam = 0xcefaedfe;
constexpr quint32 kMHMagic64 = 0xfeedfacf;
constexpr quint32 kMHCigam64 = 0xcffaedfe;
constexpr quint32 kFatMagic = 0xcafebabe;       // as read big-endian
constexpr quint32 kLCCodeSignature = 0x1d;

constexpr quint32 kSuperBlobMagic = 0xfade0cc0;
constexpr quint32 kCodeDirectoryMagic = 0xfade0c02;
constexpr quint32 kEntitlementsMagic = 0xfade7171;
constexpr quint32 kBlobWrapperMagic = 0xfade0b01;

constexpr quint32 kSlotCodeDirectory = 0;
constexpr quint32 kSlotEntitlements = 5;
constexpr quint32 kSlotSignature = 0x10000;

// Limits on counts and sizes that come from the file, so that a damaged header cannot ask for huge
// reads or very long loops.
constexpr quint32 kMaxFatSlices = 64;
constexpr quint32 kMaxLoadCommands = 65536;
constexpr quint32 kMaxSignatureSize = 64 * 1024 * 1024;
constexpr quint32 kMaxBlobCount = 1024;

// Reads exactly `length` bytes at `offset`, or answers an empty array.
using RangeReader = std::function<QByteArray(qint64 offset, qint64 length)>;

// Makes no bounds check: the caller must have made sure that four bytes exist at `at`. Going
// through unsigned char keeps a byte such as 0xfa from being sign-extended.
quint32 be32(const QByteArray &d, qint64 at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(d.constData()) + at;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint32 le32(const QByteArray &d, qint64 at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(d.constData()) + at;
    return (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

quint64 be64(const QByteArray &d, qint64 at) { return (quint64(be32(d, at)) << 32) | be32(d, at + 4); }

bool inRange(qint64 offset, qint64 length, qint64 total)
{
    // Written as a subtraction because offset + length could overflow. For a total of 100, offset
    // 90 and length 20 give 20 <= 10 and fail.
    return offset >= 0 && length >= 0 && offset <= total && length <= total - offset;
}

// A NUL-terminated text starting at `offset` inside `d`; null when it does not end
// inside the data.
QString cString(const QByteArray &d, qint64 offset)
{
    if (offset <= 0 || offset >= d.size()) return {};
    const qint64 end = d.indexOf('\0', offset);
    if (end < 0) return {};
    return QString::fromUtf8(d.constData() + offset, end - offset);
}

bool parseCodeDirectory(const QByteArray &cd, CodeDirectoryInfo &out)
{
    if (cd.size() < 44 || be32(cd, 0) != kCodeDirectoryMagic) return false;
    const quint32 length = be32(cd, 4);
    if (length < 44 || length > quint32(cd.size())) return false;
    // Cut to the length the directory states, so later offsets cannot reach into neighbouring
    // data. These are also the bytes that verifyCMS passes on as the signed content.
    const QByteArray d = cd.left(length);
    out.bytes = d;
    out.version = be32(d, 8);
    out.flags = be32(d, 12);
    out.hashOffset = be32(d, 16);
    const quint32 identOffset = be32(d, 20);
    out.nSpecialSlots = be32(d, 24);
    out.nCodeSlots = be32(d, 28);
    out.codeLimit = be32(d, 32);
    out.hashSize = quint8(d[36]);
    out.hashType = quint8(d[37]);
    out.pageSizeLog2 = quint8(d[39]);
    out.identifier = cString(d, identOffset);
    if (out.identifier.isNull()) return false;
    // Later fields exist from a given version on, and the size test is needed besides, since the
    // version is just a number from the file: the team offset at 48 ends at byte 52, the 64-bit
    // limit at 56 ends at 64.
    if (out.version >= 0x20200 && d.size() >= 52) {
        const quint32 teamOffset = be32(d, 48);
        if (teamOffset != 0) out.teamIdentifier = cString(d, teamOffset);
    }
    if (out.version >= 0x20300 && d.size() >= 64) {
        const quint64 limit64 = be64(d, 56);
        if (limit64 != 0) out.codeLimit = limit64;
    }
    // The hash table must lie inside the directory.
    const qint64 first = qint64(out.hashOffset) - qint64(out.nSpecialSlots) * out.hashSize;
    // Code slots run upwards from hashOffset and special slots lie before it. With hashOffset 300,
    // 5 special and 10 code slots of 32 bytes, the table runs from 140 to 620. The products are
    // formed in 64 bits so that they do not wrap.
    const qint64 end = qint64(out.hashOffset) + qint64(out.nCodeSlots) * out.hashSize;
    if (out.hashSize == 0 || first < 0 || end > d.size()) {
        // A bad table does not reject the directory; with both counts at 0, slotHash answers empty
        // whatever slot is asked for.
        out.nSpecialSlots = 0;
        out.nCodeSlots = 0;
    }
    return true;
}

QDateTime fromTm(const struct tm &tm)
{
    // struct tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024. A leap
    // second (60) is not a valid QTime and gives a null date.
    const QDate date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    const QTime time(tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time, QTimeZone::utc());
}

QDateTime fromAsn1Time(const ASN1_TIME *t)
{
    // ASN1_TIME_to_tm takes a null pointer as the current time, so an absent time must be caught
    // here.
    if (!t) return {};
    struct tm tm {};
    if (ASN1_TIME_to_tm(t, &tm) != 1) return {};
    return fromTm(tm);
}

QString nameEntry(const X509_NAME *name, int nid)
{
    if (!name) return {};
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return {};
    const ASN1_STRING *data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

// Copies what it needs out of the certificate, so the result outlives `cert`, which stays owned by
// the caller. i2d_X509 allocates the buffer because `der` starts as null.
SignatureCertificate describeCertificate(X509 *cert)
{
    SignatureCertificate c;
    c.commonName = nameEntry(X509_get_subject_name(cert), NID_commonName);
    c.organizationalUnit = nameEntry(X509_get_subject_name(cert), NID_organizationalUnitName);
    c.issuerCommonName = nameEntry(X509_get_issuer_name(cert), NID_commonName);
    unsigned char *der = nullptr;
    const int length = i2d_X509(cert, &der);
    if (length > 0) {
        c.der = QByteArray(reinterpret_cast<const char *>(der), length);
        OPENSSL_free(der);
    }
    return c;
}

// The generation time of a time-stamp token (a CMS SignedData holding a TSTInfo).
QDateTime timestampTokenTime(const ASN1_TYPE *value)
{
    if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence) return {};
    const ASN1_STRING *seq = value->value.sequence;
    const unsigned char *p = ASN1_STRING_get0_data(seq);
    CMS_ContentInfo *token = d2i_CMS_ContentInfo(nullptr, &p, ASN1_STRING_length(seq));
    if (!token) return {};
    QDateTime result;
    // `content` points into the token, so the time is read and converted before the token is
    // freed.
    ASN1_OCTET_STRING **content = CMS_get0_content(token);
    if (content && *content) {
        const unsigned char *q = ASN1_STRING_get0_data(*content);
        TS_TST_INFO *info = d2i_TS_TST_INFO(nullptr, &q, ASN1_STRING_length(*content));
        if (info) {
            result = fromAsn1Time(TS_TST_INFO_get_time(info));
            TS_TST_INFO_free(info);
        }
    }
    CMS_ContentInfo_free(token);
    return result;
}

struct CMSDeleter {
    void operator()(CMS_ContentInfo *c) const { CMS_ContentInfo_free(c); }
};
using CMSPtr = std::unique_ptr<CMS_ContentInfo, CMSDeleter>;

CMSPtr decodeCMS(const QByteArray &der)
{
    if (der.isEmpty() || der.size() > int(kMaxSignatureSize)) return {};
    // The BIO reads the array in place; the decoded structure has its own storage, so the BIO can
    // go at once.
    BIO *bio = BIO_new_mem_buf(der.constData(), int(der.size()));
    if (!bio) return {};
    CMS_ContentInfo *cms = d2i_CMS_bio(bio, nullptr);
    BIO_free(bio);
    return CMSPtr(cms);
}

EmbeddedSignature parseSuperBlob(const QByteArray &blob)
{
    EmbeddedSignature sig;
    if (blob.size() < 12 || be32(blob, 0) != kSuperBlobMagic) return sig;
    const quint32 length = be32(blob, 4);
    const quint32 count = be32(blob, 8);
    if (length < 12 || length > quint32(blob.size()) || count > kMaxBlobCount) return sig;
    // The index takes 8 bytes for each blob after a 12-byte header: 3 blobs need 36 bytes. This
    // check is what allows the unchecked be32 calls on the index in the loop.
    if (qint64(count) * 8 + 12 > qint64(length)) return sig;
    const QByteArray d = blob.left(length);

    // A sub-blob: magic, length, contents; the length covers the eight header bytes.
    auto subBlob = [&](quint32 offset, quint32 magic) -> QByteArray {
        if (!inRange(offset, 8, d.size()) || be32(d, offset) != magic) return {};
        const quint32 subLength = be32(d, offset + 4);
        if (subLength < 8 || !inRange(offset, subLength, d.size())) return {};
        return d.mid(offset, subLength);
    };

    bool haveDirectory = false;
    for (quint32 i = 0; i < count; ++i) {
        const quint32 type = be32(d, 12 + 8 * i);
        const quint32 offset = be32(d, 16 + 8 * i);
        // The first directory that parses wins. For the entitlements and the signature a later
        // blob replaces an earlier one. Blobs of other types are passed over.
        if (type == kSlotCodeDirectory && !haveDirectory) {
            const QByteArray cd = subBlob(offset, kCodeDirectoryMagic);
            haveDirectory = !cd.isEmpty() && parseCodeDirectory(cd, sig.codeDirectory);
        } else if (type == kSlotEntitlements) {
            const QByteArray e = subBlob(offset, kEntitlementsMagic);
            if (!e.isEmpty()) sig.entitlements = e.mid(8);
        } else if (type == kSlotSignature) {
            const QByteArray w = subBlob(offset, kBlobWrapperMagic);
            if (!w.isEmpty()) sig.cms = w.mid(8);
        }
    }
    if (!haveDirectory) return EmbeddedSignature{};
    sig.present = true;
    // Comes after the loop since the index may list the blobs in any order. The CMS data may be
    // empty, as with an ad-hoc signature; `present` stays true and cmsParsed is false.
    EmbeddedSignatureReader::parseCMS(sig);
    return sig;
}

// Finds LC_CODE_SIGNATURE in the Mach-O image at `base`; answers the file offset
// and size of the signature data, or false.
bool findSignatureRange(const RangeReader &read, qint64 fileSize, qint64 base, qint64 sliceSize,
                        qint64 &sigOffset, qint64 &sigSize)
{
    const QByteArray magicBytes = read(base, 4);
    if (magicBytes.size() != 4) return false;
    const quint32 magic = le32(magicBytes, 0);
    bool is64 = false, bigEndian = false;
    switch (magic) {
    case kMHMagic: break;
    case kMHMagic64: is64 = true; break;
    case kMHCigam: bigEndian = true; break;
    case kMHCigam64: is64 = true; bigEndian = true; break;
    default: return false;
    }
    auto u32 = [bigEndian](const QByteArray &d, qint64 at) { return bigEndian ? be32(d, at) : le32(d, at); };
    const qint64 headerSize = is64 ? 32 : 28;
    const QByteArray header = read(base, headerSize);
    if (header.size() != headerSize) return false;
    const quint32 ncmds = u32(header, 16);
    const quint32 sizeofcmds = u32(header, 20);
    if (ncmds > kMaxLoadCommands || !inRange(base + headerSize, sizeofcmds, fileSize)) return false;
    const QByteArray commands = read(base + headerSize, sizeofcmds);
    if (commands.size() != qint64(sizeofcmds)) return false;
    qint64 at = 0;
    for (quint32 i = 0; i < ncmds; ++i) {
        if (!inRange(at, 8, commands.size())) return false;
        const quint32 cmd = u32(commands, at);
        const quint32 cmdsize = u32(commands, at + 4);
        // The size must cover the command's own eight header bytes and stay inside the commands;
        // the step to the next command relies on it.
        if (cmdsize < 8 || !inRange(at, cmdsize, commands.size())) return false;
        if (cmd == kLCCodeSignature) {
            if (cmdsize < 16) return false;
            const quint32 dataoff = u32(commands, at + 8);
            const quint32 datasize = u32(commands, at + 12);
            if (datasize < 12 || datasize > kMaxSignatureSize) return false;
            // dataoff counts from the start of the image, not of the file: an image at 16384 with
            // dataoff 50000 has its signature at 66384. A negative sliceSize means a file without
            // slices, where the file size is the limit.
            if (sliceSize >= 0 && !inRange(dataoff, datasize, sliceSize)) return false;
            if (!inRange(base + qint64(dataoff), datasize, fileSize)) return false;
            sigOffset = base + dataoff;
            sigSize = datasize;
            return true;
        }
        at += cmdsize;
    }
    return false;
}

EmbeddedSignature readWith(const RangeReader &read, qint64 fileSize)
{
    const QByteArray magicBytes = read(0, 4);
    if (magicBytes.size() != 4) return {};
    std::vector<std::pair<qint64, qint64>> images;   // (offset, size)
    if (be32(magicBytes, 0) == kFatMagic) {
        const QByteArray header = read(0, 8);
        if (header.size() != 8) return {};
        const quint32 n = be32(header, 4);
        if (n == 0 || n > kMaxFatSlices) return {};
        // A fat entry has 20 bytes, with the slice's offset at 8 and its size at 12.
        const QByteArray entries = read(8, qint64(n) * 20);
        if (entries.size() != qint64(n) * 20) return {};
        for (quint32 i = 0; i < n; ++i) {
            const quint32 offset = be32(entries, 20 * i + 8);
            const quint32 size = be32(entries, 20 * i + 12);
            if (inRange(offset, size, fileSize)) images.emplace_back(offset, size);
        }
    } else {
        images.emplace_back(0, -1);
    }
    // Images are tried in file order, and the first with a usable signature is the answer; the
    // remaining ones are not looked at.
    for (const auto &[offset, size] : images) {
        qint64 sigOffset = 0, sigSize = 0;
        if (!findSignatureRange(read, fileSize, offset, size, sigOffset, sigSize)) continue;
        const QByteArray blob = read(sigOffset, sigSize);
        if (blob.size() != sigSize) continue;
        EmbeddedSignature sig = parseSuperBlob(blob);
        if (!sig.present) continue;
        sig.sliceOffset = offset;
        sig.signatureOffset = sigOffset;
        return sig;
    }
    return {};
}

} // namespace

QByteArray CodeDirectoryInfo::slotHash(int slot) const
{
    if (hashSize == 0) return {};
    if (slot < 0 && quint32(-slot) > nSpecialSlots) return {};
    if (slot >= 0 && quint32(slot) >= nCodeSlots) return {};
    // Special slots are negative: with hashOffset 300 and 32-byte hashes, slot -1 is at 268 and
    // slot 0 at 300.
    const qint64 at = qint64(hashOffset) + qint64(slot) * hashSize;
    if (!inRange(at, hashSize, bytes.size())) return {};
    return bytes.mid(at, hashSize);
}

QString EmbeddedSignature::signerCommonName() const
{
    if (certificates.empty()) return {};
    return certificates.front().commonName;
}

EmbeddedSignature EmbeddedSignatureReader::readData(const QByteArray &file)
{
    const RangeReader read = [&file](qint64 offset, qint64 length) -> QByteArray {
        if (!inRange(offset, length, file.size())) return {};
        return file.mid(offset, length);
    };
    return readWith(read, file.size());
}

EmbeddedSignature EmbeddedSignatureReader::readFile(const QString &path, qint64 maximumSize)
{
    // Only the ranges asked for are read: no buffer of the device reads ahead.
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    const qint64 size = f.size();
    if (size <= 0 || size > maximumSize) return {};
    const RangeReader read = [&f, size](qint64 offset, qint64 length) -> QByteArray {
        if (!inRange(offset, length, size) || !f.seek(offset)) return {};
        QByteArray d = f.read(length);
        // A short read counts as a failure, as a RangeReader owes exactly `length` bytes or none.
        return d.size() == length ? d : QByteArray();
    };
    return readWith(read, size);
}

EmbeddedSignature EmbeddedSignatureReader::readSuperBlob(const QByteArray &blob)
{
    return parseSuperBlob(blob);
}

void EmbeddedSignatureReader::parseCMS(EmbeddedSignature &signature)
{
    // Cleared first, so a repeated call on the same object does not mix old and new results.
    signature.cmsParsed = false;
    signature.certificates.clear();
    signature.signingTime = {};
    signature.timestamp = {};
    CMSPtr cms = decodeCMS(signature.cms);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return;
    signature.cmsParsed = true;

    // The certificates are a reference of our own and are released below; the signers belong to
    // `cms`, which must stay alive while `si` is used.
    STACK_OF(X509) *certs = CMS_get1_certs(cms.get());
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms.get());
    CMS_SignerInfo *si = (signers && sk_CMS_SignerInfo_num(signers) > 0) ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;

    int leaf = -1;
    const int certCount = certs ? sk_X509_num(certs) : 0;
    if (si) {
        for (int i = 0; i < certCount; ++i) {
            if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs, i)) == 0) {
                leaf = i;
                break;
            }
        }
    }
    if (leaf >= 0) signature.certificates.push_back(describeCertificate(sk_X509_value(certs, leaf)));
    for (int i = 0; i < certCount; ++i)
        if (i != leaf) signature.certificates.push_back(describeCertificate(sk_X509_value(certs, i)));
    if (certs) sk_X509_pop_free(certs, X509_free);

    if (si) {
        const int timeIndex = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
        if (timeIndex >= 0) {
            const ASN1_TYPE *t = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, timeIndex), 0);
            if (t && (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME))
                signature.signingTime = fromAsn1Time(reinterpret_cast<const ASN1_TIME *>(t->value.asn1_string));
        }
        const int tsIndex = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
        if (tsIndex >= 0)
            signature.timestamp = timestampTokenTime(X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, tsIndex), 0));
    }
}

bool EmbeddedSignatureReader::verifyCMS(const EmbeddedSignature &signature)
{
    if (!signature.present || signature.codeDirectory.bytes.isEmpty()) return false;
    CMSPtr cms = decodeCMS(signature.cms);
    if (!cms) return false;
    // CMS_verify copies content from a memory BIO into a buffer of its own and loses
    // that copy when the signature names a digest it cannot set up; a buffering
    // filter in front of the memory BIO keeps it off that path.
    BIO *memory = BIO_new_mem_buf(signature.codeDirectory.bytes.constData(), int(signature.codeDirectory.bytes.size()));
    BIO *buffer = memory ? BIO_new(BIO_f_buffer()) : nullptr;
    if (!buffer) {
        BIO_free(memory);
        return false;
    }
    BIO *content = BIO_push(buffer, memory);
    // The content is supplied separately because the CMS data signs the code directory without
    // containing it. CMS_BINARY keeps its bytes from being converted as text. The signer's
    // certificate comes from the CMS data and its chain is not checked, so true speaks for the
    // code directory bytes alone.
    const int ok = CMS_verify(cms.get(), nullptr, nullptr, content, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY | CMS_DETACHED);
    BIO_free_all(content);
    // A failed check leaves entries in the thread's OpenSSL error queue, which later calls could
    // take for their own.
    ERR_clear_error();
    return ok == 1;
}
