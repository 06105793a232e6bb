// The rich-text view and the block formatter of the installer programs' windows.
#include "AdditionalEmbeddedTools/QZBlockFormatter.h"
#include "AdditionalEmbeddedTools/QZRTFView.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

TEST(InstallerViews, RTFTextKeepsParagraphsAndCharacters)
{
    struct Case {
        QByteArray rtf;
        QString text;
    };
    const std::vector<Case> cases = {
        {"{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 Hello\\par World}", QStringLiteral("Hello\nWorld")},
        {"{\\rtf1 a\\tab b\\line c}", QStringLiteral("a\tb\nc")},
        {"{\\rtf1 Caf\\'e9 \\u8364? \\{x\\}}", QStringLiteral("Caf\u00e9 \u20ac {x}")},
        {"{\\rtf1{\\*\\generator Hidden;}Shown}", QStringLiteral("Shown")},
        {"{\\rtf1 one\\\ntwo}", QStringLiteral("one\ntwo")},
    };
    for (const Case &c : cases) EXPECT_EQ(QZRTFView::plainTextOfRTF(c.rtf), c.text) << c.rtf.constData();
}

TEST(InstallerViews, TheViewShowsItsResourceThenThePage)
{
    // Widgets need a QApplication; with a plain QCoreApplication, or none, the cast gives null and
    // the test is skipped before a view is constructed.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    TestSupport::StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/about.html"), TestSupport::StandInServer::Answer::withBody("<html><body><p>From the website</p></body></html>", 200, "text/html"));
    // Without the resource the waits below could only time out, so the test stops here.
    ASSERT_FALSE(QZRTFView::resourcePathForName(QStringLiteral("About")).isNull());

    QZRTFView local;
    local.setLocalRTFName(QStringLiteral("About"));
    local.show();
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return !local.toPlainText().isEmpty(); }, 10000));
    EXPECT_EQ(local.toPlainText(), QStringLiteral("Velkora installs apps for you.\n\nCaf\u00e9 \u20ac prices\tnone."));

    QZRTFView remote;
    remote.setLocalRTFName(QStringLiteral("About"));
    remote.setRemoteHTMLURL(server.url(QStringLiteral("/about.html")).toString());
    remote.show();
    // The wait is for the page's exact text, since the local resource may fill the view first and
    // non-empty text would prove nothing.
    EXPECT_TRUE(TestSupport::runEventLoopUntil([&] { return remote.toPlainText() == QLatin1String("From the website"); }, 10000))
        << remote.toPlainText().toStdString();
}

TEST(InstallerViews, AViewWithoutAResourceNameShowsNothing)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    TestSupport::LogCapture log;
    QZRTFView view;
    view.show();
    // A new view is empty anyway, so the logged error is what shows that loading was attempted
    // before the text is checked. The capture is created ahead of the view to catch it.
    ASSERT_TRUE(TestSupport::runEventLoopUntil([&] { return log.contains(QStringLiteral("Error: localRTFName not set on QZRTFView")); }, 10000));
    EXPECT_TRUE(view.toPlainText().isEmpty());
}

TEST(InstallerViews, TheFormatterAsksItsBlock)
{
    QZBlockFormatter formatter;
    // With no block set the answer is a null string, not merely an empty one.
    EXPECT_TRUE(formatter.stringForObjectValue(42).isNull());
    formatter.formatterBlock = [](const QVariant &value) { return QStringLiteral("%1 MB").arg(value.toInt()); };
    EXPECT_EQ(formatter.stringForObjectValue(42), QStringLiteral("42 MB"));
}
