/*
 * Checks how a program built on the library starts and ends, and the library's settings, random
 * number and temporary path helpers. What needs a process of its own runs in a probe program,
 * usually inside a bundle made for the case, with HOME pointing into a temporary folder and alerts
 * written to a file. The test then judges the exit status, the output and that record. The
 * remaining helpers are called directly in the test process.
 */
#include "Marlolib/Marlolib/Defaults.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Marlolib/Marlolib/SmallHelpers.h"
#include "Platform/Clock.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "tests/support/ProbeBundle.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WithoutRootRights.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <set>
#include <stdexcept>

using namespace marlo;

// What counts is where the path leads in the end. A link to a folder passes like a folder, while a
// file, a link to a file and a link to nothing stop the program with an alert. Each case has its
// own bundle and home, so nothing one case leaves behind can affect the next.
TEST(SupportFolder, BundledProgramCreatesOrRefusesItsSupportFolder)
{
    enum class Setup { Missing, Folder, LinkToFolder, PlainFile, LinkToFile, DanglingLink };
    struct Case {
        Setup setup;
        int exitCode;
        bool alert;
    };
    const Case cases[] = {
        {Setup::Missing, 0, false},      {Setup::Folder, 0, false},     {Setup::LinkToFolder, 0, false},
        {Setup::PlainFile, 1, true},     {Setup::LinkToFile, 1, true},  {Setup::DanglingLink, 1, true},
    };
    for (const Case &c : cases) {
        const QString dir = TestSupport::makeTempDir(QStringLiteral("supp"));
        const QString exe = TestSupport::makeProbeBundle(dir);
        const QString home = dir + QStringLiteral("/home");
        const QString asup = home + QStringLiteral("/Library/Application Support");
        const QString supp = asup + QStringLiteral("/Probe");
        // Only the parent is made here. The program's own folder below it is left to the setup, so
        // in the Missing case the program has to create it.
        QDir().mkpath(asup);
        switch (c.setup) {
        case Setup::Missing: break;
        case Setup::Folder: QDir().mkpath(supp); break;
        case Setup::LinkToFolder:
            QDir().mkpath(dir + QStringLiteral("/elsewhere"));
            QFile::link(dir + QStringLiteral("/elsewhere"), supp);
            break;
        case Setup::PlainFile: TestSupport::writeFile(supp, "x"); break;
        case Setup::LinkToFile:
            TestSupport::writeFile(dir + QStringLiteral("/afile"), "x");
            QFile::link(dir + QStringLiteral("/afile"), supp);
            break;
        // The target is never created. A test for existence that follows the link finds nothing,
        // although the name is taken and no folder can be made there.
        case Setup::DanglingLink: QFile::link(dir + QStringLiteral("/nothing-here"), supp); break;
        }
        const QString record = dir + QStringLiteral("/alerts.jsonl");
        // HOME moves the user's library into the case's folder, and the second variable has alerts
        // recorded in a file, so the run needs nobody to answer them.
        const auto r = TestSupport::runProgram(exe, {QStringLiteral("suppdir")},
                                               {QStringLiteral("HOME=") + home, QStringLiteral("VELKORA_SCRIPTED_ALERTS=") + record});
        EXPECT_EQ(r.exitCode, c.exitCode) << int(c.setup) << r.err.toStdString();
        const auto alerts = TestSupport::recordedAlerts(record);
        if (c.alert) {
            // An ASSERT, because the lines below read the first alert and there has to be one.
            ASSERT_EQ(alerts.size(), 1) << int(c.setup);
            EXPECT_EQ(alerts[0].value(QStringLiteral("title")).toString(), QStringLiteral("Probe"));
            EXPECT_EQ(alerts[0].value(QStringLiteral("message")).toString(),
                      QStringLiteral("This application can not be launched because its 'Application Support' folder is not a folder but a file. Please remove the file '%1' and re-launch this app.").arg(supp));
        } else {
            EXPECT_TRUE(alerts.isEmpty()) << int(c.setup);
            // Follows links, so it holds for the link to a folder too. In the Missing case it
            // proves that the program has made the folder.
            EXPECT_TRUE(QFileInfo(supp).isDir());
            // The path is printed as it was asked for and not as resolved: for a link to a folder
            // it is the path of the link itself.
            EXPECT_EQ(r.out.trimmed(), supp.toUtf8());
        }
    }
}

// A program shows its bundle's icon from its start ("CFBundleIconFile" among its
// resources); without one it has none.
TEST(ProgramStart, TheBundlesIconIsTheApplicationsIcon)
{
    // Made without the icon key, so the size "0x0" stands for having no icon.
    const TestSupport::ProbeApp plain;
    EXPECT_EQ(plain.run({QStringLiteral("icon")}).out.trimmed(), QByteArray("0x0"));
    const TestSupport::ProbeApp withIcon({{QStringLiteral("CFBundleIconFile"), QStringLiteral("Probe.png")}});
    // Width and height differ, so that exchanging them would show in the printed size.
    QImage icon(48, 32, QImage::Format_ARGB32);
    icon.fill(Qt::darkCyan);
    ASSERT_TRUE(icon.save(withIcon.resources() + QStringLiteral("/Probe.png")));
    EXPECT_EQ(withIcon.run({QStringLiteral("icon")}).out.trimmed(), QByteArray("48x32"));
    // A name that leaves the resources is not read.
    const TestSupport::ProbeApp outside({{QStringLiteral("CFBundleIconFile"), QStringLiteral("../Probe.png")}});
    // The image really lies one folder above the resources, so "0x0" comes from refusing the name
    // and not from a missing file.
    ASSERT_TRUE(icon.save(outside.resources() + QStringLiteral("/../Probe.png")));
    EXPECT_EQ(outside.run({QStringLiteral("icon")}).out.trimmed(), QByteArray("0x0"));
}

TEST(SupportFolder, UncreatableFolderGivesTheCreationAlert)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("supp"));
    const QString exe = TestSupport::makeProbeBundle(dir);
    const QString home = dir + QStringLiteral("/home");
    // "Library" is a file, so nothing can be created below it.
    TestSupport::writeFile(home + QStringLiteral("/Library"), "x");
    const QString record = dir + QStringLiteral("/alerts.jsonl");
    const auto r = TestSupport::runProgram(exe, {QStringLiteral("suppdir")},
                                           {QStringLiteral("HOME=") + home, QStringLiteral("VELKORA_SCRIPTED_ALERTS=") + record});
    EXPECT_EQ(r.exitCode, 1);
    const auto alerts = TestSupport::recordedAlerts(record);
    ASSERT_EQ(alerts.size(), 1);
    // Only the beginning is compared; the error text that follows it is left open.
    EXPECT_TRUE(alerts[0].value(QStringLiteral("message")).toString().startsWith(
        QStringLiteral("This application can not be launched because the 'Application Support' can not be created at the path '%1/Library/Application Support/Probe'.\nError: ").arg(home)));
}

// The desktop program keeps its list, log and backups there: a folder it cannot
// write to is refused at start instead of losing all of it later. The other
// programs only read what is there and go on.
TEST(SupportFolder, DesktopProgramRefusesAFolderItCannotWrite)
{
    // Root can write to a folder whatever its permissions say, so the refusal could not be seen
    // with those rights. When the test has been run again without them, there is nothing left to
    // do here.
    if (TestSupport::reranWithoutRootRights()) return;
    const QString dir = TestSupport::makeTempDir(QStringLiteral("supp"));
    const QString exe = TestSupport::makeProbeBundle(dir);
    const QString home = dir + QStringLiteral("/home");
    const QString supp = home + QStringLiteral("/Library/Application Support/Probe");
    QDir().mkpath(supp);
    // The owner may list and enter the folder but not write to it, so it exists and passes as a
    // folder, and only the attempt to write tells the difference.
    ASSERT_TRUE(QFile::setPermissions(supp, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    struct Case {
        QStringList args;
        int exitCode;
        bool alert;
    };
    // Both rows use the same bundle and the same folder, so the different outcome can only come
    // from the "--desktop" argument.
    const std::vector<Case> cases = {
        {{QStringLiteral("--desktop"), QStringLiteral("suppdir")}, 1, true},
        {{QStringLiteral("suppdir")}, 0, false},
    };
    for (const Case &c : cases) {
        const QString record = dir + QStringLiteral("/alerts.jsonl");
        // The rows also share the record file. The alert of the first row would otherwise be
        // counted for the second, which expects none.
        QFile::remove(record);
        const auto r = TestSupport::runProgram(exe, c.args, {QStringLiteral("HOME=") + home, QStringLiteral("VELKORA_SCRIPTED_ALERTS=") + record});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(u' ').toStdString();
        const auto alerts = TestSupport::recordedAlerts(record);
        if (!c.alert) {
            EXPECT_TRUE(alerts.isEmpty());
            continue;
        }
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts[0].value(QStringLiteral("message")).toString().startsWith(
            QStringLiteral("This application can not be launched because its 'Application Support' folder '%1' can not be written to.\nError: ").arg(supp)))
            << alerts[0].value(QStringLiteral("message")).toString().toStdString();
    }
    // Without the write right nothing in the folder could be created or deleted afterwards.
    QFile::setPermissions(supp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(SupportFolder, ProgramWithoutBundleNameSkipsTheCheck)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("nobundle"));
    const QString home = dir + QStringLiteral("/home");
    // Even a file in the place of its folder does not stop it.
    TestSupport::writeFile(home + QStringLiteral("/Library/Application Support/marlolib_probe"), "x");
    // The probe is run as a bare executable, so the folder takes the executable's name. A plain
    // file in that place stops a bundled program in the first test, but here the path is printed
    // and the status is 0.
    const auto r = TestSupport::runProgram(TestSupport::probePath(QStringLiteral("marlolib_probe")), {QStringLiteral("suppdir")},
                                           {QStringLiteral("HOME=") + home});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.trimmed(), (home + QStringLiteral("/Library/Application Support/marlolib_probe")).toUtf8());
}

// The desktop program refuses a copy whose frameworks lost their links: each entry
// of Contents/Frameworks must have "<entry>/<entry without extension>" as a symbolic
// link or an alias file.
TEST(DamagedCopy, FrameworksMustKeepTheirLinks)
{
    enum class Setup { NoFrameworks, Link, AliasFile, PlainFile, StrayHiddenFile };
    struct Case {
        Setup setup;
        QString offending;   // relative to Contents/Frameworks; empty: the program runs
    };
    // The name looked for is the entry's name without its extension: "Foo.framework" must contain
    // "Foo". A leading dot does not begin an extension, so ".DS_Store" keeps its whole name. As it
    // is a file and not a folder, nothing can be found inside it, and it is reported like a
    // damaged framework.
    const Case cases[] = {
        {Setup::NoFrameworks, {}},
        {Setup::Link, {}},
        {Setup::AliasFile, {}},
        {Setup::PlainFile, QStringLiteral("Foo.framework/Foo")},
        {Setup::StrayHiddenFile, QStringLiteral(".DS_Store/.DS_Store")},
    };
    for (const Case &c : cases) {
        const QString dir = TestSupport::makeTempDir(QStringLiteral("damaged"));
        const QString exe = TestSupport::makeProbeBundle(dir);
        const QString frameworks = dir + QStringLiteral("/Probe.app/Contents/Frameworks");
        const QString foo = frameworks + QStringLiteral("/Foo.framework");
        switch (c.setup) {
        case Setup::NoFrameworks: break;
        case Setup::Link:
            TestSupport::writeFile(foo + QStringLiteral("/Versions/A/Foo"), "code");
            // A relative link is resolved from the folder it lies in, so this one leads to the
            // file written just above, inside Foo.framework.
            QFile::link(QStringLiteral("Versions/A/Foo"), foo + QStringLiteral("/Foo"));
            break;
        // The length has to be given because the content holds zero bytes, and QByteArray would
        // otherwise stop at the first: four letters, four zeros, four letters and four zeros make
        // 16. The file lies at the same path as in the PlainFile case, so only its content makes
        // it pass.
        case Setup::AliasFile: TestSupport::writeFile(foo + QStringLiteral("/Foo"), QByteArray("book\0\0\0\0mark\0\0\0\0", 16)); break;
        case Setup::PlainFile: TestSupport::writeFile(foo + QStringLiteral("/Foo"), "flattened code"); break;
        case Setup::StrayHiddenFile: TestSupport::writeFile(frameworks + QStringLiteral("/.DS_Store"), "x"); break;
        }
        const QString record = dir + QStringLiteral("/alerts.jsonl");
        // The argument "--desktop" is needed here, since it is the desktop program that refuses a
        // damaged copy.
        const auto r = TestSupport::runProgram(exe, {QStringLiteral("--desktop"), QStringLiteral("suppdir")},
                                               {QStringLiteral("HOME=") + dir + QStringLiteral("/home"),
                                                QStringLiteral("VELKORA_SCRIPTED_ALERTS=") + record});
        const auto alerts = TestSupport::recordedAlerts(record);
        if (c.offending.isEmpty()) {
            EXPECT_EQ(r.exitCode, 0) << int(c.setup) << r.err.toStdString();
            EXPECT_TRUE(alerts.isEmpty()) << int(c.setup);
        } else {
            EXPECT_EQ(r.exitCode, 1) << int(c.setup);
            ASSERT_EQ(alerts.size(), 1) << int(c.setup);
            // The whole message is compared, with the full path of the missing link at its end, so
            // naming the framework alone would not be enough.
            EXPECT_EQ(alerts[0].value(QStringLiteral("message")).toString(),
                      QStringLiteral("This application is damaged. Either your download was damaged or you used a faulty program to extract the ZIP archive. Please re-download and make sure to use the ZIP decompression built into Mac OS X.\n\nOffending Path: ")
                          + frameworks + QLatin1Char('/') + c.offending);
        }
    }
}

TEST(UncaughtException, IsRecordedAndEndsTheProgramWithStatusOne)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("exc"));
    const QString exe = TestSupport::makeProbeBundle(dir);
    const QString home = dir + QStringLiteral("/home");
    const QString record = dir + QStringLiteral("/alerts.jsonl");
    // The second argument becomes the text of the exception and is looked for in the record below.
    const auto r = TestSupport::runProgram(exe, {QStringLiteral("throw"), QStringLiteral("boom reason")},
                                           {QStringLiteral("HOME=") + home, QStringLiteral("VELKORA_SCRIPTED_ALERTS=") + record});
    EXPECT_EQ(r.exitCode, 1);
    // Read from the preferences file after the program has ended, so this also proves that the
    // record reached the disk before the exit.
    const QVariantMap prefs = Platform::plistFromFile(home + QStringLiteral("/Library/Preferences/com.example.Probe.plist")).toMap();
    const QVariantList records = prefs.value(QStringLiteral("marlolib_exception_info")).toList();
    // The home folder is new, so the list can hold nothing but this one exception.
    ASSERT_EQ(records.size(), 1);
    const QString entry = records.first().toString();
    EXPECT_TRUE(entry.startsWith(QStringLiteral("Date: "))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral(" Version: 2.1 (210) Exception: std::runtime_error boom reason (null) "))) << entry.toStdString();
    // No crash helper in this bundle: the fatal error is shown in the process.
    const auto alerts = TestSupport::recordedAlerts(record);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].value(QStringLiteral("title")).toString(), QStringLiteral("Fatal Error"));
    EXPECT_TRUE(alerts[0].value(QStringLiteral("message")).toString().startsWith(
        QStringLiteral("std::runtime_error\n\n You can contact our support")));
}

TEST(UncaughtException, ElevenRecordsKeepTheNewestTen)
{
    // The records go into the test program's own settings here, where earlier ones would shift the
    // positions checked below.
    removeDefault(QStringLiteral("marlolib_exception_info"));
    // The date in the short date-and-time form of "en_US_POSIX", in local time.
    Platform::Clock::setNow(QDateTime(QDate(2024, 3, 1), QTime(13, 5)));
    // Eleven exceptions, e0 to e10, meet a list that holds ten. The oldest is dropped, so e1 comes
    // first and e10 last.
    for (int i = 0; i < 11; ++i)
        Marlolib::recordUncaughtException(std::make_exception_ptr(std::runtime_error(QStringLiteral("e%1").arg(i).toStdString())));
    Platform::Clock::setNow(QDateTime());
    const QVariantList records = defaultArray(QStringLiteral("marlolib_exception_info"));
    ASSERT_EQ(records.size(), 10);
    // The space before "PM" may be an ordinary one or the narrow no-break space U+202F, depending
    // on the locale data in use.
    const QRegularExpression form(QStringLiteral("^Date: 3/1/24, 1:05[ \\x{202F}]PM Version: .* Exception: std::runtime_error e1 "));
    EXPECT_TRUE(form.match(records.first().toString()).hasMatch()) << records.first().toString().toStdString();
    // The space after "e1" matters, because without it the text would also be found in "e10".
    EXPECT_TRUE(records.first().toString().contains(QStringLiteral("std::runtime_error e1 ")));
    EXPECT_TRUE(records.last().toString().contains(QStringLiteral("std::runtime_error e10 ")));
}

// The end of a program stops its background work before the globals go: each
// wait ends early and says so, the block due later never runs, and the status is
// the one main returned. A wait left running would end the process without its
// note (or, before this order existed, crash it while the globals went).
TEST(ProgramEnd, BackgroundWaitsEndBeforeTheProcessDoes)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("busyend"));
    const QString markers = dir + QStringLiteral("/markers.txt");
    // The probe gets the path of the marker file as its argument, and the waits leave their notes
    // there as they end.
    const auto r = TestSupport::runProgram(TestSupport::probePath(QStringLiteral("marlolib_probe")),
                                           {QStringLiteral("busyend"), markers}, {QStringLiteral("HOME=") + dir});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QStringList notes = QString::fromUtf8(TestSupport::readFile(markers)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The waits may end in any order, so the notes are sorted first. Comparing them as one joined
    // text also rules out a fourth note, such as one from the block that must not run.
    notes.sort();
    EXPECT_EQ(notes.join(QStringLiteral(" | ")).toStdString(), "main wait given up | sleep ended | transfer cancelled");
}

TEST(CrashLogs, ListedByNamePrefixAndExtensionUserFolderFirst)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("crash"));
    const QString exe = TestSupport::makeProbeBundle(dir);
    const QString home = dir + QStringLiteral("/home");
    const QString root = dir + QStringLiteral("/root");
    const QString user = home + QStringLiteral("/Library/Logs/DiagnosticReports/");
    const QString system = root + QStringLiteral("/Library/Logs/DiagnosticReports/");
    TestSupport::writeFile(user + QStringLiteral("probe_2026-01-01.IPS"), "upper-case extension");
    TestSupport::writeFile(user + QString::fromUtf8("PR\u00d3BE_2026-01-02.ips"), "crash text /System/Library/Frameworks rest");
    TestSupport::writeFile(user + QStringLiteral("Other_2026.crash"), "not ours");
    TestSupport::writeFile(system + QStringLiteral("Probe_sys.crash"), "whole text");
    // VELKORA_ROOT does for the system's folder what HOME does for the user's, so the real logs of
    // the machine stay out of the list.
    const auto r = TestSupport::runProgram(exe, {QStringLiteral("crashlogs")},
                                           {QStringLiteral("HOME=") + home, QStringLiteral("VELKORA_ROOT=") + root});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two of the four files remain. The name is compared without regard to case or accents, so
    // "PRÓBE_" counts for this program. The extension is compared exactly, so ".IPS" does not
    // count, while both ".ips" and ".crash" do. The remaining file fails on its name.
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    // The text ends right before the "/System/Library" path, and the space in front of it is kept.
    // A log without such a path, like the next one, is given whole.
    EXPECT_EQ(lines[0], user + QString::fromUtf8("PR\u00d3BE_2026-01-02.ips") + QStringLiteral("\tcrash text "));
    EXPECT_EQ(lines[1], system + QStringLiteral("Probe_sys.crash\twhole text"));
}

TEST(Settings, AddToArrayKeepsTheNewestEntries)
{
    setDefaultString(QStringLiteral("T_List"), QStringLiteral("not a list"));
    // The stored value is a string and not a list. It is replaced instead of being kept as an
    // entry, so the list then holds only "first".
    xq_defaults_addtoarray(QStringLiteral("T_List"), QStringLiteral("first"), 10);
    EXPECT_EQ(defaultArray(QStringLiteral("T_List")), QVariantList{QStringLiteral("first")});
    // Together with "first" this makes eleven entries for a limit of ten, so "first" falls out and
    // 0 to 9 remain in order.
    for (int i = 0; i < 10; ++i) xq_defaults_addtoarray(QStringLiteral("T_List"), i, 10);
    const QVariantList l = defaultArray(QStringLiteral("T_List"));
    ASSERT_EQ(l.size(), 10);
    EXPECT_EQ(l.first().toLongLong(), 0);
    EXPECT_EQ(l.last().toLongLong(), 9);
    // A limit of zero drops every entry, including the one just added, but the key stays and still
    // holds a list.
    xq_defaults_addtoarray(QStringLiteral("T_List"), 10, 0);
    EXPECT_TRUE(defaultHasArray(QStringLiteral("T_List")));
    EXPECT_TRUE(defaultArray(QStringLiteral("T_List")).isEmpty());
}

TEST(SmallHelpers, RandomIntegersStayInTheClosedRange)
{
    struct Case {
        int low, high;
        std::set<int> allowed;
    };
    // The bounds may come in either order: 5 and 2 allow the same numbers as 2 and 5. Both ends
    // belong to the range, and equal bounds leave a single value.
    const Case cases[] = {{5, 5, {5}}, {5, 2, {2, 3, 4, 5}}, {0, 1, {0, 1}}, {-3, -1, {-3, -2, -1}}};
    for (const Case &c : cases) {
        std::set<int> seen;
        // So many draws make a missing value practically impossible. With four evenly spread
        // values, the chance that a given one never comes is 0.75 to the power of 2000.
        for (int i = 0; i < 2000; ++i) {
            const int v = generateRandomIntBetween(c.low, c.high);
            EXPECT_TRUE(c.allowed.count(v)) << c.low << ".." << c.high << " gave " << v;
            seen.insert(v);
        }
        // The check inside the loop finds values outside the range; this one finds values that
        // never came, such as an end left out.
        EXPECT_EQ(seen, c.allowed);
    }
}

TEST(SmallHelpers, TempItemsAreFreshAndUnique)
{
    const QString a = makeTempDirectory(false);
    const QString b = makeTempDirectory(false);
    EXPECT_NE(a, b);
    EXPECT_TRUE(QFileInfo(a).isDir());
    const QString file = makeTempFilepath(QStringLiteral("dmg"));
    EXPECT_TRUE(file.endsWith(QStringLiteral("/1.dmg")));
    // Only the folder around it has been made, so the caller gets a free name and has to create
    // the file itself.
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(QFileInfo(QFileInfo(file).absolutePath()).isDir());
    // Both files are called "1.dmg", so the paths differ only because each call makes a folder of
    // its own.
    EXPECT_NE(QFileInfo(file).absolutePath(), QFileInfo(makeTempFilepath(QStringLiteral("dmg"))).absolutePath());
}
