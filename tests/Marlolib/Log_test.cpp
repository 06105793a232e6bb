/*
 * Checks where log messages end up and in what form: a file with a level and a size limit, rings
 * of numbered slots in the settings, a system log socket, and the terminal. The logging state
 * belongs to the whole process, so the fixture resets it before and after each test, and a test
 * chooses its file or destination before it logs. The terminal cases run a probe program instead,
 * because they need its standard output and standard error apart.
 */
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <memory>
#include <thread>
#include <vector>

using namespace marlo;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { xq_log_reset_for_testing(); }
    void TearDown() override
    {
        xq_log_reset_for_testing();
        // Some tests switch to the Desktop destination, which must not stay in force for tests
        // outside this fixture.
        xq_log_set_destination(LogDestination::Terminal);
    }
};

// Byte i is letter i modulo 26, so the two ends of a long content can be told apart. Cutting 30
// MiB to 25 MiB drops 5242880 bytes, which leaves 6 when divided by 26, so the kept tail begins
// with "g" while the head begins with "a".
QByteArray pattern(qint64 size)
{
    QByteArray b;
    b.resize(size);
    for (qint64 i = 0; i < size; ++i) b[i] = char('a' + (i % 26));
    return b;
}

} // namespace

TEST_F(LogTest, FileLinesHaveTheirFormatAndHonourTheLevel)
{
    const QString path = TestSupport::makeTempDir() + QStringLiteral("/Velkora.log");
    // 26214400 bytes are 25 MiB. The 3 is the highest level number that reaches the file; lower
    // numbers are more severe, so 3 and 0 are written and 4 is not.
    xq_log_enablecapturetofile(QUrl::fromLocalFile(path), 26214400, 3);
    ASSERT_TRUE(QFileInfo::exists(path));
    // The file is created as soon as capturing is enabled, before there is any line to put in it.
    EXPECT_EQ(QFileInfo(path).size(), 0);
    xq_log_level(3, "Error: %@ failed with 100%%", QStringLiteral("scan"));
    xq_log_level(4, "Warning: not in the file");
    // This percent sign belongs to an argument and must arrive unchanged, while the "%%" in the
    // first format turns into a single one.
    xq_log_level(0, "Fatal: %@", QStringLiteral("50% done"));
    const QStringList lines = QString::fromUtf8(TestSupport::readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // The test program has no bundle name: the application name reads "(null)".
    const QRegularExpression re(QStringLiteral("^[A-Z][a-z]{2} \\d{2} \\S.*\\S  \\(null\\)\\[\\d+\\] <(\\w+)>: (.*)$"));
    const auto m0 = re.match(lines[0]);
    ASSERT_TRUE(m0.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(m0.captured(1), QStringLiteral("Error"));
    EXPECT_EQ(m0.captured(2), QStringLiteral("Error: scan failed with 100%"));
    const auto m1 = re.match(lines[1]);
    ASSERT_TRUE(m1.hasMatch()) << lines[1].toStdString();
    // The name in angle brackets comes from the level number and not from the word at the start of
    // the message.
    EXPECT_EQ(m1.captured(1), QStringLiteral("Emergency"));
    EXPECT_EQ(m1.captured(2), QStringLiteral("Fatal: 50% done"));
}

// Switching the log file while other threads write: every line lands whole in one
// of the log files, and never in a file opened meanwhile (which may get the closed
// file's descriptor number).
TEST_F(LogTest, SwitchingTheFileWhileThreadsWriteLosesNothingToOtherFiles)
{
    const QString dir = TestSupport::makeTempDir();
    const QStringList logs = {dir + QStringLiteral("/a.log"), dir + QStringLiteral("/b.log")};
    xq_log_enablecapturetofile(QUrl::fromLocalFile(logs[0]), 0, 3);
    std::atomic<bool> stop{false};
    std::atomic<qint64> written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t, &stop, &written] {
            for (int i = 0; !stop.load(); ++i) {
                _xq_log_tologfile(3, QStringLiteral("writer %1 line %2 end").arg(t).arg(i));
                // Counted after the call has returned, so the main thread, which waits for four
                // more, knows that lines were finished and not merely begun.
                ++written;
            }
        });
    // Kept open through all rounds, so a descriptor number that one of them has taken over stays
    // with it while the writers go on.
    QList<std::shared_ptr<QFile>> bystanders;
    for (int round = 0; round < 200; ++round) {
        // Some lines go to each file before the next switch.
        for (const qint64 before = written.load(); written.load() < before + 4;) std::this_thread::yield();
        // Round 0 switches to b.log, round 1 back to a.log, and so on, so both files are opened
        // again and again with lines already in them.
        xq_log_enablecapturetofile(QUrl::fromLocalFile(logs[(round + 1) % 2]), 0, 3);
        auto bystander = std::make_shared<QFile>(dir + QStringLiteral("/bystander-%1").arg(round));
        ASSERT_TRUE(bystander->open(QIODevice::ReadWrite));
        bystanders << bystander;
    }
    stop = true;
    // All writers have ended before the files are closed and read, so their contents no longer
    // change.
    for (std::thread &w : writers) w.join();
    bystanders.clear();
    xq_log_reset_for_testing();

    for (int round = 0; round < 200; ++round)
        EXPECT_EQ(QFileInfo(dir + QStringLiteral("/bystander-%1").arg(round)).size(), 0) << round;
    // A line that has lost its level or its closing word does not match.
    const QRegularExpression line(QStringLiteral("^.*<Error>: writer \\d line \\d+ end$"));
    qsizetype count = 0;
    for (const QString &log : logs) {
        for (const QString &l : QString::fromUtf8(TestSupport::readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
            ++count;
        }
    }
    // Two empty log files would pass the loop above without a single check.
    EXPECT_GT(count, 0);
}

TEST_F(LogTest, FileIsCutToItsLimitOnlyWhenLarger)
{
    const qint64 MiB = 1024 * 1024;
    struct Case {
        qint64 initialSize;   // -1: no file
        qint64 expectedSize;
    };
    // The three rows stand for a file over the limit, which is cut, one under it, which is left
    // alone, and a missing one, which is created empty.
    const Case cases[] = {{30 * MiB, 25 * MiB}, {10 * MiB, 10 * MiB}, {-1, 0}};
    for (const Case &c : cases) {
        xq_log_reset_for_testing();
        const QString path = TestSupport::makeTempDir() + QStringLiteral("/Velkora.log");
        QByteArray content;
        if (c.initialSize >= 0) {
            content = pattern(c.initialSize);
            ASSERT_TRUE(TestSupport::writeFile(path, content));
        }
        xq_log_enablecapturetofile(QUrl::fromLocalFile(path), quint64(25 * MiB), 3);
        const QByteArray after = TestSupport::readFile(path);
        EXPECT_EQ(after.size(), c.expectedSize) << c.initialSize;
        if (c.initialSize > 0) {
            // The newest bytes are the ones to keep, so the content is compared with the end of
            // what was there before.
            EXPECT_EQ(after, content.right(c.expectedSize));
        }
        EXPECT_TRUE(QFileInfo::exists(path));
    }
}

TEST_F(LogTest, PerLevelRingWrapsAfterTenMessagesIndependentlyPerLevel)
{
    xq_log_set_destination(LogDestination::Desktop);
    // Ten notices fill pos0 to pos9. The error that follows is counted on its own level, so it
    // takes pos0 of level 3 and does not move level 5 along. The eleventh notice then returns to
    // pos0 and leaves pos1 untouched.
    for (int i = 0; i < 10; ++i) xq_log_level(5, "notice %i", i);
    xq_log_level(3, "an error in between");
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_asl_lev5_pos0")).endsWith(QStringLiteral("message: notice 0")));
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_asl_lev5_pos9")).endsWith(QStringLiteral("message: notice 9")));
    xq_log_level(5, "eleventh");
    const QString slot0 = defaultString(QStringLiteral("marlolib_asl_lev5_pos0"));
    EXPECT_TRUE(slot0.endsWith(QStringLiteral("message: eleventh"))) << slot0.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^date: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\+0000 message: ")).match(slot0).hasMatch());
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_asl_lev5_pos1")).endsWith(QStringLiteral("message: notice 1")));
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_asl_lev3_pos0")).endsWith(QStringLiteral("message: an error in between")));
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_asl_lev3_pos1")).isNull());

    // Levels 0 to 7 have rings and names; others neither.
    for (int level : {-1, 0, 7, 8}) _xq_log_toprefs(level, QStringLiteral("edge %1").arg(level));
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_asl_lev0_pos0")).endsWith(QStringLiteral("message: edge 0")));
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_asl_lev7_pos0")).endsWith(QStringLiteral("message: edge 7")));
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_asl_lev8_pos0")).isNull());
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_asl_lev-1_pos0")).isNull());
    const std::vector<std::pair<int, QString>> names = {{-1, "-1"}, {0, "Emergency"}, {7, "Debug"}, {8, "8"}};
    for (const auto &[level, name] : names) EXPECT_EQ(xq_log_level_name(level), name) << level;
}

TEST_F(LogTest, TheSystemLogIsLookedForOnceAMinuteNotForEveryLine)
{
    const QByteArray socketPath = QFile::encodeName(TestSupport::makeTempDir() + QStringLiteral("/log"));
    xq_log_set_system_log_path_for_testing(socketPath);
    xq_log_set_destination(LogDestination::Desktop);

    // No socket yet: lines go to the settings ring without the system log.
    xq_log_level(5, "before the daemon");
    // The missing socket is found out by this first line, and the answer is remembered from here
    // on.
    EXPECT_FALSE(xq_log_system_log_reachable());
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_asl_lev5_pos0")).endsWith(QStringLiteral("message: before the daemon")));

    const int daemon = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(daemon, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure was filled with zeros, which gives the copied path its closing zero byte.
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(daemon, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);

    // The answer holds for a minute, however many lines follow...
    for (int i = 0; i < 100; ++i) xq_log_level(5, "line %i", i);
    // The socket is bound by now, so a true answer here would mean that one of the hundred lines
    // had looked again.
    EXPECT_FALSE(xq_log_system_log_reachable());
    // ...and is asked again after that (here: at once, as at a new start).
    xq_log_set_system_log_path_for_testing(socketPath);
    EXPECT_TRUE(xq_log_system_log_reachable());
    ::close(daemon);
    // The positive answer is remembered as well and outlasts the closing of the socket.
    EXPECT_TRUE(xq_log_system_log_reachable());
    xq_log_set_system_log_path_for_testing(QByteArray());
}

TEST_F(LogTest, GeneralRingWrapsAfterFortyThreeMessages)
{
    // Messages m0 to m42 fill pos0 to pos42. The last one, m43, finds no slot left and goes back
    // to pos0, while m1 stays in pos1.
    for (int i = 0; i < 44; ++i) log_to_prefs(QStringLiteral("m%1").arg(i));
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_logtoprefs_pos0")).endsWith(QStringLiteral("message: m43")));
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_logtoprefs_pos1")).endsWith(QStringLiteral("message: m1")));
    EXPECT_TRUE(defaultString(QStringLiteral("marlolib_logtoprefs_pos42")).endsWith(QStringLiteral("message: m42")));
}

TEST(LogTerminal, CommandLineProgramsRouteByLevelAndWarningWord)
{
    struct Case {
        int level;
        QString text;
        QByteArray out;
        QByteArray err;
    };
    // Severity is decided first: levels 0 and 3 go to standard error in red, even when the text
    // begins with "warning". Otherwise a text that begins with that word, in either case and after
    // any white space, goes there in yellow. Everything else goes to standard output without
    // colour codes. The sequences 91 and 93 are the terminal's bright red and bright yellow.
    const Case cases[] = {
        {3, QStringLiteral("Error: broken"), "", "\033[91mError: broken\033[0m\n"},
        {0, QStringLiteral("warning but severe"), "", "\033[91mwarning but severe\033[0m\n"},
        {5, QStringLiteral("  \n WARNING: watch out"), "", "\033[93m  \n WARNING: watch out\033[0m\n"},
        {5, QStringLiteral("Warnings are words too"), "", "\033[93mWarnings are words too\033[0m\n"},
        {5, QStringLiteral("Info: all fine 100%"), "Info: all fine 100%\n", ""},
        {7, QStringLiteral("a warning later in the text"), "a warning later in the text\n", ""},
    };
    for (const Case &c : cases) {
        const auto r = TestSupport::runProgram(TestSupport::probePath(QStringLiteral("marlolib_probe")),
                                               {QStringLiteral("log"), QString::number(c.level), c.text});
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.out) << c.text.toStdString();
        EXPECT_EQ(r.err, c.err) << c.text.toStdString();
    }
}
