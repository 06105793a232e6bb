#include "Platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <csignal>
#include <sys/resource.h>

// The reading of a child's output ends at its time limit however much the
// child says meanwhile, at its silence limit only where the child says
// nothing, and with the child's end where that comes first; the child is left
// running when a limit ends the reading.
TEST(ChildProcess, ATimeLimitEndsTheReadingWhateverTheChildSays)
{
    const struct {
        const char *name;
        const char *script;
        int silenceLimitMs;
        int timeLimitMs;
        bool ends;   // the reading ends with the child's end
    } cases[] = {
        {"a chatty child and a time limit", "while :; do echo x; sleep 0.01; done", 0, 300, false},
        {"a chatty child, a silence limit and a time limit", "while :; do echo x; sleep 0.01; done", 200, 300, false},
        {"a silent child and a time limit", "sleep 60", 0, 300, false},
        {"a child that ends before the time limit", "echo done", 0, 60000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Platform::ChildProcess child;
        QString why;
        ASSERT_TRUE(child.start({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromLatin1(c.script)},
                                Platform::ChildProcess::Output::Merged, &why, Platform::ChildProcess::Input::Null))
            << why.toStdString();
        QByteArray said;
        const bool ended = child.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { said += bytes; },
                                            {}, c.silenceLimitMs, c.timeLimitMs);
        EXPECT_EQ(ended, c.ends);
        EXPECT_FALSE(said.isEmpty() && QByteArray(c.script).startsWith("while")) << "the chatty child said nothing";
        if (!c.ends) {
            EXPECT_FALSE(child.waitForExit(0));
            child.sendSignal(SIGKILL);
            EXPECT_TRUE(child.waitForExit(5000));
        } else {
            EXPECT_EQ(said, QByteArray("done\n"));
        }
    }
}

// A memory limit is the child's own: set in it before the program runs (its
// soft and hard limit of data), this process's left as it was; the child's
// input and output are as without one, and every signal is at its default in
// it (SIGPIPE, which this process ignores, too). A program that cannot be
// started fails the start with the reason.
TEST(ChildProcess, AMemoryLimitIsTheChildsOwn)
{
    const QString script = QStringLiteral("IFS= read -r line; echo \"in:$line\"; echo err >&2; "
                                          "awk '/^Max data size/ {print $4, $5}' /proc/self/limits; grep '^SigIgn' /proc/self/status");
    const struct {
        const char *name;
        Platform::ChildProcess::Input input;
        Platform::ChildProcess::Output output;
        QByteArray out;
        QByteArray err;
    } cases[] = {
        {"piped input, separate output", Platform::ChildProcess::Input::Pipe, Platform::ChildProcess::Output::Separate,
         "in:hello\n268435456 268435456\nSigIgn:\t0000000000000000\n", "err\n"},
        {"no input, merged output", Platform::ChildProcess::Input::Null, Platform::ChildProcess::Output::Merged,
         "in:\nerr\n268435456 268435456\nSigIgn:\t0000000000000000\n", ""},
    };
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_DATA, &before), 0);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Platform::ChildProcess child;
        child.setMemoryLimit(256 << 20);
        QString why;
        ASSERT_TRUE(child.start({QStringLiteral("/bin/sh"), QStringLiteral("-c"), script}, c.output, &why, c.input)) << why.toStdString();
        if (c.input == Platform::ChildProcess::Input::Pipe) {
            ASSERT_TRUE(child.writeInput("hello\n", 6));
            child.closeInput();
        }
        QByteArray said[3];
        child.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int stream, const QByteArray &bytes) { said[stream] += bytes; }, {});
        EXPECT_EQ(said[1].toStdString(), c.out.toStdString());
        EXPECT_EQ(said[2].toStdString(), c.err.toStdString());
        EXPECT_EQ(child.exitStatus(), 0);
    }
    std::signal(SIGPIPE, previous);
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_DATA, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
    EXPECT_EQ(after.rlim_max, before.rlim_max);

    Platform::ChildProcess missing;
    missing.setMemoryLimit(256 << 20);
    QString why;
    EXPECT_FALSE(missing.start({QStringLiteral("/nonexistent/program")}, Platform::ChildProcess::Output::Merged, &why));
    EXPECT_TRUE(why.contains(QLatin1String("No such file or directory"))) << why.toStdString();
}
