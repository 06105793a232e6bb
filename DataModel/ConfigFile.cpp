#include "DataModel/ConfigFile.h"

#include "Marlolib/Marlolib/Alerts.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Sources/CGIInfoHelper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

#include <lzma.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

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
constexpr qsizetype kOverhead = 532;

quint32 readLE32(const QByteArray &data, qsizetype offset)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData() + offset);
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

QString openSSLErrorText()
{
    const unsigned long e = ERR_get_error();
    if (!e) return QStringLiteral("unknown key error");
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    ERR_clear_error();
    return QString::fromLatin1(buffer);
}

struct PublicKey {
    EVP_PKEY *key = nullptr;
    QString error;
};

const PublicKey &verificationKey()
{
    static PublicKey result;
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray bytes = QByteArray::fromHex(QByteArray(kConfigFilePublicKeyHex));
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
        EVP_PKEY *key = d2i_PUBKEY(nullptr, &p, long(bytes.size()));
        if (!key) {
            ERR_clear_error();
            BIO *bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
            if (bio) key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
        }
        if (!key) {
            result.error = openSSLErrorText();
            return;
        }
        if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
            EVP_PKEY_free(key);
            result.error = QStringLiteral("the verification key is not an RSA key");
            return;
        }
        result.key = key;
    });
    return result;
}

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
    ERR_clear_error();
    return ok;
}

QByteArray sha256Hex(const char *data, qsizetype size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size_t(size), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return QByteArray::fromRawData(reinterpret_cast<const char *>(digest), length).toHex();
}

// The uncompressed size recorded in the index of a single-stream XZ file; -1 when
// it cannot be read.
qint64 announcedDecodedSize(const char *data, qsizetype size)
{
    if (size < 2 * LZMA_STREAM_HEADER_SIZE) return -1;
    const auto *bytes = reinterpret_cast<const uint8_t *>(data);
    lzma_stream_flags footer;
    if (lzma_stream_footer_decode(&footer, bytes + size - LZMA_STREAM_HEADER_SIZE) != LZMA_OK) return -1;
    const qint64 indexSize = qint64(footer.backward_size);
    const qint64 indexStart = qint64(size) - LZMA_STREAM_HEADER_SIZE - indexSize;
    if (indexSize <= 0 || indexStart < LZMA_STREAM_HEADER_SIZE) return -1;
    lzma_index *index = nullptr;
    uint64_t memlimit = 16 << 20;
    size_t position = size_t(indexStart);
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, bytes, &position, size_t(size) - LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
        return -1;
    const qint64 result = qint64(lzma_index_uncompressed_size(index));
    lzma_index_end(index, nullptr);
    return result;
}

// XZ decoding with the output cap; a null result when the payload does not
// decode completely or would exceed the cap.
QByteArray decodeXZ(const char *data, qsizetype size, qint64 cap)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK) return {};
    QByteArray out;
    // The size the stream's index announces, when it has one we can read; the
    // decoder checks the index against the data, and the loop below grows the
    // buffer should the announced size be short.
    const qint64 announced = announcedDecodedSize(data, size);
    if (announced > cap) {
        lzma_end(&strm);
        return {};
    }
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
        if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) break;
        if (strm.avail_out != 0) break;   // no progress possible: truncated input
        if (capacity >= cap + 1) break;   // the cap is reached and more output follows
        const qint64 produced = qint64(strm.total_out);
        capacity = qMin<qint64>(cap + 1, capacity * 2);
        out.resize(qsizetype(capacity));
        strm.next_out = reinterpret_cast<uint8_t *>(out.data()) + produced;
        strm.avail_out = size_t(capacity - produced);
    }
    const qint64 produced = qint64(strm.total_out);
    lzma_end(&strm);
    if (!ok || produced > cap) return {};
    out.truncate(qsizetype(produced));
    return out;
}

QString attributesDescription(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("(null)");
    QVariantMap attributes;
    attributes.insert(QStringLiteral("NSFileSize"), info.size());
    attributes.insert(QStringLiteral("NSFileType"), info.isDir() ? QStringLiteral("NSFileTypeDirectory")
                                                                 : QStringLiteral("NSFileTypeRegular"));
    attributes.insert(QStringLiteral("NSFileOwnerAccountName"), info.owner());
    attributes.insert(QStringLiteral("NSFileGroupOwnerAccountName"), info.group());
    attributes.insert(QStringLiteral("NSFilePosixPermissions"), qint64(info.permissions()));
    attributes.insert(QStringLiteral("NSFileModificationDate"), info.lastModified());
    return Platform::describe(attributes);
}

QMutex &terminationMutex() { static QMutex m; return m; }
std::function<void()> &terminationStorage() { static std::function<void()> f; return f; }

void terminateAfterWriteFailure()
{
    std::function<void()> handler;
    {
        QMutexLocker lock(&terminationMutex());
        handler = terminationStorage();
    }
    if (handler) handler();
    else QCoreApplication::exit(1);
}

// Writes the bytes next to the path and renames them into place.
bool writeAtomically(const QString &path, const QByteArray &bytes, int *errorNumber)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp-" + QByteArray::number(qint64(::getpid()));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *errorNumber = errno;
        return false;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            *errorNumber = errno;
            ::close(fd);
            ::unlink(temp.constData());
            return false;
        }
        written += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        *errorNumber = errno;
        ::unlink(temp.constData());
        return false;
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        *errorNumber = errno;
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

QString recursiveListing(const QString &folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        lines << makeString("%@ %lli %@", info.isDir() ? QStringLiteral("d") : QStringLiteral("-"), (long long)info.size(), path);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString ConfigFileError::description() const
{
    if (!code) return QStringLiteral("(null)");
    return makeString("Error Domain=NSCocoaErrorDomain Code=%i \"(null)\" UserInfo=%@", code, userInfo);
}

ConfigFile::ConfigFile(QJsonObject dictionary) : m_dict(std::move(dictionary))
{
    m_mapping = m_dict.value(QLatin1String("bundleIDMapping")).toObject();
}

QString ConfigFile::localPath() { return xq->suppDir() + QStringLiteral("/config.json.encr"); }
QString ConfigFile::shippedPath() { return xq->resDir() + QStringLiteral("/config.json.encr"); }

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
    if (total < kMinimumContainerSize) return fail(kErrorTooShort, {{QStringLiteral("@(data.length)"), qint64(total)}});
    const quint32 h1 = readLE32(data, 0);
    const quint32 storedPayloadLength = readLE32(data, 4);
    const quint32 h2 = readLE32(data, 520);
    const quint32 h3 = readLE32(data, 524);
    if (h1 != kMagic1 || h2 != kMagic2 || h3 != kMagic3)
        return fail(kErrorBadMagic, {{QStringLiteral("@(h1)"), qint64(h1)},
                                     {QStringLiteral("@(h2)"), qint64(h2)},
                                     {QStringLiteral("@(h3)"), qint64(h3)}});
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
    if (digest.size() != 64 || !verifySignature(key.key, signature, digest)) return fail(kErrorSignature);
    QByteArray decoded = decodeXZ(payload, payloadLength, kMaximumDecodedSize);
    if (decoded.isNull()) return fail(kErrorDecompression);
    return decoded;
}

std::shared_ptr<ConfigFile> ConfigFile::load() { return loadFromPath(localPath(), shippedPath()); }

std::shared_ptr<ConfigFile> ConfigFile::loadFromPath(const QString &configLocalFilePath, const QString &shipped)
{
    bool didJustCopyIt = false;
    QString copyError;
    if (!QFileInfo::exists(configLocalFilePath)) {
        didJustCopyIt = true;
        QFile source(shipped);
        if (!source.copy(configLocalFilePath)) copyError = makeString("%@ (%@)", source.errorString(), shipped);
    }
    QByteArray data;
    {
        QFile file(configLocalFilePath);
        if (file.open(QIODevice::ReadOnly)) data = file.readAll();
        if (data.isNull() && file.isOpen()) data = QByteArray("");
    }
    ConfigFileError uncompressError;
    const QByteArray json = uncompressConfigFile(data, &uncompressError);
    QJsonObject dict;
    if (!json.isNull()) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
        if (doc.isObject()) dict = doc.object();
    }
    if (!dict.isEmpty()) return std::make_shared<ConfigFile>(std::move(dict));

    xq_log_level(3, "Error: could not load the configuration file: %@", uncompressError.description());
    if (uncompressError.code != kErrorBadLength) {
        const qint64 fileSize = QFileInfo(configLocalFilePath).size();
        const qint64 dataLength = json.size();
        const QString errorInfo = makeString("ce %@ ue %@", copyError.isNull() ? QString() : copyError,
                                             uncompressError.isSet() ? uncompressError.description() : QString());
        QVariantMap details;
        details.insert(QStringLiteral("@(configLocalFilePath.fileURL.fileSize)"), fileSize);
        details.insert(QStringLiteral("@(data.length)"), dataLength);
        details.insert(QStringLiteral("errorInfo"), errorInfo);
        details.insert(QStringLiteral("@(didJustCopyIt)"), didJustCopyIt);
        details.insert(QStringLiteral("suppDirAttributes.description"),
                       attributesDescription(QFileInfo(configLocalFilePath).absolutePath()));
        details.insert(QStringLiteral("configAttributes.description"), attributesDescription(shipped));
        CGIInfoHelper::collectErrorEvent(200, details);
    }
    QFile::remove(configLocalFilePath);
    return nullptr;
}

ConfigFile::UpdateOutcome ConfigFile::storeDownloadedConfigFile(const QByteArray &configData, const QString &path,
                                                                WriteFailure *failure)
{
    if (configData.isNull()) return UpdateOutcome::Rejected;
    ConfigFileError uncompressError;
    const QByteArray uncompressedConfigData = uncompressConfigFile(configData, &uncompressError);
    QJsonObject dict;
    if (!uncompressedConfigData.isNull()) {
        const QJsonDocument doc = QJsonDocument::fromJson(uncompressedConfigData);
        if (doc.isObject()) dict = doc.object();
    }
    const QJsonValue mappingValue = dict.value(QLatin1String("bundleIDMapping"));
    const QJsonObject mapping = mappingValue.toObject();
    if (uncompressError.isSet() || !mappingValue.isObject() || mapping.size() < kMinimumDownloadedMappingCount) {
        if (uncompressError.code == kErrorBadMagic) {
            QVariantMap details;
            details.insert(QStringLiteral("@(configData.length)"), qint64(configData.size()));
            details.insert(QStringLiteral("@(uncompressedConfigData.length)"), qint64(uncompressedConfigData.size()));
            details.insert(QStringLiteral("@(dict.count)"), qint64(dict.size()));
            details.insert(QStringLiteral("@(mapping.count)"), qint64(mapping.size()));
            details.insert(QStringLiteral("uncompressError.description"), uncompressError.description());
            details.insert(QStringLiteral("fullConfigFile"), QString::fromLatin1(configData.toBase64()));
            CGIInfoHelper::collectErrorEvent(121, details);
        }
        xq_log_level(3, "Error: downloaded configuration file rejected: %@ (%lli mapping entries)",
                     uncompressError.description(), (long long)mapping.size());
        return UpdateOutcome::Rejected;
    }
    int errorNumber = 0;
    if (writeAtomically(path, configData, &errorNumber)) {
        setDefaultObject(QStringLiteral("LastConfigFileUpdate"), QDateTime::currentDateTime());
        return UpdateOutcome::Accepted;
    }
    WriteFailure f;
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT: f.code = 640; break;
    case EACCES:
    case EPERM:
    case EROFS: f.code = 513; break;
    case ENOENT:
    case ENOTDIR: f.code = 4; break;
    default: f.code = 512; f.underlyingCode = errorNumber; break;
    }
    f.description = makeString("Error Domain=NSCocoaErrorDomain Code=%i \"%@\" (%@)", f.code,
                               QString::fromLocal8Bit(std::strerror(errorNumber)), path);
    if (failure) *failure = f;
    xq_log_level(3, "Error: could not write the configuration file: %@", f.description);
    if (!(f.code == 640 || f.code == 513 || f.code == 4 || (f.code == 512 && f.underlyingCode == EIO))) {
        QVariantMap details;
        details.insert(QStringLiteral("error.description"), f.description);
        details.insert(QStringLiteral("@(configData.length)"), qint64(configData.size()));
        details.insert(QStringLiteral("@(xq.suppDir.fileExists)"), xq && QFileInfo::exists(xq->suppDir()));
        details.insert(QStringLiteral("suppDirAttributes.description"),
                       attributesDescription(QFileInfo(path).absolutePath()));
        CGIInfoHelper::collectErrorEvent(201, details);
    }
    return UpdateOutcome::WriteFailed;
}

QString ConfigFile::writeFailureMessage(const WriteFailure &failure)
{
    switch (failure.code) {
    case 0: return {};
    case 640:
        return localized(QStringLiteral("Velkora was unable to write its config-file because your boot disk is completely full. Please ensure that you have some free space before launching Velkora again."));
    case 513:
        return localized(QStringLiteral("Velkora was unable to write its config-file because you don't have permission to write to: ~/Library/Application Support/Velkora/\nPlease ensure working permissions before launching Velkora again."));
    case 4:
        return localized(QStringLiteral("Velkora was unable to write its config-file because the application support folder (~/Library/Application Support/Velkora/) seems to have been deleted.\nPlease re-launch Velkora."));
    default: break;
    }
    // The device-error case (83) exists only on the Mac; Linux reports such faults as EIO.
    if (failure.code == 512 && failure.underlyingCode == EIO)
        return QStringLiteral("Velkora was unable to write its config-file because your boot disk seems to be malfunctioning ('Input/output error').");
    return makeString("Velkora was unable to write its config-file to the application support folder (~/Library/Application Support/Velkora/) because of an unknown error. Please make sure this folder is in working condition before launching Velkora again.\nError: %@",
                      failure.description);
}

void ConfigFile::setTerminationHandler(std::function<void()> handler)
{
    QMutexLocker lock(&terminationMutex());
    terminationStorage() = std::move(handler);
}

void ConfigFile::updateConfigFileWithCompletion(std::function<void()> completion, std::function<void()> errorBlock)
{
    XQ_ASSERT_MAIN_THREAD();
    const QString path = localPath();
    dispatch_async_back([completion, errorBlock, path] {
        const QByteArray configData = CGIInfoHelper::downloadConfigFile();
        WriteFailure failure;
        const UpdateOutcome outcome = storeDownloadedConfigFile(configData, path, &failure);
        if (outcome == UpdateOutcome::Rejected) {
            dispatch_async_main([errorBlock] {
                if (errorBlock) errorBlock();
            });
            return;
        }
        if (outcome == UpdateOutcome::WriteFailed) {
            const QString message = writeFailureMessage(failure);
            const bool missingFolder = failure.code == 4;
            dispatch_async_main([message, missingFolder] {
                if (missingFolder && xq && QFileInfo::exists(xq->suppDir())) {
                    xq_assert_failed(makeString("%@ %@ %i %@ INFO: %@", __PRETTY_FUNCTION__, __FILE__, __LINE__,
                                                "!xq.suppDir.fileExists",
                                                makeString("shitty %@  %@", recursiveListing(xq->resDir()),
                                                           recursiveListing(xq->suppDir()))));
                }
                alert_apptitled(message, QStringLiteral("OK"), QString(), QString());
                terminateAfterWriteFailure();
            });
        }
        dispatch_async_main([completion] {
            if (completion) completion();
        });
    });
}

ConfigFileEntry ConfigFile::entryForBundleIdentifier(const QString &bundleIdentifier) const
{
    return ConfigFileEntry(m_mapping.value(bundleIdentifier).toObject());
}

bool ConfigFile::hasEntryForBundleIdentifier(const QString &bundleIdentifier) const
{
    return !bundleIdentifier.isNull() && m_mapping.contains(bundleIdentifier);
}

bool ConfigFile::hasNonignoreEntryForBundleIdentifier(const QString &bundleIdentifier) const
{
    if (bundleIdentifier.isNull()) return false;
    const auto it = m_mapping.constFind(bundleIdentifier);
    if (it == m_mapping.constEnd()) return false;
    const QJsonObject entry = it->toObject();
    return !entry.contains(QLatin1String("ig")) && !entry.contains(QLatin1String("ic"));
}

bool ConfigFile::isBundleIdentifierIgnoredIndirectly(const QString &bundleIdentifier) const
{
    if (bundleIdentifier.isEmpty()) return false;
    // An empty pattern never matches (the platform's prefix and substring tests answer NO for it).
    auto anyOf = [this](const char *key, auto &&matches) {
        const QJsonArray list = m_dict.value(QLatin1StringView(key)).toArray();
        for (const QJsonValue &v : list) {
            const QString pattern = v.toString();
            if (!pattern.isEmpty() && matches(pattern)) return true;
        }
        return false;
    };
    return anyOf("ignoredBundleIDPrefixes", [&](const QString &p) { return bundleIdentifier.startsWith(p); })
           || anyOf("ignoredBundleIDSuffixes", [&](const QString &p) { return bundleIdentifier.endsWith(p); })
           || anyOf("ignoredBundleIDSubstrings", [&](const QString &p) { return bundleIdentifier.contains(p); })
           || anyOf("ignoredBundleIDSubstringsCaseInsensitive",
                    [&](const QString &p) { return bundleIdentifier.contains(p, Qt::CaseInsensitive); });
}

QString ConfigFile::homepageForBundleIdentifier(const QString &bundleIdentifier)
{
    return homepageForBundleIdentifier(bundleIdentifier, xq->suppDir() + QStringLiteral("/homepages.json"),
                                       xq->resDir() + QStringLiteral("/homepages.json"));
}

QString ConfigFile::homepageForBundleIdentifier(const QString &bundleIdentifier, const QString &downloadedPath,
                                                const QString &shipped)
{
    auto readObject = [](const QString &path, bool *ok) {
        QFile f(path);
        QJsonObject object;
        *ok = false;
        if (f.open(QIODevice::ReadOnly)) {
            const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
            *ok = doc.isObject();
            object = doc.object();
        }
        return object;
    };
    const QFileInfo downloaded(downloadedPath);
    const QFileInfo shippedInfo(shipped);
    const bool downloadedExistsAndNewer = downloaded.exists() && downloaded.lastModified() > shippedInfo.lastModified();
    bool ok = false;
    QJsonObject document = readObject(downloadedExistsAndNewer ? downloadedPath : shipped, &ok);
    if (!ok) {
        if (!downloadedExistsAndNewer) XQ_ASSERT(downloadedExistsAndNewer);
        QFile::remove(downloadedPath);
        document = readObject(shipped, &ok);
        if (!ok) {
            const bool hpDict = false;
            XQ_ASSERT(hpDict);
            return {};
        }
    }
    const QJsonValue value = document.value(bundleIdentifier);
    return value.isString() ? value.toString() : QString();
}
