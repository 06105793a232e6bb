// The container of the configuration file: its checks, the signature and the
// XZ payload, giving the JSON bytes (ConfigFile::uncompressConfigFile).
#include "DataModel/ConfigFile.h"
#include "DataModel/XZDecoding.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Format.h"

#include <lzma.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <mutex>

using namespace marlo;

// The verification key, embedded by the build (VELKORA_CONFIG_PUBLIC_KEY_FILE) as
// the hexadecimal text of the key file's bytes (DER SubjectPublicKeyInfo, or PEM).
extern const char kConfigFilePublicKeyHex[];

namespace {

constexpr quint32 kMagic1 = 0xDEAFBABE;
constexpr quint32 kMagic2 = 0xBEEFCAFE;
constexpr quint32 kMagic3 = 0xB00BB00B;
constexpr quint32 kTrailer = 0xDEADC0DE;
constexpr qsizetype kSignatureOffset = 8;
constexpr qsizetype kSignatureLength = 512;
constexpr qsizetype kPayloadOffset = 528;
// The 528 bytes before the payload plus the 4-byte trailer: a container of 1,532 bytes holds a
// payload of 1,000.
constexpr qsizetype kOverhead = 532;

// The caller must make sure that four bytes exist at the offset. Each byte is widened to quint32
// before its shift, since a high byte such as 0xDE shifted by 24 would not fit a signed int. The
// bytes BE BA AF DE give 0xDEAFBABE.
quint32 readLE32(const QByteArray &data, qsizetype offset)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData() + offset);
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// Takes the earliest error in the thread's OpenSSL queue and empties the rest, so that it cannot
// show up in a later, unrelated call.
QString openSSLErrorText()
{
    const unsigned long e = ERR_get_error();
    if (!e) return QStringLiteral("unknown key error");
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    ERR_clear_error();
    return QString::fromLatin1(buffer);
}

// Either the key is set and the error empty, or the key is null and the error says why.
struct PublicKey {
    EVP_PKEY *key = nullptr;
    QString error;
};

// Decodes the key on first use; call_once makes threads that arrive together wait for the one
// result. A failure is kept as well and not tried again. The key stays allocated for the life of
// the process, so callers must not free it.
const PublicKey &verificationKey()
{
    static PublicKey result;
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray bytes = QByteArray::fromHex(QByteArray(kConfigFilePublicKeyHex));
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
        EVP_PKEY *key = d2i_PUBKEY(nullptr, &p, long(bytes.size()));
        if (!key) {
            // The failed DER attempt leaves errors in the queue; they are dropped so that the text
            // reported below comes from the PEM attempt.
            ERR_clear_error();
            BIO *bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
            if (bio) key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
        }
        if (!key) {
            result.error = openSSLErrorText();
            return;
        }
        // verifySignature sets RSA padding, which another type of key would not accept, so such a
        // key is turned down here with a clear text.
        if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
            EVP_PKEY_free(key);
            result.error = QStringLiteral("the verification key is not an RSA key");
            return;
        }
        result.key = key;
    });
    return result;
}

// EVP_PKEY_verify takes a finished digest and hashes nothing itself. The 64 hexadecimal characters
// are accepted in that role because a SHA-512 digest is also 64 bytes long. The signature must
// point to kSignatureLength readable bytes, which the minimum container size ensures.
bool verifySignature(EVP_PKEY *key, const unsigned char *signature, const QByteArray &hexDigest)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (!ctx) return false;
    bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
              && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha512()) == 1
              && EVP_PKEY_verify(ctx, signature, size_t(kSignatureLength),
                                 reinterpret_cast<const unsigned char *>(hexDigest.constData()),
                                 size_t(hexDigest.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    // A signature that does not match also leaves errors in the queue.
    ERR_clear_error();
    return ok;
}

QByteArray sha256Hex(const char *data, qsizetype size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size_t(size), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    // fromRawData only refers to the local array; toHex() makes a separate copy before the array
    // goes out of scope. The result is lowercase, the form that was signed.
    return QByteArray::fromRawData(reinterpret_cast<const char *>(digest), length).toHex();
}

} // namespace

// The uncompressed size recorded in the index of a single-stream XZ file; -1 when
// it cannot be read.
static qint64 announcedDecodedSize(const char *data, qsizetype size)
{
    // An XZ stream has at least a header and a footer of 12 bytes each.
    if (size < 2 * LZMA_STREAM_HEADER_SIZE) return -1;
    const auto *bytes = reinterpret_cast<const uint8_t *>(data);
    lzma_stream_flags footer;
    if (lzma_stream_footer_decode(&footer, bytes + size - LZMA_STREAM_HEADER_SIZE) != LZMA_OK) return -1;
    const qint64 indexSize = qint64(footer.backward_size);
    // The index ends where the footer starts, and the footer records its size. For 1,000 bytes
    // with an index of 20, it starts at 1000 - 12 - 20 = 968. A start inside the stream header
    // means the recorded size cannot be right.
    const qint64 indexStart = qint64(size) - LZMA_STREAM_HEADER_SIZE - indexSize;
    if (indexSize <= 0 || indexStart < LZMA_STREAM_HEADER_SIZE) return -1;
    lzma_index *index = nullptr;
    // At most 16 MiB for the decoded index, whatever number of records it claims.
    uint64_t memlimit = 16 << 20;
    size_t position = size_t(indexStart);
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, bytes, &position, size_t(size) - LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
        return -1;
    const qint64 result = qint64(lzma_index_uncompressed_size(index));
    lzma_index_end(index, nullptr);
    return result;
}

// Decodes one XZ stream into a buffer sized from its index where possible. A null result stands
// for every failure: damaged or truncated data, or more than `cap` bytes of output.
QByteArray decodeXZ(const char *data, qsizetype size, qint64 cap)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK) return {};
    QByteArray out;
    // The size the stream's index announces, when it has one we can read; the
    // decoder checks the index against the data, and the loop below grows the
    // buffer should the announced size be short.
    const qint64 announced = announcedDecodedSize(data, size);
    // Refused before a large buffer is allocated.
    if (announced > cap) {
        lzma_end(&strm);
        return {};
    }
    // The spare byte keeps avail_out above zero when the announced size is right, so the decoder
    // can reach the end of the stream without the buffer growing. Without an announced size the
    // guess is eight times the input, at least 1 MiB and at most cap + 1: 200,000 bytes of input
    // get 1,600,000, and 100,000 get 1,048,576.
    qint64 capacity = announced >= 0 ? announced + 1 : qMin<qint64>(cap + 1, qMax<qint64>(1 << 20, qint64(size) * 8));
    // Allocated at its exact size: resize() would round a first allocation up.
    out = QByteArray(qsizetype(capacity), Qt::Uninitialized);
    strm.next_in = reinterpret_cast<const uint8_t *>(data);
    strm.avail_in = size_t(size);
    strm.next_out = reinterpret_cast<uint8_t *>(out.data());
    strm.avail_out = size_t(capacity);
    bool ok = false;
    for (;;) {
        const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
        if (ret == LZMA_STREAM_END) {
            ok = true;
            break;
        }
        // LZMA_BUF_ERROR is not final: it also comes when the output is full, and decoding goes on
        // once the buffer has grown.
        if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) break;
        if (strm.avail_out != 0) break;   // no progress possible: truncated input
        if (capacity >= cap + 1) break;   // the cap is reached and more output follows
        const qint64 produced = qint64(strm.total_out);
        capacity = qMin<qint64>(cap + 1, capacity * 2);
        out.resize(qsizetype(capacity));
        // resize() may move the buffer, so the write position is worked out again from the bytes
        // produced so far.
        strm.next_out = reinterpret_cast<uint8_t *>(out.data()) + produced;
        strm.avail_out = size_t(capacity - produced);
    }
    const qint64 produced = qint64(strm.total_out);
    lzma_end(&strm);
    // The buffer may hold cap + 1 bytes, so a stream one byte over the cap can still end normally;
    // it is rejected here.
    if (!ok || produced > cap) return {};
    out.truncate(qsizetype(produced));
    return out;
}

QString ConfigFileError::description() const
{
    if (!code) return QStringLiteral("(null)");
    return makeString("Error Domain=NSCocoaErrorDomain Code=%i \"(null)\" UserInfo=%@", code, userInfo);
}

// The checks run from cheap to costly, and each relies on the ones before: the size check makes
// the fixed offsets readable, the length check fixes where the payload ends, and the decoder runs
// only on a payload whose signature matched. Each failure returns a null array with its own code.
QByteArray ConfigFile::uncompressConfigFile(const QByteArray &data, ConfigFileError *error)
{
    XQ_ASSERT(error);
    if (!error) return {};
    *error = ConfigFileError();
    auto fail = [error](int code, QVariantMap info = {}) {
        error->code = code;
        error->userInfo = std::move(info);
        return QByteArray();
    };
    if (data.isNull()) return fail(kErrorNoData, {{QStringLiteral("info"), QStringLiteral("nodata")}});
    const qsizetype total = data.size();
    // 540 is 532 bytes of overhead plus a payload of at least 8, so the reads up to offset 528
    // below stay inside the data.
    if (total < kMinimumContainerSize) return fail(kErrorTooShort, {{QStringLiteral("@(data.length)"), qint64(total)}});
    const quint32 h1 = readLE32(data, 0);
    const quint32 storedPayloadLength = readLE32(data, 4);
    const quint32 h2 = readLE32(data, 520);
    const quint32 h3 = readLE32(data, 524);
    if (h1 != kMagic1 || h2 != kMagic2 || h3 != kMagic3)
        return fail(kErrorBadMagic, {{QStringLiteral("@(h1)"), qint64(h1)},
                                     {QStringLiteral("@(h2)"), qint64(h2)},
                                     {QStringLiteral("@(h3)"), qint64(h3)}});
    // The stored length must match exactly, so neither a cut-off download nor one with extra bytes
    // passes.
    const qint64 downloadedPayloadLength = qint64(total) - kOverhead;
    if (qint64(storedPayloadLength) != downloadedPayloadLength)
        return fail(kErrorBadLength, {{QStringLiteral("@(storedPayloadLength)"), qint64(storedPayloadLength)},
                                      {QStringLiteral("@(downloadedPayloadLength)"), downloadedPayloadLength}});
    const char *payload = data.constData() + kPayloadOffset;
    const qsizetype payloadLength = qsizetype(storedPayloadLength);
    const quint32 h4 = readLE32(data, total - 4);
    if (h4 != kTrailer) return fail(kErrorBadTrailer, {{QStringLiteral("@(h4)"), qint64(h4)}});
    const QByteArray digest = sha256Hex(payload, payloadLength);
    const PublicKey &key = verificationKey();
    if (!key.key)
        return fail(kErrorKeyUnusable, {{QStringLiteral("secCreateError.description"),
                                         key.error.isEmpty() ? QStringLiteral("(null)") : key.error}});
    const auto *signature = reinterpret_cast<const unsigned char *>(data.constData() + kSignatureOffset);
    // sha256Hex returns an empty array when hashing fails, which counts as a failed signature.
    if (digest.size() != 64 || !verifySignature(key.key, signature, digest)) return fail(kErrorSignature);
    QByteArray decoded = decodeXZ(payload, payloadLength, kMaximumDecodedSize);
    if (decoded.isNull()) return fail(kErrorDecompression);
    return decoded;
}

QByteArray ConfigFile::decompressPayload(const QByteArray &payload, qint64 cap)
{
    return decodeXZ(payload.constData(), payload.size(), cap);
}
