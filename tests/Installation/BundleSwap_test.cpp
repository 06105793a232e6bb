// The bundle swap of the privileged tools, and the administrator tool's protocol
// around it.
#include "Installation/PrivilegedTools/BundleSwap.h"

#include "Installation/InstallToolLimits.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Installation/PrivilegedTools/RequestRules.h"
#include "Installation/PrivilegedTools/SignedUpdate.h"
#include "Installation/PrivilegedTools/SwapJournal.h"
#include "Platform/ChildProcess.h"
#include "Platform/Descriptors.h"
#include "Platform/FolderDescriptors.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/Volumes.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/SelfUpdateFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace TestSupport;

namespace {

const QString kSarnaby = QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/Sarnaby");

void makeBundle(const QString &path, const QByteArray &marker, mode_t mode = 0644)
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    writeFile(path + QStringLiteral("/Contents/Info.plist"), marker);
    writeFile(path + QStringLiteral("/Contents/MacOS/Foo"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(path + QStringLiteral("/Contents/MacOS/Foo")).constData(), mode);
}

QByteArray markerOf(const QString &bundle) { return readFile(bundle + QStringLiteral("/Contents/Info.plist")); }

// The journal a swap stopped between its two renames leaves (the installed
// bundle aside, the new one not yet in its place), as the tools write it: the
// items' paths, their folders as the system names them with their identities,
// and which items the installed bundle (now aside) and the new one are.
QByteArray stoppedSwapJournal(const QString &installed, const QString &replacement, const QString &aside)
{
    const auto identity = [](const QString &path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return QStringLiteral("%1 %2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
    };
    QVariantMap entry{{QStringLiteral("installed"), installed},
                      {QStringLiteral("replacement"), replacement},
                      {QStringLiteral("aside"), aside},
                      {QStringLiteral("leftovers"), QVariantList()},
                      {QStringLiteral("installedIdentity"), identity(aside)},
                      {QStringLiteral("replacementIdentity"), identity(replacement)}};
    for (const auto &[role, path] : {std::pair{QStringLiteral("installed"), installed}, std::pair{QStringLiteral("replacement"), replacement},
                                     std::pair{QStringLiteral("aside"), aside}}) {
        const QString folder = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
        entry.insert(role + QStringLiteral("Folder"), folder);
        entry.insert(role + QStringLiteral("FolderIdentity"), identity(folder));
    }
    return Platform::plistToData(entry, Platform::PlistFormat::XML);
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(BundleSwap, ReplacesInPlaceOrUnderANewName)
{
    struct Case {
        const char *name;
        bool newName;
        bool occupyDestination;
        bool removeInstalled;
        bool removeNew;
        int code;
        bool withoutExchange = false;   // a file system without the atomic exchange
    };
    const Case cases[] = {
        {"same place", false, false, false, false, BundleSwap::kSwapSucceeded},
        {"same place without exchange", false, false, false, false, BundleSwap::kSwapSucceeded, true},
        {"new name", true, false, false, false, BundleSwap::kSwapSucceeded},
        {"new name already taken", true, true, false, false, BundleSwap::kSwapDestinationOccupied},
        {"installed bundle gone", false, false, true, false, BundleSwap::kSwapInstalledMissing},
        {"new bundle gone", false, false, false, true, BundleSwap::kSwapNewBundleMissing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SwapJournal::setExchangeAllowedForTesting(!c.withoutExchange);
        const QString dir = makeTempDir(QStringLiteral("swap"));
        const QString installed = dir + QStringLiteral("/Applications/Foo.app");
        const QString destination = c.newName ? dir + QStringLiteral("/Applications/Foo 2.app") : installed;
        const QString fresh = dir + QStringLiteral("/new/Foo 2.app");
        makeBundle(installed, "old");
        // A downloaded bundle with set-id and world-writable bits.
        makeBundle(fresh, "new", 06777);
        if (c.occupyDestination) makeBundle(destination, "other");
        if (c.removeInstalled) QDir(installed).removeRecursively();
        if (c.removeNew) QDir(fresh).removeRecursively();
        QList<double> progress;
        const BundleSwap::Result r = BundleSwap::swapBundle(installed, destination, fresh, false, [&](double p) { progress << p; });
        SwapJournal::setExchangeAllowedForTesting(true);
        EXPECT_EQ(r.code, c.code) << r.info.toStdString();
        EXPECT_TRUE(fileNames(BundleSwap::journalFolder()).isEmpty());
        if (c.code != BundleSwap::kSwapSucceeded) {
            if (!c.removeInstalled) { EXPECT_EQ(markerOf(installed), QByteArray("old")); }
            continue;
        }
        EXPECT_EQ(markerOf(destination), QByteArray("new"));
        if (c.newName) { EXPECT_FALSE(QFileInfo::exists(installed)); }
        EXPECT_EQ(modeOf(destination + QStringLiteral("/Contents/MacOS/Foo")), mode_t(0755));
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last(), 100.0);
        // Nothing of the swap is left beside the bundle.
        EXPECT_EQ(QDir(dir + QStringLiteral("/Applications")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    }
}

TEST(Sarnaby, WritesProgressSuccessOrItsCode)
{
    const QString dir = makeTempDir(QStringLiteral("sarnaby"));
    const QString installed = dir + QStringLiteral("/Applications/Foo.app");
    makeBundle(installed, "old");
    makeBundle(dir + QStringLiteral("/new/Foo.app"), "new");
    ProcessResult r = runProgram(kSarnaby, {installed, installed, dir + QStringLiteral("/new/Foo.app"), QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("<0>"));
    EXPECT_TRUE(r.out.contains("<100>"));
    EXPECT_TRUE(r.out.trimmed().endsWith("SUCCESS"));
    EXPECT_EQ(markerOf(installed), QByteArray("new"));

    // Failures: the code between "!" and "?", also as the exit status.
    QDir(dir + QStringLiteral("/new/Foo.app")).removeRecursively();
    r = runProgram(kSarnaby, {installed, installed, dir + QStringLiteral("/new/Foo.app"), QStringLiteral("0")});
    EXPECT_EQ(r.exitCode, BundleSwap::kSwapNewBundleMissing);
    EXPECT_EQ(r.out.trimmed(), QByteArray("!3?"));
    r = runProgram(kSarnaby, {installed, installed});
    EXPECT_EQ(r.out.trimmed(), QByteArray("!1?"));
}

// The administrator tool's form for the program's own update takes the signed
// archive and checks it itself, against the key of the installed bundle's
// Info.plist: a valid signature over other bytes, or another key's, leaves the
// installed bundle as it was.
TEST(Sarnaby, TheProgramsOwnUpdateIsInstalledOnlyFromAnArchiveTheToolChecked)
{
    const QString dir = makeTempDir(QStringLiteral("sarnaby-signed"));
    const SelfUpdateFixtures::Ed25519Key key;
    const auto program = [&](const QString &path, const QString &build) {
        ASSERT_TRUE(SelfUpdateFixtures::writeProgram(path, {build, build}, key.publicKey(), "#!/bin/sh\necho " + build.toUtf8() + "\n"));
    };
    const QString installed = dir + QStringLiteral("/Applications/Velkora.app");
    program(installed, QStringLiteral("100"));
    program(dir + QStringLiteral("/built/Velkora.app"), QStringLiteral("200"));
    const QString archive = dir + QStringLiteral("/update/Velkora.zip");
    QDir().mkpath(dir + QStringLiteral("/update"));
    const QByteArray zip = SelfUpdateFixtures::zipOfBundle(dir + QStringLiteral("/built/Velkora.app"));
    writeFile(archive, zip);
    const SelfUpdateFixtures::Ed25519Key otherKey;
    QByteArray changed = zip;
    changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x55);
    const auto build = [&] {
        return Platform::plistFromFile(installed + QStringLiteral("/Contents/Info.plist")).toMap().value(QStringLiteral("CFBundleVersion")).toString();
    };
    const struct {
        const char *name;
        QByteArray bytes;
        QString signature;
    } refusals[] = {
        {"another key's signature", zip, otherKey.sign(zip)},
        {"bytes changed after they were signed", changed, key.sign(zip)},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.name);
        writeFile(archive, c.bytes);
        const ProcessResult r = runProgram(kSarnaby, {QStringLiteral("--signed-archive"), installed, archive, c.signature, QStringLiteral("0")});
        EXPECT_EQ(r.exitCode, BundleSwap::kSwapRefused);
        EXPECT_TRUE(r.out.contains("!9?")) << r.out.constData();
        EXPECT_TRUE(r.err.contains("is not signed with the key of")) << r.err.constData();
        EXPECT_EQ(build(), QStringLiteral("100"));
    }
    writeFile(archive, zip);
    const ProcessResult r = runProgram(kSarnaby, {QStringLiteral("--signed-archive"), installed, archive, key.sign(zip), QStringLiteral("0")});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData();
    EXPECT_TRUE(r.out.trimmed().endsWith("SUCCESS"));
    EXPECT_EQ(build(), QStringLiteral("200"));
    EXPECT_EQ(QDir(dir + QStringLiteral("/Applications")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Velkora.app")});
}

// A swap of the privileged tools that was stopped between its two renames (the
// journal, written by hand here, is what it leaves) is undone when the
// administrator tool next starts, before what ended tools staged is removed:
// the application is back in its place, also where it lay aside in the staging
// folder of a tool that was killed, which goes afterwards with the new bundle
// in it. A new bundle the journal names in a folder nobody recorded making
// stays: the tools remove only staging folders they recorded making.
TEST(Sarnaby, FinishesAnInterruptedSwapFirst)
{
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "set aside in the staging folder of a killed tool" : "set aside beside it, in no recorded folder");
        const QString dir = makeTempDir(QStringLiteral("sarnaby"));
        const QString apps = dir + QStringLiteral("/Applications");
        ASSERT_TRUE(QDir().mkpath(apps));
        const QString installed = apps + QStringLiteral("/Foo.app");
        QString aside = apps + QStringLiteral("/.Foo.app.swap-77.old");
        QString staged = apps + QStringLiteral("/.Foo.app.swap-77");
        QStringList left{QStringLiteral(".Foo.app.swap-77"), QStringLiteral("Bar.app"), QStringLiteral("Foo.app")};
        QString staging;
        if (recorded) {
            const ProcessResult made = runProgram(probePath(QStringLiteral("installation_probe")),
                                                  {QStringLiteral("staged"), apps, QStringLiteral(".Foo.app.swap-"), QStringLiteral("killed")});
            staging = QString::fromUtf8(made.out).trimmed();
            ASSERT_TRUE(staging.startsWith(apps + QStringLiteral("/.Foo.app.swap-"))) << made.out.constData() << made.err.constData();
            aside = staging + QStringLiteral("/old");
            staged = staging + QStringLiteral("/Foo.app");
            left = QStringList{QStringLiteral("Bar.app"), QStringLiteral("Foo.app")};
        }
        makeBundle(aside, "old");
        makeBundle(staged, "new");
        const QString journals = BundleSwap::journalFolder();
        QDir().mkpath(journals);
        ::chmod(QFile::encodeName(journals).constData(), 0700);
        ASSERT_TRUE(writeFile(journals + QStringLiteral("/5b1f0c1e-7f43-4f7e-9d3c-0c5e2d6c9a1%1.swapjournal").arg(int(recorded)),
                              stoppedSwapJournal(installed, staged, aside)));
        // Another application's swap starts the tool.
        const QString other = apps + QStringLiteral("/Bar.app");
        makeBundle(other, "bar 1");
        makeBundle(dir + QStringLiteral("/new/Bar.app"), "bar 2");
        const ProcessResult r = runProgram(kSarnaby, {other, other, dir + QStringLiteral("/new/Bar.app"), QStringLiteral("0")});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_TRUE(r.err.contains(("interrupted update of " + installed + ": put the installed bundle back").toUtf8())) << r.err.constData();
        EXPECT_EQ(markerOf(installed), QByteArray("old"));
        if (recorded) {
            EXPECT_TRUE(r.err.contains(("removed what was left behind at " + staging).toUtf8())) << r.err.constData();
        }
        EXPECT_EQ(markerOf(other), QByteArray("bar 2"));
        EXPECT_TRUE(fileNames(journals).isEmpty());
        EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), left);
    }
}

namespace {

// An installed bundle ("old") and a new one ("new") in a fresh folder, and the
// path of an item of the new one's resources (its folder made).
struct TwoBundles {
    explicit TwoBundles(const QString &resource)
        : dir(makeTempDir(QStringLiteral("two-bundles"))), installed(dir + QStringLiteral("/Applications/Foo.app")),
          fresh(dir + QStringLiteral("/new/Foo.app")), item(fresh + QStringLiteral("/Contents/Resources/") + resource)
    {
        makeBundle(installed, "old");
        makeBundle(fresh, "new");
        QDir().mkpath(QFileInfo(item).absolutePath());
    }
    QStringList applications() const
    {
        return QDir(dir + QStringLiteral("/Applications")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    const QString dir;
    const QString installed;
    const QString fresh;
    const QString item;
};

} // namespace

// The administrator tool places a new bundle only where its copy holds nothing
// but files, folders and links that stay inside it; a framework's link to its
// current version stays as it is.
TEST(Sarnaby, PlacesNoLinkThatLeadsOutOfTheNewBundle)
{
    const TwoBundles bundles(QStringLiteral("shadow"));
    const QString &installed = bundles.installed;
    const QString &fresh = bundles.fresh;
    const QString &shadow = bundles.item;
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/shadow"), shadow));
    ProcessResult r = runProgram(kSarnaby, {installed, installed, fresh, QStringLiteral("0")});
    EXPECT_EQ(r.exitCode, BundleSwap::kSwapRefused);
    EXPECT_TRUE(r.out.contains("!9?")) << r.out.constData();
    EXPECT_FALSE(r.out.contains("SUCCESS"));
    EXPECT_TRUE(r.err.contains("Contents/Resources/shadow: a link that leads outside")) << r.err.constData();
    EXPECT_EQ(markerOf(installed), QByteArray("old"));
    EXPECT_EQ(bundles.applications(), QStringList{QStringLiteral("Foo.app")});

    ASSERT_TRUE(QFile::remove(shadow));
    const QString versions = fresh + QStringLiteral("/Contents/Frameworks/Kit.framework/Versions");
    QDir().mkpath(versions + QStringLiteral("/A"));
    ASSERT_TRUE(QFile::link(QStringLiteral("A"), versions + QStringLiteral("/Current")));
    r = runProgram(kSarnaby, {installed, installed, fresh, QStringLiteral("0")});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_EQ(markerOf(installed), QByteArray("new"));
    EXPECT_EQ(QFile::symLinkTarget(installed + QStringLiteral("/Contents/Frameworks/Kit.framework/Versions/Current")),
              installed + QStringLiteral("/Contents/Frameworks/Kit.framework/Versions/A"));
}

namespace {

// A file of the size that holds no data (a hole).
bool makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// A file of the size all of whose bytes are written.
bool makeDenseFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray chunk(1 << 20, 'x');
    for (qint64 left = size; left > 0; left -= chunk.size())
        if (file.write(chunk.constData(), qMin<qint64>(left, chunk.size())) != qMin<qint64>(left, chunk.size())) return false;
    return true;
}

bool appendTo(const QString &path, qint64 bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(QByteArray(qsizetype(bytes), 'x')) == bytes;
}

// The size of the blocks the volume of the path gives its files, as the file
// system tells it.
qint64 blockSizeAt(const QString &path)
{
    struct statvfs st;
    return ::statvfs(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.f_frsize) : 0;
}

// The free space every volume shows while it lives.
struct FreeSpace {
    explicit FreeSpace(qint64 bytes) { Platform::Volumes::setAvailableCapacityOverride([bytes](const QString &) { return bytes; }); }
    ~FreeSpace() { Platform::Volumes::setAvailableCapacityOverride({}); }
};

} // namespace

// Root copies a new bundle only where its copy leaves its volume the free space
// downloads keep (counted as the copy spends it: every item its blocks, at
// least one) and none of its files is larger than a download may be (by its
// size, holes and all), and no more bytes than its files had when they were
// counted: a file that grows while it is copied, by a single byte, refuses the
// swap. (The copy may write no file past 64 MiB here, so that a copy that should
// not start never fills the disk.)
TEST(BundleSwap, CopiesTheNewBundleOnlyWithTheReserveKeptAndAsLargeAsItWas)
{
    constexpr qint64 kBig = qint64(8) << 20;
    constexpr qint64 kUnknown = std::numeric_limits<qint64>::min();
    const qint64 reserve = InstallToolLimits::kFreeSpaceReserve;
    // Worked out by hand: the bundle's six other items (its folder, Contents,
    // Info.plist, MacOS, its executable, Resources) take a block each, the big
    // file its blocks, one more for a byte beyond the last whole one.
    const qint64 block = blockSizeAt(QDir::tempPath());
    ASSERT_GT(block, 0);
    ASSERT_EQ(kBig % block, 0);
    ASSERT_EQ(InstallToolLimits::kLargestDownload % block, 0);
    const qint64 bigSpends = (6 + kBig / block) * block;
    const qint64 bigAndAByteSpends = (6 + kBig / block + 1) * block;
    const struct {
        const char *name;
        qint64 big;                 // the bytes of the bundle's big file (written, but for the last case's hole)
        qint64 spent;               // what a copy of the bundle spends
        qint64 freeBeyondReserve;   // free space beyond that and the reserve
        qint64 grows;               // bytes the big file grows by while it is copied
        int code;
        bool unreadableWhileCopied = false;   // the free space cannot be read once the copy runs
    } cases[] = {
        {"leaves exactly the reserve", kBig, bigSpends, 0, 0, BundleSwap::kSwapSucceeded},
        {"one byte short of the reserve", kBig, bigSpends, -1, 0, BundleSwap::kSwapRefused},
        {"a file one byte over a block leaves exactly the reserve", kBig + 1, bigAndAByteSpends, 0, 0, BundleSwap::kSwapSucceeded},
        {"a file one byte over a block short of the reserve", kBig + 1, bigAndAByteSpends, -1, 0, BundleSwap::kSwapRefused},
        {"free space that cannot be read", kBig, bigSpends, kUnknown, 0, BundleSwap::kSwapRefused},
        {"free space that cannot be read once the copy runs", 5 * kBig, (6 + 5 * kBig / block) * block, 0, 0, BundleSwap::kSwapRefused, true},
        {"a file grows by a megabyte while it is copied", kBig, bigSpends, 0, 1 << 20, BundleSwap::kSwapRefused},
        {"a file grows by a single byte while it is copied", kBig, bigSpends, 0, 1, BundleSwap::kSwapRefused},
        {"a file one byte larger than a download may be", InstallToolLimits::kLargestDownload + 1,
         (6 + InstallToolLimits::kLargestDownload / block + 1) * block, 0, 0, BundleSwap::kSwapRefused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TwoBundles bundles(QStringLiteral("big"));
        const QString &installed = bundles.installed;
        const QString &fresh = bundles.fresh;
        const QString &big = bundles.item;
        if (c.big > InstallToolLimits::kLargestDownload) ASSERT_TRUE(makeSparseFile(big, c.big));
        else ASSERT_TRUE(makeDenseFile(big, c.big));
        ASSERT_EQ(blockSizeAt(bundles.dir + QStringLiteral("/Applications")), block);
        std::atomic<qint64> freeNow = c.freeBeyondReserve == kUnknown ? -1 : c.spent + reserve + c.freeBeyondReserve;
        Platform::Volumes::setAvailableCapacityOverride([&freeNow](const QString &) { return freeNow.load(); });
        bool grown = false;
        BundleSwap::Result r;
        {
            const FileSizeLimit limit(qint64(64) << 20);
            ASSERT_TRUE(limit.active());
            r = BundleSwap::swapBundle(installed, installed, fresh, false, [&](double percent) {
                // Once the big file is being copied.
                if (c.grows && !grown && percent > 5 && percent < 90) grown = appendTo(big, c.grows);
                if (c.unreadableWhileCopied && percent > 5) freeNow = -1;
            });
        }
        Platform::Volumes::setAvailableCapacityOverride({});
        EXPECT_EQ(r.code, c.code) << r.info.toStdString();
        EXPECT_EQ(c.grows > 0, grown);
        EXPECT_EQ(markerOf(installed), QByteArray(c.code == BundleSwap::kSwapSucceeded ? "new" : "old"));
        if (c.code == BundleSwap::kSwapRefused) { EXPECT_EQ(r.refusal, RequestRules::kRefusedTooLarge) << r.info.toStdString(); }
        if (c.freeBeyondReserve == kUnknown || c.unreadableWhileCopied) {
            EXPECT_TRUE(r.info.contains(QLatin1String("the free space of the volume cannot be read"))) << r.info.toStdString();
        }
        EXPECT_EQ(bundles.applications(), QStringList{QStringLiteral("Foo.app")});
    }
}

namespace {

// The program installed in <dir>/Applications (version 100, naming
// `installedKey`) and a ZIP archive of its next version (200, naming `newKey`),
// built in <dir>/built.
bool makeProgramAndItsUpdate(const QString &dir, const QString &installedKey, const QString &newKey, QByteArray *zip)
{
    if (!SelfUpdateFixtures::writeProgram(dir + QStringLiteral("/Applications/Velkora.app"), {QStringLiteral("100"), QStringLiteral("100")},
                                          installedKey, "#!/bin/sh\necho 100\n")
        || !SelfUpdateFixtures::writeProgram(dir + QStringLiteral("/built/Velkora.app"), {QStringLiteral("200"), QStringLiteral("200")}, newKey,
                                             "#!/bin/sh\necho 200\n"))
        return false;
    *zip = SelfUpdateFixtures::zipOfBundle(dir + QStringLiteral("/built/Velkora.app"));
    return !zip->isEmpty();
}

} // namespace

// The archive of the program's own update is copied into root's staging folder
// only when it is no larger than that update's download may be and leaves its
// volume the free space downloads keep, and only as large as it was: every
// refusal comes before its signature is looked at. (The unpacking here only
// notes that it was reached.)
TEST(SignedUpdate, CopiesTheArchiveOnlyWithinTheLimitsAndAsLargeAsItWas)
{
    const SelfUpdateFixtures::Ed25519Key key;
    const qint64 reserve = InstallToolLimits::kFreeSpaceReserve;
    constexpr qint64 kUnknown = std::numeric_limits<qint64>::min();
    enum class Archive { Signed, Sparse, Growing, GrowingByAByte };
    const struct {
        const char *name;
        Archive archive;
        qint64 freeBeyondReserve;   // beyond the archive's blocks and the reserve
        int refusal;
    } cases[] = {
        {"leaves exactly the reserve", Archive::Signed, 0, RequestRules::kRefusedArchive},
        {"one byte short of the reserve", Archive::Signed, -1, RequestRules::kRefusedTooLarge},
        {"free space that cannot be read", Archive::Signed, kUnknown, RequestRules::kRefusedTooLarge},
        {"one byte larger than the program's own update may be", Archive::Sparse, qint64(1) << 40, RequestRules::kRefusedTooLarge},
        {"grows while it is copied", Archive::Growing, 0, RequestRules::kRefusedTooLarge},
        {"grows by a single byte while it is copied", Archive::GrowingByAByte, 0, RequestRules::kRefusedTooLarge},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = makeTempDir(QStringLiteral("signed-room"));
        const QString installed = dir + QStringLiteral("/Applications/Velkora.app");
        QByteArray zip;
        ASSERT_TRUE(makeProgramAndItsUpdate(dir, key.publicKey(), key.publicKey(), &zip));
        const QString path = dir + QStringLiteral("/Velkora.zip");
        if (c.archive == Archive::Sparse) ASSERT_TRUE(makeSparseFile(path, InstallToolLimits::kLargestOwnUpdateDownload + 1));
        else ASSERT_TRUE(writeFile(path, zip));
        const Platform::Descriptor folder(::open(QFile::encodeName(dir + QStringLiteral("/Applications")).constData(), O_RDONLY | O_DIRECTORY));
        const Platform::Descriptor archive(::open(QFile::encodeName(path).constData(), O_RDONLY));
        SignedUpdate::Request request;
        request.installed = {folder.get(), QStringLiteral("Velkora.app"), installed};
        request.archive = archive.get();
        request.archivePath = path;
        request.signature = key.sign(zip);
        // By hand: the archive is smaller than a block, and takes one; the sparse
        // one takes a block more than its whole ones.
        const qint64 block = blockSizeAt(dir);
        ASSERT_GT(block, 0);
        ASSERT_LT(zip.size(), block);
        ASSERT_EQ(InstallToolLimits::kLargestOwnUpdateDownload % block, 0);
        const qint64 spent = c.archive == Archive::Sparse ? (InstallToolLimits::kLargestOwnUpdateDownload / block + 1) * block : block;
        const FreeSpace free(c.freeBeyondReserve == kUnknown ? -1 : spent + reserve + c.freeBeyondReserve);
        bool grown = false;
        bool unpacked = false;
        const BundleSwap::Result r = SignedUpdate::install(
            request,
            [&](const QString &, const QString &, QString *why) {
                unpacked = true;
                *why = QStringLiteral("not unpacked here");
                return false;
            },
            [&](double percent) {
                // While the archive is copied (its first tenth).
                if (percent <= 0 || percent > 10 || grown) return;
                if (c.archive == Archive::Growing) grown = appendTo(path, 1 << 20);
                if (c.archive == Archive::GrowingByAByte) grown = appendTo(path, 1);
            });
        EXPECT_EQ(r.code, BundleSwap::kSwapRefused) << r.info.toStdString();
        EXPECT_EQ(r.refusal, c.refusal) << r.info.toStdString();
        EXPECT_EQ(unpacked, c.refusal == RequestRules::kRefusedArchive);
        EXPECT_EQ(grown, c.archive == Archive::Growing || c.archive == Archive::GrowingByAByte);
        EXPECT_EQ(Platform::plistFromFile(installed + QStringLiteral("/Contents/Info.plist")).toMap().value(QStringLiteral("CFBundleVersion")),
                  QStringLiteral("100"));
        EXPECT_EQ(QDir(dir + QStringLiteral("/Applications")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Velkora.app")});
    }
}

// The key of the program's own update is read from the Info.plist as the check
// found it: another Info.plist, one the caller may write that names the caller's
// key, put in its place while the check opens it, is never read, and the
// caller's archive is refused for its signature.
TEST(SignedUpdate, TheKeyIsReadFromTheInfoPlistTheCheckOpened)
{
    constexpr uid_t kCaller = 65534;
    const SelfUpdateFixtures::Ed25519Key key;
    const SelfUpdateFixtures::Ed25519Key callersKey;
    const QString dir = makeTempDir(QStringLiteral("signed-facts"));
    const QString installed = dir + QStringLiteral("/Applications/Velkora.app");
    QByteArray zip;
    ASSERT_TRUE(makeProgramAndItsUpdate(dir, key.publicKey(), callersKey.publicKey(), &zip));
    const QString path = dir + QStringLiteral("/Velkora.zip");
    ASSERT_TRUE(writeFile(path, zip));
    // The caller's Info.plist, naming the caller's key, beside the checked one.
    const QString info = installed + QStringLiteral("/Contents/Info.plist");
    const QString callersInfo = installed + QStringLiteral("/Contents/callers.plist");
    ASSERT_TRUE(writeFile(callersInfo, readFile(dir + QStringLiteral("/built/Velkora.app/Contents/Info.plist"))));
    ASSERT_EQ(::chown(QFile::encodeName(callersInfo).constData(), kCaller, kCaller), 0);

    const Platform::Descriptor folder(::open(QFile::encodeName(dir + QStringLiteral("/Applications")).constData(), O_RDONLY | O_DIRECTORY));
    const Platform::Descriptor archive(::open(QFile::encodeName(path).constData(), O_RDONLY));
    SignedUpdate::Request request;
    request.installed = {folder.get(), QStringLiteral("Velkora.app"), installed};
    request.archive = archive.get();
    request.archivePath = path;
    request.signature = callersKey.sign(zip);
    request.caller = kCaller;
    bool unpacked = false;
    BundleSwap::Result r;
    {
        const InstallationTestSupport::HeldOpening opening(info, ::getpid(), [&] {
            ::rename(QFile::encodeName(callersInfo).constData(), QFile::encodeName(info).constData());
        }, callersInfo);
        if (!opening.active()) GTEST_SKIP() << "no file-access notification here";
        r = SignedUpdate::install(request, [&](const QString &, const QString &, QString *why) {
            unpacked = true;
            *why = QStringLiteral("not unpacked here");
            return false;
        });
        EXPECT_TRUE(opening.held());
        EXPECT_FALSE(opening.untouchableOpened());
    }
    EXPECT_EQ(r.code, BundleSwap::kSwapRefused) << r.info.toStdString();
    EXPECT_EQ(r.refusal, RequestRules::kRefusedSignature) << r.info.toStdString();
    EXPECT_FALSE(unpacked);
    // The caller's Info.plist took the checked one's name, as the test meant.
    EXPECT_EQ(Platform::plistFromFile(info).toMap().value(QStringLiteral("CFBundleVersion")), QStringLiteral("200"));
}

namespace {

using InstallationTestSupport::freeOn;
using InstallationTestSupport::VolumeFree;

// Gives the new bundle `count` hard links to one file of `bytes` in its
// resources ("one", and "one0" on: `count` + 1 names of it in all), which cost
// whoever made them nothing.
void addHardLinks(const QString &bundle, qint64 count, qint64 bytes = 1)
{
    const QString resources = bundle + QStringLiteral("/Contents/Resources");
    QDir().mkpath(resources);
    const QByteArray one = QFile::encodeName(resources + QStringLiteral("/one"));
    writeFile(QFile::decodeName(one), QByteArray(qsizetype(bytes), 'x'));
    for (qint64 i = 0; i < count; ++i) ASSERT_EQ(::link(one.constData(), one + QByteArray::number(i)), 0);
}

// The items of a bundle of makeBundle with a folder of resources, beside the
// files in it.
constexpr qint64 kItemsBesideTheFiles = 6;

} // namespace

// A copy is weighed by what it spends on its volume, not by the bytes or the
// names of its files: every item takes an inode and its blocks, at least one,
// and a file one byte over a block two. A file of many names (hard links, which
// cost whoever made them nothing) is copied once, its other names made names of
// that copy: its data and inode count once, each further name as an item
// without data, a block and an inode (tmpfs, the volume here, takes an inode
// for every name). A sparse file is weighed by the blocks its data takes, not
// by its size, and its copy keeps its holes. The last block, item or name that
// still fits, and the first that does not, on a volume of its own (in blocks of
// a page).
TEST(BundleSwap, ACopyIsWeighedByTheBlocksAndInodesItSpends)
{
    const qint64 reserve = InstallToolLimits::kFreeSpaceReserve;
    const qint64 inodeReserve = InstallToolLimits::kFreeInodeReserve;
    constexpr qint64 kPage = 4096;
    constexpr qint64 kGiB = qint64(1) << 30;
    enum class Edge { Blocks, Inodes };
    enum class Fill {
        OneByteFiles,     // one-byte files, a block and an inode each
        NamesOfOneFile,   // names of one file of a page and a byte (two blocks and an inode), a block and an inode each further one
        SparseFile,       // a file of a gibibyte whose three bytes far apart take three blocks, and one-byte files
    };
    const struct {
        const char *name;
        Edge edge;
        Fill fill;
        qint64 beyond;   // items beyond those that leave exactly the reserve
        int code;
    } cases[] = {
        {"one-byte files leave exactly the space reserve", Edge::Blocks, Fill::OneByteFiles, 0, BundleSwap::kSwapSucceeded},
        {"one block more than the space reserve allows", Edge::Blocks, Fill::OneByteFiles, 1, BundleSwap::kSwapRefused},
        {"one-byte files leave exactly the inode reserve", Edge::Inodes, Fill::OneByteFiles, 0, BundleSwap::kSwapSucceeded},
        {"one item more than the inode reserve allows", Edge::Inodes, Fill::OneByteFiles, 1, BundleSwap::kSwapRefused},
        {"names of one file leave exactly the space reserve", Edge::Blocks, Fill::NamesOfOneFile, 0, BundleSwap::kSwapSucceeded},
        {"one name more than the space reserve allows", Edge::Blocks, Fill::NamesOfOneFile, 1, BundleSwap::kSwapRefused},
        {"names of one file leave exactly the inode reserve", Edge::Inodes, Fill::NamesOfOneFile, 0, BundleSwap::kSwapSucceeded},
        {"one name more than the inode reserve allows", Edge::Inodes, Fill::NamesOfOneFile, 1, BundleSwap::kSwapRefused},
        {"a sparse gibibyte leaves exactly the space reserve", Edge::Blocks, Fill::SparseFile, 0, BundleSwap::kSwapSucceeded},
        {"a sparse gibibyte and one block more than the space reserve allows", Edge::Blocks, Fill::SparseFile, 1, BundleSwap::kSwapRefused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = makeTempDir(QStringLiteral("weighed"));
        const QString applications = dir + QStringLiteral("/Applications");
        QDir().mkpath(applications);
        const InstallationTestSupport::SmallVolume volume(
            c.edge == Edge::Blocks ? reserve + (qint64(8) << 20) : reserve + (qint64(64) << 20),
            c.edge == Edge::Blocks ? 0 : inodeReserve + 2000, applications);
        if (!volume.active()) GTEST_SKIP() << "no volume of its own can be mounted here";
        const QString installed = applications + QStringLiteral("/Foo.app");
        const QString fresh = dir + QStringLiteral("/new/Foo.app");
        const QString resources = fresh + QStringLiteral("/Contents/Resources");
        makeBundle(installed, "old");
        makeBundle(fresh, "new");
        QDir().mkpath(resources);
        // The swap makes its staging folder (an inode, no block) before it counts.
        const VolumeFree free = freeOn(applications);
        const qint64 room = c.edge == Edge::Blocks ? (free.bytes - reserve) / kPage : free.inodes - 1 - inodeReserve;
        ASSERT_GT(room, kItemsBesideTheFiles + 8);
        qint64 oneByteFiles = 0;
        qint64 names = 0;
        switch (c.fill) {
        case Fill::OneByteFiles: oneByteFiles = room - kItemsBesideTheFiles + c.beyond; break;
        case Fill::NamesOfOneFile:
            // On the edge of the blocks the file's second block counts.
            names = room - kItemsBesideTheFiles - (c.edge == Edge::Blocks ? 1 : 0) + c.beyond;
            addHardLinks(fresh, names - 1, kPage + 1);
            break;
        case Fill::SparseFile: {
            const QString sparse = resources + QStringLiteral("/sparse");
            for (const qint64 offset : {qint64(0), kGiB / 2, kGiB - 1}) {
                QFile file(sparse);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(offset) && file.write("s") == 1);
            }
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(sparse).constData(), &st), 0);
            ASSERT_EQ(qint64(st.st_blocks) * 512, 3 * kPage) << "the new bundle's volume gives its files blocks of another size";
            oneByteFiles = room - kItemsBesideTheFiles - 3 + c.beyond;
            break;
        }
        }
        for (qint64 i = 0; i < oneByteFiles; ++i) ASSERT_TRUE(writeFile(resources + QStringLiteral("/byte%1").arg(i), "x"));
        const BundleSwap::Result r = BundleSwap::swapBundle(installed, installed, fresh, false);
        EXPECT_EQ(r.code, c.code) << r.info.toStdString();
        if (c.code == BundleSwap::kSwapRefused) { EXPECT_EQ(r.refusal, RequestRules::kRefusedTooLarge); }
        EXPECT_EQ(markerOf(installed), QByteArray(c.code == BundleSwap::kSwapSucceeded ? "new" : "old"));
        EXPECT_EQ(QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Foo.app")});
        const VolumeFree after = freeOn(applications);
        EXPECT_GE(after.bytes, reserve);
        EXPECT_GE(after.inodes, inodeReserve);
        if (c.code != BundleSwap::kSwapSucceeded) continue;
        // The copy holds one file of all those names, and a sparse file with its holes.
        struct stat copied, original;
        if (c.fill == Fill::NamesOfOneFile) {
            ASSERT_EQ(::stat(QFile::encodeName(installed + QStringLiteral("/Contents/Resources/one")).constData(), &copied), 0);
            EXPECT_EQ(qint64(copied.st_nlink), names);
            EXPECT_EQ(copied.st_size, kPage + 1);
            const QString last = installed + QStringLiteral("/Contents/Resources/one%1").arg(names - 2);
            ASSERT_EQ(::stat(QFile::encodeName(last).constData(), &original), 0);
            EXPECT_EQ(original.st_ino, copied.st_ino);
        }
        if (c.fill == Fill::SparseFile) {
            ASSERT_EQ(::stat(QFile::encodeName(installed + QStringLiteral("/Contents/Resources/sparse")).constData(), &copied), 0);
            ASSERT_EQ(::stat(QFile::encodeName(resources + QStringLiteral("/sparse")).constData(), &original), 0);
            EXPECT_EQ(copied.st_size, kGiB);
            EXPECT_LE(copied.st_blocks, original.st_blocks);
        }
    }
}

// A copy that was allowed stops once the volume is down to a reserve with some
// of it still to come: somebody else filled the volume meanwhile.
TEST(BundleSwap, ACopyStopsWhereTheVolumeFillsUpWhileItRuns)
{
    const qint64 reserve = InstallToolLimits::kFreeSpaceReserve;
    const QString dir = makeTempDir(QStringLiteral("filled"));
    const QString applications = dir + QStringLiteral("/Applications");
    QDir().mkpath(applications);
    const InstallationTestSupport::SmallVolume volume(reserve + (qint64(32) << 20), 0, applications);
    if (!volume.active()) GTEST_SKIP() << "no volume of its own can be mounted here";
    const QString installed = applications + QStringLiteral("/Foo.app");
    const QString fresh = dir + QStringLiteral("/new/Foo.app");
    makeBundle(installed, "old");
    makeBundle(fresh, "new");
    addHardLinks(fresh, 1000);
    const QString filler = applications + QStringLiteral("/filler");
    bool filled = false;
    const BundleSwap::Result r = BundleSwap::swapBundle(installed, installed, fresh, false, [&](double percent) {
        if (filled || percent <= 0) return;
        // Leaves the volume the reserve less a megabyte.
        filled = writeFile(filler, QByteArray(qsizetype(freeOn(applications).bytes - reserve + (1 << 20)), 'f'));
    });
    EXPECT_TRUE(filled);
    EXPECT_EQ(r.code, BundleSwap::kSwapRefused) << r.info.toStdString();
    EXPECT_EQ(r.refusal, RequestRules::kRefusedTooLarge);
    EXPECT_TRUE(r.info.contains(QLatin1String("stopped"))) << r.info.toStdString();
    EXPECT_EQ(markerOf(installed), QByteArray("old"));
    EXPECT_EQ(QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase),
              (QStringList{QStringLiteral("filler"), QStringLiteral("Foo.app")}));
}

// Copies take turns: two at once into one volume, each of which fits alone with
// the reserve kept but not both, are not both allowed. The second waits for the
// first to end and then finds the room it would need taken.
TEST(CallerFiles, TwoCopiesAtOnceShareOneRoomOneAfterTheOther)
{
    const qint64 reserve = InstallToolLimits::kFreeSpaceReserve;
    constexpr qint64 kFile = qint64(8) << 20;
    const QString dir = makeTempDir(QStringLiteral("turns"));
    const QString target = dir + QStringLiteral("/target");
    QDir().mkpath(target);
    const InstallationTestSupport::SmallVolume volume(reserve + kFile + kFile / 2, 0, target);
    if (!volume.active()) GTEST_SKIP() << "no volume of its own can be mounted here";
    for (const char *name : {"a", "b"}) ASSERT_TRUE(writeFile(dir + QLatin1Char('/') + QLatin1String(name), QByteArray(kFile, 'x')));
    const Platform::Descriptor folder(::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Platform::Descriptor a(::open(QFile::encodeName(dir + QStringLiteral("/a")).constData(), O_RDONLY | O_CLOEXEC));
    const Platform::Descriptor b(::open(QFile::encodeName(dir + QStringLiteral("/b")).constData(), O_RDONLY | O_CLOEXEC));

    std::mutex mutex;
    std::condition_variable changed;
    bool firstCopying = false;
    bool secondCopying = false;
    int firstResult = -1;
    int secondResult = -1;
    QString firstWhy;
    QString secondWhy;
    std::thread first([&] {
        const int result = CallerFiles::copyFile(a.get(), folder.get(), QStringLiteral("a"), kFile, [&](double) {
            std::unique_lock<std::mutex> lock(mutex);
            if (firstCopying) return;
            firstCopying = true;
            changed.notify_all();
            // Goes on once the second copy waits for its turn, or copies alongside
            // (nothing tells of the waiting: it is looked at now and then).
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!secondCopying && CallerFiles::Turn::waiting() == 0 && std::chrono::steady_clock::now() < end)
                changed.wait_for(lock, std::chrono::milliseconds(10));
        }, &firstWhy);
        const std::lock_guard<std::mutex> lock(mutex);
        firstResult = result;
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return firstCopying; });
    }
    std::thread second([&] {
        const int result = CallerFiles::copyFile(b.get(), folder.get(), QStringLiteral("b"), kFile, [&](double) {
            const std::lock_guard<std::mutex> lock(mutex);
            secondCopying = true;
            changed.notify_all();
        }, &secondWhy);
        const std::lock_guard<std::mutex> lock(mutex);
        secondResult = result;
    });
    first.join();
    second.join();
    EXPECT_EQ(firstResult, 0) << firstWhy.toStdString();
    EXPECT_EQ(secondResult, EFBIG) << secondWhy.toStdString();
    EXPECT_FALSE(secondCopying);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/b")));
    EXPECT_GE(freeOn(target).bytes, reserve);
}

// The privileged tools' processes take turns too: the administrator tool waits
// with its copy while another process has the turn, and goes on once it ends.
TEST(Sarnaby, WaitsWithItsCopyWhileAnotherToolHasTheTurn)
{
    const TwoBundles bundles(QStringLiteral("data"));
    Platform::ChildProcess sarnaby;
    {
        const CallerFiles::Turn turn;
        ASSERT_TRUE(turn.held()) << turn.why().toStdString();
        ASSERT_TRUE(sarnaby.start({kSarnaby, bundles.installed, bundles.installed, bundles.fresh, QStringLiteral("0")},
                                  Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null));
        // The tool is in the line of the turns while it waits.
        EXPECT_TRUE(InstallationTestSupport::waitUntilInTheLineOfTurns(sarnaby.pid()));
        EXPECT_FALSE(sarnaby.hasExited());
        EXPECT_EQ(markerOf(bundles.installed), QByteArray("old"));
    }
    ASSERT_TRUE(sarnaby.waitForExit(30000));
    EXPECT_EQ(sarnaby.exitStatus(), 0);
    EXPECT_EQ(markerOf(bundles.installed), QByteArray("new"));
}

// A turn not had within the wait limit is given up: the administrator tool
// fails with the lock's code and leaves the installed bundle as it was, and so
// does a thread of this process.
TEST(Sarnaby, GivesUpItsCopyWhenTheTurnIsNotHadInTime)
{
    const TwoBundles bundles(QStringLiteral("data"));
    Platform::ChildProcess sarnaby;
    sarnaby.setEnvironmentAdditions({QStringLiteral("VELKORA_TURN_WAIT_LIMIT=0.5")});
    QByteArray output;
    bool ended = false;
    {
        const CallerFiles::Turn turn;
        ASSERT_TRUE(turn.held()) << turn.why().toStdString();
        ASSERT_TRUE(sarnaby.start({kSarnaby, bundles.installed, bundles.installed, bundles.fresh, QStringLiteral("0")},
                                  Platform::ChildProcess::Output::Merged, nullptr, Platform::ChildProcess::Input::Null));
        ended = sarnaby.readOutput(Platform::ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &bytes) { output += bytes; }, {},
                                   30000);
        EXPECT_TRUE(ended);

        qputenv("VELKORA_TURN_WAIT_LIMIT", "0.2");
        CallerFiles::Turn::Failure failure = CallerFiles::Turn::Failure::None;
        QString why;
        std::thread([&] {
            const CallerFiles::Turn other;
            failure = other.failure();
            why = other.why();
        }).join();
        qunsetenv("VELKORA_TURN_WAIT_LIMIT");
        EXPECT_EQ(failure, CallerFiles::Turn::Failure::TimedOut);
        EXPECT_TRUE(why.contains(QLatin1String("longer than 0.2 seconds"))) << why.toStdString();
    }
    if (!ended) { ASSERT_TRUE(sarnaby.waitForExit(30000)); }
    EXPECT_EQ(sarnaby.exitStatus(), int(BundleSwap::kSwapLockFailed));
    EXPECT_TRUE(output.contains("!5?\n")) << output.constData();
    EXPECT_TRUE(output.contains("kept the turn for longer than 0.5 seconds")) << output.constData();
    EXPECT_EQ(markerOf(bundles.installed), QByteArray("old"));
    EXPECT_EQ(bundles.applications(), QStringList{QStringLiteral("Foo.app")});
}

// Without the lock file of the turns there is no turn, so no copy: the swap (of
// this process and of the administrator tool) fails with the lock's code and
// says so, rather than take turns among its own threads alone. Its folder is
// this user's that neither its group nor others may write (0755, as mended,
// gives the turn).
TEST(BundleSwap, NoSwapRunsWhereTheLockOfTheTurnsCannotBeOpened)
{
    const QString lock = InstallationTestSupport::turnLockPath();
    const QString folder = QFileInfo(lock).absolutePath();
    {
        const CallerFiles::Turn turn;   // makes the folder and the file
        ASSERT_TRUE(turn.held()) << turn.why().toStdString();
    }
    const QByteArray lockName = QFile::encodeName(lock);
    const QByteArray folderName = QFile::encodeName(folder);
    const struct {
        const char *name;
        std::function<void()> spoil;
        std::function<void()> mend;
    } cases[] = {
        {"a folder in the lock file's place", [&] { ::unlink(lockName.constData()); ::mkdir(lockName.constData(), 0700); },
         [&] { ::rmdir(lockName.constData()); }},
        {"a link in the lock file's place",
         [&] {
             ::unlink(lockName.constData());
             ::symlink("/tmp/velkora-elsewhere.lock", lockName.constData());
         },
         [&] { ::unlink(lockName.constData()); }},
        {"a folder others may change", [&] { ::chmod(folderName.constData(), 0777); }, [&] { ::chmod(folderName.constData(), 0755); }},
        {"a folder its group may change", [&] { ::chmod(folderName.constData(), 0775); }, [&] { ::chmod(folderName.constData(), 0755); }},
        {"a folder others but not its group may change", [&] { ::chmod(folderName.constData(), 0757); },
         [&] { ::chmod(folderName.constData(), 0755); }},
        {"a folder of another user", [&] { ::chown(folderName.constData(), 65534, 65534); }, [&] { ::chown(folderName.constData(), 0, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TwoBundles bundles(QStringLiteral("data"));
        c.spoil();
        const BundleSwap::Result r = BundleSwap::swapBundle(bundles.installed, bundles.installed, bundles.fresh, false);
        const ProcessResult tool = runProgram(kSarnaby, {bundles.installed, bundles.installed, bundles.fresh, QStringLiteral("0")});
        c.mend();
        EXPECT_EQ(r.code, BundleSwap::kSwapLockFailed) << r.info.toStdString();
        EXPECT_TRUE(r.info.startsWith(QStringLiteral("the lock of the copies into root's folders cannot be opened: ") + lock))
            << r.info.toStdString();
        EXPECT_EQ(tool.exitCode, int(BundleSwap::kSwapLockFailed)) << tool.out.constData() << tool.err.constData();
        EXPECT_TRUE(tool.err.contains("cannot be opened")) << tool.err.constData();
        EXPECT_EQ(markerOf(bundles.installed), QByteArray("old"));
        EXPECT_EQ(bundles.applications(), QStringList{QStringLiteral("Foo.app")});
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/velkora-elsewhere.lock")));
    const CallerFiles::Turn turn;
    EXPECT_TRUE(turn.held()) << turn.why().toStdString();
}

// The turn is held for a swap's whole copy: a copy that asks for its turn while
// the swap copies (not before it began) gets it only once the swap has ended,
// with the new bundle in place.
TEST(BundleSwap, ACopyAskingForItsTurnWhileASwapCopiesWaitsForTheSwapToEnd)
{
    const TwoBundles bundles(QStringLiteral("data"));
    ASSERT_TRUE(writeFile(bundles.item, QByteArray(3 << 20, 'd')));
    std::mutex mutex;
    std::condition_variable changed;
    double lastPercent = -1;
    bool asked = false;
    bool hadTurn = false;
    QByteArray markerAtTurn;
    double percentAtTurn = -1;
    std::thread other;
    const BundleSwap::Result r = BundleSwap::swapBundle(bundles.installed, bundles.installed, bundles.fresh, false, [&](double percent) {
        std::unique_lock<std::mutex> lock(mutex);
        lastPercent = percent;
        // Only once the copy has begun.
        if (asked || percent <= 0 || percent >= 95) return;
        asked = true;
        other = std::thread([&] {
            const CallerFiles::Turn turn;
            const QByteArray marker = markerOf(bundles.installed);
            const std::lock_guard<std::mutex> held(mutex);
            hadTurn = turn.held();
            markerAtTurn = marker;
            percentAtTurn = lastPercent;
            changed.notify_all();
        });
        // Goes on once the other copy waits for its turn, or has it (nothing tells
        // of the waiting: it is looked at now and then).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!hadTurn && CallerFiles::Turn::waiting() == 0 && std::chrono::steady_clock::now() < end)
            changed.wait_for(lock, std::chrono::milliseconds(10));
    });
    ASSERT_TRUE(other.joinable());
    other.join();
    EXPECT_EQ(r.code, BundleSwap::kSwapSucceeded) << r.info.toStdString();
    EXPECT_TRUE(hadTurn);
    EXPECT_EQ(markerAtTurn, QByteArray("new"));
    EXPECT_EQ(percentAtTurn, 100.0);
}

// The facts of an installed bundle are read from the files as they were
// checked: one put in a checked file's place afterwards is not read. A folder
// others may write, sticky or not, fails the check (they could make a missing
// file in it); a missing file passes, and nothing is read in its place.
TEST(RequestRules, TheFactsAreReadFromTheFilesAsTheyWereChecked)
{
    constexpr uid_t kCaller = 65534;
    const QString dir = makeTempDir(QStringLiteral("facts"));
    const QString bundle = dir + QStringLiteral("/Foo.app");
    makeBundle(bundle, "<plist><dict><key>CFBundleIdentifier</key><string>com.example.roots</string></dict></plist>");
    const Platform::Descriptor folder(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QStringList files{QStringLiteral("Contents/Info.plist"), QStringLiteral("Contents/MacOS/Foo"), QStringLiteral("Contents/Missing")};
    RequestRules::FactFiles opened;
    RequestRules::Verdict v = RequestRules::checkFactsUnderRootControl(folder.get(), QStringLiteral("Foo.app"), bundle, files, kCaller, &opened);
    ASSERT_TRUE(v.allowed()) << v.reason.toStdString();
    ASSERT_EQ(opened.size(), size_t(3));
    EXPECT_FALSE(opened[2]->isOpen());
    // Other files take the checked ones' places.
    for (const auto &[name, data] : {std::pair{QStringLiteral("Contents/Info.plist"),
                                               QByteArray("<plist><dict><key>CFBundleIdentifier</key><string>com.example.users</string></dict></plist>")},
                                     std::pair{QStringLiteral("Contents/MacOS/Foo"), QByteArray("#!/bin/sh\necho the user's\n")}}) {
        writeFile(bundle + QStringLiteral("/replacement"), data);
        ASSERT_TRUE(::rename(QFile::encodeName(bundle + QStringLiteral("/replacement")).constData(),
                             QFile::encodeName(bundle + QLatin1Char('/') + name).constData()) == 0);
    }
    QString why;
    EXPECT_EQ(RequestRules::infoDictionaryOfFile(opened[0]->get(), bundle, &why).value(QStringLiteral("CFBundleIdentifier")).toString(),
              QStringLiteral("com.example.roots"));
    EXPECT_EQ(readFile(QString::fromLatin1(Platform::descriptorPath(opened[1]->get()))), QByteArray("#!/bin/sh\n"));

    for (const mode_t mode : {mode_t(01777), mode_t(01775), mode_t(0757), mode_t(0775)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents")).constData(), mode), 0);
        v = RequestRules::checkFactsUnderRootControl(folder.get(), QStringLiteral("Foo.app"), bundle, files, kCaller, &opened);
        EXPECT_EQ(v.code, RequestRules::kRefusedFactsNotRootControlled);
        EXPECT_TRUE(v.reason.startsWith(bundle + QStringLiteral("/Contents: "))) << v.reason.toStdString();
    }
    // The caller's own bundle is the caller's: its files are opened, not checked.
    ASSERT_EQ(::chown(QFile::encodeName(bundle).constData(), kCaller, kCaller), 0);
    v = RequestRules::checkFactsUnderRootControl(folder.get(), QStringLiteral("Foo.app"), bundle, files, kCaller, &opened);
    ASSERT_TRUE(v.allowed()) << v.reason.toStdString();
    EXPECT_EQ(RequestRules::infoDictionaryOfFile(opened[0]->get(), bundle, &why).value(QStringLiteral("CFBundleIdentifier")).toString(),
              QStringLiteral("com.example.users"));
}

// A swap stops where its caller has gone away or its turn has been kept as long
// as a turn may be (shortened here), removes what it staged and leaves the
// installed bundle; whether the caller is there is looked at now and then, not
// at each of its items, and once more just before the exchange.
TEST(BundleSwap, ASwapStopsWhereItIsNoLongerWantedOrItsTurnRunsOut)
{
    constexpr int kItems = 500;
    const struct {
        const char *name;
        int wantedFor;          // answers of "still wanted" before the first "no"; -1: always
        const char *holdLimit;  // seconds; null: as it is
        const char *says;       // null: it goes through
    } cases[] = {
        {"its caller gone once it has its turn", 1, nullptr, "its caller has gone away"},
        {"its turn kept as long as a turn may be", -1, "0", "its turn at copying into root's folders was kept for the 0 seconds"},
        {"wanted all along within the hold limit", -1, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = makeTempDir(QStringLiteral("stopped"));
        const QString installed = dir + QStringLiteral("/Applications/Foo.app");
        const QString fresh = dir + QStringLiteral("/new/Foo.app");
        makeBundle(installed, "old");
        makeBundle(fresh, "new");
        for (int i = 0; i < kItems; ++i) writeFile(fresh + QStringLiteral("/Contents/MacOS/%1").arg(i), "x");
        int asked = 0;
        if (c.holdLimit) qputenv("VELKORA_TURN_HOLD_LIMIT", c.holdLimit);
        const BundleSwap::Result r = BundleSwap::swapBundle(installed, installed, fresh, false, {},
                                                            [&] { return c.wantedFor < 0 || asked++ < c.wantedFor; });
        qunsetenv("VELKORA_TURN_HOLD_LIMIT");
        EXPECT_LT(asked, kItems);
        if (!c.says) {
            EXPECT_EQ(r.code, BundleSwap::kSwapSucceeded) << r.info.toStdString();
            EXPECT_EQ(markerOf(installed), QByteArray("new"));
            continue;
        }
        EXPECT_EQ(r.code, BundleSwap::kSwapCopyFailed);
        EXPECT_TRUE(r.info.contains(QLatin1String(c.says))) << r.info.toStdString();
        EXPECT_EQ(markerOf(installed), QByteArray("old"));
        EXPECT_EQ(QDir(dir + QStringLiteral("/Applications")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Foo.app")});
    }
}

namespace {

// Makes every turn taken while it lives kept too long from its start. (The one
// place that knows how tests shorten the hold of a turn.)
struct TurnKeptTooLongFromItsStart {
    TurnKeptTooLongFromItsStart() { qputenv("VELKORA_TURN_HOLD_LIMIT", "0"); }
    ~TurnKeptTooLongFromItsStart() { qunsetenv("VELKORA_TURN_HOLD_LIMIT"); }
};

} // namespace

// The count of the new bundle's items, which comes before its copy, stays
// within the turn's bound as the copy does: a turn kept too long stops it, the
// swap fails with the reason, the installed bundle stays as it was and nothing
// of the staging is left.
TEST(BundleSwap, TheCountOfTheNewBundleStopsWhereItsTurnIsKeptTooLong)
{
    const TwoBundles bundles(QStringLiteral("many"));
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(writeFile(bundles.item + QString::number(i), "x"));
    BundleSwap::Result r;
    {
        const TurnKeptTooLongFromItsStart kept;
        r = BundleSwap::swapBundle(bundles.installed, bundles.installed, bundles.fresh, false);
    }
    EXPECT_EQ(r.code, BundleSwap::kSwapCopyFailed) << r.info.toStdString();
    EXPECT_TRUE(r.info.contains(QLatin1String("the count of its items was stopped: its turn at copying into root's folders was kept for")))
        << r.info.toStdString();
    EXPECT_EQ(markerOf(bundles.installed), QByteArray("old"));
    EXPECT_EQ(bundles.applications(), QStringList{QStringLiteral("Foo.app")});
}

namespace {

// The descriptors this process holds.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// Nests folders in the new bundle down to `depth` below it ("Contents" is 1,
// "Deep" 2, then "d3", "d4" and on), each with a file of a byte beside the next
// one; the deepest folder's path.
QString nestFolders(const QString &bundle, int depth)
{
    QString folder = bundle + QStringLiteral("/Contents/Deep");
    for (int level = 3; level <= depth; ++level) folder += QStringLiteral("/d%1").arg(level);
    QDir().mkpath(folder);
    for (QString at = folder; at != bundle + QStringLiteral("/Contents"); at = QFileInfo(at).absolutePath())
        writeFile(at + QStringLiteral("/f"), "f");
    return folder;
}

} // namespace

// A swap holds a descriptor or two for each folder on the way to the item it
// works on, so a tree deep enough would use up the helper's: folders nested
// deeper below the new bundle than a request's check allows refuse the swap
// before anything deeper is opened, counted or copied, also where the caller
// deepened its tree after the check; at the limit it goes through, within two
// descriptors a level and a few more.
TEST(BundleSwap, AFolderNestedDeeperThanTheLimitRefusesTheSwap)
{
    const struct {
        const char *name;
        int depth;            // of the deepest folder below the new bundle
        bool deepenedLater;   // one more level added once the copy runs
        int code;
    } cases[] = {
        {"at the limit", RequestRules::kDepthLimit, false, BundleSwap::kSwapSucceeded},
        {"one level deeper", RequestRules::kDepthLimit + 1, false, BundleSwap::kSwapRefused},
        {"deepened past the limit after it was counted", RequestRules::kDepthLimit, true, BundleSwap::kSwapRefused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TwoBundles bundles(QStringLiteral("r"));
        const QString deepest = nestFolders(bundles.fresh, c.depth);
        const int before = openDescriptors();
        int most = 0;
        bool deepened = false;
        const auto progress = [&](double percent) {
            most = qMax(most, openDescriptors() - before);
            if (c.deepenedLater && !deepened && percent > 0) deepened = QDir().mkpath(deepest + QStringLiteral("/deeper"));
        };
        const BundleSwap::Result r = BundleSwap::swapBundle(bundles.installed, bundles.installed, bundles.fresh, false, progress);
        EXPECT_EQ(r.code, c.code) << r.info.toStdString();
        EXPECT_EQ(c.deepenedLater, deepened);
        EXPECT_EQ(markerOf(bundles.installed), QByteArray(c.code == BundleSwap::kSwapSucceeded ? "new" : "old"));
        EXPECT_EQ(bundles.applications(), QStringList{QStringLiteral("Foo.app")});
        if (c.code == BundleSwap::kSwapSucceeded) {
            EXPECT_EQ(readFile(bundles.installed + deepest.mid(bundles.fresh.size()) + QStringLiteral("/f")), QByteArray("f"));
            // Two for every folder from the bundle down, and a few: the deepest
            // file's, the staging folder's and its record's, the turn's lock and
            // the swap's folders.
            EXPECT_GE(most, 2 * (c.depth + 1));
            EXPECT_LE(most, 2 * (c.depth + 1) + 9);
        } else {
            EXPECT_EQ(r.refusal, RequestRules::kRefusedContents);
            EXPECT_TRUE(r.info.endsWith(QStringLiteral(" holds folders nested more than %1 deep").arg(RequestRules::kDepthLimit)))
                << r.info.toStdString();
        }
    }
}

// Every folder on the way to the installed bundle of a swap and to its
// destination belongs to root, and neither its group nor others may write it,
// sticky or not: root writes there. On the way to the caller's new bundle, which
// root only reads, a sticky folder of root's counts as root's: nobody renames
// another's items in it.
TEST(RequestRules, AFolderOnTheWayIsRootsOnlyWhileNobodyElseMayWriteIt)
{
    constexpr uid_t kCaller = 65534;
    constexpr uid_t kStranger = 65533;
    // Everybody passes through to the Mac root's install folders, as through "/".
    const QString macRoot = Platform::macRoot();
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(macRoot).absolutePath()).constData(), 0711), 0);
    const QString apps = Platform::macPath(QStringLiteral("/Applications"));
    QDir().mkpath(apps);
    for (const QString &folder : {macRoot, apps}) ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QString work = makeTempDir(QStringLiteral("folders-on-the-way"));
    const QByteArray info = "<plist><dict><key>CFBundleIdentifier</key><string>com.example.foo</string></dict></plist>";

    struct Case {
        const char *name;
        mode_t mode;
        uid_t owner;
        bool rootsAlone;   // where root writes
        bool readable;     // on the way to the new bundle
    };
    const Case cases[] = {
        {"root's folder only root may write", 0755, 0, true, true},
        {"root's folder its group may write", 0775, 0, false, false},
        {"root's folder others may write", 0757, 0, false, false},
        {"root's sticky folder its group may write", 01775, 0, false, true},
        {"root's sticky folder anyone may write", 01777, 0, false, true},
        {"another user's folder", 0755, kStranger, false, false},
    };
    enum class Place { Installed, Destination, NewBundle };
    const std::pair<Place, const char *> places[] = {
        {Place::Installed, "on the way to the installed bundle"},
        {Place::Destination, "on the way to the destination"},
        {Place::NewBundle, "on the way to the new bundle"},
    };
    int n = 0;
    for (const Case &c : cases) {
        for (const auto &[place, where] : places) {
            SCOPED_TRACE(std::string(c.name) + " " + where);
            const QString folder = (place == Place::NewBundle ? work : apps) + QStringLiteral("/folder%1").arg(++n);
            QDir().mkpath(folder);
            const QString installed = (place == Place::Installed ? folder : apps) + QStringLiteral("/Foo%1.app").arg(n);
            const QString destination = place == Place::Destination ? folder + QStringLiteral("/Foo.app") : installed;
            const QString download = (place == Place::NewBundle ? folder : work) + QStringLiteral("/download%1").arg(n);
            const QString fresh = download + QStringLiteral("/Foo.app");
            makeBundle(installed, info);
            makeBundle(fresh, info);
            InstallationTestSupport::chownTree(download, kCaller, kCaller);
            ASSERT_EQ(::chmod(QFile::encodeName(download).constData(), 0755), 0);
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.mode), 0);

            RequestRules::CheckedSwap checked;
            const RequestRules::Verdict v = RequestRules::checkSwap(installed, destination, fresh, kCaller, &checked);
            const int refusal = place == Place::NewBundle ? RequestRules::kRefusedNotTheCallersFolder
                                                          : RequestRules::kRefusedFolderNotRootControlled;
            const bool allowed = place == Place::NewBundle ? c.readable : c.rootsAlone;
            EXPECT_EQ(v.code, allowed ? int(RequestRules::kAllowed) : refusal) << v.reason.toStdString();
        }
    }
}

// A swap without the atomic exchange writes its journal, and a replay reads
// journals, only in a folder of the running user's that neither its group nor
// others may write: elsewhere the swap fails before anything moves, and the
// replay leaves the journals where they are and the bundles as they are.
TEST(SwapJournal, JournalsAreWrittenAndReadOnlyInAFolderNobodyElseMayWrite)
{
    struct Case {
        const char *name;
        mode_t mode;
        uid_t owner;
        bool isPrivate;
        mode_t above = 0755;        // the folder that holds it
        bool throughALink = false;  // reached through a link to it
    };
    const Case cases[] = {
        {"a folder only its user may use", 0700, 0, true},
        {"a folder only its user may write", 0755, 0, true},
        {"a folder its group may write", 0775, 0, false},
        {"a folder others may write", 0757, 0, false},
        {"another user's folder", 0700, 65534, false},
        {"a folder below one its group may write", 0700, 0, false, 0775},
        {"a folder reached through a link", 0700, 0, false, 0755, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = makeTempDir(QStringLiteral("journals"));
        const QString journals = dir + QStringLiteral("/journals");
        const QString real = c.throughALink ? dir + QStringLiteral("/real") : journals;
        QDir().mkpath(real);
        if (c.throughALink) ASSERT_TRUE(QFile::link(real, journals));
        ASSERT_EQ(::chown(QFile::encodeName(real).constData(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), c.mode), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), c.above), 0);

        SwapJournal::Replacement r;
        r.installed = dir + QStringLiteral("/Applications/Foo.app");
        r.replacement = dir + QStringLiteral("/new/Foo.app");
        r.aside = dir + QStringLiteral("/Applications/.Foo.app.swap-1.old");
        makeBundle(r.installed, "old");
        makeBundle(r.replacement, "new");
        SwapJournal::setExchangeAllowedForTesting(false);
        const SwapJournal::Outcome outcome = SwapJournal::replace(r, journals);
        SwapJournal::setExchangeAllowedForTesting(true);
        EXPECT_EQ(outcome.ok, c.isPrivate) << outcome.why.toStdString();
        EXPECT_EQ(markerOf(r.installed), c.isPrivate ? QByteArray("new") : QByteArray("old"));
        if (!c.isPrivate) { EXPECT_EQ(outcome.errorNumber, EACCES); }
        EXPECT_TRUE(fileNames(journals).isEmpty());

        // What a swap stopped between its two renames leaves: the installed
        // bundle aside, and its journal.
        const QString installed = dir + QStringLiteral("/Applications/Bar.app");
        const QString aside = dir + QStringLiteral("/Applications/.Bar.app.swap-2.old");
        const QString replacement = dir + QStringLiteral("/Applications/.Bar.app.swap-2");
        makeBundle(aside, "bar old");
        makeBundle(replacement, "bar new");
        const QString journal = journals + QStringLiteral("/stopped.swapjournal");
        ASSERT_TRUE(writeFile(journal, stoppedSwapJournal(installed, replacement, aside)));
        const QStringList report = SwapJournal::replay(journals);
        EXPECT_EQ(QFileInfo::exists(journal), !c.isPrivate);
        if (c.isPrivate) {
            EXPECT_EQ(markerOf(installed), QByteArray("bar old"));
            EXPECT_FALSE(QFileInfo::exists(aside));
        } else {
            EXPECT_FALSE(QFileInfo::exists(installed));
            EXPECT_EQ(markerOf(aside), QByteArray("bar old"));
            EXPECT_TRUE(report.join(QLatin1Char('\n')).contains(QLatin1String("not private"))) << report.join(QLatin1Char('\n')).toStdString();
        }
    }
}
