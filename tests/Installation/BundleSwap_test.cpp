// The bundle swap of the privileged tools, and the administrator tool's protocol
// around it.
#include "Installation/PrivilegedTools/BundleSwap.h"

#include "Installation/PrivilegedTools/SwapJournal.h"
#include "Platform/PropertyList.h"
#include "tests/support/SelfUpdateFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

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
// administrator tool next starts: the application is back in its place.
TEST(Sarnaby, FinishesAnInterruptedSwapFirst)
{
    const QString dir = makeTempDir(QStringLiteral("sarnaby"));
    const QString installed = dir + QStringLiteral("/Applications/Foo.app");
    const QString aside = dir + QStringLiteral("/Applications/.Foo.app.swap-77.old");
    const QString staged = dir + QStringLiteral("/Applications/.Foo.app.swap-77");
    makeBundle(aside, "old");
    makeBundle(staged, "new");
    const QString journals = BundleSwap::journalFolder();
    QDir().mkpath(journals);
    ::chmod(QFile::encodeName(journals).constData(), 0700);
    ASSERT_TRUE(writeFile(journals + QStringLiteral("/5b1f0c1e-7f43-4f7e-9d3c-0c5e2d6c9a11.swapjournal"),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n<dict>\n"
                          "\t<key>aside</key>\n\t<string>" + aside.toUtf8() + "</string>\n"
                          "\t<key>installed</key>\n\t<string>" + installed.toUtf8() + "</string>\n"
                          "\t<key>leftovers</key>\n\t<array/>\n"
                          "\t<key>replacement</key>\n\t<string>" + staged.toUtf8() + "</string>\n"
                          "</dict>\n</plist>\n"));
    // Another application's swap starts the tool.
    const QString other = dir + QStringLiteral("/Applications/Bar.app");
    makeBundle(other, "bar 1");
    makeBundle(dir + QStringLiteral("/new/Bar.app"), "bar 2");
    const ProcessResult r = runProgram(kSarnaby, {other, other, dir + QStringLiteral("/new/Bar.app"), QStringLiteral("0")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.err.contains(("interrupted update of " + installed).toUtf8())) << r.err.constData();
    EXPECT_EQ(markerOf(installed), QByteArray("old"));
    EXPECT_EQ(markerOf(other), QByteArray("bar 2"));
    EXPECT_TRUE(fileNames(journals).isEmpty());
    EXPECT_EQ(QDir(dir + QStringLiteral("/Applications")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Bar.app"), QStringLiteral("Foo.app")}));
}
