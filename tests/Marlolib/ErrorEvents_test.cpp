/*
 * Checks how error events and failed assertions travel through two process-wide hooks: a collector
 * that receives a code with an info map, and an assertion hook that receives the finished text.
 * Setting _assert_logtoserver as the assertion hook joins the two, so a failed check arrives at
 * the collector. The tests install hooks that write into local variables and set them back to
 * nullptr before those variables go out of scope.
 */
#include "Marlolib/Marlolib/Asserts.h"
#include "Marlolib/Marlolib/ErrorEvents.h"

#include <gtest/gtest.h>

using namespace marlo;

TEST(ErrorEvents, ReportsReachTheInstalledCollectorOnly)
{
    QList<std::pair<int, QVariantMap>> seen;
    reportErrorEvent(205, {{QStringLiteral("k"), 1}});   // no collector: goes nowhere
    // The lambda holds a reference to the local list, so the collector has to be cleared before
    // this test returns.
    setErrorEventCollector([&](int code, const QVariantMap &info) { seen.append({code, info}); });
    reportErrorEvent(121, {{QStringLiteral("k"), QStringLiteral("v")}});
    setErrorEventCollector(nullptr);
    reportErrorEvent(200, {});
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].first, 121);
    EXPECT_EQ(seen[0].second, (QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}));
}

TEST(ErrorEvents, FailedChecksReachTheCollectorAsEvent666AndWorkGoesOn)
{
    int code = 0;
    QVariantMap info;
    setErrorEventCollector([&](int c, const QVariantMap &i) {
        code = c;
        info = i;
    });
    xq_set_assert_hook(_assert_logtoserver);
    const int two = 2;
    // The condition is false, yet the lines after it must still run: a failed check reports and
    // does not abort.
    XQ_ASSERT(two == 3);
    xq_set_assert_hook(nullptr);
    setErrorEventCollector(nullptr);
    EXPECT_EQ(code, 666);
    const QString text = info.value(QStringLiteral("assertion")).toString();
    EXPECT_TRUE(text.contains(QStringLiteral("ErrorEvents_test.cpp"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" two == 3"))) << text.toStdString();
}

TEST(ErrorEvents, ThreadCheckTextNamesTheViolation)
{
    QString seen;
    xq_set_assert_hook([&](const QString &t) { seen = t; });
    XQ_ASSERT_BACK_THREAD();   // the test runs on the main thread
    xq_set_assert_hook(nullptr);
    EXPECT_TRUE(seen.contains(QStringLiteral("  info: back thread violation: "))) << seen.toStdString();
}

TEST(ErrorEvents, EveryCheckFormGoesThroughTheHook)
{
    QStringList seen;
    xq_set_assert_hook([&](const QString &t) { seen << t; });
    const int n = 4;
    XQ_ASSERT(n == 5);
    XQ_ASSERT_INFO(n < 0, QStringLiteral("negative"));
    XQ_ASSERT_DETAIL(n > 9, n);
    XQ_CHECK_FAILED("0", QStringLiteral("unreachable"));
    XQ_ASSERT(n == 4);   // holds: nothing reported
    xq_set_assert_hook(nullptr);
    ASSERT_EQ(seen.size(), 4);
    const QString where = QStringLiteral(" ") + QLatin1String(__FILE__) + QStringLiteral(" ");
    // Each form has its own tail after the file name: XQ_ASSERT_INFO adds "INFO:" and the text,
    // while XQ_ASSERT_DETAIL adds the value, here 4.
    const char *const endings[] = {" n == 5", " n < 0 INFO: negative", " n > 9  info: 4", " 0 INFO: unreachable"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(seen[i].contains(where)) << seen[i].toStdString();
        EXPECT_TRUE(seen[i].endsWith(QLatin1String(endings[i]))) << seen[i].toStdString();
    }
}
