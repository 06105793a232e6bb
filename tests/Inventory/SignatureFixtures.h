// Test-side signing: builds Mach-O executables with an embedded signature
// (CodeDirectory, entitlements and a CMS signature made with a throw-away
// certificate chain, optionally with a time-stamp token) and bundles around them.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTimeZone>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace SignatureFixtures {

struct SigningOptions {
    QString commonName = QStringLiteral("Developer ID Application: Quill Harbor Ltd (QH7K2M9X4P)");
    QString organizationalUnit = QStringLiteral("QH7K2M9X4P");
    QString caCommonName = QStringLiteral("Test Developer ID Certification Authority");
    QString identifier = QStringLiteral("com.quillharbor.notes");
    QString teamIdentifier = QStringLiteral("QH7K2M9X4P");   // empty: CodeDirectory without team
    std::optional<QDateTime> signingTime;
    std::optional<QDateTime> timestamp;
    bool timestampContentDetached = false;   // the time-stamp token carries no TSTInfo of its own
    QByteArray entitlements;        // XML plist text; empty: none
    QByteArray infoPlist;           // hashed into special slot -1 when not empty
    QByteArray codeResources;       // hashed into special slot -3 when not empty
    qint64 codeSize = 2000;         // bytes of filler "code" before the signature
    bool withCMS = true;
    bool withSignedAttributes = true;   // false: no signed attributes, so no signing time
    bool withIssuer = true;             // false: the signer's certificate is the only one carried
};

inline QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    b[0] = char(v >> 24); b[1] = char(v >> 16); b[2] = char(v >> 8); b[3] = char(v);
    return b;
}

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    b[0] = char(v); b[1] = char(v >> 8); b[2] = char(v >> 16); b[3] = char(v >> 24);
    return b;
}

inline QString entitlementsSandboxed(bool value)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "\t<key>com.apple.security.app-sandbox</key>\n\t<%1/>\n</dict>\n</plist>\n")
        .arg(value ? QStringLiteral("true") : QStringLiteral("false"));
}

struct KeyAndCert {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    ~KeyAndCert() { EVP_PKEY_free(key); X509_free(cert); }
};

inline void addName(X509_NAME *name, int nid, const QString &value)
{
    const QByteArray v = value.toUtf8();
    X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(v.constData()),
                               int(v.size()), -1, 0);
}

// A certificate with subject CN (and OU, in that order), signed by `issuer` or by itself.
inline void makeCertificate(KeyAndCert &out, const QString &cn, const QString &ou, const KeyAndCert *issuer, long serial)
{
    out.key = EVP_EC_gen("P-256");
    out.cert = X509_new();
    X509_set_version(out.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 3600L * 24 * 365);
    X509_NAME *name = X509_NAME_new();
    addName(name, NID_commonName, cn);
    if (!ou.isEmpty()) addName(name, NID_organizationalUnitName, ou);
    X509_set_subject_name(out.cert, name);
    X509_set_issuer_name(out.cert, issuer ? X509_get_subject_name(issuer->cert) : name);
    X509_NAME_free(name);
    X509_set_pubkey(out.cert, out.key);
    X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256());
}

inline ASN1_TIME *asn1Time(const QDateTime &t)
{
    return ASN1_TIME_set(nullptr, time_t(t.toSecsSinceEpoch()));
}

inline QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(n));
}

// A time-stamp token (CMS SignedData over a TSTInfo) for the given time.
inline QByteArray makeTimestampToken(const QDateTime &when, const KeyAndCert &tsa, bool detached = false)
{
    const unsigned int detachedFlag = detached ? CMS_DETACHED : 0;
    TS_TST_INFO *info = TS_TST_INFO_new();
    TS_TST_INFO_set_version(info, 1);
    ASN1_OBJECT *policy = OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1);
    TS_TST_INFO_set_policy_id(info, policy);
    ASN1_OBJECT_free(policy);
    TS_MSG_IMPRINT *imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR *alg = X509_ALGOR_new();
    X509_ALGOR_set_md(alg, EVP_sha256());
    TS_MSG_IMPRINT_set_algo(imprint, alg);
    X509_ALGOR_free(alg);
    unsigned char digest[32] = {1, 2, 3};
    TS_MSG_IMPRINT_set_msg(imprint, digest, sizeof digest);
    TS_TST_INFO_set_msg_imprint(info, imprint);
    TS_MSG_IMPRINT_free(imprint);
    ASN1_INTEGER *serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, 42);
    TS_TST_INFO_set_serial(info, serial);
    ASN1_INTEGER_free(serial);
    ASN1_GENERALIZEDTIME *gen = ASN1_GENERALIZEDTIME_set(nullptr, time_t(when.toSecsSinceEpoch()));
    TS_TST_INFO_set_time(info, gen);
    ASN1_GENERALIZEDTIME_free(gen);
    TS_ACCURACY *accuracy = TS_ACCURACY_new();
    ASN1_INTEGER *one = ASN1_INTEGER_new();
    ASN1_INTEGER_set(one, 1);
    TS_ACCURACY_set_seconds(accuracy, one);
    ASN1_INTEGER_free(one);
    TS_TST_INFO_set_accuracy(info, accuracy);
    TS_ACCURACY_free(accuracy);
    unsigned char *der = nullptr;
    const int derLength = i2d_TS_TST_INFO(info, &der);
    TS_TST_INFO_free(info);

    BIO *content = BIO_new_mem_buf(der, derLength);
    CMS_ContentInfo *cms = CMS_sign(tsa.cert, tsa.key, nullptr, content, CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP | detachedFlag);
    CMS_set1_eContentType(cms, OBJ_nid2obj(NID_id_smime_ct_TSTInfo));
    BIO_free(content);
    content = BIO_new_mem_buf(der, derLength);
    CMS_final(cms, content, nullptr, CMS_BINARY | detachedFlag);
    BIO_free(content);
    OPENSSL_free(der);
    BIO *out = BIO_new(BIO_s_mem());
    i2d_CMS_bio(out, cms);
    QByteArray token = bioBytes(out);
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    return token;
}

// A detached CMS signature over `content` by a leaf certificate issued by a test CA.
inline QByteArray makeCMS(const QByteArray &content, const SigningOptions &o)
{
    KeyAndCert ca, leaf;
    makeCertificate(ca, o.caCommonName, {}, nullptr, 1);
    makeCertificate(leaf, o.commonName, o.organizationalUnit, &ca, 2);
    STACK_OF(X509) *chain = sk_X509_new_null();
    if (o.withIssuer) sk_X509_push(chain, ca.cert);
    BIO *in = BIO_new_mem_buf(content.constData(), int(content.size()));
    CMS_ContentInfo *cms = CMS_sign(leaf.cert, leaf.key, chain, in, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP | (o.withSignedAttributes ? 0 : CMS_NOATTR));
    sk_X509_free(chain);
    if (!cms) throw std::runtime_error("CMS_sign failed");
    CMS_SignerInfo *si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    if (o.signingTime) {
        ASN1_TIME *t = asn1Time(*o.signingTime);
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, t->type, t, -1);
        ASN1_TIME_free(t);
    }
    if (CMS_final(cms, in, nullptr, CMS_DETACHED | CMS_BINARY) != 1) throw std::runtime_error("CMS_final failed");
    BIO_free(in);
    if (o.timestamp) {
        KeyAndCert tsa;
        makeCertificate(tsa, QStringLiteral("Test Timestamp Authority"), {}, nullptr, 3);
        const QByteArray token = makeTimestampToken(*o.timestamp, tsa, o.timestampContentDetached);
        CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                      reinterpret_cast<const unsigned char *>(token.constData()), int(token.size()));
    }
    BIO *out = BIO_new(BIO_s_mem());
    i2d_CMS_bio(out, cms);
    QByteArray der = bioBytes(out);
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    return der;
}

inline QByteArray sha256(const QByteArray &d) { return QCryptographicHash::hash(d, QCryptographicHash::Sha256); }

// A CodeDirectory (SHA-256, 4096-byte pages) over the first `codeLimit` bytes of `image`.
inline QByteArray makeCodeDirectory(const QByteArray &image, quint32 codeLimit, const SigningOptions &o)
{
    const bool withTeam = !o.teamIdentifier.isEmpty();
    const quint32 headerSize = 52;
    const QByteArray ident = o.identifier.toUtf8() + '\0';
    const QByteArray team = withTeam ? o.teamIdentifier.toUtf8() + '\0' : QByteArray();
    const quint32 nSpecial = 5;
    const quint32 nCode = (codeLimit + 4095) / 4096;
    const quint32 identOffset = headerSize;
    const quint32 teamOffset = withTeam ? identOffset + quint32(ident.size()) : 0;
    const quint32 hashOffset = identOffset + quint32(ident.size() + team.size()) + nSpecial * 32;
    const quint32 length = hashOffset + nCode * 32;
    QByteArray cd;
    cd += be32(0xfade0c02) + be32(length) + be32(0x20200) + be32(0) + be32(hashOffset) + be32(identOffset)
        + be32(nSpecial) + be32(nCode) + be32(codeLimit);
    cd += char(32); cd += char(2); cd += char(0); cd += char(12);
    cd += be32(0) + be32(0) + be32(teamOffset);
    cd += ident + team;
    QByteArray special[5];   // slots -5 .. -1
    for (auto &s : special) s = QByteArray(32, '\0');
    if (!o.infoPlist.isEmpty()) special[4] = sha256(o.infoPlist);
    if (!o.codeResources.isEmpty()) special[2] = sha256(o.codeResources);
    if (!o.entitlements.isEmpty()) special[0] = sha256(be32(0xfade7171) + be32(quint32(o.entitlements.size() + 8)) + o.entitlements);
    for (const auto &s : special) cd += s;
    for (quint32 i = 0; i < nCode; ++i) cd += sha256(image.mid(qint64(i) * 4096, qMin<qint64>(4096, codeLimit - qint64(i) * 4096)));
    return cd;
}

inline QByteArray makeSuperBlob(const QByteArray &cd, const QByteArray &entitlements, const QByteArray &cms)
{
    std::vector<std::pair<quint32, QByteArray>> blobs;
    blobs.emplace_back(0, cd);
    if (!entitlements.isEmpty()) blobs.emplace_back(5, be32(0xfade7171) + be32(quint32(entitlements.size() + 8)) + entitlements);
    if (!cms.isNull()) blobs.emplace_back(0x10000, be32(0xfade0b01) + be32(quint32(cms.size() + 8)) + cms);
    quint32 offset = 12 + 8 * quint32(blobs.size());
    QByteArray index, body;
    for (const auto &[type, data] : blobs) {
        index += be32(type) + be32(offset + quint32(body.size()));
        body += data;
    }
    return be32(0xfade0cc0) + be32(offset + quint32(body.size())) + be32(quint32(blobs.size())) + index + body;
}

// A thin 64-bit little-endian Mach-O with only LC_CODE_SIGNATURE, `codeSize` bytes of
// filler and, when `sign`, the signature at the end.
inline QByteArray makeSignedMachO(const SigningOptions &o, bool sign = true)
{
    QByteArray image = le32(0xfeedfacf) + le32(0x01000007) + le32(3) + le32(2) + le32(sign ? 1 : 0)
        + le32(sign ? 16 : 0) + le32(0) + le32(0);
    const qint64 commandAt = image.size();
    if (sign) image += QByteArray(16, '\0');
    QByteArray filler(o.codeSize, '\0');
    for (qint64 i = 0; i < filler.size(); ++i) filler[i] = char('a' + i % 23);
    image += filler;
    while (image.size() % 16) image += '\0';
    if (!sign) return image;
    const quint32 codeLimit = quint32(image.size());
    // The load command must be in place before the pages are hashed; the size is
    // fixed up afterwards (hashes cover only the first codeLimit bytes, the
    // command included, so it is written twice with the same final values).
    auto writeCommand = [&](quint32 size) {
        const QByteArray cmd = le32(0x1d) + le32(16) + le32(codeLimit) + le32(size);
        image.replace(commandAt, 16, cmd);
    };
    // Build once to learn the size, then again with the final command bytes.
    QByteArray blob;
    quint32 size = 0;
    // Every pass signs afresh, and an ECDSA signature's length varies by a byte or
    // two: the room only ever grows, so a blob that fits the command's size ends it.
    for (int pass = 0; pass < 8; ++pass) {
        writeCommand(size);
        const QByteArray cd = makeCodeDirectory(image, codeLimit, o);
        const QByteArray cms = o.withCMS ? makeCMS(cd, o) : QByteArray();
        blob = makeSuperBlob(cd, o.entitlements, o.withCMS ? cms : QByteArray());
        // Leave room so that the size (and hence the command) stays the same.
        const quint32 padded = (quint32(blob.size()) + 1023) & ~1023u;
        if (pass > 0 && padded <= size) break;
        size = padded;
    }
    if (quint32(blob.size()) > size) throw std::runtime_error("signature size did not settle");
    blob += QByteArray(size - blob.size(), '\0');
    return image + blob;
}

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write fixture");
    f.write(bytes);
}

inline QByteArray infoPlistFor(const QString &executable, const QString &identifier)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "\t<key>CFBundleExecutable</key><string>%1</string>\n"
                          "\t<key>CFBundleIdentifier</key><string>%2</string>\n</dict>\n</plist>\n")
        .arg(executable, identifier)
        .toUtf8();
}

// A bundle "<folder>/<name>.app" with Info.plist, the executable and, when signed,
// "_CodeSignature/CodeResources". Answers the bundle path.
inline QString makeBundle(const QString &folder, const QString &name, SigningOptions o, bool sign = true)
{
    const QString app = folder + QLatin1Char('/') + name + QStringLiteral(".app");
    const QByteArray plist = infoPlistFor(name, o.identifier);
    const QByteArray resources = QByteArrayLiteral("<plist version=\"1.0\"><dict><key>files</key><dict/></dict></plist>\n");
    o.infoPlist = plist;
    if (sign) {
        o.codeResources = resources;
        writeBytes(app + QStringLiteral("/Contents/_CodeSignature/CodeResources"), resources);
    }
    writeBytes(app + QStringLiteral("/Contents/Info.plist"), plist);
    writeBytes(app + QStringLiteral("/Contents/MacOS/") + name, makeSignedMachO(o, sign));
    return app;
}

} // namespace SignatureFixtures
