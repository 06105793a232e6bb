// Without its web-view module a program still makes its windows: in place of
// each web view a notice says why no page can be shown.
#include "UIHelpers/InfoPanels/WebViews.h"
#include "UIHelpers/InfoPanels/ReleaseNotesTarget.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QOpenGLContext>
#include <QProcessEnvironment>

#include <unistd.h>

namespace {

class WebViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    }
    void TearDown() override { WebViews::setModuleLoader({}); }
};

QString notice(QWidget *view)
{
    auto *label = view ? view->findChild<QLabel *>(QStringLiteral("webViewUnavailableLabel")) : nullptr;
    return label ? label->text() : QString();
}

} // namespace

TEST_F(WebViewsTest, WithoutAModuleEachViewSaysWhyAndShowsNothing)
{
    struct Case {
        const char *name;
        bool setLoader;
        QString reason;
    };
    const Case cases[] = {
        {"no loader", false, QStringLiteral("this program has no web views")},
        {"a module that cannot be loaded", true, QStringLiteral("libVelkoraWebViews.so: cannot open shared object file")},
    };
    for (const Case &c : cases) {
        if (c.setLoader) {
            WebViews::setModuleLoader([&c](QString *error) -> const WebViewsModule * {
                *error = c.reason;
                return nullptr;
            });
        } else {
            WebViews::setModuleLoader({});
        }
        TestSupport::LogCapture log;
        QWidget parent;
        ReleaseNotesView *notes = WebViews::makeReleaseNotesView(&parent);
        DiscoverView *discover = WebViews::makeDiscoverView(&parent);
        ASSERT_NE(notes, nullptr) << c.name;
        ASSERT_NE(discover, nullptr) << c.name;
        EXPECT_EQ(notes->widget()->parentWidget(), &parent) << c.name;
        EXPECT_FALSE(WebViews::moduleLoaded()) << c.name;
        EXPECT_EQ(notice(notes->widget()), QStringLiteral("Web pages cannot be shown: ") + c.reason) << c.name;
        EXPECT_EQ(notice(discover->widget()), notice(notes->widget())) << c.name;
        // Said once in the log, not once per view.
        EXPECT_EQ(log.text().count(QStringLiteral("web pages cannot be shown: ") + c.reason), 1) << log.text().toStdString();
        // Whatever it is asked to show, it shows nothing and says so.
        EXPECT_FALSE(notes->loadReleaseNotesHTML(QStringLiteral("<p>notes</p>"))) << c.name;
        EXPECT_FALSE(notes->loadReleaseNotesURL(QUrl(QStringLiteral("https://example.com/notes")))) << c.name;
        auto target = notes->makeReleaseNotesTarget([](const QString &) {});
        ASSERT_NE(target, nullptr);
        target->loadPage(QStringLiteral("<p>page</p>"));
        EXPECT_EQ(WebViews::releaseNotesViewIn(&parent), notes) << c.name;
    }
}

TEST_F(WebViewsTest, AWatchedViewIsNullOnceItsWidgetIsGone)
{
    WebViewPointer<ReleaseNotesView> pointer;
    EXPECT_FALSE(pointer);
    {
        QWidget parent;
        pointer = WebViews::makeReleaseNotesView(&parent);
        EXPECT_TRUE(pointer);
        EXPECT_NE(pointer.widget(), nullptr);
    }
    EXPECT_FALSE(pointer);
    EXPECT_EQ(pointer.get(), nullptr);
    EXPECT_EQ(pointer.widget(), nullptr);
}

// The web engine ends the program when it is started as the root user with its
// sandbox on; the bundled module is then not loaded and the views say why.
TEST(WebViewsRefusal, TheWebEngineIsRefusedOnlyAsRootWithItsSandboxOn)
{
    struct Case {
        const char *name;
        unsigned user;
        QStringList environment;
        QStringList arguments;
        bool refused;
    };
    const Case cases[] = {
        {"a user", 501, {}, {QStringLiteral("Velkora")}, false},
        {"root", 0, {}, {QStringLiteral("Velkora")}, true},
        {"root, sandbox off by variable", 0, {QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1")}, {QStringLiteral("Velkora")}, false},
        {"root, sandbox off in the engine's flags", 0,
         {QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox")}, {QStringLiteral("Velkora")}, false},
        {"root, a flag that only starts alike", 0, {QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS=--no-sandboxing")},
         {QStringLiteral("Velkora")}, true},
        {"root, sandbox off by argument", 0, {}, {QStringLiteral("Velkora"), QStringLiteral("--no-sandbox")}, false},
        {"root, the program itself so named", 0, {}, {QStringLiteral("--no-sandbox")}, true},
    };
    for (const Case &c : cases) {
        QProcessEnvironment environment;
        for (const QString &pair : c.environment) environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        const QString refusal = WebViews::webEngineRefusal(c.user, environment, c.arguments);
        EXPECT_EQ(!refusal.isEmpty(), c.refused) << c.name << ": " << refusal.toStdString();
    }
    EXPECT_EQ(WebViews::webEngineRefusal(0, QProcessEnvironment(), {QStringLiteral("Velkora")}),
              QStringLiteral("the web engine does not run as the root user with its sandbox on"));

    // The bundled module's loader asks before loading anything.
    if (::geteuid() != 0) return;
    const QByteArray disabled = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    QString error;
    const WebViewsModule *module = WebViews::loadBundledModule(&error);
    if (!disabled.isNull()) qputenv("QTWEBENGINE_DISABLE_SANDBOX", disabled);
    if (!flags.isNull()) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(error, QStringLiteral("the web engine does not run as the root user with its sandbox on"));
}

// The graphics context the web engine draws with is made on the way to the
// first web view: a program that shows none loads no graphics driver.
TEST_F(WebViewsTest, TheSharedGraphicsContextIsMadeOnTheWayToTheFirstWebView)
{
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) << "asked for at the program's start";
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr) << "made at the program's start";
    WebViews::shareGraphicsContexts();
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    QOpenGLContext *shared = QOpenGLContext::globalShareContext();
    // A display without any graphics library gives none; the web engine then draws without one.
    if (!shared) GTEST_SKIP() << "this display makes no graphics context";
    EXPECT_TRUE(shared->isValid());
    WebViews::shareGraphicsContexts();
    EXPECT_EQ(QOpenGLContext::globalShareContext(), shared);
}
