// The turns of root's copies: the order they are had in, across threads and
// processes, one place in the line for each user, what one that ended leaves,
// and how long a turn may be kept.
#include "Installation/PrivilegedTools/CallerFiles.h"

#include "Platform/ChildProcess.h"
#include "Platform/Descriptors.h"
#include "Platform/FolderDescriptors.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace TestSupport;

namespace {

const QString kSarnaby = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/Sarnaby");

// The numbers in the line of the turns now.
int numbersInTheLine() { return int(QDir(InstallationTestSupport::turnsFolderPath()).entryList(QDir::Files | QDir::Hidden).size()); }

// Waits until the line holds that many numbers; whether it did within 30 seconds.
bool waitForNumbers(int count)
{
    for (int i = 0; i < 3000; ++i) {
        if (numbersInTheLine() >= count) return true;
        ::usleep(10000);
    }
    return false;
}

// Who had the turn, in the order they had it.
struct Order {
    std::mutex mutex;
    std::vector<QString> had;
    void add(const QString &who)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        had.push_back(who);
    }
};

void makeBundle(const QString &path, const QByteArray &marker)
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    writeFile(path + QStringLiteral("/Contents/Info.plist"), marker);
}

} // namespace

// The turn goes to those who asked for it in the order they asked, threads of
// this process and another privileged tool (the administrator tool's swap)
// alike: each one asks while the ones before it wait behind the turn this test
// holds, and they have it one after the other in that order.
TEST(Turn, GoesToThoseWhoAskedInTheOrderTheyAsked)
{
    const QString dir = makeTempDir(QStringLiteral("order"));
    const QString installed = dir + QStringLiteral("/Applications/Foo.app");
    const QString fresh = dir + QStringLiteral("/new/Foo.app");
    makeBundle(installed, "old");
    makeBundle(fresh, "new");
    Order order;
    std::vector<std::thread> threads;
    Platform::ChildProcess sarnaby;
    {
        const CallerFiles::Turn held;
        ASSERT_TRUE(held.held()) << held.why().toStdString();
        const auto ask = [&](const QString &who) {
            threads.emplace_back([&order, who] {
                const CallerFiles::Turn turn;
                // The administrator tool's swap is done by the time its followers have theirs.
                order.add(turn.held() ? who : who + QStringLiteral(" without its turn"));
            });
        };
        // Each asks once the ones before it are in the line.
        for (const char *who : {"first", "second"}) {
            const int before = numbersInTheLine();
            ask(QLatin1String(who));
            ASSERT_TRUE(waitForNumbers(before + 1));
        }
        const int before = numbersInTheLine();
        ASSERT_TRUE(sarnaby.start({kSarnaby, installed, installed, fresh, QStringLiteral("0")}, Platform::ChildProcess::Output::Merged,
                                  nullptr, Platform::ChildProcess::Input::Null));
        ASSERT_TRUE(waitForNumbers(before + 1));
        for (const char *who : {"third", "fourth"}) {
            const int next = numbersInTheLine();
            ask(QLatin1String(who));
            ASSERT_TRUE(waitForNumbers(next + 1));
        }
    }
    for (std::thread &t : threads) t.join();
    ASSERT_TRUE(sarnaby.waitForExit(30000));
    EXPECT_EQ(sarnaby.exitStatus(), 0);
    EXPECT_EQ(readFile(installed + QStringLiteral("/Contents/Info.plist")), QByteArray("new"));
    EXPECT_EQ(order.had, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third"),
                                               QStringLiteral("fourth")}));
    EXPECT_EQ(numbersInTheLine(), 0);
}

// A tool that was killed while it had the turn, or while it waited for it,
// holds nobody up: the next one in the line has the turn at once, and the
// numbers the killed ones left are gone afterwards.
TEST(Turn, OneThatWasKilledHoldsNobodyUp)
{
    const QString dir = makeTempDir(QStringLiteral("killed"));
    std::vector<std::unique_ptr<Platform::ChildProcess>> tools;
    {
        const CallerFiles::Turn held;
        ASSERT_TRUE(held.held()) << held.why().toStdString();
        // Two administrator tools wait behind the test's turn.
        for (const char *name : {"a", "b"}) {
            const QString installed = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/Applications/Foo.app");
            const QString fresh = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/new/Foo.app");
            makeBundle(installed, "old");
            makeBundle(fresh, "new");
            const int before = numbersInTheLine();
            tools.push_back(std::make_unique<Platform::ChildProcess>());
            ASSERT_TRUE(tools.back()->start({kSarnaby, installed, installed, fresh, QStringLiteral("0")},
                                            Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null));
            ASSERT_TRUE(waitForNumbers(before + 1));
        }
        for (const auto &tool : tools) {
            tool->sendSignal(SIGKILL);
            ASSERT_TRUE(tool->waitForExit(10000));
        }
    }
    // Where the killed ones held the line, this wait would run out.
    qputenv("VELKORA_TURN_WAIT_LIMIT", "5");
    {
        const CallerFiles::Turn turn;
        EXPECT_TRUE(turn.held()) << turn.why().toStdString();
    }
    qunsetenv("VELKORA_TURN_WAIT_LIMIT");
    EXPECT_EQ(numbersInTheLine(), 0);
    for (const char *name : {"a", "b"})
        EXPECT_EQ(readFile(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/Applications/Foo.app/Contents/Info.plist")),
                  QByteArray("old"));
}

// The line reads only its own numbers: regular files of root's with names in
// the numbers' form. A folder with the highest name there can be, a link, a file
// of another user's that is held (and has the name the next number would have),
// a name with capitals: none of them holds an asker up, makes a number wrap
// round or has a number refused, and each asker has the turn in order, with
// numbers that go on from those before.
TEST(Turn, StrayNamesInTheLineHoldNobodyUpNorWrapItsNumbers)
{
    {
        const CallerFiles::Turn first;   // makes the line's folder
        ASSERT_TRUE(first.held()) << first.why().toStdString();
    }
    const QString line = InstallationTestSupport::turnsFolderPath();
    ASSERT_TRUE(QDir().mkpath(line + QStringLiteral("/ffffffffffffffff")));
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(line + QStringLiteral("/fffffffffffffffd")).constData()), 0);
    const QByteArray others = QFile::encodeName(line + QStringLiteral("/0000000000000002"));
    const Platform::Descriptor othersNumber(::open(others.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(othersNumber.isOpen());
    ASSERT_EQ(::fchown(othersNumber.get(), 65534, 65534), 0);
    ASSERT_EQ(::flock(othersNumber.get(), LOCK_EX | LOCK_NB), 0);
    const Platform::Descriptor capitals(
        ::open(QFile::encodeName(line + QStringLiteral("/FFFFFFFFFFFFFFFE")).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(capitals.isOpen());
    ASSERT_EQ(::flock(capitals.get(), LOCK_EX | LOCK_NB), 0);

    // Root's numbers in the line while the first asker holds the turn and the
    // second waits.
    const auto rootsNumbers = [&] {
        QStringList names;
        for (const QFileInfo &item : QDir(line).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
            if (!item.isSymLink() && item.ownerId() == 0 && item.fileName() == item.fileName().toLower()) names << item.fileName();
        return names;
    };
    qputenv("VELKORA_TURN_WAIT_LIMIT", "5");
    QStringList held;
    QString secondWhy;
    bool secondHeld = false;
    std::atomic<bool> secondDone{false};
    std::thread second;
    {
        const CallerFiles::Turn turn;
        ASSERT_TRUE(turn.held()) << turn.why().toStdString();
        second = std::thread([&] {
            const CallerFiles::Turn next;
            secondHeld = next.held();
            secondWhy = next.why();
            secondDone = true;
        });
        // Until the second has its number (or, where it fails at once, is done).
        for (int i = 0; i < 3000 && (held = rootsNumbers()).size() < 2 && !secondDone; ++i) ::usleep(10000);
    }
    second.join();
    qunsetenv("VELKORA_TURN_WAIT_LIMIT");
    EXPECT_TRUE(secondHeld) << secondWhy.toStdString();
    // The name another's file has is passed over.
    EXPECT_EQ(held.join(QLatin1Char(' ')).toStdString(), "0000000000000001 0000000000000003");
    // What was no number is left as it was.
    EXPECT_TRUE(QFileInfo(line + QStringLiteral("/ffffffffffffffff")).isDir());
    EXPECT_TRUE(QFileInfo(QString::fromLocal8Bit(others)).exists());
}

// The requests of one user hold one place in the line: while the first of them
// has the turn, its others wait for its place, and another user's request,
// asked for after them, has the turn next; the user's others follow in the
// order they asked.
TEST(UserPlace, OneUserHoldsOnePlaceInTheLine)
{
    constexpr uid_t kMany = 65534;
    constexpr uid_t kOther = 65533;
    Order order;
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    bool firstHasTurn = false;
    const auto request = [&](uid_t user, const QString &who, bool holdsOn) {
        return std::thread([&, user, who, holdsOn] {
            const CallerFiles::UserPlace place(user);
            if (!place.held()) {
                order.add(who + QStringLiteral(" without its place"));
                return;
            }
            const CallerFiles::Turn turn;
            order.add(turn.held() ? who : who + QStringLiteral(" without its turn"));
            if (!holdsOn) return;
            std::unique_lock<std::mutex> lock(mutex);
            firstHasTurn = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(request(kMany, QStringLiteral("many 1"), true));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return firstHasTurn; }));
    }
    // The user's others wait for its place, not in the line: the line holds the first alone.
    for (const char *who : {"many 2", "many 3"}) {
        const int before = CallerFiles::UserPlace::waiting(kMany);
        threads.push_back(request(kMany, QLatin1String(who), false));
        for (int i = 0; i < 3000 && CallerFiles::UserPlace::waiting(kMany) == before; ++i) ::usleep(10000);
        ASSERT_EQ(CallerFiles::UserPlace::waiting(kMany), before + 1);
    }
    EXPECT_EQ(numbersInTheLine(), 1);
    threads.push_back(request(kOther, QStringLiteral("other"), false));
    ASSERT_TRUE(waitForNumbers(2));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(order.had, (std::vector<QString>{QStringLiteral("many 1"), QStringLiteral("other"), QStringLiteral("many 2"),
                                               QStringLiteral("many 3")}));
}

// A turn is kept at most five minutes, whatever its work: a copy in it that
// reports progress piece by piece (slowly here) is stopped once the turn has
// been held for the hold limit (shortened here to a second), and a turn kept
// too long stays so; the environment may shorten the limit, never lengthen it.
TEST(Turn, IsKeptAtMostFiveMinutesWhateverItsWork)
{
    using std::chrono::milliseconds;
    const struct {
        const char *limit;   // VELKORA_TURN_HOLD_LIMIT; null: none
        milliseconds most;
    } cases[] = {{nullptr, milliseconds(300000)}, {"100000", milliseconds(300000)}, {"30", milliseconds(30000)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit ? c.limit : "none");
        if (c.limit) qputenv("VELKORA_TURN_HOLD_LIMIT", c.limit);
        EXPECT_EQ(CallerFiles::Turn::holdLimit(), c.most);
        qunsetenv("VELKORA_TURN_HOLD_LIMIT");
    }

    const QString dir = makeTempDir(QStringLiteral("hold"));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/large"), QByteArray(64 << 20, 'x')));
    const Platform::Descriptor from(::open(QFile::encodeName(dir + QStringLiteral("/large")).constData(), O_RDONLY | O_CLOEXEC));
    const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    qputenv("VELKORA_TURN_HOLD_LIMIT", "1");
    {
        const CallerFiles::Turn turn;
        ASSERT_TRUE(turn.held()) << turn.why().toStdString();
        // 64 pieces of a MiB, each reported after 40 ms: some 2.6 seconds of work.
        QString why;
        const int error = CallerFiles::copyFile(from.get(), folder.get(), QStringLiteral("copy"), qint64(1) << 30,
                                                [](double) { std::this_thread::sleep_for(milliseconds(40)); }, &why);
        EXPECT_EQ(error, ETIME) << why.toStdString();
        EXPECT_TRUE(why.contains(QLatin1String("was kept for the 1 seconds a turn may be kept"))) << why.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/copy")));
        EXPECT_EQ(CallerFiles::Turn::holdLeft(), milliseconds(0));
        EXPECT_FALSE(CallerFiles::Turn::keptTooLong().isEmpty());
    }
    qunsetenv("VELKORA_TURN_HOLD_LIMIT");
    EXPECT_EQ(CallerFiles::Turn::holdLeft(), milliseconds(-1));
    EXPECT_TRUE(CallerFiles::Turn::keptTooLong().isEmpty());
}

// A wait in a line that moves is not refused for its length: with the wait limit
// shortened to 2.5 seconds, an asker behind three others that keep the turn a
// second each has its turn after some three seconds, told when its wait began
// and each time the turn passed on; one behind an asker that keeps the turn past
// the wait limit is refused with the reason.
TEST(Turn, AWaitInALineThatMovesIsNotRefusedForItsLength)
{
    using std::chrono::milliseconds;
    const struct {
        const char *name;
        std::vector<milliseconds> holds;   // of the askers ahead, in the order they ask
        bool held;
        int told;
    } cases[] = {
        {"three holds of a second", {milliseconds(1000), milliseconds(1000), milliseconds(1000)}, true, 3},
        {"one hold past the wait limit", {milliseconds(4000)}, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("VELKORA_TURN_WAIT_LIMIT", "2.5");
        std::vector<std::thread> ahead;
        bool inTheLine = true;
        for (const milliseconds hold : c.holds) {
            const int before = numbersInTheLine();
            ahead.emplace_back([hold] {
                const CallerFiles::Turn turn;
                std::this_thread::sleep_for(hold);
            });
            if (!(inTheLine = waitForNumbers(before + 1))) break;
        }
        int told = 0;
        CallerFiles::Turn::Failure failure = CallerFiles::Turn::Failure::NoLock;
        QString why;
        if (inTheLine) {
            const CallerFiles::Turn turn({}, [&] { ++told; });
            failure = turn.failure();
            why = turn.why();
        }
        qunsetenv("VELKORA_TURN_WAIT_LIMIT");
        for (std::thread &t : ahead) t.join();
        ASSERT_TRUE(inTheLine);
        if (c.held) {
            EXPECT_EQ(failure, CallerFiles::Turn::Failure::None) << why.toStdString();
        } else {
            EXPECT_EQ(failure, CallerFiles::Turn::Failure::TimedOut);
            EXPECT_TRUE(why.contains(QLatin1String("kept the turn for longer than 2.5 seconds"))) << why.toStdString();
        }
        EXPECT_EQ(told, c.told);
    }
}

// The line of the turns is read whole or not at all: an asker that cannot read it
// (its descriptors all but used up, so that it cannot list the line or open a
// number in it, as it holds its own) waits and is refused at the end of its wait
// (shortened here); it never takes a number it could not look at for one nobody
// holds, and so never has the turn while another holds it, whatever descriptors
// it has left.
TEST(Turn, AnAskerThatCannotReadTheLineWaits)
{
    const CallerFiles::Turn held;
    ASSERT_TRUE(held.held()) << held.why().toStdString();
    bool waitedUnread = false;
    for (int spare = 0; spare <= 8; ++spare) {
        SCOPED_TRACE(spare);
        const ProcessResult r = runProgram(probePath(QStringLiteral("installation_probe")),
                                           {QStringLiteral("turn-with-descriptors"), QString::number(spare)},
                                           {QStringLiteral("VELKORA_TURN_WAIT_LIMIT=1")});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_TRUE(r.out.startsWith("not held: ")) << r.out.constData();
        waitedUnread = waitedUnread || r.out.contains("the line of the copies into root's folders cannot be read");
    }
    // Some of them got as far as the line and could not read it.
    EXPECT_TRUE(waitedUnread);
}

// A request that gives up its wait for its user's place (its caller gone, or the
// turn kept past the wait limit by whoever has it) leaves the place to the
// user's next request: that one has it as soon as the request holding it lets
// it go.
TEST(UserPlace, ARequestThatGivesUpLeavesThePlaceToTheNext)
{
    constexpr uid_t kUser = 65534;
    const struct {
        const char *name;
        bool callerGone;   // else the turn is kept past the wait limit
        const char *says;
    } cases[] = {
        {"its caller gone", true, "its caller has gone away"},
        {"its wait over", false, "kept the turn for longer than 0.5 seconds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("VELKORA_TURN_WAIT_LIMIT", "0.5");
        std::mutex mutex;
        std::condition_variable changed;
        bool placeHeld = false;
        bool release = false;
        std::thread first([&] {
            const CallerFiles::UserPlace place(kUser);
            std::unique_lock<std::mutex> lock(mutex);
            placeHeld = place.held();
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return placeHeld; });
        }
        QString why;
        bool givenUp = false;
        {
            std::optional<CallerFiles::Turn> kept;
            if (!c.callerGone) kept.emplace();
            const CallerFiles::UserPlace place(kUser, [&] { return !c.callerGone; });
            givenUp = !place.held();
            why = place.why();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            release = true;
            changed.notify_all();
        }
        first.join();
        bool nextHeld = false;
        std::thread([&] { nextHeld = CallerFiles::UserPlace(kUser).held(); }).join();
        qunsetenv("VELKORA_TURN_WAIT_LIMIT");
        EXPECT_TRUE(givenUp);
        EXPECT_TRUE(why.contains(QLatin1String(c.says))) << why.toStdString();
        EXPECT_TRUE(nextHeld);
        EXPECT_EQ(CallerFiles::UserPlace::waiting(kUser), 0);
    }
}

namespace {

// A staging folder of the root tools made in the folder by the probe, which then
// dies as a killed tool would (or keeps running, its input given for its end);
// its path, empty where none was made.
QString stagedByProbe(const QString &folder, Platform::ChildProcess *keptRunning = nullptr)
{
    Platform::ChildProcess killed;
    Platform::ChildProcess &probe = keptRunning ? *keptRunning : killed;
    if (!probe.start({probePath(QStringLiteral("installation_probe")), QStringLiteral("staged"), folder, QStringLiteral(".velkora-update-"),
                      keptRunning ? QStringLiteral("waits") : QStringLiteral("killed")},
                     Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Pipe))
        return {};
    QByteArray said;
    for (int i = 0; i < 300 && !said.contains('\n'); ++i)
        if (probe.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { said += bytes; }, {}, 0, 100))
            break;
    // A killed maker is gone before anything looks at what it left (its record is locked until then).
    if (!keptRunning && !probe.waitForExit(30000)) return {};
    const QString path = QString::fromUtf8(said).trimmed();
    const bool made = path.startsWith(folder + QStringLiteral("/.velkora-update-")) && QFileInfo(path + QStringLiteral("/payload")).isFile();
    return made ? path : QString();
}

} // namespace

// What the maker of a staging folder left when it ended is removed by the
// clearing only as the folder's record names it: the very folder it made (its
// device and inode), reached from "/" without a link. Another folder under its
// name, one reached through a link, the folder of a maker that still runs and a
// folder that only has a staging folder's name all stay.
TEST(Staging, WhatAnEndedMakerLeftGoesOnlyAsItsRecordNamesIt)
{
    const QString base = makeTempDir(QStringLiteral("staging"));
    const QString gone = QStringLiteral("999999");   // no process has so high a number here
    const struct {
        const char *name;
        std::function<void(const QString &staged)> meanwhile;   // done to the place once the maker has ended
        bool removed;
        const char *line;
    } cases[] = {
        {"the folder it made", {}, true, "removed what was left behind at "},
        {"another folder under its name",
         [](const QString &staged) {
             ASSERT_TRUE(QDir().rename(staged, staged + QStringLiteral("-moved")));
             ASSERT_TRUE(writeFile(staged + QStringLiteral("/payload"), "another's"));
         },
         false, "it is no longer the folder staged there"},
        {"a link on its way",
         [](const QString &staged) {
             const QString folder = QFileInfo(staged).absolutePath();
             ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral("-real")));
             ASSERT_TRUE(QFile::link(folder + QStringLiteral("-real"), folder));
         },
         false, "could not remove what was left behind at "},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = base + QStringLiteral("/%1").arg(++n);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString staged = stagedByProbe(folder);
        ASSERT_FALSE(staged.isEmpty());
        if (c.meanwhile) c.meanwhile(staged);
        const QStringList lines = CallerFiles::clearStagingLeftBehind();
        EXPECT_TRUE(lines.filter(staged).filter(QString::fromUtf8(c.line)).size() == 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(QFileInfo::exists(staged + QStringLiteral("/payload")), !c.removed);
    }
    // A record that could not be cleared stays for the next clearing: once the
    // link is gone, its folder goes.
    const QString linked = base + QStringLiteral("/3");
    ASSERT_TRUE(QFile::remove(linked));
    ASSERT_TRUE(QDir().rename(linked + QStringLiteral("-real"), linked));
    EXPECT_FALSE(CallerFiles::clearStagingLeftBehind().filter(linked).filter(QStringLiteral("removed what was left behind")).isEmpty());
    EXPECT_EQ(QDir(linked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // A maker that runs keeps its folder, which it removes itself as it ends; a
    // folder named as a staging folder, never recorded, is nobody's to remove.
    const QString folder = base + QStringLiteral("/running");
    const QString named = folder + QStringLiteral("/.velkora-update-") + gone + QStringLiteral("-k2j4");
    ASSERT_TRUE(writeFile(named + QStringLiteral("/payload"), "x"));
    Platform::ChildProcess maker;
    const QString staged = stagedByProbe(folder, &maker);
    ASSERT_FALSE(staged.isEmpty());
    EXPECT_TRUE(CallerFiles::clearStagingLeftBehind().filter(staged).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(staged + QStringLiteral("/payload")));
    maker.closeInput();
    ASSERT_TRUE(maker.waitForExit(30000));
    EXPECT_EQ(maker.exitStatus(), 0);
    EXPECT_FALSE(QFileInfo::exists(staged));
    EXPECT_TRUE(CallerFiles::clearStagingLeftBehind().filter(named).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(named + QStringLiteral("/payload")));
}

// Root's folder of the tools is reached from "/" without a link, each folder
// on its way looked at before anything is made in it: where a folder on the
// way is a link, or others may change it, the turn is not had, says why, and
// nothing is made through the link or in that folder.
TEST(Turn, IsNotHadWhereTheWayToTheToolsFolderIsNotRootsAlone)
{
    const QByteArray savedRoot = qgetenv("VELKORA_ROOT");
    const struct {
        const char *name;
        std::function<void(const QString &root)> layout;
        const char *why;      // the end of the reason, after the Mac root
        const char *unmade;   // a folder, below the Mac root, that must stay empty
    } cases[] = {
        {"a link as the tools folder's parent",
         [](const QString &root) {
             ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Elsewhere")));
             ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Library")));
             ASSERT_TRUE(QFile::link(root + QStringLiteral("/Elsewhere"), root + QStringLiteral("/Library/Application Support")));
         },
         "/Library/Application Support: a link", "/Elsewhere"},
        {"a folder on the way that others may change",
         [](const QString &root) {
             ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Library")));
             ASSERT_EQ(::chmod(QFile::encodeName(root + QStringLiteral("/Library")).constData(), 0777), 0);
         },
         "/Library: others than its owner may change it", "/Library"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = makeTempDir(QStringLiteral("tools-way"));
        ::chmod(QFile::encodeName(root).constData(), 0755);
        c.layout(root);
        qputenv("VELKORA_ROOT", QFile::encodeName(root));
        QString why;
        bool held = true;
        {
            const CallerFiles::Turn turn;
            held = turn.held();
            why = turn.why();
        }
        qputenv("VELKORA_ROOT", savedRoot);
        EXPECT_FALSE(held);
        EXPECT_TRUE(why.endsWith(root + QLatin1String(c.why))) << why.toStdString();
        const QStringList made = QDir(root + QLatin1String(c.unmade)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_TRUE(made.isEmpty()) << made.join(QLatin1Char(' ')).toStdString();
    }
}
