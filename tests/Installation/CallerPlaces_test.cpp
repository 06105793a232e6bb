// Where root writes for a caller: the rule of the places, looked at where each
// write happens, and the writes that keep it. The tests run as root, as CI does;
// the places lie below the test's Mac root.
#include "Installation/PrivilegedTools/CallerPlaces.h"

#include "Installation/PrivilegedTools/BundleSwap.h"
#include "Installation/PrivilegedTools/CallerFiles.h"
#include "Installation/PrivilegedTools/HelperNames.h"
#include "Installation/PrivilegedTools/SwapJournal.h"
#include "Platform/AuditToken.h"
#include "Platform/Paths.h"
#include "tests/Installation/InstallationTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

constexpr uid_t kCaller = 65534;
constexpr uid_t kStranger = 65533;

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

// A folder of the owner and mode, made with the folders above it (root's).
QString folderOf(const QString &path, uid_t owner = 0, mode_t mode = 0755)
{
    QDir().mkpath(path);
    ::chown(encoded(path).constData(), owner, owner);
    ::chmod(encoded(path).constData(), mode);
    return path;
}

void makeBundle(const QString &path, uid_t owner = 0)
{
    folderOf(path + QStringLiteral("/Contents/MacOS"), owner);
    folderOf(path + QStringLiteral("/Contents"), owner);
    folderOf(path, owner);
    writeFile(path + QStringLiteral("/Contents/Info.plist"),
              "<plist><dict><key>CFBundleIdentifier</key><string>com.example.x</string></dict></plist>");
}

uid_t ownerOf(const QString &path)
{
    struct stat st;
    return ::lstat(encoded(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

Platform::FileIdentity identityOf(const QString &path)
{
    struct stat st;
    ::lstat(encoded(path).constData(), &st);
    return {quint64(st.st_dev), quint64(st.st_ino)};
}

class CallerPlacesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "root writes for callers only where root runs";
        // Everybody passes through to the Mac root's install folders, as through "/".
        ::chmod(encoded(QFileInfo(Platform::macRoot()).absolutePath()).constData(), 0711);
        folderOf(Platform::macRoot());
        folderOf(Platform::macPath(QStringLiteral("/Applications")));
        apps = folderOf(Platform::macPath(QStringLiteral("/Applications/")) + QString::number(++counter));
        installFolders = {Platform::macPath(QStringLiteral("/Applications")), Platform::macPath(QStringLiteral("/Library/Screen Savers"))};
    }

    QString apps;
    QStringList installFolders;
    static int counter;
};

int CallerPlacesTest::counter = 0;

} // namespace

// A place is an install folder, or a folder below one, that only root changes,
// that everybody passes through and that lies in no bundle; the rule answers
// the same for opening it and for every write into it, and a refused write
// leaves the folder as it was.
TEST_F(CallerPlacesTest, RootWritesForACallerOnlyWhereTheRuleFindsAPlace)
{
    const QString tools = folderOf(Platform::macPath(QStringLiteral("/Library/Application Support/") + HelperNames::label()), 0, 0755);
    struct Case {
        const char *name;
        std::function<QString(const QString &base)> make;   // the folder written into
        int code;
        const char *reason = nullptr;   // where given, what the refusal says after the path
    };
    const Case cases[] = {
        {"root's plain folder", [](const QString &b) { return folderOf(b + QStringLiteral("/Tools")); }, RequestRules::kAllowed},
        {"the install folder itself", [](const QString &) { return Platform::macPath(QStringLiteral("/Applications")); },
         RequestRules::kAllowed},
        {"root's folder its group may write", [](const QString &b) { return folderOf(b + QStringLiteral("/Group"), 0, 0775); },
         RequestRules::kRefusedFolderNotRootControlled},
        {"root's sticky folder anyone may write", [](const QString &b) { return folderOf(b + QStringLiteral("/Shared"), 0, 01777); },
         RequestRules::kRefusedFolderNotRootControlled},
        {"another user's folder", [](const QString &b) { return folderOf(b + QStringLiteral("/Theirs"), kStranger); },
         RequestRules::kRefusedFolderNotRootControlled},
        {"the caller's own folder", [](const QString &b) { return folderOf(b + QStringLiteral("/Mine"), kCaller); },
         RequestRules::kRefusedFolderNotRootControlled},
        {"root's folder below another user's",
         [](const QString &b) {
             folderOf(b + QStringLiteral("/Theirs2/Sub"));
             folderOf(b + QStringLiteral("/Theirs2"), kStranger);
             return b + QStringLiteral("/Theirs2/Sub");
         },
         RequestRules::kRefusedFolderNotRootControlled},
        {"a folder only root may enter", [](const QString &b) { return folderOf(b + QStringLiteral("/Private"), 0, 0700); },
         RequestRules::kRefusedPath},
        {"a bundle by its name",
         [](const QString &b) {
             makeBundle(b + QStringLiteral("/Other.app"));
             return b + QStringLiteral("/Other.app/Contents");
         },
         RequestRules::kRefusedPlace},
        {"a folder named as a bundle that is none", [](const QString &b) { return folderOf(b + QStringLiteral("/Tools 2.0")); },
         RequestRules::kRefusedPlace},
        {"a bundle without an extension, by its Contents/Info.plist",
         [](const QString &b) {
             makeBundle(b + QStringLiteral("/Plain"));
             return folderOf(b + QStringLiteral("/Plain/Contents/PlugIns"));
         },
         RequestRules::kRefusedPlace},
        {"a folder whose Contents is a link",
         [](const QString &b) {
             folderOf(b + QStringLiteral("/Linked/PlugIns"));
             ::symlink("PlugIns", encoded(b + QStringLiteral("/Linked/Contents")).constData());
             return b + QStringLiteral("/Linked/PlugIns");
         },
         RequestRules::kRefusedPlace},
        {"a link on the way",
         [](const QString &b) {
             folderOf(b + QStringLiteral("/Real"));
             ::symlink("Real", encoded(b + QStringLiteral("/Door")).constData());
             return b + QStringLiteral("/Door");
         },
         RequestRules::kRefusedPath},
        {"outside the install folders", [](const QString &) { return folderOf(Platform::macPath(QStringLiteral("/Library/LaunchDaemons"))); },
         RequestRules::kRefusedOutsideInstallFolders},
        {"root's own folder of the tools", [&](const QString &) { return tools; }, RequestRules::kRefusedOutsideInstallFolders},
        {"beside an install folder, its name the install folder's with more after it",
         [](const QString &) { return folderOf(Platform::macRoot() + QStringLiteral("/Applications 2/Tools")); },
         RequestRules::kRefusedOutsideInstallFolders, ": not in an install folder, where alone root writes for a caller"},
        {"beside the last install folder, its name the install folder's with more after it",
         [](const QString &) { return folderOf(Platform::macPath(QStringLiteral("/Library/Screen SaversX"))); },
         RequestRules::kRefusedOutsideInstallFolders, ": not in an install folder, where alone root writes for a caller"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = folderOf(apps + QStringLiteral("/%1").arg(++n));
        const QString path = c.make(base);
        // Every folder of the table lies in the test's Mac root.
        ASSERT_TRUE(path.startsWith(Platform::macRoot() + QLatin1Char('/'))) << path.toStdString();
        const QStringList before = InstallationTestSupport::treeOf(path);
        CallerPlaces::Place place;
        const RequestRules::Verdict opened = CallerPlaces::open(path, installFolders, &place);
        EXPECT_EQ(opened.code, c.code) << opened.reason.toStdString();
        if (c.reason) EXPECT_EQ(opened.reason, path + QLatin1String(c.reason));
        // The same answer where root would make a folder there, whatever its own name.
        CallerPlaces::Place parent;
        QStringList missing;
        const RequestRules::Verdict toMake = CallerPlaces::open(path + QStringLiteral("/New"), installFolders, &parent, &missing);
        EXPECT_EQ(toMake.code, c.code) << toMake.reason.toStdString();
        if (c.code != RequestRules::kAllowed) {
            EXPECT_EQ(InstallationTestSupport::treeOf(path), before);
            continue;
        }
        CallerPlaces::Place made;
        ASSERT_EQ(missing, QStringList{QStringLiteral("New")});
        const RequestRules::Verdict newFolder = CallerPlaces::makeFolder(parent, QStringLiteral("New"), &made);
        ASSERT_TRUE(newFolder.allowed()) << newFolder.reason.toStdString();
        EXPECT_EQ(InstallationTestSupport::modeOf(path + QStringLiteral("/New")), 0755);
        // A folder to be made counts by its name.
        CallerPlaces::Place named;
        const RequestRules::Verdict bundleName = CallerPlaces::makeFolder(place, QStringLiteral("New.app"), &named);
        EXPECT_EQ(bundleName.code, RequestRules::kRefusedPlace);
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("/New.app")));
        QStringList deeper;
        EXPECT_EQ(CallerPlaces::open(path + QStringLiteral("/New.app/Contents"), installFolders, &named, &deeper).code,
                  RequestRules::kRefusedPlace);
    }
}

// Every write looks at its place again where it happens: a place whose folder
// was put elsewhere, or that others than root may change since it was opened,
// takes nothing, and what was to be moved stays where it was.
TEST_F(CallerPlacesTest, AWriteLooksAtItsPlaceAgainWhereItHappens)
{
    const QString staging = folderOf(apps + QStringLiteral("/staging"), 0, 0700);
    struct Case {
        const char *name;
        std::function<void(const QString &place)> change;
        int code;
    };
    const Case cases[] = {
        {"unchanged", [](const QString &) {}, RequestRules::kAllowed},
        {"moved away, another folder of root's at its name",
         [](const QString &p) {
             ::rename(encoded(p).constData(), encoded(p + QStringLiteral("-old")).constData());
             folderOf(p);
         },
         RequestRules::kRefusedPath},
        {"given to another user", [](const QString &p) { ::chown(encoded(p).constData(), kStranger, kStranger); },
         RequestRules::kRefusedFolderNotRootControlled},
        {"a folder above it opened to its group",
         [](const QString &p) { ::chmod(encoded(QFileInfo(p).absolutePath()).constData(), 0775); },
         RequestRules::kRefusedFolderNotRootControlled},
        {"made a bundle", [](const QString &p) { writeFile(p + QStringLiteral("/Contents/Info.plist"), "<plist/>"); },
         RequestRules::kRefusedPlace},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folderOf(apps + QStringLiteral("/%1/Place").arg(++n));
        CallerPlaces::Place place;
        ASSERT_TRUE(CallerPlaces::open(path, installFolders, &place).allowed());
        c.change(path);
        const QString item = QStringLiteral("Item%1.app").arg(n);
        folderOf(staging + QLatin1Char('/') + item);
        const Platform::Descriptor from(::open(encoded(staging).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const RequestRules::Verdict moved = CallerPlaces::moveInto(from.get(), item, place, item);
        CallerPlaces::Place made;
        const RequestRules::Verdict folder = CallerPlaces::makeFolder(place, QStringLiteral("Sub"), &made);
        EXPECT_EQ(moved.code, c.code) << moved.reason.toStdString();
        EXPECT_EQ(folder.code, c.code) << folder.reason.toStdString();
        EXPECT_EQ(QFileInfo::exists(staging + QLatin1Char('/') + item), c.code != RequestRules::kAllowed);
        if (c.code != RequestRules::kAllowed) {
            EXPECT_FALSE(QFileInfo::exists(path + QLatin1Char('/') + item));
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-old/") + item));
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-old/Sub")));
            EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("/Sub")));
        }
    }
}

// A look the system cannot make (here: no descriptor left for the next folder
// of the walk, for "/" itself, or for the "Contents" of a folder on the way) is
// no refusal: the answer says that the place could not be looked at, with the
// system's reason, for opening a place and for a write that looks at it again;
// nothing is written. With one descriptor more than the look needs, the place
// is found and the write happens.
TEST_F(CallerPlacesTest, ALookTheSystemCannotMakeIsNoRefusal)
{
    // A folder on the way whose "Contents" (no bundle's: no Info.plist) is looked into.
    const QString holder = folderOf(apps + QStringLiteral("/Holder"));
    folderOf(holder + QStringLiteral("/Contents"));
    const QString installFolder = Platform::macPath(QStringLiteral("/Applications"));
    const QString tooMany = QString::fromLocal8Bit(std::strerror(EMFILE));
    const struct {
        const char *what;
        const char *mode;
        int spare;
        int code;
    } cases[] = {
        {"no descriptor for \"/\"", "open", 0, RequestRules::kCouldNotLook},
        {"none for the first folder", "open", 1, RequestRules::kCouldNotLook},
        {"none for the Contents of a folder on the way", "open", 2, RequestRules::kCouldNotLook},
        {"as many as the walk needs", "open", 3, RequestRules::kAllowed},
        {"a write's look, no descriptor for \"/\"", "make", 0, RequestRules::kCouldNotLook},
        {"a write's look, none for the first folder", "make", 1, RequestRules::kCouldNotLook},
        {"a write's look, none for the Contents of a folder on the way", "make", 2, RequestRules::kCouldNotLook},
        {"a write, as many as its look needs", "make", 3, RequestRules::kAllowed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = runProgram(probePath(QStringLiteral("installation_probe")),
                                           {QStringLiteral("place-with-descriptors"), QString::number(c.spare), QLatin1String(c.mode), holder,
                                            installFolder});
        ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
        const QString said = QString::fromLocal8Bit(r.out).trimmed();
        EXPECT_EQ(said.section(QLatin1Char(' '), 0, 0).toInt(), c.code) << said.toStdString();
        if (c.code == RequestRules::kCouldNotLook) EXPECT_TRUE(said.endsWith(QStringLiteral(": ") + tooMany)) << said.toStdString();
        EXPECT_EQ(QFileInfo::exists(holder + QStringLiteral("/New")), c.code == RequestRules::kAllowed && QLatin1String(c.mode) == "make");
        QDir(holder + QStringLiteral("/New")).removeRecursively();
    }
}

// An exchange replaces only the item the rule was looked at for: where another
// item has taken its name since, the write is undone, with the atomic exchange
// and with the two renames of a file system without one, and that item stays.
TEST_F(CallerPlacesTest, AnExchangeReplacesOnlyTheItemItLookedAt)
{
    for (const bool exchange : {true, false}) {
        for (const bool sameItem : {true, false}) {
            SCOPED_TRACE(std::string(exchange ? "exchange" : "two renames") + (sameItem ? ", the item looked at" : ", another item"));
            SwapJournal::setExchangeAllowedForTesting(exchange);
            const QString path = folderOf(apps + QStringLiteral("/%1-%2").arg(exchange).arg(sameItem));
            const QString staging = folderOf(path + QStringLiteral("-staging"), 0, 0700);
            makeBundle(path + QStringLiteral("/Foo.app"));
            const Platform::FileIdentity lookedAt = identityOf(path + QStringLiteral("/Foo.app"));
            if (!sameItem) {
                ASSERT_EQ(::rename(encoded(path + QStringLiteral("/Foo.app")).constData(), encoded(path + QStringLiteral("/Aside.app")).constData()), 0);
                makeBundle(path + QStringLiteral("/Foo.app"));
                writeFile(path + QStringLiteral("/Foo.app/Contents/marker"), "the other");
            }
            makeBundle(staging + QStringLiteral("/New.app"));
            writeFile(staging + QStringLiteral("/New.app/Contents/marker"), "new");
            CallerPlaces::Place place;
            ASSERT_TRUE(CallerPlaces::open(path, installFolders, &place).allowed());
            const Platform::Descriptor from(::open(encoded(staging).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            CallerPlaces::Replaced where;
            const RequestRules::Verdict v =
                CallerPlaces::replace(from.get(), QStringLiteral("New.app"), staging + QStringLiteral("/New.app"), place,
                                      QStringLiteral("Foo.app"), lookedAt, from.get(), QStringLiteral("old"), staging + QStringLiteral("/old"),
                                      &where);
            SwapJournal::setExchangeAllowedForTesting(true);
            if (sameItem) {
                EXPECT_TRUE(v.allowed()) << v.reason.toStdString();
                EXPECT_EQ(readFile(path + QStringLiteral("/Foo.app/Contents/marker")), "new");
                EXPECT_EQ(identityOf(staging + QLatin1Char('/') + where.name), lookedAt);
            } else {
                EXPECT_EQ(v.code, RequestRules::kRefusedPath) << v.reason.toStdString();
                EXPECT_EQ(readFile(path + QStringLiteral("/Foo.app/Contents/marker")), "the other");
                EXPECT_EQ(readFile(staging + QStringLiteral("/New.app/Contents/marker")), "new");
                EXPECT_FALSE(QFileInfo::exists(staging + QStringLiteral("/old")));
            }
        }
    }
}

// What root leaves unchanged is known by its identity where it exists: no write
// goes into it, at it, or in place of a folder that holds it, whatever name the
// way to it is written with; where it does not exist, by its path in any case.
TEST_F(CallerPlacesTest, KeptBundlesAreKnownByTheirIdentity)
{
    makeBundle(apps + QStringLiteral("/Velkora.app"));
    folderOf(apps + QStringLiteral("/Velkora.app/Contents/PlugIns"));
    folderOf(apps + QStringLiteral("/Outer"));
    makeBundle(apps + QStringLiteral("/Outer/Inner.app"));
    const CallerPlaces::Kept kept({apps + QStringLiteral("/Velkora.app"), apps + QStringLiteral("/Outer/Inner.app"),
                                   apps + QStringLiteral("/Missing.app")});
    struct Case {
        const char *name;
        QString folder;
        QString item;
        bool touches;
    };
    const Case cases[] = {
        {"at the kept bundle", apps, QStringLiteral("Velkora.app"), true},
        {"at another bundle beside it", apps, QStringLiteral("Other.app"), false},
        {"in place of the folder that holds one", apps, QStringLiteral("Outer"), true},
        {"beside the one inside a folder", apps + QStringLiteral("/Outer"), QStringLiteral("Other.app"), false},
        {"at a kept path that does not exist, in other letters", apps, QStringLiteral("MISSING.app"), true},
        {"at a kept bundle's path in other letters", apps, QStringLiteral("VELKORA.app"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CallerPlaces::Place place;
        ASSERT_TRUE(CallerPlaces::open(c.folder, installFolders, &place).allowed());
        QString why;
        EXPECT_EQ(kept.touches(place, c.item, &why), c.touches) << why.toStdString();
    }
    // A place in a kept bundle, by its identity: the rule alone would refuse it too.
    CallerPlaces::Place inside;
    QStringList missing;
    const RequestRules::Verdict v = CallerPlaces::open(apps + QStringLiteral("/Velkora.app/Contents/PlugIns"), installFolders, &inside);
    EXPECT_EQ(v.code, RequestRules::kRefusedPlace);
}

// A folder on the way to an install folder takes root's own staging folder and
// the install folder's own folders, never a bundle; a place below takes only
// bundles (folders with an extension), each write asking the same rule.
TEST_F(CallerPlacesTest, AFolderOnTheWayTakesNoBundleAndAPlaceTakesNothingButBundles)
{
    const QString staging = folderOf(apps + QStringLiteral("-staging"), 0, 0700);
    const Platform::Descriptor from(::open(encoded(staging).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folderOf(staging + QStringLiteral("/Foo.app"));
    folderOf(staging + QStringLiteral("/Plain"));
    writeFile(staging + QStringLiteral("/File.app"), "not a folder");
    struct Case {
        const char *name;
        QString folder;
        bool onTheWay;   // false: refused by openOnTheWay (code), or a place below
        int code;        // of openOnTheWay
        const char *reason = nullptr;   // where given, what the refusal says after the path
    };
    const Case opened[] = {
        {"the Mac root", Platform::macRoot(), true, RequestRules::kAllowed},
        {"a folder on the way to the last install folder", folderOf(Platform::macPath(QStringLiteral("/Library"))), true, RequestRules::kAllowed},
        {"an install folder", Platform::macPath(QStringLiteral("/Applications")), false, RequestRules::kAllowed},
        {"a folder below one", apps, false, RequestRules::kAllowed},
        {"a folder on no install folder's way", folderOf(Platform::macPath(QStringLiteral("/Library/LaunchDaemons"))), false,
         RequestRules::kRefusedOutsideInstallFolders},
        {"a name that only begins as an install folder's way", folderOf(Platform::macRoot() + QStringLiteral("/Librar")), false,
         RequestRules::kRefusedOutsideInstallFolders,
         ": neither in an install folder nor on the way to one, where alone root writes for a caller"},
    };
    for (const Case &c : opened) {
        SCOPED_TRACE(c.name);
        // Every folder of the table is the test's Mac root or lies in it.
        ASSERT_TRUE(c.folder == Platform::macRoot() || c.folder.startsWith(Platform::macRoot() + QLatin1Char('/'))) << c.folder.toStdString();
        CallerPlaces::Place place;
        const RequestRules::Verdict v = CallerPlaces::openOnTheWay(c.folder, installFolders, &place);
        ASSERT_EQ(v.code, c.code) << v.reason.toStdString();
        if (c.reason) EXPECT_EQ(v.reason, c.folder + QLatin1String(c.reason));
        if (!v.allowed()) continue;
        EXPECT_EQ(place.onTheWay(), c.onTheWay);
        const QStringList before = InstallationTestSupport::treeOf(c.folder);
        // What may be placed where, asked alike by the check and by the writes.
        const struct {
            QString item;
            int code;
        } items[] = {
            {QStringLiteral("Foo.app"), c.onTheWay ? RequestRules::kRefusedOutsideInstallFolders : RequestRules::kAllowed},
            {QStringLiteral("Plain"), c.onTheWay ? RequestRules::kRefusedOutsideInstallFolders : RequestRules::kRefusedPlace},
            {QStringLiteral("File.app"), c.onTheWay ? RequestRules::kRefusedOutsideInstallFolders : RequestRules::kRefusedPlace},
        };
        for (const auto &item : items) {
            SCOPED_TRACE(item.item.toStdString());
            EXPECT_EQ(CallerPlaces::mayPlace(from.get(), item.item, place, item.item).code, item.code);
            if (item.code == RequestRules::kAllowed) continue;
            EXPECT_EQ(CallerPlaces::moveInto(from.get(), item.item, place, item.item).code, item.code);
            EXPECT_TRUE(QFileInfo::exists(staging + QLatin1Char('/') + item.item));
        }
        EXPECT_EQ(InstallationTestSupport::treeOf(c.folder), before);
        // Root's own staging folder may be made in either.
        std::unique_ptr<CallerFiles::Staging> made;
        ASSERT_TRUE(CallerPlaces::stage(place, QStringLiteral(".test-"), &made).allowed());
        ASSERT_TRUE(made && made->isValid()) << (made ? made->why().toStdString() : std::string());
        EXPECT_EQ(QFileInfo(made->path()).absolutePath(), c.folder);
        EXPECT_EQ(ownerOf(made->path()), 0u);
        EXPECT_EQ(InstallationTestSupport::modeOf(made->path()), 0700);
    }
    // A place that others may change by the time the staging folder is made takes none.
    const QString changing = folderOf(apps + QStringLiteral("/Changing"));
    CallerPlaces::Place place;
    ASSERT_TRUE(CallerPlaces::openOnTheWay(changing, installFolders, &place).allowed());
    ::chmod(encoded(changing).constData(), 0775);
    std::unique_ptr<CallerFiles::Staging> made;
    EXPECT_EQ(CallerPlaces::stage(place, QStringLiteral(".test-"), &made).code, RequestRules::kRefusedFolderNotRootControlled);
    EXPECT_FALSE(made);
    EXPECT_TRUE(QDir(changing).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}
