// Installing a newer release of the program: nothing is unpacked or installed
// without a valid signature of the program's own key, the new bundle must be
// the program's and newer, the swap leaves the old program whole when it
// fails, and the relaunch waits for the running process to end.
#include "tests/SelfUpdate/SelfUpdateTesting.h"

#include "Installation/Unarchiving/QZSUPlainInstaller.h"
#include "SelfUpdate/UpdateInstaller.h"
#include "tests/Installation/InstallationTestSupport.h"

#include <QFile>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace SelfUpdateTesting;
using TestSupport::StandInServer;

namespace {

// Most tests here drive one path: a zip of a program bundle is signed, publish() serves it and
// reads it back as a feed entry, and the offer this yields goes to UpdateInstaller::prepare and,
// where the swap matters, on to install. The installed program at hostPath is build 100, so
// reading its CFBundleVersion tells whether it was replaced. publish() has to run before
// prepare(), because the two share only the offered member. The last two tests skip that path and
// call findBundle and relaunch directly.
class Installer : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        InstallationTestSupport::useBuiltTools();
    }

    // Only the public half of the key goes to the installer; the tests keep the key object to sign
    // their archives.
    UpdateInstaller::Host host() const { return {hostPath, info(), key.publicKey()}; }

    // Serves the release and reads the feed as the updater would.
    void publish(const QByteArray &zip, const QString &signature, const QString &version = QStringLiteral("2.0"),
                 const QString &build = QStringLiteral("200"))
    {
        // The same bytes, version, build and signature go to the server and into the feed entry
        // below, so the offer matches what is delivered even when a test passes changed bytes.
        serve(zip, version, build, signature);
        const UpdateFeed::Evaluation e =
            UpdateFeed::evaluate(SelfUpdateFixtures::appcast({release(zip, version, build, signature)}), feedURL, info());
        // The assertion leaves only this helper: on another verdict offered keeps its former value
        // and the calling test runs on, already marked as failed.
        ASSERT_EQ(int(e.verdict), int(UpdateFeed::Verdict::UpdateAvailable));
        offered = e.offer;
    }

    // An empty result means success. The two callbacks for progress and for the finished download
    // are left out here; tests that need them call UpdateInstaller::prepare themselves.
    std::optional<UpdateProblem> prepare(PreparedUpdate *prepared, const UpdateInstaller::CancelTest &cancelled = {})
    {
        return UpdateInstaller::prepare(offered, host(), {}, {}, cancelled, prepared);
    }

    UpdateOffer offered;
};

} // namespace

TEST_F(Installer, ASignedNewerReleaseReplacesTheProgramsBundle)
{
    const QByteArray zip = newerZip(QStringLiteral("2.0"), QStringLiteral("200"));
    publish(zip, key.sign(zip));

    // Starts at -1 so that a progress call reporting 0 bytes still shows that the callback ran.
    qint64 lastReceived = -1;
    bool downloaded = false;
    PreparedUpdate prepared;
    const std::optional<UpdateProblem> problem = UpdateInstaller::prepare(
        offered, host(), [&](qint64 received, qint64) { lastReceived = received; }, [&] { downloaded = true; }, {}, &prepared);
    ASSERT_FALSE(problem) << problem->text.toStdString();
    EXPECT_TRUE(downloaded);
    EXPECT_GE(lastReceived, 0);
    EXPECT_EQ(prepared.version, QStringLiteral("2.0"));
    // At this point the new bundle lies complete at a path of its own, while the installed one is
    // still build 100.
    EXPECT_EQ(infoValue(prepared.bundlePath, QStringLiteral("CFBundleVersion")), QStringLiteral("200"));
    EXPECT_EQ(infoValue(hostPath, QStringLiteral("CFBundleVersion")), QStringLiteral("100"));   // not yet

    ASSERT_FALSE(UpdateInstaller::install(prepared, host(), offered));
    EXPECT_EQ(infoValue(hostPath, QStringLiteral("CFBundleVersion")), QStringLiteral("200"));
    EXPECT_EQ(infoValue(hostPath, QStringLiteral("CFBundleShortVersionString")), QStringLiteral("2.0"));
    // Removing the folder that prepare unpacked into is part of a successful install; the test
    // does no cleaning of its own.
    EXPECT_FALSE(QFileInfo::exists(prepared.tmpDir));
    // Nothing but the program in its folder: no leftovers of the swap.
    EXPECT_EQ(QDir(QFileInfo(hostPath).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Velkora.app")});
}

TEST_F(Installer, WithoutAValidSignatureOfTheProgramsKeyNothingIsUnpackedOrInstalled)
{
    const QByteArray zip = newerZip(QStringLiteral("2.0"), QStringLiteral("200"));
    QByteArray tampered = zip;
    // XOR with 0x55 flips four bits, so the byte differs whatever it was (0x50 becomes 0x05), and
    // the archive keeps its length. The cast is needed because the operator yields an int.
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 0x55);
    const SelfUpdateFixtures::Ed25519Key otherKey;
    struct Case {
        const char *name;
        QByteArray served;
        QString signature;
    };
    // Each row fails in its own way: no signature, a well-formed one from a foreign key, a genuine
    // one over other bytes, valid Base64 that decodes to 46 bytes where Ed25519 needs 64, and text
    // that is not Base64.
    const QList<Case> cases = {
        {"no signature", zip, QString()},
        {"another key's", zip, otherKey.sign(zip)},
        {"changed bytes", tampered, key.sign(zip)},
        {"not an EdDSA signature", zip, QString::fromLatin1(QByteArray(46, 's').toBase64())},
        {"not Base64", zip, QStringLiteral("%%%")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.served, c.signature);
        // Opened anew in each round, so the "stopped:" line found below belongs to this case and
        // not to an earlier one.
        TestSupport::LogCapture log;
        PreparedUpdate prepared;
        const std::optional<UpdateProblem> problem = prepare(&prepared);
        ASSERT_TRUE(problem);
        // A refusal must not look like a cancellation, since a cancelled update has no problem to
        // show.
        EXPECT_FALSE(problem->cancelled);
        EXPECT_EQ(problem->text, QStringLiteral("The update is not signed with the key of Velkora and was not installed."));
        EXPECT_TRUE(prepared.bundlePath.isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("stopped:")));
        EXPECT_EQ(infoValue(hostPath, QStringLiteral("CFBundleVersion")), QStringLiteral("100"));
    }

    // A program that carries no key of its own takes no update at all.
    publish(zip, key.sign(zip));
    PreparedUpdate prepared;
    // Called directly because host() fills in the key; here the Host gets an empty one, while the
    // archive itself is correctly signed.
    const std::optional<UpdateProblem> problem =
        UpdateInstaller::prepare(offered, {hostPath, info(), QString()}, {}, {}, {}, &prepared);
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->text.contains(QStringLiteral("no public EdDSA key")));
    // Five cases make five downloads, the one without a signature included. The attempt without a
    // key adds no sixth, so it was refused before anything was fetched.
    EXPECT_TRUE(server.requestsFor(QStringLiteral("/velkora/Velkora-2.0.zip")).size() == int(cases.size()));
}

TEST_F(Installer, TheArchiveMustHoldANewerCopyOfTheProgram)
{
    struct Case {
        const char *name;
        QByteArray zip;
        QString problem;
    };
    QByteArray noExecutable;
    {
        const QString work = TestSupport::makeTempDir(QStringLiteral("broken")) + QStringLiteral("/Velkora.app");
        ASSERT_TRUE(makeProgram(work, QStringLiteral("2.0"), QStringLiteral("200")));
        // Removed after the bundle is written and before it is zipped: Info.plist still gives the
        // right identifier and the newer build, which leaves the missing executable as the reason
        // for refusal.
        QFile::remove(work + QStringLiteral("/Contents/MacOS/Velkora"));
        noExecutable = SelfUpdateFixtures::zipOfBundle(work);
    }
    // Each archive breaks one rule. Build 100 against the installed 100 shows that equal counts as
    // not newer, and the message names 1.0, the version found in the archive, not the 2.0 of the
    // feed.
    const QList<Case> cases = {
        {"another program", newerZip(QStringLiteral("2.0"), QStringLiteral("200"), QStringLiteral("com.example.other")),
         QStringLiteral("The update holds no copy of Velkora.")},
        {"the same build", newerZip(QStringLiteral("1.0"), QStringLiteral("100")),
         QStringLiteral("The update holds Velkora 1.0, which is not newer than this copy.")},
        {"no executable", noExecutable, QStringLiteral("The update holds a damaged copy of Velkora.")},
        {"no archive", QByteArray("just some bytes that no unarchiver reads"), QStringLiteral("The update could not be unpacked.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The signature is valid and the feed says 2.0 (200) in every case, so the refusal has to
        // come from looking at the downloaded archive.
        publish(c.zip, key.sign(c.zip));
        PreparedUpdate prepared;
        const std::optional<UpdateProblem> problem = prepare(&prepared);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->text, c.problem);
        EXPECT_EQ(infoValue(hostPath, QStringLiteral("CFBundleVersion")), QStringLiteral("100"));
    }
}

TEST_F(Installer, DownloadsThatFailOrAreCancelledLeaveNothingBehind)
{
    const QByteArray zip = newerZip(QStringLiteral("2.0"), QStringLiteral("200"));
    publish(zip, key.sign(zip));
    // Set after publish(), so the feed still offers the update and only the download fails.
    server.setRouteRule(QStringLiteral("/velkora/Velkora-2.0.zip"), StandInServer::RouteRule::failing(404));
    PreparedUpdate prepared;
    std::optional<UpdateProblem> problem = prepare(&prepared);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->text, QStringLiteral("The update could not be downloaded (HTTP status 404)."));

    // Cancelled while it streams: no problem to show, only the cancellation.
    server.setRouteRule(QStringLiteral("/velkora/Velkora-2.0.zip"), {});
    // The archive is replaced by a streamed answer, which gives the progress callback a chance to
    // cancel before the download is complete.
    server.setResponse(QStringLiteral("/velkora/Velkora-2.0.zip"), StandInServer::Answer::streaming(-1, 4096, 5));
    // Written by the progress callback and read by the cancel test; being atomic, it holds even if
    // the two run on different threads.
    std::atomic_bool cancel = false;
    // A first report of 0 bytes does not cancel; the flag is set once data has arrived, so a
    // transfer under way is what gets stopped.
    problem = UpdateInstaller::prepare(offered, host(), [&](qint64 received, qint64) { if (received > 0) cancel = true; }, {},
                                       [&] { return cancel.load(); }, &prepared);
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->cancelled);

    // An http download, where the security settings refuse them.
    marlo::setDefaultInt(QStringLiteral("SecurityDisallowHTTPConnections"), 1);
    // The address is changed in the offer itself, after the feed was evaluated, so it is prepare
    // that must refuse it. The expected text is the refusal's, not that of a failed connection.
    offered.item.downloadURL = QStringLiteral("http://127.0.0.1:9/Velkora-2.0.zip");
    problem = prepare(&prepared);
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->text.contains(QStringLiteral("insecure connection")));
}

TEST_F(Installer, AFailedSwapLeavesTheOldProgramWhole)
{
    const QByteArray zip = newerZip(QStringLiteral("2.0"), QStringLiteral("200"));
    publish(zip, key.sign(zip));
    PreparedUpdate prepared;
    ASSERT_FALSE(prepare(&prepared));
    // The new bundle vanished before the swap (a cleaner, the user): refused.
    QDir(prepared.bundlePath).removeRecursively();
    // prepared still names the bundle that is now gone, so install has to notice this itself and
    // leave the program in place.
    const std::optional<UpdateProblem> problem = UpdateInstaller::install(prepared, host(), offered);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->text, QStringLiteral("The update could not be installed. Velkora stays as it was."));
    EXPECT_EQ(infoValue(hostPath, QStringLiteral("CFBundleVersion")), QStringLiteral("100"));
    // Info.plist alone could survive half a swap; the executable is checked as well.
    EXPECT_TRUE(QFileInfo(hostPath + QStringLiteral("/Contents/MacOS/Velkora")).isExecutable());
}

TEST_F(Installer, TheBundleIsFoundAtTheTopOrAFewLevelsDownButNotInsideAnother)
{
    const QString root = TestSupport::makeTempDir(QStringLiteral("unpacked"));
    // The identifier matches, but the copy lies inside Other.app and must not be taken. The later
    // steps add better candidates to the same root, so their order matters.
    ASSERT_TRUE(makeProgram(root + QStringLiteral("/Other.app/Contents/Resources/Velkora.app"), QStringLiteral("2"), QStringLiteral("2")));
    EXPECT_TRUE(UpdateInstaller::findBundle(root, kIdentifier).isEmpty());
    ASSERT_TRUE(makeProgram(root + QStringLiteral("/a/b/Velkora.app"), QStringLiteral("2"), QStringLiteral("2")));
    EXPECT_EQ(UpdateInstaller::findBundle(root, kIdentifier), root + QStringLiteral("/a/b/Velkora.app"));
    // Found by its identifier although its file name differs, and preferred to the copy in a/b
    // because it lies at the top.
    ASSERT_TRUE(makeProgram(root + QStringLiteral("/Velkora 2.app"), QStringLiteral("2"), QStringLiteral("2")));
    EXPECT_EQ(UpdateInstaller::findBundle(root, kIdentifier), root + QStringLiteral("/Velkora 2.app"));
    // A fresh root, since the first one already holds copies that would be found. Two folders down
    // (a/b) is still searched, three (a/b/c) is not.
    const QString deep = TestSupport::makeTempDir(QStringLiteral("deep"));
    ASSERT_TRUE(makeProgram(deep + QStringLiteral("/a/b/c/Velkora.app"), QStringLiteral("2"), QStringLiteral("2")));
    EXPECT_TRUE(UpdateInstaller::findBundle(deep, kIdentifier).isEmpty());
}

// The relaunched program starts only once the process it waits for has ended,
// also when that process is left as a zombie.
TEST_F(Installer, TheRelaunchWaitsForTheProcessToEnd)
{
    const QString record = folder + QStringLiteral("/relaunched");
    BundleFixtures::BundleSpec spec;
    spec.path = folder + QStringLiteral("/New.app");
    spec.info = {{QStringLiteral("CFBundleIdentifier"), kIdentifier}, {QStringLiteral("CFBundleExecutable"), QStringLiteral("New")}};
    // It notes whether the process it waited for still existed as anything but a
    // zombie, in a file that appears whole (the test reads it once it exists).
    spec.executable = QStringLiteral("#!/bin/sh\n"
                                     "state=$(sed -n 's/^State:[[:space:]]*//p' /proc/$WAITED_FOR/status 2>/dev/null)\n"
                                     "case \"$state\" in ''|Z*) echo ended > '%1.part' ;; *) echo running > '%1.part' ;; esac\n"
                                     "mv '%1.part' '%1'\n")
                          .arg(record)
                          .toUtf8();
    ASSERT_TRUE(BundleFixtures::writeBundle(spec));

    // The pipe controls how long the child lives: it blocks in read until the last write end is
    // closed, which the parent does when it wants the child to end.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child first closes its own copy of the write end; with that open, read would never
    // report the end of the pipe and the child would never exit.
    if (child == 0) {
        ::close(pipeEnds[1]);
        char byte;
        // Ends when read returns 0. The child then leaves through _exit, so the exit handlers and
        // buffered output inherited from the test process do not run twice.
        while (::read(pipeEnds[0], &byte, 1) > 0) {}
        ::_exit(0);
    }
    ::close(pipeEnds[0]);
    // Set before relaunch so that the started script inherits it, and only after the fork because
    // the child's number is not known earlier.
    qputenv("WAITED_FOR", QByteArray::number(child));
    // Must return while the child is still running: the pipe is closed only further down, so a
    // call that blocked until the child ended would hang the test.
    ASSERT_TRUE(UpdateInstaller::relaunch(spec.path, child));
    qunsetenv("WAITED_FOR");
    // The child ends when the pipe closes; it stays a zombie until it is waited for.
    ::close(pipeEnds[1]);
    // The child is reaped only after this wait, so it stays a zombie throughout. A relaunch that
    // waited for the process number to disappear would run into the limit of 20 seconds.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return QFileInfo::exists(record); }, 20000));
    EXPECT_EQ(TestSupport::readFile(record).trimmed(), QByteArray("ended"));
    ::waitpid(child, nullptr, 0);
}
