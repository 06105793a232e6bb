/*
 * Checks a detached Ed25519 signature over a file with OpenSSL. verifyFile decodes the key and the
 * signature before it opens the file, so each early failure leaves its own reason in *why. Both
 * decoders share one strict Base64 routine, whose empty array stands for failure.
 */
#include "Installation/DownloadSignature.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace DownloadSignature {

namespace {

QByteArray decoded(const QString &base64, qsizetype expectedSize)
{
    const QByteArray text = base64.trimmed().toLatin1();
    if (text.isEmpty()) return {};
    // Without the abort option Qt skips illegal characters, and a damaged text could still decode
    // to some bytes.
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.size() != expectedSize) return {};
    return result.decoded;
}

} // namespace

QByteArray ed25519PublicKey(const QString &base64) { return decoded(base64, 32); }
QByteArray ed25519Signature(const QString &base64) { return decoded(base64, 64); }

Outcome verifyFile(const QString &path, const QString &publicKeyBase64, const QString &signatureBase64, QString *why)
{
    auto fail = [&](const QString &reason) {
        if (why) *why = reason;
        return Outcome::Invalid;
    };
    const QByteArray key = ed25519PublicKey(publicKeyBase64);
    if (key.isEmpty()) return fail(QStringLiteral("the public EdDSA key is not Base64 of 32 bytes"));
    if (signatureBase64.trimmed().isEmpty()) return fail(QStringLiteral("the download comes without EdDSA signature"));
    const QByteArray signature = ed25519Signature(signatureBase64);
    if (signature.isEmpty())
        return fail(QStringLiteral("the download's signature is no EdDSA signature (not Base64 of 64 bytes)"));

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                    size_t(key.size())),
        EVP_PKEY_free);
    if (!pkey) return fail(QStringLiteral("the public key cannot be used"));

    // Ed25519 signs the whole message at once: the file is mapped, not copied.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("the download cannot be read"));
    const qint64 size = file.size();
    // A file of length zero has nothing to map, so it gets a valid pointer and is verified as an
    // empty message; a null pointer then means that mapping failed.
    static const uchar empty = 0;
    const uchar *data = size > 0 ? file.map(0, size) : &empty;
    if (!data) return fail(QStringLiteral("the download cannot be read"));

    // The digest arguments are null because Ed25519 does its own hashing. EVP_DigestVerify can
    // return 0 or a negative value on failure, hence the comparison with 1. The mapping lasts as
    // long as the QFile, which must therefore outlive this call.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool valid = context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1
                       && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                           size_t(signature.size()), data, size_t(size))
                              == 1;
    return valid ? Outcome::Valid : fail(QStringLiteral("the EdDSA signature does not match the download"));
}

} // namespace DownloadSignature
