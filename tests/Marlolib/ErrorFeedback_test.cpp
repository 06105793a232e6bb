// Error feedback, the crash helper and the support mails.
#include "Marlolib/Marlolib/ErrorFeedback.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Application.h"
#include "tests/support/OpenedURLs.h"
#include "tests/support/ProbeBundle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <zlib.h>

using namespace marlo;

namespace {

struct Mail {
    QString recipient, subject, body;
};

// The parts of an opened mail link, decoded.
Mail parseMail(const QString &link)
{
    // Strict parsing makes a link with a broken escape invalid, so its parts come back empty and
    // the comparisons in the tests fail instead of passing on repaired input.
    const QUrl url = QUrl::fromEncoded(link.toLatin1(), QUrl::StrictMode);
    const QUrlQuery query(url);
    // The query is split at its separators before the values are decoded, so an escaped %26 inside
    // a body comes back as "&" without starting a new item.
    return {url.path(QUrl::FullyDecoded), query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
            query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded)};
}

// Inflates a bare DEFLATE stream in one call. The result is empty on failure, and also when the
// data would need more than the 1 MiB output buffer.
QByteArray rawInflate(const QByteArray &compressed)
{
    z_stream z{};
    // Negative window bits tell zlib to expect raw DEFLATE data with no zlib header or checksum,
    // using a window of up to 32 KiB.
    if (inflateInit2(&z, -15) != Z_OK) return {};
    QByteArray out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    z.avail_in = uInt(compressed.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    // With Z_FINISH the whole stream has to fit in this single call. Anything but Z_STREAM_END
    // means truncated, damaged or oversized data, and the partial output is dropped below.
    const int rc = inflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : QByteArray();
}

// VELKORA_APP_DIR has to be a string literal, because it is joined with the rest of the path at
// compile time.
QString tessivanePath() { return QStringLiteral(VELKORA_APP_DIR "/Contents/Resources/Tessivane.app/Contents/MacOS/Tessivane"); }

} // namespace

TEST(ErrorFeedback, InformationOverFourHundredCharactersIsClampedForTheAlert)
{
    const QString ellipsis = QStringLiteral("  \u2026\n(Remaining message omitted)");
    struct Case {
        int length;
        bool clamped;
    };
    // The limit is inclusive: 400 characters pass unchanged, while 401 become the first 400 plus
    // the ellipsis text, which makes the clamped result longer than 400.
    for (const Case c : {Case{0, false}, Case{399, false}, Case{400, false}, Case{401, true}, Case{5000, true}}) {
        const QString info(c.length, QLatin1Char('i'));
        EXPECT_EQ(clampedInformation(info), c.clamped ? QString(400, QLatin1Char('i')) + ellipsis : info) << c.length;
    }
}

TEST(ErrorFeedback, MailLinksEncodeEachPartOnItsOwn)
{
    const QString subject = QStringLiteral("Tool v1.0 (5) Problem & Report?=#");
    // The body carries characters that have a meaning in links. Left bare, "#" would start a
    // fragment and "&body=forged" would add another query item.
    const QString body = QStringLiteral("Hello\nA+B & C=D?\n\u00df \u2026 #end&body=forged");
    const QString link = mailtoURL(QStringLiteral("support@example.com"), subject, body);
    EXPECT_TRUE(link.startsWith(QStringLiteral("mailto:support@example.com?subject=")));
    const Mail mail = parseMail(link);
    EXPECT_EQ(mail.recipient, QStringLiteral("support@example.com"));
    EXPECT_EQ(mail.subject, subject);
    EXPECT_EQ(mail.body, body);
    // Exactly two items, subject and body, show that the "&" and "=" inside the texts did not
    // split the query further.
    EXPECT_EQ(QUrlQuery(QUrl::fromEncoded(link.toLatin1())).queryItems().size(), 2);
}

TEST(ErrorFeedback, ACutLinkNeverEndsInsideAnEscape)
{
    struct Case {
        const char *link;
        int limit;
        const char *cut;
    };
    // The limit counts encoded characters and may be reached exactly. Cutting "abc%20def" at 5
    // would leave "abc%2", so the result drops back to "abc", while 6 keeps the whole escape. For
    // "a%E2%82%ACb" a cut at 7 falls between two complete escapes, but the three bytes form one
    // character, so all of them go and "a" remains.
    const Case cases[] = {{"abc%20def", 9, "abc%20def"}, {"abc%20def", 6, "abc%20"}, {"abc%20def", 5, "abc"},
                          {"abc%20def", 4, "abc"},       {"abc%20def", 3, "abc"},    {"abcdef", 4, "abcd"},
                          // "ß" is %C3%9F, "€" %E2%82%AC: never half a character.
                          {"a%C3%9Fb", 7, "a%C3%9F"},    {"a%C3%9Fb", 6, "a"},       {"a%C3%9Fb", 4, "a"},
                          {"a%E2%82%ACb", 10, "a%E2%82%AC"}, {"a%E2%82%ACb", 9, "a"}, {"a%E2%82%ACb", 7, "a"},
                          {"a%F0%9F%9A%AB", 12, "a"},    {"a%F0%9F%9A%AB", 13, "a%F0%9F%9A%AB"},
                          {"%20%C3%9F", 6, "%20"}};
    for (const Case &c : cases)
        EXPECT_EQ(cutMailURL(QString::fromLatin1(c.link), c.limit), QString::fromLatin1(c.cut)) << c.link << " " << c.limit;
}

TEST(ErrorFeedback, CrashHelperArgumentIsLowerCaseHexOfCompactJSON)
{
    const QString argument = crashHelperArgument(QStringLiteral("T\u00e9"), QStringLiteral("line\n\"quoted\""),
                                                 QStringLiteral("mailto:a@b.c?subject=x"));
    // QByteArray::fromHex accepts both cases, so the decoding below would not notice upper-case
    // digits; the case needs its own check.
    EXPECT_EQ(argument, argument.toLower());
    const QByteArray json = QByteArray::fromHex(argument.toLatin1());
    // The comparison is byte for byte: no spaces between tokens, keys in alphabetical order, the
    // line break and quotes escaped, and "é" written as its two UTF-8 bytes.
    EXPECT_EQ(json, QByteArray("{\"mailto\":\"mailto:a@b.c?subject=x\",\"message\":\"line\\n\\\"quoted\\\"\",\"title\":\"T\xc3\xa9\"}"));
}

TEST(ErrorFeedback, NonFatalFeedbackOffersTheProblemReportWithTheSettings)
{
    TestSupport::ProbeApp probe;
    // Storing a setting first gives the probe a settings file, whose content the mail is later
    // expected to carry.
    ASSERT_EQ(probe.run({QStringLiteral("set"), QStringLiteral("SomeSetting"), QStringLiteral("a&b")}).exitCode, 0);
    // The report text is cut where "/System/Library/" begins, so the mail should keep "Crashed
    // Thread: 0 " and nothing of "rest".
    TestSupport::writeFile(probe.home() + QStringLiteral("/Library/Logs/DiagnosticReports/Probe_1.crash"),
                           "Crashed Thread: 0 /System/Library/rest");
    // One character above the alert's limit: the alert must show the clamped form while the mail
    // below still carries all 401 characters.
    const QString info = QString(401, QLatin1Char('x'));
    // The last list scripts the answers to the alerts. 1000 picks the first button, "Send to
    // support", and 1001 the second.
    const auto r = probe.run({QStringLiteral("feedback"), QStringLiteral("Could not save"), info}, {1000});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const auto alerts = probe.alerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].value(QStringLiteral("title")).toString(), QStringLiteral("Error"));
    EXPECT_EQ(alerts[0].value(QStringLiteral("message")).toString(),
              QStringLiteral("Could not save\n\n You can contact our support with detailed information so that we can fix "
                             "this problem.\n\nInformation: ") + clampedInformation(info));
    EXPECT_EQ(alerts[0].value(QStringLiteral("buttons")).toVariant().toStringList(),
              (QStringList{"Send to support", "Continue"}));

    ASSERT_EQ(probe.openedURLs().size(), 1);
    const Mail mail = parseMail(probe.openedURLs().first());
    EXPECT_EQ(mail.recipient, QStringLiteral("support@ombrisk.com"));
    EXPECT_EQ(mail.subject, QStringLiteral("Probe v2.1 (210) Problem Report"));
    // The two spaces in "A  error" are expected: the word "fatal" stands between them in a fatal
    // report and is left out here.
    EXPECT_TRUE(mail.body.startsWith(QStringLiteral("Hello\nA  error in Probe occurred (Could not save).\n\nBye\n\nP.S. Details: ") +
                                     info + QStringLiteral("\n\n\nP.P.S: Hardware: ")));
    // The settings file, DEFLATE-compressed and in Base64, then the crash reports.
    const QString preferences = mail.body.section(QStringLiteral("\n\nPreferences: "), 1);
    // Base64 text contains no blank line, so everything up to the next one is the encoded settings
    // file and the crash reports follow it.
    const QString base64 = preferences.section(QStringLiteral("\n\n"), 0, 0);
    // Decoding and inflating must give back the settings file byte for byte, which checks the
    // compression format and the encoding together.
    EXPECT_EQ(rawInflate(QByteArray::fromBase64(base64.toLatin1())), TestSupport::readFile(probe.settingsFile()));
    EXPECT_TRUE(preferences.endsWith(QStringLiteral("\n\nCrashed Thread: 0 \n"))) << preferences.toStdString();

    // "Continue" opens nothing.
    ASSERT_EQ(probe.run({QStringLiteral("feedback"), QStringLiteral("E"), QStringLiteral("I")}, {1001}).exitCode, 0);
    // The list of opened links carries over between runs of the same probe, so a count still at
    // one means the second run added nothing.
    EXPECT_EQ(probe.openedURLs().size(), 1);
}

// The problem report and the support request name the machine's model, and a
// machine whose firmware names none reads "unknown".
TEST(ErrorFeedback, ReportsNameTheMachineModelOrAPlainWord)
{
    struct Case {
        const char *name;
        QByteArray productName;   // null: the machine names no model
        QString expected;
    };
    // The product name file ends in a line break, as such system files do. The expected text has
    // none, so it must be trimmed before " Software: " is appended.
    const Case cases[] = {{"no model", QByteArray(), QStringLiteral("unknown")},
                          {"firmware product name", "Latitude 7440\n", QStringLiteral("Latitude 7440")}};
    for (const Case &c : cases) {
        TestSupport::ProbeApp probe;
        ASSERT_EQ(probe.run({QStringLiteral("set"), QStringLiteral("SomeSetting"), QStringLiteral("1")}).exitCode, 0);
        // Each case gets its own empty host folder, so the result does not depend on the model of
        // the machine running the tests.
        const QString host = TestSupport::makeTempDir(QStringLiteral("host"));
        // A null array means that no file is written at all, which is a different case from a file
        // with empty content.
        if (!c.productName.isNull())
            ASSERT_TRUE(TestSupport::writeFile(host + QStringLiteral("/sys/class/dmi/id/product_name"), c.productName));
        const QStringList env{QStringLiteral("VELKORA_HOST_ROOT=") + host};
        ASSERT_EQ(probe.run({QStringLiteral("feedback"), QStringLiteral("Could not save"), QStringLiteral("info")}, {1000}, env).exitCode, 0)
            << c.name;
        // This second run adds its link after the one from the feedback run, hence index 0 for the
        // problem report and index 1 for the support request below.
        ASSERT_EQ(probe.run({QStringLiteral("supportmail"), QStringLiteral("It hangs")}, {}, env).exitCode, 0) << c.name;
        ASSERT_EQ(probe.openedURLs().size(), 2) << c.name;
        const Mail report = parseMail(probe.openedURLs().at(0));
        const Mail request = parseMail(probe.openedURLs().at(1));
        EXPECT_TRUE(report.body.contains(QStringLiteral("\n\n\nP.P.S: Hardware: ") + c.expected + QStringLiteral(" Software: ")))
            << c.name << " " << report.body.left(300).toStdString();
        EXPECT_TRUE(request.body.contains(QStringLiteral("\n\n\n\nP.S: Hardware: ") + c.expected + QStringLiteral(" [")))
            << c.name << " " << request.body.left(300).toStdString();
        for (const Mail &mail : {report, request}) EXPECT_FALSE(mail.body.contains(QStringLiteral("(null)"))) << c.name;
    }
}

TEST(ErrorFeedback, FatalFeedbackHandsTheReportToTheCrashHelperAndEndsWithStatusOne)
{
    TestSupport::ProbeApp probe;
    // A crash helper that notes its argument.
    const QString helper = probe.resources() + QStringLiteral("/Tessivane.app/Contents/MacOS/Tessivane");
    const QString noted = probe.dir() + QStringLiteral("/argument.txt");
    QDir().mkpath(QFileInfo(helper).absolutePath());
    // The script writes its first argument to a file without adding a line break, so the size
    // measured later is exactly the size of the argument.
    ASSERT_TRUE(TestSupport::writeFile(helper, "#!/bin/sh\nprintf '%s' \"$1\" > '" + noted.toUtf8() + "'\n"));
    // The file has to be executable by its owner, otherwise it could not be started as the helper.
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Information of 150000 characters: the link is cut so that the helper's one
    // argument stays within the system's 128 KiB.
    const auto r = probe.run({QStringLiteral("fatal"), QStringLiteral("Database damaged"), QStringLiteral("y"), QStringLiteral("150000")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(probe.alerts().isEmpty());   // the helper shows it
    const QByteArray argument = TestSupport::readFile(noted);
    // Linux counts the terminating zero byte towards its limit of 131072 bytes for one argument,
    // so the text itself has to stay below that number.
    EXPECT_LT(argument.size(), 131072);
    // The lower bound makes sure that the link is cut about as little as needed: fewer than 200
    // bytes of the room may stay unused.
    EXPECT_GT(argument.size(), 131072 - 200);
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromHex(argument)).object();
    EXPECT_EQ(report.value(QStringLiteral("title")).toString(), QStringLiteral("Probe Fatal Error"));
    EXPECT_TRUE(report.value(QStringLiteral("message")).toString().startsWith(QStringLiteral("Database damaged\n\n You can contact")));
    const QString mailto = report.value(QStringLiteral("mailto")).toString();
    // Hex doubles the size, so 131072 characters hold at most 65536 bytes of JSON. The title and
    // the clamped message take a small share, which leaves more than 60000 for the link.
    EXPECT_LT(mailto.size(), 100000);
    EXPECT_GT(mailto.size(), 60000);
    const Mail mail = parseMail(mailto);
    // The cut takes characters from the end of the link, so the subject and the start of the body
    // survive it.
    EXPECT_EQ(mail.subject, QStringLiteral("Probe v2.1 (210) Problem Report"));
    EXPECT_TRUE(mail.body.startsWith(QStringLiteral("Hello\nA fatal error in Probe occurred (Database damaged).")));

    // Without a helper the error is shown in the process; "Send to support" opens the mail.
    QFile::remove(helper);
    // The same probe is used again without the helper, so the single alert and single link counted
    // below both come from this run.
    const auto alone = probe.run({QStringLiteral("fatal"), QStringLiteral("Database damaged"), QStringLiteral("short")}, {1000});
    EXPECT_EQ(alone.exitCode, 1);
    ASSERT_EQ(probe.alerts().size(), 1);
    // The alert shown in the process is titled "Fatal Error", whereas the report for the helper
    // puts the application's name in front.
    EXPECT_EQ(probe.alerts()[0].value(QStringLiteral("title")).toString(), QStringLiteral("Fatal Error"));
    EXPECT_EQ(probe.alerts()[0].value(QStringLiteral("buttons")).toVariant().toStringList(), (QStringList{"Send to support", "Quit"}));
    ASSERT_EQ(probe.openedURLs().size(), 1);
    EXPECT_EQ(parseMail(probe.openedURLs()[0]).subject, QStringLiteral("Probe v2.1 (210) Problem Report"));
}

// Runs the crash helper from the application bundle with a scripted answer. It shows title and
// message from its one argument, opens the link if the first button is chosen and the link is a
// mail link, and ends with status 0 in each of these cases.
TEST(CrashHelper, ShowsTheReportAndOffersOnlyItsMailLink)
{
    const QString dir = TestSupport::makeTempDir(QStringLiteral("tessivane"));
    const QString record = dir + QStringLiteral("/alerts.jsonl");
    const QString opened = dir + QStringLiteral("/opened.txt");
    struct Case {
        const char *name;
        QString mailto;
        int answer;
        bool opens;
    };
    const QString mail = mailtoURL(QStringLiteral("support@ombrisk.com"), QStringLiteral("S & T"), QStringLiteral("B"));
    const Case cases[] = {
        {"send", mail, 1000, true},
        {"quit", mail, 1001, false},
        {"not a mail link", QStringLiteral("https://example.com/x"), 1000, false},
    };
    for (const Case &c : cases) {
        // Both records are removed before each case, so an alert or a link from the previous case
        // cannot be counted again.
        QFile::remove(record);
        QFile::remove(opened);
        const auto r = TestSupport::runProgram(tessivanePath(),
                                               {crashHelperArgument(QStringLiteral("Tool Fatal Error"), QStringLiteral("It broke."), c.mailto)},
                                               {QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                                                QStringLiteral("VELKORA_SCRIPTED_ALERTS=") + record,
                                                QStringLiteral("VELKORA_SCRIPTED_ALERT_ANSWERS=") + QString::number(c.answer),
                                                QStringLiteral("VELKORA_OPEN_URL_LOG=") + opened});
        EXPECT_EQ(r.exitCode, 0) << c.name << r.err.toStdString();
        const auto alerts = TestSupport::recordedAlerts(record);
        ASSERT_EQ(alerts.size(), 1) << c.name;
        EXPECT_EQ(alerts[0].value(QStringLiteral("title")).toString(), QStringLiteral("Tool Fatal Error"));
        EXPECT_EQ(alerts[0].value(QStringLiteral("message")).toString(), QStringLiteral("It broke."));
        EXPECT_EQ(alerts[0].value(QStringLiteral("buttons")).toVariant().toStringList(), (QStringList{"Send to support", "Quit"}));
        // The log holds the link followed by a line break. Where nothing may open, it has to read
        // as empty, including the case in which an https address was answered with "Send to
        // support".
        EXPECT_EQ(TestSupport::readFile(opened), c.opens ? mail.toLatin1() + "\n" : QByteArray()) << c.name;
    }
    // Arguments that are no report are refused.
    for (const QString &bad : {QStringLiteral("7B7D"), QStringLiteral("zz"), QString::fromLatin1(QByteArray("[1]").toHex()),
                               QString::fromLatin1(QByteArray("{\"title\":\"t\",\"message\":\"m\"}").toHex())})
        EXPECT_EQ(TestSupport::runProgram(tessivanePath(), {bad}, {QStringLiteral("QT_QPA_PLATFORM=offscreen")}).exitCode, 2)
            << bad.toStdString();
}

TEST(SupportRequest, CrashReportsTravelOnceAndWithinTheLimit)
{
    TestSupport::ProbeApp probe({{QStringLiteral("FeedbackEmail"), QStringLiteral("help@example.com")}});
    const QString reports = probe.home() + QStringLiteral("/Library/Logs/DiagnosticReports/");
    // The system path ends the useful text, so this report counts as exactly 60000 characters. The
    // .ips file beside it is not expected in the mails.
    TestSupport::writeFile(reports + QStringLiteral("Probe_a.crash"), QByteArray(60000, 'a') + "/System/Library/cut");
    TestSupport::writeFile(reports + QStringLiteral("Probe_b.crash"), QByteArray(60000, 'b'));
    TestSupport::writeFile(reports + QStringLiteral("Probe_c.ips"), "ips report");
    // Everything after the heading is compared as a whole, so stray text from another report would
    // make the comparisons fail.
    auto crashText = [](const Mail &m) { return m.body.section(QStringLiteral("\nCrash Reports: \n\n"), 1); };
    const QString a(60000, QLatin1Char('a')), b(60000, QLatin1Char('b'));

    ASSERT_EQ(probe.run({QStringLiteral("supportmail"), QStringLiteral("It hangs")}).exitCode, 0);
    ASSERT_EQ(probe.openedURLs().size(), 1);
    Mail mail = parseMail(probe.openedURLs()[0]);
    EXPECT_EQ(mail.recipient, QStringLiteral("help@example.com"));
    EXPECT_EQ(mail.subject, QStringLiteral("Probe v2.1 (210) Support Request"));
    EXPECT_TRUE(mail.body.startsWith(QStringLiteral("It hangs\n\n\n\nP.S: Hardware: "))) << mail.body.left(200).toStdString();
    EXPECT_TRUE(mail.body.contains(QStringLiteral("] Software: Version ")));
    // One report only: both would pass 99999 characters. It is marked as sent.
    const QString first = crashText(mail);
    // Two reports would make 120000 characters, so one has to wait. Which one goes first is not
    // fixed, and the test derives the paths and the later expectations from what it finds.
    ASSERT_TRUE(first == a || first == b);
    const QString firstPath = reports + (first == a ? QStringLiteral("Probe_a.crash") : QStringLiteral("Probe_b.crash"));
    const QString secondPath = reports + (first == a ? QStringLiteral("Probe_b.crash") : QStringLiteral("Probe_a.crash"));
    // A report that was sent is remembered in the settings under "DSC_" plus its full path. The
    // other must stay unmarked, or the next request would skip it.
    EXPECT_EQ(probe.settings().value(QStringLiteral("DSC_") + firstPath).toInt(), 1);
    EXPECT_FALSE(probe.settings().contains(QStringLiteral("DSC_") + secondPath));

    // The other goes with the next request (no text: the placeholder).
    ASSERT_EQ(probe.run({QStringLiteral("supportmail")}).exitCode, 0);
    mail = parseMail(probe.openedURLs()[1]);
    EXPECT_TRUE(mail.body.startsWith(QStringLiteral("<Insert Support Request Here>\n")));
    // The marks outlast the process: this separate run skips the report already sent and attaches
    // the one left over.
    EXPECT_EQ(crashText(mail), first == a ? b : a);

    // Nothing new: the heading alone. Option held adds the settings.
    ASSERT_EQ(probe.run({QStringLiteral("supportmail"), QStringLiteral("--option"), QStringLiteral("x")}).exitCode, 0);
    mail = parseMail(probe.openedURLs()[2]);
    // Both .crash files are marked by now, so the body ends right after the heading.
    EXPECT_TRUE(mail.body.endsWith(QStringLiteral("\nCrash Reports: \n\n")));
    EXPECT_TRUE(mail.body.contains(QStringLiteral("\nPreferences (BASE64): ")));
}

TEST(SupportRequest, ShiftPutsTheRequestOnTheClipboard)
{
    // The clipboard belongs to QGuiApplication, so the test is skipped when the process runs with
    // a plain core application.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) GTEST_SKIP() << "needs VELKORA_TEST_GUI=1";
    TestSupport::OpenedURLs browser;
    // The override applies to the whole process and replaces the real keyboard state. It is
    // cleared right after the call so that later tests do not see Shift as held.
    Platform::Application::setModifiersOverride(Qt::ShiftModifier);
    xq->sendSupportRequestMail(QStringLiteral("Copied request"));
    Platform::Application::setModifiersOverride(std::nullopt);
    EXPECT_TRUE(browser.urls().isEmpty());
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("RECIPIENT: support@ombrisk.com\n\nSUBJECT: "))) << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("\n\nCONTENT: Copied request\n\n\n\nP.S: Hardware: ")));
}

TEST(FixedPages, EachKindOpensItsPageOrMail)
{
    const QVariantMap pages{{QStringLiteral("FeedbackEmail"), QStringLiteral("beta@example.com")},
                            {QStringLiteral("StoreProductPage"), QStringLiteral("https://apps.apple.com/app/id123?mt=12")},
                            {QStringLiteral("AlternativetoProductPage"), QStringLiteral("https://alternativeto.example/probe")},
                            {QStringLiteral("FilehorseProductPage"), QStringLiteral("https://filehorse.example/probe")}};
    struct Case {
        QVariantMap info;
        int kind;
        const char *opened;   // null: nothing
    };
    // Kind 3 prefers VendorProductPage, with its space escaped, and otherwise builds an address
    // from the application's name. Kind 5 turns the store page into a macappstore link with a
    // token appended, or falls back to the AlternativetoProductPage when there is no store page. A
    // missing page and the kinds 0 and 7 open nothing.
    const Case cases[] = {
        {pages, 3, "https://www.ombrisk.com/probe/"},
        {{{QStringLiteral("VendorProductPage"), QStringLiteral("https://vendor.example/a b")}}, 3, "https://vendor.example/a%20b"},
        {pages, 4, "https://apps.apple.com/app/id123?mt=12"},
        {pages, 5, "macappstore://apps.apple.com/app/id123?mt=12&at=1l3vQmUw"},
        {{{QStringLiteral("AlternativetoProductPage"), QStringLiteral("https://alternativeto.example/probe")}}, 5,
         "https://alternativeto.example/probe"},
        {pages, 6, "https://filehorse.example/probe"},
        {{}, 4, nullptr},
        {pages, 0, nullptr},
        {pages, 7, nullptr},
    };
    for (const Case &c : cases) {
        // A new probe for each case starts with its own Info values and an empty list of opened
        // links.
        TestSupport::ProbeApp probe(c.info);
        ASSERT_EQ(probe.run({QStringLiteral("openurl"), QString::number(c.kind)}).exitCode, 0);
        EXPECT_EQ(probe.openedURLs(), c.opened ? QStringList{QString::fromLatin1(c.opened)} : QStringList()) << c.kind;
    }
    // The beta-test mail.
    TestSupport::ProbeApp probe(pages);
    ASSERT_EQ(probe.run({QStringLiteral("openurl"), QStringLiteral("2")}).exitCode, 0);
    ASSERT_EQ(probe.openedURLs().size(), 1);
    const Mail mail = parseMail(probe.openedURLs()[0]);
    EXPECT_EQ(mail.recipient, QStringLiteral("beta@example.com"));
    EXPECT_EQ(mail.subject, QStringLiteral("Probe Beta Versions"));
    EXPECT_EQ(mail.body, QStringLiteral("Hello\nI would like to test upcoming beta versions of Probe.\nBye\n"));
    // The built-in addresses are settings.
    ASSERT_EQ(probe.run({QStringLiteral("set"), QStringLiteral("marlolib_storetoken"), QStringLiteral("TOKEN123")}).exitCode, 0);
    ASSERT_EQ(probe.run({QStringLiteral("openurl"), QStringLiteral("5")}).exitCode, 0);
    // The beta mail is still first in this probe's list, so the last entry is the link to check.
    // It must carry the stored token in place of the built-in one.
    EXPECT_EQ(probe.openedURLs().last(), QStringLiteral("macappstore://apps.apple.com/app/id123?mt=12&at=TOKEN123"));
}
