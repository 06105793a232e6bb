#include "Marlolib/Marlolib/TaskHelpers.h"

#include "Marlolib/Marlolib/DataHelpers.h"
#include "Marlolib/Marlolib/Log.h"
#include "Platform/ChildProcess.h"


namespace marlo {

namespace {

constexpr qint64 kArgumentSizeWarning = 200001;
constexpr int kExitGraceMs = 1000;

// Process output as text, with the data helpers' choice of encoding; no output
// is the empty text.
QString outputText(const QByteArray &bytes)
{
    const QString text = string(bytes);
    return text.isNull() ? QStringLiteral("") : text;
}

// The length of an unfinished UTF-8 sequence at the end of the bytes (0 to 3),
// which a later read completes.
qsizetype unfinishedUTF8Tail(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(bytes[size - back]);
        if ((c & 0xC0) == 0x80) continue;   // continuation byte: look further back
        qsizetype needed = 1;
        if ((c & 0xE0) == 0xC0) needed = 2;
        else if ((c & 0xF0) == 0xE0) needed = 3;
        else if ((c & 0xF8) == 0xF0) needed = 4;
        return needed > back ? back : 0;
    }
    return 0;
}

// Waits briefly for a process whose output has ended and stores its status; a
// process that still runs after the grace period gets the unknown status. The
// wait ends as soon as the process does, so the grace is generous: a process that
// has just closed its streams on the way out is not mistaken for a running one.
void storeTerminationStatus(Platform::ChildProcess &process, const QString &joined, qint64 *status,
                            const char *stillRunningFormat)
{
    if (!status) return;
    if (!process.waitForExit(20)) {
        xq_log_level(5, "Info: sleeping in order to be able to get terminationStatus for: %@", joined);
        if (!process.waitForExit(kExitGraceMs)) {
            xq_log_level(3, QString::fromLatin1(stillRunningFormat), joined);
            *status = kTaskStatusUnknown;
            return;
        }
    }
    *status = process.exitStatus();
}

} // namespace

QString runAsTask(const QStringList &commandLine) { return runAsTaskWithTerminationStatus(commandLine, nullptr); }

QString runAsTaskWithTerminationStatus(const QStringList &commandLine, qint64 *terminationStatus)
{
    const QString joined = commandLine.join(QLatin1Char(' '));
    qint64 argumentSize = 0;
    for (qsizetype i = 1; i < commandLine.size(); ++i) argumentSize += commandLine[i].size();
    if (argumentSize >= kArgumentSizeWarning)
        xq_log_level(3, "Error: task argument size approaching or above limit, spawn will fail");

    Platform::ChildProcess process;
    QString error;
    if (!process.start(commandLine, Platform::ChildProcess::Output::Separate, &error)) {
        xq_log_level(3, "Error: got exception %@ while trying to perform task %@", error, joined);
        if (terminationStatus) *terminationStatus = kTaskStatusUnknown;
        return QString();
    }

    QByteArray collected[3];
    bool appended[3] = {false, false, false};
    QString output = QStringLiteral("");
    auto append = [&](int stream) {
        if (appended[stream]) return;
        appended[stream] = true;
        output += outputText(collected[stream]);
    };
    process.readOutput(
        Platform::ChildProcess::ReadUntil::StreamsEndOrExit,
        [&](int stream, const QByteArray &bytes) { collected[stream] += bytes; }, append);
    // Streams that a process started by this one still holds open.
    append(1);
    append(2);

    storeTerminationStatus(process, joined, terminationStatus,
                           "Error: task is still running, avoiding to try to obtain terminationStatus for: %@");
    return output;
}

QString runAsTaskWithProgressBlock(const QStringList &commandLine, const TaskProgressBlock &progress)
{
    return runAsTaskWithProgressBlock(commandLine, progress, nullptr);
}

QString runAsTaskWithProgressBlock(const QStringList &commandLine, const TaskProgressBlock &progress,
                                   qint64 *terminationStatus)
{
    const QString joined = commandLine.join(QLatin1Char(' '));
    Platform::ChildProcess process;
    QString error;
    if (!process.start(commandLine, Platform::ChildProcess::Output::Merged, &error)) {
        xq_log_level(3, "Error: got exception %@ while trying to perform task %@", error, joined);
        if (terminationStatus) *terminationStatus = kTaskStatusUnknown;
        return QString();
    }

    QString output = QStringLiteral("");
    QByteArray pending;   // an unfinished UTF-8 sequence waiting for its next bytes
    auto deliver = [&](const QByteArray &bytes) {
        const QString text = outputText(bytes);
        output += text;
        if (progress) progress(text);
    };
    process.readOutput(
        Platform::ChildProcess::ReadUntil::Exit,
        [&](int, const QByteArray &bytes) {
            QByteArray chunk = pending + bytes;
            const qsizetype tail = unfinishedUTF8Tail(chunk);
            pending = chunk.right(tail);
            chunk.chop(tail);
            if (!chunk.isEmpty()) deliver(chunk);
        },
        {});
    if (!pending.isEmpty()) deliver(pending);
    if (progress) progress(QString());

    storeTerminationStatus(process, joined, terminationStatus,
                           "Error: task is still running, avoiding to try to obtain terminationStatus %@");
    return output;
}

} // namespace marlo
