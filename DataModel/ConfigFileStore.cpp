// The configuration file on disk: loading it (with the shipped copy as the
// fallback), checking and storing a downloaded one, and the update on a
// background queue.
#include "DataModel/ConfigFile.h"

#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/ErrorEvents.h"
#include "Marlolib/Marlolib/Format.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Marlolib/Marlolib/UserInteraction.h"
#include "Platform/AtomicFile.h"
#include "Platform/Clock.h"
#include "Platform/Description.h"
#include "Platform/HookSlot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>

using namespace marlo;

namespace {

// Describes a file or folder for an error event, under the attribute names of the Mac's file
// manager. A path that does not exist gives the text "(null)" and no map, so a report shows that
// the folder itself was missing.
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

// The slot is a function-local static: it is built on first use, which the language makes
// thread-safe, and so does not depend on the order in which other static objects are built.
Platform::HookSlot<std::function<void()>> &terminationHandler()
{
    static Platform::HookSlot<std::function<void()>> slot;
    return slot;
}

// Set through setDownloader and read on the background queue by the update, so both threads meet
// in this one slot.
Platform::HookSlot<ConfigFile::Downloader> &downloader()
{
    static Platform::HookSlot<ConfigFile::Downloader> slot;
    return slot;
}

// Gives one line for each entry below the folder, "d" or "-", then the size in bytes and the path.
// Symbolic links to folders are listed but not followed, so a link that points back up cannot make
// the walk endless.
QString recursiveListing(const QString &folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // next() has to come before fileInfo(), which describes the entry that next() last moved
        // to.
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        lines << makeString("%@ %lli %@", info.isDir() ? QStringLiteral("d") : QStringLiteral("-"), (long long)info.size(), path);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Both paths go through xq without a test, so the engine object must exist before either is asked
// for.
QString ConfigFile::localPath() { return xq->suppDir() + QStringLiteral("/config.json.encr"); }
QString ConfigFile::shippedPath() { return xq->resDir() + QStringLiteral("/config.json.encr"); }

std::shared_ptr<ConfigFile> ConfigFile::load() { return loadFromPath(localPath(), shippedPath()); }

// Copies the shipped file into place when no local one exists, then uncompresses and parses the
// local file. Returns null when that yields no non-empty JSON object; the local file is then
// deleted, so callers must handle null and may try again.
std::shared_ptr<ConfigFile> ConfigFile::loadFromPath(const QString &configLocalFilePath, const QString &shipped)
{
    bool didJustCopyIt = false;
    QString copyError;
    if (!QFileInfo::exists(configLocalFilePath)) {
        didJustCopyIt = true;
        QFile source(shipped);
        // A failed copy does not end the load. The read below then finds no file, and the text
        // kept here goes into the error event.
        if (!source.copy(configLocalFilePath)) copyError = makeString("%@ (%@)", source.errorString(), shipped);
    }
    QByteArray data;
    {
        // The inner block closes the file before the code at the end may delete it.
        QFile file(configLocalFilePath);
        if (file.open(QIODevice::ReadOnly)) data = file.readAll();
        // readAll() can give a null array for an empty file. Making it empty but non-null keeps
        // null for the one case where the file could not be opened.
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
    // An empty object counts as a failure too, so a ConfigFile made here holds at least one key.
    if (!dict.isEmpty()) return std::make_shared<ConfigFile>(std::move(dict));

    xq_log_level(3, "Error: could not load the configuration file: %@", uncompressError.description());
    // A bad length is logged but raises no event. Other failures do, including a file that
    // uncompresses well but holds no JSON object.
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
        reportErrorEvent(200, details);
    }
    // Without this the next load would find the same unusable file again. With it gone, that load
    // copies the shipped one into place.
    QFile::remove(configLocalFilePath);
    return nullptr;
}

// Checks a download completely before it touches the disk, so a rejected one leaves the present
// file as it was. The caller's failure record is filled only when the outcome is WriteFailed.
ConfigFile::UpdateOutcome ConfigFile::storeDownloadedConfigFile(const QByteArray &configData, const QString &path,
                                                                WriteFailure *failure)
{
    // Null means that nothing was downloaded. It is turned away without a log line or an event.
    if (configData.isNull()) return UpdateOutcome::Rejected;
    ConfigFileError uncompressError;
    const QByteArray uncompressedConfigData = uncompressConfigFile(configData, &uncompressError);
    QJsonObject dict;
    if (!uncompressedConfigData.isNull()) {
        const QJsonDocument doc = QJsonDocument::fromJson(uncompressedConfigData);
        if (doc.isObject()) dict = doc.object();
    }
    // A missing key gives an undefined value, whose isObject() is false, and toObject() then gives
    // an empty object. A download that failed to uncompress therefore passes through here with a
    // mapping count of 0.
    const QJsonValue mappingValue = dict.value(QLatin1String("bundleIDMapping"));
    const QJsonObject mapping = mappingValue.toObject();
    // The mapping must be an object and have at least the minimum number of entries; exactly the
    // minimum is accepted. This keeps a well-formed but cut-down file from replacing a good one.
    if (uncompressError.isSet() || !mappingValue.isObject() || mapping.size() < kMinimumDownloadedMappingCount) {
        // Of the rejections, only a bad magic sends an event, with the whole download attached.
        // The others are just logged.
        if (uncompressError.code == kErrorBadMagic) {
            QVariantMap details;
            details.insert(QStringLiteral("@(configData.length)"), qint64(configData.size()));
            details.insert(QStringLiteral("@(uncompressedConfigData.length)"), qint64(uncompressedConfigData.size()));
            details.insert(QStringLiteral("@(dict.count)"), qint64(dict.size()));
            details.insert(QStringLiteral("@(mapping.count)"), qint64(mapping.size()));
            details.insert(QStringLiteral("uncompressError.description"), uncompressError.description());
            // Base64 turns the raw bytes into plain text that an event can carry without loss.
            details.insert(QStringLiteral("fullConfigFile"), QString::fromLatin1(configData.toBase64()));
            reportErrorEvent(121, details);
        }
        xq_log_level(3, "Error: downloaded configuration file rejected: %@ (%lli mapping entries)",
                     uncompressError.description(), (long long)mapping.size());
        return UpdateOutcome::Rejected;
    }
    // The bytes are stored as they were downloaded, still compressed, because loadFromPath
    // uncompresses the file itself. The mode is octal: the owner may write, everybody may read.
    const int errorNumber = Platform::writeFileAtomically(path, configData, 0644);
    if (errorNumber == 0) {
        // Set only after a successful write, so a rejected or failed update leaves the time of the
        // last good one.
        setDefaultObject(QStringLiteral("LastConfigFileUpdate"), Platform::Clock::now());
        return UpdateOutcome::Accepted;
    }
    WriteFailure f;
    // Folds the system's error numbers into the Mac's Cocoa file error codes that
    // writeFailureMessage tests. A full quota (EDQUOT) becomes 640 like a full disk, and a
    // read-only volume (EROFS) becomes 513 like a missing permission.
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT: f.code = 640; break;
    case EACCES:
    case EPERM:
    case EROFS: f.code = 513; break;
    case ENOENT:
    case ENOTDIR: f.code = 4; break;
    // The original number is kept only here, because 512 stands for many causes. EIO, for example,
    // becomes 512 with EIO beneath it, which later selects the message about a malfunctioning
    // disk.
    default: f.code = 512; f.underlyingCode = errorNumber; break;
    }
    f.description = makeString("Error Domain=NSCocoaErrorDomain Code=%i \"%@\" (%@)", f.code,
                               Platform::errorText(errorNumber), path);
    // The caller may pass null when the outcome alone is enough.
    if (failure) *failure = f;
    xq_log_level(3, "Error: could not write the configuration file: %@", f.description);
    // Failures that have a message of their own in writeFailureMessage send no event; a 512 with
    // any number but EIO does. A new case in the switch above belongs in this test and in that
    // method as well.
    if (!(f.code == 640 || f.code == 513 || f.code == 4 || (f.code == 512 && f.underlyingCode == EIO))) {
        QVariantMap details;
        details.insert(QStringLiteral("error.description"), f.description);
        details.insert(QStringLiteral("@(configData.length)"), qint64(configData.size()));
        details.insert(QStringLiteral("@(xq.suppDir.fileExists)"), xq && QFileInfo::exists(xq->suppDir()));
        details.insert(QStringLiteral("suppDirAttributes.description"),
                       attributesDescription(QFileInfo(path).absolutePath()));
        reportErrorEvent(201, details);
    }
    return UpdateOutcome::WriteFailed;
}

// Picks the text from the Cocoa code and gives an empty string for code 0, which is no failure.
// Code 512 is settled after the switch, as it also needs the underlying number.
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
    terminationHandler().set(std::move(handler));
}

// Without a handler, exit(1) asks the event loop to end with code 1 and returns here, so code
// after a call to this method still runs.
void ConfigFile::terminateAfterWriteFailure()
{
    if (const std::function<void()> handler = terminationHandler().get()) handler();
    else QCoreApplication::exit(1);
}

bool ConfigFile::hasDownloader() { return downloader().isSet(); }

void ConfigFile::setDownloader(Downloader download)
{
    downloader().set(std::move(download));
}

// Downloads and stores on a background queue and calls the blocks back on the main thread. Must be
// called on the main thread; either block may be empty.
void ConfigFile::updateConfigFileWithCompletion(std::function<void()> completion, std::function<void()> errorBlock)
{
    XQ_ASSERT_MAIN_THREAD();
    // Worked out before the switch of threads and captured by value, so the background work does
    // not have to ask the engine for it.
    const QString path = localPath();
    dispatch_async_back([completion, errorBlock, path] {
        const Downloader download = downloader().get();
        // Without a downloader the bytes stay null, which storeDownloadedConfigFile answers with
        // Rejected, so the caller's error block runs.
        const QByteArray configData = download ? download() : QByteArray();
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
            // Code 4 comes from ENOENT or ENOTDIR, where part of the path was not there.
            const bool missingFolder = failure.code == 4;
            dispatch_async_main([message, missingFolder] {
                // A missing folder was reported, yet the support folder exists now. The two
                // contradict each other, so listings of both folders are recorded to help explain
                // it.
                if (missingFolder && xq && QFileInfo::exists(xq->suppDir())) {
                    XQ_CHECK_FAILED("!xq.suppDir.fileExists", makeString("shitty %@  %@", recursiveListing(xq->resDir()),
                                                                        recursiveListing(xq->suppDir())));
                }
                // Termination is handed over as the follow-up to the message and not called here,
                // so that the user can learn the reason first.
                showUserMessageThen(QStringLiteral("ConfigFileWriteFailed"), QString(), message,
                                    [] { terminateAfterWriteFailure(); });
            });
        }
        dispatch_async_main([completion] {
            if (completion) completion();
        });
    });
}
