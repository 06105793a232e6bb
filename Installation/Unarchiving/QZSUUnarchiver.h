// Unpacking a downloaded archive next to itself.
//
// The factory QZSUUnarchiver picks the unarchiver that understands the file; its
// unarchive() writes the archive's content into the folder beside the archive
// named after it, without its last extension, followed by "_folder" (App.zip
// gives App_folder, App.tar.gz gives App.tar_folder) and returns when the
// extraction is complete or has failed. Unarchivers run on background threads.
//
//   ZIP ("*.zip")                       QZSUUnpipedUnarchiver: the ditto tool reads the file
//   TAR ("*.tar", "*.tar.gz", "*.tgz",  QZSUPipedUnarchiver: the archive is piped into
//        "*.tar.bz2", "*.tbz", "*.tbz2",  the tar tool, which finds the compression from
//        "*.tar.xz", "*.txz", "*.tar.lzma") the bytes
//   disk images                          the disk-image unarchivers
//
// The tools are the settings "DittoToolPath" and "TarToolPath" (default: the
// stand-ins "ditto" and "tar" in the program's resources); they refuse entries
// that would land outside the folder. File-name endings are compared with case.
#pragma once

#include "Platform/Error.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The error domain of the unarchivers and the plain installer.
extern const QString QZSUErrorDomain;   // "QZSUErrorDomain"
constexpr qint64 QZSUUnarchivingError = 3000;
constexpr qint64 QZSUInstallationError = 4005;

// The ditto tool's path ("DittoToolPath", else the stand-in in the resources).
QString dittoToolPath();

// The folder an unarchiver extracts into: beside the archive, "<name without its last extension>_folder".
QString QZSUUnarchiverDestinationFolder(const QString &archivePath);

class QZSUUnarchiverProtocol {
public:
    virtual ~QZSUUnarchiverProtocol() = default;
    // Nothing on success, else the error (domain QZSUErrorDomain, code 3000).
    virtual std::optional<Platform::Error> unarchive() = 0;
    // "<class name> <<archive path>>".
    virtual QString description() const = 0;
};

// What the two tool-driven unarchivers share: the archive path, the lookup of
// the tool in the class's table and the call of the extraction.
class QZSUToolUnarchiver : public QZSUUnarchiverProtocol {
public:
    const QString &archivePath() const { return m_archivePath; }
    std::optional<Platform::Error> unarchive() override;
    QString description() const override;
    // Runs the tool (the first element of the table's entry) with the entry's fixed arguments.
    virtual std::optional<Platform::Error> extractArchivePipingDataToCommand(const QString &command,
                                                                             const QStringList &arguments) = 0;

protected:
    QZSUToolUnarchiver(const QString &archivePath, const char *className);
    virtual std::optional<QStringList> commandForArchive() const = 0;

private:
    QString m_archivePath;
    const char *m_className;
};

class QZSUUnpipedUnarchiver : public QZSUToolUnarchiver {
public:
    explicit QZSUUnpipedUnarchiver(const QString &archivePath);   // initWithArchivePath:

    static bool canUnarchivePath(const QString &path);
    static bool unsafeIfArchiveIsNotValidated() { return false; }
    // The tool and its fixed leading arguments for the file name; nothing when no entry matches.
    static std::optional<QStringList> commandAndArgumentsConformingToTypeOfPath(const QString &path);

    // The tool reads the archive itself; its output and error share one pipe, and
    // success needs exit status 0 and no output at all.
    std::optional<Platform::Error> extractArchivePipingDataToCommand(const QString &command,
                                                                     const QStringList &arguments) override;

protected:
    std::optional<QStringList> commandForArchive() const override;
};

class QZSUPipedUnarchiver : public QZSUToolUnarchiver {
public:
    explicit QZSUPipedUnarchiver(const QString &archivePath);

    static bool canUnarchivePath(const QString &path);
    static bool unsafeIfArchiveIsNotValidated() { return false; }
    static std::optional<QStringList> commandAndArgumentsConformingToTypeOfPath(const QString &path);

    // The archive is copied into the tool's standard input in pieces of 262144
    // bytes; the tool writes to this process's own output and error.
    std::optional<Platform::Error> extractArchivePipingDataToCommand(const QString &command,
                                                                     const QStringList &arguments) override;

protected:
    std::optional<QStringList> commandForArchive() const override;
};

class QZSUUnarchiver {
public:
    // The unarchiver for the file, or nothing when none accepts it. The host
    // bundle path is not used; the password goes to the disk-image unarchivers.
    static std::unique_ptr<QZSUUnarchiverProtocol> unarchiverForPath(const QString &path, const QString &hostBundlePath,
                                                                     const QString &decryptionPassword);
};

// Hands the outcome and progress of an extraction to blocks on the main queue.
class QZSUUnarchiverNotifier {
public:
    QZSUUnarchiverNotifier(std::function<void(const std::optional<Platform::Error> &)> completionBlock,
                           std::function<void(double)> progressBlock);

    void notifySuccess();
    // Wraps the given error (when there is one) in the extraction error of domain QZSUErrorDomain, code 3000.
    void notifyFailureWithError(const std::optional<Platform::Error> &error);
    void notifyProgress(double progress);

private:
    const std::function<void(const std::optional<Platform::Error> &)> m_completionBlock;
    const std::function<void(double)> m_progressBlock;
};
