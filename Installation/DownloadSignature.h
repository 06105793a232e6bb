// The EdDSA (Ed25519) signature of a download, as appcasts give it: the
// application declares its public key in its Info.plist ("SUPublicEDKey",
// Base64 of 32 bytes) and the appcast item signs the downloaded file
// ("edSignature", Base64 of 64 bytes). Verified with OpenSSL. Whoever has a key
// to check against gets a verdict: a missing or undecodable signature is no
// valid one.
#pragma once

#include <QByteArray>
#include <QString>

namespace DownloadSignature {

enum class Outcome {
    Valid,
    Invalid,   // no usable key or Ed25519 signature, the file does not match, or it cannot be read
};

// The raw key and signature, or an empty array when the text is not Base64 of the right length.
QByteArray ed25519PublicKey(const QString &base64);
QByteArray ed25519Signature(const QString &base64);

// Why it is invalid goes to *why.
Outcome verifyFile(const QString &path, const QString &publicKeyBase64, const QString &signatureBase64,
                   QString *why = nullptr);

} // namespace DownloadSignature
