/*
 * Turns JSON text into the signed binary container of a configuration file. makeConfigFile passes
 * the text through compressXZ, and makeContainer then hashes and signs the packed bytes and frames
 * them with marker words. A failed step gives a null array, which is what callers test for.
 * padMapping changes the JSON itself, so it has to run before the signing.
 */
#include "tools/ConfigFileWriter.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <lzma.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace ConfigFileWriter {

namespace {

// Writes the low byte first whatever the host's byte order: 0xDEAFBABE becomes BE BA AF DE.
void appendLE32(QByteArray &out, quint32 v)
{
    const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    out.append(bytes, 4);
}

EVP_PKEY *readPrivateKey(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray pem = f.readAll();
    // The BIO reads pem in place without copying it, so pem must outlive it. The caller owns the
    // returned key and frees it.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio) return nullptr;
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

} // namespace

QByteArray compressXZ(const QByteArray &data, int preset)
{
    QByteArray out;
    // Room for the worst case, data that does not shrink; the real length is cut to below.
    out.resize(qsizetype(lzma_stream_buffer_bound(size_t(data.size()))));
    size_t position = 0;
    const lzma_ret ret = lzma_easy_buffer_encode(uint32_t(preset), LZMA_CHECK_CRC64, nullptr,
                                                 reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()),
                                                 reinterpret_cast<uint8_t *>(out.data()), &position, size_t(out.size()));
    if (ret != LZMA_OK) return {};
    out.truncate(qsizetype(position));
    return out;
}

QByteArray makeContainer(const QByteArray &payload, const QString &privateKeyPemPath)
{
    EVP_PKEY *key = readPrivateKey(privateKeyPemPath);
    if (!key) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_Digest(payload.constData(), size_t(payload.size()), digest, &digestLength, EVP_sha256(), nullptr);
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(digest), int(digestLength)).toHex();

    QByteArray signature(512, '\0');
    size_t signatureLength = size_t(signature.size());
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    // EVP_PKEY_sign does not hash its input. The 64 hex characters of the SHA-256 digest are
    // signed as they are, and they fit because a SHA-512 digest is also 64 bytes long.
    const bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
                    && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha512()) == 1
                    && EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &signatureLength,
                                     reinterpret_cast<const unsigned char *>(hex.constData()), size_t(hex.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    // A 512-byte signature means a 4096-bit RSA key; a key of another size gives a null array.
    if (!ok || signatureLength != 512) return {};

    QByteArray out;
    // 532 is five 4-byte words (20) plus the 512-byte signature; the payload starts at offset 528.
    out.reserve(payload.size() + 532);
    appendLE32(out, 0xDEAFBABE);
    appendLE32(out, quint32(payload.size()));
    out.append(signature);
    appendLE32(out, 0xBEEFCAFE);
    appendLE32(out, 0xB00BB00B);
    out.append(payload);
    appendLE32(out, 0xDEADC0DE);
    return out;
}

QByteArray makeConfigFile(const QByteArray &json, const QString &privateKeyPemPath, int preset)
{
    const QByteArray payload = compressXZ(json, preset);
    if (payload.isNull()) return {};
    return makeContainer(payload, privateKeyPemPath);
}

QByteArray padMapping(const QByteArray &json, int count)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject()) return {};
    QJsonObject root = doc.object();
    QJsonObject mapping = root.value(QLatin1String("bundleIDMapping")).toObject();
    // The condition tests the mapping's size, not i, so numbers already taken are skipped. With
    // one other entry and a count of 3, 0000 and 0001 are added.
    for (int i = 0; mapping.size() < count; ++i) {
        const QString key = QStringLiteral("com.example.padding.%1").arg(i, 4, 10, QLatin1Char('0'));
        if (!mapping.contains(key)) mapping.insert(key, QJsonObject());
    }
    root.insert(QLatin1String("bundleIDMapping"), mapping);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QString developmentKeyPath()
{
#ifdef VELKORA_SOURCE_DIR
    return QStringLiteral(VELKORA_SOURCE_DIR "/tests/fixtures/config/dev-signing-key.pem");
#else
    return {};
#endif
}

} // namespace ConfigFileWriter
