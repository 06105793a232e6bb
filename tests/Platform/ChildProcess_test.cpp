#include "Platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <QByteArray>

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
