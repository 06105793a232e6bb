// The window-list tile's badge as the launcher-entry signal, and the activities
// that keep the computer awake as logind inhibitor locks.
#include "Platform/DockTile.h"
#include "Platform/ProcessActivity.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// Qt finds the slot by its name at run time, so this needs Q_OBJECT, and because the class lives
// in a .cpp file, the .moc include at the end of the file as well.
class LauncherEntryListener : public QObject {
    Q_OBJECT
public:
    struct Update {
        QString app;
        QVariantMap properties;
    };
    QList<Update> updates;
public slots:
    // The parameter types must stay in step with the SLOT string in the test, or the connect there
    // returns false.
    void update(const QString &app, const QVariantMap &properties) { updates.append({app, properties}); }
};

} // namespace

TEST(DockTileTest, TheBadgeLabelTravelsAsTheLauncherEntryCount)
{
    // Comes before sessionBus(), because Qt keeps that connection once it is made.
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    QDBusConnection bus = QDBusConnection::sessionBus();
    LauncherEntryListener listener;
    // The empty service and path match any sender and any object, so only the interface and member
    // select the signal.
    ASSERT_TRUE(bus.connect(QString(), QString(), Platform::DockTile::kInterface, Platform::DockTile::kMember, &listener,
                            SLOT(update(QString, QVariantMap))));
    // A blocking call: the bus handles one connection's messages in order, so its reply proves
    // that the match request sent before it was handled.
    bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));   // the match rule is in place

    struct Case {
        QString label;
        qint64 count;
        bool visible;
    };
    // A label that is a number becomes the count, so "12" gives 12 and visible; "new" holds no
    // number and is told like the empty label, as 0 and hidden.
    const QList<Case> cases = {{QStringLiteral("7"), 7, true}, {QStringLiteral("12"), 12, true},
                               {QString(), 0, false}, {QStringLiteral("new"), 0, false}};
    Platform::DockTile *tile = Platform::DockTile::shared();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // Without this, first() below would still be the update of the label before.
        listener.updates.clear();
        tile->setBadgeLabel(c.label);
        EXPECT_EQ(tile->badgeLabel(), c.label);
        ASSERT_TRUE(tile->display());
        // The signal arrives only while the event loop runs, and first() needs a list that isn't
        // empty.
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !listener.updates.isEmpty(); }));
        EXPECT_EQ(listener.updates.first().app, QStringLiteral("application://") + Platform::DockTile::desktopEntryName());
        EXPECT_EQ(listener.updates.first().properties.value(QStringLiteral("count")).toLongLong(), c.count);
        EXPECT_EQ(listener.updates.first().properties.value(QStringLiteral("count-visible")).toBool(), c.visible);
    }
    // The tile is shared, so its badge is cleared rather than left for whatever uses it next.
    tile->setBadgeLabel(QString());
}

TEST(ProcessActivityTest, AnActivityHoldsAnIdleLockUntilItEnds)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    TestSupport::FakeLogind logind;
    ASSERT_TRUE(logind.isRunning());

    auto scan = Platform::ProcessActivity::begin(QStringLiteral("Velkora Scan"));
    // begin() doesn't wait for logind: the lock counts as held only once the reply has come
    // through the event loop.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return scan->holdsInhibitor(); }));
    EXPECT_EQ(scan->reason(), QStringLiteral("Velkora Scan"));
    ASSERT_EQ(logind.requests().size(), 1);
    EXPECT_EQ(logind.requests().first().what, QStringLiteral("idle"));
    EXPECT_EQ(logind.requests().first().why, QStringLiteral("Velkora Scan"));
    EXPECT_EQ(logind.requests().first().mode, QStringLiteral("block"));
    EXPECT_FALSE(logind.requests().first().who.isEmpty());
    EXPECT_EQ(logind.heldLocks(), 1);

    // A second one beside it; each lock goes with its own activity.
    auto update = Platform::ProcessActivity::begin(QStringLiteral("Velkora Update"));
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return update->holdsInhibitor(); }));
    EXPECT_EQ(logind.heldLocks(), 2);
    // The bus lets go of the copy the reply carried a little after sending it,
    // so the count is awaited; it drops only when our end closes.
    scan.reset();
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return logind.heldLocks() == 1; }));
    update.reset();
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return logind.heldLocks() == 0; }));

    // Ended before logind answered: the lock is let go when the answer comes.
    Platform::ProcessActivity::begin(QStringLiteral("Velkora Scan")).reset();
    // Two requests came from the activities above, so the third is the one already ended. Waiting
    // for it matters, as the lock count is zero beforehand too.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return logind.requests().size() == 3; }));
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return logind.heldLocks() == 0; }));
}

TEST(ProcessActivityTest, WithoutLogindTheWorkGoesOnAndThatIsLoggedOnce)
{
    ASSERT_TRUE(TestSupport::usePrivateSessionBus());
    // Set up before any activity begins, so that the first warning is caught.
    TestSupport::LogCapture log;
    {
        // The name is nobody's on this bus.
        Platform::ProcessActivity::setConnection(QDBusConnection::sessionBus(), QStringLiteral("org.example.nobody"));
        auto first = Platform::ProcessActivity::begin(QStringLiteral("Velkora Scan"));
        auto second = Platform::ProcessActivity::begin(QStringLiteral("Velkora Update"));
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return log.contains(QStringLiteral("may fall asleep")); }));
        // The wait above ends at the first warning; this gives the second activity's failure time
        // to log another, which the count below would show.
        TestSupport::runEventLoopFor(100);
        EXPECT_FALSE(first->holdsInhibitor());
        EXPECT_FALSE(second->holdsInhibitor());
        EXPECT_EQ(log.text().count(QStringLiteral("may fall asleep")), 1);
    }
    {
        // Refused by logind: the same.
        TestSupport::FakeLogind logind;
        // Set before begin(), so that the only request made here meets the refusal.
        logind.refuse(true);
        auto refused = Platform::ProcessActivity::begin(QStringLiteral("Velkora Scan"));
        // holdsInhibitor() is false before any answer as well, so the request must first arrive,
        // and the pause after it lets the refusal travel back.
        ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return logind.requests().size() == 1; }));
        TestSupport::runEventLoopFor(50);
        EXPECT_FALSE(refused->holdsInhibitor());
        EXPECT_EQ(logind.heldLocks(), 0);
    }
}

#include "DockTileAndActivity_test.moc"
