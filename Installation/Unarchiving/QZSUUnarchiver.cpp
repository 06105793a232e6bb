/*
 * Chooses an unarchiver by the ending of the archive's file name and unpacks with an outside tool
 * into a folder beside the archive. The factory asks the zip table, then the tar table, then the
 * disk-image classes. For the tool-driven classes unarchive() looks the path up again and hands
 * the tool and its fixed arguments to the subclass, which either names the archive on the command
 * line or feeds it through a pipe. Failures come back as values in one error domain. The notifier
 * is separate: it passes outcome and progress on to blocks on the main queue.
 */
#include "Installation/Unarchiving/QZSUUnarchiver.h"
#include "Installation/Unarchiving/QZSUDiskImageUnarchiver.h"

#include "Installation/InstallToolLimits.h"
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/Queues.h"
#include "Platform/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <utility>

using namespace marlo;

const QString QZSUErrorDomain = QStringLiteral("QZSUErrorDomain");

namespace {

// Both the size of the copy buffer and the most that one read asks for, so the two must stay equal
// for a read to fit in the buffer.
constexpr qint64 kPipeChunk = 262144;

// One row of a tool table. A row applies when the file name ends in `ending`; its arguments come
// first on the command line, before the paths that the extraction adds.
struct CommandEntry {
    const char *ending;
    const char *tool;          // the Mac tool the entry names
    QStringList arguments;
};

// Turns the Mac path of a table row into the program that is really run. The Mac path only tells
// ditto from tar: a path that does not end in "/ditto" counts as tar. A configured path wins over
// the tool in the resources, and it is read at each call, so a changed setting applies to the next
// extraction.
QString toolPath(const QString &macTool)
{
    const bool isDitto = macTool.endsWith(QLatin1String("/ditto"));
    const QString configured = defaultString(isDitto ? QStringLiteral("DittoToolPath") : QStringLiteral("TarToolPath"));
    if (!configured.isEmpty()) return configured;
    const QString resources = xq ? xq->resDir() : QString();
    return resources + (isDitto ? QStringLiteral("/ditto") : QStringLiteral("/tar"));
}

// Gives the tool followed by the row's arguments, for the first row whose ending fits. Just the
// last path component is compared, so a folder called "old.zip" does not make its content a zip.
// No ending in the two tables is the tail of another ("App.tar.gz" does not end in ".tar"), so the
// order of rows does not matter; a new row that breaks this must come after the longer ending.
std::optional<QStringList> lookUp(const std::vector<CommandEntry> &table, const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    for (const CommandEntry &entry : table) {
        if (!name.endsWith(QLatin1String(entry.ending), Qt::CaseSensitive)) continue;
        QStringList command{toolPath(QString::fromLatin1(entry.tool))};
        command += entry.arguments;
        return command;
    }
    return std::nullopt;
}

// The static table is built once, on the first call, and C++ guards that step against threads
// arriving together, which matters because unarchivers run in the background. A tool listed here
// must take the archive and then the folder as its last two arguments.
const std::vector<CommandEntry> &unpipedTable()
{
    static const std::vector<CommandEntry> table = {{".zip", "/usr/bin/ditto", {QStringLiteral("-x"), QStringLiteral("-k")}}};
    return table;
}

// Each argument group ends in C, the tar option that takes a directory, because the extraction
// appends the destination folder right after it: "-jxC" becomes "-jxC /path/App.tar_folder". A new
// row must keep C last.
const std::vector<CommandEntry> &pipedTable()
{
    // The xz and lzma forms share the gzip arguments: the tool finds the compression from the bytes.
    static const std::vector<CommandEntry> table = {
        {".tar", "/usr/bin/tar", {QStringLiteral("-xC")}},
        {".tar.gz", "/usr/bin/tar", {QStringLiteral("-zxC")}},
        {".tgz", "/usr/bin/tar", {QStringLiteral("-zxC")}},
        {".tar.bz2", "/usr/bin/tar", {QStringLiteral("-jxC")}},
        {".tbz", "/usr/bin/tar", {QStringLiteral("-jxC")}},
        {".tbz2", "/usr/bin/tar", {QStringLiteral("-jxC")}},
        {".tar.xz", "/usr/bin/tar", {QStringLiteral("-zxC")}},
        {".txz", "/usr/bin/tar", {QStringLiteral("-zxC")}},
        {".tar.lzma", "/usr/bin/tar", {QStringLiteral("-zxC")}},
    };
    return table;
}

Platform::Error extractionError(const QString &description)
{
    return Platform::Error::withDescription(QZSUErrorDomain, QZSUUnarchivingError, description);
}

// A file that does not exist counts as 0 bytes, so both extractions report a missing archive with
// the same message as an empty one.
qint64 archiveSize(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// Steps 3 and 4 of the choice: the older disk-image unarchiver when the debug
// setting asks for it, else the current one.
std::unique_ptr<QZSUUnarchiverProtocol> diskImageUnarchiverForPath(const QString &path, const QString &decryptionPassword)
{
    // The setting alone is not enough: when the older class does not accept the path, the choice
    // goes on to the current one. A null result means that neither takes the file.
    if (defaultInt(QStringLiteral("debugOptionPreferOldDiskImageUnarchiver")) >= 1 && QZSUDiskImageUnarchiver::canUnarchivePath(path))
        return std::make_unique<QZSUDiskImageUnarchiver>(path, decryptionPassword);
    if (QZSUDiskImageUnarchiver2::canUnarchivePath(path)) return std::make_unique<QZSUDiskImageUnarchiver2>(path, decryptionPassword);
    return nullptr;
}

} // namespace

// The Mac path passed here is not what gets run; its ending makes toolPath() choose the ditto
// setting and resource.
QString dittoToolPath() { return toolPath(QStringLiteral("/usr/bin/ditto")); }

QString QZSUUnarchiverDestinationFolder(const QString &archivePath)
{
    const QFileInfo info(archivePath);
    const QString name = info.fileName();
    // Only a dot after the first character starts an extension. "Tool-1.2.tgz" gives
    // "Tool-1.2_folder", while ".hidden" and "App" have nothing to cut and give ".hidden_folder"
    // and "App_folder".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    return QDir(info.path()).filePath(QStringLiteral("%1_folder").arg(base));
}

// ---- QZSUToolUnarchiver

QZSUToolUnarchiver::QZSUToolUnarchiver(const QString &archivePath, const char *className)
    : m_archivePath(archivePath), m_className(className)
{
}

QString QZSUToolUnarchiver::description() const
{
    return QStringLiteral("%1 <%2>").arg(QLatin1String(m_className), m_archivePath);
}

std::optional<Platform::Error> QZSUToolUnarchiver::unarchive()
{
    // The factory has already matched the path against the same table, so a missing command means
    // that an object was made for a file its class does not accept. The test after the assertion
    // turns that case into an error value before the optional is used.
    const std::optional<QStringList> command = commandForArchive();
    XQ_ASSERT(command.has_value() && !command->first().isEmpty());
    if (!command || command->first().isEmpty())
        return extractionError(QStringLiteral("Extraction failed, no command for %1").arg(archivePath()));
    return extractArchivePipingDataToCommand(command->first(), command->mid(1));
}

// ---- QZSUUnpipedUnarchiver

QZSUUnpipedUnarchiver::QZSUUnpipedUnarchiver(const QString &archivePath)
    : QZSUToolUnarchiver(archivePath, "QZSUUnpipedUnarchiver")
{
}

std::optional<QStringList> QZSUUnpipedUnarchiver::commandForArchive() const
{
    return commandAndArgumentsConformingToTypeOfPath(archivePath());
}

bool QZSUUnpipedUnarchiver::canUnarchivePath(const QString &path)
{
    return commandAndArgumentsConformingToTypeOfPath(path).has_value();
}

std::optional<QStringList> QZSUUnpipedUnarchiver::commandAndArgumentsConformingToTypeOfPath(const QString &path)
{
    return lookUp(unpipedTable(), path);
}

std::optional<Platform::Error> QZSUUnpipedUnarchiver::extractArchivePipingDataToCommand(const QString &command,
                                                                                        const QStringList &arguments)
{
    const QString destination = QZSUUnarchiverDestinationFolder(archivePath());
    QDir().mkpath(destination);
    const QStringList allArguments = arguments + QStringList{archivePath(), destination};
    xq_log_level(5, "Extracting using '%@' '%@'", command, allArguments.join(QStringLiteral("' '")));

    if (archiveSize(archivePath()) == 0)
        return extractionError(QStringLiteral("Extraction failed, archive '%1' is empty").arg(archivePath()));

    Platform::ChildProcess tool;
    tool.setEnvironmentAdditions(InstallToolLimits::extractionEnvironment());
    QString why;
    if (!tool.start(QStringList{command} + allArguments, Platform::ChildProcess::Output::Merged, &why))
        return extractionError(QStringLiteral("Extraction failed, -[NSTask launch] threw exception '%1'").arg(why));
    QByteArray output;
    // Collects the merged output until the tool exits; the exit status is asked for only after
    // that.
    tool.readOutput(Platform::ChildProcess::ReadUntil::Exit,
                    [&](int, const QByteArray &bytes) { output += bytes; }, nullptr);
    const QString text = QString::fromUtf8(output);
    const int status = tool.exitStatus();
    // Text counts as failure even with status 0, so a tool that merely prints a warning makes the
    // extraction fail. A tool ended by a signal has no exit status of its own and is reported as
    // -1.
    if (status != 0 || tool.wasSignalled() || !text.isEmpty())
        return extractionError(QStringLiteral("Extraction failed, command '%1' returned %2 and string: %3")
                                   .arg(command)
                                   .arg(tool.wasSignalled() ? -1 : status)
                                   .arg(text));
    return std::nullopt;
}

// ---- QZSUPipedUnarchiver

QZSUPipedUnarchiver::QZSUPipedUnarchiver(const QString &archivePath) : QZSUToolUnarchiver(archivePath, "QZSUPipedUnarchiver")
{
}

std::optional<QStringList> QZSUPipedUnarchiver::commandForArchive() const
{
    return commandAndArgumentsConformingToTypeOfPath(archivePath());
}

bool QZSUPipedUnarchiver::canUnarchivePath(const QString &path)
{
    return commandAndArgumentsConformingToTypeOfPath(path).has_value();
}

std::optional<QStringList> QZSUPipedUnarchiver::commandAndArgumentsConformingToTypeOfPath(const QString &path)
{
    return lookUp(pipedTable(), path);
}

// Starts the tool with the folder as its last argument and copies the archive into its standard
// input. The archive is opened before the tool starts, so an unreadable file fails without leaving
// a process to wait for.
std::optional<Platform::Error> QZSUPipedUnarchiver::extractArchivePipingDataToCommand(const QString &command,
                                                                                      const QStringList &arguments)
{
    const QString destination = QZSUUnarchiverDestinationFolder(archivePath());
    QDir().mkpath(destination);
    xq_log_level(5, "Extracting using '%@' '%@' < '%@' '%@'", command, arguments.join(QStringLiteral("' '")),
                 archivePath(), destination);

    // The size is taken once, before copying. It ends the loop below and is compared with the
    // bytes copied, so an archive that shrinks meanwhile is noticed.
    const qint64 size = archiveSize(archivePath());
    if (size == 0) return extractionError(QStringLiteral("Extraction failed, archive '%1' is empty").arg(archivePath()));

    QFile archive(archivePath());
    if (!archive.open(QIODevice::ReadOnly))
        return extractionError(QStringLiteral("Extraction failed, archive '%1' cannot be read: %2")
                                   .arg(archivePath(), archive.errorString()));

    Platform::ChildProcess tool;
    tool.setEnvironmentAdditions(InstallToolLimits::extractionEnvironment());
    QString why;
    if (!tool.start(QStringList{command} + arguments + QStringList{destination}, Platform::ChildProcess::Output::Inherited,
                    &why, Platform::ChildProcess::Input::Pipe))
        return extractionError(QStringLiteral("Extraction failed, -[NSTask launch] threw exception '%1'").arg(why));

    qint64 copied = 0;
    // Holds the text of a failed read as well as of a failed write. Neither returns at once,
    // because the tool is running and its input must still be closed and its exit awaited.
    QString writeFailure;
    QByteArray chunk(kPipeChunk, Qt::Uninitialized);
    // Copies piece by piece, so memory use does not depend on the archive's size. An archive of
    // 600000 bytes goes through as 262144, 262144 and 75712; then `copied` equals the size and the
    // loop ends without another read.
    for (;;) {
        const qint64 n = archive.read(chunk.data(), kPipeChunk);
        if (n < 0) {
            writeFailure = archive.errorString();
            break;
        }
        if (n == 0) break;
        // Counted before the write, so after a failed write the count includes the piece that did
        // not get through; the write failure is reported before the count is compared.
        copied += n;
        int errorNumber = 0;
        if (!tool.writeInput(chunk.constData(), n, &errorNumber)) {
            writeFailure = QString::fromLocal8Bit(std::strerror(errorNumber));
            break;
        }
        if (copied >= size) break;
    }
    // Closing the pipe is what tells the tool that the archive has ended. It must come before the
    // wait, or a tool still reading its input and this thread would wait for each other.
    tool.closeInput();
    tool.readOutput(Platform::ChildProcess::ReadUntil::Exit, nullptr, nullptr);

    // The tool's own status is judged first: when it quits early, the failed write is only a
    // consequence, and the status says more about the cause.
    if (tool.exitStatus() != 0 || tool.wasSignalled())
        return extractionError(QStringLiteral("Extraction failed, command '%1' returned %2")
                                   .arg(command)
                                   .arg(tool.wasSignalled() ? -1 : tool.exitStatus()));
    if (!writeFailure.isEmpty())
        return extractionError(
            QStringLiteral("Extraction failed, most likely your DISK IS FULL and -[NSFileHandle writeData] threw an exception '%1'")
                .arg(writeFailure));
    // Reached when the tool was content and no read or write failed, but the file ended before the
    // size measured at the start, or had grown by the last read.
    if (copied != size)
        return extractionError(QStringLiteral("Extraction failed, command '%1' got only %2 of %3 bytes")
                                   .arg(command)
                                   .arg(copied)
                                   .arg(size));
    return std::nullopt;
}

// ---- QZSUUnarchiver

std::unique_ptr<QZSUUnarchiverProtocol> QZSUUnarchiver::unarchiverForPath(const QString &path, const QString &hostBundlePath,
                                                                          const QString &decryptionPassword)
{
    // The tables are asked before the disk-image classes, and the ending decides alone; the file's
    // content is not looked at here for zip and tar names. Callers must be ready for a null
    // result.
    Q_UNUSED(hostBundlePath);
    if (QZSUUnpipedUnarchiver::canUnarchivePath(path)) return std::make_unique<QZSUUnpipedUnarchiver>(path);
    if (QZSUPipedUnarchiver::canUnarchivePath(path)) return std::make_unique<QZSUPipedUnarchiver>(path);
    return diskImageUnarchiverForPath(path, decryptionPassword);
}

// ---- QZSUUnarchiverNotifier

QZSUUnarchiverNotifier::QZSUUnarchiverNotifier(std::function<void(const std::optional<Platform::Error> &)> completionBlock,
                                               std::function<void(double)> progressBlock)
    : m_completionBlock(std::move(completionBlock)), m_progressBlock(std::move(progressBlock))
{
}

void QZSUUnarchiverNotifier::notifySuccess()
{
    // The queued lambda holds its own copy of the block and not `this`, so the notifier may be
    // gone by the time the main queue runs it. The other two notifications do the same.
    auto block = m_completionBlock;
    dispatch_async_main([block] {
        if (block) block(std::nullopt);
    });
}

void QZSUUnarchiverNotifier::notifyFailureWithError(const std::optional<Platform::Error> &error)
{
    // The outer error carries the general text for the user; the precise cause, such as a tool's
    // status, stays reachable as the underlying error.
    Platform::Error wrapped =
        extractionError(localized(QStringLiteral("An error occurred while extracting the archive. Please try again later.")));
    if (error) wrapped.setUnderlyingError(*error);
    auto block = m_completionBlock;
    dispatch_async_main([block, wrapped] {
        if (block) block(wrapped);
    });
}

void QZSUUnarchiverNotifier::notifyProgress(double progress)
{
    // Without a progress block nothing is queued at all, whereas the completion block is tested
    // inside the queued lambda.
    if (!m_progressBlock) return;
    auto block = m_progressBlock;
    dispatch_async_main([block, progress] { block(progress); });
}
