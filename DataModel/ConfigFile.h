// The product server's configuration file: the signed, LZMA-compressed
// "config.json.encr" in memory, answering per bundle identifier.
//
// Container (integers unsigned 32-bit little-endian, total size L + 532, at least 540):
//   0: 0xDEAFBABE | 4: L | 8: 512-byte RSA signature | 520: 0xBEEFCAFE | 524: 0xB00BB00B
//   528: L bytes of XZ payload | 528 + L: 0xDEADC0DE
// The signature is RSASSA-PKCS1-v1_5 with a SHA-512 DigestInfo in which the 64 ASCII
// bytes of the payload's lowercase hexadecimal SHA-256 stand in the digest's place.
//
// Three concerns, one source file each: the container bytes to JSON
// (ConfigFileContainer.cpp), the file on disk and its update (ConfigFileStore.cpp),
// the lookups of a loaded file (ConfigFile.cpp).
#pragma once

#include "DataModel/ConfigFileEntry.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// A failed container check: a code of the Cocoa error domain and its user info.
struct ConfigFileError {
    int code = 0;
    QVariantMap userInfo;

    bool isSet() const { return code != 0; }
    QString description() const;   // "(null)" when nothing failed
};

class ConfigFile {
public:
    enum ContainerError {
        kErrorNoData = 1,
        kErrorTooShort = 2,
        kErrorBadMagic = 3,
        kErrorBadLength = 4,
        kErrorBadTrailer = 6,
        kErrorKeyUnusable = 8,
        kErrorSignature = 9,
        kErrorDecompression = 10,
    };
    static constexpr qint64 kMinimumContainerSize = 540;
    static constexpr qint64 kMaximumDecodedSize = 10000LL * 4096;   // 40,960,000 bytes
    static constexpr int kMinimumDownloadedMappingCount = 501;

    // Wraps an already decoded document (initWithDictionary:).
    explicit ConfigFile(QJsonObject dictionary);

    // --- The file on disk ---

    // Loads "config.json.encr" from the support folder, copying the shipped copy
    // there first when it is missing (init). Nothing when the file cannot be loaded;
    // the bad file is then deleted.
    static std::shared_ptr<ConfigFile> load();
    static std::shared_ptr<ConfigFile> loadFromPath(const QString &localPath, const QString &shippedPath);

    static QString localPath();     // <support folder>/config.json.encr
    static QString shippedPath();   // <resources>/config.json.encr

    // --- The container ---

    // Verifies and decompresses a container. A null result with *error set on failure.
    // Without an error out-parameter the call reports a failed check and answers nothing.
    static QByteArray uncompressConfigFile(const QByteArray &data, ConfigFileError *error);
    // The XZ decoding of a (verified) payload; null when it does not decode completely
    // or holds more than `cap` bytes.
    static QByteArray decompressPayload(const QByteArray &payload, qint64 cap = kMaximumDecodedSize);

    // --- The update ---

    // Fetches a fresh container from the product server: the bytes, or null when
    // the request failed. Blocks; called on a background queue. The program
    // installs it at start (CGIInfoHelper::downloadConfigFile); without one every
    // update is rejected.
    using Downloader = std::function<QByteArray()>;
    static void setDownloader(Downloader download);
    static bool hasDownloader();

    // Downloads, checks and stores a fresh file on a background queue, then calls
    // exactly one of the callbacks on the main thread (unless a write failure ends
    // the program). Call on the main thread.
    static void updateConfigFileWithCompletion(std::function<void()> completion, std::function<void()> errorBlock);

    // The synchronous middle of the update, for the background queue: checks the
    // downloaded bytes and replaces the file at `path` atomically when they pass.
    enum class UpdateOutcome { Accepted, Rejected, WriteFailed };
    struct WriteFailure {
        int code = 0;            // 640 disk full, 513 no permission, 4 no such file, 512 other
        int underlyingCode = 0;  // for 512: the system error number
        QString description;
    };
    static UpdateOutcome storeDownloadedConfigFile(const QByteArray &configData, const QString &path,
                                                   WriteFailure *failure = nullptr);
    // The alert text for a write failure (empty when the program goes on).
    static QString writeFailureMessage(const WriteFailure &failure);
    // What ends the program after a write-failure alert (tests replace it), and
    // ending it that way (the configuration file, the saved list, the cache).
    static void setTerminationHandler(std::function<void()> handler);
    static void terminateAfterWriteFailure();

    // --- Lookups ---

    const QJsonObject &dictionary() const { return m_dict; }

    ConfigFileEntry entryForBundleIdentifier(const QString &bundleIdentifier) const;
    bool hasEntryForBundleIdentifier(const QString &bundleIdentifier) const;
    bool hasNonignoreEntryForBundleIdentifier(const QString &bundleIdentifier) const;
    bool isBundleIdentifierIgnoredIndirectly(const QString &bundleIdentifier) const;

    // The homepage from "homepages.json" (the downloaded copy when newer than the shipped one).
    static QString homepageForBundleIdentifier(const QString &bundleIdentifier);
    static QString homepageForBundleIdentifier(const QString &bundleIdentifier, const QString &downloadedPath,
                                               const QString &shippedPath);

private:
    QJsonObject m_dict;
    QJsonObject m_mapping;
};
