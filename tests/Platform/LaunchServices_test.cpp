// URL schemes: the desktop entry of a bundle that declares them, the addresses
// a program is started with, redirects that are reported instead of followed.
#include "Platform/HttpTransfer.h"
#include "Platform/LaunchServices.h"
#include "Platform/URLEvents.h"
#include "tests/support/BundleFixtures.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

using Platform::LaunchServices;

TEST(LaunchServices, ExecArgumentsAreQuotedAsDesktopEntriesRequire)
{
    struct Case {
        const char *argument;
        const char *quoted;
    };
    // Each pair shows one rule. A plain path stays bare; a space brings double quotes; a dollar
    // sign or a double quote brings quotes and a backslash before the character. A percent sign is
    // doubled, since it starts a field code in an Exec line, but does not call for quotes:
    // "/a/100%/x" becomes "/a/100%%/x".
    const std::vector<Case> cases = {
        {"/opt/Velkora.app/Contents/MacOS/Helper", "/opt/Velkora.app/Contents/MacOS/Helper"},
        {"/Users/A B/Helper", "\"/Users/A B/Helper\""},
        {"/a/$HOME/x", "\"/a/\\$HOME/x\""},
        {"/a/100%/x", "/a/100%%/x"},
        {"/a/\"q\"/x", "\"/a/\\\"q\\\"/x\""},
    };
    for (const Case &c : cases) EXPECT_EQ(LaunchServices::quotedExecArgument(QString::fromLatin1(c.argument)), QString::fromLatin1(c.quoted));
}

TEST(LaunchServices, TheEntryStartsTheBundleForItsSchemes)
{
    const QString bundle = TestSupport::makeTempDir(QStringLiteral("ls")) + QStringLiteral("/Linker.app");
    BundleFixtures::BundleSpec spec;
    spec.path = bundle;
    // The first scheme is written with a capital letter on purpose, so that the checks below can
    // see it change.
    spec.info = {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Linker")},
                 {QStringLiteral("CFBundleName"), QStringLiteral("Linker")},
                 {QStringLiteral("CFBundleExecutable"), QStringLiteral("Linker")},
                 {QStringLiteral("CFBundleURLTypes"),
                  QVariantList{QVariantMap{{QStringLiteral("CFBundleURLSchemes"), QVariantList{QStringLiteral("Velkora"), QStringLiteral("other")}}}}}};
    spec.executable = QByteArray("#!/bin/sh\n");
    ASSERT_TRUE(BundleFixtures::writeBundle(spec));
    // Schemes come back in lower case and in the order of the property list: "Velkora" turns into
    // "velkora", and "other" stays second.
    EXPECT_EQ(LaunchServices::declaredURLSchemes(bundle), (QStringList{QStringLiteral("velkora"), QStringLiteral("other")}));
    EXPECT_EQ(LaunchServices::desktopEntryName(bundle), QStringLiteral("com.example.Linker.desktop"));
    // In the expected text, arg() replaces %1 with the bundle path and leaves %u alone, because it
    // looks for numbered places. %u is the field code through which the desktop hands over the
    // address. The path is expected without quotes, so the temporary directory must not contain
    // characters that need them.
    EXPECT_EQ(LaunchServices::desktopEntryText(bundle),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=Linker\nExec=%1/Contents/MacOS/Linker %u\nNoDisplay=true\nTerminal=false\n"
                             "MimeType=x-scheme-handler/velkora;x-scheme-handler/other;\n")
                  .arg(bundle));
    // A bundle without schemes is not registered.
    QString error;
    EXPECT_FALSE(LaunchServices::registerApplication(TestSupport::makeTempDir(QStringLiteral("none")), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(URLEvents, AddressesAreTheArgumentsWithAScheme)
{
    // An option and a plain file path are dropped, and the two addresses keep their order. The
    // https address shows that any scheme counts here, not just one that a bundle declares.
    EXPECT_EQ(Platform::URLEvents::addressesInArguments({QStringLiteral("--quitAfterLaunch"), QStringLiteral("velkora://com.example.a"),
                                                         QStringLiteral("/tmp/file"), QStringLiteral("https://example.com/x")}),
              (QStringList{QStringLiteral("velkora://com.example.a"), QStringLiteral("https://example.com/x")}));
}

TEST(HttpTransfer, ARedirectNotFollowedIsTheAnswer)
{
    TestSupport::StandInServer server;
    ASSERT_TRUE(server.start());
    server.setResponse(QStringLiteral("/from"), TestSupport::StandInServer::Answer::redirect("/to", 301));
    // The target has a real answer, so a client that did follow the redirect would end with
    // "arrived" instead of the 301.
    server.setResponse(QStringLiteral("/to"), TestSupport::StandInServer::Answer::withBody("arrived"));
    Platform::HttpRequest request(server.url(QStringLiteral("/from")));
    request.followRedirects = false;
    const Platform::HttpResponse response = Platform::performHttpRequest(request);
    // A 301 counts as success here: succeeded() does not require a 2xx status, so callers that
    // turn off redirects must look at the status themselves.
    EXPECT_TRUE(response.succeeded());
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(response.header("Location"), QByteArray("/to"));
    // The server's own record proves that no second request was made, which the response alone
    // could not show.
    EXPECT_TRUE(server.requestsFor(QStringLiteral("/to")).isEmpty());
}
