#include "Marlolib/Marlolib/TaskHelpers.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>
#include <sys/types.h>

using namespace marlo;

namespace {

const QString kShell = QStringLiteral("/bin/sh");

QStringList shell(const QString &script) { return {kShell, QStringLiteral("-c"), script}; }

// Ends a process a test left running, by the id it printed.
void endProcess(const QString &pidText)
{
    bool ok = false;
    const int pid = pidText.trimmed().toInt(&ok);
    if (ok && pid > 1) ::kill(pid, SIGKILL);
}

} // namespace

TEST(TaskHelpers, TerminationStatusIsExitCodeOrSignal)
{
    struct Case {
        const char *script;
        qint64 status;
        const char *output;
    };
    const std::vector<Case> cases = {
        {"exit 0", 0, ""},
        {"echo hi; exit 3", 3, "hi\n"},
        {"kill -9 $$", 9, ""},
        {"kill -TERM $$", 15, ""},
    };
    for (const Case &c : cases) {
        qint64 status = -42;
        const QString out = runAsTaskWithTerminationStatus(shell(QString::fromLatin1(c.script)), &status);
        EXPECT_EQ(status, c.status) << c.script;
        EXPECT_FALSE(out.isNull()) << c.script;
        EXPECT_EQ(out, QString::fromLatin1(c.output)) << c.script;

        qint64 statusB = -42;
        runAsTaskWithProgressBlock(shell(QString::fromLatin1(c.script)), {}, &statusB);
        EXPECT_EQ(statusB, c.status) << c.script;
    }
}

TEST(TaskHelpers, MissingExecutableAnswersNullLogsAndNeverReadsAsSuccess)
{
    TestSupport::LogCapture log;
    const QStringList command = {QStringLiteral("/nonexistent/tool"), QStringLiteral("--flag")};
    qint64 status = 0;
    EXPECT_TRUE(runAsTaskWithTerminationStatus(command, &status).isNull());
    EXPECT_EQ(status, kTaskStatusUnknown);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: got exception ")));
    EXPECT_TRUE(log.contains(QStringLiteral("while trying to perform task /nonexistent/tool --flag")));

    qint64 statusB = 0;
    EXPECT_TRUE(runAsTaskWithProgressBlock(command, {}, &statusB).isNull());
    EXPECT_EQ(statusB, kTaskStatusUnknown);
    EXPECT_TRUE(runAsTask({}).isNull());
    // No search path: a bare name is not looked up in PATH.
    EXPECT_TRUE(runAsTask({QStringLiteral("printf"), QStringLiteral("found")}).isNull());
}

TEST(TaskHelpers, ArgumentsReachTheProcessUnchanged)
{
    // No shell in between: blanks, quotes and globbing characters arrive as written.
    const QStringList command = {QStringLiteral("/usr/bin/printf"), QStringLiteral("[%s]"),
                                 QStringLiteral("a b"), QStringLiteral("'*'"), QStringLiteral("$HOME;ls")};
    EXPECT_EQ(runAsTask(command), QStringLiteral("[a b]['*'][$HOME;ls]"));
}

TEST(TaskHelpers, EachStreamIsOneBlockInFormAAndInterleavedInFormB)
{
    const QString script = QStringLiteral("echo err1 >&2; echo out1; echo err2 >&2; echo out2");
    const QString a = runAsTaskWithTerminationStatus(shell(script), nullptr);
    EXPECT_TRUE(a == QStringLiteral("out1\nout2\nerr1\nerr2\n") || a == QStringLiteral("err1\nerr2\nout1\nout2\n")) << a.toStdString();

    QString pieces;
    int endCalls = 0;
    const QString b = runAsTaskWithProgressBlock(shell(script), [&](const QString &text) {
        if (text.isNull()) ++endCalls;
        else pieces += text;
    });
    EXPECT_EQ(b, QStringLiteral("err1\nout1\nerr2\nout2\n"));
    EXPECT_EQ(pieces, b);
    EXPECT_EQ(endCalls, 1);
}

TEST(TaskHelpers, OutputLargerThanAPipeIsReadCompletely)
{
    // Far more than a pipe holds, written right before the process exits.
    const QString script = QStringLiteral("head -c 1000000 /dev/zero | tr '\\0' x; head -c 300000 /dev/zero | tr '\\0' y >&2");
    const QString a = runAsTaskWithTerminationStatus(shell(script), nullptr);
    EXPECT_EQ(a.count(QLatin1Char('x')), 1000000);
    EXPECT_EQ(a.count(QLatin1Char('y')), 300000);

    const QString b = runAsTaskWithProgressBlock(shell(script), {});
    EXPECT_EQ(b.count(QLatin1Char('x')), 1000000);
    EXPECT_EQ(b.count(QLatin1Char('y')), 300000);
}

TEST(TaskHelpers, ProgressTextKeepsCharactersSplitAcrossReads)
{
    // "é" is two bytes in UTF-8; the process writes them in two separate writes.
    const QString b = runAsTaskWithProgressBlock(shell(QStringLiteral("printf '\\303'; sleep 0.2; printf '\\251'")), {});
    EXPECT_EQ(b, QString::fromUtf8("\xc3\xa9"));
}

TEST(TaskHelpers, OutputIsDecodedWithTheAutomaticChoiceOfEncoding)
{
    struct Case {
        const char *name;
        QString printf;   // the printf format the shell runs
        QString text;
    };
    const std::vector<Case> cases = {
        {"ISO Latin 1", QStringLiteral("caf\\351"), QString::fromLatin1("caf\xe9")},
        {"UTF-8", QStringLiteral("caf\\303\\251"), QString::fromUtf8("caf\xc3\xa9")},
        {"UTF-16 without mark", QStringLiteral("h\\000i\\000!\\000"), QStringLiteral("hi!")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(runAsTask(shell(QStringLiteral("printf '%1'").arg(c.printf))), c.text) << c.name;
        EXPECT_EQ(runAsTaskWithProgressBlock(shell(QStringLiteral("printf '%1'").arg(c.printf)), {}), c.text) << c.name;
    }
}

TEST(TaskHelpers, AProcessStartedByTheToolDoesNotKeepTheCallerWaiting)
{
    // The background sleep inherits standard output and keeps it open after the
    // shell has ended.
    qint64 status = -42;
    const QString out = runAsTaskWithTerminationStatus(shell(QStringLiteral("sleep 300 & echo $!")), &status);
    endProcess(out);
    EXPECT_FALSE(out.trimmed().isEmpty());
    EXPECT_EQ(status, 0);
}

TEST(TaskHelpers, AToolStillRunningAfterClosingItsOutputGetsTheUnknownStatus)
{
    TestSupport::LogCapture log;
    qint64 status = 0;
    const QString out =
        runAsTaskWithTerminationStatus(shell(QStringLiteral("echo $$; exec sleep 300 >&- 2>&-")), &status);
    endProcess(out);
    EXPECT_EQ(status, kTaskStatusUnknown);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: task is still running, avoiding to try to obtain terminationStatus for: ")));
}

TEST(TaskHelpers, OversizedArgumentsAreWarnedAbout)
{
    {
        TestSupport::LogCapture log;
        const QStringList command = {QStringLiteral("/bin/true"), QString(100001, QLatin1Char('a')),
                                     QString(100000, QLatin1Char('b'))};
        qint64 status = -42;
        runAsTaskWithTerminationStatus(command, &status);
        EXPECT_TRUE(log.contains(QStringLiteral("Error: task argument size approaching or above limit, spawn will fail")));
        EXPECT_EQ(status, 0);
    }
    {
        TestSupport::LogCapture log;
        runAsTask({QStringLiteral("/bin/true"), QString(100000, QLatin1Char('a')), QString(100000, QLatin1Char('b'))});
        EXPECT_FALSE(log.contains(QStringLiteral("argument size")));
    }
}

TEST(TaskHelpers, ParallelCallsKeepTheirOwnOutputAndStatus)
{
    // The scan workers run tools in parallel; no call may see (or wait for)
    // another call's process.
    std::vector<std::thread> threads;
    std::vector<QString> outputs(8);
    std::vector<qint64> statuses(8, -42);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i, &outputs, &statuses] {
            const QString script = QStringLiteral("echo %1; sleep 0.%2; exit %1").arg(i).arg(i % 3);
            outputs[size_t(i)] = runAsTaskWithTerminationStatus(shell(script), &statuses[size_t(i)]);
        });
    }
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(outputs[size_t(i)], QStringLiteral("%1\n").arg(i));
        EXPECT_EQ(statuses[size_t(i)], i);
    }
}
